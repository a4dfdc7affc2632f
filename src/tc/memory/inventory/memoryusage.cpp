/*
 * Reports the machine's memory in kilobytes, writes the last error to the debug output, and
 * carries two request paths: resilient-memory queries and a maintenance-log search. Both memory
 * reports start from one status helper, so they see the same source. The query functions differ
 * only in the constants they give ampQuery, which builds the request and sends it through
 * AmpDeviceIoControl to the device last set with setAmpDevice. That device pointer and the log
 * cursor are plain globals without locking, so setting the device has to come before any query
 * meant to reach it.
 */
#include "tc/memory/inventory/memoryusage.h"

#include <cstring>
#include <cstdlib>
#include <memory>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/files/error_text.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/device.h"
#include "platform/memory/memory_status.h"
#include "platform/os/clock.h"
#include "vm/health/healthhelpers.h"
#include "vm/memory/machinememory.h"

namespace {

// The resilient-memory device: no code of the component opens it.
platform::Device* ampDevice = nullptr;
// The reader's position in the log.
std::int32_t imlCursor = -1;

// The frames are installed on each call and before the read, so a simulated machine's figures are
// in place when the status is filled.
platform::MemoryStatus memoryStatus() {
  // The figures of the machine's operating system: a simulated one has its described memory.
  vm::installPhysicalFrames();
  platform::MemoryStatus status;
  platform::memoryStatus(status);
  return status;
}

// Builds a 16-byte request: code at offset 0 and length field at 2, both little-endian, cartridge
// at 8, DIMM at 9, the rest zero. lengthField goes out as given and is not checked against
// `length`, the real size of the buffer. The buffer is cleared before the request, so a query that
// fails at once leaves zeros and not old data.
std::uint8_t* ampQuery(std::uint16_t code, std::uint16_t lengthField, std::uint8_t cartridge, std::uint8_t dimm,
                       std::uint8_t* buffer, std::uint32_t length, const char* failureText) {
  if (buffer) std::memset(buffer, 0, length);
  std::uint8_t header[16] = {};
  platform::writeLe16(header, code);
  platform::writeLe16(header + 2, lengthField);
  header[8] = cartridge;
  header[9] = dimm;
  std::uint32_t returned = 0;
  if (AmpDeviceIoControl(ampIoctlCode, header, sizeof header, buffer, length, &returned, nullptr, failureText) != 0)
    return nullptr;
  return buffer + 2;
}

}  // namespace

void GetMemoryUsageInfo(XmlObject& element) {
  const platform::MemoryStatus status = memoryStatus();
  const struct {
    const char* name;
    const char* caption;
    std::uint64_t bytes;
  } figures[] = {
      {"totalRam", "Total RAM accessible to OS", status.totalPhysical},
      {"freeRam", "Free RAM", status.availablePhysical},
      {"totalVirtualRam", "Total Virtual", status.totalVirtual},
      {"freeVirtualRam", "Free Virtual", status.availableVirtual},
  };
  for (const auto& figure : figures) {
    // The shift divides by 1024: 8589934592 bytes become "8388608 Kbytes". Only the unit and the
    // caption are translated, the property name stays fixed.
    const std::string value = formatString("%llu ", static_cast<unsigned long long>(figure.bytes >> 10)) +
                              getLocalizedString("Kbytes");
    addProperty(element, figure.name, getLocalizedString(figure.caption), value, 3);
  }
}

std::uint32_t FindTotalKMemory() {
  // Kilobytes first: the low 32 bits of the bytes would lose every multiple of 4 GB.
  const std::uint64_t kilobytes = memoryStatus().availablePhysical / 1024;
  // Without the cap, 4294967296 KB would be cut to 0 by the cast; with it the answer stays at
  // FFFFFFFFh.
  return kilobytes > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<std::uint32_t>(kilobytes);
}

std::uint32_t OutputDebugLastError(const char* text) {
  debugPrint("%s", text ? text : "");
  const int error = platform::lastErrorCode();
  debugPrint(" error:%d ", error);
  debugPrint("%s", platform::errorText(error).c_str());
  return static_cast<std::uint32_t>(error);
}

void setAmpDevice(platform::Device* device) { ampDevice = device; }

