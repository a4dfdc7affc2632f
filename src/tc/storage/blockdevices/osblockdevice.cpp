#include "tc/storage/blockdevices/osblockdevice.h"

#include <cstring>
#include <new>
#include <typeinfo>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/files/error_text.h"
#include "platform/machine/byte_order.h"
#include "platform/os/clock.h"
#include "platform/storage/storage_layout.h"
#include "tc/storage/passthrough/storagedevice.h"

namespace storageio {
namespace {

// The failure of one access step; the caller shapes its error.
struct AccessFailure {
  const char* caption;
  int error;
};

void accessBlocks(const std::string& path, std::int32_t mode, std::uint64_t offset, std::uint32_t length,
                  std::uint8_t* buffer) {
  std::unique_ptr<platform::Device> fresh;
  platform::Device* device = heldStoragePath(path, fresh);
  if (!device) throw AccessFailure{"Driver Open Failed in AccessDevice", lastStorageError()};
  std::vector<std::uint8_t> transfer;
  try {
    transfer.assign(length, 0);
  } catch (const std::bad_alloc&) {
    throw AccessFailure{"Could not allocate the transfer buffer", storage::errorNotEnoughMemory};
  }
  std::uint32_t done = 0;
  if (mode == 0) {
    int error = device->read(offset, transfer.data(), length, &done);
    // An offset the device refuses is one it cannot seek to.
    if (error == storage::errorInvalidParameter) throw AccessFailure{"Could not seek block", error};
    if (error || done < length) throw AccessFailure{"Could not read block", error ? error : storage::errorIoDevice};
    if (buffer && length) std::memcpy(buffer, transfer.data(), length);
  } else {
    if (length) std::memcpy(transfer.data(), buffer, length);
    int error = device->write(offset, transfer.data(), length, &done);
    if (error == storage::errorInvalidParameter) throw AccessFailure{"Could not seek block", error};
    if (error || done < length) throw AccessFailure{"Could not write block", error ? error : storage::errorIoDevice};
  }
}

}  // namespace

std::uint64_t osBlockReadCapacity(const std::string& path) {
  DriveCapacity capacity;
  return readDriveCapacity(path, capacity) ? capacity.blocks : 0;
}

std::string osBlockCapacityText(std::uint64_t blockCount, std::uint32_t blockSize) {
  if (blockCount == 0) return {};
  double x = static_cast<double>(blockCount) * blockSize / 1073741824.0;
  if (x >= 1) return formatString("%.1f %s", x, getLocalizedString("Gbytes").c_str());
  return formatString("%.0f %s", x * 1000, getLocalizedString("Mbytes").c_str());
}

std::uint16_t osBlockAccess(const std::string& path, std::int32_t mode, std::uint64_t startBlock, std::uint16_t count,
                            std::uint8_t* buffer, std::uint32_t blockSize) {
  if (mode != 0 && mode != 1)
    throw ZunError("Invalid Access Mode", path + formatString(": The invalid Mode=%d", mode), "");
  std::uint64_t offset = static_cast<std::uint64_t>(blockSize) * startBlock;
  std::uint32_t length = blockSize * count;
  try {
    accessBlocks(path, mode, offset, length, buffer);
  } catch (const AccessFailure& failure) {
    debugPrint("error caption : %s on %s (%d)\n", failure.caption, path.c_str(), failure.error);
    debugPrint("StartBlockAddress is %d\n", static_cast<int>(startBlock));
    debugPrint("Offset is %d\n", static_cast<int>(offset));
    debugPrint("AccBlockCount is %d\n", count);
    debugPrint("NumOfBytesToXfer is %d\n", static_cast<int>(length));
    throw ZunError(failure.caption, path + ": " + std::to_string(failure.error), "");
  }
  return count;
}

void IdeAccessDevice(const std::string& drivePath, std::int32_t mode, std::uint64_t blockAddress,
                     std::uint32_t byteCount, std::uint32_t blockSize, std::uint8_t* buffer) {
  if (mode != 0 && mode != 1)
    throw ZunError("Invalid Access Mode", drivePath + formatString(": The invalid Mode=%d", mode), "");
  try {
    accessBlocks(drivePath, mode, blockAddress * blockSize, byteCount, buffer);
  } catch (const AccessFailure& failure) {
    throw ZunError(failure.caption,
                   " [GetLastErrText=" + platform::storageErrorText(failure.error) + "]" +
                       " [NumBytesWanted=" + std::to_string(byteCount) + "]" + " [LBA=" + std::to_string(blockAddress) +
                       "]",
                   "");
  }
}

bool osBlockReadinessCheck(const std::function<void()>& readBlockZero, std::uint32_t waitMs) {
  for (int attempt = 0; attempt < 2; ++attempt) {
    debugPrint("trying TUR...");
    try {
      readBlockZero();
      debugPrint("success\n");
      return true;
    } catch (...) {
      debugPrint("failed\n");
      platform::sleepMs(waitMs);
    }
  }
  return false;
}

}  // namespace storageio

