/*
 * Runs the Fibre Channel step on made-up PCI summaries and checks the XML and the devices it
 * leaves. entry() writes one PCI function, and discover() takes a summary, a function that sets up
 * the simulated HBA library and the controller list, and one that checks the outcome. Some tests
 * replace a library function with one that counts its calls, to show that damaged counts do not
 * lead to unbounded work. The last tests leave discover() aside and call the location lookups and
 * WinFibreAdapter directly, so they set up the global state or simulated machine they need
 * themselves.
 */
#include "tc/storage/fibre/fibrediscovery.h"

#include <gtest/gtest.h>

#include <vector>

#include "common/config/fileutils.h"
#include "debugcapture.h"
#include "platform/windows/devicetree_fixture.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/storage/component/storagetestcomponent.h"
#include "tc/storage/discovery/builtmachine_fixture.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/fibre/hbafixture.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "vm/hardware/machinehardware.h"

namespace {

using hbatest::propertyValue;

// The numbers go in as decimal and the class codes as text that discovery reads in hexadecimal.
// Nothing is escaped, so the ampersands of a device id reach XmlObject bare, and the lookups by id
// need them kept as they are.
std::string entry(int bus, int device, int function, int slot, const char* classCode, const char* subClass,
                  const char* osDeviceId = "") {
    return formatString(
        "<structure name=\"pciDevice\" caption=\"FC HBA\"><property name=\"bus\" value=\"%d\"/>"
        "<property name=\"device\" value=\"%d\"/><property name=\"function\" value=\"%d\"/>"
        "<property name=\"slotNumber\" value=\"%d\"/><property name=\"vendorName\" value=\"Example\"/>"
        "<property name=\"classCode\" value=\"%s\"/><property name=\"subClassCode\" value=\"%s\"/>"
        "<property name=\"osDeviceID\" value=\"%s\"/></structure>",
        bus, device, function, slot, classCode, subClass, osDeviceId);
}

// Both ids contain 1A2B and 0C04 and differ only in the last digit, so a match by vendor id and
// driver fits both, and the full id is what leads to one entry of the summary.
const char* const port0Id = "PCI\\VEN_1A2B&DEV_0C04&SUBSYS_00000000&REV_01\\6&0&0";
const char* const port1Id = "PCI\\VEN_1A2B&DEV_0C04&SUBSYS_00000000&REV_01\\6&0&1";

// Runs the Fibre Channel step on that summary in a fresh process, the library as `prepare` leaves it.
void discover(const std::string& summary, const std::function<void()>& prepare,
              const std::function<void(const XmlObject&, StorageTestComponent&, const std::string&)>& check) {
    // The HBA proxy, the controller list and the PCI summary are process-wide, so each run gets a
    // process of its own and nothing it sets there reaches the next test.
    storagetest::inFreshProcess("<diagConfig/>", [&](const std::string&) {
        prepare();
        g_pciSummary = XmlObject("<pci>" + summary + "</pci>");
        StorageTestComponent component;
        currentTestComponent = &component;
        XmlObject result("<idResult/>");
        std::string log = testsupport::debugOutputOf([&] { discoverFibreChannel(result, component); });
        // Checked while the component still lives, since it holds the devices; the global pointer
        // to this local is cleared right after.
        check(result, component, log);
        currentTestComponent = nullptr;
    });
}

// With the library absent the proxy cannot be made and no place is occupied, so the summary alone
// decides. Of its two functions, 5/0/0 has class 0c/04 and is reported; 0/29/0 has subclass 03 and
// is skipped.
TEST(FibreChannelDiscovery, WithoutTheLibraryEveryFibreChannelFunctionIsReported) {
    discover(
        entry(5, 0, 0, 2, "0c", "04") + entry(0, 29, 0, 0, "0c", "03"),
        [] { platform::setModuleAbsent(hba::libraryName, true); },
        [](const XmlObject& result, StorageTestComponent& component, const std::string& log) {
            EXPECT_NE(log.find("hbaapiLoader: Could not load HBAAPI Library.\n"), std::string::npos);
            EXPECT_NE(log.find("Failed to get HBAAPI info\n"), std::string::npos);
            ASSERT_EQ(result.childCount(), 1u) << result.toString();
            const XmlObject& device = result.getChildren()[0];
            EXPECT_EQ(device.getAttribute("name"), "FibreChannel0");
            EXPECT_EQ(device.getAttribute("caption"), "Fibre Channel Adapter, Slot 2");
            EXPECT_EQ(device.getAttribute("class"), "FibreChannel");
            EXPECT_EQ(device.getAttribute("description"), "FC HBA");
            std::vector<std::string> names;
            // A star marks properties with techDetail 1. The summary's bus, device and function do
            // not appear under their own names, while the slot appears both as PciSlot and as the
            // copied slotNumber.
            for (const XmlObject* p : device.findChildren("property"))
                names.push_back(p->getAttribute("name") + (p->getAttribute("techDetail") == "1" ? "*" : ""));
            EXPECT_EQ(names, (std::vector<std::string>{"vendorName", "PciBus", "pciDevice", "PciFunction", "PciSlot",
                                                       "slotNumber*", "classCode*", "subClassCode*", "osDeviceID*"}));
            EXPECT_EQ(propertyValue(device, "PciBus"), "5");
            EXPECT_EQ(propertyValue(device, "PciSlot"), "2");
            EXPECT_EQ(component.DeviceList().size(), 1u);
        });
}

// The first port takes 6/0/0 through port0Id; for the second that place is taken, so the search
// goes on to port1Id and 6/0/1. Only 7/0/0 is left for the summary pass, which gives two devices
// for three entries.
TEST(FibreChannelDiscovery, ALibraryAdapterOccupiesBothItsFunctions) {
    discover(
        entry(6, 0, 0, 3, "0c", "04", port0Id) + entry(6, 0, 1, 3, "0c", "04", port1Id) +
            entry(7, 0, 0, 4, "0c", "04"),
        [] {
            auto library = std::make_shared<platform::HbaLibraryDescription>();
            library->adapters.push_back(hbatest::twoPortAdapter());
            // The cached driver name fcdrv has to occur within the library's fcdrv.sys; the
            // reverse would not match.
            hbatest::setText(library->adapters[0].attributes.DriverName, "fcdrv.sys");
            hbatest::setText(library->adapters[0].attributes.ModelDescription, "Dual-port 8 Gbit adapter");
            platform::setHbaLibrary(library);
            platform::registerStandInModule(hba::libraryName, platform::sim::hbaLibrarySymbols());
            // A list that is not empty is taken as read, so WMI is not queried.
            scsiControllerDriverCache = {{"fcdrv", port0Id}, {"fcdrv", port1Id}};
        },
        [](const XmlObject& result, StorageTestComponent& component, const std::string&) {
            ASSERT_EQ(result.childCount(), 2u) << result.toString();
            const XmlObject& adapter = result.getChildren()[0];
            // addHbaAdapterDevice sets the caption without a slot; the 3 is the summary's slot
            // number for 6/0/0.
            EXPECT_EQ(adapter.getAttribute("caption"), "Fibre Channel Adapter, Slot 3");
            EXPECT_EQ(adapter.getAttribute("description"), "Dual-port 8 Gbit adapter");
            EXPECT_EQ(propertyValue(adapter, "function"), "0") << "the adapter is placed by its first port";
            EXPECT_EQ(adapter.findChildren("structure").size(), 2u);
            EXPECT_EQ(result.getChildren()[1].getAttribute("caption"), "Fibre Channel Adapter, Slot 4");
            EXPECT_EQ(component.DeviceList().size(), 2u);
        });
}

// The device id fits but the driver name does not, so the adapter gets no place. The list of
// occupied places stays empty, and 6/0/0 is reported as a summary adapter beside the library's.
TEST(FibreChannelDiscovery, AnUnmatchedLibraryAdapterLeavesItsFunctionToTheSummary) {
    discover(
        entry(6, 0, 0, 3, "0c", "04", port0Id),
        [] {
            auto library = std::make_shared<platform::HbaLibraryDescription>();
            library->adapters.push_back(hbatest::twoPortAdapter());
            platform::setHbaLibrary(library);
            platform::registerStandInModule(hba::libraryName, platform::sim::hbaLibrarySymbols());
            scsiControllerDriverCache = {{"otherdrv", port0Id}};
        },
        [](const XmlObject& result, StorageTestComponent&, const std::string&) {
            ASSERT_EQ(result.childCount(), 2u) << result.toString();
            EXPECT_EQ(result.getChildren()[0].getAttribute("caption"), "Fibre Channel Adapter, Slot 0");
            EXPECT_EQ(result.getChildren()[1].getAttribute("caption"), "Fibre Channel Adapter, Slot 3");
        });
}

// The library's port reads, counted on their way to the simulated library.
int portReads = 0;
// The library's symbols are plain functions without a context argument, so the counter and the
// function being wrapped have to be globals.
hba::GetAdapterPortAttributesFn* simulatedPortAttributes = nullptr;
hba::HBA_STATUS countedPortAttributes(hba::HBA_HANDLE handle, hba::HBA_UINT32 port, hba::HBA_PORTATTRIBUTES* record) {
    ++portReads;
    return simulatedPortAttributes(handle, port, record);
}

// A damaged record that counts a million ports: its two ports are read and described, and the others
// are not asked for one by one (which, for a count of billions, held the identification for hours).
TEST(FibreChannelDiscovery, ARecordCountingAMillionPortsReadsABoundedNumber) {
    discover(
        entry(6, 0, 0, 3, "0c", "04", port0Id),
        [] {
            auto library = std::make_shared<platform::HbaLibraryDescription>();
            library->adapters.push_back(hbatest::twoPortAdapter());
            library->adapters[0].attributes.NumberOfPorts = 1000000;
            hbatest::setText(library->adapters[0].attributes.DriverName, "fcdrv.sys");
            platform::setHbaLibrary(library);
            platform::StandInSymbols symbols = platform::sim::hbaLibrarySymbols();
            // Taken before the symbol is replaced; looked up afterwards, it would be the counting
            // function, which would then call itself without end.
            simulatedPortAttributes =
                reinterpret_cast<hba::GetAdapterPortAttributesFn*>(symbols.at("HBA_GetAdapterPortAttributes"));
            symbols["HBA_GetAdapterPortAttributes"] = reinterpret_cast<void*>(&countedPortAttributes);
            platform::registerStandInModule(hba::libraryName, symbols);
            scsiControllerDriverCache = {{"fcdrv", port0Id}};
        },
        [](const XmlObject& result, StorageTestComponent&, const std::string&) {
            ASSERT_EQ(result.childCount(), 1u) << result.toString();
            const XmlObject& adapter = result.getChildren()[0];
            EXPECT_EQ(adapter.getAttribute("caption"), "Fibre Channel Adapter, Slot 3");
            // The count is reported as the record has it; GetReadablePorts bounds just the
            // reading.
            EXPECT_EQ(propertyValue(adapter, "NumberofPorts"), "1000000");
            EXPECT_EQ(adapter.findChildren("structure").size(), 2u);
            EXPECT_EQ(propertyValue(adapter, "WWNofPorts"), "{10 00 00 00 c9 12 34 56}{10 00 00 00 c9 12 34 57}");
            // Discovery's and identification's reads, each of at most the bounded number of ports.
            EXPECT_LE(portReads, static_cast<int>(2 * TolmakFibreAdapter::maxReadPorts));
        });
}

// A library that counts twenty thousand adapters and names one: the one it names is reported and the
// count is not taken for that many devices (twenty thousand took over a minute, billions never ended).
int nameReads = 0;
hba::GetAdapterNameFn* simulatedAdapterName = nullptr;
// Well above maxLibraryAdapters: of 20000 the discovery loop visits indexes 0 to 255.
hba::HBA_UINT32 manyAdapters() { return 20000; }
hba::HBA_STATUS countedAdapterName(hba::HBA_UINT32 index, char* name) {
    ++nameReads;
    return simulatedAdapterName(index, name);
}

TEST(FibreChannelDiscovery, ALibraryCountingThousandsOfAdaptersMakesABoundedNumberOfDevices) {
    discover(
        "",
        [] {
            auto library = std::make_shared<platform::HbaLibraryDescription>();
            library->adapters.push_back(hbatest::twoPortAdapter());
            platform::setHbaLibrary(library);
            platform::StandInSymbols symbols = platform::sim::hbaLibrarySymbols();
            simulatedAdapterName = reinterpret_cast<hba::GetAdapterNameFn*>(symbols.at("HBA_GetAdapterName"));
            symbols["HBA_GetAdapterName"] = reinterpret_cast<void*>(&countedAdapterName);
            symbols["HBA_GetNumberOfAdapters"] = reinterpret_cast<void*>(&manyAdapters);
            platform::registerStandInModule(hba::libraryName, symbols);
        },
        [](const XmlObject& result, StorageTestComponent& component, const std::string&) {
            ASSERT_FALSE(result.getChildren().empty());
            EXPECT_EQ(propertyValue(result.getChildren()[0], "Model"), "FC2008");
            // The loop asks for one name per index, so a count within the limit shows that the
            // loop ended there.
            EXPECT_LE(nameReads, static_cast<int>(maxLibraryAdapters));
            EXPECT_LE(component.DeviceList().size(), maxLibraryAdapters);
        });
}

// Both entries carry port0Id, at functions 0 and 1. Once 6/0/0 is taken the lookup answers false
// and does not go on to the free 6/0/1.
TEST(FibreChannelDiscovery, ADeviceIdTakenAlreadyEndsTheSearch) {
    const XmlObject saved = g_pciSummary;
    g_pciSummary = XmlObject("<pci>" + entry(6, 0, 0, 3, "0c", "04", port0Id) + entry(6, 0, 1, 3, "0c", "04", port0Id) +
                             "</pci>");
    PciLocation location;
    EXPECT_TRUE(findPciLocationByDeviceId(port0Id, {}, location));
    EXPECT_EQ(location, (PciLocation{6, 0, 0}));
    EXPECT_FALSE(findPciLocationByDeviceId(port0Id, {PciLocation{6, 0, 0}}, location));
    EXPECT_FALSE(findPciLocationByDeviceId("PCI\\other", {}, location));
    // This test does not run in a fresh process, so the summary is put back; the checks are EXPECT
    // rather than ASSERT, which would return before this line.
    g_pciSummary = saved;
}

// Behind a SCSI port: the record is read through a port that answers CSMI; a port that does not open
// gives no record and no handle, and is not tried again.
TEST(WinFibreAdapter, BehindAPortItReadsTheControllerRecordAndOpensOnFirstUse) {
    storagetest::BuiltDefaultMachine machine;
    WinFibreAdapter sas("FibreChannel", 7, 0, 0, 0, 5);
    EXPECT_EQ(sas.PortPath(), "\\\\.\\SCSI5:");
    EXPECT_TRUE(sas.HasControllerInfo());
    EXPECT_NE(std::vector<std::uint8_t>(sas.ControllerInfo(), sas.ControllerInfo() + WinFibreAdapter::controllerInfoSize),
              std::vector<std::uint8_t>(WinFibreAdapter::controllerInfoSize, 0));
    // The constructor has closed the handle it read the record with, so this call opens the path
    // again and keeps it.
    platform::Device* handle = sas.GetHandle();
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(sas.GetHandle(), handle) << "opened once";
    const WinFibreAdapter copy(sas);
    EXPECT_TRUE(copy.HasControllerInfo());

    WinFibreAdapter none("FibreChannel", 9, 0, 0, 4, 42);
    // Port 42 does not open, so the record was not read. The constructor keeps the path all the
    // same; it is GetHandle that clears it.
    EXPECT_FALSE(none.HasControllerInfo());
    EXPECT_EQ(none.GetHandle(), nullptr);
    EXPECT_EQ(none.PortPath(), "") << "cleared after the failed open";
}

TEST(FibreChannelDiscovery, TheControllerListIsReadFromWmiOnce) {
    storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
        // The fixture's tree in place of the default machine's.
        vm::installMachineHardware();
        devicetreetest::DeviceTreeFixture machine;
        PciLocation location;
        // Called for its side effect of filling the list; whether a place is found does not matter
        // here.
        findHbaAdapterPciLocation("1a2b0c04", "none", {}, location);
        const auto first = scsiControllerDriverCache;
        ASSERT_FALSE(first.empty());
        findHbaAdapterPciLocation("1a2b0c04", "none", {}, location);
        // A second read would append the same rows again, so an unchanged list shows that WMI was
        // not read twice.
        EXPECT_EQ(scsiControllerDriverCache, first);
    });
}

}  // namespace