std::uint32_t AmpDeviceIoControl(std::uint32_t code, const void* input, std::uint32_t inputSize, void* output,
                                 std::uint32_t outputSize, std::uint32_t* bytesReturned, void*,
                                 const char* failureText) {
  // A missing device is answered before any argument is used and without debug output; only a
  // failed control call is logged.
  if (!ampDevice) return 1;
  if (ampDevice->control(code, input, inputSize, output, outputSize, bytesReturned) == 0) return 0;
  return OutputDebugLastError(failureText ? failureText : "Null");
}

std::uint8_t* GetAMPResMemConfig(std::uint8_t* buffer, std::uint32_t length) {
  return ampQuery(ampResMemConfig, 108, 0, 0, buffer, length, "GetAMPResMemConfig() failed");
}

std::uint8_t* GetAMPResMemStatus(std::uint8_t* buffer, std::uint32_t length) {
  return ampQuery(ampResMemStatus, 24, 0, 0, buffer, length, "GetAMPResMemStatus() failed");
}

std::uint8_t* GetAMPResMemCartStatus(std::uint8_t cartridge, std::uint8_t* buffer, std::uint32_t length) {
  return ampQuery(ampResMemCartStatus, 60, cartridge, 0, buffer, length, "GetAMPResMemCartStatus() failed");
}

// The DIMM comes first here, while ampQuery takes the cartridge first, so the two are swapped in
// the call.
std::uint8_t* GetAMPResMemDIMMStatus(std::uint8_t dimm, std::uint8_t cartridge, std::uint8_t* buffer,
                                     std::uint32_t length) {
  return ampQuery(ampResMemDimmStatus, 56, cartridge, dimm, buffer, length, "GetAMPResMemDIMMStatus() failed");
}

std::uint32_t TestDimmErrorInjectionCtrl(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint32_t) {
  return 0;
}

std::int32_t MinutesSince1980(const ImlCalendarTime& t) {
  // Indexed by the month from 1, so entry 0 is only a filler: March gives 59 days, and 59 * 1440 =
  // 84960 minutes for 1 March 1980.
  static const std::int32_t daysBefore[13] = {0, 0, 31, 59, 90, 120, 151, 181, 212, 243, 273, 304, 334};
  const std::int32_t days = t.month >= 2 && t.month <= 12 ? daysBefore[t.month] : 0;
  // Signed 32-bit arithmetic that wraps, as the design's does, without undefined overflow.
  const std::uint32_t minutes =
      (static_cast<std::uint32_t>(t.year - 1980) * 365u + static_cast<std::uint32_t>(days + t.day - 1)) * 1440u +
      static_cast<std::uint32_t>(t.hour * 60 + t.minute);
  const std::int32_t result = static_cast<std::int32_t>(minutes);
  // Covers both ends: 31 December 1979 comes to -1440, and a count past 2147483647 wraps to a
  // negative value, so both give -1.
  return result < 0 ? -1 : result;
}

std::int32_t ReadNextImlEvent(std::uint8_t*) { return 3; }

// Takes the first entry in the reader's order that fits, not the closest in time. The loop ends as
// soon as the reader returns anything but 0.
bool FindImlEvent(std::uint16_t eventClass, std::uint16_t eventCode, std::int32_t minutes, std::int32_t* recordId) {
  const std::tm local = LocalTime64(platform::secondsSinceEpoch());
  const std::int32_t now =
      MinutesSince1980({local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min});
  imlCursor = -1;
  auto record = std::make_unique<std::uint8_t[]>(imlEventRecordSize);
  bool matched = false;
  while (ReadNextImlEvent(record.get()) == 0) {
    const std::uint8_t* r = record.get();
    if (platform::readLe16(r + 10) != eventClass || platform::readLe16(r + 12) != eventCode) continue;
    if (minutes < 0) {
      matched = true;
    } else {
      // The year is held as two binary bytes, century and year: 20 and 24 give 2024.
      const std::int32_t then = MinutesSince1980({r[20] * 100 + r[21], r[22], r[23], r[24], r[25]});
      // 64 bits, because -1 minus 2147483647 is -2147483648, which cannot be negated in 32 bits.
      const std::int64_t apart = static_cast<std::int64_t>(now) - then;
      matched = (apart < 0 ? -apart : apart) <= minutes;
    }
    if (matched) break;
  }
  if (recordId)
    *recordId = matched ? static_cast<std::int32_t>(platform::readLe32(record.get() + 4)) : -1;
  return matched;
}
