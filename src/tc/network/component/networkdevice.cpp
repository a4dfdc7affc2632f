#include "tc/network/component/networkdevice.h"

#include <cctype>
#include <cstdio>
#include <fstream>
#include <memory>
#include <regex>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/network/component/networksmbios.h"
#include "vm/hardware/pciboards.h"

ZUN_REGISTER_PERSISTENT(NetworkDevice);

namespace {

using Member = std::string NetworkDevice::*;

// The streamed texts in stream order; then linkUp and interfaceUp, one byte each.
const Member streamOrder[] = {
    &NetworkDevice::macAddress, &NetworkDevice::ipAddress, &NetworkDevice::manufacturer,
    &NetworkDevice::spareText1, &NetworkDevice::firmwareRevision, &NetworkDevice::romComboVersion,
    &NetworkDevice::bus, &NetworkDevice::device, &NetworkDevice::function, &NetworkDevice::deviceId,
    &NetworkDevice::vendorId, &NetworkDevice::subDeviceId, &NetworkDevice::subVendorId, &NetworkDevice::slot,
    &NetworkDevice::hardwarePath, &NetworkDevice::ioRange, &NetworkDevice::memoryRange, &NetworkDevice::irq,
    &NetworkDevice::driver, &NetworkDevice::broadcastAddress, &NetworkDevice::activatedOnBoot,
    &NetworkDevice::network, &NetworkDevice::netmask, &NetworkDevice::spareText2, &NetworkDevice::protocol,
    &NetworkDevice::interfaceName, &NetworkDevice::devicePath, &NetworkDevice::nicId,
    &NetworkDevice::siliconRevision, &NetworkDevice::xdiagId, &NetworkDevice::spareText3, &NetworkDevice::dns1,
    &NetworkDevice::dns2, &NetworkDevice::dns3, &NetworkDevice::gateway, &NetworkDevice::hostName,
    &NetworkDevice::rxPackets, &NetworkDevice::txPackets, &NetworkDevice::rxBytes, &NetworkDevice::txBytes,
    &NetworkDevice::rxErrors, &NetworkDevice::txErrors, &NetworkDevice::rxDropped, &NetworkDevice::txDropped,
    &NetworkDevice::rxMulticast, &NetworkDevice::rxCompressed, &NetworkDevice::txCompressed,
    &NetworkDevice::collisions, &NetworkDevice::rxLengthErrors, &NetworkDevice::rxOverErrors,
    &NetworkDevice::rxCrcErrors, &NetworkDevice::rxFrameErrors, &NetworkDevice::rxFifoErrors,
    &NetworkDevice::rxMissedErrors, &NetworkDevice::txAbortedErrors, &NetworkDevice::txCarrierErrors,
    &NetworkDevice::txFifoErrors, &NetworkDevice::txHeartbeatErrors, &NetworkDevice::txWindowErrors,
    &NetworkDevice::spareText4, &NetworkDevice::ipxAddress, &NetworkDevice::port, &NetworkDevice::speed,
    &NetworkDevice::spareText5, &NetworkDevice::dhcpServer, &NetworkDevice::dhcpGatewayAddress,
    &NetworkDevice::dhcpServerMac, &NetworkDevice::dhcpLeaseTime, &NetworkDevice::dhcpRenewalTime,
    &NetworkDevice::dhcpRebindTime,
};
static_assert(sizeof streamOrder / sizeof streamOrder[0] == 70);

const NetworkProperty properties[] = {
    {"MAC_ADDR", "MAC Address", &NetworkDevice::macAddress, false},
    {"ipAddress", "IP Address", &NetworkDevice::ipAddress, false},
    {"Manufacturer", "Manufacturer", &NetworkDevice::manufacturer, false},
    {"FWRev", "Firmware revision", &NetworkDevice::firmwareRevision, false},
    {"RomCombo", "Rom Combo Version", &NetworkDevice::romComboVersion, false},
    {"PXERev", "PXE Firmware revision", &NetworkDevice::pxeRevision, false},
    {"CLPRev", "CLP Firmware revision", &NetworkDevice::clpRevision, false},
    {"UMPRev", "UMP Firmware revision", &NetworkDevice::umpRevision, false},
    {"iSCSIRev", "ISCSI Firmware revision", &NetworkDevice::iscsiRevision, false},
    {"NCSIRev", "NCSI Firmware revision", &NetworkDevice::ncsiRevision, false},
    {"ASFRev", "ASF Firmware revision", &NetworkDevice::asfRevision, false},
    {"Bus", "Bus", &NetworkDevice::bus, true},
    {"Dev", "Device", &NetworkDevice::device, true},
    {"Func", "Function", &NetworkDevice::function, true},
    {"DevID", "Device ID", &NetworkDevice::deviceId, true},
    {"VenID", "Vendor ID", &NetworkDevice::vendorId, true},
    {"SubDevID", "Sub Device ID", &NetworkDevice::subDeviceId, true},
    {"SubVenID", "Sub Vendor ID", &NetworkDevice::subVendorId, true},
    {"Slot", "Slot", &NetworkDevice::slot, true},
    {"hwPath", "Hardware Path", &NetworkDevice::hardwarePath, true},
    {"IORange", "Input/Output Range", &NetworkDevice::ioRange, true},
    {"Memory", "Memory Range", &NetworkDevice::memoryRange, true},
    {"IRQ", "Interrupt Request", &NetworkDevice::irq, true},
    {"Driver", "Driver", &NetworkDevice::driver, true},
    {"broadcastIP", "Broadcast Address", &NetworkDevice::broadcastAddress, false},
    {"onBoot", "Activated on Boot", &NetworkDevice::activatedOnBoot, false},
    {"network", "Network", &NetworkDevice::network, false},
    {"netmask", "Netmask", &NetworkDevice::netmask, false},
    {"ipproto", "Protocol", &NetworkDevice::protocol, false},
    {"interface", "Interface", &NetworkDevice::interfaceName, false},
    {"dns1", "Primary DNS Server", &NetworkDevice::dns1, false},
    {"dns2", "Secondary DNS Server", &NetworkDevice::dns2, false},
    {"dns3", "Tertiary DNS Server", &NetworkDevice::dns3, false},
    {"gateway", "Default Gateway", &NetworkDevice::gateway, false},
    {"hostname", "Host Name", &NetworkDevice::hostName, false},
    {"rx_packets", "Frames Received Without Errors", &NetworkDevice::rxPackets, true},
    {"tx_packets", "Frames Transmitted Without Errors", &NetworkDevice::txPackets, true},
    {"rx_bytes", "Total Bytes Received", &NetworkDevice::rxBytes, true},
    {"tx_bytes", "Total Bytes Transmitted", &NetworkDevice::txBytes, true},
    {"rx_errors", "Frames Received with Errors", &NetworkDevice::rxErrors, true},
    {"tx_errors", "Frames Transmitted with Errors", &NetworkDevice::txErrors, true},
    {"rx_dropped", "Frames Lost", &NetworkDevice::rxDropped, true},
    {"tx_dropped", "Transmit Frames Dropped", &NetworkDevice::txDropped, true},
    {"rx_multicast", "Multicast Frames Received", &NetworkDevice::rxMulticast, true},
    {"rx_compressed", "Frames Received Compressed", &NetworkDevice::rxCompressed, true},
    {"tx_compressed", "Frames Transmitted Compressed", &NetworkDevice::txCompressed, true},
    {"collisions", "Collisions", &NetworkDevice::collisions, true},
    {"rx_length_errors", "Frames Received with Length Errors", &NetworkDevice::rxLengthErrors, true},
    {"rx_over_errors", "Frames Not Received Due to Overrun", &NetworkDevice::rxOverErrors, true},
    {"rx_crc_errors", "Frames Received With CRC or FCS Errors", &NetworkDevice::rxCrcErrors, true},
    {"rx_frame_errors", "Frames Received with Alignment Error", &NetworkDevice::rxFrameErrors, true},
    {"rx_fifo_errors", "Frames Received with FIFO Errors", &NetworkDevice::rxFifoErrors, true},
    {"rx_missed_errors", "Frames Not Received (missed packet)", &NetworkDevice::rxMissedErrors, true},
    {"tx_aborted_errors", "Frames with Aborted Delimeters", &NetworkDevice::txAbortedErrors, true},
    {"tx_carrier_errors", "Times Carrier Sense Signal Lost During Transmission", &NetworkDevice::txCarrierErrors, true},
    {"tx_fifo_errors", "Transmit FIFO Errors", &NetworkDevice::txFifoErrors, true},
    {"tx_heartbeat_errors", "Frames Transmitted with Heartbeat Failure", &NetworkDevice::txHeartbeatErrors, true},
    {"tx_window_errors", "Transmit Window Errors", &NetworkDevice::txWindowErrors, true},
    {"IPXAddress", "IPX Address", &NetworkDevice::ipxAddress, true},
    {"Port", "Port", &NetworkDevice::port, true},
    {"Speed", "Speed", &NetworkDevice::speed, false},
    {"DHCPSID", "DHCP Server IP address", &NetworkDevice::dhcpServer, false},
    {"DHCPGIADDR", "DHCP Server Gateway Address", &NetworkDevice::dhcpGatewayAddress, false},
    {"DHCPMAC", "DHCP Server MAC address", &NetworkDevice::dhcpServerMac, false},
    {"DHCPLease", "DHCP Lease time", &NetworkDevice::dhcpLeaseTime, false},
    {"DHCPRenew", "DHCP Renewal time", &NetworkDevice::dhcpRenewalTime, false},
    {"DHCPRebind", "DHCP Rebind", &NetworkDevice::dhcpRebindTime, false},
    {"NicId", "NIC ID", &NetworkDevice::nicId, false},
    {"SiliconRev", "Silicon Revision", &NetworkDevice::siliconRevision, false},
    {"XdiagMap", "Xdiag ID", &NetworkDevice::xdiagId, false},
};

// Hexadecimal text where every other character counts as the digit 0.
unsigned long lenientHex(const std::string& text) {
    unsigned long value = 0;
    for (char c : text) {
        int digit = std::isxdigit(static_cast<unsigned char>(c)) ? std::stoi(std::string(1, c), nullptr, 16) : 0;
        value = (value << 4 | static_cast<unsigned long>(digit)) & 0xFFFFFFFFul;
    }
    return value;
}

std::uint16_t hexId(const std::string& text) {
    try {
        return static_cast<std::uint16_t>(parseulong(text, 16));
    } catch (const std::exception&) {
        return 0;
    }
}

}  // namespace

