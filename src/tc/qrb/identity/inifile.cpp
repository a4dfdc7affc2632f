#include "tc/qrb/identity/inifile.h"

#include <cstring>
#include <functional>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "platform/files/fs.h"

namespace {

constexpr std::size_t lineChars = 1023;

bool trimmable(char c) { return static_cast<signed char>(c) <= 0x20; }

// The text as lines of at most 1023 characters, each with its line end when it had one.
std::vector<std::string> splitLines(const std::string& content) {
  std::vector<std::string> lines;
  for (std::size_t at = 0; at < content.size();) {
    std::size_t end = content.find('\n', at);
    end = end == std::string::npos ? content.size() : end + 1;
    end = std::min(end, at + lineChars);
    lines.push_back(content.substr(at, end - at));
    at = end;
  }
  return lines;
}

// The file's lines. A link at its name is never followed: the file holds a password, and a rewrite
// would copy whatever the link leads to into it.
bool readLines(const std::string& path, std::vector<std::string>& lines) {
  std::string content;
  platform::ReadLimits limits;
  limits.maxBytes = platform::maxDocumentBytes;
  limits.followLinks = false;
  if (!platform::readFile(path, content, limits)) return false;
  lines = splitLines(content);
  return true;
}

// "[name": the characters after the bracket up to the first "]" (at least one), trimmed.
bool sectionName(const std::string& line, std::string& name) {
  if (line.size() < 2 || line[0] != '[' || line[1] == ']') return false;
  name = TrimBlanks(line.substr(1, line.find(']', 1) - 1));
  return true;
}

// "key = value": a key of at least one character before the first "=", white space after it skipped,
// a value of at least one character up to the line end; both trimmed.
bool keyLine(const std::string& line, std::string& key, std::string& value) {
  const std::size_t equals = line.find('=');
  if (equals == std::string::npos || equals == 0) return false;
  std::size_t start = equals + 1;
  while (start < line.size() && std::strchr(" \t\n\r\v\f", line[start]) && line[start]) ++start;
  const std::size_t end = line.find('\n', start);
  if (start >= line.size() || start == end) return false;
  key = TrimBlanks(line.substr(0, equals));
  value = TrimBlanks(line.substr(start, end == std::string::npos ? std::string::npos : end - start));
  return true;
}

// The scan every function shares: `visit` sees each line with whether it is a key line of the wanted
// key inside the wanted section; it returns false to stop.
void scan(const std::vector<std::string>& lines, const std::string& section, const std::string& key,
          const std::function<bool(std::size_t, bool matching, const std::string& value, bool sectionEnds)>& visit) {
  bool inside = false;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // What a line says ends at a NUL; the writers still copy the whole line.
    const std::string line = lines[i].substr(0, lines[i].find('\0'));
    const bool leaves = !line.empty() && line[0] == '[';
    const bool ended = leaves && inside;
    if (leaves) inside = false;
    std::string name, lineKey, value;
    bool matching = false;
    if (!inside) {
      if (sectionName(line, name) && name == section) inside = true;
    } else if (keyLine(line, lineKey, value) && lineKey == key) {
      matching = true;
    }
    if (!visit(i, matching, value, ended)) return;
  }
}

std::uint64_t readValue(const std::vector<std::string>& lines, const char* section, const char* key,
                        const char* defaultValue, char* buffer, std::uint32_t bufferSize) {
  std::string found;
  bool any = false;
  scan(lines, section, key, [&](std::size_t, bool matching, const std::string& value, bool) {
    if (matching && !value.empty()) {
      found = value;
      any = true;
    }
    return !any;
  });
  if (!any) {
    std::strcpy(buffer, defaultValue);
    return std::strlen(defaultValue);
  }
  const std::size_t count = std::min<std::size_t>(found.size(), bufferSize - 1);
  std::memcpy(buffer, found.data(), count);
  buffer[count] = '\0';
  return count;
}

// The lock of one settings file, by its absolute name. It is held for one read and rewrite only, and a
// holder that dies releases it, so a writer waits for it as long as it takes.
std::string lockName(const std::string& path) {
  return formatString("diaginfo-%016zx", std::hash<std::string>{}(platform::absolutePath(path)));
}

