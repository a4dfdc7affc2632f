/*
 * Drives the simulated USB controller and hub endpoints through real device opens and control
 * requests, and checks replies, sizes and error codes byte by byte. Each test first installs a
 * small tree (one controller, a three-port root hub, one device on port 2), because opening a
 * node, looking up a driver key and deriving the device tree all read that one process-wide tree.
 * Switching a device off or on goes through stored machine state instead, which the later tests
 * change and then observe through the hub and the derived device tree.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "platform/machine/byte_order.h"
#include "platform/machine/device.h"
#include "platform/machine/machine.h"
#include "platform/process/command_runner.h"
#include "platform/usb/machine_usb.h"
#include "platform/usb/usb_layout.h"
#include "platform/windows/devicetree_fixture.h"
#include "platform/windows/setupapi.h"
#include "testsupport.h"

namespace {

// A configuration set of 25 bytes: configuration, one interface, one bulk endpoint.
std::vector<std::uint8_t> descriptors() {
  // Multi-byte fields are little-endian: 0x8A, 0x1D is vendor 1D8Ah and 1, 0x4B is product 4B01h,
  // the pair that the instance id in the tree repeats.
  std::vector<std::uint8_t> d = {18, 1, 0, 2, 0, 0, 0, 64, 0x8A, 0x1D, 1, 0x4B, 0, 1, 0, 0, 0, 1};
  // The lengths must add up, since the hub walks the set by each descriptor's first byte: 9 + 9 +
  // 7 = 25, which is also the total stated in the third and fourth bytes.
  const std::uint8_t set[] = {9, 2, 25, 0, 1, 1, 0, 0x80, 50, 9, 4, 0, 0, 1, 8, 6, 0x50, 0, 7, 5, 0x81, 2, 0, 2, 0};
  d.insert(d.end(), std::begin(set), std::end(set));
  return d;
}

// Installs the tree for the length of one test. Since the tree is global, a test has to hold one
// of these before it opens anything.
struct Tree {
  // Device switches are stored in the current write directory, so each test gets a temporary one.
  // As a member it is set up before the constructor's body and outlives the destructor's, which
  // takes the tree out first.
  testsupport::TempWriteDir write{"ostrelusbhost"};
  Tree() {
    auto tree = std::make_shared<platform::MachineUsb>();
    platform::UsbController c;
    c.driverKey = "{36FC9E60-C465-11CF-8056-444553540000}\\0000";
    c.rootHubName = "USB#ROOT_HUB20#1";
    c.rootPorts = 3;
    platform::UsbDevice key;
    key.port = 2;
    key.address = 7;
    key.descriptors = descriptors();
    key.driverKey = "{36FC9E60-C465-11CF-8056-444553540000}\\0002";
    key.instanceId = "USB\\VID_1D8A&PID_4B01\\1";
    c.devices.push_back(key);
    tree->controllers.push_back(c);
    platform::setMachineUsb(tree);
  }
  ~Tree() { platform::setMachineUsb(nullptr); }
};

// Passes one buffer as both request and reply, so the hub must read the port and the setup fields
// before it clears or fills the answer.
int control(platform::Device& d, std::uint32_t code, std::vector<std::uint8_t>& buffer, std::uint32_t* returned) {
  const auto size = static_cast<std::uint32_t>(buffer.size());
  return d.control(code, buffer.data(), size, buffer.data(), size, returned);
}

// A hub request for a port starts with the port number as a 32-bit little-endian value; the rest
// stays zero.
std::vector<std::uint8_t> portRequest(std::uint32_t size, std::uint32_t port) {
  std::vector<std::uint8_t> b(size, 0);
  if (size >= 4) platform::writeLe32(b.data(), port);
  return b;
}

TEST(UsbHostTest, NameRepliesClaimTheWholeLengthAndFillWhatFits) {
  Tree tree;
  auto hcd = platform::openDevice("\\\\.\\hcd0");
  ASSERT_TRUE(hcd);
  std::uint32_t returned = 0;
  // Six bytes hold the 4-byte length and one UTF-16 unit. The name has 16 characters, 17 with its
  // terminator, so the length field claims 4 + 34 = 38 while only 6 bytes are returned.
  std::vector<std::uint8_t> small(6, 0);
  ASSERT_EQ(control(*hcd, usb::ioctlGetRootHubName, small, &returned), 0);
  EXPECT_EQ(platform::readLe32(small.data()), 4u + 17 * 2);
  EXPECT_EQ(returned, 6u);
  std::vector<std::uint8_t> whole(4 + 17 * 2, 0);
  ASSERT_EQ(control(*hcd, usb::ioctlGetRootHubName, whole, &returned), 0);
  EXPECT_EQ(whole[4], 'U');
  EXPECT_EQ(platform::readLe16(whole.data() + 4 + 16 * 2), 0);
  std::vector<std::uint8_t> tooSmall(5, 0);
  EXPECT_EQ(control(*hcd, usb::ioctlGetHcdDriverKeyName, tooSmall, &returned), platform::deviceErrorInsufficientBuffer);
  // The number after the prefix is an index into the controllers; with one controller only 0
  // opens.
  EXPECT_FALSE(platform::openDevice("\\\\.\\HCD1"));
}

TEST(UsbHostTest, TheHubChecksEverySizeAndPort) {
  Tree tree;
  auto hub = platform::openDevice("\\\\.\\USB#ROOT_HUB20#1");
  ASSERT_TRUE(hub);
  std::uint32_t returned = 0;
  // 76 bytes is the smallest size accepted, as the refusal of 75 below shows.
  std::vector<std::uint8_t> node(76, 0);
  ASSERT_EQ(control(*hub, usb::ioctlGetNodeInformation, node, &returned), 0);
  EXPECT_EQ(node[usb::nodeNumberOfPorts], 3);
  EXPECT_EQ(node[usb::nodeHubDescriptorType], 0x29);
  std::vector<std::uint8_t> shortNode(75, 0);
  EXPECT_EQ(control(*hub, usb::ioctlGetNodeInformation, shortNode, &returned), platform::deviceErrorInsufficientBuffer);
  // The connection: the device descriptor, address and status, and the one pipe.
  auto info = portRequest(usb::connectionInformationSize, 2);
  ASSERT_EQ(control(*hub, usb::ioctlGetNodeConnectionInformation, info, &returned), 0);
  // The walk over the set skips the descriptors at 0 and 9 and takes the endpoint at 18, which
  // ends exactly at 25, so one pipe entry follows the fixed part.
  EXPECT_EQ(returned, usb::connectionFixedSize + usb::connectionPipeSize);
  EXPECT_EQ(platform::readLe16(info.data() + 4 + usb::deviceIdProduct), 0x4B01);
  EXPECT_EQ(platform::readLe16(info.data() + usb::connectionDeviceAddress), 7);
  EXPECT_EQ(platform::readLe32(info.data() + usb::connectionStatus), usb::deviceConnected);
  EXPECT_EQ(platform::readLe32(info.data() + usb::connectionOpenPipes), 1u);
  // The third byte of the copied endpoint descriptor is its address: endpoint 1, direction in.
  EXPECT_EQ(info[usb::connectionPipeList + 2], 0x81);
  // An empty port within range is a successful query whose zeroed reply reads as no device, unlike
  // a port outside the range.
  auto empty = portRequest(usb::connectionInformationSize, 1);
  ASSERT_EQ(control(*hub, usb::ioctlGetNodeConnectionInformation, empty, &returned), 0);
  EXPECT_EQ(platform::readLe32(empty.data() + usb::connectionStatus), usb::noDeviceConnected);
  // The neighbours of the valid range 1 to 3.
  for (std::uint32_t port : {0u, 4u}) {
    auto beyond = portRequest(usb::connectionInformationSize, port);
    EXPECT_EQ(control(*hub, usb::ioctlGetNodeConnectionInformation, beyond, &returned), platform::deviceErrorInvalidParameter);
  }
  auto shortInfo = portRequest(usb::connectionFixedSize - 1, 2);
  EXPECT_EQ(control(*hub, usb::ioctlGetNodeConnectionInformation, shortInfo, &returned),
            platform::deviceErrorInsufficientBuffer);
  // A null request with a non-zero size has to be refused before the hub copies the request, as
  // the copy would read through the null pointer.
  EXPECT_EQ(hub->control(usb::ioctlGetNodeConnectionInformation, nullptr, 4, info.data(), 329, &returned),
            platform::deviceErrorInvalidParameter);
}

TEST(UsbHostTest, DescriptorRequestsHonourWLengthAndTheSetsOwnLength) {
  Tree tree;
  auto hub = platform::openDevice("\\\\.\\USB#ROOT_HUB20#1");
  ASSERT_TRUE(hub);
  // The data follows a 12-byte header. Asking for 200 sends min(200, 25) bytes and returns 37; a
  // buffer of 36 leaves 24 for a wLength of 25 and is refused; 11 cannot hold the header.
  const struct {
    std::uint16_t wLength;
    std::uint32_t buffer;
    int error;
    std::uint32_t returned;
  } cases[] = {{9, 12 + 9, 0, 12 + 9}, {25, 12 + 25, 0, 12 + 25}, {200, 12 + 200, 0, 12 + 25},
               {25, 12 + 24, platform::deviceErrorInsufficientBuffer, 0}, {0, 11, platform::deviceErrorInsufficientBuffer, 0}};
  for (const auto& c : cases) {
    auto request = portRequest(c.buffer, 2);
    // A buffer shorter than the header has no room for the setup fields.
    if (c.buffer >= 12) {
      // The high byte is the descriptor type, 2 for configuration; the low byte is the index, and
      // the hub accepts only 0.
      platform::writeLe16(request.data() + usb::descriptorRequestWValue, 0x0200);
      platform::writeLe16(request.data() + usb::descriptorRequestWLength, c.wLength);
    }
    // Starts at a value no case expects, so a refused request must have cleared the count.
    std::uint32_t returned = 99;
    EXPECT_EQ(control(*hub, usb::ioctlGetDescriptorFromNodeConnection, request, &returned), c.error) << c.wLength;
    EXPECT_EQ(returned, c.returned) << c.wLength;
    if (c.error == 0) {
      // The total length at offset 2 of the set reads 25 even when only 9 bytes were sent, which
      // tells a caller how much to ask for next.
      EXPECT_EQ(platform::readLe16(request.data() + 12 + 2), 25) << c.wLength;
    }
  }
  // Nothing on the port: the request fails.
  auto none = portRequest(12 + 9, 1);
  platform::writeLe16(none.data() + usb::descriptorRequestWValue, 0x0200);
  platform::writeLe16(none.data() + usb::descriptorRequestWLength, 9);
  std::uint32_t returned = 0;
  // Port 1 is in range and the request well formed, so the failure comes from the port being
  // empty.
  EXPECT_NE(control(*hub, usb::ioctlGetDescriptorFromNodeConnection, none, &returned), 0);
}

TEST(UsbHostTest, TheDriverKeyIsAViewOfTheTree) {
  Tree tree;
  std::vector<std::pair<std::string, std::string>> values;
  EXPECT_TRUE(platform::usbRegistryValues(
      "HKEY_LOCAL_MACHINE\\System\\ControlSet001\\Control\\Class\\{36FC9E60-C465-11CF-8056-444553540000}\\0002", values));
  // The device has no description, yet its key exists: the lookup succeeds with an empty value.
  EXPECT_EQ(values, (std::vector<std::pair<std::string, std::string>>{{"DriverDesc", ""}}));
  EXPECT_FALSE(platform::usbRegistryValues("HKEY_LOCAL_MACHINE\\System\\ControlSet001\\Control\\Class\\x", values));
}

TEST(UsbHostTest, TheDeviceConsoleSwitchesSimulatedDevicesOffAndOn) {
  Tree tree;
  // A switched-off device counts as having left its port, so the query still succeeds and only the
  // status changes.
  auto connected = [] {
    auto hub = platform::openDevice("\\\\.\\USB#ROOT_HUB20#1");
    std::uint32_t returned = 0;
    auto info = portRequest(usb::connectionInformationSize, 2);
    EXPECT_EQ(control(*hub, usb::ioctlGetNodeConnectionInformation, info, &returned), 0);
    return platform::readLe32(info.data() + usb::connectionStatus) == usb::deviceConnected;
  };
  auto devcon = [](std::vector<std::string> argv) {
    platform::CommandRequest request;
    request.argv = std::move(argv);
    return platform::runCommand(request);
  };
  const std::string program = "/system/tools/DEVCON.EXE";
  EXPECT_EQ(devcon({program, "disable", "@usb\\vid_1d8a&pid_4b01*"}), 0);
  EXPECT_FALSE(connected());
  EXPECT_TRUE(platform::usbDeviceDisabled("USB\\VID_1D8A&PID_4B01\\1"));
  // A pattern that matches nothing changes nothing; a wrong verb or pattern is a usage error.
  EXPECT_EQ(devcon({program, "enable", "@usb\\vid_0547*"}), 0);
  EXPECT_FALSE(connected());
  EXPECT_EQ(devcon({program, "remove", "@usb\\vid_*"}), 3);
  EXPECT_EQ(devcon({program, "enable", "usb\\vid_*"}), 3);
  EXPECT_EQ(devcon({program, "enable", "@usb\\vid_*"}), 0);
  EXPECT_TRUE(connected());
  // A host's devices are never switched.
  auto host = std::make_shared<platform::MachineUsb>(*platform::machineUsb());
  // The installed tree is const, so a copy is marked as the host's and installed in its place.
  host->host = true;
  platform::setMachineUsb(host);
  EXPECT_EQ(devcon({program, "disable", "@usb\\vid_*"}), 2);
  // The refused command stored nothing; the earlier enable still stands.
  EXPECT_FALSE(platform::usbDeviceDisabled("USB\\VID_1D8A&PID_4B01\\1"));
}

TEST(UsbHostTest, TheDeviceTreeHasTheControllersInterfaceDriverKeyRootHubAndDevices) {
  Tree tree;
  devicetreetest::TreeHardware hardware;
  // The function sits at 0:0.0, the address the tree's controller has by default. Class 0Ch,
  // subclass 03h is a USB controller.
  hardware.add(0, 0, 0, 0x1F0A, 1, 0x0C, 0x03, "USB controller");
  // Derived afresh on each call, so the last check sees the switch made just before it.
  auto derived = [&] { return platform::deriveDeviceTree(&hardware, nullptr); };
  auto find = [](const platform::DeviceTree& t, const std::string& id) {
    for (std::size_t i = 0; i < t.nodes.size(); ++i)
      if (t.nodes[i].instanceId == id) return static_cast<int>(i);
    return -1;
  };
  platform::DeviceTree t = derived();
  const int root = find(t, "USB\\ROOT_HUB20\\1");
  const int key = find(t, "USB\\VID_1D8A&PID_4B01\\1");
  // Both indexes must be found before use: -1 cast to size_t would index far outside the nodes.
  ASSERT_GE(root, 0);
  ASSERT_GE(key, 0);
  EXPECT_EQ(t.nodes[static_cast<std::size_t>(key)].parent, root);
  const platform::DeviceNode& controller = t.nodes[static_cast<std::size_t>(t.nodes[static_cast<std::size_t>(root)].parent)];
  EXPECT_EQ(controller.pciAddress, 0);
  EXPECT_EQ(controller.opens, "\\\\.\\HCD0");
  const std::string driver(controller.properties.at(platform::spdrpDriver).data.begin(),
                           controller.properties.at(platform::spdrpDriver).data.end());
  // The property data includes the string's terminating null, which the sizes below count too.
  EXPECT_EQ(driver, std::string("{36FC9E60-C465-11CF-8056-444553540000}\\0000") + '\0');
  // Through the Configuration Manager, as the controller's description is looked up.
  platform::setDeviceTree(std::make_shared<platform::DeviceTree>(t));
  std::uint8_t buffer[255] = {};
  std::uint32_t size = sizeof buffer;
  // A DevInst here is the node's index plus one.
  EXPECT_EQ(platform::cmGetDevNodeRegistryProperty(static_cast<platform::DevInst>(t.nodes[static_cast<std::size_t>(root)].parent + 1),
                                                  platform::spdrpDriver, nullptr, buffer, size),
            platform::crSuccess);
  EXPECT_EQ(size, driver.size());
  // A buffer too small still reports the full size needed.
  size = 2;
  EXPECT_EQ(platform::cmGetDevNodeRegistryProperty(static_cast<platform::DevInst>(key + 1), platform::spdrpDriver, nullptr,
                                                  buffer, size),
            platform::crBufferSmall);
  EXPECT_EQ(size, driver.size());
  platform::setDeviceTree(nullptr);
  // A switched-off device leaves the tree.
  ASSERT_TRUE(platform::setUsbDevicesEnabled({"USB\\VID_1D8A&PID_4B01\\1"}, false));
  EXPECT_LT(find(derived(), "USB\\VID_1D8A&PID_4B01\\1"), 0);
}

}  // namespace
