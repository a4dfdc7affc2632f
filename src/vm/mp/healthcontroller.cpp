#include "vm/mp/healthcontroller.h"

#include <cstring>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "platform/sysman/health_driver_layout.h"
#include "vm/hardware/windowsosdevice.h"
#include "vm/health/healthdriverfacade.h"

ZUN_REGISTER_PERSISTENT(CSBController);
ZUN_REGISTER_PERSISTENT(UlmaroController);
ZUN_REGISTER_PERSISTENT(HealthController);

std::uint8_t UnimplementedController::ReadByte(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                               std::uint8_t, std::uint8_t) {
  throw std::runtime_error("Not Implemented");
}

void UnimplementedController::WriteByte(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                        std::uint8_t, std::uint8_t, std::uint8_t) {
  throw std::runtime_error("Not Implemented");
}

namespace {

constexpr const char* driverFailed = "PCI config space access via driver failed";
// The request block the health driver's device takes; its first 37 bytes are the request.
constexpr std::size_t requestBlockSize = 75;

}  // namespace

bool HealthController::Transfer(bool write, std::uint8_t asic, std::uint8_t bus, std::uint8_t address,
                                std::uint8_t& data, std::uint8_t offset, std::uint8_t byteSelect,
                                std::uint8_t andMask, std::uint8_t orMask, bool probe) {
  auto* facade = dynamic_cast<HealthDriverFacadeImpl*>(GetHealthDriverFacade());
  OsDevice* device = facade ? facade->openDevice(1) : nullptr;
  if (!device) {
    if (probe) return false;
    throw std::domain_error(driverFailed);
  }
  std::uint8_t block[requestBlockSize] = {};
  healthdriver::I2cRequest request{};
  request.type = 5;
  request.direction = write ? 1 : 0;
  request.bus = asic;
  request.selector = bus;
  request.address = address;
  request.index1 = offset;
  request.data = data;
  request.index2 = byteSelect;
  request.index3 = andMask;
  request.index4 = orMask;
  std::memcpy(block, &request, sizeof request);
  const bool done = device->submitIoctl(block, nullptr);
  std::memcpy(&request, block, sizeof request);
  facade->closeDevice(device);
  if (!done) {
    if (probe) return false;
    throw std::domain_error(driverFailed);
  }
  data = request.data;
  return true;
}

std::uint8_t HealthController::ReadByte(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                                        std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) {
  std::uint8_t data = 0;
  Transfer(false, asic, bus, static_cast<std::uint8_t>(address | 0x01), data, offset, byteSelect, andMask, orMask, false);
  return data;
}

void HealthController::WriteByte(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t value,
                                 std::uint8_t offset, std::uint8_t byteSelect, std::uint8_t andMask,
                                 std::uint8_t orMask) {
  Transfer(true, asic, bus, static_cast<std::uint8_t>(address & 0xFE), value, offset, byteSelect, andMask, orMask, false);
}

bool HealthController::IsDevicePresent(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t,
                                       std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) {
  std::uint8_t data = 0;
  return Transfer(false, asic, bus, static_cast<std::uint8_t>(address | 0x01), data, 0, byteSelect, andMask, orMask,
                  true);
}
