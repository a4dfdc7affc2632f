/*
 * Gathers the file, directory, language and formatting helpers used by the rest of the program,
 * many of them plain forwards to the platform layer. The lookups for programs and shipped files
 * start from the directory of the running executable, which is worked out anew on each call. The
 * write directory comes in two forms: getWriteDirectory keeps its first answer, while
 * resolveWriteDirectory and the two-directory lookup ask for the current one.
 */
#include "common/config/fileutils.h"

#include <cctype>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

#include "common/windows/windowsdir.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/os/env.h"
#include "platform/process/process.h"

namespace {

bool endsWithExeNoCase(const std::string& name) {
  auto dot = name.find('.');
  if (dot == std::string::npos) return false;
  std::string ext = name.substr(dot);
  // Through unsigned char, since tolower is undefined for negative values other than EOF.
  for (auto& c : ext) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return ext == ".exe";
}

// A name with a slash is tested only as the path it is and comes back absolute. A bare name is
// tried in the executable's directory, then the current one, then along PATH, and the first hit
// wins, so a program installed beside this one comes before a namesake in PATH. Empty when nothing
// is found.
std::string searchFor(const std::string& name) {
  if (name.find('/') != std::string::npos) return platform::fileExists(name) ? platform::absolutePath(name) : "";
  std::vector<std::string> dirs{getExecutableDirectory(), platform::currentDirectory()};
  if (auto path = platform::getEnvironmentVariable("PATH")) {
    std::size_t start = 0;
    // Splits at colons and skips empty entries: "/a::/b" gives "/a" and "/b". The last entry has
    // no colon, so its end is set to the size; start then becomes size + 1, which ends the loop.
    while (start <= path->size()) {
      auto colon = path->find(':', start);
      if (colon == std::string::npos) colon = path->size();
      if (colon > start) dirs.push_back(path->substr(start, colon - start));
      start = colon + 1;
    }
  }
  for (const auto& dir : dirs) {
    std::string candidate = platform::joinPath(dir, name);
    if (platform::fileExists(candidate)) return candidate;
  }
  return {};
}

}  // namespace

std::string findExecutablePath(const std::string& programName) {
  // No name means the running program itself.
  if (programName.empty()) return platform::currentExecutablePath();
  std::string found = searchFor(programName);
  // Programs carry no ".exe" here: a name written with it is looked for without it as well.
  if (found.empty() && endsWithExeNoCase(programName))
    found = searchFor(programName.substr(0, programName.size() - 4));
  return found;
}

std::string getExecutableDirectory() {
  std::string path = platform::currentExecutablePath();
  auto slash = path.rfind(platform::pathSeparator);
  // Without a separator the whole path is returned, here and in getExecutableFileName.
  return slash == std::string::npos ? path : path.substr(0, slash);
}

