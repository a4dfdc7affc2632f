// The indicator lights against a simulated server of each test's own: the health LEDs and the UID light
// on the management processor's LED bytes, the diagnostics panel on its LED port, the UID light switched
// through the management controller or the health driver. The operator answers from what the simulated
// lights show, and presses the UID buttons where the test asks.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/process/devicehold.h"
#include "common/text/zunerror.h"
#include "debugcapture.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/sysman/led_log.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/sysman/leds/healthleds.h"
#include "tc/sysman/leds/hvznboard.h"
#include "tc/sysman/leds/uid.h"
#include "tc/sysman/sysmantestcomponent.h"
#include "tc/sysman/sysmantestmachine.h"
#include "testsupport.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/portio.h"
#include "vm/hardware/sysconf.h"
#include "vm/mp/tamselinterface.h"

namespace {

// LED bytes 5 (UID status: bit 0 the light, bit 1 blinking), 6 (UID blink control, bit 2), 7 (internal
// health LED: red bit 0, amber bit 1, lit by 1) and 8 (external: red bit 2, amber bit 3, lit by 0).
const std::string ledBytes =
    "<ioBits kind='led' index='5' value='0x00'/><ioBits kind='led' index='6' value='0xF0'/>"
    "<ioBits kind='led' index='7' value='0x00'/><ioBits kind='led' index='8' value='0x0C'/>"
    "<uidLight statusIndex='5' statusBit='0' toggleIndex='6' blinkSetBit='2' blinkGetBit='1'/>";
const std::string controllerAndPanel =
    "<bmc imb='yes'><led type='1' state='0'/></bmc><ioPorts><port address='0x28B5' value='0x81' led='1'/></ioPorts>";

const std::string internalLed =
    "<APPARATUS name='InternalHealthLED' type='LED' desc='inside' ioPort='7' ioBase='0' InternalRedLedBit='0' "
    "InternalRedLedBitOn='1' InternalAmberLedBit='1' InternalAmberLedBitOn='1'";
const std::string externalLed =
    "<APPARATUS name='ExternalHealthLED' type='LED' desc='outside' ioPort='8' ioBase='0' ExternalRedLedBit='2' "
    "ExternalRedLedBitOn='0' ExternalAmberLedBit='3' ExternalAmberLedBitOn='0'/>";

std::string stored(const Persistent& object) {
  optstream out;
  out.writeObjectPointer(&object);
  return out.buffer();
}

template <class T>
std::unique_ptr<T> restored(const std::string& bytes) {
  iptstream in(bytes, iptstream::memory);
  Persistent* back = nullptr;
  in.readPersistentPointer(back);
  return std::unique_ptr<T>(dynamic_cast<T*>(back));
}

std::uint8_t ledByte(std::uint32_t index) { return TamselInterface().InStatusPortByte(index, 0); }

// The colour an LED byte shows: 0 red, 1 amber, 2 green.
int colourOf(std::uint8_t value, std::uint8_t red, std::uint8_t amber, bool litByOne) {
  const bool redLit = ((value & red) != 0) == litByOne, amberLit = ((value & amber) != 0) == litByOne;
  return redLit ? 0 : amberLit ? 1 : 2;
}
int internalColour() { return colourOf(ledByte(7), 0x01, 0x02, true); }
int externalColour() { return colourOf(ledByte(8), 0x04, 0x08, false); }

class Leds : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path);
    sysconf(internalLed + " isBlue='1'/>" + externalLed + uidEntry());
    vm::detail::resetHardwareSummaryLibraryForTests(std::string(OSTREL_BIN_DIR) + "/dranex_dl.dll");
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    vm::detail::resetHardwareSummaryLibraryForTests();
  }
  void sysconf(const std::string& apparatus) {
    testsupport::writeTextFile(dir_.file("sysconf.xml"),
                               "<sysconf><SYSTEM key='0000'/><SYSTEM key='A4B'>" + apparatus + "</SYSTEM></sysconf>");
  }
  static std::string uidEntry(const std::string& more = "gotBack='1' lightOnly='0'") {
    return "<APPARATUS name='uid' type='LED' desc='UID light' statusPort='5' statusBit='0' togglePort='6' "
           "toggleBit='2' blinkSetBit='2' blinkSetBitInvert='0' blinkGetBit='1' blinkGetBitInvert='0' " +
           more + "/>";
  }

  testsupport::TempDir dir_{"ledstest"};
  std::filesystem::path previous_;
  SysManTestComponent component_;
  sysmantest::Machine machine_{sysmantest::machineWith("", "", ledBytes, controllerAndPanel)};
};

// ---- health LEDs ----

TEST_F(Leds, AHealthLedChannelIsReadFromItsApparatusOrRefusedWithItsFormat) {
  const struct {
    std::string apparatus;
    std::string error;  // empty: read
    std::uint8_t offset, red, redPolarity, amber;
    std::uint16_t base;
  } cases[] = {
      {internalLed + "/>", "", 7, 0x01, 1, 0x02, 0},
      {"<APPARATUS name='InternalHealthLED' ioPort='1C5' ioBase='2340' InternalRedLedBit='9' InternalRedLedBitOn='8' "
       "InternalAmberLedBit='3' InternalAmberLedBitOn='1'/>",
       "", 0xC5, 0x02, 0, 0x08, 0x2340},
      {"", "invalid ioPort for InternalHealthLedDevice InternalHealthLED (parselong string to parse has size 0)", 0, 0,
       0, 0, 0},
      {"<APPARATUS name='InternalHealthLED' ioPort='7' ioBase='x1'/>",
       "invalid ioBase for InternalHealthLedDevice InternalHealthLED (parselong invalid argument x1)", 7, 0, 0, 0, 0},
      // Mend: a base beyond the port space is refused, not cut to 2340h.
      {"<APPARATUS name='InternalHealthLED' ioPort='7' ioBase='12340'/>",
       "invalid ioBase for InternalHealthLedDevice InternalHealthLED (port 12340 is beyond FFFF)", 7, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.apparatus);
    sysconf(c.apparatus);
    InternalHealthLedDevice device("InternalHealthLED");
    const XmlObject element(device.Discover(false));
    const XmlObject* error = element.selectNode("error");
    EXPECT_EQ(error ? error->getAttribute("caption") : "", c.error) << element.toString();
    EXPECT_EQ(element.findChildren("test").size(), c.error.empty() ? 1u : 0u);
    EXPECT_EQ(element.getAttribute("caption"), "Internal Health Led");
    EXPECT_EQ(device.channel.registerOffset, c.offset);
    EXPECT_EQ(device.channel.redMask, c.red);
    EXPECT_EQ(device.channel.redPolarity, c.redPolarity);
    EXPECT_EQ(device.channel.amberMask, c.amber);
    EXPECT_EQ(device.channel.basePort, c.base);
  }
  // The common device reads the internal LED whole before the external one fails; it keeps the external
  // apparatus's type and desc.
  sysconf(internalLed + "/><APPARATUS name='ExternalHealthLED' type='EXT' desc='outside'/>");
  CommonHealthLedDevice common("CommonHealthLED");
  const XmlObject element(common.Discover(false));
  ASSERT_NE(element.selectNode("error"), nullptr) << element.toString();
  EXPECT_EQ(element.selectNode("error")->getAttribute("caption"),
            "invalid ioPort for ExternalHealthLedDevice ExternalHealthLED (parselong string to parse has size 0)");
  EXPECT_EQ(common.internal.amberMask, 0x02);
  EXPECT_EQ(common.GetCaption(), "EXT");
  // The catalog's devices read nothing.
  InternalHealthLedDevice prototype("InternalHealthLED");
  const XmlObject listed(prototype.Discover(true));
  EXPECT_EQ(listed.selectNode("error"), nullptr);
  EXPECT_EQ(listed.findChildren("test").size(), 1u);
}

