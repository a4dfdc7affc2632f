#include "randomaddressalgorithm.h"

#include <cstdio>

#include "common/debugoutput.h"
#include "common/fileutils.h"
#include "common/translator.h"
#include "platform/os/fs.h"

ZUN_REGISTER_PERSISTENT(RandomAddressAlgorithm);

RandomAddressAlgorithm::~RandomAddressAlgorithm() = default;

void RandomAddressAlgorithm::Assign(const Persistent& other) {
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

std::vector<Parameter*> RandomAddressAlgorithm::GetParameters() {
  const std::string blockStep = getLocalizedString("Size of each block to test.  Must be a multiple of the page size (4K)");
  const std::uint64_t fourMegabytes = stepStart.EvaluateExpression("4M");
  stepStart.Init("stepStart", getLocalizedString("Block step value start"), blockStep, fourMegabytes, 0, 0);
  stepEnd.Init("stepEnd", getLocalizedString("Block step value end"), blockStep, fourMegabytes, 0, 0);
  skip.Init("skip", getLocalizedString("Skip value"), getLocalizedString("Skip size increment"), fourMegabytes, 0, 0);
  seed.Init("seed", getLocalizedString("Random number seed"),
            getLocalizedString("Seed used to initialized the random number generator"), 0, 0, 1759);
  invertData.Init("invertData", getLocalizedString("Invert data"),
                  getLocalizedString("Causes data to be inverted for Random Address Test"), false);
  return {&stepStart, &stepEnd, &skip, &seed, &invertData};
}

void WriteMemoryDump(std::uint64_t wordCount, const std::function<std::uint64_t(std::uint64_t)>& word) {
  // In pieces, the first replacing the file: a whole chunk's dump is many times the chunk's size.
  constexpr std::size_t piece = 1u << 20;
  std::string text;
  bool first = true;
  auto flush = [&] {
    if (!platform::writeFile(memoryDumpFileName, text, first ? platform::WriteOpen::replace : platform::WriteOpen::append))
      debugPrint("%s could not be written\n", memoryDumpFileName);
    first = false;
    text.clear();
  };
  for (std::uint64_t m = 0; m < wordCount; ++m) {
    if (m % 8 == 0) text += formatString("%06x:\n", static_cast<unsigned>(m));
    text += formatString("%08x \n", static_cast<unsigned>(word(m)));
    if (m % 8 == 7) text += "\n";
    if (text.size() >= piece) flush();
  }
  if (first || !text.empty()) flush();
}

void RandomAddressAlgorithm::FailZeroCheck(const std::string& zeroList, void* block, std::uint64_t,
                                           std::uint64_t index, std::uint64_t expected, std::uint64_t actual,
                                           std::uint64_t first) {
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
  throw MemoryError(reinterpret_cast<std::uintptr_t>(WordAt(block, index * 8)), expected, actual, text,
                    memoryCompareMismatch);
}

void RandomAddressAlgorithm::FailCompare(void* word, std::uint64_t index, std::uint64_t expected,
                                         std::uint64_t actual, std::uint32_t passSeed) {
  const std::string text = formatString(
      "error from Random Address algorithm\n[actvsexp] index: orderArray[%x]=%x, Expected number: %x, actual number "
      "%x\n",
      static_cast<unsigned>(index), static_cast<unsigned>(index), static_cast<unsigned>(expected),
      static_cast<unsigned>(actual));
  debugPrint("%s", text.c_str());
  throw MemoryError(reinterpret_cast<std::uintptr_t>(word), expected, actual, text, std::uint64_t{passSeed});
}
