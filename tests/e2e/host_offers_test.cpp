// The shipped host description (machines/host) on a fixture tree copied from a VM (no firmware tables,
// no generic SCSI nodes, no network interfaces, no IPMI node, no SPD EEPROMs) with two hardware monitors
// added, and every component of the system: the identification lists only what the tree's sources hold
// (the monitors' fans and sensors, the memory this process tests) and no test of a simulated device
// (CMOS RAM, I/O ports, stand-in supplies) is offered, online or in the factory; a restored one's run
// (the CMOS RAM's, the NMI port's, the display module's) finds no device.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "job_harness.h"
#include "storage_disks.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

const fs::path fixtures = fs::path(OSTREL_SOURCE_DIR) / "tests/e2e/fixtures";

// The audio component lists neither a card nor the speaker of a tree without sound.
const char* const components[] = {"libdiskbench.so", "libnicbench.so",       "libboardbench.so", "libmgmtbench.so",
                                  "librambench.so",  "libinventorybench.so", "libsoundbench.so"};

// A private copy of the installation: the host is no system the supported-systems check knows, and the
// factory is a mode of the configuration beside the agent.
class HostOffers : public JobSandbox {
 public:
  HostOffers(const std::string& name, const std::string& more) : JobSandbox(name, config(more), InstallationCopy{}) {
    setEnvironment("OSTRELMACHINE", machineDir().string());
    const fs::path tree = root() / "tree";
    fs::copy(fixtures / "hostvm", tree, fs::copy_options::recursive);
    fs::copy(fixtures / "hostfans/sys/class/hwmon", tree / "sys/class/hwmon", fs::copy_options::recursive);
    // machines/host as shipped, its sources moved to the tree.
    std::string description = agenttest::readWholeFile(fs::path(OSTREL_SOURCE_DIR) / "machines/host/machine.xml");
    for (const std::string source : {"\"/sys\"", "\"/dev\""})
      for (std::size_t at = description.find(source); at != std::string::npos; at = description.find(source, at + 1))
        description.replace(at, source.size(), "\"" + (tree / source.substr(2, 3)).string() + "\"");
    const std::string machine = "<machine ";
    description.replace(description.find(machine), machine.size(),
                        machine + "proc=\"" + (tree / "proc").string() + "\" etc=\"" + (tree / "etc").string() +
                            "\" sys=\"" + (tree / "sys").string() + "\" ");
    setMachine(description);
  }

  static std::string config(const std::string& more) {
    std::string text = "<diagConfig anySystem=\"1\">" + more;
    for (const char* component : components) text += std::string("<tc name=\"") + component + "\" load=\"1\"/>";
    return text + "</diagConfig>\n";
  }
};

// Each component's devices, with their tests.
std::map<std::string, std::map<std::string, std::vector<std::string>>> identified(HostOffers& sandbox) {
  const std::string id = sandbox.start("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(sandbox.waitForEnd(id, std::chrono::seconds(240)).getAttribute("state"), "completed");
  xml::XmlDocument reply = sandbox.result(id);
  std::map<std::string, std::map<std::string, std::vector<std::string>>> devices;
  for (xml::XmlElement* device : storagedisks::devicesOf(reply, "diagOutput"))
    devices[device->getAttribute("component")][device->getAttribute("name")] = storagedisks::testsOf(device);
  return devices;
}

TEST(HostOffers, AVmsTreeGivesEachComponentOnlyWhatItsSourcesHold) {
  for (const char* environment : {"", "<factory/>"}) {
    SCOPED_TRACE(environment);
    HostOffers sandbox(std::string("hostoffers") + (*environment ? "factory" : "online"), environment);
    for (const char* component : components) ASSERT_TRUE(fs::exists(sandbox.agentDir() / component)) << component;
    auto devices = identified(sandbox);
    std::map<std::string, std::set<std::string>> names;
    for (const auto& [component, list] : devices)
      for (const auto& [device, tests] : list) {
        names[component].insert(device);
        // The tests of hardware no host source reads.
        for (const char* simulated : {"cmosRandomPatternTest", "cmosBatteryTest", "NMIPortTest"})
          EXPECT_EQ(std::count(tests.begin(), tests.end(), simulated), 0) << device << " offers " << simulated;
      }
    // The monitors' two fans and three sensors; the memory this process maps; nothing else.
    EXPECT_EQ(names, (std::map<std::string, std::set<std::string>>{
                         {"libboardbench.so", {"fanSlot0", "fanSlot1", "temp1", "temp2", "temp3"}},
                         {"librambench.so", {"memory0"}}}));
    // The devices of a simulated machine's identification, restored under the host's machine: their
    // runs reach nothing simulated.
    sandbox.setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
    EXPECT_TRUE(identified(sandbox)["libboardbench.so"].count("CMOS0"));
    sandbox.setEnvironment("OSTRELMACHINE", sandbox.machineDir().string());
    for (const auto& [device, test] : {std::pair{"CMOS0", "cmosRandomPatternTest"}, std::pair{"MotherBoard0", "NMIPortTest"},
                                       std::pair{"LCD0", "ModuleTest"}}) {
      const std::string id = sandbox.start("<diagRun language=\"en\"><runTest component=\"libboardbench.so\" device=\"" +
                                           std::string(device) + "\" test=\"" + test + "\" retries=\"0\"/></diagRun>");
      sandbox.waitForEnd(id);
      xml::XmlDocument result = sandbox.result(id);
      EXPECT_EQ(result.getValue("diagOutput/testResult/@currentState"), "failed") << result.toString();
      EXPECT_EQ(result.getValue("diagOutput/testResult/error/@caption"), "Device not found") << result.toString();
    }
    sandbox.expectNothingLeft();
  }
}

}  // namespace
