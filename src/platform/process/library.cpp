/*
 * Opens libraries by name and looks up symbols in them, serving both in-memory symbol tables and
 * real files loaded through dlopen behind one handle type. openModule chooses the source;
 * librarySymbol and closeLibrary later tell the two kinds apart by searching the registry for the
 * handle's address. The registry mutex guards the tables, absent names and hidden symbols, while a
 * second mutex guards the record of open files. Neither is recursive, so helpers that lock must be
 * called with that mutex free.
 */
#include "platform/process/library.h"

#include "platform/network/bmapi_layout.h"

#include <dlfcn.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <set>

#include "platform/files/fs.h"
#include "platform/firmware/firmware_layout.h"
#include "platform/machine/sim_devices.h"
#include "platform/video/graphics_layout.h"
#include "platform/process/process.h"
#include "platform/sysman/bmc_layout.h"

namespace platform {
namespace {

// Its address is the handle callers receive, so an entry must stay at the same place for as long
// as the registry lives.
struct StandIn {
  std::string name;
  StandInSymbols symbols;
};

std::string lowerCase(std::string text) {
  for (auto& c : text) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  return text;
}

std::mutex& registryMutex() {
  static std::mutex m;
  return m;
}
// Set once the registry is destroyed, at the end of the process or of the module holding this copy: a
// late lookup (an object closing its device while its library is unloaded) then finds nothing instead of
// walking a destroyed map.
bool registryGone = false;

using Registry = std::map<std::string, std::unique_ptr<StandIn>>;
// The destructor body runs before the members are destroyed, so the flag is already set when the
// map starts to go.
struct RegistryHolder {
  Registry modules;
  ~RegistryHolder() { registryGone = true; }
};

// Call with the registry mutex held. The first call also builds the table under that lock, so the
// symbol providers it calls must not come back into this registry.
Registry& registry() {
  // Entries are never removed: handles to them may be cached anywhere in the process. The simulated
  // machine's own vendor libraries are there from the start.
  static RegistryHolder r{[] {
    std::map<std::string, std::unique_ptr<StandIn>> builtIn;
    builtIn[lowerCase(bmc::imbLibraryName)] =
        std::make_unique<StandIn>(StandIn{bmc::imbLibraryName, sim::imbApiSymbols()});
    builtIn[lowerCase(bmapi::libraryName)] = std::make_unique<StandIn>(StandIn{bmapi::libraryName, sim::bmapiSymbols()});
    builtIn[lowerCase(ntdll::libraryName)] = std::make_unique<StandIn>(StandIn{ntdll::libraryName, sim::ntdllSymbols()});
    builtIn[lowerCase(kernel32::libraryName)] =
        std::make_unique<StandIn>(StandIn{kernel32::libraryName, sim::kernel32Symbols()});
    // DirectDraw, which the agent looks for before it runs the video component.
    builtIn[lowerCase(graphics::directDrawLibrary)] = std::make_unique<StandIn>(StandIn{graphics::directDrawLibrary, {}});
    return builtIn;
  }()};
  return r.modules;
}

// Guarded by the registry's mutex. Only opens by bare name consult it; a name with a path
// separator goes straight to the file.
std::set<std::string>& absentModules() {
  static std::set<std::string> names;
  return names;
}

// By lower-cased file name; guarded by the registry's mutex.
std::map<std::string, std::set<std::string>>& hiddenSymbols() {
  static std::map<std::string, std::set<std::string>> names;
  return names;
}

// Compares addresses without dereferencing the handle, so a dlopen handle can be passed too. It
// takes the registry mutex itself.
bool isStandIn(LibraryHandle handle) {
  if (registryGone) return false;
  std::lock_guard<std::mutex> guard(registryMutex());
  for (auto& [name, module] : registry())
    if (module.get() == handle) return true;
  return false;
}

std::atomic<bool> filesRefused{false};

// Each open of a file counts once, as the loader counts it, until its close.
std::mutex openFilesMutex;
// A multiset because dlopen returns the same handle again for a library that is already loaded:
// two opens leave two entries, and each close takes out one.
std::multiset<LibraryHandle> openFiles;
// The lower-cased bare name each library file was opened under, for the names hidden in it.
std::map<LibraryHandle, std::string> openFileNames;

// Why this thread's last open failed.
thread_local std::string lastOpenError;

LibraryHandle refusedOpen(unsigned long* errorCode) {
  if (errorCode) *errorCode = errorBadModule;
  lastOpenError = "this program loads no library files";
  return nullptr;
}

// RTLD_NOW makes unresolved functions fail here rather than at their first call. A success leaves
// the previous error text in place.
LibraryHandle countedOpen(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle) {
    std::lock_guard<std::mutex> guard(openFilesMutex);
    openFiles.insert(handle);
  } else {
    // The loader's own words name the cause: a missing dependency, a file that is no library.
    const char* text = ::dlerror();
    lastOpenError = text ? text : "the loader gave no reason";
  }
  return handle;
}

LibraryHandle systemOpen(const std::string& path, unsigned long* errorCode) {
  if (filesRefused.load(std::memory_order_relaxed)) return refusedOpen(errorCode);
  void* handle = countedOpen(path);
  // The loader gives only text, so the code comes from the disk: a file that exists but did not
  // load is a bad module, a missing one is not found.
  if (!handle && errorCode) *errorCode = fileExists(path) ? errorBadModule : errorModuleNotFound;
  return handle;
}

}  // namespace

