// The unit's serial number in the identity EEPROM (bytes 4-27): compared with a given one or the first
// word of "sn.txt", written from a scan, a parameter or that file with the checksum renewed, and read.
#pragma once

#include "tc/qrb/tests/qrbtest.h"

class VerifySerialNumberTest : public QrbTest<VerifySerialNumberTest> {
 public:
  static constexpr const char* className = "VerifySerialNumberTest";
  VerifySerialNumberTest() = default;
  explicit VerifySerialNumberTest(Device* device);
  VerifySerialNumberTest(const VerifySerialNumberTest& other) = default;

  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
};

class WriteSerialNumberTest : public QrbTest<WriteSerialNumberTest> {
 public:
  static constexpr const char* className = "WriteSerialNumberTest";
  WriteSerialNumberTest() = default;
  explicit WriteSerialNumberTest(Device* device);
  WriteSerialNumberTest(const WriteSerialNumberTest& other) = default;

  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;

 private:
  // The operator's scan: at most three prompts; ZunError when none gave a serial number.
  std::string scanSerialNumber();
};

class ReadSerialNumberTest : public QrbTest<ReadSerialNumberTest> {
 public:
  static constexpr const char* className = "ReadSerialNumberTest";
  ReadSerialNumberTest() = default;
  explicit ReadSerialNumberTest(Device* device);
  ReadSerialNumberTest(const ReadSerialNumberTest& other) = default;

  bool DoRun(XmlObject& command) override;
};
