#include "tc/thermal/devices/powermanagementpicdeviceoperations.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "tc/thermal/cpu/stressalgorithm.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/devices/configvalues.h"
#include "tc/thermal/devices/operationsupport.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/files/sysconfreader.h"
#include "tc/thermal/ipmi/operations.h"
#include "tc/thermal/smbios/smbiostable.h"
#include "tc/thermal/xmc/operations.h"

namespace thermalbench {

namespace {

const char* const className = "thermalbench::PowerManagementPIC_DeviceOperations";
const char* const apparatus = "powerManagementPIC";
constexpr unsigned char capModeRegister = 0x3A;
constexpr unsigned char capOverrideRegister = 0x3C;
constexpr long stressSeconds = 10;
constexpr std::uint64_t damagedFileEvent = 198;

std::string qualified(const char* function) { return std::string(className) + "::" + function; }

// The entry and exit lines around an operation's guarded body.
template <typename Body>
Status traced(const char* function, const char* signature, Body&& body, const std::string& details = "") {
  dbg::traceEntry(className, qualified(function), details);
  Status result = err::guardedStatus(signature, body);
  dbg::traceExit(className, qualified(function), details);
  return result;
}

}  // namespace

PowerManagementPIC_DeviceOperations::PowerManagementPIC_DeviceOperations(
    boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory,
    boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory,
    boost::shared_ptr<cpu::StressAlgorithm> stressAlgorithm,
    boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations,
    boost::shared_ptr<SysConfFileReader> sysConfFileReader)
    : ipmiOperationsFactory_(
          requiredPointer(ipmiOperationsFactory, "PowerManagementPIC_DeviceOperations", "IPMI_OperationsFactory")),
      xmcOperationsFactory_(
          requiredPointer(xmcOperationsFactory, "PowerManagementPIC_DeviceOperations", "Xmc_OperationsFactory")),
      stressAlgorithm_(requiredPointer(stressAlgorithm, "PowerManagementPIC_DeviceOperations", "StressAlgorithm")),
      smbiosTableOperations_(
          requiredPointer(smbiosTableOperations, "PowerManagementPIC_DeviceOperations", "SMBIOS_TableOperations")),
      sysConfFileReader_(
          requiredPointer(sysConfFileReader, "PowerManagementPIC_DeviceOperations", "SysConfFileReader")) {
  dbg::traceEntry(className, qualified("PowerManagementPIC_DeviceOperations"));
  xmcOperations_ = xmcOperationsFactory_->create();
  ipmiOperations_ = ipmiOperationsFactory_->create();
  ipmiStatus_ = ipmiSetUpStatus(*ipmiOperationsFactory_, ipmiOperations_);
  ipmiUsable_ = ipmiStatus_.empty();
  dbg::traceExit(className, qualified("PowerManagementPIC_DeviceOperations"));
}

void PowerManagementPIC_DeviceOperations::parseI2CParameters() {
  static const char* const signature =
      "void __cdecl thermalbench::PowerManagementPIC_DeviceOperations::parseI2CParameters(void)";
  parseStatus_ = err::guardedStatus(signature, [&](Status&) {
    const std::string systemKey = smbiosTableOperations_->getSystemKey();
    const auto attribute = [&](const char* name) {
      return sysConfFileReader_->getApparatusAttribute(systemKey, apparatus, name);
    };
    const std::string bus = attribute("bus");
    const std::string device = attribute("device");
    const std::string versionOffset = attribute("versionoffset");
    const std::string typeOffset = attribute("typeoffset");
    const std::string overrideRegister = attribute("OverrideReg");
    dbg::traceStream(0) << "SysConf.xml parameters: bus = " << bus << ", device = " << device
                        << ", versionoffset = " << versionOffset << ", typeoffset = " << typeOffset
                        << ", OverrideReg = " << overrideRegister << std::endl;
    bus_ = static_cast<unsigned char>(decimalAttribute(bus, 0xFF, "powerManagementPIC bus"));
    device_ = static_cast<unsigned char>(hexAttribute(device, 0xFF, "powerManagementPIC device"));
    versionOffset_ =
        static_cast<unsigned char>(decimalAttribute(versionOffset, 0xFF, "powerManagementPIC versionoffset"));
    typeOffset_ = static_cast<unsigned char>(decimalAttribute(typeOffset, 0xFF, "powerManagementPIC typeoffset"));
    if (!overrideRegister.empty()) {
      overrideRegister_ =
          static_cast<unsigned char>(hexAttribute(overrideRegister, 0xFF, "powerManagementPIC OverrideReg"));
      dbg::traceStream(0) << "regOffset = " << unsigned(overrideRegister_) << std::endl;
    }
  });
  if (!containsFailure(parseStatus_)) i2cParametersParsed_ = true;
}

Status PowerManagementPIC_DeviceOperations::ensureParsed() {
  if (!i2cParametersParsed_) parseI2CParameters();
  return i2cParametersParsed_ ? Status() : parseStatus_;
}

Status PowerManagementPIC_DeviceOperations::getHostPWRMicroVersion(std::string& version) {
  return traced("getHostPWRMicroVersion", __PRETTY_FUNCTION__, [&](Status& result) {
    if (!i2cParametersParsed_) parseI2CParameters();
    if (!i2cParametersParsed_ && containsEvent(parseStatus_, EventStatus(damagedFileEvent, failureCategory))) {
      // A damaged configuration is the answer: nothing is asked after it.
      result = parseStatus_;
    } else if (i2cParametersParsed_) {
      dbg::traceStream(0) << "i2cParamsParsed == true" << std::endl;
      appendStatus(result, xmcOperations_->getHostPWRMicroVersion(bus_, device_, versionOffset_, typeOffset_, version));
    } else {
      // Without a configured place the management processor still knows the version.
      dbg::traceStream(0) << "i2cParamsParsed == false" << std::endl;
      appendStatus(result, xmcOperations_->getHostPWRMicroVersion(version));
    }
  });
}

Status PowerManagementPIC_DeviceOperations::getHostPWRMicroType(std::string& type) {
  return traced("getHostPWRMicroType", __PRETTY_FUNCTION__, [&](Status& result) {
    result = ensureParsed();
    if (!result.empty()) return;
    appendStatus(result, xmcOperations_->getHostPWRMicroType(bus_, device_, typeOffset_, type));
  });
}

Status PowerManagementPIC_DeviceOperations::setQuenmoorFanPWM(unsigned char& fanDuty) {
  return traced("setQuenmoorFanPWM", __PRETTY_FUNCTION__, [&](Status& result) {
    result = ensureParsed();
    if (!result.empty()) return;
    appendStatus(result, xmcOperations_->setQuenmoorFanPWM(bus_, device_, overrideRegister_, fanDuty));
  });
}

Status PowerManagementPIC_DeviceOperations::capRegister(const char* function, bool write, unsigned char reg,
                                                        unsigned short& value) {
  return traced(function, __PRETTY_FUNCTION__, [&](Status& result) {
    unsigned short local = write ? value : 0;
    result = ensureParsed();
    if (!result.empty()) return;
    const bool mode = reg == capModeRegister;
    if (write) {
      appendStatus(result, mode ? xmcOperations_->setQuenmoorPowerCAPMode(bus_, device_, reg, local)
                                : xmcOperations_->setQuenmoorPowerCAPOverride(bus_, device_, reg, local));
      return;
    }
    appendStatus(result, mode ? xmcOperations_->getQuenmoorPowerCAPMode(bus_, device_, reg, local)
                              : xmcOperations_->getQuenmoorPowerCAPOverride(bus_, device_, reg, local));
    if (!containsFailure(result)) value = local;
  });
}

Status PowerManagementPIC_DeviceOperations::getQuenmoorPowerCAPMode(unsigned short& mode) {
  return capRegister("getQuenmoorPowerCAPMode", false, capModeRegister, mode);
}

Status PowerManagementPIC_DeviceOperations::getQuenmoorPowerCAPOverride(unsigned short& value) {
  return capRegister("getQuenmoorPowerCAPOverride", false, capOverrideRegister, value);
}

Status PowerManagementPIC_DeviceOperations::setQuenmoorPowerCAPMode(const unsigned short& mode) {
  unsigned short value = mode;
  return capRegister("setQuenmoorPowerCAPMode", true, capModeRegister, value);
}

Status PowerManagementPIC_DeviceOperations::setQuenmoorPowerCAPOverride(const unsigned short& value) {
  unsigned short written = value;
  return capRegister("setQuenmoorPowerCAPOverride", true, capOverrideRegister, written);
}

Status PowerManagementPIC_DeviceOperations::setFanBlowout(bool enable) {
  return traced(
      "setFanBlowout", __PRETTY_FUNCTION__,
      [&](Status& result) {
        appendStatus(result, enable ? xmcOperations_->enableFanBlowout() : xmcOperations_->disableFanBlowout());
      },
      std::string(" : enable=") + (enable ? "1" : "0"));
}

Status PowerManagementPIC_DeviceOperations::stressProcessor() {
  return err::guardedStatus(__PRETTY_FUNCTION__,
                            [&](Status&) { stressAlgorithm_->runFor(boost::posix_time::seconds(stressSeconds)); });
}

Status PowerManagementPIC_DeviceOperations::stopStressProcessor() {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](Status&) { stressAlgorithm_->stop(); });
}

Status PowerManagementPIC_DeviceOperations::getPowerMeterDeviceRecords(std::vector<IPMI::SensorDeviceRecord>& records) {
  return traced("getPowerMeterDeviceRecords", __PRETTY_FUNCTION__, [&](Status& result) {
    if (!ipmiUsable_) {
      result = ipmiStatus_;
      return;
    }
    appendStatus(result, ipmiOperations_->getPowerMeterDeviceRecords(records));
  });
}

Status PowerManagementPIC_DeviceOperations::getSensorReading(const unsigned short recordID,
                                                             const unsigned char sensorNumber, double& reading) {
  return traced("getSensorReading", __PRETTY_FUNCTION__, [&](Status& result) {
    if (!ipmiUsable_) {
      result = ipmiStatus_;
      return;
    }
    appendStatus(result, ipmiOperations_->getSensorReading(recordID, sensorNumber, reading));
  });
}

}  // namespace thermalbench
