/*
 * Runs a memory test over a share of the total memory: it works out how much to ask for, opens the
 * allocator, gives each chunk to the algorithm and reports trouble as a ZunError. SetParameters
 * comes before DoRun, since it sets the total size and the parameters DoRun reads. A run goes from
 * prepareRun through Open and the chunk loop to Close and the ECC checks, while an error inside
 * the loop leaves through AbortRun. Faults found are kept in earlierMismatches across tries and
 * printed again, so a later try that passes does not hide them.
 */
#include "tc/memory/framework/legacytestframework.h"

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/memory/physical_pages.h"
#include "platform/os/clock.h"
#include "tc/memory/component/memorytestcomponent.h"
#include "tc/memory/ecc/eccerrorcontext.h"
#include "tc/memory/framework/memoryerror.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "vm/health/healthhelpers.h"
#include "vm/iml/imlmemoryerror.h"
#include "vm/memory/machinememory.h"

ZUN_REGISTER_PERSISTENT(LegacyTestFramework);

namespace {

// Only for printing with %p. The values wrapped are positions in a range, not addresses that may
// be read.
void* asPointer(std::uint64_t value) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(value)); }

// Null stays null. An allocator's Clone carries no state over, so a copied test never shares a
// window or page set with its source.
template <class T>
std::shared_ptr<T> freshCopy(const std::shared_ptr<T>& object) {
  return object ? std::shared_ptr<T>(static_cast<T*>(object->Clone())) : nullptr;
}

void appendFailureDetails(const Allocator& allocator, std::uint64_t end, std::uint64_t chunkSize, std::uint64_t loop,
                          const void* address, std::uint64_t position, std::uint64_t size) {
  AppendMemoryDetails(
      " allocator msg: \n " + allocator.message + "\n" +
      formatString(" startAddr = %p, endAddr(modified from allocator) = %p, chunkSize = 0x%08X\n",
                   static_cast<void*>(nullptr), asPointer(end), static_cast<unsigned>(chunkSize)) +
      "\n" +
      formatString("loop %d: pretend address(from allocator) = %p, phyAddr = %p, readSize = %lu\n",
                   static_cast<int>(loop), address, asPointer(position), static_cast<unsigned long>(size)) +
      "\n");
}

// A size as the output gives it: "16M (16777216 bytes)".
std::string sizeText(std::uint64_t bytes) {
  // Below 1M the short form is the same plain number, so it is not printed twice: 4096 gives "4096
  // bytes".
  if (bytes <= 0xFFFFFull) return formatString("%llu bytes", static_cast<unsigned long long>(bytes));
  return formatString("%s (%llu bytes)", LegacyTestFramework::formatBlockSize(bytes).c_str(),
                      static_cast<unsigned long long>(bytes));
}

// "Memory asked for: ..., 90% of ...", the report's first line.
std::string askedText(std::uint64_t asked, int percent, std::uint64_t total) {
  return getLocalizedString("Memory asked for") + ": " + sizeText(asked) + ", " + std::to_string(percent) + "% " +
         getLocalizedString("of") + ' ' + sizeText(total);
}

// Without a component there is no device list to look the error up in, so an empty one is passed
// and the error is still reported.
ZunError memoryErrorReport(const MemoryError& error) {
  const MemoryTestComponent* component = GetMemoryTestComponent();
  static const std::vector<MemDevice*> none;
  return component ? error.ToZunError(component->pMemDevices, component->MemDeviceCount) : error.ToZunError(none, 0);
}

}  // namespace

LegacyTestFramework::LegacyTestFramework() { SetFrameworkFlags(true); }

LegacyTestFramework::LegacyTestFramework(const std::string& testName, const std::string& testCaption,
                                         const std::string& testDescription, Device* testDevice,
                                         std::shared_ptr<Allocator> testAllocator,
                                         std::shared_ptr<TestAlgorithm> testAlgorithm)
    : MemoryFrameworkTest(testName, testCaption, testDescription, testDevice),
      allocator(std::move(testAllocator)),
      algorithm(std::move(testAlgorithm)) {
  // Runs in the constructor body because it needs the device the base class was given. If the
  // component does not exist yet no checker is made, and DoRun tries again.
  MakeEccChecker();
}

