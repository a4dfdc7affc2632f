// The controller and the controlled process together, with real child processes: the scripted test
// child (tests/e2e/ipcchild) plays the child's side from the command in its record.
#include "common/windows/windowsdiagprocesscontroller.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <chrono>
#include <fstream>
#include <functional>
#include <thread>

#include "common/windows/ipctestsupport.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "platform/process/child_process.h"
#include "platform/process/shared_memory.h"
#include "platform/process/wake.h"
#include "otherprogram.h"
#include "testsupport.h"
#include "xmltestsupport.h"

namespace {

using ipctest::waitFor;

using testsupport::parseElement;

// The record as the child left it, read as a third process would.
xml::XmlElement peek(const std::string& program, std::uint32_t id) {
  SharedMemoryIPCInterface channel(program, id);
  WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
  xml::XmlElement record;
  channel.readRecord(record);
  return record;
}

class ProcessControllerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    child_ = programs_.childProgram();
    tag_ = programs_.path().filename().string();
  }
  void TearDown() override {
    programs_.expectNothingLeft({child_});
    for (const auto& name : flags_) deleteFile(joinPath(ipctest::testWriteDirectory(), name));
  }
  // A file name in the write directory that a child can wait for.
  std::string flag(const std::string& name) {
    flags_.push_back(tag_ + "." + name);
    return flags_.back();
  }
  void raise(const std::string& flagName) { std::ofstream(joinPath(ipctest::testWriteDirectory(), flagName)); }

  static bool statusMatches(DiagnosticsProcessController& controller,
                            const std::function<bool(const xml::XmlElement&)>& predicate) {
    return waitFor([&] { return predicate(controller.getProcessStatus()); });
  }
  static bool stateBecomes(DiagnosticsProcessController& controller, const std::string& state) {
    return statusMatches(controller, [&](const xml::XmlElement& s) { return s.getAttribute("state") == state; });
  }
  // A child run on the script to its completion, whose parent then leaves without collecting its
  // result: its id, 0 when it did not complete.
  std::uint32_t completedUncollected(const std::string& script) {
    DiagnosticsProcessController starter(child_, parseElement(script));
    starter.start();
    const std::uint32_t id = starter.getProcessId();
    return stateBecomes(starter, "completed") ? id : 0;
  }
  std::string recordFile(std::uint32_t id) {
    return joinPath(joinPath(ipctest::testWriteDirectory(), "processinfo"), formatString("ipcchild.%u.xml", id));
  }

  ipctest::ProgramDirectory programs_;
  std::string child_;
  std::string tag_;
  std::vector<std::string> flags_;
};

TEST_F(ProcessControllerTest, ChildRunsOnTheRecordedCommandReportsProgressAndLeavesOnAcknowledgment) {
  const std::string go = flag("go");
  xml::XmlElement command = parseElement("<script debugging='0'><initialize/><progress percent='40'/><waitFile name='" + go +
                                  "'/><result><testResult currentState='passed'/></result></script>");
  DiagnosticsProcessController controller(child_, command);
  EXPECT_EQ(controller.getProcessStatus().getAttribute("state"), "waiting");

  xml::XmlDocument reply = controller.start();
  const std::uint32_t id = controller.getProcessId();
  ASSERT_NE(id, 0u);
  EXPECT_EQ(reply.getName(), "processStatus");
  EXPECT_EQ(reply.getDeclarationAttribute("encoding"), "UTF-8");
  EXPECT_EQ(reply.getAttribute("processID"), std::to_string(id));
  EXPECT_EQ(reply.getAttribute("state"), "running");
  EXPECT_EQ(reply.getAttribute("percentComplete"), "0");
  EXPECT_FALSE(reply.hasAttribute("childInitialized")) << "read while the child was held at its gate";

  ASSERT_TRUE(statusMatches(controller, [](const xml::XmlElement& s) {
    return s.getAttribute("percentComplete") == "40" && s.getAttribute("childInitialized") == "1";
  }));
  xml::XmlDocument status = controller.getProcessStatus();
  EXPECT_EQ(status.getAttribute("commandSeen"), "1") << "the command was in the record before the child ran";
  EXPECT_EQ(status.getAttribute("state"), "running");
  EXPECT_EQ(controller.getCommand().getName(), "script");

  raise(go);
  ASSERT_TRUE(stateBecomes(controller, "completed"));
  EXPECT_EQ(controller.getProcessStatus().getAttribute("percentComplete"), "100");

  xml::XmlDocument result = controller.getProcessResult();
  EXPECT_EQ(result.getName(), "processResult");
  EXPECT_EQ(result.getAttribute("processID"), std::to_string(id));
  EXPECT_EQ(result.getValue("testResult/@currentState"), "passed");
  ASSERT_TRUE(waitFor([&] { return !processExists(id); })) << "the acknowledgment lets the child leave";
  EXPECT_FALSE(fileExists(recordFile(id))) << "an acknowledged child writes no file";
  // Status and result are frozen once fetched.
  EXPECT_EQ(controller.getProcessStatus().getAttribute("state"), "completed");
  EXPECT_EQ(controller.getProcessResult().getValue("testResult/@currentState"), "passed");
}

// A result query that comes while the child is still at its work answers the empty result and takes
// nothing: the result the child leaves later is the next query's.
TEST_F(ProcessControllerTest, AResultQueryBeforeTheChildHasItsResultTakesNothingAndTheResultStays) {
  const std::string go = flag("go");
  DiagnosticsProcessController controller(
      child_, parseElement("<script><initialize/><waitFile name='" + go +
                           "'/><result><testResult currentState='passed'/></result></script>"));
  // On the real clock the child's wait for an acknowledgment lasts 300 s, past every wait below.
  platform::setEnvironmentVariable("OSTRELTIMESCALE", "1");
  controller.start();
  platform::setEnvironmentVariable("OSTRELTIMESCALE", "0.01");
  const std::uint32_t id = controller.getProcessId();
  ASSERT_TRUE(statusMatches(controller, [](const xml::XmlElement& s) { return s.getAttribute("childInitialized") == "1"; }));
  DiagnosticsProcessController early(child_, id);
  const std::string emptyReply = early.takeProcessResultText();
  EXPECT_EQ(emptyReply.find("testResult"), std::string::npos) << emptyReply;
  EXPECT_NE(emptyReply.find("<processResult"), std::string::npos) << emptyReply;
  EXPECT_FALSE(peek(child_, id).hasAttribute("resultAcknowledged"));

  raise(go);
  // The child does not wait for an acknowledgment that the front end, told the result is empty, may never
  // send: it leaves as it finishes, its result in a file copy for the next query.
  ASSERT_TRUE(waitFor([&] { return !processExists(id); }));
  EXPECT_TRUE(fileExists(recordFile(id)));
  DiagnosticsProcessController later(child_, id);
  EXPECT_EQ(later.getProcessStatus().getAttribute("state"), "completed");
  EXPECT_EQ(later.getProcessResult().getValue("testResult/@currentState"), "passed");
  EXPECT_FALSE(fileExists(recordFile(id)));
}

