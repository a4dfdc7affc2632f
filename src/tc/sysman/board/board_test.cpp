// The board's devices against a simulated machine of each test's own: the CMOS RAM behind the kernel
// driver, port 61h, the firmware variables over the simulated management controller.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "debugcapture.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/machine/sim_devices.h"
#include "platform/os/clock.h"
#include "common/process/devicehold.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/sysman/board/cmosdevice.h"
#include "tc/sysman/board/lcddevice.h"
#include "tc/sysman/board/motherboard.h"
#include "tc/sysman/board/postcodes.h"
#include "tc/sysman/board/postdevice.h"
#include "tc/sysman/sysmantestcomponent.h"
#include "tc/sysman/sysmantestmachine.h"
#include "slowclock.h"
#include "testsupport.h"
#include "vm/hardware/cmos.h"
#include "vm/hardware/drivertestsupport.h"
#include "vm/hardware/dvm.h"
#include "vm/health/healthsimmachine.h"
#include "vm/ipmi/ipmi.h"
#include "vm/ipmi/machinebmc.h"

namespace {

char* ignoreReport(const char*) { return nullptr; }

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// 128 CMOS bytes: register D at 0Dh as given, index i >= 0Eh holds i, so every byte is told apart.
std::string cmosBytes(std::uint8_t registerD) {
  std::string text;
  for (int i = 0; i < 128; ++i) text += formatString("%02X ", i == 0x0D ? registerD : (i < 0x0D ? 0 : i));
  return text;
}

class Board : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(cwd_.path);
    vm::detail::resetDiagConfigForTests();
    currentTestComponent = &component_;
    component_.SetCallback(&ignoreReport);
  }
  void TearDown() override {
    currentTestComponent = nullptr;
    machine_.reset();
    platform::setMachineBmc(nullptr);
    vm::detail::resetIpmiForTests();
    vm::detail::resetHardwareSummaryLibraryForTests();
    std::filesystem::current_path(previous_);
    vm::detail::resetDiagConfigForTests();
  }
  // The description's sections inside <machine>; the kernel driver runs, writes are logged.
  void describe(const std::string& sections, bool recordWrites = true) {
    machine_.reset();
    std::filesystem::remove(cwd_.file("diagconfig.xml"));
    vm::detail::resetDiagConfigForTests();
    machine_ = std::make_unique<healthtest::Machine>(std::string("<machine><kernelDriver recordWrites='") +
                                                     (recordWrites ? "1" : "0") + "'/>" + sections + "</machine>");
    drivertest::runKernelDriver();
    // The controller is found through the hardware summary's PCI list.
    drivertest::useStandInPciSummary("");
    platform::setMachineBmc(vm::loadMachineBmc(machine_->path));
    vm::detail::resetIpmiForTests();
  }
  void factory() {
    testsupport::writeTextFile(cwd_.file("diagconfig.xml"), "<diagConfig><factory/></diagConfig>");
    vm::detail::resetDiagConfigForTests();
  }
  static std::string state(const char* item) {
    std::string content;
    platform::readMachineState(platform::currentWriteDirectory(), item, content);
    return content;
  }
  // "passed", or the failure's error caption.
  static std::string outcome(::Test& test) {
    XmlObject command("<runTest retries='0'/>");
    XmlObject result(test.Run(command));
    if (result.getAttribute("currentState") == "passed") return "passed";
    const XmlObject* error = std::as_const(result).selectNode("error");
    return error ? error->getAttribute("caption") : result.toString();
  }

  testsupport::TempDir cwd_{"boardcwd"};
  std::filesystem::path previous_;
  SysManTestComponent component_;
  std::unique_ptr<healthtest::Machine> machine_;
};

TEST_F(Board, TheBatteryIsJudgedByBitSevenOfRegisterD) {
  const struct {
    const char* cmos;
    const char* outcome;
  } cases[] = {
      {"", "passed"},  // register D 80h
      {"", "CMOS Battery Test"},
      {" fault='failReads'", "CMOS Battery Test"},
  };
  const std::uint8_t registerD[] = {0x80, 0x7F, 0x80};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    describe("<cmos bytes='" + cmosBytes(registerD[i]) + "'" + cases[i].cmos + "/>");
    CMOSDevice device("CMOS");
    CMOSBatteryTest test(&device);
    EXPECT_EQ(outcome(test), cases[i].outcome);
  }
}

