// The child's side of its record, played inside the test process on a record that the test makes the
// way a parent does: for this program and this process id.
#include "common/process/diagnosticscontrolledprocess.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>

#include "common/config/fileutils.h"
#include "common/process/namedsemaphore.h"
#include "common/windows/ipctestsupport.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "platform/os/clock.h"
#include "platform/process/wake.h"
#include "testsupport.h"
#include "xmltestsupport.h"

namespace {

using testsupport::parseElement;

class ControlledProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ipctest::testWriteDirectory();
    parent_ = std::make_unique<SharedMemoryIPCInterface>(std::string(), getCurrentProcessId());
    parent_->initRecord(parseElement("<diagRun language='en'/>"), getCurrentProcessId());
    process_ = std::make_unique<DiagnosticsControlledProcess>();
    process_->openOwnRecord();
  }
  void TearDown() override {
    process_.reset();
    parent_.reset();
    EXPECT_FALSE(SharedMemoryIPCInterface(std::string(), getCurrentProcessId()).recordExists());
    deleteFile(FileIPCInterface(std::string(), getCurrentProcessId()).semaphoreName());
  }
  // A read-modify-write as the parent makes it.
  void changeRecord(const std::function<void(xml::XmlElement&)>& change) {
    WindowsNamedSemaphore lock(parent_->semaphoreName(), 0, true);
    xml::XmlElement record;
    parent_->readRecord(record);
    change(record);
    parent_->writeRecord(record);
  }
  xml::XmlElement record() {
    WindowsNamedSemaphore lock(parent_->semaphoreName(), 0, true);
    xml::XmlElement result;
    parent_->readRecord(result);
    return result;
  }
  std::unique_ptr<SharedMemoryIPCInterface> parent_;
  std::unique_ptr<DiagnosticsControlledProcess> process_;
};

TEST_F(ControlledProcessTest, CommandAndStatusComeFromAndGoToTheOwnRecord) {
  EXPECT_TRUE(process_->getChannel().isOpen());
  EXPECT_EQ(process_->getCommand().getAttribute("language"), "en");
  process_->setStatusAttribute("childInitialized", "1");
  EXPECT_EQ(record().getValue("processStatus/@childInitialized"), "1");

  process_->appendStatusElement(parseElement("<diagPrompt promptID='1-1'/>"));
  xml::XmlElement status = parseElement("<jobStatus percentComplete='50' testsFailed='0'><processStatus processID='9'/></jobStatus>");
  process_->updateStatusAttributes(status);
  // The caller's element holds what was written: the union of attributes, its own values winning.
  EXPECT_EQ(status.getName(), "processStatus");
  EXPECT_EQ(status.getAttribute("state"), "running");
  EXPECT_EQ(status.getAttribute("percentComplete"), "50");
  EXPECT_EQ(status.getAttribute("childInitialized"), "1");
  xml::XmlElement written = record();
  ASSERT_EQ(written.childElements().size(), 2u);
  EXPECT_EQ(xml::XmlElement(*written.childElements()[1]).toString(), status.toString()) << "replaced in its place";
  EXPECT_EQ(written.selectFirst("processStatus/diagPrompt"), nullptr) << "children are replaced";
  EXPECT_NE(written.selectFirst("processStatus/processStatus"), nullptr);
}

