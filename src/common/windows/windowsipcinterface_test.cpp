#include "common/windows/windowsipcinterface.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <regex>
#include <thread>

#include "common/windows/ipctestsupport.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "common/xml/xmldocument.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "platform/process/child_process.h"
#include "platform/process/shared_memory.h"
#include "platform/process/wake.h"
#include "testsupport.h"
#include "xmltestsupport.h"

namespace {

constexpr std::uint32_t kStep = 65536;

std::uint32_t sizeWord(const void* view) {
  auto* b = static_cast<const unsigned char*>(view);
  return b[0] | b[1] << 8 | b[2] << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void setSizeWord(void* view, std::uint32_t value) {
  auto* b = static_cast<unsigned char*>(view);
  for (int i = 0; i < 4; ++i) b[i] = static_cast<unsigned char>(value >> (8 * i));
}

// A record whose text is exactly `length` bytes long.
xml::XmlElement recordOfLength(std::size_t length) {
  xml::XmlElement record("processInfo");
  record.setAttribute("pad", "");
  const std::size_t base = record.toString().size();
  record.setAttribute("pad", std::string(length - base, 'x'));
  return record;
}

// A result of `count` property lines of process 12, as the record keeps a result's lines.
std::string resultLines(int count) {
  std::string lines = "  <processResult processID=\"12\">\n";
  for (int i = 0; i < count; ++i) lines += "    <property name=\"p" + std::to_string(i) + "\" value=\"v\"/>\n";
  return lines;
}

// The record's result, given as its lines, left in place beside the rest of the record.
void writeResultLines(SharedMemoryIPCInterface& channel, const std::string& lines) {
  xml::XmlElement record;
  channel.readRecordBesideResult(record);
  record.appendElement(xml::XmlElement("processResult"));
  channel.writeRecordKeepingResult(record, lines);
}

// A result left in the record of process 12 by its child's channel, and a second channel that read the
// record beside it.
struct LeftResultRecord {
  LeftResultRecord(const std::string& program, const std::string& lines) : channel(program, 0) {
    channel.initRecord(xml::XmlElement("diagID"), 12);
    writeResultLines(channel, lines);
    reader.emplace(program, 12);
    xml::XmlElement record;
    reader->readRecordBesideResult(record);
  }
  SharedMemoryIPCInterface channel;
  std::optional<SharedMemoryIPCInterface> reader;
};

std::string errorOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no error>";
}

class IpcRecordTest : public ::testing::Test {
 protected:
  void TearDown() override { programs_.expectNothingLeft({}); }
  ipctest::ProgramDirectory programs_;
};

TEST_F(IpcRecordTest, RecordIsLaidOutAsSizeWordAndTextAndSharedByEveryChannel) {
  const std::string program = programs_.plainProgram("Prog");
  SharedMemoryIPCInterface parent(program, 0);
  EXPECT_FALSE(parent.recordExists());
  xml::XmlElement command("diagRun");
  command.setAttribute("debugging", "0");
  parent.initRecord(command, 4242);

  EXPECT_EQ(parent.getProgramPath(), program);
  EXPECT_EQ(parent.getMappingName(), SharedMemoryIPCInterface::makeMappingName(program, 4242));
  EXPECT_EQ(parent.getMappingName().find('/'), std::string::npos);
  EXPECT_EQ(parent.semaphoreName(), parent.getMappingName() + "_semaphore");
  EXPECT_TRUE(parent.recordExists());

  platform::SharedMemory raw;
  ASSERT_TRUE(raw.open(parent.getMappingName(), SharedMemoryIPCInterface::reservedSize()));
  EXPECT_EQ(raw.size(), kStep);
  void* view = raw.map(kStep);
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(sizeWord(view), kStep - 5);
  const char* text = static_cast<const char*>(view) + 4;
  ASSERT_NE(std::memchr(text, 0, kStep - 4), nullptr);
  xml::XmlElement parsed;
  parsed.parseString(text);
  platform::SharedMemory::unmap(view, kStep);
  EXPECT_EQ(parsed.getName(), "processInfo");
  EXPECT_EQ(parsed.getAttribute("processID"), "4242");
  ASSERT_EQ(parsed.childElements().size(), 2u);
  EXPECT_EQ(parsed.childElements()[0]->getName(), "processCommand");
  EXPECT_EQ(parsed.getValue("processCommand/diagRun/@debugging"), "0");
  EXPECT_EQ(parsed.getValue("processStatus/@processID"), "4242");
  EXPECT_EQ(parsed.getValue("processStatus/@percentComplete"), "0");
  EXPECT_EQ(parsed.getValue("processStatus/@state"), "running");

  // A second process's channel, opened on path and id, sees and changes the same record.
  SharedMemoryIPCInterface child(program, 4242);
  xml::XmlElement record;
  child.readRecord(record);
  EXPECT_EQ(record.toString(), parsed.toString());
  record.selectFirst("processStatus")->setAttribute("percentComplete", "50");
  child.writeRecord(record);
  xml::XmlElement seen;
  parent.readRecord(seen);
  EXPECT_EQ(seen.getValue("processStatus/@percentComplete"), "50");
  raw.close();
}

// Read back, a comment, CDATA section or processing instruction beside an element's text, and a later
// run of text, become part of the text together with the layout the writer gave them: a record that is
// rewritten on every change must not grow by them each time.
TEST_F(IpcRecordTest, ACommandWithMixedContentReadsBackAlikeHoweverOftenTheRecordIsRewritten) {
  const std::string program = programs_.plainProgram("Prog");
  struct Case {
    const char* command;
    const char* recorded;  // the command as the record holds it
  };
  const Case cases[] = {
      {"<diagRun language=\"en\">x<!--note--><runTest device=\"d\"/></diagRun>",
       "<diagRun language=\"en\">x&lt;!--note--&gt;<runTest device=\"d\"/>\n</diagRun>\n"},
      {"<diagRun>x<runTest/>y<runTest/>z</diagRun>", "<diagRun>x<runTest/>\n  <runTest/>\n</diagRun>\n"},
      {"<diagRun>x<![CDATA[c]]><runTest/></diagRun>", "<diagRun>x&lt;![CDATA[c]]&gt;<runTest/>\n</diagRun>\n"},
      {"<diagRun>x<?pi a=\"1\"?><runTest/></diagRun>", "<diagRun>x<runTest/>\n</diagRun>\n"},
      {"<diagRun><!--note--><runTest>t<!--n--></runTest></diagRun>",
       "<diagRun>\n  <!--note-->\n  <runTest>t&lt;!--n--&gt;</runTest>\n</diagRun>\n"},
      {"<diagRun>  x\n<runTest a=\"&#10;\">t</runTest>\n</diagRun>", "<diagRun>  x&#10;<runTest a=\"&#10;\">t</runTest>\n</diagRun>\n"},
  };
  std::uint32_t id = 4300;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command);
    xml::XmlElement command;
    command.parseString(c.command);
    SharedMemoryIPCInterface channel(program, 0);
    channel.initRecord(command, ++id);
    xml::XmlElement record;
    channel.readRecord(record);
    const std::string first = record.toString();
    for (int rewrite = 0; rewrite < 20; ++rewrite) {
      channel.readRecord(record);
      record.selectFirst("processStatus")->setIntAttribute("percentComplete", rewrite);
      channel.writeRecord(record);
    }
    channel.readRecord(record);
    record.selectFirst("processStatus")->setAttribute("percentComplete", "0");
    EXPECT_EQ(record.toString(), first);
    ASSERT_NE(record.selectFirst("processCommand/*"), nullptr);
    EXPECT_EQ(xml::XmlElement(*record.selectFirst("processCommand/*")).toString(), c.recorded);
  }
}

