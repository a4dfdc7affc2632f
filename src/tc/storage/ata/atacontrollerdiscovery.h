// Which PCI storage functions are SATA, IDE RAID or legacy IDE controllers: not decided from their class
// codes but from the board tables ("allboards.xml", "pciboards.xml"), one strategy per kind. Each table
// file is read once per process once its root is right.
#pragma once

#include <cstdint>
#include <string>

#include "common/xml/xmlobject.h"

// A PCI summary element's values by name: hexadecimal and decimal forms, 0 when missing or unreadable.
std::uint32_t pciHexProperty(const XmlObject& function, const std::string& name);
std::uint32_t pciDecimalProperty(const XmlObject& function, const std::string& name);

// The PCI slot identification has a record of the same name: this one is the board tables'.
namespace ata {
struct PciFunctionRecord {
    std::uint32_t vendorId = 0;
    std::uint32_t deviceId = 0;
    std::uint32_t subVendorId = 0;
    std::uint32_t subsystemId = 0;
    std::uint32_t bus = 0;
    std::uint32_t device = 0;
    std::uint32_t function = 0;

    static PciFunctionRecord Read(const XmlObject& function);
};
}  // namespace ata

// "%04X%04X%04X%04X" when both subsystem ids are non-zero, else "%04X%04X".
std::string BoardKey(std::uint32_t vendor, std::uint32_t device, std::uint32_t subsystemVendor,
                     std::uint32_t subsystem);

class AtaControllerDiscovery {
public:
    AtaControllerDiscovery() = default;
    virtual ~AtaControllerDiscovery() = default;

    // Appends an element for each function of the PCI summary that the tables name as this kind.
    virtual void Discover(XmlObject& element, const std::string& kindCaption, const std::string& typeName,
                          bool allowVendorDeviceMatch);
    virtual void DiscoverAll(XmlObject& element) = 0;
    virtual bool IsControllerAt(const XmlObject& pciSummary, std::uint32_t bus, std::uint32_t device,
                                std::uint32_t function, const std::string& kindCaption, bool allowVendorDeviceMatch);
    virtual bool IsController(const XmlObject& pciSummary, std::uint32_t bus, std::uint32_t device,
                              std::uint32_t function) = 0;
    virtual void SetBoardTable(const XmlObject& table) { workingTable = table; }
    virtual XmlObject GetBoardTable(bool allBoards);

    bool FindBoardEntry(const std::string& key, const std::string& kindCaption, bool allBoards);
    bool IdentifyBoard(std::uint32_t vendor, std::uint32_t device, std::uint32_t subsystemVendor,
                       std::uint32_t subsystem, const std::string& kindCaption, bool allowVendorDeviceMatch);

private:
    XmlObject workingTable;
};

// The strategies: kind caption, type name and whether a vendor and device entry alone counts.
template <const char* Caption, const char* TypeName, bool Fallback>
class AtaControllerKind : public AtaControllerDiscovery {
public:
    static constexpr const char* kindCaption = Caption;
    static constexpr const char* typeName = TypeName;

    void DiscoverAll(XmlObject& element) override { Discover(element, Caption, TypeName, Fallback); }
    bool IsController(const XmlObject& pciSummary, std::uint32_t bus, std::uint32_t device,
                      std::uint32_t function) override {
        return IsControllerAt(pciSummary, bus, device, function, Caption, Fallback);
    }
};

inline constexpr char sataKindCaption[] = "SATA Controller";
inline constexpr char sataTypeName[] = "sataController";
inline constexpr char ideRaidKindCaption[] = "IDE RAID Controller";
inline constexpr char ideRaidTypeName[] = "IdeRaidController";
inline constexpr char ideLegacyKindCaption[] = "IDE PATA Controller";
inline constexpr char ideLegacyTypeName[] = "IdeLegacyController";

class SataControllerDiscovery : public AtaControllerKind<sataKindCaption, sataTypeName, true> {};
class IdeRaidControllerDiscovery : public AtaControllerKind<ideRaidKindCaption, ideRaidTypeName, false> {};
class IdeLegacyControllerDiscovery : public AtaControllerKind<ideLegacyKindCaption, ideLegacyTypeName, false> {};

namespace storage::detail {
// Forgets both process-wide tables, so the next lookup reads the files again.
void resetBoardTablesForTests();
}  // namespace storage::detail
