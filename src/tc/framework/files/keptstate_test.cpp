// The kept-state files: their names stay in the write directory, and a kept byte line reads back only
// in the form it is written, anything else being no state at all.
#include "tc/framework/files/keptstate.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/files/fs.h"
#include "testsupport.h"

namespace {

TEST(KeptState, NamesStayInTheWriteDirectory) {
  testsupport::TempWriteDir dir("keptstate");
  // Only the device part is filtered: the dots of prefix and suffix stay, while "../../etc/a b"
  // shrinks to "etcab".
  EXPECT_EQ(keptStateFile("x.", "../../etc/a b", ".1"), dir.file("x.etcab.1"));
  EXPECT_EQ(keptStateFile("x.", "/../"), "");
  std::string text;
  EXPECT_FALSE(readKeptState("", text));
  EXPECT_FALSE(keepState("", "a"));
}

TEST(KeptState, BytesReadBackOnlyInTheirOwnForm) {
  testsupport::TempWriteDir dir("keptstate");
  const std::string file = keptStateFile("bytes.", "dev0");
  const std::vector<std::uint8_t> bytes{0x00, 0x7f, 0xa5, 0xff};
  ASSERT_TRUE(keepBytes(file, bytes));
  std::string text;
  ASSERT_TRUE(readKeptState(file, text));
  EXPECT_EQ(text, "007fa5ff\n");
  std::vector<std::uint8_t> read;
  EXPECT_TRUE(takeKeptBytes(file, 4, read));
  EXPECT_EQ(read, bytes);
  // Each refused text departs from the form in its own way: "007fa5f\n" has 8 characters instead
  // of 9, while "007fa5fg\n" has the right length and fails on its last digit. Upper case is taken
  // although it is never written.
  const struct {
    const char* text;
    bool taken;
  } cases[] = {{"007FA5FF\n", true}, {"007fa5ff", false},  {"007fa5f\n", false}, {"007fa5ff0\n", false},
               {"007fa5fg\n", false}, {"007f a5f\n", false}, {"\n", false},        {"007fa5ff\n\n", false},
               {"-07fa5ff\n", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    ASSERT_TRUE(keepState(file, c.text));
    // Filled beforehand, so that a refused read which still touched the vector would show.
    std::vector<std::uint8_t> kept{1, 2};
    EXPECT_EQ(takeKeptBytes(file, 4, kept), c.taken);
    EXPECT_EQ(kept, c.taken ? bytes : std::vector<std::uint8_t>({1, 2}));
  }
  // With the file gone the read itself fails, and the vector must again keep its content.
  platform::removeFile(file);
  std::vector<std::uint8_t> none{9};
  EXPECT_FALSE(takeKeptBytes(file, 4, none));
  EXPECT_EQ(none, std::vector<std::uint8_t>{9});
}

}  // namespace

TEST(KeptState, NumbersReadBackOnlyInTheirOwnForm) {
  // 4294967295 is the largest value that fits. 4294967296 also has ten digits and falls to the
  // range check, while 00000000001 is only 1 but has eleven digits and falls to the digit limit.
  // "1024 768 3" shows why the line end is required: a cut 32 would otherwise read as 3.
  const struct {
    const char* text;
    std::size_t count;
    std::vector<std::uint32_t> taken;  // empty: refused
  } cases[] = {{"1024 768 32\n", 3, {1024, 768, 32}},
               {"0 4294967295\n", 2, {0, 4294967295u}},
               {"1024 768 3", 3, {}},
               {"1024 768 32", 3, {}},
               {"1024 768\n", 3, {}},
               {"1024 768 32 8\n", 3, {}},
               {"1024  768 32\n", 3, {}},
               {"1024 -768 32\n", 3, {}},
               {"+1024 768 32\n", 3, {}},
               {"1024 768 32\n\n", 3, {}},
               {"0 4294967296\n", 2, {}},
               {"0 00000000001\n", 2, {}},
               {" 0 300\n", 2, {}},
               {"\n", 1, {}},
               {"", 0, {}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::vector<std::uint32_t> values{7};
    // An empty `taken` can stand for refusal because a successful parse yields at least one
    // number.
    EXPECT_EQ(parseKeptNumbers(c.text, c.count, values), !c.taken.empty());
    EXPECT_EQ(values, c.taken.empty() ? std::vector<std::uint32_t>{7} : c.taken);
  }
}
