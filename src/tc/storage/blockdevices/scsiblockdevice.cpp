/*
 * Turns block requests into SCSI command blocks, sends them through SendScsi and interprets what
 * comes back. Capacity is read on first need and kept in blockCount and blockSize, where 0 means
 * not known, so a failed read is tried again at the next query. Read10, Write10 and Verify10 share
 * one helper that picks the command form and return the raw status. AccessDevice sits on top of
 * them: it turns that status, the sense data and the transferred length into a returned count or a
 * ZunError, and keeps the error counters.
 */
#include "tc/storage/blockdevices/scsiblockdevice.h"

#include <new>
#include <typeinfo>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"

namespace {

// The first two are status bytes returned by SendScsi; the other two are a sense key and an
// additional sense code, which mean something only after CHECK CONDITION.
constexpr std::uint8_t good = 0x00;
constexpr std::uint8_t checkCondition = 0x02;
constexpr std::uint8_t recoveredError = 0x01;
constexpr std::uint8_t defectListNotFound = 0x1C;

std::uint64_t bigEndian(const std::uint8_t* bytes, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width; ++i) value = value << 8 | bytes[i];
  return value;
}

// Keeps just the low `width` bytes of the value, so the caller must pick a field wide enough for
// it.
void putBigEndian(std::uint8_t* bytes, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes[width - 1 - i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The reply holds the last address, so the count is one more: address 0 with a block size is a disk of
// one block. Only an all-zero reply (no address, no size) stays "not known".
std::uint64_t blocksFromReply(std::uint64_t lastAddress, std::uint32_t size) {
  return lastAddress == 0 && size == 0 ? 0 : lastAddress + 1;
}

}  // namespace

// Runs during static initialization; the comma expression only supplies a value for the constant.
// The factory makes a blank device whose members a later Serialize fills in.
static const bool scsiBlockDeviceRegistered = (registerPersistentClass("ScsiBlockDevice", []() -> Persistent* {
                                                 return new ScsiBlockDevice("", nullptr, 0, 0, 0, nullptr, true);
                                               }),
                                               true);

ScsiBlockDevice::ScsiBlockDevice(const std::string& name, ScsiDevice* adapterDevice, std::uint8_t bus,
                                 std::uint8_t target, std::uint8_t unit, const std::uint8_t* addressBytes,
                                 bool makeUnique)
    : ScsiDevice(name, adapterDevice, bus, target, unit, addressBytes, makeUnique) {}

// Replaces this object by destroying it and constructing a copy in the same storage.
// Self-assignment and a source of another class are silently ignored. The local copy comes first,
// so an exception while making it leaves this object untouched.
void ScsiBlockDevice::Assign(const Persistent& other) {
  auto* source = dynamic_cast<const ScsiBlockDevice*>(&other);
  if (!source || source == this || typeid(*source) != typeid(*this)) return;
  ScsiBlockDevice copy(*source);
  this->~ScsiBlockDevice();
  new (this) ScsiBlockDevice(copy);
}

void ScsiBlockDevice::Assign(const PersistentByProxy& other) {
  // The cast selects the Persistent overload, which does the type checks and the copying.
  if (auto* source = dynamic_cast<const ScsiBlockDevice*>(&other)) Assign(static_cast<const Persistent&>(*source));
}

void ScsiBlockDevice::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  ScsiDevice::Serialize(stream, storing, version);
  BlockDevice::Serialize(stream, storing, version);
  if (storing) {
    // The order is the stream format: it must match the extraction below, and changing it makes
    // stored objects unreadable.
    stream.output() << blockCount << blockSize << hardErrors << softErrors << text;
  } else {
    stream.input() >> blockCount >> blockSize >> hardErrors >> softErrors >> text;
  }
}

void ScsiBlockDevice::readCapacity(const std::uint8_t* cdb, std::uint32_t cdbLength, std::size_t addressWidth) {
  std::uint8_t reply[32] = {};
  // Only GOOD with the address and the block size moved is an answer.
  if (SendScsi(cdb, cdbLength, reply, static_cast<std::uint32_t>(addressWidth == 8 ? 32 : 8), dataIn) != 0 ||
      GetTransferredLength() < addressWidth + 4) {
    // Clearing both fields drops any older capacity and makes the next query send the command
    // again.
    blockCount = 0;
    blockSize = 0;
    return;
  }
  // The size is stored first because the block count depends on it: last address 99 with size 512
  // gives 100 blocks, while 0 with size 0 gives 0.
  blockSize = static_cast<std::uint32_t>(bigEndian(reply + addressWidth, 4));
  blockCount = blocksFromReply(bigEndian(reply, addressWidth), blockSize);
}