XmlObject& NetworkPciSummary() {
    static XmlObject summary;
    return summary;
}

const NetworkProperty* FindNetworkProperty(const std::string& name) {
    for (const NetworkProperty& p : properties)
        if (name == p.name) return &p;
    return nullptr;
}

void AddPropertyIfSet(XmlObject& element, const NetworkDevice& device, const char* name) {
    const NetworkProperty* p = FindNetworkProperty(name);
    if (!p || (device.*(p->member)).empty()) return;
    addProperty(element, p->name, getLocalizedString(p->caption), device.*(p->member), p->tech ? 3 : 0);
}

std::string PciBoardName(std::uint16_t vendor, std::uint16_t device, std::uint16_t subVendor, std::uint16_t subsystem) {
    std::string name;
    try {
        if (!dvmGetPCIDeviceName(name, vendor, device, subVendor, subsystem)) return "";
    } catch (const std::exception& error) {
        debugPrint("no board name: %s\n", error.what());
        return "";
    }
    return name;
}

void AppendLineIfAbsent(const std::string& line, const std::string& fileName) {
    std::string path = platform::joinPath(GetWriteDirectory(), fileName);
    // Two identifications at once would each miss the other's line and write it twice.
    std::unique_ptr<WindowsNamedSemaphore> lock;
    try {
        lock = std::make_unique<WindowsNamedSemaphore>(fileName, 60, true);
    } catch (const std::exception& error) {
        debugPrint("%s not updated: %s\n", fileName.c_str(), error.what());
        return;
    }
    std::string content;
    platform::ReadLimits limits;
    limits.maxBytes = 16u << 20;
    limits.followLinks = false;
    if (platform::readFile(path, content, limits)) {
        std::size_t start = 0;
        while (start < content.size()) {
            std::size_t end = content.find('\n', start);
            if (end == std::string::npos) end = content.size();
            std::string current = content.substr(start, end - start);
            if (!current.empty() && current.back() == '\r') current.pop_back();
            // Whole lines: "Slot: 1" is not listed by "Slot: 10". An adapter without a slot has an empty line,
            // which any line already there holds: it starts a missing or empty list only.
            if (line.empty() || current == line) return;
            start = end + 1;
        }
    }
    platform::writeFile(path, line + "\n", platform::WriteOpen::append);
}

