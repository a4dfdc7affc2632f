/*
 * Checks the device list from its parts up to the factory. The first tests drive a bare viewer,
 * then the host reader on sysfs and proc trees written to a temporary directory or kept as
 * fixtures, with lspci as a second opinion. Later ones install a device tree, build a viewer from
 * it and compare one line of text per device. The registry test records the hook calls, and the
 * last test varies the version record. Device tree, operating system and version are shared by the
 * whole process, so a test that installs one puts the usual state back when it is done.
 */
#include "vm/osi/hwresourceviewer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

#include "dmidecode.h"
#include "hostkernels.h"
#include "platform/machine/device_resources.h"
#include "platform/windows/os_version.h"
#include "platform/windows/setupapi.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/osi/oswmi.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// Binary mode keeps the line ends as given. The stream is a temporary, so the file is flushed and
// closed when the statement ends and can be read at once.
void put(const std::string& path, const std::string& text) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

TEST(HardwareResourceViewer, DevicesOfOneNameShareARecordAndPropertiesFindThemByPrefix) {
  VHardwareResourceViewer viewer;
  HardwareResourceDevice* serial = viewer.FindOrAddDevice("Communications Port (COM1)");
  EXPECT_EQ(viewer.FindOrAddDevice("Communications Port (COM1)"), serial);
  HardwareResourceDevice* nic = viewer.FindOrAddDevice("Ethernet adapter");
  // The block comes from new because the record takes ownership and deletes it in its destructor.
  auto* driver = new HardwareResourceProperty();
  std::strcpy(driver->key, "driver");
  std::strcpy(driver->value, "Tessaly");
  nic->properties.append(driver);
  auto* klass = new HardwareResourceProperty();
  std::strcpy(klass->key, "class");
  std::strcpy(klass->value, "NETWORK");
  nic->properties.append(klass);
  // The name is not in the list, but it begins with the "driver" value "Tessaly", so the adapter's
  // record is returned and none is added.
  EXPECT_EQ(viewer.FindOrAddDevice("Tessaly Quad-port 1GbE"), nic);
  // The plain lookup compares names only, so the property that satisfied the call above does not
  // help here.
  EXPECT_EQ(viewer.FindDevice("Tessaly Quad-port 1GbE"), nullptr);
  EXPECT_TRUE(viewer.IsNetworkDevice("Ethernet adapter"));
  EXPECT_FALSE(viewer.IsNetworkDevice("Communications Port (COM1)"));
  HardwareResourceDevice* longName = viewer.FindOrAddDevice(std::string(300, 'n'));
  EXPECT_EQ(std::strlen(longName->name), 255u);
  // Serial port, adapter and long name: the two repeated lookups found existing records and added
  // none.
  EXPECT_EQ(viewer.deviceCount(), 3u);
  EXPECT_STREQ(GetResourceKindName(3), "I/O");
  EXPECT_STREQ(GetResourceKindName(9), "Unknown");
  char quoted[] = "say \"hi\"";
  // The hex escape in the literal ends at "h", which is no hex digit, so the expected text holds
  // the single byte 94h before "hi".
  EXPECT_EQ(std::string(ReplaceDoubleQuotes(quoted)), "say \x94hi\x94");
}

