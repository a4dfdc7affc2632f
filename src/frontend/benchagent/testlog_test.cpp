/*
 * Drives the log updates through real files and checks what then lies on disk. Results are built
 * from XML text, handed to appendTestLog or appendErrorLog, and judged by loading the log anew or
 * by comparing its bytes and inode. The fixture holds the directory for a test's logs, while the
 * locks lie under the write directory. Where several writers or lost file rights matter, the test
 * forks: the children meet at the named lock as separate processes, and rights given up in a child
 * stay with the parent.
 */
#include "frontend/benchagent/testlog.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "common/config/fileutils.h"
#include "common/process/namedsemaphore.h"
#include "common/xml/xmldocument.h"
#include "platform/files/fs.h"
#include "platform/process/named_lock.h"
#include "testsupport.h"
#include "xmltestsupport.h"

namespace {


using testsupport::parseElement;

// The slot, caption, location and completion time are fixed here, and the assertions below rely on
// them. The arguments are spliced unescaped into single-quoted attributes, so they must hold no
// apostrophe or markup.
xml::XmlElement testResult(const std::string& device, const std::string& outcome, const std::string& testTime) {
  return parseElement("<processResult component='libdisk.so' device='" + device +
                      "' test='read' caption='Read Test' Slot='3' testTime='" + testTime + "' result='" + outcome +
                      "' completionTime='then'><testResult deviceLocation='Bay 1' currentState='" + outcome +
                      "'/></processResult>");
}

// The file's inode: a replacement comes with a new one, a file left alone keeps its own.
ino_t inodeOf(const std::string& file) {
  struct stat st{};
  // A file that cannot be examined gives 0, so a missing log compares as different from one that
  // exists.
  return ::stat(file.c_str(), &st) == 0 ? st.st_ino : 0;
}

class LogFiles : public ::testing::Test {
 protected:
  std::string path(const char* name) const { return joinPath(dir_, name); }
  // Parses the file again, so the checks see what was written and not a document the writer had in
  // memory.
  static xml::XmlDocument load(const std::string& file) {
    xml::XmlDocument document;
    document.loadFile(file);
    return document;
  }
  // Members are initialised in the order of their declaration, and dir_ copies its path from
  // temp_; the other way round it would read an object not yet constructed.
  testsupport::TempDir temp_{"testlog"};
  std::string dir_ = temp_.path;
};

// Three runs of one test (passed at 5, failed at 7, passed at 9) must share one record with counts
// 2 and 1. The counts are the same on-line and off-line; only the number of completions kept
// differs.
TEST_F(LogFiles, TestLogCountsPassesAndFailures) {
  for (bool online : {true, false}) {
    const std::string log = path(online ? "online.xml" : "offline.xml");
    xml::XmlElement passed = testResult("disk0", "passed", "5");
    xml::XmlElement failed = testResult("disk0", "failed", "7");
    appendTestLog(log, "UTF-8", passed, online);
    appendTestLog(log, "UTF-8", failed, online);
    xml::XmlElement last = testResult("disk0", "passed", "9");
    appendTestLog(log, "UTF-8", last, online);
    xml::XmlDocument document = load(log);
    EXPECT_EQ(document.getName(), "diagOutput");
    EXPECT_EQ(document.getAttribute("type"), "testLog");
    xml::ElementList records = document.childElements();
    ASSERT_EQ(records.size(), 1u);
    xml::XmlElement& record = *records[0];
    EXPECT_EQ(record.getAttribute("testCaption"), "Read Test");
    EXPECT_EQ(record.getAttribute("deviceLocation"), "Bay 1");
    EXPECT_EQ(record.getAttribute("Slot"), "3");
    EXPECT_EQ(record.getAttribute("testTime"), "9");
    EXPECT_EQ(record.getAttribute("passedCount"), "2");
    EXPECT_EQ(record.getAttribute("failedCount"), "1");
    xml::ElementList completions = record.selectElements("testCompletion");
    ASSERT_EQ(completions.size(), online ? 3u : 1u) << online;
    // On-line the completions are appended in the order of the runs, so the first is the one at 5.
    // Off-line each call removes the earlier completions before adding its own, which leaves the
    // one at 9.
    EXPECT_EQ(completions.front()->getAttribute("testTime"), online ? "5" : "9");
    EXPECT_EQ(completions.back()->getAttribute("result"), "passed");
    EXPECT_EQ(completions.back()->getAttribute("completionTime"), "then");
  }
}

// A canceled result makes addTestLogRecord return early, yet saveLog still runs and finds no file
// with that text, so an empty log is created. The two results after it show that a new test log
// record is appended behind the older ones, unlike in the error log.
TEST_F(LogFiles, NewRecordsGoLastAndOtherOutcomesChangeNothing) {
  const std::string log = path("testlog.xml");
  xml::XmlElement canceled = testResult("disk0", "canceled", "1");
  appendTestLog(log, "UTF-8", canceled, true);
  // Still written, with its header.
  ASSERT_TRUE(fileExists(log));
  xml::XmlDocument empty = load(log);
  EXPECT_TRUE(empty.childElements().empty());
  // Two nodes are expected at the top level of a test log, where the error log test below expects
  // three: makeEmptyLog builds the header by type.
  EXPECT_EQ(std::distance(empty.topLevelBegin(), empty.topLevelEnd()), 2);
  EXPECT_EQ(empty.getDeclarationAttribute("encoding"), "UTF-8");

  xml::XmlElement first = testResult("disk0", "passed", "1");
  xml::XmlElement second = testResult("disk1", "failed", "1");
  appendTestLog(log, "UTF-8", first, true);
  appendTestLog(log, "UTF-8", second, true);
  xml::XmlDocument document = load(log);
  xml::ElementList records = document.childElements();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->getAttribute("device"), "disk0");
  EXPECT_EQ(records[1]->getAttribute("device"), "disk1");
}

