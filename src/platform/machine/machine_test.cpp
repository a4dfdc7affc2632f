/*
 * Checks how machine description files are named and how machine-state items are stored, refused,
 * encoded and versioned. The state tests each work in a temporary write directory of their own:
 * they change items through updateMachineState, whose callback edits the text and returns whether
 * to keep it, then read them back or inspect the files directly. Refusals also collect in a list
 * that takeStateRefusals() empties, so tests drain it before the step whose refusal they compare.
 * The last tests cover machineStateVersion() inside and across batches.
 */
#include "platform/machine/machine.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform/machine/keyed_state.h"
#include "testsupport.h"

namespace fs = std::filesystem;

TEST(MachineFiles, NamesThatLeaveTheDescriptionAreRefused) {
  EXPECT_TRUE(fs::path(platform::machineDirectory()).is_absolute());
  EXPECT_EQ(platform::machineFilePath("machine.xml"), platform::machineDirectory() + "/machine.xml");
  EXPECT_EQ(platform::machineFilePath("blobs/disk0.img"), platform::machineDirectory() + "/blobs/disk0.img");
  // "blobs/../../x" starts inside the description and only leaves it at the second "..", so
  // checking the first component alone would let it through.
  for (const char* bad : {"", "/etc/passwd", "../machine.xml", "blobs/../../x", ".."}) {
    SCOPED_TRACE(bad);
    // The empty string is how a refused name is reported, and reading such a name has to fail as
    // well.
    EXPECT_EQ(platform::machineFilePath(bad), "");
    std::string content;
    EXPECT_FALSE(platform::readMachineFile(bad, content));
  }
}

TEST(MachineState, ItemsAreCreatedUpdatedAndKeptApart) {
  const testsupport::TempDir temp("ostrel-state");
  const std::string& writeDir = temp.path;
  std::string content;
  EXPECT_FALSE(platform::readMachineState(writeDir, "sel.xml", content));

  bool sawNew = false;
  EXPECT_TRUE(platform::updateMachineState(writeDir, "sel.xml", [&](std::string& text, bool exists) {
    // Both conditions matter: a new item must be announced as absent and must start from empty
    // text.
    sawNew = !exists && text.empty();
    text = "<sel/>";
    return true;
  }));
  EXPECT_TRUE(sawNew);
  // A change that declines leaves the item as it was.
  EXPECT_TRUE(platform::updateMachineState(writeDir, "sel.xml", [](std::string& text, bool exists) {
    EXPECT_TRUE(exists);
    EXPECT_EQ(text, "<sel/>");
    text = "discarded";
    return false;
  }));
  ASSERT_TRUE(platform::readMachineState(writeDir, "sel.xml", content));
  EXPECT_EQ(content, "<sel/>");
  EXPECT_TRUE(fs::exists(fs::path(platform::machineStateDirectory(writeDir)) / "sel.xml"));

  for (const char* bad : {"", "../escape", "a/b", ".."}) {
    SCOPED_TRACE(bad);
    // The callback would accept the change, so a false result can only come from the name.
    EXPECT_FALSE(platform::updateMachineState(writeDir, bad, [](std::string&, bool) { return true; }));
  }
}