TEST_F(Board, ThePatternTestPutsTheContentsBackAndWritesOnlyUnprotectedBytes) {
  describe("<cmos bytes='" + cmosBytes(0x80) + "'/>");
  CMOSDevice device("CMOS");
  CMOSRandomPatternTest test(&device);
  EXPECT_EQ(outcome(test), "passed");
  std::vector<std::uint8_t> after;
  ASSERT_TRUE(platform::parseStateHexText(state("cmos"), after));
  ASSERT_EQ(after.size(), 128u);
  for (int i = 0x0E; i < 128; ++i) EXPECT_EQ(after[i], i) << i;
  // 60 random bytes, then the same 60 indexes restored.
  const std::vector<std::string> writes = lines(state(platform::driverWritesItem));
  ASSERT_EQ(writes.size(), 120u) << state(platform::driverWritesItem);
  for (std::size_t k = 0; k < writes.size(); ++k) {
    unsigned index = 0, value = 0;
    ASSERT_EQ(std::sscanf(writes[k].c_str(), "cmos %x %x", &index, &value), 2) << writes[k];
    EXPECT_FALSE(IsCmosByteProtected(static_cast<std::uint16_t>(index))) << writes[k];
    if (k >= 60) {
      EXPECT_EQ(value, index) << writes[k];
    }
  }
}

TEST_F(Board, APatternTestAfterAKilledOnePutsBackTheContentsThatOneFound) {
  // A host killed between the pattern and the restore left the pattern in the unprotected bytes and the
  // contents it found (index i holds i) in the write directory. The first image fills the protection table.
  const CmosImage protection(0x0E, 0x7F);
  std::string pattern;
  for (int i = 0; i < 128; ++i)
    pattern += formatString("%02X ", i == 0x0D ? 0x80 : (i < 0x0E ? 0 : (IsCmosByteProtected(i) ? i : 0xA5)));
  // Kept: the contents found, then the random bytes the killed run wrote (A5 where not protected).
  std::string found, random, other;
  for (int i = 0x0E; i < 128; ++i) {
    found += formatString("%02x", i);
    random += formatString("%02x", IsCmosByteProtected(i) ? i : 0xA5);
    other += formatString("%02x", IsCmosByteProtected(i) || i != 0x20 ? (IsCmosByteProtected(i) ? i : 0xA5) : 0x11);
  }
  const struct {
    std::string kept;
    const char* fault;
    const char* outcome;
    int unprotected;  // what the unprotected bytes hold after the run; -1: their own index
  } cases[] = {
      {found + random + "\n", "", "passed", -1},
      // Unreadable kept contents are passed over: the RAM as read is all there is.
      {"zz\n", "", "passed", 0xA5},
      {found.substr(2) + random + "\n", "", "passed", 0xA5},
      // A RAM written since the kill (a byte neither found nor random) is not the killed run's to undo.
      {found + other + "\n", "", "passed", 0xA5},
      // Contents that could not be put back stay kept for the next run, and nothing else is written.
      {found + random + "\n", "failWrites", "CMOS RAM rd/wr/cmp test", 0xA5},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept + c.fault);
    describe("<cmos bytes='" + pattern + "' fault='" + c.fault + "'/>");
    CMOSDevice device("CMOS");
    CMOSRandomPatternTest test(&device);
    const std::string kept =
        platform::joinPath(platform::currentWriteDirectory(), "boardbench.cmos." + device.GetName());
    ASSERT_TRUE(platform::writeFileAtomic(kept, c.kept, 0600, false));
    EXPECT_EQ(outcome(test), c.outcome);
    for (int i = 0x0E; i < 128; ++i)
      EXPECT_EQ(ReadCmosByte(static_cast<std::uint16_t>(i)), IsCmosByteProtected(i) || c.unprotected < 0 ? i : c.unprotected) << i;
    std::string left;
    if (std::string(c.fault) == "failWrites") {
      ASSERT_TRUE(platform::readFile(kept, left));
      EXPECT_EQ(left, c.kept);
    } else {
      EXPECT_FALSE(std::filesystem::exists(kept));
    }
  }
}

