// The power-management controller: its firmware version and, in the factory, its type (family), found
// through the management processor's script interface, the controller's registers over the processor's
// I2C or the management controller's Master Write-Read, or the SMBIOS firmware records.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"

class ptstream;
class TamselController;
class XmlObject;

// The login of the firmware-versions script: settings whose defaults are the processor's own account.
struct PowerPicLogin {
  std::string user = "adminname";
  std::string secret = "zenthorb";
};
const PowerPicLogin& powerPicLogin();
void setPowerPicLogin(const PowerPicLogin& login);

class PowerSupplyPIC : public SysManDevice<PowerSupplyPIC, Device> {
 public:
  static constexpr const char* className = "PowerSupplyPIC";
  static constexpr const char* deviceClass = "powerManagementPIC";

  PowerSupplyPIC() = default;
  explicit PowerSupplyPIC(const std::string& name);
  PowerSupplyPIC(const PowerSupplyPIC& other);
  ~PowerSupplyPIC() override;

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void Initialize() override;
  void DoID(XmlObject& element, bool catalogOnly) override;

  // True when one of the paths gave a version; never throws.
  virtual bool IsPicAvailable();
  virtual void GetVersion();
  virtual void GetVersionAndFamilyTypeFromXmc(bool& found);
  virtual void GetUpdatedFirmwareVersion();
  virtual void GetVersionFromSmbios();
  virtual void GetType();
  virtual void GetVersionIpmi();
  virtual std::uint16_t ReadByte(std::uint8_t offset);
  void SetFamilyType(int family);
  bool SetAttributes(const XmlObject& entry);

  // The script that asks the processor for every firmware version, with the login's values escaped.
  static std::string FirmwareVersionsScript(const PowerPicLogin& login);

  const std::string& GetFirmwareVersion() const { return firmwareVersion; }
  const std::string& GetPicType() const { return picType; }

 private:
  std::unique_ptr<TamselController> controller;
  std::uint8_t bus = 0;
  std::uint8_t address = 0;
  std::uint8_t versionOffset = 0;
  std::uint8_t typeOffset = 0;
  std::uint8_t updatedVersionOffset = 2;
  std::uint8_t updatedVersionMask = 0;
  std::uint8_t ipmiReadCount = 0;
  std::string firmwareVersion;
  std::string picType;
  bool picInfoFound = false;
  bool sysconfEntryFound = false;
  bool hasUpdatedVersion = false;
};
