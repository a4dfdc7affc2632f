#include "tc/thermal/err/accesserrors.h"

#include <ostream>

namespace err {

namespace {
constexpr std::uint64_t exceptionTextMessage = 186;
constexpr std::uint64_t fileNameMessage = 347;
constexpr std::uint64_t driverIdentifierMessage = 828;
}  // namespace

EventStatus HardwareAccessError::toStatusEvent() const { return failureEvent(249, exceptionTextMessage, getMessage()); }

std::ostream& HardwareAccessError::print(std::ostream& out) const {
  out << "HardwareAccessError thrown by " << getThrower() << ": " << getMessage();
  return printDetails(out);
}

EventStatus FirmwareError::toStatusEvent() const { return failureEvent(185, exceptionTextMessage, getMessage()); }

std::ostream& FirmwareError::print(std::ostream& out) const {
  out << "FirmwareError thrown by " << getThrower() << ": " << getMessage();
  return printDetails(out);
}

EventStatus DeviceDriverError::toStatusEvent() const {
  return failureEvent(183, driverIdentifierMessage, getDriverIdentifier());
}

std::ostream& DeviceDriverError::print(std::ostream& out) const {
  out << "DeviceDriverError thrown by " << getThrower() << ": driverIdentifier=" << driverIdentifier_ << ", "
      << getMessage();
  return printDetails(out);
}

EventStatus OperatingSystemError::toStatusEvent() const { return failureEvent(193, exceptionTextMessage, getMessage()); }

std::ostream& OperatingSystemError::print(std::ostream& out) const {
  out << "OperatingSystemError thrown by " << getThrower() << ": " << getMessage();
  return printDetails(out);
}

EventStatus FileError::toStatusEvent() const { return failureEvent(192, fileNameMessage, getFilename()); }

std::ostream& FileError::print(std::ostream& out) const {
  out << "FileError thrown by " << getThrower() << ": filename=" << filename_ << ", " << getMessage();
  return printDetails(out);
}

const char* fileDirectionName(std::int32_t direction) {
  switch (direction) {
    case READ: return "READ";
    case WRITE: return "WRITE";
    case BOTH: return "BOTH";
    default: return "UNKNOWN";
  }
}

EventStatus FileOpenError::toStatusEvent() const {
  std::uint64_t event = 197;
  switch (direction_) {
    case READ: event = 194; break;
    case WRITE: event = 195; break;
    case BOTH: event = 196; break;
    default: break;
  }
  return failureEvent(event, fileNameMessage, getFilename());
}

std::ostream& FileOpenError::print(std::ostream& out) const {
  out << "FileOpenError thrown by " << getThrower() << ": filename=" << getFilename()
      << ", direction=" << fileDirectionName(direction_) << ", " << getMessage();
  return printDetails(out);
}

EventStatus UnexpectedValueError::toStatusEvent() const { return failureEvent(254, exceptionTextMessage, getMessage()); }

std::ostream& UnexpectedValueError::print(std::ostream& out) const {
  out << "thrown by " << getThrower() << ": " << getMessage() << " value:" << value_;
  return printDetails(out);
}

}  // namespace err
