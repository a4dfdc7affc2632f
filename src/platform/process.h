// The running process.
#pragma once

#include <cstdint>
#include <string>

namespace platform {

// The absolute path of the running program.
std::string currentExecutablePath();
std::uint32_t currentProcessId();
// The process that started this one; it changes when that process ends first.
std::uint32_t parentProcessId();

}  // namespace platform
