// The processors a stress run may load: those this process may run on, as logical indices from 0, at
// most as many as the setting OSTRELSTRESSPROCESSORS says (default: all of them).
#pragma once

#include <set>

namespace cpu {

inline constexpr const char* stressProcessorsSetting = "OSTRELSTRESSPROCESSORS";

// The first of the allowed processors, as many as the setting allows; a setting that is not a decimal
// number leaves them all.
std::set<unsigned long long> stressProcessors();

}  // namespace cpu
