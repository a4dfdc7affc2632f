/*
 * Holds the parts of the random address test that need no memory access type: its parameters, the
 * dump of a failing block and the two ways a failure is thrown. The passes in the header call in
 * here only on a mismatch. A word that is not zero before its store leads to the dump, then to the
 * list of non-zero words, then to the exception; a word that differs from its generated value is
 * thrown without a dump. The dump's size is bounded by an environment setting.
 */
#include "randomaddressalgorithm.h"

#include <cstdio>
#include <optional>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "platform/files/fs.h"
#include "platform/os/env.h"

ZUN_REGISTER_PERSISTENT(RandomAddressAlgorithm);

RandomAddressAlgorithm::~RandomAddressAlgorithm() = default;

void RandomAddressAlgorithm::Assign(const Persistent& other) {
  // An object of another class, or this one itself, changes nothing; without the second test,
  // assigning to itself would clear the parameters. The generator is left alone because each pass
  // seeds it again.
  const auto* source = dynamic_cast<const RandomAddressAlgorithm*>(&other);
  if (source == nullptr || source == this) return;
  // A copy is a fresh object, so taking another's place is starting afresh.
  stepStart = NumericParameter<std::uint64_t>();
  stepEnd = NumericParameter<std::uint64_t>();
  skip = NumericParameter<std::uint64_t>();
  seed = NumericParameter<int>();
  invertData = BooleanParameter();
}

std::string RandomAddressAlgorithm::PatternText() const {
  return formatString("random words from seed %d%s", seed.GetValue(), invertData.GetValue() ? ", then inverted" : "");
}

// Gives the parameters their names and defaults, so it has to run before Check reads the seed and
// the invert flag. The pointers returned are to members and last only as long as this object.
std::vector<Parameter*> RandomAddressAlgorithm::GetParameters() {
  const std::string blockStep = getLocalizedString("Size of each block to test.  Must be a multiple of the page size (4K)");
  // From texts, as the chunk size: the catalog shows the default as written.
  stepStart.Init("stepStart", getLocalizedString("Block step value start"), blockStep, "4M", "0", "0");
  stepEnd.Init("stepEnd", getLocalizedString("Block step value end"), blockStep, "4M", "0", "0");
  skip.Init("skip", getLocalizedString("Skip value"), getLocalizedString("Skip size increment"), "4M", "0", "0");
  seed.Init("seed", getLocalizedString("Random number seed"),
            getLocalizedString("Seed used to initialized the random number generator"), 0, 0, 1759);
  invertData.Init("invertData", getLocalizedString("Invert data"),
                  getLocalizedString("Causes data to be inverted for Random Address Test"), false);
  return {&stepStart, &stepEnd, &skip, &seed, &invertData};
}

std::uint64_t MemoryDumpLimit() {
  constexpr std::uint64_t megabyte = 1u << 20;
  const std::optional<std::string> value = platform::getEnvironmentVariable(memoryDumpLimitSetting);
  // Only plain digits count: "32M" or "-1" gives the default just as an unset or empty setting
  // does.
  if (!value || value->empty() || value->find_first_not_of("0123456789") != std::string::npos) return 16 * megabyte;
  // A whole number too large for bytes is no limit at all, never the default.
  std::uint64_t megabytes = 0;
  for (const char digit : *value) {
    const std::uint64_t next = megabytes * 10 + static_cast<std::uint64_t>(digit - '0');
    // The largest setting that still fits is 17592186044415; one more, times a megabyte, would
    // wrap to 0 bytes and turn a huge limit into none.
    if (megabytes > (~0ull - 9) / 10 || next > ~0ull / megabyte) return ~0ull;
    megabytes = next;
  }
  return megabytes * megabyte;
}

