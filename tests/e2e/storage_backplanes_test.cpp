// The drive backplanes' enclosure processors (behind the default machine's array controller and in its SAS
// drive cage), identified and catalogued through the agent: each shows as a SCSI backplane processor
// whose model and firmware are its INQUIRY data as sg_inq reads them; with the backplanes switched off
// there is none.
#include <gtest/gtest.h>

#include <algorithm>
#include <regex>
#include <string>
#include <vector>

#include "dmidecode.h"
#include "storage_disks.h"
#include "storage_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

std::vector<xml::XmlElement*> backplanes(xml::XmlDocument& reply, const std::string& path) {
  std::vector<xml::XmlElement*> found;
  for (xml::XmlElement* device : storagedisks::devicesOf(reply, path))
    if (device->getAttribute("class") == "Backplane") found.push_back(device);
  return found;
}

// A field of sg_inq's reading, its blanks at the end dropped.
std::string sgInqField(const std::string& out, const std::string& name) {
  std::smatch m;
  if (!std::regex_search(out, m, std::regex(name + ": ([^\n]*)"))) return "(none)";
  std::string value = m[1];
  return value.erase(value.find_last_not_of(' ') + 1);
}

TEST(StorageBackplanes, IdentificationShowsEachProcessorWithItsInquiryAsSgInqReadsIt) {
  if (!dmidecode::installed("sg_inq")) GTEST_SKIP() << "sg3-utils is needed";
  StorageSandbox sandbox("storagebackplanes");
  auto [status, reply] = sandbox.runJob("<diagID language=\"en\"/>");
  auto found = backplanes(reply, "diagOutput");
  // The array controller's and the SAS drive cage's.
  ASSERT_EQ(found.size(), 2u) << reply.toString();
  std::vector<std::string> models;
  for (xml::XmlElement* device : found) {
    EXPECT_EQ(device->getAttribute("caption"), "SCSI Backplane Processor");
    EXPECT_TRUE(storagedisks::testsOf(device).empty());
    models.push_back(storagedisks::propertyOf(device, "Model") + "|" + storagedisks::propertyOf(device, "Firmware"));
  }
  std::vector<std::string> expected;
  for (const char* blob : {"qaci-scsi-backplane.inq", "sas-backplane.inq"}) {
    const std::string out = dmidecode::runTool(
        {"sg_inq", "--inhex=" + (fs::path(OSTREL_BIN_DIR) / "machine" / "storage" / blob).string(), "--raw"});
    EXPECT_EQ(sgInqField(out, "Peripheral device type"), "processor") << out;
    expected.push_back(sgInqField(out, "Vendor identification") + " " + sgInqField(out, "Product identification") + "|" +
                       sgInqField(out, "Product revision level"));
  }
  std::sort(models.begin(), models.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(models, expected);
  sandbox.expectNothingLeft();
}

TEST(StorageBackplanes, WithTheBackplanesSwitchedOffNeitherIdentificationNorCatalogHasOne) {
  const struct {
    const char* config;
    std::size_t catalogued, identified;
  } cases[] = {
      {"", 1, 2},
      {"<tc name=\"libdiskbench.so\"><disabledSubsystem>SCSI_Backplanes</disabledSubsystem></tc>", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    StorageSandbox sandbox("storagebackplaneswitch", c.config, StorageSandbox::InstallationCopy{});
    auto [catalogStatus, catalog] = sandbox.runJob("<diagCatalog language=\"en\"/>");
    const auto prototypes = backplanes(catalog, "diagOutput/catResult[@component='libdiskbench.so']");
    EXPECT_EQ(prototypes.size(), c.catalogued) << catalog.toString();
    for (xml::XmlElement* prototype : prototypes) {
      EXPECT_EQ(prototype->getAttribute("name"), "backPlane");
      EXPECT_EQ(prototype->getAttribute("caption"), "SCSI Backplane Processor");
    }
    auto [idStatus, id] = sandbox.runJob("<diagID language=\"en\"/>");
    EXPECT_EQ(backplanes(id, "diagOutput").size(), c.identified);
    sandbox.expectNothingLeft();
  }
}

}  // namespace
