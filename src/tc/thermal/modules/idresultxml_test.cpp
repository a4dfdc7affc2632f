// The identification result's device elements: structures by property path, events beside their
// property with the device's and the property's captions, interfaces and parent entries.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include <boost/make_shared.hpp>

#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/catalog/testtemplates.h"
#include "tc/thermal/catalog/testxmlifier.h"
#include "tc/thermal/repository/discoveryrepository.h"
#include "tc/thermal/base/propertyname.h"
#include "tc/thermal/descriptors/descriptormanagers.h"
#include "tc/thermal/descriptors/propertydescriptors.h"
#include "tc/thermal/discovery/diagnosability.h"
#include "tc/thermal/discovery/discovereddevice.h"
#include "tc/thermal/modules/idresultxml.h"
#include "tc/thermal/modules/resultxml.h"
#include "tc/thermal/xml/xmlelement.h"

namespace {

using thermaltest::errorOf;

class Devices : public DeviceDescriptorManager {
 public:
  std::string getCaption(const DiscoveredDevice& device) const override { return "C:" + device.getIdentifier(); }
  std::string getDescription(const DiscoveredDevice& device) const override { return "D:" + device.getIdentifier(); }
  std::string getLocation(const DiscoveredDevice&) const override { return ""; }
};

// Captions are the upper-cased names; names starting "t" are technical details, "h" hex data.
class Properties : public PropertyDescriptorManager {
 public:
  std::string getCaption(const PropertyName& name) const override {
    std::string caption = name.getFormattedName();
    for (char& c : caption) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return caption;
  }
  std::string getDescription(const PropertyName&) const override { return ""; }
  bool isTechDetail(const PropertyName& name) const override { return name.getName()[0] == 't'; }
  bool isHexData(const PropertyName& name) const override { return name.getName()[0] == 'h'; }
};

class Diagnosability : public DeviceDiagnosabilityEvaluator {
 public:
  bool isDiagnosable(const DiscoveredDevice& device) const override { return device.getType() == 7; }
};

// Writes the event's key and its messages' keys and first arguments.
class Events : public EventXMLifier {
 public:
  void appendEvent(const EventStatus& event, const boost::shared_ptr<XML_Element>& parent) override {
    const boost::shared_ptr<XML_Element> element = parent->addChild("event");
    element->setAttribute("key", std::to_string(event.getKey()));
    for (const UserMessage& message : event.getMessages()) {
      std::string text = std::to_string(message.getKey());
      if (!message.getArguments().empty()) text += "=" + message.getArguments()[0].asString();
      element->appendText(text + ";");
    }
  }
};

std::string text(const XML_Element& element) {
  std::ostringstream out;
  element.write(out);
  return out.str();
}

class IdResultXml : public ::testing::Test {
 protected:
  Devices devices_;
  Properties properties_;
  Diagnosability diagnosability_;
  Events events_;
  PellixTC_DeviceXMLifier deviceWriter_{devices_, properties_, events_, diagnosability_};
  PellixTC_AssociationXMLifier associations_{devices_, properties_};
  boost::shared_ptr<XML_Element> root_{new XML_ElementStub("idResult")};
};

TEST_F(IdResultXml, GroupsPropertiesIntoSharedStructuresWithEventsBesideTheirProperty) {
  const DiscoveredDevice fan("fanSlot1", 7,
                             {{"temps/cpu/t1", "40"},
                              {"speed", invalidValueText, {EventStatus(62, failureCategory) << UserMessage(186)}},
                              {"temps//cpu/hex2/", "0x1f", {EventStatus(45, warningCategory)}},
                              {"temps/other", "1"}});
  deviceWriter_.addDeviceToID_Result(fan, root_);
  EXPECT_EQ(text(*root_),
            "<idResult>\n"
            "  <device class=\"fanSlot\" name=\"fanSlot1\" caption=\"C:fanSlot1\" description=\"D:fanSlot1\" "
            "diagnosable=\"1\">\n"
            "    <structure name=\"temps\" caption=\"TEMPS\" techDetail=\"1\">\n"
            "      <structure name=\"cpu\" caption=\"CPU\">\n"
            "        <property name=\"t1\" caption=\"T1\" techDetail=\"1\" value=\"40\"/>\n"
            "        <property name=\"hex2\" caption=\"HEX2\" hexData=\"1\" value=\"0x1f\"/>\n"
            "        <event key=\"45\">828=C:fanSlot1;157=HEX2;</event>\n"
            "      </structure>\n"
            "      <property name=\"other\" caption=\"OTHER\" value=\"1\"/>\n"
            "    </structure>\n"
            "    <property name=\"speed\" caption=\"SPEED\" value=\"(Invalid)\"/>\n"
            "    <event key=\"62\">186;828=C:fanSlot1;157=SPEED;</event>\n"
            "  </device>\n"
            "</idResult>\n");
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { deviceWriter_.addDeviceToID_Result(fan, nullptr); }),
            "PellixTC_DeviceXMLifier::addDeviceToID_Result has a null idResultElementPtr parameter");
  EXPECT_THROW(deviceWriter_.addDeviceToID_Result(DiscoveredDevice("power1", 27, {{"a/1b", "x"}}), root_),
               std::invalid_argument);
}

