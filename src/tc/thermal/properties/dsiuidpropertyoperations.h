// The properties of the discovery service interface, asked of the device, and of the
// unit-identification LED, from the copy of its record taken when the object is made.
#pragma once

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/properties/namedpropertyoperations.h"

namespace thermalbench {

class DSI_PropertyOperations : public NamedPropertyOperations {
 public:
  // err::SoftwareAssertionError for an empty pointer.
  explicit DSI_PropertyOperations(boost::shared_ptr<DeviceOperations> deviceOperations);
  // "(Not Available)" when the read fails.
  Property getI2CBus();
  Property getI2CAddress();

 protected:
  std::vector<Row> rows() override;

 private:
  boost::shared_ptr<DeviceOperations> deviceOperations_;
};

class UID_PropertyOperations : public NamedPropertyOperations {
 public:
  // err::SoftwareAssertionError for an empty pointer. The device operations are kept but never asked.
  UID_PropertyOperations(boost::shared_ptr<DeviceOperations> deviceOperations, UID_DeviceRecord record);

 protected:
  std::vector<Row> rows() override;

 private:
  boost::shared_ptr<DeviceOperations> deviceOperations_;
  UID_DeviceRecord record_;
};

}  // namespace thermalbench
