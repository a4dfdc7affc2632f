#include "vm/mp/i2ccontroller.h"

I2CController::~I2CController() = default;

bool I2CController::IsDevicePresent(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t,
                                    std::uint8_t, std::uint8_t) {
  return false;
}

std::int32_t I2CController::GetStreamVersion() const { return 0; }

void I2CController::Serialize(ptstream&, bool, std::int32_t) {}
