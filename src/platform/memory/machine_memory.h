// The machine's memory modules: one store of DIMM sockets with their SPD images and temperature sensors,
// which every device that reaches the SPD ROMs answers from (the management processor's memory-module
// request, the management controller's SPD byte request, the health driver's single-byte request). The
// description is read above the platform layer (vm/memory/machinememory.h) and installed here; the bytes written
// are machine state ("dimm-spd": "card dimm address value" lines over the images, the last line of a
// byte counts), seen by the next process.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace platform {

struct DimmSocket {
  // The socket's place over all sockets of the server, 0-based.
  std::uint32_t index = 0;
  // The processor (card or memory board) and the socket on it.
  std::uint8_t card = 0;
  std::uint8_t dimm = 0;
  // The SMBIOS type-17 handle of the socket.
  std::uint16_t handle = 0;
  bool present = true;
  // The SPD image as the module leaves the factory (256 or 512 bytes).
  std::vector<std::uint8_t> spd;
  // A module whose EEPROM cannot be read (its image is damaged): every SPD read or write of it fails,
  // the other sockets answer as before.
  bool spdDamaged = false;
  // The temperature sensor's two bytes, first byte high.
  std::uint8_t temperature[2] = {0, 0};

  // Faults: memory-module requests answered "busy" before the next real answer (used up by the process
  // that meets them); SPD bytes whose read or write fails; bytes that keep their value when written.
  std::uint32_t busyReplies = 0;
  std::set<std::uint16_t> failingReads;
  std::set<std::uint16_t> failingWrites;
  std::set<std::uint16_t> stuckBytes;

  // The module's SPD EEPROM on the I2C buses (the bus and the 8-bit address of the maker's DIMM mapping;
  // address 0: on no bus). Faults there: an EEPROM that never acknowledges, one that fails every
  // transfer after this many (0: never).
  std::uint8_t i2cBus = 0;
  std::uint8_t i2cAddress = 0;
  // A module of this host (its eeprom node): read only, every write refused.
  bool hostSourced = false;
  bool i2cSilent = false;
  std::uint32_t i2cFailAfter = 0;
};

struct MachineMemory {
  std::vector<DimmSocket> sockets;
  // What of the description did not read, one text each, for the identification to name.
  std::vector<std::string> descriptionErrors;
};

// Installs the store (null: the machine has no modules) and starts its fault counts afresh. Thread-safe.
void setMachineMemory(std::shared_ptr<const MachineMemory> memory);
std::shared_ptr<const MachineMemory> machineMemory();

inline constexpr const char* dimmSpdItem = "dimm-spd";

namespace sim {

const DimmSocket* dimmByIndex(const MachineMemory& memory, std::uint32_t index);
const DimmSocket* dimmByLocation(const MachineMemory& memory, std::uint8_t card, std::uint8_t dimm);

enum class SpdAccess { Done, NoSuchByte, Failed };
// The module's SPD as the machine state has it now (empty for an empty socket).
std::vector<std::uint8_t> currentSpd(const DimmSocket& socket);
SpdAccess readSpdByte(const DimmSocket& socket, std::uint16_t address, std::uint8_t& value);
SpdAccess writeSpdByte(const DimmSocket& socket, std::uint16_t address, std::uint8_t value);
// True (and one used up) while the socket still has busy replies to give in this process.
bool takeBusyReply(const DimmSocket& socket);

// The SPD addresses of the I2C buses (8-bit form): a write of one byte to 6Ch selects page 0 of every
// 512-byte EEPROM on the bus, to 6Eh page 1.
inline constexpr std::uint8_t spdPage0Address = 0x6C;
inline constexpr std::uint8_t spdPage1Address = 0x6E;
// A module's temperature sensor answers on the same bus this far below its EEPROM's address; its
// register 5 holds the temperature.
inline constexpr std::uint8_t dimmSensorDistance = 0x70;
inline constexpr std::uint8_t dimmSensorTemperatureRegister = 5;
enum class I2cTransfer { NoDevice, NoAcknowledge, Done };
// One write-then-read on a bus that reaches the modules' EEPROMs: a module's first written byte sets
// its pointer in the selected page, bytes after it are written there, and the read goes on from the
// pointer (wrapping within the page of 256 bytes; a 256-byte module has page 0 only). The pointer and
// the pages are this process's. The module's temperature sensor answers at its address less 70h.
I2cTransfer spdBusTransfer(std::uint8_t bus, std::uint8_t address, const std::uint8_t* written,
                           std::size_t writeCount, std::uint8_t* read, std::size_t readCount);

}  // namespace sim
}  // namespace platform
