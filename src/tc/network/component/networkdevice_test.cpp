#include "tc/network/component/networkdevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <list>
#include <stdexcept>

#include "common/streams/ptstream.h"
#include "platform/files/fs.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/network/component/networkgroupdevice.h"
#include "tc/network/component/networksmbios.h"
#include "testsupport.h"

namespace {

TEST(NetworkDeviceStream, KeepsTheStreamedMembersAndDropsTheVendorRevisionsAndSkipSet) {
    NetworkDevice device;
    device.macAddress = "00-1A-4B-0A-4B-20";
    device.dhcpRebindTime = "3600";
    device.devicePath = "\\\\?\\path";
    device.pxeRevision = "1.2";
    device.interfaceUp = false;
    device.linkUp = true;
    device.SetSkipped(SkipFlag::LEDTest, true);
    optstream out;
    out.writeObject(device);
    iptstream in(out.buffer(), iptstream::memory);
    NetworkDevice back;
    in.readObject(back);
    EXPECT_EQ(back.macAddress, "00-1A-4B-0A-4B-20");
    EXPECT_EQ(back.dhcpRebindTime, "3600");
    EXPECT_EQ(back.devicePath, "\\\\?\\path");
    EXPECT_EQ(back.pxeRevision, "");
    EXPECT_FALSE(back.interfaceUp);
    EXPECT_TRUE(back.linkUp);
    EXPECT_FALSE(back.IsSkipped(SkipFlag::LEDTest));
    std::unique_ptr<Persistent> clone(device.Clone());
    EXPECT_EQ(static_cast<NetworkDevice*>(clone.get())->pxeRevision, "");
    EXPECT_EQ(static_cast<NetworkDevice*>(clone.get())->macAddress, device.macAddress);
}

TEST(NetworkGroup, PortsOrderBySlotNumberThenIdKeyThenMacAndSurviveTheStream) {
    auto port = [](const char* slot, const char* vendor, const char* mac) {
        NetworkDevice device;
        device.slot = slot;
        device.vendorId = vendor;
        device.macAddress = mac;
        return NetworkPort(device);
    };
    std::list<NetworkPort> ports;
    ports.push_back(port("10", "8086", "01"));
    ports.push_back(port("9", "8086", "02"));
    ports.push_back(port("9", "8086", "01"));
    ports.push_back(port("9", "", "03"));
    ports.sort(PortOrderLess);
    std::vector<std::string> order;
    for (const NetworkPort& p : ports) order.push_back(p.GetSlotNumber() + "/" + p.GetPciIdKey() + "/" + p.GetMacAddress());
    EXPECT_EQ(order, (std::vector<std::string>{"9//03", "9/8086/01", "9/8086/02", "10/8086/01"}));
    ports.front().SetCaption("Slot 9, Port 1");
    NetworkGroupDevice group(ports, "networkGroupDevice", false);
    optstream out;
    out.writeObject(group);
    iptstream in(out.buffer(), iptstream::memory);
    NetworkGroupDevice back;
    in.readObject(back);
    ASSERT_EQ(back.GetPorts().size(), 4u);
    EXPECT_EQ(back.GetPorts().front().GetCaption(), "Slot 9, Port 1");
    EXPECT_EQ(back.GetPorts().back().GetPciIdKey(), "8086");
}

// More ports than any server has is a damaged state, refused with a standard error as the stream's own,
// which the component's loader names the file for.
TEST(NetworkGroup, AGroupOfMorePortsThanAnyServerHasIsADamagedState) {
    NetworkDevice device;
    device.macAddress = "00-1A-4B-0A-4B-20";
    NetworkGroupDevice group(std::list<NetworkPort>(4097, NetworkPort(device)), "networkGroupDevice", false);
    optstream out;
    out.writeObject(group);
    iptstream in(out.buffer(), iptstream::memory);
    NetworkGroupDevice back;
    try {
        in.readObject(back);
        ADD_FAILURE() << "read back";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "network group with too many ports");
    } catch (...) {
        ADD_FAILURE() << "not a standard error";
    }
}

// A port is read through a scratch copy: a later record naming the port, or the adapter inside it, must be
// refused, not handed the dead copy.
TEST(NetworkGroup, ARecordNamingAPortReadBeforeIsRefused) {
    NetworkDevice device;
    device.macAddress = "00-1A-4B-0A-4B-20";
    NetworkGroupDevice group(std::list<NetworkPort>{NetworkPort(device)}, "networkGroupDevice", false);
    for (const Persistent* target : {static_cast<const Persistent*>(&group.GetPorts().front()),
                                     static_cast<const Persistent*>(&group.GetPorts().front().GetDevice())}) {
        optstream out;
        out.writeObject(group);
        out.writeObjectPointer(target);
        iptstream in(out.buffer(), iptstream::memory);
        NetworkGroupDevice back;
        in.readObject(back);
        ASSERT_EQ(back.GetPorts().size(), 1u);
        EXPECT_EQ(back.GetPorts().front().GetMacAddress(), "00-1A-4B-0A-4B-20");
        Persistent* named = nullptr;
        EXPECT_EQ(testsupport::messageOf([&] { in.readObjectPointer(named); }), "Indexed object pointer NULL");
        EXPECT_EQ(named, nullptr);
    }
}