// A child whose wait for the acknowledgment runs out as it comes leaves a file copy beside its record;
// the result taken from the record makes the copy redundant.
TEST_F(ProcessControllerTest, TheResultTakenFromTheRecordRemovesAFileCopyLeftBesideIt) {
  DiagnosticsProcessController controller(
      child_, parseElement("<script><initialize/><result><testResult currentState='passed'/></result></script>"));
  controller.start();
  const std::uint32_t id = controller.getProcessId();
  ASSERT_TRUE(stateBecomes(controller, "completed"));
  FileIPCInterface copy(child_, id);
  copy.createRecord();
  ASSERT_TRUE(fileExists(recordFile(id)));
  EXPECT_EQ(controller.getProcessResult().getValue("testResult/@currentState"), "passed");
  EXPECT_FALSE(fileExists(recordFile(id)));
  ASSERT_TRUE(waitFor([&] { return !processExists(id); }));
}

// The result passed on as text is byte for byte what the parsed result writes, in the writer's form
// and out of it (a comment, blanks the parser drops).
TEST_F(ProcessControllerTest, TheResultPassedOnAsTextIsTheTextOfTheParsedResult) {
  const std::string results[] = {
      "<survey a='x &amp; &quot;y&quot;' b='&#10;line'><device id='1'><property name='n' value='&lt;v&gt;'/></device>"
      "<text>one &amp; two</text><empty/><device id='2'/></survey><second/>",
      "<survey><!-- kept --><device id='1'/></survey>",
      "<survey><text>  led by blanks</text><blank> </blank></survey>",
      "",
  };
  for (const std::string& content : results) {
    const std::string script = "<script><initialize/><result>" + content + "</result></script>";
    DiagnosticsProcessController asText(child_, parseElement(script));
    DiagnosticsProcessController asTree(child_, parseElement(script));
    asText.start();
    asTree.start();
    ASSERT_TRUE(stateBecomes(asText, "completed"));
    ASSERT_TRUE(stateBecomes(asTree, "completed"));
    const std::string text = asText.takeProcessResultText();
    std::string tree = asTree.takeProcessResult().toString();
    // Only the process ids differ.
    const std::string ownId = "processID=\"" + std::to_string(asTree.getProcessId()) + "\"";
    tree.replace(tree.find(ownId), ownId.size(), "processID=\"" + std::to_string(asText.getProcessId()) + "\"");
    EXPECT_EQ(text, tree) << content;
    EXPECT_NE(text.find("<processResult"), std::string::npos);
    const std::uint32_t first = asText.getProcessId(), second = asTree.getProcessId();
    ASSERT_TRUE(waitFor([&] { return !processExists(first) && !processExists(second); }));
  }
}

// The judgement of a part's indentation, sixteen bytes at a time, is the line-by-line one: every text of
// up to eight blanks, line feeds and other bytes, and long ones with one byte changed anywhere (so a
// change falls at each place of the sixteen and at the tail).
TEST(LinesIndentedTwo, IsTheLineByLineJudgement) {
  const auto lineByLine = [](std::string_view part) {
    for (std::size_t at = 0; at < part.size();) {
      if (part.compare(at, 2, "  ") != 0) return false;
      const std::size_t end = part.find('\n', at);
      at = end == std::string_view::npos ? part.size() : end + 1;
    }
    return true;
  };
  std::vector<std::string> texts{""};
  for (std::size_t from = 0; texts[from].size() < 8; ++from)
    for (const char c : {' ', '\n', 'x'}) texts.push_back(texts[from] + c);
  std::string lines;
  for (int i = 0; i < 9; ++i) lines += "  <line n=\"" + std::to_string(i) + "\"/>\n" + std::string(i % 3, ' ');
  for (const std::string& base : {lines, lines + "  <last/>", lines.substr(0, lines.size() - 1)})
    for (std::size_t at = 0; at < base.size(); ++at)
      for (const char c : {' ', '\n', 'x'}) {
        std::string text = base;
        text[at] = c;
        texts.push_back(text);
      }
  std::size_t indented = 0;
  for (const std::string& text : texts) {
    SCOPED_TRACE(text);
    EXPECT_EQ(linesIndentedTwo(text), lineByLine(text));
    indented += lineByLine(text);
  }
  // Both answers are among them.
  EXPECT_GT(indented, 100u);
  EXPECT_LT(indented, texts.size() / 2);
}

// The reply delivered in parts is the reply delivered whole, byte for byte, with the line end after it:
// results of one part and of many, a line longer than a part, and results out of the writer's form
// (taken whole instead).
TEST_F(ProcessControllerTest, TheReplyDeliveredInPartsIsTheReplyDeliveredWhole) {
  std::string manyLines = "<survey>";
  for (int i = 0; i < 12000; ++i) manyLines += "<device id='" + std::to_string(i) + "'><property name='n' value='v'/></device>";
  manyLines += "<text>" + std::string(600000, 'x') + "</text><after/></survey>";
  const std::string results[] = {
      "<survey a='x &amp; &quot;y&quot;'><device id='1'/><empty/></survey><second/>",
      manyLines,
      "<survey><!-- kept --><device id='1'/></survey>",
      "<survey><text>  led by blanks</text></survey>",
      "",
  };
  for (const std::string& content : results) {
    SCOPED_TRACE(content.substr(0, 60));
    const std::string script = "<script><initialize/><result>" + content + "</result></script>";
    DiagnosticsProcessController inParts(child_, parseElement(script));
    DiagnosticsProcessController whole(child_, parseElement(script));
    inParts.start();
    whole.start();
    ASSERT_TRUE(stateBecomes(inParts, "completed"));
    ASSERT_TRUE(stateBecomes(whole, "completed"));
    std::string delivered;
    int lastParts = 0;
    inParts.deliverProcessResultInParts([&](std::string_view part, bool last) {
      EXPECT_EQ(lastParts, 0) << "a part after the last";
      delivered.append(part);
      if (last) {
        delivered += '\n';
        ++lastParts;
      }
    });
    EXPECT_EQ(lastParts, 1);
    std::string text = whole.takeProcessResultText() + "\n";
    const std::string ownId = "processID=\"" + std::to_string(whole.getProcessId()) + "\"";
    const std::size_t idAt = text.find(ownId);
    ASSERT_NE(idAt, std::string::npos);
    text.replace(idAt, ownId.size(), "processID=\"" + std::to_string(inParts.getProcessId()) + "\"");
    EXPECT_EQ(delivered, text);
    const std::uint32_t first = inParts.getProcessId(), second = whole.getProcessId();
    ASSERT_TRUE(waitFor([&] { return !processExists(first) && !processExists(second); }));
  }
}

