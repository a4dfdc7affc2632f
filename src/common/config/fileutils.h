// Finding the system's own files, testing and listing files and directories, the write directory, the
// default language and text formatting. Nothing here throws: failures show as false, empty text or an
// empty list.
#pragma once

#include <cstdarg>
#include <list>
#include <string>

std::string findExecutablePath(const std::string& programName);
std::string getExecutableDirectory();
std::string getExecutableFileName();
// The test-component host program beside the agent.
std::string getHostProgramPath();
std::string getWriteDirectory();
// What getWriteDirectory caches: the system's write directory (platform::currentWriteDirectory).
std::string resolveWriteDirectory();
// A file the system writes and an installation may ship: the write directory's when anything stands there
// (a link, a FIFO or a directory there is refused by its reader with its name, never hidden by the
// shipped copy), else the one in the programs' directory.
std::string writtenOrShippedFile(const std::string& name, const std::string& writeDirectory,
                                 const std::string& programsDirectory);
// The same in this process's write directory (as it is now) and its own directory.
std::string writtenOrShippedFile(const std::string& name);
// Whether a file of that name in the write directory is one of the programs' own (a log or record of the
// agent, a scheduled job's command, a component's state file, a version stamp), whose place neither a
// survey nor a file named to a test ever takes.
bool isAgentOwnFileName(const std::string& name);
// Whether a folder of that name in the write directory is one the programs keep their own files in
// (locks, the machine state, process records, schema copies).
bool isAgentOwnFolderName(const std::string& name);
// The one helper that puts a directory and a name together.
std::string joinPath(const std::string& directory, const std::string& name);

bool fileExists(const std::string& path);
bool isReadableFile(const std::string& path);
bool directoryExists(const std::string& path);
bool deleteFile(const std::string& path);
void createDir(const std::string& path);
void changeDir(const std::string& path);
std::list<std::string> findFiles(const std::string& pattern);
void lockWholeFile(int descriptor);
void unlockWholeFile(int descriptor);

// The language of the first of LC_ALL, LC_MESSAGES and LANG that is set and not empty (the one that
// decides the messages' locale): its code before "_", "." or "@" when that is "de", "en", "es", "fr",
// "it" or "ja"; else (C, POSIX, anything else, nothing set) the default.
std::string getSystemLanguage(const std::string& defaultLanguage);
void sleepMilliseconds(unsigned long milliseconds);
std::string formatString(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string formatStringV(const char* format, va_list args) __attribute__((format(printf, 1, 0)));

// Abstract directory listing.
class Dir {
 public:
  virtual ~Dir() = default;
  virtual bool hasNext() = 0;
  virtual std::string next() = 0;
  // A new listing owned by the caller.
  static Dir* Open(const std::string& path);
};
