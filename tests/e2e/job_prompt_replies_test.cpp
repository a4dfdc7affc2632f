// Replies from the front end reach only the prompt they name: one for a prompt that is not open (made
// up, answered already, or sent once more by a second front end) is refused and answers nothing, so the
// next question the test asks still waits for its own answer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "job_harness.h"

namespace {

using namespace jobtest;

TEST(JobPromptReplies, AReplyToAPromptThatIsNotOpenIsRefusedAndAnswersNothing) {
  JobSandbox sandbox("jobprompts", askingConfig());
  // The right answers, one per question, and the ids of the prompts as they open.
  const std::vector<std::string> answers = {"1", "0", "1"};
  std::vector<std::string> asked;
  const std::string job = sandbox.start(askingRun(3));
  // The asking host's process number, which leads its prompt ids.
  std::string host;

  // Each stray reply is sent while question `question` (from 1) is open, or at once after its answer;
  // its value is not the right answer of the question it could reach, so a stray that got through shows
  // in the answers.
  const struct {
    const char* name;
    std::size_t question;
    bool afterAnswer;
    std::function<std::string()> promptId;
  } strays[] = {
      {"a number the asking host never gave", 1, false, [&] { return host + "-99"; }},
      {"a prompt of the job process itself", 1, false, [&] { return job + "-1"; }},
      {"an id that names no process", 1, false, [] { return std::string("prompt"); }},
      {"the first prompt again, answered already", 2, false, [&] { return asked[0]; }},
      {"the second prompt again, at once, as a second front end", 2, true, [&] { return asked[1]; }},
  };
  auto sendStrays = [&](std::size_t question, bool afterAnswer) {
    for (const auto& stray : strays) {
      if (stray.question != question || stray.afterAnswer != afterAnswer) continue;
      SCOPED_TRACE(stray.name);
      const std::size_t reaches = afterAnswer ? question + 1 : question;
      const std::string wrong = answers.at(reaches - 1) == "0" ? "1" : "0";
      const std::string promptId = stray.promptId();
      agenttest::RunResult refused = sandbox.run("<sendProcessReply processID=\"" + job + "\" promptID=\"" + promptId +
                                                 "\"><promptResponse value=\"" + wrong + "\"/></sendProcessReply>");
      EXPECT_EQ(refused.exitCode, 1) << refused.out;
      EXPECT_NE(refused.err.find("Prompt \"" + promptId + "\""), std::string::npos) << refused.err;
      if (!afterAnswer) {
        EXPECT_EQ(sandbox.status(job).getValue("processStatus/diagPrompt/@promptID"), asked.back())
            << "the open prompt was answered";
      }
    }
  };

  for (std::size_t question = 1; question <= answers.size(); ++question) {
    std::string open;
    ASSERT_TRUE(agenttest::eventually([&] {
      open = sandbox.status(job).getValue("processStatus/diagPrompt/@promptID");
      return !open.empty() && (asked.empty() || open != asked.back());
    })) << "question " << question << " was not asked\n" << sandbox.status(job).toString();
    if (host.empty()) host = open.substr(0, open.find('-'));
    EXPECT_EQ(open, host + "-" + std::to_string(question));
    asked.push_back(open);
    sendStrays(question, false);
    sandbox.reply(job, open, answers[question - 1]);
    sendStrays(question, true);
  }

  EXPECT_EQ(sandbox.waitForEnd(job).getAttribute("state"), "completed");
  xml::XmlDocument result = sandbox.result(job);
  EXPECT_EQ(result.getValue("diagOutput/testResult[@test='askTest']/output"), "answers=1,0,1") << result.toString();
  sandbox.expectNothingLeft();
}

// A front end that leaves the prompt's id out of its reply (or empty) answers the one prompt that is open:
// the answer reaches the host that asked it, and the test goes on to its next question.
TEST(JobPromptReplies, AReplyThatNamesNoPromptAnswersTheOpenOne) {
  JobSandbox sandbox("jobpromptnoid", askingConfig());
  const std::string job = sandbox.start(askingRun(2));
  const struct {
    const char* name;
    const char* idAttribute;
    const char* value;
  } replies[] = {
      {"an empty promptID", " promptID=\"\"", "1"},
      {"no promptID at all", "", "0"},
  };
  std::string previous;
  for (const auto& reply : replies) {
    SCOPED_TRACE(reply.name);
    std::string open;
    ASSERT_TRUE(agenttest::eventually([&] {
      open = sandbox.status(job).getValue("processStatus/diagPrompt/@promptID");
      return !open.empty() && open != previous;
    })) << sandbox.status(job).toString();
    sandbox.command("<sendProcessReply processID=\"" + job + "\"" + reply.idAttribute + "><promptResponse value=\"" +
                    reply.value + "\"/></sendProcessReply>");
    previous = open;
  }
  EXPECT_EQ(sandbox.waitForEnd(job).getAttribute("state"), "completed");
  xml::XmlDocument result = sandbox.result(job);
  EXPECT_EQ(result.getValue("diagOutput/testResult[@test='askTest']/output"), "answers=1,0") << result.toString();
  sandbox.expectNothingLeft();
}

// A front end that asks for the result while the job still waits at a question is told it is empty. The
// job does not then wait for an acknowledgment that may never come, holding its record and keeping a
// busy start out: it leaves as it finishes, and its result is the next query's.
TEST(JobPromptReplies, AResultAskedForAtAQuestionIsLeftForTheNextQueryAndTheJobLeavesAsItEnds) {
  JobSandbox sandbox("jobpromptearly", askingConfig());
  // A clock five times fast: the wait for an acknowledgment still lasts 60 s, twice the bound below.
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.2");
  const std::string job = sandbox.start(askingRun(1));
  std::string open;
  ASSERT_TRUE(agenttest::eventually([&] {
    open = sandbox.status(job).getValue("processStatus/diagPrompt/@promptID");
    return !open.empty();
  })) << sandbox.status(job).toString();
  const xml::XmlDocument early = sandbox.result(job);
  EXPECT_EQ(early.getAttribute("processID"), job);
  EXPECT_TRUE(early.childElements().empty()) << early.toString();
  sandbox.reply(job, open, "1");
  const auto pid = static_cast<std::uint32_t>(std::stoul(job));
  EXPECT_TRUE(agenttest::eventually([&] {
    platform::reapChildren();
    return !processExists(pid);
  }, std::chrono::seconds(30))) << "the job still waits for an acknowledgment";
  EXPECT_EQ(sandbox.status(job).getAttribute("state"), "completed");
  xml::XmlDocument result = sandbox.result(job);
  EXPECT_EQ(result.getValue("diagOutput/testResult[@test='askTest']/output"), "answers=1") << result.toString();
  sandbox.expectNothingLeft();
}

}  // namespace