// A result larger than the setting is refused when it is taken, as a file of it would be: the refusal
// names the process, its record, the size, the limit and the setting, and leaves the result in place,
// so it comes whole under a larger setting.
TEST_F(ProcessControllerTest, AResultPastTheOwnFileLimitIsRefusedWithItsSizeLimitAndSetting) {
  const std::string filler(1100000, 'x');
  DiagnosticsProcessController controller(
      child_, parseElement("<script><initialize/><result><survey>" + filler + "</survey></result></script>"));
  controller.start();
  const std::uint32_t id = controller.getProcessId();
  ASSERT_TRUE(stateBecomes(controller, "completed"));
  {
    testsupport::EnvVarGuard limit("OSTRELOWNFILELIMIT");
    platform::setEnvironmentVariable("OSTRELOWNFILELIMIT", "1");
    DiagnosticsProcessController attached(child_, id);
    const std::string refusal = testsupport::messageOf([&] { attached.takeProcessResultText(); });
    const std::string head = formatString("The result of process %u (record %s) cannot be read: ", id,
                                          SharedMemoryIPCInterface(child_, id).getMappingName().c_str());
    const std::size_t at = refusal.find(head);
    ASSERT_NE(at, std::string::npos) << refusal;
    const std::string tail = " bytes, larger than its size limit of 1048576 bytes (the setting OSTRELOWNFILELIMIT, in megabytes)";
    ASSERT_GT(refusal.size(), at + head.size() + tail.size()) << refusal;
    EXPECT_EQ(refusal.substr(refusal.size() - tail.size()), tail);
    const std::string size = refusal.substr(at + head.size(), refusal.size() - at - head.size() - tail.size());
    ASSERT_FALSE(size.empty());
    ASSERT_EQ(size.find_first_not_of("0123456789"), std::string::npos) << size;
    EXPECT_GT(std::stoul(size), filler.size());
    EXPECT_LT(std::stoul(size), filler.size() + 200);
    EXPECT_TRUE(processExists(id)) << "the refused result was not acknowledged";
  }
  DiagnosticsProcessController again(child_, id);
  EXPECT_NE(again.takeProcessResultText().find("<survey>" + filler + "</survey>"), std::string::npos);
  ASSERT_TRUE(waitFor([&] { return !processExists(id); }));
}

TEST_F(ProcessControllerTest, PromptIsAnsweredByItsIdAndRemoved) {
  DiagnosticsProcessController controller(child_, parseElement("<script><initialize/><prompt/></script>"));
  controller.start();
  const std::uint32_t id = controller.getProcessId();
  ASSERT_TRUE(statusMatches(controller, [](const xml::XmlElement& s) { return !s.childElements().empty(); }));
  xml::XmlDocument status = controller.getProcessStatus();
  const std::string promptId = status.getValue("diagPrompt/@promptID");
  EXPECT_EQ(promptId, formatString("%u-1", id));

  controller.sendPromptResponse("it's <yes>", promptId);
  EXPECT_EQ(peek(child_, id).selectFirst("processStatus/diagPrompt"), nullptr);
  ASSERT_TRUE(stateBecomes(controller, "completed"));
  EXPECT_EQ(controller.getProcessStatus().getAttribute("answer"), "it's <yes>");
  controller.getProcessResult();
}

