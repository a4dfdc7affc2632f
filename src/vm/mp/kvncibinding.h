// The channel library "kvnci.dll" bound at run time. Each user keeps its own module handle (loaded on
// first use, never unloaded; a failed load is retried by the next call) and looks every entry point up
// by name at each call; a missing library or entry point gives the entry's fallback.
#pragma once

#include <cstdint>

#include "common/process/dynamiclibrary.h"

class KvnciBinding {
 public:
  // True when the library is loaded.
  bool load();
  // Forgets the module, so the next call loads it again.
  void reset() { module = nullptr; }

  std::uint32_t initialize();                                  // fallback 1
  std::uint32_t create(void** handle, std::uint32_t* wait);    // fallback 1; sleeps 10 ms after every call
  std::uint32_t close(void* handle);                           // fallback 1
  // The number of bytes sent or received; fallback 0 with the status left untouched.
  std::uint32_t send(void* handle, const void* packet, std::uint32_t length, std::uint32_t* status);
  std::uint32_t receive(void* handle, void* buffer, std::uint32_t capacity, std::uint32_t* status,
                        std::uint32_t* wait);

  template <typename Function>
  Function* bind(const char* name) {
    Function* function = nullptr;
    if (!load() || !GetFnAddress(module, function, name)) return nullptr;
    return function;
  }

 private:
  ModuleHandle module = nullptr;
};
