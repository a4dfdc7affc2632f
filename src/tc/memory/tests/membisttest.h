// Hands the memory test to the firmware's own built-in test: a request run writes the firmware
// variables that ask for it at the next boot and restarts the machine; a later run, while the
// variables hold results, reports the firmware's outcome and empties them.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/framework/parameters/numericparameter.h"

class MemBistTest : public Test {
 public:
  static constexpr const char* className = "MemBistTest";
  // The firmware's test mask bits and their names, in the order both lists name them.
  struct TestName {
    std::uint16_t mask;
    const char* name;
  };
  static constexpr TestName testNames[] = {{0x0001, "Sequential"}, {0x0002, "Init"},    {0x0004, "Scan"},
                                           {0x0008, "Data Retention"}, {0x0010, "MATS"}, {0x0020, "March C"}};
  static constexpr std::size_t recordSize = 34;

  MemBistTest();
  explicit MemBistTest(Device* device);
  MemBistTest(const MemBistTest& other);

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return className; }
  Persistent* Clone() const override { return new MemBistTest(*this); }
  bool LocksDevice() const override { return true; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  // Identification offers the test when the firmware variable JXTMTE starts with a nonzero byte.
  static bool EnabledByFirmware();
  static bool ResultsPending();
  static void ClearResults();
  static std::string GetDurationWarning(bool timeBased, int count);
  void RequestAndReboot();
  bool ProcessResults();
  [[noreturn]] void ReportTestsNotExecuted(std::uint16_t selected, std::uint16_t finished);
  [[noreturn]] void ReportErrors();

  bool RunMeNow() const { return runMeNow; }
  std::int32_t LastOutcome() const { return m_LastOutcome; }

 private:
  void setIdentity();

  BooleanParameter timeBased;
  NumericParameter<int> timeOrLoop;
  NumericParameter<uint64_t> seed;
  std::int32_t m_LastOutcome = 0;
};
