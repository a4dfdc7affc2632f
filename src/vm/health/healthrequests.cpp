#include "vm/health/healthrequests.h"

#include <cstring>
#include <ctime>
#include <functional>
#include <stdexcept>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/text/stringutils.h"
#include "platform/os/clock.h"
#include "vm/health/health.h"
#include "vm/health/healthdriverfacade.h"

namespace hd = healthdriver;

namespace {

using hd::readU16;
using hd::readU32;
using hd::writeU16;
using hd::writeU32;

hd::HealthRequest dataTableRequest(std::uint32_t code, std::uint32_t param1, std::uint32_t param2, void* data,
                                   std::uint32_t size) {
  hd::HealthRequest r{};
  r.type = 1;
  r.code = code;
  r.param1 = param1;
  r.param2 = param2;
  r.size = size;
  r.data = reinterpret_cast<std::uint64_t>(data);
  return r;
}

HealthDriverFacadeImpl* facade() { return static_cast<HealthDriverFacadeImpl*>(GetHealthDriverFacade()); }

// The request shape of the resilient-memory functions: availability, the facade, the buffer.
bool resilientRequest(const char* name, std::uint8_t* buffer, const std::function<bool(OsDevice*)>& send) {
  if (!dvmIsHealthAvailable() || !buffer) return false;
  if (!facade()) {
    debugPrint("Unable to open driver...%s\n", name);
    return false;
  }
  return withHealthDevice(nullptr, send);
}

bool failedAt(const char* name, int line) {
  debugPrint("Bad ioctl call - Not supported!...%s line %d\n", name, line);
  return false;
}

}  // namespace

bool withHealthDevice(const char* noDevice, const std::function<bool(OsDevice*)>& send) {
  HealthDriverFacadeImpl* f = facade();
  OsDevice* device = f ? f->openDevice(1) : nullptr;
  if (!device) {
    if (noDevice) debugPrint("%s", noDevice);
    return false;
  }
  bool ok = send(device);
  f->closeDevice(device);
  return ok;
}

bool submitDataTable(OsDevice* device, std::uint32_t code, std::uint32_t param1, std::uint32_t param2, void* data,
                     std::uint32_t size) {
  hd::HealthRequest r = dataTableRequest(code, param1, param2, data, size);
  return device->submitIoctl(&r, nullptr);
}

// ---- log entries ----

bool ReadImlEntry(HealthDriverFacadeImpl* f, OsDevice* device, std::uint8_t* block, int index) {
  writeU32(block, 0);
  writeU32(block + 4, 1);
  writeU32(block + 8, static_cast<std::uint32_t>(index));
  bool ok = device->submitIoctl(block, nullptr);
  if (f) f->setLastEntryLength(readU16(block + hd::eventLogBlockEntryOffset));
  return ok;
}

bool UpdateImlEntry(HealthDriverFacadeImpl*, OsDevice* device, std::uint8_t* block, int index) {
  writeU32(block + 4, 3);
  writeU32(block + 8, static_cast<std::uint32_t>(index));
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  const int year = local.tm_year + 1900;
  block[30] = static_cast<std::uint8_t>(year / 100);
  block[31] = static_cast<std::uint8_t>(year % 100);
  block[32] = static_cast<std::uint8_t>(local.tm_mon + 1);
  block[33] = static_cast<std::uint8_t>(local.tm_mday);
  block[34] = static_cast<std::uint8_t>(local.tm_hour);
  block[35] = static_cast<std::uint8_t>(local.tm_min);
  return device->submitIoctl(block, nullptr);
}

bool GetImlEntryCount(HealthDriverFacadeImpl*, OsDevice* device, std::uint32_t& count) {
  count = 0;
  if (!dvmIsHealthAvailable()) return false;
  std::vector<std::uint8_t> block(hd::eventLogBlockSize, 0);
  writeU32(block.data() + 4, 7);
  bool ok = device->submitIoctl(block.data(), nullptr);
  count = readU16(block.data() + hd::eventLogBlockEntryOffset);
  return ok;
}