// A prompt with buttons takes only a button's index; the refusal lists them and leaves the prompt open. A
// text prompt, whose options only label its field, and a prompt without options take any answer.
TEST_F(ProcessControllerTest, AnAnswerThatIsNoneOfThePromptsButtonsIsRefusedAndThePromptStays) {
  const struct {
    const char* prompt;
    std::vector<std::string> refused;
    const char* taken;
  } cases[] = {
      {"<prompt type='button'><option caption='Yes'/><option caption='No'/></prompt>", {"yes", "", "2", "-1", " 1", "1x"}, "1"},
      {"<prompt type='text'><option caption='OK'/></prompt>", {}, "a serial number"},
      {"<prompt type='button'/>", {}, "yes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prompt);
    DiagnosticsProcessController controller(child_, parseElement(std::string("<script><initialize/>") + c.prompt + "</script>"));
    controller.start();
    const std::uint32_t id = controller.getProcessId();
    ASSERT_TRUE(statusMatches(controller, [](const xml::XmlElement& s) { return !s.childElements().empty(); }));
    const std::string promptId = formatString("%u-1", id);
    for (const std::string& value : c.refused) {
      const std::string refusal = testsupport::messageOf([&] { controller.sendPromptResponse(value, promptId); });
      EXPECT_NE(refusal.find("The answer \"" + value + "\" is not one of the answers prompt " + promptId +
                             " offers: 0 (Yes), 1 (No)"),
                std::string::npos)
          << refusal;
      xml::XmlElement record = peek(child_, id);
      EXPECT_NE(record.selectFirst("processStatus/diagPrompt"), nullptr) << value;
      EXPECT_EQ(record.selectFirst("promptResponse"), nullptr) << value;
    }
    controller.sendPromptResponse(c.taken, promptId);
    ASSERT_TRUE(stateBecomes(controller, "completed"));
    EXPECT_EQ(controller.getProcessStatus().getAttribute("answer"), c.taken);
    controller.getProcessResult();
  }
}

TEST_F(ProcessControllerTest, PromptOfAGrandchildIsAnsweredInBothRecords) {
  const std::string go = flag("go");
  DiagnosticsProcessController outer(child_, parseElement("<script><initialize/><waitFile name='" + go + "'/></script>"));
  DiagnosticsProcessController inner(child_, parseElement("<script><initialize/><prompt/></script>"));
  outer.start();
  inner.start();
  const std::uint32_t outerId = outer.getProcessId();
  const std::uint32_t innerId = inner.getProcessId();
  ASSERT_TRUE(statusMatches(inner, [](const xml::XmlElement& s) { return !s.childElements().empty(); }));
  const std::string promptId = formatString("%u-1", innerId);
  ASSERT_TRUE(statusMatches(outer, [](const xml::XmlElement& s) { return s.getAttribute("childInitialized") == "1"; }));

  // The outer job relays its host's status, prompt included, as a job process does.
  auto relayPrompt = [&] {
    SharedMemoryIPCInterface channel(child_, outerId);
    WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
    xml::XmlElement record;
    channel.readRecord(record);
    xml::XmlElement nested = parseElement(formatString("<processStatus processID='%u' state='running'><diagPrompt promptID='%s'/>"
                                                "</processStatus>", innerId, promptId.c_str()));
    record.selectFirst("processStatus")->removeElements("processStatus");
    record.selectFirst("processStatus")->appendElement(nested);
    channel.writeRecord(record);
  };
  relayPrompt();

  // Ids that name no open prompt are refused before either record is written.
  for (const std::string& stray : {formatString("%u-2", innerId), formatString("%u-1", outerId), std::string("x")}) {
    const std::string refusal = testsupport::messageOf([&] { outer.sendPromptResponse("yes", stray); });
    EXPECT_NE(refusal.find(formatString("Prompt \"%s\" is not open in process %u (answered already, or never asked); "
                                        "the open prompt is \"%s\"", stray.c_str(), outerId, promptId.c_str())),
              std::string::npos)
        << refusal;
  }
  EXPECT_EQ(peek(child_, outerId).selectFirst("promptResponse"), nullptr);
  EXPECT_NE(peek(child_, outerId).selectFirst("processStatus/processStatus/diagPrompt"), nullptr);
  EXPECT_EQ(peek(child_, innerId).selectFirst("promptResponse"), nullptr);
  EXPECT_NE(peek(child_, innerId).selectFirst("processStatus/diagPrompt"), nullptr);

  outer.sendPromptResponse("no", promptId);
  xml::XmlElement outerRecord = peek(child_, outerId);
  EXPECT_NE(outerRecord.selectFirst("processStatus/processStatus"), nullptr);
  EXPECT_EQ(outerRecord.selectFirst("processStatus/processStatus/diagPrompt"), nullptr);
  EXPECT_EQ(outerRecord.getValue("promptResponse/@value"), "no");
  EXPECT_EQ(outerRecord.getValue("promptResponse/@promptID"), promptId);
  ASSERT_TRUE(stateBecomes(inner, "completed"));
  EXPECT_EQ(inner.getProcessStatus().getAttribute("answer"), "no");

  // A relay that still shows the answered prompt does not make it open: its own process's record says.
  relayPrompt();
  const std::string again = testsupport::messageOf([&] { outer.sendPromptResponse("yes", promptId); });
  EXPECT_NE(again.find(formatString("Prompt \"%s\" is not open in process %u", promptId.c_str(), innerId)),
            std::string::npos)
      << again;
  EXPECT_EQ(peek(child_, outerId).selectElements("promptResponse").size(), 1u);
  // Nor once the process that asked it has ended.
  inner.getProcessResult();
  ASSERT_TRUE(waitFor([&] { return !processExists(innerId); }));
  const std::string ended = testsupport::messageOf([&] { outer.sendPromptResponse("yes", promptId); });
  EXPECT_NE(ended.find(formatString("Prompt \"%s\" is not open any more: process %u, which asked it, has ended",
                                    promptId.c_str(), innerId)),
            std::string::npos)
      << ended;
  EXPECT_EQ(peek(child_, outerId).selectElements("promptResponse").size(), 1u);

  raise(go);
  ASSERT_TRUE(stateBecomes(outer, "completed"));
  outer.getProcessResult();
}

TEST_F(ProcessControllerTest, CancelWithoutTimeOutIsAcknowledgedOnceAndEndsCanceled) {
  const std::string looked = flag("look");
  const std::string go = flag("go");
  DiagnosticsProcessController controller(
      child_, parseElement("<script><initialize/><waitFile name='" + looked + "'/><waitCancel/><waitFile name='" + go +
                    "'/><result><partial/></result></script>"));
  controller.start();
  const std::uint32_t id = controller.getProcessId();
  ASSERT_TRUE(statusMatches(controller, [](const xml::XmlElement& s) { return s.getAttribute("childInitialized") == "1"; }));

  controller.cancelProcess(0);
  controller.cancelProcess(0);  // replaces the first while the child has not looked
  EXPECT_EQ(controller.getProcessStatus().getAttribute("state"), "canceling");
  xml::XmlElement record = peek(child_, id);
  ASSERT_EQ(record.selectElements("cancelRequest").size(), 1u);
  EXPECT_FALSE(record.selectFirst("cancelRequest")->hasAttribute("timeout"));
  EXPECT_FALSE(record.selectFirst("cancelRequest")->hasAttribute("timeOfRequest"));
  EXPECT_EQ(record.getValue("processStatus/@state"), "running");

  raise(looked);
  ASSERT_TRUE(waitFor([&] { return peek(child_, id).getValue("processStatus/@state") == "canceling"; }));
  controller.cancelProcess(0);  // not written: the child is no longer running
  record = peek(child_, id);
  ASSERT_EQ(record.selectElements("cancelRequest").size(), 1u);
  EXPECT_EQ(record.getValue("cancelRequest/@acknowledged"), "1");

  raise(go);
  ASSERT_TRUE(stateBecomes(controller, "canceled"));
  EXPECT_EQ(peek(child_, id).selectFirst("cancelRequest"), nullptr) << "the child removes the request when it finishes";
  EXPECT_NE(controller.getProcessResult().selectFirst("partial"), nullptr);
}

// A job publishes its status every cycle, and its element says "running" from its first publish on. A
// cancel it took must stay taken through those publishes: a second request (another front end's, or
// killDiags') is left alone, so its time-out cannot kill the job while it puts its devices back.
TEST_F(ProcessControllerTest, ASecondCancelLeavesAChildThatTookTheFirstAlone) {
  const std::string go = flag("go");
  DiagnosticsProcessController controller(
      child_, parseElement("<script><initialize/><status><processStatus state='running' percentComplete='5'/></status>"
                           "<waitCancel/><status><processStatus state='running' percentComplete='10'/></status>"
                           "<waitFile name='" + go + "'/><result><partial/></result></script>"));
  controller.start();
  const std::uint32_t id = controller.getProcessId();
  ASSERT_TRUE(statusMatches(controller, [](const xml::XmlElement& s) { return s.getAttribute("percentComplete") == "5"; }));

  controller.cancelProcess(60);
  ASSERT_TRUE(waitFor([&] { return peek(child_, id).getValue("processStatus/@percentComplete") == "10"; }));
  xml::XmlElement record = peek(child_, id);
  EXPECT_EQ(record.getValue("processStatus/@state"), "canceling") << "the publish after the cancel keeps it";
  controller.cancelProcess(1);
  record = peek(child_, id);
  ASSERT_EQ(record.selectElements("cancelRequest").size(), 1u);
  EXPECT_EQ(record.getValue("cancelRequest/@timeout"), "60");
  EXPECT_EQ(record.getValue("cancelRequest/@acknowledged"), "1");

  raise(go);
  ASSERT_TRUE(stateBecomes(controller, "canceled"));
  EXPECT_NE(controller.getProcessResult().selectFirst("partial"), nullptr);
}

TEST_F(ProcessControllerTest, ChildThatIgnoresACancelIsKilledWhenTheTimeOutHasPassed) {
  DiagnosticsProcessController controller(child_, parseElement("<script><initialize/><hang/></script>"));
  controller.start();
  const std::uint32_t id = controller.getProcessId();
  ASSERT_TRUE(statusMatches(controller, [](const xml::XmlElement& s) { return s.getAttribute("childInitialized") == "1"; }));

  // About one real second, whatever the clock scale of this process.
  const unsigned int timeout = platform::timeScale() < 0.5 ? 100 : 1;
  controller.cancelProcess(timeout);
  xml::XmlElement record = peek(child_, id);
  EXPECT_EQ(record.getValue("cancelRequest/@timeout"), std::to_string(timeout));
  EXPECT_FALSE(record.getValue("cancelRequest/@timeOfRequest").empty());
  controller.drainChanges();
  EXPECT_EQ(controller.getProcessStatus().getAttribute("state"), "canceling");

  // A job sleeps just the time left before its next look: that look must end the child.
  const std::int64_t left = controller.cancelTimeLeftMs();
  EXPECT_GT(left, 0);
  EXPECT_LE(left, std::int64_t{timeout} * 1000 + 1);
  EXPECT_FALSE(platform::waitForAny({controller.changeDescriptor(), controller.endDescriptor()}, left))
      << "the hanging child changed nothing, nor ended";
  EXPECT_EQ(controller.getProcessStatus().getAttribute("state"), "canceled");
  EXPECT_EQ(controller.cancelTimeLeftMs(), -1);
  EXPECT_FALSE(processExists(id));
  record = peek(child_, id);
  EXPECT_EQ(record.selectFirst("cancelRequest"), nullptr);
  EXPECT_EQ(record.getValue("processStatus/@state"), "canceled");
  controller.getProcessResult();
}

TEST_F(ProcessControllerTest, ChildThatDiesWhileRunningIsReportedCrashed) {
  struct Case {
    const char* what;
    const char* script;
    bool killFromOutside;
  } cases[] = {
      {"killed with SIGKILL", "<script><initialize/><hang/></script>", true},
      {"crashes itself", "<script><initialize/><crash/></script>", false},
      {"leaves without finishing", "<script><initialize/><exit/></script>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiagnosticsProcessController controller(child_, parseElement(c.script));
    controller.start();
    const std::uint32_t id = controller.getProcessId();
    if (c.killFromOutside) {
      ASSERT_TRUE(statusMatches(controller, [](const xml::XmlElement& s) { return s.getAttribute("childInitialized") == "1"; }));
      platform::killProcess(id);
    }
    ASSERT_TRUE(stateBecomes(controller, "crashed"));
    EXPECT_EQ(peek(child_, id).getValue("processStatus/@state"), "running") << "the finding is not written";
    EXPECT_TRUE(controller.getProcessResult().childElements().empty());
  }
}

// A child's record whose process is gone, under an id that a process of another program has taken over
// since (a child of this test running another program stands for it): found by its id, it ended,
// crashed while it ran and canceled while it was canceling, and its result waits for nothing. Before,
// the other program's process passed for it, and the job read as running for as long as that ran.
TEST_F(ProcessControllerTest, ARecordWhoseIdAnotherProgramTookOverHasEnded) {
  const testsupport::OtherProgramChild other;
  const std::uint32_t id = other.pid();
  ASSERT_NE(id, 0u) << other.error();
  for (const char* state : {"running", "canceling"}) {
    SCOPED_TRACE(state);
    SharedMemoryIPCInterface planted(child_, id);
    planted.initRecord(parseElement("<script><hang/></script>"), id);
    {
      WindowsNamedSemaphore lock(planted.semaphoreName(), 0, true);
      xml::XmlElement record;
      planted.readRecord(record);
      record.selectFirst("processStatus")->setAttribute("state", state);
      planted.writeRecord(record);
    }
    DiagnosticsProcessController attached(child_, id);
    EXPECT_EQ(attached.getProcessStatus().getAttribute("state"),
              std::string(state) == "running" ? "crashed" : "canceled");
    EXPECT_TRUE(attached.getProcessResult().childElements().empty());
    SharedMemoryIPCInterface(child_, id).closeRecord();
    FileIPCInterface(child_, id).closeRecord();
  }
}

// A child that dies at a question leaves it unanswerable: its status shows no prompt, neither its own
// nor one of a process it started, whether it was running or asked to cancel.
TEST_F(ProcessControllerTest, AChildThatDiesAtAPromptShowsNoPromptOpen) {
  struct Case {
    const char* what;
    const char* steps;
    bool cancelFirst;
    const char* state;
  } cases[] = {
      {"its own prompt", "<prompt/>", false, "crashed"},
      {"the prompt of a process it started",
       "<status><processStatus><processStatus processID='1' state='running'><diagPrompt promptID='1-1'/>"
       "</processStatus></processStatus></status><hang/>",
       false, "crashed"},
      {"its own prompt, asked to cancel", "<prompt/>", true, "canceled"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    DiagnosticsProcessController controller(child_, parseElement(std::string("<script><initialize/>") + c.steps + "</script>"));
    controller.start();
    const std::uint32_t id = controller.getProcessId();
    auto promptShown = [](xml::XmlElement s) {
      return s.selectFirst("diagPrompt") != nullptr || s.selectFirst("processStatus/diagPrompt") != nullptr;
    };
    ASSERT_TRUE(statusMatches(controller, promptShown));
    if (c.cancelFirst) {
      controller.cancelProcess(0);
      EXPECT_EQ(controller.getProcessStatus().getAttribute("state"), "canceling");
    }
    platform::killProcess(id);
    ASSERT_TRUE(stateBecomes(controller, c.state));
    xml::XmlDocument status = controller.getProcessStatus();
    EXPECT_FALSE(promptShown(status)) << status.toString();
    controller.getProcessResult();
  }
}

TEST_F(ProcessControllerTest, AChildWhoseRecordCannotBeReadIsGivenUpAsCrashed) {
  for (bool statusFirst : {true, false}) {
    SCOPED_TRACE(statusFirst ? "status queried first" : "result queried first");
    xml::XmlElement command = parseElement("<script component='libx.so' device='d0' test='t1'><initialize/><hang/></script>");
    DiagnosticsProcessController controller(child_, command);
    controller.start();
    const std::uint32_t id = controller.getProcessId();
    ASSERT_TRUE(statusMatches(controller, [](const xml::XmlElement& s) { return s.getAttribute("childInitialized") == "1"; }));
    {
      // An answer the record's writer could not carry: the text no longer parses.
      SharedMemoryIPCInterface channel(child_, id);
      WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
      platform::SharedMemory raw;
      ASSERT_TRUE(raw.open(channel.getMappingName(), SharedMemoryIPCInterface::reservedSize()));
      void* view = raw.map(raw.size());
      ASSERT_NE(view, nullptr);
      const char garbage[] = "<processInfo><processStatus state=\"running\" note=\"<\x01";
      std::memcpy(static_cast<char*>(view) + 4, garbage, sizeof garbage);
      platform::SharedMemory::unmap(view, raw.size());
    }
    if (statusFirst) {
      EXPECT_EQ(controller.getProcessStatus().getAttribute("state"), "crashed");
    }
    xml::XmlDocument result = controller.getProcessResult();
    EXPECT_EQ(result.getName(), "processResult");
    EXPECT_TRUE(result.childElements().empty());
    EXPECT_EQ(result.getAttribute("test"), "t1");
    EXPECT_EQ(controller.getProcessStatus().getAttribute("state"), "crashed");
    EXPECT_TRUE(waitFor([&] { return !processExists(id); })) << "the child is stopped, not left waiting";
  }
}

// A front end asks the status before the result: the file of a child that left holding a result stays
// through status queries and goes with the result; one without a result goes with the first query.
TEST_F(ProcessControllerTest, UnacknowledgedChildLeavesItsRecordInAFileThatTheNextQueryTakes) {
  const struct {
    bool statusFirst;
    bool withResult;
  } cases[] = {{true, true}, {false, true}, {true, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.statusFirst ? "status first" : "result first") + (c.withResult ? ", a result" : ", no result"));
    const std::uint32_t id = completedUncollected(c.withResult ? "<script><initialize/><result><r v='1'/></result></script>"
                                                               : "<script><initialize/></script>");
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(waitFor([&] { return !processExists(id); })) << "the child gives up after the (scaled) 300 s";
    ASSERT_TRUE(fileExists(recordFile(id)));
    EXPECT_FALSE(SharedMemoryIPCInterface(child_, id).recordExists());

    if (c.statusFirst) {
      for (int query = 0; query < 2; ++query) {
        DiagnosticsProcessController attached(child_, id);
        xml::XmlDocument status = attached.getProcessStatus();
        EXPECT_EQ(status.getAttribute("state"), c.withResult || query == 0 ? "completed" : "idle");
        EXPECT_EQ(status.getAttribute("processID"), std::to_string(id));
      }
      EXPECT_EQ(fileExists(recordFile(id)), c.withResult) << "the file of a result not taken went with a status query";
    }
    DiagnosticsProcessController attached(child_, id);
    EXPECT_EQ(attached.getProcessResult().getValue("r/@v"), c.withResult ? "1" : "");
    EXPECT_FALSE(fileExists(recordFile(id)));
    EXPECT_EQ(DiagnosticsProcessController(child_, id).getProcessStatus().getAttribute("state"), "idle");
  }
}

// A child killed as it waits for its result to be taken, its parent gone, leaves the record it had: the
// next query finds it finished with its result, as after its wait ran out, and never "idle" with the
// result lost.
TEST_F(ProcessControllerTest, AFinishedChildKilledBeforeItsResultIsTakenKeepsItsResult) {
  // On the real clock the child's wait lasts 300 s: it is killed within it however slow the machine.
  platform::setEnvironmentVariable("OSTRELTIMESCALE", "1");
  const std::uint32_t id = completedUncollected("<script><initialize/><result><r v='1'/></result></script>");
  platform::setEnvironmentVariable("OSTRELTIMESCALE", "0.01");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitFor([&] { return peek(child_, id).getAttribute("resultAcknowledgmentRequested") == "1"; }));
  platform::killProcess(id);
  ASSERT_TRUE(waitFor([&] { return !processExists(id); }));

  for (int query = 0; query < 2; ++query)
    EXPECT_EQ(DiagnosticsProcessController(child_, id).getProcessStatus().getAttribute("state"), "completed");
  EXPECT_EQ(DiagnosticsProcessController(child_, id).getProcessResult().getValue("r/@v"), "1");
  EXPECT_FALSE(fileExists(recordFile(id)));
  EXPECT_FALSE(SharedMemoryIPCInterface(child_, id).recordExists());
  EXPECT_EQ(DiagnosticsProcessController(child_, id).getProcessStatus().getAttribute("state"), "idle");
}

// A reply that cannot be passed on takes nothing: the result stays in the child's record (the child
// still waits for its acknowledgment) or in the file it left, and the next fetch gets it whole.
TEST_F(ProcessControllerTest, AResultWhoseReplyCannotBeDeliveredStaysForTheNextFetch) {
  for (const auto& [childLeft, inParts] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(childLeft ? "from the file the child left" : "from the child's record");
    SCOPED_TRACE(inParts ? "delivered in parts" : "delivered whole");
    const std::uint32_t id = completedUncollected("<script><initialize/><result><r v='1'/></result></script>");
    ASSERT_NE(id, 0u);
    if (childLeft) {
      ASSERT_TRUE(waitFor([&] { return !processExists(id); }));
      ASSERT_TRUE(fileExists(recordFile(id)));
    }
    std::string offered;
    DiagnosticsProcessController failing(child_, id);
    const std::string failure = testsupport::messageOf([&] {
      if (inParts)
        failing.deliverProcessResultInParts([&offered](std::string_view part, bool) {
          offered.append(part);
          // Cut off after the part that holds the result's lines.
          if (offered.find("<r v=") != std::string::npos) throw std::runtime_error("standard output is full");
        });
      else
        failing.deliverProcessResultText([&offered](std::string& text) {
          offered = text;
          throw std::runtime_error("standard output is full");
        });
    });
    EXPECT_EQ(failure, "standard output is full");
    EXPECT_NE(offered.find("<r v=\"1\"/>"), std::string::npos) << offered;
    if (childLeft) {
      EXPECT_TRUE(fileExists(recordFile(id))) << "the file went with a reply that was not delivered";
    } else {
      EXPECT_TRUE(processExists(id)) << "the child was let go on a reply that was not delivered";
      EXPECT_FALSE(peek(child_, id).hasAttribute("resultAcknowledged"));
    }
    DiagnosticsProcessController again(child_, id);
    const std::string taken = again.takeProcessResultText();
    // Delivered in parts, the reply was cut off after the result's lines, before its end.
    if (inParts)
      EXPECT_EQ(taken.substr(0, offered.size()), offered);
    else
      EXPECT_EQ(taken, offered);
    EXPECT_TRUE(waitFor([&] { return !processExists(id); }));
    EXPECT_FALSE(fileExists(recordFile(id)));
  }
}

// A record file that a child left is read only whole, with the record's root and its status: one cut
// short, or anything else in its place, is refused by the status and the result query alike, naming
// the file, and stays as it is for whoever looks into it.
TEST_F(ProcessControllerTest, ARecordFileThatIsNoWholeRecordIsRefusedByBothQueriesAndStays) {
  const std::uint32_t id = completedUncollected("<script><initialize/><result><r v='1'/></result></script>");
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(waitFor([&] { return !processExists(id); })) << "the child gives up after the (scaled) 300 s";
  const std::string file = recordFile(id);
  const std::string whole = testsupport::readTextFile(file);
  ASSERT_NE(whole.find("<r v=\"1\"/>"), std::string::npos) << whole;
  const std::string root = formatString("<processInfo processID=\"%u\"/>\n", id);
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"cut at a line end", whole.substr(0, whole.rfind('\n', whole.size() - 2) + 1)},
      {"cut after the status", whole.substr(0, whole.find('\n', whole.find("<processStatus")) + 1)},
      {"empty", ""},
      {"blanks only", "\n  \n"},
      {"declaration only", "<?xml version=\"1.0\"?>\n"},
      {"comment only", "<!-- processInfo -->\n"},
      {"a leading NUL", std::string(1, '\0') + whole},
      {"the root alone", "<processInfo/>\n"},
      {"the root with its id alone, as a copy begins", root},
      {"a result without a status",
       formatString("<processInfo processID=\"%u\"><processResult><r v=\"1\"/></processResult></processInfo>\n", id)},
  };
  const auto bothQueriesRefuse = [&] {
    DiagnosticsProcessController status(child_, id);
    const std::string statusRefusal = ipctest::refusalOf([&] { status.getProcessStatus(); });
    EXPECT_NE(statusRefusal.find(file), std::string::npos) << statusRefusal;
    DiagnosticsProcessController result(child_, id);
    const std::string resultRefusal = ipctest::refusalOf([&] { result.takeProcessResultText(); });
    EXPECT_NE(resultRefusal.find(file), std::string::npos) << resultRefusal;
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::writeTextFile(file, c.text);
    bothQueriesRefuse();
    EXPECT_EQ(testsupport::readTextFile(file), c.text) << "a refused record file changed or went";
  }
  // No regular file in its place: the job's record is there but cannot be read, which is no job that
  // left nothing ("idle", an empty result).
  namespace fs = std::filesystem;
  const std::string elsewhere = file + ".elsewhere";
  testsupport::writeTextFile(elsewhere, whole);
  const std::pair<const char*, std::function<void()>> entries[] = {
      {"a directory", [&] { fs::create_directory(file); }},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }},
      {"a link to nothing", [&] { fs::create_symlink(file + ".nothing", file); }},
      {"a link to a whole record", [&] { fs::create_symlink(elsewhere, file); }},
  };
  for (const auto& [what, plant] : entries) {
    SCOPED_TRACE(what);
    fs::remove(file);
    plant();
    bothQueriesRefuse();
    EXPECT_TRUE(platform::entryExists(file)) << "a refused record went";
  }
  fs::remove(file);
  EXPECT_EQ(testsupport::readTextFile(elsewhere), whole) << "a record was changed through a link";
  fs::remove(elsewhere);
  testsupport::writeTextFile(file, whole);
  DiagnosticsProcessController attached(child_, id);
  EXPECT_EQ(attached.getProcessResult().getValue("r/@v"), "1");
  EXPECT_FALSE(fileExists(file));
}

