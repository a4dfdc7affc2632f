// The DIMM store behind every SPD device of the simulated machine.
#include "platform/machine_memory.h"

#include <map>
#include <mutex>
#include <sstream>
#include <string>

#include "platform/machine.h"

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

// The written bytes of one module: address to value, the last line of an address counting.
std::map<std::uint16_t, std::uint8_t> writtenBytes(const DimmSocket& socket) {
  std::map<std::uint16_t, std::uint8_t> bytes;
  std::string content;
  if (!readMachineState(currentWriteDirectory(), dimmSpdItem, content)) return bytes;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    unsigned card = 0, dimm = 0, address = 0, value = 0;
    if (!(fields >> card >> dimm >> address >> value) || value > 0xFF) continue;
    if (card == socket.card && dimm == socket.dimm && address < socket.spd.size())
      bytes[static_cast<std::uint16_t>(address)] = static_cast<std::uint8_t>(value);
  }
  return bytes;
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
  for (const auto& [address, value] : writtenBytes(socket)) spd[address] = value;
  return spd;
}

SpdAccess readSpdByte(const DimmSocket& socket, std::uint16_t address, std::uint8_t& value) {
  if (!socket.present || address >= socket.spd.size()) return SpdAccess::NoSuchByte;
  if (socket.failingReads.count(address)) return SpdAccess::Failed;
  auto written = writtenBytes(socket);
  auto it = written.find(address);
  value = it == written.end() ? socket.spd[address] : it->second;
  return SpdAccess::Done;
}

SpdAccess writeSpdByte(const DimmSocket& socket, std::uint16_t address, std::uint8_t value) {
  if (!socket.present || address >= socket.spd.size()) return SpdAccess::NoSuchByte;
  if (socket.failingWrites.count(address)) return SpdAccess::Failed;
  // A stuck byte takes the write and keeps its value.
  if (socket.stuckBytes.count(address)) return SpdAccess::Done;
  bool stored = updateMachineState(currentWriteDirectory(), dimmSpdItem, [&](std::string& content, bool) {
    content += std::to_string(socket.card) + " " + std::to_string(socket.dimm) + " " + std::to_string(address) +
               " " + std::to_string(value) + "\n";
    return true;
  });
  return stored ? SpdAccess::Done : SpdAccess::Failed;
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
