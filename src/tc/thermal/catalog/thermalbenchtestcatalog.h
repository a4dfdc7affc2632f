// The component's twelve tests as templates: which devices each is offered for, how the front end treats
// it and which parameters it takes. Everything is fixed at construction; every query returns copies.
#pragma once

#include "tc/thermal/catalog/testtemplates.h"

namespace thermalbench {

class ThermalbenchTestCatalog : public TestCatalog {
 public:
  ThermalbenchTestCatalog();
  // The templates whose associator matches the device, in catalog order.
  std::vector<TestTemplate> getAvailableTestTemplates(const DiscoveredDevice& device) const override;
  std::vector<TestTemplate> getTestTemplates() const override;
  // std::invalid_argument unless a template of the name is available for the device.
  TestTemplate createAvailableTestTemplate(const DiscoveredDevice& device,
                                           const std::string& templateName) const override;
  // The catalog has no device templates: always empty.
  TestParameters getDeviceParameters(const DiscoveredDevice& device) const override;

 private:
  // Adds the common retries and retry delay where the template lacks them.
  void addTestTemplate(TestTemplate testTemplate);
  void addTemperatureSensorCheckTest();
  void addFanStatusCheckTest();
  void addFanSpeedCheckTest();
  void addPowerSlotCheckTest();
  void addPowerMonitorTest();
  void addPowerSupplyLEDVerifyTest();
  void addQuenmoorTest();
  void addPowerSupplyGroupHotPlugTest();
  void addQuenmoorPowerCapModeTest();
  void addDiscoveryServiceInterfaceTest();
  void addInternalHealthLED_DeviceTest();
  void addUID_DeviceTest();

  TestCatalogTemplateManager templates_;
  DeviceAssociator temperatureSensor_;
  DeviceAssociator fanSensor_;
  DeviceAssociator fanGroup_;
  DeviceAssociator powerSlot_;
  DeviceAssociator powerManagementPIC_;
  // Only the microcontrollers whose type is "Quenmoor 1" to "Quenmoor 6".
  DeviceAssociator quenmoorPIC_;
  DeviceAssociator powerSupplyGroup_;
  DeviceAssociator discoveryServiceInterface_;
  DeviceAssociator internalHealthLED_;
  // Only a light whose blinkTestStatus is "Yes".
  DeviceAssociator blinkingUID_;
};

}  // namespace thermalbench
