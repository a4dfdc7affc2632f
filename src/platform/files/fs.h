// Files and directories, as the system needs them. Nothing here throws: failures show as false or empty.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

namespace platform {

// The path separator of this platform.
inline constexpr char pathSeparator = '/';

// Joins a directory and a name with exactly one separator between them.
std::string joinPath(const std::string& directory, const std::string& name);
// Whether one of the path's steps is "..".
bool hasParentStep(const std::string& path);

// A regular file that can be opened for reading. A FIFO or a device is none, and the check never waits.
bool fileExists(const std::string& path);
bool isReadableFile(const std::string& path);
bool directoryExists(const std::string& path);
// A symbolic link at the last step of the path (whatever it points to, or nothing).
bool isSymbolicLink(const std::string& path);
// Any entry at all at the path, a dangling link included.
bool entryExists(const std::string& path);
bool removeFile(const std::string& path);
// A damaged file of the programs' own kept whole beside its name as "<path>.bad" (one kept there before
// replaced), so that the name is free for a new one; false when it could not be moved.
bool keepDamagedAside(const std::string& path);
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

// The largest configuration file, machine description or command the system reads whole: files from
// outside.
inline constexpr std::size_t maxDocumentBytes = 16u * 1024u * 1024u;

// Files and records the system wrote itself (results, surveys, process records, test logs) grow with the
// machine they describe, so their limit is sized to the machine: the setting names megabytes; without
// it, a quarter of the physical memory, never less than 1 GB.
inline constexpr const char* ownFileLimitSetting = "OSTRELOWNFILELIMIT";
std::size_t ownFileLimit();

struct ReadLimits {
  // A longer file is refused, not cut.
  std::size_t maxBytes = static_cast<std::size_t>(-1);
  // False refuses a link at the last step of the path (files that whoever writes the write
  // directory could plant).
  bool followLinks = true;
  // The setting that sets `maxBytes`, for the refusal's text; none for the fixed limit of outside files.
  const char* setting = nullptr;
};
// The limits of a file the system wrote itself: `ownFileLimit`, and never through a link.
ReadLimits ownFileReadLimits();
// The whole of a regular file. Anything else (a FIFO, a device, a directory) is refused without
// waiting, and so is a file longer than the limit; errno tells why (EFBIG for the limit).
bool readFile(const std::string& path, std::string& content, const ReadLimits& limits = {});
// A file read whole and then held open: while it is held no other file can take its identity, so
// `sameAs` tells without reading whether a path still names the very file read (a file replaced
// through `writeFileAtomic` is a new one).
class HeldFile {
 public:
  HeldFile() = default;
  ~HeldFile();
  HeldFile(const HeldFile&) = delete;
  HeldFile& operator=(const HeldFile&) = delete;
  // As `readFile`; on success the file is held in place of the one held before, else nothing is held.
  bool read(const std::string& path, std::string& content, const ReadLimits& limits = {});
  bool sameAs(const std::string& path, bool followLinks = true) const;
  void release();