TEST_F(Board, AFaultyRamFailsThePatternTestAndIsNeverLeftWithTheRandomBytes) {
  const struct {
    const char* fault;
    std::size_t writes;   // 0: nothing written; 120: pattern and restore
    const char* logLine;
  } cases[] = {
      {"stuck", 120, "Written buffer does not match random buffer\n"},
      {"unstable", 0, "Saved Buffer does not match original\n"},
      {"failReads", 0, "Unable to read the CMOS contents\n"},
      {"failWrites", 0, "WriteCmosKernel failed with status 32\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fault);
    describe(std::string("<cmos bytes='") + cmosBytes(0x80) + "' fault='" + c.fault + "'/>");
    CMOSDevice device("CMOS");
    CMOSRandomPatternTest test(&device);
    std::string result;
    const std::string log = testsupport::debugOutputOf([&] { result = outcome(test); });
    EXPECT_EQ(result, "CMOS RAM rd/wr/cmp test");
    EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
    EXPECT_EQ(lines(state(platform::driverWritesItem)).size(), c.writes);
    EXPECT_EQ(state("cmos"), "");
  }
}

TEST_F(Board, TheNmiPortFailsOnBitSevenOnly) {
  const struct {
    const char* value;
    const char* outcome;
  } cases[] = {{"0x40", "passed"}, {"0x80", "NMI memory error"}, {"0xC0", "NMI memory error"}, {"0x00", "passed"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    describe(std::string("<ioPorts><port address='0x61' value='") + c.value + "'/></ioPorts>");
    MotherBoardDevice board("MotherBoard");
    NMIPortTest test(&board);
    EXPECT_EQ(outcome(test), c.outcome);
  }
}

TEST_F(Board, TheMotherboardReportsTheC2SteppingInTheFactoryOnly) {
  const struct {
    bool inFactory;
    const char* variable;
    bool property;
  } cases[] = {{true, "01", true}, {true, "02", false}, {false, "01", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.variable) + (c.inFactory ? " factory" : ""));
    describe(std::string("<healthDriver/><bmc imb='yes'><variable name='JXHSRID' bytes='") + c.variable +
             "'/></bmc>");
    if (c.inFactory) factory();
    MotherBoardDevice board("MotherBoard");
    XmlObject element(board.Discover(false));
    const XmlObject* revision = std::as_const(element).selectNode("property", "@name='IntelIOHRevision'");
    ASSERT_EQ(revision != nullptr, c.property) << element.toString();
    if (revision) {
      EXPECT_EQ(revision->getAttribute("value"), "C2 Stepping");
    }
    EXPECT_EQ(element.getAttribute("caption"), "Motherboard");
    ASSERT_NE(board.FindTest("NMIPortTest"), nullptr);
    EXPECT_FALSE(board.FindTest("NMIPortTest")->LocksDevice());
  }
}

TEST(PostCodes, RawCodesDecodeToTheShownNumberTextAndCategory) {
  const struct {
    std::uint32_t raw;
    std::uint32_t display;
    const char* text;
    const char* category;
  } cases[] = {
      {11, 201, "Memory data error", "POST EV type 201-Data Error"},
      {166, 222, "Processor bus disabled", "POST EV type 200-Memory"},
      {161, 1609, nullptr, "POST EV type 1600-Fan,Power Supply"},
      {17, 1818, nullptr, "POST EV type 1800-Drive Array Cache Module"},
      {4, 101, "System ROM error", "POST EV type 100-ROM and System Board"},
      {5, 101, "I/O ROM error", "POST EV type 100-ROM and System Board"},
      {18, 0xFFFF, "Unknown post error - 12h", "POST problem reported"},
      {255, 0xFFFF, "Unknown post error - ffh", "POST problem reported"},
      {0, 0xFFFF, "Unknown post error - 00h", "POST problem reported"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.raw);
    const DecodedPostError decoded = DecodePostError(c.raw);
    EXPECT_EQ(decoded.displayCode, c.display);
    if (c.text) {
      EXPECT_EQ(decoded.text, c.text);
    }
    EXPECT_EQ(TranslatePostError(decoded.displayCode), c.category);
  }
  EXPECT_EQ(DecodePostError(33).displayCode, DecodePostError(35).displayCode);
  EXPECT_EQ(DecodePostError(33).text, DecodePostError(35).text);
  EXPECT_EQ(DecodePostError(40).displayCode, 207u);
  EXPECT_NE(DecodePostError(40).text, DecodePostError(33).text);
  EXPECT_EQ(DecodePostError(7).text, DecodePostError(39).text);
  EXPECT_NE(DecodePostError(7).displayCode, DecodePostError(39).displayCode);
  int known = 0;
  for (std::uint32_t raw = 0; raw < 256; ++raw) known += DecodePostError(raw).displayCode != 0xFFFF ? 1 : 0;
  EXPECT_EQ(known, 174);
}

// The EV branch: each case a firmware variable and an ignore list in the current directory.
TEST_F(Board, InTheFactoryTheFirstUnignoredEvByteFailsTheTest) {
  const struct {
    const char* bytes;
    const char* ignore;  // ignorepost.xml, "" for none
    const char* caption;
    const char* text;
  } cases[] = {
      {"00 0B", "", "passed", ""},
      {"0B 00 05", "", "POST EV type 201-Data Error", "ev post error 201 -- Memory data error"},
      {"12", "", "POST problem reported", "evstring jxhpms held value: 18"},
      {"12", "<list><IgnorePOST><EV><error type='raw' value='18'/></EV></IgnorePOST></list>", "passed", ""},
      {"12", "<list><IgnorePOST><EV><error type='display' value='65535'/></EV></IgnorePOST></list>", "passed", ""},
      {"04 05 0B", "<list><IgnorePOST><EV><ERROR TYPE='Display' value='101'/></EV></IgnorePOST></list>",
       "POST EV type 201-Data Error", "ev post error 201 -- Memory data error"},
      {"12", "<IgnorePOST><EV><error type='raw' value='18'/></EV></IgnorePOST>", "POST problem reported",
       "evstring jxhpms held value: 18"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.bytes) + " " + c.ignore);
    describe(std::string("<healthDriver/><bmc imb='yes'><variable name='JXHPMS' bytes='") + c.bytes + "'/></bmc>");
    factory();
    std::filesystem::remove(cwd_.file("ignorepost.xml"));
    if (*c.ignore) testsupport::writeTextFile(cwd_.file("ignorepost.xml"), c.ignore);
    POSTDevice device("POST");
    POSTTest test(&device);
    XmlObject command("<runTest/>");
    try {
      EXPECT_TRUE(test.DoRun(command));
      EXPECT_STREQ(c.caption, "passed");
    } catch (const ZunError& error) {
      EXPECT_EQ(error.caption, c.caption);
      EXPECT_EQ(error.text, c.text);
    }
  }
}

