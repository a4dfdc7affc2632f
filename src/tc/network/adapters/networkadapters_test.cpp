#include "tc/network/adapters/networkadapters.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>

#include <filesystem>

#include "common/config/fileutils.h"
#include "platform/network/machine_network.h"
#include "platform/network/ndis_layout.h"
#include "platform/os/env.h"
#include "platform/process/library.h"
#include "platform/windows/devicetree_fixture.h"
#include "platform/windows/setupapi.h"
#include "tc/network/component/networkdevice.h"
#include "testsupport.h"
#include "vm/hardware/hardwaresummary.h"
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
    // The adapter that answers short is named; the one that is gone is not.
    EXPECT_EQ(EnumerateNetworkAdapters(installed.component),
              (std::vector<std::string>{"Virtual adapter 2: its permanent address answer is 4 bytes, not 6"}));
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

TEST(NetworkAdapters, AnAdapterWhoseOwnAnswersAreDamagedIsNamedWithTheCause) {
    const struct {
        const char* what;
        std::array<std::uint8_t, 6> mac;
        platform::NdisFault fault;
        std::uint64_t speed;
        const char* error;  // after "Virtual adapter 7: "; null for none
        bool kept;
    } cases[] = {
        {"a good adapter at 400 Gbit/s", {0x02, 0, 0, 0, 0, 7}, {}, 400000000000ull, nullptr, true},
        {"all zeros", {0, 0, 0, 0, 0, 0}, {}, 0, "its permanent address 00-00-00-00-00-00 is all zeros, no adapter's own", true},
        {"all ones", {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}, {}, 0,
         "its permanent address FF-FF-FF-FF-FF-FF is all ones, no adapter's own", true},
        // As the address verify test has it, a group bit may be an adapter's own.
        {"a group bit", {0x05, 0x05, 0x05, 0x05, 0x05, 0x05}, {}, 0, nullptr, true},
        {"an oversized answer", {0x02, 0, 0, 0, 0, 7}, {platform::ndis::oidPermanentAddress, false, 64}, 0,
         "its permanent address answer is 10 bytes, not 6", false},
        {"a refused query", {0x02, 0, 0, 0, 0, 7}, {platform::ndis::oidPermanentAddress, true, -1}, 0,
         "it does not answer its permanent address", false},
        {"an absurd speed", {0x02, 0, 0, 0, 0, 7}, {}, 10000000000000ull,
         "its link speed answer of 429496729500 bit/s lies past any link's (400 Gbit/s)", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        platform::MachineNetwork network;
        network.adapters.push_back(adapter(7, "{00000000-0000-0000-0000-000000000007}"));
        network.adapters.back().mac = c.mac;
        network.adapters.back().speedBitsPerSecond = c.speed;
        if (c.fault.oid) network.adapters.back().faults.push_back(c.fault);
        InstalledNetwork installed(network);
        const std::vector<std::string> errors = EnumerateNetworkAdapters(installed.component);
        if (c.error)
            EXPECT_EQ(errors, (std::vector<std::string>{std::string("Virtual adapter 7: ") + c.error}));
        else
            EXPECT_TRUE(errors.empty()) << errors.front();
        EXPECT_EQ(installed.devices().size(), c.kept ? 1u : 0u);
    }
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

namespace {

// PCI functions of the test's own: only their vendor ids matter to the makers' private identifiers.
class VendorHardware : public platform::MachineHardware {
public:
    bool readPort(std::uint32_t, std::uint32_t, std::uint32_t&) const override { return false; }
    bool readPhysical(std::uint64_t, std::uint64_t, std::uint8_t*) const override { return false; }
    bool readPciConfig(std::uint8_t bus, std::uint8_t, std::uint8_t, std::uint8_t space[256]) const override {
        static const std::uint16_t vendors[] = {0x15B3, 0x1077, 0x19A2, 0x8086, 0x8086, 0x8086, 0x1E4B};
        if (bus >= sizeof vendors / sizeof vendors[0]) return false;
        std::memset(space, 0, 256);
        space[0] = static_cast<std::uint8_t>(vendors[bus]);
        space[1] = static_cast<std::uint8_t>(vendors[bus] >> 8);
        return true;
    }
};

TEST(NetworkAdapters, FirmwareVersionsInEachMakersFormThroughItsPrivateIdentifier) {
    platform::MachineNetwork network;
    const char* firmware[] = {"2.7.3100", "4.2.17", "EX 11.2.156.27", "1.0.69", "1.2.40", "1.2.40", "1.0.0"};
    for (int bus = 0; bus < 7; ++bus) {
        platform::NetworkAdapter a = adapter(static_cast<std::uint8_t>(bus), "{00000000-0000-0000-0000-00000000010" +
                                                                                  std::to_string(bus) + "}");
        a.bus = bus, a.device = 0, a.function = 0;
        a.firmware = firmware[bus];
        network.adapters.push_back(a);
    }
    network.adapters[4].firmwareWord = 0xFFFF;
    network.adapters[5].intelStatus = 0xC0000001;
    InstalledNetwork installed(network);
    auto previous = platform::machineHardware();
    platform::setMachineHardware(std::make_shared<VendorHardware>());
    auto path = [&](int bus) { return platform::ndisAdapterName(network.adapters[static_cast<std::size_t>(bus)]); };
    std::string text;
    EXPECT_TRUE(QueryMellanoxFirmware(path(0), text));
    EXPECT_EQ(text, "2.7.3100");
    EXPECT_TRUE(QueryQLogicFirmware(path(1), text));
    EXPECT_EQ(text, "4.2.17");
    EXPECT_TRUE(QueryEmulexFirmware(path(2), text));
    EXPECT_EQ(text, "EX 11.2.156.27");
    EXPECT_TRUE(QueryIntelFirmware(path(3), text));
    EXPECT_EQ(text, "1.0.69");
    text = "unchanged";
    EXPECT_FALSE(QueryIntelFirmware(path(4), text));  // an empty version word
    EXPECT_FALSE(QueryIntelFirmware(path(5), text));  // the control device's status
    EXPECT_EQ(text, "unchanged");
    // Another maker's identifier is not answered; an adapter that is not there opens nothing.
    EXPECT_FALSE(QueryMellanoxFirmware(path(6), text));
    EXPECT_FALSE(QueryIntelFirmware(path(6), text));
    EXPECT_FALSE(QueryQLogicFirmware("\\\\.\\{no-such-adapter}", text));
    platform::setMachineHardware(previous);
}

TEST(NetworkAdapters, TextsWithoutTheirNulEndAtTheAnswer) {
    platform::MachineNetwork network;
    for (int bus : {2, 3}) {
        platform::NetworkAdapter a = adapter(static_cast<std::uint8_t>(bus), "{00000000-0000-0000-0000-00000000020" +
                                                                                  std::to_string(bus) + "}");
        a.bus = bus, a.device = 0, a.function = 0;
        a.firmware = bus == 2 ? "EX 11.2" : "1.0.69";
        a.textsWithoutNul = true;
        network.adapters.push_back(a);
    }
    InstalledNetwork installed(network);
    auto previous = platform::machineHardware();
    platform::setMachineHardware(std::make_shared<VendorHardware>());
    std::string text;
    EXPECT_TRUE(QueryEmulexFirmware(platform::ndisAdapterName(network.adapters[0]), text));
    EXPECT_EQ(text.size(), 128u);
    EXPECT_EQ(text.substr(0, 14), "EX 11.2EX 11.2");
    // The control device's name fills the answer: it names no device, and nothing is read past it.
    EXPECT_FALSE(QueryIntelFirmware(platform::ndisAdapterName(network.adapters[1]), text));
    platform::setMachineHardware(previous);
}

}  // namespace

namespace {

TEST(NetworkAdapters, AVirtualAdapterTakesItsIdentityFromItsParentsEntryInTheCachedSummary) {
    // The cache lies in the write directory; the current one (the programs') is not where it is read.
    testsupport::TempWriteDir dir("nicvirtual");
    auto entry = [](const std::string& id, const std::string& bus) {
        return "<structure name='pciDevice'><property name='osDeviceID' value='" + id + "'/>"
               "<property name='bus' value='" + bus + "'/><property name='device' value='0'/>"
               "<property name='function' value='3'/><property name='vendorID' value='4040'/>"
               "<property name='deviceID' value='0100'/><property name='subVendorID' value='103D'/>"
               "<property name='subsystemID' value='3382'/></structure>";
    };
    testsupport::writeTextFile(dir.file("pcisummary.xml"),
                               "<pciSummary>" + entry("ROOT\\NET\\0000", "12") + entry("ROOT\\NET\\0002", "1x") + "</pciSummary>");
    platform::MachineNetwork network;
    network.adapters.push_back(adapter(1, "{00000000-0000-0000-0000-000000000301}"));
    network.adapters.push_back(adapter(2, "{00000000-0000-0000-0000-000000000302}"));
    network.adapters.back().parent = 0;
    network.adapters.push_back(adapter(3, "{00000000-0000-0000-0000-000000000303}"));
    network.adapters.push_back(adapter(4, "{00000000-0000-0000-0000-000000000304}"));
    network.adapters.back().parent = 2;
    {
        InstalledNetwork installed(network);
        EnumerateNetworkAdapters(installed.component);
        std::vector<NetworkDevice*> devices = installed.devices();
        ASSERT_EQ(devices.size(), 4u);
        // The first's parent is the bus: no entry.
        EXPECT_EQ(devices[0]->vendorId, "");
        // The second's parent is the first, whose entry the file has.
        EXPECT_EQ(devices[1]->bus + ":" + devices[1]->device + "." + devices[1]->function, "12:0.3");
        EXPECT_EQ(devices[1]->vendorId + devices[1]->deviceId + devices[1]->subVendorId + devices[1]->subDeviceId,
                  "40400100103D3382");
        EXPECT_EQ(devices[1]->manufacturer, "QLogic");
        // An entry whose bus does not read gives no identity, and the enumeration goes on.
        EXPECT_EQ(devices[3]->vendorId, "");
        EXPECT_EQ(devices[3]->bus, "0");
    }
}

}  // namespace

namespace {

// The stand-in summary library's PCI summary: one entry per adapter function of the walk below (bus
// 20 on), each with a subsystem of its own; and how often the walk asked for it.
int summaryReads = 0;
std::string summaryText;
const char* countedPciSummary() {
    ++summaryReads;
    return summaryText.c_str();
}

TEST(NetworkAdapters, AWalkOfManyAdaptersReadsTheSummaryOnceAndGivesEachItsOwnEntry) {
    constexpr int adapters = 24;
    testsupport::TempDir dir("nicmany");
    testsupport::EnvVarGuard utils("OSTRELUTILSDIR");
    platform::setEnvironmentVariable("OSTRELUTILSDIR", dir.path);
    // The board table names them, so their descriptions need no summary.
    testsupport::writeTextFile(dir.file("allboards.xml"),
                               "<SSBoardList><PCI><dev id='1F0A1000'><name>Test board</name></dev></PCI></SSBoardList>");
    std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(dir.path);
    devicetreetest::TreeHardware hardware;
    platform::MachineNetwork network;
    summaryText = "<pciSummary>";
    for (int i = 0; i < adapters; ++i) {
        const auto bus = static_cast<std::uint8_t>(20 + i / 8), function = static_cast<std::uint8_t>(i % 8);
        hardware.add(bus, 0, function, 0x1F0A, 0x1000, 0x02, 0x00, "Test adapter");
        platform::NetworkAdapter a =
            adapter(static_cast<std::uint8_t>(i + 1), formatString("{00000000-0000-0000-0000-%012d}", 500 + i));
        a.bus = bus, a.device = 0, a.function = function;
        network.adapters.push_back(a);
        summaryText += formatString("<structure name='pciDevice'><property name='bus' value='%d'/>"
                                    "<property name='device' value='0'/><property name='function' value='%d'/>"
                                    "<property name='vendorID' value='1F0A'/><property name='deviceID' value='1000'/>"
                                    "<property name='subVendorID' value='1F0A'/><property name='subsystemID' value='%04X'/>"
                                    "</structure>",
                                    bus, function, i);
    }
    summaryText += "</pciSummary>";
    platform::registerStandInModule("counted-summary.dll",
                                    {{"GetPCISummary", reinterpret_cast<void*>(&countedPciSummary)}});
    vm::detail::resetHardwareSummaryLibraryForTests("counted-summary.dll");
    summaryReads = 0;
    {
        InstalledNetwork installed(network);
        auto shared = std::make_shared<platform::MachineNetwork>(network);
        platform::setDeviceTree(
            std::make_shared<platform::DeviceTree>(platform::deriveDeviceTree(&hardware, nullptr, shared.get())));
        EXPECT_EQ(EnumerateNetworkAdapters(installed.component), std::vector<std::string>{});
        std::vector<NetworkDevice*> devices = installed.devices();
        ASSERT_EQ(devices.size(), static_cast<std::size_t>(adapters));
        for (int i = 0; i < adapters; ++i) {
            const NetworkDevice& d = *devices[static_cast<std::size_t>(i)];
            EXPECT_EQ(d.GetName(), formatString("eth%d", i));
            EXPECT_EQ(d.bus + ":" + d.device + "." + d.function, formatString("%d:0.%d", 20 + i / 8, i % 8));
            EXPECT_EQ(d.vendorId + d.deviceId + d.subVendorId + d.subDeviceId, formatString("1F0A10001F0A%04X", i));
            EXPECT_EQ(d.GetDescription(), "Test board");
        }
    }
    vm::detail::resetHardwareSummaryLibraryForTests();
    std::filesystem::current_path(previous);
    EXPECT_EQ(summaryReads, 1);
}

// Two interfaces of one PCI function (a host's dual-port card) are two adapters at that function, each
// with its own address and link, beside the next function's one.
TEST(NetworkAdapters, TwoPortsOfOneFunctionAreEachAnAdapterAtThatFunction) {
    devicetreetest::TreeHardware hardware;
    hardware.add(30, 0, 0, 0x1F0A, 0x1000, 0x02, 0x00, "Dual-port adapter");
    hardware.add(30, 0, 1, 0x1F0A, 0x1000, 0x02, 0x00, "Dual-port adapter");
    platform::MachineNetwork network;
    network.host = true;
    summaryText = "<pciSummary>";
    for (std::uint8_t port : {1, 2, 3}) {
        platform::NetworkAdapter a = adapter(port, formatString("{00000000-0000-0000-0000-%012d}", 700 + port));
        a.bus = 30, a.device = 0, a.function = port == 3 ? 1 : 0;
        a.legacyBusType = 5;
        a.link = port != 2;
        network.adapters.push_back(a);
    }
    for (int function : {0, 1})
        summaryText += formatString("<structure name='pciDevice'><property name='bus' value='30'/>"
                                    "<property name='device' value='0'/><property name='function' value='%d'/>"
                                    "<property name='vendorID' value='1F0A'/><property name='deviceID' value='1000'/>"
                                    "<property name='subVendorID' value='1F0A'/><property name='subsystemID' value='0001'/>"
                                    "</structure>",
                                    function);
    summaryText += "</pciSummary>";
    platform::registerStandInModule("counted-summary.dll",
                                    {{"GetPCISummary", reinterpret_cast<void*>(&countedPciSummary)}});
    vm::detail::resetHardwareSummaryLibraryForTests("counted-summary.dll");
    {
        InstalledNetwork installed(network);
        auto shared = std::make_shared<platform::MachineNetwork>(network);
        platform::setDeviceTree(
            std::make_shared<platform::DeviceTree>(platform::deriveDeviceTree(&hardware, nullptr, shared.get())));
        EXPECT_EQ(EnumerateNetworkAdapters(installed.component), std::vector<std::string>{});
        std::vector<std::string> found;
        for (const NetworkDevice* d : installed.devices())
            found.push_back(d->macAddress + " " + d->bus + ":" + d->device + "." + d->function + " " + d->vendorId +
                            d->deviceId + (d->linkUp ? " up " : " down ") + d->interfaceName);
        // The second port's node follows the functions' in the walk (identification orders by place).
        EXPECT_EQ(found, (std::vector<std::string>{
                             "02-00-00-00-00-01 30:0.0 1F0A1000 up {00000000-0000-0000-0000-000000000701}",
                             "02-00-00-00-00-03 30:0.1 1F0A1000 up {00000000-0000-0000-0000-000000000703}",
                             "02-00-00-00-00-02 30:0.0 1F0A1000 down {00000000-0000-0000-0000-000000000702}"}));
    }
    vm::detail::resetHardwareSummaryLibraryForTests();
}

}  // namespace
