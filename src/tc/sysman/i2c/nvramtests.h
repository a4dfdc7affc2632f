// The EEPROM's tests: the base NvramTest, the content checks that change nothing (checksum, PCA
// revision, serial number present) and the operator's byte tools (dump, read one byte, write one byte).
#pragma once

#include <string>

#include "tc/framework/component/framework.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/sysman/sysmanclass.h"

class EEPromDevice;

class NvramTest : public SysManTest<NvramTest, Test> {
 public:
  static constexpr const char* className = "NvramTest";
  static constexpr bool locksDevice = false;

  NvramTest() = default;
  NvramTest(const std::string& name, Device* device) : SysManTest(name, device) {}
  NvramTest(const NvramTest& other) = default;

  bool DoRun(XmlObject&) override { return true; }
  EEPromDevice* GetEEPromDevice() const;

 protected:
  // Caption and description translated; every flag clear.
  void Describe(const char* captionText, const char* descriptionText);
  // The device, or the ZunError "Fail to get valid controllers" when the test has none of its kind.
  EEPromDevice& Eeprom() const;
};

// The derivation of every test of the family: its own class name, its base's behaviour.
template <class Self>
using NvramFamily = SysManTest<Self, NvramTest>;

class CheckSumTest : public NvramFamily<CheckSumTest> {
 public:
  static constexpr const char* className = "CheckSumTest";
  static constexpr bool locksDevice = false;
  CheckSumTest() = default;
  explicit CheckSumTest(Device* device);
  CheckSumTest(const CheckSumTest& other) = default;
  // The upper half's sum (PCA: bytes 128-252 add to 0 modulo 256; else the word at 254), else the
  // older layout's two word checksums; "EEPROM checksum is incorrect".
  bool DoRun(XmlObject& command) override;
};

class PcaRevisionTest : public NvramFamily<PcaRevisionTest> {
 public:
  static constexpr const char* className = "PcaRevisionTest";
  static constexpr bool locksDevice = false;
  PcaRevisionTest() = default;
  explicit PcaRevisionTest(Device* device);
  PcaRevisionTest(const PcaRevisionTest& other) = default;
  bool DoRun(XmlObject& command) override;
};

class SerialNumberNonZeroTest : public NvramFamily<SerialNumberNonZeroTest> {
 public:
  static constexpr const char* className = "SerialNumberNonZeroTest";
  static constexpr bool locksDevice = false;
  SerialNumberNonZeroTest() = default;
  explicit SerialNumberNonZeroTest(Device* device);
  SerialNumberNonZeroTest(const SerialNumberNonZeroTest& other) = default;
  bool DoRun(XmlObject& command) override;
};

class NvramDump : public NvramFamily<NvramDump> {
 public:
  static constexpr const char* className = "NvramDump";
  static constexpr bool locksDevice = false;
  NvramDump() = default;
  explicit NvramDump(Device* device);
  NvramDump(const NvramDump& other) = default;
  // The whole image, "%02X " a byte and 14 hyphens after every 16th, shown with one OK button.
  bool DoRun(XmlObject& command) override;
};

class EepromReadByte : public NvramFamily<EepromReadByte> {
 public:
  static constexpr const char* className = "EepromReadByte";
  static constexpr bool locksDevice = false;
  EepromReadByte() = default;
  explicit EepromReadByte(Device* device);
  EepromReadByte(const EepromReadByte& other) : NvramFamily<EepromReadByte>(other) {}
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  StringParameter offset;
};

class EepromWriteByte : public NvramFamily<EepromWriteByte> {
 public:
  static constexpr const char* className = "EepromWriteByte";
  static constexpr bool locksDevice = false;
  EepromWriteByte() = default;
  explicit EepromWriteByte(Device* device);
  EepromWriteByte(const EepromWriteByte& other) : NvramFamily<EepromWriteByte>(other) {}
  void SetParameters() override;
  // Written with the protection lifted (and set again on every exit), read back, compared.
  bool DoRun(XmlObject& command) override;

 private:
  StringParameter offset;
  StringParameter byte;
};

namespace nvram {
// The caption of every failed write's error, and of a write-protect failure.
inline constexpr const char* writeMismatch = "Byte read from EEPROM did not match the byte written to it";
// The dump text of an image: "%02X " each byte, the 14-hyphen separator after every 16th.
std::string DumpText(const std::uint8_t* image, std::size_t size);
}  // namespace nvram
