#include "tc/storage/tests/enclosures/backplanetests.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/framework/run/scriptedoperator.h"
#include "tc/storage/backplanes/backplanefixture.h"
#include "tc/storage/backplanes/selvaricbackplane.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using backplanetest::Bytes;
using backplanetest::QaciBackplaneFixture;

// One try unless the command asks for more.
storagetest::RunOutcome run(::Test& test, const std::string& command) {
  XmlObject xml(command);
  if (xml.getAttribute("retries").empty()) xml.setAttribute("retries", "0");
  return storagetest::runOutcome(test, xml);
}

Bytes slot(std::uint8_t number, std::uint8_t status) { return {number, 6, status, 0xF0, 0xF0, 0xF0, 0, 0}; }

Bytes serialPage(const std::string& text) {
  Bytes page(32, 0);
  page[0] = 0x93;
  page[1] = 30;
  std::copy(text.begin(), text.end(), page.begin() + 2);
  return page;
}

TEST(BackplaneLedTest, TheOperatorMustNameThePatternTheLedsShowAndTheLedsEndOff) {
  const struct {
    const char* what;
    bool answersWhatItSees;
    int button;  // when it does not: the button pressed
    const char* state;
    const char* caption;
  } cases[] = {
      {"the pattern shown", true, 0, "passed", ""},
      {"the other pattern", false, -1, "failed", "LED test failed"},
      {"LEDs are wrong", false, 2, "failed", "Cancel"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QaciBackplaneFixture f;
    f.pages[0] = slot(0, 0x01);
    f.pages[1] = slot(1, 0x00);
    f.pages[2] = slot(2, 0x81);
    operatorfixture::Operator op;
    std::uint8_t shown = 0xFF;
    op.onQuestion = [&] {
      shown = f.pages[0][3] & 7;
      // Blinking (3) is the first button, solid (7) the second.
      const int seen = shown == 3 ? 0 : 1;
      op.answers.push_back(c.answersWhatItSees ? seen : c.button >= 0 ? c.button : 1 - seen);
    };
    LEDTest test("LEDTest", f.backplane.get());
    storagetest::RunOutcome outcome;
    {
      backplanetest::Stdout banners;
      outcome = run(test, "<runTest/>");
    }
    EXPECT_EQ(outcome.state, c.state);
    EXPECT_EQ(outcome.caption, c.caption);
    ASSERT_EQ(op.buttons.size(), 1u);
    EXPECT_EQ(op.questions[0], "Are the LEDs On Installed Drives Blinking or On Solid?");
    EXPECT_EQ(op.buttons[0], (std::vector<std::string>{"Drive LEDs Blinking", "Drive LEDs Solid On", "Fail -- LEDs are wrong!"}));
    EXPECT_TRUE(shown == 3 || shown == 7) << int{shown};
    // Off once answered; the other LED bits and the slots without a drive untouched.
    EXPECT_EQ(f.pages[0], (Bytes{0, 6, 0x01, 0xF0, 0xF0, 0xF0, 0, 0}));
    EXPECT_EQ(f.pages[1], slot(1, 0x00));
    EXPECT_EQ(f.pages[2], slot(2, 0x81));
  }
}

// Another job's LED test holds the backplane: let in, this run lit the LEDs under that one's question and
// switched them off under it. It asks and lights nothing.
TEST(BackplaneLedTest, ARunFindingItsBackplaneHeldElsewhereAsksAndLightsNothing) {
  QaciBackplaneFixture f;
  f.pages[0] = slot(0, 0x01);
  const Bytes before = f.pages[0];
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, f.backplane.get()));
  operatorfixture::Operator op;
  op.answers = {0};
  LEDTest test("LEDTest", f.backplane.get());
  storagetest::RunOutcome outcome;
  {
    backplanetest::Stdout banners;
    outcome = run(test, "<runTest/>");
  }
  EXPECT_EQ(outcome.state, "failed");
  EXPECT_EQ(outcome.caption, "Device in use");
  EXPECT_TRUE(op.questions.empty());
  EXPECT_EQ(f.pages[0], before);
}

