// The lists and configurations a component reads while it identifies, there but unusable, through the
// agent and the test-component host on the default machine: the identification goes on as with no file
// (the same devices), and its result carries one error naming each file and why.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "job_harness.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

// Every error of the identification, as "<caption>: <text>", and every device's name.
void collect(xml::XmlElement& element, std::set<std::string>& errors, std::set<std::string>& devices) {
  // Depth-first over all descendants; the element passed in is not itself examined. Both results
  // are sets, so an error or device name that occurs twice counts once.
  for (xml::XmlElement* child : element.childElements()) {
    if (child->getName() == "error") errors.insert(child->getAttribute("caption") + ": " + child->getText());
    if (child->getName() == "device") devices.insert(child->getAttribute("name"));
    collect(*child, errors, devices);
  }
}

// An entry planted in the agent directory under this name. An empty string is not null: it makes a
// file of zero length.
struct File {
  const char* name;
  const char* content;  // null: a directory
};

struct Identified {
  std::set<std::string> errors, devices;
};

// Runs one identification job in a sandbox of its own and returns what it reported. With an empty
// damaged list it gives the baseline that the damaged run is compared with.
Identified identify(const std::string& name, const char* component, const std::string& config,
                    const std::vector<const char*>& files, const std::vector<File>& damaged) {
  JobSandbox sandbox(name, configWith(config + "<tc name=\"" + component + "\" load=\"1\"/>"));
  sandbox.linkFromBin(component);
  for (const char* file : files) sandbox.linkFromBin(file);
  for (const File& file : damaged) {
    // Clears the name first, so that the new file or directory does not meet an entry already
    // there; a name that is absent is no error.
    fs::remove(sandbox.agentDir() / file.name);
    if (file.content)
      agenttest::writeWholeFile(sandbox.agentDir() / file.name, file.content);
    else
      fs::create_directory(sandbox.agentDir() / file.name);
  }
  sandbox.setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  const std::string id = sandbox.start("<diagID language=\"en\"/>");
  xml::XmlDocument status = sandbox.waitForEnd(id, std::chrono::seconds(240));
  EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
  xml::XmlDocument reply = sandbox.result(id);
  Identified found;
  collect(reply, found.errors, found.devices);
  // Without this, two runs that both found no device would compare equal and pass.
  EXPECT_FALSE(found.devices.empty()) << reply.toString();
  // The planted entries go before the leftover check looks; remove_all takes files and directories
  // alike.
  for (const File& file : damaged) fs::remove_all(sandbox.agentDir() / file.name);
  sandbox.expectNothingLeft();
  return found;
}

TEST(DamagedLists, TheIdentificationGoesOnAsWithNoneAndNamesEachFile) {
  const std::vector<const char*> diskFiles = {"dranex_dl.dll", "hbaapi.dll", "kvnci.dll", "allboards.xml", "pciboards.xml"};
  const std::vector<const char*> inventoryFiles = {"dranex_dl.dll", "kvnci.dll", "allboards.xml", "pciboards.xml",
                                                   "sysconf.dat"};
  const std::vector<const char*> memoryFiles = {"dranex_dl.dll", "kvnci.dll", "sysconf.dat", "MemorySpareParts.dat",
                                                "MemoryVendorNameDatabase.xml", "DIMMAssemblySparepartNum.xml"};
  const struct {
    const char* component;
    const char* config;  // beside the component's entry
    const std::vector<const char*>& files;
    std::vector<File> damaged;
    std::set<std::string> errors;
  } cases[] = {
      {"libdiskbench.so",
       "",
       diskFiles,
       {{"storageconfig.xml", ""}, {"driveTypes.txt", "CD=8\nDVD 16\n"}},
       {"Unusable file: storageconfig.xml: empty",
        "error Parsing optical drive definition file: driveTypes.txt: malformed at line 2"}},
      // The chipset table is read in the factory, without the health driver.
      {"libinventorybench.so",
       "<factory/><vm healthDriver=\"0\"/>",
       inventoryFiles,
       {{"pcichipsets.xml", "<chipsets>\n<Chipset VendorID='1D8A'"}},
       {"Improper XML file: pcichipsets.xml: malformed at line 2"}},
      {"librambench.so",
       "",
       memoryFiles,
       {{"MemorySpareParts.xml", nullptr}, {"MemoryVendorExcludeParts.xml", "<excludeDimmVendor>\n<excludeDimmInfo"}},
       {"Unusable file: MemorySpareParts.xml: a directory, not a file",
        "Improper XML file: MemoryVendorExcludeParts.xml: malformed at line 2"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.component);
    // Skips the three letters of "lib": "libdiskbench.so" gives "damagedlistsdiskbench.so". The
    // baseline adds "none", so the two runs of a case have different sandbox names.
    const std::string stem = std::string("damagedlists") + (c.component + 3);
    // Same configuration and linked files, nothing planted. It must report no error at all, so
    // that whatever the second run reports comes from the planted entries.
    const Identified none = identify(stem + "none", c.component, c.config, c.files, {});
    EXPECT_EQ(none.errors, std::set<std::string>{});
    const Identified damaged = identify(stem, c.component, c.config, c.files, c.damaged);
    // Whole sets are compared: an error too many fails the case just as a missing one does.
    EXPECT_EQ(damaged.errors, c.errors);
    EXPECT_EQ(damaged.devices, none.devices);
  }
}

}  // namespace