OsBlockDevice::OsBlockDevice(const std::string& name, const std::string& path)
    : ScsiDevice(name, nullptr, 0, 0, 0, nullptr, true), devicePath(path) {}

void OsBlockDevice::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  ScsiDevice::Serialize(stream, storing, version);
  BlockDevice::Serialize(stream, storing, version);
  if (storing) {
    stream.output() << blockCount << blockSize << hardErrors << softErrors << devicePath;
  } else {
    stream.input() >> blockCount >> blockSize >> hardErrors >> softErrors >> devicePath;
  }
}

void OsBlockDevice::Assign(const Persistent& other) {
  auto* source = dynamic_cast<const OsBlockDevice*>(&other);
  if (!source || source == this || typeid(*source) != typeid(*this)) return;
  OsBlockDevice copy(*source);
  this->~OsBlockDevice();
  new (this) OsBlockDevice(copy);
}

void OsBlockDevice::Assign(const PersistentByProxy& other) {
  if (auto* source = dynamic_cast<const OsBlockDevice*>(&other)) Assign(static_cast<const Persistent&>(*source));
}

void OsBlockDevice::ToXml(XmlObject& element, bool) {
  if (!GetCapacityText().empty())
    addProperty(element, "capacity", getLocalizedString("Capacity"), GetCapacityText(), 0);
}

std::uint64_t OsBlockDevice::QueryBlockCount() { return storageio::osBlockReadCapacity(devicePath); }

std::string OsBlockDevice::GetCapacityText() {
  return storageio::osBlockCapacityText(QueryBlockCount(), GetBlockSize());
}

std::uint16_t OsBlockDevice::AccessDevice(std::int32_t& mode, std::uint64_t& block, std::uint16_t& count,
                                          std::uint8_t* buffer) {
  return storageio::osBlockAccess(devicePath, mode, block, count, buffer, GetBlockSize());
}

std::uint16_t OsBlockDevice::ReadBlocks(std::uint32_t& startBlock, std::uint16_t& count, std::uint8_t* buffer) {
  debugPrint("reading ...");
  std::int32_t mode = 0;
  std::uint64_t block = startBlock;
  std::uint16_t done = AccessDevice(mode, block, count, buffer);
  debugPrint("done \n");
  return done;
}

std::uint16_t OsBlockDevice::WriteBlocks(std::uint32_t& startBlock, std::uint16_t& count, std::uint8_t* buffer) {
  std::int32_t mode = 1;
  std::uint64_t block = startBlock;
  return AccessDevice(mode, block, count, buffer);
}

bool OsBlockDevice::readinessCheck(std::uint32_t waitMs) {
  return storageio::osBlockReadinessCheck(
      [this] {
        std::vector<std::uint8_t> one(GetBlockSize());
        std::uint32_t start = 0;
        std::uint16_t count = 1;
        ReadBlocks(start, count, one.data());
      },
      waitMs);
}

bool OsBlockDevice::TestUnitReady() { return readinessCheck(2500); }

bool OsBlockDevice::WaitUnitReady(std::uint32_t timeoutSeconds) { return readinessCheck(timeoutSeconds / 2 * 1000); }

ZUN_REGISTER_PERSISTENT(OsBlockDevice);
