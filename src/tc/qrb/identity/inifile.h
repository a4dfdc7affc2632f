// The settings file the production process shares per unit ("diaginfo.ini"): "[section]" lines and
// "key = value" lines, read and changed by these functions. Each call opens, scans and closes the file;
// a link at its name is never followed (read as no file; a write refuses it).
// A line is seen 1023 characters at a time; section and key names match exactly after trimming.
#pragma once

#include <cstdint>
#include <string>

// The value of the first key line of `key` in a section `section`, cut to bufferSize - 1 characters and
// terminated; a value that trims to nothing does not count. Without one (or without the file) the
// default, whole. Returns the count placed.
std::uint64_t ReadIniValue(const char* section, const char* key, const char* defaultValue, char* buffer,
                           std::uint32_t bufferSize, const char* path);
// The same over the file's content, read by the caller.
std::uint64_t ReadIniValueInText(const char* section, const char* key, const char* defaultValue, char* buffer,
                                 std::uint32_t bufferSize, const std::string& content);
// The trimmed value of the first such line, even an empty one; else the default.
std::string ReadIniString(const std::string& path, const std::string& section, const std::string& key,
                          const std::string& defaultValue);
// The same over the file's content, read by the caller.
std::string ReadIniStringInText(const std::string& content, const std::string& section, const std::string& key,
                                const std::string& defaultValue);
// Every key line of `key` in the section becomes key=value; without one, the line goes at the end of
// the section's first occurrence, or at the end of the file. The file is replaced whole (a temporary
// file renamed over it, its mode kept) under a lock of its own, so a reader never sees half a file and
// two writers keep both changes. False when nothing was written; the file is then as it was.
bool WriteIniValue(const char* section, const char* key, const char* value, const char* path);
// Leaves out every key line of `key` in the section; the file is rewritten only when one was there.
void RemoveIniKey(const char* path, const char* section, const char* key);
// Trims bytes that read as signed 8-bit values of at most 20h (01h-20h, and 80h-FFh) from both ends.
char* TrimBlanks(char* text);
std::string TrimBlanks(std::string text);
