/*
 * Sets up the IPMI path for temperature sensors and lists their records; readings and thresholds
 * come from the base class.
 */
#include "tc/thermal/devices/temperaturesensordeviceoperations.h"

namespace thermalbench {

TemperatureSensorDeviceOperations::TemperatureSensorDeviceOperations(
    boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory)
    : IPMI_SensorDeviceOperations("thermalbench::TemperatureSensorDeviceOperations") {
  traceEntry("TemperatureSensorDeviceOperations");
  // Until the path is opened here, ipmiOperation has no controller to run a call on.
  ipmi_.open(std::move(ipmiOperationsFactory));
  traceExit("TemperatureSensorDeviceOperations");
}

Status TemperatureSensorDeviceOperations::getTemperatureSensorDeviceRecords(
    std::vector<IPMI::SensorDeviceRecord>& records) {
  return ipmiOperation(__PRETTY_FUNCTION__, "getTemperatureSensorDeviceRecords", "",
                       [&](IPMI::IPMI_Operations& ipmi) { return ipmi.getTemperatureSensorDeviceRecords(records); });
}

}  // namespace thermalbench
