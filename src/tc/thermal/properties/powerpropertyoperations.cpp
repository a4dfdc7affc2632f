#include "tc/thermal/properties/powerpropertyoperations.h"

#include <ostream>

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/descriptors/propertynames.h"

namespace thermalbench {

using namespace propertyText;

PowerSupplyPropertyOperations::PowerSupplyPropertyOperations(boost::shared_ptr<DeviceOperations> deviceOperations,
                                                             const PowerSupply& record)
    : NamedPropertyOperations("thermalbench::PowerSupplyPropertyOperations"),
      deviceOperations_(deviceOperations),
      record_(record) {}

std::vector<NamedPropertyOperations::Row> PowerSupplyPropertyOperations::rows() {
  using namespace propertyNames;
  const PowerSupply& r = record_;
  // Asked for by its own name, reported inside the access group.
  const auto accessInfo = [](const PropertyName& name, std::function<std::string()> value) {
    return Row{name, [&name, value] { return Property(PropertyPath(powerSupplyAccessInfo).append(name), value()); }};
  };
  return {
      plainRow(powerSupplyLabel, [&r] { return r.label; }),
      plainRow(powerSupplyPresent, [&r] { return yesNo(r.present); }),
      plainRow(powerSupplyStatus, [&r] { return r.status == "Ok" ? std::string("Working") : r.status; }),
      plainRow(serialNumber, [&r] { return orNotAvailable(r.serialNumber); }),
      plainRow(firmwareRevision, [&r] { return orNotAvailable(r.firmwareVersion); }),
      plainRow(sparePartNumber, [&r] { return orNotAvailable(r.sparePartNumber); }),
      plainRow(hardwarePath, [&r] { return orNotAvailable(r.hardwarePath); }),
      plainRow(redundancySupported,
            [&r] {
              Optional<bool> supported(r.redundancySupported);
              return supported.isValid() ? yesNo(supported.value()) : notAvailableValueText;
            }),
      plainRow(redundancyMode, [&r] { return orNotAvailable(r.highEfficiencyMode); }),
      plainRow(powerSupplyIDString, [&r] { return r.idString; }),
      accessInfo(powerSupplyAccessType, [&r] { return r.accessMethod; }),
      accessInfo(i2cBus, [&r] { return decimal(r.bus); }),
      accessInfo(i2cAddress, [&r] { return decimal(r.address); }),
      // 255 is the supply's "not read".
      accessInfo(powerSupplyFeatureClassValue,
                 [&r] {
                   Optional<unsigned char> featureClass(r.featureClass);
                   return decimal(featureClass.isValid() ? featureClass.value() : 255);
                 }),
  };
}

PowerManagementPIC_PropertyOperations::PowerManagementPIC_PropertyOperations(
    boost::shared_ptr<DeviceOperations> deviceOperations)
    : NamedPropertyOperations("thermalbench::PowerManagementPIC_PropertyOperations"),
      deviceOperations_(deviceOperations) {}

std::vector<NamedPropertyOperations::Row> PowerManagementPIC_PropertyOperations::rows() {
  return {
      {propertyNames::firmwareVersion, [this] { return getVersion(); }},
      {propertyNames::type, [this] { return getType(); }},
  };
}

Property PowerManagementPIC_PropertyOperations::getVersion() {
  dbg::traceStream(0) << "class Property __cdecl thermalbench::PowerManagementPIC_PropertyOperations::getVersion(void)" << std::endl;
  return textFromDevice(
      propertyNames::firmwareVersion,
      [this](std::string& text) { return deviceOperations_->getHostPWRMicroVersion(text); }, invalidValueText);
}

Property PowerManagementPIC_PropertyOperations::getType() {
  dbg::traceStream(0) << "class Property __cdecl thermalbench::PowerManagementPIC_PropertyOperations::getType(void)" << std::endl;
  return textFromDevice(
      propertyNames::type, [this](std::string& text) { return deviceOperations_->getHostPWRMicroType(text); },
      invalidValueText);
}

}  // namespace thermalbench
