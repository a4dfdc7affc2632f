/*
 * Checks the slot map against machines whose cards and slots are known beforehand, and against
 * dmidecode and lspci where those tools are installed. A test installs a machine, points
 * `smbiosSource` at a structure document, runs `FindPciDevices` and then asks for slot numbers or
 * the report. The version in that document matters: with 2.5 the slot comes from the device's own
 * number, with 2.7 from the slot structures. The installed hardware is shared by the whole
 * process, so a test that swaps it must put the former one back.
 */
#include "tc/storage/discovery/pcislotmap.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>
#include <sstream>

#include "common/config/fileutils.h"
#include "dmidecode.h"

#include "platform/windows/devicetree_fixture.h"
#include "platform/windows/wmi.h"
#include "tc/storage/discovery/builtmachine_fixture.h"
#include "testsupport.h"
#include "vm/hardware/machinehardware.h"

namespace {

using namespace slotmap;
using devicetreetest::DeviceTreeFixture;

// The machine's own hardware first, so the fixture's is not installed over.
struct SlotMachine {
    // Members are built in the order they are declared and destroyed in reverse, so the write
    // directory is there before the hardware is installed and is removed after the fixture is
    // gone.
    testsupport::TempWriteDir write;
    // The comma expression runs a call without a result as part of member initialization, between
    // the two neighbours. The value is true and carries no outcome of the installation.
    bool installed = (vm::installMachineHardware(), true);
    DeviceTreeFixture machine;
};

// A type 0 structure carrying the version, followed by whatever structures the caller passes.
// `slots` is pasted in as markup, so it must be well formed; an empty text gives a machine without
// slot structures.
XmlObject smbiosOf(int major, int minor, const std::string& slots) {
    return XmlObject("<smbios><structure type=\"0\"><property name=\"majorVersion\" value=\"" + std::to_string(major) +
                     "\"/><property name=\"minorVersion\" value=\"" + std::to_string(minor) + "\"/></structure>" + slots +
                     "</smbios>");
}

// One type 9 structure with its function fixed at 0. The texts go in unescaped, so they must not
// hold quotes or angle brackets. Bus 3 and device 0, for example, place the slot at address
// 3:00.0.
std::string slot(int id, const char* type, const char* usage, int bus, int device, const char* designation) {
    return "<structure type=\"9\"><property name=\"slotDesignation\" value=\"" + std::string(designation) +
           "\"/><property name=\"slotType\" value=\"" + type + "\"/><property name=\"CurrentUsage\" value=\"" + usage +
           "\"/><property name=\"SlotID\" value=\"" + std::to_string(id) + "\"/><property name=\"PCIBus\" value=\"" +
           std::to_string(bus) + "\"/><property name=\"PCIDev\" value=\"" + std::to_string(device) +
           "\"/><property name=\"PCIFun\" value=\"0\"/></structure>";
}

TEST(PciLocations, BothReadersFindBusDeviceAndFunctionWhereTheyStand) {
    // The fourth location differs from the first only in its missing commas, and both readers are
    // expected to give zeros for it, just as for an empty text.
    struct Case {
        const char* location;
        int bus, device, function;
    } cases[] = {
        {"PCI bus 3, device 0, function 1", 3, 0, 1},
        {"PCI Slot 4 (PCI bus 3, device 0, function 1)", 3, 0, 1},
        {"PCI bus 12, device 31, function 7", 12, 31, 7},
        {"PCI bus 3 device 0 function 1", 0, 0, 0},
        {"", 0, 0, 0},
    };
    for (const Case& c : cases) {
        // Starting from -1 shows that the reader writes its results even for a location it cannot
        // read: the expected value there is 0, and an untouched variable would fail.
        std::int32_t bus = -1, device = -1, function = -1;
        PciSlotMap::ParsePciLocation(c.location, bus, device, function);
        EXPECT_EQ(bus, c.bus) << c.location;
        EXPECT_EQ(device, c.device) << c.location;
        EXPECT_EQ(function, c.function) << c.location;
        std::string b, d, f;
        // This reader hands back texts. atoi turns an empty text into 0, so a missing number and a
        // "0" count as the same in the comparisons below.
        PciSlotMap::GetBusAndDeviceNumbers(c.location, b, d, f);
        // A slotted device reads its bus, not its slot number.
        EXPECT_EQ(std::atoi(b.c_str()), c.bus) << c.location;
        EXPECT_EQ(std::atoi(d.c_str()), c.device) << c.location;
        EXPECT_EQ(std::atoi(f.c_str()), c.function) << c.location;
    }
    // The six-digit id also carries the programming interface. The expected value is class and
    // subclass alone, 0x0C03 and not 0x0C0300.
    EXPECT_EQ(PciSlotMap::ParseClassCode("PCI\\VEN_1&DEV_2\nPCI\\VEN_1&DEV_2&CC_0C0300\nPCI\\VEN_1&DEV_2&CC_0C03"), 0xC03);
    EXPECT_EQ(PciSlotMap::ParseClassCode("PCI\\VEN_1&DEV_2"), 0);
    // Leading blanks are skipped, a 0x prefix means hexadecimal, and reading stops at the first
    // character that is no digit, as with the bracket that ends "PCI Slot 4 (... function 1)".
    // Text without a number gives 0.
    EXPECT_EQ(ParseNumber("  0x1F"), 0x1F);
    EXPECT_EQ(ParseNumber("12)"), 12);
    EXPECT_EQ(ParseNumber("bus"), 0);
}

TEST(PciSlotMaps, UiNumbersGiveSlotsBeforeTwoPointSix) {
    SlotMachine m;
    PciSlotMap map;
    // There is no slot structure in this document, so the slot 4 expected below can only come from
    // the device tree.
    map.smbiosSource = [] { return smbiosOf(2, 5, ""); };
    map.FindPciDevices();
    std::int32_t bus = 0, device = 0, function = 0, slotNumber = 0, classCode = 0;
    const std::string card = "PCI\\VEN_1F3C&DEV_0107&SUBSYS_00000000&REV_01\\3&2411E6FE&0&00";
    ASSERT_EQ(PciSlotMap::GetPciInfoById(map.pciFunctionRecords, card, bus, device, function, slotNumber, classCode), 1);
    EXPECT_EQ(bus, 3);
    EXPECT_EQ(slotNumber, 4);
    EXPECT_EQ(classCode, 0x107);
    EXPECT_EQ(PciSlotMap::GetDeviceIdByAddress(map.pciFunctionRecords, 3, 0, 0), card);
    // An unknown address gives the literal text "not found" rather than an empty one, and a caller
    // has to compare with exactly that.
    EXPECT_EQ(PciSlotMap::GetDeviceIdByAddress(map.pciFunctionRecords, 9, 9, 9), "not found");
    EXPECT_EQ(PciSlotMap::GetPciRecordCount(map.pciFunctionRecords), m.machine.hardware->functions.size());
    EXPECT_EQ(map.GetPciSlotNumber(3, 0, 0), 4);
    // The two results differ in meaning: 0 is a device that is known but sits in no slot, 255 an
    // address at which the map found no device.
    EXPECT_EQ(map.GetPciSlotNumber(0, 31, 2), 0);
    EXPECT_EQ(map.GetPciSlotNumber(9, 9, 9), 255);
    // A map that never found its devices counts every device as integrated.
    PciSlotMap fresh;
    fresh.smbiosSource = map.smbiosSource;
    EXPECT_EQ(fresh.GetPciSlotNumber(3, 0, 0), 0);
    std::string parent;
    ASSERT_TRUE(GetParentDeviceId(card, parent));
    // Twenty-one characters cover the vendor and device parts of the instance id, so the check
    // does not depend on the parent's subsystem, revision or instance suffix.
    EXPECT_EQ(parent.substr(0, 21), "PCI\\VEN_1F0A&DEV_0002");
    EXPECT_FALSE(GetParentDeviceId("PCI\\NOTHING", parent));
}

TEST(PciSlotMaps, SmbiosSlotsGiveTheirIdToTheDeviceItsSiblingsAndWhatLiesBelow) {
    SlotMachine m;
    PciSlotMap map;
    // Slot 5 holds the card behind its root port; slot 6 names the on-board USB controller, whose
    // following sibling on the flat root bus (the video controller) takes the slot too.
    map.smbiosSource = [] {
        // Slots 7 and 8 are both available and name an address where no device sits. They differ
        // in type, PCI Express against ISA, which decides whether the report lists them.
        return smbiosOf(2, 7,
                        slot(5, "PCI Express 8x", "In Use", 3, 0, "PCIe Slot 5") +
                            slot(6, "PCI Express 4x", "In Use", 0, 29, "PCIe Slot 6") +
                            slot(7, "PCI Express 8x", "Available", 255, 31, "PCIe Slot 7") +
                            slot(8, "ISA", "Available", 255, 31, "ISA Slot 8"));
    };
    map.FindPciDevices();
    EXPECT_EQ(map.GetPciSlotNumber(3, 0, 0), 5);
    EXPECT_EQ(map.GetPciSlotNumber(0, 29, 0), 6);
    EXPECT_EQ(map.GetPciSlotNumber(5, 0, 0), 6);
    // Slot 6 names device 29 on the same bus, yet this function keeps 0: a slot does not spread
    // over the whole bus it stands on.
    EXPECT_EQ(map.GetPciSlotNumber(0, 31, 2), 0);
    std::string text;
    map.BuildSlotReport(text);
    XmlObject report(text);
    EXPECT_EQ(report.getAttribute("name"), "busArchitecture");
    std::vector<std::string> children;
    // Each child is flattened to element, name, caption and value, so a single comparison checks
    // both the order and the content. An attribute that is not there reads as empty, hence the
    // trailing colons below.
    for (const XmlObject& c : report.getChildren())
        children.push_back(c.getName() + ":" + c.getAttribute("name") + ":" + c.getAttribute("caption") + ":" +
                           c.getAttribute("value"));
    // The integrated devices come first. A slot in use is a structure with its devices inside, an
    // empty PCI slot a plain property with the value "Empty", and the ISA slot does not appear.
    EXPECT_EQ(children, (std::vector<std::string>{"structure:integratedPciDevices:Integrated PCI Devices:",
                                                   "structure:pciSlots:PCIe Slot 5:", "structure:pciSlots:PCIe Slot 6:",
                                                   "property:device:PCIe Slot 7:Empty"}));
    const XmlObject& onBoard = report.getChildren()[0];
    // An assertion, because the next lines index the first child and must not run on an empty
    // list.
    ASSERT_GE(onBoard.childCount(), 1u);
    EXPECT_EQ(onBoard.getChildren()[0].getAttribute("caption"), "Bus 0");
    EXPECT_EQ(onBoard.getChildren()[0].getChildren()[0].getAttribute("caption"), "Device 0, Function 0");
    // Devices in a slot hang directly under it with no bus level between, so their caption carries
    // the bus as well, unlike the integrated ones above.
    EXPECT_EQ(report.getChildren()[1].getChildren()[0].getAttribute("caption"), "Bus 3 Device 0 Function 0");
    EXPECT_EQ(report.getChildren()[1].getChildren()[0].getAttribute("value"), "SAS card");
}

}  // namespace

