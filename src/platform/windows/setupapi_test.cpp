/*
 * Checks the device tree derived from a made-up machine, first as plain nodes and then through the
 * SetupAPI and Configuration Manager calls that read it. The tests but the last build a
 * DeviceTreeFixture and look nodes up by the beginning of their instance id, so an index or handle
 * is never written down except for the root and the root bus. Faults are tested by changing a
 * derived tree and installing it with setDeviceTree. Where lspci is installed, the bridges and
 * base addresses are also compared with what it reads from a dump of the same configuration
 * spaces; without it those comparisons are skipped.
 */
#include "platform/windows/setupapi.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "dmidecode.h"
#include "platform/machine/device.h"
#include "platform/storage/storage_layout.h"
#include "platform/windows/devicetree_fixture.h"
#include "testsupport.h"

namespace {

using namespace platform;
using devicetreetest::DeviceTreeFixture;
using devicetreetest::nodeIndex;

// Gives an empty string for a property the node lacks, so a missing text and an empty one look
// alike here. The bytes are read up to the first NUL: the value must carry one, and of a
// multi-string only the first entry comes back.
std::string text(const DeviceNode& n, std::uint32_t code) {
  auto it = n.properties.find(code);
  if (it == n.properties.end()) return {};
  return std::string(reinterpret_cast<const char*>(it->second.data.data()));
}

// A failed call gives an empty string, so a comparison with a real id fails instead of reading a
// half-filled buffer.
std::string idOf(DevInst node) {
  char id[512] = {};
  return cmGetDeviceId(node, id, sizeof id) == crSuccess ? std::string(id) : std::string();
}

// Zero is no device's handle, so it can stand for a failed lookup.
DevInst locate(const std::string& id) {
  DevInst node = 0;
  return cmLocateDevNode(node, id) == crSuccess ? node : 0;
}

TEST(DeviceTree, FunctionsSitUnderTheBridgeOfTheirBusAndDrivesUnderTheirController) {
  DeviceTreeFixture machine;
  auto tree = machine.derived();
  int card = nodeIndex(*tree, "PCI\\VEN_1F3C&DEV_0107");
  int port = nodeIndex(*tree, "PCI\\VEN_1F0A&DEV_0002");
  int video = nodeIndex(*tree, "PCI\\VEN_1F0A&DEV_0006");
  int lpc = nodeIndex(*tree, "PCI\\VEN_1F0A&DEV_0003");
  int sata = nodeIndex(*tree, "PCI\\VEN_1F0A&DEV_0004");
  ASSERT_GE(card, 0);
  EXPECT_EQ(tree->nodes[static_cast<std::size_t>(card)].parent, port);
  // Bus 5 has no bridge: the root bus holds it.
  EXPECT_EQ(tree->nodes[static_cast<std::size_t>(video)].parent, 1);
  EXPECT_EQ(tree->nodes[static_cast<std::size_t>(card)].instanceId,
            "PCI\\VEN_1F3C&DEV_0107&SUBSYS_00000000&REV_01\\3&2411E6FE&0&00");
  const DeviceNode& cardNode = tree->nodes[static_cast<std::size_t>(card)];
  // The slot appears in the text only for a function that has one: the card names slot 4, while
  // the SATA controller below gives just its bus, device and function.
  EXPECT_EQ(text(cardNode, spdrpLocationInformation), "PCI Slot 4 (PCI bus 3, device 0, function 0)");
  EXPECT_EQ(text(tree->nodes[static_cast<std::size_t>(sata)], spdrpLocationInformation),
            "PCI bus 0, device 31, function 2");
  // A DWORD property is kept as four bytes, lowest first, so slot 4 reads 04 00 00 00.
  ASSERT_EQ(cardNode.properties.at(spdrpUiNumber).data, (std::vector<std::uint8_t>{4, 0, 0, 0}));
  const auto& ids = cardNode.properties.at(spdrpHardwareId);
  EXPECT_EQ(ids.type, regMultiSz);
  // Built from the whole byte range, NULs included, so the search reaches entries after the first;
  // text() would stop at the first NUL.
  std::string joined(ids.data.begin(), ids.data.end());
  EXPECT_NE(joined.find("PCI\\VEN_1F3C&DEV_0107&CC_0107"), std::string::npos);

  // `parent` is an index into the tree's nodes, not a handle. An empty `friendly` stands for a
  // drive without that property, as text() returns an empty string for it.
  struct Drive {
    const char* prefix;
    int parent;
    const char* enumerator;
    const char* friendly;
    const char* opens;
  } drives[] = {
      {"SCSI\\DISK&VEN_TESTCO&PROD_SAS_DISK", card, "SCSI", "TESTCO SAS DISK SCSI Disk Device", "\\\\.\\PHYSICALDRIVE0"},
      {"SCSI\\CDROM&VEN_TESTCO&PROD_DVD_DRIVE", sata, "SCSI", "TESTCO DVD DRIVE SCSI CdRom Device", "\\\\.\\CDROM0"},
      {"USBSTOR\\DISK&VEN_GENERIC", nodeIndex(*tree, "PCI\\VEN_1F0A&DEV_0005"), "USBSTOR",
       "Generic Flash Disk USB Device", "\\\\.\\PHYSICALDRIVE1"},
      {"FDC\\GENERIC_FLOPPY_DRIVE", lpc, "FDC", "", "\\\\.\\a:"},
  };
  for (const Drive& d : drives) {
    int at = nodeIndex(*tree, d.prefix);
    ASSERT_GE(at, 0) << d.prefix;
    const DeviceNode& n = tree->nodes[static_cast<std::size_t>(at)];
    EXPECT_EQ(n.parent, d.parent) << d.prefix;
    EXPECT_EQ(text(n, spdrpEnumeratorName), d.enumerator);
    EXPECT_EQ(text(n, spdrpFriendlyName), d.friendly);
    EXPECT_EQ(n.opens, d.opens);
    // The path must lead back to the same I/O node as the tree records, since callers open a drive
    // by its interface path alone.
    EXPECT_EQ(deviceNodeOfInterfacePath(n.interfacePath), d.opens);
  }
}

// Handles and indexes differ: handle 0 means none and handle 1 is the root, whereas index 1 in
// `nodes` is the root bus.
TEST(DeviceTree, ConfigurationManagerWalksTheSameTree) {
  DeviceTreeFixture machine;
  DevInst card = locate(machine.derived()->nodes[static_cast<std::size_t>(
                                                      nodeIndex(*machine.derived(), "PCI\\VEN_1F3C"))]
                            .instanceId);
  ASSERT_NE(card, 0u);
  DevInst parent = 0, child = 0, sibling = 0;
  ASSERT_EQ(cmGetParent(parent, card), crSuccess);
  EXPECT_EQ(idOf(parent).substr(0, 21), "PCI\\VEN_1F0A&DEV_0002");
  ASSERT_EQ(cmGetChild(child, card), crSuccess);
  EXPECT_EQ(idOf(child).substr(0, 5), "SCSI\\");
  // The card is its port's only child, and the disk its only one.
  EXPECT_EQ(cmGetSibling(sibling, card), crNoSuchDevnode);
  EXPECT_EQ(cmGetSibling(sibling, child), crNoSuchDevnode);
  DevInst root = 0;
  // The root is the one node without a parent, and the walk upwards ends there with
  // crNoSuchDevnode.
  EXPECT_EQ(cmGetParent(root, 1), crNoSuchDevnode);
  char small[4];
  EXPECT_EQ(cmGetDeviceId(card, small, sizeof small), crBufferSmall);
  // The same four-byte buffer is passed as above, so this also shows that an unknown handle is
  // reported ahead of a buffer that is too small.
  EXPECT_EQ(cmGetDeviceId(9999, small, sizeof small), crInvalidDevnode);
}

TEST(DeviceTree, SetsPropertiesAndInterfacesAnswerAsTheServiceDoes) {
  DeviceTreeFixture machine;
  DeviceInfoSet* disks = setupDiGetClassDevs(guidDevclassDiskDrive, digcfPresent);
  DeviceInfoSet* interfaces = setupDiGetClassDevs(guidDevinterfaceDisk, digcfPresent | digcfDeviceInterface);
  ASSERT_TRUE(disks && interfaces);
  DeviceInfoData data;
  ASSERT_TRUE(setupDiEnumDeviceInfo(disks, 0, data));
  ASSERT_TRUE(setupDiEnumDeviceInfo(disks, 1, data));
  // The two disks have indexes 0 and 1. Callers loop until this call fails, and error 259 tells
  // them that the set ended and nothing went wrong.
  EXPECT_FALSE(setupDiEnumDeviceInfo(disks, 2, data));
  EXPECT_EQ(setupLastError(), setupErrorNoMoreItems);

  // Goes back to the first disk, because the enumeration above left `data` on the second.
  ASSERT_TRUE(setupDiEnumDeviceInfo(disks, 0, data));
  std::uint32_t type = 0, required = 0;
  std::uint8_t small[4];
  // A caller sizes its buffer from a first call that fails, so type and length must be set even
  // then. The text has 32 characters, which makes 33 bytes with its NUL.
  EXPECT_FALSE(setupDiGetDeviceRegistryProperty(disks, data, spdrpFriendlyName, &type, small, sizeof small, &required));
  EXPECT_EQ(setupLastError(), setupErrorInsufficientBuffer);
  EXPECT_EQ(required, std::strlen("TESTCO SAS DISK SCSI Disk Device") + 1);
  EXPECT_EQ(type, regSz);
  // The disk has no slot number. The answer is 13 and not 122, although the buffer is only four
  // bytes: absence is told apart from lack of room.
  EXPECT_FALSE(setupDiGetDeviceRegistryProperty(disks, data, spdrpUiNumber, &type, small, sizeof small, &required));
  EXPECT_EQ(setupLastError(), setupErrorInvalidData);

  DeviceInterfaceData iface;
  // `data` came from the other set. That works because it carries a handle of the tree, not a
  // position within a set.
  ASSERT_TRUE(setupDiEnumDeviceInterfaces(interfaces, &data, guidDevinterfaceDisk, 0, iface));
  char path[512];
  ASSERT_TRUE(setupDiGetDeviceInterfaceDetail(interfaces, iface, path, sizeof path, &required, nullptr));
  EXPECT_EQ(std::string(path).substr(0, 21), "\\\\?\\scsi#disk&ven_tes");
  // The path opens the disk's node: it answers its SCSI address.
  int error = 0;
  auto device = openDevice(path, &error);
  ASSERT_TRUE(device) << error;
  std::uint8_t address[8] = {};
  // The reply is a SCSI_ADDRESS: four bytes of length, then port, path, target and logical unit.
  // Bytes 4 and 6 are therefore the port and the target.
  ASSERT_EQ(device->control(storage::ioctlScsiGetAddress, nullptr, 0, address, sizeof address, nullptr), 0);
  EXPECT_EQ(address[4], 1);
  EXPECT_EQ(address[6], 1);
  setupDiDestroyDeviceInfoList(disks);
  setupDiDestroyDeviceInfoList(interfaces);

  DeviceInfoSet* all = setupDiGetClassDevs("", digcfPresent | digcfAllClasses);
  std::uint32_t count = 0;
  while (setupDiEnumDeviceInfo(all, count, data)) ++count;
  // With digcfAllClasses the class is not looked at, so the count takes in the root and the buses
  // as well as the devices.
  EXPECT_EQ(count, machine.derived()->nodes.size());
  setupDiDestroyDeviceInfoList(all);
}

// The tree is changed first and installed afterwards; from then on the calls answer from it and
// not from the machine's own.
TEST(DeviceTree, DescribedFaultsFailTheirCalls) {
  DeviceTreeFixture machine;
  auto tree = machine.derived();
  int disk = nodeIndex(*tree, "SCSI\\DISK");
  tree->nodes[static_cast<std::size_t>(disk)].failingProperties.push_back(spdrpFriendlyName);
  tree->nodes[static_cast<std::size_t>(disk)].failsConfigurationManager = true;
  tree->failingSets.push_back(guidDevclassCdrom);
  setDeviceTree(tree);
  EXPECT_EQ(setupDiGetClassDevs(guidDevclassCdrom, digcfPresent), nullptr);
  DeviceInfoSet* disks = setupDiGetClassDevs(guidDevclassDiskDrive, digcfPresent);
  DeviceInfoData data;
  ASSERT_TRUE(setupDiEnumDeviceInfo(disks, 0, data));
  std::uint8_t buffer[256];
  EXPECT_FALSE(setupDiGetDeviceRegistryProperty(disks, data, spdrpFriendlyName, nullptr, buffer, sizeof buffer, nullptr));
  // A property that fails to read must not look like one the device lacks, which is error 13.
  EXPECT_NE(setupLastError(), setupErrorInvalidData);
  // The fault belongs to one property, so another on the same device still reads. Type and
  // required length may be null.
  EXPECT_TRUE(setupDiGetDeviceRegistryProperty(disks, data, spdrpDeviceDesc, nullptr, buffer, sizeof buffer, nullptr));
  char id[256];
  // failsConfigurationManager affects only the cm calls: the SetupAPI calls above still found this
  // device and read its description.
  EXPECT_EQ(cmGetDeviceId(data.devInst, id, sizeof id), crFailure);
  setupDiDestroyDeviceInfoList(disks);
}

// A set of one enumerator holds the devices whose instance id it begins, in tree order, whatever the case.
TEST(DeviceTree, AnEnumeratorsSetHoldsItsDevicesOnly) {
  DeviceTreeFixture machine;
  auto tree = machine.derived();
  // Two spellings of one enumerator must give the same list, and an unknown one must give an empty
  // set, not a null one.
  for (const char* enumerator : {"PCI", "pci", "IDE", "NOSUCH"}) {
    DeviceInfoSet* set = setupDiGetClassDevs("", digcfAllClasses | digcfPresent, enumerator);
    ASSERT_NE(set, nullptr);
    std::vector<std::string> listed, expected;
    DeviceInfoData data;
    for (std::uint32_t i = 0; setupDiEnumDeviceInfo(set, i, data); ++i) listed.push_back(idOf(data.devInst));
    for (const DeviceNode& n : tree->nodes) {
      // Compares the whole part before the first backslash, so an enumerator that merely begins
      // with the same letters does not count as a match.
      std::string prefix = n.instanceId.substr(0, n.instanceId.find('\\'));
      for (char& c : prefix) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      std::string wanted = enumerator;
      for (char& c : wanted) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      if (prefix == wanted) expected.push_back(n.instanceId);
    }
    EXPECT_EQ(listed, expected) << enumerator;
    // Ties the list to the machine itself: each PCI function has one node, so two lists that were
    // short in the same way would not pass.
    if (std::string(enumerator) == "PCI") {
      EXPECT_EQ(listed.size(), machine.hardware->functions.size());
    }
    setupDiDestroyDeviceInfoList(set);
  }
}

// The bridges and root buses of the fixture's functions as lspci draws them from a dump of their
// configuration spaces, against the parents the tree gives them.
void expectLspcisTree(const DeviceTreeFixture& machine) {
  testsupport::TempDir dir("ostrelpcidump");
  {
    // The inner block closes the file, and so flushes it, before lspci opens it.
    std::ofstream dump(dir.file("dump.txt"));
    for (const auto& f : machine.hardware->functions) {
      // The form lspci reads back: an address line, sixteen rows of sixteen bytes with their
      // offset in front, and a blank line after each function.
      char line[64];
      std::snprintf(line, sizeof line, "%02x:%02x.%x Device\n", f.info.bus, f.info.device, f.info.function);
      dump << line;
      for (int row = 0; row < 256; row += 16) {
        std::snprintf(line, sizeof line, "%02x:", row);
        dump << line;
        for (int i = row; i < row + 16; ++i) {
          std::snprintf(line, sizeof line, " %02x", f.space[i]);
          dump << line;
        }
        dump << "\n";
      }
      dump << "\n";
    }
  }
  int status = -1;
  const std::string drawn = dmidecode::runTool({"lspci", "-t", "-F", dir.file("dump.txt")}, &status);
  ASSERT_EQ(status, 0) << drawn;
  // "bus:device.function>secondary bus" for each bridge on a root bus, and each root bus.
  std::set<std::string> lspciBridges, lspciRoots;
  std::istringstream lines(drawn);
  std::string line, root;
  // The bridge pattern takes "1c.0-[03]" as well as "1c.0-[03-05]" and keeps only the first
  // number, the secondary bus.
  const std::regex rootBus(R"(\[0000:([0-9a-f]{2})\])"), bridge(R"(([0-9a-f]{2}\.[0-9a-f])-\[([0-9a-f]{2})[\]-])");
  // lspci names a root bus once and draws its further branches on lines without it, so `root` is
  // kept from line to line. It is also put in front of each bridge, so the bridges compared must
  // sit on a root bus: one at 03:00.0 leading to bus 04 would come out as 00:00.0>04 here but as
  // 03:00.0>04 from the tree.
  while (std::getline(lines, line)) {
    std::smatch m;
    if (std::regex_search(line, m, rootBus)) {
      root = m[1];
      lspciRoots.insert(root);
    }
    for (auto it = std::sregex_iterator(line.begin(), line.end(), bridge); it != std::sregex_iterator(); ++it)
      lspciBridges.insert(root + ":" + (*it)[1].str() + ">" + (*it)[2].str());
  }
  auto tree = machine.derived();
  std::set<std::string> ourBridges, ourRoots;
  for (const DeviceNode& n : tree->nodes) {
    // Leaves out the nodes that are no PCI function, such as the root and the drives.
    if (n.pciAddress < 0) continue;
    char bus[8];
    std::snprintf(bus, sizeof bus, "%02x", n.pciAddress >> 8 & 0xFF);
    const DeviceNode* parent = n.parent >= 0 ? &tree->nodes[static_cast<std::size_t>(n.parent)] : nullptr;
    // A bridge is recorded only through a function below it, and several functions on one bus
    // collapse into one entry. A parent that is no PCI function means that the bus is a root bus.
    if (parent && parent->pciAddress >= 0) {
      char address[32];
      // Unpacks bus << 8 | device << 3 | function: 0x00FA is bus 0, device 31, function 2, written
      // 00:1f.2.
      std::snprintf(address, sizeof address, "%02x:%02x.%x>", parent->pciAddress >> 8 & 0xFF, parent->pciAddress >> 3 & 31,
                    parent->pciAddress & 7);
      ourBridges.insert(address + std::string(bus));
    } else {
      ourRoots.insert(bus);
    }
  }
  EXPECT_EQ(ourBridges, lspciBridges) << drawn;
  EXPECT_EQ(ourRoots, lspciRoots) << drawn;
}

TEST(DeviceTree, BridgesAndRootBusesAgreeWithLspcisTreeOfTheSameDump) {
  if (!dmidecode::installed("lspci")) GTEST_SKIP() << "lspci is not installed";
  expectLspcisTree(DeviceTreeFixture());
}

// A bridge the firmware left unconfigured (secondary bus 0) or whose secondary bus is not above its own
// holds no bus: the functions beside it stay where they are. lspci draws the first the same way; a
// bridge onto its own bus loses that bus from its drawing, so only the parents are held there.
TEST(DeviceTree, ABridgeWithoutABusAboveItsOwnHoldsNothing) {
  using Function = devicetreetest::TreeHardware::Function;
  // Writes a type 1 header: byte 14 is the header type, 0x18 the primary bus, 0x19 the secondary
  // and 0x1A the last bus below. The writes through `f` come before the rotation, which moves the
  // elements and leaves `f` naming another function.
  auto bridge = [](DeviceTreeFixture& machine, std::uint8_t bus, std::uint8_t device, std::uint8_t secondary) {
    Function& f = machine.hardware->add(bus, device, 0, 0x1F0A, 0x0007, 0x06, 0x04, "Bridge");
    f.space[14] = 1;
    f.space[0x18] = bus;
    f.space[0x19] = f.space[0x1A] = secondary;
    // First in the list, so the functions of its bus come after it.
    std::rotate(machine.hardware->functions.begin(), machine.hardware->functions.end() - 1,
                machine.hardware->functions.end());
  };
  // Derives the tree anew, so a bridge added to the hardware beforehand is in it.
  auto expectOnTheRootBus = [](const DeviceTreeFixture& machine, std::initializer_list<const char*> ids) {
    auto tree = machine.derived();
    for (const char* id : ids) {
      const int node = nodeIndex(*tree, id);
      ASSERT_GE(node, 0) << id;
      EXPECT_EQ(tree->nodes[static_cast<std::size_t>(node)].parent, 1) << id << ": on the root bus";
    }
  };
  DeviceTreeFixture unconfigured;
  // Had secondary bus 0 been taken at its word, the functions on bus 0 would have moved below this
  // bridge.
  bridge(unconfigured, 0, 2, 0);
  expectOnTheRootBus(unconfigured, {"PCI\\VEN_1F0A&DEV_0001", "PCI\\VEN_1F0A&DEV_0002", "PCI\\VEN_1F0A&DEV_0003",
                                    "PCI\\VEN_1F0A&DEV_0004", "PCI\\VEN_1F0A&DEV_0005"});
  DeviceTreeFixture ownBus;
  // The video function is on bus 5, where this bridge both sits and claims to lead.
  bridge(ownBus, 5, 1, 5);
  expectOnTheRootBus(ownBus, {"PCI\\VEN_1F0A&DEV_0006"});
  if (!dmidecode::installed("lspci")) GTEST_SKIP() << "lspci is not installed";
  expectLspcisTree(unconfigured);
}

// The base address registers each header type holds, as lspci decodes them from a dump of the same
// bytes: a bridge's bus numbers are no upper half of a 64-bit register, a CardBus bridge's capability
// pointer and bus numbers are no base addresses, a reserved header type has none.
TEST(DeviceTree, EachHeaderTypeAllocatesOnlyItsOwnBaseAddresses) {
  struct Register {
    std::size_t offset;
    std::uint32_t value;
  };
  // Bit 0 of a register marks an I/O range, and bits 1 and 2 holding binary 10 mark a 64-bit
  // address whose upper half is in the next register. So F7A00004 followed by 1 gives 1f7a00000,
  // and E001 gives port e000. F7C0000C in the sixth register has no next one to hold its upper
  // half and yields nothing.
  struct Case {
    const char* name;
    std::uint8_t headerType;
    std::vector<Register> registers;
    std::set<std::string> ranges;  // "M start" or "I start", hexadecimal
  } cases[] = {
      {"device with a 64-bit register and one in the last place", 0x00,
       {{0x10, 0xF7A00004}, {0x14, 0x1}, {0x18, 0xE001}, {0x24, 0xF7C0000C}},
       {"M 1f7a00000", "I e000"}},
      {"multi-function device", 0x80, {{0x10, 0xF7900000}}, {"M f7900000"}},
      {"bridge whose second register is 64-bit", 0x01, {{0x10, 0xF7800000}, {0x14, 0xF7A00004}, {0x18, 0x050500}},
       {"M f7800000"}},
      {"CardBus bridge", 0x02, {{0x10, 0xF7B00000}, {0x14, 0x00000080}, {0x18, 0xFEFEFE00}, {0x1C, 0xF7E00000}},
       {"M f7b00000"}},
      {"reserved header type", 0x7F, {{0x10, 0xF7D00000}, {0x14, 0xE101}}, {}},
  };
  testsupport::TempDir dir("ostrelbardump");
  std::ofstream dump(dir.file("dump.txt"));
  // Counts up with the cases, so that lspci lists the functions in table order and the two can be
  // matched by position.
  int device = 0;
  for (const Case& c : cases) {
    // Vendor 1234, device 5678, lowest byte first, and a command byte that enables I/O, memory and
    // bus mastering. The remaining bytes are zero, so registers a case does not set are unused.
    std::uint8_t space[256] = {0x34, 0x12, 0x78, 0x56, 0x07};
    space[14] = c.headerType;
    for (const Register& r : c.registers)
      for (int i = 0; i < 4; ++i) space[r.offset + i] = static_cast<std::uint8_t>(r.value >> (8 * i));
    std::set<std::string> ours;
    // No sizes are given, so the usual ones apply; only the starts are compared.
    for (const DeviceResource& r : pciAllocatedResources(space, {})) {
      if (r.kind == DeviceResourceKind::Irq) continue;
      char range[32];
      // Ranges are compared as text, so the letter and the lower-case digits must match the form
      // built from lspci's output below.
      std::snprintf(range, sizeof range, "%c %llx", r.kind == DeviceResourceKind::Io ? 'I' : 'M',
                    static_cast<unsigned long long>(r.start));
      ours.insert(range);
    }
    EXPECT_EQ(ours, c.ranges) << c.name;
    char line[64];
    std::snprintf(line, sizeof line, "00:%02x.0 Device\n", ++device);
    dump << line;
    for (int row = 0; row < 256; row += 16) {
      std::snprintf(line, sizeof line, "%02x:", row);
      dump << line;
      for (int i = row; i < row + 16; ++i) {
        std::snprintf(line, sizeof line, " %02x", space[i]);
        dump << line;
      }
      dump << "\n";
    }
    dump << "\n";
  }
  // Flushes the file; lspci would otherwise read a dump that may lack its end.
  dump.close();
  if (!dmidecode::installed("lspci")) GTEST_SKIP() << "lspci is not installed";
  int status = -1;
  const std::string decoded = dmidecode::runTool({"lspci", "-v", "-F", dir.file("dump.txt")}, &status);
  ASSERT_EQ(status, 0) << decoded;
  // lspci's "Memory at X" and "I/O ports at X" lines of each function; unassigned and zero ones allocate nothing.
  std::vector<std::set<std::string>> lspcis;
  std::istringstream lines(decoded);
  const std::regex function(R"(^[0-9a-f]{2}:[0-9a-f]{2}\.[0-9a-f] )"), region(R"(^\s+(Memory|I/O ports) at ([0-9a-f]+))");
  for (std::string line; std::getline(lines, line);) {
    // A new set opens at each address line, so a function without ranges keeps an empty set and
    // the later ones stay in step with the table.
    if (std::regex_search(line, function)) lspcis.emplace_back();
    std::smatch m;
    if (lspcis.empty() || !std::regex_search(line, m, region) || std::stoull(m[2].str(), nullptr, 16) == 0) continue;
    lspcis.back().insert(std::string(m[1].str() == "Memory" ? "M " : "I ") + m[2].str());
  }
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(lspcis.size(), std::size(cases)) << decoded;
  for (std::size_t i = 0; i < lspcis.size(); ++i) EXPECT_EQ(lspcis[i], cases[i].ranges) << cases[i].name << "\n" << decoded;
}

}  // namespace
