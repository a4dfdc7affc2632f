// Helpers of the management processor's tests and fuzz targets: time that never waits, a board without
// PCI functions, an EEPROM behind the channel that answers from an image; and, for the tests over the
// simulated management processor, the default machine's processor behind the simulated channel library
// (its controller and health driver too) and a command factory whose channel and polls do not wait, since
// the simulated processor answers at once and turns its monitoring after status reads, not after time.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/library.h"
#include "tc/thermal/ipmi/ipmitestsupport.h"
#include "tc/thermal/xmc/commandfactory.h"
#include "tc/thermal/xmc/operations.h"
#include "testsupport.h"
#include "vm/hardware/machine.h"
#include "vm/mp/managementprocessor.h"

namespace xmctest {

using Bytes = std::vector<std::uint8_t>;

class NoTime : public TimeOperations {
 public:
  void sleep(std::uint32_t) override {}
  std::shared_ptr<ElapsedTimer> createElapsedTimer() override { return std::make_shared<ElapsedTimer>(); }
  std::int64_t getCurrentPOSIX_Time() override { return 0; }
  std::string getCurrentTimeText() override { return ""; }
};

class NoPci : public PCI_Operations {
 public:
  std::vector<PCI::PCI_Header> getPCI_Headers(Filter) const override { return {}; }
  Optional<std::uint16_t> getSystemSlotID(const PCI::PCI_Header&) override { return {}; }
  boost::shared_ptr<PCI::PCI_ExpressCapability> getPCI_ExpressCapabilities(const PCI::PCI_Header&) const override {
    return {};
  }
  std::string getPCI_LocationText(const PCI::PCI_Header&) override { return ""; }
};

// An EEPROM behind the channel: each transaction reads from the offset its written bytes give (one byte,
// or two most significant first). The transactions listed in `failing` (counted from 0) fail on every try.
class EepromMessenger : public Xmc::ChannelInterfaceMessenger {
 public:
  explicit EepromMessenger(std::function<std::uint8_t(std::uint32_t)> image) : image(std::move(image)) {}
  void send(const ByteBuffer& packet, bool) override {
    const Bytes request(packet.begin(), packet.end());
    const std::uint8_t count = request[dwek::i2c::writeCountOffset];
    const Bytes written(request.begin() + dwek::i2c::dataOffset, request.begin() + dwek::i2c::dataOffset + count);
    // A retry (with a sequence of its own) repeats the transfer that just failed.
    const std::pair<Bytes, std::uint8_t> transfer{written, request[dwek::i2c::readCountOffset]};
    if (!lastFailed || transactions.empty() || transactions.back() != transfer) transactions.push_back(transfer);
    lastRequest = request;
  }
  void receive(ByteBuffer& packet, bool) override {
    std::fill(packet.begin(), packet.end(), 0);
    dwek::putHeader(packet.getArray(), dwek::i2c::packetSize, dwek::get16(lastRequest.data(), dwek::sequenceOffset),
                    dwek::i2c::command);
    const auto& [written, count] = transactions.back();
    lastFailed = failing.count(transactions.size() - 1) > 0;
    if (lastFailed) {
      dwek::put32(packet.getArray(), dwek::errorCodeOffset, 7);
      return;
    }
    const std::uint32_t offset = written.empty() ? 0 : written.size() == 1 ? written[0] : (written[0] << 8 | written[1]);
    for (std::uint8_t i = 0; i < count; ++i) packet.getArray()[dwek::i2c::dataOffset + i] = image(offset + i);
  }
  std::function<std::uint8_t(std::uint32_t)> image;
  std::set<std::size_t> failing;
  std::vector<std::pair<Bytes, std::uint8_t>> transactions;
  Bytes lastRequest;
  bool lastFailed = false;
};

class NoWaits : public CommonTimeOperations {
 public:
  void sleep(std::uint32_t milliseconds) override { sleeps.push_back(milliseconds); }
  std::vector<std::uint32_t> sleeps;
};

// The built default machine's processor, with the controller and health driver of `bmcDirectory`.
struct DefaultProcessor {
  testsupport::TempWriteDir writeDirectory{"thermalxmc"};
  ipmitest::BmcInPlace machine;
  explicit DefaultProcessor(const std::string& bmcDirectory = thermaltest::defaultMachineDirectory())
      : machine(bmcDirectory) {
    platform::registerStandInModule(dwek::channelLibraryName, platform::sim::channelLibrarySymbols());
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    const auto description = vm::MachineDescription::load(std::string(OSTREL_BIN_DIR) + "/machine");
    platform::setManagementProcessor(vm::loadManagementProcessor(*description));
  }
  ~DefaultProcessor() { platform::setManagementProcessor(nullptr); }
  DefaultProcessor(const DefaultProcessor&) = delete;
  DefaultProcessor& operator=(const DefaultProcessor&) = delete;
};

inline std::shared_ptr<Xmc::ChannelInterfaceMessenger> channel() {
  auto time = std::make_shared<NoWaits>();
  return std::make_shared<Xmc::ChannelInterfaceMessenger>(std::make_shared<Xmc::ChannelInterfaceConnection>(time), time);
}

inline std::shared_ptr<Xmc::CommandFactory> noWaits() {
  return std::make_shared<Xmc::CommandFactory>(std::make_shared<NoWaits>(), channel());
}

}  // namespace xmctest
