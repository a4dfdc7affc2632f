/*
 * Runs the memory algorithms against injected faults, against sound memory and against pages with
 * a simulated stuck bit. The fault table drives each Check with a faulty load/store pair and
 * compares the thrown MemoryError with a value worked out from the table row. Other tests call
 * Run, which uses plain accesses, and inspect the pattern left in the block. The last test sets
 * platform state that outlives a single call, so it has to reset that state when it ends.
 */
#include "testalgorithm.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "addressalgorithm.h"
#include "common/streams/persistent.h"
#include "marchalgorithm.h"
#include "memorytestsupport.h"
#include "noisealgorithm.h"
#include "randomaddressalgorithm.h"
#include "sequentialreadalgorithm.h"
#include "walkalgorithm.h"

namespace {

using Kind = FaultyMemoryAccess::Kind;
using CheckFunction = std::uint64_t (*)(FaultyMemoryAccess&, void*, std::uint64_t);

// Check needs an object here because it reads the parameters, so this wrapper gives it the same
// signature as the static Check functions in the table. The parameters keep their defaults, which
// means seed 0.
std::uint64_t randomAddressCheck(FaultyMemoryAccess& memory, void* block, std::uint64_t length) {
  RandomAddressAlgorithm algorithm;
  algorithm.GetParameters();
  return algorithm.Check(memory, block, length);
}

// What the faulty word should have held.
enum class Expect { literal, ownAddress, complementOfFirstWord, generatedWord };

// One injected fault and its outcome. Victim and aggressor are byte offsets from the start of the
// block; the aggressor counts for coupled faults, and the stuck rows leave it 0. When found is
// false the run must finish without an error, and expect and value are not read.
struct FaultCase {
  const char* name;
  CheckFunction check;
  std::uint64_t length;
  Kind kind;
  std::uint64_t victim;  // byte offset
  int bit;
  std::uint64_t aggressor;
  bool found;
  Expect expect;
  std::uint64_t value;  // the literal, or the generated word's index
};

// The low 32 bits set in a 64-bit word, as the march rows expect it. The high half is never
// written with ones, so a bit 40 stuck at zero goes unnoticed there, while a bit 32 stuck at one
// is found.
constexpr std::uint64_t x = 0xFFFFFFFFull;

// Offsets follow from the word size: victim 16 with aggressor 40 is word 2 disturbed by word 5.
// The walk rows use 1000 / 3 = 333 bytes per region and 333 / 8 = 41 words, so the last word of
// region 1 is at 40 * 8 = 320 and that of region 3 at 666 + 320 = 986. Bytes 328 to 332 belong to
// no word. A missed coupling needs the victim to be written after its aggressor, as when word 2
// disturbs word 5. Each chosen bit must differ from the pattern to be found.
const FaultCase faultCases[] = {
    {"address first word bit 0 at 1", &AddressAlgorithm::Check<FaultyMemoryAccess>, 256, Kind::stuckAtOne, 0, 0, 0,
     true, Expect::ownAddress, 0},
    {"address second word bit 3 at 0", &AddressAlgorithm::Check<FaultyMemoryAccess>, 256, Kind::stuckAtZero, 8, 3, 0,
     true, Expect::ownAddress, 0},
    {"address first word bit 3 at 0 (address bit is 0)", &AddressAlgorithm::Check<FaultyMemoryAccess>, 256,
     Kind::stuckAtZero, 0, 3, 0, false, Expect::literal, 0},
    {"address last word bit 63 at 1", &AddressAlgorithm::Check<FaultyMemoryAccess>, 256, Kind::stuckAtOne, 248, 63, 0,
     true, Expect::ownAddress, 0},
    {"address word 5 flips word 2", &AddressAlgorithm::Check<FaultyMemoryAccess>, 256, Kind::coupled, 16, 0, 40, true,
     Expect::ownAddress, 0},
    {"address word 2 flips word 5 before it is written", &AddressAlgorithm::Check<FaultyMemoryAccess>, 256,
     Kind::coupled, 40, 0, 16, false, Expect::literal, 0},
    {"march first word bit 32 at 1", &MarchAlgorithm::Check<FaultyMemoryAccess>, 256, Kind::stuckAtOne, 0, 32, 0,
     true, Expect::literal, 0},
    {"march last word bit 0 at 0", &MarchAlgorithm::Check<FaultyMemoryAccess>, 256, Kind::stuckAtZero, 248, 0, 0, true,
     Expect::literal, x},
    {"march high half at 0 is never written", &MarchAlgorithm::Check<FaultyMemoryAccess>, 256, Kind::stuckAtZero, 248,
     40, 0, false, Expect::literal, 0},
    {"march word 3 flips word 1", &MarchAlgorithm::Check<FaultyMemoryAccess>, 256, Kind::coupled, 8, 0, 24, true,
     Expect::literal, x},
    {"noise first word bit 0 at 1", &NoiseAlgorithm::Check<FaultyMemoryAccess>, 40, Kind::stuckAtOne, 0, 0, 0, true,
     Expect::ownAddress, 0},
    {"noise last word bit 0 at 0", &NoiseAlgorithm::Check<FaultyMemoryAccess>, 40, Kind::stuckAtZero, 32, 0, 0, true,
     Expect::complementOfFirstWord, 0},
    {"noise middle word is not tested", &NoiseAlgorithm::Check<FaultyMemoryAccess>, 40, Kind::stuckAtOne, 16, 0, 0,
     false, Expect::literal, 0},
    {"noise last word written flips the first", &NoiseAlgorithm::Check<FaultyMemoryAccess>, 40, Kind::coupled, 0, 5,
     24, true, Expect::ownAddress, 0},
    // 1000 bytes: regions of 333 bytes at 0, 333 and 666, 41 words each.
    {"walk region 1 first word", &WalkAlgorithm::Check<FaultyMemoryAccess>, 1000, Kind::stuckAtZero, 0, 0, 0, true,
     Expect::literal, 1},
    {"walk region 1 last word", &WalkAlgorithm::Check<FaultyMemoryAccess>, 1000, Kind::stuckAtZero, 320, 9, 0, true,
     Expect::literal, 0x200},
    {"walk region 2 first word (unaligned)", &WalkAlgorithm::Check<FaultyMemoryAccess>, 1000, Kind::stuckAtZero, 333,
     1, 0, true, Expect::literal, 0xFFFFFFFE},
    {"walk region 2 word 1 holds the start rotated", &WalkAlgorithm::Check<FaultyMemoryAccess>, 1000, Kind::stuckAtOne,
     341, 0, 0, true, Expect::literal, 0x1FFFFFFFC},
    {"walk region 3 last word", &WalkAlgorithm::Check<FaultyMemoryAccess>, 1000, Kind::stuckAtZero, 986, 5, 0, true,
     Expect::literal, 0x20202020},
    {"walk bytes between regions are not tested", &WalkAlgorithm::Check<FaultyMemoryAccess>, 1000, Kind::stuckAtOne,
     328, 0, 0, false, Expect::literal, 0},
    {"walk region 3 written flips region 1", &WalkAlgorithm::Check<FaultyMemoryAccess>, 1000, Kind::coupled, 0, 0, 666,
     true, Expect::literal, 1},
    {"random address first word bit 0 at 0", &randomAddressCheck, 256, Kind::stuckAtZero, 0, 0, 0, true,
     Expect::generatedWord, 0},
    {"random address first word bit 40 flipped by the last", &randomAddressCheck, 256, Kind::coupled, 0, 40, 248, true,
     Expect::generatedWord, 0},
    {"read finds nothing by itself", &SequentialReadAlgorithm::Check<FaultyMemoryAccess>, 256, Kind::stuckAtOne, 0, 0,
     0, false, Expect::literal, 0},
};

TEST(MemoryTestAlgorithms, AFaultIsFoundWithItsAddressExpectedAndActualOrMissedByDesign) {
  InTempDirectory cwd;
  for (const FaultCase& fault : faultCases) {
    SCOPED_TRACE(fault.name);
    // The two extra words keep the storage larger than the block even when its length is no
    // multiple of 8. The fill gives the block known old contents that an algorithm must overwrite
    // before it checks.
    std::vector<std::uint64_t> storage(fault.length / 8 + 2, 0x5A5A5A5A5A5A5A5Aull);
    auto* block = reinterpret_cast<std::uint8_t*>(storage.data());
    FaultyMemoryAccess memory{fault.kind, block + fault.victim, fault.bit, block + fault.aggressor};
    if (!fault.found) {
      EXPECT_NO_THROW(fault.check(memory, block, fault.length));
      continue;
    }
    std::uint64_t expected = fault.value;
    // Patterns made from addresses can't stand in the table, since the block's address is known
    // only once the storage exists.
    if (fault.expect == Expect::ownAddress) expected = reinterpret_cast<std::uintptr_t>(block + fault.victim);
    if (fault.expect == Expect::complementOfFirstWord) expected = ~reinterpret_cast<std::uintptr_t>(block);
    if (fault.expect == Expect::generatedWord) {
      // Seed 0 matches the default the wrapper runs with. The value is a zero-based index, so 0
      // takes one draw.
      RandomNumberGenerator generator;
      generator.Seed(0);
      for (std::uint64_t i = 0; i <= fault.value; ++i) expected = generator.Next(~0ull);
    }
    // A coupled fault flips the bit, hence the exclusive or; the two stuck kinds replace that
    // result below. For the last word of walk region 3, 0x20202020 with bit 5 stuck at zero reads
    // back as 0x20202000.
    std::uint64_t actual = expected ^ memory.mask();
    if (fault.kind == Kind::stuckAtZero) actual = expected & ~memory.mask();
    if (fault.kind == Kind::stuckAtOne) actual = expected | memory.mask();
    try {
      fault.check(memory, block, fault.length);
      // Unlike FAIL, this records the failure without leaving the test, so the remaining rows
      // still run.
      ADD_FAILURE() << "not found";
    } catch (const MemoryError& error) {
      EXPECT_EQ(error.virtualAddress, reinterpret_cast<std::uintptr_t>(block + fault.victim));
      EXPECT_EQ(error.expected, expected);
      EXPECT_EQ(error.actual, actual);
    }
  }
}

// Every algorithm starts from a block filled with A5 bytes, so a word it leaves alone can be told
// from one it wrote.
TEST(MemoryTestAlgorithms, PassingRunsLeaveTheDocumentedImage) {
  alignas(8) std::uint64_t words[5];
  std::memset(words, 0xA5, sizeof words);
  const auto at = [&](int i) { return static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(&words[i])); };