void WriteMemoryDump(std::uint64_t wordCount, const std::function<std::uint64_t(std::uint64_t)>& word,
                     std::uint64_t limitBytes) {
  // In pieces: a whole chunk's dump is many times the chunk's size.
  constexpr std::size_t piece = 1u << 20;
  const std::string path = MemoryLogPath(memoryDumpFileName);
  // Made beside the dump and put in its place whole: runs failing at the same time would otherwise write
  // their pieces into one file in turn, mixing two blocks past the limit.
  const auto produce = [&](const platform::PieceWriter& write) {
    std::string text;
    // Bytes already handed to the writer; with the pending text's size it gives the dump's length
    // so far.
    std::uint64_t written = 0;
    auto flush = [&] {
      write(text);
      written += text.size();
      text.clear();
    };
    std::uint64_t m = 0;
    for (std::string lines; m < wordCount; ++m) {
      lines.clear();
      if (m % 8 == 0) lines += formatString("%06x:\n", static_cast<unsigned>(m));
      lines += formatString("%08x \n", static_cast<unsigned>(word(m)));
      if (m % 8 == 7) lines += "\n";
      // Tested before the lines are added, so a word is never cut and `m` stays on the first word
      // left out. With a limit of 100, words 0 to 7 take 89 bytes; word 8 and its index line need
      // 18 more, 107 in all, so the dump stops at 8.
      if (written + text.size() + lines.size() > limitBytes) break;
      text += lines;
      if (text.size() >= piece) flush();
    }
    // The closing note is not counted against the limit, so a limit of 0 still yields it. A block
    // of no words skips it, which also keeps `wordCount - 1` from wrapping.
    if (m < wordCount)
      text += formatString("dump stopped at its limit of %llu bytes (the setting %s, in megabytes): words %llx to %llx, "
                           "%llu of %llu, left out\n",
                           static_cast<unsigned long long>(limitBytes), memoryDumpLimitSetting,
                           static_cast<unsigned long long>(m), static_cast<unsigned long long>(wordCount - 1),
                           static_cast<unsigned long long>(wordCount - m), static_cast<unsigned long long>(wordCount));
    flush();
  };
  // A dump that can't be written is only logged, so the caller goes on to throw the memory failure
  // itself.
  if (!platform::writeFileAtomicInPieces(path, produce, 0600, false)) debugPrint("%s could not be written\n", path.c_str());
}

// Second half of a zero-check failure: the template overload has already written the dump and
// collected the non-zero words from the failing index on.
void RandomAddressAlgorithm::FailZeroCheck(const std::string& zeroList, void* block, std::uint64_t,
                                           std::uint64_t index, std::uint64_t expected, std::uint64_t actual,
                                           std::uint64_t first) {
  // Translates the start of the block, not the failing word; the exception below carries the
  // failing word's virtual address.
  const std::uint64_t physical = GetPhysicalAddressFromVirtual(reinterpret_cast<std::uintptr_t>(block));
  // The format's last conversion had no value of its own: it shows an empty text.
  const std::string text =
      formatString("error from Random Address algorithm\n[checkfor0] index: orderArray[%x]=%x, Expected number: %x, "
                   "actual number %x start value from memory %x physical start of chunk %p %s\n",
                   static_cast<unsigned>(index), static_cast<unsigned>(index), static_cast<unsigned>(expected),
                   static_cast<unsigned>(actual), static_cast<unsigned>(first),
                   reinterpret_cast<void*>(static_cast<std::uintptr_t>(physical)), "") +
      zeroList;
  debugPrint("%s", text.c_str());
  // The text shows the low 32 bits of each value, while the exception takes all 64, so a
  // difference in the upper half is visible only there.
  throw MemoryError(reinterpret_cast<std::uintptr_t>(WordAt(block, index * 8)), expected, actual, text,
                    memoryCompareMismatch);
}

// Reached from a writing pass when the read straight after a store differs, and from a verifying
// pass when the word has changed since.
void RandomAddressAlgorithm::FailCompare(void* word, std::uint64_t index, std::uint64_t expected,
                                         std::uint64_t actual, std::uint32_t passSeed) {
  const std::string text = formatString(
      "error from Random Address algorithm\n[actvsexp] index: orderArray[%x]=%x, Expected number: %x, actual number "
      "%x\n",
      static_cast<unsigned>(index), static_cast<unsigned>(index), static_cast<unsigned>(expected),
      static_cast<unsigned>(actual));
  debugPrint("%s", text.c_str());
  // Passes the seed where the zero check passes memoryCompareMismatch; seed and index together
  // determine the generated word, before any inversion.
  throw MemoryError(reinterpret_cast<std::uintptr_t>(word), expected, actual, text, std::uint64_t{passSeed});
}
