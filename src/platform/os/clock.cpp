#include "platform/os/clock.h"
#include "platform/os/sleep_watch.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

namespace platform {

namespace {

thread_local std::function<void(std::uint64_t)> sleepWatcher;
// A watcher's own sleeps are not told to it.
thread_local bool telling = false;

}  // namespace

void watchSleeps(std::function<void(std::uint64_t)> watcher) { sleepWatcher = std::move(watcher); }

double timeScaleFrom(const char* text) {
  if (!text || !*text) return 1.0;
  char* end = nullptr;
  const double value = std::strtod(text, &end);
  // Below a billionth the scaled count outgrows 64 bits within weeks of uptime (at 1e-15 within
  // seconds): the ticks would stand still, and every wait on them would never end. A number with more
  // after it ("0.5x", "2,5") is a mistyped setting, not the number it starts with.
  if (end == text || *end != '\0' || !(value >= 1e-9) || value > 1000.0) return 1.0;
  return value;
}

double timeScale() {
  static const double scale = timeScaleFrom(std::getenv("OSTRELTIMESCALE"));
  return scale;
}

std::uint64_t scaledCountMs() {
  using namespace std::chrono;
  auto real = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<std::uint64_t>(static_cast<double>(real) / 1000.0 / timeScale());
}

std::uint32_t tickCountMs() { return static_cast<std::uint32_t>(scaledCountMs()); }

bool sleepMsUnless(std::uint64_t milliseconds, const std::function<bool()>& stop) {
  const std::uint64_t end = scaledCountMs() + milliseconds;
  for (std::uint64_t now = scaledCountMs(); now < end; now = scaledCountMs()) {
    if (stop && stop()) return false;
    sleepMs(std::min<std::uint64_t>(end - now, 100));
  }
  return !(stop && stop());
}

void sleepMs(std::uint64_t milliseconds) {
  if (sleepWatcher && !telling) {
    struct Telling {
      Telling() { telling = true; }
      ~Telling() { telling = false; }
    } now;
    sleepWatcher(milliseconds);
  }
  if (milliseconds == 0) {
    std::this_thread::yield();
    return;
  }
  auto scaled = std::chrono::microseconds(static_cast<std::int64_t>(static_cast<double>(milliseconds) * 1000.0 * timeScale()));
  std::this_thread::sleep_for(scaled);
}

std::int64_t secondsSinceEpoch() {
  using namespace std::chrono;
  return duration_cast<seconds>(system_clock::now().time_since_epoch()).count();
}

}  // namespace platform
