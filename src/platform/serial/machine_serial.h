// What the machine's serial ports are: one UART per legacy COM device, read from the description above
// the platform layer (vm/hardware/machineserial.h) and installed here. Its registers answer port I/O
// (readMachinePort) and its COM side opens through platform/serial/serial_port.h.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// What is plugged into the port's connector: nothing, or a loopback plug wiring TX to RX, RTS to CTS,
// DTR to DSR and DCD and, for type 2, to RI as well.
enum class SerialPlug { None, Type1, Type2 };

struct UartDescription {
  std::uint32_t base = 0;
  int com = 0;
  SerialPlug plug = SerialPlug::None;
  // Faults: the transmitter never empties and sends nothing; data-ready never rises; every register
  // reads FFh whatever was written (no UART answers there); the byte 80h is lost on the wire.
  bool deadTx = false;
  bool neverReady = false;
  bool stuckRegister = false;
  bool dropByte = false;
  // The COM side is a real pseudo-terminal pair: the port is its terminal side, the plug its other side,
  // echoing what arrives while a plug is in; data-ready follows the bytes waiting at the port.
  bool pty = false;
};

// A port of this host as its serial driver reports it: the line number (ttyS<line>), the I/O base, the
// interrupt and the driver's UART type (0 for no UART found).
struct HostSerialPort {
  int line = 0;
  std::uint32_t port = 0;
  std::uint32_t irq = 0;
  std::uint32_t type = 0;
};

struct MachineSerial {
  std::vector<UartDescription> uarts;
  // Taken from this host: no port answers, no COM port opens.
  bool host = false;
  std::vector<HostSerialPort> hostPorts;
  // The UARTs of the description left out because they are damaged or clash with one before them, and
  // the faults it names that are none, each naming the UART's device and why.
  std::vector<std::string> descriptionErrors;
};

void setMachineSerial(std::shared_ptr<const MachineSerial> serial);
std::shared_ptr<const MachineSerial> machineSerial();

// This host's 8250-family ports, read only: class/tty/ttyS*/{port,irq,type} under `sysfs`, or, where it
// can be read (it is root's alone), tty/driver/serial under `proc`, whose lines carry the same. Ports
// without a UART (type 0, "uart:unknown") are left out; nothing opens a tty.
std::vector<HostSerialPort> readHostSerial(const std::string& sysfs, const std::string& proc);

namespace detail {
// Forgets every UART's registers, FIFO and open COM side.
void resetUartsForTests();
}  // namespace detail

}  // namespace platform
