// An independent reading of a management controller's sensors: ipmi_sim serves sensor data records,
// raw readings and thresholds over LAN on 127.0.0.1, and ipmi-sensors reads them. The tests of the
// sensor walk and of the devices built on it hold what they show to what the tool shows, field by field.
#pragma once

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "common/config/fileutils.h"
#include "platform/process/command_runner.h"
#include "platform/sysman/bmc_layout.h"
#include "platform/sysman/machine_bmc.h"
#include "testsupport.h"

namespace ipmisensors {

// One sensor as the tool prints it, or as a test puts what it shows in the same form: field name to value.
using Record = std::map<std::string, std::string>;

// "01 00 51 ..." lines, one record each; '#' starts a comment line.
inline std::vector<std::vector<std::uint8_t>> readRecords(const std::string& path) {
  std::vector<std::vector<std::uint8_t>> records;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream bytes(line);
    std::vector<std::uint8_t> record;
    for (std::string word; bytes >> word;) record.push_back(static_cast<std::uint8_t>(std::stoul(word, nullptr, 16)));
    records.push_back(record);
  }
  return records;
}

// A UDP port nobody holds now.
inline int freePort() {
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

// The simulator's commands: one sensor per described sensor with its raw reading, its readable
// thresholds (named from the highest) and scanning on, a sensor whose reading is unavailable only
// sending events; and the records given, one per described sensor, in its order.
inline std::string simulatorCommands(const platform::MachineBmc& bmc, const std::vector<std::vector<std::uint8_t>>& records) {
  std::string text = "mc_setbmc 0x20\nmc_add 0x20 0x20 has-device-sdrs 0x01 0x01 0x00 0x2f 0x000000 0x0000\n";
  for (std::size_t k = 0; k < bmc.sensors.size(); ++k) {
    const platform::BmcSensor& s = bmc.sensors[k];
    const bool full = s.recordType == bmc::sdr::fullSensor;
    if (full || s.recordType == bmc::sdr::compactSensor) {
      const std::string id = formatString("0x20 %d %d", s.lun, s.number);
      text += formatString("sensor_add %s 0x%02x 0x%02x%s\n", id.c_str(), s.type, s.eventReadingType,
                           s.readable ? "" : " event-only");
      if (full && s.readable) {
        text += formatString("sensor_set_value %s %d 0\n", id.c_str(), s.raw);
        std::string enabled, values;
        for (int bit = 5; bit >= 0; --bit) {
          enabled += (s.thresholdMask >> bit) & 1 ? "1" : "0";
          values += formatString(" %d", s.thresholds[bit]);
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
    text += "main_sdr_add 0x20";
    if (k < records.size())
      for (std::uint8_t b : records[k]) text += formatString(" 0x%02x", b);
    text += "\n";
  }
  return text + "mc_enable 0x20\n";
}

inline std::string lanConfiguration(int port) {
  return "name \"ostrel\"\nset_working_mc 0x20\n  startlan 1\n    addr 127.0.0.1 " + std::to_string(port) +
         "\n    priv_limit admin\n    allowed_auths_user none md5\n    allowed_auths_operator none md5\n"
         "    allowed_auths_admin none md5\n    guid a123456789abcdefa123456789abcdef\n  endlan\n"
         "  user 2 true \"tester\" \"sim-only\" admin 10 none md5\n";
}

// The simulator as a child of the test; killed and reaped when the object goes.
struct Simulator {
  Simulator(const std::string& dir, int port, const std::string& commands) {
    testsupport::writeTextFile(dir + "/lan.conf", lanConfiguration(port));
    testsupport::writeTextFile(dir + "/cmds.emu", commands);
    std::filesystem::create_directories(dir + "/state");
    const std::string log = dir + "/ipmi_sim.log";
    const std::string conf = dir + "/lan.conf", cmds = dir + "/cmds.emu", state = dir + "/state";
    pid = ::fork();
    if (pid == 0) {
      const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
      if (out >= 0) {
        ::dup2(out, 1);
        ::dup2(out, 2);
      }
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
  Simulator(const Simulator&) = delete;
  Simulator& operator=(const Simulator&) = delete;
  pid_t pid = -1;
};

// ipmi-sensors' verbose blocks, in record order.
inline std::vector<Record> parseVerbose(const std::string& text) {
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

// The differences a test allows, one a line of the file; '#' starts a comment line.
inline std::set<std::string> listedDifferences(const std::string& path) {
  std::set<std::string> known;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line))
    if (!line.empty() && line[0] != '#') known.insert(line);
  return known;
}

// "Temperature (1h)" -> "1"; "processor (3)" -> "3".
inline std::string code(const std::string& text, bool hex) {
  const std::size_t open = text.rfind('('), close = text.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return text;
  std::string inside = text.substr(open + 1, close - open - 1);
  if (hex && !inside.empty() && inside.back() == 'h') inside.pop_back();
  return std::to_string(std::strtoul(inside.c_str(), nullptr, hex ? 16 : 10));
}

// "82.000000 C" -> "82.00"; "N/A" stays; nothing is "absent".
inline std::string number(const std::string& text) {
  if (text.empty() || text == "N/A") return text.empty() ? "absent" : "N/A";
  return formatString("%.2f", std::strtod(text.c_str(), nullptr));
}

// Our "Unknown" is the tool's "N/A".
inline std::string limit(const std::string& value) { return value == "Unknown" ? std::string("N/A") : value; }

// The tool's block in the form the tests compare: names, codes, the reading, both critical limits and
// the unit.
inline Record theirs(const Record& block) {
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

// What ipmi-sensors -v prints of the sensors and records served, read over LAN from a simulator in
// `dir`; false, with the tool's and the simulator's messages in `error`, when it never answers.
inline bool readSensors(const std::string& dir, const platform::MachineBmc& bmc,
                        const std::vector<std::vector<std::uint8_t>>& records, std::vector<Record>& blocks,
                        std::string& error) {
  const int port = freePort();
  if (port <= 0) {
    error = "no free port";
    return false;
  }
  Simulator simulator(dir, port, simulatorCommands(bmc, records));
  if (simulator.pid <= 0) {
    error = "ipmi_sim did not start";
    return false;
  }
  const std::string cache = dir + "/cache";
  std::filesystem::create_directories(cache);
  std::filesystem::permissions(cache, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  platform::CommandRequest request;
  request.argv = {"ipmi-sensors", "-h", "127.0.0.1:" + std::to_string(port), "-D", "LAN", "-u", "tester", "-p",
                  "sim-only", "--sdr-cache-directory=" + cache, "--quiet-cache", "-v"};
  request.stdoutPath = dir + "/sensors.txt";
  request.stderrPath = dir + "/sensors.err";
  // The simulator takes a moment to listen: asked again until it answers, within a deadline.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  int result = -1;
  while ((result = platform::runCommand(request)) != 0 && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  if (result != 0) {
    error = testsupport::readTextFile(dir + "/sensors.err") + testsupport::readTextFile(dir + "/ipmi_sim.log");
    return false;
  }
  blocks = parseVerbose(testsupport::readTextFile(dir + "/sensors.txt"));
  return true;
}

}  // namespace ipmisensors
