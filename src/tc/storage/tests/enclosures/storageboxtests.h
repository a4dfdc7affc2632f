// What a SAS JBOD behind a QACI controller reports about itself, held to what it should be: its
// microcontrollers' firmware versions, its two expanders' world wide names and its power supplies'
// revision levels. A reply that did not come, or a record that is not there, fails: it is never
// compared as zeros.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/parameters/numericparameter.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/storage/tests/enclosures/sesledtests.h"

class SASJBODPSoCTest : public StorageClass<SASJBODPSoCTest, SesEnclosureTest> {
 public:
  static constexpr const char* className = "SASJBODPSoCTest";
  SASJBODPSoCTest() = default;
  explicit SASJBODPSoCTest(QaciDevice* controller);
  SASJBODPSoCTest(const SASJBODPSoCTest& other) = default;
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

 private:
  StringParameter mSepVersion, mFanVersion, mLed1Version, mLed2Version;
};

class SASJBODWWNTest : public StorageClass<SASJBODWWNTest, SesEnclosureTest> {
 public:
  static constexpr const char* className = "SASJBODWWNTest";
  SASJBODWWNTest() = default;
  explicit SASJBODWWNTest(QaciDevice* controller);
  bool DoRun(XmlObject& command) override;
};

class SESPowerRevisionLevelTest : public StorageClass<SESPowerRevisionLevelTest, SesEnclosureTest> {
 public:
  static constexpr const char* className = "SESPowerRevisionLevelTest";
  static constexpr std::uint16_t revisionBuffer = 0xD0;
  static constexpr std::size_t bufferSize = 256;
  SESPowerRevisionLevelTest() = default;
  explicit SESPowerRevisionLevelTest(QaciDevice* controller);
  // The parameters start empty: SetParameters fills them before every run.
  SESPowerRevisionLevelTest(const SESPowerRevisionLevelTest& other) : StorageClass(other), mBuffer(other.mBuffer) {}
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;
  // The offset of the power-supply record in the buffer, or -1.
  static int FindRecord(const std::vector<std::uint8_t>& buffer);
  // The four revision bytes as text ("0000" when all are zero).
  static std::string RevisionText(const std::uint8_t* bytes);
  // Throws at the first difference.
  bool CheckRevisions(const std::uint8_t* record) const;

 private:
  std::vector<std::uint8_t> mBuffer;
  StringParameter mExpectedValue1, mExpectedValue2;
};

// One region of the storage-box data the controller keeps for its JBOD: the power-supply, fan and
// temperature element status (0-2), an NVRAM image (3-6), the chassis serial number (8), an expander's
// PHY attributes (10, 11) or the product id (12, written only). The region chooses the parameters and
// the check; the first difference fails.
class SESNVRAMTest : public StorageClass<SESNVRAMTest, SesEnclosureTest> {
 public:
  static constexpr const char* className = "SESNVRAMTest";
  static constexpr std::size_t transferSize = 1024;
  static constexpr std::size_t imageSize = 256;
  SESNVRAMTest() = default;
  SESNVRAMTest(const std::string& name, const std::string& caption, const std::string& description,
               QaciDevice* controller, std::uint8_t region);
  // The parameters start empty: SetParameters fills them before every run.
  SESNVRAMTest(const SESNVRAMTest& other) : StorageClass(other), mRegion(other.mRegion) {}

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;
  std::uint8_t GetRegion() const { return mRegion; }
  // The failure caption of an SES element status code (its low four bits).
  static std::string StatusCaption(std::uint8_t statusByte);
  // Whether `code` is one of the three-character codes of `list`, one every four characters.
  static bool MatchesCodes(const std::string& code, const std::string& list);

 private:
  void read(std::uint8_t* buffer);
  void write(const std::uint8_t* buffer, std::size_t length);
  bool checkStatus();
  bool checkImage();
  bool checkSerialNumber();
  bool checkPhyAttributes();
  bool writeProductId();

  std::uint8_t mRegion = 255;
  StringParameter mAssemblyCode, mAutoRev;
  BooleanParameter mVerifyChecksum, mDisplayNvram;
  StringParameter mExpPhyAttribute;
  EnumerationParameter mSerialNumberOption;
  NumericParameter<int> mSerialNumberDigits;
  StringParameter mConfigCode, mProductCode;
};

// The version block's fields: the four firmware versions and the two expander names.
struct JbodVersions {
  std::string sep, fan, led1, led2, wwn1, wwn2;
  static JbodVersions Of(const std::uint8_t* block);
};