NetworkDevice::NetworkDevice() = default;

NetworkDevice::NetworkDevice(const std::string& name, bool makeUnique) : Device(name, makeUnique) {}

NetworkDevice::NetworkDevice(const NetworkDevice& other) : Device(other) {
    for (Member m : streamOrder) this->*m = other.*m;
    linkUp = other.linkUp;
    interfaceUp = other.interfaceUp;
}

void NetworkDevice::Assign(const Persistent& other) { assignSameClass(this, other); }

void NetworkDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
    Device::Serialize(stream, storing, version);
    if (storing) {
        optstream& out = stream.output();
        for (Member m : streamOrder) out.writeString(this->*m);
        out.writeByte(linkUp ? 1 : 0);
        out.writeByte(interfaceUp ? 1 : 0);
    } else {
        iptstream& in = stream.input();
        for (Member m : streamOrder) in.readString(this->*m);
        linkUp = in.readByte() != 0;
        interfaceUp = in.readByte() != 0;
        pxeRevision.clear(), clpRevision.clear(), umpRevision.clear();
        iscsiRevision.clear(), ncsiRevision.clear(), asfRevision.clear();
        for (bool& flag : skipped) flag = false;
    }
}

bool NetworkDevice::IsBlade() {
    XmlObject smbios = NetworkSmbiosXml();
    std::string type = SmbiosValue(smbios, "3", "type", "???");
    static const std::regex blade(".*([bB][lL][aA][dD][eE]).*");
    return std::regex_match(type, blade);
}

