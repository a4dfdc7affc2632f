// The fans of an SES enclosure behind a QACI controller (driven to full speed and back; sped up by an
// open drawer and slowed by closing it) and the controller's battery load current. Fans are always set
// back before a failure leaves the test.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/storage/tests/enclosures/sesledtests.h"

class SESFanSpeedTest : public StorageClass<SESFanSpeedTest, SesEnclosureTest> {
 public:
  static constexpr const char* className = "SESFanSpeedTest";
  static constexpr std::uint8_t fullSpeed = 7;
  SESFanSpeedTest() = default;
  explicit SESFanSpeedTest(QaciDevice* controller);
  // It drives the fans to full speed and back: a second process's run beside it would take this one's
  // full speed for the fans' own and set them back to it, or find them set back under its check.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  bool DoRun(XmlObject& command) override;
  // Every element SELECTed with the speed code and nothing else.
  static void BuildSpeedControls(std::vector<std::uint8_t>& buffer, std::uint8_t speed);
  // Throws at the first fan not at that speed.
  static bool VerifySpeed(const std::vector<std::uint8_t>& buffer, std::uint8_t speed);
  std::uint8_t GetCurrentSpeed() const { return mCurrentSpeed; }
  // The fans a host killed in a run left at full speed go back to the speed that run found; the caller
  // holds the controller.
  static void PutBackLeftSpeeds(QaciDevice& controller);

 private:
  std::uint8_t mCurrentSpeed = 0;
};

class SESCheckFanSpeedTest : public StorageClass<SESCheckFanSpeedTest, SesEnclosureTest> {
 public:
  static constexpr const char* className = "SESCheckFanSpeedTest";
  SESCheckFanSpeedTest() = default;
  explicit SESCheckFanSpeedTest(QaciDevice* controller);
  bool DoRun(XmlObject& command) override;
  static void CollectSpeeds(const std::vector<std::uint8_t>& buffer, std::vector<std::uint8_t>& speeds);
  // Each open speed must exceed its closed one by more than 2.
  static void CompareSpeeds(const std::vector<std::uint8_t>& open, const std::vector<std::uint8_t>& closed,
                            const char* caption);
};

class LoadCurrentTest : public StorageClass<LoadCurrentTest, Test> {
 public:
  static constexpr const char* className = "LoadCurrentTest";
  static constexpr std::size_t replySize = 1024;
  LoadCurrentTest() = default;
  LoadCurrentTest(QaciDevice* controller, const std::string& name, const std::string& caption,
                  const std::string& description, std::uint8_t i2cAddress);
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  bool DoRun(XmlObject& command) override;
  // Status bit 20h clear and a load current below 50h.
  static bool CheckBattery(const std::uint8_t* reply);
  std::uint8_t GetI2CAddress() const { return mI2CAddress; }

 private:
  std::uint8_t mI2CAddress = 0;
  QaciDevice* mDevice = nullptr;
};
