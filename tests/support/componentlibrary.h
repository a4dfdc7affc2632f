// For tests that load a component library and drive it through its exported C interface.
#pragma once

#include <string>

#include "platform/process/library.h"

namespace testsupport {

// A host callback that answers nothing.
inline char* silentHost(const char*) { return nullptr; }

// An export of the loaded library, as the function type the test calls it by.
template <class T>
T librarySymbol(platform::LibraryHandle handle, const char* name) {
  return reinterpret_cast<T>(platform::librarySymbol(handle, name));
}

// A component library loaded and initialised as the host does, with the silent host callback; commands
// go through ExecuteXMLCommand and the library is uninitialised when the object goes. ok() is false when
// the library or one of its exports is missing.
class LoadedComponent {
 public:
  LoadedComponent(const char* path, const std::string& component) : handle_(platform::openLibrary(path)) {
    if (!handle_) return;
    initialize_ = librarySymbol<void (*)(const char*)>(handle_, "Initialize");
    uninitialize_ = librarySymbol<void (*)(const char*)>(handle_, "Uninitialize");
    execute_ = librarySymbol<const char* (*)(const char*)>(handle_, "ExecuteXMLCommand");
    release_ = librarySymbol<void (*)()>(handle_, "FreeLastExecuteXMLCommandResult");
    auto setCallback = librarySymbol<const char* (*)(char* (*)(const char*))>(handle_, "SetCallback");
    auto releaseCallback = librarySymbol<void (*)()>(handle_, "FreeLastSetCallbackResult");
    if (!initialize_ || !uninitialize_ || !execute_ || !release_ || !setCallback || !releaseCallback) return;
    initialize_(("<init component=\"" + component + "\"/>").c_str());
    setCallback(&silentHost);
    releaseCallback();
    ok_ = true;
  }
  ~LoadedComponent() {
    if (ok_) uninitialize_(nullptr);
  }
  LoadedComponent(const LoadedComponent&) = delete;
  LoadedComponent& operator=(const LoadedComponent&) = delete;
  bool ok() const { return ok_; }
  std::string run(const char* command) {
    std::string reply = execute_(command);
    release_();
    return reply;
  }

 private:
  platform::LibraryHandle handle_;
  void (*initialize_)(const char*) = nullptr;
  void (*uninitialize_)(const char*) = nullptr;
  const char* (*execute_)(const char*) = nullptr;
  void (*release_)() = nullptr;
  bool ok_ = false;
};

}  // namespace testsupport