TEST_F(ControlledProcessTest, ResultPromptAnswersAndCancelRequests) {
  process_->setResult(parseElement("<first/>"));
  process_->setResult(parseElement("<second/>"));
  xml::XmlElement written = record();
  ASSERT_EQ(written.selectElements("processResult").size(), 1u);
  EXPECT_EQ(written.getValue("processResult/@processID"), std::to_string(getCurrentProcessId()));
  ASSERT_EQ(written.selectFirst("processResult")->childElements().size(), 1u);
  EXPECT_NE(written.selectFirst("processResult/second"), nullptr);

  EXPECT_TRUE(process_->takePromptResponse().getName().empty());
  changeRecord([](xml::XmlElement& r) {
    r.appendElement(parseElement("<promptResponse value='a'/>"));
    r.appendElement(parseElement("<promptResponse value='b'/>"));
  });
  EXPECT_EQ(process_->takePromptResponse().getAttribute("value"), "a");
  EXPECT_TRUE(process_->takePromptResponse().getName().empty()) << "every answer is taken at once";

  // Asked for its own prompt's answer, the process takes that one (or one that names no prompt); the
  // answers to other prompts go with it, or alone when its own has not come.
  const struct {
    const char* answers;
    const char* taken;
  } cases[] = {
      {"<promptResponse promptID='7-1' value='a'/><promptResponse promptID='7-2' value='b'/>", "b"},
      {"<promptResponse promptID='7-1' value='a'/><promptResponse value='c'/>", "c"},
      {"<promptResponse promptID='7-1' value='a'/>", ""},
      {"<promptResponse promptID='7-22' value='a'/>", ""},
  };
  for (const auto& c : cases) {
    xml::XmlElement answers = parseElement(std::string("<answers>") + c.answers + "</answers>");
    changeRecord([&](xml::XmlElement& r) {
      for (xml::XmlElement* answer : answers.childElements()) r.appendElement(*answer);
    });
    EXPECT_EQ(process_->takePromptResponse("7-2").getAttribute("value"), c.taken) << c.answers;
    EXPECT_EQ(record().selectFirst("promptResponse"), nullptr) << c.answers;
  }

  EXPECT_FALSE(process_->acknowledgeCancelRequest());
  changeRecord([](xml::XmlElement& r) { r.appendElement(parseElement("<cancelRequest/>")); });
  EXPECT_TRUE(process_->acknowledgeCancelRequest());
  EXPECT_FALSE(process_->acknowledgeCancelRequest());
  written = record();
  EXPECT_EQ(written.getValue("cancelRequest/@acknowledged"), "1");
  EXPECT_EQ(written.getValue("processStatus/@state"), "canceling");
}

// A result given as text goes into the record two levels deeper, line by line, the last line ended: in
// one piece or several, a line across pieces, more than the writer's buffer holds, and beside a record
// that holds a comment (written through its tree); a middle piece whose lines are outdented first, with
// or without its blank lines.
TEST_F(ControlledProcessTest, AResultTextIsIndentedIntoTheRecordLineByLine) {
  const std::string id = std::to_string(getCurrentProcessId());
  std::string many = "<idResult>\n", manyLines = "    <idResult>\n", manyDeeper;
  for (int i = 0; i < 100000; ++i) {
    many += "  <device n=\"" + std::to_string(i) + "\"/>\n";
    manyLines += "      <device n=\"" + std::to_string(i) + "\"/>\n";
    manyDeeper += "    <device n=\"" + std::to_string(i) + "\"/>\n" + (i % 7 == 0 ? "   \n" : "");
  }
  many += "</idResult>\n";
  manyLines += "    </idResult>\n";
  const struct {
    const char* what;
    std::string pieces[3];
    std::string lines;  // between the record's processResult tags
    bool comment = false;
    std::size_t outdent = 0;  // of the middle piece
    bool dropBlankLines = false;
  } cases[] = {
      {"lines ended", {"<idResult>\n  <device/>\n</idResult>\n"}, "    <idResult>\n      <device/>\n    </idResult>\n"},
      {"the last line not ended", {"<idResult>\n</idResult>"}, "    <idResult>\n    </idResult>\n"},
      {"one line", {"<idResult/>"}, "    <idResult/>\n"},
      {"a blank line kept", {"<idResult>\n\n</idResult>\n"}, "    <idResult>\n    \n    </idResult>\n"},
      {"nothing", {""}, ""},
      {"a line across pieces", {"<idResult>\n  <dev", "ice/>\n", "</idResult>"},
       "    <idResult>\n      <device/>\n    </idResult>\n"},
      {"more than the writer's buffer", {many.substr(0, 1000), many.substr(1000)}, manyLines},
      {"a comment in the record", {"<idResult>\n", "  <device/>\n</idResult>\n"},
       "    <idResult>\n      <device/>\n    </idResult>\n", true},
      {"outdented, blank lines left out", {"<idResult>\n", "      <device/>\n   \n      <other/>\n", "</idResult>\n"},
       "    <idResult>\n        <device/>\n        <other/>\n    </idResult>\n", false, 2, true},
      {"outdented, blank lines kept", {"<idResult>\n", "    <a/>\n  \n", "</idResult>"},
       "    <idResult>\n      <a/>\n    \n    </idResult>\n", false, 2, false},
      {"outdented after a line not ended", {"<idResult>\n  <device", "  n=\"1\"/>\n    <a/>\n", "</idResult>"},
       "    <idResult>\n      <device  n=\"1\"/>\n      <a/>\n    </idResult>\n", false, 2, true},
      {"outdented, more than the writer's buffer", {"<idResult>\n", manyDeeper, "</idResult>\n"}, manyLines, false, 2,
       true},
      {"outdented, a comment in the record", {"<idResult>\n", "    <device/>\n  \n", "</idResult>\n"},
       "    <idResult>\n      <device/>\n    </idResult>\n", true, 2, true},
  };
  // The middle piece with the counts of its lines that a caller who walked them gives: the same record.
  const auto counted = [](const std::string& text, std::size_t outdent, bool dropBlankLines) {
    ResultLines lines(text, outdent, dropBlankLines);
    lines.counted = true;
    for (std::size_t at = 0; at < text.size();) {
      const std::string_view line(text.data() + at, text.find('\n', at) + 1 - at);
      at += line.size();
      if (dropBlankLines && line.find_first_not_of(' ') + 1 == line.size()) continue;
      ++lines.keptLines;
      lines.keptBytes += line.size() - outdent;
    }
    return lines;
  };
  for (const auto& c : cases)
    for (const bool count : {false, true}) {
      if (count && (c.outdent == 0 || c.pieces[1].empty() || c.pieces[1].back() != '\n')) continue;
      SCOPED_TRACE(std::string(c.what) + (count ? ", counted" : ""));
      changeRecord([&](xml::XmlElement& r) {
        r.removeElements("processStatus");
        r.appendElement(parseElement(c.comment ? "<processStatus><!-- note --></processStatus>" : "<processStatus/>"));
      });
      process_->setResultText({std::string_view(c.pieces[0]),
                               count ? counted(c.pieces[1], c.outdent, c.dropBlankLines)
                                     : ResultLines(c.pieces[1], c.outdent, c.dropBlankLines),
                               std::string_view(c.pieces[2])});
      WindowsNamedSemaphore lock(parent_->semaphoreName(), 0, true);
      xml::XmlElement rest;
      std::string kept;
      parent_->readRecordKeepingResult(rest, kept);
      const std::string expected = "  <processResult processID=\"" + id + "\">\n" + c.lines + "  </processResult>\n";
      if (c.comment) {
        // A record not in the writer's plain form is read whole: the result stands in its tree.
        EXPECT_EQ(kept, "");
        EXPECT_EQ(rest.getValue("processResult/@processID"), id);
        EXPECT_NE(rest.selectFirst("processResult/idResult/device"), nullptr) << rest.toString();
      } else {
        EXPECT_TRUE(kept == expected) << kept.substr(0, 300);
      }
    }
}

