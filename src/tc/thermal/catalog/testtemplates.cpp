#include "tc/thermal/catalog/testtemplates.h"

#include <ostream>
#include <stdexcept>

#include "tc/thermal/base/propertyname.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/discovery/discovereddevice.h"

void DeviceAssociator::addFilterPredicate(const std::string& propertyName, PropertyFilterPredicate predicate) {
  static const std::string context = "DeviceAssociator::addFilterPredicate()";
  validatePropertyName(propertyName, context);
  if (filters_.count(propertyName))
    throw std::invalid_argument(context + ": A filter for property '" + propertyName + "' has already been added!");
  filters_.emplace(propertyName, predicate);
}

bool DeviceAssociator::matches(const DiscoveredDevice& device) const {
  if (device.getType() != deviceType_) return false;
  for (const auto& filter : filters_) {
    if (!device.hasUsablePropertyValue(filter.first)) return false;
    if (!filter.second(device.getPropertyValue(filter.first))) return false;
  }
  return true;
}

std::vector<TestTemplate> TestCatalogTemplateManager::getAvailableTestTemplates(const DiscoveredDevice& device) const {
  std::vector<TestTemplate> available;
  for (const TestTemplate& testTemplate : testTemplates_)
    if (testTemplate.associator.matches(device)) available.push_back(testTemplate);
  return available;
}

TestParameters TestCatalogTemplateManager::getDeviceParameters(const DiscoveredDevice& device,
                                                               const TestParameters& start) const {
  CombiningTestParametersVisitor combining(start);
  for (const DeviceTemplate& deviceTemplate : deviceTemplates_)
    if (deviceTemplate.associator.matches(device)) deviceTemplate.parameters.accept(combining);
  return combining.getResult();
}

TestTemplate TestCatalogTemplateManager::createAvailableTestTemplate(const DiscoveredDevice& device,
                                                                     const std::string& templateName) const {
  std::vector<TestTemplate> named;
  for (const TestTemplate& testTemplate : getAvailableTestTemplates(device))
    if (testTemplate.name == templateName) named.push_back(testTemplate);
  if (named.empty())
    throw std::invalid_argument("StorageTestCatalog::getTemplate: templateName '" + templateName + "' not found");
  if (named.size() > 1)
    dbg::infoStream(0) << "TestCatalogTemplateManager::createAvailableTestTemplate(): Too many (" << named.size()
                       << ") TestTemplates with name '" << templateName << "' found for device '"
                       << device.getIdentifier() << "'" << std::endl;
  const TestTemplate& first = named.front();
  return TestTemplate(first.name, first.associator, first.flags, getDeviceParameters(device, first.parameters));
}