// Whether some process waits for the named lock: a blocked flock shows in /proc/locks with "->".
bool lockIsAwaited(const std::string& lockName) {
  struct stat st{};
  const std::string path = joinPath(joinPath(ipctest::testWriteDirectory(), "locks"), makeValidObjectName(lockName));
  if (::stat(path.c_str(), &st) != 0) return false;
  const std::string inode = ":" + std::to_string(st.st_ino) + " ";
  std::ifstream locks("/proc/locks");
  for (std::string line; std::getline(locks, line);)
    if (line.find("->") != std::string::npos && line.find(inode) != std::string::npos) return true;
  return false;
}

// Of two result queries of one record file, the one that waited for the file's lock while the other
// took the file finds it gone: it answers the empty result that any later query gets, not an error.
TEST_F(ProcessControllerTest, AResultQueryThatLosesTheRecordFileToAnotherAnswersTheEmptyResult) {
  const std::uint32_t id = 4242;
  FileIPCInterface file(child_, id);
  file.createRecord();
  file.writeRecord(parseElement("<processInfo processID='4242'><processStatus processID='4242' state='completed'/>"
                                "<processResult processID='4242'><r v='1'/></processResult></processInfo>"));
  auto winner = std::make_unique<WindowsNamedSemaphore>(file.semaphoreName(), 0, true);
  DiagnosticsProcessController loser(child_, id);
  std::string failure;
  xml::XmlDocument result;
  std::thread query([&] { failure = ipctest::refusalOf([&] { result = loser.getProcessResult(); }); });
  const bool waited = waitFor([&] { return lockIsAwaited(file.semaphoreName()); });
  deleteFile(file.semaphoreName());
  winner.reset();
  query.join();
  ASSERT_TRUE(waited) << "the query never waited for the file's lock";
  EXPECT_EQ(failure, "<no error>");
  EXPECT_EQ(result.getName(), "processResult");
  EXPECT_TRUE(result.childElements().empty()) << result.toString();
}

