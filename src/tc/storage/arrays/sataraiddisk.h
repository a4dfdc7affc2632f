// A SATA drive behind a QACI SATA controller: reached with ATA commands the controller passes on in
// its 12-byte C6h block (IDENTIFY DEVICE, S.M.A.R.T. READ DATA, READ and WRITE SECTORS), identified with
// its ATA properties and offering the six block-access tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "tc/storage/arrays/raiddisk.h"

class SATARaidDisk : public RaidDisk {
 public:
  static constexpr std::size_t identifySize = 512;
  static constexpr std::uint64_t lba28Limit = 1ull << 28;

  SATARaidDisk() = default;
  SATARaidDisk(const std::string& name, ScsiDevice* controller, std::uint8_t bus, std::uint8_t target, std::uint8_t lun,
               const std::uint8_t* address);
  SATARaidDisk(const std::string& name, ScsiDevice* controller, const std::uint8_t* physicalDriveReply);
  SATARaidDisk(const SATARaidDisk& other) = default;
  ~SATARaidDisk() override = default;

  void Assign(const Persistent& other) override;
  void Assign(const PersistentByProxy& other) override;
  const char* GetClassName() const override { return "SATARaidDisk"; }
  SATARaidDisk* Clone() const override { return new SATARaidDisk(*this); }
  std::string GetDeviceClass() const override { return "SATARaidDisk"; }
  void DoID(XmlObject& element, bool catalogOnly) override;
  std::uint8_t GetDeviceType() override { return 0; }
  // The ATA texts, each word's two characters in the order ATA lays them out.
  std::string GetRevision() override;
  std::string GetModel() override;
  bool IsRemovable() override { return false; }
  std::uint8_t Inquiry(std::uint8_t, std::uint8_t*, std::uint32_t) override { return 0; }
  std::uint64_t QueryBlockCount() override;
  std::uint32_t GetBlockSize() override { return 512; }
  bool IsUnitReady() override { return true; }
  // READ or WRITE SECTORS at a 28-bit address (bits 24-27 in the device byte); a block past 28 bits,
  // or any other mode, is refused.
  std::uint16_t AccessDevice(std::int32_t& mode, std::uint64_t& block, std::uint16_t& count,
                             std::uint8_t* buffer) override;
  std::int32_t GetHardErrorCount() override { return accessErrors; }

  // The controller's status byte; its errors throw.
  virtual std::uint8_t SendAtaCommand(const std::uint8_t* command, std::uint32_t length, std::uint8_t* buffer,
                                      std::uint32_t transferLength, int direction);
  // IDENTIFY DEVICE once per object, copied to `destination` unless it is the object's own.
  virtual bool DoReadIdentifyBuffer(std::uint8_t* destination);
  virtual std::uint8_t ReadSmartData(std::uint8_t* destination);
  virtual void AddIdeProperties(XmlObject& element);

  const std::uint8_t* GetIdentifyData() const { return identifyData; }

  // The UDMA texts of IDENTIFY bytes 176 and 177.
  static std::string UdmaSupported(std::uint8_t modes);
  static std::string UdmaSelected(std::uint8_t selected);
  // "%0.2f Gbytes" from 1000 MB up, else "%0.2f Mbytes".
  static std::string CapacityText(std::uint64_t bytes);

 private:
  // The ATA text of `size` bytes from `offset`: each word's bytes swapped.
  std::string ataText(std::size_t offset, std::size_t size);

  bool identifyValid = false;
  std::uint8_t identifyData[identifySize] = {};
  std::int32_t accessErrors = 0;
};
