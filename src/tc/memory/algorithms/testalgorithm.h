// One memory test algorithm: tests a block handed over by the framework and throws a MemoryError at
// the first word that does not hold what it should.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "common/streams/persistent.h"
#include "platform/memory/physical_pages.h"

class Parameter;
class ptstream;

// Every memory access of the algorithms goes through one load/store pair; production uses these
// plain ones (volatile, so every access reaches memory; byte-aligned, so the walk's unaligned
// regions are well defined). Tests give the algorithms a faulty pair instead.
// A bit the machine description holds stuck in the tested pages shows in what these loads give.
struct PlainMemoryAccess {
  typedef std::uint64_t UnalignedWord __attribute__((aligned(1)));
  typedef std::uint32_t UnalignedWord32 __attribute__((aligned(1)));
  static std::uint64_t Load(const void* address) {
    return platform::withStuckBit(address, *static_cast<const volatile UnalignedWord*>(address), 8);
  }
  static void Store(void* address, std::uint64_t value) { *static_cast<volatile UnalignedWord*>(address) = value; }
  static std::uint32_t Load32(const void* address) {
    return static_cast<std::uint32_t>(
        platform::withStuckBit(address, *static_cast<const volatile UnalignedWord32*>(address), 4));
  }
};

class TestAlgorithm : public Persistent {
 public:
  ~TestAlgorithm() override;
  int32_t GetStreamVersion() const override { return 0; }
  // No algorithm keeps anything in a stream.
  void Serialize(ptstream&, bool, int32_t) override {}
  virtual std::uint64_t Run(void* block, std::uint64_t length) = 0;
  // The parameters offered with the test; the algorithm keeps owning them.
  virtual std::vector<Parameter*> GetParameters();
  // The patterns a run writes and checks, as the test's output names them.
  virtual std::string PatternText() const { return ""; }
};

// An algorithm without data: its persistence operations, and Run as its Check over plain accesses.
template <class Derived>
class StatelessTestAlgorithm : public TestAlgorithm {
 public:
  void Assign(const Persistent&) override {}
  const char* GetClassName() const override { return Derived::className; }
  Persistent* Clone() const override { return new Derived(); }
  std::string PatternText() const override { return Derived::patterns; }
  std::uint64_t Run(void* block, std::uint64_t length) override {
    PlainMemoryAccess memory;
    return Derived::Check(memory, block, length);
  }
};

// The word at byte offset `offset` of the block.
inline std::uint8_t* WordAt(void* block, std::uint64_t offset) { return static_cast<std::uint8_t*>(block) + offset; }
