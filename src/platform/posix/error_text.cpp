#include "platform/error_text.h"

#include <cerrno>
#include <cstring>

namespace platform {

int lastErrorCode() { return errno; }

std::string lastErrorText() { return errorText(errno); }

std::string errorText(int code) {
  if (code == 0) return {};
  char buffer[256];
  // GNU strerror_r may return a static text instead of filling the buffer.
  const char* text = ::strerror_r(code, buffer, sizeof buffer);
  return text ? std::string(text) : std::string();
}

}  // namespace platform
