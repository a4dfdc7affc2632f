#include "platform/os/env.h"

#include <cstdlib>

namespace platform {

std::optional<std::string> getEnvironmentVariable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  return std::string(value);
}

bool setEnvironmentVariable(const std::string& name, const std::string& value) {
  return ::setenv(name.c_str(), value.c_str(), 1) == 0;
}

bool unsetEnvironmentVariable(const std::string& name) { return ::unsetenv(name.c_str()) == 0; }

namespace {

struct Scopes {
  int depth = 0;
  std::uint64_t current = 0, last = 0;
};
thread_local Scopes scopes;

}  // namespace

SettingsScope::SettingsScope() {
  if (scopes.depth++ == 0) scopes.current = ++scopes.last;
}

SettingsScope::~SettingsScope() {
  if (--scopes.depth == 0) scopes.current = 0;
}

std::uint64_t settingsScopeNumber() { return scopes.current; }

}  // namespace platform