TEST_F(ProcessControllerTest, TwoChildrenOfOneProgramSeeEachOtherAndCanBeAttachedById) {
  const std::string go = flag("go");
  const std::string done = flag("done");
  const std::string script =
      "<script><initialize/><waitFile name='" + go + "'/><listOthers/><waitFile name='" + done + "'/></script>";
  DiagnosticsProcessController first(child_, parseElement(script));
  DiagnosticsProcessController second(child_, parseElement(script));
  first.start();
  second.start();
  const std::uint32_t a = first.getProcessId();
  const std::uint32_t b = second.getProcessId();
  EXPECT_NE(a, b);

  // A process of the same program that holds no record is none of them.
  platform::ChildProcessOptions options;
  options.program = child_;
  std::string error;
  const std::uint32_t loner = platform::spawnSuspended(options, error);
  ASSERT_NE(loner, 0u) << error;
  ASSERT_TRUE(platform::resumeChildProcess(loner));
  ASSERT_TRUE(waitFor([&] {
    auto ids = platform::listProcessesByPath(child_);
    return std::find(ids.begin(), ids.end(), loner) != ids.end();
  }));

  // Each lists the others only once both have written their records.
  auto initialized = [](const xml::XmlElement& s) { return s.getAttribute("childInitialized") == "1"; };
  ASSERT_TRUE(statusMatches(first, initialized));
  ASSERT_TRUE(statusMatches(second, initialized));
  raise(go);
  auto hasOthers = [](const xml::XmlElement& s) { return s.hasAttribute("others"); };
  ASSERT_TRUE(statusMatches(first, hasOthers));
  ASSERT_TRUE(statusMatches(second, hasOthers));
  EXPECT_EQ(first.getProcessStatus().getAttribute("others"), std::to_string(b));
  EXPECT_EQ(second.getProcessStatus().getAttribute("others"), std::to_string(a));
  EXPECT_EQ(first.listOtherProcessIds(), (std::set<std::uint32_t>{b}));

  DiagnosticsProcessController byPath(child_, a);
  EXPECT_EQ(byPath.getCommand().getName(), "script");
  EXPECT_EQ(byPath.getProcessStatus().getAttribute("childInitialized"), "1");
  DiagnosticsProcessController byId(a);
  EXPECT_EQ(byId.getProgramPath(), child_);
  EXPECT_EQ(byId.getProcessStatus().getAttribute("state"), "running");
  EXPECT_EQ(byId.getCommand().getName(), "script");

  platform::killProcess(loner);
  ASSERT_TRUE(waitFor([&] { return !processExists(loner); }));
  deleteFile(recordFile(loner));
  xml::XmlDocument idle = DiagnosticsProcessController(child_, loner).getProcessStatus();
  EXPECT_EQ(idle.getAttribute("state"), "idle");
  EXPECT_EQ(idle.getAttribute("processID"), std::to_string(loner));

  raise(done);
  ASSERT_TRUE(stateBecomes(first, "completed"));
  ASSERT_TRUE(stateBecomes(second, "completed"));
  first.getProcessResult();
  second.getProcessResult();
}

