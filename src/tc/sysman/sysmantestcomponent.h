// The root object of the system-management library: the one component behind its C interface. It finds
// the system-board, management and power devices of the server in one fixed sequence of discovery steps
// (ID), lists every kind of device it can offer (Catalog), and keeps the last discovery's system
// configuration entry and SMBIOS document for the commands that follow.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tc/framework/component/framework.h"
#include "tc/sysman/discovery/powerslots.h"
#include "tc/sysman/sysmanclass.h"

class SysManTestComponent : public SysManClass<SysManTestComponent, TestComponent> {
 public:
  static constexpr const char* className = "SysManTestComponent";

  SysManTestComponent() = default;
  // Copies the devices only: the copy's lists and documents start empty and its flag is 0.
  SysManTestComponent(const SysManTestComponent& other);
  ~SysManTestComponent() override = default;

  int32_t GetStreamVersion() const override { return 0; }
  // The framework's part, then the flag byte.
  void Serialize(ptstream& stream, bool storing, int32_t version) override;

  void Initialize() override;
  std::string Catalog() override;
  std::string ID() override;
  // A light that several devices drive is one unit for all of them, named as the power-and-cooling
  // component's runs name it: the UID (its GPIO device, Chassis Identify, the IPMI LED command) and each
  // health LED (its own device and the common one that drives both; the internal one also by the
  // over-temperature chips whose forced condition lights it).
  std::vector<std::string> DeviceUnits(Device* device) override;
  virtual bool IsAcpiSupported();
  // Fills the two SMBIOS power-supply lists from smbiosXml; true when neither is empty.
  virtual bool CollectSmbiosPowerSupplies();

  // ---- the steps of ID ----
  void ImdModuleDiscovery();
  void HVZNPanelDiscovery(XmlObject configuration);
  void TpmDiscovery(XmlObject configuration);
  void getI2C_Address_ForBlockRW(std::uint8_t& bus, std::uint8_t& address);
  void SysconfPSDiscovery(const std::string& name, int index, std::uint8_t& bus, std::uint8_t& address);
  void SmbiosPSDiscovery(int index, std::uint8_t& bus, std::uint8_t& address, std::string& serialNumber);
  void IpmiSensorDiscovery();
  void IpmiFanSlotDiscovery();
  // The power slots of the health driver, by presence: how each present one is reached.
  std::vector<PowerSlotFinding> PowerSlotDiscovery(const std::vector<bool>& present);
  // The temperature sensors' count check of the factory and off-line runs: the mismatch error, if any.
  std::optional<ZunError> CheckTemperatureCounts(const XmlObject& summary, const std::vector<bool>& present);
  // Every device of the set identifies itself into the result, in set order; a device whose
  // identification throws leaves an error element in its place.
  void DiscoverDevices(XmlObject& idResult);
  // The power-management controller, kept when one of its paths gives a version.
  void PowerManagementDiscovery();
  // A catalog row: the prototype, its caption translated, identified in catalog mode.
  void AppendPrototype(XmlObject& catResult, Device& prototype, const std::string& caption);

  std::vector<const XmlObject*> tpmApparatusNodes;
  // Kept in the state file; nothing reads or changes it.
  std::uint8_t reservedFlag = 0;
  std::vector<const XmlObject*> smbiosPowerSupplyNodes;
  std::vector<const XmlObject*> smbiosPowerSupplyOemNodes;
  XmlObject systemConfiguration;
  XmlObject smbiosXml;
};

// The factory the library's Initialize calls when there is no state file to restore; the text is not
// looked at.
TestComponent* createSysManTestComponent(const std::string& initializeXml);

// Set by power-slot discovery for a slot with a bus and an address, and never cleared in the process.
bool IsPowerSupplyDiagnosisEnabled();

namespace sysman::detail {
void resetPowerSupplyDiagnosisForTests();
}  // namespace sysman::detail