TEST_F(IpcRecordTest, RecordGrowsInWholeStepsAndOthersLearnTheSizeFromTheSizeWord) {
  const std::string program = programs_.plainProgram();
  SharedMemoryIPCInterface writer(program, 0);
  writer.initRecord(xml::XmlElement("diagID"), 7);
  SharedMemoryIPCInterface reader(program, 7);
  platform::SharedMemory raw;
  ASSERT_TRUE(raw.open(writer.getMappingName(), SharedMemoryIPCInterface::reservedSize()));
  auto header = [&] {
    void* view = raw.map(4);
    std::uint32_t value = view ? sizeWord(view) : 0;
    platform::SharedMemory::unmap(view, 4);
    return value;
  };

  struct Case {
    std::size_t length;
    std::uint32_t header;
  } cases[] = {{4091, 65531}, {4092, 65531}, {65531, 65531}, {65532, 131067}, {200000, 262139}, {100, 262139}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.length);
    xml::XmlElement record = recordOfLength(c.length);
    ASSERT_EQ(record.toString().size(), c.length);
    writer.writeRecord(record);
    EXPECT_EQ(header(), c.header);
    EXPECT_EQ(raw.size(), static_cast<std::uint64_t>(c.header) + 5);
    xml::XmlElement seen;
    reader.readRecord(seen);
    EXPECT_EQ(seen.getAttribute("pad").size(), record.getAttribute("pad").size());
  }
  raw.close();
}

// The reserve follows the setting of what the system's own files may hold, never below 16,000,000 bytes.
TEST_F(IpcRecordTest, RecordsBeyondTheReservedSizeAreRefused) {
  testsupport::EnvVarGuard restore(platform::ownFileLimitSetting);
  platform::setEnvironmentVariable(platform::ownFileLimitSetting, "1");
  ASSERT_EQ(SharedMemoryIPCInterface::reservedSize(), 16000000u);
  const std::string program = programs_.plainProgram();
  SharedMemoryIPCInterface channel(program, 0);
  channel.initRecord(xml::XmlElement("diagID"), 8);
  const std::string position = "src/common/windows/windowsipcinterface(line ";

  std::string tooLong = errorOf([&] { channel.writeRecord(recordOfLength(16000000)); });
  EXPECT_EQ(tooLong.find(position), 0u) << tooLong;
  EXPECT_NE(tooLong.find("), String too large to write to shared memory"), std::string::npos) << tooLong;
  EXPECT_NE(tooLong.find("its limit is 16000000 bytes (the setting OSTRELOWNFILELIMIT"), std::string::npos) << tooLong;

  // Below the length limit, but more than the whole steps that fit into the reserve.
  for (std::size_t length : {std::size_t{15999999}, std::size_t{15990780}}) {
    std::string error = errorOf([&] { channel.writeRecord(recordOfLength(length)); });
    EXPECT_EQ(error.find(position), 0u) << error;
    EXPECT_NE(error.find("MapViewOfFile() failed: "), std::string::npos) << error;
  }

  // The largest record that fits.
  channel.writeRecord(recordOfLength(15990779));
  SharedMemoryIPCInterface reader(program, 8);
  xml::XmlElement seen;
  reader.readRecord(seen);
  EXPECT_EQ(seen.toString().size(), 15990779u);
}

// A record written whole under a larger setting is refused under a smaller one as an own file is, with its
// size, the limit and the setting (not as damaged), and stays to be read under the larger setting again.
TEST_F(IpcRecordTest, ARecordBeyondALowerSettingIsRefusedWithTheSettingAndStays) {
  testsupport::EnvVarGuard restore(platform::ownFileLimitSetting);
  platform::setEnvironmentVariable(platform::ownFileLimitSetting, "64");
  const std::string program = programs_.plainProgram();
  SharedMemoryIPCInterface channel(program, 0);
  channel.initRecord(xml::XmlElement("diagID"), 14);
  const xml::XmlElement written = recordOfLength(17000000);
  channel.writeRecord(written);

  platform::setEnvironmentVariable(platform::ownFileLimitSetting, "1");
  SharedMemoryIPCInterface reader(program, 14);
  xml::XmlElement record;
  const std::string refused = errorOf([&] { reader.readRecord(record); });
  EXPECT_EQ(refused.find("src/common/windows/windowsipcinterface(line "), 0u) << refused;
  for (const std::string& told : {reader.getMappingName() + " cannot be read: ",
                                  std::string(" bytes, larger than its size limit of 16000000 bytes"),
                                  std::string("(the setting OSTRELOWNFILELIMIT, in megabytes)")})
    EXPECT_NE(refused.find(told), std::string::npos) << told << "\n" << refused;

  platform::setEnvironmentVariable(platform::ownFileLimitSetting, "64");
  SharedMemoryIPCInterface later(program, 14);
  later.readRecord(record);
  EXPECT_EQ(record.toString().size(), 17000000u);
}

