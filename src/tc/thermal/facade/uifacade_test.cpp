// The facade over a scripted host callback: what each report and prompt sends, and how answers are read.
#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <string>
#include <vector>

#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/facade/uifacade.h"
#include "tc/thermal/files/datachecksums.h"
#include "tc/thermal/files/eventtable.h"
#include "tc/thermal/files/usermessagecatalog.h"

namespace {

// The host: every element it is sent, and the answers it gives in turn (null once they run out).
struct ScriptedHost {
  // The facade is handed a plain function as its host, so what it records and replays is static
  // and outlives a single test; the fixture's constructor empties both.
  static std::vector<std::string> sent;
  static std::deque<const char*> answers;
  // Answers are kept as pointers, not copies, so the text behind each must live until the facade
  // has read it.
  static const char* callback(const char* text) {
    sent.push_back(text);
    if (answers.empty()) return nullptr;
    const char* answer = answers.front();
    answers.pop_front();
    return answer;
  }
};
std::vector<std::string> ScriptedHost::sent;
std::deque<const char*> ScriptedHost::answers;

// Members are built in the order they are declared, and the facade takes the stringifier, the
// event table and the events vector, so it has to stay last.
struct FacadeTest : ::testing::Test {
  FacadeTest()
      : messages(std::string(OSTREL_BIN_DIR) + "/test_components/thermalbench_UserMessages.xml"),
        stringifier(messages, thermalbench_UserMessagesChecksum),
        eventsFile(std::string(OSTREL_BIN_DIR) + "/test_components/thermalbench_Events.xml"),
        eventTable(eventsFile, thermalbench_EventsChecksum),
        facade("Hardware Discovery", stringifier, eventTable, &ScriptedHost::callback, events) {
    stringifier.setLanguage("en");
    ScriptedHost::sent.clear();
    ScriptedHost::answers.clear();
  }
  // Gives the zero-based index of the chosen option as text, or the error's text, so that one
  // table can hold both outcomes.
  std::string choose(const std::string& value, std::size_t count = 2) {
    const std::string answer = "<promptResponse value=\"" + value + "\"/>";
    ScriptedHost::answers.push_back(answer.c_str());
    // The facade returns an iterator into this vector, so it needs a name and must outlive the
    // subtraction. The choices are all message 120; only the position tells them apart.
    const std::vector<UserMessage> choices(count, UserMessage(120));
    try {
      return std::to_string(facade.getChoiceFromUser(UserMessage(2) % 7, choices) - choices.begin());
    } catch (const std::range_error& error) {
      return error.what();
    }
  }

