// Process environment.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace platform {

std::optional<std::string> getEnvironmentVariable(const std::string& name);
bool setEnvironmentVariable(const std::string& name, const std::string& value);
bool unsetEnvironmentVariable(const std::string& name);

// While one lives on a thread, a setting that every device command reads (the write directory, whether
// requests are recorded) is looked up at its first read and that answer stands until the outermost
// scope ends: the several looks of one request, or the thousands of accesses of a test's run, read the
// environment once. Outside any scope each read looks again.
class SettingsScope {
 public:
  SettingsScope();
  ~SettingsScope();
  SettingsScope(const SettingsScope&) = delete;
  SettingsScope& operator=(const SettingsScope&) = delete;
};
// The outermost live scope's number on this thread, never reused; 0 outside any. A reader keeps its
// answer with the number it was read under and reads again when the number differs or is 0.
std::uint64_t settingsScopeNumber();

}  // namespace platform
