// The checks of enclosure and backplane NVRAM contents. `NVRAMTest` reads one NVRAM part of an array
// controller or of an enclosure behind it and, as its parameters say, shows it, checks its checksum,
// assembly code, AutoRev, phy settings, battery codes or the FBWC configuration bytes, or writes a new
// FBT or SYS status into its wellness log (checksum recomputed, read back). `PICBackplaneNVRAMTest` checks the
// configuration bytes a PIC-managed backplane's NVRAM copy holds (its device read them at discovery):
// the board information (BIF) and CLD checksums, both revisions against the manufacturing AutoRev and
// the two PIC ids. It sends nothing to the hardware.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"

class QaciDevice;

class NVRAMTest : public Test {
 public:
  static constexpr std::uint16_t bufferSize = 1024;
  static constexpr std::uint32_t writeSettleMs = 2000;

  NVRAMTest() : NVRAMTest("", "", "", nullptr, 255) {}
  NVRAMTest(const std::string& name, const std::string& caption, const std::string& description,
            QaciDevice* controller, std::uint8_t partCode);
  NVRAMTest(const NVRAMTest& other);

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "NVRAMTest"; }
  Persistent* Clone() const override { return new NVRAMTest(*this); }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;
  // A wellness write rewrites the part's first half from what the run read: one writer of the device's
  // parts at a time, as the NVRAM resource writes.
  bool ChangesDevice(const XmlObject& command) const override;
  virtual void SetEnclosureIndex(std::int16_t index) { enclosureIndex = index; }

  // Each throws its failure.
  void DisplayNvram();
  void VerifyFbwcConfigBits();
  void VerifyChecksum() const;
  void VerifyAssemblyCode() const;
  void VerifyAutoRev() const;
  void VerifyFbtCode() const;
  void VerifyPicCode() const;
  void VerifyTestStatus() const;
  void WriteFbtStatus();
  void WriteSysStatus();
  void PerformVerifyPhySetting() const;

  std::uint8_t GetPartCode() const { return partCode; }
  std::int16_t GetEnclosureIndex() const { return enclosureIndex; }

 protected:
  virtual void Sleep(std::uint32_t milliseconds);
  // What the operator is shown.
  virtual void Show(const std::string& text);

 private:
  void readPart(std::uint8_t* into, std::uint16_t& length) const;
  // Writes the first half with its checksum recomputed and reads it back; `changed` is the byte the
  // caller set.
  void writeAndVerify(const char* caption, std::size_t changed);
  std::string byteText(std::size_t offset) const;

  QaciDevice* controller = nullptr;
  std::uint8_t partCode = 255;
  BooleanParameter verChecksum, verPhySetting, display;
  StringParameter assemblyCode, autoRev, fbtCode, picCode, testStatus, writeFbtCode, writeSysCode, phySettingFile,
      fbwcConfigBits;
  std::vector<std::uint8_t> buffer;
  std::uint16_t m_BuffSize = 0;
  std::uint16_t checksumStart = 128;
  std::int16_t enclosureIndex = -1;
};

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
