// The log tests on processors and boards of the test's own: which entries the latest-entries read
// returns, the search terms and modes, refused requests, the cleared log, and replies that claim more
// entries than they carry.
#include "tc/qrb/tests/logtests.h"

#include <gtest/gtest.h>

#include <cstring>

#include "platform/machine/machine.h"
#include "tc/qrb/board/qrbdevice.h"
#include "tc/qrb/qrbtestsupport.h"
#include "tc/qrb/xmc/tamseldevice.h"

namespace {

using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrblogtests");

// The processor's log as described while the test runs (a clear or an erase, this test's or another's,
// is kept in the machine state).
class ProcessorLog : public ::testing::Test {
 protected:
  void SetUp() override { restore(); }
  void TearDown() override { restore(); }
  static void restore() {
    platform::updateMachineState(platform::currentWriteDirectory(), "managementprocessor.log",
                                 [](std::string& content, bool) {
                                   content.clear();
                                   return true;
                                 });
  }
  InBinDirectory cwd;
};

std::vector<Description::Information::Event> events(const std::vector<std::string>& texts) {
  std::vector<Description::Information::Event> list;
  for (const std::string& text : texts) list.push_back({0, text});
  return list;
}

std::string processorOutcome(const std::vector<std::string>& texts, const std::string& test, const std::string& attributes,
                             std::map<std::uint16_t, std::int32_t> errors = {}) {
  Processor processor([&](Description& d) {
    d.information.events = events(texts);
    d.errorCodes = errors;
  });
  TamselDevice device("xmcDevice");
  device.SetDescription("Integrated Tevron IV");
  std::unique_ptr<Persistent> made(findPersistentClass(test)());
  auto* run = dynamic_cast<::Test*>(made.get());
  run->SetDevice(&device);
  return outcomeOf(*run, attributes);
}

TEST_F(ProcessorLog, TheTermsAreSoughtInTheLatestThreeEntriesByMode) {
  const std::vector<std::string> four = {"Alpha one", "Beta two", "Gamma three", "Delta four"};
  const std::string longText(95, 'x');
  const char* found = "Text is included in Event log";
  const char* missing = "Text not included in Event log";
  const struct {
    const char* what;
    std::vector<std::string> log;
    std::string attributes;
    const char* failure;
  } cases[] = {
      {"two terms, each in some entry", four, "logtext='beta;DELTA' included='Included'", ""},
      {"the oldest entry is not read", four, "logtext='beta;alpha' included='Included'", missing},
      {"a term found when none may be", four, "logtext='zeta;gamma' included='Not Included'", found},
      {"without the mode attribute nothing may be found", four, "logtext='gamma'", found},
      {"nothing found, not-included mode", four, "logtext='zeta;omega'", ""},
      {"the mode compares exactly", four, "logtext='zeta' included='included'", ""},
      {"an empty text is in every entry", four, "included='Included'", ""},
      {"an empty text, not-included mode", four, "", found},
      {"a trailing separator adds the empty term", four, "logtext='beta;' included='Included'", ""},
      {"an empty log, included mode", {}, "included='Included'", missing},
      {"an empty log, not-included mode", {}, "logtext='beta'", ""},
      {"two entries read from the newest", {"Alpha one", "Beta two"}, "logtext='alpha;beta' included='Included'", ""},
      {"a term past 79 characters is taken whole", {longText}, "logtext='" + std::string(90, 'x') + "y' included='Included'",
       missing},
      {"a long term found whole", {longText}, "logtext='" + std::string(90, 'X') + "' included='Included'", ""},
  };
  for (const auto& c : cases) expectOutcome(processorOutcome(c.log, "LogTextTest", c.attributes), c.failure, c.what);
}

TEST_F(ProcessorLog, ARefusedRequestFailsTheLogTestsInsteadOfReadingZeros) {
  const std::vector<std::string> log = {"Alpha one"};
  const char* refused = "XMC log request failed";
  const struct {
    const char* test;
    std::uint16_t command;
  } cases[] = {{"LogTextTest", 2}, {"LogTextTest", 15}, {"LogXMCTest", 2}, {"LogXMCTest", 15}, {"LogClearTest", 3}};
  for (const auto& c : cases)
    expectOutcome(processorOutcome(log, c.test, "logtext='zeta'", {{c.command, 7}}), refused,
                  std::string(c.test) + " refused " + std::to_string(c.command));
  // The refused clear left the log as it was.
  expectOutcome(processorOutcome(log, "LogTextTest", "logtext='alpha' included='Included'"), "", "log kept");
}

TEST_F(ProcessorLog, TheClearEmptiesTheLogForEveryLaterRead) {
  Processor processor;
  TamselDevice device("xmcDevice");
  device.SetDescription("Integrated Tevron IV");
  LogTextTest search(&device);
  EXPECT_EQ(outcomeOf(search, "logtext='Browser login' included='Included'"), "");
  LogClearTest clear(&device);
  EXPECT_EQ(outcomeOf(clear, ""), "");
  expectOutcome(outcomeOf(search, "included='Included'"), "Text not included in Event log", "after the clear");
  LogXMCTest display(&device);
  EXPECT_EQ(outcomeOf(display, ""), "");
}

TEST(BoardLog, TheBoardReadsFromItsOwnStartIndexAndALostReplyFails) {
  InBinDirectory cwd;
  const std::string four = "<event text='Alpha one'/><event text='Beta two'/><event text='Gamma three'/><event text='Delta four'/>";
  const struct {
    const char* what;
    std::string children;
    const char* attributes;
    const char* failure;
  } cases[] = {
      {"the latest three", four, "logtext='beta;gamma;delta' included='Included'", ""},
      {"the oldest not read", four, "logtext='alpha' included='Not Included'", ""},
      {"two entries: read from index 2, so none", "<event text='Alpha one'/><event text='Beta two'/>",
       "included='Included'", "Text not included in Event log"},
      {"no reply", four + "<fault noReply='1'/>", "included='Included'", "returned false"},
  };
  for (const auto& c : cases) {
    Board board("", c.children);
    QRBDevice device("QRB", false);
    LogTest test(&device);
    expectOutcome(outcomeOf(test, c.attributes), c.failure, c.what);
  }
}

TEST(LogReplies, EntriesAreTakenOnlyWhereTheReplyAndTheLogAreaHoldThem) {
  std::vector<std::uint8_t> reply(8192, 0);
  std::memset(reply.data() + 16 + 8, 'e', 100);  // the first entry's text fills its field, no NUL
  reply[14] = 0xFF;
  reply[15] = 0xFF;
  const auto texts = qrbtests::logEntryTexts(reply.data(), reply.size());
  ASSERT_EQ(texts.size(), 37u);
  EXPECT_EQ(texts[0], std::string(100, 'e'));
  EXPECT_EQ(qrbtests::logEntryTexts(reply.data(), 16 + 2 * 108 + 50).size(), 2u);
  EXPECT_TRUE(qrbtests::logEntryTexts(reply.data(), 10).empty());
}

TEST(LogTests, TheSearchesListTextAndModeWithTheirTwoOptions) {
  QRBDevice board("QRB", false);
  LogTest test(&board);
  const XmlObject element(test.ToXml());
  ASSERT_EQ(element.getChildren().size(), 3u);
  const XmlObject& mode = element.getChildren()[2];
  EXPECT_EQ(mode.getAttribute("name"), "included");
  EXPECT_EQ(mode.getAttribute("type"), "ENUM");
  EXPECT_EQ(mode.getAttribute("defaultValue"), "Included");
  ASSERT_EQ(mode.getChildren().size(), 2u);
  EXPECT_EQ(mode.getChildren()[1].getAttribute("name"), "Not Included");
  TamselDevice device("xmcDevice");
  LogClearTest clear(&device);
  EXPECT_EQ(XmlObject(clear.ToXml()).getAttribute("destructive"), "1");
  EXPECT_EQ(clear.GetName(), "LogClearTest");
  LogXMCTest display(&device);
  EXPECT_EQ(display.GetName(), "LogTest");
}

}  // namespace
