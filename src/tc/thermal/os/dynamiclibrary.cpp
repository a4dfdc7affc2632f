#include "tc/thermal/os/dynamiclibrary.h"

#include "platform/process/library.h"
#include "tc/thermal/err/accesserrors.h"

namespace {

constexpr unsigned long errorProcedureNotFound = 127;

// The system's message for the loader's error codes.
std::string loaderErrorText(unsigned long code) {
  switch (code) {
    case platform::errorModuleNotFound: return "The specified module could not be found.";
    case platform::errorBadModule: return "The module is not a valid application.";
    case errorProcedureNotFound: return "The specified procedure could not be found.";
    default: return "Error " + std::to_string(code) + ".";
  }
}

}  // namespace

WindowsDynamicLibraryConnection::WindowsDynamicLibraryConnection(const std::string& libraryName) : name_(libraryName) {
  unsigned long code = 0;
  module_ = platform::openLibrary(libraryName, &code);
  if (!module_) throw err::OperatingSystemError(__PRETTY_FUNCTION__, loaderErrorText(code));
}

WindowsDynamicLibraryConnection::~WindowsDynamicLibraryConnection() {
  if (module_) platform::closeLibrary(module_);
}

void* WindowsDynamicLibraryConnection::getFunctionAddress(const std::string& name) const {
  void* address = platform::librarySymbol(module_, name);
  if (!address) throw err::OperatingSystemError(__PRETTY_FUNCTION__, loaderErrorText(errorProcedureNotFound));
  return address;
}
