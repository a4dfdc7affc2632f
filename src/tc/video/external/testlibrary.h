// A test library loaded by name for one run: released on every way out of the run, and an export it
// lacks is an error of the test's own (never a call through a null address).
#pragma once

#include <string>

#include "common/text/zunerror.h"
#include "platform/process/library.h"

class TestLibrary {
 public:
  TestLibrary() = default;
  ~TestLibrary() { Release(); }
  TestLibrary(const TestLibrary&) = delete;
  TestLibrary& operator=(const TestLibrary&) = delete;

  bool Load(const std::string& fileName) {
    Release();
    name = fileName;
    handle = platform::openLibrary(fileName);
    return handle != nullptr;
  }
  void Release() {
    if (handle) platform::closeLibrary(handle);
    handle = nullptr;
  }
  // Null when the library lacks it.
  template <class F>
  F Find(const char* entry) const {
    return handle ? reinterpret_cast<F>(platform::librarySymbol(handle, entry)) : nullptr;
  }
  // The export, or a ZunError of the caption naming it (the library released first).
  template <class F>
  F Require(const char* entry, const std::string& caption) {
    F f = Find<F>(entry);
    if (f) return f;
    Release();
    throw ZunError(caption, name + " has no export " + entry, "");
  }

 private:
  std::string name;
  platform::LibraryHandle handle = nullptr;
};
