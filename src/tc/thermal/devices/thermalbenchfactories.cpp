/*
 * Builds the device and property objects and decides which dependencies each kind receives. The
 * device factory keeps four shared dependencies and passes the same ones to the objects it makes,
 * while configuration readers and the stress worker are made anew per request. The property
 * factory asks its device factory for a fresh device object through propertiesOver and wraps that
 * object in the matching property class. Creation is bracketed by entry and exit trace lines, so
 * with the device factory defined here the device's lines nest inside those of the property
 * request.
 */
#include "tc/thermal/devices/thermalbenchfactories.h"

#include <set>

#include "tc/thermal/cpu/stressalgorithm.h"
#include "tc/thermal/cpu/stressprocessors.h"
#include "tc/thermal/cpu/multithreadedstressalgorithm.h"
#include "tc/thermal/cpu/simplestressalgorithm.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/devices/bmcdeviceoperations.h"
#include "tc/thermal/devices/dsideviceoperations.h"
#include "tc/thermal/devices/fandeviceoperations.h"
#include "tc/thermal/devices/internalhealthleddeviceoperations.h"
#include "tc/thermal/devices/powermanagementpicdeviceoperations.h"
#include "tc/thermal/devices/powersupplydeviceoperations.h"
#include "tc/thermal/devices/temperaturesensordeviceoperations.h"
#include "tc/thermal/devices/uiddeviceoperations.h"
#include "tc/thermal/files/filereaderfactory.h"
#include "tc/thermal/files/sysconfreader.h"
#include "tc/thermal/ipmi/operations.h"
#include "tc/thermal/os/threadoperations.h"
#include "tc/thermal/os/timeoperations.h"
#include "tc/thermal/properties/dsiuidpropertyoperations.h"
#include "tc/thermal/properties/powerpropertyoperations.h"
#include "tc/thermal/properties/sensorpropertyoperations.h"
#include "tc/thermal/smbios/smbiostable.h"
#include "tc/thermal/xmc/operations.h"