std::string joined(const std::vector<std::string>& lines) {
  std::string content;
  for (const std::string& line : lines) content += line;
  return content;
}

}  // namespace

char* TrimBlanks(char* text) {
  if (!text) return text;
  std::size_t length = std::strlen(text);
  while (length && trimmable(text[length - 1])) --length;
  std::size_t start = 0;
  while (start < length && trimmable(text[start])) ++start;
  std::memmove(text, text + start, length - start);
  text[length - start] = '\0';
  return text;
}

std::string TrimBlanks(std::string text) {
  std::size_t end = text.size();
  while (end && trimmable(text[end - 1])) --end;
  std::size_t start = 0;
  while (start < end && trimmable(text[start])) ++start;
  return text.substr(start, end - start);
}

std::uint64_t ReadIniValue(const char* section, const char* key, const char* defaultValue, char* buffer,
                           std::uint32_t bufferSize, const char* path) {
  std::vector<std::string> lines;
  readLines(path, lines);
  return readValue(lines, section, key, defaultValue, buffer, bufferSize);
}

std::uint64_t ReadIniValueInText(const char* section, const char* key, const char* defaultValue, char* buffer,
                                 std::uint32_t bufferSize, const std::string& content) {
  return readValue(splitLines(content), section, key, defaultValue, buffer, bufferSize);
}

namespace {

std::string readString(const std::vector<std::string>& lines, const std::string& section, const std::string& key,
                       const std::string& defaultValue) {
  std::string result = defaultValue;
  scan(lines, section, key, [&](std::size_t, bool matching, const std::string& value, bool) {
    if (matching) result = value;
    return !matching;
  });
  return result;
}

}  // namespace

std::string ReadIniString(const std::string& path, const std::string& section, const std::string& key,
                          const std::string& defaultValue) {
  std::vector<std::string> lines;
  return readLines(path, lines) ? readString(lines, section, key, defaultValue) : defaultValue;
}

std::string ReadIniStringInText(const std::string& content, const std::string& section, const std::string& key,
                                const std::string& defaultValue) {
  return readString(splitLines(content), section, key, defaultValue);
}

bool WriteIniValue(const char* section, const char* key, const char* value, const char* path) {
  try {
    WindowsNamedSemaphore lock(lockName(path), 0, true);
    std::vector<std::string> lines;
    if (!readLines(path, lines) && platform::entryExists(path)) {
      debugPrint("WriteIniValue: %s cannot be read: %s\n", path, platform::readRefusalText().c_str());
      return false;
    }
    const std::string entry = std::string(key) + "=" + value + "\n";
    std::string out;
    bool written = false;
    scan(lines, section, key, [&](std::size_t i, bool matching, const std::string&, bool sectionEnds) {
      if (sectionEnds && !written) {
        out += entry;
        written = true;
      }
      if (matching) {
        out += entry;
        written = true;
      } else {
        out += lines[i];
      }
      return true;
    });
    if (!written) {
      // A last line without its line end would run into the new one.
      if (!out.empty() && out.back() != '\n') out += '\n';
      out += entry;
    }
    return platform::writeFileAtomic(path, out);
  } catch (const std::exception& error) {
    debugPrint("WriteIniValue: %s\n", error.what());
    return false;
  }
}

void RemoveIniKey(const char* path, const char* section, const char* key) {
  try {
    WindowsNamedSemaphore lock(lockName(path), 0, true);
    std::vector<std::string> lines, kept;
    if (!readLines(path, lines)) return;
    scan(lines, section, key, [&](std::size_t i, bool matching, const std::string&, bool) {
      if (!matching) kept.push_back(lines[i]);
      return true;
    });
    if (kept.size() != lines.size() && !platform::writeFileAtomic(path, joined(kept)))
      debugPrint("RemoveIniKey: %s could not be rewritten\n", path);
  } catch (const std::exception& error) {
    debugPrint("RemoveIniKey: %s\n", error.what());
  }
}