// A copy checks with a checker of its own over the same records, so none is freed twice.
LegacyTestFramework::LegacyTestFramework(const LegacyTestFramework& other)
    : MemoryFrameworkTest(other), allocator(freshCopy(other.allocator)), algorithm(freshCopy(other.algorithm)),
      totalMemory(other.totalMemory),
      eccChecker(other.eccChecker ? std::make_unique<MemEcc>(*other.eccChecker) : nullptr) {}

LegacyTestFramework::~LegacyTestFramework() = default;

void LegacyTestFramework::Assign(const Persistent& other) { assignSameClass(this, other); }

// The allocator and then the algorithm follow the base class data, and reading must keep that
// order. Total memory and the ECC checker are not written, so a restored test gets them from
// SetParameters and DoRun.
void LegacyTestFramework::Serialize(ptstream& stream, bool storing, int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeObjectPointer(allocator.get());
    stream.output().writeObjectPointer(algorithm.get());
    return;
  }
  // The test owns what it reads: one named again (a damaged file) comes as a copy of its own.
  Allocator* restoredAllocator = nullptr;
  stream.input().readOwnedPointer(restoredAllocator);
  allocator.reset(restoredAllocator);
  TestAlgorithm* restoredAlgorithm = nullptr;
  stream.input().readOwnedPointer(restoredAlgorithm);
  algorithm.reset(restoredAlgorithm);
}

// Each limit is the last value below the next unit, and the division rounds down: 0x2000000 gives
// "32M", while 1.5G gives "1G". That is why sizeText adds the exact byte count.
std::string LegacyTestFramework::formatBlockSize(std::uint64_t n) {
  if (n <= 0xFFFFFull) return formatString("%llu", static_cast<unsigned long long>(n));
  if (n <= 0x3FFFFFFFull) return formatString("%lluM", static_cast<unsigned long long>(n / 0x100000ull));
  if (n <= 0xFFFFFFFFFFull) return formatString("%lluG", static_cast<unsigned long long>(n / 0x40000000ull));
  if (n <= 0x3FFFFFFFFFFFFull) return formatString("%lluT", static_cast<unsigned long long>(n / 0x10000000000ull));
  return formatString("%lluP", static_cast<unsigned long long>(n / 0x4000000000000ull));
}

void LegacyTestFramework::SetParameters() {
  auto* memory = GetDeviceAs<TotalMemoryDevice>();
  if (!memory) throw ZunError("Internal Error, Device not created", "", "");
  // SizeK is decimal text in kilobytes. Text that does not start with a number gives 0, and DoRun
  // then fails because nothing can be asked for.
  totalMemory = std::strtoull(memory->SizeK.c_str(), nullptr, 10) * 1024;
  coverage.Init("PctTestCoverage", getLocalizedString("Percent of Memory Tested"),
                getLocalizedString("Percent of Total Available Memory To Be Tested"), 90, 1, 90);
  AddParameter(&coverage);
  debugPrint("LegacyTestFramework::SetParameters(): Cache size (bytes): %d\n",
             static_cast<int>(memory->largestCacheSize));
  // The sizes are passed as text, so they go through formatBlockSize and read 32M, 2M and 4G.
  chunkSize.Init("chunkSize", getLocalizedString("Size of each block to test"),
                 getLocalizedString("Size of each block to test.  Must be a multiple of the page size (4K)"),
                 formatBlockSize(0x2000000), formatBlockSize(0x200000), formatBlockSize(0x100000000ull));
  AddParameter(&chunkSize);
  // The algorithm's parameters come after the framework's two; without an algorithm the list ends
  // there.
  if (algorithm)
    for (Parameter* parameter : algorithm->GetParameters()) AddParameter(parameter);
}

// stateSaved keeps the answer to the first request, and restoreRun does nothing when it was false.
// The call takes at least the four seconds slept here, so DoRun makes its cheap checks first.
void LegacyTestFramework::prepareRun() {
  stateSaved = healthRequest3Off();
  if (stateSaved) healthRequest3On(0);
  platform::sleepMs(4000);
}