// A sysfs and proc tree of one PCI function and a few legacy devices.
struct HostTree {
  testsupport::TempDir dir{"hwres"};
  // Both paths are built from dir in their initialisers, so dir has to be declared before them.
  std::string sysfs = dir.path + "/sys";
  std::string proc = dir.path + "/proc";
  HostTree() {
    std::string function = sysfs + "/bus/pci/devices/0000:00:1f.2";
    std::string config(256, '\0');
    // Writes a value in little-endian order, as PCI configuration space stores it: 0x8086 in two
    // bytes at offset 0 becomes 86 80.
    auto word = [&](std::size_t at, std::uint32_t value, int bytes) {
      for (int i = 0; i < bytes; ++i) config[at + static_cast<std::size_t>(i)] = static_cast<char>(value >> (8 * i));
    };
    word(0, 0x8086, 2);
    word(2, 0x2922, 2);
    word(4, 0x0007, 2);
    // The low byte is the revision, 02, and the three above it the class code 010601, the same as
    // in the class file below.
    word(8, 0x01060102, 4);
    // Bit 0 set marks an I/O register, so 0xe001 means a base of e000; the register after it has
    // the bit clear and is a memory address.
    word(0x10, 0x0000e001, 4);
    word(0x14, 0xfe000000, 4);
    word(0x24, 0xf7a00000, 4);
    word(0x3c, 0x0b, 1);
    word(0x3d, 0x01, 1);
    put(function + "/config", config);
    put(function + "/vendor", "0x8086\n");
    put(function + "/device", "0x2922\n");
    put(function + "/class", "0x010601\n");
    put(function + "/irq", "11\n");
    // Each line holds start, inclusive end and flags, where bit 0x100 stands for I/O and 0x200 for
    // memory. Lines of zeros are registers not in use, and the seventh line is the expansion ROM.
    put(function + "/resource",
        "0x000000000000e000 0x000000000000e01f 0x0000000000040101\n"
        "0x00000000fe000000 0x00000000fe0fffff 0x0000000000040200\n"
        "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
        "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
        "0x00000000f7a00000 0x00000000f7a007ff 0x0000000000040200\n"
        "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
        "0x00000000fe100000 0x00000000fe10ffff 0x0000000000046200\n");
    // Indentation shows nesting. The two keyboard lines must gather in one device, while the
    // function's own range and the ahci line inside it must not become devices beside the PCI
    // function.
    put(proc + "/ioports",
        "0000-0cf7 : PCI Bus 0000:00\n  0000-001f : dma1\n  0060-0060 : keyboard\n  0064-0064 : keyboard\n"
        "  03f8-03ff : serial\n0cf8-0cff : PCI conf1\n0d00-ffff : PCI Bus 0000:00\n"
        "  e000-e01f : 0000:00:1f.2\n    e000-e01f : ahci\n");
    put(proc + "/iomem", "00000000-00000fff : Reserved\n00100000-bfffffff : System RAM\n"
                         "  01000000-01ffffff : Kernel code\nfed00000-fed003ff : HPET 0\n"
                         "fe000000-fe0fffff : 0000:00:1f.2\n  fe000000-fe0fffff : ahci\n");
    put(proc + "/dma", " 4: cascade\n");
    // This port address links the tty to the range 03f8-03ff, so that the interrupt listed under
    // ttyS0 can go to the device named "serial".
    put(sysfs + "/class/tty/ttyS0/port", "0x3F8\n");
    put(proc + "/interrupts",
        "           CPU0       CPU1\n  0:         22          0   IO-APIC   2-edge      timer\n"
        "  1:          9          0   IO-APIC   1-edge      i8042\n"
        "  4:          0          3   IO-APIC   4-edge      ttyS0\n"
        " 24:          0          0   PCI-MSI 512000-edge      ahci[0000:00:1f.2]\n"
        "NMI:          0          0   Non-maskable interrupts\n");
  }
};

// A later set of the same name replaces an earlier one. Indexing the map with an absent name would
// add an empty entry, which is why the tests check count first.
std::map<std::string, std::vector<platform::DeviceResource>> byName(const std::vector<platform::DeviceResourceSet>& sets) {
  std::map<std::string, std::vector<platform::DeviceResource>> all;
  for (const auto& set : sets) all[set.name] = set.resources;
  return all;
}

TEST(HostDeviceResources, PciFunctionsAndLegacyDevicesInTheDeviceManagersOrder) {
  HostTree tree;
  std::vector<platform::DeviceResourceSet> sets = platform::hostDeviceResources(tree.sysfs, tree.proc);
  ASSERT_FALSE(sets.empty());
  // The PCI function comes ahead of the legacy devices; the comparison with lspci also relies on
  // it being at index 0. No list of PCI names is passed, and the name is made of the address and
  // the ids.
  EXPECT_EQ(sets[0].name, "PCI device 0000:00:1f.2 (8086:2922)");
  auto all = byName(sets);
  using K = platform::DeviceResourceKind;
  struct Expect {
    std::string device;
    std::vector<std::tuple<K, std::uint64_t, std::uint64_t>> resources;
  } expected[] = {
      // Memory, then I/O, then the interrupt; the ROM (line 7) is not a BAR.
      {"PCI device 0000:00:1f.2 (8086:2922)",
       {{K::Memory, 0xfe000000, 0xfe0fffff}, {K::Memory, 0xf7a00000, 0xf7a007ff}, {K::Io, 0xe000, 0xe01f}, {K::Irq, 11, 11}}},
      {"serial", {{K::Io, 0x3f8, 0x3ff}, {K::Irq, 4, 4}}},
      {"keyboard", {{K::Io, 0x60, 0x60}, {K::Io, 0x64, 0x64}}},
      {"cascade", {{K::Dma, 4, 4}}},
      {"HPET 0", {{K::Memory, 0xfed00000, 0xfed003ff}}},
      {"timer", {{K::Irq, 0, 0}}},
  };
  for (const Expect& e : expected) {
    ASSERT_EQ(all.count(e.device), 1u) << e.device;
    const auto& got = all[e.device];
    // The sizes must agree before the loop indexes both lists, so a mismatch stops the test here.
    ASSERT_EQ(got.size(), e.resources.size()) << e.device;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, std::get<0>(e.resources[i])) << e.device << " " << i;
      EXPECT_EQ(got[i].start, std::get<1>(e.resources[i])) << e.device << " " << i;
      EXPECT_EQ(got[i].end, std::get<2>(e.resources[i])) << e.device << " " << i;
    }
  }
  // What belongs to a PCI function in proc, RAM, reserved ranges and message-signalled lines are not
  // devices of their own.
  for (const char* absent : {"ahci", "System RAM", "Kernel code", "Reserved", "ahci[0000:00:1f.2]", "PCI conf1", "ttyS0"})
    EXPECT_EQ(all.count(absent), 0u) << absent;
}

