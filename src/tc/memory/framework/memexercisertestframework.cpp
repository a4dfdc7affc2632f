/*
 * Works out how much memory a run covers, composes a memtest command line and hands both to
 * runExerciser, which a derived class overrides together with getAvailableMemory. SetParameters
 * comes first, since it gives the coverage percentage its default and range. DoRun then takes that
 * share of the available memory, lowers it to the configured cap if there is one, and turns
 * standard exceptions into one generic ZunError. The two virtual methods throw as defined here, so
 * DoRun on the plain class ends in that error.
 */
#include "tc/memory/framework/memexercisertestframework.h"

#include <boost/lexical_cast.hpp>

#include <exception>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/memory/component/frameworktestfactory.h"
#include "tc/memory/ecc/eccerrorcontext.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "vm/health/healthhelpers.h"

ZUN_REGISTER_PERSISTENT(MemExerciserTestFramework);

MemExerciserTestFramework::MemExerciserTestFramework() { SetFrameworkFlags(true); }

MemExerciserTestFramework::MemExerciserTestFramework(const std::string& testName, const std::string& testCaption,
                                                     const std::string& testDescription, Device* testDevice)
    : MemoryFrameworkTest(testName, testCaption, testDescription, testDevice) {}

// The fields are copied by name, so a new member has to join this list or Clone leaves it at its
// default.
MemExerciserTestFramework::MemExerciserTestFramework(const MemExerciserTestFramework& other)
    : MemoryFrameworkTest(other), coverage(other.coverage), flushCache(other.flushCache), restoreValue(other.restoreValue),
      stateSaved(other.stateSaved) {}

// During destruction the virtual call resolves to this class's restoreRun, even when a derived
// class overrides it.
MemExerciserTestFramework::~MemExerciserTestFramework() { restoreRun(); }

void MemExerciserTestFramework::Assign(const Persistent& other) { assignSameClass(this, other); }

void MemExerciserTestFramework::SetParameters() {
  if (!GetDeviceAs<TotalMemoryDevice>()) throw ZunError("Internal Error, Device not created", "", "");
  coverage.Init("PctTestCoverage", getLocalizedString("Percent of Memory Tested"),
                getLocalizedString("Percent of Total Available Memory To Be Tested"), 60, 1, 70);
  AddParameter(&coverage);
  // Not offered: a run keeps the default.
  flushCache.Init("flushCache", getLocalizedString("Flush Cache"),
                  getLocalizedString("Ensure that memory locations tested are not cached."), false);
}

bool MemExerciserTestFramework::DoRun(XmlObject&) {
  ECC_ErrorContext eccErrorContext;
  bool result = false;
  try {
    // Multiplying before dividing keeps the remainder: 199 bytes at 50 percent give 99, where 199
    // / 100 * 50 would give 50. When getAvailableMemory throws here, getMemoryCap has not run yet,
    // so the configuration stays unread.
    std::uint64_t size = getAvailableMemory() * static_cast<std::uint64_t>(coverage.GetValue()) / 100;
    const std::uint64_t cap = getMemoryCap();
    if (cap != 0 && size > cap) size = cap;
    result = runExerciser(buildExerciserCommandLine(), size);
  } catch (const ZunError&) {
    // A ZunError keeps its own caption; other standard exceptions get the generic one below.
    throw;
  } catch (const std::exception& error) {
    debugPrint("MemExerciserTestFramework::DoRun: exception caught: %s \n", error.what());
    restoreRun();
    throw ZunError("Unable to perform the requested action due to an unexpected internal software error.", "", "");
  }
  debugPrint("MemExerciserTestFramework::DoRun: about to check error context. ");
  eccErrorContext.checkContext();
  debugPrint("MemExerciserTestFramework::DoRun: exiting, result = %d. ", result ? 1 : 0);
  return result;
}

bool MemExerciserTestFramework::runExerciser(const std::string&, std::uint64_t) {
  throw std::domain_error("MemExerciserTestFramework::runExerciser() not implemented.");
}

std::uint64_t MemExerciserTestFramework::getAvailableMemory() {
  throw std::domain_error("MemExerciserTestFramework::runExerciser() not implemented.");
}

void MemExerciserTestFramework::restoreRun() {
  if (stateSaved) healthRequest3On(restoreValue);
}

std::string MemExerciserTestFramework::buildExerciserCommandLine() const {
  static const struct {
    const char* name;
    const char* code;
  } codes[] = {{"addressTest", "abw"}, {"randomAddressTest", "ran"}, {"readTest", "ham"},
               {"marchTest", "march"}, {"noiseTest", "dbn"},         {"walkTest", "dbw"}};
  std::string line = "memtest -a ";
  // The match is exact and case-sensitive, and a name outside the table adds no code, so
  // "MarchTest" yields just "memtest -a ".
  for (const auto& entry : codes)
    if (name == entry.name) line += entry.code;
  if (flushCache.GetValue() || name == "marchTest") line += " -FC";
  return line;
}

std::uint64_t MemExerciserTestFramework::getMemoryCap() const {
  XmlObject document;
  const XmlObject* entry = FindComponentConfigEntry(document);
  if (!entry) {
    debugPrint("Memory cap attribute not found in diagconfig.xml\n");
    return 0;
  }
  const std::string text = entry->getAttribute("memoryCap");
  if (text.empty()) return 0;
  debugPrint("Memory Cap attribute found in diagconfig.xml! ");
  // Text that is not wholly a number, such as "12x", makes lexical_cast throw, and DoRun reports
  // an internal error instead of running uncapped.
  const auto cap = boost::lexical_cast<std::uint64_t>(text);
  debugPrint("Memory Cap Obtained is %llu \n", static_cast<unsigned long long>(cap));
  return cap;
}