XmlObject smbios;
XmlObject smbiosOf(const std::string& chassis, const std::string& product, const std::string& systemId,
                   const std::string& designation, const std::string& slotId) {
    std::string text = "<structure name='SMBIOS'>"
                       "<structure type='1'><property name='productName' value='" + product + "'/></structure>"
                       "<structure type='3'><property name='type' value='" + chassis + "'/></structure>"
                       "<structure type='195'><property name='ServerSystemID' value='" + systemId + "'/></structure>"
                       "<structure type='9'><property name='PCIBus' value='0'/><property name='PCIDev' value='9'/>"
                       "<property name='PCIFun' value='0'/><property name='SlotID' value='" + slotId + "'/>"
                       "<property name='slotDesignation' value='" + designation + "'/></structure></structure>";
    return XmlObject(text);
}

TEST(NetworkDevicePlace, HardwarePathsFromTheSlotTableOnBladesAndRacks) {
    const struct {
        const char* chassis;
        const char* product;
        const char* designation;
        const char* slotId;
        const char* path;
    } cases[] = {
        {"Blade", "Server Gen9", "1/2/3/3/4", "1", "blom-1/2/4"},
        {"Blade", "Server G7", "1/2/3/3/4", "1", "lom-1/2/4"},
        {"BLADE", "Server Gen10", "1/2/3/3/4", "1", "blom-1/2/4"},
        {"Blade", "Server G7", "1/2/3/2/4", "1", "mezz-1/2/4"},
        {"Rack Mount Chassis", "Server G7", "1/2/3/3/4", "1", "1/2/4"},
        {"Blade", "Server G7", "7/8", "1", "mezz-7/8/0"},
        {"Blade", "Server G7", "PCIe Slot", "12546", "lom-0/2/1"},
    };
    for (const auto& c : cases) {
        XmlObject document = smbiosOf(c.chassis, c.product, "07FA", c.designation, c.slotId);
        SetNetworkSmbiosSource([document] { return document; });
        NetworkDevice device;
        EXPECT_EQ(device.GetHardwarePath(0, 9, 0), c.path) << c.chassis << " " << c.product << " " << c.designation;
        EXPECT_EQ(device.GetHardwarePath(0, 8, 0), "");
    }
    const struct {
        const char* product;
        int generation;
    } generations[] = {{"Server G8", 8}, {"Server G7", 7}, {"Server Gen10 Plus", 10}, {"Halvard2", 9},
                       {"Server Gen", -1}, {"???", -1}};
    for (const auto& g : generations) {
        XmlObject document = smbiosOf("Blade", g.product, "07FA", "", "1");
        SetNetworkSmbiosSource([document] { return document; });
        NetworkDevice device;
        EXPECT_EQ(device.GetSystemGeneration(), g.generation) << g.product;
    }
    // A slot table whose numbers do not read ends that adapter's identification with a clear error.
    XmlObject damaged("<structure name='SMBIOS'><structure type='9'><property name='PCIBus' value='x'/>"
                      "<property name='PCIDev' value='9'/><property name='PCIFun' value='0'/></structure></structure>");
    SetNetworkSmbiosSource([damaged] { return damaged; });
    NetworkDevice device;
    EXPECT_THROW(device.GetHardwarePath(0, 9, 0), ZunError);
    SetNetworkSmbiosSource(nullptr);
}

}  // namespace

