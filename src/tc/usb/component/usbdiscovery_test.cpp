#include "tc/usb/component/usbdiscovery.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "common/streams/ptstream.h"
#include "hostkernels.h"
#include "tc/usb/component/usbcomponent_fixture.h"
#include "tc/usb/component/usbdevices.h"

namespace {

using usbcomponenttest::rows;
using usbcomponenttest::UsbMachine;

// An enhanced controller with four root ports and a boot mouse on port 3.
platform::UsbController mouseOnPort3() {
  platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#4&1", 4);
  hc.devices.push_back(usbtest::device(3, "mouse.bin", "HID-compliant mouse"));
  return hc;
}

// One root port with a hub whose every port has a keyboard.
platform::UsbController keyboardsBehindAHub(std::uint32_t ports) {
  platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#4&1", 1);
  platform::UsbDevice hub = usbtest::hub(1, ports, "USB#HUB#1");
  for (std::uint32_t port = 1; port <= ports; ++port) hub.devices.push_back(usbtest::device(port, "keyboard.bin"));
  hc.devices.push_back(hub);
  return hc;
}

// Every device identified as "class|caption|description": the stored class tells a root port's device
// from a hub port's.
std::vector<std::string> classesOf(UsbMachine& machine) {
  const XmlObject result = machine.id();
  std::vector<std::string> all;
  for (const XmlObject* device : result.selectNodes("device", "")) {
    const Device* made = machine.component.FindDevice(device->getAttribute("name"));
    all.push_back(std::string(made ? made->GetClassName() : "?") + "|" + device->getAttribute("caption") + "|" +
                  device->getAttribute("description"));
  }
  return all;
}

TEST(UsbDiscovery, NormalModeNamesTheControllerItsConnectedPortAndTheLegacyController) {
  UsbMachine machine;
  machine.add(mouseOnPort3(), "Standard Enhanced PCI to USB Host Controller");
  EXPECT_EQ(rows(machine.id()),
            (std::vector<std::string>{
                "usbDevice0|USB Device 1|USB EHCI Root Hub", "  HubNumber=1", "  PortTotal=4", "  TypeInfo=2.00",
                "  SpeedInfo=480 MBit/s",
                // The walk's name for a boot mouse stands over the registry's text; the address is the port's.
                "usbDevice1|USB Device 2|USB Mouse", "  TypeInfo=1.10", "  SpeedInfo=1.5 Mbit/s", "  portNum=4",
                // The same controller by its legacy name: the description unchanged, no port devices.
                "usbDevice2|USB Device 3|Standard Enhanced PCI to USB Host Controller", "  HubNumber=2",
                "  PortTotal=4", "  TypeInfo=2.00", "  SpeedInfo=480 MBit/s"}));
  const auto& devices = machine.component.GetDevices();
  ASSERT_EQ(devices.size(), 3u);
  // Only controllers carry tests.
  for (const Device* d : devices) EXPECT_EQ(d->GetTests().size(), d->GetName() == "usbDevice1" ? 0u : 2u) << d->GetName();
  EXPECT_STREQ(machine.component.FindDevice("usbDevice1")->GetClassName(), "USBDeviceRootHub");
}

TEST(UsbDiscovery, FactoryModeNamesEveryRootPortAndCountsThemByKind) {
  UsbMachine machine(true);
  machine.add(mouseOnPort3(), "Standard Enhanced PCI to USB Host Controller");
  EXPECT_EQ(rows(machine.id()),
            (std::vector<std::string>{
                "usbDevice0|USB 2.0 Controller 1|USB 2.00 EHCI Host Controller, Controller =1", "  HubNumber=1",
                "  PortTotal=4", "  TypeInfo=2.00", "  SpeedInfo=480 MBit/s", "  Total Number of USB 2.0 Ports=4",
                "usbDevice1|    USB 2.00 Controller 1 PORT 1|USB Port", "  DeviceConnected=No",
                "usbDevice2|    USB 2.00 Controller 1 PORT 2|USB Port", "  DeviceConnected=No",
                "usbDevice3|USB 2.00 Controller 1 PORT 3|USB Port", "  DeviceConnected=Yes", "  DeviceType=USB Mouse   ",
                "  TypeInfo=1.10", "  SpeedInfo=1.5 Mbit/s", "usbDevice4|    USB 2.00 Controller 1 PORT 4|USB Port",
                "  DeviceConnected=No"}));
  // An NT 5.2 system tries no legacy names in a factory run; the controller carries the factory tests.
  const Device* controller = machine.component.FindDevice("usbDevice0");
  ASSERT_NE(controller, nullptr);
  std::vector<std::string> tests;
  for (const ::Test* t : controller->GetTests()) tests.push_back(t->GetName());
  EXPECT_EQ(tests, (std::vector<std::string>{"rootHubTest", "descTest", "usbLoopbackTest", "FileWriteCompareTest",
                                             "usbTesterEnableTest", "usbTesterDisableTest"}));
}

TEST(UsbDiscovery, TheDescriptionDecidesTheControllersKind) {
  const struct {
    const char* description;
    const char* caption;
    const char* rootHub;
    int marker;
  } cases[] = {
      {"Standard Enhanced PCI to USB Host Controller", "USB Device 1", "USB EHCI Root Hub", 0},
      {"EHCI beside xHCI", "USB Device 1", "USB EHCI Root Hub", 0},
      {"USB xHCI Compliant Host Controller", "USB 3.0 Controller 1", "USB xHCI Root Hub", 0},
      // The match is case-sensitive.
      {"generic ehci controller", "USB Device 1", "USB UHCI Root Hub", 1},
      {"Universal Host Controller", "USB Device 1", "USB UHCI Root Hub", 1},
  };
  for (const auto& c : cases) {
    UsbMachine machine;
    machine.add(usbtest::controller("USB#ROOT_HUB20#4&1", 2), c.description);
    const std::vector<std::string> seen = rows(machine.id());
    ASSERT_FALSE(seen.empty()) << c.description;
    EXPECT_EQ(seen.front(), std::string("usbDevice0|") + c.caption + "|" + c.rootHub) << c.description;
    auto* device = dynamic_cast<USBDevice*>(machine.component.FindDevice("usbDevice0"));
    ASSERT_NE(device, nullptr);
    EXPECT_EQ(device->GetMarker(), c.marker) << c.description;
    // The legacy name's device shows the description found for the driver key.
    EXPECT_NE(std::find(seen.begin(), seen.end(), std::string("usbDevice1|USB Device 2|") + c.description), seen.end())
        << c.description;
  }
}

// The system's version decides which halves run: the interface list on NT 5 and 6, the legacy names
// always in a normal run but on NT 5.0 and 6.0 only in a factory one, the walk on 4.10, 5 and 6. A host
// kernel's record, whatever its numbers, runs them as the NT 5.2 it stands in for.
TEST(UsbDiscovery, TheSystemsVersionDecidesWhatIsTried) {
  struct Case {
    std::uint32_t major, minor;
    bool factory;
    std::vector<std::string> controllers;
    std::string release;
  };
  std::vector<Case> cases = {
      {5, 0, true,
       {"usbDevice0|USB 2.0 Controller 1|USB 2.00 EHCI Host Controller, Controller =1",
        "usbDevice5|USB Controller 2|Standard Enhanced PCI to USB Host Controller"}, ""},
      {5, 2, true, {"usbDevice0|USB 2.0 Controller 1|USB 2.00 EHCI Host Controller, Controller =1"}, ""},
      {6, 1, false, {"usbDevice0|USB Device 1|USB EHCI Root Hub", "usbDevice2|USB Device 3|Standard Enhanced PCI to USB Host Controller"}, ""},
      // No interface list and no walk: the legacy name's device alone, with no table entry.
      {4, 0, false, {"usbDevice0|USB Device 1|Standard Enhanced PCI to USB Host Controller"}, ""},
  };
  // NT 5.2's halves: in a normal run those of 6.1 above, in a factory run those of 5.2.
  for (const platform::OsVersionInfo& kernel : testsupport::hostKernelRecords()) {
    cases.push_back({kernel.major, kernel.minor, false, cases[2].controllers, kernel.release});
    cases.push_back({kernel.major, kernel.minor, true, cases[1].controllers, kernel.release});
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor) + " " + c.release + (c.factory ? " factory" : ""));
    UsbMachine machine(c.factory);
    machine.add(mouseOnPort3(), "Standard Enhanced PCI to USB Host Controller");
    platform::OsVersionInfo version;
    version.major = c.major;
    version.minor = c.minor;
    version.release = c.release;
    platform::setOsVersion(version);
    const XmlObject result = machine.id();
    // The controllers are the devices with tests.
    std::vector<std::string> controllers;
    for (const Device* d : machine.component.GetDevices())
      if (!d->GetTests().empty())
        controllers.push_back(d->GetName() + "|" + d->GetCaption() + "|" + d->GetDescription());
    EXPECT_EQ(controllers, c.controllers);
    if (c.major == 4 && c.release.empty()) {
      EXPECT_EQ(result.selectNodes("device/property", "").size(), 0u);
    }
  }
}

