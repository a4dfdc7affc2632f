// The hub walk against an independent reader of the same descriptor bytes: every descriptor set of
// testdata/descriptors.desc lies on a port of one root hub in a fixture sysfs tree; lsusb -v reads that
// tree (in a mount namespace whose /sys it is, with tests/support/fakesysfs.c preloaded), and the host reader
// takes the same tree to the walk. Each device's descriptor, configuration and endpoints (the open pipes)
// as the walk records them must be what lsusb shows; the differences written down in
// testdata/lsusb-differences.txt are allowed (a new one fails, and so does a listed one that is gone).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "dmidecode.h"
#include "platform/machine/byte_order.h"
#include "platform/usb/host_usb.h"
#include "platform/usb/usb_layout.h"
#include "testsupport.h"
#include "vm/usb/usbhostcontroller.h"
#include "vm/usb/usbtestsupport.h"

namespace {

namespace fs = std::filesystem;

// Field name to value, as lsusb prints a device ("bcdUSB" "2.00"); endpoints as "EP1 bmAttributes" and so on.
using Fields = std::map<std::string, std::string>;

std::vector<std::string> setNames() { return testsupport::sortedFileNames(std::string(OSTREL_TEST_BIN_DIR) + "/usb"); }

void writeFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// A device directory as the kernel lays it out, with the udev record that marks it initialised.
void addDevice(const fs::path& root, const fs::path& dir, const std::string& name, unsigned devnum,
               const std::vector<std::uint8_t>& descriptors, unsigned ports) {
  fs::create_directories(dir);
  writeFile(dir / "descriptors", std::string(descriptors.begin(), descriptors.end()));
  writeFile(dir / "busnum", "1\n");
  writeFile(dir / "devnum", std::to_string(devnum) + "\n");
  writeFile(dir / "speed", "480\n");
  if (ports) writeFile(dir / "maxchild", std::to_string(ports) + "\n");
  writeFile(dir / "uevent", formatString("MAJOR=189\nMINOR=%u\nDEVNAME=bus/usb/001/%03u\nDEVTYPE=usb_device\n"
                                         "BUSNUM=001\nDEVNUM=%03u\n", devnum - 1, devnum, devnum));
  fs::create_directory_symlink(fs::relative(root / "sys/bus/usb", dir), dir / "subsystem");
  fs::create_directory_symlink(fs::relative(dir, root / "sys/bus/usb/devices"), root / "sys/bus/usb/devices" / name);
  writeFile(root / "run/udev/data" / ("+usb:" + name), "I:1\n");
}

const std::set<std::string> deviceFields = {"bcdUSB",    "bDeviceClass", "bDeviceSubClass", "bDeviceProtocol",
                                            "bMaxPacketSize0", "idVendor", "idProduct", "bcdDevice",
                                            "bNumConfigurations"};
const std::set<std::string> configurationFields = {"wTotalLength", "bNumInterfaces", "bConfigurationValue",
                                                   "bmAttributes", "MaxPower"};
const std::set<std::string> endpointFields = {"bEndpointAddress", "bmAttributes", "wMaxPacketSize", "bInterval"};

// lsusb -v's devices by device number: the device's and the configuration's fields, each endpoint's as
// "EP<n> <field>" (n from 1 in the order shown), and "configuration" when one is shown.
std::map<unsigned, Fields> parseLsusb(const std::string& text) {
  std::map<unsigned, Fields> devices;
  Fields* current = nullptr;
  std::string section;
  int endpoint = 0;
  std::istringstream lines(text);
  const std::regex bus(R"(^Bus \d+ Device (\d+): ID )"), header(R"(^ *(\w+) Descriptor:)"),
      field(R"(^ +(\w+) +(\S+))");
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_search(line, m, bus)) {
      current = &devices[static_cast<unsigned>(std::stoul(m[1]))];
      endpoint = 0;
      section.clear();
    } else if (!current) {
      continue;
    } else if (std::regex_search(line, m, header)) {
      section = m[1];
      if (section == "Configuration") (*current)["configuration"] = "present";
      if (section == "Endpoint") ++endpoint;
    } else if (std::regex_search(line, m, field)) {
      const std::string name = m[1];
      if (section == "Device" && deviceFields.count(name)) (*current)[name] = m[2];
      if (section == "Configuration" && configurationFields.count(name)) (*current)[name] = m[2];
      if (section == "Endpoint" && endpointFields.count(name))
        (*current)["EP" + std::to_string(endpoint) + " " + name] = m[2];
    }
  }
  return devices;
}

