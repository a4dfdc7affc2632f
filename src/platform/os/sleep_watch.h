// For tests: the sleeps of one thread told as they come, so that a test sees whether a wait was slept at
// all, or cancels from inside it, whatever the machine's speed.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// `watcher` is told the milliseconds of each later sleep of the calling thread (each slice of a sliced
// one), before it is slept, until another is set; an empty one is told nothing. The sleeps of other
// threads are never told.
void watchSleeps(std::function<void(std::uint64_t)> watcher);

}  // namespace platform