// The device node's description fits its 255-byte ANSI buffer; made UTF-8 it is longer, and is kept whole.
TEST(UsbDiscovery, TheControllersDescriptionIsKeptWholeOnceMadeUtf8) {
  std::string euros, acutes;
  for (int i = 0; i < 100; ++i) euros += "\xE2\x82\xAC";
  for (int i = 0; i < 245; ++i) acutes += "\xC3\xA9";
  for (const std::string& description : {"Enhanced " + euros, "Enhanced " + acutes}) {
    UsbMachine machine;
    machine.add(usbtest::controller("USB#ROOT_HUB20#4&1", 2), description.c_str());
    const std::vector<std::string> seen = rows(machine.id());
    EXPECT_NE(std::find(seen.begin(), seen.end(), "usbDevice1|USB Device 2|" + description), seen.end())
        << description.size();
  }
}

TEST(UsbDiscovery, AControllerWithoutADriverKeyHasTheDefaultDescription) {
  UsbMachine machine;
  platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#4&1", 2);
  hc.driverKey.clear();
  machine.add(hc, "Standard Enhanced PCI to USB Host Controller");
  const std::vector<std::string> seen = rows(machine.id());
  EXPECT_EQ(seen.front(), "usbDevice0|USB Device 1|USB UHCI Root Hub");
  EXPECT_NE(std::find(seen.begin(), seen.end(), "usbDevice1|USB Device 2|Default USB Controller"), seen.end());
}

