// The one aggregate device of all network adapters: a NetworkPort per identified adapter, each a
// snapshot of the adapter's device with its caption and PCI id key, kept with the component's state.
#pragma once

#include <list>
#include <string>

#include "tc/network/component/networkdevice.h"

// Read-only view of one network port. The text getters return copies, so a caller may keep a
// result after the port itself is gone.
class Port {
public:
    virtual ~Port() = default;
    virtual std::string GetName() const = 0;
    virtual std::string GetDescription() const = 0;
    virtual std::string GetDeviceId() const = 0;
    virtual std::string GetVendorId() const = 0;
    virtual std::string GetSubsystemId() const = 0;
    virtual std::string GetSubVendorId() const = 0;
    virtual std::string GetPciIdKey() const = 0;
    virtual std::string GetSlotNumber() const = 0;
    virtual std::string GetMacAddress() const = 0;
    virtual std::string GetInterfaceName() const = 0;
    virtual bool IsInterfaceUp() const = 0;
};

// Holds a copy of the adapter's NetworkDevice, not a reference, so changes made to the adapter
// after construction do not reach the port. Build it once the adapter is fully identified.
class NetworkPort : public Port, public Persistent {
public:
    NetworkPort() = default;
    // Copies the device and derives the PCI id key from it at the same moment, so the two agree
    // from the start.
    explicit NetworkPort(const NetworkDevice& device);
    NetworkPort(const NetworkPort& other) = default;
    // Ports are copied by construction only. A std::list of them can still be sorted, because the
    // list relinks its nodes instead of assigning elements.
    NetworkPort& operator=(const NetworkPort&) = delete;

    std::string GetName() const override { return device.GetName(); }
    std::string GetDescription() const override { return device.GetDescription(); }
    std::string GetDeviceId() const override { return device.deviceId; }
    std::string GetVendorId() const override { return device.vendorId; }
    // The subsystem id alone; its vendor half comes from GetSubVendorId.
    std::string GetSubsystemId() const override { return device.subDeviceId; }
    std::string GetSubVendorId() const override { return device.subVendorId; }
    std::string GetPciIdKey() const override { return pciIdKey; }
    std::string GetSlotNumber() const override { return device.slot; }
    std::string GetMacAddress() const override { return device.macAddress; }
    std::string GetInterfaceName() const override { return device.interfaceName; }
    bool IsInterfaceUp() const override { return device.interfaceUp; }
    const std::string& GetCaption() const { return caption; }
    void SetCaption(const std::string& text) { caption = text; }
    const NetworkDevice& GetDevice() const { return device; }

    int32_t GetStreamVersion() const override { return 0; }
    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "NetworkPort"; }
    Persistent* Clone() const override { return new NetworkPort(*this); }

private:
    NetworkDevice device;
    // The port's own text, separate from the caption of the copied device. It stays empty until
    // SetCaption or a read from a stream.
    std::string caption;
    // Joined without separators: 14E4, 1657, 103C and 22BE give 14E41657103C22BE. It is stored in
    // the stream beside the device and read back as written, not rebuilt.
    std::string pciIdKey;
};

// Vendor, device, subsystem vendor and subsystem id texts, concatenated.
std::string BuildPciIdKey(const NetworkDevice& device);
// Slot number (atoi), then PCI id key, then MAC address text.
bool PortOrderLess(const NetworkPort& a, const NetworkPort& b);

class NetworkGroupDevice : public Device {
public:
    NetworkGroupDevice() = default;
    // Copies the list in the order given, so sort the ports and set their captions before
    // constructing the group.
    NetworkGroupDevice(const std::list<NetworkPort>& ports, const std::string& name, bool makeUnique);
    NetworkGroupDevice(const NetworkGroupDevice& other) = default;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "NetworkGroupDevice"; }
    Persistent* Clone() const override { return new NetworkGroupDevice(*this); }
    std::string GetDeviceClass() const override { return "networkGroupDevice"; }
    void DoID(XmlObject& element, bool catalogOnly) override;

    // The reference is into this device and lasts no longer than it does.
    const std::list<NetworkPort>& GetPorts() const { return ports; }

private:
    std::list<NetworkPort> ports;
};
