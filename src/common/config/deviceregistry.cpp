/*
 * Reads a device property in two layers. readDeviceRegistryProperty makes one call into the
 * caller's buffer, converts texts to UTF-8 and reports the converted size;
 * getDeviceRegistryPropertyBuffer calls it with a first buffer, calls again with a larger one if
 * the reported size or error asks for it, and turns the bytes into one string. Because conversion
 * can lengthen a text, sizes are measured after it and not taken from the system's answer.
 */
#include "common/config/deviceregistry.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "platform/files/error_text.h"

namespace {

// Handled like the insufficient-buffer error: the value exists, only the room was too small.
constexpr int errorMoreData = 234;

bool isText(std::uint32_t type) {
  return type == platform::regSz || type == platform::regExpandSz || type == platform::regMultiSz;
}

// The value's text converted entry by entry; a multi-string keeps its NUL separators and ends in two.
std::string convertedText(const std::uint8_t* bytes, std::uint32_t length, std::uint32_t type) {
  // For the multi-string "a\0bc\0\0" (6 bytes) the loop takes "a" at 0 and "bc" at 2, stops at the
  // empty entry at 5, and the closing NUL makes the result 6 bytes again.
  std::string converted;
  std::uint32_t at = 0;
  while (at < length) {
    const auto* start = reinterpret_cast<const char*>(bytes + at);
    // Bounded by the bytes left, as a registry text may come without its terminator; one is then
    // added below.
    std::size_t n = strnlen(start, length - at);
    if (n == 0 && type == platform::regMultiSz) break;
    converted += toUtf8(std::string(start, n));
    converted.push_back('\0');
    at += static_cast<std::uint32_t>(n) + 1;
    // A single text ends at its first NUL; whatever follows it is not converted.
    if (type != platform::regMultiSz) break;
  }
  if (type == platform::regMultiSz) converted.push_back('\0');
  return converted;
}

// Null for a type without a fixed line, which makes the caller print the number instead.
const char* typeLine(std::uint32_t type) {
  switch (type) {
    case platform::regNone: return "PropertyRegDataType is NULL\n";
    case platform::regSz: return "PropertyRegDataType is REG_SZ\n";
    case platform::regMultiSz: return "PropertyRegDataType is REG_MULTI_SZ\n";
    case platform::regExpandSz: return "PropertyRegDataType is REG_EXPAND_SZ\n";
    default: return nullptr;
  }
}

}  // namespace

bool readDeviceRegistryProperty(const platform::DeviceInfoSet* set, const platform::DeviceInfoData& data,
                                std::uint32_t code, std::uint32_t* type, std::uint8_t* buffer, std::uint32_t size,
                                std::uint32_t* required, int* lastError) {
  std::uint32_t valueType = 0, needed = 0;
  if (lastError) *lastError = 0;
  if (!platform::setupDiGetDeviceRegistryProperty(set, data, code, &valueType, buffer, buffer ? size : 0, &needed)) {
    int error = platform::setupLastError();
    if (lastError) *lastError = error;
    debugPrint("SetupDiGetDeviceRegistryProperty for %x result is FALSE: (%s)\n", code,
               platform::storageErrorText(error).c_str());
    if (error != platform::setupErrorInsufficientBuffer && error != errorMoreData) return false;
    // Read aside, generously, to learn the converted size.
    std::vector<std::uint8_t> aside(static_cast<std::size_t>(needed) * 4 + 2, 0);
    if (!platform::setupDiGetDeviceRegistryProperty(set, data, code, &valueType, aside.data(),
                                                    static_cast<std::uint32_t>(aside.size()), &needed))
      return false;
    // The caller's buffer is not filled on this path; lastError keeps the first call's error as
    // the sign of that.
    if (type) *type = valueType;
    if (required)
      *required = isText(valueType) && needed ? static_cast<std::uint32_t>(convertedText(aside.data(), needed, valueType).size())
                                              : needed;
    return true;
  }
  if (isText(valueType) && needed) {
    // Converted into a separate string, then copied back cut to the caller's size. 700 accented
    // letters arrive as 701 bytes and become 1401: a 1024-byte buffer gets the first 1024, and
    // needed still says 1401, which is how the caller notices the cut.
    std::string converted = convertedText(buffer, needed, valueType);
    std::uint32_t n = std::min<std::uint32_t>(size, static_cast<std::uint32_t>(converted.size()));
    std::memcpy(buffer, converted.data(), n);
    if (n < size) buffer[n] = 0;
    needed = static_cast<std::uint32_t>(converted.size());
  }
  if (const char* line = typeLine(valueType))
    debugPrint("%s", line);
  else
    debugPrint("PropertyRegDataType is something else(%d)\n", static_cast<int>(valueType));
  if (required)
    debugPrint("RequiredSize is %u\n", needed);
  else
    debugPrint("RequiredSize is NULL\n");
  if (type) *type = valueType;
  if (required) *required = needed;
  return true;
}

std::optional<std::string> getDeviceRegistryPropertyBuffer(const platform::DeviceInfoSet* set,
                                                           const platform::DeviceInfoData& data, std::uint32_t code) {
  std::vector<std::uint8_t> buffer(1024, 0);
  std::uint32_t type = 0, required = 0;
  int error = 0;
  if (!readDeviceRegistryProperty(set, data, code, &type, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                  &required, &error))
    return std::nullopt;
  // A text that fitted as read may not fit once made UTF-8: its required size is then past the buffer.
  if (error == platform::setupErrorInsufficientBuffer || error == errorMoreData || required > buffer.size()) {
    // One byte more than required, so a converted text is followed by a spare NUL.
    buffer.assign(required + 1, 0);
    // The read can answer true with an error still set, meaning the value did not fit this time
    // either; that counts as unreadable, and there is no third attempt.
    if (!readDeviceRegistryProperty(set, data, code, &type, buffer.data(), static_cast<std::uint32_t>(buffer.size()),
                                    &required, &error) ||
        error)
      return std::nullopt;
  }
  // A text's size counts its terminator; other values are their bytes.
  std::size_t length = std::min<std::size_t>(buffer.size(), isText(type) ? (required ? required - 1 : 0) : required);
  std::string text(reinterpret_cast<const char*>(buffer.data()), length);
  // The end NULs go first, or they would turn into trailing line feeds: "A\0B\0" becomes "A\0B"
  // and then "A\nB".
  if (type == platform::regMultiSz) {
    while (!text.empty() && text.back() == '\0') text.pop_back();
    std::replace(text.begin(), text.end(), '\0', '\n');
  } else if (isText(type)) {
    text = text.c_str();
  }
  return text;
}