  TextFileAccessor messages;
  UserMessageStringifierImpl stringifier;
  TextFileAccessor eventsFile;
  EventTableImpl eventTable;
  std::vector<EventStatus> events;
  PellixTC_UI_Facade facade;
};

TEST_F(FacadeTest, ProgressIsSentAsAPercentOfTheTotal) {
  facade.setProgress(42);
  facade.setProgress(150);
  // Until a total is set, 42 reads as 42 percent and 150 is held at 100. With a total of 3, each
  // step is a truncated third: 1 of 3 gives 33, 2 of 3 gives 66, 3 of 3 gives 100.
  facade.setProgressTotal(3);
  facade.setProgress(0);
  for (int i = 0; i < 3; ++i) facade.advanceProgress(1);
  EXPECT_THROW(facade.setProgressTotal(0), std::invalid_argument);
  facade.setProgress(1);
  const std::vector<std::string> expected = {
      "<diagUpdate percentComplete=\"42\"/>\n", "<diagUpdate percentComplete=\"100\"/>\n", "<bogus/>\n",
      "<diagUpdate percentComplete=\"0\"/>\n", "<diagUpdate percentComplete=\"33\"/>\n", "<diagUpdate percentComplete=\"66\"/>\n",
      "<diagUpdate percentComplete=\"100\"/>\n",
      // The refused total left 3 in place.
      "<diagUpdate percentComplete=\"33\"/>\n"};
  EXPECT_EQ(ScriptedHost::sent, expected);
}

TEST_F(FacadeTest, ChoiceAnswersAreReadStrictly) {
  const std::string notConverted = "Utility::our_lexical_cast: bad cast while converting input '1 ': entire string "
                                   "was not converted -- remaining in buffer: ''";
  // An answer is an index: with two choices 0 and 1 are in range and 2 is not. Hex, a leading zero
  // and a leading blank are taken, while a trailing blank and a minus sign, even on zero, are
  // refused.
  const struct {
    const char* value;
    std::string picked;
  } cases[] = {
      {"1", "1"},
      {"0x1", "1"},
      {"01", "1"},
      {" 1", "1"},
      {"1 ", notConverted},
      {"-0", "Utility::our_lexical_cast: bad cast while converting input '-0': negative value detected while "
             "converting to an unsigned type"},
      {"2", "PellixTC_UI_Facade::getChoiceFromUser: value from callback: 2 is not in range of possible choices: 2"},
  };
  for (const auto& c : cases) EXPECT_EQ(choose(c.value), c.picked) << c.value;
  EXPECT_EQ(ScriptedHost::sent.front(),
            "<diagPrompt caption=\"Hardware Discovery\" type=\"button\">Undefined event 7<option caption=\"OK\"/>\n"
            "  <option caption=\"OK\"/>\n</diagPrompt>\n");
}

TEST_F(FacadeTest, PromptAnswersMustBeAPromptResponseWithAValue) {
  // An empty value is a proper answer, unlike a missing one. A null answer is reported like a
  // response whose tag name is empty.
  const struct {
    const char* answer;
    std::string outcome;
  } cases[] = {
      {"<promptResponse value=\"\"/>", ""},
      {"<promptResponse value=\"typed\"/>", "typed"},
      {nullptr, "PellixTC_UI_Facade::submitPromptAndGetResponseValue: callback response is not 'promptResponse' "
                "but is ''"},
      {"<answer value=\"1\"/>", "PellixTC_UI_Facade::submitPromptAndGetResponseValue: callback response is not "
                                "'promptResponse' but is 'answer'"},
      {"<promptResponse/>", "PellixTC_UI_Facade::submitPromptAndGetResponseValue: 'promptResponse' tag is missing "
                            "the 'value' attribute"},
  };
  for (const auto& c : cases) {
    // Replaces the queue, so no answer left by an earlier case can be read.
    ScriptedHost::answers.assign(1, c.answer);
    std::string outcome;
    try {
      outcome = facade.getTextFromUser(UserMessage(2) % 1);
    } catch (const std::range_error& error) {
      outcome = error.what();
    }
    // Streaming a null character pointer is undefined, hence the words printed for the null case.
    EXPECT_EQ(outcome, c.outcome) << (c.answer ? c.answer : "(null)");
  }
}

TEST_F(FacadeTest, RetriesAfterTheFirstAreNamedInThePrompt) {
  for (int retry : {0, 1, 2}) {
    facade.setRetry(retry);
    ScriptedHost::answers.assign(1, "<promptResponse value=\"x\"/>");
    facade.getTextFromUser(UserMessage(2) % 1);
  }
  const std::vector<std::string> expected = {
      "<diagPrompt caption=\"Hardware Discovery\" type=\"text\">Undefined event 1</diagPrompt>\n",
      "<diagPrompt caption=\"Hardware Discovery\" type=\"text\">Undefined event 1</diagPrompt>\n",
      "<diagPrompt caption=\"Hardware Discovery\" type=\"text\">Undefined event 1 (Retry 2)</diagPrompt>\n"};
  EXPECT_EQ(ScriptedHost::sent, expected);
}

TEST_F(FacadeTest, ReportsNeverReadTheHostsAnswerAndBeginRunStartsAfresh) {
  // A host that answers a report with text that is not XML does not fail the run.
  ScriptedHost::answers.assign(4, "not < xml");
  facade.setOperationCaption(UserMessage(2) % 3);
  facade.addEvent(EventStatus(1, failureCategory));
  facade.addEvents({EventStatus(2, failureCategory), EventStatus(3, failureCategory)});
  // The facade writes to the fixture's own vector: one event from addEvent and two from addEvents.
  EXPECT_EQ(events.size(), 3u);
  facade.setProgress(5);
  // Drops the reports sent so far, so that the last comparison sees only what beginRun sends.
  ScriptedHost::sent.clear();
  facade.beginRun();
  EXPECT_TRUE(events.empty());
  EXPECT_EQ(ScriptedHost::sent, std::vector<std::string>{"<diagUpdate percentComplete=\"0\"/>\n"});
}

}  // namespace