TEST_F(ProcessControllerTest, ChildThatCannotBeStartedIsAnErrorNamingItsCommandLine) {
  // A file that is no program, and a program that is missing (a host the installation lacks): the start
  // fails before any record is made, naming the program asked for.
  const std::string missing = programs_.plainProgram("notaprogram") + ".missing";
  struct Case {
    std::string program;
    const char* debugging;
    const char* commandLine;
  } cases[] = {{programs_.plainProgram("notaprogram"), "0", " -runprimary"},
               {programs_.plainProgram("notaprogram"), "1", " -runprimary debug"},
               {missing, "0", " -runprimary"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.program + " " + c.debugging);
    const std::string& program = c.program;
    DiagnosticsProcessController controller(program, parseElement(std::string("<diagRun debugging='") + c.debugging + "'/>"));
    std::string error;
    try {
      controller.start();
    } catch (const std::runtime_error& e) {
      error = e.what();
    }
    const std::string expected = "CreateProcess failed running \"" + program + "\"" + c.commandLine + " with error: ";
    EXPECT_EQ(error.find("src/common/windows/windowsdiagprocesscontroller(line "), 0u) << error;
    EXPECT_NE(error.find("), " + expected), std::string::npos) << error;
    EXPECT_GT(error.size(), error.find(expected) + expected.size()) << "the system's reason follows";
    EXPECT_EQ(controller.getProcessId(), 0u);
    EXPECT_EQ(controller.getProcessStatus().getAttribute("state"), "waiting");
  }
}