IMLRecordImpl* ReadImlRecord(HealthDriverFacadeImpl* f, OsDevice* device, int index) {
  std::vector<std::uint8_t> block(hd::eventLogBlockSize, 0);
  writeU16(block.data() + hd::eventLogBlockEntryOffset, hd::eventLogEntrySize);
  if (!ReadImlEntry(f, device, block.data(), index)) return nullptr;
  auto findClass = [f](std::int32_t number) { return f ? f->getIMLClass(number) : nullptr; };
  IMLClass* cls = findClass(readU16(block.data() + IMLClassOffset));
  IMLRecordType* fallback = f ? f->fallbackRecordType() : nullptr;
  // Without the schema an entry of no known type has nothing to decode it.
  if (!fallback && !(cls && cls->GetRecordType(readU16(block.data() + IMLCodeOffset)))) return nullptr;
  try {
    return DecodeIMLEntry(block.data(), block.size(), findClass, fallback);
  } catch (const std::exception& error) {
    debugPrint("ReadImlRecord: entry %d cannot be decoded: %s\n", index, error.what());
    return nullptr;
  }
}

// ---- memory and indicators ----

bool dvmGetSPDInfo(std::uint32_t board, std::uint32_t dimm, std::uint8_t* destination) {
  if (!dvmIsHealthAvailable() || !destination) return false;
  return withHealthDevice("unable to open driver...HealthDriverFacade::dvmGetSPDInfo\n", [&](OsDevice* device) {
    std::vector<std::uint8_t> info(638, 0);
    if (!submitDataTable(device, hd::dtSpdInfo, board, dimm, info.data(), 638)) return false;
    std::memcpy(destination, info.data(), info.size());
    return true;
  });
}

namespace {

bool spdByte(std::uint8_t* address, std::uint32_t size) {
  if (!dvmIsHealthAvailable() || !address) return false;
  return withHealthDevice("unable to open driver...HealthDriverFacade::dvmGetSPDInfo\n", [&](OsDevice* device) {
    hd::HealthRequest r = dataTableRequest(hd::dtSingleByte, (std::uint32_t{address[2]} << 16) + address[3],
                                           (std::uint32_t{address[1]} << 16) + address[0], address, size);
    if (!device->submitIoctl(&r, nullptr)) return false;
    if (size == 0) address[0] = static_cast<std::uint8_t>(r.param1);
    return true;
  });
}

}  // namespace

bool HealthDriverWriteSpdByte(std::uint8_t* address) { return spdByte(address, 1); }
bool HealthDriverReadSpdByte(std::uint8_t* address) { return spdByte(address, 0); }

bool dvmGetHealthLEDStatus(bool flag, std::uint8_t& status) {
  if (!dvmIsHealthAvailable()) return false;
  return withHealthDevice("unable to open driver...HealthDriverFacade::dvmGetHealthLEDStatus\n", [&](OsDevice* device) {
    const std::uint32_t param2 = flag ? 4 : 8;
    std::uint8_t header[40] = {};
    writeU16(header, hd::dtSingleByte);
    writeU16(header + 2, 40);
    header[8] = 6;
    header[9] = static_cast<std::uint8_t>(param2);
    hd::HealthRequest r = dataTableRequest(hd::dtSingleByte, 6, param2, header, sizeof header);
    if (!device->submitIoctl(&r, nullptr)) return false;
    status = static_cast<std::uint8_t>(r.param1);
    return true;
  });
}

bool dvmSetUidState(bool on) {
  if (!dvmIsHealthAvailable()) return false;
  return withHealthDevice("unable to open driver...HealthDriverFacade::dvmSetUidState\n", [&](OsDevice* device) {
    // Type 4, the UID request: code 1 switches the light on, 0 off.
    hd::HealthRequest r{};
    r.type = 4;
    r.code = on ? 1 : 0;
    return device->submitIoctl(&r, nullptr);
  });
}

