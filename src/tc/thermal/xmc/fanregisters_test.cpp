// The fan controller's registers: the packets, the monitoring state the helper brings the processor to
// (and leaves it in when a write fails), the blowout change of the PWM entries, and blowout on and off on
// the default machine's simulated processor.
#include "tc/thermal/xmc/fanregisters.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>

#include "platform/machine/device.h"
#include "platform/sysman/health_driver_layout.h"
#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/xmc/operations.h"
#include "tc/thermal/xmc/xmctestsupport.h"

namespace {

namespace fan = dwek::fanRegisters;
using Bytes = std::vector<std::uint8_t>;
using Xmc::FanControllerRegisters::FAN_PWM;
using Xmc::FanControllerRegisters::SetPWM_RegistersCommand;

using SleepLog = xmctest::NoWaits;

// A fan controller behind a messenger: its memory, a monitoring state that a command byte turns after
// `settle` status reads (never, when negative), and every request it was sent.
class ControllerMessenger : public Xmc::ChannelInterfaceMessenger {
 public:
  explicit ControllerMessenger(std::shared_ptr<TimeOperations> time)
      : ChannelInterfaceMessenger(std::make_shared<Xmc::ChannelInterfaceConnection>(time), time) {}
  void send(const ByteBuffer& packet, bool) override {
    sent.emplace_back(packet.begin(), packet.end());
    const Bytes& q = sent.back();
    const std::uint32_t address = dwek::get32(q.data(), fan::addressOffset);
    if (dwek::get16(q.data(), dwek::commandOffset) != fan::writeCommand) return;
    if (address == fan::monitoringCommandRegister) {
      commands.push_back(q[fan::requestHeaderSize]);
      pending = q[fan::requestHeaderSize];
      pollsLeft = settle;
      return;
    }
    if (failWrites) throw std::runtime_error("channel lost");
    writtenWhileRunning = writtenWhileRunning || state == fan::monitoringRunning;
    for (std::size_t i = fan::requestHeaderSize; i < q.size(); ++i) memory[address + i - fan::requestHeaderSize] = q[i];
  }
  void receive(ByteBuffer& packet, bool) override {
    const Bytes& q = sent.back();
    if (dwek::get16(q.data(), dwek::commandOffset) != fan::readCommand) return;
    const std::uint32_t address = dwek::get32(q.data(), fan::addressOffset);
    const std::uint32_t count = dwek::get32(q.data(), fan::transferOffset);
    for (std::uint32_t i = 0; i < count; ++i) {
      std::uint8_t byte = memory[address + i];
      if (address + i == fan::monitoringStatusRegister) {
        if (pending && pollsLeft >= 0 && pollsLeft-- == 0) {
          state = pending;
          pending = 0;
        }
        byte = state;
      }
      packet[fan::replyDataOffset + i] = byte;
    }
  }
  // The state once the last command took effect, however long it takes.
  std::uint8_t settled() const { return pending && pollsLeft >= 0 ? pending : state; }
  std::map<std::uint32_t, std::uint8_t> memory;
  std::uint8_t state = fan::monitoringRunning;
  std::uint8_t pending = 0;
  int settle = 0, pollsLeft = 0;
  bool failWrites = false, writtenWhileRunning = false;
  std::vector<Bytes> sent;
  std::vector<std::uint8_t> commands;
};

struct Controller {
  std::shared_ptr<SleepLog> time = std::make_shared<SleepLog>();
  std::shared_ptr<ControllerMessenger> messenger = std::make_shared<ControllerMessenger>(time);
  Xmc::CommandFactory factory{time, messenger, 1};
};

FAN_PWM entry(std::uint8_t min, std::uint8_t max, std::uint8_t blowout, std::uint8_t status, std::uint8_t lock = 0) {
  FAN_PWM e{};
  e.min = min;
  e.max = max;
  e.blowout_speed = blowout;
  e.status = status;
  e.lock_speed = lock;
  return e;
}

}  // namespace