void LegacyTestFramework::restoreRun() {
  if (stateSaved) healthRequest3On(0);
}

// Adds one percent on every (step + 2)th call, since counter has to climb past step before a call
// counts. With 250 chunks step is 2 and each fourth chunk moves the bar; below 100 chunks step is
// 0 and each second one does.
void LegacyTestFramework::advanceProgress(std::uint64_t& counter, std::uint64_t step) {
  if (counter <= step) {
    ++counter;
    return;
  }
  if (percentDone != 100) ++percentDone;
  SetProgress(static_cast<uint32_t>(percentDone), 100);
  // Cancelling is looked for only when the bar moves, so a few more chunks may be tested first.
  // The throw reaches DoRun's ZunError handler, which releases the chunk and closes the allocator.
  if (IsCanceled()) throw ZunError("Test canceled by user.", "", "");
  counter = 0;
}

void LegacyTestFramework::checkEccErrors() {
  std::int32_t slot = -1, module = -1;
  std::int32_t imlSlot = -1, imlModule = -1;
  bool health = false;
  // The location counts only if CheckDimmSpdErrorLog agrees. It is read into variables of its own,
  // so one that is not confirmed leaves slot at -1 and the chipset is still asked.
  if (FindImlMemoryErrorLocation(imlSlot, imlModule, health) &&
      CheckDimmSpdErrorLog(static_cast<std::uint8_t>(imlSlot), static_cast<std::uint8_t>(imlModule))) {
    slot = imlSlot;
    module = imlModule;
  }
  if (slot == -1 && eccChecker) {
    // A refused configuration read leaves the ECC status unknown: the test fails with the driver's error,
    // never a pass that checked nothing.
    try {
      if (eccChecker->CheckEccStatus()) {
        slot = eccChecker->board();
        module = eccChecker->dimm();
      }
    } catch (const std::domain_error& error) {
      debugPrint("[LegacyTestFramework::checkEccErrors] Chipset ECC status not checked: %s\n", error.what());
      throw ZunError(error.what(), getLocalizedString("Chipset ECC status not checked"), "");
    }
  }
  // A slot of -1 means neither source named a module. Otherwise the text reads, for example,
  // "Board 0 - DIMM 2".
  if (slot != -1)
    throw ZunError("Error correction code",
                   getLocalizedString("Board") + " " + std::to_string(slot) + " - " + getLocalizedString("DIMM") + " " +
                       std::to_string(module),
                   "");
}

// Leaves eccChecker null when the device or the component is absent, so its users have to test it.
// A device of another type is passed on as null by the dynamic_cast.
void LegacyTestFramework::MakeEccChecker() {
  MemoryTestComponent* component = GetMemoryTestComponent();
  if (GetDevice() && component)
    eccChecker = std::make_unique<MemEcc>(component->pMemDevices.data(), component->MemDeviceCount,
                                          dynamic_cast<TotalMemoryDevice*>(GetDevice()));
}

// The text, such as "Try 1: caption: text", goes to the details log at once and into the list that
// the next try prints before it starts testing.
void LegacyTestFramework::NoteMismatch(const ZunError& report) {
  const std::string text = formatString("%s %d: %s: %s", getLocalizedString("Try").c_str(), GetCurrentTry(),
                                        report.caption.c_str(), report.text.c_str());
  earlierMismatches.push_back(text);
  AppendMemoryDetails(text + "\n");
}

