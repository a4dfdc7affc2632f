// Single-item requests to the health driver: maintenance-log entries for the facade's log reader, the
// memory data tables (SPD information and bytes, the advanced memory configuration, resilient-memory
// status), the health LED, sensor record extensions, and the wait for the driver's own initialisation.
// Every request goes through a device of the facade and gives it back on every path.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

class HealthDriverFacadeImpl;
class IMLRecordImpl;
class OsDevice;

// Runs `send` on a device of the facade (kind 1) and gives it back; false without a device, after
// writing `noDevice` (when not null) to the debug output.
bool withHealthDevice(const char* noDevice, const std::function<bool(OsDevice*)>& send);
// One data-table request on an open device: `size` bytes of the table into `data`.
bool submitDataTable(OsDevice* device, std::uint32_t code, std::uint32_t param1, std::uint32_t param2, void* data,
                     std::uint32_t size);

// Log entries; `block` is a 331-byte log-entry block.
bool ReadImlEntry(HealthDriverFacadeImpl* facade, OsDevice* device, std::uint8_t* block, int index);
bool UpdateImlEntry(HealthDriverFacadeImpl* facade, OsDevice* device, std::uint8_t* block, int index);
bool GetImlEntryCount(HealthDriverFacadeImpl* facade, OsDevice* device, std::uint32_t& count);
// The decoded entry `index`, or null when it cannot be read.
IMLRecordImpl* ReadImlRecord(HealthDriverFacadeImpl* facade, OsDevice* device, int index);

bool dvmGetSPDInfo(std::uint32_t board, std::uint32_t dimm, std::uint8_t* destination);
// address: b0 the value, b1 the SPD offset, b2 the DIMM, b3 the board; a read puts the byte into b0.
bool HealthDriverWriteSpdByte(std::uint8_t* address);
bool HealthDriverReadSpdByte(std::uint8_t* address);
bool dvmGetHealthLEDStatus(bool flag, std::uint8_t& status);
// Asks the health driver to switch the unit-identification light; true when the driver did.
bool dvmSetUidState(bool on);
bool dvmGetSdrExtension(const std::uint8_t* request, std::uint8_t requestLength, std::uint8_t* destination,
                        std::uint8_t length);
bool dvmGetAmpConfiguration(std::uint8_t* buffer);
bool dvmGetResMemStatus(std::uint8_t* buffer);
bool dvmGetResMemCartStatus(std::uint8_t* buffer, std::uint8_t cartridge);
bool dvmGetResMemDimmStatus(std::uint8_t* buffer, std::uint8_t cartridge, std::uint8_t dimm);
// True when the memory layout is to be taken from the management controller.
bool dvmGetResMemDimmStatus(std::int32_t& cartridges, std::int32_t& modules, std::int32_t& firstIndex);
// The same layout, true when the DIMMs' temperature sensors are on the management processor's I2C.
bool dvmGetResMemCartridgeRange(std::int32_t& cartridges, std::int32_t& modules, std::int32_t& firstIndex);
bool dvmIsResidentMemoryAvailable();
// True once the driver reports its initialisation complete or does not know the request; false after
// 8 attempts without completion.
bool WaitForHealthDriverInit();
bool IsHealthLibraryIncompatible();

std::string makePropertyName(const std::string& caption);
char upperCaseLetter(char c);
char lowerCaseLetter(char c);