TEST_F(ProcessControllerTest, StartAndWaitInitializedWaitsForTheMarkAtMostTenSeconds) {
  const std::string go = flag("go");
  const double limitMs = 10000 * platform::timeScale();
  struct Case {
    std::string script;
    bool marks;
  } cases[] = {{"<script><initialize/><waitFile name='" + go + "'/></script>", true}, {"<script><hang/></script>", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.script);
    DiagnosticsProcessController controller(child_, parseElement(c.script));
    const auto begin = std::chrono::steady_clock::now();
    xml::XmlDocument reply = controller.startAndWaitInitialized();
    const double elapsedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
    const std::uint32_t id = controller.getProcessId();
    EXPECT_EQ(reply.getAttribute("state"), "running");
    EXPECT_FALSE(reply.hasAttribute("childInitialized")) << "the reply is the start status";
    if (c.marks) {
      EXPECT_TRUE(peek(child_, id).getValue("processStatus/@childInitialized") == "1" || elapsedMs >= limitMs * 0.9);
      raise(go);
      ASSERT_TRUE(stateBecomes(controller, "completed"));
      controller.getProcessResult();
    } else {
      EXPECT_GE(elapsedMs, limitMs * 0.9);
      controller.terminateProcess();
      EXPECT_FALSE(processExists(id));
      EXPECT_EQ(controller.getProcessStatus().getAttribute("state"), "crashed");
      controller.getProcessResult();
    }
  }
}

}  // namespace