TEST(FanControllerRegistersTest, ARegisterReadIsOnePacketOfTheLayout) {
  Controller c;
  c.messenger->memory[0x1D20] = 0xAB;
  std::uint8_t byte = 0;
  WrappingByteBuffer buffer(&byte, 1);
  c.factory.createFanControllerRegistersHelper()->readRegisters(0x1D20, buffer);
  EXPECT_EQ(byte, 0xAB);
  // Monitoring already runs: one status read, then the read itself; no command written.
  ASSERT_EQ(c.messenger->sent.size(), 2u);
  EXPECT_EQ(c.messenger->sent[1], (Bytes{0x14, 0, 0, 0, 0x40, 0, 0x10, 0, 0x40, 0, 0, 0, 0x20, 0x1D, 0, 0, 1, 0, 0, 0}));
  EXPECT_TRUE(c.messenger->commands.empty());
}

TEST(FanControllerRegistersTest, MonitoringIsBroughtToTheNeededStateWithinEightPolls) {
  struct Case {
    const char* name;
    int settle;
    bool write;
    std::vector<std::uint8_t> commands;
    std::size_t sleeps;
    const char* failure;
    std::uint8_t settled;
  };
  const char* const notStopped = "unable to set XMC monitoring to: XMC_MONITORING_STATUS_STOPPED (0x02)";
  const Case cases[] = {
      {"stops at the first poll", 0, true, {2, 1}, 2, "", fan::monitoringRunning},
      // Stopping and starting again each take eight polls.
      {"stops at the eighth", 7, true, {2, 1}, 16, "", fan::monitoringRunning},
      // The stop may still be carried out, so the way out starts monitoring again although it still runs.
      {"never stops", -1, true, {2, 1}, 9, notStopped, fan::monitoringRunning},
      // The stop takes effect once the helper gave up: without the start after it the fans would be left
      // unmonitored.
      {"stops only after the eight polls", 9, true, {2, 1}, 9, notStopped, fan::monitoringRunning},
      {"never starts", -1, false, {1}, 8, "unable to set XMC monitoring to: XMC_MONITORING_STATUS_RUNNING (0x01)",
       fan::monitoringStopped},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Controller c;
    c.messenger->settle = k.settle;
    if (!k.write) c.messenger->state = fan::monitoringStopped;
    std::uint8_t bytes[2] = {5, 6};
    WrappingByteBuffer buffer(bytes, 2);
    std::string failure;
    try {
      auto helper = c.factory.createFanControllerRegistersHelper();
      if (k.write) helper->writeRegisters(0x1D20, buffer);
      else helper->readRegisters(0x1D20, buffer);
    } catch (const err::HardwareAccessError& e) {
      failure = e.getMessage();
    }
    EXPECT_EQ(failure, k.failure);
    EXPECT_EQ(c.messenger->commands, k.commands);
    EXPECT_EQ(c.time->sleeps, std::vector<std::uint32_t>(k.sleeps, 500));
    EXPECT_FALSE(c.messenger->writtenWhileRunning);
    EXPECT_EQ(c.messenger->settled(), k.settled);
  }
}

// A write that fails on the channel leaves the processor monitoring its fans again, and its own failure
// is what the caller gets.
TEST(FanControllerRegistersTest, AFailedWriteStillStartsMonitoringAgain) {
  Controller c;
  c.messenger->failWrites = true;
  std::uint8_t byte = 1;
  WrappingByteBuffer buffer(&byte, 1);
  EXPECT_THROW(c.factory.createFanControllerRegistersHelper()->writeRegisters(0x1D20, buffer), std::runtime_error);
  EXPECT_EQ(c.messenger->commands, (std::vector<std::uint8_t>{fan::stopMonitoring, fan::startMonitoring}));
  EXPECT_EQ(c.messenger->state, fan::monitoringRunning);
}

