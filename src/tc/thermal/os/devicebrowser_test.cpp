/*
 * Runs the browser over machines put in place for each test and compares its answers with expected
 * texts. Small hand-made trees cover the forms of ids and locations, the default machine covers
 * interfaces, parents and node properties, and two tests compare every PCI function with what
 * lspci reads. Both sides of that comparison are brought to the one-line form of describe and
 * keyed by slot. The lspci tests are skipped where the tool is not installed.
 */
#include "tc/thermal/os/devicebrowser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <stdexcept>

#include "dmidecode.h"
#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/os/ostestsupport.h"
#include "tc/thermal/smbios/smbiostestsupport.h"
#include "testsupport.h"

namespace {

using thermaltest::errorOf;

// bus:device.function vendor:device subsystem-vendor:subsystem revision class-subclass-interface, in hex.
std::string describe(const PCI::PCI_Header& h) {
  char text[80];
  // The function number has no leading zero, so the first seven characters equal lspci's short
  // slot, such as 03:00.0; oursBySlot cuts its key there.
  std::snprintf(text, sizeof text, "%02x:%02x.%x %04x:%04x %04x:%04x r%02x c%02x%02x%02x", h.getBus(), h.getDevice(),
                h.getFunction(), h.getVendorID(), h.getDeviceID(), h.getSubsystemVendorID(), h.getSubsystemID(),
                h.getRevisionID(), h.getBaseClass(), h.getSubClass(), h.getProgrammingInterface());
  return text;
}

// One device of a hand-made tree, reduced to the two properties getPCI_Headers reads.
struct Described {
  std::vector<std::string> ids;  // none: the device has no hardware ids
  const char* location;          // null: no location
};

// Builds a flat tree: one root without either property, and each described device as its direct
// child, in the given order.
std::shared_ptr<platform::DeviceTree> treeOf(const std::vector<Described>& devices) {
  auto tree = std::make_shared<platform::DeviceTree>();
  platform::DeviceNode root;
  root.instanceId = "ROOT\\PCI_BUS\\0000";
  // The root goes in first because the children name it by its index, 0.
  tree->nodes.push_back(root);
  int n = 0;
  for (const Described& d : devices) {
    platform::DeviceNode node;
    // The counter keeps the instance ids distinct. Their zero vendor and device numbers would show
    // up in the results if the browser read them instead of the hardware ids.
    node.instanceId = "PCI\\VEN_0000&DEV_0000\\" + std::to_string(n++);
    node.parent = 0;
    if (!d.ids.empty()) node.setMultiText(platform::spdrpHardwareId, d.ids);
    // A null location leaves the property unset, which is a different case from setting an empty
    // text.
    if (d.location) node.setText(platform::spdrpLocationInformation, d.location);
    tree->nodes.push_back(node);
  }
  return tree;
}

std::vector<std::string> headersOf(const std::shared_ptr<platform::DeviceTree>& tree,
                                   const WindowsBrowser::Filter& filter = [](const PCI::PCI_Header&) { return true; }) {
  // Declared before the browser, so the machine is in place when the set is built and is destroyed
  // after both.
  thermaltest::MachineInPlace machine(tree);
  WindowsBrowserImpl browser(std::make_shared<SetupDiImpl>("PCI", platform::digcfAllClasses | platform::digcfPresent));
  std::vector<std::string> out;
  for (const PCI::PCI_Header& h : browser.getPCI_Headers(filter)) out.push_back(describe(h));
  return out;
}

// The subsystem halves differ, so swapping them would show: 56781234 must be described as
// 1234:5678. The class code with its interface stands third, where a list of four is expected to
// have it.
const std::vector<std::string> fourIds = {"PCI\\VEN_8086&DEV_1C22&SUBSYS_56781234&REV_05", "PCI\\VEN_8086&DEV_1C22&SUBSYS_56781234",
                                          "PCI\\VEN_8086&DEV_1C22&CC_0C0500", "PCI\\VEN_8086&DEV_1C22&CC_0C05"};

TEST(DeviceBrowserTest, HeadersComeFromTheIdsAndTheLocation) {
  // With six ids the full class code stands fifth, at index 4.
  const std::vector<std::string> sixIds = {"PCI\\VEN_8086&DEV_1C22&SUBSYS_56781234&REV_05",
                                           "PCI\\VEN_8086&DEV_1C22&SUBSYS_56781234",
                                           "PCI\\VEN_8086&DEV_1C22&REV_05",
                                           "PCI\\VEN_8086&DEV_1C22",
                                           "PCI\\VEN_8086&DEV_1C22&CC_0C0500",
                                           "PCI\\VEN_8086&DEV_1C22&CC_0C05"};
  const std::vector<std::string> fiveIds(sixIds.begin(), sixIds.begin() + 5);
  // Lower-case digits must read like upper-case ones. The fillers x and y keep the count at four
  // and show that the second and fourth strings do not matter.
  const std::vector<std::string> lowerCase = {"PCI\\VEN_1d8a&DEV_2040&SUBSYS_22a0103d&REV_0a", "x",
                                              "PCI\\VEN_1d8a&DEV_2040&CC_010802", "y"};
  // Nine devices, of which five must drop out for different reasons: a wrong id count, no
  // location, no ids, a location of another form, and ids that are not PCI ids. Bus 255 is the
  // largest number that still fits.
  const std::vector<Described> devices = {
      {fourIds, "PCI bus 0, device 31, function 3"},
      {sixIds, "PCI bus 0, device 31, function 4 on the system board"},
      {fiveIds, "PCI bus 0, device 31, function 5"},  // six strings: no class-code place
      {fourIds, "PCI Slot 4 (PCI bus 3, device 0, function 0)"},
      {fourIds, nullptr},  // no location: left out, the rest still listed
      {{}, "PCI bus 0, device 2, function 0"},
      {fourIds, "On the system board"},
      {{"ACPI\\PNP0A08", "x", "y", "z"}, "PCI bus 0, device 3, function 0"},
      {lowerCase, "PCI bus 255, device 31, function 7"},
  };
  // Decimal device 31 appears as 1f, and the slotted function takes its bus 3 from inside the
  // parentheses, not the slot number 4.
  EXPECT_EQ(headersOf(treeOf(devices)), (std::vector<std::string>{
                                            "00:1f.3 8086:1c22 1234:5678 r05 c0c0500",
                                            "00:1f.4 8086:1c22 1234:5678 r05 c0c0500",
                                            "03:00.0 8086:1c22 1234:5678 r05 c0c0500",
                                            "ff:1f.7 1d8a:2040 103d:22a0 r0a c010802",
                                        }));
  // The filter picks, in the set's order.
  EXPECT_EQ(headersOf(treeOf(devices), [](const PCI::PCI_Header& h) { return h.getFunction() == 0; }),
            std::vector<std::string>{"03:00.0 8086:1c22 1234:5678 r05 c0c0500"});
  // A filter that refuses everything gives an empty list, not an error.
  EXPECT_TRUE(headersOf(treeOf(devices), [](const PCI::PCI_Header&) { return false; }).empty());
}

TEST(DeviceBrowserTest, ALocationNumberAbove255IsRefused) {
  // 256 is the first value that no longer fits a byte. The second location puts the excess in the
  // device number behind a slot prefix, so both pattern forms and two of the fields are covered.
  for (const char* location : {"PCI bus 256, device 0, function 0", "PCI Slot 2 (PCI bus 0, device 300, function 0)"}) {
    // The message quotes the offending number, so the expected one is picked by looking for 300 in
    // the location.
    const std::string number = std::string(location).find("300") != std::string::npos ? "300" : "256";
    EXPECT_EQ(errorOf<std::invalid_argument>([&] { headersOf(treeOf({{fourIds, location}})); }),
              "Utility::our_lexical_cast: bad cast while converting input '" + number + "': value is out of range for UINT8")
        << location;
  }
}

TEST(DeviceBrowserTest, PropertiesSplitAtEveryNul) {
  // The lengths are given because a string built from the bare literal would end at its first NUL.
  // The five bytes A, NUL, B, NUL, NUL give A, B and an empty string; without its NUL the B is
  // dropped, and AB alone gives nothing.
  const struct {
    std::string bytes;
    std::vector<std::string> strings;
  } cases[] = {
      {std::string("A\0B\0\0", 5), {"A", "B", ""}},
      {std::string("A\0B", 3), {"A"}},
      {std::string("AB", 2), {}},
      {std::string("\0", 1), {""}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(WindowsBrowserImpl::splitStrings(std::vector<std::uint8_t>(c.bytes.begin(), c.bytes.end())), c.strings)
        << c.bytes.size();
}

// The default machine's functions, two of them behind a bridge exposing an interface (as a network
// adapter's do): their interface paths, parents and node properties.
TEST(DeviceBrowserTest, InterfacesParentsAndNodePropertiesOfTheDefaultMachine) {
  // Its functions alone, whatever else this process's machine has.
  auto tree = std::make_shared<platform::DeviceTree>(
      platform::deriveDeviceTree(vm::loadMachineHardware(thermaltest::defaultMachineDirectory()).get(), nullptr));
  const std::string lan = "{AD498944-762F-11D0-8DCB-00C04FC3358C}";
  // These pointers go into the tree's node vector, so no node may be added while they are in use.
  std::vector<platform::DeviceNode*> behindBridges;
  // A function counts as behind a bridge when its parent node has a PCI address too; a negative
  // parent means there is none to look at.
  for (platform::DeviceNode& n : tree->nodes)
    if (n.pciAddress >= 0 && n.parent >= 0 && tree->nodes[static_cast<std::size_t>(n.parent)].pciAddress >= 0)
      behindBridges.push_back(&n);
  ASSERT_GE(behindBridges.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    // The interfaces are set before the machine is put in place and the set is built, so the set
    // can list them.
    behindBridges[i]->interfaces = {lan};
    behindBridges[i]->interfacePath = platform::interfacePathOf(behindBridges[i]->instanceId, lan);
  }
  // The second device is queried, at position 1, so a lookup that took the first entry regardless
  // would fail.
  const platform::DeviceNode* exposing = behindBridges[1];
  thermaltest::MachineInPlace machine(tree);
  const ClassGuid guid{exposing->interfaces.front()};
  // The set is limited to devices exposing this interface, which makes interface positions and
  // device positions agree, as the lookups by path need.
  WindowsBrowserImpl browser(std::make_shared<SetupDiImpl>(guid, platform::digcfPresent | platform::digcfDeviceInterface));
  EXPECT_EQ(browser.getInterfaceDevicePaths(guid),
            (std::vector<std::string>{behindBridges[0]->interfacePath, behindBridges[1]->interfacePath}));

  platform::DeviceInfoData device;
  ASSERT_TRUE(browser.getInterfaceDeviceInfo(exposing->interfacePath, device, guid));
  // A device handle is the node's index plus one, hence the subtraction here and the addition for
  // the parent below.
  EXPECT_EQ(tree->nodes[device.devInst - 1].instanceId, exposing->instanceId);
  EXPECT_FALSE(browser.getInterfaceDeviceInfo("\\\\?\\no#such#path", device, guid));
  const std::vector<std::string> location =
      browser.getInterfaceDeviceProperty(guid, platform::spdrpLocationInformation, exposing->interfacePath);
  // One string shows that a single text ends in one NUL, with no empty entry after it.
  ASSERT_EQ(location.size(), 1u);
  EXPECT_EQ(location[0].find("PCI"), 0u) << location[0];
  // An unknown path must give an empty list and no exception.
  EXPECT_TRUE(browser.getInterfaceDeviceProperty(guid, platform::spdrpLocationInformation, "\\\\?\\none").empty());

  platform::DevInst parent = 0;
  ASSERT_TRUE(browser.getParentInstance(device.devInst, parent));
  EXPECT_EQ(parent, static_cast<platform::DevInst>(exposing->parent + 1));
  // The handle lies far beyond the tree's nodes. The trace is compared whole, including its
  // leading and trailing space.
  EXPECT_EQ(thermaltest::traceOf([&] { EXPECT_FALSE(browser.getParentInstance(0xFFFFFF, parent)); }),
            " getParentInstance function is getting failed \n");

  // Node properties by the Configuration Manager's code: the installation service's plus one.
  std::string text = "kept";
  // The method subtracts the one added here, so it reads the same location property as the lookup
  // by path and must give the same text.
  const std::string traced =
      thermaltest::traceOf([&] { EXPECT_TRUE(browser.getDevNodeRegistryProperty(device.devInst, platform::spdrpLocationInformation + 1, text)); });
  EXPECT_EQ(text, location[0]);
  EXPECT_EQ(traced, "property = " + location[0] + "\n");
  // The preset value shows that a failed read leaves the caller's string alone.
  std::string unchanged = "kept";
  EXPECT_EQ(thermaltest::traceOf([&] { EXPECT_FALSE(browser.getDevNodeRegistryProperty(device.devInst, platform::spdrpFriendlyName + 100, unchanged)); }),
            " getDevNodeRegistryProperty function is getting failed \n");
  EXPECT_EQ(unchanged, "kept");
  EXPECT_FALSE(browser.systemParametersInfo(0x0072, 0, nullptr));
}

// lspci's reading, one record per function: "Slot", then the fields in hex ("" when it prints none).
std::map<std::string, std::string> lspciRecords(const std::string& output) {
  std::map<std::string, std::string> records;
  // The added line breaks end the last record even when the output stops without a blank line; a
  // further blank line finds no Slot and adds nothing.
  std::istringstream lines(output + "\n\n");
  std::map<std::string, std::string> fields;
  // Takes the number from the last pair of brackets, so brackets inside a name do no harm: "SMBus
  // [0c05]" gives 0c05. A value without brackets is returned whole.
  auto bracket = [](const std::string& v) {
    const auto open = v.rfind('['), close = v.rfind(']');
    return open == std::string::npos ? v : v.substr(open + 1, close - open - 1);
  };
  for (std::string line; std::getline(lines, line);) {
    if (line.empty()) {
      if (fields.count("Slot")) {
        std::string slot = fields["Slot"];
        // A slot with a domain, such as 0000:03:00.0, has 12 characters and is cut to its last
        // seven, 03:00.0.
        if (slot.size() > 8) slot = slot.substr(slot.size() - 7);  // without the domain
        const std::string cls = bracket(fields["Class"]);
        // A function for which no subsystem is printed counts as 0000:0000, which is how describe
        // shows zero fields.
        const std::string sv = fields.count("SVendor") ? bracket(fields["SVendor"]) : "0000";
        const std::string sd = fields.count("SDevice") ? bracket(fields["SDevice"]) : "0000";
        records[slot] = slot + " " + bracket(fields["Vendor"]) + ":" + bracket(fields["Device"]) + " " + sv + ":" + sd +
                        " r" + (fields.count("Rev") ? fields["Rev"] : "00") + " c" + cls + fields["ProgIf"];
      }
      fields.clear();
      continue;
    }
    // The separator is a colon followed by a tab, so the colons inside a slot do not split the
    // line.
    const auto tab = line.find(":\t");
    if (tab != std::string::npos) fields[line.substr(0, tab)] = line.substr(tab + 2);
  }
  return records;
}

// Reads whatever machine is in place at the call, so the caller must keep a MachineInPlace alive
// around it.
std::map<std::string, std::string> oursBySlot() {
  WindowsBrowserImpl browser(std::make_shared<SetupDiImpl>("PCI", platform::digcfAllClasses | platform::digcfPresent));
  std::map<std::string, std::string> ours;
  for (const PCI::PCI_Header& h : browser.getPCI_Headers([](const PCI::PCI_Header&) { return true; }))
    ours[describe(h).substr(0, 7)] = describe(h);
  return ours;
}

// Two separate roads must meet: lspci decodes the raw configuration bytes, while the browser reads
// the id and location texts.
TEST(DeviceBrowserAgainstLspciTest, TheDefaultMachinesFunctionsReadAsLspciReadsTheirConfigurationSpace) {
  if (!dmidecode::installed("lspci")) GTEST_SKIP() << "lspci is not installed";
  thermaltest::MachineInPlace machine;
  testsupport::TempDir dir("thermalpcidump");
  {
    // The inner block closes the file before lspci runs, so the dump is completely written by
    // then.
    std::ofstream dump(dir.file("dump.txt"));
    auto hardware = platform::machineHardware();
    for (const platform::PciFunctionInfo& f : hardware->pciFunctions()) {
      std::uint8_t space[256] = {};
      ASSERT_TRUE(hardware->readPciConfig(f.bus, f.device, f.function, space));
      char line[64];
      std::snprintf(line, sizeof line, "%02x:%02x.%x Device\n", f.bus, f.device, f.function);
      dump << line;
      for (int i = 0; i < 256; ++i) {
        // The comma operator formats into the buffer first and then yields it for output. Each row
        // holds 16 bytes after its hexadecimal offset, so byte 16 opens the row labelled 10.
        if (i % 16 == 0) dump << (std::snprintf(line, sizeof line, "%02x:", i), line);
        dump << (std::snprintf(line, sizeof line, " %02x", space[i]), line) << (i % 16 == 15 ? "\n" : "");
      }
      // A blank line separates one function from the next.
      dump << "\n";
    }
  }
  int status = -1;
  // lspciRecords depends on these options: -nn adds the numbers in brackets and -vmm prints one
  // tagged field per line.
  const std::string output = dmidecode::runTool({"lspci", "-F", dir.file("dump.txt"), "-nn", "-vmm"}, &status);
  ASSERT_EQ(status, 0) << output;
  const auto theirs = lspciRecords(output);
  // Guards the comparison below, which would also pass if both sides had found nothing.
  ASSERT_GT(theirs.size(), 10u) << output;
  // Comparing the maps checks slots as well as fields, so a function missing on either side fails
  // the test.
  EXPECT_EQ(oursBySlot(), theirs);
}

// Here both sides start from the same saved sysfs tree: the machine takes it as its PCI source,
// and lspci is pointed to its bus/pci directory.
TEST(DeviceBrowserAgainstLspciTest, AHostTreesFunctionsReadAsLspciReadsTheTree) {
  if (!dmidecode::installed("lspci")) GTEST_SKIP() << "lspci is not installed";
  const std::string sys = std::string(OSTREL_SOURCE_DIR) + "/tests/e2e/fixtures/hostvm/sys";
  testsupport::TempDir dir("thermalhostpci");
  // The unnamed stream closes at the end of this statement, so the file is complete before the
  // machine is loaded from the directory.
  std::ofstream(dir.file("machine.xml")) << "<machine><pci source='host' sysfs='" << sys << "'/></machine>";
  thermaltest::MachineInPlace machine(dir.path);
  int status = -1;
  // The -D option prints the domain with every slot, which lspciRecords cuts off again before the
  // comparison.
  const std::string output = dmidecode::runTool(
      {"lspci", "-nn", "-vmm", "-D", "-A", "linux-sysfs", "-O", "hwdb.disable=1", "-O", "sysfs.path=" + sys + "/bus/pci"},
      &status);
  ASSERT_EQ(status, 0) << output;
  const auto theirs = lspciRecords(output);
  ASSERT_FALSE(theirs.empty());
  EXPECT_EQ(oursBySlot(), theirs);
}

}  // namespace
