// The simulated machine: where its description lies and where its mutable state is kept. Only file
// mechanics live here; reading the description's XML is the job of the layer above (vm/hardware/machine.h).
//
// A machine description is a directory holding machine.xml and the blobs it names. OSTRELMACHINE names
// it; without it the programs use machine/ beside the executable. A relative OSTRELMACHINE is made
// absolute when the program starts, before anything changes the current directory.
//
// What a command changes on the machine (a cleared log, a written NVRAM, a disk's blocks) must be seen
// by the next process, and the description itself is never written: such state lives in
// <write directory>/machine-state/, one file per item, replaced atomically under one named lock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/fs.h"

namespace platform {

// The description's directory, absolute; fixed for the life of the process.
std::string machineDirectory();
// A file of the description by its name relative to the directory. Names that would leave the
// directory (absolute, or with a ".." step) give an empty path.
std::string machineFilePath(const std::string& name);
// The whole file; false when the name is refused or the file cannot be read.
bool readMachineFile(const std::string& name, std::string& content);

// The directory everything the programs write goes to, never the programs' own: OSTRELWRITEDIR made
// absolute (one trailing separator dropped), whether or not it exists yet, so a setting that names no
// directory fails the writes with its own name; unset or empty, defaultWriteDirectory. Read on every
// call, so each process (and test) sees its own.
std::string currentWriteDirectory();
inline constexpr const char* defaultWriteDirectory = "/var/lib/ostrel";
// At a program's start, before it changes its current directory: makes a relative OSTRELWRITEDIR
// absolute (for this process and its children), makes the default write directory when it is the one
// and missing (0755, never through a link), and says what is wrong when the write directory cannot be
// used; empty when it can.
std::string prepareWriteDirectory();
// The state directory under a write directory.
std::string machineStateDirectory(const std::string& writeDirectory);
// Why something that stands at the state directory's name holds no state (a link, anything but a
// directory), for the run's verdict; empty for a directory or nothing there.
std::string machineStateDirectoryRefusal(const std::string& writeDirectory);
// The largest state item read; a larger one is refused before it is read.
inline constexpr std::size_t maxStateItemBytes = 16u << 20;
// One state item (a plain file name, no directory part). Reading a missing item gives false with
// `refusal` left empty; an item that is there but cannot be read (too large, a link, not a regular
// file) gives false with `refusal` (when given) naming the file and why.
bool readMachineState(const std::string& writeDirectory, const std::string& item, std::string& content,
                      std::string* refusal = nullptr);
// The same for an item a process keeps once read: `held` holds the file read last, and the item is
// read again only when it has been replaced since.
enum class StateRead { Unchanged, Read, Missing, Refused };
StateRead readMachineStateAgain(const std::string& writeDirectory, const std::string& item, HeldFile& held,
                                std::string& content, std::string* refusal = nullptr);
// The version of the state directory's items (platform/files/directory_watch.h): while it stays, no item
// was replaced, made or removed, so an item kept once read needs no new look.
std::uint64_t machineStateVersion(const std::string& writeDirectory);
// While one lives on this thread, the version is asked of the system once and that answer stands: the
// several looks of one device request (its medium, its blocks) cost one lookup. What another process
// changes meanwhile is seen by the next request, as if it came after this one. A state write of this
// thread, and `forgetStateVersion` (a writer that has just taken the machine-state lock), end the
// answer, so the next look asks again.
class StateVersionScope {
 public:
  StateVersionScope();
  ~StateVersionScope();
  StateVersionScope(const StateVersionScope&) = delete;
  StateVersionScope& operator=(const StateVersionScope&) = delete;

 private:
  bool outer_;
};
void forgetStateVersion();
// A batch of requests (the accesses of one pass of a test). While one lives on this thread, the
// version is asked of the system at the batch's first look and then only when the state's generation
// moved: a counter in the write directory's lock directory that every change under the machine-state
// lock bumps (`bumpStateGeneration`), read from a shared mapping without a system call. So a change
// another process makes through the machine state is seen by the next request as before; an item
// changed by hand, not through it, is seen by the next batch. Where the counter cannot be mapped every
// look asks, as outside a batch.
class StateBatchScope {
 public:
  StateBatchScope();
  ~StateBatchScope();
  StateBatchScope(const StateBatchScope&) = delete;
  StateBatchScope& operator=(const StateBatchScope&) = delete;

 private:
  bool outer_;
};
// Called by a writer that changed items of the write directory's state while it holds the
// machine-state lock, before it lets go.
void bumpStateGeneration(const std::string& writeDirectory);
// The non-empty lines of an item of the current write directory; none when it is missing or unreadable.
std::vector<std::string> machineStateLines(const std::string& item);
// Read-modify-write of one item under the machine-state lock. `change` receives the current content
// (empty and `exists` false for a new item) and returns false to leave the item as it is. The new
// content replaces the file atomically (a link in its place is replaced, never followed). False when the
// lock or the write fails, the item is there but cannot be read, or the name is refused. With `sync`
// false the new file is not synced (an item changed on every command, which need outlive only its writer).
bool updateMachineState(const std::string& writeDirectory, const std::string& item,
                        const std::function<bool(std::string& content, bool exists)>& change, bool sync = true);
// The same, the new content synced only when `durable` says so of it: one that reads as the missing item
// does (or as an empty one, what a crash may leave of a file not synced) loses nothing with the file.
bool updateMachineState(const std::string& writeDirectory, const std::string& item,
                        const std::function<bool(std::string& content, bool exists)>& change,
                        const std::function<bool(const std::string& content)>& durable);

// State items hold one value per line (and, with `tabs`, one per tab-separated field): backslash,
// newline and carriage return (and tab) are written as backslash escapes. Unescaping with the same
// `tabs` gives the text back; any other escaped character stands for itself.
std::string escapeStateText(const std::string& text, bool tabs);
std::string unescapeStateText(const std::string& text, bool tabs);

// Bytes a state item keeps as hexadecimal digits, two per byte (lower case); reading takes either case
// and refuses an odd length or anything but digits, so a damaged item is refused whole.
std::string stateHexText(const std::uint8_t* bytes, std::size_t count);
bool parseStateHexText(const std::string& text, std::vector<std::uint8_t>& bytes);

}  // namespace platform