// An ignore list that is there but unusable fails the test with its name and why, never as no list; an
// empty one is no list.
TEST_F(Board, AnUnusableIgnoreListIsNamedForWhatItIs) {
  describe("<healthDriver/><bmc imb='yes'><variable name='JXHPMS' bytes='12'/></bmc>");
  factory();
  namedfiletest::Places places(false);
  namedfiletest::expectEachCaseNamed(
      places, "ignorepost.xml",
      [] {
        POSTDevice device("POST");
        POSTTest test(&device);
        XmlObject command("<runTest/>");
        try {
          return test.DoRun(command) ? std::string("passed") : std::string("false");
        } catch (const ZunError& error) {
          return error.caption + ": " + error.text;
        }
      },
      "Improper XML file", "POST problem reported: evstring jxhpms held value: 18", false, true);
}

// The log branch, on a log the test gives.
class FixedLogPostTest : public POSTTest {
 public:
  using POSTTest::POSTTest;
  std::string GetImlXml() override { return log; }
  std::string log;
};

TEST_F(Board, OutsideTheFactoryTheFirstUnexemptPostEntryOfTheLogFails) {
  const auto entry = [](const char* cls, const char* severity, const char* error, const char* message) {
    std::string properties = formatString("<property name='severity' value='%s'/><property name='message' value='%s'/>",
                                          severity, message);
    if (*error) properties += formatString("<property name='Error' value='%s'/>", error);
    return formatString("<structure class='%s'>%s</structure>", cls, properties.c_str());
  };
  const struct {
    std::string log;
    const char* message;  // "" passes
  } cases[] = {
      {entry("POST", "Repaired", "11", "a"), ""},
      {entry("POST", "Critical", "85", "b"), ""},
      {entry("post", "Critical", "11", "c"), ""},
      {entry("POST", "Critical", "11", "d") + entry("POST", "Critical", "12", "e"), "d"},
      // Without a number nothing exempts the entry, and the run does not end in a parse error.
      {entry("POST", "Caution", "", "POST Error: 1785-Drive Array not Configured"),
       "POST Error: 1785-Drive Array not Configured"},
      {entry("POST", "Repaired", "", "f"), ""},
  };
  describe("");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.log);
    POSTDevice device("POST");
    FixedLogPostTest test(&device);
    test.log = "<iml>" + c.log + "</iml>";
    XmlObject command("<runTest/>");
    try {
      EXPECT_TRUE(test.DoRun(command));
      EXPECT_STREQ(c.message, "");
    } catch (const ZunError& error) {
      EXPECT_EQ(error.caption, "POST problem reported");
      EXPECT_EQ(error.text, c.message);
    }
  }
}

