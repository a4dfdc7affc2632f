// What a QACI controller's firmware reports about itself and its drives: the backplane PIC's interrupt
// line, the bracket LEDs it blinks, the ECC events it counted, and a SAS drive's negotiated link rate.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/run/test.h"
#include "tc/storage/tests/enclosures/sesledtests.h"

class PICInterruptLineTest : public StorageClass<PICInterruptLineTest, SesEnclosureTest> {
 public:
  static constexpr const char* className = "PICInterruptLineTest";
  PICInterruptLineTest() = default;
  explicit PICInterruptLineTest(QaciDevice* controller);
  bool DoRun(XmlObject& command) override;
  // "OK", "Low", "High" or "Unknown".
  static const char* ConditionName(std::uint8_t condition);
};

// One firmware diagnostic exchange (start, then the 260-byte result) that must answer for its own
// test code and parameter.
class SesFirmwareDiagTest : public SesEnclosureTest {
 public:
  using SesEnclosureTest::SesEnclosureTest;

 protected:
  // The result; a thrown exchange leaves it cleared.
  void exchange(std::uint8_t test, std::uint16_t parameter, std::uint8_t* result);
  // Throws unless the result carries that test code and parameter.
  static void checkEcho(const std::uint8_t* result, std::uint8_t test, std::uint16_t parameter);
};

class SASControllerLEDTest : public StorageClass<SASControllerLEDTest, SesFirmwareDiagTest> {
 public:
  static constexpr const char* className = "SASControllerLEDTest";
  SASControllerLEDTest() = default;
  explicit SASControllerLEDTest(QaciDevice* controller);
  // It starts the bracket LEDs blinking for its question and stops them after: held as the slot LED
  // tests are, so another job's run cannot stop them under this question.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  bool DoRun(XmlObject& command) override;
};

class SASEccCntTest : public StorageClass<SASEccCntTest, SesFirmwareDiagTest> {
 public:
  static constexpr const char* className = "SASEccCntTest";
  SASEccCntTest() = default;
  explicit SASEccCntTest(QaciDevice* controller);
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
  // The leading decimal digits of the text, 0 when it starts with anything else.
  static std::uint32_t Maximum(const std::string& text);
};

// A SAS drive's link rate against the minimum the run chooses; made by class name for the drive.
class SasVerLinkSpeedTest : public StorageClass<SasVerLinkSpeedTest, Test> {
 public:
  static constexpr const char* className = "SasVerLinkSpeedTest";
  SasVerLinkSpeedTest() : SasVerLinkSpeedTest("SasVerLinkSpeedTest", nullptr) {}
  SasVerLinkSpeedTest(const std::string& name, Device* drive);
  bool LocksDevice() const override { return true; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  std::string ToXml() override;
  bool DoRun(XmlObject& command) override;
  // The rate code of a table name; -1 for a name in no row.
  static std::int32_t RateOf(const std::string& name);

 private:
  std::int32_t m_Reserved = 0;
};
