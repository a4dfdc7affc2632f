#include "platform/os/clock.h"

#include <chrono>
#include <cstdlib>
#include <thread>

namespace platform {

double timeScale() {
  static const double scale = [] {
    const char* text = std::getenv("OSTRELTIMESCALE");
    if (!text || !*text) return 1.0;
    char* end = nullptr;
    double value = std::strtod(text, &end);
    if (end == text || !(value > 0.0) || value > 1000.0) return 1.0;
    return value;
  }();
  return scale;
}

std::uint64_t scaledCountMs() {
  using namespace std::chrono;
  auto real = duration_cast<microseconds>(steady_clock::now().time_since_epoch()).count();
  return static_cast<std::uint64_t>(static_cast<double>(real) / 1000.0 / timeScale());
}

std::uint32_t tickCountMs() { return static_cast<std::uint32_t>(scaledCountMs()); }

void sleepMs(std::uint64_t milliseconds) {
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