TEST_F(IdResultXml, NamesInterfacesAlikeOnBothSidesAndCountsParentEntriesWithinOneResult) {
  const DiscoveredDevice power("powerSlot1", 27, {}), other("powerSlot2", 27, {});
  const boost::shared_ptr<XML_Element> parent = deviceWriter_.addDeviceToID_Result(power, root_);
  const boost::shared_ptr<XML_Element> child = deviceWriter_.addDeviceToID_Result(DiscoveredDevice("fan1", 8, {}), root_);
  associations_.addInterfaceToParentDevice("fan1", parent);
  associations_.addInterfaceToChildDevice("powerSlot1", child);
  associations_.addParentPropertyToDevice(power, child);
  associations_.addInterfaceToChildDevice("powerSlot2", child);
  associations_.addParentPropertyToDevice(other, child);
  EXPECT_EQ(text(*root_->getChildren()[0]),
            "<device class=\"powerSlot\" name=\"powerSlot1\" caption=\"C:powerSlot1\" description=\"D:powerSlot1\" "
            "diagnosable=\"0\">\n"
            "  <interface name=\"powerSlot1fan1Association\" role=\"parent\"/>\n"
            "</device>\n");
  EXPECT_EQ(text(*child),
            "<device class=\"fanGroup\" name=\"fan1\" caption=\"C:fan1\" description=\"D:fan1\" diagnosable=\"0\">\n"
            "  <interface name=\"powerSlot1fan1Association\" role=\"child\"/>\n"
            "  <property name=\"powerSlotParent0\" caption=\"POWERSLOTPARENT\" value=\"C:powerSlot1 - D:powerSlot1\"/>\n"
            "  <interface name=\"powerSlot2fan1Association\" role=\"child\"/>\n"
            "  <property name=\"powerSlotParent1\" caption=\"POWERSLOTPARENT\" value=\"C:powerSlot2 - D:powerSlot2\"/>\n"
            "</device>\n");
  // A later result numbers from 0 again, whatever earlier commands wrote.
  associations_.beginResult();
  EXPECT_EQ(findAttributeValue(associations_.addParentPropertyToDevice(power, child)->getAttributes(), "name"),
            "powerSlotParent0");
}

TEST_F(IdResultXml, RefusesMissingOrUnnamedDeviceElements) {
  const boost::shared_ptr<XML_Element> unnamed(new XML_ElementStub("device"));
  const std::string child = "PellixTC_AssociationXMLifier::addInterfaceToChildDevice";
  const std::string parent = "PellixTC_AssociationXMLifier::addInterfaceToParentDevice";
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { associations_.addInterfaceToChildDevice("p", nullptr); }),
            child + " has a null deviceElementPtr parameter");
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { associations_.addInterfaceToChildDevice("p", unnamed); }),
            child + " has an unnamed deviceElementPtr parameter");
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { associations_.addInterfaceToParentDevice("c", nullptr); }),
            parent + " has a null deviceElementPtr parameter");
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { associations_.addInterfaceToParentDevice("c", unnamed); }),
            parent + " has an unnamed deviceElementPtr parameter");
  EXPECT_EQ(errorOf<std::invalid_argument>(
                [&] { associations_.addParentPropertyToDevice(DiscoveredDevice("p1", 27, {}), nullptr); }),
            "PellixTC_AssociationXMLifier::addParentPropertyToDevice has a null deviceElementPtr parameter");
  EXPECT_TRUE(unnamed->getChildren().empty());
}

// Offers every fan the templates it holds; none for other types.
class Catalog : public TestCatalog {
 public:
  std::vector<TestTemplate> getAvailableTestTemplates(const DiscoveredDevice& device) const override {
    return device.getType() == 7 ? templates : std::vector<TestTemplate>();
  }
  std::vector<TestTemplate> getTestTemplates() const override { return templates; }
  TestTemplate createAvailableTestTemplate(const DiscoveredDevice&, const std::string&) const override {
    throw std::logic_error("not asked");
  }
  TestParameters getDeviceParameters(const DiscoveredDevice&) const override { return TestParameters(); }
  std::vector<TestTemplate> templates;
};

