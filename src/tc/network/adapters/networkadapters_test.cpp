#include "tc/network/adapters/networkadapters.h"

#include <gtest/gtest.h>

#include <memory>

#include "platform/machine_network.h"
#include "platform/ndis_layout.h"
#include "platform/setupapi.h"
#include "tc/network/component/networkdevice.h"
#include "vm/hardware/machinehardware.h"

namespace {

class Component : public TestComponent {
public:
    void Assign(const Persistent&) override {}
    const char* GetClassName() const override { return "AdapterTestComponent"; }
    Persistent* Clone() const override { return nullptr; }
    std::string Catalog() override { return ""; }
    std::string ID() override { return ""; }
};

platform::NetworkAdapter adapter(std::uint8_t last, const std::string& guid) {
    platform::NetworkAdapter a;
    a.mac = {0x02, 0x00, 0x00, 0x00, 0x00, last};
    a.guid = guid;
    a.description = "Virtual adapter " + std::to_string(last);
    a.legacyBusType = 0;
    return a;
}

// A tree of the test's own behind SetupAPI and the NDIS endpoints.
struct InstalledNetwork {
    explicit InstalledNetwork(const platform::MachineNetwork& network) {
        vm::installMachineHardware();
        auto shared = std::make_shared<platform::MachineNetwork>(network);
        platform::setMachineNetwork(shared);
        platform::setDeviceTree(std::make_shared<platform::DeviceTree>(platform::deriveDeviceTree(nullptr, nullptr, shared.get())));
        currentTestComponent = &component;
    }
    ~InstalledNetwork() {
        currentTestComponent = nullptr;
        platform::setDeviceTree(nullptr);
        platform::setMachineNetwork(nullptr);
    }
    std::vector<NetworkDevice*> devices() const {
        std::vector<NetworkDevice*> out;
        for (Device* d : component.DeviceList()) out.push_back(static_cast<NetworkDevice*>(d));
        return out;
    }
    Component component;
};

TEST(NetworkAdapters, AnAdapterWithoutAReadableAddressIsSkippedAndUsesNoNumber) {
    platform::MachineNetwork network;
    network.adapters.push_back(adapter(1, "{00000000-0000-0000-0000-000000000001}"));
    network.adapters.push_back(adapter(2, "{00000000-0000-0000-0000-000000000002}"));
    network.adapters.back().faults.push_back({platform::ndis::oidPermanentAddress, false, 4});
    network.adapters.push_back(adapter(3, "{00000000-0000-0000-0000-000000000003}"));
    network.adapters.back().present = false;
    network.adapters.push_back(adapter(4, "{00000000-0000-0000-0000-000000000004}"));
    network.adapters.back().link = true;
    network.adapters.back().ipv4 = "127.0.9.4";
    InstalledNetwork installed(network);
    EnumerateNetworkAdapters(installed.component);
    std::vector<NetworkDevice*> devices = installed.devices();
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->GetName(), "eth0");
    EXPECT_EQ(devices[0]->GetCaption(), "Network Controller 1");
    EXPECT_EQ(devices[0]->macAddress, "02-00-00-00-00-01");
    EXPECT_FALSE(devices[0]->linkUp);
    EXPECT_EQ(devices[1]->GetName(), "eth1");
    EXPECT_EQ(devices[1]->GetCaption(), "Network Controller 2");
    EXPECT_EQ(devices[1]->macAddress, "02-00-00-00-00-04");
    EXPECT_TRUE(devices[1]->linkUp);
    EXPECT_EQ(devices[1]->ipAddress, "127.0.9.4");
    EXPECT_EQ(devices[1]->interfaceName, "{00000000-0000-0000-0000-000000000004}");
    // No PCI identity: place 0, no identifiers or maker, the operating system's description.
    EXPECT_EQ(devices[1]->bus + devices[1]->device + devices[1]->function, "000");
    EXPECT_EQ(devices[1]->vendorId, "");
    EXPECT_EQ(devices[1]->manufacturer, "");
    EXPECT_EQ(devices[1]->GetDescription(), "Virtual adapter 4");
    // The whole path names the adapter, so the tests' queries reach it.
    EXPECT_EQ(devices[1]->devicePath.substr(devices[1]->devicePath.size() - 38), "{00000000-0000-0000-0000-000000000004}");
    EXPECT_TRUE(QueryLinkUp(*devices[1], 0));
}