TEST_F(Leds, SettingAColourChangesOnlyItsTwoBitsWithTheirPolarities) {
  const struct {
    std::uint8_t redMask, redPolarity, amberMask, amberPolarity, start, state, after;
  } cases[] = {
      {0x01, 1, 0x02, 1, 0xF0, healthLedRed, 0xF1},   {0x01, 1, 0x02, 1, 0xF3, healthLedAmber, 0xF2},
      {0x01, 1, 0x02, 1, 0xF3, healthLedGreen, 0xF0}, {0x01, 0, 0x02, 0, 0x00, healthLedGreen, 0x03},
      {0x01, 0, 0x02, 0, 0x00, healthLedRed, 0x02},   {0x04, 1, 0x04, 1, 0x00, healthLedRed, 0x00},
      {0x04, 1, 0x04, 1, 0x00, healthLedAmber, 0x00}, {0x01, 1, 0x02, 1, 0x5A, 3, 0x5A},
  };
  for (const auto& c : cases) {
    TamselInterface().OutPortByte(7, 0, c.start);
    HealthLedChannel channel;
    channel.registerOffset = 7;
    channel.redMask = c.redMask, channel.redPolarity = c.redPolarity;
    channel.amberMask = c.amberMask, channel.amberPolarity = c.amberPolarity;
    channel.Set(c.state);
    EXPECT_EQ(ledByte(7), c.after) << int(c.state);
    EXPECT_EQ(platform::ledValues("mp-led 7").back(), c.after) << "the write is logged, unchanged or not";
  }
}

TEST_F(Leds, TheHealthLedTestsAskFromWhatTheLedsShow) {
  InternalHealthLedDevice internal("InternalHealthLED");
  ExternalHealthLedDevice external("ExternalHealthLED");
  CommonHealthLedDevice common("CommonHealthLED");
  XmlObject(internal.Discover(false)), XmlObject(external.Discover(false)), XmlObject(common.Discover(false));
  int wrongAt = -1;  // the question answered wrongly, -1 for none
  int asked = 0, shownWhenWrong = -1;
  auto colourAnswer = [&](auto colour) {
    return [&, colour](const operatorfixture::Question& q) {
      const int right = q.buttons.size() == 2 ? 0 : q.buttons.size() == 3 && q.buttons[0] == "Internal"
                                                        ? (internalColour() == 1 ? 0 : externalColour() == 1 ? 1 : 2)
                                                        : colour();
      if (asked == wrongAt) shownWhenWrong = colour();
      return asked++ == wrongAt ? (right + 1) % 3 : right;
    };
  };
  {
    operatorfixture::Operator answers(component_, colourAnswer(internalColour));
    InternalHealthLedTest test(&internal);
    EXPECT_EQ(sysmantest::outcomeOf(test), "passed");
    ASSERT_EQ(answers.asked().size(), 3u);
    EXPECT_EQ(answers.asked()[0].text, "First Test: What Color is the Internal Health Led?");
    EXPECT_EQ(answers.asked()[2].buttons, (std::vector<std::string>{"Red", "Amber", "Blue"})) << "isBlue 1";
    EXPECT_EQ(internalColour(), 2);
    // Each colour shown once.
    std::vector<std::uint32_t> writes = platform::ledValues("mp-led 7");
    ASSERT_GE(writes.size(), 4u);
  }
  {
    asked = 0, wrongAt = 0;
    operatorfixture::Operator answers(component_, colourAnswer(internalColour));
    InternalHealthLedTest test(&internal);
    EXPECT_EQ(sysmantest::outcomeOf(test), "Internal health led test failed ||");
    EXPECT_EQ(answers.asked().size(), 1u);
    EXPECT_EQ(internalColour(), shownWhenWrong) << "the LED keeps the colour it was asked about";
  }
  for (int answer : {0, 1}) {
    operatorfixture::Operator answers(component_, [&](const operatorfixture::Question&) { return answer; });
    InternalHealthLedTest test(&internal);
    EXPECT_EQ(sysmantest::outcomeOf(test, "<test pretestchoice='1'/>"),
              answer == 0 ? "passed" : "Internal health led test failed ||");
    ASSERT_EQ(answers.asked().size(), 1u);
    EXPECT_EQ(answers.asked()[0].text, "Click Yes if Internal Health Led Illuminates");
    EXPECT_EQ(internalColour(), answer == 0 ? 2 : 0);
  }
  {
    asked = 0, wrongAt = -1;
    operatorfixture::Operator answers(component_, colourAnswer(externalColour));
    ExternalHealthLedTest test(&external);
    EXPECT_EQ(sysmantest::outcomeOf(test), "passed");
    ASSERT_EQ(answers.asked().size(), 3u);
    EXPECT_EQ(answers.asked()[1].buttons, (std::vector<std::string>{"Red", "Amber", "Green"}));
    EXPECT_EQ(ledByte(8), 0x0C) << "green: both bits dark, written 1";
  }
  for (int wrong : {-1, 0, 1}) {
    asked = 0, wrongAt = wrong;
    operatorfixture::Operator answers(component_, colourAnswer(internalColour));
    CommonHealthLedTest test(&common);
    const std::string outcome = sysmantest::outcomeOf(test);
    if (wrong < 0) {
      EXPECT_EQ(outcome, "passed");
      ASSERT_EQ(answers.asked().size(), 2u);
    } else {
      EXPECT_NE(outcome.find("health led test failed ||"), std::string::npos) << outcome;
      EXPECT_EQ(answers.asked().size(), static_cast<std::size_t>(wrong + 1));
    }
    EXPECT_EQ(internalColour(), 2);
    EXPECT_EQ(externalColour(), 2) << "both green before an answer is judged";
  }
  // A channel error becomes the test's failure with the channel's caption.
  sysmantest::Machine failing(sysmantest::machineWith("", "", "<ioBits kind='led' index='7' value='0' failing='1'/>"));
  operatorfixture::Operator answers(component_, [](const operatorfixture::Question&) { return 0; });
  InternalHealthLedTest test(&internal);
  EXPECT_EQ(sysmantest::outcomeOf(test), "Internal health led test failed |IO bits access : failed operation. Try again|");
}