TEST(FanControllerRegistersTest, BlowoutChangesTheEntriesInUseOnly) {
  struct Case {
    const char* name;
    FAN_PWM before;
    bool enable;
    std::uint8_t status, lock;
  };
  const Case cases[] = {
      {"below the blowout speed", entry(30, 100, 90, 0x01), true, 0x21, 72},
      {"capped at the blowout speed", entry(30, 100, 50, 0x01), true, 0x21, 50},
      // 10 - 200 wraps to 66: 200 + 39.6 is 239.
      {"max below min wraps", entry(200, 10, 255, 0x01), true, 0x21, 239},
      {"off", entry(30, 100, 90, 0x23, 72), false, 0x03, 0},
      {"not in use", entry(30, 100, 90, 0x20, 17), true, 0x20, 17},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Controller c;
    Xmc::FanControllerRegisters::PWM_Block block{};
    block[3] = k.before;
    block[3].bytes0[0] = 0x5A;
    block[3].pct_blowout = 100;
    const auto* raw = reinterpret_cast<const std::uint8_t*>(&block);
    for (std::size_t i = 0; i < sizeof block; ++i) c.messenger->memory[fan::pwmBlock + i] = raw[i];
    EXPECT_TRUE(c.factory.createSetPWM_RegistersCommand(k.enable)->execute().empty());
    const std::uint32_t at = fan::pwmBlock + 3 * 32;
    EXPECT_EQ(c.messenger->memory[at + 21], k.status);
    EXPECT_EQ(c.messenger->memory[at + 23], k.lock);
    EXPECT_EQ(c.messenger->memory[at + 0], 0x5A);
    EXPECT_EQ(c.messenger->memory[at + 24], 100);
    EXPECT_EQ(c.messenger->memory[at + 17], k.before.min);
    // The whole block went back, with monitoring stopped, and monitoring runs again.
    EXPECT_FALSE(c.messenger->writtenWhileRunning);
    EXPECT_EQ(c.messenger->state, fan::monitoringRunning);
  }
}

namespace {

using xmctest::channel;
using xmctest::DefaultProcessor;
using xmctest::noWaits;

Bytes readBlock(Xmc::CommandFactory& factory) {
  Bytes block(fan::pwmEntries * fan::pwmEntrySize);
  WrappingByteBuffer buffer(block.data(), block.size());
  factory.createFanControllerRegistersHelper()->readRegisters(fan::pwmBlock, buffer);
  return block;
}

// One raw register exchange on the channel, without bringing monitoring to a state first: the reply's data.
Bytes rawExchange(std::uint16_t code, std::uint32_t address, const Bytes& data, std::size_t replyCount) {
  Bytes request(fan::requestHeaderSize, 0);
  dwek::putHeader(request.data(), static_cast<std::uint16_t>(fan::requestHeaderSize + data.size()), 0, code);
  dwek::put16(request.data(), fan::serviceOffset, fan::serviceType);
  request[fan::codeOffset] = static_cast<std::uint8_t>(code);
  dwek::put32(request.data(), fan::addressOffset, address);
  dwek::put32(request.data(), fan::transferOffset, static_cast<std::uint32_t>(std::max(data.size(), replyCount)));
  request.insert(request.end(), data.begin(), data.end());
  const auto messenger = channel();
  WrappingByteBuffer out(request.data(), request.size());
  messenger->send(out, true);
  Bytes reply(fan::replyDataOffset + replyCount + fan::replyTrailerSize, 0);
  WrappingByteBuffer in(reply.data(), reply.size());
  messenger->receive(in, true);
  return Bytes(reply.begin() + fan::replyDataOffset, reply.begin() + fan::replyDataOffset + replyCount);
}

// The speed type the health driver reports for the first fan (1 normal, 2 high) and its percentage.
std::pair<int, int> healthFanSpeed() {
  int error = 0;
  auto device = platform::openDevice(healthdriver::deviceName, &error);
  if (!device) return {-1, error};
  healthdriver::DtPacket packet{};
  packet.code = healthdriver::dtFanBasic;
  packet.size = 9;
  packet.bytes[0] = 1;
  std::uint8_t out[2 + 9] = {};
  if (device->control(healthdriver::ioctlDataTable, &packet, sizeof packet, out, sizeof out, nullptr) != 0) return {-1, 0};
  return {out[2 + 6], out[2 + 8]};
}

// The embedded health report, asked with the default machine's read account.
std::string healthReport() {
  return platform::sim::scriptAnswerBody(
      "<QRBCL VERSION='2.0'><LOGIN USER_LOGIN='adminname' PASSWORD='zenthorb'><SERVER_INFO MODE='read'>"
      "<GET_EMBEDDED_HEALTH/></SERVER_INFO></LOGIN></QRBCL>");
}

// Whether the management processor's embedded health report shows every fan at full speed.
bool reportShowsFullSpeed() {
  const std::string report = healthReport();
  return report.find("<SPEED VALUE=\"100\"") != std::string::npos &&
         report.find("<SPEED VALUE=\"41\"") == std::string::npos;
}

std::uint8_t monitoringStatus() { return rawExchange(fan::readCommand, fan::monitoringStatusRegister, {}, 1)[0]; }

}  // namespace

