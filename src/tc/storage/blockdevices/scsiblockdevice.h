// A SCSI device read, written and verified block by block: the base of disks, array drives and volumes,
// USB disks, floppies and disk cartridges, and the block interface the access tests run on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tc/storage/blockdevices/blockdevice.h"
#include "tc/storage/scsi/scsidevice.h"

class ScsiBlockDevice : public ScsiDevice, public BlockDevice {
 public:
  ScsiBlockDevice(const std::string& name, ScsiDevice* adapter, std::uint8_t busId, std::uint8_t targetId,
                  std::uint8_t lun, const std::uint8_t* address, bool makeUnique);
  ScsiBlockDevice(const ScsiBlockDevice& other) = default;
  ~ScsiBlockDevice() override = default;

  std::int32_t GetStreamVersion() const override { return 0; }
  // The device part, the block part, then this class's members.
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  void Assign(const PersistentByProxy& other) override;
  const char* GetClassName() const override { return "ScsiBlockDevice"; }
  ScsiBlockDevice* Clone() const override { return new ScsiBlockDevice(*this); }
  void Dump() override {}
  void ToXml(XmlObject& element, bool catalogOnly) override;

  virtual std::string GetCapacityText();
  virtual void QueryCapacity();
  virtual void ReadCapacity16();
  // Addresses past FFFFFFFFh go out in the 16-byte forms.
  virtual std::uint8_t Read10(std::uint64_t& lba, std::uint16_t& count, std::uint8_t* buffer);
  virtual std::uint8_t Write10(std::uint64_t& lba, std::uint16_t& count, std::uint8_t* buffer);
  virtual std::uint8_t Verify10(std::uint64_t lba, std::uint16_t count);
  // Option 1 discards the grown defect list, any other keeps it.
  virtual std::uint8_t FormatUnit(int& option);
  virtual std::uint32_t GetGrownDefectCount();

  // The number of blocks (the last address READ CAPACITY reports, plus one); 0 when it cannot be read.
  std::uint64_t QueryBlockCount() override;
  std::uint32_t GetBlockSize() override;
  bool IsUnitReady() override { return TestUnitReady(); }
  std::uint16_t AccessDevice(std::int32_t& mode, std::uint64_t& block, std::uint16_t& count,
                             std::uint8_t* buffer) override;
  std::int32_t GetHardErrorCount() override { return hardErrors; }
  std::int32_t GetSoftErrorCount() override { return softErrors; }

 protected:
  // The medium changed: the capacity is read from the drive again when next asked for.
  void ForgetCapacity() {
    blockCount = 0;
    blockSize = 0;
  }

 private:
  // READ CAPACITY whose reply holds the last address in `addressWidth` bytes, then the block size.
  void readCapacity(const std::uint8_t* cdb, std::uint32_t cdbLength, std::size_t addressWidth);
  std::uint8_t transfer(std::uint8_t opcode10, std::uint8_t opcode16, std::uint64_t lba, std::uint16_t count,
                        std::uint8_t* buffer, std::uint32_t length, int direction);

  std::uint64_t blockCount = 0;
  std::uint32_t blockSize = 0;
  std::int32_t hardErrors = 0;
  std::int32_t softErrors = 0;
  std::string text;
};
