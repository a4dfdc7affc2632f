// A board's identity in the factory: the FBT tracking string in the PCA data, the FRU EEPROM's serial
// number and SKU programmed from sn.txt, the PCA board serial number written to sn.txt, the AutoRev
// version, and the scanned system serial number against SMBIOS (the motherboard's test).
#pragma once

#include <string>

#include "tc/framework/parameters/numericparameter.h"
#include "tc/sysman/i2c/nvramtests.h"

class FbtTrackingTest : public NvramFamily<FbtTrackingTest> {
 public:
  static constexpr const char* className = "FbtTrackingTest";
  static constexpr bool locksDevice = false;
  // The field's working texts hold this many characters; longer texts and lengths are cut to it.
  static constexpr std::size_t textLength = 21;
  FbtTrackingTest() = default;
  explicit FbtTrackingTest(Device* device);
  FbtTrackingTest(const FbtTrackingTest& other) : NvramFamily<FbtTrackingTest>(other) {}
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;
  // A write lifts the chip's protection and writes the field byte by byte: held against another job's
  // write, which would mix its bytes into this one's or protect the chip under it.
  bool ChangesDevice(const XmlObject&) const override { return write.GetValue(); }

 private:
  StringParameter trackingString;
  StringParameter partNumber;
  BooleanParameter write;
  BooleanParameter verify;
  NumericParameter<int> length;
  NumericParameter<int> startByte;
};

class FruSerialNumberProgramming : public NvramFamily<FruSerialNumberProgramming> {
 public:
  static constexpr const char* className = "FruSerialNumberProgramming";
  static constexpr bool locksDevice = false;
  // The longest `path` whose file name the factory's tools accept.
  static constexpr std::size_t maxPathLength = 33;
  FruSerialNumberProgramming() = default;
  explicit FruSerialNumberProgramming(Device* device);
  FruSerialNumberProgramming(const FruSerialNumberProgramming& other) : NvramFamily<FruSerialNumberProgramming>(other) {}
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;
  // Both copies of the serial number and the checksums over them are written one byte at a time: another
  // job's run meanwhile would leave one job's number beside the other's and checksums of neither.
  bool ChangesDevice(const XmlObject&) const override { return true; }

 private:
  StringParameter path;
};

class PcaSerialNumberTest : public NvramFamily<PcaSerialNumberTest> {
 public:
  static constexpr const char* className = "PcaSerialNumberTest";
  static constexpr bool locksDevice = false;
  static constexpr std::size_t maxPathLength = 40;
  PcaSerialNumberTest() = default;
  explicit PcaSerialNumberTest(Device* device);
  PcaSerialNumberTest(const PcaSerialNumberTest& other) : NvramFamily<PcaSerialNumberTest>(other) {}
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  StringParameter path;
};

class AutoRevVersionTest : public NvramFamily<AutoRevVersionTest> {
 public:
  static constexpr const char* className = "AutoRevVersionTest";
  static constexpr bool locksDevice = false;
  AutoRevVersionTest() = default;
  explicit AutoRevVersionTest(Device* device);
  AutoRevVersionTest(const AutoRevVersionTest& other) : NvramFamily<AutoRevVersionTest>(other) {}
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  NumericParameter<int> revision;
};

class SerialNumberTest : public SysManTest<SerialNumberTest, Test> {
 public:
  static constexpr const char* className = "SerialNumberTest";
  static constexpr bool locksDevice = false;
  SerialNumberTest() { interactive = true; }
  explicit SerialNumberTest(Device* device);
  SerialNumberTest(const SerialNumberTest& other) = default;
  // The scanned text (10 to 16 characters) against SMBIOS type 1's serial number, trimmed.
  bool DoRun(XmlObject& command) override;
};
