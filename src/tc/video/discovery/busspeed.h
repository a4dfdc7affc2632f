// The display controllers' bus speeds, for factory identification: each present display device of the
// setup service, its PCI place from its location text, and its AGP rate or PCI Express link width from
// its capability structures.
#pragma once

#include <cstdint>
#include <string>

struct DisplayDevice {
  std::int32_t Index = 0;
  std::string Description;
  std::string Location;
  std::uint8_t Bus = 0;
  std::uint8_t Device = 0;
  std::uint8_t Function = 0;
  std::uint32_t AGPSpeed = 0;
  std::uint32_t PCIExpressSpeed = 0;
};

inline constexpr std::size_t displayDeviceCount = 8;
// The table the scan fills, in the setup service's order.
extern DisplayDevice dd[displayDeviceCount];

// Rebuilds the table; true when any entry got a speed.
bool GetAGPSpeed();
void ParseDisplayLocations(std::size_t count);
bool ReadDisplayBusSpeeds(std::size_t count);
// The AGP rate of an AGP capability's status and command bytes.
std::uint32_t AgpRate(std::uint8_t status, std::uint8_t command);
