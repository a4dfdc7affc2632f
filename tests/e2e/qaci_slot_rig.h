// The default machine's array controller as the agent identified it, and, in this process, the
// machine's processor behind it, whose state and LED log are the sandbox's: the operator at the front
// end looks at them to answer the tests' questions.
#pragma once

#include <signal.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "platform/os/env.h"
#include "platform/storage/machine_storage.h"
#include "platform/sysman/led_log.h"
#include "storage_sandbox.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinestorage.h"

namespace jobtest {

struct SlotRig {
  using Edit = std::function<void(xml::XmlDocument&)>;
  StorageSandbox sandbox;
  std::string device;  // the controller's name in the agent's state
  std::string machine = (agenttest::fs::path(OSTREL_BIN_DIR) / "machine").string();
  std::shared_ptr<const platform::MachineStorage> tree;
  const platform::StorageTarget* processor = nullptr;

  // On the default machine, or on it as `edit` changed its description; a factory installation of the
  // sandbox's own, or the build's agent outside the factory.
  enum class Where { factory, builtAgent };
  explicit SlotRig(const char* name, const Edit& edit = nullptr, Where where = Where::factory)
      : sandbox(where == Where::factory ? StorageSandbox(name, "<factory/>", StorageSandbox::InstallationCopy{})
                                        : StorageSandbox(name)) {
    if (edit) machine = sandbox.useDefaultMachineEdited(edit);
    tree = vm::loadMachineStorage(vm::MachineDescription(machine));
    sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
    auto [status, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    if (xml::XmlElement* c = devices.selectFirst("diagOutput/category/device[@class='QaciDevice']"))
      device = c->getAttribute("name");
    platform::setEnvironmentVariable("OSTRELWRITEDIR", sandbox.writeDir().string());
    for (const platform::StorageTarget& t : tree->targets)
      if (t.port == 6 && t.type == platform::StorageTargetType::Processor) processor = &t;
  }
  ~SlotRig() { platform::unsetEnvironmentVariable("OSTRELWRITEDIR"); }

  // One try of a storage test on a device of the agent's state (the controller unless named), answered.
  xml::XmlDocument run(const std::string& test, const std::string& parameters, const Answerer& answer,
                       std::vector<std::string>& asked, const std::string& on = "") {
    const std::string id =
        sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                      (on.empty() ? device : on) + "\" test=\"" + test + "\" retries=\"0\" " + parameters +
                      "/></diagRun>");
    runWithOperator(sandbox, id, answer, asked);
    return sandbox.result(id);
  }
  // One try of a storage test whose host is killed at the test's first question; false when none was.
  bool runKilledAtQuestion(const std::string& test, const std::string& on = "") {
    const std::string id =
        sandbox.start("<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" +
                      (on.empty() ? device : on) + "\" test=\"" + test + "\" retries=\"0\"/></diagRun>");
    std::vector<std::string> asked;
    bool killed = false;
    runWithOperator(sandbox, id, [&](const std::string&, const std::vector<std::string>&) -> std::string {
      const std::string host = sandbox.status(id).getValue("processStatus/@processID");
      if (!host.empty()) killed = ::kill(std::stoi(host), SIGKILL) == 0;
      return noAnswer;
    }, asked);
    sandbox.result(id);
    return killed;
  }
  // The values the processor's slot LEDs took, in order.
  std::vector<std::uint32_t> slotLeds(int slot) const {
    return platform::ledValues("backplane " + processor->key() + formatString(" slot-%02x", slot));
  }
};

inline std::string stateOf(xml::XmlDocument& result) {
  xml::XmlElement* r = result.selectFirst("diagOutput/testResult");
  return r ? r->getAttribute("currentState") : "(none)";
}

}  // namespace jobtest
