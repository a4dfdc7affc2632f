// Files and directories, as the system needs them. Nothing here throws: failures show as false or empty.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The path separator of this platform.
inline constexpr char pathSeparator = '/';

// Joins a directory and a name with exactly one separator between them.
std::string joinPath(const std::string& directory, const std::string& name);

// A regular file (or anything but a directory) that can be opened for reading.
bool fileExists(const std::string& path);
bool isReadableFile(const std::string& path);
bool directoryExists(const std::string& path);
bool removeFile(const std::string& path);
// One level; true when the directory exists afterwards.
bool makeDirectory(const std::string& path);
// Every missing level; true when the directory exists afterwards.
bool makeDirectories(const std::string& path);
bool changeDirectory(const std::string& path);
std::string currentDirectory();
// The canonical absolute path, or empty when the path does not exist.
std::string realPath(const std::string& path);
// An absolute path without resolving links (relative names are taken from the current directory).
std::string absolutePath(const std::string& path);

struct DirectoryEntry {
  std::string name;
  bool isDirectory = false;
};
// Every entry of the directory, "." and ".." included, in the order the system returns them.
std::vector<DirectoryEntry> listDirectory(const std::string& directory);
// The names (no directory part) of the non-directory entries matching a pattern such as "dir/*.xml";
// wildcards are allowed in the last component only.
std::vector<std::string> findFiles(const std::string& pattern);

bool readFile(const std::string& path, std::string& content);
// Writes through a temporary file in the same directory and renames it over the target, so a reader
// never sees half a file. The file gets the given permission bits.
bool writeFileAtomic(const std::string& path, const std::string& content, unsigned int mode = 0644);

// Advisory whole-file locks on an open descriptor; blocking.
void lockWholeFile(int descriptor);
void unlockWholeFile(int descriptor);

}  // namespace platform
