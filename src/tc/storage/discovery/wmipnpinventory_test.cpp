#include "tc/storage/discovery/wmipnpinventory.h"

#include <gtest/gtest.h>

#include <thread>

#include "platform/windows/devicetree_fixture.h"
#include "platform/windows/setupapi.h"
#include "platform/windows/wmi.h"
#include "testsupport.h"
#include "vm/hardware/machinehardware.h"

namespace {

using namespace platform;

constexpr const char* cimv2 = "root\\cimv2";

struct InventoryMachine {
    testsupport::TempWriteDir write;
    bool installed = (vm::installMachineHardware(), true);
    devicetreetest::DeviceTreeFixture machine;
    ~InventoryMachine() { installStorageWmiProviders(); }
};

platform::WmiObject objectOf(const char* cls, std::vector<std::pair<const char*, std::string>> texts) {
    platform::WmiObject o;
    o.className = cls;
    for (auto& [name, text] : texts) {
        WmiValue v;
        v.type = WmiType::String;
        v.text = text;
        o.properties.emplace_back(name, v);
    }
    return o;
}

void serve(const char* cls, std::vector<platform::WmiObject> objects) {
    setWmiClassProvider(cimv2, cls, [objects] { return objects; }, WmiProviderPlace::InsteadOfDescribed);
}

TEST(WmiPnpInventories, BusNumbersComeOnlyFromPciBusIds) {
    struct Case {
        const wchar_t* id;
        bool found;
        std::int32_t bus;
    } cases[] = {{L"PCI_BUS_12", true, 12}, {L"PCI_BUS_", false, 0}, {L"PCI_BUS_1a", false, 0},
                 {L"ISA_BUS_1", false, 0},  {L"pci_bus_1", false, 0}, {L"PCI_BUS_99999999999", false, 0}};
    for (const Case& c : cases) {
        std::int32_t bus = -1;
        EXPECT_EQ(BusNumberOfDeviceId(c.id, bus), c.found);
        if (c.found) {
            EXPECT_EQ(bus, c.bus);
        }
    }
}

TEST(WmiPnpInventories, TheMachinesDevicesBusesAndResources) {
    InventoryMachine m;
    WmiPnpInventory inventory;
    EXPECT_TRUE(inventory.GetDevicesOnBus(3).empty());
    EXPECT_TRUE(inventory.busDevices.empty());
    inventory.Load();
    ASSERT_TRUE(inventory.loaded);
    auto onBus3 = inventory.GetDevicesOnBus(3);
    ASSERT_EQ(onBus3.size(), 2u);  // the card, and the root port as bus 3's own element
    const std::string card = "PCI\\VEN_1F3C&DEV_0107&SUBSYS_00000000&REV_01\\3&2411E6FE&0&00";
    EXPECT_EQ(onBus3[0].deviceId, card);
    EXPECT_EQ(onBus3[0].caption, "SAS card");
    EXPECT_EQ(onBus3[0].manufacturer, "Test Vendor");
    EXPECT_EQ(inventory.irqs[card], (std::vector<std::uint32_t>{11}));
    EXPECT_EQ(inventory.ioPorts[card], (std::vector<std::uint64_t>{0x4000}));
    EXPECT_EQ(inventory.memoryAddresses[card], (std::vector<std::uint64_t>{0xF7000000}));
    EXPECT_EQ(inventory.classGuids[card], "{4d36e97b-e325-11ce-bfc1-08002be10318}");
    EXPECT_TRUE(inventory.GetDevicesOnBus(42).empty());
}

TEST(WmiPnpInventories, EdgeCasesOfResourcesAndSlots) {
    InventoryMachine m;
    setDeviceTree(std::make_shared<DeviceTree>());
    serve("Win32_PnPEntity", {objectOf("Win32_PnPEntity", {{"DeviceID", "PCI\\A"}, {"Caption", "A"}})});
    const std::string a = "\\\\" + wmiServerName() + "\\root\\cimv2:Win32_PnPEntity.DeviceID=\"PCI\\\\A\"";
    serve("Win32_PNPAllocatedResource",
          {objectOf("Win32_PNPAllocatedResource", {{"Antecedent", "Win32_IRQResource.IRQNumber=9"}, {"Dependent", a}}),
           objectOf("Win32_PNPAllocatedResource", {{"Antecedent", "Win32_IRQResource.IRQNumber=3"}, {"Dependent", a}}),
           objectOf("Win32_PNPAllocatedResource",
                    {{"Antecedent", "Win32_IRQResource.IRQNumber=5"}, {"Dependent", "Win32_PnPEntity.DeviceID=\"NONE\""}})});
    serve("Win32_SystemSlot", {objectOf("Win32_SystemSlot", {{"SlotDesignation", "Slot 1 PCI-X"}}),
                               objectOf("Win32_SystemSlot", {{"SlotDesignation", "slot 2 pci"}})});
    WmiPnpInventory inventory;
    inventory.Load();
    EXPECT_EQ(inventory.irqs["PCI\\A"], (std::vector<std::uint32_t>{9, 3}));
    EXPECT_EQ(inventory.irqs.size(), 1u);
    EXPECT_EQ(inventory.entities.count(L"win32_pnpentity.deviceid=\"none\""), 1u);
    EXPECT_TRUE(inventory.entities[L"win32_pnpentity.deviceid=\"none\""].empty());
    EXPECT_EQ(inventory.pciSlotCount, 1);
}

TEST(WmiPnpInventories, ALoadThatCouldNotConnectIsNotTriedAgain) {
    InventoryMachine m;
    WmiPnpInventory inventory;
    std::thread([&] {
        comInitialize(false);
        inventory.Load();
        comUninitialize();
    }).join();
    EXPECT_TRUE(inventory.loaded);
    inventory.Load();
    EXPECT_TRUE(inventory.entities.empty());
}

}  // namespace