  AddressAlgorithm().Run(words, 32);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(words[i], at(i));

  std::memset(words, 0xA5, sizeof words);
  // 20 bytes are two whole words and 4 bytes more. On a little-endian machine those 4 bytes are
  // the low half of words[2], and the high half lies past the block and must keep its fill.
  MarchAlgorithm().Run(words, 20);
  EXPECT_EQ(words[0], 0u);
  EXPECT_EQ(words[1], 0u);
  EXPECT_EQ(words[2] & 0xFFFFFFFF, 0u) << "the 4 trailing bytes are zeroed too";
  EXPECT_EQ(words[2] >> 32, 0xA5A5A5A5u);

  std::memset(words, 0xA5, sizeof words);
  // The noise test works in pairs from the ends inwards: words 0 and 4, then 1 and 3, the far word
  // holding the complement of the near word's address. With five words the middle one has no
  // partner and stays untouched.
  NoiseAlgorithm().Run(words, 40);
  EXPECT_EQ(words[0], at(0));
  EXPECT_EQ(words[4], ~at(0));
  EXPECT_EQ(words[1], at(1));
  EXPECT_EQ(words[3], ~at(1));
  EXPECT_EQ(words[2], 0xA5A5A5A5A5A5A5A5u);
}

TEST(MemoryTestAlgorithms, WalkPatternsCycleAsDescribed) {
  // 3 regions of 100 words each.
  std::vector<std::uint64_t> words(300);
  WalkAlgorithm().Run(words.data(), words.size() * 8);
  // The zero case is separate because shifting a 64-bit value by 64 is undefined in C++.
  const auto rotl = [](std::uint64_t v, int n) { return n == 0 ? v : (v << n) | (v >> (64 - n)); };
  for (int k = 0; k < 100; ++k) {
    SCOPED_TRACE(k);
    // The first cycle has 32 patterns, and the later ones skip the starting value and have 31:
    // word 31 holds bit 31, word 32 holds bit 1, and word 63 holds bit 1 again. The other two
    // regions do the same with 64 then 63 rotations, and with 8 then 7 shifts.
    EXPECT_EQ(words[k], k < 32 ? 1ull << k : 1ull << (1 + (k - 32) % 31));
    EXPECT_EQ(words[100 + k], rotl(0xFFFFFFFEull, k < 64 ? k : 1 + (k - 64) % 63));
    EXPECT_EQ(words[200 + k], k < 8 ? 0x01010101ull << k : 0x01010101ull << (1 + (k - 8) % 7));
  }
}

