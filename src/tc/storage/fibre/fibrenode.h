// What lies beyond a Fibre Channel adapter: a remote node with its World Wide Name and its ports. No
// discovery makes them; they come back from state files and identify themselves.
#pragma once

#include <array>
#include <cstdint>
#include <list>
#include <string>

#include "common/streams/persistent.h"
#include "common/xml/xmlobject.h"
#include "tc/storage/component/storageclass.h"

class FibreAdapter;

// "5000-1fe1-5000-1234" and "0102ef". Each text lives in a buffer of its own until the next call.
const char* formatWwnDashed(const std::uint8_t* wwn);
const char* formatFcAddress(const std::uint8_t* address);

// The 16-byte CDB that carries a LACI command to an array controller behind a Fibre Channel node:
// 26h for commands A0h and 17h, else 27h; the unit, the parameter (least significant byte first), the
// command and the length (high byte first).
std::array<std::uint8_t, 16> laciRequestCdb(std::uint8_t command, std::uint16_t length, std::uint32_t parameter,
                                            std::uint8_t unit);

class FibrePort : public StorageClass<FibrePort, Persistent> {
public:
    static constexpr const char* className = "FibrePort";

    FibrePort() = default;
    FibrePort(const std::uint8_t* wwn, const std::uint8_t* address, std::uint32_t index);
    FibrePort(const FibrePort&) = default;

    // A stored WWN of other than 8 bytes, or an address of other than 3, refuses the stream.
    void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
    // A "structure" named PORT<index+1> with the WWN, the address and the port's function.
    XmlObject ToXml() const;

    void SetFunction(bool isInitiator, bool isTarget) {
        initiator = isInitiator;
        target = isTarget;
    }
    std::uint32_t GetIndex() const { return index; }

private:
    std::uint8_t wwn[8] = {};
    std::uint8_t address[3] = {};
    bool initiator = false;
    bool target = false;
    std::uint32_t index = 0;
};

class FibreNode : public PersistentByProxy {
public:
    FibreNode() = default;
    FibreNode(const std::uint8_t* wwn, FibreAdapter* owner);
    FibreNode(const FibreNode& other);
    // The ports are not deleted.
    ~FibreNode() override;

    std::int32_t GetStreamVersion() const override { return 0; }
    void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
    void Assign(const PersistentByProxy& other) override;
    PersistentByProxy* Clone() const override { return new FibreNode(*this); }
    const char* GetClassName() const override { return "FibreNode"; }

    // The node's WWN, its owner's properties and one structure per port; the number of ports.
    std::size_t AppendNodeXml(XmlObject& element);

    virtual void AddPort(FibrePort* port) { ports.push_back(port); }
    const std::list<FibrePort*>& GetPorts() const { return ports; }
    FibrePort* GetSelectedPort() const { return selected; }
    FibreAdapter* GetOwner() const { return owner; }
    const std::uint8_t* GetWwn() const { return wwn; }

protected:
    std::uint8_t wwn[8] = {};
    FibreAdapter* owner = nullptr;
    std::list<FibrePort*> ports;
    FibrePort* selected = nullptr;
};
