// The firmware expectations of a run (one revision, day, month and year, or two acceptable combinations)
// held to what the processor reports; a mismatch fails, or with the flag set creates the flag file.
#pragma once

#include <cstdint>
#include <string>

#include "tc/qrb/tests/qrbtest.h"

namespace qrbtests {

// What a device reports: the version word and the fields of its date word (year counted from 1990).
struct FirmwareValues {
  std::uint16_t revision = 0;
  std::uint32_t month = 0, day = 0, yearField = 0;
  static FirmwareValues fromWords(std::uint16_t version, std::uint32_t date);
};

// The run command's expectations; 0 leaves a value unchecked.
struct FirmwareExpectations {
  bool flag = false;
  std::string file;
  std::uint16_t revision = 0;
  std::uint32_t year = 0, month = 0, day = 0;
  // rom2month, rom2day, rom2year, rom2revision; empty when not given.
  std::string pairs[4];

  static FirmwareExpectations fromCommand(const XmlObject& command);
  // The expected values' debug lines; the integrated processor's adds the year less 1990.
  void trace(bool yearOffsetLine) const;
  // The single and the two-value check against the device (its values traced first). `revisionOnly`
  // compares the revision alone in the single check (a device that reports no date); `traceMismatch`
  // writes the single check's mismatch line before its failure.
  void check(const FirmwareValues& device, bool revisionOnly, bool traceMismatch) const;
};

// The catalog element with the expectation parameters as literal elements ("dword", the flag "bool").
std::string firmwareCatalog(const std::string& frameworkElement);

}  // namespace qrbtests

// The older board's firmware.
class FirmwareTest : public QrbTest<FirmwareTest> {
 public:
  static constexpr const char* className = "FirmwareTest";
  FirmwareTest() = default;
  explicit FirmwareTest(Device* device);
  FirmwareTest(const FirmwareTest& other) = default;
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};

// The integrated processor's firmware.
class FirmwareXMCTest : public QrbTest<FirmwareXMCTest> {
 public:
  static constexpr const char* className = "FirmwareXMCTest";
  FirmwareXMCTest() = default;
  explicit FirmwareXMCTest(Device* device);
  FirmwareXMCTest(const FirmwareXMCTest& other) = default;
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};