TEST(MemoryTestAlgorithms, ShortBlocksTestNothingAndTheReadLoadsAreKept) {
  // The lengths put the minimum at one 8-byte word for the address, march and random tests, at two
  // words for the noise test and at one word in each of three regions for the walk.
  struct Case {
    CheckFunction check;
    std::uint64_t length;
  };
  // Each just below its minimum: a stuck bit everywhere would be found otherwise.
  const Case cases[] = {{&AddressAlgorithm::Check<FaultyMemoryAccess>, 7},
                        {&MarchAlgorithm::Check<FaultyMemoryAccess>, 7},
                        {&NoiseAlgorithm::Check<FaultyMemoryAccess>, 15},
                        {&WalkAlgorithm::Check<FaultyMemoryAccess>, 23},
                        {&randomAddressCheck, 7}};
  for (const Case& c : cases) {
    alignas(8) std::uint8_t block[32] = {};
    FaultyMemoryAccess memory{Kind::stuckAtOne, block, 0, nullptr};
    EXPECT_NO_THROW(c.check(memory, block, c.length)) << c.length;
  }
  alignas(8) std::uint8_t block[16] = {};
  FaultyMemoryAccess memory;
  // The read test returns nothing that depends on the data, so the count of loads is the only
  // evidence that it ran. Ten bytes hold two 32-bit words; the last 2 bytes are not read.
  SequentialReadAlgorithm::Check(memory, block, 10);
  EXPECT_EQ(memory.loads32, 2u);
}

