// The fan controller's registers, which the management processor reads and writes on the system's
// behalf, and the command that switches fan blowout on and off in its 16 fan PWM entries. Registers are
// written only while the processor's own fan monitoring is stopped, and monitoring runs again on every
// way out of a write, a failed one included.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include <boost/array.hpp>

#include "tc/thermal/base/bytebuffer.h"
#include "tc/thermal/os/timeoperations.h"
#include "tc/thermal/xmc/channel.h"
#include "tc/thermal/xmc/command.h"

namespace Xmc {
namespace DWEK {

class FanControllerRegistersHelper {
 public:
  // Both belong to the command factory, which outlives the helpers it makes.
  FanControllerRegistersHelper(ChannelInterfaceMessenger& messenger, TimeOperations& timeOperations);
  FanControllerRegistersHelper(const FanControllerRegistersHelper&) = delete;
  FanControllerRegistersHelper& operator=(const FanControllerRegistersHelper&) = delete;
  virtual ~FanControllerRegistersHelper();

  // With monitoring running (started if it is not), as many bytes as the buffer holds.
  virtual void readRegisters(std::uint32_t address, ByteBuffer& buffer);
  // Every byte of the buffer, with monitoring stopped; err::HardwareAccessError when monitoring does not
  // reach a state within eight polls 500 ms apart.
  virtual void writeRegisters(std::uint32_t address, const ByteBuffer& buffer);

 private:
  struct Implementation;
  std::unique_ptr<Implementation> implementation;
};

}  // namespace DWEK

namespace FanControllerRegisters {

// One entry of the PWM register block; the bytes not named are written back as read.
struct FAN_PWM {
  std::uint8_t bytes0[16];
  std::uint8_t out;
  std::uint8_t min;
  std::uint8_t max;
  std::uint8_t byte19;
  std::uint8_t blowout_speed;
  std::uint8_t status;
  std::uint8_t byte22;
  std::uint8_t lock_speed;
  std::uint8_t pct_blowout;
  std::uint8_t bytes25[7];
};
static_assert(sizeof(FAN_PWM) == 32, "a PWM entry is 32 bytes");
using PWM_Block = boost::array<FAN_PWM, 16>;

// Blowout on: every entry in use (status bit 0) gets status bit 5 and the lock speed min + 0.6 x
// (max - min), at most its blowout speed. Off: bit 5 cleared and the lock speed 0. Runs once.
class SetPWM_RegistersCommand : public Xmc_Command {
 public:
  SetPWM_RegistersCommand(std::shared_ptr<DWEK::FanControllerRegistersHelper> helper, bool enable);
  std::vector<EventStatus> execute() override;

  // The change of one entry, as execute makes it.
  static void change(FAN_PWM& entry, bool enable);

 private:
  std::shared_ptr<DWEK::FanControllerRegistersHelper> helper;
  bool enable;
};

}  // namespace FanControllerRegisters
}  // namespace Xmc
