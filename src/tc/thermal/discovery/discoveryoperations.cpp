#include "tc/thermal/discovery/discoveryoperations.h"

#include <initializer_list>

#include "common/process/devicehold.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/sysman/machine_bmc.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/devices/operationsfactories.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/ipmi/operations.h"
#include "tc/thermal/tests/algorithmsupport.h"
#include "tc/thermal/tests/quenmoortestalgorithms.h"

namespace thermalbench {

namespace {

const char* const className = "thermalbench::ThermalbenchDiscoveryOperations";
const char* const notAvailableName = "Not available";
constexpr std::uint64_t damagedDescriptionEvent = 478;
constexpr std::uint64_t damagedDescriptionMessage = 1994;


template <typename Body>
Status search(const std::string& function, Body&& body) {
  const std::string operation = dbg::qualifiedOperation(className, function);
  dbg::traceEntry(className, operation);
  Status result = err::guardedStatus((std::string(className) + "::" + function).c_str(), body);
  dbg::traceExit(className, operation);
  return result;
}

// What a host killed in a run of the controller's or the light's tests left noted (the fans at blowout or
// at a duty, the test's power cap, the light lit) is put back, each unit only while no live run holds it:
// that one's change is its own. A put-back that fails leaves its note for the next run and is no fault of
// the identification.
struct LeftUnit {
  const char* unit;
  Status (*putBack)(DeviceOperations&);
};

void putBackWhatKilledRunsLeft(DeviceOperations& operations, std::initializer_list<LeftUnit> left) {
  for (const auto& each : left) {
    DeviceHold hold;
    if (!hold.TakeIfFree({each.unit})) continue;
    // A put-back that throws fails as one that answers a failure: the device is still found.
    const Status status = err::guardedStatus("putBackWhatKilledRunsLeft", [&](Status& result) {
      result = each.putBack(operations);
    });
    if (containsFailure(status))
      dbg::traceStream() << "What a killed run left of the " << each.unit << " stays noted" << std::endl;
  }
}

}  // namespace

ThermalbenchDiscoveryOperations::ThermalbenchDiscoveryOperations(
    boost::shared_ptr<DeviceOperationsFactory> deviceOperationsFactory)
    : deviceOperationsFactory_(deviceOperationsFactory) {}

Status ThermalbenchDiscoveryOperations::findTemperatureSensors(std::vector<IPMI::SensorDeviceRecord>& records) {
  return search("findTemperatureSensors(std::vector<IPMI::SensorDeviceRecord>&)", [&](Status& result) {
    append(result, deviceOperationsFactory_->createTemperatureSensorDeviceOperations()->getTemperatureSensorDeviceRecords(
                       records));
  });
}

Status ThermalbenchDiscoveryOperations::findFanSensors(std::vector<IPMI::SensorDeviceRecord>& records) {
  return search("findFanSensors(std::vector<IPMI::SensorDeviceRecord>&)", [&](Status& result) {
    append(result, deviceOperationsFactory_->createFanDeviceOperations()->getFanSensorDeviceRecords(records));
  });
}

Status ThermalbenchDiscoveryOperations::findPowerSlots(std::vector<PowerSupply>& records) {
  return search("findPowerSlots(std::vector<thermalbench::PowerSupply>&)", [&](Status& result) {
    append(result, deviceOperationsFactory_->createPowerSupplyDeviceOperations()->getPowerSupplyDeviceRecords(records));
  });
}

Status ThermalbenchDiscoveryOperations::findPowerManagementPIC(bool& found) {
  return search("findPowerManagementPIC(bool&)", [&](Status& result) {
    std::string version;
    const boost::shared_ptr<DeviceOperations> controller =
        deviceOperationsFactory_->createPowerManagementPIC_DeviceOperations();
    append(result, controller->getHostPWRMicroVersion(version));
    if (!containsFailure(result) && !version.empty() && version != "N/A" && version != "0.0") found = true;
    if (found)
      putBackWhatKilledRunsLeft(*controller, {{dwek::fanRegisters::holdUnit, putBackLeftFanBlowout},
                                              {fanDutyUnit, putBackLeftFanDuty},
                                              {powerCapUnit, putBackLeftPowerCap}});
  });
}

Status ThermalbenchDiscoveryOperations::findBMC_Device(bool& found, std::string& name) {
  return search("findBMC_Device(bool&, std::string&)", [&](Status& result) {
    found = false;
    name = notAvailableName;
    append(result, deviceOperationsFactory_->createBMC_DeviceOperations()->getBMC_Name(name));
    found = !containsFailure(result) && name != notAvailableName;
    // A sensor the controller's description damaged is named beside the controller, so one that is left
    // out or reads unavailable does not read as a fault of the machine; the controller is still found.
    if (const auto bmc = platform::machineBmc())
      for (const std::string& text : bmc->descriptionErrors)
        result.push_back(EventStatus(damagedDescriptionEvent, failureCategory)
                         << (UserMessage(damagedDescriptionMessage) % text));
  });
}

Status ThermalbenchDiscoveryOperations::findUID_Device(UID_DeviceRecord& record) {
  return search("findUID_Device(thermalbench::UID_DeviceRecord&)", [&](Status& result) {
    append(result, deviceOperationsFactory_->createUID_DeviceOperations()->getUID_DeviceRecord(record));
  });
}

Status ThermalbenchDiscoveryOperations::findInternalHealthLED_Device(bool& found, std::string& name) {
  return search("findInternalHealthLED_Device(bool&, std::string&)", [&](Status& result) {
    found = false;
    const boost::shared_ptr<DeviceOperations> light = deviceOperationsFactory_->createInternalHealthLED_DeviceOperations();
    append(result, light->getInternalHealthLED_Name(name));
    found = !containsFailure(result) && name != notAvailableName;
    // A light a killed run left lit shows its normal colour again, as the controller's units are put back.
    if (found) putBackWhatKilledRunsLeft(*light, {{healthLightUnit, putBackLeftHealthLight}});
  });
}

Status ThermalbenchDiscoveryOperations::findDSI_Device(bool& found) {
  return search("findDSI_Device(bool&)", [&](Status& result) {
    found = false;
    std::string support;
    append(result, deviceOperationsFactory_->createDSI_DeviceOperations()->getDSI_Support(support));
    found = !containsFailure(result) && support == "valid";
  });
}

}  // namespace thermalbench
