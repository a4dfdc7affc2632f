// Every number parameter of every component's tests, given a value below its minimum, one above its
// maximum and one that is no number: each run is refused with the parameter's name, and the recorded
// device requests show that none of them wrote to a device or sent a packet.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <signal.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <climits>
#include <cstdlib>
#include <tuple>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/machine/device_requests.h"
#include "platform/os/env.h"
#include "platform/process/library.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

struct Refusal {
  std::string device, test, parameter, value, state, caption, text;
};

struct Outcome {
  std::string component;
  std::vector<Refusal> refusals;
  std::size_t requestsAfterCatalog = 0;
  std::string failure;  // what went wrong in the child, if anything did
  std::string catalogHead;  // the catalog's first characters, for the failure's message
  std::string lastStarted;  // the run begun last
  std::string requests;     // the first writes or packets recorded after the identification
};

// The integer types of the catalogs and their bounds (the element's min and max where it gives them,
// else the type's); a default that is no number declares a text. A bound too large to step past (an
// unsigned 64-bit maximum) is given as none.
bool numericBounds(const XmlObject& parameter, long long& minimum, long long& maximum, bool& hasMinimum,
                   bool& hasMaximum) {
  const std::string type = parameter.getAttribute("type");
  if (type == "int") minimum = -2147483648LL, maximum = 2147483647LL;
  else if (type == "dword") minimum = 0, maximum = 4294967295LL;
  else if (type == "word") minimum = 0, maximum = 65535;
  else if (type == "byte") minimum = 0, maximum = 255;
  else return false;
  const std::string defaultValue = parameter.getAttribute("defaultValue", "0");
  char* end = nullptr;
  std::strtoll(defaultValue.c_str(), &end, 10);
  if (defaultValue.empty() || *end != '\0') return false;
  hasMinimum = hasMaximum = true;
  for (auto [attribute, bound, has] :
       {std::tuple<const char*, long long*, bool*>{"min", &minimum, &hasMinimum}, {"max", &maximum, &hasMaximum}}) {
    const std::string text = parameter.getAttribute(attribute);
    if (text.empty()) continue;
    errno = 0;
    const long long value = std::strtoll(text.c_str(), &end, 10);
    if (*end != '\0') continue;
    if (errno == ERANGE || value == LLONG_MAX || value == LLONG_MIN) *has = false;
    else *bound = value;
  }
  return true;
}

char* noAnswer(const char*) { return nullptr; }

std::string escape(const std::string& text) {
  std::string out;
  for (char c : text) out += c == '\n' ? ' ' : c == '\t' ? ' ' : c;
  return out;
}

