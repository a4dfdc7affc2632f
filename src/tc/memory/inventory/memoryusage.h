// The memory component's memory-usage exports, and the request layer of its AMP tests: resilient-memory
// queries over a device handle that nothing opens, error injection that does nothing, and the
// maintenance-log event search whose reader has no records. So these give no data, always the same way.
#pragma once

namespace platform {
class Device;
}

#include <cstdint>

class XmlObject;

#define RAMBENCH_EXPORT __attribute__((visibility("default")))

// Appends totalRam, freeRam, totalVirtualRam and freeVirtualRam ("<KB> Kbytes", techDetail).
RAMBENCH_EXPORT void GetMemoryUsageInfo(XmlObject& element);
// The available physical memory in KB, at most FFFFFFFFh.
RAMBENCH_EXPORT std::uint32_t FindTotalKMemory();
// Writes the text, the calling thread's last error code and its message to the debug output; returns
// the code.
RAMBENCH_EXPORT std::uint32_t OutputDebugLastError(const char* text);

// Resilient-memory requests (header codes; control code of every query).
inline constexpr std::uint16_t ampResMemConfig = 1700;
inline constexpr std::uint16_t ampResMemStatus = 1701;
inline constexpr std::uint16_t ampResMemCartStatus = 1705;
inline constexpr std::uint16_t ampResMemDimmStatus = 1707;
inline constexpr std::uint32_t ampIoctlCode = 0x721E0;

// The resilient-memory device the requests go to: none opens on this platform; tests put one in place.
void setAmpDevice(platform::Device* device);
// 0 done, 1 the handle is not open, else the reported error code.
std::uint32_t AmpDeviceIoControl(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                                 std::uint32_t outputSize, std::uint32_t* bytesReturned, void* overlapped,
                                 const char* failureText);
// Each clears `length` bytes of the buffer and answers the record (buffer + 2), or null.
std::uint8_t* GetAMPResMemConfig(std::uint8_t* buffer, std::uint32_t length);
std::uint8_t* GetAMPResMemStatus(std::uint8_t* buffer, std::uint32_t length);
std::uint8_t* GetAMPResMemCartStatus(std::uint8_t cartridge, std::uint8_t* buffer, std::uint32_t length);
std::uint8_t* GetAMPResMemDIMMStatus(std::uint8_t dimm, std::uint8_t cartridge, std::uint8_t* buffer,
                                     std::uint32_t length);
// 0: done (nothing is sent on this platform).
std::uint32_t TestDimmErrorInjectionCtrl(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                         std::uint32_t value);

struct ImlCalendarTime {
  int year = 0;
  int month = 0;
  int day = 0;
  int hour = 0;
  int minute = 0;
};
// Minutes since 1 January 1980 without leap days; -1 for a time before.
std::int32_t MinutesSince1980(const ImlCalendarTime& time);
// An entry of the class and code (within `minutes` of now, or at any time for minutes below 0);
// `recordId` (when given) gets its identifier or -1.
bool FindImlEvent(std::uint16_t eventClass, std::uint16_t eventCode, std::int32_t minutes, std::int32_t* recordId);
// Size of the record buffer the search hands the reader.
inline constexpr std::size_t imlEventRecordSize = 1056;
// 0 when a record was read into the buffer; 3 (no record) on this platform.
std::int32_t ReadNextImlEvent(std::uint8_t* record);