// A machine without a server id is looked up by its product name, which may hold any character: only
// the entry with exactly that key tells blue, never one the name's quotes or brackets would reach.
TEST_F(Leds, TheBlueLedEntryIsTheOneWhoseKeyIsTheProductName) {
  InternalHealthLedDevice internal("InternalHealthLED");
  XmlObject(internal.Discover(false));
  struct SmbiosBack {
    ~SmbiosBack() { vm::detail::setSmbiosSourceForTests(nullptr); }
  } back;
  const struct {
    const char* product;
    const char* key;  // the blue entry's key, as sysconf.xml writes it
    const char* lastColour;
  } cases[] = {
      {"Korvane O'Neil [2]/b", "Korvane O&apos;Neil [2]/b", "Blue"},
      {"Say \"hi\" & go", "Say &quot;hi&quot; &amp; go", "Blue"},
      {"Other' @x='", "Other", "Green"},
      {"Other\" @x=\"", "Other", "Green"},
      {"x']/../SYSTEM[@key='Other", "Other", "Green"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.product);
    vm::detail::setSmbiosProductNameForTests(c.product);
    testsupport::writeTextFile(dir_.file("sysconf.xml"), std::string("<sysconf><SYSTEM key='") + c.key + "'>" +
                                                             internalLed + " isBlue='1'/></SYSTEM></sysconf>");
    operatorfixture::Operator answers(component_, [](const operatorfixture::Question&) { return 0; });
    InternalHealthLedTest test(&internal);
    (void)sysmantest::outcomeOf(test);
    EXPECT_EQ(answers.asked().empty() ? "" : answers.asked().front().buttons.back(), c.lastColour);
  }
}

// The operator cancels at the first question; the host ends it with an empty answer, which reads as
// the first button: red, "Yes" or "Internal". No LED is judged on it and nothing more is asked.
TEST_F(Leds, AHealthLedTestCanceledAtItsFirstQuestionAsksNoMore) {
  InternalHealthLedDevice internal("InternalHealthLED");
  ExternalHealthLedDevice external("ExternalHealthLED");
  CommonHealthLedDevice common("CommonHealthLED");
  XmlObject(internal.Discover(false)), XmlObject(external.Discover(false)), XmlObject(common.Discover(false));
  const struct {
    const char* name;
    std::function<std::unique_ptr<::Test>()> make;
    const char* parameters;
  } cases[] = {
      {"internal", [&]() -> std::unique_ptr<::Test> { return std::make_unique<InternalHealthLedTest>(&internal); }, "<test/>"},
      {"pretest", [&]() -> std::unique_ptr<::Test> { return std::make_unique<InternalHealthLedTest>(&internal); }, "<test pretestchoice='1'/>"},
      {"external", [&]() -> std::unique_ptr<::Test> { return std::make_unique<ExternalHealthLedTest>(&external); }, "<test/>"},
      {"common", [&]() -> std::unique_ptr<::Test> { return std::make_unique<CommonHealthLedTest>(&common); }, "<test/>"},
  };
  // Each case many times: the colour shown first is drawn, and red is the one the empty answer matches.
  for (const auto& c : cases) {
    for (int run = 0; run < 12; ++run) {
      SCOPED_TRACE(c.name);
      const std::unique_ptr<::Test> test = c.make();
      operatorfixture::Operator answers(component_, [&](const operatorfixture::Question&) {
        test->Cancel();
        return 0;
      });
      EXPECT_EQ(sysmantest::outcomeOf(*test, c.parameters), "failed");
      EXPECT_EQ(answers.asked().size(), 1u);
    }
  }
  EXPECT_EQ(internalColour(), 2) << "the common test has set both green before the answer";
  EXPECT_EQ(externalColour(), 2);
}

// A single-LED test canceled while its LED shows a colour of the test's puts the LED back as it was found:
// a red or amber LED left behind would tell of a fault the server does not have.
TEST_F(Leds, ASingleLedTestCanceledPutsItsLedBackAsFound) {
  InternalHealthLedDevice internal("InternalHealthLED");
  ExternalHealthLedDevice external("ExternalHealthLED");
  XmlObject(internal.Discover(false)), XmlObject(external.Discover(false));
  const struct {
    const char* name;
    std::function<std::unique_ptr<::Test>()> make;
    const char* parameters;
    std::function<int()> colour;
    std::function<void(std::uint8_t)> set;
  } cases[] = {
      {"internal", [&]() -> std::unique_ptr<::Test> { return std::make_unique<InternalHealthLedTest>(&internal); },
       "<test/>", internalColour, [&](std::uint8_t s) { internal.SetHealthLed(s); }},
      {"pretest", [&]() -> std::unique_ptr<::Test> { return std::make_unique<InternalHealthLedTest>(&internal); },
       "<test pretestchoice='1'/>", internalColour, [&](std::uint8_t s) { internal.SetHealthLed(s); }},
      {"external", [&]() -> std::unique_ptr<::Test> { return std::make_unique<ExternalHealthLedTest>(&external); },
       "<test/>", externalColour, [&](std::uint8_t s) { external.SetHealthLed(s); }},
  };
  for (const auto& c : cases) {
    for (std::uint8_t found : {healthLedAmber, healthLedGreen}) {
      SCOPED_TRACE(std::string(c.name) + " found " + std::to_string(found));
      c.set(found);
      const std::unique_ptr<::Test> test = c.make();
      // Honest while the LED shows the colour found; canceled at the first question that shows another.
      operatorfixture::Operator answers(component_, [&](const operatorfixture::Question& q) {
        if (q.buttons.size() == 2 || c.colour() != found) {
          test->Cancel();
          return 0;
        }
        return c.colour();
      });
      EXPECT_EQ(sysmantest::outcomeOf(*test, c.parameters), "failed");
      EXPECT_EQ(c.colour(), found);
    }
  }
  EXPECT_EQ(ledByte(7) & ~0x03, 0) << "the register's other bits untouched";
}

