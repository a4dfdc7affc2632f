#include "tc/thermal/xmc/fanregisters.h"

#include <algorithm>
#include <cstring>

#include "platform/mp/management_processor_layout.h"
#include "tc/thermal/base/hexformat.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/xmc/operations.h"

namespace Xmc {
namespace DWEK {

namespace {

namespace fan = dwek::fanRegisters;

constexpr int monitoringPolls = 8;
constexpr std::uint32_t monitoringPollPause = 500;

std::string named(std::uint8_t value, const char* one, const char* two) {
  const char* name = value == 1 ? one : value == 2 ? two : "unknown";
  return std::string(name) + " (" + Utility::toHexString(value, true) + ")";
}
std::string statusName(std::uint8_t status) {
  return named(status, "XMC_MONITORING_STATUS_RUNNING", "XMC_MONITORING_STATUS_STOPPED");
}
std::string commandName(std::uint8_t command) {
  return named(command, "XMC_MONITORING_START_COMMAND", "XMC_MONITORING_STOP_COMMAND");
}

}  // namespace

struct FanControllerRegistersHelper::Implementation {
  ChannelInterfaceMessenger& messenger;
  TimeOperations& timeOperations;
  OwningByteBuffer none{0, 0};

  // One exchange: the request header and its bytes out, the reply's data into `response`.
  void accessFanRegisters(std::uint16_t code, std::uint32_t address, const ByteBuffer& request, ByteBuffer& response) {
    const std::size_t n = request.size(), m = response.size();
    OwningByteBuffer requestBuffer(fan::requestHeaderSize + n, 0);
    std::uint8_t* out = requestBuffer.getArray();
    dwek::putHeader(out, static_cast<std::uint16_t>(fan::requestHeaderSize + n), 0, code);
    dwek::put16(out, fan::serviceOffset, fan::serviceType);
    out[fan::codeOffset] = static_cast<std::uint8_t>(code);
    dwek::put32(out, fan::addressOffset, address);
    dwek::put32(out, fan::transferOffset, static_cast<std::uint32_t>(std::max(n, m)));
    if (n) std::copy(request.begin(), request.end(), out + fan::requestHeaderSize);

    OwningByteBuffer responseBuffer(fan::replyDataOffset + m + fan::replyTrailerSize, 0);
    std::uint8_t* in = responseBuffer.getArray();
    dwek::putHeader(in, static_cast<std::uint16_t>(responseBuffer.size()), 0, 0);
    dwek::put16(in, fan::serviceOffset, fan::serviceType);
    dwek::put32(in, 12, static_cast<std::uint32_t>(m));
    {
      // Packets of two processes never interleave on the channel.
      const auto held = messenger.lockExchange();
      messenger.send(requestBuffer, true);
      messenger.receive(responseBuffer, true);
    }
    dbg::dumpStream(0) << "accessFanRegisters REQUESTBUFFER" << " (size " << requestBuffer.size() << "):\n"
                       << Utility::hexdump(requestBuffer.begin(), requestBuffer.end())
                       << "accessFanRegisters RESPONSEBUFFER" << " (size " << responseBuffer.size() << "):\n"
                       << Utility::hexdump(responseBuffer.begin(), responseBuffer.end()) << std::endl;
    if (m) std::copy(in + fan::replyDataOffset, in + fan::replyDataOffset + m, response.getArray());
  }

  std::uint8_t readStatusByte() {
    std::uint8_t status = 0;
    WrappingByteBuffer byte(&status, 1);
    accessFanRegisters(fan::readCommand, fan::monitoringStatusRegister, none, byte);
    dbg::dumpStream(0) << "FanControllerRegister read status byte: " << statusName(status) << std::endl;
    return status;
  }

  void writeCommandByte(std::uint8_t command) {
    dbg::dumpStream(0) << "FanControllerRegister set command byte: " << commandName(command) << std::endl;
    WrappingByteBuffer byte(&command, 1);
    accessFanRegisters(fan::writeCommand, fan::monitoringCommandRegister, byte, none);
  }

