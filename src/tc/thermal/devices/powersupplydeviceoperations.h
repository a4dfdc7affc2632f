// The power supplies: their list from the management controller's sensors (the management processor's
// health report when the controller cannot be reached), each completed with where it answers on the I2C
// bus (SMBIOS first, the system configuration's "powerSlot<n>" after) and what its own memory tells, read
// as the server's "PowerSupplyAccessType" says; and whether one named supply is in good order.
#pragma once

#include <boost/shared_ptr.hpp>
#include <string>
#include <vector>

#include "tc/thermal/devices/deviceoperations.h"

namespace IPMI {
class IPMI_Operations;
class IPMI_OperationsFactory;
}  // namespace IPMI
namespace Xmc {
class Xmc_Operations;
class Xmc_OperationsFactory;
}  // namespace Xmc
class SMBIOS_TableOperations;
class SysConfFileReader;

namespace thermalbench {

class PowerSupplyDeviceOperations : public DeviceOperations {
 public:
  // err::SoftwareAssertionError for an empty pointer.
  PowerSupplyDeviceOperations(boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory,
                              boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory,
                              boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations,
                              boost::shared_ptr<SysConfFileReader> sysConfFileReader);

  // Appends one record per supply, then completes every record of the vector; a failure while listing
  // ends the call with nothing completed.
  Status getPowerSupplyDeviceRecords(std::vector<PowerSupply>& records) override;
  Status getPowerSupplyDeviceStatus(const std::string& powerSupplyName, bool& status) override;

  // "i2cFRU" unless the configuration names another of the three (any letter case, kept as written);
  // "i2c_uC" for a "Vantle" product the configuration says nothing of.
  virtual Status getPowerSupplyAccessType(std::string& systemKey, std::string& accessType);
  // The supply's I2C bus and address: SMBIOS's, else the configuration's decimal "bus" and "device" of
  // the apparatus `deviceName`; 255 when neither has them.
  virtual Status getPowerSupplyBusNumber(unsigned short& handle, std::string& deviceName, std::string& systemKey,
                                         unsigned char& bus);
  virtual Status getPowerSupplyDeviceNumber(unsigned short& handle, std::string& deviceName, std::string& systemKey,
                                            unsigned char& address);

  // Records of the sensors whose event/reading type is sensor-specific (6Fh), appended.
  void fillPowerSupplyDeviceRecord(std::vector<IPMI::SensorDeviceRecord>& sensorRecords,
                                   std::vector<PowerSupply>& records);
  // The number from the label's first digit to its end; 255 when there is none or it is no plain number.
  unsigned char getPowerSupplyNumber(const std::string& label);
  // "powerSlot<n - 1>"; "" for 0.
  std::string createDeviceName(unsigned char deviceNumber);

 private:
  // Reads the supplies' identity texts, redundancy and type from their own memory.
  void completeRecord(PowerSupply& record, const std::string& systemKey, const std::string& accessType, Status& result);
  Status readSupplyBlock(const std::string& systemKey, std::vector<PowerSupply>& records);

  boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory_;
  boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory_;
  boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations_;
  boost::shared_ptr<SysConfFileReader> sysConfFileReader_;
  boost::shared_ptr<IPMI::IPMI_Operations> ipmiOperations_;
  std::shared_ptr<Xmc::Xmc_Operations> xmcOperations_;
  Status ipmiStatus_;
  bool ipmiUsable_ = false;
};

}  // namespace thermalbench
