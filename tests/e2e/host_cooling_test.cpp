// A host's own fans and temperature sensors through the agent and its survey: the system-management
// component finds them in the hardware monitors of a fixture tree, with no health driver, and their
// tests judge the readings; the tree is read and never written.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "job_harness.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

const fs::path fixture = fs::path(OSTREL_SOURCE_DIR) / "tests/e2e/fixtures/hostfans";

// Every entry under the directory: a file by its bytes, a directory by an empty mark.
std::map<std::string, std::string> treeOf(const fs::path& root) {
  std::map<std::string, std::string> tree;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    const std::string name = fs::relative(entry.path(), root).string();
    tree[name] = entry.is_directory() ? "<dir>" : "file:" + agenttest::readWholeFile(entry.path());
  }
  return tree;
}

// On the build's own agent, whose installation checks the machine against its supported systems: the
// machine has a supported system's SMBIOS table and nothing else but the tree's monitors.
class HostCooling : public JobSandbox {
 public:
  explicit HostCooling(const std::string& name)
      : JobSandbox(name, componentConfig("<tc name=\"libboardbench.so\" load=\"1\" debug=\"1\"/>"), BuiltAgent{}) {
    fs::copy(fixture / "sys", tree(), fs::copy_options::recursive);
    std::string machine = agenttest::machineXml("Korvane", "Calvorin Aster", "0A4B");
    machine.insert(machine.rfind("</machine>"), "  <hwmon source=\"host\" sysfs=\"" + tree().string() + "\"/>\n");
    setMachine(machine);
  }
  fs::path tree() const { return root() / "sys"; }
  xml::XmlDocument runJob(const std::string& job) {
    const std::string id = start(job);
    xml::XmlDocument status = waitForEnd(id);
    EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
    return result(id);
  }
  // One try of a test; its result element's state and the reply's text.
  std::pair<std::string, std::string> runTest(const std::string& device, const std::string& test) {
    xml::XmlDocument reply = runJob("<diagRun language=\"en\"><runTest component=\"libboardbench.so\" device=\"" +
                                    device + "\" test=\"" + test + "\" retries=\"0\"/></diagRun>");
    xml::XmlElement* result = reply.selectFirst("diagOutput/testResult");
    return {result ? result->getAttribute("currentState") : "<no result>", reply.toString()};
  }
};

std::string property(xml::XmlElement& device, const std::string& name) {
  xml::XmlElement* p = device.selectFirst("property[@name='" + name + "']");
  return p ? p->getAttribute("value") : "<none>";
}

// The first device element of that name at any depth.
xml::XmlElement* deviceNamed(xml::XmlElement& parent, const std::string& name) {
  for (xml::XmlElement* child : parent.childElements()) {
    if (child->getName() == "device" && child->getAttribute("name") == name) return child;
    if (xml::XmlElement* found = deviceNamed(*child, name)) return found;
  }
  return nullptr;
}

TEST(HostCooling, AFixtureTreesMonitorsGiveTheFansAndSensorsWithoutAHealthDriverAndStayUnchanged) {
  HostCooling sandbox("hostcooling");
  const std::map<std::string, std::string> before = treeOf(sandbox.tree());
  ASSERT_EQ(before, treeOf(fixture / "sys"));

  xml::XmlDocument reply = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const auto device = [&](const std::string& name) {
    return reply.selectFirst("diagOutput/category/device[@name='" + name + "']");
  };
  const struct {
    const char* name;
    const char* caption;
    std::map<std::string, std::string> properties;
  } fans[] = {
      {"fanSlot0", "Fan Slot 1",
       {{"Location", "CPU fan"}, {"Present", "Yes"}, {"Fan Speed", "1830 rpm"}, {"Duty Cycle", "60 % of max"},
        {"Physically Failed", "No"}}},
      {"fanSlot1", "Fan Slot 2",
       {{"Location", "boardmon fan2"}, {"Present", "Yes"}, {"Fan Speed", "0 rpm"}, {"Duty Cycle", "<none>"},
        {"Physically Failed", "Yes"}}},
  };
  for (const auto& f : fans) {
    xml::XmlElement* fan = device(f.name);
    ASSERT_NE(fan, nullptr) << f.name << reply.toString();
    EXPECT_EQ(fan->getAttribute("class"), "fanSlot");
    EXPECT_EQ(fan->getAttribute("caption"), f.caption);
    for (const auto& [name, value] : f.properties) EXPECT_EQ(property(*fan, name), value) << f.name << " " << name;
    EXPECT_NE(fan->selectFirst("test[@name='FanStatusTest']"), nullptr) << f.name;
  }
  const struct {
    const char* name;
    const char* description;
    const char* temperature;
    const char* threshold;
  } sensors[] = {
      {"temp1", "CPU", "46", "80"},
      {"temp2", "boardmon temp2", "-5", "95"},
      {"temp3", "diskmon temp1", "91", "85"},
  };
  for (const auto& s : sensors) {
    xml::XmlElement* temp = device(s.name);
    ASSERT_NE(temp, nullptr) << s.name << reply.toString();
    EXPECT_EQ(temp->getAttribute("class"), "temp");
    EXPECT_EQ(temp->getAttribute("description"), s.description);
    EXPECT_EQ(property(*temp, "Temperature").rfind(s.temperature, 0), 0u) << s.name << property(*temp, "Temperature");
    EXPECT_EQ(property(*temp, "Threshold").rfind(s.threshold, 0), 0u) << s.name << property(*temp, "Threshold");
    EXPECT_NE(temp->selectFirst("test[@name='TemperatureCautionTest']"), nullptr) << s.name;
  }
  EXPECT_EQ(device("fanSlot2"), nullptr);
  EXPECT_EQ(device("temp4"), nullptr);
  // No health driver: none of the devices that stand on it.
  for (const char* absent : {"IML", "powerSlot0", "InternalHealthLED", "tempsensor0"})
    EXPECT_EQ(device(absent), nullptr) << absent << reply.toString();

  const struct {
    const char* device;
    const char* test;
    const char* state;
    const char* text;
  } runs[] = {
      {"fanSlot0", "FanStatusTest", "passed", ""},
      {"fanSlot1", "FanStatusTest", "failed", "Fan problem exists"},
      {"temp1", "TemperatureCautionTest", "passed", ""},
      {"temp2", "TemperatureCautionTest", "passed", ""},
      {"temp3", "TemperatureCautionTest", "failed",
       "actual temperature: 91, maximum threshold: 85, threshold offset: 0, minmum threshold: 10"},
  };
  for (const auto& r : runs) {
    const auto [state, text] = sandbox.runTest(r.device, r.test);
    EXPECT_EQ(state, r.state) << r.device << text;
    EXPECT_NE(text.find(r.text), std::string::npos) << r.device << text;
  }
  // The survey of the same machine holds the fans and sensors as read.
  sandbox.runJob("<diagID surveyCapture=\"1\" language=\"en\"/>");
  xml::XmlDocument survey;
  survey.loadFile((sandbox.writeDir() / "survey.lastsession.xml").string());
  xml::XmlElement* surveyed = deviceNamed(survey, "fanSlot0");
  ASSERT_NE(surveyed, nullptr) << survey.toString();
  EXPECT_EQ(property(*surveyed, "Fan Speed"), "1830 rpm");
  surveyed = deviceNamed(survey, "temp3");
  ASSERT_NE(surveyed, nullptr) << survey.toString();
  EXPECT_EQ(surveyed->getAttribute("description"), "diskmon temp1");

  EXPECT_EQ(treeOf(sandbox.tree()), before);
  sandbox.expectNothingLeft();
}

}  // namespace
