#include "vm/memory/dimmspd.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <string>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/mp/tamselinterface.h"

namespace {

namespace mm = dwek::memoryModule;

constexpr int readTries = 5;
constexpr int writeTries = 50;
constexpr std::int16_t retryPauseMs = 200;
constexpr std::int16_t bytePauseMs = 20;

std::mutex generationMutex;
std::optional<bool> readBackLongForm;

std::uint16_t randomSequence() { return static_cast<std::uint16_t>(std::rand() & 0xFFFF); }

// The reply's error text: at most its field, whether or not the firmware ended it with a NUL.
std::string errorText(const std::uint8_t* reply) {
  const char* text = reinterpret_cast<const char*>(reply + mm::errorTextOffset);
  return std::string(text, strnlen(text, mm::errorTextSize));
}

std::uint32_t errorCode(const std::uint8_t* reply) { return dwek::get32(reply, dwek::errorCodeOffset); }
std::uint16_t handleOf(const std::uint8_t* reply) { return dwek::get16(reply, mm::handleOffset); }

void buildRequest(std::uint8_t* request, std::uint16_t size, std::uint32_t operation, std::uint32_t dimmIndex) {
  std::memset(request, 0, mm::longRequestSize);
  dwek::putHeader(request, size, randomSequence(), mm::command);
  dwek::put32(request, mm::operationOffset, operation);
  dwek::put32(request, mm::indexOffset, dimmIndex & 0xFF);
}

void clearReply(std::uint8_t* reply) {
  std::memset(reply, 0, mm::replySize);
  dwek::put16(reply, dwek::sizeOffset, mm::replySize);
}

bool readBackForm() {
  std::lock_guard<std::mutex> lock(generationMutex);
  if (!readBackLongForm) readBackLongForm = IsXmcGeneration4();
  return *readBackLongForm;
}

// An SPD range must lie within the reply's data bytes.
bool withinSpd(std::uint32_t address, std::uint32_t count) {
  if (address <= mm::dataSize && count <= mm::dataSize - address) return true;
  debugPrint("SPD bytes 0x%X..+%u lie past the %u data bytes; refused\n", address, count,
             static_cast<unsigned>(mm::dataSize));
  return false;
}

std::string locationText(const std::uint8_t* reply) {
  return formatString("SMBIOS Handle: %x, PROC: %d, DIMM: %d", handleOf(reply), reply[mm::processorOffset],
                      reply[mm::dimmOffset]);
}

}  // namespace

std::uint32_t GetXmcGeneration() {
  TamselInterface tamsel;
  const std::uint32_t hardware = tamsel.getHardwareVersion();
  std::uint32_t generation = hardware > 3 ? 4 : 3;
  if (hardware == 4) {
    XmlObject summary(dvmGetPCISummary());
    if (summary.selectNode("structure[$vendorID='103d' $deviceID='3306' $subVendorID='103d' $subsystemID='330E']")) {
      debugPrint("hwVer is 4, but its really xmc3");
      generation = 3;
    }
  }
  return generation;
}

bool IsXmcGeneration4() { return GetXmcGeneration() > 3; }

bool IsXmcHardwareGen4OrLater() { return GetXmcGeneration() > 3; }

bool readMemoryModuleInformation(std::uint32_t dimmIndex, std::uint32_t operation, std::uint8_t* reply,
                                 bool longForm) {
  std::uint8_t request[mm::longRequestSize];
  TamselInterface tamsel;
  for (int retry = 0; retry < readTries; ++retry) {
    clearReply(reply);
    buildRequest(request, longForm ? mm::longRequestSize : mm::shortRequestSize, operation, dimmIndex);
    const std::uint32_t status = tamsel.PavoTransaction(
        longForm ? PacketExchange::MemoryModuleLong : PacketExchange::MemoryModuleShort, reply, request);
    if (status == 0) {
      const std::uint32_t code = errorCode(reply);
      if (code == 0) {
        debugPrint("readMemoryModuleInformation Successful: DIMM 17_handle: %x, PROC: %d, DIMM: %d, dimmIndex: %d, "
                   "present: %d, retry: %d\n",
                   handleOf(reply), reply[mm::processorOffset], reply[mm::dimmOffset], static_cast<int>(dimmIndex),
                   reply[mm::presentOffset], retry);
        return reply[mm::presentOffset] == 1;
      }
      debugPrint("readMemoryModuleInformation: Read failed (code: %x, string: %s), Location - index: %d, Location - "
                 "PROC: %d DIMM: %d, retry: %d\n",
                 code, errorText(reply).c_str(), static_cast<int>(dimmIndex), reply[mm::processorOffset],
                 reply[mm::dimmOffset], retry);
      if (code != mm::errorBusy) return false;
    }
    if (retry + 1 < readTries) SleepMilliseconds(retryPauseMs);
  }
  return false;
}

