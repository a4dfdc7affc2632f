// The operator-assisted hot-plug tests: supply by supply the operator is told to unplug, remove and
// insert it, and after each instruction the test polls the supply's state once a second until the
// change shows or the polls run out.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "common/xml/xmlobject.h"
#include "tc/framework/component/framework.h"
#include "tc/framework/parameters/numericparameter.h"
#include "tc/sysman/sysmanclass.h"

class DummyPowerSupplyDevice;
class DummyPowerSupplyDeviceIPMI;
class ptstream;

// A slot's state from one read of the health driver's slot (all false without a facade or slot).
struct PowerSlotState {
  bool present = false;
  bool working = false;
  bool redundant = false;
};

// What the three tests share: the texts, the prompts and the waits.
template <class Self>
class HotPlugTest : public SysManTest<Self, Test> {
 public:
  static constexpr bool locksDevice = false;
  using SysManTest<Self, Test>::SysManTest;

 protected:
  void setFlags() {
    this->interactive = true;
    this->singleThread = true;
  }
  void streamText(ptstream& stream, bool storing);
  // The instruction for one slot, or for two joined by "and".
  void instruct(const char* text, const char* picture, int slot, int second = 0);
  void acknowledge(const char* text);
  // At most `polls` polls, each after a pause of a second; true as soon as the condition holds.
  bool waitFor(int polls, const std::function<bool()>& condition);
  // Thrown by the three above once the run is canceled: a canceled question's empty answer reads as OK,
  // and the waits behind it would outlast the host's patience. DoRun ends there, failing no slot.
  struct Canceled {};
  std::string text;  // always empty
};

class PowerSupplyHotPlugTest : public HotPlugTest<PowerSupplyHotPlugTest> {
 public:
  static constexpr const char* className = "PowerSupplyHotPlugTest";

  PowerSupplyHotPlugTest();
  explicit PowerSupplyHotPlugTest(DummyPowerSupplyDevice* device);
  // The device only: the records, the access type and the parameter are made afresh.
  PowerSupplyHotPlugTest(const PowerSupplyHotPlugTest& other);

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  virtual bool IsPresent(std::uint32_t index);
  virtual bool IsWorking(std::uint32_t index);
  virtual bool IsRedundant(std::uint32_t index);
  virtual bool HasHotPlugPowerSupply();
  virtual bool LoadSmbiosPowerSupplyRecords();

  bool GetFruLocation(std::uint32_t index, std::uint8_t& bus, std::uint8_t& address, std::uint8_t& offset);
  bool GetFruInfo(std::uint32_t index, std::uint8_t& bus, std::uint8_t& address, std::uint8_t& offset);
  bool GetSmbiosFruInfo(std::uint32_t index, std::uint8_t& bus, std::uint8_t& address, std::uint8_t& offset);
  bool IsAcPowerSupply(std::uint8_t bus, std::uint8_t address, std::uint8_t offset);
  void ReadUC_Record(std::uint8_t bus, std::uint8_t address, std::uint8_t record, std::uint8_t out[16]);
  const std::string& GetAccessType() const { return accessType; }

 private:
  DummyPowerSupplyDevice& device();
  std::vector<const XmlObject*> powerSupplyRecords;
  std::vector<const XmlObject*> fruRecords;
  NumericParameter<int> timeout;
  XmlObject smbios;
  std::string accessType;
};

class PowerSupplyHotPlugTestIPMI : public HotPlugTest<PowerSupplyHotPlugTestIPMI> {
 public:
  static constexpr const char* className = "PowerSupplyHotPlugTestIPMI";

  PowerSupplyHotPlugTestIPMI();
  explicit PowerSupplyHotPlugTestIPMI(DummyPowerSupplyDeviceIPMI* device);
  PowerSupplyHotPlugTestIPMI(const PowerSupplyHotPlugTestIPMI& other);

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  bool DoRun(XmlObject& command) override;

  virtual bool IsPresent(std::uint32_t index);
  virtual bool IsWorking(std::uint32_t index);
  virtual bool HasHotPlugPowerSupply();

  void LoadPowerSupplySensors();
  // 0 for a list of fewer than two sensors; throws when the entry's instance is not index + 1.
  std::uint8_t GetSensorNumber(std::uint32_t index);
  std::uint8_t ReadPowerSupplyState(std::uint32_t index);
  bool GetFruInfo(std::uint32_t index, std::uint8_t& bus, std::uint8_t& address, std::uint8_t& offset);
  bool MasterWriteRead(std::uint8_t bus, std::uint8_t address, std::uint8_t offset, std::uint8_t count,
                       std::uint8_t& byte);
  bool IsAcPowerSupply(std::uint8_t bus, std::uint8_t address, std::uint8_t offset);

 private:
  DummyPowerSupplyDeviceIPMI& device();
  std::vector<std::pair<std::uint8_t, std::uint8_t>> sensors;  // sensor number, entity instance
};

class PairPowerSupplyHotPlugTest : public HotPlugTest<PairPowerSupplyHotPlugTest> {
 public:
  static constexpr const char* className = "PairPowerSupplyHotPlugTest";

  PairPowerSupplyHotPlugTest();
  explicit PairPowerSupplyHotPlugTest(DummyPowerSupplyDevice* device);
  PairPowerSupplyHotPlugTest(const PairPowerSupplyHotPlugTest& other);

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  bool DoRun(XmlObject& command) override;

  virtual bool IsPresent(std::uint32_t index);
  virtual bool IsWorking(std::uint32_t index);
  virtual bool HasHotPlugPowerSupply();
  std::uint32_t GetInitialSupplyCount() const { return initnumOfPowSupply; }

 private:
  DummyPowerSupplyDevice& device();
  std::uint32_t initnumOfPowSupply = 0;
};

namespace sysman::detail {
// The pause before each poll (a second of the platform clock); a test replaces it, null restores it.
void setHotPlugPollPauseForTests(std::function<void()> pause);
}  // namespace sysman::detail