// Registering a name again swaps the symbols inside the existing entry, so handles already given
// out see the new table.
void registerStandInModule(const std::string& fileName, const StandInSymbols& symbols) {
  std::lock_guard<std::mutex> guard(registryMutex());
  auto& slot = registry()[lowerCase(fileName)];
  if (!slot) slot = std::make_unique<StandIn>(StandIn{fileName, {}});
  slot->symbols = symbols;
}

// Replaces the whole set for that name rather than adding to it; an empty set hides nothing.
void setModuleHiddenSymbols(const std::string& fileName, const std::set<std::string>& names) {
  std::lock_guard<std::mutex> guard(registryMutex());
  if (names.empty())
    hiddenSymbols().erase(lowerCase(fileName));
  else
    hiddenSymbols()[lowerCase(fileName)] = names;
}

// Affects later opens only; handles already given out keep working.
void setModuleAbsent(const std::string& fileName, bool absent) {
  std::lock_guard<std::mutex> guard(registryMutex());
  if (absent)
    absentModules().insert(lowerCase(fileName));
  else
    absentModules().erase(lowerCase(fileName));
}

namespace {

LibraryHandle namedFile(LibraryHandle handle, const std::string& fileName) {
  if (handle) {
    std::lock_guard<std::mutex> guard(openFilesMutex);
    openFileNames[handle] = lowerCase(fileName);
  }
  return handle;
}

// The locks are taken one after the other, never nested. A file opened only by its path has no
// recorded name, so nothing is hidden in it.
bool hiddenIn(LibraryHandle handle, const std::string& symbol) {
  std::string module;
  if (isStandIn(handle)) {
    std::lock_guard<std::mutex> guard(registryMutex());
    module = lowerCase(static_cast<StandIn*>(handle)->name);
  } else {
    std::lock_guard<std::mutex> guard(openFilesMutex);
    auto it = openFileNames.find(handle);
    if (it == openFileNames.end()) return false;
    module = it->second;
  }
  std::lock_guard<std::mutex> guard(registryMutex());
  auto it = hiddenSymbols().find(module);
  return it != hiddenSymbols().end() && it->second.count(symbol) != 0;
}

// A bare name is tried as absent, then as a file beside the program, then in the registry, and
// last, if searchPath is set, on the loader's own search path. Without searchPath a name
// containing a separator is refused.
LibraryHandle openModule(const std::string& fileName, unsigned long* errorCode, bool searchPath) {
  if (errorCode) *errorCode = 0;
  auto notFound = [&]() -> LibraryHandle {
    if (errorCode) *errorCode = errorModuleNotFound;
    lastOpenError = "no such library: " + fileName;
    return nullptr;
  };
  if (registryGone) return notFound();
  if (fileName.empty() || (!searchPath && fileName.find(pathSeparator) != std::string::npos)) return notFound();
  if (fileName.find(pathSeparator) != std::string::npos) return systemOpen(fileName, errorCode);
  {
    std::lock_guard<std::mutex> guard(registryMutex());
    if (absentModules().count(lowerCase(fileName))) return notFound();
  }

  std::string besideProgram = currentExecutablePath();
  auto slash = besideProgram.rfind(pathSeparator);
  if (slash != std::string::npos) {
    std::string candidate = joinPath(besideProgram.substr(0, slash), fileName);
    // An existing file here settles the result: if it fails to load, the registry is not tried.
    if (fileExists(candidate)) return namedFile(systemOpen(candidate, errorCode), fileName);
  }
  {
    std::lock_guard<std::mutex> guard(registryMutex());
    auto it = registry().find(lowerCase(fileName));
    if (it != registry().end()) return it->second.get();
  }
  if (!searchPath) return notFound();
  if (filesRefused.load(std::memory_order_relaxed)) return refusedOpen(errorCode);
  LibraryHandle handle = countedOpen(fileName);
  if (!handle && errorCode) *errorCode = errorModuleNotFound;
  return namedFile(handle, fileName);
}

}  // namespace

