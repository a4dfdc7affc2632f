// Allocators hand the legacy framework the memory it tests, one chunk at a time: Open once, then for
// every chunk AllocateChunk and ReleaseChunk, then Close. Positions are positions in the range as Open
// left it; only the address AllocateChunk returns may be touched, and only until ReleaseChunk.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "common/streams/persistent.h"
#include "vm/hardware/rombuffer.h"

namespace platform {
class PhysicalPageSet;
}

class Allocator : public Persistent {
 public:
  ~Allocator() override;
  int32_t GetStreamVersion() const override { return 0; }
  // No allocator keeps anything in a stream: one restored starts closed.
  void Serialize(ptstream&, bool, int32_t) override {}
  virtual void* AllocateChunk(std::uint64_t position, std::uint64_t length) = 0;
  virtual void ReleaseChunk() = 0;
  // Releases the chunk for good: the run allocates it no more, so what was written to it may go with
  // it, and allocating it again gives nothing.
  virtual void RetireChunk() { ReleaseChunk(); }
  virtual void Open(std::uint64_t& start, std::uint64_t& end, std::uint64_t& chunkSize, std::uint64_t& chunkCount);
  virtual void Close();
  virtual bool CheckRange(std::uint64_t address, std::uint64_t length);
  virtual bool IsChunkIntact();
  virtual void DumpState();
  // The bytes held locked in memory for the run (0: none are).
  virtual std::uint64_t LockedBytes() const { return 0; }
  // The bytes of the range Open left that the run may test.
  virtual std::uint64_t GrantedBytes(std::uint64_t start, std::uint64_t end) const { return end - start; }

  // The last diagnostic message, copied into the details log after a failure.
  std::string message;
};

// Switches the right to lock pages in memory on or off: 1 when the process holds it, else 0.
int EnableLockMemoryPrivilege(bool enable);

// Locked physical pages taken once per run, mapped chunk by chunk into one reserved window.
class WindowsUserSpaceAllocator : public Allocator {
 public:
  static constexpr const char* className = "WindowsUserSpaceAllocator";
  WindowsUserSpaceAllocator();
  ~WindowsUserSpaceAllocator() override;
  void Assign(const Persistent&) override;
  const char* GetClassName() const override { return className; }
  Persistent* Clone() const override { return new WindowsUserSpaceAllocator(); }
  void Open(std::uint64_t& start, std::uint64_t& end, std::uint64_t& chunkSize, std::uint64_t& chunkCount) override;
  void* AllocateChunk(std::uint64_t position, std::uint64_t length) override;
  void ReleaseChunk() override;
  // Its pages are dropped beside the test of the next chunk, not moved back to wait for the set's end.
  void RetireChunk() override;
  void Close() override;
  void DumpState() override;
  std::uint64_t LockedBytes() const override;
  // Whole pages: a range end within a page leaves that page out.
  std::uint64_t GrantedBytes(std::uint64_t, std::uint64_t) const override { return pageCount * pageSize; }

  // The page frame numbers, one per granted page; null until Open.
  std::unique_ptr<std::uint64_t[]> pageFrames;
  std::uint64_t pageSize = 0;
  std::uint64_t chunkLength = 0;
  std::uint64_t pageCount = 0;
  void* window = nullptr;
  std::uint64_t rangeStart = 0;
  std::uint64_t rangeEnd = 0;

 private:
  std::unique_ptr<platform::PhysicalPageSet> pages_;
};

// Chunks from the general-purpose heap.
class VirtualAllocator : public Allocator {
 public:
  static constexpr const char* className = "VirtualAllocator";
  ~VirtualAllocator() override;
  void Assign(const Persistent&) override;
  const char* GetClassName() const override { return className; }
  Persistent* Clone() const override { return new VirtualAllocator(); }
  void Open(std::uint64_t& start, std::uint64_t& end, std::uint64_t& chunkSize, std::uint64_t& chunkCount) override;
  void* AllocateChunk(std::uint64_t position, std::uint64_t length) override;
  void ReleaseChunk() override;
  bool IsChunkIntact() override { return intact; }

  std::uint8_t* buffer = nullptr;
  std::uint64_t bufferLength = 0;
  bool intact = false;
};

// Maps physical memory through the kernel driver; abstract, so nothing creates one.
class WindowsKernelAllocator : public Allocator {
 public:
  WindowsKernelAllocator();
  ~WindowsKernelAllocator() override;
  void* AllocateChunk(std::uint64_t position, std::uint64_t length) override;
  void ReleaseChunk() override;

  std::unique_ptr<PhysicalMemoryRequest> request;
};