// proc and sysfs as a Debian VM gave them: the serial port's interrupt is an IO-APIC line above 15
// named by its tty, its I/O range named by the driver; the VM's PCI functions signal by messages.
TEST(HostDeviceResources, ARealHostsSerialPortHoldsItsRangeAndItsInterrupt) {
  const std::string tree = std::string(OSTREL_SOURCE_DIR) + "/tests/e2e/fixtures/hostvm";
  auto all = byName(platform::hostDeviceResources(tree + "/sys", tree + "/proc"));
  using K = platform::DeviceResourceKind;
  ASSERT_EQ(all.count("serial"), 1u);
  const auto& serial = all["serial"];
  ASSERT_EQ(serial.size(), 2u);
  EXPECT_EQ(std::make_tuple(serial[0].kind, serial[0].start, serial[0].end), std::make_tuple(K::Io, 0x3f8ull, 0x3ffull));
  EXPECT_EQ(std::make_tuple(serial[1].kind, serial[1].start, serial[1].end), std::make_tuple(K::Irq, 26ull, 26ull));
  EXPECT_EQ(all.count("ttyS0"), 0u);
  ASSERT_EQ(all.count("ACPI:Ged"), 1u);
  // Because byName replaces rather than merges, a size of 2 shows that one set holds both
  // resources of that name.
  EXPECT_EQ(all["ACPI:Ged"].size(), 2u);
  for (const char* absent : {"virtio0-config", "virtio3-rx", "Non-maskable interrupts"})
    EXPECT_EQ(all.count(absent), 0u) << absent;
  std::size_t functions = 0;
  // A search from the end limited to position 0 is a test for a prefix, and each match adds 1 to
  // the count.
  for (const auto& [name, resources] : all) functions += name.rfind("PCI device 0000:00:0", 0) == 0;
  EXPECT_EQ(functions, 6u);
}

// Addresses of every width the kernel names functions by; anything else is not a function.
TEST(HostDeviceResources, FunctionsOfAFiveDigitDomainAreListed) {
  HostTree tree;
  // Only the first name is well formed. The others have a trailing letter, a domain of three
  // digits, a dash for the first colon's successor and a colon in place of the dot.
  for (const char* name : {"10000:e1:00.0", "0000:00:1f.2x", "000:00:1f.2", "0000:00-1f.2", "0000:00:1f:2"}) {
    put(tree.sysfs + "/bus/pci/devices/" + name + "/vendor", "0x8086\n");
    put(tree.sysfs + "/bus/pci/devices/" + name + "/device", "0x201d\n");
  }
  auto all = byName(platform::hostDeviceResources(tree.sysfs, tree.proc));
  EXPECT_EQ(all.count("PCI device 10000:e1:00.0 (8086:201d)"), 1u);
  std::size_t functions = 0;
  for (const auto& [name, resources] : all) functions += name.rfind("PCI device ", 0) == 0;
  // The tree's own function and the one in domain 10000; the four malformed names add nothing.
  EXPECT_EQ(functions, 2u);
}