bool writeMemoryModuleInformation(std::uint32_t dimmIndex, std::uint32_t operation, std::uint32_t address,
                                  std::uint32_t count, const std::uint8_t* bytes,
                                  const std::function<bool()>& stop) {
  if (!withinSpd(address, count)) return false;
  std::uint8_t request[mm::longRequestSize];
  std::uint8_t reply[mm::replySize];
  TamselInterface tamsel;
  for (std::uint32_t i = 0; i < count; ++i) {
    bool written = false;
    // A stop ends a refused byte's retries; a byte the module takes is written, so a module is never
    // left torn between its bytes by a stop (the walk stops between modules).
    for (int retry = 0; retry < writeTries && !written; ++retry) {
      clearReply(reply);
      buildRequest(request, mm::longRequestSize, operation, dimmIndex);
      dwek::put32(request, mm::addressOffset, address + i);
      dwek::put32(request, mm::countOffset, 1);
      request[mm::writeByteOffset] = bytes[i];
      debugPrint("***********WRITE data[ 0x%X ] = 0x%X\n ", address + i, bytes[i]);
      if (tamsel.PavoTransaction(PacketExchange::MemoryModuleLong, reply, request) != 0) {
        debugPrint("ERROR in PavoTransaction!!!");
      } else if (errorCode(reply) != 0) {
        debugPrint("writeMemoryModuleInformation: write failed BYTE:%d, DIMM 17_handle: %x, index: %d, Location - "
                   "PROC: %d DIMM: %d, Error code: %x, string: %s retryCount: %d\n",
                   static_cast<int>(i), handleOf(reply), static_cast<int>(dimmIndex), reply[mm::processorOffset],
                   reply[mm::dimmOffset], errorCode(reply), errorText(reply).c_str(), retry);
      } else {
        debugPrint("writeMemoryModuleInformation Successful - BYTE: %d: DIMM 17_handle: %x, index: %d, Location - "
                   "PROC: %d DIMM: %d, retry: %d\n",
                   static_cast<int>(i), handleOf(reply), static_cast<int>(dimmIndex), reply[mm::processorOffset],
                   reply[mm::dimmOffset], retry);
        written = true;
        break;
      }
      if (retry + 1 < writeTries && !platform::sleepMsUnless(retryPauseMs, stop)) return false;
    }
    if (!written) return false;
    SleepMilliseconds(bytePauseMs);
  }
  if (!readMemoryModuleInformation(dimmIndex, mm::operationReadSpd, reply, readBackForm())) {
    debugPrint("Read failed with 5 retries, Do we need more retires?\n");
    return false;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t actual = reply[mm::dataOffset + address + i];
    if (actual != bytes[i]) {
      debugPrint("Read/Write mismatch: BYTE: %d, expected: %x, actual: %x\n", static_cast<int>(i), bytes[i], actual);
      return false;
    }
  }
  return true;
}

std::int16_t DecodeDimmTemperature(std::uint8_t high, std::uint8_t low) {
  const std::uint16_t raw = static_cast<std::uint16_t>(high << 8 | low);
  std::int16_t degrees = static_cast<std::int16_t>((raw >> 4) & 0x1FF);
  if (degrees & 0x100) degrees = static_cast<std::int16_t>(degrees - 0x200);
  return degrees;
}

namespace {
// Reads each index in turn until an index without a DIMM; `take` gets every successful reply.
template <typename Take>
void walkDimms(std::uint32_t dimmCount, std::uint32_t operation, Take take) {
  std::uint8_t reply[mm::replySize];
  const bool longForm = IsXmcGeneration4();
  for (std::uint32_t index = 0; index < dimmCount; ++index) {
    if (readMemoryModuleInformation(index, operation, reply, longForm)) take(index, reply);
    else if (errorCode(reply) == mm::errorNoDimm) break;
  }
}
}  // namespace

