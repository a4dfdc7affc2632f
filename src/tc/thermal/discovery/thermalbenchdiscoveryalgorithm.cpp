#include "tc/thermal/discovery/thermalbenchdiscoveryalgorithm.h"

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/discovery/devicereporter.h"
#include "tc/thermal/discovery/discovereddevice.h"
#include "tc/thermal/discovery/discoveryoperations.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/facade/uifacade.h"
#include "tc/thermal/ipmi/operations.h"

namespace thermalbench {

namespace {

const char* const className = "thermalbench::ThermalbenchDiscoveryAlgorithm";
const char* const signature = "virtual void thermalbench::ThermalbenchDiscoveryAlgorithm::run(UI_Facade&)";
const unsigned char fanReadingType = 0x0A;

}  // namespace

ThermalbenchDiscoveryAlgorithm::ThermalbenchDiscoveryAlgorithm(
    boost::shared_ptr<ThermalbenchDiscoveryOperations> discoveryOperations,
    boost::shared_ptr<ThermalbenchDeviceReporter> deviceReporter,
    boost::shared_ptr<DiscoveryRepository> discoveryRepository)
    : discoveryOperations_(discoveryOperations),
      deviceReporter_(deviceReporter),
      discoveryRepository_(discoveryRepository) {}

void ThermalbenchDiscoveryAlgorithm::run(UI_Facade& facade) {
  dbg::traceEntry(className, dbg::qualifiedOperation(className, "run(UI_Facade&)"));
  ThermalbenchDeviceReporter& reporter = *deviceReporter_;
  // True when the device is in the repository; otherwise its event went to the facade.
  auto add = [&](auto report) {
    bool added = false;
    const Status status = err::guardedStatus(signature, [&](Status&) {
      discoveryRepository_->addDiscoveredDevice(report());
      added = true;
    });
    if (!status.empty()) facade.addEvents(status);
    return added;
  };

  bool bmcFound = false;
  std::string bmcName;
  facade.addEvents(discoveryOperations_->findBMC_Device(bmcFound, bmcName));
  if (bmcFound) add([&] { return reporter.reportBMC_Device(bmcName); });

  std::vector<IPMI::SensorDeviceRecord> temperatureSensors;
  facade.addEvents(discoveryOperations_->findTemperatureSensors(temperatureSensors));
  for (const IPMI::SensorDeviceRecord& record : temperatureSensors)
    if (!record.sensorScanningDisabled) add([&] { return reporter.reportTemperatureSensor(record); });

  std::int32_t fanCount = 0;
  std::vector<IPMI::SensorDeviceRecord> fans;
  facade.addEvents(discoveryOperations_->findFanSensors(fans));
  for (const IPMI::SensorDeviceRecord& record : fans)
    if (record.readingAvailable && record.readingType == fanReadingType &&
        add([&] { return reporter.reportFanSensor(record); }))
      ++fanCount;
  if (fanCount > 0) add([&] { return reporter.reportFanGroup(fanCount); });

  std::uint8_t slotCount = 0;
  std::vector<PowerSupply> slots;
  facade.addEvents(discoveryOperations_->findPowerSlots(slots));
  for (const PowerSupply& record : slots) {
    if (record.status == "Not Installed") continue;
    dbg::traceStream() << "powerSupplyDeviceRecords.serialNumber: " << record.serialNumber << std::endl;
    if (add([&] { return reporter.reportPowerSlot(record); })) ++slotCount;
  }
  if (slotCount > 0) add([&] { return reporter.reportPowerSupplyGroup(slotCount); });

  bool picFound = false;
  facade.addEvents(discoveryOperations_->findPowerManagementPIC(picFound));
  if (picFound) add([&] { return reporter.reportPowerManagementPIC(); });

  UID_DeviceRecord uid;
  facade.addEvents(discoveryOperations_->findUID_Device(uid));
  if (uid.hasDescription) add([&] { return reporter.reportUID_Device(uid); });

  bool ledFound = false;
  std::string ledName;
  facade.addEvents(discoveryOperations_->findInternalHealthLED_Device(ledFound, ledName));
  if (ledFound) add([&] { return reporter.reportInternalHealthLED_Device(ledName); });

  bool dsiFound = false;
  facade.addEvents(discoveryOperations_->findDSI_Device(dsiFound));
  if (dsiFound) add([&] { return reporter.reportDSI_Device(); });
  dbg::traceExit(className, dbg::qualifiedOperation(className, "run(UI_Facade&)"));
}

}  // namespace thermalbench
