// Registry properties of a device of a SetupAPI set, with their texts in UTF-8.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/windows/setupapi.h"

// One read of the property into the caller's buffer. A text (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ, a
// multi-string entry by entry) comes converted to UTF-8, and `required` is its converted size, terminators
// included.
// A missing or too small buffer is no failure: the value is read aside to learn `required`, and the
// answer is true with `lastError` still 122 (or 234). Any other failure answers false with its error.
bool readDeviceRegistryProperty(const platform::DeviceInfoSet* set, const platform::DeviceInfoData& data,
                                std::uint32_t code, std::uint32_t* type, std::uint8_t* buffer, std::uint32_t size,
                                std::uint32_t* required, int* lastError);
// The whole value as one text (a multi-string's entries separated by line feeds); none when it cannot
// be read.
std::optional<std::string> getDeviceRegistryPropertyBuffer(const platform::DeviceInfoSet* set,
                                                           const platform::DeviceInfoData& data, std::uint32_t code);
