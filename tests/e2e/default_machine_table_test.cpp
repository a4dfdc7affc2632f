// The table of machines/default/README.md, "Unattended tests": every test of every component that needs
// no operator, no media and no equipment, run on the default machine through the built agent as a user
// runs it (bin/ as the build lays it out; the network rows in a factory installation of the same files),
// on the fast clock, each test with its catalog parameters. The devices' rows run side by side, each
// device's tests one job after another (those sharing a controller's logs in one line); every row whose
// verdict differs is named.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "agent_harness.h"
#include "common/xml/xmlobject.h"

namespace {

namespace fs = agenttest::fs;

constexpr const char* tableHeading = "## Unattended tests of the default machine";
constexpr const char* factoryComponent = "libnicbench.so";

struct Row {
  int line = 0;
  std::string component, device, test, parameters, verdict, fault;
  std::string key() const { return component + " " + device + " " + test; }
};

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" `");
  if (first == std::string::npos) return {};
  return text.substr(first, text.find_last_not_of(" `") - first + 1);
}

// The table's rows, below its heading: "| component | device | test | parameters | verdict | fault |", the
// parameters "name=value" words that bound a long test (the rest keep their catalog values).
std::vector<Row> tableRows() {
  std::istringstream lines(agenttest::readWholeFile(fs::path(OSTREL_SOURCE_DIR) / "machines/default/README.md"));
  std::vector<Row> rows;
  bool inSection = false;
  int number = 0;
  for (std::string line; std::getline(lines, line);) {
    ++number;
    if (line.rfind("## ", 0) == 0) inSection = line == tableHeading;
    if (!inSection || line.rfind("| ", 0) != 0) continue;
    std::vector<std::string> cells;
    std::istringstream split(line.substr(1));
    for (std::string cell; std::getline(split, cell, '|');) cells.push_back(trimmed(cell));
    if (cells.size() < 6 || cells[0].rfind("lib", 0) != 0) continue;
    rows.push_back({number, cells[0], cells[1], cells[2], cells[3], cells[4], cells[5]});
  }
  return rows;
}

// An answer of the agent as XML; an empty node for one that is none.
XmlObject parsed(const std::string& text) {
  try {
    return XmlObject(text);
  } catch (const std::exception&) {
    return XmlObject();
  }
}