TEST_F(Board, TheDevicesListTheirTestsWithTheCatalogFlags) {
  describe("");
  CMOSDevice cmos("CMOS");
  XmlObject element(cmos.Discover(true));
  std::vector<const XmlObject*> tests = std::as_const(element).selectNodes("test");
  ASSERT_EQ(tests.size(), 2u) << element.toString();
  EXPECT_EQ(tests[0]->getAttribute("name"), "cmosBatteryTest");
  EXPECT_EQ(tests[1]->getAttribute("name"), "cmosRandomPatternTest");
  EXPECT_EQ(element.getAttribute("caption"), "CMOS Device");
  EXPECT_TRUE(cmos.FindTest("cmosRandomPatternTest")->LocksDevice());
  EXPECT_FALSE(cmos.FindTest("cmosBatteryTest")->LocksDevice());
  POSTDevice post("POST");
  XmlObject postElement(post.Discover(true));
  EXPECT_EQ(postElement.getAttribute("description"), "Virtual device for detecting POST errors");
  ASSERT_NE(post.FindTest("POSTTest"), nullptr);
  EXPECT_TRUE(post.FindTest("POSTTest")->LocksDevice());
}

std::vector<std::string> reports;
char* keepReport(const char* text) {
  reports.emplace_back(text);
  return nullptr;
}