TEST(HostDeviceResources, HiddenAddressesAndDamagedLinesAddNothing) {
  HostTree tree;
  // An unprivileged reader sees every range as 0000-0000.
  put(tree.proc + "/ioports", "0000-0000 : PCI Bus 0000:00\n  0000-0000 : serial\nzz-yy : bad\n-- : \n");
  put(tree.proc + "/interrupts", "");
  put(tree.proc + "/dma", " 9: toohigh\nx: bad\n");
  // Neither line yields a range: the first is not numeric, and the second ends at 0x0f, one below
  // its start of 0x10.
  put(tree.sysfs + "/bus/pci/devices/0000:00:1f.2/resource", "garbage\n0x10 0x0f 0x200\n");
  // An interrupt of 0 means that the function has none, so no resource may come of it.
  put(tree.sysfs + "/bus/pci/devices/0000:00:1f.2/irq", "0\n");
  auto all = byName(platform::hostDeviceResources(tree.sysfs, tree.proc));
  EXPECT_EQ(all.count("serial"), 0u);
  EXPECT_EQ(all.count("toohigh"), 0u);
  ASSERT_EQ(all.count("PCI device 0000:00:1f.2 (8086:2922)"), 1u);
  // The function itself stays listed, since its address and ids can still be read; only its
  // resources are gone.
  EXPECT_TRUE(all["PCI device 0000:00:1f.2 (8086:2922)"].empty());
}

// The number parser stops at the suffix, which is then read from the last character: "1M" gives 1
// << 20, or 0x100000. The text must not be empty.
std::uint64_t sizeOf(const std::string& text) {
  std::uint64_t value = std::stoull(text);
  switch (text.back()) {
    case 'K': return value << 10;
    case 'M': return value << 20;
    case 'G': return value << 30;
    default: return value;
  }
}

TEST(HostDeviceResources, AgreeWithLspciOnTheSameTree) {
  if (!dmidecode::installed("lspci")) GTEST_SKIP() << "lspci is not installed (scripts/setup installs pciutils)";
  HostTree tree;
  // The options point lspci at the temporary tree, so both readers see the same files and not the
  // devices of the machine running the test.
  std::string out = dmidecode::runTool(
      {"lspci", "-n", "-v", "-A", "linux-sysfs", "-O", "sysfs.path=" + tree.sysfs + "/bus/pci"});
  std::vector<platform::DeviceResource> fromLspci;
  std::smatch m;
  std::istringstream lines(out);
  // The output follows the order of the registers, in which I/O comes first here. Collecting by
  // kind allows the lists to be joined as memory, I/O, interrupt, the order the reader under test
  // uses.
  std::vector<platform::DeviceResource> memory, io, irq;
  for (std::string line; std::getline(lines, line);) {
    // The output gives base and size, while a resource has an inclusive end: fe000000 with size 1M
    // becomes fe000000 + 100000 - 1 = fe0fffff.
    if (std::regex_search(line, m, std::regex(R"(^\s+Memory at ([0-9a-f]+) .*\[size=(\d+[KMG]?)\])")))
      memory.push_back({platform::DeviceResourceKind::Memory, std::stoull(m[1], nullptr, 16),
                        std::stoull(m[1], nullptr, 16) + sizeOf(m[2]) - 1});
    else if (std::regex_search(line, m, std::regex(R"(^\s+I/O ports at ([0-9a-f]+) .*\[size=(\d+[KMG]?)\])")))
      io.push_back({platform::DeviceResourceKind::Io, std::stoull(m[1], nullptr, 16),
                    std::stoull(m[1], nullptr, 16) + sizeOf(m[2]) - 1});
    // This is tested apart from the two patterns above because the interrupt may share a line with
    // other text. Its number is decimal, unlike the addresses.
    if (std::regex_search(line, m, std::regex(R"(IRQ (\d+))")))
      irq.push_back({platform::DeviceResourceKind::Irq, std::stoull(m[1]), std::stoull(m[1])});
  }
  fromLspci = memory;
  fromLspci.insert(fromLspci.end(), io.begin(), io.end());
  fromLspci.insert(fromLspci.end(), irq.begin(), irq.end());
  ASSERT_FALSE(fromLspci.empty()) << out;
  auto ours = platform::hostDeviceResources(tree.sysfs, tree.proc)[0].resources;
  ASSERT_EQ(ours.size(), fromLspci.size()) << out;
  for (std::size_t i = 0; i < ours.size(); ++i) {
    EXPECT_EQ(ours[i].kind, fromLspci[i].kind) << i << "\n" << out;
    EXPECT_EQ(ours[i].start, fromLspci[i].start) << i << "\n" << out;
    EXPECT_EQ(ours[i].end, fromLspci[i].end) << i << "\n" << out;
  }
}