// The walk's record of a port as lsusb's fields.
Fields ours(const usbwalk::Record& r) {
  Fields f;
  const std::uint8_t* d = r.connectionInfo() + usb::connectionDeviceDescriptor;
  auto bcd = [](unsigned v) { return formatString("%x.%02x", v >> 8, v & 0xFF); };
  f["bcdUSB"] = bcd(platform::readLe16(d + 2));
  f["bDeviceClass"] = std::to_string(d[4]);
  f["bDeviceSubClass"] = std::to_string(d[5]);
  f["bDeviceProtocol"] = std::to_string(d[6]);
  f["bMaxPacketSize0"] = std::to_string(d[7]);
  f["idVendor"] = formatString("0x%04x", platform::readLe16(d + 8));
  f["idProduct"] = formatString("0x%04x", platform::readLe16(d + 10));
  f["bcdDevice"] = bcd(platform::readLe16(d + 12));
  f["bNumConfigurations"] = std::to_string(d[17]);
  const std::uint8_t* c = r.configDescriptor();
  if (c[1] == usb::configurationDescriptorType) {
    f["configuration"] = "present";
    f["wTotalLength"] = formatString("0x%04x", platform::readLe16(c + 2));
    f["bNumInterfaces"] = std::to_string(c[4]);
    f["bConfigurationValue"] = std::to_string(c[5]);
    f["bmAttributes"] = formatString("0x%02x", c[7]);
    f["MaxPower"] = std::to_string(c[8] * 2) + "mA";
  }
  const std::uint8_t* info = r.connectionInfo();
  const std::uint32_t pipes = platform::readLe32(info + usb::connectionOpenPipes);
  for (std::uint32_t k = 0; k < pipes && usb::connectionPipeList + (k + 1) * usb::connectionPipeSize <=
                                             usbwalk::recConnectionInfoSize; ++k) {
    const std::uint8_t* e = info + usb::connectionPipeList + k * usb::connectionPipeSize;
    const std::string ep = "EP" + std::to_string(k + 1) + " ";
    f[ep + "bEndpointAddress"] = formatString("0x%02x", e[2]);
    f[ep + "bmAttributes"] = std::to_string(e[3]);
    f[ep + "wMaxPacketSize"] = formatString("0x%04x", platform::readLe16(e + 4));
    f[ep + "bInterval"] = std::to_string(e[6]);
  }
  return f;
}

std::set<std::string> knownDifferences() {
  std::set<std::string> listed;
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/src/vm/usb/testdata/lsusb-differences.txt");
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') listed.insert(line);
  return listed;
}

bool namespacesWork() {
  int status = -1;
  dmidecode::runTool({"unshare", "-rm", "true"}, &status);
  return status == 0;
}

TEST(UsbDescriptorsLsusb, EverySetReadsAsLsusbReadsTheSameSysfsTree) {
  if (!dmidecode::installed("lsusb") || !dmidecode::installed("unshare"))
    GTEST_SKIP() << "lsusb and unshare are needed (scripts/setup installs usbutils)";
  if (!namespacesWork()) GTEST_SKIP() << "no mount namespace can be made here";
  const std::vector<std::string> sets = setNames();
  ASSERT_GE(sets.size(), 35u);
  ASSERT_LT(sets.size(), static_cast<std::size_t>(usbwalk::maxRecords) - 1);

  testsupport::TempDir tree("ostrellsusb");
  const fs::path root = tree.path;
  fs::create_directories(root / "sys/bus/usb/devices");
  fs::create_directories(root / "run/udev/data");
  const fs::path hub = root / "sys/devices/pci0000:00/0000:00:1d.0/usb1";
  addDevice(root, hub, "usb1", 1, usbtest::descriptorSet("hub.bin"), static_cast<unsigned>(sets.size()));
  for (std::size_t k = 0; k < sets.size(); ++k) {
    const std::string name = "1-" + std::to_string(k + 1);
    addDevice(root, hub / name, name, static_cast<unsigned>(k + 2), usbtest::descriptorSet(sets[k]), 0);
  }

  const std::string script = "mount --bind \"$1/sys\" /sys && mount --bind \"$1/run\" /run && LD_PRELOAD=\"$2\" exec lsusb -v 2>/dev/null";
  const std::string listing = dmidecode::runTool({"unshare", "-rm", "sh", "-c", script, "sh", root.string(), OSTREL_FAKESYSFS});
  const std::map<unsigned, Fields> theirs = parseLsusb(listing);
  ASSERT_TRUE(theirs.count(1)) << listing;
  EXPECT_EQ(theirs.at(1).at("idProduct"), "0x0107") << "the root hub is the hub set";

  // The walk over the same tree, through the host reader.
  usbtest::UsbTree usb;
  const platform::MachineUsb host = platform::readHostUsb((root / "sys").string());
  ASSERT_EQ(host.controllers.size(), 1u);
  ASSERT_EQ(host.controllers[0].devices.size(), sets.size());
  usb.tree->controllers = host.controllers;
  usb.install();
  USBHostController controller;
  controller.InitUSBHostController(controller.GetUSBHostControllerHandle(0), 0);
  controller.EnumerateDevices(false, false);
  ASSERT_EQ(controller.PortIndex, static_cast<int>(sets.size()) + 1);

  std::set<std::string> found;
  for (std::size_t k = 0; k < sets.size(); ++k) {
    const Fields mine = ours(controller.record(static_cast<int>(k + 1)));
    const auto it = theirs.find(static_cast<unsigned>(k + 2));
    if (it == theirs.end()) {
      found.insert(sets[k] + "|device|present|absent");
      continue;
    }
    const Fields& tool = it->second;
    // A configuration only one side shows is its "configuration" line's difference alone.
    const bool bothConfigured = mine.count("configuration") && tool.count("configuration");
    std::set<std::string> names;
    for (const Fields* side : {&mine, &tool})
      for (const auto& [name, value] : *side)
        if (bothConfigured || !configurationFields.count(name)) names.insert(name);
    for (const std::string& name : names) {
      const std::string a = mine.count(name) ? mine.at(name) : "absent";
      const std::string b = tool.count(name) ? tool.at(name) : "absent";
      if (a != b) found.insert(sets[k] + "|" + name + "|" + a + "|" + b);
    }
  }
  EXPECT_EQ(found, knownDifferences()) << listing;
}

}  // namespace