// The display module: the test's outcome, its warning, the progress the front end saw and what the
// panel kept, for each way a panel answers.
TEST_F(Board, TheModuleTestLoadsThePanelAndWaitsForItsButtons) {
  const std::string pushed = "User failed to push LCD buttons within 30 seconds.";
  const std::string stopped = "The LCD panel stopped raising its ready flag.";
  const struct {
    const char* name;
    const char* panel;
    std::uint32_t deviceType;
    const char* state;
    std::string caption, text;
    unsigned words;                       // the panel took
    std::vector<std::uint32_t> progress;  // the percentages reported
    bool loaded;
  } cases[] = {
      {"buttons pushed", "type='2' buttonsAfterMs='0'", 2, "passed", "", "", 5129, {19, 50, 75}, true},
      {"a type 1 panel restored", "type='1' buttonsAfterMs='0'", 1, "passed", "", "", 5129, {19, 50, 75}, true},
      {"header refused", "type='2' buttonsAfterMs='0' fault='ack' ack='0xFF'", 2, "failed", "Test Failed", "", 3,
       {19, 50}, false},
      {"no buttons", "type='2'", 2, "failed", pushed, "", 5129, {19, 50, 75}, true},
      // Ready lost mid-download: the download stops at the word the panel did not take.
      {"ready lost", "type='2' buttonsAfterMs='0' fault='readyLostAfter' readyLostAfter='100'", 2, "failed",
       "Test Failed", stopped, 100, {19}, false},
      // Ready lost after the last word: a status F1h without the flag is no answer.
      {"F1h not ready", "type='2' buttonsAfterMs='0' fault='readyLostAfter' readyLostAfter='5129'", 2, "failed",
       "Test Failed", stopped, 5129, {19, 50, 75}, true},
      {"never ready", "type='2' fault='neverReady'", 2, "failed", "Test Failed", stopped, 0, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    describe(std::string("<lcdPanel ") + c.panel + "/>", false);
    std::filesystem::remove(std::filesystem::path(platform::currentWriteDirectory()) / "lcd-image");
    LCDDevice made("LCD");
    made.lcdType = c.deviceType;
    // Through the component's state file, as a later process has it.
    std::unique_ptr<Persistent> copy(made.Clone());
    LCDDevice& device = dynamic_cast<LCDDevice&>(*copy);
    optstream stored;
    made.Serialize(stored, true, 0);
    LCDDevice restored;
    iptstream readBack(stored.buffer(), iptstream::memory);
    restored.Serialize(readBack, false, 0);
    EXPECT_EQ(restored.lcdType, c.deviceType);
    device.lcdType = restored.lcdType;
    ModuleTest test(&device);
    reports.clear();
    component_.SetCallback(&keepReport);
    const std::uint32_t start = platform::tickCountMs();
    XmlObject command("<runTest retries='0'/>");
    const XmlObject result(test.Run(command));
    const std::uint32_t took = platform::tickCountMs() - start;
    component_.SetCallback(&ignoreReport);
    EXPECT_EQ(result.getAttribute("currentState"), c.state) << result.toString();
    EXPECT_EQ(platform::sim::detail::lcdPanelWordsForTests(), c.words);
    const XmlObject* output = result.selectNode("output");
    // A failure's reason is a warning element of the output, never its markup as text.
    const XmlObject* warning = output ? output->selectNode("warning") : nullptr;
    EXPECT_EQ(output ? output->getText().find("warning") : std::string::npos, std::string::npos) << result.toString();
    EXPECT_EQ(warning ? warning->getAttribute("caption") : "", c.caption) << result.toString();
    if (!c.caption.empty()) {
      ASSERT_NE(warning, nullptr) << result.toString();
      EXPECT_EQ(warning->getText(), c.text) << result.toString();
    }
    if (c.caption == pushed) {
      EXPECT_GE(took, 29000u) << "30 seconds on the scaled clock";
    }
    std::vector<std::uint32_t> progress;
    for (const std::string& report : reports) {
      const XmlObject status(report);
      const std::string percent = status.getAttribute("percentComplete");
      if (!percent.empty() && percent != "0" && percent != "100" &&
          (progress.empty() || progress.back() != std::stoul(percent)))
        progress.push_back(static_cast<std::uint32_t>(std::stoul(percent)));
    }
    EXPECT_EQ(progress, c.progress);
    const std::string kept = state("lcd-image");
    if (c.loaded) {
      const auto& image = lcdFirmwareImage();
      EXPECT_EQ(kept, std::string(image.begin(), image.end()));
      EXPECT_EQ(kept.substr(0, 2), "\x55\xAA");
    } else {
      EXPECT_EQ(kept, "");
    }
  }
}

// The operator's 30 seconds are counted on the clock's 64-bit count: a wait that begins just before the
// 32-bit tick count wraps (every 49.7 days, every 43 ms on this clock, a hundred thousand times fast)
// still gives them all, rather than ending at the wrap with the seconds since its start taken for more
// than 30.
TEST_F(Board, TheWaitForTheLcdButtonsOutlastsTheTickCountsWrap) {
  if (!testsupport::runsOnClock("0.00001", "Board.TheWaitForTheLcdButtonsOutlastsTheTickCountsWrap")) return;
  describe("<lcdPanel type='2'/>", false);
  LCDDevice device("LCD");
  device.lcdType = 2;
  ModuleTest test(&device);
  // Ten to twenty seconds before the wrap.
  for (std::uint32_t tick = platform::tickCountMs(); tick < 0xFFFFFFFFu - 20000 || tick >= 0xFFFFFFFFu - 10000;)
    tick = platform::tickCountMs();
  const std::uint64_t start = platform::scaledCountMs();
  EXPECT_EQ(device.WaitForLcdButtons(test), LCDDevice::Outcome::refused);
  EXPECT_GE(platform::scaledCountMs() - start, 29000u) << "ms of the 30 seconds";
}

// A run canceled while it loads the panel or waits for the buttons ends canceled once the image is
// sent whole, rather than waiting out the operator's 30 seconds (the host gives a canceled command up
// after 10).
Test* cancelOnReport = nullptr;
std::string cancelAtPercent;
// When the wait for the buttons began (its report, 75 %): the image's download before it takes what the
// machine gives it, which a fast clock turns into many scaled seconds on a loaded machine.
std::uint64_t buttonWaitFrom = 0;
char* cancelAtReport(const char* text) {
  const std::string percent = XmlObject(text).getAttribute("percentComplete");
  if (percent == "75") buttonWaitFrom = platform::scaledCountMs();
  if (cancelOnReport && percent == cancelAtPercent) cancelOnReport->Cancel();
  return nullptr;
}

TEST_F(Board, AModuleTestCanceledWhileItLoadsOrWaitsEndsAtOnce) {
  const struct {
    const char* name;
    const char* percent;  // the report the cancel comes with
  } cases[] = {{"loading", "19"}, {"waiting for the buttons", "75"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    describe("<lcdPanel type='2'/>", false);
    LCDDevice device("LCD");
    ModuleTest test(&device);
    cancelOnReport = &test;
    cancelAtPercent = c.percent;
    component_.SetCallback(&cancelAtReport);
    buttonWaitFrom = 0;
    XmlObject command("<runTest retries='0'/>");
    const XmlObject result(test.Run(command));
    ASSERT_NE(buttonWaitFrom, 0u) << "the wait for the buttons never began";
    const std::uint64_t took = platform::scaledCountMs() - buttonWaitFrom;
    component_.SetCallback(&ignoreReport);
    cancelOnReport = nullptr;
    EXPECT_EQ(result.getAttribute("currentState"), "canceled") << result.toString();
    EXPECT_EQ(result.selectNode("output/warning"), nullptr) << result.toString();
    EXPECT_LT(took, 29000u) << "ms of the wait for the buttons on the scaled clock";
    EXPECT_EQ(platform::sim::detail::lcdPanelWordsForTests(), 5129u) << "the whole image";
  }
}

// The panel's reset and download are port writes a second process's run would mix into this one's: a
// run finding the panel held by another job's run touches no port.
TEST_F(Board, AModuleTestFindingThePanelHeldElsewhereLeavesItAlone) {
  describe("<lcdPanel type='2' buttonsAfterMs='0'/>", false);
  std::filesystem::remove(std::filesystem::path(platform::currentWriteDirectory()) / "lcd-image");
  LCDDevice device("LCD");
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &device));
  ModuleTest test(&device);
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::expectRefusedInUse(test));
  EXPECT_EQ(state("lcd-image"), "");
}

