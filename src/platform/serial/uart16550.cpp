// The machine's 16550-compatible UARTs: their registers behind port I/O and their COM side. Register state
// lives in this process (a UART forgets its settings with the process, as the tests set every register
// they read); the COM side is the same UART, or a real pseudo-terminal pair for a port marked pty.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <deque>
#include <map>
#include <mutex>

#include "platform/machine/device.h"
#include "platform/machine/sim_devices.h"
#include "platform/os/clock.h"
#include "platform/serial/machine_serial.h"
#include "platform/serial/serial_port.h"
#include "platform/serial/uart_layout.h"

namespace platform {
namespace {

// What one UART remembers, kept in states() under its I/O base and made with these defaults on
// first use. Port I/O and the COM side work on the same entry, so a setting made through one shows
// in the other.
struct UartState {
  std::uint8_t interruptEnable = 0;
  std::uint8_t lineControl = uart::lineControl8N1;
  std::uint8_t modemControl = 0;
  std::uint8_t scratch = 0;
  // On a 115200 divisor clock, 12 gives 9600 baud.
  std::uint16_t divisor = 12;
  bool fifo = false;
  std::deque<std::uint8_t> received;
  bool comOpen = false;
  CommTimeouts timeouts;
  // The pseudo-terminal pair while the COM side of a pty port is open: the port's end and the plug's.
  int portEnd = -1;
  int plugEnd = -1;
};

// Guards installed() and states(). The helpers below take no lock themselves and count on their
// caller to hold it; the mutex is not recursive, so they must not call the public functions.
std::mutex& uartMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const MachineSerial>& installed() {
  static std::shared_ptr<const MachineSerial> serial;
  return serial;
}
std::map<std::uint32_t, UartState>& states() {
  static std::map<std::uint32_t, UartState> s;
  return s;
}

void closePair(UartState& s) {
  if (s.portEnd >= 0) ::close(s.portEnd);
  if (s.plugEnd >= 0) ::close(s.plugEnd);
  // The -1 keeps a second call from closing a descriptor number that may since belong to something
  // else, and sends data-ready and transfers back to the received queue.
  s.portEnd = s.plugEnd = -1;
}

void resetLocked() {
  // UartState does not close its descriptors when destroyed, so the pairs must be closed before
  // the map is cleared.
  for (auto& [base, s] : states()) closePair(s);
  states().clear();
}

// The range is half open: with eight registers a base of 3F8h covers 3F8h to 3FFh. Null means no
// UART decodes the port.
const UartDescription* uartAt(const MachineSerial& serial, std::uint32_t port) {
  for (const UartDescription& u : serial.uarts)
    if (port >= u.base && port < u.base + uart::registerCount) return &u;
  return nullptr;
}

bool readable(int fd, int milliseconds) {
  pollfd p{fd, POLLIN, 0};
  // A time-out, an interrupted poll or a hang-up with no data waiting all count as not readable.
  return ::poll(&p, 1, milliseconds) == 1 && (p.revents & POLLIN);
}

// Real milliseconds for a scaled wait, never below one so a poll still gives the kernel its turn.
int realMs(std::uint64_t scaled) {
  // Rounded up: 10 at a scale of 0.25 is 2.5 and waits 3 ms, and 0 waits 1 ms. The upper limit of
  // ten minutes keeps the cast to int in range.
  const double ms = std::ceil(static_cast<double>(scaled) * timeScale());
  return static_cast<int>(std::clamp(ms, 1.0, 600000.0));
}

std::uint8_t modemStatusOf(const UartDescription& u, const UartState& s) {
  const std::uint8_t m = s.modemControl;
  // Loop mode wires the four modem outputs to the status inputs inside the UART, so the plug plays
  // no part until the loop bit is cleared.
  if (m & uart::modemLoop)
    return static_cast<std::uint8_t>(((m & uart::modemRts) ? uart::statusCts : 0) |
                                     ((m & uart::modemDtr) ? uart::statusDsr : 0) |
                                     ((m & uart::modemOut1) ? uart::statusRi : 0) |
                                     ((m & uart::modemOut2) ? uart::statusDcd : 0));
  if (u.plug == SerialPlug::None) return 0;
  // With a plug in, the status follows the port's own outputs: RTS alone gives CTS, and DTR gives
  // DSR and DCD, plus RI on a type 2 plug.
  std::uint8_t status = (m & uart::modemRts) ? uart::statusCts : 0;
  if (m & uart::modemDtr) {
    status |= uart::statusDsr | uart::statusDcd;
    if (u.plug == SerialPlug::Type2) status |= uart::statusRi;
  }
  return status;
}

void receive(UartState& s, std::uint8_t byte) {
  // Without the FIFO a byte not yet read is overrun by the next.
  const std::size_t depth = s.fifo ? uart::fifoDepth : 1;
  // With the FIFO on and full, the oldest byte makes room, so the newest ones are kept.
  if (s.received.size() >= depth) s.received.pop_front();
  s.received.push_back(byte);
}

// A byte the transmitter sends: looped back inside the UART, or onto the wire, where a plug returns it.
// Loop mode never drives the wire, so a wire fault cannot reach a looped byte.
void transmit(const UartDescription& u, UartState& s, std::uint8_t byte) {
  if (s.modemControl & uart::modemLoop) {
    receive(s, byte);
    return;
  }
  if (u.dropByte && byte == 0x80) return;
  // With no plug the byte simply leaves; the sender sees no difference, since nothing reports a
  // lost byte back.
  if (u.plug != SerialPlug::None) receive(s, byte);
}

bool dataReady(const UartDescription& u, const UartState& s) {
  if (u.neverReady) return false;
  // Outside loop mode a pty port's bytes wait in the kernel, so the terminal is asked, with a zero
  // time-out because the mutex is held. Looped bytes go to the received queue and are found there.
  if (s.portEnd >= 0 && !(s.modemControl & uart::modemLoop)) return readable(s.portEnd, 0);
  return !s.received.empty();
}

std::uint8_t registerRead(const UartDescription& u, UartState& s, std::uint32_t offset) {
  if (u.stuckRegister) return 0xFF;
  // The divisor latch bit turns offsets 0 and 1 into the low and high half of the divisor, for
  // reads here and for writes in registerWrite. Software has to clear it again before it can reach
  // the data and interrupt-enable registers.
  const bool latch = s.lineControl & uart::lineControlDivisorLatch;
  switch (offset) {
    case uart::receiveBuffer: {
      if (latch) return static_cast<std::uint8_t>(s.divisor & 0xFF);
      if (u.neverReady || s.received.empty()) return 0;
      const std::uint8_t byte = s.received.front();
      // Reading consumes the byte, so a second read returns the next one, or 0 once the queue is
      // empty.
      s.received.pop_front();
      return byte;
    }
    case uart::interruptEnable: return latch ? static_cast<std::uint8_t>(s.divisor >> 8) : s.interruptEnable;
    // Reading this offset gives the interrupt identification: bit 0 set means none is pending, and
    // the top two bits show the FIFO enabled, so C1h with it and 01h without.
    case uart::fifoControl: return static_cast<std::uint8_t>(0x01 | (s.fifo ? 0xC0 : 0));
    case uart::lineControl: return s.lineControl;
    case uart::modemControl: return s.modemControl;
    case uart::lineStatus:
      // A dead transmitter shows neither transmit bit, so software polling for room never sees
      // any.
      return static_cast<std::uint8_t>((dataReady(u, s) ? uart::lineDataReady : 0) |
                                       (u.deadTx ? 0 : uart::lineTransmitEmpty | uart::lineTransmitterIdle));
    case uart::modemStatus: return modemStatusOf(u, s);
    default: return s.scratch;
  }
}

void registerWrite(const UartDescription& u, UartState& s, std::uint32_t offset, std::uint8_t value) {
  if (u.stuckRegister) return;
  const bool latch = s.lineControl & uart::lineControlDivisorLatch;
  switch (offset) {
    case uart::receiveBuffer:
      // Each half is replaced on its own: with 12 in place, writing 1 to offset 0 and 0 to offset
      // 1 gives 1, the fastest rate.
      if (latch) s.divisor = static_cast<std::uint16_t>((s.divisor & 0xFF00) | value);
      else if (!u.deadTx) transmit(u, s, value);
      return;
    case uart::interruptEnable:
      if (latch) s.divisor = static_cast<std::uint16_t>((s.divisor & 0x00FF) | (value << 8));
      else s.interruptEnable = value & 0x0F;
      return;
    case uart::fifoControl:
      s.fifo = value & uart::fifoEnable;
      // Clearing is an action and not a setting: the queue is emptied once and the bit is not
      // stored.
      if (value & uart::fifoClearReceive) s.received.clear();
      return;
    case uart::lineControl: s.lineControl = value; return;
    case uart::modemControl: s.modemControl = value & 0x1F; return;
    case uart::lineStatus:
    // Writes to the two status registers are dropped; reads work the status out afresh from the
    // current state.
    case uart::modemStatus: return;
    default: s.scratch = value; return;
  }
}

// The port number a COM name or interface path opens, or 0.
int portNumberOf(const std::string& name) {
  // Reads the digits from at up to, but not including, end. An empty range or any other character
  // gives 0, which is also the answer for "COM0", so 0 can stand for no port. Testing n before
  // each multiplication keeps it far below an int overflow on a long run of digits.
  auto digitsAt = [&](std::size_t at, std::size_t end) {
    if (at >= end) return 0;
    int n = 0;
    for (std::size_t i = at; i < end; ++i) {
      if (!std::isdigit(static_cast<unsigned char>(name[i])) || n > 255) return 0;
      n = n * 10 + (name[i] - '0');
    }
    return n;
  };
  auto sameNoCase = [&](std::size_t at, const std::string& text) {
    if (name.size() < at + text.size()) return false;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (std::tolower(static_cast<unsigned char>(name[at + i])) != std::tolower(static_cast<unsigned char>(text[i])))
        return false;
    return true;
  };
  if (sameNoCase(0, "com")) return digitsAt(3, name.size());
  const std::string acpi = "\\\\?\\ACPI#PNP0501#";
  const std::string suffix = uart::portsClassSuffix;
  // The strict size test leaves at least one character between prefix and suffix and keeps the two
  // from overlapping, so the subtraction in the range below cannot wrap.
  if (name.size() > acpi.size() + suffix.size() && sameNoCase(0, acpi) &&
      sameNoCase(name.size() - suffix.size(), suffix))
    return digitsAt(acpi.size(), name.size() - suffix.size());
  return 0;
}

speed_t termiosSpeed(std::uint32_t rate) {
  switch (rate) {
    case 300: return B300;
    case 600: return B600;
    case 1200: return B1200;
    case 2400: return B2400;
    case 4800: return B4800;
    case 9600: return B9600;
    case 19200: return B19200;
    case 38400: return B38400;
    case 57600: return B57600;
    case 115200: return B115200;
    // B0 marks a rate without a termios constant. setState must not pass it on, since B0 asks a
    // terminal to hang up.
    default: return B0;
  }
}

// The open COM side of one UART. It holds the description it was opened from, because u_ points
// into that description's vector and would dangle if another were installed and the old one freed.
// The settings live in the shared UartState and not in this object.
class UartComPort : public ComPort {
 public:
  UartComPort(std::shared_ptr<const MachineSerial> serial, const UartDescription* u) : serial_(std::move(serial)), u_(u) {}
  ~UartComPort() override {
    std::lock_guard<std::mutex> guard(uartMutex());
    // Installing another description has already closed the pair and dropped the state, and the
    // entry at this base may now belong to a new UART, so it is left alone.
    if (installed() != serial_) return;
    UartState& s = states()[u_->base];
    closePair(s);
    s.comOpen = false;
  }

