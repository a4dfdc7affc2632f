// What diagconfig.xml (in the current directory) says to this component: its entry is the `tc` element
// whose name contains "boardbench" in any case. A missing, empty or malformed file says nothing.
#pragma once

#include <string>

// True when the entry has `<device class="..." enabled="0"/>` for the class word (exact, case-sensitive).
// The file is read on the first call of the process and never again.
bool IsDeviceClassDisabled(const std::string& classWord);
// True when the entry's "diagnosisOnly" is "1"; read again at every call.
bool ReadDiagnosisOnly();

namespace sysman::detail {
// Forgets the disabled classes, as a new process starts without them.
void resetClassFilterForTests();
}  // namespace sysman::detail
