// A private copy of the installation as built (every file of bin/ at its built place, linked) whose
// configuration beside the agent is the test's own: for what only that file gives (the supported-systems
// check's anySystem, the factory element), which the built agent in bin/ takes from its shipped one.
#pragma once

#include <string>

#include "job_harness.h"

namespace jobtest {

class PrivateInstallation : public JobSandbox {
 public:
  PrivateInstallation(const std::string& name, const std::string& config) : JobSandbox(name, Installation{}) {
    // A link to bin's own file: replaced, never written through.
    agenttest::fs::remove(agentDir() / "diagconfig.xml");
    writeConfig(config);
  }
};

}  // namespace jobtest
