#include "platform/machine/keyed_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "testsupport.h"

namespace {

std::string stateFile(const std::string& writeDir, const char* item) {
  std::string content;
  platform::readMachineState(writeDir, item, content);
  return content;
}

TEST(KeyedState, EachKeyKeepsOneLineWithItsLastValue) {
  testsupport::TempWriteDir dir("keyedstate");
  platform::sim::KeyedStateItem item("test-bytes");
  // 10,240 values written, 256 to a write, over 256 keys.
  for (int round = 0; round < 40; ++round) {
    std::vector<std::pair<std::string, std::string>> values;
    for (int key = 0; key < 256; ++key) values.emplace_back(std::to_string(key), std::to_string((key + round) & 0xFF));
    ASSERT_TRUE(item.write(values));
  }
  const std::string content = stateFile(dir.path, "test-bytes");
  std::size_t lines = 0;
  for (char c : content) lines += c == '\n';
  EXPECT_EQ(lines, 256u);
  EXPECT_EQ(item.value("7"), std::to_string(7 + 39));
  EXPECT_EQ(item.value("300"), "");
  EXPECT_EQ(item.read()->size(), 256u);
}

TEST(KeyedState, TheFileIsReadAgainOnlyWhenItChanged) {
  testsupport::TempWriteDir dir("keyedstate");
  // Two objects stand for two processes: each has its own view of the same file.
  platform::sim::KeyedStateItem mine("test-bytes"), theirs("test-bytes");
  EXPECT_EQ(mine.value("a"), "");
  EXPECT_EQ(mine.fileReads(), 0u);  // no file yet, nothing read
  ASSERT_TRUE(theirs.write({{"a", "1"}, {"b", "2"}}));
  EXPECT_EQ(mine.value("a"), "1");
  for (int i = 0; i < 100; ++i) EXPECT_EQ(mine.value("b"), "2");
  EXPECT_EQ(mine.fileReads(), 1u);
  ASSERT_TRUE(theirs.write({{"b", "3"}}));
  EXPECT_EQ(mine.value("b"), "3");
  EXPECT_EQ(mine.value("a"), "1");
  EXPECT_EQ(mine.fileReads(), 2u);

  // Another write directory is another machine state.
  testsupport::TempWriteDir other("keyedstate");
  EXPECT_EQ(mine.value("a"), "");
  ASSERT_TRUE(mine.write({{"a", "9"}}));
  EXPECT_EQ(theirs.value("a"), "9");
  EXPECT_EQ(stateFile(other.path, "test-bytes"), "a 9\n");
  EXPECT_EQ(stateFile(dir.path, "test-bytes"), "a 1\nb 3\n");
}

// One device request looks at the state directory once: what the request itself writes is still seen
// by its later looks, and the next request sees what others wrote meanwhile.
TEST(KeyedState, ARequestSeesItsOwnWritesAndTheNextOneSeesTheirs) {
  testsupport::TempWriteDir dir("keyedstate");
  platform::sim::KeyedStateItem mine("test-bytes"), theirs("test-bytes");
  ASSERT_TRUE(theirs.write({{"a", "1"}}));
  {
    platform::StateVersionScope request;
    EXPECT_EQ(mine.value("a"), "1");
    ASSERT_TRUE(mine.write({{"a", "2"}}));
    EXPECT_EQ(mine.value("a"), "2");
    ASSERT_TRUE(theirs.write({{"a", "3"}}));
    EXPECT_EQ(mine.value("a"), "3");
  }
  {
    platform::StateVersionScope request;
    EXPECT_EQ(mine.value("a"), "3");
  }
  ASSERT_TRUE(theirs.write({{"a", "4"}}));
  platform::StateVersionScope request;
  EXPECT_EQ(mine.value("a"), "4");
}

TEST(KeyedState, LinesOfTheOlderFormReadWithTheLastOneStanding) {
  testsupport::TempWriteDir dir("keyedstate");
  ASSERT_TRUE(platform::updateMachineState(dir.path, "test-bytes", [](std::string& content, bool) {
    content = "1 2 436 5\n1 2 436 0\nnoise\n 7\n1 2 437 9\n";
    return true;
  }));
  platform::sim::KeyedStateItem item("test-bytes");
  EXPECT_EQ(item.value("1 2 436"), "0");
  EXPECT_EQ(item.value("1 2 437"), "9");
  EXPECT_EQ(item.read()->size(), 2u);
  ASSERT_TRUE(item.write({{"1 2 437", "1"}}));
  EXPECT_EQ(stateFile(dir.path, "test-bytes"), "1 2 436 0\n1 2 437 1\n");
}

// Numbers and bytes read checked: a damaged line names the item and itself, never a bare conversion.
TEST(KeyedState, NumbersAndBytesReadCheckedAndADamagedLineIsNamed) {
  testsupport::TempWriteDir dir("keyedstate");
  platform::sim::KeyedStateItem item("test-values");
  ASSERT_TRUE(item.write({{"count", "42"}, {"big", "18446744073709551615"}, {"bytes", "0aFf"}}));
  EXPECT_EQ(item.number("count"), 42u);
  EXPECT_EQ(item.number("big"), UINT64_MAX);
  EXPECT_EQ(item.number("absent", 7), 7u);
  EXPECT_EQ(item.hexBytes("bytes"), (std::vector<std::uint8_t>{0x0A, 0xFF}));
  EXPECT_TRUE(item.hexBytes("absent").empty());
  const struct {
    const char* value;
    bool asNumber;
    const char* message;
  } damaged[] = {{"zzzz", true, "machine state test-values: the line \"k zzzz\" is not a decimal number"},
                 {"-1", true, "machine state test-values: the line \"k -1\" is not a decimal number"},
                 {"18446744073709551616", true,
                  "machine state test-values: the line \"k 18446744073709551616\" is not a decimal number"},
                 {"zzzz", false, "machine state test-values: the line \"k zzzz\" is not hexadecimal bytes"},
                 {"abc", false, "machine state test-values: the line \"k abc\" is not hexadecimal bytes"}};
  for (const auto& d : damaged) {
    ASSERT_TRUE(item.write({{"k", d.value}}));
    try {
      if (d.asNumber)
        item.number("k");
      else
        item.hexBytes("k");
      ADD_FAILURE() << d.value << " was read";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(std::string(error.what()), d.message);
    }
  }
}

// An item that is there but cannot be read reads as empty to its reader (a device request goes on), and
// is noted once, named with why, for the run's verdict; once mended it reads again and nothing is noted.
TEST(KeyedState, AnItemThatCannotBeReadIsNotedForTheRunsVerdict) {
  namespace fs = std::filesystem;
  testsupport::TempWriteDir dir("keyedstate");
  const fs::path states = platform::machineStateDirectory(dir.path);
  const fs::path file = states / "test-damage";
  struct Case {
    const char* kind;
    std::function<void(const fs::path& file)> plant;
  };
  std::vector<Case> cases;
  for (const auto& k : testsupport::unreadableKinds)
    cases.push_back({k.name, [&k](const fs::path& f) { testsupport::plantUnreadable(k.kind, f); }});
  cases.push_back({"too large", [](const fs::path& f) {
                     testsupport::writeTextFile(f, "k 1\n");
                     fs::resize_file(f, platform::maxStateItemBytes + 1);
                   }});
  platform::sim::takeStateRefusals();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    platform::sim::KeyedStateItem item("test-damage");
    ASSERT_TRUE(item.write({{"k", "1"}}));
    EXPECT_EQ(item.value("k"), "1");
    EXPECT_TRUE(platform::sim::takeStateRefusals().empty());
    fs::remove_all(file);
    c.plant(file);
    EXPECT_EQ(item.value("k"), "");
    EXPECT_EQ(item.value("k"), "");
    const std::vector<std::string> noted = platform::sim::takeStateRefusals();
    ASSERT_EQ(noted.size(), 1u);
    EXPECT_NE(noted[0].find("machine state " + file.string() + " cannot be read"), std::string::npos) << noted[0];
    EXPECT_TRUE(platform::sim::takeStateRefusals().empty());
    // A reader of the whole item, not through the keyed lines, has it noted the same.
    std::string content;
    EXPECT_FALSE(platform::readMachineState(platform::currentWriteDirectory(), "test-damage", content));
    EXPECT_EQ(platform::sim::takeStateRefusals(), noted);
    fs::remove_all(file);
    EXPECT_EQ(item.value("k"), "");
    ASSERT_TRUE(item.write({{"k", "2"}}));
    EXPECT_EQ(item.value("k"), "2");
    EXPECT_TRUE(platform::sim::takeStateRefusals().empty());
  }
}

}  // namespace
