// Helpers of the IPMI tests: a connection that answers the health driver's control with a reply the test
// sets (keeping the request it was sent), and a transport that answers each request with bytes the test
// sets, the completion code first.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "platform/sysman/machine_bmc.h"
#include "platform/sysman/machine_health.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/ipmi/transport.h"
#include "tc/thermal/os/ioconnection.h"
#include "tc/thermal/os/ostestsupport.h"
#include "testsupport.h"
#include "vm/hardware/machinehardware.h"
#include "vm/ipmi/machinebmc.h"

namespace ipmitest {

// The message of the err::SoftwareAssertionError the call throws; "no exception" when it throws none.
template <typename Call>
std::string assertionMessage(Call call) {
  try {
    call();
  } catch (const err::SoftwareAssertionError& e) {
    return e.getMessage();
  }
  return "no exception";
}

// A machine description's hardware, controller and health driver in place for one test (the default
// machine's when none is named); the process's own put back at the end.
class BmcInPlace {
 public:
  explicit BmcInPlace(const std::string& directory = thermaltest::defaultMachineDirectory()) : machine_(directory) {
    previousBmc_ = platform::machineBmc();
    previousHealth_ = platform::healthDriverDescription();
    platform::setMachineBmc(vm::loadMachineBmc(directory));
    platform::setHealthDriverDescription(vm::loadHealthDriverDescription(directory));
  }
  ~BmcInPlace() {
    platform::setHealthDriverDescription(previousHealth_);
    platform::setMachineBmc(previousBmc_);
  }
  BmcInPlace(const BmcInPlace&) = delete;
  BmcInPlace& operator=(const BmcInPlace&) = delete;

 private:
  thermaltest::MachineInPlace machine_;
  std::shared_ptr<const platform::MachineBmc> previousBmc_;
  std::shared_ptr<const platform::HealthDriverDescription> previousHealth_;
};

// The shipped host description written into `dir` with its sources moved to empty folders there, so that
// a test of it reaches nothing of this host.
inline void writeSourcelessHostDescription(const testsupport::TempDir& dir) {
  std::ifstream in(std::string(OSTREL_SOURCE_DIR) + "/machines/host/machine.xml");
  std::string description((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  for (const std::string source : {"\"/sys\"", "\"/dev\""}) {
    std::filesystem::create_directories(dir.path + source.substr(1, 4));
    for (std::size_t at = description.find(source); at != std::string::npos; at = description.find(source, at + 1))
      description.replace(at, source.size(), "\"" + dir.path + source.substr(1, 4) + "\"");
  }
  std::ofstream(dir.file("machine.xml")) << description;
}

class FakeConnection : public IO_Connection {
 public:
  FakeConnection() : IO_Connection("\\\\.\\KvnHlth") {}
  void read(std::uint64_t, ByteBuffer&) override {}
  void write(std::uint64_t, const ByteBuffer&) override {}
  void ioctl(std::uint32_t, std::uint8_t) override {}
  void poll(std::int32_t) override {}
  std::uint32_t ioctl(std::uint32_t code, const ByteBuffer& request, ByteBuffer& response) override {
    codes.push_back(code);
    sent = request.copyRange(0, request.size());
    outSize = response.size();
    if (refuse) throw std::runtime_error("refused");
    std::copy(reply.begin(), reply.begin() + std::min<std::size_t>(reply.size(), response.size()), response.begin());
    return returned;
  }
  // The driver's reply: count of the data after the completion code, netFn, completion code, data.
  void answer(std::uint8_t netFn, const std::vector<std::uint8_t>& codeAndData) {
    const std::size_t count = codeAndData.empty() ? 0 : codeAndData.size() - 1;
    reply = {static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8), netFn};
    reply.insert(reply.end(), codeAndData.begin(), codeAndData.end());
    returned = static_cast<std::uint32_t>(reply.size());
  }
  std::vector<std::uint32_t> codes;
  std::vector<std::uint8_t> sent, reply;
  std::uint64_t outSize = 0;
  std::uint32_t returned = 0;
  bool refuse = false;
};

// Answers (netFn, command) with the bytes set for it (completion code C1h when none are set).
class ScriptedTransport : public IPMI::Transport {
 public:
  using Key = std::pair<std::uint8_t, std::uint8_t>;
  std::vector<EventStatus> execute(std::uint8_t netFn, std::uint8_t command, const ByteBuffer& request,
                                   ByteBuffer& response) override {
    requests.push_back({netFn, command, request.copyRange(0, request.size())});
    if (onRequest) onRequest(netFn, command, request);
    std::vector<std::uint8_t> bytes = {0xC1};
    auto found = answers.find({netFn, command});
    if (found != answers.end()) bytes = found->second;
    std::copy(bytes.begin(), bytes.begin() + std::min<std::size_t>(bytes.size(), response.size()), response.begin());
    return {};
  }
  struct Request {
    std::uint8_t netFn, command;
    std::vector<std::uint8_t> data;
  };
  std::map<Key, std::vector<std::uint8_t>> answers;
  std::vector<Request> requests;
  std::function<void(std::uint8_t, std::uint8_t, const ByteBuffer&)> onRequest;
};

}  // namespace ipmitest
