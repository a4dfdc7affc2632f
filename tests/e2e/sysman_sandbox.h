// A private installation with the system-management component configured beside the example one, on
// the default machine unless a test names another.
#pragma once

#include <cstdlib>
#include <string>
#include <utility>
#include <vector>

#include "job_harness.h"

namespace jobtest {

class SysManSandbox : public JobSandbox {
 public:
  explicit SysManSandbox(const std::string& name, const std::string& moreConfig = "",
                         const std::vector<std::pair<std::string, std::string>>& environment = {})
      : JobSandbox(name, configWith(moreConfig)) {
    for (const auto& [variable, value] : environment) setEnvironment(variable, value);
    for (const char* file : {"libboardbench.so", "boardbench.en.xml", "boardbench.err.xml", "dranex_dl.dll",
                             "kvnci.dll", "sysconf.dat"})
      linkFromBin(file);
    setEnvironment("OSTRELMACHINE", (agenttest::fs::path(OSTREL_BIN_DIR) / "machine").string());
    writeConfig(configWith("<tc name=\"libboardbench.so\" load=\"1\" debug=\"1\"/>" + moreConfig));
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
};

}  // namespace jobtest