// A cancel while the question is open answers it with nothing: the run ends canceled by the user, not
// judged on an answer nobody gave, and the serial number page is not written.
TEST(BackplaneTests, ACancelAtTheQuestionIsNoAnswer) {
  for (bool serialTest : {false, true}) {
    SCOPED_TRACE(serialTest);
    QaciBackplaneFixture f;
    if (serialTest) f.use<SelvaricBackplane>();
    f.pages[0] = slot(0, 0x01);
    f.pages[0x93] = serialPage("ABCDEFGHIJ");
    LEDTest led("LEDTest", f.backplane.get());
    ChassisSerialNumberTest serial("ChassisSerialNumberTest", f.backplane.get());
    ::Test& test = serialTest ? static_cast<::Test&>(serial) : led;
    operatorfixture::Operator op;
    op.onQuestion = [&] {
      test.Cancel();
      // What a canceled question reads as: no text, or the first button (blinking) for the other pattern.
      if (serialTest) {
        op.texts = {std::string()};
      } else {
        op.answers.push_back((f.pages[0][3] & 7) == 3 ? 1 : 0);
      }
    };
    storagetest::RunOutcome outcome;
    {
      backplanetest::Stdout banners;
      outcome = run(test, serialTest ? "<runTest snDigits='10' chassisSerNumOptions='Write and Verify'/>" : "<runTest/>");
    }
    EXPECT_EQ(outcome.caption, "Test cancelled by user");
    EXPECT_EQ(op.questions.size(), 1u);
    EXPECT_EQ(f.pages[0x93], serialPage("ABCDEFGHIJ"));
    if (!serialTest) {
      EXPECT_EQ(f.pages[0], (Bytes{0, 6, 0x01, 0xF0, 0xF0, 0xF0, 0, 0}));
    }
  }
}

TEST(BackplaneAlarmPageTest, TheFirstAlarmFailsTheTestWithItsText) {
  const struct {
    Bytes page;
    bool unreadable;
    const char* caption;
  } cases[] = {
      {Bytes(12, 0), false, ""},
      {{0, 0, 0, 0x04, 0, 0, 0, 0x00, 0, 0, 0, 0}, false, ""},  // a door alarm without a door sensor
      {{0, 0, 0, 0x04, 0, 0, 0, 0x04, 0, 0, 0, 0}, false, "Chassis side panel is not installed properly"},
      {{0, 0, 0, 0x01, 0, 0, 0, 0x0F, 0, 0, 0, 0}, false, "Fan Failure condition was detected"},
      {{0, 0, 0, 0, 0, 0x01, 0, 0x0F, 0, 0, 0, 0}, false, "Over Temperature condition was detected"},
      {{0, 0, 0, 0x08, 0, 0, 0, 0x08, 0, 0, 0, 0}, false, "Redundant Power supply is missing or is reporting a fault"},
      {Bytes(12, 0), true, "Failed to Read Alarm Page"},
  };
  for (const auto& c : cases) {
    QaciBackplaneFixture f;
    f.pages[0x81] = c.page;
    if (c.unreadable) f.failing[0x81] = 2;
    AlarmPageTest test("AlarmPageTest", f.backplane.get());
    storagetest::RunOutcome outcome;
    {
      backplanetest::Stdout banners;
      outcome = run(test, "<runTest/>");
    }
    EXPECT_EQ(outcome.state, *c.caption ? "failed" : "passed") << c.caption;
    EXPECT_EQ(outcome.caption, c.caption);
  }
}

TEST(BackplaneTests, AnotherDeviceIsNoBackplaneAndNothingIsSent) {
  QaciBackplaneFixture f;
  const std::size_t before = f.port.requests().size();
  operatorfixture::Operator op;
  LEDTest led("LEDTest", f.controller.get());
  AlarmPageTest alarm("AlarmPageTest", f.controller.get());
  ChassisSerialNumberTest serial("ChassisSerialNumberTest", f.controller.get());
  for (::Test* test : std::vector<::Test*>{&led, &alarm, &serial})
    EXPECT_EQ(run(*test, "<runTest/>").caption, "Backplane or Controller not supported") << test->GetName();
  EXPECT_TRUE(op.questions.empty());
  EXPECT_EQ(f.port.requests().size(), before);
}