using K = platform::DeviceResourceKind;
using Resources = std::vector<platform::DeviceResource>;

// What a viewer holds, one line per device: "name: KIND start-end ..." (a number for IRQ and DMA).
std::vector<std::string> listed(const VHardwareResourceViewer& viewer) {
  std::vector<std::string> lines;
  for (std::size_t d = 0; d < viewer.deviceCount(); ++d) {
    const HardwareResourceDevice* device = viewer.device(d);
    std::ostringstream line;
    // The hex setting stays on for the whole line, so interrupts and channels are printed in hex
    // too: IRQ 11 reads "IRQ b".
    line << device->name << ":" << std::hex;
    for (std::size_t r = 0; r < device->resources.count(); ++r) {
      const HardwareResource* resource = device->resource(r);
      line << " " << GetResourceKindName(resource->kind) << " ";
      if (resource->kind == resourceKindIrq || resource->kind == resourceKindDma)
        line << resource->number;
      else
        line << resource->start << "-" << resource->end;
    }
    lines.push_back(line.str());
  }
  return lines;
}

// Installs a copy of the tree for the scope and removes it at the end, also when an assertion
// leaves the test early. It must exist before the viewer, whose constructor does all the reading.
struct InstalledTree {
  explicit InstalledTree(const platform::DeviceTree& tree) {
    platform::setDeviceTree(std::make_shared<const platform::DeviceTree>(tree));
  }
  ~InstalledTree() { platform::setDeviceTree(nullptr); }
};

// Makes a child of the node at index 0, so a test puts its root there first and then sets that
// node's parent to -1. An empty description leaves the property unset, and the viewer calls such a
// node "UNKNOWN".
platform::DeviceNode node(const std::string& id, const std::string& description) {
  platform::DeviceNode n;
  n.instanceId = id;
  n.parent = 0;
  if (!description.empty()) n.setText(platform::spdrpDeviceDesc, description);
  return n;
}

