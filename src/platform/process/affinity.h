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

// The processors this process may run on (those `nproc` counts), taken at first use and numbered from 0
// in the system's order, in groups of 64 as the system groups them.
std::uint32_t logicalProcessorCount();
std::uint16_t processorGroupSize();
// A test setting: groups of another size (0: 64 again).
void setProcessorGroupSize(std::uint16_t size);
std::uint16_t processorGroupCount();
// 0 for a group past the last.
std::uint32_t processorsInGroup(std::uint16_t group);
// The calling thread's processors as one group, that of its first processor, and a mask within it.
bool currentThreadGroupAffinity(std::uint16_t& group, std::uint64_t& mask);
// Runs the calling thread on the processors of the mask within the group; false (EINVAL) for an empty
// mask or a processor the group lacks. Given back a group and mask that it reported, the thread gets the
// whole set back that it had then, processors of other groups too.
bool setCurrentThreadGroupAffinity(std::uint16_t group, std::uint64_t mask);
// The calling thread's priority by the system's levels (-2 lowest .. 15 time critical), 0 until set.
int currentThreadPriority();
// -2 and -1 make the thread's nice value the process's own plus 2 and plus 1; every other level keeps the
// process's own, so that no thread of ours runs above the rest of this host.
bool setCurrentThreadPriority(int priority);

}  // namespace platform
