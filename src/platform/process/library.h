// Dynamic libraries. A bare file name is looked for beside the running program first (the order the
// system's loader uses), then among the registered stand-in modules, then by the system loader.
#pragma once

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace platform {

using LibraryHandle = void*;

// The error code of a failed open: 126 when no such module exists, 193 when it exists but cannot be
// loaded (these are the codes callers report).
inline constexpr unsigned long errorModuleNotFound = 126;
inline constexpr unsigned long errorBadModule = 193;

LibraryHandle openLibrary(const std::string& fileName, unsigned long* errorCode = nullptr);
// Why this thread's last failed open failed, in the loader's own words where it gave some (the missing
// dependency, "invalid ELF header" ...). Unchanged by a successful open.
std::string lastLibraryError();
// A bare file name beside the running program or a stand-in module only, never through the system's
// search path (where any directory listed could supply a library of that name).
LibraryHandle openLocalLibrary(const std::string& fileName, unsigned long* errorCode = nullptr);
// For a statically linked program: from now on no file is loaded (a library opened there would bring a
// C library of its own that cannot set up its thread-local data); opening one fails with
// errorBadModule. The stand-in modules stay available.
void refuseLoadingLibraryFiles();
void* librarySymbol(LibraryHandle handle, const std::string& name);
// A function imported by its ordinal: a stand-in module registers it under "#<ordinal>"; a shared
// object has no ordinals (null).
void* librarySymbolByOrdinal(LibraryHandle handle, unsigned ordinal);
bool closeLibrary(LibraryHandle handle);
// The library files this process opened and has not closed again (stand-in modules are not files).
std::vector<LibraryHandle> openLibraryFiles();

// A stand-in for a vendor library: found by its file name, its functions returned by name.
using StandInSymbols = std::map<std::string, void*>;
void registerStandInModule(const std::string& fileName, const StandInSymbols& symbols);
// A vendor library that the simulated machine does not have: opening its bare file name fails with
// errorModuleNotFound, wherever a file of that name lies.
void setModuleAbsent(const std::string& fileName, bool absent);
// Entry points a vendor library of the simulated machine lacks: looking one up in the module opened
// under that bare file name finds nothing, even where a file beside the program exports it. An empty
// set hides none.
void setModuleHiddenSymbols(const std::string& fileName, const std::set<std::string>& names);

}  // namespace platform
