// The checks of enclosure and backplane NVRAM contents. `PICBackplaneNVRAMTest` checks the
// configuration bytes a PIC-managed backplane's NVRAM copy holds (its device read them at discovery):
// the board information (BIF) and CLD checksums, both revisions against the manufacturing AutoRev and
// the two PIC ids. It sends nothing to the hardware.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/test.h"

class PICBackplaneNVRAMTest : public Test {
 public:
  // The checks read bytes up to here; shorter data are missing data.
  static constexpr std::size_t checkedSize = 133;

  PICBackplaneNVRAMTest() : PICBackplaneNVRAMTest(nullptr) {}
  explicit PICBackplaneNVRAMTest(Device* device);
  PICBackplaneNVRAMTest(const PICBackplaneNVRAMTest& other) : Test(other) {}

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "PICBackplaneNVRAMTest"; }
  Persistent* Clone() const override { return new PICBackplaneNVRAMTest(*this); }
  void SetParameters() override {}
  bool DoRun(XmlObject& command) override;

  // Each throws the configuration error of its mismatch.
  std::uint8_t GetManufacturingAutorev() const;
  void PerformBIFChecksum() const;
  void PerformBIFRevision() const;
  void PerformBIFPicId() const;
  void PerformCLDChecksum() const;
  void PerformCLDRevision() const;

  void SetNvramData(std::vector<std::uint8_t> bytes) { nvram = std::move(bytes); }
  const std::vector<std::uint8_t>& GetNvramData() const { return nvram; }

 private:
  std::vector<std::uint8_t> nvram;
};
