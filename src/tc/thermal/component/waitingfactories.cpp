/*
 * Answers device discovery with nothing found and refuses every request for property operations.
 * The create methods of the device factory all go through noDevice(), which reports the waiting
 * step and hands out a new NoDevice; the discovery questions put to that object later report
 * nothing themselves. The property factory makes no object: its methods end in refuseWaitingStep,
 * under a step of its own.
 */
#include "tc/thermal/component/waitingfactories.h"

#include <string>
#include <vector>

#include "tc/thermal/waitingsteps.h"

namespace {

using thermalbench::Status;

// Answers every discovery question with nothing found.
class NoDevice : public thermalbench::DeviceOperations {
 public:
  // The list is neither filled nor cleared, so a caller reads "no devices" only if it passed an
  // empty one. The Status is a default one, the same as for an answer that did find something.
  Status getTemperatureSensorDeviceRecords(std::vector<IPMI::SensorDeviceRecord>&) override { return {}; }
  Status getFanSensorDeviceRecords(std::vector<IPMI::SensorDeviceRecord>&) override { return {}; }
  Status getPowerSupplyDeviceRecords(std::vector<thermalbench::PowerSupply>&) override { return {}; }
  Status getHostPWRMicroVersion(std::string&) override { return {}; }
  Status getBMC_Name(std::string&) override { return {}; }
  Status getUID_DeviceRecord(thermalbench::UID_DeviceRecord&) override { return {}; }
  // The placeholder a health LED without description answers.
  Status getInternalHealthLED_Name(std::string& name) override {
    // The one answer here that writes its argument; the other string questions leave the caller's
    // text as it was.
    name = "Not available";
    return {};
  }
  Status getDSI_Support(std::string&) override { return {}; }
};

boost::shared_ptr<thermalbench::DeviceOperations> noDevice() {
  // Reported per object made and not per question, so asking one object several questions adds no
  // further report.
  reportWaitingStep(WaitingStep::DeviceOperationsFactory);
  // boost::shared_ptr remembers the pointer type it was built from, so the object is deleted as a
  // NoDevice even though callers hold the base type.
  return boost::shared_ptr<thermalbench::DeviceOperations>(new NoDevice);
}

}  // namespace

// The kind asked for makes no difference to the object or to the step reported. Each call makes a
// new object, so no two callers share one.
boost::shared_ptr<thermalbench::DeviceOperations> WaitingDeviceOperationsFactory::createFanDeviceOperations() {
  return noDevice();
}
boost::shared_ptr<thermalbench::DeviceOperations> WaitingDeviceOperationsFactory::createPowerSupplyDeviceOperations() {
  return noDevice();
}
boost::shared_ptr<thermalbench::DeviceOperations>
WaitingDeviceOperationsFactory::createTemperatureSensorDeviceOperations() {
  return noDevice();
}
boost::shared_ptr<thermalbench::DeviceOperations>
WaitingDeviceOperationsFactory::createPowerManagementPIC_DeviceOperations() {
  return noDevice();
}
boost::shared_ptr<thermalbench::DeviceOperations> WaitingDeviceOperationsFactory::createBMC_DeviceOperations() {
  return noDevice();
}
boost::shared_ptr<thermalbench::DeviceOperations> WaitingDeviceOperationsFactory::createUID_DeviceOperations() {
  return noDevice();
}
boost::shared_ptr<thermalbench::DeviceOperations>
WaitingDeviceOperationsFactory::createInternalHealthLED_DeviceOperations() {
  return noDevice();
}
boost::shared_ptr<thermalbench::DeviceOperations> WaitingDeviceOperationsFactory::createDSI_DeviceOperations() {
  return noDevice();
}

// Neither this method nor its siblings has a return statement, so they rely on refuseWaitingStep
// never returning; running off the end of a function that promises a value is undefined behaviour.
boost::shared_ptr<DevicePropertyOperations> WaitingDevicePropertyOperationsFactory::createTemperatureSensorPropertyOperations(
    const IPMI::SensorDeviceRecord&) {
  refuseWaitingStep(WaitingStep::DevicePropertyOperationsFactory);
}
boost::shared_ptr<DevicePropertyOperations> WaitingDevicePropertyOperationsFactory::createFanSensorPropertyOperations(
    const IPMI::SensorDeviceRecord&) {
  refuseWaitingStep(WaitingStep::DevicePropertyOperationsFactory);
}
boost::shared_ptr<DevicePropertyOperations> WaitingDevicePropertyOperationsFactory::createPowerSupplyPropertyOperations(
    const thermalbench::PowerSupply&) {
  refuseWaitingStep(WaitingStep::DevicePropertyOperationsFactory);
}
boost::shared_ptr<DevicePropertyOperations>
WaitingDevicePropertyOperationsFactory::createPowerManagementPIC_PropertyOperations() {
  refuseWaitingStep(WaitingStep::DevicePropertyOperationsFactory);
}
boost::shared_ptr<DevicePropertyOperations> WaitingDevicePropertyOperationsFactory::createDSI_PropertyOperations() {
  refuseWaitingStep(WaitingStep::DevicePropertyOperationsFactory);
}
boost::shared_ptr<DevicePropertyOperations> WaitingDevicePropertyOperationsFactory::createUID_PropertyOperations(
    thermalbench::UID_DeviceRecord) {
  refuseWaitingStep(WaitingStep::DevicePropertyOperationsFactory);
}

