// The operating system's COM ports: opened by "Com<n>" (any case) or by the interface path
// "\\?\ACPI#PNP0501#<n>#{4D36E978-...}", for reading and writing and not shared (a second open of a port
// already open is refused with 5). A simulated port is the UART the machine describes at its number
// (serial/uart16550.cpp); a host's port never opens: nothing here writes to a host tty.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace platform {

// The part of the line settings the system reads and writes.
struct CommState {
  std::uint32_t baudRate = 9600;
  std::uint8_t byteSize = 8;
  std::uint8_t parity = 0;    // none
  std::uint8_t stopBits = 0;  // one
  std::uint8_t dtrControl = 0;
  std::uint8_t rtsControl = 0;
};

// Milliseconds (on the platform clock) a read or write may wait.
struct CommTimeouts {
  std::uint32_t readInterval = 0;
  std::uint32_t readTotalMultiplier = 0;
  std::uint32_t readTotalConstant = 0;
  std::uint32_t writeTotalMultiplier = 0;
  std::uint32_t writeTotalConstant = 0;
};

class ComPort {
 public:
  virtual ~ComPort() = default;
  virtual bool getState(CommState& state) = 0;
  // False for a rate or byte size the port cannot take.
  virtual bool setState(const CommState& state) = 0;
  virtual bool getTimeouts(CommTimeouts& timeouts) = 0;
  virtual bool setTimeouts(const CommTimeouts& timeouts) = 0;
  // Move up to `size` bytes within the time-outs; `done` is what moved (0 when the line stays silent or
  // the transmitter never empties: that is no failure of the call).
  virtual bool write(const std::uint8_t* data, std::uint32_t size, std::uint32_t& done) = 0;
  virtual bool read(std::uint8_t* data, std::uint32_t size, std::uint32_t& done) = 0;
  // EscapeCommFunction: uart::setRts, clearRts, setDtr, clearDtr.
  virtual bool escape(std::uint32_t function) = 0;
};

// Null with the reason in `error`: 2 for no such port, 5 for a port already open or a host's port.
std::unique_ptr<ComPort> openComPort(const std::string& name, int& error);

}  // namespace platform
