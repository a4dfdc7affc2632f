// Test runs driven through the agent as the front end drives them: one agent run per process command,
// against the build's own bin/ or a private installation with the hosts, the example component and the
// crashing fixture.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "agent_harness.h"
#include "common/process/namedsemaphore.h"
#include "common/windows/windowsipcinterface.h"
#include "common/xml/xmldocument.h"
#include "platform/files/fs.h"
#include "platform/multimedia/screen.h"
#include "platform/process/child_process.h"

namespace jobtest {

using agenttest::AgentSandbox;
using agenttest::fs::path;

inline xml::XmlDocument parseReply(const std::string& text) {
  xml::XmlDocument document;
  if (!text.empty()) document.parseString(text);
  return document;
}

// Sanitized hosts take long to exit (the leak check at exit) when many tests run at once.
#if defined(__SANITIZE_ADDRESS__)
inline constexpr std::chrono::milliseconds leftoverDeadline{120000};
#else
inline constexpr std::chrono::milliseconds leftoverDeadline{20000};
#endif

// The write directory a process of the installation runs with (its OSTRELWRITEDIR, made canonical);
// empty when its environment cannot be read.
inline std::string writeDirectoryOf(std::uint32_t pid) {
  const std::string environment = agenttest::readWholeFile("/proc/" + std::to_string(pid) + "/environ");
  const std::string name = "OSTRELWRITEDIR=";
  for (std::size_t at = 0; at < environment.size();) {
    const std::size_t end = std::min(environment.find('\0', at), environment.size());
    if (environment.compare(at, name.size(), name) == 0)
      return platform::realPath(environment.substr(at + name.size(), end - at - name.size()));
    at = end + 1;
  }
  return {};
}

// A configuration of the built agent's jobs that loads the components given, the supported-systems
// check kept.
inline std::string componentConfig(const std::string& inner) {
  return "<diagConfig anySystem=\"0\">" + inner + "</diagConfig>\n";
}

inline bool isFinal(const std::string& state) {
  return state == "completed" || state == "canceled" || state == "crashed";
}

// The processes of the program (a full path) that are the sandbox's: on the built agent, which other
// sandboxes run at the same time, those that run with its write directory.
inline std::vector<std::uint32_t> processesOf(AgentSandbox& sandbox, const std::string& program) {
  const std::string ownWriteDir = platform::realPath(sandbox.writeDir().string());
  std::vector<std::uint32_t> found;
  for (auto pid : platform::listProcessesByPath(program))
    if (!sandbox.builtAgent() || writeDirectoryOf(pid) == ownWriteDir) found.push_back(pid);
  return found;
}

// Nothing of a sandbox's runs may stay behind: no process of the installation's programs, no shared
// record of them and no record file. (Lock files stay by design.) The jobs run in the agent's dynamically
// linked twin where the build has one: a job still closing its hosts' records is waited for too, or a
// loaded machine finds the record it is about to remove.
// On the built agent, which other sandboxes run at the same time, only what runs with this sandbox's
// write directory is its own.
inline void expectNothingLeftOf(AgentSandbox& sandbox) {
  auto ours = [&](const std::string& program) { return processesOf(sandbox, program); };
  for (const char* program : {"benchagent", "benchagent.dl", "ostreltc", "ostrelcdm"}) {
    if (!agenttest::fs::exists(sandbox.installationDir() / program)) continue;
    const std::string full = platform::realPath((sandbox.installationDir() / program).string());
    bool gone = agenttest::eventually([&] {
      platform::reapChildren();
      return ours(full).empty();
    }, leftoverDeadline);
    std::string which;
    for (auto pid : ours(full)) {
      which += " " + std::to_string(pid) + ":" + agenttest::readWholeFile("/proc/" + std::to_string(pid) + "/stat");
    }
    EXPECT_TRUE(gone) << program << " left running:" << which;
    for (auto pid : ours(full)) platform::killProcess(pid);
  }
  const std::string prefix = makeValidObjectName(platform::realPath(sandbox.installationDir().string()));
  const std::string key = writeDirectoryKeyOf(sandbox.writeDir().string());
  std::set<std::string> objects;
  for (const auto& entry : agenttest::fs::directory_iterator("/dev/shm")) {
    const std::string name = entry.path().filename().string();
    if (name.find(prefix) != std::string::npos && (!sandbox.builtAgent() || name.find(key) != std::string::npos))
      objects.insert(name);
  }
  EXPECT_TRUE(objects.empty()) << *objects.begin();
  const path records = sandbox.writeDir() / "processinfo";
  if (agenttest::fs::exists(records)) {
    std::string left;
    for (const auto& entry : agenttest::fs::directory_iterator(records))
      left += "\n" + entry.path().filename().string() + ": " + agenttest::readWholeFile(entry.path());
    EXPECT_TRUE(left.empty()) << "record files left:" << left;
  }
}

class JobSandbox : public AgentSandbox {
 public:
  // The build's bin/ as it is, with its shipped configuration and components (no fixture among them),
  // on the shipped default machine unless the test names another.
  struct Installation {};
  JobSandbox(const std::string& name, Installation) : AgentSandbox(name, agenttest::BuiltAgent{}) {
    setEnvironment("OSTRELMACHINE", (agenttest::fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  // A copy of the installation as built with a configuration of the test's own beside the agent, for
  // what only that file gives (agenttest::copyInstallation), on the copy's default machine.
  struct InstallationCopy {};
  JobSandbox(const std::string& name, const std::string& config, InstallationCopy) : AgentSandbox(name) {
    agenttest::fs::remove_all(agentDir());
    agenttest::copyInstallation(agentDir(), config);
    setEnvironment("OSTRELMACHINE", (agentDir() / "machine").string());
  }
  // The build's own agent in bin/ with the components and data files where the build put them, its jobs
  // run with the configuration given (`componentConfig`), on the sandbox's machine.
  using BuiltAgent = agenttest::BuiltAgent;
  JobSandbox(const std::string& name, const std::string& config, BuiltAgent) : AgentSandbox(name, BuiltAgent{}) {
    writeConfig(config);
  }
  explicit JobSandbox(const std::string& name, const std::string& config) : AgentSandbox(name) {
    linkFromBin("ostreltc");
    linkFromBin("ostrelcdm");
    // The fixture components beside the agent, where a configured component must lie.
    for (const char* fixture : {"libexamplebench.so", "libhostfixture.so"}) {
      std::error_code error;
      agenttest::fs::create_hard_link(agenttest::fs::path(OSTREL_TEST_BIN_DIR) / fixture, agentDir() / fixture, error);
      if (error) agenttest::fs::copy_file(agenttest::fs::path(OSTREL_TEST_BIN_DIR) / fixture, agentDir() / fixture);
    }
    writeConfig(config);
    identify();
  }

  // An identification that saves the components' state, which the test runs load (as the front end
  // runs one before it offers any test).
  void identify() {
    const std::string id = start("<diagID serialize=\"1\" language=\"en\"/>");
    EXPECT_EQ(waitForEnd(id).getAttribute("state"), "completed");
    result(id);
    EXPECT_TRUE(platform::fileExists((writeDir() / "libexamplebench.so.dat").string()));
  }

  xml::XmlDocument command(const std::string& text) {
    agenttest::RunResult reply = run(text);
    EXPECT_EQ(reply.exitCode, 0) << text << "\n" << reply.out << reply.err;
    return parseReply(reply.out);
  }
  std::string start(const std::string& job) {
    std::string id = command("<startProcess>" + withConfigFile(job) + "</startProcess>").getAttribute("processID");
    EXPECT_FALSE(id.empty());
    return id;
  }
  xml::XmlDocument status(const std::string& id) {
    return command("<getProcessStatus processID=\"" + id + "\"/>");
  }
  // The id of the host that the job started, once its status names it.
  std::string waitForHost(const std::string& job) {
    std::string host;
    EXPECT_TRUE(agenttest::eventually([&] {
      host = status(job).getValue("processStatus/@processID");
      return !host.empty();
    })) << "the job started no host";
    return host;
  }
  xml::XmlDocument reply(const std::string& id, const std::string& promptId, const std::string& value) {
    return command("<sendProcessReply processID=\"" + id + "\" promptID=\"" + promptId +
                   "\"><promptResponse value=\"" + value + "\"/></sendProcessReply>");
  }
  xml::XmlDocument cancel(const std::string& id) { return command("<cancelProcess processID=\"" + id + "\"/>"); }
  xml::XmlDocument result(const std::string& id) { return command("<getProcessResult processID=\"" + id + "\"/>"); }

  // Polls until the job's record reports a final state; the last status seen.
  xml::XmlDocument waitForEnd(const std::string& id, std::chrono::seconds deadline = std::chrono::seconds(60)) {
    xml::XmlDocument last;
    bool ended = agenttest::eventually(
        [&] {
          last = status(id);
          return isFinal(last.getAttribute("state"));
        },
        deadline);
    EXPECT_TRUE(ended) << last.toString();
    return last;
  }

  // Kills the job's host with SIGKILL at the first status of which `when` holds, then waits for the job's
  // end; false when the job ended first or the host was not killed.
  bool killHostWhen(const std::string& id, const std::function<bool(xml::XmlDocument& status)>& when,
                    std::chrono::seconds deadline = std::chrono::seconds(60)) {
    bool killed = false;
    EXPECT_TRUE(agenttest::eventually(
        [&] {
          xml::XmlDocument now = status(id);
          if (isFinal(now.getAttribute("state"))) return true;
          if (!when(now)) return false;
          const std::string host = now.getValue("processStatus/@processID");
          killed = !host.empty() && ::kill(std::stoi(host), SIGKILL) == 0;
          return true;
        },
        deadline));
    waitForEnd(id);
    return killed;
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
  xml::XmlDocument log(const char* name) {
    xml::XmlDocument document;
    const std::string file = (writeDir() / name).string();
    if (platform::fileExists(file)) document.loadFile(file);
    return document;
  }

  // Nothing of the run may stay behind (expectNothingLeftOf).
  void expectNothingLeft() { expectNothingLeftOf(*this); }
};

// The tests of the job's own status element (the host jobs of the pass).
// How many of the sandbox's screen events end with `ending` (a window's " gone", its " shown X,Y WxH").
inline std::size_t screenEventsEndingWith(const AgentSandbox& sandbox, std::string_view ending) {
  std::size_t count = 0;
  for (const platform::ScreenEvent& e : platform::screenEvents(sandbox.writeDir().string()))
    count += e.what.ends_with(ending) ? 1 : 0;
  return count;
}

inline xml::ElementList hostStatuses(xml::XmlDocument& status) { return status.selectElements("processStatus"); }

inline std::string configWith(const std::string& inner) {
  return "<diagConfig anySystem=\"0\"><tc name=\"libexamplebench.so\" load=\"1\"/>" + inner + "</diagConfig>\n";
}

// The configuration that loads the host fixture, and a test run of its askTest, which asks the operator
// `questions` times.
inline std::string askingConfig() { return configWith("<tc name=\"libhostfixture.so\" load=\"1\"/>"); }
inline std::string askingRun(int questions) {
  return "<diagRun language=\"en\"><runTest component=\"libhostfixture.so\" device=\"fixture0\" test=\"askTest\" "
         "questions=\"" + std::to_string(questions) + "\"/></diagRun>";
}

inline std::string runTest(const std::string& attributes) {
  return "<runTest component=\"libexamplebench.so\" " + attributes + "/>";
}

// An answer that sends an empty value (an operator who confirms an empty text field) rather than cancel.
inline const std::string emptyAnswer(1, '\0');
// No answer at all: the operator leaves the prompt (one whose host is gone takes none).
inline const std::string noAnswer(1, '\1');

// An operator at the front end: each new prompt of the run is answered by its text and buttons (the
// answer is a button's index, a text, emptyAnswer, noAnswer, or "" to cancel the run at that prompt). The run's
// last status. `meanwhile`, when given, is called at each poll that finds no new prompt (an operator
// who acts while no question is open).
using Answerer = std::function<std::string(const std::string& text, const std::vector<std::string>& buttons)>;
inline xml::XmlDocument runWithOperator(JobSandbox& sandbox, const std::string& id, const Answerer& answer,
                                        std::vector<std::string>& asked,
                                        const std::function<void()>& meanwhile = nullptr) {
  xml::XmlDocument status;
  std::string last;
  EXPECT_TRUE(agenttest::eventually(
      [&] {
        status = sandbox.status(id);
        if (isFinal(status.getAttribute("state"))) return true;
        xml::XmlElement* prompt = status.selectFirst("processStatus/diagPrompt");
        if (!prompt) prompt = status.selectFirst("diagPrompt");
        const std::string promptId = prompt ? prompt->getAttribute("promptID") : "";
        if (promptId.empty() || promptId == last) {
          if (meanwhile) meanwhile();
          return false;
        }
        last = promptId;
        std::string text = prompt->getText();
        text.erase(text.find_last_not_of(" \n") + 1);
        std::vector<std::string> buttons;
        for (xml::XmlElement* option : prompt->selectElements("option")) buttons.push_back(option->getAttribute("caption"));
        asked.push_back(text);
        const std::string value = answer(text, buttons);
        if (value.empty())
          sandbox.cancel(id);
        else if (value != noAnswer)
          sandbox.reply(id, promptId, value == emptyAnswer ? std::string() : value);
        return false;
      },
      std::chrono::seconds(90)))
      << status.toString();
  return status;
}

// A job run to its end with an operator: its test result's state, error caption and text (empty when
// none), and the questions asked.
struct OperatedRun {
  std::string state;
  std::string error;
  std::string errorText;
  std::vector<std::string> asked;
};
inline OperatedRun runOperated(JobSandbox& sandbox, const std::string& job, const Answerer& answer) {
  const std::string id = sandbox.start(job);
  OperatedRun ran;
  runWithOperator(sandbox, id, answer, ran.asked);
  xml::XmlDocument result = sandbox.result(id);
  xml::XmlElement* testResult = result.selectFirst("diagOutput/testResult");
  EXPECT_NE(testResult, nullptr) << result.toString();
  if (!testResult) return ran;
  ran.state = testResult->getAttribute("currentState");
  if (xml::XmlElement* error = testResult->selectFirst("error")) {
    ran.error = error->getAttribute("caption");
    ran.errorText = error->getText();
  }
  return ran;
}

}  // namespace jobtest
