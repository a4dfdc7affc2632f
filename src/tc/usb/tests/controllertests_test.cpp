#include "tc/usb/tests/controllertests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "hostkernels.h"
#include "platform/usb/machine_usb.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/usb/component/usbcomponent_fixture.h"
#include "tc/usb/component/usbdevices.h"
#include "vm/hardware/drivermachine.h"

namespace {

using usbcomponenttest::outcomeOf;
using usbcomponenttest::UsbMachine;

::Test& testOf(UsbMachine& machine, const std::string& device, const std::string& test) {
  Device* d = machine.component.FindDevice(device);
  EXPECT_NE(d, nullptr) << device;
  ::Test* t = d ? d->FindTest(test) : nullptr;
  EXPECT_NE(t, nullptr) << device << " " << test;
  return *t;
}

// Two enhanced controllers; the first one's endpoint may refuse to open.
TEST(RootHubTest, EachControllerOpensItsOwnRootHub) {
  for (bool firstDead : {false, true}) {
    SCOPED_TRACE(firstDead ? "the first controller dead" : "both alive");
    UsbMachine machine;
    machine.add(usbtest::controller("USB#ROOT_HUB20#4&1", 2), "Standard Enhanced PCI to USB Host Controller");
    machine.add(usbtest::controller("USB#ROOT_HUB20#4&2", 2), "Standard Enhanced PCI to USB Host Controller");
    machine.id();
    // A dead controller would be found by neither name, so it dies after discovery.
    machine.usb.tree->controllers[0].failsOpen = firstDead;
    machine.install();
    const std::vector<std::string> devices = {"usbDevice0", "usbDevice1", "usbDevice2", "usbDevice3"};
    for (const std::string& name : devices) {
      auto* device = dynamic_cast<USBDevice*>(machine.component.FindDevice(name));
      ASSERT_NE(device, nullptr) << name;
    }
    // usbDevice0 and usbDevice1: the interfaces of controllers 0 and 1; usbDevice2 and usbDevice3: HCD0
    // and HCD1. Each finds its own controller whichever comes first.
    EXPECT_EQ(outcomeOf(testOf(machine, "usbDevice0", "rootHubTest")), firstDead ? "Unable to detect root hub|" : "passed");
    EXPECT_EQ(outcomeOf(testOf(machine, "usbDevice1", "rootHubTest")), "passed");
    EXPECT_EQ(outcomeOf(testOf(machine, "usbDevice2", "rootHubTest")), firstDead ? "Unable to detect root hub|" : "passed");
    EXPECT_EQ(outcomeOf(testOf(machine, "usbDevice3", "rootHubTest")), "passed");
  }
}

TEST(RootHubTest, ATestWithoutAUsbDeviceFails) {
  RootHubTest test(nullptr);
  XmlObject command("<runTest/>");
  try {
    test.DoRun(command);
    ADD_FAILURE() << "passed";
  } catch (const ZunError& error) {
    EXPECT_EQ(error.caption, "No USB device associated with this USB test!");
  }
}

// A machine with one function of the given class bytes and BARs, and the 12 bytes at F7700040h.
std::string pciMachine(const char* classBytes, const char* bars, const char* block) {
  return std::string("<machine><pci><function bus='0' device='29' function='0' config='8a 1d 40 20 07 00 00 00 04 ") +
         classBytes + " 10 00 00 00 " + bars + "'/></pci><physicalMemory><region address='0xF7700040' bytes='" + block +
         "'/></physicalMemory></machine>";
}

TEST(SpeedTest, TheEnhancedControllersRegisterBlockDecides) {
  const struct {
    const char* what;
    const char* classBytes;
    const char* bars;
    const char* block;
    bool passes;
  } cases[] = {
      {"a memory BAR", "20 03 0c", "00 00 70 f7", "11 35 00 00 00 00 00 00 00 00 00 00", true},
      // The flag bits of a prefetchable 32-bit BAR are not part of the address.
      {"a prefetchable BAR", "20 03 0c", "08 00 70 f7", "11 35 00 00 00 00 00 00 00 00 00 00", true},
      // A 64-bit BAR whose upper half is 0.
      {"a 64-bit BAR", "20 03 0c", "04 00 70 f7 00 00 00 00", "11 35 00 00 00 00 00 00 00 00 00 00", true},
      // An I/O BAR holds a port number: it is passed over for the memory BAR after it.
      {"an I/O BAR first", "20 03 0c", "01 e0 00 00 00 00 70 f7", "11 35 00 00 00 00 00 00 00 00 00 00", true},
      {"only an I/O BAR", "20 03 0c", "01 e0 00 00", "11 35 00 00 00 00 00 00 00 00 00 00", false},
      {"the character after a zero", "20 03 0c", "00 00 70 f7", "11 00 35 00 00 00 00 00 00 00 00 00", false},
      {"no BAR", "20 03 0c", "00 00 00 00", "11 35 00 00 00 00 00 00 00 00 00 00", false},
      {"an extensible controller", "30 03 0c", "00 00 70 f7", "11 35 00 00 00 00 00 00 00 00 00 00", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    drivertest::DriverMachine machine(pciMachine(c.classBytes, c.bars, c.block), "");
    SpeedTest test(nullptr);
    XmlObject command("<runTest/>");
    std::string outcome = "passed";
    try {
      test.DoRun(command);
    } catch (const ZunError& error) {
      outcome = error.caption;
    }
    EXPECT_EQ(outcome, c.passes ? "passed" : "Speed test failure");
  }
}

// The default machine's receiver (keyboard interface first, then the mouse) on port 3 of the hub on
// root port 2: the mouse is on controller 1's port 3 as the walk counts them.
platform::UsbController receiverBehindHub() {
  platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#4&1", 4);
  platform::UsbDevice hub = usbtest::hub(2, 4, "USB#HUB#1");
  platform::UsbDevice receiver = usbtest::device(3, "keyboard-mouse.bin", "USB Composite Device");
  receiver.instanceId = "USB\\VID_1D8A&PID_0103\\1";
  hub.devices.push_back(receiver);
  hc.devices.push_back(hub);
  return hc;
}

TEST(DescTest, TheMouseIsLookedForOnceAndAfterThePromptOnceMore) {
  const struct {
    const char* parameters;
    bool unplugged;  // until the operator answers the prompt
    std::uint32_t major;
    const char* outcome;
    std::vector<std::string> asked;
  } cases[] = {
      {"", false, 5, "passed", {}},
      {"PortChk='1' usbCtrlnum='1' usbPortnum='3'", false, 5, "passed", {}},
      {"PortChk='1' usbCtrlnum='1' usbPortnum='2'", false, 5, "USB Mouse failed to be detected|USB Mouse failed to be detected",
       {"Please Plug in USB Mouse for testing"}},
      {"usbLoopback='1'", false, 5, "passed", {}},
      {"usbLoopback='2'", false, 5, "USB Mouse failed to be detected|USB Mouse failed to be detected", {"Please Plug in USB Mouse for testing"}},
      // The operator plugs the mouse in at the prompt: the second look finds it.
      {"", true, 5, "passed", {"Please Plug in USB Mouse for testing"}},
      // A prompt of five characters is no prompt of the operator's; one of six is shown as typed.
      {"custmprt='Plug!'", true, 5, "passed", {"Please Plug in USB Mouse for testing"}},
      {"custmprt='Plug!!'", true, 5, "passed", {"Plug!!"}},
      // Characters are counted, not the bytes of their UTF-8.
      {"custmprt='Grüße'", true, 5, "passed", {"Please Plug in USB Mouse for testing"}},
      {"custmprt='Stöpsel'", true, 5, "passed", {"Stöpsel"}},
      // The look works on NT 5 only.
      {"", false, 6, "USB Mouse failed to be detected|USB Mouse failed to be detected", {"Please Plug in USB Mouse for testing"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.parameters) + (c.unplugged ? " unplugged" : "") + " NT " + std::to_string(c.major));
    UsbMachine machine;
    machine.add(receiverBehindHub(), "Standard Enhanced PCI to USB Host Controller");
    machine.id();
    platform::OsVersionInfo version;
    version.major = c.major;
    platform::setOsVersion(version);
    if (c.unplugged) {
      ASSERT_TRUE(platform::setUsbDevicesEnabled({"USB\\VID_1D8A&PID_0103\\1"}, false));
    }
    operatorfixture::Operator op(machine.component);
    op.onQuestion = [] { platform::setUsbDevicesEnabled({"USB\\VID_1D8A&PID_0103\\1"}, true); };
    EXPECT_EQ(outcomeOf(testOf(machine, "usbDevice0", "descTest"), c.parameters), c.outcome);
    EXPECT_EQ(op.questions, c.asked);
    for (const auto& buttons : op.buttons) EXPECT_EQ(buttons, (std::vector<std::string>{"OK"}));
  }
  // A host kernel's record, whatever its numbers, is looked at as the NT 5 it stands in for.
  for (const platform::OsVersionInfo& kernel : testsupport::hostKernelRecords()) {
    SCOPED_TRACE(kernel.release);
    UsbMachine machine;
    machine.add(receiverBehindHub(), "Standard Enhanced PCI to USB Host Controller");
    machine.id();
    platform::setOsVersion(kernel);
    operatorfixture::Operator op(machine.component);
    EXPECT_EQ(outcomeOf(testOf(machine, "usbDevice0", "descTest"), "PortChk='1' usbCtrlnum='1' usbPortnum='3'"), "passed");
    EXPECT_TRUE(op.questions.empty());
  }
}

// Canceled at the plug-in question, the run ends there: no second look, no mouse failure logged.
TEST(DescTest, ACancelAtThePlugInQuestionEndsTheRunThere) {
  UsbMachine machine;
  machine.add(receiverBehindHub(), "Standard Enhanced PCI to USB Host Controller");
  machine.id();
  platform::OsVersionInfo version;
  version.major = 5;
  platform::setOsVersion(version);
  ASSERT_TRUE(platform::setUsbDevicesEnabled({"USB\\VID_1D8A&PID_0103\\1"}, false));
  ::Test& test = testOf(machine, "usbDevice0", "descTest");
  operatorfixture::Operator op(machine.component, [&](const operatorfixture::Question&) {
    test.Cancel();
    return 0;
  });
  EXPECT_EQ(outcomeOf(test), "canceled");
  EXPECT_EQ(op.questions, (std::vector<std::string>{"Please Plug in USB Mouse for testing"}));
}

// On the default machine: the enhanced controller's register block answers, each controller's root hub
// opens, and the receiver's mouse is on the enhanced controller (the second interface) at port 3.
TEST(ControllerTests, TheDefaultMachinesControllers) {
  usbcomponenttest::DefaultUsbMachine machine;
  // The default machine's kernel driver runs, whatever a test before took away.
  drivertest::runKernelDriver();
  SpeedTest speed(nullptr);
  XmlObject command("<runTest/>");
  EXPECT_TRUE(speed.DoRun(command));
  for (const char* device : {"usbDevice0", "usbDevice1", "usbDevice6", "usbDevice7"})
    EXPECT_EQ(outcomeOf(testOf(machine, device, "rootHubTest")), "passed") << device;
  operatorfixture::Operator op(machine.component);
  EXPECT_EQ(outcomeOf(testOf(machine, "usbDevice1", "descTest"), "PortChk='1' usbCtrlnum='2' usbPortnum='3'"), "passed");
  EXPECT_EQ(outcomeOf(testOf(machine, "usbDevice1", "descTest"), "usbLoopback='1'"), "passed");
  EXPECT_TRUE(op.questions.empty());
}

}  // namespace
