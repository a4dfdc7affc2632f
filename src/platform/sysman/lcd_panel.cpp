// The display module's LCD panel: the 16-bit port 18A0h gives the ready flag (bit 8) and the panel's
// status byte and takes the download's command words; a pulse low of the reset line (C52h bit 0 for a
// type 2 panel, 18B0h bit 1 for type 1) starts it afresh. A download is 05AAh, two header words 05xxh
// (answered 55h), 01AAh, the bytes as 05xxh and the last as 01xxh; the panel then keeps the image in the
// machine-state item `lcd-image` and reports its buttons pushed (F1h) `buttonsAfterMs` scaled
// milliseconds later. The panel's progress lives in the process that drives it.
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/machine/sim_devices.h"
#include "platform/os/clock.h"

namespace platform::sim {
namespace {

constexpr std::uint32_t statusPort = 0x18A0, type1ClearPort = 0x18A8, type1ResetPort = 0x18B0, type2ResetPort = 0xC52;
constexpr std::uint32_t readyBit = 0x0100;
constexpr std::uint8_t acknowledged = 0x55, buttonsPushed = 0xF1;
const char* const imageItem = "lcd-image";

enum class Phase { idle, header, acknowledged, loading, loaded };

struct PanelState {
  const MachineHardware* machine = nullptr;  // the machine this state belongs to
  Phase phase = Phase::idle;
  std::vector<std::uint8_t> image;
  unsigned words = 0;  // written since the last reset
  std::uint64_t loadedAt = 0;
  std::uint8_t type1Line = 0x02, type2Line = 0x01;
};

std::mutex& panelMutex() {
  static std::mutex m;
  return m;
}
PanelState& panelState() {
  static PanelState state;
  return state;
}

// The state of the machine's panel, started afresh when the machine changed.
PanelState& stateFor(const MachineHardware& machine) {
  PanelState& state = panelState();
  if (state.machine != &machine) {
    state = PanelState();
    state.machine = &machine;
  }
  return state;
}

void reset(PanelState& state) {
  state.phase = Phase::idle;
  state.image.clear();
  state.words = 0;
}

bool ready(const MachineHardware::LcdPanel& panel, const PanelState& state) {
  if (panel.fault == "neverReady") return false;
  return !(panel.fault == "readyLostAfter" && state.words >= panel.readyLostAfter);
}

std::uint8_t statusByte(const MachineHardware::LcdPanel& panel, const PanelState& state) {
  if (state.phase == Phase::acknowledged) return panel.fault == "ack" ? panel.ackByte : acknowledged;
  if (state.phase == Phase::loaded && panel.buttonsAfterMs >= 0 &&
      scaledCountMs() - state.loadedAt >= static_cast<std::uint64_t>(panel.buttonsAfterMs))
    return buttonsPushed;
  return 0;
}

void writeWord(PanelState& state, std::uint32_t word) {
  ++state.words;
  const std::uint32_t command = word & 0xFF00;
  const auto byte = static_cast<std::uint8_t>(word);
  switch (state.phase) {
    case Phase::idle:
      if (word == 0x05AA) state.phase = Phase::header;
      break;
    case Phase::header:
      if (command != 0x0500) break;
      state.image.push_back(byte);
      if (state.image.size() == 2) state.phase = Phase::acknowledged;
      break;
    case Phase::acknowledged:
      if (word == 0x01AA) state.phase = Phase::loading;
      break;
    case Phase::loading:
      if (command == 0x0500) {
        state.image.push_back(byte);
      } else if (command == 0x0100) {
        state.image.push_back(byte);
        state.phase = Phase::loaded;
        state.loadedAt = scaledCountMs();
        const std::string bytes(state.image.begin(), state.image.end());
        updateMachineState(currentWriteDirectory(), imageItem, [&](std::string& content, bool) {
          content = bytes;
          return true;
        });
      }
      break;
    case Phase::loaded:
      break;
  }
}

}  // namespace

bool lcdPanelRead(const MachineHardware& machine, std::uint32_t port, std::uint32_t& value) {
  const MachineHardware::LcdPanel panel = machine.lcdPanel();
  if (!panel.present) return false;
  std::lock_guard<std::mutex> guard(panelMutex());
  PanelState& state = stateFor(machine);
  switch (port) {
    case statusPort: value = (ready(panel, state) ? readyBit : 0) | statusByte(panel, state); return true;
    case type1ResetPort: value = state.type1Line; return true;
    case type2ResetPort: value = state.type2Line; return true;
    case type1ClearPort: value = 0; return true;
    default: return false;
  }
}

bool lcdPanelWrite(const MachineHardware& machine, std::uint32_t port, std::uint32_t value) {
  const MachineHardware::LcdPanel panel = machine.lcdPanel();
  if (!panel.present) return false;
  std::lock_guard<std::mutex> guard(panelMutex());
  PanelState& state = stateFor(machine);
  const auto byte = static_cast<std::uint8_t>(value);
  switch (port) {
    case statusPort: writeWord(state, value & 0xFFFF); return true;
    case type1ResetPort:
      // The line's rising edge ends the reset pulse.
      if (panel.type == 1 && !(state.type1Line & 0x02) && (byte & 0x02)) reset(state);
      state.type1Line = byte;
      return true;
    case type2ResetPort:
      if (panel.type == 2 && !(state.type2Line & 0x01) && (byte & 0x01)) reset(state);
      state.type2Line = byte;
      return true;
    case type1ClearPort: return true;
    default: return false;
  }
}

namespace detail {
unsigned lcdPanelWordsForTests() {
  std::lock_guard<std::mutex> guard(panelMutex());
  return panelState().words;
}
}  // namespace detail

}  // namespace platform::sim
