// The server's power-management microcontroller behind the management processor: its firmware version
// and type, the fans' duty override and the power-cap registers, read and written over I2C where the
// system configuration's "powerManagementPIC" apparatus places it; fan blowout through the management
// processor; the power meters over IPMI; and processor load for a power measurement.
#pragma once

#include <boost/shared_ptr.hpp>
#include <memory>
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
namespace cpu {
class StressAlgorithm;
}
class SMBIOS_TableOperations;
class SysConfFileReader;

namespace thermalbench {

class PowerManagementPIC_DeviceOperations : public DeviceOperations {
 public:
  // err::SoftwareAssertionError for an empty pointer. The configuration is read at the first operation
  // that needs the microcontroller's place, and again at each later one until it was read whole.
  PowerManagementPIC_DeviceOperations(boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory,
                                      boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory,
                                      boost::shared_ptr<cpu::StressAlgorithm> stressAlgorithm,
                                      boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations,
                                      boost::shared_ptr<SysConfFileReader> sysConfFileReader);

  Status getSensorReading(const unsigned short recordID, const unsigned char sensorNumber, double& reading) override;
  Status setFanBlowout(bool enable) override;
  // Over I2C where configured; else what the management processor's scripting interface reports.
  Status getHostPWRMicroVersion(std::string& version) override;
  Status getHostPWRMicroType(std::string& type) override;
  // The stress worker for 10 seconds (no time at all when its processor set is empty).
  Status stressProcessor() override;
  Status stopStressProcessor() override;
  Status getPowerMeterDeviceRecords(std::vector<IPMI::SensorDeviceRecord>& records) override;
  // Without a readable configuration the I2C operations send nothing and return the configuration's
  // failure; the gets then leave their outputs 0.
  Status setQuenmoorFanPWM(unsigned char& fanDuty) override;
  Status getQuenmoorPowerCAPMode(unsigned short& mode) override;
  Status getQuenmoorPowerCAPOverride(unsigned short& value) override;
  Status setQuenmoorPowerCAPMode(const unsigned short& mode) override;
  Status setQuenmoorPowerCAPOverride(const unsigned short& value) override;

 private:
  void parseI2CParameters();
  // Parses when not yet parsed; the parse's failure when the values are still not known.
  Status ensureParsed();
  Status capRegister(const char* function, bool write, unsigned char reg, unsigned short& value);

  boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory_;
  boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory_;
  boost::shared_ptr<cpu::StressAlgorithm> stressAlgorithm_;
  boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations_;
  boost::shared_ptr<SysConfFileReader> sysConfFileReader_;
  boost::shared_ptr<IPMI::IPMI_Operations> ipmiOperations_;
  std::shared_ptr<Xmc::Xmc_Operations> xmcOperations_;
  Status ipmiStatus_;
  bool ipmiUsable_ = false;
  unsigned char bus_ = 0;
  unsigned char device_ = 0;
  unsigned char versionOffset_ = 0;
  unsigned char typeOffset_ = 0;
  unsigned char overrideRegister_ = 0;
  bool i2cParametersParsed_ = false;
  // What the last parse raised.
  Status parseStatus_;
};

}  // namespace thermalbench