// Which logical configuration a device's resources come from: the allocated one of a working device,
// else the forced one, else the boot one unless the hardware switched the device off (problem 29).
TEST(DeviceTreeResourceViewer, TheConfigurationChosenByStatusAndProblem) {
  // The three configurations share no range or interrupt, so the printed line alone tells which of
  // them was chosen.
  const Resources allocated{{K::Io, 0x3f8, 0x3ff}, {K::Irq, 4, 4}};
  const Resources boot{{K::Io, 0x2f8, 0x2ff}, {K::Irq, 3, 3}};
  const Resources forced{{K::Io, 0x3e8, 0x3ef}, {K::Irq, 5, 5}};
  struct Case {
    const char* what;
    std::uint32_t problem;
    bool hasAllocated, hasBoot, hasForced;
    std::string expected;
  } cases[] = {
      {"working, all three", 0, true, true, true, "COM: I/O 3f8-3ff IRQ 4"},
      {"working, forced and boot", 0, false, true, true, "COM: I/O 3e8-3ef IRQ 5"},
      {"working, boot alone", 0, false, true, false, "COM: I/O 2f8-2ff IRQ 3"},
      {"a problem passes the allocated one by", 10, true, true, false, "COM: I/O 2f8-2ff IRQ 3"},
      {"switched off: no boot configuration", 29, true, true, false, "COM:"},
      {"switched off, forced", 29, true, true, true, "COM: I/O 3e8-3ef IRQ 5"},
      {"none at all", 0, false, false, false, "COM:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::DeviceTree tree;
    tree.nodes.push_back(node("HTREE\\ROOT\\0", ""));
    tree.nodes[0].parent = -1;
    platform::DeviceNode com = node("ACPI\\PNP0501\\1", "COM");
    com.problem = c.problem;
    if (c.hasAllocated) com.configurations[platform::allocLogConf] = allocated;
    if (c.hasBoot) com.configurations[platform::bootLogConf] = boot;
    if (c.hasForced) com.configurations[platform::forcedLogConf] = forced;
    tree.nodes.push_back(com);
    InstalledTree installed(tree);
    CM32HardwareResourceViewer viewer;
    // The root has no name and no resources, hence the "UNKNOWN:" line ahead of the device in
    // every case.
    EXPECT_EQ(listed(viewer), (std::vector<std::string>{"UNKNOWN:", c.expected}));
  }
}

// Names by friendly name, else description, else "UNKNOWN"; nodes of one name share a record; memory,
// I/O, DMA, interrupts in that order; a wrapped range and a node the Configuration Manager fails on
// add nothing.
TEST(DeviceTreeResourceViewer, NamesOrderAndSharedRecords) {
  platform::DeviceTree tree;
  tree.nodes.push_back(node("HTREE\\ROOT\\0", ""));
  tree.nodes[0].parent = -1;
  platform::DeviceNode a = node("PCI\\A\\1", "Bridge");
  a.setText(platform::spdrpFriendlyName, "Twin");
  // The kinds are listed in reverse of the expected order, so the result shows the sorting. The
  // last range covers the whole 64-bit space, its length wraps to 0, and it is dropped.
  a.configurations[platform::allocLogConf] = {
      {K::Irq, 9, 9}, {K::Dma, 2, 2}, {K::Io, 0x60, 0x60}, {K::Memory, 0xfed00000, 0xfed003ff}, {K::Memory, 0, ~0ull}};
  // This description equals the friendly name of the node before, so both devices fill one record.
  platform::DeviceNode b = node("PCI\\B\\1", "Twin");
  b.configurations[platform::allocLogConf] = {{K::Io, 0x64, 0x64}};
  platform::DeviceNode failing = node("PCI\\C\\1", "Failing");
  failing.failsConfigurationManager = true;
  failing.configurations[platform::allocLogConf] = {{K::Io, 0x70, 0x71}};
  platform::DeviceNode longName = node("PCI\\D\\1", std::string(1500, 'd'));
  tree.nodes = {tree.nodes[0], a, b, failing, longName};
  InstalledTree installed(tree);
  CM32HardwareResourceViewer viewer;
  // Sorting is done for each device and not for the whole record: the second device's I/O 64-64
  // follows the first one's IRQ 9. The failing node has no line at all, and the name of 1500
  // characters is cut to 255.
  EXPECT_EQ(listed(viewer), (std::vector<std::string>{"UNKNOWN:", "Twin: MEM fed00000-fed003ff I/O 60-60 DMA 2 IRQ 9 I/O 64-64",
                                                       std::string(255, 'd') + ":"}));
}

// The default machine: every PCI function with its BARs and interrupt line, and COM1.
TEST(DeviceTreeResourceViewer, TheDefaultMachinesFunctionsAndSerialPort) {
  std::shared_ptr<const platform::MachineHardware> hardware =
      vm::loadMachineHardware(std::string(OSTREL_BIN_DIR) + "/machine");
  // The tree is derived from the machine's hardware description, so this test covers the way from
  // the description files to the viewer's list.
  InstalledTree installed(platform::deriveDeviceTree(hardware.get(), nullptr));
  CM32HardwareResourceViewer viewer;
  std::vector<std::string> lines = listed(viewer);
  auto has = [&](const std::string& line) { return std::find(lines.begin(), lines.end(), line) != lines.end(); };
  // Gathers the complete list only to print it when an expectation fails.
  std::string all;
  for (const std::string& line : lines) all += line + "\n";
  EXPECT_TRUE(has("Communications Port (COM1): I/O 3f8-3ff IRQ 4")) << all;
  EXPECT_TRUE(has("SATA AHCI controller: I/O 2000-201f IRQ b")) << all;
  EXPECT_TRUE(has("USB 2.0 Enhanced Host Controller: MEM f7700000-f7700fff IRQ b")) << all;
}

// The description's sizes for base address registers, and legacy devices with what is unreadable
// in them left out.
TEST(DeviceTreeResourceViewer, DescribedBarSizesAndLegacyDevices) {
  // The register bytes are little-endian: 01 30 00 00 is 0x3001, an I/O register with base 3000,
  // and its size 0x100 ends it at 30ff. The second, at f7e00000 with size 0x4000, ends at
  // f7e03fff.
  testsupport::TempDir dir{"legacydev"};
  testsupport::writeTextFile(dir.file("machine.xml"), R"xml(<machine><pci>
    <function bus="0" device="2" function="0" description="Sized" barSizes="0x100 0x4000"
              config="8a 1d 00 20 07 00 00 00 00 00 00 ff 00 00 00 00 01 30 00 00 00 00 e0 f7"/>
    <function bus="0" device="3" function="0" description="Badly sized" barSizes="0x300"
              config="8a 1d 00 20 07 00 00 00 00 00 00 ff 00 00 00 00 01 40 00 00"/>
  </pci><legacyDevices>
    <device instanceId="ACPI\PNP0501\2" description="Communications Port (COM2)" problem="29">
      <configuration kind="boot"><io start="0x2F8" end="0x2FF"/><irq number="3"/></configuration>
    </device>
    <device instanceId="ACPI\PNP0700\0" description="Floppy controller">
      <configuration kind="allocated"><dma channel="2"/><io start="0x3F7" end="0x3F0"/><irq number="300"/>
        <io start="0x3F0" end="0x3F5"/><port start="1" end="2"/></configuration>
      <configuration kind="spare"><io start="0x100" end="0x101"/></configuration>
    </device>
    <device description="No instance id"/>
    <device instanceId="ACPI\X\0" problem="many"/>
  </legacyDevices></machine>)xml");
  std::shared_ptr<const platform::MachineHardware> hardware = vm::loadMachineHardware(dir.path);
  platform::DeviceTree tree = platform::deriveDeviceTree(hardware.get(), nullptr);
  InstalledTree installed(tree);
  CM32HardwareResourceViewer viewer;
  // The size 0x300 is no power of two and is not used: the range comes out as 20h long, 4000-401f.
  // COM2 has problem 29, so its boot configuration is passed over. The floppy controller loses the
  // reversed range, interrupt 300 and the unknown port element, and its "spare" configuration adds
  // nothing. The device without an instance id and the one with an unreadable problem are not
  // listed.
  EXPECT_EQ(listed(viewer), (std::vector<std::string>{"UNKNOWN:", "PCI bus:", "Sized: MEM f7e00000-f7e03fff I/O 3000-30ff",
                                                       "Badly sized: I/O 4000-401f", "Communications Port (COM2):",
                                                       "Floppy controller: I/O 3f0-3f5 DMA 2"}));
}

// A viewer that records what its registry reader hands the hooks.
class RecordingViewer : public VWinHardwareResourceViewer {
 public:
  // The filter is a protected member of the base class, so it takes a derived class to set it.
  explicit RecordingViewer(const std::string& filter) { keyFilter = filter; }
  void InterpretValue(const std::string& keyPath, const std::string& valueName, const std::uint8_t* data,
                      std::uint32_t size, std::uint32_t type) override {
    // The data is read as a terminated string, which holds because the reader leaves a zero at the
    // end of its buffer. The size printed is that of the buffer, 4096 for every value.
    calls.push_back(keyPath + " " + valueName + "=" + reinterpret_cast<const char*>(data) + " (" +
                    std::to_string(size) + ", " + std::to_string(type) + ")");
  }
  void BeginKey() override { calls.push_back("begin"); }
  void EndKey() override { calls.push_back("end"); }
  std::vector<std::string> calls;
};

// Depth first below the path; the filter names the subkeys whose values are read, without regard to case;
// a key missing in between still leads to what lies below it.
TEST(HardwareResourceViewerRegistry, TheReaderWalksSubkeysAndHandsTheirValuesToTheHooks) {
  testsupport::TempDir dir{"hwregistry"};
  // Scsi has no key element of its own and exists only as part of a longer path. The last path
  // spells serialcomm in lower case and must still land below SERIALCOMM.
  testsupport::writeTextFile(dir.file("machine.xml"), R"xml(<machine><registry>
    <key path="HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP"/>
    <key path="HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\SERIALCOMM"><value name="Serial0" data="COM1"/></key>
    <key path="HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\Scsi\Port 0"><value name="Driver" data="storahci"/>
      <value name="Irq" data="11"/></key>
    <key path="HKEY_LOCAL_MACHINE\HARDWARE\DEVICEMAP\serialcomm\Extra"><value name="X" data="y"/></key>
  </registry></machine>)xml");
  vm::MachineDescription description(dir.path);
  // Replaces the operating system for the whole process; the last line of the test installs the
  // default machine's again.
  vm::installOperatingSystem(description);
  // With an empty filter every subkey is read, and Scsi, which has no values, shows up as a bare
  // begin and end. With "serialcomm" the Extra key below it is walked but not read, since the
  // filter looks at each key's own name.
  struct Case {
    std::string filter;
    std::vector<std::string> calls;
  } cases[] = {
      {"",
       {"begin", "HARDWARE\\DEVICEMAP\\SERIALCOMM Serial0=COM1 (4096, 1)", "end", "begin",
        "HARDWARE\\DEVICEMAP\\SERIALCOMM\\Extra X=y (4096, 1)", "end", "begin", "end", "begin",
        "HARDWARE\\DEVICEMAP\\Scsi\\Port 0 Driver=storahci (4096, 1)",
        "HARDWARE\\DEVICEMAP\\Scsi\\Port 0 Irq=11 (4096, 1)", "end"}},
      {"serialcomm", {"begin", "HARDWARE\\DEVICEMAP\\SERIALCOMM Serial0=COM1 (4096, 1)", "end"}},
      {"Port 0",
       {"begin", "HARDWARE\\DEVICEMAP\\Scsi\\Port 0 Driver=storahci (4096, 1)",
        "HARDWARE\\DEVICEMAP\\Scsi\\Port 0 Irq=11 (4096, 1)", "end"}},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.filter);
    RecordingViewer viewer(c.filter);
    viewer.WalkRegistry("HKEY_LOCAL_MACHINE", "HARDWARE\\DEVICEMAP");
    EXPECT_EQ(viewer.calls, c.calls);
  }
  // A path that does not exist ends the walk without a hook call, and reading a missing key
  // directly does not even call BeginKey.
  RecordingViewer missing("");
  missing.WalkRegistry("HKEY_LOCAL_MACHINE", "SOFTWARE");
  missing.ReadKeyValues("HKEY_LOCAL_MACHINE", "None", "SOFTWARE\\None");
  EXPECT_TRUE(missing.calls.empty());
  vm::installOperatingSystem(vm::MachineDescription(std::string(OSTREL_BIN_DIR) + "/machine"));
}

