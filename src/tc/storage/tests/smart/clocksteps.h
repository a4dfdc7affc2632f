// The self tests' waits of fixed steps, held to the platform clock rather than summed: on a loaded
// machine each late wake-up would stretch a summed wait, while the drive's routine keeps to the clock
// and ends polls early.
#pragma once

#include <algorithm>
#include <cstdint>

#include "common/config/fileutils.h"
#include "platform/os/clock.h"
#include "tc/framework/run/test.h"

namespace storagesmart {

// `count` steps of `stepMs` from now by the clock, left as soon as the run is canceled; false then.
inline bool waitClockSteps(const Test& test, std::uint32_t count, std::uint32_t stepMs) {
    const std::uint64_t end = platform::scaledCountMs() + std::uint64_t{count} * stepMs;
    for (std::uint32_t i = 0; i < count && !test.IsCanceled(); ++i) {
        const std::uint64_t now = platform::scaledCountMs();
        if (now >= end) break;
        sleepMilliseconds(static_cast<unsigned long>(std::min<std::uint64_t>(stepMs, end - now)));
    }
    return !test.IsCanceled();
}

}  // namespace storagesmart