// A host killed at a question leaves the LED in the question's colour, or the UID light on: what the run
// found waits in the write directory meanwhile, and the next run takes it for the state found, so a
// cancel puts that back, rather than the killed run's colour or light, which it kept for good. A kept
// text that is no state is passed over: the state read is all there is.
TEST_F(Leds, AnLedTestAfterAKilledHostPutsBackWhatThatRunFound) {
  InternalHealthLedDevice internal("InternalHealthLED");
  ExternalHealthLedDevice external("ExternalHealthLED");
  XmlObject(internal.Discover(false)), XmlObject(external.Discover(false));
  // The front procedure: the light on only at the operator's press, so its questions come in one order.
  UidDevice uid("uid");
  uid.Initialize();
  const struct {
    const char* name;
    const char* prefix;
    std::function<std::unique_ptr<::Test>()> make;
    const char* parameters;
    std::function<int()> state;  // a colour, or the light 1 on and 0 off
    std::function<void(int)> set;
    int found, left;
    const char* keptText;
  } cases[] = {
      {"internal", "boardbench.healthled.", [&]() -> std::unique_ptr<::Test> { return std::make_unique<InternalHealthLedTest>(&internal); },
       "<test/>", internalColour, [&](int s) { internal.SetHealthLed(static_cast<std::uint8_t>(s)); }, healthLedAmber,
       healthLedRed, "02\n"},
      {"pretest", "boardbench.healthled.", [&]() -> std::unique_ptr<::Test> { return std::make_unique<InternalHealthLedTest>(&internal); },
       "<test pretestchoice='1'/>", internalColour, [&](int s) { internal.SetHealthLed(static_cast<std::uint8_t>(s)); },
       healthLedGreen, healthLedRed, "00\n"},
      {"external", "boardbench.healthled.", [&]() -> std::unique_ptr<::Test> { return std::make_unique<ExternalHealthLedTest>(&external); },
       "<test/>", externalColour, [&](int s) { external.SetHealthLed(static_cast<std::uint8_t>(s)); }, healthLedGreen,
       healthLedAmber, "0c\n"},
      {"uid", "boardbench.uid.", [&]() -> std::unique_ptr<::Test> { return std::make_unique<UidTest>(&uid); }, "<test/>",
       [] { return platform::uidLightOn() ? 1 : 0; }, [&](int s) { uid.SetUidLight(s != 0); }, 0, 1, "off\n"},
  };
  const auto keptFiles = [](const char* prefix) {
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(platform::currentWriteDirectory()))
      if (entry.path().filename().string().rfind(prefix, 0) == 0) kept.push_back(entry.path());
    return kept;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.set(c.found);
    std::vector<std::filesystem::path> keptWhileChanged;
    std::string keptText;
    {
      // Honest while the state is the one found; at the first question that shows another, what the run
      // keeps is seen, and the run canceled.
      const std::unique_ptr<::Test> test = c.make();
      operatorfixture::Operator answers(component_, [&](const operatorfixture::Question& q) {
        if (q.text.rfind("Press the ", 0) == 0) {
          platform::sim::pressUidButton();
          return 0;
        }
        if (c.state() == c.found) return q.buttons.size() == 3 ? c.state() : 1;
        keptWhileChanged = keptFiles(c.prefix);
        if (keptWhileChanged.size() == 1) platform::readFile(keptWhileChanged[0].string(), keptText);
        test->Cancel();
        return 0;
      });
      sysmantest::outcomeOf(*test, c.parameters);
      EXPECT_EQ(c.state(), c.found);
      EXPECT_TRUE(keptFiles(c.prefix).empty());
    }
    ASSERT_EQ(keptWhileChanged.size(), 1u);
    EXPECT_EQ(keptText, c.keptText);
    for (const std::string& kept : {std::string(c.keptText), std::string("zz\n")}) {
      SCOPED_TRACE(kept);
      // What the killed host left: the state changed, and what that run found.
      ASSERT_TRUE(platform::writeFileAtomic(keptWhileChanged[0].string(), kept, 0600, false));
      c.set(c.left);
      const std::unique_ptr<::Test> test = c.make();
      operatorfixture::Operator answers(component_, [&](const operatorfixture::Question&) {
        test->Cancel();
        return 0;
      });
      EXPECT_EQ(sysmantest::outcomeOf(*test, c.parameters), "failed");
      EXPECT_EQ(c.state(), kept == c.keptText ? c.found : c.left);
      EXPECT_TRUE(keptFiles(c.prefix).empty());
    }
  }
}

// What a host killed at a question left (the UID light on or an LED in the question's colour, and the
// state the run found kept) the device's next identification puts back, not only the next run on that
// light: unless another job's run holds the light, whose light it is then. A kept text that is no state
// puts back nothing and goes; the catalog's prototype touches nothing.
TEST_F(Leds, TheIdentificationPutsBackWhatAKilledRunFound) {
  const sysmantest::CurrentComponent current(component_);
  UidDevice uid("uid");
  InternalHealthLedDevice internal("InternalHealthLED");
  ExternalHealthLedDevice external("ExternalHealthLED");
  CommonHealthLedDevice common("CommonHealthLED");
  XmlObject(internal.Discover(false)), XmlObject(external.Discover(false));
  // The panel's bit 2 at its port.
  HVZNBoardDevice board("HVZNBoard");
  board.Configure(0, 0x2800, 0xB5, 2, 0, 1);
  const struct {
    const char* name;
    Device& device;
    std::string note;
    std::string unit;
    const char* keptText;
    std::function<int()> state;
    std::function<void(int)> set;
    int found, left;
  } lights[] = {
      {"uid", uid, keptStateFile("boardbench.uid.", uid.GetName()), "uid light", "off\n",
       [] { return platform::uidLightOn() ? 1 : 0; }, [&](int s) { uid.SetUidLight(s != 0); }, 0, 1},
      {"internal", internal, keptStateFile("boardbench.healthled.", "internal"), "internal health light", "02\n",
       internalColour, [&](int s) { internal.SetHealthLed(static_cast<std::uint8_t>(s)); }, healthLedAmber,
       healthLedRed},
      {"external", external, keptStateFile("boardbench.healthled.", "external"), "external health light", "0c\n",
       externalColour, [&](int s) { external.SetHealthLed(static_cast<std::uint8_t>(s)); }, healthLedGreen,
       healthLedAmber},
      {"common's internal", common, keptStateFile("boardbench.healthled.", "internal"), "internal health light",
       "02\n", internalColour, [&](int s) { internal.SetHealthLed(static_cast<std::uint8_t>(s)); }, healthLedAmber,
       healthLedRed},
      {"panel", board, keptStateFile("boardbench.panel.", board.GetName()), TestComponent::NamedUnits(&board).at(0),
       "81\n", [] { return IoportInByte(0x28B5) & 0x04 ? 1 : 0; }, [](int s) { IoportOutByte(0x28B5, s ? 0x85 : 0x81); },
       0, 1},
  };
  const struct {
    const char* name;
    bool catalog, heldElsewhere, damaged, putBack, noteStays;
  } ways[] = {{"free", false, false, false, true, false},
              {"held elsewhere", false, true, false, false, true},
              {"no state", false, false, true, false, false},
              {"catalog", true, false, false, false, true}};
  for (const auto& light : lights) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(light.name) + ", " + way.name);
      ASSERT_TRUE(platform::writeFileAtomic(light.note, way.damaged ? "zz\n" : light.keptText, 0600, false));
      light.set(light.left);
      DeviceHold other;
      if (way.heldElsewhere) {
        ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, {light.unit}));
      }
      XmlObject(light.device.Discover(way.catalog));
      EXPECT_EQ(light.state(), way.putBack ? light.found : light.left);
      EXPECT_EQ(platform::fileExists(light.note), way.noteStays);
      platform::removeFile(light.note);
    }
  }
}

