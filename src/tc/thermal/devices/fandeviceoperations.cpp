/*
 * Sends fan requests down two paths: sensor records come over IPMI, while health and blowout go to
 * the management processor. The constructor prepares both paths, and each method then passes its
 * work as a lambda to an inherited wrapper that takes the trace texts and returns the Status.
 */
#include "tc/thermal/devices/fandeviceoperations.h"

namespace thermalbench {

namespace {
const char* const fanClass = "thermalbench::FanDeviceOperations";
}  // namespace

FanDeviceOperations::FanDeviceOperations(boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory,
                                         boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory)
    : IPMI_SensorDeviceOperations(fanClass), xmcOperationsFactory_(std::move(xmcOperationsFactory)) {
  traceEntry("FanDeviceOperations");
  // Must come before create(), which goes through this pointer. Throwing here means that no object
  // exists without its management-processor side.
  if (!xmcOperationsFactory_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid Xmc_OperationsFactory pointer");
  xmcOperations_ = xmcOperationsFactory_->create();
  ipmi_.open(std::move(ipmiOperationsFactory));
  traceExit("FanDeviceOperations");
}

Status FanDeviceOperations::getFanStatus(const std::string& fanSensorIDString, bool& status) {
  // The wrapper returns whatever the lambda stores in result, so the processor's events reach the
  // caller as the status.
  return operation(__PRETTY_FUNCTION__, "getFanStatus", " : fanSensorIDString=" + fanSensorIDString,
                   [&](Status& result) { result = xmcOperations_->getFanStatus(fanSensorIDString, status); });
}

Status FanDeviceOperations::setFanBlowout(bool enable) {
  return operation(__PRETTY_FUNCTION__, "setFanBlowout", std::string(" : enable=") + (enable ? "1" : "0"),
                   [&](Status& result) {
                     result = enable ? xmcOperations_->enableFanBlowout() : xmcOperations_->disableFanBlowout();
                   });
}

Status FanDeviceOperations::getFanSensorDeviceRecords(std::vector<IPMI::SensorDeviceRecord>& records) {
  return ipmiOperation(__PRETTY_FUNCTION__, "getFanSensorDeviceRecords", "",
                       [&](IPMI::IPMI_Operations& ipmi) { return ipmi.getFanSensorDeviceRecords(records); });
}

}  // namespace thermalbench