// One installation: its programs' directory and a write directory of its own.
class Installation {
 public:
  Installation(const std::string& name, bool factory) {
    std::string pattern = (fs::temp_directory_path() / ("ostrel-table-" + name + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    root_ = pattern;
    fs::create_directories(root_ / "write");
    fs::create_directories(root_ / "scratch");
    bin_ = OSTREL_BIN_DIR;
    if (factory) {
      // The same files, with the configuration a factory run has: the components read it beside the
      // programs, so it takes an installation of its own.
      bin_ = root_ / "bin";
      agenttest::copyInstallation(bin_, agenttest::shippedConfigWith("<factory/>"));
    }
  }
  ~Installation() {
    std::error_code ignored;
    fs::remove_all(root_, ignored);
  }

  std::string agent(const std::string& input) const {
    return agenttest::runProgram((bin_ / "benchagent").string(), {}, input,
                                 {{"OSTRELWRITEDIR", (root_ / "write").string()}, {"OSTRELTIMESCALE", "0.01"}},
                                 root_ / "scratch")
        .out;
  }

  // A job to its end (or the deadline): its state and its result.
  std::pair<std::string, XmlObject> job(const std::string& command, std::chrono::seconds deadline) const {
    const std::string id =
        parsed(agent("<startProcess>" + command + "</startProcess>")).getAttribute("processID");
    if (id.empty()) return {"not started", XmlObject()};
    const auto until = std::chrono::steady_clock::now() + deadline;
    std::string state;
    for (;;) {
      state = parsed(agent("<getProcessStatus processID=\"" + id + "\"/>")).getAttribute("state");
      if (state == "completed" || state == "canceled" || state == "crashed" || state == "idle") break;
      if (std::chrono::steady_clock::now() > until) {
        agent("<cancelProcess processID=\"" + id + "\" timeout=\"30\"/>");
        return {"still running after " + std::to_string(deadline.count()) + " s", XmlObject()};
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return {state, parsed(agent("<getProcessResult processID=\"" + id + "\"/>"))};
  }

 private:
  fs::path root_, bin_;
};

bool unattended(const XmlObject& test) {
  for (const char* flag : {"interactive", "requiresMedia", "requiresEquipment"})
    if (test.getAttribute(flag) != "0") return false;
  return true;
}

// Every unattended test the identification offers, by "component device test", as a runTest element
// with its catalog parameters.
void offeredTests(const XmlObject& node, const std::string& component, const std::string& device,
                  std::map<std::string, XmlObject>& offered) {
  const std::string here = node.getAttribute("component", component);
  if (node.getName() == "test" && unattended(node)) {
    XmlObject run;
    run.setName("runTest");
    run.setStringAttribute("component", here);
    run.setStringAttribute("device", device);
    run.setStringAttribute("test", node.getAttribute("name"));
    for (const XmlObject* parameter : node.findChildren("parameter"))
      run.setStringAttribute(parameter->getAttribute("name"), parameter->getAttribute("defaultValue"));
    offered.emplace(here + " " + device + " " + node.getAttribute("name"), run);
    return;
  }
  const std::string name = node.getName() == "device" ? node.getAttribute("name") : device;
  for (const XmlObject& child : node.getChildren()) offeredTests(child, here, name, offered);
}

// The verdict of one test's job, and its first error when it has one.
std::pair<std::string, std::string> verdictOf(const std::string& state, const XmlObject& result) {
  for (const XmlObject* found : result.selectNodes("diagOutput/testResult")) {
    std::string error;
    if (const XmlObject* first = found->selectNode("error"))
      error = first->getAttribute("caption") + ": " + first->getText();
    return {found->getAttribute("currentState"), error};
  }
  return {"no result (job " + state + ")", ""};
}

// The rows that run one after another: a device's; the power-and-cooling component's, the board's and the
// management processor's together, since their devices share the processor's logs (a log test clears
// what another reads) and its accounts (the power-and-cooling scripts log in with accounts that a reset
// of the user accounts removes, so the table lists those rows first).
std::string groupOf(const Row& row) {
  if (row.component == "libthermalbench.so" || row.component == "libboardbench.so" ||
      row.component == "libmgmtbench.so")
    return "management processor";
  return row.component + " " + row.device;
}

TEST(DefaultMachineTable, EveryUnattendedTestEndsAsTheTableSays) {
#if defined(__SANITIZE_ADDRESS__)
  // Some 260 jobs take over three minutes in the normal build; sanitized, they outlast a test's time limit.
  GTEST_SKIP() << "the whole table runs in the normal build";
#endif
  const std::vector<Row> rows = tableRows();
  ASSERT_FALSE(rows.empty()) << "no rows under \"" << tableHeading << "\"";
  const Installation normal("normal", false), factory("factory", true);
  auto installationOf = [&](const std::string& component) -> const Installation& {
    return component == factoryComponent ? factory : normal;
  };

  // Both identifications at once: each saves its components' findings for the runs that follow.
  std::map<std::string, XmlObject> offered, factoryOffered;
  std::string identified[2];
  std::thread second([&] {
    auto [state, result] = factory.job("<diagID serialize=\"1\" language=\"en\"/>", std::chrono::seconds(120));
    identified[1] = state;
    offeredTests(result, "", "", factoryOffered);
  });
  {
    auto [state, result] = normal.job("<diagID serialize=\"1\" language=\"en\"/>", std::chrono::seconds(120));
    identified[0] = state;
    offeredTests(result, "", "", offered);
  }
  second.join();
  ASSERT_EQ(identified[0], "completed");
  ASSERT_EQ(identified[1], "completed");
  for (auto& [key, run] : factoryOffered)
    if (run.getAttribute("component") == factoryComponent) offered[key] = run;

  std::vector<std::string> differences;
  std::set<std::string> components, listed;
  for (const Row& row : rows) {
    components.insert(row.component);
    listed.insert(row.key());
  }
  for (const auto& [key, run] : offered)
    if (components.count(run.getAttribute("component")) && !listed.count(key))
      differences.push_back(key + ": offered, not in the table");

  // Each group's rows in order, one job a test; the groups side by side.
  std::map<std::string, std::vector<const Row*>> byDevice;
  for (const Row& row : rows) {
    if (!offered.count(row.key())) {
      differences.push_back("line " + std::to_string(row.line) + ": " + row.key() + ": expected " + row.verdict +
                            ", not offered");
      continue;
    }
    byDevice[groupOf(row)].push_back(&row);
  }
  std::vector<const std::vector<const Row*>*> groups;
  for (const auto& entry : byDevice) groups.push_back(&entry.second);
  // The groups with the most tests first, so the last to start are the short ones.
  std::stable_sort(groups.begin(), groups.end(), [](const auto* a, const auto* b) { return a->size() > b->size(); });
  std::atomic<std::size_t> next{0};
  std::mutex lock;
  auto work = [&] {
    for (std::size_t i; (i = next++) < groups.size();) {
      for (const Row* row : *groups[i]) {
        XmlObject run = offered.at(row->key());
        std::istringstream words(row->parameters);
        for (std::string word; words >> word;)
          if (const auto equals = word.find('='); equals != std::string::npos)
            run.setStringAttribute(word.substr(0, equals), word.substr(equals + 1));
        // The longest row is sataDisk2's extended self test: the drive gives it 260 minutes, 156 s on
        // the fast clock, with the job's own start and end on top (longer on a loaded machine).
        auto [state, result] = installationOf(row->component)
                                   .job("<diagRun language=\"en\">" + run.toString() + "</diagRun>",
                                        std::chrono::seconds(400));
        auto [verdict, error] = verdictOf(state, result);
        if (verdict == row->verdict) continue;
        std::lock_guard<std::mutex> guard(lock);
        differences.push_back("line " + std::to_string(row->line) + ": " + row->key() + ": expected " + row->verdict +
                              ", " + verdict + (error.empty() ? "" : " (" + error.substr(0, 200) + ")"));
      }
    }
  };
  std::vector<std::thread> workers;
  for (int i = 0; i < 8; ++i) workers.emplace_back(work);
  for (std::thread& worker : workers) worker.join();

  std::string text;
  for (const std::string& difference : differences) text += "\n  " + difference;
  EXPECT_TRUE(differences.empty()) << differences.size() << " of " << rows.size() << " rows differ:" << text;
}

}  // namespace
