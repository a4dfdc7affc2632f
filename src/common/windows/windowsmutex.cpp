#include "common/windows/windowsmutex.h"

#include <chrono>

#include "common/text/sourceposition.h"

bool WindowsMutex::lock(unsigned long milliseconds) {
  return mutex_.try_lock_for(std::chrono::milliseconds(milliseconds));
}

void WindowsMutex::unlock() { mutex_.unlock(); }

WindowsMutexLock::WindowsMutexLock(WindowsMutex& mutex, unsigned long milliseconds) : mutex_(mutex) {
  if (!mutex_.lock(milliseconds)) ZUN_THROW_RUNTIME("WindowsMutexLock: wait for the mutex failed");
  held_ = true;
}

WindowsMutexLock::~WindowsMutexLock() { unlock(); }

void WindowsMutexLock::unlock() {
  if (!held_) return;
  held_ = false;
  mutex_.unlock();
}