namespace thermalbench {

namespace {

constexpr const char* deviceFactoryName = "thermalbench::ThermalbenchDeviceOperationsFactory";
constexpr const char* propertyFactoryName = "thermalbench::ThermalbenchDevicePropertyOperationsFactory";

// The entry and exit lines of one factory method around what it makes.
template <typename Make>
auto traced(const char* className, const char* method, Make make) {
  // Gives for example
  // "thermalbench::ThermalbenchDeviceOperationsFactory::createFanDeviceOperations", the same
  // class-and-method form the device operations use in their own lines.
  const std::string name = std::string(className) + "::" + method;
  dbg::traceEntry(className, name);
  // The result is held so that the exit line comes after whatever the constructor traces. An
  // exception from make passes straight through, and then no exit line is written.
  auto made = make();
  dbg::traceExit(className, name);
  return made;
}

}  // namespace

// Delegates to the constructor below, so both ways of building fill the same members.
ThermalbenchDeviceOperationsFactory::ThermalbenchDeviceOperationsFactory()
    : ThermalbenchDeviceOperationsFactory(boost::shared_ptr<IPMI::IPMI_OperationsFactory>(new IPMI::IPMI_OperationsFactory),
                                          boost::shared_ptr<Xmc::Xmc_OperationsFactory>(new Xmc::Xmc_OperationsFactory),
                                          boost::shared_ptr<SMBIOS_TableOperations>(new SMBIOS_TableOperations),
                                          boost::shared_ptr<FileReaderFactory>(new FileReaderFactory)) {}

// Takes a share in each of the four. fileReaderFactory is dereferenced by the create methods that
// need a configuration reader, so it must not be null for those kinds; closeConnections alone
// checks xmcOperationsFactory for null.
ThermalbenchDeviceOperationsFactory::ThermalbenchDeviceOperationsFactory(
    boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmiOperationsFactory,
    boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory,
    boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations, boost::shared_ptr<FileReaderFactory> fileReaderFactory)
    : ipmiOperationsFactory_(std::move(ipmiOperationsFactory)),
      xmcOperationsFactory_(std::move(xmcOperationsFactory)),
      smbiosTableOperations_(std::move(smbiosTableOperations)),
      fileReaderFactory_(std::move(fileReaderFactory)) {}

boost::shared_ptr<DeviceOperations> ThermalbenchDeviceOperationsFactory::createFanDeviceOperations() {
  return traced(deviceFactoryName, "createFanDeviceOperations", [&] {
    // Fans get both transports but neither the SMBIOS table nor a configuration reader, unlike the
    // power supplies below.
    return boost::shared_ptr<DeviceOperations>(new FanDeviceOperations(ipmiOperationsFactory_, xmcOperationsFactory_));
  });
}

boost::shared_ptr<DeviceOperations> ThermalbenchDeviceOperationsFactory::createPowerSupplyDeviceOperations() {
  return traced(deviceFactoryName, "createPowerSupplyDeviceOperations", [&] {
    // The reader comes from a separate createSysConfFileReader call for each object, while the
    // SMBIOS table object is shared with the other kinds.
    return boost::shared_ptr<DeviceOperations>(new PowerSupplyDeviceOperations(
        ipmiOperationsFactory_, xmcOperationsFactory_, smbiosTableOperations_, fileReaderFactory_->createSysConfFileReader()));
  });
}

boost::shared_ptr<DeviceOperations> ThermalbenchDeviceOperationsFactory::createTemperatureSensorDeviceOperations() {
  return traced(deviceFactoryName, "createTemperatureSensorDeviceOperations", [&] {
    // Temperature sensors are reached over IPMI alone, so this is the one kind made without the
    // management-processor factory.
    return boost::shared_ptr<DeviceOperations>(new TemperatureSensorDeviceOperations(ipmiOperationsFactory_));
  });
}

boost::shared_ptr<DeviceOperations> ThermalbenchDeviceOperationsFactory::createPowerManagementPIC_DeviceOperations() {
  return traced(deviceFactoryName, "createPowerManagementPIC_DeviceOperations", [&] {
    // A fresh stress worker per object, on the processors this process may load.
    const boost::shared_ptr<ThreadOperations> threads(new ThreadOperations);
    // One thread object and one time object serve both algorithms below.
    const boost::shared_ptr<TimeOperations> time(new CommonTimeOperations);
    const boost::shared_ptr<cpu::StressAlgorithm> simple(new cpu::SimpleStressAlgorithm(threads, time));
    // The multi-threaded algorithm takes the simple one as an argument, so `simple` has to exist
    // first. stressProcessors() is asked on each call, so the processors are those found when this
    // object is made, not when the factory was.
    const boost::shared_ptr<cpu::StressAlgorithm> stress(
        new cpu::MultiThreadedStressAlgorithm(threads, time, cpu::stressProcessors(), simple));
    return boost::shared_ptr<DeviceOperations>(new PowerManagementPIC_DeviceOperations(
        ipmiOperationsFactory_, xmcOperationsFactory_, stress, smbiosTableOperations_,
        fileReaderFactory_->createSysConfFileReader()));
  });
}

boost::shared_ptr<DeviceOperations> ThermalbenchDeviceOperationsFactory::createBMC_DeviceOperations() {
  return traced(deviceFactoryName, "createBMC_DeviceOperations", [&] {
    // No configuration reader here, though the SMBIOS table is still handed over.
    return boost::shared_ptr<DeviceOperations>(
        new BMC_DeviceOperations(ipmiOperationsFactory_, xmcOperationsFactory_, smbiosTableOperations_));
  });
}

boost::shared_ptr<DeviceOperations> ThermalbenchDeviceOperationsFactory::createUID_DeviceOperations() {
  return traced(deviceFactoryName, "createUID_DeviceOperations", [&] {
    // The UID light uses both transports: IPMI to switch it, the management processor to read it
    // and make it blink.
    return boost::shared_ptr<DeviceOperations>(new UID_DeviceOperations(
        ipmiOperationsFactory_, xmcOperationsFactory_, smbiosTableOperations_, fileReaderFactory_->createSysConfFileReader()));
  });
}

boost::shared_ptr<DeviceOperations> ThermalbenchDeviceOperationsFactory::createInternalHealthLED_DeviceOperations() {
  return traced(deviceFactoryName, "createInternalHealthLED_DeviceOperations", [&] {
    // This kind and the DSI one below take no IPMI factory; the management processor is their one
    // transport.
    return boost::shared_ptr<DeviceOperations>(new InternalHealthLED_DeviceOperations(
        xmcOperationsFactory_, smbiosTableOperations_, fileReaderFactory_->createSysConfFileReader()));
  });
}

boost::shared_ptr<DeviceOperations> ThermalbenchDeviceOperationsFactory::createDSI_DeviceOperations() {
  return traced(deviceFactoryName, "createDSI_DeviceOperations", [&] {
    return boost::shared_ptr<DeviceOperations>(
        new DSI_DeviceOperations(xmcOperationsFactory_, smbiosTableOperations_, fileReaderFactory_->createSysConfFileReader()));
  });
}

void ThermalbenchDeviceOperationsFactory::closeConnections() {
  // The IPMI side is left as it is, and a null factory makes this a no-op. Device objects were
  // handed this same factory, so the close concerns them as well.
  if (xmcOperationsFactory_) xmcOperationsFactory_->closeChannel();
}

// Any implementation of the factory interface will do, but not a null pointer, since every create
// method below dereferences it.
ThermalbenchDevicePropertyOperationsFactory::ThermalbenchDevicePropertyOperationsFactory(
    boost::shared_ptr<DeviceOperationsFactory> deviceOperationsFactory)
    : deviceOperationsFactory_(std::move(deviceOperationsFactory)) {}

// Each asks for a new device object of the kind, then makes the property operations over it.
template <typename Properties, typename... Record>
boost::shared_ptr<DevicePropertyOperations> propertiesOver(const char* method, boost::shared_ptr<DeviceOperations> (DeviceOperationsFactory::*kind)(),
                                                           DeviceOperationsFactory& devices, Record&&... record) {
  const std::string name = std::string(propertyFactoryName) + "::" + method;
  dbg::traceEntry(propertyFactoryName, name);
  // The call through the member pointer is virtual, so
  // &DeviceOperationsFactory::createFanDeviceOperations runs the override of the actual factory
  // object.
  boost::shared_ptr<DeviceOperations> operations = (devices.*kind)();
  // Written before the property object is made, so its constructor's work falls outside the entry
  // and exit pair.
  dbg::traceExit(propertyFactoryName, name);
  // The pack holds one record or none. Forwarding keeps a const reference as it is and passes the
  // UID record on as an rvalue.
  return boost::shared_ptr<DevicePropertyOperations>(new Properties(operations, std::forward<Record>(record)...));
}

boost::shared_ptr<DevicePropertyOperations> ThermalbenchDevicePropertyOperationsFactory::createTemperatureSensorPropertyOperations(
    const IPMI::SensorDeviceRecord& record) {
  return propertiesOver<TemperatureSensorPropertyOperations>("createTemperatureSensorPropertyOperations",
                                                             &DeviceOperationsFactory::createTemperatureSensorDeviceOperations,
                                                             *deviceOperationsFactory_, record);
}

boost::shared_ptr<DevicePropertyOperations> ThermalbenchDevicePropertyOperationsFactory::createFanSensorPropertyOperations(
    const IPMI::SensorDeviceRecord& record) {
  // The property class and the device kind are paired by this call alone. The member pointers all
  // have one type, so a mismatched pair would still compile; change the two together.
  return propertiesOver<FanSensorPropertyOperations>("createFanSensorPropertyOperations",
                                                     &DeviceOperationsFactory::createFanDeviceOperations,
                                                     *deviceOperationsFactory_, record);
}

boost::shared_ptr<DevicePropertyOperations> ThermalbenchDevicePropertyOperationsFactory::createPowerSupplyPropertyOperations(
    const PowerSupply& record) {
  return propertiesOver<PowerSupplyPropertyOperations>("createPowerSupplyPropertyOperations",
                                                       &DeviceOperationsFactory::createPowerSupplyDeviceOperations,
                                                       *deviceOperationsFactory_, record);
}

boost::shared_ptr<DevicePropertyOperations>
ThermalbenchDevicePropertyOperationsFactory::createPowerManagementPIC_PropertyOperations() {
  // No record here: the pack is empty and the constructor gets the device object alone.
  return propertiesOver<PowerManagementPIC_PropertyOperations>(
      "createPowerManagementPIC_PropertyOperations", &DeviceOperationsFactory::createPowerManagementPIC_DeviceOperations,
      *deviceOperationsFactory_);
}

boost::shared_ptr<DevicePropertyOperations> ThermalbenchDevicePropertyOperationsFactory::createDSI_PropertyOperations() {
  return propertiesOver<DSI_PropertyOperations>("createDSI_PropertyOperations", &DeviceOperationsFactory::createDSI_DeviceOperations,
                                                *deviceOperationsFactory_);
}

boost::shared_ptr<DevicePropertyOperations> ThermalbenchDevicePropertyOperationsFactory::createUID_PropertyOperations(
    UID_DeviceRecord record) {
  // The record came in by value, so this method owns it and can move it on.
  return propertiesOver<UID_PropertyOperations>("createUID_PropertyOperations", &DeviceOperationsFactory::createUID_DeviceOperations,
                                                *deviceOperationsFactory_, std::move(record));
}

}  // namespace thermalbench