// What changes the rest of a record leaves its result as it was written, byte for byte, whatever the
// result holds; a result in a form the line cut cannot be sure of is read whole instead.
TEST_F(IpcRecordTest, ChangesBesideTheResultKeepItsTextUnread) {
  const std::string program = programs_.plainProgram();
  const struct {
    const char* what;
    const char* result;  // the processResult element, or none
    bool cut;            // left unread
  } cases[] = {
      {"no result", nullptr, false},
      {"an empty result", "<processResult processID=\"8\"/>", true},
      {"a result with only text", "<processResult processID=\"8\">line 1&#10;  &lt;processResult&gt;</processResult>", true},
      {"a deep result",
       "<processResult processID=\"8\"><idResult v=\"a&#10;  &lt;processResult&gt;&#10;\" u=\"\xC3\xA9\">"
       "<processResult><processResult/></processResult>text<device/></idResult>"
       "<processResult x=\"1\">t</processResult></processResult>",
       true},
      {"text before the result's children", "<processResult processID=\"8\">lead<processResult/><a/></processResult>", true},
      {"a comment in the result", "<processResult processID=\"8\"><idResult><!-- </processResult> --></idResult></processResult>", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SharedMemoryIPCInterface channel(program, 0);
    channel.initRecord(xml::XmlElement("diagID"), 8);
    xml::XmlElement record;
    channel.readRecord(record);
    if (c.result) {
      xml::XmlElement result;
      result.parseString(c.result);
      record.appendElement(result);
    }
    record.appendElement(xml::XmlElement("cancelRequest"));
    channel.writeRecord(record);

    // The same changes, once on the whole record and once beside the kept result.
    auto change = [](xml::XmlElement& r, bool withComment) {
      r.setAttribute("resultAcknowledged", "1");
      r.selectFirst("processStatus")->setAttribute("state", "completed");
      r.removeElements("cancelRequest");
      r.appendElement(xml::XmlElement("promptResponse"));
      if (withComment) r.selectFirst("processStatus")->parseString("<processStatus><!-- note --></processStatus>");
    };
    for (bool withComment : {false, true}) {
      SCOPED_TRACE(withComment ? "a comment added" : "plain changes");
      channel.writeRecord(record);
      xml::XmlElement whole(record);
      change(whole, withComment);
      xml::XmlElement kept;
      std::string keptResult;
      channel.readRecordKeepingResult(kept, keptResult);
      EXPECT_EQ(!keptResult.empty(), c.cut);
      if (c.cut) {
        EXPECT_EQ(kept.selectFirst("processResult")->childCount(), 0u);
      }
      change(kept, withComment);
      channel.writeRecordKeepingResult(kept, keptResult);
      xml::XmlElement after;
      channel.readRecord(after);
      EXPECT_EQ(after.toString(), whole.toString());
      EXPECT_EQ(channel.readRecordRoot().toString(), "<processInfo processID=\"8\" resultAcknowledged=\"1\"/>\n");
    }
  }
}

// Where the result stands in the record's text.
std::size_t resultOffset(const std::string& mappingName) {
  platform::SharedMemory raw;
  if (!raw.open(mappingName, SharedMemoryIPCInterface::reservedSize())) return std::string::npos;
  std::string text(raw.size(), '\0');
  text.resize(raw.read(0, text.data(), text.size()));
  return text.find("\n  <processResult processID=\"12\">");
}

// A result left in its record while the text around it changes stays byte for byte what was written,
// wherever the change moves it: before or after its old place, and past a step the record grows by. A
// result of a megabyte and more has room before it for a change of an attribute or two, and stays in
// its place for such a change.
TEST_F(IpcRecordTest, AResultLeftInPlaceMovesWithTheTextBeforeIt) {
  const std::string program = programs_.plainProgram();
  const struct {
    const char* what;
    std::size_t attribute;  // the length of an attribute the record's root gets
    bool smallMoves, largeMoves;  // whether a result of a few kilobytes, of megabytes moves for it
  } cases[] = {{"text before it grows", 40, true, false},
               {"text before it shrinks", 0, true, false},
               {"the record grows a step", 2000, true, true},
               {"the record stays", 2000, false, false}};
  // Lines in the writer's form: the first and last of a step close to the record's first step, or a
  // result that moves in several pieces, its last one short.
  for (const std::size_t resultSize : {std::size_t{kStep} - 700, std::size_t{2621440} + 333}) {
    SCOPED_TRACE(resultSize);
    std::string lines = "  <processResult processID=\"12\">\n";
    for (int i = 0; lines.size() < resultSize; ++i)
      lines += "    <property name=\"p" + std::to_string(i) + "\" value=\"&lt;v&amp;\"/>\n";
    lines += "  </processResult>\n";
    SharedMemoryIPCInterface channel(program, 0);
    channel.initRecord(xml::XmlElement("diagID"), 12);
    {
      xml::XmlElement record;
      channel.readRecordBesideResult(record);
      EXPECT_EQ(channel.leftResultSize(), 0u);
      record.appendElement(xml::XmlElement("processResult"));
      channel.writeRecordKeepingResult(record, lines);
    }
    xml::XmlElement expected;
    channel.readRecord(expected);
    for (const auto& c : cases) {
      SCOPED_TRACE(c.what);
      SharedMemoryIPCInterface other(program, 12);
      xml::XmlElement record;
      other.readRecordBesideResult(record);
      ASSERT_EQ(other.leftResultSize(), lines.size());
      ASSERT_EQ(record.selectFirst("processResult")->childCount(), 0u);
      record.setAttribute("note", std::string(c.attribute, 'n'));
      expected.setAttribute("note", std::string(c.attribute, 'n'));
      const std::size_t before = resultOffset(channel.getMappingName());
      other.writeRecordBesideResult(record);
      const std::size_t after = resultOffset(channel.getMappingName());
      ASSERT_NE(after, std::string::npos);
      EXPECT_EQ(after != before, resultSize > (1u << 20) ? c.largeMoves : c.smallMoves);
      xml::XmlElement whole;
      channel.readRecord(whole);
      EXPECT_EQ(whole.toString(), expected.toString());
      std::string kept;
      channel.readRecordKeepingResult(record, kept);
      EXPECT_EQ(kept, lines);
      EXPECT_EQ(channel.leftResultText(), lines);
    }
    channel.closeRecord();
  }
}

// A front end killed while it writes beside the result (the acknowledgment of a finished job, say) at
// any one of its writes leaves a record that every reader takes, whole, for the old one or the new one,
// its result intact; the first locked reader finishes the write, the job's own reads included.
TEST_F(IpcRecordTest, AWriteBesideTheResultKilledAtAnyOfItsWritesLeavesTheOldRecordOrTheNew) {
  testsupport::EnvVarGuard restore(platform::ownFileLimitSetting);
  platform::setEnvironmentVariable(platform::ownFileLimitSetting, "1");
  ASSERT_EQ(SharedMemoryIPCInterface::reservedSize(), 16000000u);
  const std::string program = programs_.plainProgram();
  const struct {
    const char* what;
    std::size_t resultSize;
    std::size_t before, after;  // the length of the root's attribute before the write and after it
  } cases[] = {{"a small result moves up", 3000, 0, 40},
               {"a small result moves down", 3000, 40, 0},
               {"a large result stays in its room", 1200000, 0, 40},
               {"a large result moves up in pieces", 2621440 + 333, 0, 5000},
               {"a large result moves down in pieces", 2621440 + 333, 5000, 0},
               {"a result near the record's limit moves in smaller pieces",
                SharedMemoryIPCInterface::reservedSize() - 700000, 0, 5000}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string lines = "  <processResult processID=\"12\">\n";
    for (int i = 0; lines.size() < c.resultSize; ++i)
      lines += "    <property name=\"p" + std::to_string(i) + "\" value=\"&lt;v&amp;\"/>\n";
    lines += "  </processResult>\n";
    const std::string oldNote(c.before, 'o');
    const std::string newNote(c.after, 'n');
    bool finished = false;
    // The writer is killed at its first write, then at its second, and so on until it is no longer.
    for (int killAt = 1; !finished; ++killAt) {
      SCOPED_TRACE(killAt);
      ASSERT_LT(killAt, 400);
      SharedMemoryIPCInterface channel(program, 0);
      channel.initRecord(xml::XmlElement("diagID"), 12);
      {
        xml::XmlElement record;
        channel.readRecordBesideResult(record);
        record.setAttribute("note", oldNote);
        record.appendElement(xml::XmlElement("processResult"));
        channel.writeRecordKeepingResult(record, lines);
      }
      const pid_t writer = ::fork();
      ASSERT_GE(writer, 0);
      if (writer == 0) {
        static int writes = 0;
        static int killAtWrite = 0;
        killAtWrite = killAt;
        SharedMemoryIPCInterface other(program, 12);
        xml::XmlElement record;
        other.readRecordBesideResult(record);
        if (other.leftResultSize() != lines.size()) ::_exit(3);
        record.setAttribute("note", newNote);
        SharedMemoryIPCInterface::beforeUpdateWriteForTests = [] {
          if (++writes == killAtWrite) ::raise(SIGKILL);
        };
        try {
          other.writeRecordBesideResult(record);
        } catch (const std::exception&) {
          ::_exit(4);
        }
        ::_exit(0);
      }
      int waited = 0;
      ASSERT_EQ(::waitpid(writer, &waited, 0), writer);
      if (WIFEXITED(waited)) {
        ASSERT_EQ(WEXITSTATUS(waited), 0);
        finished = true;
      } else {
        ASSERT_TRUE(WIFSIGNALED(waited) && WTERMSIG(waited) == SIGKILL);
      }
      // What a reader that does not lock sees is no cause to stop looking.
      EXPECT_TRUE(channel.mayHold("note=\"" + oldNote + "\"") || channel.mayHold("note=\"" + newNote + "\""));
      // Every other time the job's own wait is the first to look.
      const bool jobFirst = killAt % 2 == 1;
      const std::string rootNote = jobFirst ? channel.readRecordRoot().getAttribute("note") : std::string();
      SharedMemoryIPCInterface reader(program, 12);
      xml::XmlElement record;
      ASSERT_NO_THROW(reader.readRecordBesideResult(record));
      const std::string note = record.getAttribute("note");
      EXPECT_TRUE(note == oldNote || note == newNote) << note;
      if (jobFirst) {
        EXPECT_EQ(rootNote, note);
      }
      if (finished) {
        EXPECT_EQ(note, newNote);
      }
      EXPECT_TRUE(reader.leftResultText() == lines);
      EXPECT_TRUE(reader.viewLeftResult().text == lines);
      // Read whole, by the job's own wait and by a query, it is the same record.
      xml::XmlElement whole;
      ASSERT_NO_THROW(channel.readRecord(whole));
      EXPECT_EQ(whole.getAttribute("note"), note);
      ASSERT_NE(whole.selectFirst("processResult"), nullptr);
      EXPECT_FALSE(whole.selectFirst("processResult")->childElements().empty());
      EXPECT_EQ(channel.readRecordRoot().getAttribute("note"), note);
      std::string kept;
      channel.readRecordKeepingResult(record, kept);
      EXPECT_TRUE(kept == lines);
      // The record goes on being written beside its result.
      reader.readRecordBesideResult(record);
      record.setAttribute("resultAcknowledged", "1");
      reader.writeRecordBesideResult(record);
      channel.readRecordBesideResult(record);
      EXPECT_EQ(record.getAttribute("resultAcknowledged"), "1");
      EXPECT_EQ(record.getAttribute("note"), note);
      EXPECT_TRUE(channel.leftResultText() == lines);
      reader.closeRecord();
      channel.closeRecord();
    }
  }
}

// A front end killed after its write into another process's record, before the wake that follows it
// (an answer to a host's prompt): the waiters of the record are woken all the same, and find the write.
TEST_F(IpcRecordTest, AWriterKilledBetweenItsWriteAndItsWakeStillWakesTheWaiters) {
  const std::string program = programs_.plainProgram();
  SharedMemoryIPCInterface channel(program, 0);
  channel.initRecord(xml::XmlElement("diagID"), 12);
  using Waiter = SharedMemoryIPCInterface::Waiter;
  platform::WakeListener own(SharedMemoryIPCInterface::wakeName(channel.getMappingName(), Waiter::own));
  platform::WakeListener starter(SharedMemoryIPCInterface::wakeName(channel.getMappingName(), Waiter::starter));
  ASSERT_TRUE(own.listening() && starter.listening());
  own.drain();
  starter.drain();
  const pid_t writer = ::fork();
  ASSERT_GE(writer, 0);
  if (writer == 0) {
    SharedMemoryIPCInterface other(program, 12);
    WindowsNamedSemaphore lock(other.semaphoreName(), 0, true);
    xml::XmlElement record;
    other.readRecordBesideResult(record);
    xml::XmlElement response("promptResponse");
    response.setAttribute("value", "0");
    record.appendElement(response);
    // The text is in; the writer dies at the mark of its end, the last write before its wake.
    SharedMemoryIPCInterface::beforeUpdateWriteForTests = [] { ::raise(SIGKILL); };
    try {
      other.writeRecordBesideResult(record);
    } catch (const std::exception&) {
      ::_exit(4);
    }
    ::_exit(0);
  }
  int waited = 0;
  ASSERT_EQ(::waitpid(writer, &waited, 0), writer);
  ASSERT_TRUE(WIFSIGNALED(waited) && WTERMSIG(waited) == SIGKILL) << "the writer was not killed in its write";
  EXPECT_TRUE(platform::waitForAny({own.descriptor()}, 0));
  EXPECT_TRUE(platform::waitForAny({starter.descriptor()}, 0));
  xml::XmlElement record;
  {
    WindowsNamedSemaphore lock(channel.semaphoreName(), 0, true);
    channel.readRecordBesideResult(record);
  }
  EXPECT_NE(record.selectFirst("promptResponse"), nullptr) << record.toString();
  channel.closeRecord();
}

// Woken before a write, the lock-free look of a process at its record must not pass over a write that is
// still to come: while anyone holds the record's lock, it may hold anything.
TEST_F(IpcRecordTest, ALookWithoutTheLockWhileTheLockIsHeldSaysTheRecordMayHoldIt) {
  const std::string program = programs_.plainProgram();
  SharedMemoryIPCInterface channel(program, 0);
  channel.initRecord(xml::XmlElement("diagID"), 12);
  SharedMemoryIPCInterface other(program, 12);
  EXPECT_FALSE(channel.mayHold("<cancelRequest"));
  {
    WindowsNamedSemaphore writing(other.semaphoreName(), 0, true);
    EXPECT_TRUE(channel.mayHold("<cancelRequest"));
  }
  EXPECT_FALSE(channel.mayHold("<cancelRequest"));
  other.closeRecord();
  channel.closeRecord();
}

// The left result read in parts is its text: every part whole lines, but for a line longer than a part
// (which comes whole) and the result's own end, whatever the part size.
TEST_F(IpcRecordTest, TheLeftResultReadInPartsIsItsTextInWholeLines) {
  const std::string program = programs_.plainProgram();
  const std::string lines = resultLines(300) + "    <text>" + std::string(5000, 'x') + "</text>\n  </processResult>\n";
  SharedMemoryIPCInterface channel(program, 0);
  channel.initRecord(xml::XmlElement("diagID"), 12);
  writeResultLines(channel, lines);
  for (const std::size_t partSize : {std::size_t{1}, std::size_t{7}, std::size_t{64}, std::size_t{4096},
                                     lines.size() - 1, lines.size(), std::size_t{1} << 20}) {
    SCOPED_TRACE(partSize);
    SharedMemoryIPCInterface other(program, 12);
    xml::XmlElement record;
    other.readRecordBesideResult(record);
    ASSERT_EQ(other.leftResultSize(), lines.size());
    std::string joined;
    other.readLeftResultInParts(partSize, [&](std::string_view part) {
      ASSERT_FALSE(part.empty());
      EXPECT_EQ(part.back(), '\n');
      // Past the part size only by a first line that is longer.
      EXPECT_LE(part.size() - (part.find('\n') + 1), partSize);
      joined.append(part);
    });
    EXPECT_EQ(joined, lines);
  }
  channel.closeRecord();
}

// A result viewed in the record reads as its text after every channel let go of the record, and once
// the record's name is taken away, a record made anew for the same id (a process that took it over) is
// another one: writing it leaves the view as it was.
TEST_F(IpcRecordTest, AViewedResultOutlivesItsRecordAndARecordMadeAnewUnderItsName) {
  const std::string program = programs_.plainProgram();
  const std::string lines = resultLines(2000) + "  </processResult>\n";
  HeldText viewed;
  {
    LeftResultRecord left(program, lines);
    viewed = left.reader->viewLeftResult();
    ASSERT_TRUE(viewed.text == lines);
    left.reader->removeRecordName();
    EXPECT_FALSE(SharedMemoryIPCInterface(program, 12).isOpen());
    left.reader->closeRecord();
    left.channel.closeRecord();
  }
  EXPECT_TRUE(viewed.text == lines) << "the view changed";
  SharedMemoryIPCInterface again(program, 0);
  again.initRecord(xml::XmlElement("diagID"), 12);
  xml::XmlElement record;
  again.readRecordBesideResult(record);
  record.setAttribute("filler", std::string(lines.size(), 'f'));
  again.writeRecordBesideResult(record);
  EXPECT_TRUE(viewed.text == lines) << "the view changed";
  again.closeRecord();
  viewed = {};
}

// A result viewed in the record is followed by a NUL in the view wherever its end falls, at a page's end
// too, where the view ends: the parser reads a text to a NUL. Others read the record as it was written.
TEST_F(IpcRecordTest, AViewedResultIsFollowedByANulWhereverItEnds) {
  const std::string program = programs_.plainProgram();
  const auto page = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
  for (const std::size_t intoPage : {std::size_t{0}, std::size_t{1}, std::size_t{100}}) {
    SCOPED_TRACE(intoPage);
    bool viewedOne = false;
    std::size_t pad = 5000;
    for (int attempt = 0; attempt < 3 && !viewedOne; ++attempt) {
      const std::string lines =
          resultLines(300) + "    <text>" + std::string(pad, 'x') + "</text>\n  </processResult>\n";
      LeftResultRecord left(program, lines);
      const std::size_t end = 4 + left.reader->leftResultOffset() + lines.size();
      if (end % page == intoPage) {
        viewedOne = true;
        const HeldText viewed = left.reader->viewLeftResult();
        ASSERT_TRUE(viewed.text == lines);
        EXPECT_EQ(viewed.text.data()[viewed.text.size()], '\0');
        EXPECT_TRUE(xml::parsesStrictlyAndWhole(viewed.text));
        // Pages a reader is done with leave and come back as they were, but the NUL's, which is this
        // process's own: told past the end too.
        const xml::TextPassed passed = viewed.passedHook();
        ASSERT_TRUE(passed);
        for (const char* upTo : {viewed.text.data() + viewed.text.size() / 2, viewed.text.data() + viewed.text.size(),
                                 viewed.text.data() + viewed.text.size() + page})
          passed(upTo);
        EXPECT_TRUE(viewed.text == lines);
        EXPECT_EQ(viewed.text.data()[viewed.text.size()], '\0');
        EXPECT_TRUE(xml::parsesStrictlyAndWhole(viewed.text, passed));
        xml::XmlElement whole;
        SharedMemoryIPCInterface(program, 12).readRecord(whole);
        const xml::XmlElement* result = whole.selectFirst("processResult");
        ASSERT_NE(result, nullptr);
        EXPECT_EQ(result->childCount(), 301u);
      }
      pad += (intoPage + page - end % page) % page;
      left.reader->closeRecord();
      left.channel.closeRecord();
    }
    EXPECT_TRUE(viewedOne) << "no result ended where the case wants it";
  }
}

// What a result's writer vouched for (that it parses whole, that it is a tag a line) is told to a reader
// while the result stands as written, moved with the text before it too; every other write of the
// result, or of the record without it, takes it back, and a word the place's own check does not match
// is not taken.
TEST_F(IpcRecordTest, WhatAResultsWriterVouchedForIsToldOnlyWhileTheResultStands) {
  const std::string program = programs_.plainProgram();
  const std::string head = "  <processResult processID=\"12\">\n";
  const std::string body = "<idResult a=\"1\">\n  <property name=\"p\" value=\"&lt;v\"/>\n</idResult>\n";
  const std::string tail = "  </processResult>\n";
  const std::string lines = head + "    <idResult a=\"1\">\n      <property name=\"p\" value=\"&lt;v\"/>\n"
                                   "    </idResult>\n" + tail;
  const ResultVouch both{.parsesWhole = true, .tagPerLine = true};
  const struct {
    const char* what;
    ResultVouch vouched;
    std::function<void(SharedMemoryIPCInterface& channel)> after;  // a write after the result's
    bool told;  // whether the vouch is read back as written, or none
  } cases[] = {
      {"both vouched for", both, nullptr, true},
      {"parsing whole alone", ResultVouch{.parsesWhole = true}, nullptr, true},
      {"a tag a line alone", ResultVouch{.tagPerLine = true}, nullptr, true},
      {"nothing vouched for", ResultVouch{}, nullptr, true},
      {"moved by a write beside it", both,
       [](SharedMemoryIPCInterface& channel) {
         xml::XmlElement record;
         channel.readRecordBesideResult(record);
         record.setAttribute("note", std::string(3 * kStep, 'n'));
         channel.writeRecordBesideResult(record);
       },
       true},
      {"written again as kept text", both,
       [&](SharedMemoryIPCInterface& channel) {
         xml::XmlElement record;
         std::string kept;
         channel.readRecordKeepingResult(record, kept);
         channel.writeRecordKeepingResult(record, kept);
       },
       false},
      {"the record written whole", both,
       [](SharedMemoryIPCInterface& channel) {
         xml::XmlElement record;
         channel.readRecord(record);
         channel.writeRecord(record);
       },
       false},
      {"the word not the place's", both,
       [&](SharedMemoryIPCInterface& channel) {
         platform::SharedMemory raw;
         ASSERT_TRUE(raw.open(channel.getMappingName(), SharedMemoryIPCInterface::reservedSize()));
         const std::uint64_t size = raw.size();
         auto* view = static_cast<unsigned char*>(raw.map(size));
         ASSERT_NE(view, nullptr);
         view[size - 4] ^= 4;
         platform::SharedMemory::unmap(view, size);
       },
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SharedMemoryIPCInterface channel(program, 0);
    channel.initRecord(xml::XmlElement("diagID"), 12);
    xml::XmlElement record;
    channel.readRecordBesideResult(record);
    record.appendElement(xml::XmlElement("processResult"));
    channel.writeRecordKeepingResult(record, head, {ResultLines(body)}, 4, tail, c.vouched);
    if (c.after) c.after(channel);
    SharedMemoryIPCInterface reader(program, 12);
    reader.readRecordBesideResult(record);
    const HeldText view = reader.viewLeftResult();
    EXPECT_EQ(std::string(view.text), lines);
    EXPECT_EQ(view.parsesWhole, c.told && c.vouched.parsesWhole);
    EXPECT_EQ(reader.leftResultIsTagPerLine(), c.told && c.vouched.tagPerLine);
    channel.closeRecord();
  }
}

// The place a record tells of its result is trusted only while the text around it is the one written
// with it: a text written since without it is read as a whole, and a result cut short is refused.
TEST_F(IpcRecordTest, APlaceThatNoLongerFitsTheTextIsNotTrusted) {
  const std::string program = programs_.plainProgram();
  const std::string lines = "  <processResult processID=\"13\">\n    <idResult a=\"1\"/>\n  </processResult>\n";
  const std::string later = "<processInfo processID=\"13\">\n  <processResult processID=\"13\">\n"
                            "    <idResult b=\"2\"/>\n  </processResult>\n</processInfo>\n";
  const struct {
    const char* what;
    std::function<void(char* text)> change;
    const char* kept;  // the result then read, or none: refused
  } cases[] = {
      {"a text written since, shorter", [&](char* text) { std::memcpy(text, later.c_str(), later.size() + 1); },
       "  <processResult processID=\"13\">\n    <idResult b=\"2\"/>\n  </processResult>\n"},
      {"a text written since, as long, its result further on",
       [](char* text) {
         std::string changed(text);
         changed.insert(changed.find('>'), " x=\"1\"");
         changed.replace(changed.find("<idResult a=\"1\"/>"), 17, "<idResult/>");
         std::memcpy(text, changed.c_str(), changed.size() + 1);
       },
       "  <processResult processID=\"13\">\n    <idResult/>\n  </processResult>\n"},
      {"a result cut short", [&](char* text) { text[std::strstr(text, "<idResult") - text] = '\0'; }, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SharedMemoryIPCInterface channel(program, 0);
    channel.initRecord(xml::XmlElement("diagID"), 13);
    writeResultLines(channel, lines);

    platform::SharedMemory raw;
    ASSERT_TRUE(raw.open(channel.getMappingName(), SharedMemoryIPCInterface::reservedSize()));
    char* view = static_cast<char*>(raw.map(kStep));
    ASSERT_NE(view, nullptr);
    c.change(view + 4);
    platform::SharedMemory::unmap(view, kStep);

    SharedMemoryIPCInterface reader(program, 13);
    xml::XmlElement record;
    std::string kept;
    if (c.kept) {
      reader.readRecordKeepingResult(record, kept);
      EXPECT_EQ(kept, c.kept);
    } else {
      EXPECT_THROW(reader.readRecordKeepingResult(record, kept), std::runtime_error);
    }
    raw.close();
  }
}

TEST_F(IpcRecordTest, DamagedRecordIsRefusedAndNeverReadPastItsMapping) {
  const std::string program = programs_.plainProgram();
  struct Case {
    const char* what;
    std::function<void(char* view)> damage;
  } cases[] = {
      {"size word beyond any mapping", [](char* view) { setSizeWord(view, 0xFFFFFFFFu); }},
      {"size word beyond this mapping", [](char* view) { setSizeWord(view, 2 * kStep - 5); }},
      {"text without its end", [](char* view) { std::memset(view + 4, 'x', kStep - 4); }},
      {"text that is no XML", [](char* view) { std::strcpy(view + 4, "<processInfo <<"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SharedMemoryIPCInterface channel(program, 0);
    channel.initRecord(xml::XmlElement("diagID"), 9);
    platform::SharedMemory raw;
    ASSERT_TRUE(raw.open(channel.getMappingName(), SharedMemoryIPCInterface::reservedSize()));
    char* view = static_cast<char*>(raw.map(kStep));
    ASSERT_NE(view, nullptr);
    c.damage(view);
    platform::SharedMemory::unmap(view, kStep);

    SharedMemoryIPCInterface reader(program, 9);
    xml::XmlElement record;
    EXPECT_THROW(reader.readRecord(record), std::runtime_error);
    EXPECT_THROW(channel.readRecord(record), std::runtime_error);
    raw.close();
  }
}

TEST_F(IpcRecordTest, ChannelWithoutRecordReadsNothingAndWritesNothing) {
  const std::string program = programs_.plainProgram();
  SharedMemoryIPCInterface channel(program, 77);
  EXPECT_FALSE(channel.recordExists());
  EXPECT_FALSE(channel.isOpen());
  xml::XmlElement record("kept");
  channel.readRecord(record);
  EXPECT_EQ(record.getName(), "kept");
  channel.writeRecord(xml::XmlElement("processInfo"));
  EXPECT_FALSE(channel.recordExists());
  EXPECT_TRUE(ipctest::sharedMemoryObjects(programs_.mappingPrefix()).empty());
}

TEST_F(IpcRecordTest, RecordLivesWhileAnyChannelHoldsIt) {
  const std::string program = programs_.plainProgram();
  auto creator = std::make_unique<SharedMemoryIPCInterface>(program, 0);
  creator->initRecord(xml::XmlElement("diagID"), 11);
  auto copy = std::make_unique<SharedMemoryIPCInterface>(*creator);
  EXPECT_TRUE(copy->isOpen());
  SharedMemoryIPCInterface assigned;
  assigned = *copy;
  creator.reset();
  EXPECT_TRUE(copy->recordExists());
  copy.reset();
  EXPECT_TRUE(assigned.recordExists());
  xml::XmlElement record;
  assigned.readRecord(record);
  EXPECT_NE(record.selectFirst("processCommand/diagID"), nullptr);
  EXPECT_EQ(record.getAttribute("processID"), "11");
  assigned.closeRecord();
  EXPECT_FALSE(SharedMemoryIPCInterface(program, 11).recordExists());
}

TEST(IpcNames, PathsThatDifferOnlyInCaseOrReplacedCharactersShareOneMapping) {
  // The program, the key of the write directory, the process id.
  const std::string name = SharedMemoryIPCInterface::makeMappingName("/opt/Diags/Bench:Agent", 4242);
  EXPECT_TRUE(std::regex_match(name, std::regex("_opt_diags_bench_agent_w[0-9a-f]{16}_4242"))) << name;
  const std::string key = name.substr(name.size() - 22, 17);
  EXPECT_EQ(SharedMemoryIPCInterface::makeMappingName("/usr/bin/other", 7), "_usr_bin_other_" + key + "_7")
      << "one write directory, one key";
  EXPECT_EQ(SharedMemoryIPCInterface::makeMappingName("/opt/diags/bench_agent", 4242),
            SharedMemoryIPCInterface::makeMappingName("/OPT/DIAGS/BENCH?AGENT", 4242));
}

TEST_F(IpcRecordTest, AProcessinfoDirectoryThatIsALinkIsRefused) {
  namespace fs = std::filesystem;
  const std::string program = programs_.plainProgram("benchagent");
  const fs::path records = fs::path(ipctest::testWriteDirectory()) / "processinfo";
  const fs::path outside = ipctest::uniqueTempDirectory("ipcoutside");
  fs::remove_all(records);
  fs::create_directory_symlink(outside, records);
  FileIPCInterface file(program, 4245);
  const std::string message = testsupport::messageOf([&] { file.createRecord(); });
  fs::remove(records);
  EXPECT_NE(message.find("is a link"), std::string::npos) << message;
  EXPECT_TRUE(fs::is_empty(outside));
  fs::remove_all(outside);
}

// Only one whole document with the record's root is a record file: a copy cut short (at a line end, as a
// writer that died leaves it) or anything else in its place is refused with the file's name, and stays.
TEST_F(IpcRecordTest, ARecordFileThatIsNoWholeRecordIsRefusedAndStays) {
  const std::string program = programs_.plainProgram("benchagent");
  FileIPCInterface file(program, 4246);
  file.initRecord(xml::XmlElement("diagCatalog"), 4246);
  const std::string whole = testsupport::readTextFile(file.semaphoreName());
  ASSERT_NE(whole.find("</processInfo>\n"), std::string::npos) << whole;
  const struct {
    const char* what;
    std::string text;
  } cases[] = {
      {"cut at a line end", whole.substr(0, whole.rfind('\n', whole.size() - 2) + 1)},
      {"cut inside a tag", whole.substr(0, whole.find("<processStatus") + 10)},
      {"empty", ""},
      {"blanks only", " \n\t\n"},
      {"declaration only", "<?xml version=\"1.0\"?>\n"},
      {"comment only", "<!-- processInfo -->\n"},
      {"a leading NUL", std::string(1, '\0') + whole},
      {"another root", "<processStatus processID=\"4246\" state=\"completed\"/>\n"},
      {"a second root after the record", whole + "<processInfo/>\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::writeTextFile(file.semaphoreName(), c.text);
    xml::XmlElement record;
    const std::string refusal = ipctest::refusalOf([&] { file.readRecord(record); });
    EXPECT_NE(refusal.find(file.semaphoreName()), std::string::npos) << refusal;
    EXPECT_EQ(testsupport::readTextFile(file.semaphoreName()), c.text) << "a refused record file changed";
  }
  testsupport::writeTextFile(file.semaphoreName(), whole);
  xml::XmlElement record;
  file.readRecord(record);
  EXPECT_EQ(record.getValue("processStatus/@state"), "running");
  file.closeRecord();
}

// A processinfo that is no directory of the system's own (a link, a file) is never looked through:
// finding, reading, listing and removing records all fail with its name and why.
TEST_F(IpcRecordTest, RecordFilesAreNeitherReadNorRemovedThroughAProcessinfoThatIsNoOwnDirectory) {
  namespace fs = std::filesystem;
  const std::string program = programs_.plainProgram("benchagent");
  FileIPCInterface file(program, 4247);
  file.initRecord(xml::XmlElement("diagCatalog"), 4247);
  const fs::path records = file.getDirectory();
  const fs::path outside = ipctest::uniqueTempDirectory("ipcoutside");
  fs::rename(file.semaphoreName(), outside / file.getFileName());
  fs::remove_all(records);
  const struct {
    const char* what;
    std::function<void()> plant;
    std::string refusal;
  } cases[] = {
      {"a link to a directory of records", [&] { fs::create_directory_symlink(outside, records); }, " is a link"},
      {"a file", [&] { testsupport::writeTextFile(records, "records"); }, " is not a directory"},
  };
  xml::XmlElement record;
  const std::pair<const char*, std::function<void()>> uses[] = {
      {"recordExists", [&] { file.recordExists(); }},
      {"readRecord", [&] { file.readRecord(record); }},
      {"closeRecord", [&] { file.closeRecord(); }},
      {"listOtherProcessIds", [&] { FileIPCInterface(program, 0).listOtherProcessIds(); }},
  };
  for (const auto& c : cases) {
    c.plant();
    for (const auto& [use, call] : uses) {
      SCOPED_TRACE(std::string(c.what) + ", " + use);
      const std::string refusal = ipctest::refusalOf(call);
      EXPECT_NE(refusal.find(records.string() + c.refusal), std::string::npos) << refusal;
    }
    fs::remove(records);
  }
  EXPECT_TRUE(fs::exists(outside / file.getFileName())) << "a record was removed through the link";
  fs::remove_all(outside);
}

TEST_F(IpcRecordTest, FileTransportKeepsTheRecordInProcessinfo) {
  const std::string program = programs_.plainProgram("benchagent");
  FileIPCInterface file(program, 4242);
  EXPECT_EQ(file.getDirectory(), joinPath(ipctest::testWriteDirectory(), "processinfo"));
  EXPECT_EQ(file.getFileName(), "benchagent.4242.xml");
  EXPECT_EQ(file.semaphoreName(), joinPath(file.getDirectory(), "benchagent.4242.xml"));
  EXPECT_FALSE(file.recordExists());
  xml::XmlElement missing;
  EXPECT_THROW(file.readRecord(missing), std::runtime_error);

  file.initRecord(xml::XmlElement("diagCatalog"), 4242);
  EXPECT_TRUE(file.recordExists());
  xml::XmlElement record;
  file.readRecord(record);
  EXPECT_EQ(record.getAttribute("processID"), "4242");
  EXPECT_EQ(record.getValue("processStatus/@state"), "running");
  ASSERT_NE(record.selectFirst("processCommand/diagCatalog"), nullptr);

  FileIPCInterface other(program, 4243);
  other.createRecord();
  FileIPCInterface unrelated(programs_.plainProgram("benchagent2"), 4244);
  unrelated.createRecord();
  EXPECT_EQ(file.listOtherProcessIds(), (std::set<std::uint32_t>{4243}));

  file.closeRecord();
  other.closeRecord();
  unrelated.closeRecord();
  EXPECT_FALSE(file.recordExists());
  EXPECT_FALSE(fileExists(joinPath(file.getDirectory(), "benchagent.4243.xml")));
}

// A record file stays in the write directory after its process (a job killed, or one whose result
// waits): it holds no password of the command, nor an answer left in the record, in the clear.
TEST_F(IpcRecordTest, ARecordFileHoldsNeitherTheCommandsPasswordsNorTheAnswersLeftInIt) {
  const std::string program = programs_.plainProgram("benchagent");
  FileIPCInterface file(program, 4248);
  const xml::XmlElement record = testsupport::parseElement(
      "<processInfo processID='4248'><processCommand startedBy='1'><diagRun language='en'>"
      "<runTest component='libmgmtbench.so' device='xmcDevice0' test='VerifyPasswordTest' passwordString='Zq7Param'/>"
      "<runTest device='xmcDevice0' test='ConfirmPasswordTest' password='Zq7Other' length='0'/>"
      "</diagRun></processCommand><processStatus processID='4248' state='crashed'/>"
      "<promptResponse value='Zq7Scanned' promptID='4250-1'/>"
      "<processResult processID='4248'><error caption='Abnormal termination'/></processResult></processInfo>");
  file.createRecord();
  file.writeRecord(record);
  const std::string text = testsupport::readTextFile(file.semaphoreName());
  EXPECT_EQ(text.find("Zq7"), std::string::npos) << text;
  xml::XmlElement kept;
  file.readRecord(kept);
  EXPECT_EQ(kept.getValue("processCommand/diagRun/runTest/@passwordString"), "********");
  EXPECT_EQ(kept.getValue("processCommand/diagRun/runTest[@test='ConfirmPasswordTest']/@password"), "********");
  EXPECT_EQ(kept.getValue("processCommand/diagRun/runTest[@test='ConfirmPasswordTest']/@length"), "0");
  EXPECT_EQ(kept.getValue("processCommand/diagRun/runTest/@device"), "xmcDevice0");
  EXPECT_EQ(kept.getValue("processCommand/@startedBy"), "1");
  EXPECT_EQ(kept.selectFirst("promptResponse"), nullptr);
  EXPECT_EQ(kept.getValue("processStatus/@state"), "crashed");
  EXPECT_EQ(kept.getValue("processResult/error/@caption"), "Abnormal termination");
  file.closeRecord();
}

}  // namespace

namespace {

// Polls with a deadline of 20 s of real time: the program's clock may run a hundredfold fast (another
// test set it so), which would leave a loaded machine 200 ms to start or end a process.
template <typename Condition>
bool within20s(Condition condition) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// A copy of sleep of this test's own: the records, locks and sweeps of its program are then this
// test's alone, whatever else runs beside it in the same write directory.
std::string ownSleep(const testsupport::TempDir& dir) {
  const std::string program = dir.file("sleep");
  std::filesystem::copy_file("/bin/sleep", program);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);
  return platform::realPath(program);
}

// A process of the program that never opens a record: it stands for a child that runs.
void startSleeper(const std::string& program, std::uint32_t& child) {
  ASSERT_FALSE(program.empty());
  platform::ChildProcessOptions options;
  options.program = program;
  options.arguments = {"30"};
  std::string error;
  child = platform::spawnSuspended(options, error);
  ASSERT_NE(child, 0u) << error;
  ASSERT_TRUE(platform::resumeChildProcess(child));
  ASSERT_TRUE(within20s([&] { return findProcessImagePath(child) == program; }));
}

// A job whose start outlasts its parent's wait: the parent lets go of the record before the child has
// opened it. While the child's program runs the record stays (closing and sweeping leave it), and once
// the child is gone the sweep takes it.
// A job of the running program that died while this process held its record (a front end's query as
// the job was killed): this process, the last holder, keeps what the job left as a file record, as the
// sweep of a record nobody holds does; a record whose result was taken goes.
TEST_F(IpcRecordTest, TheLastHolderKeepsTheRecordOfAJobOfItsProgramThatDied) {
  const std::string own = platform::currentExecutablePath();
  // The id of a process that has ended.
  const pid_t gone = ::fork();
  ASSERT_GE(gone, 0);
  if (gone == 0) ::_exit(0);
  ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
  const auto id = static_cast<std::uint32_t>(gone);
  const struct {
    const char* what;
    const char* record;
    const char* state;  // of the file record; empty: none
    const char* result;
  } cases[] = {
      {"finished, its result not taken",
       "<processInfo resultAcknowledgmentRequested='1'><processStatus state='completed'/>"
       "<processResult><r v='1'/></processResult></processInfo>",
       "completed", "r"},
      {"under way", "<processInfo><processStatus state='running'/><processCommand><diagRun/></processCommand></processInfo>",
       "crashed", "error"},
      {"finished, its result taken",
       "<processInfo resultAcknowledged='1'><processStatus state='completed'/><processResult><r/></processResult></processInfo>",
       "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    {
      SharedMemoryIPCInterface holder(own, id);
      holder.createRecord();
      WindowsNamedSemaphore lock(holder.semaphoreName(), 0, true);
      holder.writeRecord(testsupport::parseElement(c.record));
    }
    EXPECT_FALSE(SharedMemoryIPCInterface(own, id).recordExists());
    FileIPCInterface file(own, id);
    ASSERT_EQ(file.recordExists(), *c.state != '\0');
    if (!file.recordExists()) continue;
    xml::XmlElement kept;
    file.readRecord(kept);
    EXPECT_EQ(kept.getValue("processStatus/@state"), c.state);
    EXPECT_NE(kept.selectFirst(std::string("processResult/") + c.result), nullptr) << kept.toString();
    file.closeRecord();
  }
}

TEST(IpcRecordLifetime, ARecordOutlivesItsParentWhileItsOwnProcessRuns) {
  testsupport::TempDir dir("ipcsleep");
  const std::string program = ownSleep(dir);
  std::uint32_t child = 0;
  ASSERT_NO_FATAL_FAILURE(startSleeper(program, child));
  const std::string name = SharedMemoryIPCInterface::makeMappingName(program, child);
  {
    SharedMemoryIPCInterface parent(program, 0);
    parent.initRecord(xml::XmlElement("diagID"), child);
    ASSERT_EQ(parent.getMappingName(), name);
    ASSERT_TRUE(std::filesystem::exists("/dev/shm/" + name)) << "no record was made";
  }
  EXPECT_TRUE(std::filesystem::exists("/dev/shm/" + name)) << "the parent's close removed the child's record";
  SharedMemoryIPCInterface::sweepStaleRecords(program, false);
  EXPECT_TRUE(std::filesystem::exists("/dev/shm/" + name)) << "the sweep took the record of a running process";
  {
    // A status query in the meantime reads the record and leaves it for the child.
    SharedMemoryIPCInterface query(program, child);
    ASSERT_TRUE(query.isOpen()) << "a query removed the record it found unheld";
    EXPECT_TRUE(query.recordExists());
    xml::XmlElement record;
    query.readRecord(record);
    EXPECT_NE(record.selectFirst("processCommand/diagID"), nullptr) << record.toString();
  }
  EXPECT_TRUE(std::filesystem::exists("/dev/shm/" + name)) << "the query's close removed the child's record";
  // The record's lock file carries the child's id; other names of the program's locks do not.
  const std::filesystem::path locks = std::filesystem::path(getWriteDirectory()) / "locks";
  const std::filesystem::path lock = locks / (name + "_semaphore");
  const std::filesystem::path other = locks / (name.substr(0, name.rfind('_') + 1) + "shared_semaphore");
  const std::filesystem::path fileLock =
      locks / makeValidObjectName(getWriteDirectory() + "/processinfo/sleep." + std::to_string(child) + ".xml");
  for (const auto& planted : {other, fileLock}) testsupport::writeTextFile(planted.string(), "");
  EXPECT_TRUE(std::filesystem::exists(lock)) << "the record has no lock file";
  SharedMemoryIPCInterface::sweepStaleRecords(program, false);
  EXPECT_TRUE(std::filesystem::exists(lock)) << "the sweep took the lock of a running process";

  ASSERT_TRUE(platform::killProcess(child));
  ASSERT_TRUE(within20s([&] { return !processExists(child); }));
  SharedMemoryIPCInterface::sweepStaleRecords(program, false);
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + name)) << "the record of a process that is gone stayed";
  EXPECT_FALSE(std::filesystem::exists(lock)) << "the lock file of a process that is gone stayed";
  EXPECT_FALSE(std::filesystem::exists(fileLock)) << "the file record's lock of a process that is gone stayed";
  EXPECT_TRUE(std::filesystem::exists(other)) << "the sweep took a lock that carries no process id";
  std::filesystem::remove(other);
}

// A child that finished and let go of its record while its parent still held it, and whose process has
// not left yet: the parent, the last holder, removes the record instead of leaving it for that child.
TEST(IpcRecordLifetime, AFinishedChildsRecordGoesWithItsParentThoughTheChildsProcessStillRuns) {
  testsupport::TempDir dir("ipcsleep");
  const std::string program = ownSleep(dir);
  std::uint32_t child = 0;
  ASSERT_NO_FATAL_FAILURE(startSleeper(program, child));
  const std::string name = SharedMemoryIPCInterface::makeMappingName(program, child);
  {
    SharedMemoryIPCInterface parent(program, 0);
    parent.initRecord(xml::XmlElement("diagID"), child);
    {
      // The child's side: its record as its finish leaves it, then let go.
      SharedMemoryIPCInterface own(program, child);
      ASSERT_TRUE(own.isOpen());
      xml::XmlElement record;
      own.readRecord(record);
      ASSERT_NE(record.selectFirst("processStatus"), nullptr) << record.toString();
      record.selectFirst("processStatus")->setAttribute("state", "completed");
      record.setAttribute("resultAcknowledgmentRequested", "1");
      own.writeRecord(record);
    }
    EXPECT_TRUE(std::filesystem::exists("/dev/shm/" + name)) << "the child's close removed a record its parent holds";
  }
  EXPECT_FALSE(std::filesystem::exists("/dev/shm/" + name)) << "the record of a finished child stayed";
  ASSERT_TRUE(platform::killProcess(child));
  ASSERT_TRUE(within20s([&] { return !processExists(child); }));
  SharedMemoryIPCInterface::sweepStaleRecords(program, false);
}

}  // namespace
