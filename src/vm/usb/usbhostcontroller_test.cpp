#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

#include "common/streams/ptstream.h"
#include "platform/windows/devicetree_fixture.h"
#include "platform/windows/setupapi.h"
#include "vm/hardware/machineusb.h"
#include "vm/usb/usbhostcontroller.h"
#include "vm/usb/usbtestsupport.h"

namespace {

using usbwalk::Record;

// The controller 0 of the installed tree, opened and identified.
struct Opened {
  USBHostController controller;
  Opened() { controller.InitUSBHostController(controller.GetUSBHostControllerHandle(0), 0); }
};

// What a record says, for comparing a walk's order: "root", "empty", "failed", or the description with
// "hub" and "external" marks.
std::string summary(const Record& r) {
  if (r.word(usbwalk::recIsRootHub)) return "root" + std::to_string(r.word(usbwalk::recIsRootHub));
  if (!r.connected()) return r.description().empty() ? "failed" : "empty";
  std::string s = r.description();
  if (r.bytes[usbwalk::recIsHub]) s += " hub";
  if (r.bytes[usbwalk::recOnExternalHub]) s += " external";
  return s;
}

std::vector<std::string> walkOrder(const USBHostController& c) {
  std::vector<std::string> order;
  for (int i = 0; i < c.PortIndex; ++i) order.push_back(summary(c.record(i)));
  return order;
}

TEST(UsbHostControllerTest, IdentifiesTheControllerFromItsDevicesAndTheRegistry) {
  usbtest::UsbTree usb;
  usb.install(usbtest::controller("USB#ROOT_HUB20#4&1", 4));
  Opened opened;
  EXPECT_TRUE(opened.controller.IsOpen());
  EXPECT_EQ(opened.controller.driverKeyName(), "{36FC9E60-C465-11CF-8056-444553540000}\\0000");
  EXPECT_EQ(opened.controller.description(), "Enhanced Host Controller");
  EXPECT_EQ(opened.controller.rootHubKeyName(), "USB#ROOT_HUB20#4&1");
  // A copy names the same controller.
  USBHostController copy(opened.controller);
  EXPECT_EQ(copy.driverKeyName(), opened.controller.driverKeyName());
  EXPECT_EQ(copy.rootHubKeyName(), opened.controller.rootHubKeyName());
  EXPECT_EQ(copy.description(), opened.controller.description());
  // A controller that is not there opens nothing and is not walked.
  USBHostController missing;
  EXPECT_EQ(missing.GetUSBHostControllerHandle(1), nullptr);
  EXPECT_FALSE(missing.IsOpen());
  usb.tree->controllers[0].failsOpen = true;
  USBHostController refused;
  EXPECT_EQ(refused.GetUSBHostControllerHandle(0), nullptr);
}

// Registry texts longer than their 255 bytes end on a whole character: the lead byte of a split one
// would stand in the description as another character.
TEST(UsbHostControllerTest, LongRegistryTextsAreCutBetweenCharacters) {
  const std::string fits = std::string(253, 'L') + "\xC3\xBC\xC3\xBC";   // the first u-umlaut ends at byte 255
  const std::string splits = std::string(254, 'L') + "\xC3\xBC\xC3\xBC"; // the cut falls inside one
  usbtest::UsbTree usb;
  platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#1", 2);
  hc.description = splits;
  hc.devices.push_back(usbtest::device(1, "printer.bin", fits.c_str()));
  hc.devices.push_back(usbtest::device(2, "printer.bin", splits.c_str()));
  usb.install(hc);
  Opened opened;
  EXPECT_EQ(opened.controller.description(), std::string(254, 'L'));
  ASSERT_TRUE(opened.controller.EnumerateDevices(false, false));
  EXPECT_EQ(opened.controller.record(1).description(), std::string(253, 'L') + "\xC3\xBC");
  EXPECT_EQ(opened.controller.record(2).description(), std::string(254, 'L'));
}

TEST(UsbHostControllerTest, TheRootHubsNameGivesItsKind) {
  const struct {
    const char* name;
    std::uint32_t type, version, speed;
  } cases[] = {{"USB#ROOT_HUB30#1", 3, 300, 5000},
               {"USB#ROOT_HUB20#1", 2, 200, 480},
               {"USB#ROOT_HUB#1", 1, 100, 12},
               {"HUB20HUB30", 3, 300, 5000}};
  for (const auto& c : cases) {
    usbtest::UsbTree usb;
    usb.install(usbtest::controller(c.name, 2));
    Opened opened;
    EXPECT_TRUE(opened.controller.EnumerateDevices(false, false)) << c.name;
    const Record& root = opened.controller.record(0);
    EXPECT_EQ(root.word(usbwalk::recHubType), c.type) << c.name;
    EXPECT_EQ(root.word(usbwalk::recVersion), c.version) << c.name;
    EXPECT_EQ(root.word(usbwalk::recSpeed), c.speed) << c.name;
    EXPECT_EQ(root.word(usbwalk::recNumberOfPorts), 2u) << c.name;
    EXPECT_EQ(root.nodeInfo()[6], 2) << c.name;
  }
}

TEST(UsbHostControllerTest, WalksDepthFirstWithARecordForEveryPort) {
  usbtest::UsbTree usb;
  platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#1", 4);
  platform::UsbDevice hub = usbtest::hub(1, 2, "USB#HUB#1");
  hub.devices.push_back(usbtest::device(2, "keyboard.bin", "Keyboard device"));
  hc.devices.push_back(hub);
  hc.devices.push_back(usbtest::device(2, "drivekey.bin", "Storage device"));
  platform::UsbDevice failed = usbtest::device(3, "mouse.bin", "Pointer");
  failed.failsConnection = true;
  hc.devices.push_back(failed);
  // A device whose enumeration failed is connected all the same; without a key it is "Device Connected".
  platform::UsbDevice unenumerated = usbtest::device(4, "printer.bin");
  unenumerated.status = 3;
  hc.devices.push_back(unenumerated);
  usb.install(hc);
  usbwalk::detail::resetTablesForTests();
  const usbwalk::Tables before = usbwalk::tables();
  Opened opened;
  EXPECT_TRUE(opened.controller.EnumerateDevices(false, false));
  EXPECT_EQ(walkOrder(opened.controller),
            (std::vector<std::string>{"root2", "Device Connected hub", "empty", "USB Keyboard external", "Storage device", "failed",
                                      "Device Connected"}));
  // The external hub's record holds its node information.
  EXPECT_EQ(opened.controller.record(1).nodeInfo()[6], 2);
  // One hub table entry for the root hub, and one port table entry per connected port, in walk order,
  // each with the hub counter and the device's address.
  const usbwalk::Tables& after = usbwalk::tables();
  ASSERT_EQ(after.HubEnumCounter, before.HubEnumCounter + 1);
  ASSERT_EQ(after.PortEnumCounter, before.PortEnumCounter + 4);
  EXPECT_EQ(after.hubs[static_cast<std::size_t>(before.HubEnumCounter)].word, before.HubEnumCounter);
  const std::vector<std::pair<std::string, std::uint32_t>> ports = {
      {"Device Connected", 2}, {"Keyboard device", 3}, {"Storage device", 3}, {"Device Connected", 5}};
  for (std::size_t i = 0; i < ports.size(); ++i) {
    const usbwalk::TableEntry& e = after.ports[static_cast<std::size_t>(before.PortEnumCounter) + i];
    // The table keeps the registry's text; the record gets the table's name.
    EXPECT_EQ(e.record.description(), ports[i].first) << i;
    EXPECT_EQ(e.record.word(usbwalk::recDeviceAddress), ports[i].second) << i;
    EXPECT_EQ(e.word, before.HubEnumCounter + 1) << i;
  }
}

TEST(UsbHostControllerTest, SkippedPortsLeaveOnlyTheRootHubsRecord) {
  usbtest::UsbTree usb;
  platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#1", 4);
  hc.devices.push_back(usbtest::device(2, "drivekey.bin"));
  usb.install(hc);
  const int hubs = usbwalk::tables().HubEnumCounter;
  Opened opened;
  EXPECT_FALSE(opened.controller.EnumerateDevices(false, true));
  EXPECT_EQ(opened.controller.PortIndex, 1);
  EXPECT_EQ(usbwalk::tables().HubEnumCounter, std::min(hubs + 1, usbwalk::maxRecords));
}

TEST(UsbHostControllerTest, FailedHubsEndTheirPartOfTheWalk) {
  // The root hub does not open, or its node information fails: no records.
  for (int fault = 0; fault < 2; ++fault) {
    usbtest::UsbTree usb;
    platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#1", 2);
    (fault ? hc.rootFailsNodeInformation : hc.rootFailsOpen) = true;
    usb.install(hc);
    Opened opened;
    EXPECT_FALSE(opened.controller.EnumerateDevices(false, false));
    EXPECT_EQ(opened.controller.PortIndex, 0);
  }
  // An external hub whose node information fails stops its parent's later ports, but is walked.
  usbtest::UsbTree usb;
  platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#1", 3);
  platform::UsbDevice hub = usbtest::hub(1, 1, "USB#HUB#1");
  hub.failsNodeInformation = true;
  hc.devices.push_back(hub);
  hc.devices.push_back(usbtest::device(2, "drivekey.bin"));
  usb.install(hc);
  Opened opened;
  EXPECT_FALSE(opened.controller.EnumerateDevices(false, false));
  EXPECT_EQ(walkOrder(opened.controller), (std::vector<std::string>{"root2", "Device Connected hub"}));
}

TEST(UsbHostControllerTest, TheWalkStopsAtFiftyRecordsWhateverTheHubsSay) {
  // A 255-port hub of mice, and a hub that names its own parent: the walk ends at the 50th record
  // (no write beyond them) and the tables never pass their 50 entries.
  for (bool loop : {false, true}) {
    usbtest::UsbTree usb;
    platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#1", 255);
    for (std::uint32_t port = 1; port <= 255; ++port)
      hc.devices.push_back(loop ? usbtest::hub(port, 255, "USB#ROOT_HUB20#1") : usbtest::device(port, "mouse.bin"));
    usb.install(hc);
    Opened opened;
    opened.controller.EnumerateDevices(false, false);
    EXPECT_EQ(opened.controller.PortIndex, usbwalk::maxRecords) << loop;
    EXPECT_EQ(opened.controller.record(usbwalk::maxRecords).bytes, Record{}.bytes);
    EXPECT_LE(usbwalk::tables().PortEnumCounter, usbwalk::maxRecords);
    EXPECT_LE(usbwalk::tables().HubEnumCounter, usbwalk::maxRecords);
    EXPECT_EQ(opened.controller.record(49).connected(), true) << loop;
  }
}

TEST(UsbHostControllerTest, AStoredControllerIsRestoredExactly) {
  usbtest::UsbTree usb;
  platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#1", 2);
  hc.devices.push_back(usbtest::device(1, "keyboard-mouse.bin"));
  usb.install(hc);
  Opened opened;
  opened.controller.EnumerateDevices(false, false);
  optstream out;
  out.writeObject(opened.controller);
  iptstream in(out.buffer(), iptstream::memory);
  USBHostController loaded;
  in.readObject(loaded);
  EXPECT_FALSE(loaded.IsOpen());
  EXPECT_EQ(loaded.rootHubKeyName(), "USB#ROOT_HUB20#1");
  EXPECT_EQ(loaded.KeyboardCount, 1);
  EXPECT_EQ(loaded.MouseTally, 1);
  EXPECT_EQ(loaded.PortIndex, 3);
  EXPECT_EQ(loaded.record(1).description(), "USB Keyboard & Mouse");
  optstream again;
  again.writeObject(loaded);
  EXPECT_EQ(again.buffer(), out.buffer());
  // A stored pointer is made by the name the class is registered under.
  optstream pointed;
  const USBHostController* stored = &loaded;
  pointed.writeObjectPointer(stored);
  iptstream pointedIn(pointed.buffer(), iptstream::memory);
  USBHostController* made = nullptr;
  pointedIn.readObjectPointer(made);
  ASSERT_NE(made, nullptr);
  std::unique_ptr<USBHostController> owned(made);
  EXPECT_EQ(made->rootHubKeyName(), "USB#ROOT_HUB20#1");
  EXPECT_EQ(made->KeyboardCount, 1);
}

TEST(UsbHostControllerTest, AStoredTextLongerThanItsFieldIsRefused) {
  USBHostController controller;
  optstream out;
  out.writeObject(controller);
  std::string bytes = out.buffer();
  // The first text's count follows the size field, the counters, the flag, the handle and two words.
  const std::size_t countAt = bytes.size() - 50 * 484 - 3 * (8 + 256);
  ASSERT_EQ(bytes.substr(countAt, 2), std::string("\x00\x01", 2));
  bytes[countAt + 1] = 2;
  iptstream in(bytes, iptstream::memory);
  USBHostController loaded;
  EXPECT_THROW(in.readObject(loaded), std::runtime_error);
}

TEST(UsbHostControllerTest, CountsTheTestBoardsThatArePresent) {
  usbtest::UsbTree usb;
  platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#1", 4);
  for (const char* id : {"USB\\VID_0547&PID_1002\\1", "USB\\VID_04B4&PID_8613\\2", "USB\\VID_1D8A&PID_4B01\\3"}) {
    hc.devices.push_back(usbtest::device(static_cast<std::uint32_t>(hc.devices.size() + 1), "testboard.bin"));
    hc.devices.back().instanceId = id;
  }
  usb.install(hc);
  devicetreetest::TreeHardware hardware;
  hardware.add(0, 29, 0, 0x1F0A, 1, 0x0C, 0x03, "USB controller");
  auto count = [&] {
    platform::setDeviceTree(std::make_shared<platform::DeviceTree>(platform::deriveDeviceTree(&hardware, nullptr)));
    platform::installStorageWmiProviders();
    const int n = USBHostController::CountUsb20TestDevices();
    platform::setDeviceTree(nullptr);
    return n;
  };
  EXPECT_EQ(count(), 2);
  // A board the device console switched off is gone.
  ASSERT_TRUE(platform::setUsbDevicesEnabled({"USB\\VID_04B4&PID_8613\\2"}, false));
  EXPECT_EQ(count(), 1);
}

TEST(UsbHostControllerTest, TheDefaultMachinesControllersWalkAsDescribed) {
  usbtest::UsbTree usb;
  const vm::MachineDescription description(std::string(OSTREL_BIN_DIR) + "/machine");
  auto tree = vm::loadMachineUsb(description);
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->controllers.size(), 2u);
  platform::setMachineUsb(tree);
  Opened enhanced;
  EXPECT_EQ(enhanced.controller.description(), "USB 2.0 Enhanced Host Controller");
  EXPECT_TRUE(enhanced.controller.EnumerateDevices(false, false));
  EXPECT_EQ(walkOrder(enhanced.controller),
            (std::vector<std::string>{"root2", "USB Mass Storage Device", "USB Hub hub", "USB Keyboard external",
                                      "empty", "USB Keyboard & Mouse external", "empty", "empty", "empty"}));
  EXPECT_EQ(enhanced.controller.MassStorageCount, 1);
  EXPECT_EQ(enhanced.controller.MouseTally, 1);
  USBHostController extensible;
  extensible.InitUSBHostController(extensible.GetUSBHostControllerHandle(1), 1);
  EXPECT_TRUE(extensible.EnumerateDevices(false, false));
  EXPECT_EQ(walkOrder(extensible), (std::vector<std::string>{"root3", "empty", "empty", "empty", "empty"}));
}

}  // namespace
