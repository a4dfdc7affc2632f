#include "tc/usb/factory/factorytests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "platform/process/command_runner.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_sim.h"
#include "platform/storage/volume_files.h"
#include "platform/usb/machine_usb.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/usb/component/usbcomponent_fixture.h"
#include "tc/usb/factory/filewritecomparetest.h"
#include "dmidecode.h"
#include "slowclock.h"
#include "vm/usb/usbhostcontroller.h"

namespace {

using usbcomponenttest::outcomeOf;
using usbcomponenttest::UsbMachine;

// The warnings' captions of a run's report.
std::vector<std::string> warningsOf(::Test& test, const std::string& attributes = "") {
  XmlObject command("<runTest retries='0' " + attributes + "/>");
  const XmlObject result(test.Run(command));
  std::vector<std::string> captions;
  // Elements of the output: markup written into its text would show there escaped.
  for (const XmlObject* warning : result.selectNodes("output/warning", "")) captions.push_back(warning->getAttribute("caption", ""));
  EXPECT_EQ(result.getValue("output", "", false).find("warning"), std::string::npos) << result.toString();
  return captions;
}

// A controller with two loopback boards and a board of the other kind, on an enhanced root hub.
platform::UsbController testBoards() {
  platform::UsbController hc = usbtest::controller("USB#ROOT_HUB20#4&1", 4);
  const char* ids[] = {"USB\\VID_0547&PID_1002\\5", "USB\\VID_0547&PID_1002\\6", "USB\\VID_04B4&PID_8613\\7"};
  for (std::uint32_t i = 0; i < 3; ++i) {
    platform::UsbDevice board = usbtest::device(i + 1, "testboard.bin", "USB Loopback Test Board");
    board.instanceId = ids[i];
    hc.devices.push_back(board);
  }
  return hc;
}

struct FactoryLine : UsbMachine {
  FactoryLine() : UsbMachine(true) {
    add(testBoards(), "Standard Enhanced PCI to USB Host Controller");
    id();
  }
  ::Test& test(const char* name) { return *component.FindDevice("usbDevice0")->FindTest(name); }
  void testerList(const std::string& text) { testsupport::writeTextFile(cwd.file("usbtesternm.xml"), text); }
};

TEST(UsbLoopbackTest, TheBoardsCountedMustBeTheNumberExpected) {
  const struct {
    const char* parameters;
    const char* outcome;
  } cases[] = {
      {"numberdevices='3'", "passed"},
      {"", "Number of USB keys found did not match expected number of USB keys to be tested|found: 3"},
      {"numberdevices='2'", "Number of USB keys found did not match expected number of USB keys to be tested|found: 3"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    FactoryLine line;
    operatorfixture::Operator op(line.component);
    EXPECT_EQ(outcomeOf(line.test("usbLoopbackTest"), c.parameters), c.outcome);
    // A count that does not match is shown to the operator first.
    if (std::string(c.outcome) == "passed") {
      EXPECT_TRUE(op.questions.empty());
    } else {
      ASSERT_EQ(op.questions.size(), 1u);
      EXPECT_EQ(op.questions[0], std::string("Verify USB Loopback is installed in... Found=3  Expected=") +
                                     (c.parameters[0] ? "2" : "0"));
    }
  }
}

// Canceled at the count question, the run ends without the 10 s wait behind it, which alone would use
// up the host's grace after a cancel; the count it measured stays its error. On a clock of 0.1 the wait
// is a real second, so a loaded machine's run after the answer stays well inside it.
TEST(UsbLoopbackTest, ACancelAtTheCountQuestionSkipsTheWait) {
  if (!testsupport::runsOnClock("0.1", "UsbLoopbackTest.ACancelAtTheCountQuestionSkipsTheWait")) return;
  FactoryLine line;
  ::Test& test = line.test("usbLoopbackTest");
  std::uint64_t answered = 0;
  operatorfixture::Operator op(line.component, [&](const operatorfixture::Question&) {
    test.Cancel();
    answered = platform::scaledCountMs();
    return 0;
  });
  EXPECT_EQ(outcomeOf(test, "numberdevices='2'"),
            "Number of USB keys found did not match expected number of USB keys to be tested|found: 3");
  EXPECT_LT(platform::scaledCountMs() - answered, 10000u);
  EXPECT_EQ(op.questions.size(), 1u);
}

TEST(UsbTesterTests, TheDisableTestSwitchesOffTheListedBoardsAndTheEnableTestBringsThemBack) {
  FactoryLine line;
  line.testerList(
      "<UsbTesterNames><DevconDirName>tools\\devcon</DevconDirName>"
      "<Type><Name>Loopback</Name><VID>VID_0547</VID></Type></UsbTesterNames>");
  EXPECT_EQ(outcomeOf(line.test("usbTesterDisableTest")), "passed");
  EXPECT_TRUE(platform::usbDeviceDisabled("USB\\VID_0547&PID_1002\\5"));
  EXPECT_TRUE(platform::usbDeviceDisabled("USB\\VID_0547&PID_1002\\6"));
  EXPECT_FALSE(platform::usbDeviceDisabled("USB\\VID_04B4&PID_8613\\7"));
  // Switched off, the two boards have left the device tree: one is counted.
  line.install();
  EXPECT_EQ(USBHostController::CountUsb20TestDevices(), 1);
  EXPECT_EQ(outcomeOf(line.test("usbTesterEnableTest")), "passed");
  EXPECT_FALSE(platform::usbDeviceDisabled("USB\\VID_0547&PID_1002\\5"));
  line.install();
  EXPECT_EQ(USBHostController::CountUsb20TestDevices(), 3);
}

TEST(UsbTesterTests, EachPassRunsEveryQueryAndOneCommandPerMatchingDevice) {
  FactoryLine line;
  line.testerList(
      "<UsbTesterNames><DevconDirName>\\tools\\devcon\\</DevconDirName>"
      "<Type><Name>Loopback</Name><VID>VID_0547</VID></Type>"
      "<Type><Name>Board</Name><VID>VID_04B4</VID></Type></UsbTesterNames>");
  std::vector<std::vector<std::string>> ran;
  platform::CommandRunner previous = platform::setCommandRunner([&ran](const platform::CommandRequest& r) {
    ran.push_back(r.argv);
    return 0;
  });
  EXPECT_EQ(outcomeOf(line.test("usbTesterDisableTest")), "passed");
  EXPECT_EQ(outcomeOf(line.test("usbTesterEnableTest")), "passed");
  platform::setCommandRunner(previous);
  // Three boards counted: three passes, each disabling the two loopback boards and the other board.
  const std::vector<std::string> loopback = {"\\tools\\devcon\\devcon.exe", "disable", "@USB\\VID_0547*"};
  const std::vector<std::string> other = {"\\tools\\devcon\\devcon.exe", "disable", "@USB\\VID_04B4*"};
  std::vector<std::vector<std::string>> expected;
  for (int pass = 0; pass < 3; ++pass) expected.insert(expected.end(), {loopback, loopback, other});
  expected.push_back({"\\tools\\devcon\\devcon.exe", "enable", "@usb\\vid_*"});
  EXPECT_EQ(ran, expected);
}

TEST(UsbTesterTests, WhatTheListLacksIsAWarningAndNeverAFailure) {
  const struct {
    const char* list;  // null: no list
    const char* test;
    std::vector<std::string> warnings;
  } cases[] = {
      {nullptr, "usbTesterDisableTest", {"Tester list not loaded"}},
      {nullptr, "usbTesterEnableTest", {"Tester list not loaded"}},
      {"<Other><DevconDirName>tools</DevconDirName><Type><Name>Loopback</Name><VID>VID_0547</VID></Type></Other>",
       "usbTesterDisableTest", {"Tester list not used"}},
      // The enable test does not look at the root's name.
      {"<Other><DevconDirName>tools</DevconDirName></Other>", "usbTesterEnableTest", {}},
      // A directory that steps out of its place, or names another drive, runs nothing.
      {"<UsbTesterNames><DevconDirName>tools\\..\\..\\bin</DevconDirName></UsbTesterNames>", "usbTesterEnableTest",
       {"Device console not run"}},
      {"<UsbTesterNames><DevconDirName>D:\\tools</DevconDirName><Type><Name>Loopback</Name><VID>VID_0547</VID></Type>"
       "</UsbTesterNames>",
       "usbTesterDisableTest", {"Device console not run", "Device console not run", "Device console not run",
                                "Device console not run", "Device console not run", "Device console not run"}},
      {"<UsbTesterNames></UsbTesterNames>", "usbTesterEnableTest", {"Device console not run"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.test) + " " + (c.list ? c.list : "(no list)"));
    FactoryLine line;
    if (c.list) line.testerList(c.list);
    std::vector<std::vector<std::string>> ran;
    platform::CommandRunner previous = platform::setCommandRunner([&ran](const platform::CommandRequest& r) {
      ran.push_back(r.argv);
      return 0;
    });
    EXPECT_EQ(warningsOf(line.test(c.test)), c.warnings);
    platform::setCommandRunner(previous);
    if (!c.warnings.empty()) {
      EXPECT_TRUE(ran.empty());
    }
  }
}

TEST(UsbTesterTests, ANameWithQuotesOrBackslashesStaysInsideItsLiteral) {
  FactoryLine line;
  line.testerList(
      "<UsbTesterNames><DevconDirName>tools</DevconDirName>"
      "<Type><Name>Loop\" OR Name LIKE \"%</Name><VID>VID_0547</VID></Type>"
      "<Type><Name>Test\\Board</Name><VID>VID_0547</VID></Type></UsbTesterNames>");
  std::vector<std::vector<std::string>> ran;
  platform::CommandRunner previous = platform::setCommandRunner([&ran](const platform::CommandRequest& r) {
    ran.push_back(r.argv);
    return 0;
  });
  // Neither text is part of a board's name: nothing is switched, and no query was refused.
  EXPECT_EQ(warningsOf(line.test("usbTesterDisableTest")), std::vector<std::string>{});
  platform::setCommandRunner(previous);
  EXPECT_TRUE(ran.empty());
  EXPECT_EQ(usbtester::wqlLiteral("a\"b\\c"), "a\\\"b\\\\c");
}

TEST(UsbTesterTests, NoBoardFailsTheDisableTest) {
  UsbMachine machine(true);
  machine.add(usbtest::controller("USB#ROOT_HUB20#4&1", 2), "Standard Enhanced PCI to USB Host Controller");
  machine.id();
  EXPECT_EQ(outcomeOf(*machine.component.FindDevice("usbDevice0")->FindTest("usbTesterDisableTest")),
            "Could not find any USB 2.0 devices|");
}

// Another job's run holds the USB drive keys (a file write-compare reading back its copy): the tester
// tests switched the devices under it all the same, so its key left the port and the run failed with
// Device Not Connected. Each is refused in use and switches nothing.
TEST(UsbTesterTests, ARunFindingTheKeysHeldElsewhereSwitchesNothing) {
  for (const char* name : {"usbTesterDisableTest", "usbTesterEnableTest"}) {
    SCOPED_TRACE(name);
    FactoryLine line;
    line.testerList(
        "<UsbTesterNames><DevconDirName>tools\\devcon</DevconDirName>"
        "<Type><Name>Loopback</Name><VID>VID_0547</VID></Type></UsbTesterNames>");
    const bool enabling = std::string(name) == "usbTesterEnableTest";
    // The enable test finds the boards switched off, the disable test finds them on.
    if (enabling) {
      ASSERT_EQ(outcomeOf(line.test("usbTesterDisableTest")), "passed");
    }
    std::vector<std::vector<std::string>> ran;
    platform::CommandRunner previous = platform::setCommandRunner([&ran](const platform::CommandRequest& r) {
      ran.push_back(r.argv);
      return 0;
    });
    DeviceHold held;
    ASSERT_NO_FATAL_FAILURE(
        heldelsewhere::holdUnits(held, line.component.DeviceUnits(line.component.FindDevice("usbDevice0"))));
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::expectRefusedInUse(line.test(name)));
    platform::setCommandRunner(previous);
    EXPECT_TRUE(ran.empty());
    EXPECT_EQ(platform::usbDeviceDisabled("USB\\VID_0547&PID_1002\\5"), enabling);
  }
}

// The default machine's drive key, its FAT volume E on its blocks.
struct KeyLine : usbcomponenttest::DefaultUsbMachine {
  KeyLine() : DefaultUsbMachine(true) {}
  // The first controller; any controller offers the test.
  ::Test& test() { return *component.FindDevice("usbDevice0")->FindTest("FileWriteCompareTest"); }
  void reference(const std::string& text) { testsupport::writeTextFile(cwd.file("SSO.DAT"), text); }
  const platform::StorageTarget& key() {
    auto tree = platform::machineStorage();
    for (const platform::StorageTarget& t : tree->targets)
      if (!t.volumes.empty() && t.volumes[0].letter == 'E') return t;
    throw std::runtime_error("no key");
  }
};

TEST(FileWriteCompareTest, TheReferenceFileIsCopiedToTheKeyAndReadBack) {
  KeyLine line;
  std::string reference;
  for (int i = 0; i < 6000; ++i) reference += static_cast<char>('A' + i % 26);
  line.reference(reference);
  // A stale copy is deleted first.
  ASSERT_TRUE(platform::writeVolumeFile("\\\\.\\E:\\SSO.DAT", "stale", false));
  EXPECT_EQ(outcomeOf(line.test()), "passed");
  std::string copy;
  ASSERT_TRUE(platform::readVolumeFile("\\\\.\\E:\\SSO.DAT", copy));
  EXPECT_EQ(copy, reference);
  if (!dmidecode::installed("fsck.fat") || !dmidecode::installed("mtype")) GTEST_SKIP() << "dosfstools and mtools";
  // The partition's bytes, as the independent tools read them.
  const platform::StorageVolume& volume = line.key().volumes[0];
  std::vector<std::uint8_t> bytes(volume.blocks * 512);
  ASSERT_TRUE(platform::sim::readStoreBlocks(line.key(), volume.startBlock, volume.blocks, bytes.data()));
  const std::string image = line.cwd.file("key.img");
  dmidecode::writeBytes(image, bytes);
  int status = -1;
  const std::string checked = dmidecode::runTool({"fsck.fat", "-n", image}, &status);
  EXPECT_EQ(status, 0) << checked;
  EXPECT_EQ(dmidecode::runTool({"mtype", "-i", image, "::SSO.DAT"}), reference);
}

// With the key's write-protect tab set the copy is refused, and the copy a run left there before stays:
// the test passed on a key it could not write.
TEST(FileWriteCompareTest, AWriteProtectedKeyFailsTheCopy) {
  KeyLine line;
  line.reference("new reference");
  ASSERT_TRUE(platform::writeVolumeFile("\\\\.\\E:\\SSO.DAT", "earlier copy", false));
  ASSERT_TRUE(platform::sim::changeMedium(line.key(), platform::MediumChange::Protect));
  EXPECT_EQ(outcomeOf(line.test()), "File Copy Failure|failed for drive E");
  std::string copy;
  ASSERT_TRUE(platform::readVolumeFile("\\\\.\\E:\\SSO.DAT", copy));
  EXPECT_EQ(copy, "earlier copy");
  ASSERT_TRUE(platform::sim::changeMedium(line.key(), platform::MediumChange::Unprotect));
  EXPECT_EQ(outcomeOf(line.test()), "passed");
}

TEST(FileWriteCompareTest, TheCountTheFileAndTheRetrysPrompt) {
  const struct {
    const char* parameters;
    bool reference;
    const char* outcome;
  } cases[] = {
      {"numUSBdrives='2'", true, "Incorrect number of USB Devices|"},
      {"", false, "Could not locate files|Could not locate files: the reference file {file} cannot be read"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.parameters);
    KeyLine line;
    if (c.reference) line.reference("x");
    operatorfixture::Operator op(line.component);
    std::string outcome = c.outcome;
    if (const auto at = outcome.find("{file}"); at != std::string::npos)
      outcome.replace(at, 6, platform::absolutePath(line.cwd.file("SSO.DAT")));
    EXPECT_EQ(outcomeOf(line.test(), c.parameters), outcome);
    EXPECT_TRUE(op.questions.empty());
  }
  // A failed first try asks for the keys before the second.
  KeyLine line;
  line.reference("x");
  operatorfixture::Operator op(line.component);
  XmlObject command("<runTest retries='1' numUSBdrives='2'/>");
  const XmlObject result(line.test().Run(command));
  EXPECT_EQ(result.getAttribute("currentState", ""), "failed");
  // The framework names the try it asks before.
  EXPECT_EQ(op.questions, std::vector<std::string>{"Please insert the USB drive keys into unit (try #2)"});
}

// Another job's run of the test, through any controller, is copying to the keys: every run copies to
// every key, deleting the copy it finds first. A run beside it deleted that job's copy or found its
// own copy refused as already there, and failed a sound key with File Copy Failure or Read Data
// Failure; it is refused in use, before it touches a key.
TEST(FileWriteCompareTest, ARunFindingTheKeysHeldElsewhereTouchesNothing) {
  KeyLine line;
  line.reference("new reference");
  ASSERT_TRUE(platform::writeVolumeFile("\\\\.\\E:\\SSO.DAT", "the other job's copy", false));
  // The other controller's run: each controller offers the test.
  Device* other = nullptr;
  for (Device* device : line.component.DeviceList())
    if (device->GetName() != "usbDevice0" && device->FindTest("FileWriteCompareTest")) other = device;
  ASSERT_NE(other, nullptr);
  DeviceHold held;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(held, line.component.DeviceUnits(other)));
  const std::string outcome = outcomeOf(line.test());
  EXPECT_EQ(outcome.substr(0, outcome.find('|')), "Device in use") << outcome;
  std::string copy;
  ASSERT_TRUE(platform::readVolumeFile("\\\\.\\E:\\SSO.DAT", copy));
  EXPECT_EQ(copy, "the other job's copy");
}

// The operator puts the reference file in place at the retry's question and cancels the run there: the
// empty answer read as OK, so the canceled run went on to copy the file to the key and judge it.
TEST(FileWriteCompareTest, ACancelAtTheRetrysPromptEndsTheRunWithNothingCopied) {
  KeyLine line;
  operatorfixture::Operator op(line.component);
  op.onQuestion = [&] {
    line.reference("x");
    line.test().Cancel();
  };
  XmlObject command("<runTest retries='1'/>");
  const XmlObject result(line.test().Run(command));
  EXPECT_EQ(result.getAttribute("currentState", ""), "canceled");
  EXPECT_EQ(op.questions.size(), 1u);
  EXPECT_FALSE(platform::volumeFileExists("\\\\.\\E:\\SSO.DAT"));
}

}  // namespace
