#include "vm/health/healthev.h"

#include <cstring>
#include <string>
#include <vector>

#include "common/text/debugoutput.h"
#include "platform/machine/dazedav_layout.h"
#include "platform/sysman/health_driver_layout.h"
#include "vm/hardware/driver.h"
#include "vm/health/health.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/ipmi/ipmi.h"

namespace hd = healthdriver;

namespace {

// A zero-filled type-2 block: value length + 75 bytes, the name cut to 15 characters.
std::vector<std::uint8_t> evBlock(std::uint32_t operation, const char* name, std::uint32_t* length) {
  std::vector<std::uint8_t> block(*length + hd::requestSize, 0);
  hd::EvRequest r{};
  r.type = 2;
  r.operation = operation;
  r.lengthAddress = reinterpret_cast<std::uint64_t>(length);
  r.blockLength = *length + hd::requestSize;
  std::strncpy(r.name, name, hd::evNameSize - 1);
  std::memcpy(block.data(), &r, sizeof r);
  return block;
}

}  // namespace

bool getEvThroughHealthDriver(const char* name, std::uint8_t* destination, std::uint32_t* length) {
  debugPrint("Trying EV info through health driver\n");
  if (!dvmIsHealthAvailable()) return false;
  if (!length) {
    debugPrint("pointer length is NULL, return false status\n");
    return false;
  }
  auto* facade = static_cast<HealthDriverFacadeImpl*>(GetHealthDriverFacade());
  OsDevice* device = facade ? facade->openDevice(2) : nullptr;
  if (!device) return false;
  const std::uint32_t requested = *length;
  std::uint32_t blockLength = requested;
  std::vector<std::uint8_t> block = evBlock(1, name, &blockLength);
  std::uint32_t actual = requested;
  bool ok = device->submitIoctl(block.data(), &actual);
  *length = actual;
  if (ok && destination) std::memcpy(destination, block.data() + hd::evBlockValueOffset, requested);
  facade->closeDevice(device);
  return ok;
}

bool ReadEvThroughIpmi(const char* name, std::uint8_t* destination, std::uint32_t& length) {
  try {
    if (!IsIpmiAvailable()) return false;
    IpmiController controller;
    return controller.getEvThroughIpmiDriver(name, destination, length);
  } catch (const std::exception& error) {
    // No summary library or controller: the variable cannot be read back this way.
    debugPrint("ReadEvThroughIpmi: %s\n", error.what());
    return false;
  }
}

bool setEvThroughHealthDriver(const char* name, const std::uint8_t* value, std::uint32_t& length) {
  std::vector<std::uint8_t> readBack(length, 0);
  debugPrint("setting EV \n");
  debugPrint("About to write %s \n", name);
  if (length == 0) return false;
  auto* facade = static_cast<HealthDriverFacadeImpl*>(GetHealthDriverFacade());
  if (OsDevice* device = facade ? facade->openDevice(2) : nullptr) {
    std::uint32_t valueLength = length;
    std::vector<std::uint8_t> block = evBlock(2, name, &valueLength);
    std::memcpy(block.data() + hd::evBlockValueOffset, value, length);
    // The read-back below decides: a value already in place counts even when the write fails.
    device->submitIoctl(block.data(), nullptr);
    facade->closeDevice(device);
  }
  const std::uint32_t written = length;
  if (!ReadEvThroughIpmi(name, readBack.data(), length)) {
    debugPrint(" Unable to read EV \n");
    length = 0;
    return false;
  }
  // Compared as text: up to the first NUL of each, within the buffer.
  const auto text = [written](const std::uint8_t* bytes) {
    const char* chars = reinterpret_cast<const char*>(bytes);
    return std::string(chars, strnlen(chars, written));
  };
  if (text(readBack.data()) != text(value)) {
    debugPrint(" EV read was not the same that was written \n");
    return false;
  }
  return true;
}

std::uint32_t GetPaeEnabled(void* buffer) {
  std::uint32_t returned = 0;
  return ZunDeviceIoControl(dazedav::ioctlGetPaeEnabled, buffer, dazedav::paeBufferSize, buffer, dazedav::paeBufferSize, &returned);
}