// With eleven devices and more the set orders them as text (usbDevice10 before usbDevice2); each port
// still shows its own entry: its address is its port's number plus one.
TEST(UsbDiscovery, EveryPortKeepsItsOwnEntryWhateverTheSetsOrder) {
  UsbMachine machine;
  machine.add(keyboardsBehindAHub(12), "Standard Enhanced PCI to USB Host Controller");
  const XmlObject result = machine.id();
  int ports = 0;
  for (const XmlObject* device : result.selectNodes("device", "")) {
    const std::string caption = device->getAttribute("caption");
    const XmlObject* address = device->selectNode("property", "@name='portNum'");
    if (caption.rfind("USB Device ", 0) != 0 || !address) continue;
    ++ports;
    // "USB Device N": the keyboard on hub port N - 2 (the controller and the hub were made first).
    const int port = std::stoi(caption.substr(11)) - 2;
    EXPECT_EQ(address->getAttribute("value"), std::to_string(port + 1)) << device->getAttribute("name");
  }
  EXPECT_EQ(ports, 12);
}

TEST(UsbDiscovery, AFactoryRunsEmptyPortsTakeNoEntryFromTheDevicesBehindThem) {
  UsbMachine machine(true);
  platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#4&1", 2);
  hc.devices.push_back(usbtest::device(2, "keyboard.bin"));
  machine.add(hc, "Standard Enhanced PCI to USB Host Controller");
  const std::vector<std::string> seen = rows(machine.id());
  const auto keyboard = std::find(seen.begin(), seen.end(), "usbDevice2|USB 2.00 Controller 1 PORT 2|USB Port");
  ASSERT_NE(keyboard, seen.end());
  ASSERT_GE(seen.end() - keyboard, 5);
  EXPECT_EQ(keyboard[3], "  TypeInfo=1.10");
  EXPECT_EQ(keyboard[4], "  SpeedInfo=1.5 Mbit/s");
}

