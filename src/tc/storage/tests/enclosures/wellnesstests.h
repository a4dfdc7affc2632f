// `SESWellnessLogTrackingTest` reads an enclosure part's NVRAM through its array controller and checks
// that the wellness log holds the expected status letter (S, P or F) for each station its parameters
// name (ICT, FBT, SYS, CTO). It writes nothing.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"

class QaciDevice;

class SESWellnessLogTrackingTest : public Test {
 public:
  static constexpr std::uint16_t readLength = 1024;

  SESWellnessLogTrackingTest();
  SESWellnessLogTrackingTest(const std::string& name, const std::string& caption, const std::string& description,
                             QaciDevice* controller, std::uint8_t partCode);
  SESWellnessLogTrackingTest(const SESWellnessLogTrackingTest& other);

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "SESWellnessLogTrackingTest"; }
  Persistent* Clone() const override { return new SESWellnessLogTrackingTest(*this); }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;
  virtual void SetEnclosureIndex(std::int16_t index) { enclosureIndex = index; }

  // Each throws its failure.
  void VerifyIctStatus() const;
  void VerifyFbtStatus() const;
  void VerifySysStatus() const;
  void VerifyCtoStatus() const;

  std::uint8_t GetPartCode() const { return partCode; }
  std::uint16_t GetBufferSize() const { return m_BuffSize; }
  std::int16_t GetEnclosureIndex() const { return enclosureIndex; }

 private:
  void verify(const StringParameter& parameter, const char* station) const;

  QaciDevice* controller = nullptr;
  std::uint8_t partCode = 255;
  // As long as `m_BuffSize` says.
  std::vector<std::uint8_t> buffer;
  std::uint16_t m_BuffSize = 0;
  std::int16_t enclosureIndex = -1;
  StringParameter ictCode, fbtCode, sysCode, ctoCode;
};
