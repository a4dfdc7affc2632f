#include "tc/thermal/catalog/catalogmodule.h"

#include <algorithm>
#include <set>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "common/text/debugoutput.h"
#include "tc/thermal/catalog/testtemplates.h"
#include "tc/thermal/catalog/testxmlifier.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/discovery/discovereddevice.h"
#include "tc/thermal/xml/xmlelement.h"

std::string CatalogTestParameterValueTransformer::operator()(std::string value) const {
  if (value.empty())
    throw std::invalid_argument("CatalogTestParameterValueTransformer::operator(): value <" + value + "> is empty");
  if (value[0] == '=') value.erase(0, 1);
  return value;
}

std::string PellixTC_CatalogModule::run(const std::string& command) {
  dbg::traceStream(0) << "PellixTC_CatalogModule::run beginning with xmlCommand=\n"
                      << maskPasswordAttributes(command) << std::endl;
  boost::shared_ptr<XML_Element> root(new XML_ElementStub("catResult"));
  std::vector<TestTemplate> templates = catalog_.getTestTemplates();
  const auto byType = [](const TestTemplate& a, const TestTemplate& b) {
    return a.associator.getDeviceType() < b.associator.getDeviceType();
  };
  // Stable: within a type the catalog's order stands.
  std::stable_sort(templates.begin(), templates.end(), byType);
  for (auto group = templates.begin(); group != templates.end();) {
    const auto end = std::upper_bound(group, templates.end(), *group, byType);
    const DeviceType type = group->associator.getDeviceType();
    const std::string typeName = DeviceType::toString(type);
    const boost::shared_ptr<XML_Element> deviceElement =
        deviceXMLifier_(DiscoveredDevice(typeName, type, std::vector<Property>()), root);
    std::set<std::string> listed;
    for (; group != end; ++group) {
      if (!listed.insert(group->name).second) {
        dbg::traceStream(0) << "PellixTC_CatalogModule::run: Skipping repeated test template '" << group->name
                            << "' for device type " << typeName << std::endl;
        continue;
      }
      ValueTransformingTestParametersVisitor transforming{CatalogTestParameterValueTransformer()};
      const TestParameters parameters(group->parameters);
      parameters.accept(transforming);
      testXMLifier_.addAvailableTestToDevice(group->name, group->flags, transforming.getResult(), deviceElement);
    }
  }
  std::ostringstream text;
  root->write(text);
  const std::string answer = text.str();
  dbg::traceStream(0) << "PellixTC_CatalogModule::run ending, returning:\n" << answer << std::endl;
  return answer;
}