TEST(NetworkAdapters, LinkAndSpeedQueriesAnswerAsNdisDefinesThem) {
    platform::MachineNetwork network;
    network.adapters.push_back(adapter(1, "{00000000-0000-0000-0000-00000000000A}"));
    network.adapters.back().link = true;
    network.adapters.back().linkUpAfter = 2;
    network.adapters.back().speedBitsPerSecond = 100000000000ull;
    network.adapters.push_back(adapter(2, "{00000000-0000-0000-0000-00000000000B}"));
    network.adapters.back().speedBitsPerSecond = 10000000000ull;
    network.adapters.back().faults.push_back({platform::ndis::oidMediaConnectStatus, true, -1});
    network.adapters.push_back(adapter(3, "{00000000-0000-0000-0000-00000000000C}"));
    network.adapters.back().link = true;
    network.adapters.back().faults.push_back({platform::ndis::oidLinkSpeed, false, 2});
    network.adapters.back().faults.push_back({platform::ndis::oidMediaConnectStatus, false, 8});
    InstalledNetwork installed(network);
    NetworkDevice fast, failing, short_;
    fast.devicePath = platform::ndisAdapterName(network.adapters[0]);
    failing.devicePath = platform::ndisAdapterName(network.adapters[1]);
    short_.devicePath = platform::ndisAdapterName(network.adapters[2]);
    EXPECT_FALSE(QueryLinkUp(fast, 10));
    EXPECT_FALSE(QueryLinkUp(fast, 10));
    EXPECT_TRUE(QueryLinkUp(fast, 10));
    // 100 Gbit/s in 32 bits, not cut to 16.
    EXPECT_EQ(QueryLinkSpeedMbps(fast), 100000u);
    EXPECT_EQ(QueryLinkSpeedMbps(failing), 10000u);
    EXPECT_FALSE(QueryLinkUp(failing, 0));
    EXPECT_EQ(QueryLinkSpeedMbps(short_), 0u);
    EXPECT_FALSE(QueryLinkUp(short_, 0));
    NetworkDevice nowhere;
    nowhere.devicePath = "\\\\.\\{00000000-0000-0000-0000-0000000000FF}";
    EXPECT_FALSE(QueryLinkUp(nowhere, 0));
    EXPECT_EQ(QueryLinkSpeedMbps(nowhere), 0u);
}

TEST(NetworkAdapters, VendorRowsAndFirmwareTexts) {
    const struct {
        std::uint16_t vendor;
        const char* manufacturer;
        bool queried;
    } rows[] = {{0x15B3, "Mellanox", true}, {0x19A2, "Emulex", true}, {0x1077, "QLogic", true}, {0x4040, "QLogic", true},
                {0x14E4, "Broadcom", false}, {0x8086, "Intel", true}, {0x103D, "VK", false}, {0x1E4B, "VK", false}};
    for (const auto& row : rows) {
        AdapterVendor vendor = VendorOfAdapter(row.vendor);
        EXPECT_STREQ(vendor.manufacturer, row.manufacturer);
        EXPECT_EQ(vendor.firmware != nullptr, row.queried) << row.manufacturer;
    }
    EXPECT_EQ(VendorOfAdapter(0x4040).firmware, VendorOfAdapter(0x1077).firmware);
    EXPECT_EQ(MellanoxFirmwareText(2ull << 32 | 7ull << 16 | 3100), "2.7.3100");
    EXPECT_EQ(IntelFirmwareText(0x1045), "1.0.69");
    EXPECT_EQ(IntelFirmwareText(0x01020304), "1.515.4");
}

TEST(NetworkAdapters, LocationsAndPathsAsTheOperatingSystemWritesThem) {
    int b = -1, d = -1, f = -1;
    ASSERT_TRUE(ParsePciLocation("PCI bus 12, device 0, function 3", b, d, f));
    EXPECT_EQ(b * 100 + d * 10 + f, 1203);
    // A slotted adapter's location holds its slot first; the slot number is no bus.
    ASSERT_TRUE(ParsePciLocation("PCI Slot 2 (PCI bus 4, device 0, function 1)", b, d, f));
    EXPECT_EQ(b * 100 + d * 10 + f, 401);
    EXPECT_FALSE(ParsePciLocation("Bus Number 0, Target Id 1, LUN 0", b, d, f));
    EXPECT_EQ(LegacyAdapterPath("\\\\?\\pci#ven_8086#3&0&08#{ad498944-762f-11d0-8dcb-00c04fc3358c}\\{abc}"),
              "\\\\.\\{abc}");
    EXPECT_EQ(LegacyAdapterPath("no brace"), "");
    std::uint16_t v = 0;
    EXPECT_TRUE(ParseHex16("1E4B", 16, v));
    EXPECT_EQ(v, 0x1E4B);
    EXPECT_FALSE(ParseHex16("1E4G", 16, v));
    EXPECT_FALSE(ParseHex16("10000", 16, v));
}

}  // namespace
