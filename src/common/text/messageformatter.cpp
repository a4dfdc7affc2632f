/*
 * Copies the format text from left to right in one pass, so the texts put in are not themselves
 * searched for placeholders or backslashes.
 */
#include "common/text/messageformatter.h"

#include <exception>

#include "common/text/stringutils.h"

std::string MessageFormatter::format(const std::string* args, int count) const {
  std::string result;
  const std::size_t size = format_.size();
  for (std::size_t at = 0; at < size; ++at) {
    const char c = format_[at];
    if (c == '\\') {
      if (at + 1 < size) result += format_[++at];
      continue;
    }
    if (c == '{') {
      const std::size_t close = format_.find('}', at + 1);
      if (close != std::string::npos) {
        const std::string content = trimString(format_.substr(at + 1, close - at - 1));
        try {
          const std::int32_t n = parselong(content, 10);
          if (args && n >= 0 && n < count) {
            result += args[n];
            at = close;
            continue;
          }
        } catch (const std::exception&) {
          // Not a number: the brace is text.
        }
      }
    }
    // Just the one character is copied, and the scan goes on right behind it: in "{{0}}" the
    // content "{0" fails to parse, the first brace is copied, then "{0}" is replaced.
    result += c;
  }
  return result;
}
