// A QACI controller's own firmware diagnostic, addressed by its test and subtest numbers. The command
// that reads the result returns only when the diagnostic has ended, so a worker thread sends the start
// and the result read while the test's thread shows progress once a second, honours a cancel and gives
// up at the time-out. Ending the worker early cancels its pending command and waits for it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <string>

#include "common/text/zunerror.h"
#include "tc/framework/parameters/numericparameter.h"
#include "tc/framework/run/test.h"
#include "tc/framework/run/thread.h"
#include "tc/storage/tests/arrays/raiddiagresult.h"

class QaciDevice;

class RaidDiagThread : public Thread {
 public:
  RaidDiagThread(QaciDevice* controller, std::uint8_t testNumber, std::uint16_t subtestNumber, std::uint16_t parameter);
  ~RaidDiagThread() override;

  void Run() override;
  // Published after the error is stored.
  bool HasError() const { return errorFlag.load(std::memory_order_acquire); }
  // Read only once HasError or IsDone was seen, or after the worker has ended.
  const ZunError& GetError() const { return error; }
  std::uint8_t* GetResult() { return result.data(); }
  // Ends the worker: asks it to stop, cancels the command it waits in until it has returned, joins it.
  void End();

 private:
  QaciDevice* controller;
  std::uint8_t testNumber;
  std::uint16_t subtestNumber;
  std::uint16_t parameter;
  std::atomic<bool> errorFlag{false};
  ZunError error{"", "", ""};
  std::array<std::uint8_t, raidDiagResultSize> result{};
};

class RaidDiagTest : public Test {
 public:
  static constexpr std::size_t reservedSize = 512;

  RaidDiagTest();
  RaidDiagTest(const std::string& name, QaciDevice* controller, std::uint8_t testNumber, std::uint16_t subtestNumber,
               const std::string& caption);
  RaidDiagTest(const RaidDiagTest& other);

  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "RaidDiagTest"; }
  Persistent* Clone() const override { return new RaidDiagTest(*this); }
  std::string ToXml() override;
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;
  // The expected drive and phy maps are hexadecimal text, as the controller's maps are shown.
  bool ReadsHexadecimal(const std::string& parameter) const override;

  std::uint8_t GetTestNumber() const { return testNumber; }
  std::uint16_t GetSubtestNumber() const { return subtestNumber; }
  QaciDevice* GetController() const { return controller; }
  // The command's "timeout" property in seconds; 1920 for 1.1 and 2.1 and 600 for the others when it
  // is missing or not a whole decimal number.
  static int TimeoutSeconds(const XmlObject& command, int testNumber, int subtestNumber);

 protected:
  // The polls' and the hot-plug step's pauses on the platform clock.
  virtual void Sleep(std::uint32_t milliseconds);

 private:
  bool isDriveMapTest() const { return testNumber == 8 && subtestNumber == 1; }
  bool isPhyMapTest() const { return testNumber == 8 && subtestNumber == 16; }
  RaidDiagMaps operatorStepsAndMaps(const XmlObject& command);
  void poll(RaidDiagThread& worker, int timeout);

  QaciDevice* controller = nullptr;
  std::uint8_t testNumber = 0;
  std::uint16_t subtestNumber = 0;
  std::array<std::uint8_t, reservedSize> reserved{};
  NumericParameter<int> iterations;
  NumericParameter<int> sectors;
};
