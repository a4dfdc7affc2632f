// A sandbox whose agent runs the storage component on the default machine: the build's own agent in bin/,
// its jobs loading the storage component (and what a test adds) from a configuration of the sandbox's.
#pragma once

#include <stdexcept>
#include <string>
#include <utility>

#include "job_harness.h"

namespace jobtest {

class StorageSandbox : public JobSandbox {
 public:
  explicit StorageSandbox(const std::string& name, const std::string& moreConfig = "")
      : JobSandbox(name, componentConfig("<tc name=\"libdiskbench.so\" load=\"1\"/>" + moreConfig), BuiltAgent{}) {
    // The components read factory mode and the storage subsystems' rules from the programs' own
    // diagconfig.xml, never from a job's: named only in the job's, they would silently not apply.
    for (const char* programsOnly : {"<factory", "libstorage.so", "storage_", "disabledSubsystem"})
      if (moreConfig.find(programsOnly) != std::string::npos)
        throw std::logic_error("the built agent's components never read " + moreConfig +
                               ": the sandbox needs an agent directory of its own");
    setEnvironment("OSTRELMACHINE", (agenttest::fs::path(OSTREL_BIN_DIR) / "machine").string());
  }

  // An agent directory of the sandbox's own, its diagconfig.xml holding `moreConfig`, for what only the
  // programs' configuration switches: factory mode, the storage subsystems' rules.
  struct OwnAgentDirectory {};
  StorageSandbox(const std::string& name, const std::string& moreConfig, OwnAgentDirectory)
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
