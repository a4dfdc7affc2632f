// A private installation whose agent runs the storage component on the default machine.
#pragma once

#include <string>
#include <utility>

#include "job_harness.h"

namespace jobtest {

class StorageSandbox : public JobSandbox {
 public:
  explicit StorageSandbox(const std::string& name, const std::string& moreConfig = "")
      : JobSandbox(name, configWith("<tc name=\"libdiskbench.so\" load=\"1\"/>" + moreConfig)) {
    linkFromBin("libdiskbench.so");
    // The hardware-summary, HBA and management-processor channel libraries and the board tables the
    // identification reads beside the programs.
    for (const char* file : {"dranex_dl.dll", "hbaapi.dll", "kvnci.dll", "allboards.xml", "pciboards.xml"}) linkFromBin(file);
    setEnvironment("OSTRELMACHINE", (agenttest::fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  // The job's final status and its result, once it ended.
  std::pair<xml::XmlDocument, xml::XmlDocument> runJob(const std::string& job) {
    const std::string id = start(job);
    xml::XmlDocument status = waitForEnd(id);
    EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
    return {status, result(id)};
  }
};

}  // namespace jobtest