// The common test ends with both LEDs green, but a host killed at its question leaves one amber: the
// colours found wait meanwhile under the LEDs' names, so a single-LED run after it puts back the colour
// found before the common run, not its amber.
TEST_F(Leds, ASingleLedTestAfterAKilledCommonTestPutsBackWhatThatRunFound) {
  InternalHealthLedDevice internal("InternalHealthLED");
  CommonHealthLedDevice common("CommonHealthLED");
  XmlObject(internal.Discover(false)), XmlObject(common.Discover(false));
  internal.SetHealthLed(healthLedRed);
  const auto keptFiles = [] {
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(platform::currentWriteDirectory()))
      if (entry.path().filename().string().rfind("boardbench.healthled.", 0) == 0) kept.push_back(entry.path());
    return kept;
  };
  std::vector<std::pair<std::filesystem::path, std::string>> keptAtQuestion;
  {
    CommonHealthLedTest test(&common);
    operatorfixture::Operator answers(component_, [&](const operatorfixture::Question&) {
      for (const auto& file : keptFiles()) {
        std::string text;
        platform::readFile(file.string(), text);
        keptAtQuestion.emplace_back(file, text);
      }
      test.Cancel();
      return 0;
    });
    sysmantest::outcomeOf(test);
    EXPECT_TRUE(keptFiles().empty());
  }
  ASSERT_EQ(keptAtQuestion.size(), 2u);
  // What the killed host left: the internal LED amber, and the colours found.
  for (const auto& [file, text] : keptAtQuestion) ASSERT_TRUE(platform::writeFileAtomic(file.string(), text, 0600, false));
  internal.SetHealthLed(healthLedAmber);
  InternalHealthLedTest test(&internal);
  operatorfixture::Operator answers(component_, [&](const operatorfixture::Question&) {
    test.Cancel();
    return 0;
  });
  EXPECT_EQ(sysmantest::outcomeOf(test), "failed");
  EXPECT_EQ(internalColour(), 0) << "red, as the common run found it";
}

// Another job's run holds the LED: let in, this run would find that one's colour (or its light on) and,
// canceled after it ended, put that back, leaving a health LED red or the UID lit. A run finding its LED
// or light held asks nothing and switches nothing.
TEST_F(Leds, ALedTestFindingItsLedHeldElsewhereAsksAndSwitchesNothing) {
  InternalHealthLedDevice internal("InternalHealthLED");
  ExternalHealthLedDevice external("ExternalHealthLED");
  XmlObject(internal.Discover(false)), XmlObject(external.Discover(false));
  UidDevice uid("uid");
  uid.Initialize();
  internal.SetHealthLed(healthLedAmber);
  const struct {
    const char* name;
    Device* device;
    std::function<std::unique_ptr<::Test>()> make;
  } cases[] = {
      {"internal", &internal, [&]() -> std::unique_ptr<::Test> { return std::make_unique<InternalHealthLedTest>(&internal); }},
      {"external", &external, [&]() -> std::unique_ptr<::Test> { return std::make_unique<ExternalHealthLedTest>(&external); }},
      {"uid", &uid, [&]() -> std::unique_ptr<::Test> { return std::make_unique<UidTest>(&uid); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceHold other;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, c.device));
    const std::vector<std::uint8_t> before = {ledByte(5), ledByte(6), ledByte(7), ledByte(8)};
    const std::unique_ptr<::Test> test = c.make();
    operatorfixture::Operator answers(component_, [](const operatorfixture::Question&) { return 0; });
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::expectRefusedInUse(*test));
    EXPECT_TRUE(answers.asked().empty());
    EXPECT_EQ((std::vector<std::uint8_t>{ledByte(5), ledByte(6), ledByte(7), ledByte(8)}), before);
  }
}

// One light driven by several devices is one unit: the UID by the UID device (and the controller's
// Chassis Identify and LED command, and the power-and-cooling component's UID device), each health LED by
// its own device, the common device and the power-and-cooling component's internal LED device. A run
// whose light another job's run holds under that unit asks and switches nothing: let in, the blink test
// switched the light under a UID test's questions, the common test lit the LEDs amber under a colour
// test's, and a test that puts back what it found put back the other's light or amber.
TEST_F(Leds, ALedTestFindingItsLightHeldThroughAnotherDeviceAsksAndSwitchesNothing) {
  InternalHealthLedDevice internal("InternalHealthLED");
  ExternalHealthLedDevice external("ExternalHealthLED");
  CommonHealthLedDevice common("CommonHealthLED");
  XmlObject(internal.Discover(false)), XmlObject(external.Discover(false)), XmlObject(common.Discover(false));
  UidDevice uid("uid");
  uid.Initialize();
  using Make = std::function<std::unique_ptr<::Test>()>;
  const struct {
    const char* name;
    const char* unit;
    Make make;
  } cases[] = {
      {"uid", "uid light", [&]() -> std::unique_ptr<::Test> { return std::make_unique<UidTest>(&uid); }},
      {"uid blink", "uid light", [&]() -> std::unique_ptr<::Test> { return std::make_unique<UidBlinkTest>(&uid); }},
      {"internal", "internal health light",
       [&]() -> std::unique_ptr<::Test> { return std::make_unique<InternalHealthLedTest>(&internal); }},
      {"external", "external health light",
       [&]() -> std::unique_ptr<::Test> { return std::make_unique<ExternalHealthLedTest>(&external); }},
      {"common by its internal LED", "internal health light",
       [&]() -> std::unique_ptr<::Test> { return std::make_unique<CommonHealthLedTest>(&common); }},
      {"common by its external LED", "external health light",
       [&]() -> std::unique_ptr<::Test> { return std::make_unique<CommonHealthLedTest>(&common); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    DeviceHold other;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, {c.unit}));
    const std::vector<std::uint8_t> before = {ledByte(5), ledByte(6), ledByte(7), ledByte(8)};
    const std::unique_ptr<::Test> test = c.make();
    operatorfixture::Operator answers(component_, [](const operatorfixture::Question&) { return 0; });
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::expectRefusedInUse(*test));
    EXPECT_TRUE(answers.asked().empty());
    EXPECT_EQ((std::vector<std::uint8_t>{ledByte(5), ledByte(6), ledByte(7), ledByte(8)}), before);
  }
}

