// The catalog command over a catalog the test fills: groups, order, repeated names and value forms.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/catalog/catalogmodule.h"
#include "tc/thermal/catalog/testtemplates.h"
#include "tc/thermal/catalog/testxmlifier.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/descriptors/descriptormanagers.h"
#include "tc/thermal/discovery/discovereddevice.h"
#include "tc/thermal/xml/xmlelement.h"

namespace {

class FixedCatalog : public TestCatalog {
 public:
  std::vector<TestTemplate> getAvailableTestTemplates(const DiscoveredDevice&) const override { return {}; }
  std::vector<TestTemplate> getTestTemplates() const override { return templates; }
  TestTemplate createAvailableTestTemplate(const DiscoveredDevice&, const std::string&) const override {
    throw std::logic_error("not used by the catalog");
  }
  TestParameters getDeviceParameters(const DiscoveredDevice&) const override { return TestParameters(); }
  std::vector<TestTemplate> templates;
};

class NamesAsCaptions : public TestDescriptorManager, public TestParameterDescriptorManager {
 public:
  std::string getCaption(const std::string& name) const override { return name; }
  std::string getDescription(const std::string&) const override { return ""; }
};

// Stands in for the device writer: one element naming the device and its type.
boost::shared_ptr<XML_Element> deviceElement(const DiscoveredDevice& device, boost::shared_ptr<XML_Element> parent) {
  boost::shared_ptr<XML_Element> element = parent->addChild("device");
  element->setAttribute("name", device.getIdentifier());
  element->setAttribute("type", std::to_string(device.getType().getID()));
  return element;
}

TestParameters loops(const std::string& defaultValue) {
  TestParameters parameters;
  parameters.addParameter(testAlgorithmNameSpace, "loops",
                          boost::shared_ptr<TestParameterContent>(new NumericParameterSpecifier(defaultValue, "=1", "$Max")));
  return parameters;
}

struct CatalogModuleTest : ::testing::Test {
  CatalogModuleTest() : xmlifier(captions, captions), module(catalog, &deviceElement, xmlifier) {
    dbg::setDestination(dbg::traceTier, &trace);
  }
  ~CatalogModuleTest() override { dbg::setDestination(dbg::traceTier, nullptr); }
  void add(int type, const std::string& name, const TestParameters& parameters = TestParameters()) {
    catalog.templates.push_back(TestTemplate(name, DeviceAssociator(DeviceType(type)), TestTemplateFlags(), parameters));
  }
  FixedCatalog catalog;
  NamesAsCaptions captions;
  PellixTC_TestXMLifier xmlifier;
  PellixTC_CatalogModule module;
  std::ostringstream trace;
};

// Only the element names and the names of devices and tests, in order.
std::vector<std::string> outline(const std::string& answer) {
  std::vector<std::string> lines;
  std::istringstream in(answer);
  for (std::string line; std::getline(in, line);) {
    const std::size_t name = line.find(" name=\"");
    const std::size_t start = line.find('<');
    if (name == std::string::npos || line.find("<parameter") != std::string::npos) continue;
    lines.push_back(line.substr(start + 1, line.find(' ', start) - start - 1) + " " +
                    line.substr(name + 7, line.find('"', name + 7) - name - 7));
  }
  return lines;
}

TEST_F(CatalogModuleTest, TemplatesAreGroupedByAscendingTypeWithRepeatedNamesListedOnce) {
  add(52, "TemperatureSensorCheck");
  add(7, "FanSlotCheck");
  add(52, "TemperatureLimits");
  add(52, "TemperatureSensorCheck");
  add(7, "TemperatureSensorCheck");
  const std::string answer = module.run("<catalog/>");
  EXPECT_EQ(outline(answer), (std::vector<std::string>{"device " + DeviceType::toString(7), "test FanSlotCheck",
                                                       "test TemperatureSensorCheck", "device " + DeviceType::toString(52),
                                                       "test TemperatureSensorCheck", "test TemperatureLimits"}))
      << answer;
  EXPECT_NE(trace.str().find("PellixTC_CatalogModule::run: Skipping repeated test template 'TemperatureSensorCheck' "
                             "for device type " + DeviceType::toString(52) + "\n"),
            std::string::npos);
  EXPECT_EQ(module.run("<catalog/>"), answer);
}

TEST_F(CatalogModuleTest, LiteralsLoseTheirSignReferencesStayAndEmptyValuesFail) {
  add(7, "FanSlotCheck", loops("=5"));
  const std::string answer = module.run("<catalog/>");
  EXPECT_NE(answer.find("defaultValue=\"5\" min=\"1\" max=\"$Max\""), std::string::npos) << answer;
  catalog.templates.clear();
  add(7, "FanSlotCheck", loops(""));
  EXPECT_EQ(thermaltest::errorOf<std::invalid_argument>([&] { module.run("<catalog/>"); }),
            "CatalogTestParameterValueTransformer::operator(): value <> is empty");
}

TEST_F(CatalogModuleTest, AnEmptyCatalogAnswersAnEmptyRoot) {
  EXPECT_EQ(module.run("<catalog/>"), "<catResult/>\n");
}

}  // namespace
