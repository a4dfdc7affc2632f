// The network device's identification: its place (slot, bridge, hardware path, PCI Express link), its
// properties and the tests it gets, in discovery and in catalog mode.
#include <set>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/network/component/expresslink.h"
#include "tc/network/component/networkdevice.h"
#include "tc/network/component/networksmbios.h"
#include "tc/network/tests/filetransfertest.h"
#include "tc/network/tests/linktests.h"
#include "tc/network/tests/mactests.h"
#include "tc/network/tests/nettestsupport.h"
#include "tc/network/tests/pingtest.h"
#include "tc/network/tests/randomledtest.h"
#include "tc/network/tests/woltest.h"
#include "tc/network/vendor/mapitests.h"
#include "tc/network/vendor/vendorinterface.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/pciaccess.h"
#include "vm/hardware/pciboards.h"
#include "vm/hardware/unprobeddevices.h"

namespace {

std::uint16_t HexId(const std::string& text) {
    try {
        return static_cast<std::uint16_t>(parseulong(text, 16));
    } catch (const std::exception&) {
        throw ZunError("Invalid number", "PCI id: \"" + text + "\"", "");
    }
}

void AddPlain(XmlObject& element, const char* name, const char* caption, const std::string& value) {
    addProperty(element, name, getLocalizedString(caption), value);
}

}  // namespace