namespace {

using namespace slotmap;

TEST(PciSlotMaps, TheDefaultMachinesCardsSitInTheirSlots) {
    {
        storagetest::BuiltDefaultMachine machine;
        PciSlotMap map;
        map.smbiosSource = &storagetest::BuiltDefaultMachine::smbios;
        map.FindPciDevices();
        struct Case {
            int bus, device, function, slot;
        } cases[] = {{3, 0, 0, 1}, {4, 0, 0, 2}, {5, 0, 0, 0}, {7, 0, 0, 0}, {0, 31, 2, 0}, {2, 0, 1, 0}, {6, 0, 1, 3}, {9, 0, 1, 4}, {10, 0, 0, 5}};
        for (const Case& c : cases)
            EXPECT_EQ(map.GetPciSlotNumber(c.bus, c.device, c.function), c.slot) << c.bus << ":" << c.device;
        std::string text;
        map.BuildSlotReport(text);
        XmlObject report(text);
        std::vector<std::string> slots;
        // Each slot becomes "caption=card", the card being the value of its first device. A slot
        // without children gives its own value instead, which would read like "PCIe Slot 7=Empty".
        for (const XmlObject& c : report.getChildren())
            if (c.getAttribute("name") != "integratedPciDevices")
                slots.push_back(c.getAttribute("caption") + "=" +
                                (c.childCount() ? c.getChildren()[0].getAttribute("value") : c.getAttribute("value")));
        EXPECT_EQ(slots, (std::vector<std::string>{"PCIe Slot 1=Array controller",
                                                   "PCIe Slot 2=Dual-port 10GbE fibre adapter",
                                                   "PCIe Slot 3=Fibre Channel adapter, port 1",
                                                   "PCIe Slot 4=Dual-port 10GbE card, port 1",
                                                   "PCIe Slot 5=LACI array controller"}));
        // The same slots as dmidecode reads them from the table: in use with a card, available and empty.
        if (dmidecode::installed("dmidecode")) {
            dmidecode::Output table = dmidecode::decodeDump(std::string(storagetest::BuiltDefaultMachine::directory) +
                                                            "/smbios.bin");
            std::vector<std::string> expected;
            for (const dmidecode::Record& r : table.records) {
                // Only system slots whose type mentions PCI are compared, the kind the report
                // lists. The type number is tested first, so `at` looks for the slot fields in
                // slot records alone and throws if one is missing.
                if (r.type != 9 || r.fields.at("Type").find("PCI") == std::string::npos) continue;
                std::string designation = r.fields.at("Designation");
                bool inUse = r.fields.at("Current Usage") == "In Use";
                // The card is looked up by the designation together with the equals sign; without
                // it "PCIe Slot 1" would also match a "PCIe Slot 10".
                std::string card;
                if (inUse)
                    for (const std::string& s : slots)
                        if (s.rfind(designation + "=", 0) == 0) card = s.substr(designation.size() + 1);
                // For an available slot `card` stays empty and this holds by itself. Whether the
                // report calls that slot "Empty" is checked by the comparison of the whole lists
                // below.
                EXPECT_EQ(inUse, !card.empty() && card != "Empty") << designation;
                expected.push_back(designation + "=" + (inUse ? card : "Empty"));
            }
            EXPECT_EQ(slots, expected);
        }
    }
}

}  // namespace