bool dvmGetSdrExtension(const std::uint8_t* request, std::uint8_t requestLength, std::uint8_t* destination,
                        std::uint8_t length) {
  if (!dvmIsHealthAvailable() || !request || !destination) return false;
  return withHealthDevice("unable to open driver...HealthDriverFacade::dvmGetSdrExtension\n", [&](OsDevice* device) {
    std::vector<std::uint8_t> copy(request, request + requestLength);
    hd::HealthRequest r{};
    r.type = 8;
    r.size = requestLength;
    r.data = reinterpret_cast<std::uint64_t>(copy.data());
    if (!device->submitIoctl(&r, nullptr)) return false;
    // The reply may be shorter than asked for: the rest reads as zeros.
    std::uint32_t n = std::min<std::uint32_t>(length, r.size);
    std::memset(destination, 0, length);
    std::memcpy(destination, reinterpret_cast<const void*>(r.data), n);
    return true;
  });
}

bool dvmGetAmpConfiguration(std::uint8_t* buffer) {
  return resilientRequest("dvmGetAmpConfiguration", buffer, [&](OsDevice* device) {
    if (!submitDataTable(device, hd::dtAmpConfiguration, 0, 0, buffer, 116))
      return failedAt("dvmGetAmpConfiguration", __LINE__);
    return true;
  });
}

bool dvmGetResMemStatus(std::uint8_t* buffer) {
  return resilientRequest("dvmGetResMemStatus", buffer, [&](OsDevice* device) {
    if (!submitDataTable(device, hd::dtResMemStatus, 0, 0, buffer, 24)) return failedAt("dvmGetResMemStatus", __LINE__);
    return true;
  });
}

bool dvmGetResMemCartStatus(std::uint8_t* buffer, std::uint8_t cartridge) {
  return resilientRequest("dvmGetResMemCartStatus", buffer, [&](OsDevice* device) {
    std::uint8_t configuration[116] = {};
    if (!submitDataTable(device, hd::dtAmpConfiguration, 0, 0, configuration, sizeof configuration))
      return failedAt("dvmGetResMemCartStatus", __LINE__);
    const std::uint32_t count = readU32(configuration + 4);
    debugPrint("Max number of cartridges: %lu\n", static_cast<unsigned long>(count));
    if (cartridge > count) return false;
    if (!submitDataTable(device, hd::dtCartridgeStatus, cartridge, 0, buffer, 60))
      return failedAt("dvmGetResMemCartStatus", __LINE__);
    return true;
  });
}

bool dvmGetResMemDimmStatus(std::uint8_t* buffer, std::uint8_t cartridge, std::uint8_t dimm) {
  return resilientRequest("dvmGetResMemDimmStatus", buffer, [&](OsDevice* device) {
    if (!submitDataTable(device, hd::dtDimmStatus, cartridge, dimm, buffer, 56))
      return failedAt("dvmGetResMemDimmStatus", __LINE__);
    return true;
  });
}

namespace {

// The memory layout from the resilient-memory records; `flag` the bit of the availability record's sixth
// byte that says the layout comes from the management controller.
bool resMemLayout(const char* name, std::uint8_t flag, std::int32_t& cartridges, std::int32_t& modules,
                  std::int32_t& firstIndex) {
  if (!dvmIsHealthAvailable()) return false;
  if (!facade()) {
    debugPrint("Unable to open driver...%s\n", name);
    return false;
  }
  bool result = false;
  withHealthDevice(nullptr, [&](OsDevice* device) {
    std::uint8_t availability[6] = {};
    bool resident = false;
    if (!submitDataTable(device, hd::dtResidentMemory, 0, 0, availability, sizeof availability)) {
      failedAt(name, __LINE__);
    } else if (availability[5] & flag) {
      firstIndex = 0;
      resident = true;
    }
    result = resident;
    std::uint8_t configuration[116] = {};
    if (!submitDataTable(device, hd::dtAmpConfiguration, 0, 0, configuration, sizeof configuration)) {
      failedAt(name, __LINE__);
    } else if (readU32(configuration) != 0) {
      modules = static_cast<std::int32_t>(readU32(configuration));
      cartridges = static_cast<std::int32_t>(readU32(configuration + 4));
    }
    if (!(availability[5] & flag)) {
      std::uint8_t status[152] = {};
      if (!submitDataTable(device, hd::dtResMemFirstIndex, 0xFFFFFFFFu, 0, status, sizeof status)) {
        failedAt(name, __LINE__);
      } else if (readU32(status) != 0 || readU32(status + 4) == 0) {
        firstIndex = 0;
      } else {
        firstIndex = -1;
        if (cartridges == 1) cartridges = 0;
      }
    }
    return true;
  });
  return result;
}

}  // namespace