// One element per test, its text the fixed parameter values it was given.
class Tests : public TestXMLifier {
 public:
  boost::shared_ptr<XML_Element> addAvailableTestToDevice(const std::string& name, const TestTemplateFlags&,
                                                          const TestParameters& parameters,
                                                          boost::shared_ptr<XML_Element> device) override {
    const boost::shared_ptr<XML_Element> test = device->addChild("test");
    test->setAttribute("name", name);
    test->appendText(parameters.getParameterValue("TestAlgorithm", "speed"));
    return test;
  }
};

TestTemplate speedTest(const std::string& name, const std::string& speed) {
  TestParameters parameters;
  parameters.addParameter("TestAlgorithm", "speed", boost::make_shared<TestParameterValue>(speed));
  return TestTemplate(name, DeviceAssociator(7), TestTemplateFlags(), parameters);
}

class WholeIdResult : public IdResultXml {
 protected:
  void SetUp() override {
    repository_.addDiscoveredDevice(DiscoveredDevice("power1", 27, {}));
    repository_.addDiscoveredDevice(DiscoveredDevice("fan1", 7, {{"speed", "1200"}}));
    repository_.addDiscoveredDevice(DiscoveredDevice("power2", 27, {}));
    repository_.associate("power1", "fan1");
    repository_.associate("power2", "fan1");
  }
  std::string result() {
    const boost::shared_ptr<XML_Element> root(new XML_ElementStub("idResult"));
    try {
      writer_.addID_ResultContent(root);
    } catch (const std::exception& e) {
      return text(*root) + "! " + e.what();
    }
    return text(*root);
  }
  DiscoveryRepositoryImpl repository_;
  Catalog catalog_;
  Tests tests_;
  PellixTC_ID_ResultXMLifier writer_{repository_, catalog_, deviceWriter_, tests_, associations_};
};

TEST_F(WholeIdResult, WritesDevicesThenInterfacesParentsAndTestsResolvedForTheDevice) {
  catalog_.templates = {speedTest("fanTest", "$speed"), speedTest("fanTest", "=5")};
  const std::string fan =
      "  <device class=\"fanSlot\" name=\"fan1\" caption=\"C:fan1\" description=\"D:fan1\" diagnosable=\"1\">\n"
      "    <property name=\"speed\" caption=\"SPEED\" value=\"1200\"/>\n"
      "    <interface name=\"power1fan1Association\" role=\"child\"/>\n"
      "    <property name=\"powerSlotParent0\" caption=\"POWERSLOTPARENT\" value=\"C:power1 - D:power1\"/>\n"
      "    <interface name=\"power2fan1Association\" role=\"child\"/>\n"
      "    <property name=\"powerSlotParent1\" caption=\"POWERSLOTPARENT\" value=\"C:power2 - D:power2\"/>\n"
      "    <test name=\"fanTest\">1200</test>\n"
      "    <test name=\"fanTest\">5</test>\n"
      "  </device>\n";
  const std::string expected =
      "<idResult>\n"
      "  <device class=\"powerSlot\" name=\"power1\" caption=\"C:power1\" description=\"D:power1\" "
      "diagnosable=\"0\">\n"
      "    <interface name=\"power1fan1Association\" role=\"parent\"/>\n"
      "  </device>\n" + fan +
      "  <device class=\"powerSlot\" name=\"power2\" caption=\"C:power2\" description=\"D:power2\" "
      "diagnosable=\"0\">\n"
      "    <interface name=\"power2fan1Association\" role=\"parent\"/>\n"
      "  </device>\n"
      "</idResult>\n";
  EXPECT_EQ(result(), expected);
  // The same names in the next result, whatever the earlier one numbered.
  EXPECT_EQ(result(), expected);
  EXPECT_EQ(errorOf<std::invalid_argument>([&] { writer_.addID_ResultContent(nullptr); }),
            "PellixTC_ID_ResultXMLifier::addID_ResultContent has a null idResultElementPtr parameter");
}

TEST_F(WholeIdResult, EndsAtTheFirstValueThatResolvesToNothingKeepingWhatWasWritten) {
  const std::string function = "AvailableTestParameterValueTransformer::operator(): value <";
  struct Case {
    std::string value;
    std::string error;
  } cases[] = {{"5", function + "5> does not begin with '$' or '='"},
               {"", function + "> is empty"},
               {"$noSuch", "DiscoveredDevice::getPropertyValue(): propertyName 'noSuch' not found for device fan1"}};
  for (const Case& c : cases) {
    catalog_.templates = {speedTest("fanTest", c.value)};
    const std::string written = result();
    EXPECT_NE(written.find("powerSlotParent1"), std::string::npos) << written;
    EXPECT_EQ(written.find("power2\" caption"), std::string::npos) << written;
    EXPECT_EQ(written.substr(written.find("! ") + 2), c.error);
  }
  EXPECT_EQ(AvailableTestParameterValueTransformer(DiscoveredDevice("f", 7, {}))("=$x"), "$x");
}

}  // namespace
