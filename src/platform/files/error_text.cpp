/*
 * Turns error codes into message text, from the C library for errno values and from a fixed table
 * for storage codes. A detail stored with its code takes precedence over that table when the same
 * code is asked about. A second text, for statuses without a code, is emptied by reading it. Both
 * are kept per thread, so they must be read on the thread that set them.
 */
#include "platform/files/error_text.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "platform/storage/storage_layout.h"
#include "platform/windows/service_manager.h"

namespace platform {

int lastErrorCode() { return errno; }

// Call this right after the failure, since a later library call may overwrite errno.
std::string lastErrorText() { return errorText(errno); }

std::string errorText(int code) {
  if (code == 0) return {};
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  // The text may lie in the local buffer, so it is copied before returning.
  return text ? std::string(text) : std::string();
}

namespace {

struct StorageErrorDetail {
  int code = 0;
  std::string text;
};
// One slot per thread: after details for 5 and then 21 are set, asking for 5 finds none.
thread_local StorageErrorDetail lastDetail;
thread_local std::string statusErrorDetail;

}  // namespace

void setStorageErrorDetail(int code, const std::string& text) { lastDetail = {code, text}; }

void setStatusErrorDetail(const std::string& text) { statusErrorDetail = text; }

std::string takeStatusErrorDetail() { return std::exchange(statusErrorDetail, std::string()); }

std::string storageErrorDetail(int code) {
  // The slot starts with code 0, so 0 is excluded from matching. Reading leaves the detail in
  // place.
  return code != 0 && code == lastDetail.code ? lastDetail.text : std::string();
}

std::string storageErrorText(int code) {
  // A detail stored with empty text counts as none, and the table answers.
  if (std::string detail = storageErrorDetail(code); !detail.empty()) return detail;
  switch (code) {
    case storage::errorInvalidFunction: return "Incorrect function.";
    case storage::errorFileNotFound: return "The system cannot find the file specified.";
    case storage::errorAccessDenied: return "Access is denied.";
    case storage::errorWriteProtect: return "The media is write protected.";
    case storage::errorNotReady: return "The device is not ready.";
    case storage::errorSharingViolation:
      return "The process cannot access the file because it is being used by another process.";
    case storage::errorNotSupported: return "The request is not supported.";
    case storage::errorInvalidParameter: return "The parameter is incorrect.";
    case storage::errorDiskFull: return "There is not enough space on the disk.";
    case storage::errorSemTimeout: return "The semaphore timeout period has expired.";
    case storage::errorInsufficientBuffer: return "The data area passed to a system call is too small.";
    case storage::errorMediaChanged: return "The media in the drive may have changed.";
    case storage::errorNoMediaInDrive: return "No media in drive.";
    case storage::errorIoDevice: return "The request could not be performed because of an I/O device error.";
    case storage::errorDeviceNotConnected: return "The device is not connected.";
    default: return serviceErrorText(code);
  }
}

}  // namespace platform