 private:
  int fd_ = -1;
};
// Why the last `readFile` of this thread failed, in words ("not a regular file", "17000000 bytes, larger
// than its size limit of 16777216 bytes ...", a link refused or the system's own text). A refusal by size
// names the size, the limit and the setting that sets it.
std::string readRefusalText();
// The words of a refusal by size: "N bytes, larger than its size limit of L bytes (the setting S, in
// megabytes)"; a size of 0 is more than the limit, however much.
std::string sizeRefusalText(std::uint64_t size, std::size_t limit, const char* setting);
// Up to `length` bytes of a regular file from `offset` on; fewer at its end.
bool readFileRange(const std::string& path, std::uint64_t offset, std::size_t length, std::string& content);
// The length of a regular file, or -1.
std::int64_t regularFileSize(const std::string& path);
// What tells one regular file, or one state of it, from another without reading it: device, file
// number, length and modification time, as text; empty when it is no regular file or cannot be looked at.
// A file replaced whole (writeFileAtomic) always gets a new one.
std::string fileFingerprint(const std::string& path);
// The same fingerprint of a file that has settled: empty also while the file was changed less than two
// seconds ago (or is stamped later than now), when a change to come could leave the same time (the clock
// that stamps files moves in steps of milliseconds).
std::string settledFileFingerprint(const std::string& path);

// Opens for writing. Whoever can create a name beside the file must not steer the write: a link at the
// last step is never followed, only a regular file is written, and a new file is created exclusively
// with exactly the given mode. An existing file keeps its mode and group.
enum class WriteOpen {
  createNew,  // fails (EEXIST) when the name exists
  replace,    // an existing file is emptied, a missing one created
  append,     // written at the end; created when missing
};
// A descriptor (close-on-exec) or -1 with errno set.
int openForWriting(const std::string& path, WriteOpen how, unsigned int mode = 0600);
void closeFile(int descriptor);
// All of the bytes at the descriptor's position (the end, for an append), or false with errno; an
// append that stops part-way is taken back while the file still ends where it left it.
bool writeToDescriptor(int descriptor, const std::string& data);
// The whole text written at once through `openForWriting`; a file it created (createNew) and could not
// write whole is removed again, and an append that stopped part-way is taken back.
bool writeFile(const std::string& path, const std::string& content, WriteOpen how, unsigned int mode = 0600);
// Writes through a temporary file in the same directory ("<file>.tmp.<pid>.<random>", created
// exclusively) and renames it over the target, so a reader never sees half a file. A new file gets the
// given permission bits; a replaced one keeps its mode and group. Temporaries of the same file left by
// writers that no longer run are removed. The data reaches the disk before the rename unless `sync` is
// false (a file that need only outlive its writer, not the machine: the page cache keeps it).
bool writeFileAtomic(const std::string& path, const std::string& content, unsigned int mode = 0600, bool sync = true);
// The same for a content made in pieces, which need not be held whole: `produce` hands each piece to the
// writer it gets, which answers false once a write failed. The file is replaced when `produce` returns
// and every piece was written; else it stays as it was and the temporary is removed.
using PieceWriter = std::function<bool(const std::string&)>;
bool writeFileAtomicInPieces(const std::string& path, const std::function<void(const PieceWriter&)>& produce,
                             unsigned int mode = 0600, bool sync = true);
// Removes the temporaries of the file ("<file>.tmp.<pid>[.<anything>]") whose writers no longer run: what
// a writer killed part-way left. The writes above do so themselves; a file written seldom needs it sooner.
// `goneWriter`: a writer the caller knows has ended though its id runs (another program took it over).
void removeAbandonedTemporaries(const std::string& path, std::uint32_t goneWriter = 0);
// Replaces several files as writeFileAtomic does, all of them or none: every content is on disk beside its
// file before the first rename, so a writer that fails or dies while writing leaves the old files as a
// set. On failure `failed` gets the index of the file that failed, with errno.
bool writeFilesAtomic(const std::vector<std::pair<std::string, std::string>>& files, unsigned int mode = 0600,
                      std::size_t* failed = nullptr);
// Sets the permission bits of a regular file the system keeps, on the file itself: a link there is
// refused, never followed, as is anything but a regular file; false with the reason in `error`.
bool changeOwnFileMode(const std::string& path, unsigned int mode, std::string* error = nullptr);
// A directory the system keeps its own files in (one level): created 0755 when missing; a link or
// anything but a directory there is refused with the reason in `error`.
bool makeOwnDirectory(const std::string& path, std::string* error = nullptr);
// The same test of a directory that is there already, made before its files are read or removed: false,
// with the reason, for a link, for anything but a directory and for nothing at all.
bool isOwnDirectory(const std::string& path, std::string* error = nullptr);
// A new owner-only directory with an unpredictable name ("<prefix>XXXXXX") inside `parent`; empty when
// none could be made. Removed again with removeEmptyDirectory once its files are gone.
std::string makePrivateDirectory(const std::string& parent, const std::string& prefix);
bool removeEmptyDirectory(const std::string& path);

// A file read and written by position, kept open (a simulated disk's media and the blocks written to
// it). `read` follows links and takes the file as it is; `update` and `create` open it for reading and
// writing without following a link at the last step, `create` exclusively with mode 0600. Anything but
// a regular file is refused without waiting (errno EINVAL, EISDIR or ELOOP).
class PositionedFile {
 public:
  enum class Open { read, update, create };
  PositionedFile() = default;
  ~PositionedFile();
  PositionedFile(const PositionedFile&) = delete;
  PositionedFile& operator=(const PositionedFile&) = delete;
  bool open(const std::string& path, Open how);
  void close();
  bool isOpen() const { return fd_ >= 0; }
  // Up to `size` bytes from `offset` on (fewer at the end of the file), or -1.
  std::int64_t readAt(std::uint64_t offset, void* data, std::size_t size) const;
  // Reads of the file's bytes as long as it is now come from a read-only mapping of them, without a
  // system call; what lies past them is read as before. A read of a page that someone cut off since
  // (the file truncated under it) fails with EIO. False when it cannot be mapped (reads then go on as
  // before).
  bool mapForReading();
  // A shared read-write view of the file's first `size` bytes (made that long, zeros, when shorter),
  // their room taken first, so a write through it never faults on a full file system; null when it
  // cannot be made. It lives until the file is closed.
  void* mapForUpdate(std::size_t size);
  // All of `size` bytes, or false with errno (ENOSPC, EFBIG ...).
  bool writeAt(std::uint64_t offset, const void* data, std::size_t size);
  // The range reads as zeros again and its room is given back; false where the file system cannot.
  bool punchHole(std::uint64_t offset, std::uint64_t size);
  // Every byte of the range has its room already (no hole, not past the end): a write there takes none.
  bool allocated(std::uint64_t offset, std::uint64_t size) const;
  // The path names this very file still (a link is not followed).
  bool sameAs(const std::string& path) const;

