// The processors the calling process may run on, as a bit mask of processors 0 to 63.
#pragma once

#include <cstdint>
#include <optional>

namespace platform {

std::optional<std::uint64_t> processAffinityMask();
// Every processor the system has online.
std::optional<std::uint64_t> systemAffinityMask();
bool setProcessAffinityMask(std::uint64_t mask);
std::uint32_t currentThreadId();

}  // namespace platform