  // `always` writes the command even when the status already shows the wanted state.
  void setMonitoringState(std::uint8_t wanted, std::uint8_t command, bool always = false) {
    if (!always && (readStatusByte() & wanted)) return;
    writeCommandByte(command);
    for (int poll = 0; poll < monitoringPolls; ++poll) {
      timeOperations.sleep(monitoringPollPause);
      if (readStatusByte() & wanted) return;
    }
    throw err::HardwareAccessError("FanControllerRegistersHelper::setMonitoringState",
                                   "unable to set XMC monitoring to: " + statusName(wanted));
  }
};

FanControllerRegistersHelper::FanControllerRegistersHelper(ChannelInterfaceMessenger& messenger,
                                                           TimeOperations& timeOperations)
    : implementation(new Implementation{messenger, timeOperations}) {}

FanControllerRegistersHelper::~FanControllerRegistersHelper() = default;

void FanControllerRegistersHelper::readRegisters(std::uint32_t address, ByteBuffer& buffer) {
  implementation->setMonitoringState(fan::monitoringRunning, fan::startMonitoring);
  implementation->accessFanRegisters(fan::readCommand, address, implementation->none, buffer);
}

void FanControllerRegistersHelper::writeRegisters(std::uint32_t address, const ByteBuffer& buffer) {
  // Whatever ends the write, the processor is left monitoring its fans: on the way out through an
  // exception the restart is tried once more and its own failure logged, the first failure kept. The
  // start goes out even while the status still shows monitoring running: a stop that did not settle
  // within the polls may still be carried out, and only a later start undoes it.
  struct Restart {
    Implementation& helper;
    bool done = false;
    ~Restart() {
      if (done) return;
      try {
        helper.setMonitoringState(fan::monitoringRunning, fan::startMonitoring, true);
      } catch (const std::exception& failed) {
        dbg::traceCaught("void Xmc::DWEK::FanControllerRegistersHelper::writeRegisters(uint32_t, const ByteBuffer&)",
                         failed);
      }
    }
  } restart{*implementation};
  implementation->setMonitoringState(fan::monitoringStopped, fan::stopMonitoring);
  implementation->accessFanRegisters(fan::writeCommand, address, buffer, implementation->none);
  restart.done = true;
  implementation->setMonitoringState(fan::monitoringRunning, fan::startMonitoring);
}

}  // namespace DWEK

namespace FanControllerRegisters {

SetPWM_RegistersCommand::SetPWM_RegistersCommand(std::shared_ptr<DWEK::FanControllerRegistersHelper> helper,
                                                 bool enable)
    : helper(std::move(helper)), enable(enable) {
  if (!this->helper)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid FanControllerRegistersHelper pointer");
}

void SetPWM_RegistersCommand::change(FAN_PWM& entry, bool enable) {
  if (enable) {
    entry.status = static_cast<std::uint8_t>(entry.status | dwek::fanRegisters::pwmBlowout);
    const std::uint8_t difference = static_cast<std::uint8_t>(entry.max - entry.min);
    const auto lock = static_cast<std::uint8_t>(static_cast<unsigned>(entry.min + difference * 0.6f));
    entry.lock_speed = std::min(lock, entry.blowout_speed);
  } else {
    entry.status = static_cast<std::uint8_t>(entry.status & ~dwek::fanRegisters::pwmBlowout);
    entry.lock_speed = 0;
  }
}

std::vector<EventStatus> SetPWM_RegistersCommand::execute() {
  PWM_Block block{};
  WrappingByteBuffer bytes(block);
  helper->readRegisters(dwek::fanRegisters::pwmBlock, bytes);
  for (FAN_PWM& entry : block)
    if (entry.status & dwek::fanRegisters::pwmInUse) change(entry, enable);
  helper->writeRegisters(dwek::fanRegisters::pwmBlock, bytes);
  for (std::size_t i = 0; i < block.size(); ++i) {
    const FAN_PWM& e = block[i];
    if (!(e.status & dwek::fanRegisters::pwmInUse)) continue;
    dbg::traceStream(0) << "FanPWM(" << i << ")" << " status: " << unsigned(e.status) << ", out: " << unsigned(e.out)
                        << ", min: " << unsigned(e.min) << ", max: " << unsigned(e.max)
                        << ", blowout_speed: " << unsigned(e.blowout_speed) << ", lock_speed: " << unsigned(e.lock_speed)
                        << ", pct_blowout: " << unsigned(e.pct_blowout) << std::endl;
  }
  dataValid = true;
  return {};
}

}  // namespace FanControllerRegisters

// The facade's two blowout operations: the set-PWM command's status is theirs.
std::vector<EventStatus> Xmc_Operations::enableFanBlowout() {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    result = commandFactory->createSetPWM_RegistersCommand(true)->execute();
  });
}

std::vector<EventStatus> Xmc_Operations::disableFanBlowout() {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    result = commandFactory->createSetPWM_RegistersCommand(false)->execute();
  });
}

}  // namespace Xmc
