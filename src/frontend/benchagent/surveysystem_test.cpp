/*
 * Builds survey reports from fixture documents and checks the operating system and firmware
 * categories that come out. The table cases each load full.xml, change it through their function,
 * build the report and compare lists of name attributes, so the order of the elements is checked
 * along with their presence. Every build gets a freshly loaded document, because building takes
 * structures out of its input. The last test turns to a fixture with no source for either
 * category.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "frontend/benchagent/surveyreport.h"
#include "frontend/benchagent/surveytestsupport.h"

namespace {

using surveytest::loadFixture;
using surveytest::names;
using Names = std::vector<std::string>;

class SurveySystem : public surveytest::SurveyTest {};

// The input must hold the SMBIOS product name property, as full.xml does: the first match is
// dereferenced directly.
void setProductName(xml::XmlElement& input, const std::string& value) {
  input.selectFirst("idResult/structure[@name='SMBIOS']/structure[@name='sysInfo']/property[@name='productName']")
      ->setAttribute("value", value);
}

TEST_F(SurveySystem, OperatingSystemCategoryJoinsItsSources) {
  struct Case {
    const char* title;
    std::function<void(xml::XmlElement&)> change;
    Names category;     // the category's children
    Names osStructure;  // the children of the operating system structure in it
    // The driver structures expected under miscellaneous because the operating system category did
    // not take them.
    Names miscellaneousDrivers;
  };
  // The installed-driver structure joins the operating system only for a matching product name,
  // and the match is case-sensitive: "CALVORIN ASTER" gives the same result as a foreign product.
  // When both driver structures are present, the category takes at most the installed one and
  // noHealthDriver falls to miscellaneous. Only when healthDriverInstalled is absent does
  // noHealthDriver take its place, which leaves miscellaneous without either.
  const std::vector<Case> cases = {
      {"as found", [](xml::XmlElement&) {},
       {"operatingSystem", "drivers", "OsPerfInfo"},
       {"osCommercialName", "uptime", "healthDriverInstalled"},
       {"noHealthDriver"}},
      {"product of another line", [](xml::XmlElement& input) { setProductName(input, "Tessel Aster"); },
       {"operatingSystem", "drivers", "OsPerfInfo"},
       {"osCommercialName", "uptime"},
       {"noHealthDriver", "healthDriverInstalled"}},
      {"product line in another case", [](xml::XmlElement& input) { setProductName(input, "CALVORIN ASTER"); },
       {"operatingSystem", "drivers", "OsPerfInfo"},
       {"osCommercialName", "uptime"},
       {"noHealthDriver", "healthDriverInstalled"}},
      {"only the missing-driver structure",
       [](xml::XmlElement& input) { input.removeElements("idResult/structure[@name='healthDriverInstalled']"); },
       {"operatingSystem", "drivers", "OsPerfInfo"},
       {"osCommercialName", "uptime", "noHealthDriver"},
       {}},
      // Without an operating system structure the loose properties are dropped and the driver state goes
      // into the category itself.
      {"no operating system structure",
       [](xml::XmlElement& input) {
         input.removeElements("idResult/structure[@name='systemSummary']/structure[@#name='operatingSystem']");
       },
       {"drivers", "healthDriverInstalled", "OsPerfInfo"},
       {},
       {"noHealthDriver"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    // A document cannot be shared between cases, since both the change and the build alter it.
    xml::XmlDocument input = loadFixture("full.xml");
    c.change(input);
    xml::XmlElement report = buildSurveyReport(input);
    EXPECT_EQ(names(report, "category[@name='operatingSystem']/*"), c.category);
    EXPECT_EQ(names(report, "category[@name='operatingSystem']/structure[@name='operatingSystem']/*"), c.osStructure);
    // The loose miscOSInfo property stands nowhere else.
    const std::string text = report.toString();
    // The expected list decides which of two checks applies: uptime stands exactly once in the
    // report, or not at all.
    const bool inStructure = std::find(c.osStructure.begin(), c.osStructure.end(), "uptime") != c.osStructure.end();
    // Equal first and last positions mean there is no second occurrence anywhere in the report
    // text. Without a structure to hold it, the property must be missing altogether, so npos is
    // expected.
    EXPECT_EQ(text.find("name=\"uptime\""), inStructure ? text.rfind("name=\"uptime\"") : std::string::npos);
    // If uptime were missing, find and rfind would both give npos and the comparison above would
    // still hold, so its presence needs a check of its own.
    if (inStructure) {
      EXPECT_NE(text.find("name=\"uptime\""), std::string::npos);
    }
    // A driver structure the category took is recorded; one it left falls to miscellaneous.
    EXPECT_EQ(names(report, "category[@name='miscellaneous']/structure[@#name='ealthDriver']"), c.miscellaneousDrivers);
  }
  // The operating system structures and miscOSInfo have left the input.
  xml::XmlDocument input = loadFixture("full.xml");
  xml::XmlElement report = buildSurveyReport(input);
  // The path matches part of the name, so any structure whose name merely contains operatingSystem
  // would also be found here.
  EXPECT_TRUE(input.selectElements("idResult/structure[@name='systemSummary']/structure[@#name='operatingSystem']").empty());
  EXPECT_TRUE(input.selectElements("idResult/structure[@name='miscOSInfo']").empty());
}

TEST_F(SurveySystem, FirmwareCategoryListsVersionsBySubject) {
  xml::XmlDocument input = loadFixture("full.xml");
  xml::XmlElement report = buildSurveyReport(input);
  xml::XmlElement* firmware = report.selectFirst("category[@name='firmware']");
  // Stops the test here on a null result, because the checks below dereference the category.
  ASSERT_NE(firmware, nullptr);
  EXPECT_EQ(firmware->getAttribute("caption"), "Firmware");
  EXPECT_EQ(names(*firmware, "*"), (Names{"system", "communication", "integratedTevron", "storage"}));

  // The system ROM record counts as a version record, so the older ROM record stays silent.
  EXPECT_EQ(names(*firmware, "structure[@name='system']/*"),
            (Names{"biosVersion", "biosReleaseDate", "powerPIC", "spsFirmware", "spsFirmwareVersion",
                   "redundantBootBlockRomDate"}));
  // One expected property of the system structure, with the exact caption and value it must carry.
  struct Property {
    const char* name;
    const char* caption;
    const char* value;
  };
  for (const Property& p : {Property{"powerPIC", "Power Management Controller", "1.0.9"},
                            Property{"spsFirmware", "SPS Firmware", "4.1.4"},
                            Property{"spsFirmwareVersion", "SPS Firmware Version", "4.1.4.339"}}) {
    xml::XmlElement* property =
        firmware->selectFirst(std::string("structure[@name='system']/property[@name='") + p.name + "']");
    ASSERT_NE(property, nullptr) << p.name;
    std::vector<std::string> attributes;
    // Each attribute becomes one "name=value" text in stored order, so the comparison also fails
    // on an extra attribute or a changed order. For powerPIC the list is "name=powerPIC",
    // "caption=Power Management Controller", "value=1.0.9".
    for (const xml::XmlAttribute& a : property->getAttributes()) attributes.push_back(a.getName() + "=" + a.getValue());
    EXPECT_EQ(attributes, (Names{std::string("name=") + p.name, std::string("caption=") + p.caption,
                                 std::string("value=") + p.value}));
  }

  // Adapters only with a firmware revision, as summary copies holding just that property.
  EXPECT_EQ(names(*firmware, "structure[@name='communication']/*"), (Names{"nic0"}));
  // The path gathers the children of all adapters in the structure, so a single FWRev shows that
  // nothing else was copied from nic0.
  EXPECT_EQ(names(*firmware, "structure[@name='communication']/structure/*"), (Names{"FWRev"}));
  EXPECT_EQ(names(*firmware, "structure[@name='integratedTevron']/*"), (Names{"FirmwareVersion", "FirmwareDate"}));
  // Storage controllers come first whatever the document order; a disk shows both revisions in order.
  EXPECT_EQ(names(*firmware, "structure[@name='storage']/*"), (Names{"ctrl0", "disk0"}));
  EXPECT_EQ(names(*firmware, "structure[@name='storage']/structure[@name='disk0']/*"),
            (Names{"firmwareRevision", "fruRevision"}));
}

// Removes one source at a time to show which properties of the system structure depend on it. The
// BIOS version and release date stay in every case.
TEST_F(SurveySystem, FirmwareSystemStructureFollowsTheRecordsPresent) {
  struct Case {
    const char* title;
    std::function<void(xml::XmlElement&)> change;
    Names system;
  };
  // RedRomDate appears only when no type 216 record is left; the system ROM record alone is enough
  // to keep it out, even though it adds no property of its own. Without the system summary
  // redundantBootBlockRomDate goes, while the three properties from the version records stay.
  const std::vector<Case> cases = {
      {"no version records",
       [](xml::XmlElement& input) { input.removeElements("idResult/structure[@name='SMBIOS']/structure[@type='216']"); },
       {"biosVersion", "biosReleaseDate", "RedRomDate", "redundantBootBlockRomDate"}},
      {"only the system ROM record",
       [](xml::XmlElement& input) {
         // With fw1 and fw2 gone, powerPIC, spsFirmware and spsFirmwareVersion have no source any
         // more.
         input.removeElements("idResult/structure[@name='SMBIOS']/structure[@name='fw1']");
         input.removeElements("idResult/structure[@name='SMBIOS']/structure[@name='fw2']");
       },
       {"biosVersion", "biosReleaseDate", "redundantBootBlockRomDate"}},
      {"no system summary",
       [](xml::XmlElement& input) { input.removeElements("idResult/structure[@name='systemSummary']"); },
       {"biosVersion", "biosReleaseDate", "powerPIC", "spsFirmware", "spsFirmwareVersion"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    xml::XmlDocument input = loadFixture("full.xml");
    c.change(input);
    xml::XmlElement report = buildSurveyReport(input);
    EXPECT_EQ(names(report, "category[@name='firmware']/structure[@name='system']/*"), c.system);
  }
}

TEST_F(SurveySystem, FirmwareWithoutSourcesLeavesStructuresAndCategoryOut) {
  xml::XmlDocument input = loadFixture("full.xml");
  // Only the integratedTevron structure depends on this result, so the other three must remain in
  // their usual order.
  input.removeElements("idResult[@component='libmgmtbench.so']");
  xml::XmlElement report = buildSurveyReport(input);
  EXPECT_EQ(names(report, "category[@name='firmware']/*"), (Names{"system", "communication", "storage"}));

  // With no source at all the categories themselves are left out, rather than written empty.
  xml::XmlDocument minimal = loadFixture("minimal.xml");
  xml::XmlElement bare = buildSurveyReport(minimal);
  EXPECT_EQ(bare.selectFirst("category[@name='firmware']"), nullptr);
  EXPECT_EQ(bare.selectFirst("category[@name='operatingSystem']"), nullptr);
}

}  // namespace