// A hub whose configuration does not come back is still walked below; its devices stay below it and
// the root ports after it keep their own devices.
TEST(UsbDiscovery, AHubWithoutItsConfigurationKeepsItsDevicesBelowIt) {
  for (bool failsDescriptor : {false, true}) {
    UsbMachine machine;
    platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#4&1", 3);
    platform::UsbDevice hub = usbtest::hub(1, 2, "USB#HUB#1");
    hub.failsDescriptor = failsDescriptor;
    hub.devices.push_back(usbtest::device(2, "keyboard.bin"));
    hc.devices.push_back(hub);
    hc.devices.push_back(usbtest::device(3, "mouse.bin"));
    machine.add(hc, "Standard Enhanced PCI to USB Host Controller");
    // A device on a hub's port is stored as a plain device, as the controllers are.
    EXPECT_EQ(classesOf(machine), (std::vector<std::string>{
                                      "USBDevice|USB Device 1|USB EHCI Root Hub",
                                      "USBDeviceRootHub|USBDevice OnPort 1|Device Connected",
                                      "USBDevice|USB Device 3|USB Keyboard", "USBDeviceRootHub|USB Device 4|USB Mouse",
                                      "USBDevice|USB Device 5|Standard Enhanced PCI to USB Host Controller"}))
        << failsDescriptor;
  }
}

// A hub below a hub whose node information fails ends the visit of the outer hub's ports; the root
// port after the outer hub still shows its own device, not as one of the outer hub's.
TEST(UsbDiscovery, AHubsPortsLeftUnvisitedDoNotTakeTheNextRootPortsDevice) {
  UsbMachine machine;
  platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#4&1", 3);
  platform::UsbDevice outer = usbtest::hub(1, 3, "USB#HUB#1");
  platform::UsbDevice inner = usbtest::hub(1, 2, "USB#HUB#2");
  inner.failsNodeInformation = true;
  outer.devices.push_back(inner);
  outer.devices.push_back(usbtest::device(3, "keyboard.bin"));
  hc.devices.push_back(outer);
  hc.devices.push_back(usbtest::device(3, "mouse.bin"));
  machine.add(hc, "Standard Enhanced PCI to USB Host Controller");
  EXPECT_EQ(classesOf(machine), (std::vector<std::string>{
                                    "USBDevice|USB Device 1|USB EHCI Root Hub",
                                    "USBDeviceRootHub|USBDevice OnPort 1|Device Connected",
                                    "USBDeviceRootHub|USBDevice OnPort 1|Device Connected",
                                    "USBDeviceRootHub|USB Device 4|USB Mouse",
                                    "USBDevice|USB Device 5|Standard Enhanced PCI to USB Host Controller"}));
}

// A hub whose port reports no device connected is not walked into: its keyboard showed as the next
// root port's device, and that port's own mouse was lost.
TEST(UsbDiscovery, AHubOnAPortThatReportsNoDeviceLeavesTheNextRootPortItsOwnDevice) {
  UsbMachine machine;
  platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#4&1", 3);
  platform::UsbDevice hub = usbtest::hub(1, 2, "USB#HUB#1");
  hub.status = 0;
  hub.devices.push_back(usbtest::device(1, "keyboard.bin"));
  hc.devices.push_back(hub);
  hc.devices.push_back(usbtest::device(2, "mouse.bin"));
  machine.add(hc, "Standard Enhanced PCI to USB Host Controller");
  EXPECT_EQ(classesOf(machine), (std::vector<std::string>{
                                    "USBDevice|USB Device 1|USB EHCI Root Hub",
                                    "USBDeviceRootHub|USB Device 2|USB Mouse",
                                    "USBDevice|USB Device 3|Standard Enhanced PCI to USB Host Controller"}));
}

TEST(UsbDiscovery, ASecondIdentificationNumbersBehindTheFirstAndStopsAtTheTablesEnd) {
  UsbMachine machine;
  machine.add(keyboardsBehindAHub(30), "Standard Enhanced PCI to USB Host Controller");
  auto withAddress = [](const XmlObject& result) {
    int n = 0;
    for (const XmlObject* device : result.selectNodes("device", ""))
      if (device->selectNode("property", "@name='portNum'")) ++n;
    return n;
  };
  // 31 port entries (the hub and its devices); the second walk finds room for 19 more.
  EXPECT_EQ(withAddress(machine.id()), 31);
  machine.component.DeleteDevices();
  const XmlObject second = machine.id();
  EXPECT_EQ(withAddress(second), 19);
  // The set names afresh; the captions count on from the 33 devices made before.
  EXPECT_EQ(second.getValue("device[@name='usbDevice0']/@caption", ""), "USB Device 34");
  // The hub table's entries go on: the second walk's controller is hub 3.
  EXPECT_EQ(second.getValue("device[@name='usbDevice0']/property[@name='HubNumber']/@value", ""), "3");
}