  bool getState(CommState& state) override {
    std::lock_guard<std::mutex> guard(uartMutex());
    UartState& s = state_();
    // A divisor of 0 can be written through the registers, so it is reported as rate 0 and not
    // divided by.
    state.baudRate = s.divisor ? uart::divisorClock / s.divisor : 0;
    // The low two bits of line control hold the word length less five: 3 is 8 bits. setState
    // writes it the same way.
    state.byteSize = static_cast<std::uint8_t>(5 + (s.lineControl & 0x03));
    state.parity = (s.lineControl & 0x08) ? 1 : 0;
    state.stopBits = (s.lineControl & 0x04) ? 2 : 0;
    state.dtrControl = (s.modemControl & uart::modemDtr) ? uart::controlEnable : uart::controlDisable;
    state.rtsControl = (s.modemControl & uart::modemRts) ? uart::controlEnable : uart::controlDisable;
    return true;
  }
  bool setState(const CommState& state) override {
    // Zero is tested first, because the remainder would divide by it. The rate must divide the
    // clock exactly: on a 115200 clock 9600 gives 12, while 10000 is refused.
    if (state.baudRate == 0 || uart::divisorClock % state.baudRate != 0 || state.baudRate > uart::divisorClock ||
        state.byteSize < 5 || state.byteSize > 8 || state.parity > 4 || state.stopBits > 2)
      return false;
    std::lock_guard<std::mutex> guard(uartMutex());
    UartState& s = state_();
    // A stuck UART takes the call as a success but stores nothing, just as registerWrite ignores
    // its writes.
    if (u_->stuckRegister) return true;
    s.divisor = static_cast<std::uint16_t>(uart::divisorClock / state.baudRate);
    s.lineControl = static_cast<std::uint8_t>((state.byteSize - 5) | (state.stopBits ? 0x04 : 0) |
                                              (state.parity ? 0x08 : 0));
    // A control value other than enable or disable leaves the line as it stands.
    auto line = [&](std::uint8_t control, std::uint8_t bit) {
      if (control == uart::controlEnable) s.modemControl |= bit;
      else if (control == uart::controlDisable) s.modemControl &= static_cast<std::uint8_t>(~bit);
    };
    line(state.dtrControl, uart::modemDtr);
    line(state.rtsControl, uart::modemRts);
    // Raw mode keeps the terminal from echoing or translating bytes. A rate without a constant
    // keeps the terminal's old speed; the divisor above still records the one asked for.
    if (s.portEnd >= 0) {
      termios t{};
      if (::tcgetattr(s.portEnd, &t) != 0) return false;
      ::cfmakeraw(&t);
      const speed_t speed = termiosSpeed(state.baudRate);
      if (speed != B0) ::cfsetspeed(&t, speed);
      if (::tcsetattr(s.portEnd, TCSANOW, &t) != 0) return false;
    }
    return true;
  }
  bool getTimeouts(CommTimeouts& timeouts) override {
    std::lock_guard<std::mutex> guard(uartMutex());
    timeouts = state_().timeouts;
    return true;
  }
  bool setTimeouts(const CommTimeouts& timeouts) override {
    std::lock_guard<std::mutex> guard(uartMutex());
    state_().timeouts = timeouts;
    return true;
  }
  bool write(const std::uint8_t* data, std::uint32_t size, std::uint32_t& done) override {
    done = 0;
    std::lock_guard<std::mutex> guard(uartMutex());
    UartState& s = state_();
    for (; done < size; ++done) {
      // The call succeeds with done short of size, which is how the caller learns that the
      // transmitter is stuck.
      if (u_->deadTx || u_->stuckRegister) return true;
      if (s.portEnd >= 0 && !(s.modemControl & uart::modemLoop)) {
        if (!sendThroughPair(s, data[done])) return true;
      } else {
        transmit(*u_, s, data[done]);
      }
    }
    return true;
  }
  bool read(std::uint8_t* data, std::uint32_t size, std::uint32_t& done) override {
    done = 0;
    std::lock_guard<std::mutex> guard(uartMutex());
    UartState& s = state_();
    if (u_->neverReady || u_->stuckRegister) return true;
    if (s.portEnd >= 0 && !(s.modemControl & uart::modemLoop)) {
      // Widened to 64 bits before multiplying, since both factors may fill 32. A multiplier of 10,
      // a size of 8 and a constant of 100 wait 180 ms before scaling.
      const std::uint64_t wait = std::uint64_t(s.timeouts.readTotalMultiplier) * size + s.timeouts.readTotalConstant;
      while (done < size && readable(s.portEnd, realMs(wait))) {
        const ssize_t got = ::read(s.portEnd, data + done, size - done);
        if (got <= 0) break;
        done += static_cast<std::uint32_t>(got);
      }
      return true;
    }
    // No wait is needed here: transmit() queues an echo before the write returns, and nothing else
    // can add a byte while the mutex is held.
    while (done < size && !s.received.empty()) {
      data[done++] = s.received.front();
      s.received.pop_front();
    }
    return true;
  }
  bool escape(std::uint32_t function) override {
    std::lock_guard<std::mutex> guard(uartMutex());
    UartState& s = state_();
    switch (function) {
      case uart::setRts: s.modemControl |= uart::modemRts; return true;
      case uart::clearRts: s.modemControl &= static_cast<std::uint8_t>(~uart::modemRts); return true;
      case uart::setDtr: s.modemControl |= uart::modemDtr; return true;
      case uart::clearDtr: s.modemControl &= static_cast<std::uint8_t>(~uart::modemDtr); return true;
      default: return false;
    }
  }