TEST(ChassisSerialNumberTest, LengthAssemblyCodeAndTheOptionsChoosesTheStep) {
  const struct {
    const char* what;
    const char* command;
    const char* answer;  // null: no question
    const char* stored;
    const char* caption;
    const char* text;
    const char* storedAfter;
  } cases[] = {
      {"absent digits: ten", "<runTest chassisSerNumOptions='Verify'/>", "123456789012", "", "Invalid Serial Number",
       "10 Digit Serial Number Size Returned as : 12 bytes long", ""},
      // Digits that are no number are refused before anything is asked.
      {"digits not a number", "<runTest snDigits='abc' chassisSerNumOptions='Verify'/>", nullptr, "1234567890",
       "Parameter outside acceptable range", "Parameter snDigits: You entered abc, please enter a value between 10 and 12",
       "1234567890"},
      {"the second code matches",
       "<runTest snDigits='10' VerifyAssemblyCode='1' InternalAssemblyCode='AB12 CD34' chassisSerNumOptions='Verify'/>",
       "0000CD3400", "0000CD3400", "", "", "0000CD3400"},
      {"no code matches",
       "<runTest snDigits='10' VerifyAssemblyCode='1' InternalAssemblyCode='AB12 CD34' chassisSerNumOptions='Verify'/>",
       "0000EF5600", "0000EF5600", "Proper Assembly Code not found in Serial Number",
       "Assembly code AB12 CD34 was not found in Serial number 0000EF5600 at proper place ZZZZ in xxxxZZZZxxxx",
       "0000EF5600"},
      {"codes shorter than four", "<runTest snDigits='10' VerifyAssemblyCode='1' InternalAssemblyCode='AB'/>",
       "0000AB0000", "", "Proper Assembly Code not found in Serial Number",
       "Assembly code AB was not found in Serial number 0000AB0000 at proper place ZZZZ in xxxxZZZZxxxx", ""},
      // A short serial has no code: an empty piece of the list does not match it.
      {"write and verify", "<runTest chassisSerNumOptions='Write and Verify'/>", "9876543210", "ABCDEFGHIJKL", "", "",
       "9876543210KL"},
      {"verify a mismatch", "<runTest chassisSerNumOptions='Verify'/>", "9876543210", "ABCDEFGHIJKL",
       "Failed to verify chassis serial number", "", "ABCDEFGHIJKL"},
      {"cancel", "<runTest snDigits='10' chassisSerNumOptions='Verify'/>", "cancel", "", "Cancel", "", ""},
      {"no prompt: the stored code", "<runTest chassisSerNumOptions='No Prompt' VerifyAssemblyCode='1' InternalAssemblyCode='ZZZZ'/>",
       nullptr, "1234ZZZZ5678", "", "", "1234ZZZZ5678"},
      {"no prompt: another code", "<runTest chassisSerNumOptions='No Prompt' InternalAssemblyCode='  ZZZZ\t'/>", nullptr,
       "1234YYYY5678", "Failed to verify chassis serial number", "Config code mismatch -- actual=YYYY, expected=ZZZZ",
       "1234YYYY5678"},
      {"no prompt: four stored, code given", "<runTest chassisSerNumOptions='No Prompt' InternalAssemblyCode='ZZZZ'/>",
       nullptr, "1234", "Failed to verify chassis serial number", "Config code mismatch -- actual=, expected=ZZZZ", "1234"},
      {"no prompt: four stored, none given", "<runTest chassisSerNumOptions='No Prompt'/>", nullptr, "1234", "", "",
       "1234"},
      // Read once, trimmed: the leading blank still verifies.
      {"a blank before Verify", "<runTest chassisSerNumOptions=' Verify'/>", "1234567890", "1234567890", "", "",
       "1234567890"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QaciBackplaneFixture f;
    f.use<SelvaricBackplane>();
    f.pages[0x93] = serialPage(c.stored);
    operatorfixture::Operator op;
    if (c.answer) op.texts = {c.answer};
    ChassisSerialNumberTest test("ChassisSerialNumberTest", f.backplane.get());
    storagetest::RunOutcome outcome;
    {
      backplanetest::Stdout banners;
      outcome = run(test, c.command);
    }
    EXPECT_EQ(outcome.state, *c.caption ? "failed" : "passed");
    EXPECT_EQ(outcome.caption, c.caption);
    // The framework names the device (no caption given here) before the text.
    EXPECT_EQ(outcome.text, *c.caption ? "Device, " + std::string(c.text) : std::string());
    EXPECT_EQ(op.questions, c.answer ? std::vector<std::string>{"Please Enter Chassis Serial Number?"}
                                     : std::vector<std::string>{});
    EXPECT_EQ(f.pages[0x93], serialPage(c.storedAfter));
  }
}

TEST(ChassisSerialNumberTest, TheCatalogEntryDeclaresItsFourParametersAndNoRetries) {
  ChassisSerialNumberTest test("ChassisSerialNumberTest", nullptr);
  XmlObject entry(test.ToXml());
  EXPECT_EQ(entry.getAttribute("interactive"), "1");
  EXPECT_EQ(entry.getAttribute("fieldtest"), "1");
  EXPECT_EQ(entry.getAttribute("destructive"), "0");
  std::vector<std::string> names;
  for (const XmlObject* p : entry.findChildren("parameter")) names.push_back(p->getAttribute("name"));
  EXPECT_EQ(names, (std::vector<std::string>{"retries", "chassisSerNumOptions", "snDigits", "VerifyAssemblyCode",
                                             "InternalAssemblyCode"}));
  const XmlObject* retries = entry.findChildren("parameter")[0];
  EXPECT_EQ(retries->getAttribute("defaultValue"), "0");
  const XmlObject* options = entry.findChildren("parameter")[1];
  EXPECT_EQ(options->getAttribute("type"), "ENUM");
  EXPECT_EQ(options->getAttribute("Default"), "Write and Verify");
  EXPECT_EQ(options->getChildren().size(), 3u);
  const XmlObject* digits = entry.findChildren("parameter")[2];
  EXPECT_EQ(digits->getAttribute("min"), "10");
  EXPECT_EQ(digits->getAttribute("max"), "12");
}

}  // namespace