std::vector<DimmTemperature> ReadDimmTemperatures(std::uint32_t dimmCount) {
  std::vector<DimmTemperature> temperatures;
  walkDimms(dimmCount, mm::operationTemperature, [&](std::uint32_t, const std::uint8_t* reply) {
    temperatures.push_back({handleOf(reply), DecodeDimmTemperature(reply[mm::dataOffset], reply[mm::dataOffset + 1])});
  });
  return temperatures;
}

std::vector<DimmSpdImage> ReadAllDimmSpd(std::uint32_t dimmCount) {
  std::vector<DimmSpdImage> images;
  walkDimms(dimmCount, mm::operationReadSpd, [&](std::uint32_t index, const std::uint8_t* reply) {
    std::uint32_t size = dwek::get16(reply, mm::spdSizeOffset);
    debugPrint("Dimm SPD Size: %d\n", static_cast<int>(size));
    if (size != 256 && size != 512) {
      size = 256;
      debugPrint("Setting Default SPD Size: %d\n", static_cast<int>(size));
    }
    const std::uint8_t* data = reply + mm::dataOffset;
    images.push_back({handleOf(reply), std::vector<std::uint8_t>(data, data + size), index});
  });
  return images;
}

bool WriteSpdBytesChecked(std::uint32_t dimmCount, std::uint32_t address, std::uint32_t count,
                          const std::uint8_t* bytes, const std::function<bool()>& stop) {
  if (!withinSpd(address, sizeof dimmSpdRomSignature) || !withinSpd(address, count)) return false;
  std::uint8_t reply[mm::replySize];
  const bool longForm = IsXmcGeneration4();
  bool result = false;
  for (std::uint32_t index = 0; index < dimmCount; ++index) {
    if (stop && stop()) return false;
    if (!readMemoryModuleInformation(index, mm::operationReadSpd, reply, longForm)) continue;
    const std::string location = locationText(reply);
    const std::uint8_t* found = reply + mm::dataOffset + address;
    if (std::memcmp(found, dimmSpdRomSignature, sizeof dimmSpdRomSignature) != 0) {
      debugPrint("Not a valid SPD ROM signature\n");
      const std::string text = formatString("ROM signature in the SPD: %x %x %x, DIMM Location: %s", found[0],
                                            found[1], found[2], location.c_str());
      debugPrint("DIMM Location %s\n", location.c_str());
      throw ZunError("Invalid ROM Signature in DIMM SPD", text, "");
    }
    result = writeMemoryModuleInformation(index, mm::operationWriteSpd, address, count, bytes, stop);
    if (stop && stop()) return false;
    if (!result) throw ZunError("Failed to perform the DIMM SPD write operation.", location, "");
  }
  return result;
}

bool WriteSpdBytesAllDimms(std::uint32_t dimmCount, std::uint32_t address, std::uint32_t count,
                           const std::uint8_t* bytes, const std::function<bool()>& stop) {
  if (!withinSpd(address, count)) return false;
  std::uint8_t reply[mm::replySize];
  const bool longForm = IsXmcGeneration4();
  // A module whose write failed fails the whole write, whichever module came after it.
  bool tried = false, failed = false;
  for (std::uint32_t index = 0; index < dimmCount; ++index) {
    if (stop && stop()) return false;
    if (readMemoryModuleInformation(index, mm::operationReadSpd, reply, longForm)) {
      tried = true;
      if (!writeMemoryModuleInformation(index, mm::operationWriteSpd, address, count, bytes, stop)) failed = true;
    }
  }
  return tried && !failed && !(stop && stop());
}

bool ReadSpdByteThroughDwek(std::uint32_t dimmIndex, std::uint32_t address, std::uint8_t& value) {
  if (!withinSpd(address, 1)) return false;
  std::uint8_t reply[mm::replySize];
  if (!readMemoryModuleInformation(dimmIndex, mm::operationReadSpd, reply, true)) return false;
  value = reply[mm::dataOffset + address];
  return true;
}

bool ClearSpdByteThroughDwek(std::uint32_t dimmIndex, std::uint32_t address) {
  const std::uint8_t zero = 0;
  return writeMemoryModuleInformation(dimmIndex, mm::operationWriteSpd, address, 1, &zero);
}

namespace vm::detail {
void resetXmcGenerationForTests() {
  std::lock_guard<std::mutex> lock(generationMutex);
  readBackLongForm.reset();
}
}  // namespace vm::detail
