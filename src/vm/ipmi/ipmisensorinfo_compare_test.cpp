// The sensor walk against an independent reader of the same records: ipmi_sim serves the default
// machine's sensor data records, raw readings and thresholds over LAN, ipmi-sensors reads them, and
// the walk of the same records on the simulated controller must show the same names, types, entities,
// units, readings and critical limits, but for the differences written down in
// testdata/ipmi-sensors-differences.txt (a new difference fails, and so does a listed one that is gone).
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/sysman/bmc_layout.h"
#include "platform/os/command_runner.h"
#include "vm/ipmi/bmctestsupport.h"
#include "vm/ipmi/ipmisensorinfo.h"

namespace {

namespace fs = std::filesystem;

// A UDP port nobody holds now.
int freePort() {
  const int s = ::socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  ::close(s);
  return port;
}

std::string hexBytes(const std::vector<std::uint8_t>& bytes) {
  std::string text;
  for (std::uint8_t b : bytes) text += formatString(" 0x%02x", b);
  return text;
}

// The simulator's commands: one sensor and one record per described sensor, its raw reading, its
// readable thresholds (named from the highest) and scanning on; a sensor whose reading is unavailable
// only sends events.
std::string simulatorCommands(const platform::MachineBmc& bmc) {
  std::string text = "mc_setbmc 0x20\nmc_add 0x20 0x20 has-device-sdrs 0x01 0x01 0x00 0x2f 0x000000 0x0000\n";
  for (const platform::BmcSensor& s : bmc.sensors) {
    const bool full = s.recordType == bmc::sdr::fullSensor;
    if (full || s.recordType == bmc::sdr::compactSensor) {
      const std::string id = formatString("0x20 %d %d", s.lun, s.number);
      text += formatString("sensor_add %s 0x%02x 0x%02x%s\n", id.c_str(), s.type, s.eventReadingType,
                           s.readable ? "" : " event-only");
      if (full && s.readable) {
        text += formatString("sensor_set_value %s %d 0\n", id.c_str(), s.raw);
        std::string enabled, values;
        for (int k = 5; k >= 0; --k) {
          enabled += (s.thresholdMask >> k) & 1 ? "1" : "0";
          values += formatString(" %d", s.thresholds[k]);
        }
        text += formatString("sensor_set_threshold %s readable %s%s\n", id.c_str(), enabled.c_str(), values.c_str());
      } else if (s.readable) {
        for (int bit = 0; bit < 8; ++bit)
          if ((s.state >> bit) & 1) text += formatString("sensor_set_bit %s %d 1 0\n", id.c_str(), bit);
      }
      if (s.readable)
        text += "sensor_set_event_support " + id +
                " enable scanning per-state 000000000000000 000000000000000 000000000000000 000000000000000\n";
    }
    text += "main_sdr_add 0x20" + hexBytes(platform::sdrRecordBytes(s)) + "\n";
  }
  return text + "mc_enable 0x20\n";
}

std::string lanConfiguration(int port) {
  return "name \"ostrel\"\nset_working_mc 0x20\n  startlan 1\n    addr 127.0.0.1 " + std::to_string(port) +
         "\n    priv_limit admin\n    allowed_auths_user none md5\n    allowed_auths_operator none md5\n"
         "    allowed_auths_admin none md5\n    guid a123456789abcdefa123456789abcdef\n  endlan\n"
         "  user 2 true \"tester\" \"sim-only\" admin 10 none md5\n";
}

// The simulator as a child of the test; killed and reaped when the test ends.
struct Simulator {
  Simulator(const std::string& dir, int port, const platform::MachineBmc& bmc) {
    testsupport::writeTextFile(dir + "/lan.conf", lanConfiguration(port));
    testsupport::writeTextFile(dir + "/cmds.emu", simulatorCommands(bmc));
    fs::create_directories(dir + "/state");
    const std::string log = dir + "/ipmi_sim.log";
    pid = ::fork();
    if (pid == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
      const std::string conf = dir + "/lan.conf", cmds = dir + "/cmds.emu", state = dir + "/state";
      ::execlp("ipmi_sim", "ipmi_sim", "-c", conf.c_str(), "-f", cmds.c_str(), "-s", state.c_str(), "-n",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
  }
  ~Simulator() {
    if (pid <= 0) return;
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  pid_t pid = -1;
};

using Record = std::map<std::string, std::string>;

// ipmi-sensors' verbose blocks, in record order.
std::vector<Record> parseVerbose(const std::string& text) {
  std::vector<Record> records;
  std::istringstream lines(text);
  std::string line;
  Record current;
  while (std::getline(lines, line)) {
    if (line.empty()) {
      if (!current.empty()) records.push_back(current);
      current.clear();
      continue;
    }
    const std::size_t colon = line.find(": ");
    if (colon != std::string::npos) current[line.substr(0, colon)] = line.substr(colon + 2);
  }
  if (!current.empty()) records.push_back(current);
  return records;
}

// "Temperature (1h)" -> "1"; "processor (3)" -> "3".
std::string code(const std::string& text, bool hex) {
  const std::size_t open = text.rfind('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return text;
  std::string inside = text.substr(open + 1, close - open - 1);
  if (hex && !inside.empty() && inside.back() == 'h') inside.pop_back();
  return std::to_string(std::strtoul(inside.c_str(), nullptr, hex ? 16 : 10));
}

// "82.000000 C" -> "82.00"; "N/A" stays.
std::string number(const std::string& text) {
  if (text.empty() || text == "N/A") return text.empty() ? "absent" : "N/A";
  return formatString("%.2f", std::strtod(text.c_str(), nullptr));
}

// Our summary's attributes as the tool's: the same names after the field map.
Record ours(const XmlObject& sensor) {
  auto limit = [](const std::string& v) { return v == "Unknown" ? std::string("N/A") : v; };
  Record r;
  r["ID String"] = sensor.getAttribute("value");
  r["Sensor Type"] = sensor.getAttribute("sensortypecode");
  r["Sensor Number"] = sensor.getAttribute("sensornumber");
  r["Entity ID"] = sensor.getAttribute("entityid");
  r["Entity Instance"] = sensor.getAttribute("entityinstance");
  r["Sensor Reading"] = sensor.getAttribute("analogsensor") == "yes" ? limit(sensor.getAttribute("reading")) : "absent";
  r["Lower Critical Threshold"] = sensor.getAttribute("analogsensor") == "yes" ? limit(sensor.getAttribute("lowerlimit")) : "absent";
  r["Upper Critical Threshold"] = sensor.getAttribute("analogsensor") == "yes" ? limit(sensor.getAttribute("upperlimit")) : "absent";
  // The tool abbreviates the units it knows.
  static const std::map<std::string, std::string> abbreviated = {{"degrees C", "C"}, {"Volts", "V"}, {"Amps", "A"}, {"Watts", "W"}};
  std::string unit = sensor.getAttribute("baseunit", "absent");
  if (auto it = abbreviated.find(unit); it != abbreviated.end()) unit = it->second;
  r["Units"] = unit;
  return r;
}

// The tool's, in the same form.
Record theirs(const Record& block) {
  auto field = [&](const char* name) {
    auto it = block.find(name);
    return it == block.end() ? std::string() : it->second;
  };
  // The unit is the last word of a reading or limit that has one.
  auto unit = [&]() -> std::string {
    for (const char* name : {"Sensor Reading", "Upper Critical Threshold", "Lower Critical Threshold", "Sensor Min. Reading"}) {
      const std::string v = field(name);
      if (!v.empty() && v != "N/A") return v.substr(v.find(' ') + 1);
    }
    return "absent";
  };
  Record r;
  r["ID String"] = field("ID String");
  r["Sensor Type"] = code(field("Sensor Type"), true);
  r["Sensor Number"] = field("Sensor Number");
  r["Entity ID"] = code(field("Entity ID"), false);
  r["Entity Instance"] = field("Entity Instance");
  r["Sensor Reading"] = number(field("Sensor Reading"));
  r["Lower Critical Threshold"] = number(field("Lower Critical Threshold"));
  r["Upper Critical Threshold"] = number(field("Upper Critical Threshold"));
  r["Units"] = unit();
  return r;
}

// "ID String|field|ours|theirs" lines: the differences known and why (comments start with '#').
std::set<std::string> knownDifferences() {
  std::set<std::string> known;
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/src/vm/ipmi/testdata/ipmi-sensors-differences.txt");
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') known.insert(line);
  return known;
}

class SensorCompare : public bmctest::BmcMachine {};

TEST_F(SensorCompare, TheDefaultMachinesSensorsReadAsIpmiSensorsReadsThemFromTheSameRecords) {
  const std::string machine = std::string(OSTREL_BIN_DIR) + "/machine";
  std::shared_ptr<const platform::MachineBmc> bmc = vm::loadMachineBmc(machine);
  ASSERT_TRUE(bmc);
  testsupport::TempDir dir("ipmisim");
  const int port = freePort();
  ASSERT_GT(port, 0);
  Simulator simulator(dir.path, port, *bmc);
  ASSERT_GT(simulator.pid, 0);
  const std::string cache = dir.path + "/cache";
  fs::create_directories(cache);
  fs::permissions(cache, fs::perms::owner_all, fs::perm_options::replace);
  platform::CommandRequest request;
  request.argv = {"ipmi-sensors", "-h", "127.0.0.1:" + std::to_string(port), "-D", "LAN", "-u", "tester", "-p",
                  "sim-only", "--sdr-cache-directory=" + cache, "--quiet-cache", "-v"};
  request.stdoutPath = dir.path + "/sensors.txt";
  request.stderrPath = dir.path + "/sensors.err";
  // The simulator takes a moment to listen: asked again until it answers, within a deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int result = -1;
  while ((result = platform::runCommand(request)) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  ASSERT_EQ(result, 0) << testsupport::readTextFile(dir.path + "/sensors.err")
                       << testsupport::readTextFile(dir.path + "/ipmi_sim.log");
  const std::vector<Record> tool = parseVerbose(testsupport::readTextFile(dir.path + "/sensors.txt"));

  installFrom(machine);
  IpmiSensorInfo info;
  const XmlObject summary = info.GetSensorInfo();
  ASSERT_EQ(summary.childCount(), tool.size());
  ASSERT_EQ(summary.childCount(), 12u);
  std::set<std::string> differences;
  for (std::size_t k = 0; k < tool.size(); ++k) {
    const Record a = ours(summary.getChildren()[k]), b = theirs(tool[k]);
    for (const auto& [field, value] : a)
      if (b.at(field) != value) differences.insert(a.at("ID String") + "|" + field + "|" + value + "|" + b.at(field));
  }
  EXPECT_EQ(differences, knownDifferences());
}

}  // namespace
