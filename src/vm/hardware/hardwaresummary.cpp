/*
 * Binds the summary library on first use and calls its functions by name. Each summary goes
 * through one helper that loads the library, looks up the getter, copies its text and then calls
 * the matching release function. The library handle is shared by all calls and kept once loaded.
 */
#include "vm/hardware/hardwaresummary.h"

#include <stdexcept>

#include "common/process/dynamiclibrary.h"

namespace {

ModuleHandle library = nullptr;
std::string libraryName = hardwareSummaryLibrary;

using SummaryFunction = const char* (*)();
using FreeFunction = void (*)();
using TranslatorFunction = int (*)(const char*);

std::string summary(const char* getName, const char* freeName) {
  // Prepared first because it answers two cases, a getter that is missing and one that returns
  // null.
  std::string result = std::string("<error>Failed to load ") + getName + " function in dranex_dl.dll!!!</error>";
  dvmLoadHardwareSummaryLibrary();
  SummaryFunction get = nullptr;
  if (!GetFnAddress(library, get, getName)) return result;
  // A library that answers nothing has no summary to give: the error text stands.
  if (const char* text = get()) result = text;
  // Released only after the text has been copied into result, since the library may then drop its
  // buffer. A missing release function is no error.
  FreeFunction release = nullptr;
  if (GetFnAddress(library, release, freeName)) release();
  return result;
}

}  // namespace

bool dvmLoadHardwareSummaryLibrary() {
  if (!library) library = loadDynamicLibrary(libraryName);
  return library != nullptr;
}

std::string dvmGetPCISummary() { return summary("GetPCISummary", "FreeLastPCISummaryResult"); }
std::string dvmGetPCISlotSummary() { return summary("GetPCISlotSummary", "FreeLastPCISlotSummaryResult"); }
std::string dvmGetCimLogicalDevices() { return summary("GetCimLogicalDevices", "FreeLastCimLogicalDevicesResult"); }
std::string dvmGetIPMISummary() { return summary("GetIPMISummary", "FreeLastIPMISummaryResult"); }

bool dvmInitializeLHWTranslator(const char* text) {
  dvmLoadHardwareSummaryLibrary();
  if (!library) throw std::runtime_error("Unable to load dranex_dl.dll!!!");
  TranslatorFunction initialize = nullptr;
  // A missing function gives false, the same answer as a translator that returns 0; only a missing
  // library throws.
  if (!GetFnAddress(library, initialize, "InitializeLHWTranslator")) return false;
  return initialize(text ? text : "") != 0;
}

namespace vm::detail {
void resetHardwareSummaryLibraryForTests(const std::string& fileName) {
  // The handle is only forgotten here; the next call loads the library by the new name.
  library = nullptr;
  libraryName = fileName;
}
}  // namespace vm::detail
