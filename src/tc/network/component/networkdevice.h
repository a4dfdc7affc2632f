// One network adapter (one PCI network function) of the network component: its identity, addresses,
// PCI place and ids, firmware revisions, interface name, device path, link and interface-up flags and
// the skip set of the test skip list. The member order and the stream layout are the stored format
// of the component's state file.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"

// The skip flags of "./nwtestskip.xml".
enum class SkipFlag {
    MacRangeCheckTest,
    ExtLoopbackTest,
    LEDTest,
    PhyLoopbackTest,
    FruMACVerifyTest,
    RandomLEDTest,
    NetLinkTest,
    NICSpeedTest,
    P2PLoopbackTest,
    count
};

class NetworkDevice : public Device {
public:
    NetworkDevice();
    NetworkDevice(const std::string& name, bool makeUnique);
    // Copies the streamed members; the vendor revisions (PXE to ASF) and the skip set start empty.
    NetworkDevice(const NetworkDevice& other);

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "NetworkDevice"; }
    Persistent* Clone() const override { return new NetworkDevice(*this); }
    std::string GetDeviceClass() const override { return "networkDevice"; }
    void DoID(XmlObject& element, bool catalogOnly) override;

    // "lom-", "blom-", "mezz-" or empty for the slot kind, on a blade of the one server system id.
    virtual std::string GetLocationPrefix(int slotKind);
    virtual bool IsBlade();
    virtual int GetSystemGeneration();
    // The path from the SMBIOS slot whose PCI place is the bridge's; empty when none matches.
    virtual std::string GetHardwarePath(uint8_t bus, uint8_t device, uint8_t function);

    // Whether the board tables call the adapter's physical layer "Fiber".
    bool IsFibre() const;
    // Reads "./nwtestskip.xml" for the adapter (factory only) and sets the skip set.
    void LoadTestSkipList();
    bool IsSkipped(SkipFlag flag) const { return skipped[static_cast<int>(flag)]; }
    void SetSkipped(SkipFlag flag, bool on) { skipped[static_cast<int>(flag)] = on; }

    // Members, in declaration order.
    std::string macAddress, ipAddress, manufacturer, spareText1, firmwareRevision, romComboVersion;
    std::string pxeRevision, clpRevision, umpRevision, iscsiRevision, ncsiRevision, asfRevision;
    std::string bus, device, function, deviceId, vendorId, subDeviceId, subVendorId, slot, hardwarePath;
    std::string ioRange, memoryRange, irq, driver, broadcastAddress, activatedOnBoot, network, netmask;
    std::string spareText2, protocol, interfaceName, devicePath, spareText3, dns1, dns2, dns3, gateway, hostName;
    std::string rxPackets, txPackets, rxBytes, txBytes, rxErrors, txErrors, rxDropped, txDropped, rxMulticast;
    std::string rxCompressed, txCompressed, collisions, rxLengthErrors, rxOverErrors, rxCrcErrors;
    std::string rxFrameErrors, rxFifoErrors, rxMissedErrors, txAbortedErrors, txCarrierErrors, txFifoErrors;
    std::string txHeartbeatErrors, txWindowErrors, spareText4, ipxAddress, port, speed, spareText5;
    std::string dhcpServer, dhcpGatewayAddress, dhcpServerMac, dhcpLeaseTime, dhcpRenewalTime, dhcpRebindTime;
    bool linkUp = false;
    bool interfaceUp = true;
    std::string nicId, siliconRevision, xdiagId;

private:
    bool skipped[static_cast<int>(SkipFlag::count)] = {};
};

// The network PCI summary: the parsed PCI summary of the machine, one per process, empty at load. The
// component's ID replaces it and its state file carries it.
XmlObject& NetworkPciSummary();

// A property the device writes for a member: its name, caption key and whether it is a technical detail.
struct NetworkProperty {
    const char* name;
    const char* caption;
    std::string NetworkDevice::*member;
    bool tech;
};
// The property of that name; null for none.
const NetworkProperty* FindNetworkProperty(const std::string& name);
// Adds the property when the member is not empty.
void AddPropertyIfSet(XmlObject& element, const NetworkDevice& device, const char* name);

// The board tables' name of the four ids; empty when they hold none or cannot be read (the
// hardware-summary library they fall back on missing).
std::string PciBoardName(std::uint16_t vendor, std::uint16_t device, std::uint16_t subVendor, std::uint16_t subsystem);

// Appends the text and a line end to the file of that name in the write directory unless a line of it is
// the text, the read and the append under one named lock; a file that cannot be read counts as holding
// no line. Failures are silent.
void AppendLineIfAbsent(const std::string& line, const std::string& fileName);