namespace {

XmlObject discovered(NetworkDevice& device, const std::string& slot, const std::string& bridgeBus = "0") {
    NetworkPciSummary() = XmlObject("<pciSummary><structure name='pciDevice'><property name='bus' value='9'/>"
                                    "<property name='device' value='0'/><property name='function' value='0'/>"
                                    "<property name='slotNumber' value='" + slot + "'/>"
                                    "<property name='primaryBusNumber' value='" + bridgeBus + "'/></structure></pciSummary>");
    device.bus = "9", device.device = "0", device.function = "0";
    XmlObject element(device.Discover(false));
    NetworkPciSummary() = XmlObject();
    return element;
}

TEST(NetworkDeviceIdentification, TheSlotCaptionsTheDeviceAndOneModelsSubsystemIdFollowsIt) {
    const struct {
        const char* slot;
        const char* caption;
        const char* subsystem;
    } cases[] = {{"0", "Network Controller 1, Slot 0", "22FC"}, {"4", "Network Controller 1, Slot 4", "22FD"}};
    for (const auto& c : cases) {
        NetworkDevice device("eth0", false);
        device.SetCaption("Network Controller 1");
        device.vendorId = "8086", device.deviceId = "1572", device.subVendorId = "103D", device.subDeviceId = "0000";
        device.macAddress = "00-1A-4B-0A-80-10";
        XmlObject element = discovered(device, c.slot);
        EXPECT_EQ(element.getAttribute("caption"), c.caption);
        EXPECT_EQ(device.subDeviceId, c.subsystem);
        EXPECT_EQ(element.getAttribute("category"), "Communication|Network Controller(s)");
        EXPECT_EQ(getPropertyValue(element, "MAC_ADDR"), "00-1A-4B-0A-80-10");
        EXPECT_EQ(getPropertyValue(element, "Slot"), c.slot);
        // Outside factory: no tests, no path, no link of the bridge.
        EXPECT_EQ(element.findChildren("test").size(), 0u);
        EXPECT_EQ(getPropertyValue(element, "hwPath"), "");
    }
    // Without a slot the caption stays.
    NetworkDevice device("eth0", false);
    device.SetCaption("Network Controller 2");
    XmlObject element(device.Discover(false));
    EXPECT_EQ(element.getAttribute("caption"), "Network Controller 2");
}

TEST(NetworkDeviceIdentification, ASlotNumberThatDoesNotReadEndsThatDevicesIdentificationWithAnError) {
    NetworkDevice device("eth0", false);
    device.SetCaption("Network Controller 1");
    XmlObject element = discovered(device, "4x");
    std::vector<XmlObject*> errors = element.findChildren("error");
    ASSERT_EQ(errors.size(), 1u) << element.toString();
    EXPECT_EQ(errors[0]->getAttribute("caption"), "Invalid number");
}

TEST(NetworkDeviceIdentification, TheCatalogListsItsTestsInTableOrder) {
    NetworkDevice device("eth", false);
    XmlObject element(device.Discover(true));
    std::vector<std::string> names;
    for (const XmlObject* test : element.findChildren("test")) names.push_back(test->getAttribute("name"));
    EXPECT_EQ(names, (std::vector<std::string>{"MACaddrVerifyTest", "linkTest", "speedTest", "MACBadAddrTest",
                                               "MACRangeTest", "FruMACVerifyTest", "dupMacTest", "MACRegTest",
                                               "MIIRegTest", "EEPROMTest", "IntMemTest", "InterruptTest",
                                               "MacLoopbackTest", "PhyLoopbackTest", "ExtLoopbackTest", "LEDTest", "RandomLedTest"}));
}

}  // namespace

namespace {

TEST(NicList, WholeLinesInTheWriteDirectorySoSlotOneIsNotFoundInSlotTen) {
    const std::string list = platform::joinPath(GetWriteDirectory(), "nicList.txt");
    std::remove(list.c_str());
    for (const char* line : {"Korvane Adapter - Slot: 10", "Korvane Adapter - Slot: 1", "Korvane Adapter - Slot: 10",
                             "Korvane Adapter - Slot: 1"})
        AppendLineIfAbsent(line, "nicList.txt");
    EXPECT_EQ(testsupport::readTextFile(list), "Korvane Adapter - Slot: 10\nKorvane Adapter - Slot: 1\n");
    // Nothing lands in the current directory (the program's, in an installation).
    EXPECT_FALSE(std::filesystem::exists("nicList.txt"));
    std::remove(list.c_str());
}

TEST(NicList, TheEmptyLineOfAnAdapterWithoutSlotStartsOnlyAMissingOrEmptyList) {
    const std::string list = platform::joinPath(GetWriteDirectory(), "nicInfo.txt");
    std::remove(list.c_str());
    AppendLineIfAbsent("", "nicInfo.txt");
    AppendLineIfAbsent("", "nicInfo.txt");
    EXPECT_EQ(testsupport::readTextFile(list), "\n") << "a missing list";
    ASSERT_TRUE(platform::writeFileAtomic(list, ""));
    AppendLineIfAbsent("", "nicInfo.txt");
    EXPECT_EQ(testsupport::readTextFile(list), "\n") << "an empty list";
    ASSERT_TRUE(platform::writeFileAtomic(list, "Korvane Adapter - Slot: 4\n"));
    AppendLineIfAbsent("", "nicInfo.txt");
    AppendLineIfAbsent("Korvane Adapter - Slot: 2", "nicInfo.txt");
    AppendLineIfAbsent("", "nicInfo.txt");
    EXPECT_EQ(testsupport::readTextFile(list), "Korvane Adapter - Slot: 4\nKorvane Adapter - Slot: 2\n");
    std::remove(list.c_str());
}

}  // namespace
