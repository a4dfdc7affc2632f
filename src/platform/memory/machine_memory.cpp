// The DIMM store behind every SPD device of the simulated machine.
#include "platform/memory/machine_memory.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/machine/keyed_state.h"
#include "platform/machine/machine.h"

namespace platform {
namespace {

struct Store {
  std::mutex mutex;
  std::shared_ptr<const MachineMemory> memory;
  std::map<std::uint32_t, std::uint32_t> busyUsed;
  // The EEPROMs' bus state: the page each bus selected, each socket's pointer and transfers.
  std::map<std::uint8_t, std::uint8_t> page;
  std::map<std::uint32_t, std::uint8_t> pointer;
  std::map<std::uint32_t, std::uint32_t> transfers;
  // The temperature sensors' register pointers (absent: the temperature register).
  std::map<std::uint32_t, std::uint8_t> sensorRegister;
};
Store& store() {
  static Store s;
  return s;
}

// The written bytes of every module: "card dimm address" and the value, one line each.
sim::KeyedStateItem& writtenSpd() {
  static sim::KeyedStateItem item(dimmSpdItem);
  return item;
}

std::string spdKey(const DimmSocket& socket, std::uint16_t address) {
  return std::to_string(socket.card) + " " + std::to_string(socket.dimm) + " " + std::to_string(address);
}

// The byte written at the address, if any.
bool writtenByte(const DimmSocket& socket, std::uint16_t address, std::uint8_t& value) {
  const std::string text = writtenSpd().value(spdKey(socket, address));
  char* end = nullptr;
  const unsigned long number = std::strtoul(text.c_str(), &end, 10);
  if (text.empty() || *end || number > 0xFF) return false;
  value = static_cast<std::uint8_t>(number);
  return true;
}

}  // namespace

void setMachineMemory(std::shared_ptr<const MachineMemory> memory) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  s.memory = std::move(memory);
  s.busyUsed.clear();
  s.page.clear();
  s.pointer.clear();
  s.transfers.clear();
  s.sensorRegister.clear();
}

std::shared_ptr<const MachineMemory> machineMemory() {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.memory;
}