// In the child: the component's catalog, then every refused run, each written as one line of tab-separated
// fields; last the number of device requests recorded after the catalog.
void runComponent(const std::string& library, const fs::path& agent, const fs::path& writeDir, const fs::path& out) {
  std::ofstream report(out);
  fs::current_path(agent);
  platform::setEnvironmentVariable("OSTRELWRITEDIR", writeDir.string());
  platform::setEnvironmentVariable("OSTRELMACHINE", std::string(OSTREL_BIN_DIR) + "/machine");
  platform::setEnvironmentVariable("OSTRELTIMESCALE", "0.001");
  platform::setEnvironmentVariable(platform::deviceRequestLogSetting, "1");
  platform::LibraryHandle handle = platform::openLibrary(library);
  if (!handle) {
    report << "failure\tcannot load " << library << "\n";
    return;
  }
  auto symbol = [&](const char* name) { return platform::librarySymbol(handle, name); };
  auto initialize = reinterpret_cast<void (*)(const char*)>(symbol("Initialize"));
  auto setCallback = reinterpret_cast<const char* (*)(char* (*)(const char*))>(symbol("SetCallback"));
  auto execute = reinterpret_cast<const char* (*)(const char*)>(symbol("ExecuteXMLCommand"));
  auto freeResult = reinterpret_cast<void (*)()>(symbol("FreeLastExecuteXMLCommandResult"));
  const std::string name = fs::path(library).filename().string();
  initialize(("<init component=\"" + name + "\"/>").c_str());
  setCallback(&noAnswer);
  auto command = [&](const std::string& text) {
    std::string reply = execute(text.c_str());
    freeResult();
    return reply;
  };
  const XmlObject catalog(command("<catalog component=\"" + name + "\" language=\"en\"/>"));
  report << "catalog\t" << escape(catalog.toString().substr(0, 400)) << "\n";
  // The runs go to the devices the identification made.
  const XmlObject identified(command("<id component=\"" + name + "\" language=\"en\"/>"));
  const fs::path log = writeDir / platform::deviceRequestLogName;
  fs::remove(log);
  std::vector<const XmlObject*> devices;
  std::function<void(const XmlObject&, std::vector<const XmlObject*>&)> walk = [&](const XmlObject& node,
                                                                                   std::vector<const XmlObject*>& found) {
    for (const XmlObject& child : node.getChildren()) {
      if (child.getName() == "device") found.push_back(&child);
      walk(child, found);
    }
  };
  std::vector<const XmlObject*> catalogDevices;
  walk(catalog, catalogDevices);
  walk(identified, devices);
  for (const XmlObject* device : devices) {
    // The device's own tests, with the limits its hardware gave them; a device the identification lists
    // without tests (outside the factory) takes its class's from the catalog.
    std::vector<const XmlObject*> tests = device->selectNodes("test");
    if (tests.empty())
      for (const XmlObject* entry : catalogDevices)
        if (entry->getAttribute("class") == device->getAttribute("class"))
          for (const XmlObject* test : entry->selectNodes("test")) tests.push_back(test);
    for (const XmlObject* test : tests) {
      for (const XmlObject* parameter : test->selectNodes("parameter")) {
        long long minimum = 0, maximum = 0;
        bool hasMinimum = true, hasMaximum = true;
        if (!numericBounds(*parameter, minimum, maximum, hasMinimum, hasMaximum)) continue;
        // The framework's retries keep their own rule: a text that is no number asks for the default.
        const bool retries = parameter->getAttribute("name") == "retries";
        std::vector<std::string> values;
        if (!retries && hasMinimum) values.push_back(std::to_string(minimum - 1));
        // A maximum no greater than the minimum sets no upper bound.
        if (hasMaximum && maximum > minimum) values.push_back(std::to_string(maximum + 1));
        if (!retries) values.push_back("two");
        for (const std::string& value : values) {
          XmlObject run;
          run.setName("runTest");
          run.setStringAttribute("component", name);
          run.setStringAttribute("device", device->getAttribute("name"));
          run.setStringAttribute("test", test->getAttribute("name"));
          run.setStringAttribute("language", "en");
          run.setStringAttribute(parameter->getAttribute("name"), value);
          // Written first, so that a run that never ends is named.
          report << "start\t" << device->getAttribute("name") << " " << test->getAttribute("name") << " "
                 << parameter->getAttribute("name") << "=" << value << std::endl;
          const XmlObject result(command(run.toString()));
          const XmlObject* error = result.selectNode("error");
          // A catalog test this device does not offer is no run.
          if (error && error->getAttribute("caption") == "Test not found") continue;
          report << "run\t" << device->getAttribute("name") << "\t" << test->getAttribute("name") << "\t"
                 << parameter->getAttribute("name") << "\t" << value << "\t" << result.getAttribute("currentState")
                 << "\t" << (error ? error->getAttribute("caption") : "") << "\t"
                 << escape(error ? error->getText() : result.toString()) << std::endl;
        }
      }
    }
  }
  std::size_t requests = 0;
  std::ifstream recorded(log);
  // Opening a device and asking it is how some tests learn their limits (a disk's capacity) when their
  // parameters are made; a block written or a packet sent would be a run that reached the hardware.
  for (std::string line; std::getline(recorded, line);) {
    if (line.rfind("write ", 0) != 0 && line.rfind("packet ", 0) != 0) continue;
    if (++requests <= 3) report << "request\t" << line << "\n";
  }
  report << "requests\t" << requests << "\n";
}

constexpr const char* childSetting = "CATALOGPARAMETERS_CHILD";

// In the child, before the tests' main: the four lines of the setting are the component, the agent
// directory, the write directory and the report.
const bool childRun = [] {
  const char* arguments = std::getenv(childSetting);
  if (!arguments) return false;
  std::vector<std::string> lines;
  std::stringstream split(arguments);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  ::unsetenv(childSetting);
  if (lines.size() == 4) runComponent(lines[0], lines[1], lines[2], lines[3]);
  std::_Exit(lines.size() == 4 ? 0 : 2);
}();

