#include "tc/thermal/properties/dsiuidpropertyoperations.h"

#include <ostream>

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/descriptors/propertynames.h"
#include "tc/thermal/err/exception.h"

namespace thermalbench {

using namespace propertyText;

DSI_PropertyOperations::DSI_PropertyOperations(boost::shared_ptr<DeviceOperations> deviceOperations)
    : NamedPropertyOperations("thermalbench::DSI_PropertyOperations"), deviceOperations_(deviceOperations) {
  if (!deviceOperations_) throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid DeviceOperationsPtr");
}

std::vector<NamedPropertyOperations::Row> DSI_PropertyOperations::rows() {
  return {
      {propertyNames::i2cBus, [this] { return getI2CBus(); }},
      {propertyNames::i2cAddress, [this] { return getI2CAddress(); }},
  };
}

Property DSI_PropertyOperations::getI2CBus() {
  dbg::traceStream(0) << "class Property __cdecl thermalbench::DSI_PropertyOperations::getI2CBus(void)" << std::endl;
  return textFromDevice(
      propertyNames::i2cBus, [this](std::string& text) { return deviceOperations_->getI2C_Bus(text); },
      notAvailableValueText);
}

Property DSI_PropertyOperations::getI2CAddress() {
  dbg::traceStream(0) << "class Property __cdecl thermalbench::DSI_PropertyOperations::getI2CAddress(void)" << std::endl;
  return textFromDevice(
      propertyNames::i2cAddress, [this](std::string& text) { return deviceOperations_->getI2C_Address(text); },
      notAvailableValueText);
}

UID_PropertyOperations::UID_PropertyOperations(boost::shared_ptr<DeviceOperations> deviceOperations,
                                               UID_DeviceRecord record)
    : NamedPropertyOperations("thermalbench::UID_PropertyOperations"),
      deviceOperations_(deviceOperations),
      record_(std::move(record)) {
  if (!deviceOperations_) throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid DeviceOperationsPtr");
}

std::vector<NamedPropertyOperations::Row> UID_PropertyOperations::rows() {
  const UID_DeviceRecord& r = record_;
  return {
      plainRow(propertyNames::uidDeviceName,
               [&r] { return r.hasDescription ? orNotAvailable(r.desc) : notAvailableValueText; }),
      plainRow(propertyNames::blinkTestStatus,
               [&r] { return r.hasDescription ? yesNo(r.blinkCapable) : notAvailableValueText; }),
  };
}

}  // namespace thermalbench
