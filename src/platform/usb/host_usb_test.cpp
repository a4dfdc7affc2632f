#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "platform/usb/host_usb.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// A sysfs tree as the kernel lays it out: device directories nested under their PCI function and
// parent hub, and bus/usb/devices holding a link to each.
struct SysfsTree {
  testsupport::TempDir root{"ostrelusbsysfs"};
  fs::path pci = fs::path(root.path) / "devices/pci0000:00/0000:00:1d.0";

  fs::path add(const fs::path& parent, const std::string& name, std::map<std::string, std::string> files) {
    const fs::path dir = parent / name;
    fs::create_directories(dir);
    for (const auto& [file, text] : files) std::ofstream(dir / file, std::ios::binary) << text;
    fs::create_directories(fs::path(root.path) / "bus/usb/devices");
    fs::create_symlink(dir, fs::path(root.path) / "bus/usb/devices" / name);
    return dir;
  }
};

std::string deviceDescriptor(std::uint8_t deviceClass) {
  std::string d = {18, 1, 0, 2, static_cast<char>(deviceClass), 0, 0, 64, '\x8a', 0x1d, 1, 0x4b, 0, 1, 0, 0, 0, 1};
  return d + std::string("\x09\x02\x09\x00\x00\x01\x00\x80\x32", 9);
}

TEST(HostUsbTest, TheTopologyComesFromTheDeviceNames) {
  SysfsTree t;
  const fs::path root = t.add(t.pci, "usb1", {{"maxchild", "2\n"}, {"speed", "480\n"}, {"product", "EHCI Host Controller\n"}});
  const fs::path hub = t.add(root, "1-2", {{"descriptors", deviceDescriptor(9)}, {"maxchild", "4\n"}, {"devnum", "3\n"},
                                           {"speed", "480\n"}, {"idVendor", "1d8a\n"}, {"idProduct", "4b02\n"}});
  t.add(hub, "1-2.4", {{"descriptors", deviceDescriptor(0)}, {"devnum", "5\n"}, {"speed", "1.5\n"}, {"product", "Keyboard\n"},
                      {"idVendor", "1d8a\n"}, {"idProduct", "4b03\n"}, {"serial", "K1\n"}});
  t.add(hub, "1-2.1", {{"descriptors", deviceDescriptor(0)}, {"devnum", "4\n"}, {"idVendor", "1d8a\n"}, {"idProduct", "4b01\n"}});
  // A device whose descriptors do not read is left out; so is an interface directory.
  t.add(root, "1-1", {{"devnum", "2\n"}});
  t.add(hub, "1-2:1.0", {{"bInterfaceClass", "09\n"}});
  // A superspeed root hub with no PCI function above it is not a controller of this machine.
  t.add(fs::path(t.root.path) / "devices/platform", "usb2", {{"maxchild", "1\n"}, {"speed", "5000\n"}});

  const platform::MachineUsb usb = platform::readHostUsb(t.root.path);
  EXPECT_TRUE(usb.host);
  ASSERT_EQ(usb.controllers.size(), 1u);
  const platform::UsbController& c = usb.controllers[0];
  EXPECT_EQ(c.device, 0x1d);
  EXPECT_EQ(c.rootPorts, 2u);
  EXPECT_NE(c.rootHubName.find("ROOT_HUB20"), std::string::npos);
  EXPECT_EQ(c.description, "EHCI Host Controller");
  ASSERT_EQ(c.devices.size(), 1u);
  const platform::UsbDevice& h = c.devices[0];
  EXPECT_EQ(h.port, 2u);
  EXPECT_TRUE(h.hub);
  EXPECT_EQ(h.hubPorts, 4u);
  EXPECT_EQ(h.address, 3);
  ASSERT_EQ(h.devices.size(), 2u);
  EXPECT_EQ(h.devices[0].port, 1u);
  EXPECT_EQ(h.devices[1].port, 4u);
  EXPECT_TRUE(h.devices[1].lowSpeed);
  EXPECT_EQ(h.devices[1].driverDesc, "Keyboard");
  EXPECT_EQ(h.devices[1].instanceId, "USB\\VID_1D8A&PID_4B03\\K1");
  EXPECT_EQ(h.devices[1].descriptors.size(), 27u);
  EXPECT_NE(h.devices[0].driverKey, h.devices[1].driverKey);
}

}  // namespace

// An xHCI function's two root hubs (its USB 2 ports' and its SuperSpeed ports') are one controller with
// one root hub holding all ports, the later bus's numbered after the earlier's; a root hub at a function
// of another domain, though its bus, device and function are the same, is a controller of its own.
TEST(HostUsbTest, AnXhciFunctionsTwoRootHubsAreOneController) {
  SysfsTree t;
  const fs::path xhci = fs::path(t.root.path) / "devices/pci0000:00/0000:00:14.0";
  const fs::path high = t.add(xhci, "usb1", {{"maxchild", "12\n"}, {"speed", "480\n"}, {"product", "xHCI Host Controller\n"}});
  t.add(high, "1-3", {{"descriptors", deviceDescriptor(0)}, {"devnum", "2\n"}, {"speed", "1.5\n"}, {"product", "Keyboard\n"},
                     {"idVendor", "1d8a\n"}, {"idProduct", "4b03\n"}});
  const fs::path super = t.add(xhci, "usb2", {{"maxchild", "6\n"}, {"speed", "5000\n"}, {"product", "xHCI Host Controller\n"}});
  t.add(super, "2-1", {{"descriptors", deviceDescriptor(0)}, {"devnum", "2\n"}, {"speed", "5000\n"}, {"product", "Flash\n"},
                      {"idVendor", "1d8a\n"}, {"idProduct", "4b04\n"}});
  const fs::path other = t.add(fs::path(t.root.path) / "devices/pci0001:00/0001:00:14.0", "usb3",
                               {{"maxchild", "2\n"}, {"speed", "480\n"}});
  t.add(other, "3-1", {{"descriptors", deviceDescriptor(0)}, {"devnum", "2\n"}, {"idVendor", "1d8a\n"}, {"idProduct", "4b05\n"}});

  const platform::MachineUsb usb = platform::readHostUsb(t.root.path);
  ASSERT_EQ(usb.controllers.size(), 2u);
  const platform::UsbController& c = usb.controllers[0];
  EXPECT_EQ(c.device, 0x14);
  EXPECT_EQ(c.rootPorts, 18u);
  EXPECT_EQ(c.description, "xHCI Host Controller");
  EXPECT_NE(c.rootHubName.find("ROOT_HUB30"), std::string::npos) << c.rootHubName;
  ASSERT_EQ(c.devices.size(), 2u);
  EXPECT_EQ(c.devices[0].port, 3u);
  EXPECT_EQ(c.devices[0].driverDesc, "Keyboard");
  EXPECT_EQ(c.devices[1].port, 13u);
  EXPECT_EQ(c.devices[1].driverDesc, "Flash");
  EXPECT_NE(c.devices[0].driverKey, c.devices[1].driverKey);
  const platform::UsbController& d = usb.controllers[1];
  EXPECT_EQ(d.rootPorts, 2u);
  ASSERT_EQ(d.devices.size(), 1u);
  EXPECT_EQ(d.devices[0].port, 1u);
  EXPECT_NE(d.rootHubName, c.rootHubName);
}
