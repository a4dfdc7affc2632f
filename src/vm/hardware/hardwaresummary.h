// The hardware-summary library "dranex_dl.dll", bound at run time: its PCI, PCI slot, logical device and
// IPMI sensor summaries as XML texts. A library that cannot be loaded raises the loader's runtime error;
// a summary function missing from it gives an "error" element in place of the summary.
#pragma once

#include <string>

inline constexpr const char* hardwareSummaryLibrary = "dranex_dl.dll";

bool dvmLoadHardwareSummaryLibrary();
std::string dvmGetPCISummary();
std::string dvmGetPCISlotSummary();
std::string dvmGetCimLogicalDevices();
std::string dvmGetIPMISummary();
bool dvmInitializeLHWTranslator(const char* text);

namespace vm::detail {
// Forgets the loaded library and binds the next one by another name (a stand-in of the test's own).
void resetHardwareSummaryLibraryForTests(const std::string& fileName = hardwareSummaryLibrary);
}  // namespace vm::detail