 private:
  // Needs the mutex. After a reset has emptied the map, the lookup makes a fresh entry with the
  // defaults.
  UartState& state_() { return states()[u_->base]; }

  // One byte out of the port's end: the plug's end takes it and, when a plug is in, sends it back; the
  // call returns once the byte is waiting at the port again, so data-ready follows it.
  bool sendThroughPair(UartState& s, std::uint8_t byte) {
    if (::write(s.portEnd, &byte, 1) != 1) return false;
    std::uint8_t wire = 0;
    if (!readable(s.plugEnd, 1000) || ::read(s.plugEnd, &wire, 1) != 1) return false;
    // The plug's end has taken the byte, so it counts as sent although nothing comes back.
    if (u_->plug == SerialPlug::None || (u_->dropByte && wire == 0x80)) return true;
    if (::write(s.plugEnd, &wire, 1) != 1) return false;
    // Only waits for the echo to arrive; a time-out does not turn the sent byte into a failure.
    readable(s.portEnd, 1000);
    return true;
  }

  std::shared_ptr<const MachineSerial> serial_;
  const UartDescription* u_;
};

}  // namespace

void setMachineSerial(std::shared_ptr<const MachineSerial> serial) {
  std::lock_guard<std::mutex> guard(uartMutex());
  // The old pairs are closed while their state still exists. Ports still open on the old
  // description then find a different one installed and leave the new state alone when destroyed.
  resetLocked();
  installed() = std::move(serial);
}

std::shared_ptr<const MachineSerial> machineSerial() {
  std::lock_guard<std::mutex> guard(uartMutex());
  return installed();
}

namespace detail {
void resetUartsForTests() {
  std::lock_guard<std::mutex> guard(uartMutex());
  resetLocked();
}
}  // namespace detail

std::unique_ptr<ComPort> openComPort(const std::string& name, int& error) {
  // Stands for each path that finds no such port; the paths that find one replace it.
  error = deviceErrorFileNotFound;
  const int number = portNumberOf(name);
  std::lock_guard<std::mutex> guard(uartMutex());
  std::shared_ptr<const MachineSerial> serial = installed();
  if (!serial || number == 0) return nullptr;
  if (serial->host) {
    // Line numbers start at 0 and COM numbers at 1, so ttyS0 is COM1. A match changes only the
    // error, since no host port is opened.
    for (const HostSerialPort& p : serial->hostPorts)
      if (p.line + 1 == number) error = deviceErrorAccessDenied;
    return nullptr;
  }
  for (const UartDescription& u : serial->uarts) {
    if (u.com != number) continue;
    UartState& s = states()[u.base];
    // Stays set until the UartComPort is destroyed or the UARTs are reset, which is what makes a
    // port exclusive.
    if (s.comOpen) {
      error = deviceErrorAccessDenied;
      return nullptr;
    }
    if (u.pty) {
      int port = -1, plug = -1;
      termios raw{};
      ::cfmakeraw(&raw);
      // openpty gives the master first, and that becomes the plug's end; the port gets the
      // terminal side, whose settings setState changes. The state is touched only after this
      // succeeds, so a failed open leaves the port free.
      if (::openpty(&plug, &port, nullptr, &raw, nullptr) != 0) {
        error = deviceErrorAccessDenied;
        return nullptr;
      }
      ::fcntl(plug, F_SETFD, FD_CLOEXEC);
      ::fcntl(port, F_SETFD, FD_CLOEXEC);
      s.portEnd = port;
      s.plugEnd = plug;
    }
    s.comOpen = true;
    // The serial driver raises DTR and RTS and enables the interrupt line when it opens the port.
    if (!u.stuckRegister) s.modemControl = uart::modemDtr | uart::modemRts | uart::modemOut2;
    error = 0;
    // Passing serial along with the pointer keeps the vector that u lives in alive as long as the
    // port.
    return std::make_unique<UartComPort>(serial, &u);
  }
  return nullptr;
}

namespace sim {

bool uartRead(std::uint32_t port, std::uint32_t& value) {
  std::lock_guard<std::mutex> guard(uartMutex());
  const std::shared_ptr<const MachineSerial>& serial = installed();
  // False means no simulated UART answers at this port, and value is then left as it was.
  if (!serial || serial->host) return false;
  const UartDescription* u = uartAt(*serial, port);
  if (!u) return false;
  value = registerRead(*u, states()[u->base], port - u->base);
  return true;
}

bool uartWrite(std::uint32_t port, std::uint32_t value) {
  std::lock_guard<std::mutex> guard(uartMutex());
  const std::shared_ptr<const MachineSerial>& serial = installed();
  if (!serial || serial->host) return false;
  const UartDescription* u = uartAt(*serial, port);
  if (!u) return false;
  // Registers are one byte wide, so only the low eight bits count: 141h writes 41h.
  registerWrite(*u, states()[u->base], port - u->base, static_cast<std::uint8_t>(value));
  return true;
}

}  // namespace sim
}  // namespace platform