void ScsiBlockDevice::ReadCapacity16() {
  // Byte 13 is the allocation length, 32, and must agree with the reply length readCapacity passes
  // for 8-byte addresses.
  const std::uint8_t cdb[16] = {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0};
  readCapacity(cdb, sizeof cdb, 8);
}

// If the 16-byte command fails as well, the capacity ends up unknown rather than stuck at the
// 32-bit limit.
void ScsiBlockDevice::QueryCapacity() {
  const std::uint8_t cdb[10] = {0x25};
  readCapacity(cdb, sizeof cdb, 4);
  // FFFFFFFFh: the disk has more blocks than the 32-bit answer can count.
  if (blockCount == std::uint64_t{0xFFFFFFFFu} + 1) ReadCapacity16();
}

std::uint64_t ScsiBlockDevice::QueryBlockCount() {
  if (blockCount == 0) QueryCapacity();
  return blockCount;
}

std::uint32_t ScsiBlockDevice::GetBlockSize() {
  if (blockSize == 0) QueryCapacity();
  return blockSize;
}

std::uint8_t ScsiBlockDevice::transfer(std::uint8_t opcode10, std::uint8_t opcode16, std::uint64_t lba,
                                       std::uint16_t count, std::uint8_t* buffer, std::uint32_t length,
                                       int direction) {
  // Tests the last block touched, not the first: FFFFFFFEh with 2 blocks ends at FFFFFFFFh and
  // fits the 10-byte form, with 3 blocks it does not. A count of 0 subtracts nothing, so address 0
  // cannot wrap.
  if (lba + count - (count ? 1 : 0) > 0xFFFFFFFFu) {
    std::uint8_t cdb[16] = {opcode16};
    putBigEndian(cdb + 2, lba, 8);
    putBigEndian(cdb + 10, count, 4);
    return SendScsi(cdb, sizeof cdb, buffer, length, direction);
  }
  std::uint8_t cdb[10] = {opcode10};
  putBigEndian(cdb + 2, lba, 4);
  putBigEndian(cdb + 7, count, 2);
  return SendScsi(cdb, sizeof cdb, buffer, length, direction);
}

std::uint8_t ScsiBlockDevice::Read10(std::uint64_t& lba, std::uint16_t& count, std::uint8_t* buffer) {
  // GetBlockSize may itself send READ CAPACITY; as an argument it is evaluated before the read
  // goes out.
  return transfer(0x28, 0x88, lba, count, buffer, count * GetBlockSize(), dataIn);
}

std::uint8_t ScsiBlockDevice::Write10(std::uint64_t& lba, std::uint16_t& count, std::uint8_t* buffer) {
  return transfer(0x2A, 0x8A, lba, count, buffer, count * GetBlockSize(), dataOut);
}

std::uint8_t ScsiBlockDevice::Verify10(std::uint64_t lba, std::uint16_t count) {
  return transfer(0x2F, 0x8F, lba, count, nullptr, 0, noData);
}

std::uint8_t ScsiBlockDevice::FormatUnit(int& option) {
  // FMTDATA with CMPLST when the grown list goes; IMMED in the header, so the command returns at once
  // and a long format does not run past the command's time-out.
  const std::uint8_t cdb[10] = {0x04, static_cast<std::uint8_t>(option == 1 ? 0x18 : 0x10), 0, 0, 0, 0, 0, 0x02, 0, 0};
  std::uint8_t parameters[32] = {};
  parameters[1] = 0x02;
  // With IMMED set, GOOD means the format was accepted, not that it has finished.
  return SendScsi(cdb, sizeof cdb, parameters, sizeof parameters, parameterListOut);
}