Outcome runInChild(const std::string& library) {
  Outcome outcome;
  outcome.component = fs::path(library).filename().string();
  testsupport::TempDir root("catalogparameters");
  const fs::path agent = fs::path(root.path) / "agent", writeDir = fs::path(root.path) / "write";
  fs::create_directories(agent);
  fs::create_directories(writeDir);
  // The agent's data files, hard-linked as an installation has them (a link in their place is refused).
  for (const fs::directory_entry& entry : fs::directory_iterator(OSTREL_BIN_DIR)) {
    if (!entry.is_regular_file()) continue;
    std::error_code error;
    fs::create_hard_link(entry.path(), agent / entry.path().filename(), error);
  }
  const fs::path out = fs::path(root.path) / "report.txt";
  // The child is this program run again from the agent directory, so that the component finds its files
  // beside the program, as it does beside the agent.
  const fs::path program = agent / "catalogchild";
  std::error_code error;
  fs::create_hard_link(fs::read_symlink("/proc/self/exe"), program, error);
  if (error) fs::copy_file(fs::read_symlink("/proc/self/exe"), program);
  const pid_t child = ::fork();
  if (child == 0) {
    const std::string arguments = library + "\n" + agent.string() + "\n" + writeDir.string() + "\n" + out.string();
    ::setenv(childSetting, arguments.c_str(), 1);
    ::execl(program.c_str(), "catalogchild", static_cast<char*>(nullptr));
    std::_Exit(127);
  }
  // A refused run ends at once; a run that was let through reaches its device and may take its time.
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(5);
  while (::waitpid(child, &status, WNOHANG) == 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(child, SIGKILL);
      ::waitpid(child, &status, 0);
      outcome.failure = "a run did not end";
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  if (outcome.failure.empty() && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
    outcome.failure = "the child ended with status " + std::to_string(status);
  std::ifstream report(out);
  for (std::string line; std::getline(report, line);) {
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string field; std::getline(split, field, '\t');) fields.push_back(field);
    if (fields.empty()) continue;
    if (fields[0] == "failure") outcome.failure = fields.size() > 1 ? fields[1] : "failure";
    if (fields[0] == "start" && fields.size() == 2) outcome.lastStarted = fields[1];
    if (fields[0] == "request" && fields.size() == 2) outcome.requests += fields[1] + "; ";
    if (fields[0] == "catalog" && fields.size() == 2) outcome.catalogHead = fields[1];
    if (fields[0] == "requests" && fields.size() == 2) outcome.requestsAfterCatalog = std::stoul(fields[1]);
    if (fields[0] == "run" && fields.size() >= 8)
      outcome.refusals.push_back({fields[1], fields[2], fields[3], fields[4], fields[5], fields[6], fields[7]});
  }
  return outcome;
}

std::vector<std::string> components() {
  std::vector<std::string> paths;
  std::stringstream list(CATALOG_COMPONENTS);
  for (std::string path; std::getline(list, path, ':');)
    if (!path.empty()) paths.push_back(path);
  return paths;
}

}  // namespace

TEST(CatalogParameters, EveryNumberOfEveryCatalogIsRefusedOutOfRangeBeforeAnyDeviceRequest) {
  std::vector<std::string> seen;
  for (const std::string& library : components()) {
    const Outcome outcome = runInChild(library);
    SCOPED_TRACE(outcome.component);
    ASSERT_EQ(outcome.failure, "") << "last run begun: " << outcome.lastStarted;
    for (const Refusal& r : outcome.refusals) {
      SCOPED_TRACE(r.device + " " + r.test + " " + r.parameter + "=" + r.value);
      EXPECT_EQ(r.state, "failed");
      EXPECT_EQ(r.caption, "Parameter outside acceptable range");
      EXPECT_NE(r.text.find("Parameter " + r.parameter + ": You entered " + r.value + ", please enter a value between "),
                std::string::npos)
          << r.text;
      seen.push_back(r.test + "." + r.parameter);
    }
    EXPECT_EQ(outcome.requestsAfterCatalog, 0u) << outcome.requests;
  }
  // The values the components once took wrongly are among them.
  // (The array controller's ECC count and link width tests are not offered on this machine; the
  // framework's own table holds their catalog entries.)
  EXPECT_NE(std::find(seen.begin(), seen.end(), "VerifySerialNumberTest.startbyte"), seen.end());
}