std::string getExecutableFileName() {
  std::string path = platform::currentExecutablePath();
  auto slash = path.rfind(platform::pathSeparator);
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string getHostProgramPath() { return platform::joinPath(getExecutableDirectory(), "ostreltc"); }

std::string resolveWriteDirectory() { return platform::currentWriteDirectory(); }

// Later changes of the write directory do not show here; a caller that needs the current one uses
// resolveWriteDirectory.
std::string getWriteDirectory() {
  // Filled on first use (during start-up) and kept for the life of the process.
  static const std::string cache = resolveWriteDirectory();
  return cache;
}

std::string writtenOrShippedFile(const std::string& name, const std::string& writeDirectory,
                                 const std::string& programsDirectory) {
  // Tests for an entry of any kind and not for a regular file, so something unreadable in the
  // write directory still wins over the shipped copy.
  const std::string written = platform::joinPath(writeDirectory, name);
  return platform::entryExists(written) ? written : platform::joinPath(programsDirectory, name);
}

// Takes the current write directory, not the one getWriteDirectory has cached.
std::string writtenOrShippedFile(const std::string& name) {
  return writtenOrShippedFile(name, platform::currentWriteDirectory(), getExecutableDirectory());
}

// Names are compared exactly, case included, and without a directory: a path to one of these files
// does not match the list.
bool isAgentOwnFileName(const std::string& name) {
  static const char* const ownFiles[] = {
      "testlog.xml",   "errorlog.xml",   "diagnosislog.xml", "surveylog.xml", "surveydebuglog.xml",
      "ipmisellog.xml", "spdinfo.xml",   "spdclearlog.xml",  "sysmanid.xml",  "ddResult.xml",
      "act_cfg.xml",   "log.xml",        "testDependentProperties.xml", "surveycompare.left.xml",
      "surveycompare.right.xml", "dupmaclist.xml", "iml.xml"};
  // The name must be longer than the tail: "a.version" matches, ".version" alone does not.
  auto endsWith = [&](const char* tail) {
    const std::size_t n = std::char_traits<char>::length(tail);
    return name.size() > n && name.compare(name.size() - n, n, tail) == 0;
  };
  // A scheduled job's command, a component's state file ("lib<component>.so.dat"), a version stamp.
  bool own = name.rfind("schedule.", 0) == 0 || endsWith(".so.dat") || endsWith(".version");
  for (const char* file : ownFiles) own = own || name == file;
  return own;
}

bool isAgentOwnFolderName(const std::string& name) {
  return name == "locks" || name == "machine-state" || name == "processinfo" || name == "schema";
}

std::string joinPath(const std::string& directory, const std::string& name) {
  return platform::joinPath(directory, name);
}

bool fileExists(const std::string& path) { return platform::fileExists(path); }
bool isReadableFile(const std::string& path) { return platform::isReadableFile(path); }
bool directoryExists(const std::string& path) { return platform::directoryExists(path); }
bool deleteFile(const std::string& path) { return platform::removeFile(path); }
void createDir(const std::string& path) { platform::makeDirectory(path); }
void changeDir(const std::string& path) { platform::changeDirectory(path); }

std::list<std::string> findFiles(const std::string& pattern) {
  auto names = platform::findFiles(pattern);
  return {names.begin(), names.end()};
}

void lockWholeFile(int descriptor) { platform::lockWholeFile(descriptor); }
void unlockWholeFile(int descriptor) { platform::unlockWholeFile(descriptor); }

std::string getSystemLanguage(const std::string& defaultLanguage) {
  for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    auto value = platform::getEnvironmentVariable(variable);
    // A variable set to an empty text counts as not set, and the next one is asked.
    if (!value || value->empty()) continue;
    // The first one set decides, also when it names no language we know (C, POSIX).
    const std::string code = value->substr(0, value->find_first_of("_.@"));
    // "de_DE.UTF-8" is cut to "de" and returned. With LC_ALL=C and LANG=de_DE the code is "C", so
    // the default is returned and LANG is not looked at.
    for (const char* known : {"de", "en", "es", "fr", "it", "ja"})
      if (code == known) return code;
    return defaultLanguage;
  }
  return defaultLanguage;
}

void sleepMilliseconds(unsigned long milliseconds) { platform::sleepMs(milliseconds); }

std::string formatString(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string result = formatStringV(format, args);
  va_end(args);
  return result;
}

std::string formatStringV(const char* format, va_list args) {
  // vsnprintf uses up the list it is given. Each pass works on its own copy, so args is still
  // whole for the second one.
  va_list copy;
  va_copy(copy, args);
  // Most texts are short: formatted once into a buffer on the stack, twice only when longer.
  char small[256];
  // The length excludes the terminator and is that of the full text even when it was cut: 255
  // characters fit the buffer, 256 need the second pass. A negative length (a formatting error)
  // leaves the result empty.
  int length = std::vsnprintf(small, sizeof small, format, copy);
  va_end(copy);
  std::string result;
  if (length > 0 && static_cast<std::size_t>(length) < sizeof small) {
    result.assign(small, static_cast<std::size_t>(length));
  } else if (length > 0) {
    va_list again;
    va_copy(again, args);
    // One more than the length, because vsnprintf also writes a NUL; the resize below takes it off
    // again.
    result.assign(static_cast<std::size_t>(length) + 1, '\0');
    std::vsnprintf(result.data(), result.size(), format, again);
    va_end(again);
    result.resize(static_cast<std::size_t>(length));
  }
  return result;
}

// Allocated with new: the caller must delete it, which the virtual destructor allows through the
// base pointer.
Dir* Dir::Open(const std::string& path) { return new WindowsDir(path); }
