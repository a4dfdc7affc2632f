/*
 * One atomic switch, off at program start, gates printf-style output to standard error; the hex
 * dump goes through the same print call, so it is silent too while the switch is off. Masking does
 * not depend on the switch: it scans the text once, tracking whether it is inside a tag, and
 * overwrites password values in a copy, character for character, so length and positions stay as
 * in the input.
 */
#include "common/text/debugoutput.h"

#include <atomic>
#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {
std::atomic<bool> debugEnabled{false};
}

// Relaxed order is enough because the flag guards no other data; another thread may just see the
// change a little later.
void setDebugOutputEnabled(bool enabled) { debugEnabled.store(enabled, std::memory_order_relaxed); }

bool isDebugOutputEnabled() { return debugEnabled.load(std::memory_order_relaxed); }

int debugPrint(const char* format, ...) {
  if (!isDebugOutputEnabled()) return 0;
  va_list args;
  va_start(args, format);
  int count = std::vfprintf(stderr, format, args);
  va_end(args);
  std::fflush(stderr);
  return count < 0 ? 0 : count;
}

void debugHexDump(const unsigned char* bytes, std::size_t count, std::size_t bytesPerLine) {
  for (std::size_t i = 0; i < count; ++i) {
    debugPrint("%02x ", bytes[i]);
    if (bytesPerLine != 0 && (i + 1) % bytesPerLine == 0) debugPrint("\n");
  }
  debugPrint("\n");
}

namespace {
bool isNameCharacter(char c) {
  // strchr also finds the terminating NUL, so a NUL byte must be ruled out first.
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || (c != '\0' && std::strchr("_-.:", c) != nullptr);
}
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }
}  // namespace

std::string maskPasswordAttributes(const std::string& xmlText) {
  std::string shown = xmlText;
  const std::size_t size = shown.size();
  bool inTag = false;
  std::size_t i = 0;
  while (i < size) {
    const char c = shown[i];
    if (!inTag) {
      inTag = c == '<';
      ++i;
    } else if (c == '>') {
      inTag = false;
      ++i;
    } else if (c == '"' || c == '\'') {
      const std::size_t close = shown.find(c, i + 1);
      // A quoted value met without a name and "=" before it is skipped whole, so a ">" inside it
      // does not end the tag.
      i = close == std::string::npos ? size : close + 1;
    } else if (!isNameCharacter(c)) {
      ++i;
    } else {
      // An attribute: its name, blanks, "=", blanks and its quoted value.
      const std::size_t nameBegin = i;
      while (i < size && isNameCharacter(shown[i])) ++i;
      std::string name = shown.substr(nameBegin, i - nameBegin);
      std::size_t at = i;
      while (at < size && isBlank(shown[at])) ++at;
      // A name without "=", such as the element's own name, holds no value; i already stands
      // behind it, so the loop moves on.
      if (at == size || shown[at] != '=') continue;
      ++at;
      while (at < size && isBlank(shown[at])) ++at;
      if (at == size || (shown[at] != '"' && shown[at] != '\'')) {
        i = at;
        continue;
      }
      const std::size_t close = shown.find(shown[at], at + 1);
      const std::size_t end = close == std::string::npos ? size : close;
      for (char& n : name) n = static_cast<char>(std::tolower(static_cast<unsigned char>(n)));
      if (name.find("password") != std::string::npos)
        for (std::size_t v = at + 1; v < end; ++v) shown[v] = '*';
      i = end == size ? size : end + 1;
    }
  }
  return shown;
}