bool dvmGetResMemDimmStatus(std::int32_t& cartridges, std::int32_t& modules, std::int32_t& firstIndex) {
  return resMemLayout("dvmGetResMemDimmStatus", 1, cartridges, modules, firstIndex);
}

bool dvmGetResMemCartridgeRange(std::int32_t& cartridges, std::int32_t& modules, std::int32_t& firstIndex) {
  return resMemLayout("dvmGetResMemCartridgeRange", 2, cartridges, modules, firstIndex);
}

bool dvmIsResidentMemoryAvailable() {
  if (!dvmIsHealthAvailable()) {
    debugPrint("dvmIsResidentMemoryAvailable: the health driver is not available\n");
    return true;
  }
  HealthDriverFacadeImpl* f = facade();
  if (!f) {
    debugPrint("dvmIsResidentMemoryAvailable: HealthDriverFacade failed to open\n");
    return false;
  }
  OsDevice* device = f->openDevice(1);
  if (!device) {
    debugPrint("dvmIsResidentMemoryAvailable: OsDevice failed to open\n");
    return false;
  }
  std::uint8_t reply[6] = {};
  bool ok = submitDataTable(device, hd::dtResidentMemory, 0, 0, reply, sizeof reply);
  f->closeDevice(device);
  if (!ok) {
    debugPrint("dvmIsResidentMemoryAvailable: submitIoctl failed\n");
    return false;
  }
  debugPrint("dvmIsResidentMemoryAvailable: ucDataAvailable == 1\n");
  return reply[0] != 0;
}

bool WaitForHealthDriverInit() {
  bool result = false;
  HealthDriverFacadeImpl* f = facade();
  for (int pass = 0; pass < 2 && !result; ++pass) {
    OsDevice* device = f ? f->openDevice(1) : nullptr;
    if (!device) continue;
    for (int attempt = 0; attempt < 4; ++attempt) {
      std::uint8_t status[2] = {};
      if (!submitDataTable(device, hd::dtInitStatus, 0, 0, status, sizeof status)) {
        debugPrint("ioctl failed: either DT_HEALTHINITSTATUS is not supported or actual IOCTL submit failed, "
                   "retrying and setting healthInitilized to TRUE... \n");
        platform::sleepMs(10);
        result = true;
      } else if (status[0] && status[1]) {
        debugPrint("Health driver has finished initialization, continuing with discovery \n");
        result = true;
        break;
      } else if (status[0]) {
        debugPrint("Health Driver has not finished init yet, retrying after 10 seconds... \n");
        platform::sleepMs(10000);
      } else {
        debugPrint("pubHealthInitStatus->ucDataAvailable not available, retrying after 10ms... \n");
        platform::sleepMs(10);
      }
    }
    f->closeDevice(device);
  }
  return result;
}

namespace {
// Nothing in the system sets it.
std::uint8_t healthLibraryIncompatible = 0;
}  // namespace

bool IsHealthLibraryIncompatible() { return healthLibraryIncompatible != 0; }

char upperCaseLetter(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }
char lowerCaseLetter(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string makePropertyName(const std::string& caption) {
  if (caption.empty()) return {};
  std::string name(1, lowerCaseLetter(caption[0]));
  bool raise = false;
  for (std::size_t i = 1; i < caption.size(); ++i) {
    const char c = caption[i];
    if (isXmlSpace(static_cast<unsigned char>(c))) {
      raise = true;
    } else if (raise) {
      name += upperCaseLetter(c);
      raise = false;
    } else {
      name += c;
    }
  }
  return name;
}