// Blowout on and off through the facade on the simulated processor: the fans show at blowout while it is
// on, the PWM block is byte for byte what it was afterwards, and the processor monitors its fans again.
TEST(FanControllerRegistersTest, BlowoutOnAndOffLeavesTheDefaultMachinesBlockAsItWas) {
  DefaultProcessor processor;
  auto factory = noWaits();
  const Bytes before = readBlock(*factory);
  ASSERT_EQ(before[21], 0x01);
  ASSERT_EQ(before[32 + 21], 0x03);
  EXPECT_FALSE(platform::sim::fansAtBlowout());
  EXPECT_EQ(healthFanSpeed().first, 1);
  EXPECT_NE(healthReport().find("<SPEED VALUE=\"41\""), std::string::npos) << healthReport();
  EXPECT_FALSE(reportShowsFullSpeed());

  Xmc::Xmc_OperationsFactory operationsFactory(factory, std::make_shared<PCI_OperationsFactory>(),
                                               std::make_shared<CommonTimeOperations>());
  const auto operations = operationsFactory.create();
  EXPECT_TRUE(operations->enableFanBlowout().empty());
  const Bytes on = readBlock(*factory);
  EXPECT_EQ(on[21], 0x21);
  EXPECT_EQ(on[23], 72);
  EXPECT_EQ(on[32 + 21], 0x23);
  EXPECT_EQ(on[32 + 23], 50);
  // Entry 2 is not in use: as described.
  EXPECT_TRUE(std::equal(before.begin() + 64, before.end(), on.begin() + 64));
  EXPECT_TRUE(platform::sim::fansAtBlowout());
  EXPECT_EQ(healthFanSpeed(), std::make_pair(2, 100));
  EXPECT_TRUE(reportShowsFullSpeed()) << healthReport();
  EXPECT_EQ(monitoringStatus(), fan::monitoringRunning);

  EXPECT_TRUE(operations->disableFanBlowout().empty());
  EXPECT_EQ(readBlock(*factory), before);
  EXPECT_FALSE(platform::sim::fansAtBlowout());
  EXPECT_EQ(healthFanSpeed().first, 1);
  EXPECT_FALSE(reportShowsFullSpeed());
  EXPECT_EQ(monitoringStatus(), fan::monitoringRunning);
}

// A reply too late for its request is not taken for the next one's: after a blowout whose first status
// read got no reply, switching blowout off reads the block itself, not the status reply owed before it,
// and leaves the block as it was instead of writing that reply's bytes over it.
TEST(FanControllerRegistersTest, AReplyTooLateForItsRequestIsNotTakenForTheNext) {
  DefaultProcessor processor;
  // Entry 0's first byte then shares no bit with a stopped status, as a status read's reply would not.
  auto description = std::make_shared<platform::ManagementProcessorDescription>(*platform::managementProcessor());
  description->gustbell.memory[fan::pwmBlock] = 0x00;
  platform::setManagementProcessor(description);
  const Bytes before = readBlock(*noWaits());
  ASSERT_EQ(before[21], 0x01);

  auto late = std::make_shared<platform::ManagementProcessorDescription>(*description);
  // Every try of the first receive finds nothing, its reply left waiting on the channel.
  late->fifoEmpty = 10;
  platform::setManagementProcessor(late);
  Xmc::Xmc_OperationsFactory operationsFactory(noWaits(), std::make_shared<PCI_OperationsFactory>(),
                                               std::make_shared<CommonTimeOperations>());
  const auto operations = operationsFactory.create();
  EXPECT_TRUE(containsFailure(operations->enableFanBlowout()));
  EXPECT_TRUE(operations->disableFanBlowout().empty());
  EXPECT_EQ(readBlock(*noWaits()), before);
  EXPECT_FALSE(platform::sim::fansAtBlowout());
  EXPECT_EQ(monitoringStatus(), fan::monitoringRunning);
}

// The processor itself refuses a PWM write while its monitoring runs: the entries stay as they were.
TEST(FanControllerRegistersTest, TheSimulatedProcessorRefusesPwmWritesWhileMonitoring) {
  DefaultProcessor processor;
  auto factory = noWaits();
  const Bytes before = readBlock(*factory);
  rawExchange(fan::writeCommand, fan::pwmBlock + fan::pwmStatusOffset, {0x21}, 0);
  EXPECT_EQ(readBlock(*factory), before);
  EXPECT_FALSE(platform::sim::fansAtBlowout());
}
