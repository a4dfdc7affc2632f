// The system-management component on the default machine unless a test names another: on the build's own
// agent, its jobs naming a configuration of the sandbox's; or, in the factory, in a copy of the
// installation, since the component's host reads factory mode from the installation's own configuration.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "job_harness.h"

namespace jobtest {

class SysManSandbox : public JobSandbox {
 public:
  using Environment = std::vector<std::pair<std::string, std::string>>;
  explicit SysManSandbox(const std::string& name, const Environment& environment = {})
      : JobSandbox(name, componentConfig(entry), BuiltAgent{}) {
    useDefaultMachine(environment);
  }
  // A copy of the installation whose configuration names the factory, with `moreConfig` beside it.
  struct Factory {};
  SysManSandbox(const std::string& name, Factory, const std::string& moreConfig = "",
                const Environment& environment = {})
      : JobSandbox(name, componentConfig(std::string(entry) + "<factory/>" + moreConfig), InstallationCopy{}) {
    useDefaultMachine(environment);
  }
  std::pair<xml::XmlDocument, xml::XmlDocument> runJob(const std::string& job) {
    const std::string id = start(job);
    xml::XmlDocument status = waitForEnd(id);
    EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
    return {status, result(id)};
  }
  // One try of a test of the component's device; the run's result.
  xml::XmlDocument runTest(const std::string& device, const std::string& test, const std::string& parameters) {
    const std::string id = start("<diagRun language=\"en\"><runTest component=\"libboardbench.so\" device=\"" + device +
                                 "\" test=\"" + test + "\" retries=\"0\"" + parameters + "/></diagRun>");
    waitForEnd(id);
    return result(id);
  }
  // The reply as a file, held to libxml2's reader.
  void expectWellFormed(const xml::XmlDocument& reply, const std::string& name) {
    const agenttest::fs::path file = root() / "scratch" / name;
    agenttest::writeWholeFile(file, reply.toString());
    EXPECT_EQ(std::system(("xmllint --noout " + file.string()).c_str()), 0) << reply.toString();
  }

 private:
  // The component's entry, its host's debug output on.
  static constexpr const char* entry = "<tc name=\"libboardbench.so\" load=\"1\" debug=\"1\"/>";

  void useDefaultMachine(const Environment& environment) {
    for (const auto& [variable, value] : environment) setEnvironment(variable, value);
    setEnvironment("OSTRELMACHINE", (agenttest::fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
};

}  // namespace jobtest
