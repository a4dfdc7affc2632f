#include "tc/thermal/os/timeoperations.h"

#include <ctime>
#include <mutex>
#include <stdexcept>

#include "platform/os/clock.h"

ElapsedTimer::ElapsedTimer() : startMs_(platform::scaledCountMs()) {}

void ElapsedTimer::restart() { startMs_ = platform::scaledCountMs(); }

boost::posix_time::time_duration ElapsedTimer::getElapsedTime() const {
  return boost::posix_time::milliseconds(static_cast<std::int64_t>(platform::scaledCountMs() - startMs_));
}

void CommonTimeOperations::sleep(std::uint32_t milliseconds) {
  if (milliseconds != 0) platform::sleepMs(milliseconds);
}

std::shared_ptr<ElapsedTimer> CommonTimeOperations::createElapsedTimer() { return std::make_shared<ElapsedTimer>(); }

std::int64_t CommonTimeOperations::getCurrentPOSIX_Time() {
  const std::int64_t now = platform::secondsSinceEpoch();
  if (now == -1) throw std::range_error("getCurrentPOSIX_Time: time( NULL ) failed!");
  return now;
}

std::string CommonTimeOperations::getCurrentTimeText() {
  const std::time_t now = static_cast<std::time_t>(getCurrentPOSIX_Time());
  // ctime's text lives in one buffer of the C library.
  static std::mutex ctimeLock;
  std::string text;
  {
    std::lock_guard<std::mutex> hold(ctimeLock);
    const char* formatted = std::ctime(&now);
    if (formatted) text = formatted;
  }
  if (!text.empty()) text.pop_back();
  return text;
}
