// The already loaded "kernel32" and its functions looked up by name, at each use.
#pragma once

#include <string>

#include "platform/firmware/firmware_layout.h"
#include "platform/process/library.h"

class Kernel32Module {
 public:
  Kernel32Module() : handle_(platform::openLibrary(kernel32::libraryName)) {}
  ~Kernel32Module() {
    if (handle_) platform::closeLibrary(handle_);
  }
  Kernel32Module(const Kernel32Module&) = delete;
  Kernel32Module& operator=(const Kernel32Module&) = delete;
  // Null when the module or the function is not there.
  template <typename Function>
  Function function(const std::string& name) const {
    return handle_ ? reinterpret_cast<Function>(platform::librarySymbol(handle_, name)) : nullptr;
  }

 private:
  platform::LibraryHandle handle_;
};
