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
  // The default machine's description and blobs, linked into the sandbox's machine directory, with the
  // description changed by `edit`; the sandbox's runs use it. Its path.
  template <typename Edit>
  std::string useDefaultMachineEdited(Edit edit) {
    namespace fs = agenttest::fs;
    const fs::path from = fs::path(OSTREL_BIN_DIR) / "machine";
    fs::remove_all(machineDir());
    fs::copy(from, machineDir(), fs::copy_options::recursive | fs::copy_options::create_hard_links);
    fs::remove(machineDir() / "machine.xml");
    xml::XmlDocument description;
    description.loadFile((from / "machine.xml").string());
    edit(description);
    agenttest::writeWholeFile(machineDir() / "machine.xml", description.toString());
    setEnvironment("OSTRELMACHINE", machineDir().string());
    return machineDir().string();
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