 private:
  int fd_ = -1;
  const char* mapped_ = nullptr;
  std::uint64_t mappedSize_ = 0;
};
// Runs `touch(context)` on the pages of a shared file mapping that another process may cut short: true
// when it ran through, false when a page it touched had been cut off (the file truncated under it),
// where the process would otherwise end. `touch` only copies or loads: what it was doing is abandoned.
bool touchMapping(void (*touch)(void*), void* context);
template <typename Touch>
bool touchMapping(Touch&& touch) {
  return touchMapping([](void* context) { (*static_cast<std::remove_reference_t<Touch>*>(context))(); }, &touch);
}
// Whether this process's file-size limit lets a file reach `end` bytes.
bool fileSizeAllowed(std::uint64_t end);
// How many bytes a file may still grow by: the room its file system leaves this process, at most what
// the process's file-size limit leaves past the file's end (the file itself may not exist yet).
std::uint64_t roomToGrow(const std::string& path);
// The file system holding a path's directory (the path itself may not exist yet): its size and the room
// it leaves an unprivileged writer, in bytes; false when it cannot be asked.
struct FileSystemSpace {
  std::uint64_t size = 0;
  std::uint64_t free = 0;
};
bool fileSystemSpace(const std::string& path, FileSystemSpace& space);
// Where that file system is mounted: the last directory up from the path's on the same device.
std::string fileSystemMountPoint(const std::string& path);

// A write beyond the process's file-size limit fails with EFBIG instead of ending the process.
void letOversizedWritesFail();

// Advisory whole-file locks on an open descriptor; blocking.
void lockWholeFile(int descriptor);
void unlockWholeFile(int descriptor);

}  // namespace platform
