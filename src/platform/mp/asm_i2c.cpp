// The older system-management chip's I2C engine (platform/mp/asm_i2c_layout.h), answered at the ports of
// the management processor's function that the description marks `asmEngine`: a data register, a
// control register that starts, repeats and stops transfers and reads back as the status, the bus
// multiplexer, and the chip registers its reset writes. Slaves that are not there leave the acknowledge
// bit set. The transfer's state is the process's; what slaves were written is machine state
// ("i2c-slaves"), shared with the hub's SMBus host (machine_hardware.cpp).
#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/machine/machine.h"
#include "platform/machine/sim_devices.h"
#include "platform/mp/asm_i2c_layout.h"

namespace platform::sim {
namespace {

constexpr const char* slavesItem = "i2c-slaves";

// "host select address offset value" lines, in hexadecimal.
std::string slaveKey(std::uint32_t host, std::uint8_t select, std::uint8_t address, std::uint8_t offset) {
  char text[48];
  std::snprintf(text, sizeof text, "%x %x %x %x", host, select, address, offset);
  return text;
}

std::map<std::string, std::uint8_t> writtenBytes(const std::string& content) {
  std::map<std::string, std::uint8_t> bytes;
  std::istringstream lines(content);
  unsigned host = 0, select = 0, address = 0, offset = 0, value = 0;
  std::string line;
  while (std::getline(lines, line))
    if (std::sscanf(line.c_str(), "%x %x %x %x %x", &host, &select, &address, &offset, &value) == 5 && value <= 0xFF)
      bytes[slaveKey(host, static_cast<std::uint8_t>(select), static_cast<std::uint8_t>(address),
                     static_cast<std::uint8_t>(offset))] = static_cast<std::uint8_t>(value);
  return bytes;
}

struct Engine {
  std::uint8_t data = 0;
  std::uint8_t status = asmi2c::busFree;
  std::uint8_t mux = 0;
  std::map<std::uint32_t, std::uint8_t> chip;
  // The transfer: a slave addressed (null: none answered), its direction, whether the next byte written
  // is the register offset, and whether the next data read starts a reception.
  int slave = -1;
  bool reading = false;
  bool offsetNext = false;
  bool receive = false;
  // A repeated START waits for the address byte to be written.
  bool repeatPending = false;
  std::uint8_t pointer = 0;
};

std::mutex& engineMutex() {
  static std::mutex m;
  return m;
}
std::map<std::uint32_t, Engine>& engines() {
  static std::map<std::uint32_t, Engine> e;
  return e;
}

int addressed(const MachineHardware::AsmEngine& engine, const Engine& state, std::uint8_t address) {
  for (std::size_t k = 0; k < engine.slaves.size(); ++k)
    if (engine.slaves[k].address == (address & 0xFE) && engine.slaves[k].select == (state.mux & engine.muxMask))
      return static_cast<int>(k);
  return -1;
}

bool listening(const MachineHardware::AsmEngine& engine, const Engine& state) {
  return state.slave >= 0 && static_cast<std::size_t>(state.slave) < engine.slaves.size() &&
         !(state.status & asmi2c::busFree);
}

// The address byte in the data register goes out: the slave acknowledges or the bit stays set.
void sendAddress(const MachineHardware::AsmEngine& engine, Engine& state) {
  state.slave = addressed(engine, state, state.data);
  state.reading = (state.data & 1) != 0;
  state.offsetNext = !state.reading;
  state.receive = state.reading;
  state.status = static_cast<std::uint8_t>(state.slave >= 0 ? 0 : asmi2c::notAcknowledged);
}

}  // namespace

std::uint8_t readI2cSlave(std::uint32_t host, const MachineHardware::I2cSlave& slave, std::uint8_t offset) {
  std::string content;
  if (readMachineState(currentWriteDirectory(), slavesItem, content)) {
    const auto written = writtenBytes(content);
    auto it = written.find(slaveKey(host, slave.select, slave.address, offset));
    if (it != written.end()) return it->second;
  }
  return offset < slave.bytes.size() ? slave.bytes[offset] : 0xFF;
}

void writeI2cSlave(std::uint32_t host, const MachineHardware::I2cSlave& slave, std::uint8_t offset,
                   std::uint8_t value) {
  updateMachineState(currentWriteDirectory(), slavesItem, [&](std::string& content, bool) {
    auto written = writtenBytes(content);
    written[slaveKey(host, slave.select, slave.address, offset)] = value;
    content.clear();
    char value[8];
    for (const auto& [key, byte] : written) {
      std::snprintf(value, sizeof value, " %x\n", byte);
      content += key + value;
    }
    return true;
  });
}

const MachineHardware::AsmEngine* asmEngineAt(const MachineHardware& hardware, std::uint32_t port) {
  for (const MachineHardware::AsmEngine& e : hardware.asmEngines())
    if (port >= e.base && port < e.base + asmi2c::range) return &e;
  return nullptr;
}

std::uint8_t asmEngineRead(const MachineHardware::AsmEngine& engine, std::uint32_t offset) {
  std::lock_guard<std::mutex> guard(engineMutex());
  Engine& state = engines()[engine.base];
  if (offset == engine.muxOffset) return state.mux;
  if (offset == asmi2c::controlRegister) {
    std::uint8_t status = state.status;
    if (engine.stuckBusy) status = static_cast<std::uint8_t>(status & ~asmi2c::busFree);
    return status;
  }
  if (offset == asmi2c::dataRegister) {
    const std::uint8_t value = state.data;
    // In a read, a read of the data register starts the next reception.
    if (state.receive && listening(engine, state)) {
      if (engine.slow) {
        state.status = static_cast<std::uint8_t>(state.status | asmi2c::pending);
      } else {
        state.data = readI2cSlave(engine.base, engine.slaves[static_cast<std::size_t>(state.slave)], state.pointer++);
      }
      state.receive = false;
    }
    return value;
  }
  auto it = state.chip.find(offset);
  return it == state.chip.end() ? 0 : it->second;
}

void asmEngineWrite(const MachineHardware::AsmEngine& engine, std::uint32_t offset, std::uint8_t value) {
  std::lock_guard<std::mutex> guard(engineMutex());
  Engine& state = engines()[engine.base];
  if (offset == engine.muxOffset) {
    state.mux = value;
    return;
  }
  if (offset == asmi2c::dataRegister) {
    state.data = value;
    if (state.repeatPending) {
      state.repeatPending = false;
      sendAddress(engine, state);
      return;
    }
    // A byte written while a slave listens goes out: the register offset first, then data.
    if (!state.reading && listening(engine, state)) {
      if (state.offsetNext) {
        state.pointer = value;
        state.offsetNext = false;
      } else {
        writeI2cSlave(engine.base, engine.slaves[static_cast<std::size_t>(state.slave)], state.pointer++, value);
      }
    }
    return;
  }
  if (offset != asmi2c::controlRegister) {
    state.chip[offset] = value;
    return;
  }
  switch (value) {
    case asmi2c::start:
      sendAddress(engine, state);
      break;
    case asmi2c::repeatedStart:
      state.repeatPending = true;
      break;
    case asmi2c::stop:
    case asmi2c::stopPending:
      state.slave = -1;
      state.receive = false;
      state.repeatPending = false;
      state.status = static_cast<std::uint8_t>((state.status & asmi2c::notAcknowledged) | asmi2c::busFree);
      break;
    case asmi2c::idle:
      state.status = static_cast<std::uint8_t>(state.status & (asmi2c::busFree | asmi2c::pending));
      break;
    default:
      // The reset's register selections and "do not acknowledge" change no status.
      break;
  }
}

namespace detail {
void resetI2cEnginesForTests() {
  {
    std::lock_guard<std::mutex> guard(engineMutex());
    engines().clear();
  }
  resetHubHostsForTests();
}
}  // namespace detail

}  // namespace platform::sim