std::uint32_t ScsiBlockDevice::GetGrownDefectCount() {
  // Byte 2 asks for the grown list in short block format; bytes 7 and 8 hold 0200h, the 512 bytes
  // of the reply buffer.
  const std::uint8_t cdb[10] = {0x37, 0, 0x08, 0, 0, 0, 0, 0x02, 0, 0};
  std::uint8_t reply[512] = {};
  std::uint8_t status = SendScsi(cdb, sizeof cdb, reply, sizeof reply, dataIn);
  // A list in another format than the one asked for comes with RECOVERED ERROR: the list is good.
  bool otherFormat = status == checkCondition && GetSenseKey() == recoveredError && GetAsc() == defectListNotFound;
  if (status != 0 && !otherFormat) throw ZunError("SCSI command is not supported", "", "");
  // Short block descriptors are 4 bytes, every other format 8.
  std::uint32_t descriptorSize = (reply[1] & 0x07) == 0 ? 4 : 8;
  // The header gives the list length in bytes, so the descriptors themselves are not read: 16
  // bytes of short blocks are 4 defects, 40 bytes of 8-byte descriptors are 5.
  return static_cast<std::uint32_t>(bigEndian(reply + 2, 2)) / descriptorSize;
}

std::string ScsiBlockDevice::GetCapacityText() {
  if (blockCount == 0) QueryCapacity();
  // Units are decimal: 250000 blocks of 512 bytes are 0.128 Gbytes, shown as "128 Mbytes". An
  // unknown capacity gives 0 and an empty text.
  float size = static_cast<float>(blockCount) * static_cast<float>(blockSize) / 1000000000.0f;
  if (size == 0) return "";
  if (size >= 1) return formatString("%.1f %s", static_cast<double>(size), getLocalizedString("Gbytes").c_str());
  return formatString("%.0f %s", static_cast<double>(size * 1000), getLocalizedString("Mbytes").c_str());
}

std::uint16_t ScsiBlockDevice::AccessDevice(std::int32_t& mode, std::uint64_t& block, std::uint16_t& count,
                                            std::uint8_t* buffer) {
  // The counters describe the latest access only, not a running total.
  hardErrors = 0;
  softErrors = 0;
  try {
    std::uint8_t status = 0;
    switch (mode) {
      case 0: status = Read10(block, count, buffer); break;
      case 1: status = Write10(block, count, buffer); break;
      case 2: status = Verify10(block, count); break;
      default:
        // Thrown inside the try, so a bad mode counts as a hard error although no command was
        // sent.
        throw ZunError("Invalid parameter list",
                       GetName() + ": " + getLocalizedString("Invalid Access Mode") + formatString(": %d", mode), "");
    }
    // Only GOOD with every byte moved is a transfer: any other status, or a short one, is a hard error.
    // RECOVERED ERROR is the data with a soft error: the drive completed the command.
    if (status == checkCondition && GetSenseKey() == recoveredError) {
      // Continuing as GOOD keeps the length check below in force: a recovered but short transfer
      // counts one soft and one hard error.
      status = good;
      ++softErrors;
    }
    if (status == checkCondition) {
      SetScsiStatus(status);
      // The block the device failed at, when its sense names one.
      std::string where;
      if (std::uint64_t lba = 0; readSenseInformation(GetSenseData(), lba)) where = " [LBA=" + std::to_string(lba) + "]";
      throw ZunError("Check Condition", GetName() + where + ": " + GetStatusText(), "");
    }
    if (status != good) {
      SetScsiStatus(status);
      // The address here is the start of the request, as only CHECK CONDITION has its sense
      // searched for a failing block.
      throw ZunError("SCSI Status Error", GetName() + formatString(" [LBA=%llu]: ", static_cast<unsigned long long>(block)) +
                                              GetStatusText(), "");
    }
    // VERIFY moves no data, so nothing is expected of it; 100 blocks of 512 bytes must move 51200.
    const std::uint32_t wanted = mode == 2 ? 0 : static_cast<std::uint32_t>(count) * GetBlockSize();
    if (GetTransferredLength() < wanted)
      throw ZunError("Incomplete Transfer",
                     GetName() + formatString(" [LBA=%llu] [NumBytesWanted=%u] [NumBytesMoved=%u]",
                                              static_cast<unsigned long long>(block), wanted, GetTransferredLength()),
                     "");
  } catch (const ZunError&) {
    // Also counts a ZunError raised by the send itself, such as one for a missing adapter.
    ++hardErrors;
    throw;
  }
  return count;
}

void ScsiBlockDevice::ToXml(XmlObject& element, bool catalogOnly) {
  ScsiDevice::ToXml(element, catalogOnly);
  // May send READ CAPACITY even when catalogOnly is set; if the capacity stays unknown, the
  // property is left out.
  std::string capacity = GetCapacityText();
  if (!capacity.empty()) addProperty(element, "capacity", getLocalizedString("Capacity"), capacity);
}
