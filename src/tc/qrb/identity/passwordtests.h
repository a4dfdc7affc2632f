// The administrator password in the identity EEPROM (bytes 64-87, under the checksum): read, compared
// with the processor's tag, written (to the EEPROM or to "diaginfo.ini") and verified. No password
// reaches a trace, a log line or an error text but as asterisks.
#pragma once

#include "tc/framework/parameters/numericparameter.h"
#include "tc/qrb/tests/qrbtest.h"

class ReadPasswordTest : public QrbTest<ReadPasswordTest> {
 public:
  static constexpr const char* className = "ReadPasswordTest";
  ReadPasswordTest() = default;
  explicit ReadPasswordTest(Device* device);
  ReadPasswordTest(const ReadPasswordTest& other) = default;

  bool DoRun(XmlObject& command) override;
};

class VerifyXMCTagPasswordTest : public QrbTest<VerifyXMCTagPasswordTest> {
 public:
  static constexpr const char* className = "VerifyXMCTagPasswordTest";
  VerifyXMCTagPasswordTest() = default;
  explicit VerifyXMCTagPasswordTest(Device* device);
  VerifyXMCTagPasswordTest(const VerifyXMCTagPasswordTest& other) = default;

  bool DoRun(XmlObject& command) override;
};

class WritePasswordTest : public QrbTest<WritePasswordTest> {
 public:
  static constexpr const char* className = "WritePasswordTest";
  WritePasswordTest() = default;
  explicit WritePasswordTest(Device* device);
  // The copy gets fresh parameters (SetParameters fills them).
  WritePasswordTest(const WritePasswordTest& other) : QrbTest(other) {}

  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  std::string scannedPassword();
  void writeEeprom(const std::string& password);

  StringParameter passwordString;
  NumericParameter<int> length;
  BooleanParameter uppercase, scan, writetofile, readfromfile;
  StringParameter path;
};

class VerifyPasswordTest : public QrbTest<VerifyPasswordTest> {
 public:
  static constexpr const char* className = "VerifyPasswordTest";
  VerifyPasswordTest() = default;
  explicit VerifyPasswordTest(Device* device);
  VerifyPasswordTest(const VerifyPasswordTest& other) : QrbTest(other) {}

  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  StringParameter passwordString;
  BooleanParameter uppercase, checksumonly, notbruvel, readfromfile;
  StringParameter path;
};

namespace identity {
// "<path>/diaginfo.ini", or the peers' own directory's file when no path is given.
std::string settingsFilePath(const std::string& path, const char* defaultDirectory);
// The password entry (UNIT, XmcPassword) of the settings file: at most 24 characters; empty when absent.
std::string settingsFilePassword(const std::string& file);
}  // namespace identity
