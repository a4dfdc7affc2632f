// The exceptions of failed hardware, firmware, driver, operating-system and file access.
#pragma once

#include <cstdint>
#include <string>

#include "tc/thermal/err/exception.h"

namespace err {

// Reports event 249 with the message text as the argument of message 186. FirmwareError and
// DeviceDriverError derive from it, so a handler for either must stand before a handler for this
// class.
class HardwareAccessError : public Exception {
 public:
  using Exception::Exception;
  EventStatus toStatusEvent() const override;
  std::ostream& print(std::ostream& out) const override;
};

// Overrides both virtual functions to get its own event, 185, and its own name in the text;
// without them it would report the event and name of HardwareAccessError.
class FirmwareError : public HardwareAccessError {
 public:
  using HardwareAccessError::HardwareAccessError;
  EventStatus toStatusEvent() const override;
  std::ostream& print(std::ostream& out) const override;
};

class DeviceDriverError : public HardwareAccessError {
 public:
  // The identifier is kept apart from the message: the description shows both, while the event's
  // one argument is the identifier, under message 828.
  DeviceDriverError(const std::string& thrower, const std::string& message, const std::string& driverIdentifier)
      : HardwareAccessError(thrower, message), driverIdentifier_(driverIdentifier) {}
  EventStatus toStatusEvent() const override;
  std::ostream& print(std::ostream& out) const override;
  virtual std::string getDriverIdentifier() const { return driverIdentifier_; }

 private:
  std::string driverIdentifier_;
};

class OperatingSystemError : public Exception {
 public:
  using Exception::Exception;
  EventStatus toStatusEvent() const override;
  std::ostream& print(std::ostream& out) const override;
};

class FileError : public OperatingSystemError {
 public:
  // As with the driver identifier, the event names the file and not the message text, which
  // appears only in the description.
  FileError(const std::string& thrower, const std::string& message, const std::string& filename)
      : OperatingSystemError(thrower, message), filename_(filename) {}
  EventStatus toStatusEvent() const override;
  std::ostream& print(std::ostream& out) const override;
  virtual std::string getFilename() const { return filename_; }

 private:
  std::string filename_;
};

// The way a file was being opened; any other number is kept and prints as UNKNOWN.
enum FileDirection : std::int32_t { READ = 0, WRITE = 1, BOTH = 2 };

// "READ", "WRITE", "BOTH" or "UNKNOWN".
const char* fileDirectionName(std::int32_t direction);

// The direction selects the event: 194 for READ, 195 for WRITE, 196 for BOTH and 197 for any other
// number, such as 7 or -1.
class FileOpenError : public FileError {
 public:
  FileOpenError(const std::string& thrower, const std::string& message, const std::string& filename,
                std::int32_t direction)
      : FileError(thrower, message, filename), direction_(direction) {}
  EventStatus toStatusEvent() const override;
  std::ostream& print(std::ostream& out) const override;
  virtual std::int32_t getDirection() const { return direction_; }

 private:
  // A plain integer and not a FileDirection, so a number outside the enumeration comes back
  // unchanged from getDirection.
  std::int32_t direction_;
};

// A value the code did not expect (an answer field out of range); printed without a class name.
class UnexpectedValueError : public Exception {
 public:
  // The value keeps its full 64 bits and is printed as unsigned decimal after the message, as in
  // "M value:300".
  UnexpectedValueError(const std::string& thrower, const std::string& message, std::uint64_t value)
      : Exception(thrower, message), value_(value) {}
  EventStatus toStatusEvent() const override;
  std::ostream& print(std::ostream& out) const override;
  virtual std::uint64_t getValue() const { return value_; }

 private:
  std::uint64_t value_;
};

}  // namespace err
