// The captions of the I2C controllers' ZunErrors.
#pragma once

namespace i2cerrors {
inline constexpr const char* stuckBusy = "I2C Bus Stuck Busy";
inline constexpr const char* noAck = "No ACK From I2C Device";
inline constexpr const char* slowResponse = "Slow Response From I2C Device";
// A controller whose chip is not in the PCI summary reaches no port.
inline constexpr const char* controllerNotFound = "I2C Controller Not Found";
}  // namespace i2cerrors