int NetworkDevice::GetSystemGeneration() {
    XmlObject smbios = NetworkSmbiosXml();
    std::string product = SmbiosValue(smbios, "1", "productName", "???");
    static const std::regex generation(".*(([gG]|[gG][eE][nN])([0-9]+)).*");
    static const std::regex halvard(".*(Halvard2).*");
    std::smatch m;
    if (std::regex_match(product, m, generation) && m[3].length() > 0) {
        try {
            return std::stoi(m[3].str());
        } catch (const std::exception&) {
            return -1;
        }
    }
    if (std::regex_match(product, halvard)) return 9;
    return -1;
}

std::string NetworkDevice::GetLocationPrefix(int slotKind) {
    if (!IsBlade()) return "";
    XmlObject smbios = NetworkSmbiosXml();
    if (lenientHex(SmbiosValue(smbios, "195", "ServerSystemID", "???")) != 0x07FA) return "";
    if (slotKind != 3) return "mezz-";
    int g = GetSystemGeneration();
    if (g < 0) {
        debugPrint("GetSystemGeneration() return %d", g);
        return "lom-";
    }
    return g > 7 ? "blom-" : "lom-";
}

std::string NetworkDevice::GetHardwarePath(uint8_t bridgeBus, uint8_t bridgeDevice, uint8_t bridgeFunction) {
    XmlObject smbios = NetworkSmbiosXml();
    for (const XmlObject* s : SmbiosStructures(smbios, "9")) {
        std::string b = SmbiosProperty(*s, "PCIBus"), d = SmbiosProperty(*s, "PCIDev"), f = SmbiosProperty(*s, "PCIFun");
        std::string id = SmbiosProperty(*s, "SlotID"), designation = SmbiosProperty(*s, "slotDesignation");
        if (b.empty() || d.empty() || f.empty()) continue;
        if ((DecimalOf(b, "PCIBus") & 0xFF) != bridgeBus || (DecimalOf(d, "PCIDev") & 0xFF) != bridgeDevice ||
            (DecimalOf(f, "PCIFun") & 0xFF) != bridgeFunction)
            continue;
        static const std::regex five("(\\d+)/(\\d+)/(\\d+)/(\\d+)/(\\d+)");
        static const std::regex two("(\\d+)/(\\d+)");
        std::smatch m;
        if (std::regex_match(designation, m, five))
            return GetLocationPrefix(DecimalOf(m[4].str(), "slot kind")) + m[1].str() + "/" + m[2].str() + "/" + m[5].str();
        if (std::regex_match(designation, m, two)) return GetLocationPrefix(0) + m[1].str() + "/" + m[2].str() + "/0";
        std::string t = formatString("%x", static_cast<unsigned>(DecimalOf(id, "SlotID")));
        // Fewer than four digits: the missing places read 0.
        while (t.size() < 4) t += '0';
        int kind = std::isdigit(static_cast<unsigned char>(t[0])) ? t[0] - '0' : 0;
        return GetLocationPrefix(kind) + t.substr(2, 1) + "/" + t.substr(3, 1) + "/" + t.substr(1, 1);
    }
    return "";
}

bool NetworkDevice::IsFibre() const {
    std::string value;
    if (!dvmGetPCIBoardField("PhyType", value, hexId(vendorId), hexId(deviceId), hexId(subVendorId), hexId(subDeviceId)))
        return false;
    return value == "Fiber";
}