namespace sim {

const DimmSocket* dimmByIndex(const MachineMemory& memory, std::uint32_t index) {
  for (const DimmSocket& socket : memory.sockets)
    if (socket.index == index) return &socket;
  return nullptr;
}

const DimmSocket* dimmByLocation(const MachineMemory& memory, std::uint8_t card, std::uint8_t dimm) {
  for (const DimmSocket& socket : memory.sockets)
    if (socket.card == card && socket.dimm == dimm) return &socket;
  return nullptr;
}

std::vector<std::uint8_t> currentSpd(const DimmSocket& socket) {
  if (!socket.present) return {};
  std::vector<std::uint8_t> spd = socket.spd;
  for (const auto& [key, text] : *writtenSpd().read()) {
    std::istringstream fields(key + " " + text);
    unsigned card = 0, dimm = 0, address = 0, value = 0;
    if (!(fields >> card >> dimm >> address >> value) || value > 0xFF) continue;
    if (card == socket.card && dimm == socket.dimm && address < spd.size()) spd[address] = static_cast<std::uint8_t>(value);
  }
  return spd;
}

SpdAccess readSpdByte(const DimmSocket& socket, std::uint16_t address, std::uint8_t& value) {
  if (socket.present && socket.spdDamaged) return SpdAccess::Failed;
  if (!socket.present || address >= socket.spd.size()) return SpdAccess::NoSuchByte;
  if (socket.failingReads.count(address)) return SpdAccess::Failed;
  if (!writtenByte(socket, address, value)) value = socket.spd[address];
  return SpdAccess::Done;
}

SpdAccess writeSpdByte(const DimmSocket& socket, std::uint16_t address, std::uint8_t value) {
  if (socket.present && socket.spdDamaged) return SpdAccess::Failed;
  if (!socket.present || address >= socket.spd.size()) return SpdAccess::NoSuchByte;
  if (socket.hostSourced || socket.failingWrites.count(address)) return SpdAccess::Failed;
  // A stuck byte takes the write and keeps its value.
  if (socket.stuckBytes.count(address)) return SpdAccess::Done;
  return writtenSpd().write({{spdKey(socket, address), std::to_string(value)}}) ? SpdAccess::Done : SpdAccess::Failed;
}

bool takeBusyReply(const DimmSocket& socket) {
  Store& s = store();
  std::lock_guard<std::mutex> lock(s.mutex);
  std::uint32_t& used = s.busyUsed[socket.index];
  if (used >= socket.busyReplies) return false;
  ++used;
  return true;
}

namespace {

// The module's temperature sensor: a written byte selects its register; register 5 (the temperature)
// answers the socket's two bytes, high first, the others 0.
I2cTransfer sensorTransfer(const DimmSocket& socket, const std::uint8_t* written, std::size_t writeCount,
                           std::uint8_t* read, std::size_t readCount) {
  if (!socket.present || socket.i2cSilent) return I2cTransfer::NoAcknowledge;
  std::uint8_t reg = dimmSensorTemperatureRegister;
  {
    Store& s = store();
    std::lock_guard<std::mutex> lock(s.mutex);
    if (writeCount) s.sensorRegister[socket.index] = written[0];
    if (auto found = s.sensorRegister.find(socket.index); found != s.sensorRegister.end()) reg = found->second;
  }
  for (std::size_t i = 0; i < readCount; ++i)
    read[i] = reg == dimmSensorTemperatureRegister && i < 2 ? socket.temperature[i] : 0;
  return I2cTransfer::Done;
}

}  // namespace

I2cTransfer spdBusTransfer(std::uint8_t bus, std::uint8_t address, const std::uint8_t* written,
                           std::size_t writeCount, std::uint8_t* read, std::size_t readCount) {
  std::shared_ptr<const MachineMemory> memory = machineMemory();
  if (!memory || address == 0) return I2cTransfer::NoDevice;
  Store& s = store();
  if (address == spdPage0Address || address == spdPage1Address) {
    bool any = false;
    for (const DimmSocket& socket : memory->sockets) any = any || (socket.i2cBus == bus && socket.i2cAddress);
    if (!any || writeCount == 0 || readCount) return any ? I2cTransfer::NoAcknowledge : I2cTransfer::NoDevice;
    std::lock_guard<std::mutex> lock(s.mutex);
    s.page[bus] = address == spdPage1Address ? 1 : 0;
    return I2cTransfer::Done;
  }
  const DimmSocket* socket = nullptr;
  for (const DimmSocket& candidate : memory->sockets)
    if (candidate.i2cBus == bus && candidate.i2cAddress == address) socket = &candidate;
  if (!socket) {
    for (const DimmSocket& candidate : memory->sockets)
      if (candidate.i2cBus == bus && candidate.i2cAddress >= dimmSensorDistance &&
          candidate.i2cAddress - dimmSensorDistance == address)
        return sensorTransfer(candidate, written, writeCount, read, readCount);
    return I2cTransfer::NoDevice;
  }
  if (!socket->present || socket->i2cSilent || socket->spdDamaged) return I2cTransfer::NoAcknowledge;
  std::uint8_t page = 0, at = 0;
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    std::uint32_t& done = s.transfers[socket->index];
    if (socket->i2cFailAfter && done >= socket->i2cFailAfter) return I2cTransfer::NoAcknowledge;
    ++done;
    page = socket->spd.size() > 256 ? s.page[bus] : 0;
    if (writeCount) s.pointer[socket->index] = written[0];
    at = s.pointer[socket->index];
    s.pointer[socket->index] = static_cast<std::uint8_t>(at + readCount);
  }
  for (std::size_t i = 1; i < writeCount; ++i)
    if (writeSpdByte(*socket, static_cast<std::uint16_t>(page * 256 + static_cast<std::uint8_t>(at + i - 1)), written[i]) !=
        SpdAccess::Done)
      return I2cTransfer::NoAcknowledge;
  for (std::size_t i = 0; i < readCount; ++i) {
    std::uint8_t value = 0xFF;
    readSpdByte(*socket, static_cast<std::uint16_t>(page * 256 + static_cast<std::uint8_t>(at + i)), value);
    read[i] = value;
  }
  return I2cTransfer::Done;
}

}  // namespace sim
}  // namespace platform
