// Loading vendor and driver libraries by name at run time and binding their functions one at a time.
#pragma once

#include <string>

#include "platform/process/library.h"

using ModuleHandle = platform::LibraryHandle;

// Throws std::runtime_error "LoadLibrary <name> failed: rc=<code>" (no source position) when the library
// cannot be loaded; 126 is the code for a library that does not exist.
ModuleHandle loadDynamicLibrary(const std::string& fileName);
// Null for a name of 250 characters or more, without a lookup.
void* getLibrarySymbol(ModuleHandle module, const std::string& functionName);
bool freeDynamicLibrary(ModuleHandle module);

// Stores the function (null when missing) in the caller's slot; true when it was found.
template <typename Function>
bool GetFnAddress(ModuleHandle module, Function*& slot, const std::string& functionName) {
  slot = reinterpret_cast<Function*>(getLibrarySymbol(module, functionName));
  return slot != nullptr;
}