TEST_F(Leds, DevicesComeBackFromTheirStreamsWithTheirSettings) {
  CommonHealthLedDevice common("CommonHealthLED");
  common.external = {0, 0xC5, 0x02, 1, 0x80, 0, 0xABCD};
  common.internal = {0, 0x07, 0x01, 0, 0x04, 2, 0x2800};
  auto back = restored<CommonHealthLedDevice>(stored(common));
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->external.basePort, 0xABCD) << "read as an unsigned 16-bit value";
  EXPECT_EQ(back->external.amberMask, 0x80);
  EXPECT_EQ(back->internal.amberPolarity, 2);
  EXPECT_EQ(stored(*back), stored(common));

  HVZNBoardDevice board("HVZNBoard");
  board.Configure(1, 0xF800, 0x00B5, 6, 3, 0);
  auto boardBack = restored<HVZNBoardDevice>(stored(board));
  ASSERT_NE(boardBack, nullptr);
  EXPECT_EQ(boardBack->GetConfiguration().dataBaseAddress, 0xF800);
  EXPECT_EQ(boardBack->GetConfiguration().gpoByteIndex, 3);
  EXPECT_EQ(boardBack->GetConfiguration().blinkTest, 0);

  sysconf(uidEntry("gotBack='0' lightOnly='0' backFirst='1' frontOnly='1' statusInvert='1'"));
  UidDevice uid("uid");
  uid.Initialize();
  auto uidBack = restored<UidDevice>(stored(uid));
  ASSERT_NE(uidBack, nullptr);
  EXPECT_FALSE(uidBack->HasBack());
  EXPECT_TRUE(uidBack->IsBackFirst());
  EXPECT_TRUE(uidBack->IsFrontOnly());
  EXPECT_FALSE(uidBack->IsBlinkAvailable()) << "what Initialize read last is not streamed";
  EXPECT_EQ(stored(*uidBack), stored(uid));
}

// ---- the diagnostics panel ----

