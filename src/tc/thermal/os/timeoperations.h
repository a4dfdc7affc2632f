// Waiting, time stamps and durations, all through the platform clock so that tests can scale them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>

// The time since it was started, on the platform's monotonic tick count: a change of the system time or
// of daylight-saving time between start and reading does not show.
class ElapsedTimer {
 public:
  ElapsedTimer();
  ElapsedTimer(const ElapsedTimer&) = delete;
  ElapsedTimer& operator=(const ElapsedTimer&) = delete;
  virtual ~ElapsedTimer() = default;
  virtual void restart();
  virtual boost::posix_time::time_duration getElapsedTime() const;

 private:
  std::uint64_t startMs_;
};

class TimeOperations {
 public:
  TimeOperations() = default;
  TimeOperations(const TimeOperations&) = delete;
  TimeOperations& operator=(const TimeOperations&) = delete;
  virtual ~TimeOperations() = default;
  virtual void sleep(std::uint32_t milliseconds) = 0;
  virtual std::shared_ptr<ElapsedTimer> createElapsedTimer() = 0;
  // Seconds since 1970 (UTC); std::range_error when the clock cannot be read.
  virtual std::int64_t getCurrentPOSIX_Time() = 0;
  // The local time in the 24 characters of the C library's ctime layout, without its line end.
  virtual std::string getCurrentTimeText() = 0;
};

class CommonTimeOperations : public TimeOperations {
 public:
  // The platform's scaled sleep: 0 returns at once.
  void sleep(std::uint32_t milliseconds) override;
  std::shared_ptr<ElapsedTimer> createElapsedTimer() override;
  std::int64_t getCurrentPOSIX_Time() override;
  std::string getCurrentTimeText() override;
};