TEST_F(Board, TheDisplayModuleIsIdentifiedWithItsInteractiveTest) {
  describe("");
  LCDDevice lcd("LCD");
  lcd.SetDescription("IMD Module");
  XmlObject element(lcd.Discover(false));
  EXPECT_EQ(element.getAttribute("class"), "LCD");
  EXPECT_EQ(element.getAttribute("caption"), "IMD Module");
  EXPECT_EQ(element.getAttribute("description"), "IMD Module");
  const XmlObject* test = std::as_const(element).selectNode("test");
  ASSERT_NE(test, nullptr) << element.toString();
  EXPECT_EQ(test->getAttribute("name"), "ModuleTest");
  EXPECT_EQ(test->getAttribute("interactive"), "1") << test->toString();
  EXPECT_TRUE(lcd.FindTest("ModuleTest")->LocksDevice());
  EXPECT_EQ(lcdFirmwareImage().size(), 5127u);
}

// Every constructor gives the panel type 2: a copy takes the name and tests, never a restored type.
TEST(LcdDevice, ACopyAndAnAssignedOneHoldTypeTwo) {
  LCDDevice restored("LCD");
  restored.lcdType = 1;
  std::unique_ptr<Persistent> clone(restored.Clone());
  ASSERT_NE(clone, nullptr);
  EXPECT_EQ(dynamic_cast<LCDDevice&>(*clone).lcdType, 2u);
  EXPECT_EQ(dynamic_cast<LCDDevice&>(*clone).GetName(), restored.GetName());
  LCDDevice assigned("LCD");
  assigned.Assign(restored);
  EXPECT_EQ(assigned.lcdType, 2u);
}

}  // namespace
