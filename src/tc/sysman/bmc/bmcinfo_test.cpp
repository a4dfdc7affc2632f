// The controller's identity as this device reads it, held to bmc-info reading the same Get Device ID
// over LAN from an ipmi_sim on 127.0.0.1 that was given the same bytes.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "platform/process/command_runner.h"
#include "platform/sysman/bmc_layout.h"
#include "tc/sysman/bmc/bmcdevice.h"
#include "tc/sysman/bmc/bmctestsupport.h"

// Handed to `posix_spawnp` so that the simulator runs with this process's own environment.
extern char** environ;

namespace {

using bmcdevicetest::Bmc;
using bmcdevicetest::ScriptedController;

// A UDP port on the loopback that nothing holds at the moment of asking.
int freeUdpPort() {
  // The port stays 0 in the bind, which lets the kernel pick a free one; `getsockname` then reads
  // back the choice. A failure at any step gives -1, on which `LanSimulator` starts nothing.
  const int s = socket(AF_INET, SOCK_DGRAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = -1;
  if (s >= 0 && bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0)
    port = ntohs(address.sin_port);
  if (s >= 0) close(s);
  return port;
}

// An ipmi_sim whose one controller answers Get Device ID with `id` (11 bytes), while it lives.
class LanSimulator {
 public:
  // `id` must reach to `id[10]`. The port is settled before the body runs because the
  // configuration text and the spawn both need it.
  LanSimulator(const std::string& directory, const std::vector<std::uint8_t>& id) : port_(freeUdpPort()) {
    const std::string config = joinPath(directory, "lan.conf"), commands = joinPath(directory, "commands");
    testsupport::writeTextFile(config, formatString(R"(name "bench"
set_working_mc 0x20
  startlan 1
    addr 127.0.0.1 %d
    priv_limit admin
    allowed_auths_admin md5
  endlan
  user 2 true "bench" "%s" admin 10 md5
)",
                                                    port_, password()));
    // The manufacturer is sent low byte first: DEh BCh 0Ah becomes 0x0ABCDE, or 703710. The mask
    // drops the reserved nibble, so 34h 12h F0h reaches the simulator as 0x001234, while `ours`
    // hands the device the raw F0h and leaves the masking to it.
    const std::uint32_t manufacturer = (id[8] & 0x0Fu) << 16 | id[7] << 8 | id[6];
    // `id[4]` is left out, since the simulator tells its own IPMI version. `id[2]` goes in whole,
    // with its update bit, so that bmc-info has to separate the bit from the revision itself.
    testsupport::writeTextFile(
        commands, formatString("mc_setbmc 0x20\nmc_add 0x20 0x%02x %s 0x%02x 0x%02x 0x%02x 0x%02x 0x%06x 0x%04x\n"
                               "mc_enable 0x20\n",
                               id[0], (id[1] & bmc::providesDeviceSdrs) ? "has-device-sdrs" : "no-device-sdrs",
                               id[1] & 0x0F, id[2], id[3], id[5], manufacturer, id[10] << 8 | id[9]));
    std::filesystem::create_directories(joinPath(directory, "state"));
    const std::vector<std::string> argv = {"ipmi_sim", "-c", config, "-f", commands, "-s", joinPath(directory, "state"),
                                           "-n"};
    // These pointers lead into the strings of `argv`, which must therefore stay alive and
    // unchanged until the spawn returns. The closing null ends the list, as exec requires.
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    // The order matters: descriptor 1 is opened first and then duplicated onto 2, so both streams
    // land in `sim.out`, which the test prints on a mismatch. The path may be a temporary because
    // the call copies it.
    posix_spawn_file_actions_addopen(&actions, 1, joinPath(directory, "sim.out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    // After a failed spawn the value of `pid_` is unspecified, so it is set back to -1 for
    // `started` and the destructor.
    if (port_ <= 0 || posix_spawnp(&pid_, "ipmi_sim", &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~LanSimulator() {
    // `kill` with 0 or -1 would signal a whole group of processes instead of one child.
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    // Waiting reaps the child, so one row's simulator is gone before the next row starts its own.
    waitpid(pid_, &status, 0);
  }
  // A copy would signal and reap the same process a second time.
  LanSimulator(const LanSimulator&) = delete;
  LanSimulator& operator=(const LanSimulator&) = delete;

  // Tells only that the process was spawned; its port may not be bound yet, which is why
  // `deviceId` retries.
  bool started() const { return pid_ > 0; }
  // bmc-info's Get Device ID lines, by field; retried while the simulator binds its port.
  std::map<std::string, std::string> deviceId(const std::string& directory) const {
    const std::string out = joinPath(directory, "bmc-info.txt");
    platform::CommandRequest request;
    // The empty configuration file keeps the host's own FreeIPMI settings out of the result. The
    // timeouts are in milliseconds.
    request.argv = {"bmc-info", "--get-device-id", "--config-file=/dev/null", "-D", "LAN", "-a", "MD5",
                    "-h", formatString("127.0.0.1:%d", port_), "-u", "bench", "-p", password(), "-l", "ADMIN",
                    "--session-timeout=3000", "--retransmission-timeout=500"};
    request.stdoutPath = out;
    request.stderrPath = out + ".err";
    std::map<std::string, std::string> fields;
    // A nonzero exit and an output without a single field line both lead to another attempt, five
    // in all.
    for (int attempt = 0; attempt < 5 && fields.empty(); ++attempt) {
      if (platform::runCommand(request) != 0) continue;
      // The lazy first group stops at the first padded colon, so the padding is not part of the
      // key and a later colon stays in the value.
      static const std::regex line(R"(^(.*?)\s+: (.*)$)");
      std::istringstream lines(testsupport::readTextFile(out));
      for (std::string text; std::getline(lines, text);) {
        std::smatch m;
        if (std::regex_match(text, m, line)) fields[m[1].str()] = m[2].str();
      }
    }
    if (fields.empty()) fields["error"] = testsupport::readTextFile(out + ".err");
    return fields;
  }

 private:
  // The simulator's one login; it lives only as long as the test's private directory.
  static const char* password() { return "bench-lan"; }
  int port_;
  pid_t pid_ = -1;
};

// The fallback matches none of the patterns in `ours`, so a missing property shows up as a missing
// field.
std::string property(const XmlObject& element, const std::string& name) {
  return element.getValue("property[@name='" + name + "']/@value", "<none>");
}

// What this device's identification shows, in bmc-info's words and forms.
std::map<std::string, std::string> ours(const std::vector<std::uint8_t>& id) {
  auto controller = std::make_unique<ScriptedController>();
  controller->replies[{bmc::netFnApp, bmc::cmdGetDeviceId}] = {true, 0, id};
  BmcDevice device("BMC");
  device.SetController(std::move(controller));
  XmlObject element("<device name='BMC'/>");
  device.DoID(element, false);
  std::map<std::string, std::string> fields;
  std::smatch m;
  // Kept in named strings because `m` holds iterators into the text it matched.
  const std::string name = property(element, "Name"), description = property(element, "Description"),
                    model = property(element, "Model");
  // The name carries the ID in hexadecimal and the comparison is in decimal: FF becomes 255.
  if (std::regex_match(name, m, std::regex(R"(IPMI Controller ([0-9A-F]+))")))
    fields["Device ID"] = std::to_string(std::stoul(m[1].str(), nullptr, 16));
  if (std::regex_search(description, m, std::regex(R"( - IPMI v(\d+\.\d+) - fw v(\d+\.\d\d)\.)"))) {
    fields["IPMI Version"] = m[1].str();
    fields["Firmware Revision"] = m[2].str();
  }
  // The model is manufacturer and product in decimal, 703710-65535 for the row with the widest
  // fields.
  if (std::regex_match(model, m, std::regex(R"((\d+)-(\d+))"))) {
    fields["Manufacturer ID"] = m[1].str();
    fields["Product ID"] = m[2].str();
  }
  return fields;
}

// bmc-info's fields that the device shows, the manufacturer as its number.
std::map<std::string, std::string> theirs(std::map<std::string, std::string> fields) {
  std::smatch m;
  // A copy, since `m` points into it while the map entry is overwritten. The lookup also creates a
  // missing entry, so a failed bmc-info run yields one empty field here, short of the five the
  // test demands.
  const std::string manufacturer = fields["Manufacturer ID"];
  // Keeps the number from a name followed by "(4660)"; a value without such an ending stays as it
  // is.
  if (std::regex_search(manufacturer, m, std::regex(R"(\((\d+)\)$)"))) fields["Manufacturer ID"] = m[1].str();
  std::map<std::string, std::string> shown;
  for (const char* name : {"Device ID", "IPMI Version", "Firmware Revision", "Manufacturer ID", "Product ID"})
    if (fields.count(name)) shown[name] = fields[name];
  return shown;
}

TEST_F(Bmc, TheIdentityAgreesWithBmcInfoOverLanGivenTheSameDeviceId) {
  // The default machine's controller, as the simulated controller answers.
  installFrom(std::string(OSTREL_BIN_DIR) + "/machine");
  IpmiController controller;
  IpmiReply reply;
  ASSERT_TRUE(controller.SendRequest(makeIpmiRequest(bmc::netFnApp, bmc::cmdGetDeviceId), reply));
  ASSERT_EQ(reply.completionCode, 0);
  // The bytes become a row of their own, and `LanSimulator` needs all eleven, so a reply of
  // another size ends the test here.
  ASSERT_EQ(reply.dataLength, static_cast<int>(bmc::deviceIdReplySize));
  const std::vector<std::uint8_t> defaultId(reply.data, reply.data + reply.dataLength);
  // The simulator always tells IPMI 2.0 (byte 4 = 02h) and no auxiliary revision, so the rows do too.
  struct Row {
    const char* what;
    std::vector<std::uint8_t> id;
  };
  // No expected values are written down: the two readers are held to each other. By the reply's
  // layout the last row is device 66, firmware 1.00, manufacturer 4660 and product 4096.
  const Row rows[] = {
      {"the default machine's controller", defaultId},
      {"the widest fields: firmware 127.99, a 20-bit manufacturer, product FFFFh",
       {0xFF, 0x0F, 0x7F, 0x99, 0x02, 0x00, 0xDE, 0xBC, 0x0A, 0xFF, 0xFF}},
      {"an update in progress (byte 2 bit 7) is no part of the firmware revision",
       {0x00, 0x80, 0x83, 0x10, 0x02, 0xFF, 0x01, 0x00, 0x00, 0x01, 0x00}},
      {"the manufacturer's high nibble beyond 20 bits is reserved",
       {0x42, 0x01, 0x01, 0x00, 0x02, 0x9F, 0x34, 0x12, 0xF0, 0x00, 0x10}},
  };
  int index = 0;
  for (const Row& row : rows) {
    // A directory for each row keeps the simulator's saved state and the logs of one row out of
    // the next.
    const std::string directory = dir_.file("sim" + std::to_string(index++));
    std::filesystem::create_directories(directory);
    LanSimulator simulator(directory, row.id);
    ASSERT_TRUE(simulator.started()) << row.what;
    const auto reported = theirs(simulator.deviceId(directory));
    // Without this count, a field that both sides failed to read would pass as agreement.
    EXPECT_EQ(reported.size(), 5u) << row.what << ": "
                                   << testsupport::readTextFile(joinPath(directory, "bmc-info.txt"))
                                   << testsupport::readTextFile(joinPath(directory, "sim.out"));
    EXPECT_EQ(ours(row.id), reported) << row.what;
  }
}

}  // namespace