// openLog sets the name and type of whatever root it loads and leaves the children alone. The old
// note therefore stays in front and the new record follows it, two children in all.
TEST_F(LogFiles, AForeignRootIsRenamedAndItsContentKept) {
  const std::string log = path("testlog.xml");
  ASSERT_TRUE(platform::writeFileAtomic(log, "<oldLog type='x'><note/></oldLog>"));
  xml::XmlElement result = testResult("disk0", "passed", "1");
  appendTestLog(log, "UTF-8", result, true);
  xml::XmlDocument document = load(log);
  EXPECT_EQ(document.getName(), "diagOutput");
  EXPECT_EQ(document.getAttribute("type"), "testLog");
  ASSERT_EQ(document.childElements().size(), 2u);
  EXPECT_EQ(document.childElements()[0]->getName(), "note");
}

// A count that a damaged or edited log holds at (or past) the largest number stays there; it never
// wraps round to a negative count.
TEST_F(LogFiles, ACountAtItsLargestStaysThere) {
  // This is LLONG_MAX. The second stored value below is too big for a long long; strtoll turns it
  // into LLONG_MAX, and countedOnceMore then leaves it there, so both inputs end as this same
  // text.
  const std::string largest = "9223372036854775807";
  struct Case {
    const char* stored;
    const char* outcome;
  } cases[] = {{"9223372036854775807", "passed"}, {"99999999999999999999", "passed"},
               {"9223372036854775807", "failed"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stored) + " " + c.outcome);
    const std::string log = path("testlog.xml");
    // Only the counter of the reported outcome is stored in the file. The other one is absent,
    // which countOf reads as 0.
    const char* counted = std::string(c.outcome) == "passed" ? "passedCount" : "failedCount";
    ASSERT_TRUE(platform::writeFileAtomic(
        log, std::string("<diagOutput type='testLog'><testLogRecord component='libdisk.so' device='disk0' "
                         "test='read' ") + counted + "='" + c.stored + "'/></diagOutput>"));
    xml::XmlElement result = testResult("disk0", c.outcome, "1");
    appendTestLog(log, "UTF-8", result, true);
    EXPECT_EQ(load(log).getValue(std::string("testLogRecord/@") + counted), largest);
  }

  const std::string errors = path("errorlog.xml");
  ASSERT_TRUE(platform::writeFileAtomic(
      errors, "<diagOutput type='errorLog'><errorLogRecord component='libdisk.so' device='disk0' test='read'>"
              "<error caption='Bad' errorCode='9' count='" + largest + "'>bad</error></errorLogRecord></diagOutput>"));
  // Caption, code and text all equal the stored error, so this report is counted on it and not
  // filed as a new error with count 1. That is the path on which the error count could overflow.
  xml::XmlElement failed = parseElement("<processResult component='libdisk.so' device='disk0' test='read'>"
                                        "<testResult><error caption='Bad' errorCode='9'>bad</error></testResult>"
                                        "</processResult>");
  appendErrorLog(errors, "UTF-8", {"libdisk.so", "disk0", "read", "Read Test", ""}, failed, "now");
  EXPECT_EQ(load(errors).getValue("errorLogRecord/error/@count"), largest);
}

