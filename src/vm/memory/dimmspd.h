// The DIMMs' SPD ROMs and temperature sensors through the management processor's memory-module request
// (command 8Dh): reads with busy retries, byte-wise SPD writes with a read-back, the processor's
// generation that decides the read request's length, and the list operations of the memory component.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "platform/mp/management_processor_layout.h"

struct DimmTemperature {
  std::uint16_t handle = 0;
  std::int16_t temperature = 0;
};

struct DimmSpdImage {
  std::uint16_t handle = 0;
  std::vector<std::uint8_t> spd;
  std::uint32_t dimmIndex = 0;
};

// The three bytes at the checked address that mark an SPD keeping the error log.
inline constexpr std::uint8_t dimmSpdRomSignature[3] = {0x24, 0x0E, 0x11};

std::uint32_t GetXmcGeneration();
bool IsXmcGeneration4();
bool IsXmcHardwareGen4OrLater();

// `reply` holds dwek::memoryModule::replySize bytes and keeps the last reply whatever the result.
bool readMemoryModuleInformation(std::uint32_t dimmIndex, std::uint32_t operation, std::uint8_t* reply,
                                 bool longForm);
// `stop`, when given, ends a refused byte's retries early (false): a canceled test's run.
bool writeMemoryModuleInformation(std::uint32_t dimmIndex, std::uint32_t operation, std::uint32_t address,
                                  std::uint32_t count, const std::uint8_t* bytes,
                                  const std::function<bool()>& stop = {});

std::vector<DimmTemperature> ReadDimmTemperatures(std::uint32_t dimmCount);
std::vector<DimmSpdImage> ReadAllDimmSpd(std::uint32_t dimmCount);
// Throws ZunError on a signature mismatch or a failed write. `stop`, as for the writes, ends the modules'
// walk early (false, nothing thrown for the write it cut short).
bool WriteSpdBytesChecked(std::uint32_t dimmCount, std::uint32_t address, std::uint32_t count,
                          const std::uint8_t* bytes, const std::function<bool()>& stop = {});
// False when no module was readable or the write of any readable one failed, or when `stop` ended it.
bool WriteSpdBytesAllDimms(std::uint32_t dimmCount, std::uint32_t address, std::uint32_t count,
                           const std::uint8_t* bytes, const std::function<bool()>& stop = {});

bool ReadSpdByteThroughDwek(std::uint32_t dimmIndex, std::uint32_t address, std::uint8_t& value);
bool ClearSpdByteThroughDwek(std::uint32_t dimmIndex, std::uint32_t address);

std::int16_t DecodeDimmTemperature(std::uint8_t high, std::uint8_t low);

namespace vm::detail {
// Forgets the generation the read-back settled on, so the next write asks again.
void resetXmcGenerationForTests();
}  // namespace vm::detail
