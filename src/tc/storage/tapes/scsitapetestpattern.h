// A buffer of whole 512-byte blocks for a tape transfer's test pattern, and the tape insert test.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "common/streams/persistent.h"
#include "tc/framework/run/test.h"

class ScsiTapeTestPattern : public Persistent {
 public:
  static constexpr std::int32_t blockSize = 512;
  // The largest pattern a stream may bring back; a longer count is a damaged record.
  static constexpr std::int32_t maxBlocks = 65536;

  explicit ScsiTapeTestPattern(std::uint32_t size = 0);
  // Takes the source's buffer contents, never its storage.
  ScsiTapeTestPattern(const ScsiTapeTestPattern& other);
  ScsiTapeTestPattern& operator=(const ScsiTapeTestPattern&) = delete;
  ~ScsiTapeTestPattern() override { Release(); }

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ScsiTapeTestPattern"; }
  ScsiTapeTestPattern* Clone() const override { return new ScsiTapeTestPattern(*this); }

  virtual std::uint8_t* Allocate(std::uint32_t size);
  virtual void Free(std::uint8_t* memory, std::uint32_t size);
  virtual void CopyBytes(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t length);
  virtual std::uint32_t PagesFor(std::uint32_t bytes);

  // Whole blocks of size (the rest dropped), filled from the pattern block when fill is not 0.
  std::int32_t Resize(std::uint32_t size, std::int32_t fill);
  void Release();

  std::int32_t GetFillValue() const { return fillValue; }
  std::int32_t GetBlockCount() const { return blockCount; }
  std::int32_t GetAllocatedSize() const { return allocatedSize; }
  std::uint32_t GetRequestedSize() const { return requestedSize; }
  const std::uint8_t* GetBuffer() const { return buffer; }

 private:
  std::int32_t fillValue = 0;
  std::int32_t blockCount = 0;
  std::uint8_t* buffer = nullptr;
  std::int32_t allocatedSize = 0;
  std::uint32_t requestedSize = 0;
};

// Known to the component as a class; no discovery puts it on a device, and it passes at once.
class ScsiInsertTapeTest : public Test {
 public:
  ScsiInsertTapeTest() : ScsiInsertTapeTest("", nullptr) {}
  ScsiInsertTapeTest(const std::string& name, Device* device);
  ScsiInsertTapeTest(const ScsiInsertTapeTest& other) : Test(other) {}

  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ScsiInsertTapeTest"; }
  Persistent* Clone() const override { return new ScsiInsertTapeTest(*this); }
  // The catalog entry, its retries defaulting to 0.
  std::string ToXml() override;
  bool DoRun(XmlObject&) override { return true; }
};