// Two arrangements are tried in turn: first the whole state directory is a link, then the
// directory is real and only the item is a link. In both, the file outside must keep its text.
TEST(MachineState, AStateDirectoryOrItemThatIsALinkIsNeitherReadNorWritten) {
  const testsupport::TempDir temp("ostrel-state"), outside("ostrel-outside");
  const std::string& writeDir = temp.path;
  testsupport::writeTextFile(outside.file("sel.xml"), "secret");
  auto write = [&] {
    return platform::updateMachineState(writeDir, "sel.xml", [](std::string& text, bool) {
      text = "<sel/>";
      return true;
    });
  };
  std::string content, refusal;
  fs::create_directory_symlink(outside.path, platform::machineStateDirectory(writeDir));
  EXPECT_FALSE(platform::readMachineState(writeDir, "sel.xml", content, &refusal));
  // The refusal names the directory that is the link, for the run that reports it.
  EXPECT_NE(refusal.find(platform::machineStateDirectory(writeDir) + " is a link"), std::string::npos) << refusal;
  // Empties the list so that the comparison after the write sees that write's refusal alone.
  platform::sim::takeStateRefusals();
  EXPECT_FALSE(write());
  EXPECT_EQ(platform::sim::takeStateRefusals(), std::vector<std::string>{refusal}) << "the refused write names it too";
  EXPECT_EQ(testsupport::readTextFile(outside.file("sel.xml")), "secret");

  // Removing a symbolic link removes the link itself, so the outside directory and its file remain
  // for the second half.
  fs::remove(platform::machineStateDirectory(writeDir));
  fs::create_directory(platform::machineStateDirectory(writeDir));
  fs::create_symlink(outside.file("sel.xml"), fs::path(platform::machineStateDirectory(writeDir)) / "sel.xml");
  EXPECT_FALSE(platform::readMachineState(writeDir, "sel.xml", content));
  // The update starts from nothing and replaces the link, never the file behind it.
  EXPECT_TRUE(write());
  EXPECT_EQ(testsupport::readTextFile(outside.file("sel.xml")), "secret");
  // The item now reads normally, which shows that a regular file has taken the link's place.
  ASSERT_TRUE(platform::readMachineState(writeDir, "sel.xml", content));
  EXPECT_EQ(content, "<sel/>");
}

