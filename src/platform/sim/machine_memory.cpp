// The DIMM store behind every SPD device of the simulated machine.
#include "platform/machine_memory.h"

#include <cstdlib>
#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/machine.h"
#include "platform/sim/keyed_state.h"

namespace platform {
namespace {

struct Store {
  std::mutex mutex;
  std::shared_ptr<const MachineMemory> memory;
  std::map<std::uint32_t, std::uint32_t> busyUsed;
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
  if (!socket.present || address >= socket.spd.size()) return SpdAccess::NoSuchByte;
  if (socket.failingReads.count(address)) return SpdAccess::Failed;
  if (!writtenByte(socket, address, value)) value = socket.spd[address];
  return SpdAccess::Done;
}

SpdAccess writeSpdByte(const DimmSocket& socket, std::uint16_t address, std::uint8_t value) {
  if (!socket.present || address >= socket.spd.size()) return SpdAccess::NoSuchByte;
  if (socket.failingWrites.count(address)) return SpdAccess::Failed;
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

}  // namespace sim
}  // namespace platform
