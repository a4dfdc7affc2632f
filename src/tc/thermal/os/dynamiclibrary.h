// A run-time library held as an object: loaded when made, its entry points handed out by name, unloaded
// when destroyed. Addresses are valid while the connection lives.
#pragma once

#include <string>

class DynamicLibraryConnection {
 public:
  DynamicLibraryConnection() = default;
  DynamicLibraryConnection(const DynamicLibraryConnection&) = delete;
  DynamicLibraryConnection& operator=(const DynamicLibraryConnection&) = delete;
  virtual ~DynamicLibraryConnection() = default;
  virtual void* getFunctionAddress(const std::string& name) const = 0;
};

// err::OperatingSystemError with the system's text for a library that cannot be loaded (error 126) or an
// entry point it does not export (127).
class WindowsDynamicLibraryConnection : public DynamicLibraryConnection {
 public:
  explicit WindowsDynamicLibraryConnection(const std::string& libraryName);
  ~WindowsDynamicLibraryConnection() override;
  void* getFunctionAddress(const std::string& name) const override;
  const std::string& getName() const { return name_; }

 private:
  void* module_ = nullptr;
  std::string name_;
};
