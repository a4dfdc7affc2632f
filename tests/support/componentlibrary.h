// For tests that load a component library and drive it through its exported C interface.
#pragma once

#include "platform/process/library.h"

namespace testsupport {

// A host callback that answers nothing.
inline char* silentHost(const char*) { return nullptr; }

// An export of the loaded library, as the function type the test calls it by.
template <class T>
T librarySymbol(platform::LibraryHandle handle, const char* name) {
  return reinterpret_cast<T>(platform::librarySymbol(handle, name));
}

}  // namespace testsupport
