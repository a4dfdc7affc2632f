/*
 * Builds a DiscoveredDevice for each kind of hardware along one of two paths. A kind with a
 * property list goes through listed(), which makes the kind's property operations, asks the list
 * factory for names, reads each name in turn and then takes an identifier. A group, or a device
 * that carries one value, goes through singleProperty() and needs neither factory. Both paths take
 * the identifier last, from the generator that the reporter's calls share, so the order of the
 * report calls decides the running numbers.
 */
#include "tc/thermal/discovery/devicereporter.h"

#include <ostream>

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/descriptors/propertynames.h"
#include "tc/thermal/devices/operationsfactories.h"
#include "tc/thermal/files/diagconfigreader.h"
#include "tc/thermal/ipmi/operations.h"
#include "tc/thermal/properties/devicepropertyoperations.h"
#include "tc/thermal/repository/discoveryrepository.h"

namespace thermalbench {

namespace {

// Both literals go into the trace lines as they stand; renaming a class does not change them.
const char* const listFactoryClass = "thermalbench::ThermalbenchReportedPropertyListFactory";
const char* const reporterClass = "thermalbench::ThermalbenchDeviceReporter";

// Each number goes both to the identifier generator and into the DiscoveredDevice, so one constant
// keeps name and type in step: 27 gives powerSlot1 with type 27.
const int bmcDeviceType = 2;
const int dsiType = 4;
const int fanSlotType = 7;
const int fanGroupType = 8;
const int internalHealthLED_Type = 13;
const int powerSupplyGroupType = 14;
const int powerManagementPIC_Type = 26;
const int powerSlotType = 27;
const int temperatureSensorType = 52;
const int uidDeviceType = 54;

// The list is already built when it arrives here, so the entry and exit lines come out back to
// back. The two lists that depend on factory mode trace for themselves, because they ask for the
// mode between those lines.
std::vector<PropertyName> traced(const char* function, std::vector<PropertyName> names) {
  const std::string operation = dbg::qualifiedOperation(listFactoryClass, function);
  dbg::traceEntry(listFactoryClass, operation);
  dbg::traceExit(listFactoryClass, operation);
  return names;
}

// Decides what happens to a property whose value is notAvailableValueText. Other values, an
// invalid one included, are reported either way.
enum class Unreadable { kept, dropped };

// The kind's properties in list order.
std::vector<Property> readProperties(DevicePropertyOperations& operations, const std::vector<PropertyName>& names,
                                     Unreadable unreadable, bool tracePowerSlot) {
  std::vector<Property> properties;
  for (const PropertyName& name : names) {
    // The returned property may carry another name than the one asked for: a supply can answer
    // i2cBus as powerSupplyAccessInfo/i2cBus. What is traced and reported is the returned name.
    Property property = operations.getProperty(name);
    if (tracePowerSlot)
      dbg::traceStream() << "Property Name= " << property.getName() << " , " << "Property Value = "
                         << property.getValue() << std::endl;
    // Only the value tells whether the property could be had, so it has to be read before it can
    // be left out. The rest keep their order.
    if (unreadable == Unreadable::dropped && property.getValue() == notAvailableValueText) continue;
    properties.push_back(property);
  }
  return properties;
}

}  // namespace

// Stores the reader without asking it anything. It must not be null, since the power slot and DSI
// lists use it unchecked.
ThermalbenchReportedPropertyListFactory::ThermalbenchReportedPropertyListFactory(
    boost::shared_ptr<DiagConfigFileReader> diagConfigFileReader)
    : diagConfigFileReader_(diagConfigFileReader) {}

std::vector<PropertyName> ThermalbenchReportedPropertyListFactory::createTemperatureSensorList() {
  using namespace propertyNames;
  // The order in the braces is the order in which the properties are read and reported.
  return traced("createTemperatureSensorList()", {reading, lowThreshold, highThreshold, sensorNumber, entityID,
                                                  entityName, entityInstance, recordID, tempSensorIDString});
}

std::vector<PropertyName> ThermalbenchReportedPropertyListFactory::createFanSensorList() {
  using namespace propertyNames;
  return traced("createFanSensorList()", {fanSpeed, fanEntityId, fanZone, fanSensorNumber, fanDeviceIndex,
                                          fanSlotPresent, fanSensorIDString});
}

std::vector<PropertyName> ThermalbenchReportedPropertyListFactory::createFanSpeedList() {
  // An empty list still gets its entry and exit lines.
  return traced("createFanSpeedList()", {});
}

std::vector<PropertyName> ThermalbenchReportedPropertyListFactory::createPowerSlotList() {
  using namespace propertyNames;
  dbg::traceEntry(listFactoryClass, dbg::qualifiedOperation(listFactoryClass, "createPowerSlotList()"));
  std::vector<PropertyName> names{powerSupplyLabel,      powerSupplyStatus,  powerSupplyPresent,  serialNumber,
                                  firmwareRevision,      sparePartNumber,    redundancySupported, redundancyMode,
                                  powerSupplyIDString,   powerSupplyAccessType, i2cBus,           i2cAddress,
                                  powerSupplyFeatureClassValue};
  // Appended last, so the thirteen names before it keep their places whatever the mode; a slot
  // then has fourteen.
  if (diagConfigFileReader_->isFactoryMode()) names.push_back(hardwarePath);
  dbg::traceExit(listFactoryClass, dbg::qualifiedOperation(listFactoryClass, "createPowerSlotList()"));
  return names;
}

std::vector<PropertyName> ThermalbenchReportedPropertyListFactory::createPowerManagementList() {
  using namespace propertyNames;
  return traced("createPowerManagementList()", {firmwareVersion, type});
}

std::vector<PropertyName> ThermalbenchReportedPropertyListFactory::createDSI_List() {
  dbg::traceEntry(listFactoryClass, dbg::qualifiedOperation(listFactoryClass, "createDSI_List()"));
  std::vector<PropertyName> names;
  // Outside factory mode the list stays empty, and the device is reported with an identifier and a
  // type but no properties.
  if (diagConfigFileReader_->isFactoryMode()) names = {propertyNames::i2cBus, propertyNames::i2cAddress};
  dbg::traceExit(listFactoryClass, dbg::qualifiedOperation(listFactoryClass, "createDSI_List()"));
  return names;
}

std::vector<PropertyName> ThermalbenchReportedPropertyListFactory::createUID_List() {
  using namespace propertyNames;
  return traced("createUID_List()", {uidDeviceName, blinkTestStatus});
}

// All three pointers are used without a null check. A generator shared with other code would share
// its running counts too.
ThermalbenchDeviceReporter::ThermalbenchDeviceReporter(
    boost::shared_ptr<DevicePropertyOperationsFactory> propertyOperationsFactory,
    boost::shared_ptr<ReportedPropertyListFactory> propertyListFactory,
    boost::shared_ptr<DeviceIdentifierGenerator> identifierGenerator)
    : propertyOperationsFactory_(propertyOperationsFactory),
      propertyListFactory_(propertyListFactory),
      identifierGenerator_(identifierGenerator) {}

namespace {

// Entry line, the kind's property operations, its list read in order, exit line, then the identifier.
template <typename MakeOperations, typename MakeList, typename Identify>
DiscoveredDevice listed(const char* function, int type, Unreadable unreadable, bool tracePowerSlot,
                        MakeOperations makeOperations, MakeList makeList, Identify identify) {
  const std::string operation = dbg::qualifiedOperation(reporterClass, function);
  dbg::traceEntry(reporterClass, operation);
  // Held in a local pointer so that the operations live until the last property has been read.
  const boost::shared_ptr<DevicePropertyOperations> operations = makeOperations();
  // makeList() runs before readProperties() is entered, so the list factory's trace lines fall
  // between the reporter's entry line and the reading.
  const std::vector<Property> properties = readProperties(*operations, makeList(), unreadable, tracePowerSlot);
  dbg::traceExit(reporterClass, operation);
  // The identifier is asked for only after the reading succeeded. An exception on the way
  // therefore uses up no running number, though it also leaves the trace without its exit line.
  return DiscoveredDevice(identify(), type, properties);
}

}  // namespace

// The lambdas hold the record by reference, which works because listed() calls them before it
// returns. A record with deviceNumber 3 becomes temp3, however many sensors were reported before
// it.
DiscoveredDevice ThermalbenchDeviceReporter::reportTemperatureSensor(const IPMI::SensorDeviceRecord& record) {
  return listed(
      "reportTemperatureSensor(const IPMI::SensorDeviceRecord&)", temperatureSensorType, Unreadable::kept, false,
      [&] { return propertyOperationsFactory_->createTemperatureSensorPropertyOperations(record); },
      [&] { return propertyListFactory_->createTemperatureSensorList(); },
      [&] { return identifierGenerator_->setIdentifier(temperatureSensorType, record.deviceNumber); });
}

// A fan whose speed cannot be had still lists fanSpeed, with the not-available text as its value.
DiscoveredDevice ThermalbenchDeviceReporter::reportFanSensor(const IPMI::SensorDeviceRecord& record) {
  return listed(
      "reportFanSensor(const IPMI::SensorDeviceRecord&)", fanSlotType, Unreadable::kept, false,
      [&] { return propertyOperationsFactory_->createFanSensorPropertyOperations(record); },
      [&] { return propertyListFactory_->createFanSensorList(); },
      [&] { return identifierGenerator_->setIdentifier(fanSlotType, record.deviceNumber); });
}

// The one kind that asks for each property's name and value in the trace. Two calls in a row give
// powerSlot1 and powerSlot2, even for the same supply.
DiscoveredDevice ThermalbenchDeviceReporter::reportPowerSlot(const PowerSupply& record) {
  return listed(
      "reportPowerSlot(const thermalbench::PowerSupply&)", powerSlotType, Unreadable::kept, true,
      [&] { return propertyOperationsFactory_->createPowerSupplyPropertyOperations(record); },
      [&] { return propertyListFactory_->createPowerSlotList(); },
      [&] { return identifierGenerator_->generateIdentifier(powerSlotType); });
}

// Takes no record. If the firmware version is not available, the device is reported with its type
// property alone.
DiscoveredDevice ThermalbenchDeviceReporter::reportPowerManagementPIC() {
  return listed(
      "reportPowerManagementPIC()", powerManagementPIC_Type, Unreadable::dropped, false,
      [&] { return propertyOperationsFactory_->createPowerManagementPIC_PropertyOperations(); },
      [&] { return propertyListFactory_->createPowerManagementList(); },
      [&] { return identifierGenerator_->generateIdentifier(powerManagementPIC_Type); });
}

// Without an available name the device carries just blinkTestStatus; its identifier comes from the
// running count and does not depend on that name.
DiscoveredDevice ThermalbenchDeviceReporter::reportUID_Device(const UID_DeviceRecord& record) {
  return listed(
      "reportUID_Device(const thermalbench::UID_DeviceRecord&)", uidDeviceType, Unreadable::dropped, false,
      [&] { return propertyOperationsFactory_->createUID_PropertyOperations(record); },
      [&] { return propertyListFactory_->createUID_List(); },
      [&] { return identifierGenerator_->generateIdentifier(uidDeviceType); });
}

// The property operations are made even when the list is empty and nothing will be read from them.
DiscoveredDevice ThermalbenchDeviceReporter::reportDSI_Device() {
  return listed(
      "reportDSI_Device()", dsiType, Unreadable::dropped, false,
      [&] { return propertyOperationsFactory_->createDSI_PropertyOperations(); },
      [&] { return propertyListFactory_->createDSI_List(); },
      [&] { return identifierGenerator_->generateIdentifier(dsiType); });
}

namespace {

// The value is stored as given and not compared with the not-available text, so the device has
// exactly one property in every case.
DiscoveredDevice singleProperty(DeviceIdentifierGenerator& generator, const char* function, int type,
                                const PropertyName& name, const std::string& value) {
  const std::string operation = dbg::qualifiedOperation(reporterClass, function);
  dbg::traceEntry(reporterClass, operation);
  const Property property(name.getName(), value);
  dbg::traceExit(reporterClass, operation);
  return DiscoveredDevice(generator.generateIdentifier(type), type, {property});
}

}  // namespace

// The count becomes decimal text without a range check: 12 is reported as "12" and 0 as "0".
DiscoveredDevice ThermalbenchDeviceReporter::reportFanGroup(int fanCount) {
  return singleProperty(*identifierGenerator_, "reportFanGroup(int)", fanGroupType, propertyNames::fansAvailable,
                        std::to_string(fanCount));
}

// Counts on separately from the fan groups, because the type passed to the generator differs.
DiscoveredDevice ThermalbenchDeviceReporter::reportPowerSupplyGroup(int slotCount) {
  return singleProperty(*identifierGenerator_, "reportPowerSupplyGroup(int)", powerSupplyGroupType,
                        propertyNames::powerSupplyCount, std::to_string(slotCount));
}

// The name becomes the property's value; the identifier is still the running one, such as
// bmcDevice1.
DiscoveredDevice ThermalbenchDeviceReporter::reportBMC_Device(const std::string& name) {
  return singleProperty(*identifierGenerator_, "reportBMC_Device(const std::string&)", bmcDeviceType,
                        propertyNames::bmcDeviceName, name);
}

// An empty name would be reported as an empty value, not left out.
DiscoveredDevice ThermalbenchDeviceReporter::reportInternalHealthLED_Device(const std::string& name) {
  return singleProperty(*identifierGenerator_, "reportInternalHealthLED_Device(const std::string&)",
                        internalHealthLED_Type, propertyNames::internalHealthLED, name);
}

}  // namespace thermalbench
