// The SEL verify test of the event-log device: the SEL as XML (the event-log reader's detailed form)
// against the ignore file of the `ignoreFile` parameter; any entry no rule removes fails it.
#pragma once

#include <string>
#include <vector>

#include "tc/framework/parameters/parameter.h"
#include "tc/sysman/bmc/ipmidevice.h"

// One SEL entry or ignore rule: the five properties of either document.
struct SelInfo {
  std::string analogSensor;
  std::string sensorTypeCode;
  std::string eventReadingCode;
  std::string genericOffset;
  std::string sensorSpecOffset;
};

class SelVerifyTest : public SysManTest<SelVerifyTest, IpmiTest> {
 public:
  static constexpr const char* className = "SelVerifyTest";
  static constexpr bool locksDevice = true;

  SelVerifyTest() { setFlags(); }
  explicit SelVerifyTest(IpmiDevice* device);
  // A fresh empty parameter: SetParameters fills it.
  SelVerifyTest(const SelVerifyTest& other) : SysManTest(other) {}

  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  virtual void ReadSelEntries(std::vector<SelInfo>& entries);
  virtual void ReadIgnoreEntries(std::vector<SelInfo>& rules);
  virtual std::string GetSelXml();
  virtual std::string GetIgnoreFileXml();

  // Whether a rule removes an entry: each compared field empty in the rule or equal to the entry's.
  static bool Matches(const SelInfo& rule, const SelInfo& entry);

 private:
  void setFlags();

  StringParameter ignoreFile;
};
