// Stand-ins for what has not landed: each reports its waiting step where the real one would run.
#pragma once

#include <boost/shared_ptr.hpp>

#include "tc/thermal/catalog/testtemplates.h"
#include "tc/thermal/component/tcmodule.h"
#include "tc/thermal/waitingsteps.h"

// The test catalog: it holds no template yet.
class WaitingTestCatalog : public TestCatalog {
 public:
  std::vector<TestTemplate> getAvailableTestTemplates(const DiscoveredDevice& device) const override;
  std::vector<TestTemplate> getTestTemplates() const override;
  TestTemplate createAvailableTestTemplate(const DiscoveredDevice& device, const std::string& templateName) const override;
  TestParameters getDeviceParameters(const DiscoveredDevice& device) const override;
};

class XML_Element;
class DiscoveredDevice;
// The device writer of the catalog; unreachable while the catalog holds no template.
boost::shared_ptr<XML_Element> waitingDeviceElement(const DiscoveredDevice& device, boost::shared_ptr<XML_Element> parent);
