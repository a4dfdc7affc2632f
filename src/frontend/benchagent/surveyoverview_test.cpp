/*
 * Builds whole reports from fixture documents and reads the overview and asset control categories
 * back out of them by path. Most tests load a fixture, change it where the case needs it, run
 * buildSurveyReport and compare names, captions and descriptions in their order. The comparison of
 * slot numbers is also tested directly on single elements. Since a change edits the loaded
 * document, each case starts from a freshly loaded or newly built input.
 */
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "frontend/benchagent/surveyreport.h"
#include "frontend/benchagent/surveytestsupport.h"

namespace {

using surveytest::loadFixture;
using surveytest::names;

class SurveyOverview : public surveytest::SurveyTest {};

TEST_F(SurveyOverview, SumsTheMachineUp) {
  xml::XmlDocument input = loadFixture("full.xml");
  xml::XmlElement report = buildSurveyReport(input);
  xml::XmlElement* overview = report.selectFirst("category[@name='overview']");
  ASSERT_NE(overview, nullptr);
  // The overview has to be the first category of the report, not merely present.
  EXPECT_EQ(report.childElements().front(), overview);
  // The names are compared as an ordered list, so a missing, additional or misplaced section fails
  // alike.
  EXPECT_EQ(names(*overview, "*"),
            (std::vector<std::string>{"system", "memory0", "communication", "storage", "pciSlots"}));

  xml::XmlElement* system = overview->selectFirst("structure[@name='system']");
  // This order follows the steps of the build: product, serial number, one structure per
  // processor, then the operating system.
  EXPECT_EQ(names(*system, "*"), (std::vector<std::string>{"productName", "serialNumber", "cpu0", "cpu1",
                                                            "operatingSystemEnvironment"}));
  EXPECT_EQ(system->getValue("$productName"), "Calvorin Aster");
  EXPECT_EQ(system->getValue("$operatingSystemEnvironment"), "Linux Server 9");
  // The "$" form above yields a property's value; to reach the caption the full path is needed.
  EXPECT_EQ(system->getValue("property[@name='operatingSystemEnvironment']/@caption"), "Operating system environment");

  // The memory summary keeps its properties, loses its tests, and is a structure now.
  xml::XmlElement* memory = overview->selectFirst("structure[@name='memory0']");
  EXPECT_EQ(memory->getAttribute("description"), "64 GB");
  // The size is the only child left: the tests are gone from the copy in the overview.
  EXPECT_EQ(names(*memory, "*"), (std::vector<std::string>{"size"}));

  // Summary copies: the devices' attributes alone, communication classes in their fixed order.
  EXPECT_EQ(names(*overview, "structure[@name='communication']/*"),
            (std::vector<std::string>{"usb0", "nic0", "nic1"}));
  xml::XmlElement* nic = overview->selectFirst("structure[@name='communication']/structure[@name='nic0']");
  // A summary copy has no children, but it keeps attributes such as class and component.
  EXPECT_EQ(nic->childCount(), 0u);
  EXPECT_EQ(nic->getAttribute("class"), "networkDevice");
  EXPECT_EQ(nic->getAttribute("component"), "libnicbench.so");
  EXPECT_EQ(names(*overview, "structure[@name='storage']/*"), (std::vector<std::string>{"disk0", "disk1"}));
  // The source element is a device; wherever its summary stands in the overview it must have
  // become a structure. The list above has already shown that there is one to look at.
  for (xml::XmlElement* summary : overview->selectElements("structure/structure[@name='disk0']"))
    EXPECT_EQ(summary->getName(), "structure");
}

// Each case builds a small document with one processor by hand, so that description and speed are
// the only things that vary.
TEST_F(SurveyOverview, ProcessorDescriptionGetsTheSpeedOnlyWhenItNamesNoUnit) {
  struct Case {
    const char* description;
    const char* speed;
    const char* expected;
  };
  // "odd 2hZ" marks the edge of the unit check: this spelling is not known and gets the speed. The
  // empty description keeps the blank before the "@", and an empty speed adds nothing at all.
  const Case cases[] = {
      {"Xeon", "2100 MHz", "Xeon @ 2100 MHz"}, {"Xeon 2.1GHz", "2100", "Xeon 2.1GHz"},
      {"Xeon 2.1 GHZ", "2100", "Xeon 2.1 GHZ"}, {"old 8hz", "9", "old 8hz"},
      {"odd 2hZ", "3", "odd 2hZ @ 3"},          {"", "1800", " @ 1800"},
      {"Xeon", "", "Xeon"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.description);
    xml::XmlElement input("diagOutput");
    xml::XmlElement result("idResult");
    // The processors are selected by the component of their result, so without a name containing
    // "cpu" the device would not be found.
    result.setAttribute("component", "libcpubench.so");
    xml::XmlElement device("device");
    device.setAttribute("name", "cpu0");
    device.setAttribute("description", c.description);
    device.appendChild(surveytest::SurveyTest::property("speed", c.speed));
    result.appendChild(device);
    input.appendChild(result);
    xml::XmlElement report = buildSurveyReport(input);
    EXPECT_EQ(report.getValue("category[@name='overview']/structure[@name='system']/structure/@description"), c.expected);
    // Both categories take their processors from the same helper, so the text must be the same in
    // both.
    EXPECT_EQ(report.getValue("category[@name='assetControl']/structure[@name='processors']/structure/@description"),
              c.expected);
  }
}

TEST(SlotIdLess, ComparesDecimalValues) {
  struct Case {
    const char* a;
    const char* b;
    bool less;
  };
  // " -3" is less than "0" because the blank is skipped and the sign read. "abc" has no digits and
  // counts as 0, "7x" counts as 7. "" and "0" are equal, as are "+4" and "4", so neither pair is
  // less.
  const Case cases[] = {{"2", "10", true}, {"10", "2", false}, {" -3", "0", true}, {"abc", "1", true},
                        {"", "0", false},  {"7x", "8", true},  {"+4", "4", false}};
  for (const Case& c : cases) {
    xml::XmlElement a("structure");
    a.appendChild(surveytest::SurveyTest::property("SlotID", c.a));
    xml::XmlElement b("structure");
    b.appendChild(surveytest::SurveyTest::property("SlotID", c.b));
    EXPECT_EQ(slotIdLess(&a, &b), c.less) << c.a << " < " << c.b;
  }
  // A slot without the property counts as 0.
  xml::XmlElement none("structure");
  // The slot without a property is compared with 1, because against 0 the two would be equal and
  // the result would say nothing.
  xml::XmlElement one("structure");
  one.appendChild(surveytest::SurveyTest::property("SlotID", "1"));
  EXPECT_TRUE(slotIdLess(&none, &one));
}

TEST_F(SurveyOverview, PciSlotsAreSortedByIdAndNamedAfterTheCardTheSystemKnows) {
  struct Slot {
    std::string name, caption, description;
    // Lets whole lists of slots be compared at once, order included.
    bool operator==(const Slot&) const = default;
  };
  struct Case {
    const char* title;
    // Edits the freshly loaded document before the report is built; the first case leaves it as it
    // is.
    std::function<void(xml::XmlElement&)> change;
    std::vector<Slot> expected;
  };
  const std::vector<Case> cases = {
      {"as found", [](xml::XmlElement&) {},
       {{"slotNoId", "Riser", "Unknown"},
        {"slot1", "PCIe Slot 1", "In use"},
        {"slot2", "PCIe Slot 2", "Ethernet Controller X710"},
        {"slot10", "PCIe Slot 10", "Available"}}},
      {"resource without caption",
       [](xml::XmlElement& input) {
         // The card is still found but has no caption. The expected description is empty, not "In
         // use": a resource that was found replaces the text even with nothing.
         input.selectFirst("idResult/structure[@name='osHWResources']/structure")->removeAttribute("caption");
       },
       {{"slotNoId", "Riser", "Unknown"},
        {"slot1", "PCIe Slot 1", "In use"},
        {"slot2", "PCIe Slot 2", ""},
        {"slot10", "PCIe Slot 10", "Available"}}},
      {"no PCI summary", [](xml::XmlElement& input) { input.removeElements("idResult/structure[@name='busInfo']"); },
       {{"slotNoId", "Riser", "Unknown"},
        {"slot1", "PCIe Slot 1", "In use"},
        {"slot2", "PCIe Slot 2", "In use"},
        {"slot10", "PCIe Slot 10", "Available"}}},
      {"PCI summary as the hardware-summary library writes it", surveytest::useLibraryPciSummary,
       {{"slotNoId", "Riser", "Unknown"},
        {"slot1", "PCIe Slot 1", "In use"},
        {"slot2", "PCIe Slot 2", "Ethernet Controller X710"},
        {"slot10", "PCIe Slot 10", "Available"}}},
      {"no hardware resources",
       [](xml::XmlElement& input) { input.removeElements("idResult/structure[@name='osHWResources']"); },
       {{"slotNoId", "Riser", "Unknown"},
        {"slot1", "PCIe Slot 1", "In use"},
        {"slot2", "PCIe Slot 2", "In use"},
        {"slot10", "PCIe Slot 10", "Available"}}},
      // Slots of one number each get the card's name, however often the number comes, and one
      // without a card stays as it is after them.
      {"one number for several slots",
       [](xml::XmlElement& input) {
         // The copies are appended at the end of the section, behind slot10. They are expected
         // next to the slot of their number and after the original, which checks both the sort and
         // its stability.
         xml::XmlElement* section = input.selectFirst("idResult/structure[@name='SMBIOS']");
         for (const char* name : {"slot2b", "slot2c"}) {
           xml::XmlElement copy(*section->selectFirst("structure[@name='slot2']"));
           copy.setAttribute("name", name);
           section->appendChild(copy);
         }
         // Slot 1 has no card known to the system. Its copy asks for the same number again and
         // must get the same answer, so that it keeps "In use".
         xml::XmlElement copy(*section->selectFirst("structure[@name='slot1']"));
         copy.setAttribute("name", "slot1b");
         section->appendChild(copy);
       },
       {{"slotNoId", "Riser", "Unknown"},
        {"slot1", "PCIe Slot 1", "In use"},
        {"slot1b", "PCIe Slot 1", "In use"},
        {"slot2", "PCIe Slot 2", "Ethernet Controller X710"},
        {"slot2b", "PCIe Slot 2", "Ethernet Controller X710"},
        {"slot2c", "PCIe Slot 2", "Ethernet Controller X710"},
        {"slot10", "PCIe Slot 10", "Available"}}},
      // An id with quotes and brackets is compared as text: it finds its own device and nothing else.
      {"id with path characters",
       [](xml::XmlElement& input) {
         // Put into a path unquoted, this text would close the value and add conditions of its
         // own. It begins with 2, so the slot still sorts between 1 and 10.
         const std::string odd = "2' $vendorID='8086'] [x";
         input.selectFirst("idResult/structure[@name='SMBIOS']/structure[@name='slot2']/property[@name='SlotID']")
             ->setAttribute("value", odd);
         // The PCI device gets the identical text, so the lookup succeeds only if the id is
         // compared character by character.
         input
             .selectFirst("idResult/structure[@name='busInfo']/structure/structure[@name='pciDevice0']/property[@name='slotNumber']")
             ->setAttribute("value", odd);
       },
       {{"slotNoId", "Riser", "Unknown"},
        {"slot1", "PCIe Slot 1", "In use"},
        {"slot2", "PCIe Slot 2", "Ethernet Controller X710"},
        {"slot10", "PCIe Slot 10", "Available"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // Loaded again for each case, so that the changes of one do not carry over to the next.
    xml::XmlDocument input = loadFixture("full.xml");
    c.change(input);
    xml::XmlElement report = buildSurveyReport(input);
    std::vector<Slot> slots;
    // The slots are read in document order, and the comparison below therefore checks the sort as
    // well as the texts.
    for (xml::XmlElement* slot : report.selectElements("category[@name='overview']/structure[@name='pciSlots']/structure"))
      slots.push_back({slot->getAttribute("name"), slot->getAttribute("caption"), slot->getAttribute("description")});
    EXPECT_EQ(slots, c.expected);
  }
  // Without SMBIOS slots there is no slot structure at all.
  xml::XmlDocument input = loadFixture("full.xml");
  // With the entries of type 9 gone the slot structure is built empty, and the overview must leave
  // it out rather than show it without content.
  input.removeElements("idResult/structure/structure[@type='9']");
  xml::XmlElement report = buildSurveyReport(input);
  EXPECT_EQ(report.selectFirst("category[@name='overview']/structure[@name='pciSlots']"), nullptr);
}

TEST_F(SurveyOverview, AssetControlIdentifiesTheMachine) {
  xml::XmlDocument input = loadFixture("full.xml");
  xml::XmlElement report = buildSurveyReport(input);
  // The EEPROM comes in as a device of its own, directly in the category and after the two
  // structures.
  EXPECT_EQ(names(report, "category[@name='assetControl']/*"),
            (std::vector<std::string>{"productIdentification", "processors", "eeprom0"}));
  // The asset tag comes from the chassis entry of SMBIOS, the two before it from the system
  // information.
  EXPECT_EQ(names(report, "category[@name='assetControl']/structure[@name='productIdentification']/*"),
            (std::vector<std::string>{"productName", "serialNumber", "assetTagNumber"}));
  EXPECT_EQ(names(report, "category[@name='assetControl']/structure[@name='processors']/*"),
            (std::vector<std::string>{"cpu0", "cpu1"}));
}

TEST_F(SurveyOverview, ProductFallsBackToANestedVersionInBothCategories) {
  xml::XmlDocument input = loadFixture("full.xml");
  xml::XmlElement* sysInfo = input.selectFirst("idResult/structure/structure[@name='sysInfo']");
  // With the direct product name gone, the version in a nested structure is the next choice.
  sysInfo->removeElements("property[@name='productName']");
  xml::XmlElement nested("structure");
  nested.appendChild(surveytest::SurveyTest::property("version", "Aster 5"));
  sysInfo->appendChild(nested);
  xml::XmlElement report = buildSurveyReport(input);
  // The property appears as "version" in the place of the product name; the serial number and the
  // operating system follow unchanged.
  EXPECT_EQ(names(report, "category[@name='overview']/structure[@name='system']/property"),
            (std::vector<std::string>{"version", "serialNumber", "operatingSystemEnvironment"}));
  // The asset control category uses the same fallback, so both name the same product.
  EXPECT_EQ(report.getValue("category[@name='assetControl']/structure[@name='productIdentification']/$version"),
            "Aster 5");
}

TEST_F(SurveyOverview, AssetControlWithoutAnythingToShowIsAbsent) {
  xml::XmlDocument input = loadFixture("minimal.xml");
  // The processors alone would be enough to fill the category, so their result is removed before
  // the report is built.
  input.removeElements("idResult[@component='libcpubench.so']");
  xml::XmlElement report = buildSurveyReport(input);
  EXPECT_EQ(report.selectFirst("category[@name='assetControl']"), nullptr);
  // The overview stays even here: these three structures are added without asking whether they
  // hold anything, while memory and slots are missing.
  EXPECT_EQ(names(report, "category[@name='overview']/*"),
            (std::vector<std::string>{"system", "communication", "storage"}));
}

}  // namespace
