// The entry-level controller's SEL check: the whole SEL as XML against the rules of an ignore list
// (selignore.xml); an entry no rule covers fails the test, named with the count left.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/parameters/parameter.h"
#include "tc/qrb/tests/tevrontests.h"

// Which entries a rule covers, by its property children and those of them present.
enum class SelIgnoreRuleKind {
  none = 0,
  sensorKind = 1,      // AnalogSensor and DiscreteSensor: every entry, the analog or the other sensors'
  sensorType = 2,      // SensorType
  event = 3,           // Assertion, EventType, Offset
  sensorEvent = 4,     // the three and SensorType
  eventData = 5,       // the four, EventData2 and EventData3
  eventDataRange = 6,  // the four, EventData2Min <= EventData2 <= EventData2Max
  recordType = 7,      // RecordType
};

namespace tevron {

class SelVerifyTest : public TevronTest<SelVerifyTest> {
 public:
  static constexpr const char* className = "SelVerifyTest";
  SelVerifyTest() = default;
  SelVerifyTest(Device* device, std::int32_t kind);
  // A fresh parameter and no run's entries or rules.
  SelVerifyTest(const SelVerifyTest& other) : QrbTest(other) {}

  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  // The SEL as XML text; ZunError "Unable to read SEL" for anything that goes wrong.
  virtual std::string ReadSel();
  // The ignore list of `ignoreFile` as XML text (tc/framework/files/ignorefile.h).
  virtual std::string LoadIgnoreFile();
  // Whether the controller describes the sensor as analog (its sensor list, read once per process).
  virtual bool IsAnalogSensor(std::uint16_t sensorNumber);
  // The rule's kind; none for a rule that fits no kind.
  static SelIgnoreRuleKind RuleKind(const XmlObject& rule);
  // Leaves out of the entries every one the rule covers.
  void ApplyIgnoreRule(const XmlObject& rule, SelIgnoreRuleKind kind);

 private:
  bool Covers(const XmlObject& rule, SelIgnoreRuleKind kind, const XmlObject& entry);

  std::vector<const XmlObject*> selEntries;
  std::vector<const XmlObject*> ignoreRules;
  StringParameter ignoreFile;
};

}  // namespace tevron
