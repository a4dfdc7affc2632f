// The identification result's device elements: structures by property path, events beside their
// property with the device's and the property's captions, interfaces and parent entries.
#include <gtest/gtest.h>

#include <sstream>
#include <stdexcept>

#include "tc/thermal/base/basetestsupport.h"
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

}  // namespace