TEST(MachineState, AStateDirectoryThatIsNoDirectoryIsRefusedAndNamed) {
  // Taken for no state at all, it would have every change fail unnamed and reads give the description.
  struct Case { const char* what; void (*make)(const std::string& path); };
  // The lambdas capture nothing, so they convert to the plain function pointer in Case.
  const Case cases[] = {
      {"a file", [](const std::string& path) { testsupport::writeTextFile(path, "kept"); }},
      {"a FIFO", [](const std::string& path) { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs a fresh directory, because the object it makes occupies the state
    // directory's path.
    const testsupport::TempDir temp("ostrel-state");
    const std::string& writeDir = temp.path;
    const std::string directory = platform::machineStateDirectory(writeDir);
    c.make(directory);
    // Drained again before each step, so the read and the write are each shown to record exactly
    // one refusal.
    platform::sim::takeStateRefusals();
    std::string content, refusal;
    EXPECT_FALSE(platform::readMachineState(writeDir, "sel.xml", content, &refusal));
    EXPECT_EQ(refusal, "the machine state directory " + directory + " is not a directory");
    EXPECT_EQ(platform::sim::takeStateRefusals(), std::vector<std::string>{refusal}) << "the refused read names it";
    EXPECT_FALSE(platform::updateMachineState(writeDir, "sel.xml", [](std::string& text, bool) {
      text = "<sel/>";
      return true;
    }));
    EXPECT_EQ(platform::sim::takeStateRefusals(), std::vector<std::string>{refusal}) << "the refused write names it";
    struct stat st{};
    // lstat inspects the path without opening it or following a link, so the check cannot block on
    // the FIFO.
    ASSERT_EQ(::lstat(directory.c_str(), &st), 0);
    EXPECT_FALSE(S_ISDIR(st.st_mode)) << "what stands there is left alone";
  }
}

TEST(MachineState, EscapedTextKeepsToItsLineAndComesBackWhole) {
  struct Case { const char* text; bool tabs; const char* escaped; };
  // The second and third rows share one input and differ only in the flag: with tabs escaped, the
  // tab becomes a backslash and a 't'; without, it stays a raw tab. Backslashes, newlines and
  // carriage returns are escaped either way.
  const Case cases[] = {
      {"plain", true, "plain"},
      {"a\\b\nc\rd\te", true, "a\\\\b\\nc\\rd\\te"},
      {"a\\b\nc\rd\te", false, "a\\\\b\\nc\\rd\te"},
      {"ends with \\", false, "ends with \\\\"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(platform::escapeStateText(c.text, c.tabs), c.escaped);
    EXPECT_EQ(platform::unescapeStateText(c.escaped, c.tabs), c.text);
  }
  // Without tab escapes a "\t" is an escaped 't'; a lone trailing backslash stays.
  EXPECT_EQ(platform::unescapeStateText("x\\ty\\", false), "xty\\");
}

TEST(MachineState, HexTextRoundTripsAndADamagedItemIsRefusedWhole) {
  const std::vector<std::uint8_t> bytes = {0x00, 0x0F, 0xA5, 0xFF};
  EXPECT_EQ(platform::stateHexText(bytes.data(), bytes.size()), "000fa5ff");
  // Starts with a byte of its own to show that a successful parse replaces the content instead of
  // appending to it.
  std::vector<std::uint8_t> read = {0x42};
  // Mixed case is accepted on input, although stateHexText writes lower case.
  ASSERT_TRUE(platform::parseStateHexText("000FA5ff", read));
  EXPECT_EQ(read, bytes);
  // "000" has an odd length. The others have an even length, so only a check of each character
  // catches the 'g', the blank and the sign.
  for (const char* damaged : {"000", "00g0", "0 0f", "-1"}) {
    std::vector<std::uint8_t> kept = {0x42};
    EXPECT_FALSE(platform::parseStateHexText(damaged, kept)) << damaged;
    // A failed parse must leave the output untouched, even when the first digits were good, as in
    // "00g0".
    EXPECT_EQ(kept, std::vector<std::uint8_t>{0x42}) << damaged;
  }
}

TEST(MachineState, AnItemTooLargeOrNotAFileIsRefusedNamedAndNeverWrittenOver) {
  const testsupport::TempDir temp("ostrel-state");
  const std::string& writeDir = temp.path;
  const fs::path directory = platform::machineStateDirectory(writeDir);
  fs::create_directories(directory);
  {
    std::ofstream large(directory / "large");
  }
  // Grows the empty file to one byte past the limit, the smallest size that has to be refused,
  // without writing the content out.
  fs::resize_file(directory / "large", platform::maxStateItemBytes + 1);
  // A plain blocking open of a FIFO for reading waits for a writer, and none comes here, so a
  // reader that did not look at the file type first could hang the test.
  ASSERT_EQ(::mkfifo((directory / "fifo").c_str(), 0600), 0);
  for (const char* item : {"large", "fifo"}) {
    SCOPED_TRACE(item);
    platform::sim::takeStateRefusals();
    std::string content, refusal;
    EXPECT_FALSE(platform::readMachineState(writeDir, item, content, &refusal));
    EXPECT_NE(refusal.find((directory / item).string() + " cannot be read: "), std::string::npos) << refusal;
    EXPECT_EQ(platform::sim::takeStateRefusals(), std::vector<std::string>{refusal});
    // A change refused on that item is named for the run's verdict too, not only a read (a drive's
    // command that fails on it must not pass for a plain device error).
    bool called = false;
    // The assignment both records the call and returns true, so `called` stays false only if the
    // callback never ran.
    EXPECT_FALSE(platform::updateMachineState(writeDir, item, [&](std::string&, bool) { return called = true; }));
    EXPECT_FALSE(called);
    EXPECT_EQ(platform::sim::takeStateRefusals(), std::vector<std::string>{refusal});
  }
  EXPECT_EQ(fs::file_size(directory / "large"), platform::maxStateItemBytes + 1);
  EXPECT_TRUE(fs::is_fifo(directory / "fifo"));
  std::string content, refusal;
  EXPECT_FALSE(platform::readMachineState(writeDir, "missing", content, &refusal));
  // A missing item also fails to read, but with an empty refusal; that is how callers tell absence
  // from a refusal.
  EXPECT_EQ(refusal, "");
}

TEST(MachineState, AnItemKeptOnceReadIsReadAgainOnlyWhenReplaced) {
  const testsupport::TempDir temp("ostrel-state");
  const std::string& writeDir = temp.path;
  // Carries what is known of the last read from call to call, so the same object has to be passed
  // each time.
  platform::HeldFile held;
  std::string content;
  EXPECT_EQ(platform::readMachineStateAgain(writeDir, "sel", held, content), platform::StateRead::Missing);
  auto write = [&](const std::string& text) {
    ASSERT_TRUE(platform::updateMachineState(writeDir, "sel", [&](std::string& current, bool) {
      current = text;
      return true;
    }));
  };
  write("one");
  ASSERT_EQ(platform::readMachineStateAgain(writeDir, "sel", held, content), platform::StateRead::Read);
  EXPECT_EQ(content, "one");
  // Cleared so the next check can show that an unchanged item leaves `content` alone; a caller
  // must keep its own copy of the text.
  content.clear();
  EXPECT_EQ(platform::readMachineStateAgain(writeDir, "sel", held, content), platform::StateRead::Unchanged);
  EXPECT_EQ(content, "");
  // The same size and, often, the same moment: the replacement is still told apart.
  write("two");
  ASSERT_EQ(platform::readMachineStateAgain(writeDir, "sel", held, content), platform::StateRead::Read);
  EXPECT_EQ(content, "two");
  fs::remove(fs::path(platform::machineStateDirectory(writeDir)) / "sel");
  // Having read the item before must not hide its removal: the answer is Missing, not Unchanged.
  EXPECT_EQ(platform::readMachineStateAgain(writeDir, "sel", held, content), platform::StateRead::Missing);
}

// The item "sel" replaced through the state, as a writer does.
static bool writeSel(const std::string& writeDir, const char* text) {
  return platform::updateMachineState(writeDir, "sel", [&](std::string& current, bool) {
    current = text;
    return true;
  });
}

// In a batch the version is asked of the system only when the generation moved: a change another
// process makes through the state moves it at once.
TEST(MachineState, ABatchSeesAChangeAnotherProcessMadeThroughTheState) {
  const testsupport::TempDir temp("ostrel-state");
  const std::string& writeDir = temp.path;
  auto write = [&](const char* text) { return writeSel(writeDir, text); };
  ASSERT_TRUE(write("one"));
  platform::StateBatchScope batch;
  const std::uint64_t before = platform::machineStateVersion(writeDir);
  // Asking twice with no change in between gives the same version, so the difference checked at
  // the end comes from the child's write.
  ASSERT_EQ(platform::machineStateVersion(writeDir), before);
  const pid_t child = ::fork();
  // _exit ends the child without running destructors or exit handlers, so the objects it inherited
  // from the test are not torn down a second time there. The exit code carries the write's result.
  if (child == 0) ::_exit(write("two") ? 0 : 1);
  // If fork failed, `child` would be -1, and waitpid also returns -1 when there is no child, so
  // the equality alone would pass. A status of -1 does not count as a normal exit, so the
  // assertion after it still fails.
  int status = -1;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_NE(platform::machineStateVersion(writeDir), before);
}

// The generation file cut short in place (truncated by hand) under a batch and a writer costs them the
// shortcut, not the process: the batch asks the system, and a change made through the state is seen.
TEST(MachineState, AGenerationFileCutShortLeavesBatchesAndWritersAtWork) {
  const testsupport::TempDir temp("ostrel-state");
  const std::string& writeDir = temp.path;
  auto write = [&](const char* text) { return writeSel(writeDir, text); };
  ASSERT_TRUE(write("one"));
  const std::string generation = (fs::path(writeDir) / "locks" / "machine-state.generation").string();
  platform::StateBatchScope batch;
  const std::uint64_t before = platform::machineStateVersion(writeDir);
  ASSERT_EQ(::truncate(generation.c_str(), 0), 0);
  // No item changed, so losing the generation file's content must not look like a new version.
  EXPECT_EQ(platform::machineStateVersion(writeDir), before);
  // Cut again so that the writer meets an empty file too, whatever the query above did to it.
  ASSERT_EQ(::truncate(generation.c_str(), 0), 0);
  ASSERT_TRUE(write("two"));
  EXPECT_NE(platform::machineStateVersion(writeDir), before);
}

TEST(MachineState, AHandMadeChangeIsSeenByTheNextBatch) {
  const testsupport::TempDir temp("ostrel-state");
  const std::string& writeDir = temp.path;
  fs::create_directories(platform::machineStateDirectory(writeDir));
  std::uint64_t before = 0;
  {
    // The inner scope ends this batch before the next one opens; `before` is declared outside so
    // that it outlives it.
    platform::StateBatchScope batch;
    before = platform::machineStateVersion(writeDir);
    // Written straight to the directory, not through updateMachineState. The temporary stream
    // closes at the end of the statement, so the file is complete before the batch ends.
    std::ofstream(fs::path(platform::machineStateDirectory(writeDir)) / "by-hand") << "x";
  }
  platform::StateBatchScope next;
  EXPECT_NE(platform::machineStateVersion(writeDir), before);
}