TEST(UsbDiscovery, AControllerThatDoesNotOpenOrWalkGetsNoPortDevices) {
  for (int fault = 0; fault < 2; ++fault) {
    UsbMachine machine;
    platform::UsbController hc = mouseOnPort3();
    (fault == 0 ? hc.failsOpen : hc.rootFailsOpen) = true;
    machine.add(hc, "Standard Enhanced PCI to USB Host Controller");
    const std::vector<std::string> seen = rows(machine.id());
    for (const std::string& row : seen) EXPECT_EQ(row.find("Mouse"), std::string::npos) << fault << " " << row;
    // A controller whose root hub opens nowhere has no hub entry and so no table properties.
    if (fault == 1) {
      ASSERT_FALSE(seen.empty());
      EXPECT_EQ(seen.front(), "usbDevice0|USB Device 1|USB EHCI Root Hub");
      EXPECT_TRUE(seen.size() < 2 || seen[1].rfind("  ", 0) != 0) << seen[1];
    }
  }
}

TEST(UsbComponent, TheCatalogsPrototypeOffersTwoTestsOrSixOnAFactoryLine) {
  for (bool factory : {false, true}) {
    UsbMachine machine(factory);
    machine.add(mouseOnPort3(), "Standard Enhanced PCI to USB Host Controller");
    const XmlObject catalog(machine.component.ExecuteXMLCommand("<catalog/>"));
    EXPECT_EQ(catalog.getName(), "catResult");
    ASSERT_EQ(catalog.selectNodes("device", "").size(), 1u);
    const XmlObject* device = catalog.selectNode("device", "");
    EXPECT_EQ(device->getAttribute("name"), "usbDevice");
    EXPECT_EQ(device->getAttribute("class"), "usbDevice");
    EXPECT_EQ(device->getAttribute("caption"), "USB Device");
    // Hub 1 without ports, as the first hub entry reads before any walk: no type, speed or total.
    std::vector<std::string> properties;
    for (const XmlObject* p : device->selectNodes("property", ""))
      properties.push_back(p->getAttribute("name") + "=" + p->getAttribute("value"));
    EXPECT_EQ(properties, (std::vector<std::string>{"HubNumber=1", "PortTotal=0"}));
    std::vector<std::string> tests;
    for (const XmlObject* t : device->selectNodes("test", "")) tests.push_back(t->getAttribute("name"));
    EXPECT_EQ(tests.size(), factory ? 6u : 2u);
    // The file test retries only when asked.
    if (factory) {
      EXPECT_EQ(catalog.getValue("device/test[@name='FileWriteCompareTest']/parameter[@name='retries']/@defaultValue", ""),
                "0");
    }
  }
}

TEST(UsbDevices, ACopyOfAnExternalHubsPortIsAPlainDeviceAndTheStoredFormNamesTheController) {
  UsbMachine machine;
  machine.add(mouseOnPort3(), "Standard Enhanced PCI to USB Host Controller");
  USBDeviceSub sub("usbDevice");
  std::unique_ptr<Persistent> clone(sub.Clone());
  EXPECT_STREQ(clone->GetClassName(), "USBDevice");
  machine.id();
  auto* controller = dynamic_cast<USBDevice*>(machine.component.FindDevice("usbDevice0"));
  ASSERT_NE(controller, nullptr);
  optstream out;
  out.writeObjectPointer(controller);
  const std::string bytes = out.buffer();
  Persistent* loaded = nullptr;
  iptstream in(bytes, iptstream::memory);
  in.readPersistentPointer(loaded);
  std::unique_ptr<Persistent> owned(loaded);
  auto* restored = dynamic_cast<USBDevice*>(loaded);
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ(restored->GetName(), "usbDevice0");
  EXPECT_EQ(restored->GetTests().size(), 2u);
  EXPECT_TRUE(restored->OpenController());
}

}  // namespace
