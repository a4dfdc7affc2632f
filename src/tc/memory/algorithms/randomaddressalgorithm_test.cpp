/*
 * Drives the random address test through a faulty memory pair, through plain memory and through
 * the dump writer it uses on failure. The expected words come from a second generator with the
 * same seed, so the tests rest on the algorithm drawing one value per word in index order. A
 * failing Check both throws a MemoryError and leaves text in the working directory, which is why
 * the tests that read those files first enter a temporary one. Parameters are fetched with
 * GetParameters before a test sets them or runs the algorithm.
 */
#include "randomaddressalgorithm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "memorytestsupport.h"
#include "platform/os/env.h"
#include "testsupport.h"

namespace {

using Kind = FaultyMemoryAccess::Kind;

// Replays the sequence from its start and returns the draw at a zero-based index, so index 9 takes
// ten draws. With the limit ~0 each value is a 32-bit table word in the high half and 1 in the low
// half, because the limit rounds to 2^64 as a double and Next adds 1.
std::uint64_t generated(std::uint32_t seed, int index) {
  RandomNumberGenerator generator;
  generator.Seed(seed);
  std::uint64_t value = 0;
  for (int i = 0; i <= index; ++i) value = generator.Next(~0ull);
  return value;
}

TEST(RandomAddressAlgorithm, AWordAlreadySetFailsTheZeroCheckWithADumpAndTheList) {
  InTempDirectory cwd;
  alignas(8) std::uint64_t words[10];
  RandomAddressAlgorithm algorithm;
  algorithm.GetParameters();
  // Writing word 1 sets bit 4 of word 9 before its turn comes.
  FaultyMemoryAccess memory{Kind::coupled, &words[9], 4, &words[1]};
  try {
    algorithm.Check(memory, words, sizeof words);
    FAIL() << "not found";
  } catch (const MemoryError& error) {
    // The zero check finds the fault, yet the error carries the value that was about to be written
    // as expected, not zero. The actual value is the lone bit 4, 0x10.
    EXPECT_EQ(error.virtualAddress, reinterpret_cast<std::uintptr_t>(&words[9]));
    EXPECT_EQ(error.expected, generated(0, 9));
    EXPECT_EQ(error.actual, 0x10u);
    EXPECT_EQ(error.caption, memoryCompareMismatch);
    EXPECT_EQ(error.seed, 0u);
  }
  // Each dump line shows the low 32 bits of a word. Words 0 to 8 already hold generated values,
  // whose low half is 1, while word 9 still holds only the bit set by the coupling. A new index
  // line starts at every eighth word.
  std::string dump = "000000:\n";
  for (int m = 0; m < 8; ++m) dump += "00000001 \n";
  dump += "\n000008:\n00000001 \n00000010 \n";
  EXPECT_EQ(testsupport::readTextFile(memoryDumpFileName), dump);
  const std::string log = testsupport::readTextFile(memoryDetailsLogName);
  EXPECT_NE(log.find("error from Random Address algorithm\n[checkfor0] index: orderArray[9]=9, Expected number: 1, "
                     "actual number 10 start value from memory 1 physical start of chunk "),
            std::string::npos)
      << log;
  EXPECT_NE(log.find(" \n Zero Check:: 9-10 \n---"), std::string::npos) << log;
}

// Bit 1 is 0 in every generated value, since the low half is 00000001, so a bit 1 stuck at zero
// agrees with the plain pattern. Inverted, the low half is fffffffe and the stuck bit turns it
// into fffffffc.
TEST(RandomAddressAlgorithm, OnlyTheInvertedPassesFindAStuckZeroUnderALowOne) {
  InTempDirectory cwd;
  for (bool invert : {false, true}) {
    SCOPED_TRACE(invert);
    alignas(8) std::uint64_t words[8];
    RandomAddressAlgorithm algorithm;
    algorithm.GetParameters();
    algorithm.seed.SetValue("33");
    algorithm.invertData.SetValue(invert ? "1" : "0");
    FaultyMemoryAccess memory{Kind::stuckAtZero, &words[3], 1, nullptr};
    if (!invert) {
      EXPECT_EQ(algorithm.Check(memory, words, sizeof words), 0u);
      continue;
    }
    try {
      algorithm.Check(memory, words, sizeof words);
      FAIL() << "not found";
    } catch (const MemoryError& error) {
      EXPECT_EQ(error.expected, ~generated(33, 3));
      EXPECT_EQ(error.actual, ~generated(33, 3) & ~2ull);
      EXPECT_EQ(error.seed, 33u);
      EXPECT_EQ(error.caption, "");
    }
  }
  EXPECT_NE(testsupport::readTextFile(memoryDetailsLogName)
                .find("[actvsexp] index: orderArray[3]=3, Expected number: fffffffe, actual number fffffffc\n"),
            std::string::npos);
  // A mismatch in the comparing passes goes to the details log only; the dump belongs to the zero
  // check, whose error also carries a caption while this one has none.
  EXPECT_FALSE(std::filesystem::exists(memoryDumpFileName));
}

// The dump stops before the word that would pass its bound, with a line that says which words and how
// many were left out; within the bound it is whole. The setting gives the bound in megabytes.
TEST(RandomAddressAlgorithm, TheDumpStopsAtItsBoundWithALineThatSaysWhatWasLeftOut) {
  InTempDirectory cwd;
  // The value lies above 32 bits on purpose: the dump is expected to show only the low half, so
  // word 2 appears as 00000006.
  const auto word = [](std::uint64_t m) { return 0x100000000ull + m * 3; };
  std::string eight = "000000:\n";
  for (int m = 0; m < 8; ++m) eight += formatString("%08x \n", m * 3);
  eight += "\n";
  // Eight words take 89 bytes; the ninth's index and word lines would pass 100.
  WriteMemoryDump(16, word, 100);
  EXPECT_EQ(testsupport::readTextFile(memoryDumpFileName),
            eight + "dump stopped at its limit of 100 bytes (the setting OSTRELMEMORYDUMPLIMIT, in megabytes): words 8 "
                    "to f, 8 of 16, left out\n");
  WriteMemoryDump(8, word, 89);
  EXPECT_EQ(testsupport::readTextFile(memoryDumpFileName), eight);
  // With a bound of 0 not even the first index line fits, and the file holds the closing line
  // alone. That line is itself not counted against the bound.
  WriteMemoryDump(8, word, 0);
  EXPECT_EQ(testsupport::readTextFile(memoryDumpFileName),
            "dump stopped at its limit of 0 bytes (the setting OSTRELMEMORYDUMPLIMIT, in megabytes): words 0 to 7, 8 of "
            "8, left out\n");

  testsupport::EnvVarGuard setting("OSTRELMEMORYDUMPLIMIT");
  // Unset, empty, negative and fractional text all give the default of 16 megabytes, while 0 is a
  // real bound. 17592186044415 is 2^44 - 1, the largest count whose shift by 20 still fits in 64
  // bits; one more would be 2^64, so from there on the limit stays at the largest 64-bit value.
  const struct {
    const char* value;
    std::uint64_t limit;
  } settings[] = {{nullptr, 16u << 20}, {"1", 1u << 20}, {"0", 0}, {"200", 200ull << 20}, {"-1", 16u << 20},
                  {"1.5", 16u << 20}, {"", 16u << 20}, {"1000000000", 1000000000ull << 20},
                  {"0000000001", 1u << 20}, {"17592186044415", 17592186044415ull << 20},
                  {"17592186044416", ~0ull}, {"99999999999999999999999", ~0ull}};
  for (const auto& c : settings) {
    if (c.value) platform::setEnvironmentVariable("OSTRELMEMORYDUMPLIMIT", c.value);
    else platform::unsetEnvironmentVariable("OSTRELMEMORYDUMPLIMIT");
    EXPECT_EQ(MemoryDumpLimit(), c.limit) << (c.value ? c.value : "(unset)");
  }
}

// Two runs failing at once each write a dump of their own block: the file left is one whole dump, never
// the pieces of both in turn. The second dump is written while the first is half made (past its first
// piece on disk).
TEST(RandomAddressAlgorithm, ADumpWrittenWhileAnotherIsMadeLeavesOneWholeDump) {
  InTempDirectory cwd;
  constexpr std::uint64_t words = 200000, midway = 150000;
  const auto mine = [](std::uint64_t m) { return 0xA0000000ull + m; };
  const auto other = [](std::uint64_t m) { return 0xB0000000ull + m; };
  // Builds the complete text independently of the writer: an index line before each group of
  // eight, a blank line after it. 200000 words make 2225000 bytes, well under the bound of 1 <<
  // 24, so no closing line is expected.
  const auto dumpOf = [&](auto word, std::uint64_t count) {
    std::string text;
    for (std::uint64_t m = 0; m < count; ++m) {
      if (m % 8 == 0) text += formatString("%06x:\n", static_cast<unsigned>(m));
      text += formatString("%08x \n", static_cast<unsigned>(word(m)));
      if (m % 8 == 7) text += "\n";
    }
    return text;
  };
  // The writer asks for words one by one, so starting the second dump from inside this callback
  // interleaves the two without threads. The outer dump finishes last, and so its text is the one
  // expected to remain.
  const auto own = [&](std::uint64_t m) {
    if (m == midway) WriteMemoryDump(16, other, 1u << 24);
    return mine(m);
  };
  WriteMemoryDump(words, own, 1u << 24);
  const std::string left = testsupport::readTextFile(memoryDumpFileName), whole = dumpOf(mine, words);
  EXPECT_EQ(left.size(), whole.size());
  EXPECT_TRUE(left == whole) << left.substr(0, 200);
  EXPECT_EQ(left.find("b0000000"), std::string::npos);
}

TEST(RandomAddressAlgorithm, FourPassesLeaveTheWholeBlockClear) {
  struct Case {
    bool invert;
    // placeholder
    std::uint64_t length, result;
  } cases[] = {{true, 20, 2}, {false, 20, 0}, {true, 7, 0}, {true, 64, 8}};
  for (const Case& c : cases) {
    std::uint8_t bytes[80];
    std::memset(bytes, 0xEE, sizeof bytes);
    RandomAddressAlgorithm algorithm;
    algorithm.GetParameters();
    algorithm.invertData.SetValue(c.invert ? "1" : "0");
    algorithm.stepStart.SetValue("8K");
    EXPECT_EQ(algorithm.Run(bytes + 8, c.length), c.result) << c.length;
    for (std::uint64_t i = 0; i < c.length; ++i) ASSERT_EQ(bytes[8 + i], 0) << i;
    // The block starts 8 bytes into the buffer, so the bytes on either side show a write outside
    // it. For length 20 the guard sits at index 28, right after the 4 trailing bytes that must be
    // cleared as well.
    EXPECT_EQ(bytes[8 + c.length], 0xEE);
    EXPECT_EQ(bytes[7], 0xEE);
  }
}

TEST(RandomAddressAlgorithm, ParametersAreOfferedInOrderAndTheSeedIsRanged) {
  RandomAddressAlgorithm algorithm;
  const std::vector<Parameter*> parameters = algorithm.GetParameters();
  ASSERT_EQ(parameters.size(), 5u);
  const char* names[] = {"stepStart", "stepEnd", "skip", "seed", "invertData"};
  for (std::size_t i = 0; i < 5; ++i) EXPECT_EQ(parameters[i]->GetName(), names[i]);
  // The three sizes keep their default text as the catalog shows it, evaluated for a run that leaves them out.
  for (NumericParameter<std::uint64_t>* size : {&algorithm.stepStart, &algorithm.stepEnd, &algorithm.skip}) {
    EXPECT_EQ(size->GetDefaultValueString(), "4M") << size->GetName();
    // Empty text selects the default, and 4M evaluates to 4 * 1024 * 1024.
    size->SetValue("");
    EXPECT_EQ(size->GetValue(), 4194304u) << size->GetName();
  }
  // 1759 is the last distinct seed: the generator reduces seeds modulo 1760, the 55 * 32 bits of
  // its table.
  EXPECT_EQ(algorithm.seed.GetMaximum(), 1759);
  EXPECT_NO_THROW(algorithm.seed.SetValue("1759"));
  EXPECT_THROW(algorithm.seed.SetValue("1760"), FrontendError);
  // A clone starts afresh; its parameters come back through GetParameters.
  std::unique_ptr<Persistent> clone(algorithm.Clone());
  auto& copy = dynamic_cast<RandomAddressAlgorithm&>(*clone);
  EXPECT_EQ(copy.GetParameters().size(), 5u);
  // The original was just set to 1759, so a 0 here shows that the clone does not take over
  // parameter values.
  EXPECT_EQ(copy.seed.GetValue(), 0);
}

}  // namespace
