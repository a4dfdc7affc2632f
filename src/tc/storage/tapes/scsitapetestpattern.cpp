/*
 * Keeps a zero-initialized heap buffer of whole blocks together with the size once asked for, and
 * defines the insert test's entry. Resize and the loading half of Serialize both drop the old
 * buffer through Release before they allocate a new one, while copying and assignment go through
 * Resize and then copy the bytes. The fields have to agree with the buffer, because the next copy
 * takes its allocation and its copy length from the requested size.
 */
#include "tc/storage/tapes/scsitapetestpattern.h"

#include <unistd.h>

#include <cstring>
#include <new>
#include <stdexcept>

#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "tc/storage/tests/storagetests.h"

namespace {
// The same block for every fill value.
const std::uint8_t patternBlock[ScsiTapeTestPattern::blockSize] = {};
}  // namespace

ScsiTapeTestPattern::ScsiTapeTestPattern(std::uint32_t size) { Resize(size, 0); }

ScsiTapeTestPattern::ScsiTapeTestPattern(const ScsiTapeTestPattern& other)
    : Persistent(other), fillValue(other.fillValue), blockCount(other.blockCount), requestedSize(other.requestedSize) {
  if (other.buffer) {
    Resize(other.requestedSize, 0);
    CopyBytes(buffer, other.buffer, static_cast<std::uint32_t>(allocatedSize));
  }
}

std::uint8_t* ScsiTapeTestPattern::Allocate(std::uint32_t size) {
  // No memory is given out for nothing: a pattern under one block holds no buffer.
  if (size == 0) return nullptr;
  // Gives null instead of throwing when memory runs out, so callers check the result; the trailing
  // parentheses zero the bytes.
  return new (std::nothrow) std::uint8_t[size]();
}

void ScsiTapeTestPattern::Free(std::uint8_t* memory, std::uint32_t) { delete[] memory; }

void ScsiTapeTestPattern::CopyBytes(std::uint8_t* destination, const std::uint8_t* source, std::uint32_t length) {
  if (destination && source && length) std::memcpy(destination, source, length);
}

// Counts full pages only: with 4096-byte pages, 10000 bytes give 2. A failed page size query gives
// 0.
std::uint32_t ScsiTapeTestPattern::PagesFor(std::uint32_t bytes) {
  long page = sysconf(_SC_PAGESIZE);
  return page > 0 ? bytes / static_cast<std::uint32_t>(page) : 0;
}

// Rounds down to whole blocks but remembers the size as asked: 1000 gives one block of 512 bytes
// with a requested size of 1000, and 511 gives no buffer with a requested size of 511. Release
// zeroes the fields, so it has to run before they are set.
std::int32_t ScsiTapeTestPattern::Resize(std::uint32_t size, std::int32_t fill) {
  blockCount = 0;
  Release();
  if (size != 0) {
    requestedSize = size;
    blockCount = static_cast<std::int32_t>(size / blockSize);
    allocatedSize = blockCount * blockSize;
    buffer = Allocate(static_cast<std::uint32_t>(allocatedSize));
    // The fill value is recorded only when there is a buffer, so a size of 511 with fill 7 keeps
    // fill 0.
    if (buffer && fill != 0) {
      for (std::int32_t block = 0; block < blockCount; ++block)
        CopyBytes(buffer + std::size_t(block) * blockSize, patternBlock, blockSize);
      fillValue = fill;
    }
  }
  return blockCount;
}

void ScsiTapeTestPattern::Release() {
  if (buffer) Free(buffer, static_cast<std::uint32_t>(allocatedSize));
  fillValue = 0;
  blockCount = 0;
  allocatedSize = 0;
  requestedSize = 0;
  buffer = nullptr;
}

void ScsiTapeTestPattern::Serialize(ptstream& stream, bool storing, std::int32_t) {
  if (storing) {
    optstream& out = stream.output();
    out.writeInt32(fillValue);
    out.writeInt32(blockCount);
    out.writeInt32(allocatedSize);
    out.writeUInt64(static_cast<std::uint64_t>(static_cast<std::int64_t>(allocatedSize)));
    for (std::int32_t i = 0; i < allocatedSize && buffer; ++i) out.writeByte(buffer[i]);
    out.writeUInt32(requestedSize);
    return;
  }
  iptstream& in = stream.input();
  // Read into locals first: a record refused for its counts throws before Release and leaves the
  // present pattern as it was.
  std::int32_t fill = in.readInt32();
  std::int32_t blocks = in.readInt32();
  std::int32_t allocated = in.readInt32();
  std::uint64_t bytes = in.readUInt64();
  // The count sizes the buffer: only whole blocks, as many as the record says, within the bound.
  if (blocks < 0 || blocks > maxBlocks || std::int64_t{allocated} != std::int64_t{blocks} * blockSize ||
      bytes != static_cast<std::uint64_t>(allocated))
    throw std::runtime_error("ScsiTapeTestPattern: damaged block count");
  Release();
  if (bytes != 0) {
    buffer = Allocate(static_cast<std::uint32_t>(bytes));
    if (!buffer) throw std::runtime_error("ScsiTapeTestPattern: no memory for the pattern");
  }
  for (std::uint64_t i = 0; i < bytes; ++i) buffer[i] = in.readByte();
  const std::uint32_t requested = in.readUInt32();
  // A copy sizes its buffer by the requested size and copies that many bytes from this one: it must
  // round down to the blocks that came.
  if (requested / blockSize != static_cast<std::uint32_t>(blocks)) {
    // The fields are still zero from the earlier Release, so dropping the bytes just read leaves
    // an empty pattern.
    Release();
    throw std::runtime_error("ScsiTapeTestPattern: requested size does not match the block count");
  }
  fillValue = fill;
  blockCount = blocks;
  allocatedSize = allocated;
  requestedSize = requested;
}

void ScsiTapeTestPattern::Assign(const Persistent& other) {
  const auto& source = dynamic_cast<const ScsiTapeTestPattern&>(other);
  // Without this, Release would free the very bytes about to be copied.
  if (&source == this) return;
  Release();
  if (source.buffer) {
    Resize(source.requestedSize, 0);
    CopyBytes(buffer, source.buffer, static_cast<std::uint32_t>(allocatedSize));
  }
  // Set after Resize, which cleared the fill value. A source without a buffer still passes on its
  // requested size, such as 511.
  fillValue = source.fillValue;
  blockCount = source.blockCount;
  requestedSize = source.requestedSize;
}

// The name passed in is ignored; the test always carries its fixed one.
ScsiInsertTapeTest::ScsiInsertTapeTest(const std::string&, Device* device) : Test("ScsiInsertTapeTest", device) {
  caption = getLocalizedString("Tape Insert Test");
  description = caption;
  interactive = true;
  fieldTest = true;
}

void ScsiInsertTapeTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string ScsiInsertTapeTest::ToXml() { return oneTryEntry(*this); }

ZUN_REGISTER_PERSISTENT(ScsiTapeTestPattern);
ZUN_REGISTER_PERSISTENT(ScsiInsertTapeTest);