namespace {

using namespace slotmap;

// The default machine's functions as a host would show them under sysfs: configuration space per
// function, and a slot directory per card.
TEST(PciSlotMaps, HostSlotsAgreeWithLspciOnAFixtureSysfsTree) {
    if (!dmidecode::installed("lspci")) GTEST_SKIP() << "lspci is not installed";
    testsupport::TempWriteDir write;
    vm::installMachineHardware();
    testsupport::TempDir tree("ostrelsysfs");
    auto described = vm::loadMachineHardware(OSTREL_SOURCE_DIR "/machines/default");
    std::set<int> slots;
    for (const platform::PciFunctionInfo& f : described->pciFunctions()) {
        std::uint8_t space[256];
        ASSERT_TRUE(described->readPciConfig(f.bus, f.device, f.function, space));
        // All parts are hexadecimal, as the kernel names its directories: bus 10, device 0,
        // function 0 becomes "0000:0a:00.0".
        std::string name = formatString("0000:%02x:%02x.%x", f.bus, f.device, f.function);
        std::filesystem::create_directories(tree.file("bus/pci/devices/" + name));
        std::string dir = tree.file("bus/pci/devices/" + name + "/");
        testsupport::writeTextFile(dir + "config", std::string(reinterpret_cast<const char*>(space), 256));
        // What the kernel's attribute files say of the same bytes.
        auto word = [&](int at) { return space[at] | space[at + 1] << 8; };
        testsupport::writeTextFile(dir + "vendor", formatString("0x%04x\n", word(0)));
        testsupport::writeTextFile(dir + "device", formatString("0x%04x\n", word(2)));
        // The class bytes lie lowest first, from the programming interface at offset 9 to the base
        // class at 11, while the attribute shows the highest first; they are therefore taken in
        // reverse.
        testsupport::writeTextFile(dir + "class", formatString("0x%02x%02x%02x\n", space[11], space[10], space[9]));
        testsupport::writeTextFile(dir + "subsystem_vendor", formatString("0x%04x\n", word(0x2C)));
        testsupport::writeTextFile(dir + "subsystem_device", formatString("0x%04x\n", word(0x2E)));
        testsupport::writeTextFile(dir + "irq", formatString("%d\n", space[0x3C]));
        testsupport::writeTextFile(dir + "resource", "0x0000000000000000 0x0000000000000000 0x0000000000000000\n");
        // Slot 0 stands for no slot and gets no directory. The address is written without a
        // function, so it covers every function of the card; a second function writes the same
        // file with the same content.
        if (f.slot) {
            std::filesystem::create_directories(tree.file("bus/pci/slots/" + std::to_string(f.slot)));
            testsupport::writeTextFile(tree.file("bus/pci/slots/" + std::to_string(f.slot) + "/address"),
                                       formatString("0000:%02x:%02x\n", f.bus, f.device));
            slots.insert(f.slot);
        }
    }
    ASSERT_EQ(slots, (std::set<int>{1, 2, 3, 4, 5}));
    testsupport::TempDir machine("ostrelhostmachine");
    // The second machine takes its PCI functions from a sysfs tree, here the one just written, so
    // it can be compared with what lspci reads from the same files.
    testsupport::writeTextFile(machine.file("machine.xml"),
                               "<machine><pci source=\"host\" sysfs=\"" + tree.path + "\"/></machine>");
    auto host = vm::loadMachineHardware(machine.path);

    int status = -1;
    std::string out = dmidecode::runTool(
        {"lspci", "-n", "-vmm", "-A", "linux-sysfs", "-O", "sysfs.path=" + tree.file("bus/pci")}, &status);
    ASSERT_EQ(status, 0) << out;
    std::map<std::string, int> physSlots;
    std::string current;
    std::istringstream lines(out);
    for (std::string line; std::getline(lines, line);) {
        // The address is kept from the "Slot:" line until the "PhySlot:" line of the same record.
        // The offsets 6 and 9 are the lengths of the two tags with their tab.
        if (line.rfind("Slot:\t", 0) == 0) current = line.substr(6);
        if (line.rfind("PhySlot:\t", 0) == 0) physSlots[current] = std::atoi(line.substr(9).c_str());
    }
    // The swap concerns the whole process. The loop below uses expectations and no assertions, so
    // a mismatch cannot leave the test before the former hardware is back.
    std::shared_ptr<const platform::MachineHardware> previous = platform::machineHardware();
    platform::setMachineHardware(host);
    PciSlotMap map;
    // Without slot addresses the slot is the bus driver's number, which is the host's slot.
    map.smbiosSource = [] { return smbiosOf(2, 5, ""); };
    map.FindPciDevices();
    std::size_t seen = 0;
    for (const platform::PciFunctionInfo& f : host->pciFunctions()) {
        std::string address = formatString("%02x:%02x.%x", f.bus, f.device, f.function);
        // `count` is asked first because indexing would insert the address, and the number of
        // entries is checked at the end.
        int expected = physSlots.count(address) ? physSlots[address] : 0;
        EXPECT_EQ(f.slot, expected) << address;
        EXPECT_EQ(map.GetPciSlotNumber(f.bus, f.device, f.function), expected) << address;
        ++seen;
    }
    platform::setMachineHardware(previous);
    // The loop alone would also pass on a host list with functions missing, or with none at all.
    EXPECT_EQ(seen, described->pciFunctions().size());
    // Slots 1, 2 and 5 hold a function each, slots 3 and 4 two.
    EXPECT_EQ(physSlots.size(), 7u);
}

}  // namespace