// Disk0's errors, newest first: t1 gives Slow, block 7; t3 raises block 7 to 2 in its place; t4
// puts block 8 in front; t5 puts a second block 7 in front of that. The result is block 7 (1),
// block 8, Slow, block 7 (2). Disk1's record led after t2, until t3 brought disk0's back to the
// front.
TEST_F(LogFiles, ErrorLogCountsRepeatsAndPutsTheLatestRecordFirst) {
  const std::string log = path("errorlog.xml");
  auto report = [&](const std::string& device, const std::string& errors, const std::string& now) {
    xml::XmlElement result = parseElement("<processResult component='libdisk.so' device='" + device +
                                          "' test='read'><testResult>" + errors + "</testResult></processResult>");
    // The empty last field is the device location; addErrorLogRecord then leaves the attribute out
    // altogether, which is checked below.
    ErrorLogRecordKey key{"libdisk.so", device, "read", "Read Test", ""};
    appendErrorLog(log, "UTF-8", key, result, now);
  };
  // The time given here must not survive, since the logging time overwrites it. The repairAction
  // child shows that an error is filed with its whole content, not just its caption, code and
  // text.
  const std::string sameError = "<error caption='Bad block' errorCode='100' time='x'>block 7<repairAction/></error>";
  report("disk0", sameError + "<error caption='Slow' errorCode='101'>slow</error>", "t1");
  report("disk1", "<error caption='Bad block' errorCode='100'>block 9</error>", "t2");
  report("disk0", sameError, "t3");
  report("disk0", "<error caption='Bad block' errorCode='100'>block 8</error>", "t4");
  report("disk0", sameError, "t5");
  report("disk1", "", "t6");  // no errors: nothing moves

  xml::XmlDocument document = load(log);
  EXPECT_EQ(document.getAttribute("type"), "errorLog");
  EXPECT_EQ(std::distance(document.topLevelBegin(), document.topLevelEnd()), 3);
  xml::ElementList records = document.childElements();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0]->getAttribute("device"), "disk0");
  EXPECT_EQ(records[0]->getAttribute("testCaption"), "Read Test");
  EXPECT_FALSE(records[0]->hasAttribute("deviceLocation"));
  xml::ElementList errors = records[0]->childElements();
  ASSERT_EQ(errors.size(), 4u);
  // An error is counted on the newest earlier one of its caption and code only when the texts agree:
  // "block 7" of t5 follows "block 8" and so starts anew, while t3 was counted on t1's.
  EXPECT_EQ(errors[0]->getText(), "block 7");
  EXPECT_EQ(errors[0]->getAttribute("count"), "1");
  EXPECT_EQ(errors[1]->getText(), "block 8");
  EXPECT_EQ(errors[2]->getAttribute("caption"), "Slow");
  EXPECT_EQ(errors[3]->getText(), "block 7");
  EXPECT_EQ(errors[3]->getAttribute("count"), "2");
  // A repeat replaces the earlier element by the new report and carries over only the raised
  // count, so the time is that of the latest repeat, t3, and not t1.
  EXPECT_EQ(errors[3]->getAttribute("time"), "t3");
  EXPECT_EQ(errors[3]->selectElements("repairAction").size(), 1u);
}