TEST(MemoryTestAlgorithms, EachRegistersItsClassName) {
  for (const char* name : {"AddressAlgorithm", "MarchAlgorithm", "NoiseAlgorithm", "WalkAlgorithm",
                           "SequentialReadAlgorithm", "RandomAddressAlgorithm"}) {
    const PersistentFactory factory = findPersistentClass(name);
    // Stops here when a class is not registered, since the next line calls through the pointer.
    ASSERT_NE(factory, nullptr) << name;
    // The factory and Clone both hand over a new object, which the caller has to delete.
    std::unique_ptr<Persistent> object(factory());
    EXPECT_STREQ(object->GetClassName(), name);
    std::unique_ptr<Persistent> clone(object->Clone());
    EXPECT_STREQ(clone->GetClassName(), name);
    EXPECT_EQ(object->GetStreamVersion(), 0);
  }
}

}  // namespace

// The address test over plain memory reads in runs of words: a bit the machine holds stuck is found in
// the first word, amid a run and in a last run cut short, with its word, expected and actual value, and a
// bit stuck at what is written there passes.
TEST(MemoryTestAlgorithms, TheAddressTestOverPlainMemoryFindsAStuckBitWhereverItLies) {
  InTempDirectory cwd;
  platform::setLockRightForTest(true);
  // 1000 words are 8000 bytes, which fit in the two pages mapped below even when a page is only
  // 4096 bytes.
  const std::uint64_t page = platform::pageSize(), length = 1000 * 8;
  platform::PhysicalPageSet pages;
  ASSERT_TRUE(pages.allocate(2));
  const struct {
    const char* what;
    std::uint64_t offset;
    unsigned bit;
  } cases[] = {{"the first word", 0, 3}, {"amid the second run", 70 * 8 + 2, 5}, {"the last word", 999 * 8 + 7, 0}};
  // Of the two values for a bit, one equals what the address already has there and must pass, and
  // the other must be found. Which is which can depend on where the window lands, so the loop
  // tries both and computes the outcome.
  for (const auto& c : cases)
    for (const bool value : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (value ? ", at 1" : ", at 0"));
      platform::setStuckBit(platform::StuckBit{c.offset, c.bit, value, 0});
      auto* window = static_cast<std::uint8_t*>(platform::reserveWindow(2 * page));
      ASSERT_TRUE(platform::mapPages(window, pages, 0, 2));
      // Rounds the byte offset down to its word and turns the byte and bit into a bit of that
      // word. Offset 562 with bit 5 gives the word at 560 and bit 2 * 8 + 5 = 21; this counts on
      // little-endian byte order.
      std::uint8_t* word = window + c.offset / 8 * 8;
      const std::uint64_t mask = 1ull << ((c.offset % 8) * 8 + c.bit);
      const std::uint64_t expected = reinterpret_cast<std::uintptr_t>(word);
      const std::uint64_t actual = value ? expected | mask : expected & ~mask;
      try {
        AddressAlgorithm().Run(window, length);
        // Reached only when Run did not throw, which is right only if the stuck bit agrees with
        // the address written there.
        EXPECT_EQ(actual, expected) << "not found";
      } catch (const MemoryError& error) {
        EXPECT_NE(actual, expected);
        EXPECT_EQ(error.virtualAddress, expected);
        EXPECT_EQ(error.expected, expected);
        EXPECT_EQ(error.actual, actual);
      }
      EXPECT_TRUE(platform::releaseWindow(window, 2 * page));
    }
  // Plain loads consult the stuck bit on every access, so leaving it set could disturb tests that
  // run later in the same process.
  platform::setStuckBit(std::nullopt);
  platform::setLockRightForTest(std::nullopt);
}