LibraryHandle openLibrary(const std::string& fileName, unsigned long* errorCode) {
  return openModule(fileName, errorCode, true);
}

LibraryHandle openLocalLibrary(const std::string& fileName, unsigned long* errorCode) {
  return openModule(fileName, errorCode, false);
}

// Meaningful only right after a failed open on the same thread.
std::string lastLibraryError() { return lastOpenError; }

void refuseLoadingLibraryFiles() { filesRefused.store(true, std::memory_order_relaxed); }

void* librarySymbol(LibraryHandle handle, const std::string& name) {
  if (!handle || registryGone || hiddenIn(handle, name)) return nullptr;
  if (isStandIn(handle)) {
    std::lock_guard<std::mutex> guard(registryMutex());
    auto* module = static_cast<StandIn*>(handle);
    auto it = module->symbols.find(name);
    return it == module->symbols.end() ? nullptr : it->second;
  }
  return ::dlsym(handle, name.c_str());
}

// Tables store ordinals as names, so ordinal 12 is looked up as "#12". Handles of real files yield
// null.
void* librarySymbolByOrdinal(LibraryHandle handle, unsigned ordinal) {
  if (!handle || !isStandIn(handle)) return nullptr;
  return librarySymbol(handle, "#" + std::to_string(ordinal));
}

// Closing a table entry releases nothing, and its handle stays valid. For files, the records are
// updated before dlclose, since afterwards another thread's open could receive the same handle
// value.
bool closeLibrary(LibraryHandle handle) {
  if (!handle) return false;
  if (registryGone) return true;
  if (isStandIn(handle)) return true;
  {
    std::lock_guard<std::mutex> guard(openFilesMutex);
    const auto it = openFiles.find(handle);
    // Erasing by iterator drops one open; erasing by value would drop them all.
    if (it != openFiles.end()) openFiles.erase(it);
    // A handle the loader may give to another library next.
    if (openFiles.count(handle) == 0) openFileNames.erase(handle);
  }
  return ::dlclose(handle) == 0;
}

std::vector<LibraryHandle> openLibraryFiles() {
  std::lock_guard<std::mutex> guard(openFilesMutex);
  std::vector<LibraryHandle> handles;
  // Equal handles are adjacent in the multiset, so comparing with the last one added is enough to
  // list each once.
  for (LibraryHandle handle : openFiles)
    if (handles.empty() || handles.back() != handle) handles.push_back(handle);
  return handles;
}

}  // namespace platform