// The device manager's viewer on a system of the NT family from version 5 on, and on every host kernel,
// whatever its release's numbers; elsewhere a viewer without devices.
TEST(HardwareResourceViewerFactory, TheViewerFollowsTheSystemsVersionRecord) {
  // The record is kept so that it can be put back after the loops below have replaced it.
  platform::OsVersionInfo saved;
  ASSERT_TRUE(platform::getOsVersion(saved));
  // NT 4 and the 4.19 kernel have the same major version and platform; only the release text sets
  // them apart, and the expected viewers differ.
  struct Case {
    const char* what;
    std::uint32_t major, platformId;
    const char* release;
    bool deviceManager;
  } cases[] = {
      {"Windows Server 2003", 5, 2, "", true},
      {"Windows NT 4", 4, 2, "", false},
      {"Windows 98", 4, 1, "", false},
      {"a 4.19 kernel", 4, 2, "4.19.0-27-amd64", true},
      {"a 3.10 kernel", 3, 2, "3.10.0-1160.el7.x86_64", true},
      {"a 6.1 kernel", 6, 2, "6.1.0-18-amd64", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    platform::OsVersionInfo version;
    version.major = c.major;
    version.platformId = c.platformId;
    version.release = c.release;
    platform::setOsVersion(version);
    std::unique_ptr<VHardwareResourceViewer> viewer(CreateHardwareResourceViewer());
    ASSERT_NE(viewer, nullptr);
    // The factory returns the base type in both cases, so the dynamic type is what tells the
    // filling viewer from the empty one.
    EXPECT_EQ(dynamic_cast<CM32HardwareResourceViewer*>(viewer.get()) != nullptr, c.deviceManager);
  }
  for (const platform::OsVersionInfo& kernel : testsupport::hostKernelRecords()) {
    SCOPED_TRACE(kernel.release);
    platform::setOsVersion(kernel);
    std::unique_ptr<VHardwareResourceViewer> viewer(CreateHardwareResourceViewer());
    EXPECT_NE(dynamic_cast<CM32HardwareResourceViewer*>(viewer.get()), nullptr);
  }
  // With the version query failing there is nothing to judge by, and the factory falls back to the
  // empty viewer.
  platform::setOsVersion(saved, platform::OsVersionQuery::Fails);
  std::unique_ptr<VHardwareResourceViewer> unanswered(CreateHardwareResourceViewer());
  EXPECT_EQ(dynamic_cast<CM32HardwareResourceViewer*>(unanswered.get()), nullptr);
  // Puts the saved record back in a form that answers queries again, for the tests that run after
  // this one.
  platform::setOsVersion(saved);
}

}  // namespace
