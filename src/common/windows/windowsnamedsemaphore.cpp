#include "common/windows/windowsnamedsemaphore.h"

#include <cctype>
#include <cstdint>

#include "common/config/fileutils.h"
#include "common/text/sourceposition.h"
#include "platform/files/error_text.h"
#include "platform/process/named_lock.h"

std::string makeValidObjectName(const std::string& name) {
  std::string result = name;
  for (auto& c : result) {
    switch (c) {
      case '/': case '\\': case ':': case '*': case '?': case '"': case '<': case '>': case '|':
        c = '_';
        break;
      default:
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
  }
  return result;
}

std::string boundedObjectName(const std::string& name, std::size_t limit) {
  constexpr std::size_t digestLength = 16;
  if (name.size() <= limit || limit <= digestLength + 1) return name;
  std::uint64_t hash = 0xcbf29ce484222325ULL;
  for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ULL;
  return formatString("%016llx_", static_cast<unsigned long long>(hash)) +
         name.substr(name.size() - (limit - digestLength - 1));
}

std::string lockFileName(const std::string& name) {
  // A lock named by a long path (a record file deep in a write directory) would otherwise be a file name
  // the system refuses, and with it every look at that record.
  constexpr std::size_t longestFileName = 255;
  return boundedObjectName(makeValidObjectName(name), longestFileName);
}

WindowsNamedSemaphore::WindowsNamedSemaphore(const std::string& givenName, unsigned int timeoutSeconds,
                                             bool obtainNow) {
  name = lockFileName(givenName);
  handle = std::make_unique<platform::NamedLock>(joinPath(getWriteDirectory(), "locks"), name);
  if (!handle->ok()) {
    std::string error = handle->openError();
    handle.reset();
    ZUN_THROW_RUNTIME("CreateSemaphore failed: " + error);
  }
  if (obtainNow) ObtainLock(timeoutSeconds);
}

WindowsNamedSemaphore::~WindowsNamedSemaphore() {
  if (held && handle) {
    handle->unlock();
    held = false;
  }
}

void WindowsNamedSemaphore::ObtainLock(unsigned int timeoutSeconds) {
  if (held) ZUN_THROW_RUNTIME("WindowsNamedSemaphore::ObtainLock(), lock already obtained");
  switch (handle->lock(static_cast<std::uint64_t>(timeoutSeconds) * 1000)) {
    case platform::NamedLock::Result::Obtained:
      held = true;
      return;
    case platform::NamedLock::Result::TimedOut:
      ZUN_THROW_RUNTIME("WaitForSingleObject failed: Specified timeout expired");
    case platform::NamedLock::Result::Failed:
      ZUN_THROW_RUNTIME("WaitForSingleObject failed: " + platform::lastErrorText());
  }
  ZUN_THROW_RUNTIME("WaitForSingleObject failed: Invalid return result");
}

bool WindowsNamedSemaphore::TryObtainLock() {
  if (held) ZUN_THROW_RUNTIME("WindowsNamedSemaphore::TryObtainLock(), lock already obtained");
  held = handle->tryLock();
  return held;
}

void WindowsNamedSemaphore::ReleaseLock() {
  if (!held) ZUN_THROW_RUNTIME("WindowsNamedSemaphore::ReleaseLock(), lock already released");
  if (!handle->unlock()) ZUN_THROW_RUNTIME("ReleaseSemaphore failed: " + platform::lastErrorText());
  held = false;
}