TEST_F(LogFiles, ErrorsAtAnyDepthInDocumentOrder) {
  // Works on a bare root without a file or lock. The result carries no component, device or test
  // of its own, because addErrorLogRecord files by the key alone.
  xml::XmlElement log("diagOutput");
  xml::XmlElement result = parseElement(
      "<processResult><testResult><step><error caption='A' errorCode='1'>a</error></step>"
      "<error caption='B' errorCode='2'>b</error></testResult></processResult>");
  addErrorLogRecord(log, {"c", "d", "t", "caption", "Bay 2"}, result, "now");
  xml::ElementList records = log.childElements();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0]->getAttribute("deviceLocation"), "Bay 2");
  xml::ElementList errors = records[0]->childElements();
  ASSERT_EQ(errors.size(), 2u);
  // Each new error goes in front, so the later one in the result stands first.
  EXPECT_EQ(errors[0]->getText(), "b");
  EXPECT_EQ(errors[1]->getText(), "a");
}

// A log is rewritten (and flushed) only when its text changes: a change taken for none would lose the
// record, so every kind of call is held to what the file holds afterwards and whether it was replaced.
TEST_F(LogFiles, OnlyAChangedLogIsReplaced) {
  struct Case {
    const char* what;
    const char* before;  // the file's text beforehand; nullptr: no file
    const char* kind;    // "test" or "error"
    const char* outcome;
    const char* errors;
    // Judged by the inode, and only where a file stood there before the call.
    bool replaced;
    const char* after;  // text the file must then hold
  };
  const Case cases[] = {
      {"a canceled test", "", "test", "canceled", "", false, "type=\"testLog\""},
      {"a passed test", "", "test", "passed", "", true, "passedCount=\"1\""},
      {"a failed test", "", "test", "failed", "", true, "failedCount=\"1\""},
      {"a host job without errors", "", "error", "passed", "", false, "type=\"errorLog\""},
      {"a host job with an error", "", "error", "failed", "<error caption='Bad' errorCode='9'>bad</error>", true,
       ">bad<"},
      {"no change to a foreign root", "<oldLog><note/></oldLog>", "error", "passed", "", true, "<diagOutput"},
      {"no change to a missing file", nullptr, "error", "passed", "", true, "type=\"errorLog\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string log = path("log.xml");
    // The cases share one file name, so each must start without the log of the one before.
    // Removing a file that does not exist is no error.
    std::filesystem::remove(log);
    auto append = [&](const std::string& outcome, const std::string& errors) {
      xml::XmlElement result = parseElement("<processResult component='libdisk.so' device='disk0' test='read' "
                                            "caption='Read Test' result='" + outcome + "'><testResult>" + errors +
                                            "</testResult></processResult>");
      if (std::string(c.kind) == "test") {
        appendTestLog(log, "UTF-8", result, true);
      } else {
        appendErrorLog(log, "UTF-8", {"libdisk.so", "disk0", "read", "Read Test", ""}, result, "now");
      }
    };
    // "": the log as the writer itself left it, without the record the case adds.
    if (c.before && *c.before) {
      // Nothing is filed in this case, but openLog renames the root and sets its type. The text
      // then differs from the file's, and the log is replaced.
      ASSERT_TRUE(platform::writeFileAtomic(log, c.before));
    } else if (c.before) {
      // Neither kind files anything for this call: the test log ignores a canceled outcome, and
      // the error log finds no errors. What remains is an empty log in the writer's own
      // formatting, so a later call that changes nothing yields the same bytes.
      append("canceled", "");
    }
    std::string before;
    const bool existed = platform::readFile(log, before);
    const ino_t inode = inodeOf(log);
    append(c.outcome, c.errors);
    std::string after;
    ASSERT_TRUE(platform::readFile(log, after));
    EXPECT_NE(after.find(c.after), std::string::npos) << after;
    if (!existed) continue;
    // An atomic write renames a new file over the old one. Both exist until the rename, so they
    // cannot share an inode, and a changed number proves a replacement even where the text alone
    // would not.
    EXPECT_EQ(inodeOf(log) != inode, c.replaced);
    if (!c.replaced) {
      EXPECT_EQ(after, before);
    }
  }
}

// Two job processes finishing host jobs at the same moment must both be counted.
TEST_F(LogFiles, ConcurrentWritersLoseNothing) {
  // All the children write to this one file, each under its own device. An update made from a
  // stale copy would drop a record or lower a count, which the exact numbers at the end would
  // show.
  const std::string log = path("testlog.xml");
  constexpr int writers = 4;
  constexpr int rounds = 25;
  std::vector<pid_t> children;
  for (int w = 0; w < writers; ++w) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      int code = 0;
      // No exception may leave this block, or the child would carry on inside its copy of the test
      // runner. It reports by its exit code and leaves through _exit, which runs no destructors,
      // so the fixture is not torn down under the parent.
      try {
        for (int r = 0; r < rounds; ++r) {
          xml::XmlElement result = testResult("disk" + std::to_string(w), r % 2 ? "failed" : "passed", "1");
          appendTestLog(log, "UTF-8", result, true);
        }
      } catch (...) {
        code = 1;
      }
      ::_exit(code);
    }
    children.push_back(pid);
  }
  // The log is read only after every child has ended; before that the counts could still be
  // growing.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  xml::XmlDocument document = load(log);
  xml::ElementList records = document.childElements();
  ASSERT_EQ(records.size(), static_cast<std::size_t>(writers));
  for (xml::XmlElement* record : records) {
    // Rounds 0 to 24 pass on even numbers and fail on odd ones: 13 passes and 12 failures.
    EXPECT_EQ(record->getAttribute("passedCount"), "13") << record->getAttribute("device");
    EXPECT_EQ(record->getAttribute("failedCount"), "12") << record->getAttribute("device");
  }
}

