// The Intel network-adapter kit: its operating-system layer, its adapter list and the diagnostics it
// runs on an adapter. Every operation answers a kit status, 0 for success. The simulated kit
// (network/adapter_kit.cpp) answers from the 8086 adapters of the network tree; a host adapter is listed
// but its tests, loopbacks and LEDs are refused.
#pragma once

#include <cstdint>
#include <string>

namespace platform::kit {

using Status = std::uint32_t;

// The kit's status maker: a type, a component and a value.
constexpr Status makeStatus(std::uint32_t type, std::uint32_t component, std::uint32_t value) {
  return (type & 0xF) << 28 | (component & 0xFFF) << 16 | (value & 0xFFFF);
}
inline constexpr Status connectionToDriverFailed = makeStatus(3, 10, 0x2015);
inline constexpr Status adapterNotSupported = makeStatus(3, 10, 0x2004);
inline constexpr Status testFailed = makeStatus(3, 11, 0x0001);
inline constexpr Status refused = makeStatus(3, 10, 0x2020);

struct Adapter;
struct AdapterList;

Status initializeOs();
Status exitOs();
std::string statusDescription(Status status);

// Selectors 3 and 0 list every adapter of the kit's driver.
Status generateAdapterList(std::uint32_t selector, std::uint32_t flags, AdapterList** list);
std::uint32_t adapterCount(const AdapterList* list);
Adapter* adapterAt(AdapterList* list, std::uint32_t index);
void freeAdapterList(AdapterList** list);

// Bus in bits 0-7, device in bits 8-12, function in bits 13-15.
std::uint32_t adapterLocation(const Adapter* adapter);
void adapterPciIds(const Adapter* adapter, std::uint16_t& vendor, std::uint16_t& device, std::uint16_t& subVendor,
                   std::uint16_t& subsystem);
Status initializeAdapter(std::uint32_t flags, Adapter* adapter);

Status registerTest(Adapter* adapter, std::uint32_t* failedRegister, std::uint32_t* failedValue);
Status eepromTest(Adapter* adapter);
Status interruptTest(Adapter* adapter);
Status fifoTest(Adapter* adapter, std::uint32_t* result);
// Test type 17 selects the PHY loopback test.
Status testDispatcher(Adapter* adapter, void* progress, std::uint32_t flags, std::uint32_t testType,
                      std::uint32_t* result, void* record, char* errorBuffer);
// The packet counts at 0, 4, 8 (10, 100, 1000 Mbit/s) and 16 (10000 Mbit/s).
Status externalLoopbackTest(Adapter* adapter, const std::uint8_t* packetCounts, char* errorBuffer, std::uint32_t* result);
Status toggleAdapterLed(Adapter* adapter, bool on);

inline constexpr std::uint32_t packetCountRecordSize = 20;
inline constexpr std::uint32_t errorBufferSize = 256;

}  // namespace platform::kit
