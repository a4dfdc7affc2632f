#include "platform/machine/pci_ids.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "testsupport.h"

namespace {

const std::string fixtureTree = std::string(OSTREL_SOURCE_DIR) + "/tests/e2e/fixtures/hostvm/sys";

// A database of the file's own shape: comments, a vendor with devices and subsystems, a vendor without
// devices, a line of a damaged id, and the class list, whose lines look like vendors' and are not.
const char* smallDatabase =
    "# pci.ids\n"
    "#\tcomment\n"
    "1af4  Red Hat, Inc.\n"
    "\t1041  Virtio 1.0 network device\n"
    "\t\t1af4 1100  QEMU Virtual Machine\n"
    "\t1042  Virtio 1.0 block device\r\n"
    "8086  Intel Corporation\n"
    "zz99  Not an id\n"
    "\t1234  Device of no vendor\n"
    "C 01  Mass storage controller\n"
    "\t00  SCSI storage controller\n"
    "0001  Not a vendor after the classes\n";

// A database lspci itself reads (it refuses damaged lines): the VM's vendor with some of its devices.
const char* cleanDatabase =
    "1af4  Red Hat, Inc.\n"
    "\t1042  Virtio 1.0 block device\n"
    "\t\t1af4 1100  QEMU Virtual Machine\n"
    "\t1053  Virtio 1.0 socket\n"
    "C 01  Mass storage controller\n";

TEST(PciIds, NamesAsLspciDoes) {
  testsupport::TempDir dir{"pciids"};
  const std::string path = dir.path + "/pci.ids";
  std::ofstream(path) << smallDatabase;
  struct Case {
    std::uint16_t vendor, device;
    const char* name;
  } cases[] = {
      {0x1af4, 0x1041, "Red Hat, Inc. Virtio 1.0 network device"},
      {0x1af4, 0x1042, "Red Hat, Inc. Virtio 1.0 block device"},
      {0x1af4, 0x1100, "Red Hat, Inc. Device 1100"},  // a subsystem's id is not a device's
      {0x8086, 0x0d57, "Intel Corporation Device 0d57"},
      {0x0001, 0x0000, "Vendor 0001 Device 0000"},
      {0x1d0f, 0x8061, "Vendor 1d0f Device 8061"},
  };
  for (const Case& c : cases) EXPECT_EQ(platform::pciIdsFunctionName(path, c.vendor, c.device), c.name) << c.name;
  EXPECT_EQ(platform::pciIdsNames(path, 0x8086, 0x1234).vendor, "Intel Corporation");
  EXPECT_EQ(platform::pciIdsNames(path, 0x8086, 0x1234).device, "");
  EXPECT_EQ(platform::pciIdsFunctionName(dir.path + "/none", 0x1af4, 0x1041), "");
}

// Debian's database names the functions of a real VM's sysfs tree as lspci does from it, and so does a
// small one.
TEST(PciIds, AgreeWithLspciOnAHostsTree) {
  if (!dmidecode::installed("lspci")) GTEST_SKIP() << "lspci is not installed (scripts/setup installs pciutils)";
  testsupport::TempDir dir{"pciidslspci"};
  const std::string small = dir.path + "/pci.ids";
  std::ofstream(small) << cleanDatabase;
  for (const std::string& database : {std::string(platform::defaultPciIdsPath), small}) {
    std::istringstream lines(dmidecode::runTool({"lspci", "-mm", "-n", "-A", "linux-sysfs", "-O",
                                                 "sysfs.path=" + fixtureTree + "/bus/pci"}));
    // From the database alone: lspci asks udev's hardware database first where it has one.
    std::istringstream named(dmidecode::runTool({"lspci", "-mm", "-i", database, "-O", "hwdb.disable=1", "-A",
                                                 "linux-sysfs", "-O", "sysfs.path=" + fixtureTree + "/bus/pci"}));
    int functions = 0;
    for (std::string ids, names; std::getline(lines, ids) && std::getline(named, names); ++functions) {
      // 00:02.0 "0100" "1af4" "1042" ... and 00:02.0 "Class" "Vendor" "Device" ...
      auto field = [](const std::string& line, std::size_t index) {
        std::vector<std::string> fields = dmidecode::quotedFields(line);
        return index < fields.size() ? fields[index] : std::string();
      };
      auto id = [&](int index) { return static_cast<std::uint16_t>(std::stoul(field(ids, index), nullptr, 16)); };
      EXPECT_EQ(platform::pciIdsFunctionName(database, id(1), id(2)), field(names, 1) + " " + field(names, 2))
          << database << ": " << names;
    }
    EXPECT_EQ(functions, 6) << database;
  }
}

}  // namespace