// A log that stands there but that the writing process may not read (left by another user) is an
// error naming it, never replaced by a fresh log with its records lost.
TEST_F(LogFiles, ALogTheWriterCannotReadIsRefusedAndKept) {
  for (const char* kind : {"test", "error"}) {
    SCOPED_TRACE(kind);
    const std::string log = path("unreadable.xml");
    std::filesystem::remove(log);
    const std::string kept = "<diagOutput type=\"log\"><record kept=\"1\"/></diagOutput>";
    ASSERT_TRUE(platform::writeFileAtomic(log, kept));
    ASSERT_EQ(::chmod(log.c_str(), 0), 0);
    // The child has its own memory, so the text of its exception comes back through a pipe.
    int pipeFds[2];
    ASSERT_EQ(::pipe(pipeFds), 0);
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(pipeFds[0]);
      // A privileged process may read a file whatever its mode, and the test would then prove
      // nothing. The overrides are dropped in the child only; exit code 2 tells the parent that
      // this did not work.
      if (!testsupport::dropFileAccessOverrides()) ::_exit(2);
      xml::XmlElement result = testResult("disk0", "failed", "1");
      result.appendElement(parseElement("<error caption='Bad' errorCode='9'>bad</error>"));
      // Stands when nothing is thrown. It does not contain the log's path, so the parent's search
      // for the path then fails.
      std::string message = "no error";
      try {
        if (std::string(kind) == "test")
          appendTestLog(log, "UTF-8", result, true);
        else
          appendErrorLog(log, "UTF-8", {"libdisk.so", "disk0", "read", "Read Test", ""}, result, "now");
      } catch (const std::exception& error) {
        message = error.what();
      }
      (void)!::write(pipeFds[1], message.data(), message.size());
      ::_exit(0);
    }
    ::close(pipeFds[1]);
    std::string message;
    char buffer[512];
    // The read returns 0 only when no write end is open any more, which is why the parent closes
    // its own copy first. Otherwise this loop would wait forever.
    for (ssize_t n; (n = ::read(pipeFds[0], buffer, sizeof buffer)) > 0;) message.append(buffer, n);
    ::close(pipeFds[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not give up its overrides";
    EXPECT_NE(message.find(log), std::string::npos) << message;
    // The mode is restored so that the parent can read the file back even when it has no special
    // rights itself.
    ASSERT_EQ(::chmod(log.c_str(), 0600), 0);
    std::string after;
    ASSERT_TRUE(platform::readFile(log, after));
    EXPECT_EQ(after, kept);
  }
}

// A log cut short, or one whose comment never closes, is refused as it lies: written back, the records
// the damage hid would be gone for good.
TEST_F(LogFiles, ALogCutShortIsRefusedAndKept) {
  const std::string record =
      "<testLogRecord component=\"libdisk.so\" device=\"disk0\" test=\"read\" passedCount=\"7\" failedCount=\"0\"/>";
  // The three texts lack the root's end tag, the end of a comment and the end of a CDATA section.
  // In the latter two the unclosed part swallows everything after it, records included.
  for (const std::string& damaged :
       {"<?xml version=\"1.0\"?>\n<diagOutput type=\"testLog\">\n  " + record + "\n",
        "<?xml version=\"1.0\"?>\n<!-- note\n<diagOutput type=\"testLog\">" + record + "</diagOutput>\n",
        "<![CDATA[<diagOutput type=\"testLog\">" + record + "</diagOutput>\n"}) {
    for (const char* kind : {"test", "error"}) {
      SCOPED_TRACE(std::string(kind) + ": " + damaged);
      const std::string log = path("damaged.xml");
      ASSERT_TRUE(platform::writeFileAtomic(log, damaged));
      xml::XmlElement result = testResult("disk0", "passed", "1");
      result.appendElement(parseElement("<error caption='Bad' errorCode='9'>bad</error>"));
      try {
        if (std::string(kind) == "test")
          appendTestLog(log, "UTF-8", result, true);
        else
          appendErrorLog(log, "UTF-8", {"libdisk.so", "disk0", "read", "Read Test", ""}, result, "now");
        // Reached only when the call returned without an exception.
        ADD_FAILURE() << "the damaged log was taken";
      } catch (const xml::XmlParsingError& error) {
        // The exception must name the log.
        EXPECT_EQ(error.fileName, log);
      }
      std::string after;
      ASSERT_TRUE(platform::readFile(log, after));
      // Compared byte for byte: a refused log must not even be reformatted.
      EXPECT_EQ(after, damaged);
    }
  }
}

// Every writer of one log must take one lock, however its path to the log is spelled, and a log deep in
// the file system must have a lock at all.
TEST_F(LogFiles, OneLogHasOneLockWhateverItsPathAndDepth) {
  const std::string real = path("real");
  std::filesystem::create_directories(real);
  std::filesystem::create_directory_symlink(real, path("link"));
  const std::string log = joinPath(real, "testlog.xml");
  // The locks lie under the write directory, not beside the log, so logs in different directories
  // meet in this one folder.
  const std::string locks = joinPath(getWriteDirectory(), "locks");
  {
    // Released at the end of this block, before appendTestLog below takes a lock of the same name.
    LogFileLock held(log);
    for (const std::string& spelling : {joinPath(path("link"), "testlog.xml"), real + "/./testlog.xml"}) {
      SCOPED_TRACE(spelling);
      // logLockName keeps only what follows the last slash, so each spelling gives
      // testlog.xml.lock, and this process must be found holding it.
      EXPECT_EQ(platform::namedLockHolder(locks, makeValidObjectName(logLockName(spelling))), ::getpid());
    }
  }
  // A directory whose path is longer than a file name may be.
  const std::string deep = joinPath(joinPath(real, std::string(200, 'd')), std::string(200, 'e'));
  // Each part of 200 characters is a valid name by itself, but the two together exceed the usual
  // limit of 255 for one name. The lock name stays at 16 characters.
  std::filesystem::create_directories(deep);
  xml::XmlElement passed = testResult("disk0", "passed", "5");
  EXPECT_NO_THROW(appendTestLog(joinPath(deep, "testlog.xml"), "UTF-8", passed, true));
  EXPECT_EQ(load(joinPath(deep, "testlog.xml")).getValue("testLogRecord/@passedCount"), "1");
}

}  // namespace
