/*
 * Plays an empty test catalog: the two listing calls report a step and return an empty list, while
 * calls that would have to produce a template, parameters or an element are refused.
 */
#include "tc/thermal/component/waitingmodule.h"

namespace {

[[noreturn]] void refuse(WaitingStep step) { refuseWaitingStep(step); }

}  // namespace

std::vector<TestTemplate> WaitingTestCatalog::getAvailableTestTemplates(const DiscoveredDevice&) const {
  reportWaitingStep(WaitingStep::TestCatalog);
  return {};
}

std::vector<TestTemplate> WaitingTestCatalog::getTestTemplates() const {
  reportWaitingStep(WaitingStep::CatalogTemplates);
  return {};
}

// No empty value could stand for one template, hence a refusal.
TestTemplate WaitingTestCatalog::createAvailableTestTemplate(const DiscoveredDevice&, const std::string&) const {
  refuse(WaitingStep::TestCatalog);
}

TestParameters WaitingTestCatalog::getDeviceParameters(const DiscoveredDevice&) const {
  refuse(WaitingStep::TestCatalog);
}

boost::shared_ptr<XML_Element> waitingDeviceElement(const DiscoveredDevice&, boost::shared_ptr<XML_Element>) {
  refuse(WaitingStep::CatalogDeviceElement);
}