// Counts that are not the piece's never leave a record whose result's place is wrong: the write fails.
TEST_F(ControlledProcessTest, AResultTextMiscountedIsRefused) {
  const std::string lines = "    <a/>\n    <b/>\n";
  for (const std::size_t bytes : {std::size_t{13}, std::size_t{15}}) {
    SCOPED_TRACE(bytes);
    ResultLines middle(lines, 2, false);
    middle.counted = true;
    middle.keptLines = 2;
    middle.keptBytes = bytes;  // 14 is right
    EXPECT_THROW(process_->setResultText({std::string_view("<idResult>\n"), middle, std::string_view("</idResult>\n")}),
                 std::exception);
  }
  ResultLines middle(lines, 2, false);
  middle.counted = true;
  middle.keptLines = 2;
  middle.keptBytes = 14;
  process_->setResultText({std::string_view("<idResult>\n"), middle, std::string_view("</idResult>\n")});
  WindowsNamedSemaphore lock(parent_->semaphoreName(), 0, true);
  xml::XmlElement rest;
  std::string kept;
  parent_->readRecordKeepingResult(rest, kept);
  EXPECT_EQ(kept, "  <processResult processID=\"" + std::to_string(getCurrentProcessId()) +
                      "\">\n    <idResult>\n      <a/>\n      <b/>\n    </idResult>\n  </processResult>\n");
}