// Needs the allocator open, as it asks for the locked bytes. It runs before the first chunk, so
// its figures are the plan; DoRun adds a line if the loop stops short.
void LegacyTestFramework::ReportTestedMemory(std::uint64_t asked, std::uint64_t granted, std::uint64_t askedChunk,
                                             std::uint64_t chunk, std::uint64_t chunkCount) {
  const std::uint64_t tested = chunk * chunkCount;
  output << askedText(asked, coverage.GetValue(), totalMemory) << '\n';
  output << getLocalizedString("Memory granted") << ": " << sizeText(granted) << ", "
         << getLocalizedString("locked") << ' ' << sizeText(allocator->LockedBytes()) << '\n';
  // askedChunk is already rounded to whole pages, so a difference here comes from Open alone.
  if (chunk < askedChunk)
    output << getLocalizedString("Chunk size lowered") << ": " << sizeText(askedChunk) << " -> "
           << sizeText(chunk) << '\n';
  output << getLocalizedString("Memory tested") << ": " << sizeText(tested) << ", " << chunkCount << ' '
         << getLocalizedString(chunkCount == 1 ? "chunk" : "chunks") << ' ' << getLocalizedString("of") << ' '
         << sizeText(chunk) << '\n';
  if (const std::string patterns = algorithm->PatternText(); !patterns.empty())
    output << getLocalizedString("Patterns") << ": " << patterns << '\n';
  // Measured against what was asked, not what was granted, so a leftover too short for a chunk
  // counts too. If 100 pages are asked for, 64 granted and chunks are 20 pages, 60 are tested and
  // the line appears.
  if (tested < asked)
    output << getLocalizedString("Only a capped share of the memory was tested") << ": " << sizeText(tested) << ' '
           << getLocalizedString("of") << ' ' << sizeText(asked) << '\n';
}

// The order matters: the chunk is unmapped while its pages are still held, and only then is the
// set given back.
void LegacyTestFramework::AbortRun() {
  allocator->ReleaseChunk();
  allocator->Close();
  restoreRun();
}

