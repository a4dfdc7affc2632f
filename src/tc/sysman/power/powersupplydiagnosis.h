// The diagnosis of one power supply: its microcontroller's power-on time and status registers into a
// 55-byte extended record (written back to the supply's FRU at 200), the shutdown and warning registers
// decoded into findings, and the two result files "psResults.xml" (the growing event log) and
// "psInfo.<serial>.xml" in the current directory.
#pragma once

#include <cstdint>
#include <vector>

#include "tc/framework/component/diagnosis.h"
#include "tc/sysman/sysmanclass.h"

class PowerSlotDevice;
class ptstream;

class PowerSupplyDiagnosis : public SysManClass<PowerSupplyDiagnosis, Diagnosis> {
 public:
  static constexpr const char* className = "PowerSupplyDiagnosis";
  static constexpr std::uint8_t recordSize = 55;
  static constexpr std::uint8_t fruRecordOffset = 200;
  static constexpr std::uint8_t factoryFlagOffset = 255;

  PowerSupplyDiagnosis() = default;
  PowerSupplyDiagnosis(const std::string& name, Device* device);
  PowerSupplyDiagnosis(const PowerSupplyDiagnosis& other);

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  bool DoRun(XmlObject& command, XmlObject& result) override;

  void ReadRegisterData(std::size_t start);
  void DecodeShutdownRegister(XmlObject& result, XmlObject& info);
  void DecodeWarningRegister(XmlObject& result, XmlObject& info);
  void WriteExtendedFRU_Data();
  // The event log psResults.xml and the supply's psInfo.<serial>.xml; a file read there but unusable is
  // named in `result` as a warning.
  void WriteResultFiles(XmlObject& info, XmlObject& result);
  std::uint8_t GetFactoryFlag();

  const std::vector<std::uint8_t>& GetExtendedRecord() const { return extendedRecord; }
  std::uint32_t GetTotalRuntime() const { return totalRuntime; }

 private:
  void shutdownEvent(XmlObject& result, XmlObject& info, const char* message, const char* page, const std::string& bit,
                     bool warning, bool addWarning = false);
  void markFailed(XmlObject& result, XmlObject& info);

  int32_t fruSize = 256;
  std::uint8_t recordLength = recordSize;
  std::vector<std::uint8_t> extendedRecord = std::vector<std::uint8_t>(recordSize, 0);
  std::uint32_t totalRuntime = 0;
  PowerSlotDevice* powerSlot = nullptr;  // the device, set by each run
};
