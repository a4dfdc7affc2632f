#include "common/process/dynamiclibrary.h"

#include <stdexcept>

ModuleHandle loadDynamicLibrary(const std::string& fileName) {
  unsigned long code = 0;
  ModuleHandle module = platform::openLibrary(fileName, &code);
  if (module == nullptr)
    throw std::runtime_error("LoadLibrary " + fileName + " failed: rc=" + std::to_string(code));
  return module;
}

void* getLibrarySymbol(ModuleHandle module, const std::string& functionName) {
  if (functionName.size() >= 250) return nullptr;
  return platform::librarySymbol(module, functionName);
}

bool freeDynamicLibrary(ModuleHandle module) { return platform::closeLibrary(module); }