// Returns true or throws; there is no false result. True means that at least one chunk was tested
// and neither the algorithm nor the ECC checks raised an error.
bool LegacyTestFramework::DoRun(XmlObject&) {
  if (!allocator) debugPrint("MemoryTestFramework::DoRun - allocator = NULL \n");
  if (!algorithm) debugPrint("MemoryTestFramework::DoRun - testAlgorithm = NULL \n");
  // A framework never restored has nothing to test with.
  if (!allocator || !algorithm) throw ZunError("Internal Error, Test not created", "", "");
  debugPrint("LegacyTestFramework::DoRun - Start \n");
  // Whole pages only: the allocator maps whole pages, and a chunk's tail beyond the last one would be
  // inaccessible to the algorithm.
  std::uint64_t chunk = chunkSize.GetValue() / platform::pageSize() * platform::pageSize();
  percentDone = 0;
  std::uint64_t position = 0;
  // Worked out in whole kilobytes, so the end is a multiple of 1024: 1000 KB at 90% gives 900 KB,
  // or 921600 bytes, and 1 KB at 90% gives 0.
  std::uint64_t end = ((totalMemory >> 10) * static_cast<std::uint64_t>(coverage.GetValue()) / 100) << 10;
  std::uint64_t chunkCount = 0;
  // A fault an earlier try of this run found stays in the output, whatever this try finds.
  if (GetCurrentTry() <= 1) earlierMismatches.clear();
  for (const std::string& mismatch : earlierMismatches) output << mismatch << '\n';
  // Open overwrites end and chunk, so the requested values are saved here for the report to
  // compare with.
  const std::uint64_t asked = end - position, askedChunk = chunk;
  // No size known (firmware tables listing no memory) or a share under a kilobyte: nothing is asked, and
  // the failure says so rather than blame an allocation that was never tried.
  if (asked == 0) {
    const std::string nothing = askedText(0, coverage.GetValue(), totalMemory);
    output << nothing << '\n';
    throw ZunError("Cannot allocate physical pages", nothing, "");
  }
  prepareRun();
  vm::installPhysicalFrames();
  // A test restored from a stream, or built before the component existed, has no checker yet.
  if (!eccChecker) MakeEccChecker();
  // The allocator granting no page (OSTRELMEMORYLIMIT 0, no right to lock memory) fails the run saying
  // what was asked for and that nothing was granted, not with a bare caption and an empty output.
  try {
    allocator->Open(position, end, chunk, chunkCount);
  } catch (const ZunError& error) {
    // Only the bare page failure is rewritten; other errors, such as the one for a failed heap
    // allocation, pass through unchanged. The caption is matched as text, so it has to stay equal
    // to the one the allocator throws.
    if (error.caption != "Cannot allocate physical pages" || !error.text.empty()) throw;
    const std::string asking = askedText(asked, coverage.GetValue(), totalMemory);
    const std::string granted = getLocalizedString("Memory granted") + ": " + sizeText(0);
    output << asking << '\n' << granted << '\n';
    throw ZunError(error.caption, asking + "; " + granted, "");
  }
  debugPrint("ALLOCATOR OPENED, BEFORE LOOP... phyAddr = %p, endAddr = %p, chunkSize = 0x%08X, number of chunks = %ul\n",
             asPointer(position), asPointer(end), static_cast<unsigned>(chunk), static_cast<unsigned>(chunkCount));
  // Fewer pages than one chunk, or no first chunk: nothing would be tested, and that is no pass.
  auto nothingTested = [this] {
    // No chunk is mapped where this is used, so closing is enough. The error is returned, not
    // thrown, and the caller throws it.
    allocator->Close();
    restoreRun();
    return ZunError("Cannot allocate physical pages", "", "");
  };
  if (chunkCount == 0) throw nothingTested();
  ReportTestedMemory(asked, allocator->GrantedBytes(position, end), askedChunk, chunk, chunkCount);
  const std::uint64_t progressStep = chunkCount / 100;
  std::uint64_t counter = 0;
  // Created before the first chunk and checked after the last, so it spans the whole pass.
  ECC_ErrorContext eccErrorContext;
  std::uint64_t i = 0;
  for (; i < chunkCount; ++i) {
    // The last chunk may be shorter when the allocator rounds its count up: 100M in 32M chunks
    // ends with one of 4M.
    const std::uint64_t length = std::min(chunk, end - position);
    void* address = allocator->AllocateChunk(position, length);
    // Null on the first chunk means nothing was tested and fails the run. Later it ends the loop
    // early, and the chunks already tested still count.
    if (!address) {
      debugPrint(" We should be done now\n");
      if (i == 0) throw nothingTested();
      position = end;
      break;
    }
    try {
      debugPrint(" loop %lld: pretend address = %p, phyAddr = %p, readSize = %lu\n", static_cast<long long>(i), address,
                 asPointer(position), static_cast<unsigned long>(static_cast<std::uint32_t>(length)));
      // The algorithm reports a fault by throwing, so coming back from this call means the chunk
      // passed.
      algorithm->Run(address, length);
      advanceProgress(counter, progressStep);
    } catch (const MemoryError& error) {
      // The dump comes before AbortRun, because Close discards the page frame table it prints.
      allocator->DumpState();
      appendFailureDetails(*allocator, end, chunk, i, address, position, length);
      AbortRun();
      // The error has held its physical address since it was constructed, so the report can be
      // built after the window is gone.
      const ZunError report = memoryErrorReport(error);
      NoteMismatch(report);
      throw report;
    } catch (const ZunError& error) {
      // Cancelling arrives here as well. These errors are not noted as mismatches, so a later try
      // does not print them again.
      AbortRun();
      throw ZunError(error);
    }
    // Each chunk is tested once a try.
    allocator->RetireChunk();
    // Steps by the full chunk even after a shorter last one; chunkCount ends the loop, so the
    // position is not used past the end.
    position += chunk;
  }
  // True only after the early break above, when i is the number of chunks that were tested.
  if (i < chunkCount) {
    debugPrint(" Tested %llu of %llu chunks\n", static_cast<unsigned long long>(i),
               static_cast<unsigned long long>(chunkCount));
    // The output named the chunks planned; a pass covers only those tested.
    output << getLocalizedString("No further chunk could be mapped") << ": " << getLocalizedString("tested") << ' '
           << sizeText(i * chunk) << ", " << i << ' ' << getLocalizedString("of") << ' ' << chunkCount << ' '
           << getLocalizedString("chunks") << '\n';
  }
  // Closed before the ECC checks, so the locked pages are handed back even if one of those checks
  // throws.
  allocator->Close();
  // An ECC error a try found stays in the output as a mismatch does: a later try's context starts after
  // the event and may pass.
  try {
    checkEccErrors();
    restoreRun();
    debugPrint("[LegacyTestFramework::DoRun] Before eccErrorContext.checkContext()\n");
    eccErrorContext.checkContext();
  } catch (const ZunError& error) {
    NoteMismatch(error);
    throw;
  }
  return true;
}
