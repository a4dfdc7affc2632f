// Named shared memory that lives as long as some process holds it open.
//
// Each holder keeps a shared flock on the object; the holder that closes it last (the one that can take
// the lock exclusively) unlinks the name, so an object never outlives its processes. An object that no
// process holds any more (its holders were killed) counts as gone: it is removed when it is next looked
// for. The object's size only grows, with posix_fallocate, so a full /dev/shm is an error and never a
// SIGBUS on first touch.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

class SharedMemory {
 public:
  SharedMemory() = default;
  ~SharedMemory();
  SharedMemory(const SharedMemory&) = delete;
  SharedMemory& operator=(const SharedMemory&) = delete;

  // Opens the object of that name (no "/" in it), creating it with initialSize bytes when none exists.
  // An existing, live object is opened as it is, like a second creator of a Windows mapping. The object
  // may grow up to reservedSize bytes. False (and `lastError`) on failure.
  bool create(const std::string& name, std::uint64_t reservedSize, std::uint64_t initialSize);
  // Opens an existing object; false with an empty `lastError` when none exists. An object that nobody
  // holds is stale and removed, unless the caller knows it is left for a process still to open it
  // (`Unheld::keep`).
  // `foundUnheld`, when given, tells whether nobody held the object when it was opened (with
  // `Unheld::keep`): then it is stale or still to be taken up, which the caller may have to tell apart.
  enum class Unheld { remove, keep };
  bool open(const std::string& name, std::uint64_t reservedSize, Unheld unheld = Unheld::remove,
            bool* foundUnheld = nullptr);
  // True when a live object of that name exists; an unheld one counts, and stays, with `Unheld::keep`.
  static bool exists(const std::string& name, Unheld unheld = Unheld::remove);
  // True when the process has a descriptor open on the object of that name (the object itself, not
  // one made later under the name).
  static bool heldByProcess(const std::string& name, std::uint32_t pid);
  // Lets go of the object; the last holder removes it unless told to leave it for a process that is
  // still to open it.
  void close(bool removeWhenLast = true);
  // The same, with the choice made only when this is the last holder, and while no other process can
  // open the object: `removeWhenLast` may read it.
  template <typename Choice>
  void closeChoosing(Choice&& removeWhenLast) {
    if (fd_ < 0) return;
    const bool last = becomeSoleHolder();
    finishClose(last && removeWhenLast());
  }
  // The names of the objects that begin with the prefix, live or not.
  static std::vector<std::string> list(const std::string& prefix);
  // Takes an object that no process holds any more (its holders were killed) for reading what it
  // kept: it stays locked against every other holder until `discard`. False when there is no such
  // object or someone still holds it.
  bool claimStale(const std::string& name, std::uint64_t reservedSize);
  // Removes the name of a claimed object and lets go of it.
  void discard();
  // Removes the object's name while this holder keeps it open: nobody can open it any more, and an
  // object made under the same name later is another one.
  void removeName();

  bool isOpen() const { return fd_ >= 0; }
  const std::string& name() const { return name_; }
  std::uint64_t reservedSize() const { return reserved_; }
  // The current size of the object, 0 when it cannot be read.
  std::uint64_t size() const;
  // Makes the object at least `size` bytes long; fails beyond the reserved size or when the backing
  // store is full.
  bool grow(std::uint64_t size);
  // A read-write view of the first `length` bytes, or nullptr when they are not all backed.
  void* map(std::uint64_t length);
  // The same view, but what this process writes into it stays its own (copied a page at a time).
  void* mapCopy(std::uint64_t length);
  static void unmap(void* address, std::uint64_t length);
  // Lets the whole pages of a copy view between `from` and `to` leave this process's resident set: read
  // again, they come back from the object as it stands. Only for pages this process never wrote, whose
  // own copy would be lost.
  static void releaseUnwrittenPages(const void* from, const void* to);
  // Copies bytes from the object, which a shorter object cuts short: the count copied, 0 on failure. No
  // view is made, so nothing another process does to the object can fault this one.
  std::size_t read(std::uint64_t offset, void* buffer, std::size_t length);
  // Writes bytes into the object; false (and `lastError`) beyond its current size, which only `grow` changes.
  bool write(std::uint64_t offset, const void* bytes, std::size_t length);

  const std::string& lastError() const { return error_; }

 private:
  bool openObject(const std::string& name, std::uint64_t reservedSize, bool createIt, Unheld unheld,
                  std::uint64_t initialSize, bool* foundUnheld);
  void fail(int code);
  void* mapWith(std::uint64_t length, int sharing);
  // Takes the object exclusively when no other process holds it.
  bool becomeSoleHolder();
  void finishClose(bool removeName);

  std::string name_;
  std::uint64_t reserved_ = 0;
  int fd_ = -1;
  std::string error_;
};

}  // namespace platform
