// Block access through the operating system's file interface on a device path, as the OS block device
// (the optical drive's base) and the IDE block devices use it: READ CAPACITY through the buffered
// pass-through, whole-block reads and writes at an offset, the readiness check and the capacity text.
// `OsBlockDevice` is the device object built on them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "tc/storage/blockdevices/blockdevice.h"
#include "tc/storage/scsi/scsidevice.h"

namespace storageio {

inline constexpr std::uint32_t osBlockSize = 2048;

// The number of blocks READ CAPACITY reports (its last address plus one: callers take it as an exclusive
// bound; READ CAPACITY(16) past 32 bits); 0 when the path cannot be opened or the request fails.
std::uint64_t osBlockReadCapacity(const std::string& path);
// Empty for 0 blocks; "%.1f Gbytes" from one gigabyte (2^30 bytes) up, else "%.0f Mbytes" of the
// gigabyte fraction times 1000; the units translated.
std::string osBlockCapacityText(std::uint64_t blockCount, std::uint32_t blockSize);
// Reads (mode 0; a null buffer discards) or writes (mode 1) `count` blocks at `startBlock` and answers
// the count. Throws ZunError "Driver Open Failed in AccessDevice", "Could not seek block", "Could not
// read block" or "Could not write block" (text "<path>: <error code>"); any other mode is "Invalid
// Access Mode" before any I/O.
std::uint16_t osBlockAccess(const std::string& path, std::int32_t mode, std::uint64_t startBlock, std::uint16_t count,
                            std::uint8_t* buffer, std::uint32_t blockSize = osBlockSize);
// The IDE devices' block access: the same steps with a byte count, the failure text telling the
// system's message, the bytes wanted and the address.
void IdeAccessDevice(const std::string& drivePath, std::int32_t mode, std::uint64_t blockAddress,
                     std::uint32_t byteCount, std::uint32_t blockSize, std::uint8_t* buffer);
// Up to two tries of `readBlockZero` (a throw is a failed try), waiting `waitMs` after each failure.
bool osBlockReadinessCheck(const std::function<void()>& readBlockZero, std::uint32_t waitMs);

}  // namespace storageio

// A SCSI device whose blocks go through the operating system's file interface on its device path
// ("\\.\CDROM<n>"): 2048-byte blocks, the capacity from READ CAPACITY, readiness as a read of block 0.
class OsBlockDevice : public ScsiDevice, public BlockDevice {
 public:
  OsBlockDevice() : OsBlockDevice("", "") {}
  OsBlockDevice(const std::string& name, const std::string& path);
  OsBlockDevice(const OsBlockDevice& other) = default;
  ~OsBlockDevice() override = default;

  std::int32_t GetStreamVersion() const override { return 0; }
  // The device part, the block part, the four numbers and the path.
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  void Assign(const PersistentByProxy& other) override;
  const char* GetClassName() const override { return "OsBlockDevice"; }
  OsBlockDevice* Clone() const override { return new OsBlockDevice(*this); }
  // The capacity property only.
  void ToXml(XmlObject& element, bool catalogOnly) override;
  bool TestUnitReady() override;

  // Two tries of a read of block 0, half the time-out (whole seconds) between them.
  virtual bool WaitUnitReady(std::uint32_t timeoutSeconds);
  virtual std::string GetCapacityText();
  virtual std::uint16_t ReadBlocks(std::uint32_t& startBlock, std::uint16_t& count, std::uint8_t* buffer);
  virtual std::uint16_t WriteBlocks(std::uint32_t& startBlock, std::uint16_t& count, std::uint8_t* buffer);

  // Asked of the drive every time; 0 when it cannot be read.
  std::uint64_t QueryBlockCount() override;
  std::uint32_t GetBlockSize() override { return storageio::osBlockSize; }
  bool IsUnitReady() override { return TestUnitReady(); }
  std::uint16_t AccessDevice(std::int32_t& mode, std::uint64_t& block, std::uint16_t& count,
                             std::uint8_t* buffer) override;
  std::int32_t GetHardErrorCount() override { return hardErrors; }
  std::int32_t GetSoftErrorCount() override { return softErrors; }

  const std::string& GetDevicePath() const { return devicePath; }

 private:
  bool readinessCheck(std::uint32_t waitMs);

  std::uint64_t blockCount = 0;
  std::uint32_t blockSize = 0;
  std::int32_t hardErrors = 0;
  std::int32_t softErrors = 0;
  std::string devicePath;
};
