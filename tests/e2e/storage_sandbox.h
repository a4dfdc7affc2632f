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
                               ": the sandbox needs a copy of the installation");
    setEnvironment("OSTRELMACHINE", (agenttest::fs::path(OSTREL_BIN_DIR) / "machine").string());
  }

  // A copy of the installation whose diagconfig.xml loads the storage component with `moreConfig`, for
  // what only the programs' configuration switches: factory mode, the storage subsystems' rules.
  StorageSandbox(const std::string& name, const std::string& moreConfig, InstallationCopy)
      : JobSandbox(name, componentConfig("<tc name=\"libdiskbench.so\" load=\"1\"/>" + moreConfig), InstallationCopy{}) {}

  // The job's final status and its result, once it ended.
  std::pair<xml::XmlDocument, xml::XmlDocument> runJob(const std::string& job) {
    const std::string id = start(job);
    xml::XmlDocument status = waitForEnd(id);
    EXPECT_EQ(status.getAttribute("state"), "completed") << status.toString();
    return {status, result(id)};
  }
};

}  // namespace jobtest
