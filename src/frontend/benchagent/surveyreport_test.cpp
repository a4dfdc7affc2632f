#include "frontend/benchagent/surveyreport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/text/translator.h"
#include "frontend/benchagent/surveytestsupport.h"
#include "frontend/benchagent/ydidprocess.h"
#include "platform/os/env.h"

namespace {

using surveytest::loadFixture;
using surveytest::names;

class SurveyReport : public surveytest::SurveyTest {};

TEST_F(SurveyReport, RootKeepsInputNameAndAttributesAndHoldsOnlyCategoriesInBuildOrder) {
  xml::XmlDocument input = loadFixture("full.xml");
  xml::XmlElement report = buildSurveyReport(input);

  EXPECT_EQ(report.getName(), "diagOutput");
  std::vector<std::pair<std::string, std::string>> attributes;
  for (const xml::XmlAttribute& a : report.getAttributes()) attributes.emplace_back(a.getName(), a.getValue());
  EXPECT_EQ(attributes, (std::vector<std::pair<std::string, std::string>>{{"type", "idResult"},
                                                                           {"timeStamp", "1600000000"},
                                                                           {"timeStampCaption", "13/09/2020"},
                                                                           {"enableDiagnosisTab", "1"}}));
  EXPECT_EQ(report.getText(), "");
  for (xml::XmlElement* child : report.childElements()) EXPECT_EQ(child->getName(), "category");
  EXPECT_EQ(report.childElements().size(), report.childCount());
  EXPECT_EQ(names(report, "category"),
            (std::vector<std::string>{"overview", "architecture", "assetControl", "communication", "inputDevices",
                                      "health", "memory", "remoteManagement", "miscellaneous", "firmware",
                                      "operatingSystem", "resources", "storage", "system", "multimedia", "cdm"}));
  EXPECT_EQ(report.getValue("category[@name='cdm']/@caption"), "CDM");
  EXPECT_EQ(report.getValue("category[@name='health']/@caption"), "Internal Conditions");
}

// Where each input element ends up: copied into the categories that select it, and into the
// miscellaneous category only when no category recorded it.
TEST_F(SurveyReport, ElementsStandInTheCategoriesThatSelectThem) {
  xml::XmlDocument input = loadFixture("full.xml");
  xml::XmlElement report = buildSurveyReport(input);
  struct Case {
    const char* path;
    std::size_t count;
  };
  const Case cases[] = {
      // Communication copies whole devices in class order and records them.
      {"category[@name='communication']/device[@name='nic0']/test", 1},
      {"category[@name='miscellaneous']/device[@name='nic0']", 0},
      // The architecture category records the PCI summary and bus architecture, not the BIOS structure.
      {"category[@name='architecture']/structure[@name='biosInfo']", 1},
      {"category[@name='architecture']/structure[@name='pciSummary']", 1},
      {"category[@name='miscellaneous']/structure[@name='busArchitecture']", 0},
      // Hardware resources stand in the resources category only; USB resources in both.
      {"category[@name='resources']/structure[@name='osHWResources']", 1},
      {"category[@name='miscellaneous']/structure[@name='osHWResources']", 0},
      {"category[@name='resources']/structure[@name='osUSBResources']", 1},
      {"category[@name='miscellaneous']/structure[@name='osUSBResources']", 1},
      // The system category takes SMBIOS structures without recording them.
      {"category[@name='system']/structure[@name='sysInfo']", 1},
      {"category[@name='system']/structure[@name='chassis']", 1},
      {"category[@name='system']/device[@name='cpu0']", 1},
      {"category[@name='system']/device[@name='speaker0']", 1},
      {"category[@name='miscellaneous']/structure[@name='SMBIOS']/structure[@name='sysInfo']", 1},
      // The speaker stays out of multimedia, which records the rest of the audio result.
      {"category[@name='multimedia']/device", 1},
      {"category[@name='multimedia']/device[@name='audio0']", 1},
      {"category[@name='miscellaneous']/device[@name='speaker0']", 0},
      // Whole component results: memory, management processor, storage.
      {"category[@name='memory']/device[@name='memory0']/test", 1},
      {"category[@name='remoteManagement']/device[@name='xmcDevice0']", 1},
      {"category[@name='storage']/device", 3},
      {"category[@name='inputDevices']/device[@name='keyboard0']", 1},
      {"category[@name='health']/structure[@name='sensors']", 1},
      {"category[@name='health']/device[@name='fan1']", 1},
      {"category[@name='cdm']/device[@name='cdm0']", 1},
      // Asset control records the EEPROM; the health-driver structure is recorded by the OS category.
      {"category[@name='assetControl']/device[@name='eeprom0']", 1},
      {"category[@name='miscellaneous']/device[@name='eeprom0']", 0},
      {"category[@name='miscellaneous']/structure[@name='healthDriverInstalled']", 0},
      {"category[@name='miscellaneous']/structure[@name='noHealthDriver']", 1},
      {"category[@name='miscellaneous']/structure[@name='OsPerfInfo']", 0},
      // Whatever nobody selects lands in the miscellaneous category, errors included.
      {"category[@name='miscellaneous']/device[@name='odd0']", 1},
      {"category[@name='miscellaneous']/error[@errorCode='123456']", 1},
      {"category[@name='miscellaneous']/structure[@name='busInfo']/structure[@name='pciSummary']", 1},
      // The operating system builder took its structures out of the system summary first.
      {"category[@name='miscellaneous']/structure[@name='systemSummary']", 1},
      {"category[@name='miscellaneous']/structure[@name='systemSummary']/structure[@#name='operatingSystem']", 0},
      {"category[@name='miscellaneous']/structure[@name='systemSummary']/structure[@name='systemBoard']", 1},
      {"category[@name='miscellaneous']/structure[@name='miscOSInfo']", 0},
      // No component result survives as such.
      {"idResult", 0},
      {"category/idResult", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(report.selectElements(c.path).size(), c.count) << c.path;
  // The version structure opens the miscellaneous category.
  EXPECT_EQ(report.selectFirst("category[@name='miscellaneous']")->childElements().at(0)->getAttribute("name"),
            "diagVersion");
}

// The summary that the inventory appends as the library wrote it is the architecture's PCI summary too,
// and so is not left over for the miscellaneous category.
TEST_F(SurveyReport, LibraryPciSummaryStandsInTheArchitectureCategory) {
  xml::XmlDocument input = loadFixture("full.xml");
  surveytest::useLibraryPciSummary(input);
  xml::XmlElement report = buildSurveyReport(input);
  EXPECT_EQ(names(report, "category[@name='architecture']/pciSummary/structure"),
            (std::vector<std::string>{"pciDevice0", "pciDevice1"}));
  EXPECT_EQ(names(report, "category[@name='architecture']/*"),
            (std::vector<std::string>{"biosInfo", "", "busArchitecture"}));
  EXPECT_EQ(report.selectElements("category[@name='miscellaneous']/pciSummary").size(), 0u);
}

TEST_F(SurveyReport, MiscellaneousKeepsDocumentOrderOfTheUnplacedElements) {
  xml::XmlDocument input = loadFixture("full.xml");
  xml::XmlElement report = buildSurveyReport(input);
  EXPECT_EQ(names(report, "category[@name='miscellaneous']/*"),
            (std::vector<std::string>{"diagVersion", "systemSummary", "SMBIOS", "busInfo", "osUSBResources",
                                      "noHealthDriver", "odd0", ""}));
  EXPECT_EQ(report.selectFirst("category[@name='miscellaneous']")->childElements().back()->getName(), "error");
}

TEST_F(SurveyReport, WithoutTheInventoryResultOnlyDeviceCategoriesRemain) {
  xml::XmlDocument input = loadFixture("minimal.xml");
  xml::XmlElement report = buildSurveyReport(input);
  EXPECT_EQ(names(report, "category"),
            (std::vector<std::string>{"overview", "assetControl", "communication", "miscellaneous", "system"}));
  // The overview holds its fixed structures, the system structure without product or serial number.
  EXPECT_EQ(names(report, "category[@name='overview']/structure"),
            (std::vector<std::string>{"system", "communication", "storage"}));
  EXPECT_EQ(names(report, "category[@name='overview']/structure[@name='system']/*"),
            (std::vector<std::string>{"cpu0"}));
  EXPECT_EQ(names(report, "category[@name='system']/*"), (std::vector<std::string>{"cpu0"}));
  EXPECT_EQ(names(report, "category[@name='miscellaneous']/*"), (std::vector<std::string>{"diagVersion"}));
}

TEST_F(SurveyReport, OffLineEnvironmentsLeaveTheOperatingSystemOut) {
  for (const char* variable : {"EMBERLIN", "OSTREL_CD"}) {
    SCOPED_TRACE(variable);
    platform::setEnvironmentVariable(variable, "");
    xml::XmlDocument input = loadFixture("full.xml");
    xml::XmlElement report = buildSurveyReport(input);
    platform::unsetEnvironmentVariable(variable);
    struct Case {
      const char* path;
      std::size_t count;
    };
    const Case cases[] = {
        {"category[@name='operatingSystem']", 0},
        {"category/structure[@#name='operatingSystem']", 0},
        {"category/structure/structure[@#name='operatingSystem']", 0},
        {"category/structure[@name='miscOSInfo']", 0},
        {"category/structure[@name='drivers']", 0},
        {"category/structure/property[@name='operatingSystemEnvironment']", 0},
        {"category[@name='resources']/structure[@name='osHWResources']", 0},
        {"category[@name='miscellaneous']/structure[@name='osHWResources']", 1},
        {"category[@name='resources']/structure[@name='osUSBResources']", 1},
        // Nothing recorded the performance or health-driver structures, so they fall to miscellaneous.
        {"category[@name='miscellaneous']/structure[@name='OsPerfInfo']", 1},
        {"category[@name='miscellaneous']/structure[@name='healthDriverInstalled']", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(report.selectElements(c.path).size(), c.count) << c.path;
  }
}

TEST_F(SurveyReport, DeviceTextsStayPlainValuesInTheWrittenReport) {
  xml::XmlDocument input = loadFixture("full.xml");
  xml::XmlElement report = buildSurveyReport(input);
  const std::string serial = "CLV<b>&\"'1/../x";
  EXPECT_EQ(report.getValue("category[@name='overview']/structure[@name='system']/$serialNumber"), serial);
  // Written and read back, the value is still the same text and no element came out of it.
  xml::XmlDocument reread;
  reread.parseString(report.toString());
  EXPECT_EQ(reread.getValue("category[@name='assetControl']/structure/$serialNumber"), serial);
  EXPECT_TRUE(reread.selectElements("category/structure/b", true).empty());
  EXPECT_EQ(report.toString().find("<b>"), std::string::npos);
}

TEST_F(SurveyReport, FixedCaptionsAreTranslatedAndInputTextsAreNot) {
  surveytest::writeText("survey.fr.xml",
                        "<strings><s><key>Overview</key><value>Apercu</value></s>"
                        "<s><key>Miscellaneous</key><value>Divers</value></s>"
                        "<s><key>CDM</key><value>Traduit</value></s>"
                        "<s><key>SPS Firmware</key><value>Traduit</value></s></strings>");
  initLocalization("fr");
  loadStringTable("survey");
  xml::XmlDocument input = loadFixture("full.xml");
  xml::XmlElement report = buildSurveyReport(input);
  translator_testing::deactivateLocalization();
  EXPECT_EQ(report.getValue("category[@name='overview']/@caption"), "Apercu");
  EXPECT_EQ(report.getValue("category[@name='miscellaneous']/@caption"), "Divers");
  EXPECT_EQ(report.getValue("category[@name='cdm']/@caption"), "CDM");
  EXPECT_EQ(report.getValue(
                "category[@name='firmware']/structure[@name='system']/property[@name='spsFirmware']/@caption"),
            "SPS Firmware");
}

// A report built with the SMBIOS structures as the answer's lines is the report built from the whole
// tree, but for the section's children, which the job carries over as they stand. Among the
// structures: one whose name needs a parse to be read, one written as an empty-element tag and a
// child that is no structure.
// The builders read a structure's property values with the walk in place of the path; both must give
// the same value however the structure is laid out.
TEST_F(SurveyReport, PropertyValueIsWhatThePathGives) {
  xml::XmlElement structure;
  structure.parseString(
      "<structure name='s'>"
      "<value name='slot' value='not a property'/>"
      "<structure><property name='nested' value='below'/></structure>"
      "<property name='noValue'/><property name='noValue' value='second'/>"
      "<property name='slot' value='7'/><property name='slot' value='8'/>"
      "<property name='empty' value=''/><property name='Slot' value='case'/>"
      "<property value='unnamed'/>"
      "</structure>");
  for (const std::string name : {"slot", "Slot", "SLOT", "noValue", "empty", "nested", "missing", "value", "name", ""}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(propertyValueOf(structure, name), structure.getValue("$" + name));
  }
  EXPECT_EQ(propertyValueOf(structure, "slot"), "7");
  EXPECT_EQ(propertyValueOf(structure, "noValue"), "");
  EXPECT_EQ(propertyValueOf(xml::XmlElement("structure"), "slot"), "");
}

TEST_F(SurveyReport, StructuresReadFromLinesGiveTheReportOfTheTree) {
  const char* extra[] = {"<property name=\"majorVersion\" value=\"3\"/>",
                         "<structure type=\"9\" name=\"slot&amp;7\" caption=\"Slot\"/>",
                         "<structure type=\"3\" name=\"chassis&#65;\"><property name=\"assetTagNumber\" value=\"T\"/></structure>"};
  const auto input = [&] {
    xml::XmlDocument document = loadFixture("full.xml");
    xml::XmlElement* section = surveySmbiosSection(document);
    for (const char* child : extra) {
      xml::XmlElement element;
      element.parseString(child);
      section->insertChild(section->childBegin(), element);
    }
    return document;
  };
  xml::XmlDocument whole = input();
  xml::XmlElement fromTree = buildSurveyReport(whole);

  xml::XmlDocument cut = input();
  xml::XmlElement* section = surveySmbiosSection(cut);
  ASSERT_NE(section, nullptr);
  // The children as the record's writer lays them out, eight blanks in.
  std::string lines;
  for (xml::XmlElement* child : section->childElements()) {
    const std::string text = xml::XmlElement(*child).toString();
    for (std::size_t at = 0; at < text.size(); at = text.find('\n', at) + 1)
      lines += std::string(8, ' ') + text.substr(at, text.find('\n', at) + 1 - at);
  }
  section->removeAllChildren();
  const xml::XmlDocument cutCopy = cut;
  xml::XmlElement fromLines = buildSurveyReport(cut, lines);

  // Where the section's finder saw each child begin in a host's answer, alone or with the start tags it
  // read there, gives the same report as the lines looked through, with blank lines among them too.
  for (const bool blankLines : {false, true}) {
    SCOPED_TRACE(blankLines);
    std::string children = lines;
    if (blankLines) {
      children.insert(0, "\n");
      children.insert(children.find("\n        <structure", 40) + 1, "   \n");
    }
    const std::string answer = "    <idResult>\n      <structure name=\"SMBIOS\">\n" + children +
                               "      </structure>\n    </idResult>\n";
    const SmbiosSectionText found = findSmbiosSection(answer);
    ASSERT_EQ(answer.substr(found.children, found.close - found.children), children);
    ASSERT_EQ(found.childStarts.size(), found.childCount);
    ASSERT_EQ(found.childTags.size(), found.childCount);
    xml::XmlDocument scanned = cutCopy;
    xml::XmlDocument given = cutCopy;
    xml::XmlDocument tagged = cutCopy;
    const std::string fromScan = buildSurveyReport(scanned, children).toString();
    EXPECT_EQ(buildSurveyReport(given, children, found.childStarts).toString(), fromScan);
    EXPECT_EQ(buildSurveyReport(tagged, children, found.childStarts, {}, found.childTags).toString(), fromScan);
  }

  xml::XmlElement* carried = fromTree.selectFirst("category[@name='miscellaneous']/structure[@name='SMBIOS']");
  ASSERT_NE(carried, nullptr);
  EXPECT_GT(carried->childCount(), 10u);
  carried->removeAllChildren();
  EXPECT_EQ(fromLines.toString(), fromTree.toString());
  // What the lines gave the categories.
  EXPECT_EQ(fromLines.getValue("category[@name='system']/structure[@type='3']/@name"), "chassisA");
  EXPECT_NE(fromLines.selectFirst("category[@name='system']/structure[@name='sysInfo']"), nullptr);
}

}  // namespace
