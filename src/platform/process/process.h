// The running process.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace platform {

// The agent is two programs side by side: the statically linked one that callers start, which answers
// the runs that load no library itself (started fast, as no loader maps and binds a C library for it),
// and its dynamically linked twin, the same file name with this suffix, to which it hands every other
// run. The twin is the agent in every respect: its path, as it and any other process sees it, is the
// first one's.
inline constexpr const char* libraryLoadingTwinSuffix = ".dl";
// A program path as the agent's twin is known: without the suffix.
std::string withoutTwinSuffix(std::string path);

// The absolute path of the running program (for the agent's twin, the agent's).
std::string currentExecutablePath();
// The running program's own file, the twin itself included.
std::string currentExecutableFile();
// Makes this process run the program at `path` with the same arguments, environment and open files,
// and with `input` (when given) as its whole standard input. Returns only when the program cannot be
// started, with errno set.
void handOverProcess(const std::string& path, char** argv, const std::string* input);
std::uint32_t currentProcessId();
// The process that started this one; it changes when that process ends first.
std::uint32_t parentProcessId();

// The allocator keeps blocks of up to `largeBlockBytes` in its heap and gives freed memory back to the
// system only past that much more: a process that builds, copies and frees documents of many megabytes
// (a survey, its records) then reuses the pages it touched instead of faulting in fresh ones for each.
inline constexpr std::size_t largeBlockBytes = 64u * 1024u * 1024u;
void keepFreedMemoryForReuse();

// Standard input, output or error that the caller closed keeps its number taken by the null device, opened
// the other way round: a file opened later never takes the number and with it the reply or the error
// texts, and reading or writing the stream still fails as on a closed one.
void holdClosedStandardStreams();

}  // namespace platform
