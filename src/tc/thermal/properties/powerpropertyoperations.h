// The properties of one power slot, all from its supply record (which the caller keeps alive while the
// object is used), and of the power-management microcontroller, asked of the device.
#pragma once

#include <boost/shared_ptr.hpp>

#include "tc/thermal/devices/deviceoperations.h"
#include "tc/thermal/properties/namedpropertyoperations.h"

namespace thermalbench {

// The record's firmware version is its firmware revision, its high-efficiency mode its redundancy mode,
// its access method its access type.
class PowerSupplyPropertyOperations : public NamedPropertyOperations {
 public:
  // The device operations are kept but never asked.
  PowerSupplyPropertyOperations(boost::shared_ptr<DeviceOperations> deviceOperations, const PowerSupply& record);

 protected:
  std::vector<Row> rows() override;

 private:
  boost::shared_ptr<DeviceOperations> deviceOperations_;
  const PowerSupply& record_;
};

class PowerManagementPIC_PropertyOperations : public NamedPropertyOperations {
 public:
  // The pointer must not be empty.
  explicit PowerManagementPIC_PropertyOperations(boost::shared_ptr<DeviceOperations> deviceOperations);
  // "(Invalid)" when the read fails.
  Property getVersion();
  Property getType();

 protected:
  std::vector<Row> rows() override;

 private:
  boost::shared_ptr<DeviceOperations> deviceOperations_;
};

}  // namespace thermalbench
