// The platform clock. Every prescribed sleep and every tick count goes through here so that the
// OSTRELTIMESCALE setting (default 1) can shrink them together for tests.
#pragma once

#include <cstdint>
#include <functional>

namespace platform {

// The factor applied to sleeps; tick counts advance by its inverse. Read once per process.
double timeScale();
// The factor a text of the setting gives: 1 unless the whole text is a number from 1e-9 to 1000.
double timeScaleFrom(const char* text);
// Milliseconds since an arbitrary start, 32 bits wide like the system tick count it stands for.
std::uint32_t tickCountMs();
// Scaled milliseconds of the system's monotonic clock, 64 bits wide: every process of one time scale
// reads the same count, so a device's timed state (a self test under way) is seen alike by all.
std::uint64_t scaledCountMs();
// Suspends the calling thread for the scaled number of milliseconds.
void sleepMs(std::uint64_t milliseconds);
// The same sleep in slices of at most 100 ms, to its end on the clock (what each slice oversleeps does
// not add up), looking at `stop` before each: false, at once, when it turns true (a cancel must end a
// long wait well within the seconds a host gives it); true once the time is slept. An empty `stop`
// never stops.
bool sleepMsUnless(std::uint64_t milliseconds, const std::function<bool()>& stop);
// Seconds since 1970 (wall clock, never scaled).
std::int64_t secondsSinceEpoch();

}  // namespace platform
