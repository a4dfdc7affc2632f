// The Super I/O: writing 55h to the index port 2Eh enters its configuration mode and AAh leaves it;
// meanwhile 2Eh selects a register and 2Fh reads or writes it (07h the logical device, 20h the chip id,
// 60h/61h the base of the selected device; logical device 8 is the hardware monitor). Outside the
// configuration mode 2Fh reads FFh and takes nothing. The hardware monitor is an index/data pair at its
// base: the register written to the base is read or written at base + 1. The mode, the selections and
// every byte written are the machine-state item `superio`, so the next process sees what this one left.
// A described high limit below its temperature sets the sensor's interrupt status bit.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/machine/keyed_state.h"
#include "platform/machine/machine_hardware.h"
#include "platform/machine/sim_devices.h"

namespace platform::sim {
namespace {

constexpr std::uint32_t indexPort = 0x2E, dataPort = 0x2F;
constexpr std::uint8_t enterKey = 0x55, exitKey = 0xAA;
constexpr std::uint8_t regLogicalDevice = 0x07, regChipId = 0x20, regBaseHigh = 0x60, regBaseLow = 0x61;
constexpr std::uint8_t monitorDevice = 8;

KeyedStateItem& state() {
  static KeyedStateItem item("superio");
  return item;
}

std::string hex(unsigned value) {
  char text[12];
  std::snprintf(text, sizeof text, "%02x", value & 0xFFu);
  return text;
}

int stored(const std::string& key) {
  const std::string value = state().value(key);
  return value.empty() ? -1 : static_cast<int>(std::strtoul(value.c_str(), nullptr, 16));
}

void store(const std::string& key, unsigned value) { state().write({{key, hex(value & 0xFF)}}); }

bool inConfiguration() { return state().value("mode") == "config"; }

std::uint8_t configurationRead(const MachineHardware::SuperIo& chip) {
  if (!inConfiguration()) return 0xFF;
  const int index = stored("index"), device = stored("ldn");
  if (index == regLogicalDevice) return static_cast<std::uint8_t>(device < 0 ? 0 : device);
  if (index == regChipId) return chip.chipId;
  if (device == monitorDevice && index == regBaseHigh) return static_cast<std::uint8_t>(chip.hwmBase >> 8);
  if (device == monitorDevice && index == regBaseLow) return static_cast<std::uint8_t>(chip.hwmBase & 0xFF);
  if (index < 0) return 0xFF;
  const int written = stored("cfg-" + hex(static_cast<unsigned>(device < 0 ? 0 : device)) + "-" + hex(static_cast<unsigned>(index)));
  return static_cast<std::uint8_t>(written < 0 ? 0xFF : written);
}

std::uint8_t monitorRegister(const MachineHardware::SuperIo& chip, std::uint8_t index) {
  const int written = stored("hwm-" + hex(index));
  if (written >= 0) return static_cast<std::uint8_t>(written);
  const auto described = chip.registers.find(index);
  return described == chip.registers.end() ? 0 : described->second;
}

// The monitor's nine sensors: temperature and high-limit registers, and the interrupt status bit that
// a limit below the temperature sets.
struct Sensor {
  std::uint8_t temperature, limit, status, bit;
};
constexpr Sensor sensors[] = {{0x25, 0x4F, 0x41, 0x10}, {0x26, 0x51, 0x41, 0x40}, {0x27, 0x53, 0x74, 0x04},
                              {0x80, 0x8F, 0x74, 0x08}, {0x81, 0x91, 0x74, 0x10}, {0x82, 0x93, 0x41, 0x01},
                              {0x83, 0x95, 0x41, 0x02}, {0x84, 0x97, 0x41, 0x04}, {0x85, 0x99, 0x41, 0x08}};

// Only a limit the machine describes takes part: an undescribed one reads 0 and means nothing.
bool exceeded(const MachineHardware::SuperIo& chip, const Sensor& sensor) {
  return chip.registers.count(sensor.limit) &&
         monitorRegister(chip, sensor.limit) < monitorRegister(chip, sensor.temperature);
}

std::uint8_t monitorRead(const MachineHardware::SuperIo& chip) {
  const int index = stored("hwm-index");
  if (index < 0) return 0xFF;
  std::uint8_t value = monitorRegister(chip, static_cast<std::uint8_t>(index));
  for (const Sensor& sensor : sensors)
    if (sensor.status == index && exceeded(chip, sensor)) value |= sensor.bit;
  return value;
}

}  // namespace

bool superIoLimitExceeded(const MachineHardware& machine) {
  const MachineHardware::SuperIo chip = machine.superIo();
  if (!chip.present) return false;
  for (const Sensor& sensor : sensors)
    if (exceeded(chip, sensor)) return true;
  return false;
}

bool superIoRead(const MachineHardware& machine, std::uint32_t port, std::uint32_t& value) {
  const MachineHardware::SuperIo chip = machine.superIo();
  if (!chip.present) return false;
  if (port == indexPort) {
    const int index = stored("index");
    value = static_cast<std::uint32_t>(index < 0 ? 0xFF : index);
  } else if (port == dataPort) {
    value = configurationRead(chip);
  } else if (chip.hwmBase && port == chip.hwmBase) {
    const int index = stored("hwm-index");
    value = static_cast<std::uint32_t>(index < 0 ? 0 : index);
  } else if (chip.hwmBase && port == chip.hwmBase + 1u) {
    value = monitorRead(chip);
  } else {
    return false;
  }
  return true;
}

bool superIoWrite(const MachineHardware& machine, std::uint32_t port, std::uint32_t value) {
  const MachineHardware::SuperIo chip = machine.superIo();
  if (!chip.present) return false;
  const std::uint8_t byte = static_cast<std::uint8_t>(value);
  if (port == indexPort) {
    if (byte == enterKey) state().write({{"mode", "config"}});
    else if (byte == exitKey) state().write({{"mode", "run"}});
    else if (inConfiguration()) store("index", byte);
  } else if (port == dataPort) {
    if (!inConfiguration()) return true;
    const int index = stored("index");
    if (index == regLogicalDevice) store("ldn", byte);
    else if (index >= 0) {
      const int device = stored("ldn");
      state().write({{"cfg-" + hex(static_cast<unsigned>(device < 0 ? 0 : device)) + "-" + hex(static_cast<unsigned>(index)),
                      hex(byte)}});
    }
  } else if (chip.hwmBase && port == chip.hwmBase) {
    store("hwm-index", byte);
  } else if (chip.hwmBase && port == chip.hwmBase + 1u) {
    const int index = stored("hwm-index");
    if (index >= 0) store("hwm-" + hex(static_cast<unsigned>(index)), byte);
    thermalRecheck(machine);
  } else {
    return false;
  }
  return true;
}

}  // namespace platform::sim