TEST_F(Leds, ThePanelTestShowsEachBehaviourAndPutsTheByteBack) {
  HVZNBoardDevice board("HVZNBoard");
  board.Configure(0, 0x2800, 0xB5, 2, 0, 1);
  XmlObject(board.Discover(false));
  int wrongAt = -1, asked = 0;
  // Steady questions come from the test's own thread, the blinking one from its concurrent prompt's:
  // that one is answered once the byte changed twice more.
  const std::thread::id testThread = std::this_thread::get_id();
  auto judge = [&](const operatorfixture::Question& q) {
    int right = 0;
    if (std::this_thread::get_id() != testThread) {
      const std::size_t before = platform::ledValues("port 28B5").size();
      for (int wait = 0; wait < 20000 && platform::ledValues("port 28B5").size() < before + 2; ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
      right = q.button("Blinking");
    } else {
      right = (platform::ledValues("port 28B5").back() & 0x04) ? 0 : 1;
    }
    return asked++ == wrongAt ? (right + 1) % static_cast<int>(q.buttons.size()) : right;
  };
  {
    operatorfixture::Operator answers(component_, judge);
    HVZNLedTest test(&board);
    EXPECT_EQ(sysmantest::outcomeOf(test), "passed");
    ASSERT_EQ(answers.asked().size(), 3u);
    EXPECT_EQ(answers.asked()[0].buttons, (std::vector<std::string>{"ON", "OFF", "Blinking"}));
    const std::vector<std::uint32_t> writes = platform::ledValues("port 28B5");
    EXPECT_EQ(writes.back(), 0x81u) << "the saved byte at the end";
    for (std::uint32_t value : writes) EXPECT_TRUE(value == 0x81 || value == 0x85) << value;
  }
  {
    asked = 0, wrongAt = 1;
    operatorfixture::Operator answers(component_, judge);
    HVZNLedTest test(&board);
    const std::string outcome = sysmantest::outcomeOf(test, "<test pretestchoice='1'/>");
    EXPECT_NE(outcome.find("HVZN board LED test failed to turn the LEDs"), std::string::npos) << outcome;
    EXPECT_NE(outcome.find("HVZN LED Behaviour Expected: "), std::string::npos) << outcome;
    EXPECT_EQ(answers.asked().size(), 2u);
    EXPECT_EQ(answers.asked()[0].buttons.size(), 2u) << "pretest: on and off only";
    EXPECT_EQ(platform::ledValues("port 28B5").back(), 0x81u) << "restored before the failure";
  }
}

// A cancel at whichever question comes first: its empty answer is no behaviour the operator saw, so the
// run stops there with the byte put back.
TEST_F(Leds, APanelTestCanceledAtItsFirstQuestionAsksNoMoreAndPutsTheByteBack) {
  HVZNBoardDevice board("HVZNBoard");
  board.Configure(0, 0x2800, 0xB5, 2, 0, 1);
  XmlObject(board.Discover(false));
  for (int run = 0; run < 6; ++run) {
    HVZNLedTest test(&board);
    operatorfixture::Operator answers(component_, [&](const operatorfixture::Question&) {
      test.Cancel();
      return 0;
    });
    EXPECT_EQ(sysmantest::outcomeOf(test), "failed");
    EXPECT_EQ(answers.asked().size(), 1u);
    EXPECT_EQ(platform::ledValues("port 28B5").back(), 0x81u);
  }
}

// A host killed at a question with the panel's bit lit leaves it lit: the byte found waits in the write
// directory meanwhile, and the next run puts that bit back before it reads the byte it restores, rather
// than taking the lit bit for the panel's own and writing it back for good. Only the test's bit: another
// bit changed since stays as it is now.
TEST_F(Leds, ThePanelTestAfterAKilledHostPutsBackTheBitItLeftLit) {
  HVZNBoardDevice board("HVZNBoard");
  board.Configure(0, 0x2800, 0xB5, 2, 0, 1);
  XmlObject(board.Discover(false));
  const auto keptFiles = [] {
    std::vector<std::filesystem::path> kept;
    for (const auto& entry : std::filesystem::directory_iterator(platform::currentWriteDirectory()))
      if (entry.path().filename().string().rfind("boardbench.panel.", 0) == 0) kept.push_back(entry.path());
    return kept;
  };
  std::vector<std::filesystem::path> keptWhileLit;
  std::string keptText;
  {
    HVZNLedTest test(&board);
    operatorfixture::Operator answers(component_, [&](const operatorfixture::Question& q) {
      if (!(platform::ledValues("port 28B5").back() & 0x04)) return q.button("OFF");
      keptWhileLit = keptFiles();
      if (keptWhileLit.size() == 1) platform::readFile(keptWhileLit[0].string(), keptText);
      test.Cancel();
      return 0;
    });
    sysmantest::outcomeOf(test, "<test pretestchoice='1'/>");
    EXPECT_TRUE(keptFiles().empty());
  }
  ASSERT_EQ(keptWhileLit.size(), 1u);
  EXPECT_EQ(keptText, "81\n");
  // What the killed host left: the bit lit, and what it found; another bit set since.
  for (const std::string& left : {std::string("81\n"), std::string("zz\n")}) {
    SCOPED_TRACE(left);
    ASSERT_TRUE(platform::writeFileAtomic(keptWhileLit[0].string(), left, 0600, false));
    IoportOutByte(0x28B5, 0x95);
    HVZNLedTest test(&board);
    operatorfixture::Operator answers(component_, [&](const operatorfixture::Question&) {
      test.Cancel();
      return 0;
    });
    sysmantest::outcomeOf(test);
    // An unreadable kept byte is passed over: the byte read is all there is.
    EXPECT_EQ(platform::ledValues("port 28B5").back(), left == "81\n" ? 0x91u : 0x95u);
    EXPECT_TRUE(keptFiles().empty());
  }
}

// ---- the UID light ----

TEST_F(Leds, TheUidDeviceReadsItsKeysAndRefusesBitsAndPortsItCannotHold) {
  const struct {
    std::string keys;
    bool blink, back, lightOnly, invert;
    std::string state;  // GetUidState with the light off: "off", "on" or the error
  } cases[] = {
      {uidEntry(), true, true, false, false, "off"},
      {"<APPARATUS name='uid' statusPort='5' statusBit='0'/>", false, true, true, false, "off"},
      {uidEntry("gotBack='no' lightOnly='0' statusInvert='00'"), true, true, false, true, "on"},
      // Mend: a status bit of 8 and a port beyond FFFFh are refused; without a status bit the light is
      // not read as on.
      {"<APPARATUS name='uid' statusPort='5' statusBit='8'/>", false, true, true, false, "UID status bit not configured"},
      {"<APPARATUS name='uid' statusPort='12345' statusBit='0' blinkGetBit='9' blinkSetBit='9' blinkSetBitInvert='0' "
       "blinkGetBitInvert='0'/>",
       false, true, true, false, "IO bits access : bad index"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys);
    sysconf(c.keys);
    UidDevice device("uid");
    std::string log;
    log = testsupport::debugOutputOf([&] { device.Initialize(); });
    EXPECT_EQ(device.IsBlinkAvailable(), c.blink);
    EXPECT_EQ(device.HasBack(), c.back);
    EXPECT_EQ(device.IsLightOnly(), c.lightOnly);
    std::string state;
    try {
      state = device.GetUidState() ? "on" : "off";
    } catch (const ZunError& error) {
      state = error.caption;
    }
    EXPECT_EQ(state, c.state);
    const XmlObject element(device.Discover(false));
    EXPECT_EQ(element.findChildren("test").size(), c.blink ? 2u : 1u);
  }
  UidDevice catalog("uid");
  EXPECT_EQ(XmlObject(catalog.Discover(true)).findChildren("test").size(), 1u) << "no Initialize, no blink test";
}

TEST_F(Leds, TheLightIsOneWhicheverWaySwitchedAndTheBlinkBitFollowsItsControl) {
  UidDevice device("uid");
  device.Initialize();
  EXPECT_FALSE(device.GetUidState());
  EXPECT_TRUE(device.SetUidLight(true)) << "the controller confirms";
  EXPECT_TRUE(device.GetUidState());
  ASSERT_TRUE(platform::sim::pressUidButton());
  EXPECT_FALSE(device.GetUidState()) << "a button press switches the same light";
  EXPECT_EQ(platform::ledValues("uid"), (std::vector<std::uint32_t>{1, 0}));
  // Blink control: bit 2 of a control byte F0h, written F4h to blink and F0h to stop.
  EXPECT_TRUE(device.SetBlink(true));
  EXPECT_FALSE(device.SetBlink(false));
  EXPECT_EQ(platform::ledValues("mp-led 6"), (std::vector<std::uint32_t>{0xF4, 0xF0}));
  // A controller that does not confirm leaves the switch to the health driver.
  sysmantest::Machine refusing(sysmantest::machineWith(
      "", "", ledBytes, "<bmc imb='yes'><led type='1' state='1' stuck='yes'/></bmc>"));
  EXPECT_TRUE(device.SetUidLight(false));
  EXPECT_FALSE(device.GetUidState());
  EXPECT_EQ(platform::ledValues("uid").back(), 0u);
}

// The operator does what the first question asks and then cancels the run; the host ends the question
// with an empty answer, which reads as the first button, and each procedure stops there.
TEST_F(Leds, AUidTestCanceledAtItsFirstQuestionAsksNoMore) {
  for (const char* keys : {"gotBack='0' lightOnly='0'", "gotBack='1' lightOnly='0' backFirst='1'",
                           "gotBack='1' lightOnly='0' backOnly='1'", "gotBack='1'"}) {
    SCOPED_TRACE(keys);
    sysconf(uidEntry(keys));
    UidDevice device("uid");
    device.Initialize();
    UidTest test(&device);
    operatorfixture::Operator answers(component_, [&](const operatorfixture::Question& q) {
      if (q.text.rfind("Press the ", 0) == 0) platform::sim::pressUidButton();
      test.Cancel();
      return 0;
    });
    EXPECT_EQ(sysmantest::outcomeOf(test), "failed");
    EXPECT_EQ(answers.asked().size(), 1u);
  }
}

// A try that fails or is canceled while the light is on, lit by the test itself or by the operator's
// press, leaves the light as it was found.
TEST_F(Leds, AUidTestThatFailsOrIsCanceledWithTheLightOnPutsItBackAsFound) {
  const struct {
    const char* keys;
    bool cancel;  // else a wrong answer
    bool foundOn;
    const char* outcome;
  } cases[] = {
      {"gotBack='1'", true, false, "failed"},
      {"gotBack='1'", false, false, "UID state unchanged ||"},
      {"gotBack='1'", true, true, "failed"},
      {"gotBack='1' lightOnly='0'", true, false, "failed"},
      {"gotBack='1' lightOnly='0' backFirst='1'", false, false, "UID state unchanged ||"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys + std::string(c.cancel ? " canceled" : " answered wrongly") + (c.foundOn ? ", found on" : ""));
    sysconf(uidEntry(c.keys));
    UidDevice device("uid");
    device.Initialize();
    device.SetUidLight(c.foundOn);
    UidTest test(&device);
    // Honest while the light is off; at the first question asked with the light on, the case's turn.
    operatorfixture::Operator answers(component_, [&](const operatorfixture::Question& q) -> int {
      if (q.text.rfind("Press the ", 0) == 0) {
        platform::sim::pressUidButton();
        return 0;
      }
      const bool on = platform::uidLightOn();
      const bool onOff = q.text.find("ON or OFF") != std::string::npos;
      const int honest = onOff ? q.button(on ? "ON" : "OFF") : q.text.find("BLUE") != std::string::npos ? (on ? 0 : 1)
                                                                                                          : (on ? 1 : 0);
      if (!on) return honest;
      if (c.cancel) test.Cancel();
      return c.cancel ? 0 : 1 - honest;
    });
    EXPECT_EQ(sysmantest::outcomeOf(test), c.outcome);
    EXPECT_EQ(platform::uidLightOn(), c.foundOn);
  }
}

TEST_F(Leds, TheUidTestsFollowTheServersButtonsAndTheOperatorsAnswers) {
  // The operator presses the button when asked, then says what the light shows.
  bool lie = false;
  auto honest = [&](const operatorfixture::Question& q) -> int {
    if (q.text.rfind("Press the ", 0) == 0) {
      platform::sim::pressUidButton();
      return 0;
    }
    const bool on = platform::uidLightOn();
    int answer = 0;
    if (q.text.find("ON or OFF") != std::string::npos)
      answer = q.button(on ? "ON" : "OFF");
    else if (q.text.find("BLUE") != std::string::npos || q.text.find("Blue") != std::string::npos)
      answer = on ? 0 : 1;
    else
      answer = on ? 1 : 0;  // "... OFF?"
    return lie ? 1 - answer : answer;
  };
  const struct {
    const char* keys;
    bool lie;
    const char* outcome;
    std::vector<std::string> first;  // the first questions
  } cases[] = {
      {"gotBack='1' lightOnly='0'", false, "passed",
       {"Press the front UID button", "Are front and back UID LEDs BLUE?", "Press the back UID button",
        "Are front and back UID LEDs OFF?"}},
      {"gotBack='0' lightOnly='0'", false, "passed",
       {"Press the front UID button", "Are front and back UID LEDs BLUE?", "Is Back UID light ON or OFF?"}},
      {"gotBack='1' lightOnly='0' frontOnly='1'", false, "passed",
       {"Press the front UID button", "Is the front UID LED BLUE?"}},
      {"gotBack='1' lightOnly='0' backFirst='1'", false, "passed",
       {"Press the back UID button", "Are front and back UID LEDs BLUE?", "Press the front UID button",
        "Are front and back UID LEDs OFF?"}},
      {"gotBack='1' lightOnly='0' backOnly='1'", false, "passed",
       {"Press the back UID button", "Is the back UID LED Blue?", "Is the UID LED OFF?"}},
      {"gotBack='0' lightOnly='0' backOnly='1'", false, "passed", {}},
      {"gotBack='1'", false, "passed", {"Is UID light ON or OFF?", "Part 2: Is UID light ON or OFF?"}},
      {"gotBack='1'", true, "UID state unchanged ||", {"Is UID light ON or OFF?"}},
      {"gotBack='1' lightOnly='0'", true, "UID state unchanged ||", {"Press the front UID button",
                                                                      "Are front and back UID LEDs BLUE?"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keys + std::string(c.lie ? " (wrong answers)" : ""));
    sysconf(uidEntry(c.keys));
    UidDevice device("uid");
    device.Initialize();
    device.SetUidLight(false);
    lie = c.lie;
    operatorfixture::Operator answers(component_, honest);
    UidTest test(&device);
    EXPECT_EQ(sysmantest::outcomeOf(test), c.outcome);
    std::vector<std::string> texts;
    for (const operatorfixture::Question& q : answers.asked()) {
      texts.push_back(q.text);
      // The two ON/OFF questions offer their buttons in opposite orders.
      std::vector<std::string> offered;
      if (q.text == "Is Back UID light ON or OFF?") offered = {"ON", "OFF"};
      if (q.text.find("Is UID light ON or OFF?") != std::string::npos) offered = {"OFF", "ON"};
      if (q.text.rfind("Press the ", 0) == 0) offered = {"Done"};
      if (!offered.empty()) {
        EXPECT_EQ(q.buttons, offered) << q.text;
      }
    }
    EXPECT_EQ(texts, c.first);
  }
  // A light that cannot be read fails with the reason.
  sysconf("<APPARATUS name='uid' gotBack='1' lightOnly='0' statusPort='5'/>");
  UidDevice unreadable("uid");
  unreadable.Initialize();
  lie = false;
  operatorfixture::Operator answers(component_, honest);
  UidTest test(&unreadable);
  EXPECT_EQ(sysmantest::outcomeOf(test), "UID state unchanged |UID status failed: UID status bit not configured|");

  // The blink test: on when the control bit reads back blinking; off when the light switches off.
  sysconf(uidEntry());
  UidDevice device("uid");
  device.Initialize();
  UidBlinkTest blink(&device);
  EXPECT_EQ(sysmantest::outcomeOf(blink), "passed");
  EXPECT_EQ(platform::ledValues("mp-led 6").back(), 0xF4u);
  EXPECT_EQ(sysmantest::outcomeOf(blink, "<test UIDState='Blink OFF'/>"), "passed");
  EXPECT_EQ(platform::ledValues("mp-led 6").back(), 0xF0u);
  sysconf("<APPARATUS name='uid' statusPort='5' statusBit='0' togglePort='6' blinkSetBit='2' blinkSetBitInvert='0' "
          "blinkGetBit='1' blinkGetBitInvert='1' gotBack='1' lightOnly='0'/>");
  device.Initialize();
  EXPECT_EQ(sysmantest::outcomeOf(blink), "UID state unchanged ||") << "reads back as not blinking";
}

}  // namespace
