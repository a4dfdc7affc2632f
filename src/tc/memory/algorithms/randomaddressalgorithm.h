// Fills a block with generated words, checking each as it is written, then verifies and clears the
// block from the same seed; optionally again with the words inverted.
#pragma once

#include <functional>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "randomnumbergenerator.h"
#include "tc/framework/parameters/numericparameter.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/memory/framework/memoryerror.h"
#include "testalgorithm.h"

// The file a zero-check failure dumps the block to.
inline constexpr const char* memoryDumpFileName = "memorydump.txt";

class RandomAddressAlgorithm : public TestAlgorithm {
 public:
  RandomAddressAlgorithm() {}
  // A copy is a fresh object: parameter values come back through the framework.
  RandomAddressAlgorithm(const RandomAddressAlgorithm&) : RandomAddressAlgorithm() {}
  ~RandomAddressAlgorithm() override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "RandomAddressAlgorithm"; }
  Persistent* Clone() const override { return new RandomAddressAlgorithm(*this); }
  std::uint64_t Run(void* block, std::uint64_t length) override {
    PlainMemoryAccess memory;
    return Check(memory, block, length);
  }
  std::vector<Parameter*> GetParameters() override;
  std::string PatternText() const override;
  virtual void SeedGenerator(std::uint32_t seed) { generator.Seed(seed); }
  virtual std::uint64_t NextRandom(std::uint64_t limit) { return generator.Next(limit); }

  template <class Access>
  std::uint64_t Check(Access& memory, void* block, std::uint64_t length);
  template <class Access>
  std::uint64_t RunPass(Access& memory, std::uint32_t seed, void* block, std::uint64_t wordCount, bool write,
                        bool invert);

  NumericParameter<std::uint64_t> stepStart;
  NumericParameter<std::uint64_t> stepEnd;
  NumericParameter<std::uint64_t> skip;
  NumericParameter<int> seed;
  BooleanParameter invertData;
  RandomNumberGenerator generator;

 private:
  // Dumps the block, logs the failure and throws it.
  template <class Access>
  [[noreturn]] void FailZeroCheck(Access& memory, void* block, std::uint64_t wordCount, std::uint64_t index,
                                  std::uint64_t expected, std::uint64_t actual);
  [[noreturn]] void FailZeroCheck(const std::string& zeroList, void* block, std::uint64_t wordCount,
                                  std::uint64_t index, std::uint64_t expected, std::uint64_t actual,
                                  std::uint64_t first);
  [[noreturn]] void FailCompare(void* word, std::uint64_t index, std::uint64_t expected, std::uint64_t actual,
                                std::uint32_t seed);
};

// The dump's bound: the setting names megabytes (0: no words, only the line that says so); without it,
// 16 MB. A chunk's dump is several times the chunk's size, so an unbounded one could fill the disk.
inline constexpr const char* memoryDumpLimitSetting = "OSTRELMEMORYDUMPLIMIT";
std::uint64_t MemoryDumpLimit();

// The block as "memorydump.txt" in the write directory shows it: an index line per eight words, one low
// half per line. At `limitBytes` it stops with a line that says how many words were left out.
void WriteMemoryDump(std::uint64_t wordCount, const std::function<std::uint64_t(std::uint64_t)>& word,
                     std::uint64_t limitBytes = MemoryDumpLimit());

template <class Access>
std::uint64_t RandomAddressAlgorithm::Check(Access& memory, void* block, std::uint64_t length) {
  const auto runSeed = static_cast<std::uint32_t>(seed.GetValue());
  std::memset(block, 0, length);
  const std::uint64_t wordCount = length / 8;
  RunPass(memory, runSeed, block, wordCount, true, false);
  RunPass(memory, runSeed, block, wordCount, false, false);
  if (!invertData.GetValue()) return 0;
  RunPass(memory, runSeed, block, wordCount, true, true);
  RunPass(memory, runSeed, block, wordCount, false, true);
  return wordCount;
}

template <class Access>
std::uint64_t RandomAddressAlgorithm::RunPass(Access& memory, std::uint32_t passSeed, void* block,
                                              std::uint64_t wordCount, bool write, bool invert) {
  SeedGenerator(passSeed);
  for (std::uint64_t i = 0; i < wordCount; ++i) {
    std::uint8_t* word = WordAt(block, i * 8);
    std::uint64_t expected = NextRandom(~0ull);
    if (invert) expected = ~expected;
    std::uint64_t actual = memory.Load(word);
    if (write) {
      if (actual != 0) FailZeroCheck(memory, block, wordCount, i, expected, actual);
      memory.Store(word, expected);
      actual = memory.Load(word);
    }
    if (actual != expected) FailCompare(word, i, expected, actual, passSeed);
    if (!write) memory.Store(word, 0);
  }
  return wordCount;
}

template <class Access>
void RandomAddressAlgorithm::FailZeroCheck(Access& memory, void* block, std::uint64_t wordCount,
                                           std::uint64_t index, std::uint64_t expected, std::uint64_t actual) {
  // Read from the chunk itself: a copy would cost as much memory again as the chunk under test.
  const auto word = [&](std::uint64_t m) { return memory.Load(WordAt(block, m * 8)); };
  WriteMemoryDump(wordCount, word);
  std::string zeroList = " Zero Check:: ";
  for (std::uint64_t m = index; m < wordCount; ++m)
    if (const std::uint64_t value = word(m); value != 0)
      zeroList += formatString("%x-%x ", static_cast<unsigned>(m), static_cast<unsigned>(value));
  FailZeroCheck(zeroList, block, wordCount, index, expected, actual, wordCount ? word(0) : 0);
}
