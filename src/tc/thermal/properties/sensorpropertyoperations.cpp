/*
 * Answers property requests for one sensor from a table that pairs each name with a function
 * making its property. The inherited getProperty() looks a name up in what rows() returns and runs
 * the match. Readings, thresholds and fan speed call the device at that moment, while the other
 * rows format fields of the record. Whatever text a device read ends in, its events travel with
 * the property, so a caller can tell why a marker text stands there.
 */
#include "tc/thermal/properties/sensorpropertyoperations.h"

#include "tc/thermal/descriptors/propertynames.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/ipmi/operations.h"

namespace thermalbench {

using namespace propertyText;

namespace {

// A record's number, or "(Not Available)" where 0 means the record does not give it.
std::string nonZeroDecimal(unsigned int value) { return value == 0 ? notAvailableValueText : decimal(value); }

}  // namespace

// Keeps a reference to the record, not a copy, so the record has to outlive this object.
TemperatureSensorPropertyOperations::TemperatureSensorPropertyOperations(
    boost::shared_ptr<DeviceOperations> deviceOperations, const IPMI::SensorDeviceRecord& record)
    : NamedPropertyOperations("thermalbench::TemperatureSensorPropertyOperations"),
      deviceOperations_(deviceOperations),
      record_(record) {
  // Checked here so that reading() and threshold() can use the pointer without testing it.
  if (!deviceOperations_)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__,
                                      "Invalid DeviceOperationsPtr in TemperatureSensorPropertyOperations ctor.");
}

std::vector<NamedPropertyOperations::Row> TemperatureSensorPropertyOperations::rows() {
  namespace names = propertyNames;
  const IPMI::SensorDeviceRecord& r = record_;
  // A record that ends the list without a successor names no record of its own.
  const bool hasRecord = r.nextRecordID != 0;
  // The lambdas reach the record itself through r, which stays valid after this method returns,
  // but must copy hasRecord, a local. Sensor number and entity ID print a 0 as "0"; only the
  // entity instance treats 0 as not given.
  return {
      {names::reading, [this] { return reading(); }},
      {names::lowThreshold, [this] { return threshold(names::lowThreshold, false); }},
      {names::highThreshold, [this] { return threshold(names::highThreshold, true); }},
      plainRow(names::sensorNumber, [&r] { return decimal(r.sensorNumber); }),
      plainRow(names::entityID, [&r] { return decimal(r.entityID); }),
      plainRow(names::entityName, [&r] { return orNotAvailable(r.entityName); }),
      plainRow(names::entityInstance, [&r] { return nonZeroDecimal(r.entityInstance); }),
      plainRow(names::recordID, [&r, hasRecord] { return hasRecord ? decimal(r.recordID) : notAvailableValueText; }),
      plainRow(names::tempSensorIDString,
               [&r, hasRecord] { return hasRecord ? r.sensorID_String : notAvailableValueText; }),
  };
}

// Only a failure hides the number: 40 with a warning still gives "40 Deg.C".
Property TemperatureSensorPropertyOperations::reading() {
  // Preset so that a device which returns without writing leaves a defined number.
  double value = 0;
  const Status status = deviceOperations_->getSensorReading(record_.recordID, record_.sensorNumber, value);
  return Property(propertyNames::reading.getFormattedName(),
                  containsFailure(status) ? notAvailableValueText : generalReal(value) + " " + record_.sensorUnitsName,
                  status);
}

// The flag picks the device call and the name only labels the result, so callers must pass a
// matching pair.
Property TemperatureSensorPropertyOperations::threshold(const PropertyName& name, bool upper) {
  // Starts empty, so a device that sets nothing ends in the invalid text even without an event.
  Optional<unsigned char> threshold;
  const Status status =
      upper ? deviceOperations_->getSensorUpperThreshold(record_.sensorNumber, record_.entityID, threshold)
            : deviceOperations_->getSensorLowerThreshold(record_.sensorNumber, record_.entityID, threshold);
  std::string value;
  // Failure is tested first and therefore wins over a warning beside it. The number is taken only
  // in the last branch, where the threshold is known to hold one.
  if (containsFailure(status))
    value = notAvailableValueText;
  else if (containsAnyKind(status, {warningCategory}) || !threshold.isValid())
    value = invalidValueText;
  else
    value = decimal(threshold.value()) + " " + record_.sensorUnitsName;
  return Property(name.getFormattedName(), value, status);
}

// Stores the pointer unchecked; fanSpeed() alone uses it, and the other rows need just the record.
FanSensorPropertyOperations::FanSensorPropertyOperations(boost::shared_ptr<DeviceOperations> deviceOperations,
                                                         const IPMI::SensorDeviceRecord& record)
    : NamedPropertyOperations("thermalbench::FanSensorPropertyOperations"),
      deviceOperations_(deviceOperations),
      record_(record) {}

std::vector<NamedPropertyOperations::Row> FanSensorPropertyOperations::rows() {
  namespace names = propertyNames;
  const IPMI::SensorDeviceRecord& r = record_;
  // Unlike the temperature table, a sensor number or entity ID of 0 counts as not given here. The
  // ID string passes through as it is, so an empty one stays empty.
  return {
      {names::fanSpeed, [this] { return fanSpeed(); }},
      plainRow(names::fanEntityId, [&r] { return nonZeroDecimal(r.entityID); }),
      plainRow(names::fanZone, [&r] { return orNotAvailable(r.entityName); }),
      plainRow(names::fanSensorNumber, [&r] { return nonZeroDecimal(r.sensorNumber); }),
      plainRow(names::fanDeviceIndex, [&r] { return nonZeroDecimal(r.deviceNumber); }),
      plainRow(names::fanSlotPresent, [&r] { return yesNo(r.readingAvailable); }),
      plainRow(names::fanSensorIDString, [&r] { return r.sensorID_String; }),
  };
}

// Gives the number without units: 45 becomes "45.0" even if the record names "RPM".
Property FanSensorPropertyOperations::fanSpeed() {
  double value = 0;
  const Status status = deviceOperations_->getSensorReading(record_.recordID, record_.sensorNumber, value);
  return Property(propertyNames::fanSpeed.getFormattedName(),
                  containsFailure(status) ? notAvailableValueText : oneDecimal(value), status);
}

}  // namespace thermalbench
