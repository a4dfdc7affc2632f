// Process environment.
#pragma once

#include <optional>
#include <string>

namespace platform {

std::optional<std::string> getEnvironmentVariable(const std::string& name);
bool setEnvironmentVariable(const std::string& name, const std::string& value);
bool unsetEnvironmentVariable(const std::string& name);

}  // namespace platform