void NetworkDevice::DoID(XmlObject& element, bool catalogOnly) {
    // 1. The vendors' information.
    if (!catalogOnly) VendorInterface(this).UpdateVendorSpecificInformation();

    // 2. Slot and the bridge above the adapter, from the network PCI summary.
    std::string bridgeBus, bridgeDevice, bridgeFunction;
    for (const XmlObject& s : NetworkPciSummary().getChildren()) {
        if (getPropertyValue(s, "bus") != bus || getPropertyValue(s, "device") != device ||
            getPropertyValue(s, "function") != function)
            continue;
        debugPrint("bus, device, function matched, adding slotnubmer");
        slot = getPropertyValue(s, "slotNumber");
        bridgeBus = getPropertyValue(s, "primaryBusNumber");
        bridgeDevice = getPropertyValue(s, "primaryDevNumber");
        bridgeFunction = getPropertyValue(s, "primaryFunNumber");
        break;
    }

    // 3. One adapter model's subsystem id depends on where it sits.
    if (vendorId + deviceId + subVendorId + subDeviceId == "80861572103D0000") {
        subDeviceId = slot == "0" ? "22FC" : "22FD";
        std::string name = PciBoardName(HexId(vendorId), HexId(deviceId), HexId(subVendorId), HexId(subDeviceId));
        // No name in the tables: the description stays.
        if (!name.empty()) {
            SetDescription(name);
            element.setStringAttribute("description", name);
        }
    }

    // 4. The caption with its slot.
    std::string slotLine;
    std::uint8_t slotByte = 255;
    if (!slot.empty()) {
        std::string text = formatString("%s, %s %s", GetCaption().c_str(), getLocalizedString("Slot").c_str(), slot.c_str());
        debugPrint("Changing caption to [%s]", text.c_str());
        SetCaption(text);
        element.setStringAttribute("caption", text);
        slotLine = formatString("%s - Slot: %s", GetDescription().c_str(), slot.c_str());
        slotByte = static_cast<std::uint8_t>(DecimalOf(slot, "slot number") & 0xFF);
    }

    // 5. In factory: the bridge's PCI Express link, the hardware path, the skip list and nicList.txt.
    bool factory = dvmIsFactory() != 0;
    if (!bridgeBus.empty() && !bridgeDevice.empty() && !bridgeFunction.empty() && !slot.empty() && factory) {
        auto b = static_cast<std::uint8_t>(DecimalOf(bridgeBus, "bridge bus") & 0xFF);
        auto d = static_cast<std::uint8_t>(DecimalOf(bridgeDevice, "bridge device") & 0xFF);
        auto f = static_cast<std::uint8_t>(DecimalOf(bridgeFunction, "bridge function") & 0xFF);
        debugPrint("Network device bus= %s::%s Slot = -- %s -- PCI root = %x::%x::%x", bus.c_str(), device.c_str(),
                   slot.c_str(), b, d, f);
        ExpressLink link = FindExpressLink(b, d, f);
        AddPlain(element, "pciExpressLinkSpeed", "PCI Express Link Speed", LinkSpeedText(link));
        AddPlain(element, "pciExpressLaneWidth", "PCI Express Lane Width", formatString("x%u", link.found ? link.width : 0u));
        hardwarePath = GetHardwarePath(b, d, f);
        if (hardwarePath.empty()) hardwarePath = "1/1/" + slot;
        AddPropertyIfSet(element, *this, "hwPath");
        LoadTestSkipList();
        if (!interfaceName.empty() && !IsSkipped(SkipFlag::P2PLoopbackTest)) AppendLineIfAbsent(slotLine, "nicList.txt");
    }

    // 6. Firmware revisions and vendor identifiers.
    for (const char* name : {"FWRev", "RomCombo", "PXERev", "CLPRev", "UMPRev", "iSCSIRev", "NCSIRev", "ASFRev", "NicId",
                             "SiliconRev", "XdiagMap"})
        AddPropertyIfSet(element, *this, name);

    // 7. The category.
    element.setStringAttribute("category",
                               getLocalizedString("Communication") + "|" + getLocalizedString("Network Controller(s)"));

    // 8. The link, on line only.
    if (dvmIsOnline())
        AddPlain(element, "linkStatus", "Link Status", getLocalizedString(linkUp ? "Active" : "Inactive"));

    // 9.-14. Addresses, adapter type, settings, counters, PCI place and DHCP.
    AddPropertyIfSet(element, *this, "MAC_ADDR");
    AddPropertyIfSet(element, *this, "ipAddress");
    // A host adapter's medium is not in sysfs: it is named only where the board tables know the card,
    // never guessed as copper.
    std::string adapterType = IsSimulatedAdapter() ? "Copper" : "";
    if (IsFibre()) adapterType = "Fibre";
    else if (factory && GetDescription().find("Switch") != std::string::npos) adapterType = "Switch";
    if (!adapterType.empty()) AddPlain(element, "AdapterType", "Adapter Type", adapterType);
    for (const char* name : {"broadcastIP", "onBoot", "network", "netmask", "ipproto", "interface", "dns1", "dns2", "dns3",
                             "hostname", "gateway",
                             "rx_packets", "rx_bytes", "rx_errors", "rx_dropped", "rx_multicast", "rx_compressed",
                             "rx_length_errors", "rx_over_errors", "rx_crc_errors", "rx_frame_errors", "rx_missed_errors",
                             "rx_fifo_errors", "tx_packets", "tx_bytes", "tx_errors", "tx_dropped", "tx_compressed",
                             "tx_aborted_errors", "tx_carrier_errors", "tx_fifo_errors", "tx_heartbeat_errors",
                             "tx_window_errors", "collisions",
                             "Bus", "Dev", "Func", "VenID", "DevID", "SubVenID", "SubDevID", "Slot", "IORange", "Memory",
                             "IRQ", "Driver", "IPXAddress", "Port",
                             "Speed", "Manufacturer", "DHCPSID", "DHCPGIADDR", "DHCPMAC", "DHCPLease", "DHCPRenew",
                             "DHCPRebind"})
        AddPropertyIfSet(element, *this, name);

    // 15. The tests.
    bool excluded = vendorId == "15B3" && deviceId == "673C" && subVendorId == "103D" &&
                    (subDeviceId == "1782" || subDeviceId == "1718");
    bool groupA = factory && (catalogOnly || (!ipAddress.empty() && !excluded));
    bool groupB = catalogOnly || (factory && !excluded);
    if (groupA) {
        AddTestWithXml(new NetCableTest(this), element);
        AddTestWithXml(new NICWolTest(this), element);
        AddTestWithXml(new NetHeartbeatTest(this), element);
        AddTestWithXml(new NetFileTransferTest(this), element);
    }
    if (!groupB) return;
    AddTestWithXml(new MACaddrVerifyTest(this), element);
    AddTestWithXml(new NetLinkTest(this), element);
    AddTestWithXml(new NICSpeedTest(this), element);
    AddTestWithXml(new MacBadAddrCheckTest(this), element);
    if (!IsSkipped(SkipFlag::MacRangeCheckTest)) AddTestWithXml(new MacRangeCheckTest(this), element);
    if (catalogOnly || (!IsSkipped(SkipFlag::FruMACVerifyTest) && IsMezzanineSlotInSysconf(slotByte)))
        AddTestWithXml(new FruMACVerifyTest(this), element);
    AddTestWithXml(new DupMACTest(this), element);
    if (catalogOnly) {
        for (std::uint16_t id : {0, 1, 2, 3, 4, 5, 6, 7, 9}) AddTestWithXml(CreateVendorTest(id, this), element);
        AddTestWithXml(new RandomLedTest(this), element);
    }
    bool id1650or168E = vendorId == "14E4" && (deviceId == "1650" || deviceId == "168E");
    if (manufacturer == "Broadcom") {
        AddTestWithXml(CreateVendorTest(0, this), element);
        if (!id1650or168E) AddTestWithXml(CreateVendorTest(1, this), element);
        for (std::uint16_t id : {2, 3, 4, 5}) AddTestWithXml(CreateVendorTest(id, this), element);
        if (!IsSkipped(SkipFlag::PhyLoopbackTest) && ipAddress.empty() && !linkUp)
            AddTestWithXml(CreateVendorTest(6, this), element);
        if (!IsSkipped(SkipFlag::ExtLoopbackTest)) {
            AddTestWithXml(CreateVendorTest(7, this), element);
            AppendLineIfAbsent(slotLine, "nicInfo.txt");
        }
        if (!IsSkipped(SkipFlag::LEDTest)) AddTestWithXml(CreateVendorTest(9, this), element);
        AddTestWithXml(CreateVendorTest(12, this), element);
        debugPrint("MAPIBaseTest()");
        if (!IsSkipped(SkipFlag::NetLinkTest)) AddTestWithXml(CreateVendorTest(11, this), element);
        if (!IsSkipped(SkipFlag::NICSpeedTest)) AddTestWithXml(CreateVendorTest(13, this), element);
        AddTestWithXml(CreateVendorTest(8, this), element);
    }
    if (manufacturer == "NetXen") {
        for (std::uint16_t id : {0, 4, 2}) AddTestWithXml(CreateVendorTest(id, this), element);
        if (!IsSkipped(SkipFlag::ExtLoopbackTest)) {
            AddTestWithXml(CreateVendorTest(7, this), element);
            AppendLineIfAbsent(slotLine, "nicInfo.txt");
        }
    }
}