TEST_F(ControlledProcessTest, FinishFixesTheFinalStateAndLeavesOnAcknowledgment) {
  struct Case {
    const char* state;
    bool cancelRequested;
    const char* finalState;
    const char* percent;
  } cases[] = {
      {"running", false, "completed", "100"},
      {"crashed", false, "crashed", "0"},
      {"crashed", true, "canceled", "0"},
      {"canceling", true, "canceled", "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.state) + (c.cancelRequested ? " with a cancel request" : ""));
    parent_->initRecord(parseElement("<diagRun/>"), getCurrentProcessId());
    process_->openOwnRecord();
    changeRecord([&](xml::XmlElement& r) {
      r.selectFirst("processStatus")->setAttribute("state", c.state);
      if (c.cancelRequested) r.appendElement(parseElement("<cancelRequest timeout='5' timeOfRequest='1'/>"));
      // Acknowledged ahead, so the wait ends on its first look.
      r.setAttribute("resultAcknowledged", "1");
    });
    process_->finish();
    EXPECT_FALSE(process_->getChannel().isOpen());
    xml::XmlElement written = record();
    EXPECT_EQ(written.getValue("processStatus/@state"), c.finalState);
    EXPECT_EQ(written.getValue("processStatus/@percentComplete"), c.percent);
    EXPECT_EQ(written.selectFirst("cancelRequest"), nullptr);
    EXPECT_EQ(written.getAttribute("resultAcknowledgmentRequested"), "1");
    EXPECT_FALSE(fileExists(FileIPCInterface(std::string(), getCurrentProcessId()).semaphoreName()));
  }
}

// The parent's side played by another process, as a job plays it: it hears the request for the
// acknowledgment and acknowledges, which must end the wait at once (before or while it waits), never
// on the wait's time limit.
TEST_F(ControlledProcessTest, AnAcknowledgmentFromAnotherProcessEndsTheWaitAtOnce) {
  const std::uint32_t self = getCurrentProcessId();
  const std::string mapping = process_->getChannel().getMappingName();
  const pid_t parent = ::fork();
  if (parent == 0) {
    platform::WakeListener told(SharedMemoryIPCInterface::wakeName(mapping, SharedMemoryIPCInterface::Waiter::starter));
    SharedMemoryIPCInterface record(std::string(), self);
    for (;;) {
      {
        WindowsNamedSemaphore lock(record.semaphoreName(), 0, true);
        xml::XmlElement root;
        std::string kept;
        record.readRecordKeepingResult(root, kept);
        if (root.getAttribute("resultAcknowledgmentRequested") == "1") {
          root.setAttribute("resultAcknowledged", "1");
          record.writeRecordKeepingResult(root, kept);
          ::_exit(0);
        }
      }
      platform::waitForAny({told.descriptor()}, -1);
      told.drain();
    }
  }
  ASSERT_GT(parent, 0);
  const auto begin = std::chrono::steady_clock::now();
  process_->finish();
  const double waitedMs = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
  int status = 0;
  ::waitpid(parent, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_FALSE(process_->getChannel().isOpen());
  EXPECT_LT(waitedMs, 300000 * platform::timeScale() / 2) << "woken by the acknowledgment, not by the time limit";
  EXPECT_FALSE(fileExists(FileIPCInterface(std::string(), self).semaphoreName())) << "no copy for a late parent";
}

// Standard error goes to a file while the object lives.
class StandardErrorCapture {
 public:
  explicit StandardErrorCapture(std::string path) : path_(std::move(path)), saved_(::dup(2)) {
    const int file = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ::dup2(file, 2);
    ::close(file);
  }
  ~StandardErrorCapture() {
    ::dup2(saved_, 2);
    ::close(saved_);
  }
  std::string text() const { return testsupport::readTextFile(path_); }

 private:
  std::string path_;
  int saved_;
};

// A copy of the record that cannot be made (a file stands where its folder belongs) loses nothing: the
// process says why on standard error and holds its record on, result and all, until the parent has
// collected it.
TEST_F(ControlledProcessTest, ACopyThatCannotBeMadeHoldsTheRecordUntilTheResultIsCollected) {
  const std::string records = FileIPCInterface(std::string(), getCurrentProcessId()).getDirectory();
  std::filesystem::remove_all(records);
  testsupport::writeTextFile(records, "no folder");
  // In IDE-debug mode the copy is made at once.
  process_->setIdeDebugCommand(parseElement("<diagRun language='en'/>"));
  process_->setResult(parseElement("<testResult currentState='passed'/>"));
  testsupport::TempDir dir("ipcstderr");
  const std::string told = "cannot leave the copy of its record that its result waits in";
  const std::uint32_t self = getCurrentProcessId();
  std::string failure;
  int status = 0;
  {
    StandardErrorCapture capture(dir.file("stderr"));
    // The parent collects only once the process has said why it stays: exit code 0 when the record
    // still held the result then.
    const pid_t parent = ::fork();
    if (parent == 0) {
      const bool heard = ipctest::waitFor([&] { return capture.text().find(told) != std::string::npos; });
      SharedMemoryIPCInterface record(std::string(), self);
      WindowsNamedSemaphore lock(record.semaphoreName(), 0, true);
      xml::XmlElement root;
      record.readRecord(root);
      const bool held = root.selectFirst("processResult/testResult") != nullptr;
      root.setAttribute("resultAcknowledged", "1");
      record.writeRecord(root);
      ::_exit(!heard ? 2 : held ? 0 : 3);
    }
    ASSERT_GT(parent, 0);
    failure = testsupport::messageOf([&] { process_->finish(); });
    ::waitpid(parent, &status, 0);
    if (capture.text().find(told) == std::string::npos) failure += "; standard error: " + capture.text();
  }
  std::filesystem::remove(records);
  EXPECT_EQ(failure, "no exception");
  EXPECT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 0) << "2: the process never said why it stayed; 3: it let go of its result";
  EXPECT_FALSE(process_->getChannel().isOpen());
}

// The copy a finished process leaves is read under its lock, as a status or result query reads it. A
// write directory that turned read-only after the process left (a file system remounted so after an
// error) makes no lock file: the copy's lock is there already, so the front end still reads the job's
// end and its result. The read-only directory is a bind mount in a mount namespace of a child's own.
TEST_F(ControlledProcessTest, ALeftCopyIsReadOnceTheWriteDirectoryTurnedReadOnly) {
  const std::uint32_t self = getCurrentProcessId();
  // Named before the copy is there (an interface made for a copy that is there makes its lock file). A
  // lock file is never removed: one that an earlier look at a copy of this process id made goes, so the
  // copy's own writing must make it.
  const std::string copy = FileIPCInterface(std::string(), self).semaphoreName();
  deleteFile(joinPath(joinPath(getWriteDirectory(), "locks"), lockFileName(copy)));
  process_->setIdeDebugCommand(parseElement("<diagRun language='en'/>"));
  process_->setResult(parseElement("<testResult currentState='passed'/>"));
  process_->finish();
  ASSERT_TRUE(fileExists(copy));
  enum : int { notRead = 2, noResult = 4 };
  const int failures = testsupport::runOnReadOnlyDirectory(getWriteDirectory(), [&] {
    int found = 0;
    try {
      FileIPCInterface file(std::string(), self);
      WindowsNamedSemaphore lock(file.semaphoreName(), 0, true);
      xml::XmlElement record;
      file.readRecord(record);
      if (record.selectFirst("processResult/testResult") == nullptr) found |= noResult;
    } catch (const std::exception& error) {
      std::fprintf(stderr, "%s\n", error.what());
      found |= notRead;
    }
    return found;
  });
  FileIPCInterface(std::string(), self).closeRecord();
  if (failures == testsupport::noReadOnlyNamespace) GTEST_SKIP() << "no mount namespace of its own for a child here";
  ASSERT_NE(failures, testsupport::stayedWritable) << "the bind mount was writable";
  ASSERT_NE(failures, testsupport::checkDidNotEnd);
  EXPECT_FALSE(failures & notRead) << "the copy's lock could not be opened on the read-only directory";
  EXPECT_FALSE(failures & noResult) << "the copy read holds no result";
}

TEST_F(ControlledProcessTest, IdeDebugCommandMakesAnOwnRecordThatGoesToAFileAtOnce) {
  parent_.reset();
  process_ = std::make_unique<DiagnosticsControlledProcess>();
  process_->openOwnRecord();
  ASSERT_FALSE(process_->getChannel().isOpen());
  EXPECT_TRUE(process_->getCommand().getName().empty());

  process_->setIdeDebugCommand(parseElement("<diagCatalog/>"));
  EXPECT_EQ(process_->getCommand().getAttribute("ideDebug"), "1");
  process_->setResult(parseElement("<catResult/>"));
  process_->finish();  // returns at once: nobody is asked to acknowledge in IDE-debug mode

  EXPECT_FALSE(process_->getChannel().isOpen());
  FileIPCInterface file(std::string(), getCurrentProcessId());
  ASSERT_TRUE(file.recordExists());
  xml::XmlElement copy;
  file.readRecord(copy);
  EXPECT_EQ(copy.getValue("processCommand/diagCatalog/@ideDebug"), "1");
  EXPECT_EQ(copy.getValue("processStatus/@state"), "completed");
  EXPECT_NE(copy.selectFirst("processResult/catResult"), nullptr);
  file.closeRecord();
  EXPECT_FALSE(file.recordExists());
}

}  // namespace
