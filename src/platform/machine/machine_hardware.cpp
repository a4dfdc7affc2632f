/*
 * Answers reads and writes of simulated I/O ports from whichever hardware description is
 * installed. Each access takes a snapshot of the description, then offers the port to the
 * simulated devices in a fixed order, and the first one that claims it ends the search. Scan
 * chains, latched ports and, for reads, the plain description come after them. SMBus registers,
 * hub registers and scan-chain indexes live in this process behind mutexes, while latched port
 * values live in a machine-state item under the write directory.
 */
#include "platform/machine/machine_hardware.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/audio/audio_fixture.h"
#include "platform/audio/sound_card.h"
#include "platform/machine/machine.h"
#include "platform/machine/sim_devices.h"
#include "platform/memory/machine_memory.h"
#include "platform/sysman/ich_smbus_layout.h"
#include "platform/sysman/led_log.h"

namespace platform {
namespace {

std::mutex& providerMutex() {
  static std::mutex m;
  return m;
}
// Touch this only with providerMutex() held; callers elsewhere get a copy through
// machineHardware().
std::shared_ptr<const MachineHardware>& provider() {
  static std::shared_ptr<const MachineHardware> p;
  return p;
}

const char* const portsItem = "ports";

// The latched ports' values: one "port value" pair of hexadecimal numbers per line.
std::map<std::uint32_t, std::uint32_t> parsePorts(const std::string& content) {
  std::map<std::uint32_t, std::uint32_t> values;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) {
    unsigned port = 0, value = 0;
    // A line that does not yield two hexadecimal numbers is skipped, and a later line for the same
    // port wins. "c52 1" gives port C52h the value 1.
    if (std::sscanf(line.c_str(), "%x %x", &port, &value) == 2) values[port] = value;
  }
  return values;
}

std::map<std::uint32_t, std::uint32_t> latchedValues() {
  std::string content;
  // An item that cannot be read counts as no latched values, so readMachinePort falls back to the
  // description.
  if (!readMachineState(currentWriteDirectory(), portsItem, content)) return {};
  return parsePorts(content);
}

std::mutex& scanChainMutex() {
  static std::mutex m;
  return m;
}
std::map<std::uint64_t, std::uint8_t>& scanChainIndexes() {
  static std::map<std::uint64_t, std::uint8_t> indexes;
  return indexes;
}

// Ports and PCI functions are told apart by the key's high bits.
constexpr std::uint64_t portKeyBit = 1ull << 32;

}  // namespace

// Bus 2, device 3, function 1 gives 020301h. The key stays below bit 24, so it cannot meet a
// port's key, which has bit 32 set.
std::uint64_t pciScanChainKey(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
  return std::uint64_t{bus} << 16 | std::uint64_t{device} << 8 | function;
}

std::uint16_t readScanChain(std::uint64_t key, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard<std::mutex> guard(scanChainMutex());
  // A key seen for the first time gets index 0, so reading may start without a reset.
  std::uint8_t& index = scanChainIndexes()[key];
  const std::uint8_t value = index < bytes.size() ? bytes[index] : 0;
  // With bytes 41h 42h, successive reads give 0041h, 0142h and 0200h. The index is one byte wide,
  // so after 255 it wraps to 0 and the chain repeats.
  const std::uint16_t word = static_cast<std::uint16_t>(index << 8 | value);
  ++index;
  return word;
}

void resetScanChain(std::uint64_t key) {
  std::lock_guard<std::mutex> guard(scanChainMutex());
  scanChainIndexes()[key] = 0;
}

namespace {

// The SMBus hosts' registers, per process; a transfer runs when its protocol is written.
struct SmbusRegisters {
  std::uint8_t bytes[smbusHostRange] = {};
};
std::mutex& smbusMutex() {
  static std::mutex m;
  return m;
}
std::map<std::uint32_t, SmbusRegisters>& smbusState() {
  static std::map<std::uint32_t, SmbusRegisters> state;
  return state;
}

// The returned pointer points into `hosts`, which the caller owns because smbusHosts() returns a
// fresh vector. It is valid only while that vector lives unchanged. When ranges overlap, the first
// host listed wins.
const MachineHardware::SmbusHost* smbusHostAt(const MachineHardware& hardware, std::uint32_t port,
                                              std::vector<MachineHardware::SmbusHost>& hosts) {
  hosts = hardware.smbusHosts();
  for (const auto& host : hosts)
    if (port >= host.base && port < host.base + (host.hub ? ichsmbus::range : smbusHostRange)) return &host;
  return nullptr;
}

// The hub's SMBus host (platform/sysman/ich_smbus_layout.h): its in-use flag, taken by a status read that finds
// it clear and given back by writing it 1; a start in the control register runs a byte or byte-data
// command on its own slaves at once (an endless host stays busy). A slave that is not there ends the
// command with a device error.
struct HubRegisters {
  std::uint8_t bytes[ichsmbus::range] = {};
  bool inUse = false;
  std::uint8_t pointer = 0;
};
std::map<std::uint32_t, HubRegisters>& hubState() {
  static std::map<std::uint32_t, HubRegisters> state;
  return state;
}

// Only a status read has a side effect. The first one to find the flag clear returns without the
// in-use bit and takes the flag, so the next one sees the bit set. With heldElsewhere the bit is
// always set and the flag is never taken here.
std::uint8_t hubRead(const MachineHardware::SmbusHost& host, std::uint32_t offset) {
  std::lock_guard<std::mutex> guard(smbusMutex());
  HubRegisters& r = hubState()[host.base];
  if (offset != ichsmbus::status) return r.bytes[offset];
  std::uint8_t value = r.bytes[offset];
  if (host.heldElsewhere || r.inUse) value |= ichsmbus::inUse;
  else r.inUse = true;
  return value;
}

// The caller holds smbusMutex(), which is not recursive, so nothing called from here may lock it
// again. Address, command and data must have been written before the control byte that starts the
// run.
void hubRun(const MachineHardware::SmbusHost& host, HubRegisters& r, std::uint8_t control) {
  if (host.endless) {
    r.bytes[ichsmbus::status] = ichsmbus::busy;
    return;
  }
  const std::uint8_t address = r.bytes[ichsmbus::address], command = r.bytes[ichsmbus::command];
  const MachineHardware::I2cSlave* slave = nullptr;
  // Bit 0 of the address register is the direction, so it is masked off for the match: A1h finds
  // the slave at A0h. The slave's `select` is not looked at.
  for (const auto& s : host.slaves)
    if (s.address == (address & 0xFE)) slave = &s;
  const std::uint8_t kind = control & ichsmbus::commandMask;
  if (!slave || (kind != ichsmbus::commandByte && kind != ichsmbus::commandByteData)) {
    // A missing slave gives a device error whatever the command; a slave that is there but asked
    // for another kind of command gives a failure.
    r.bytes[ichsmbus::status] = slave ? ichsmbus::failed : ichsmbus::deviceError;
    return;
  }
  const bool read = address & 1;
  if (kind == ichsmbus::commandByte) {
    // The command register is the one byte sent (the slave's register pointer), or the byte read.
    if (read) r.bytes[ichsmbus::data0] = sim::readI2cSlave(host.base, *slave, r.pointer);
    else r.pointer = command;
  } else if (read) {
    r.pointer = command;
    r.bytes[ichsmbus::data0] = sim::readI2cSlave(host.base, *slave, r.pointer);
  } else {
    r.pointer = command;
    sim::writeI2cSlave(host.base, *slave, command, r.bytes[ichsmbus::data0]);
  }
  r.bytes[ichsmbus::status] = ichsmbus::completed;
}

void hubWrite(const MachineHardware::SmbusHost& host, std::uint32_t offset, std::uint8_t value) {
  std::lock_guard<std::mutex> guard(smbusMutex());
  HubRegisters& r = hubState()[host.base];
  if (offset == ichsmbus::status) {
    // Writing 1 to bits 1 to 4 clears them and the other bits keep their value: a status of 06h
    // written with 02h becomes 04h.
    r.bytes[offset] = static_cast<std::uint8_t>(r.bytes[offset] & ~(value & 0x1E));
    if (value & ichsmbus::inUse) r.inUse = false;
    return;
  }
  r.bytes[offset] = value;
  // The value is stored first, so hubRun finds the register file complete.
  if (offset == ichsmbus::control && (value & ichsmbus::startBit)) hubRun(host, r, value);
}

void smbusWrite(const MachineHardware::SmbusHost& host, std::uint32_t offset, std::uint8_t value) {
  std::uint8_t command = 0, address = 0, data = 0;
  {
    std::lock_guard<std::mutex> guard(smbusMutex());
    SmbusRegisters& r = smbusState()[host.base];
    r.bytes[offset] = value;
    // Other registers and other protocol values are only stored. The transfer uses what they hold
    // at this moment, so the protocol register has to be written last.
    if (offset != 0 || (value != smbusProtocolReadByteData && value != smbusProtocolWriteByteData)) return;
    // Status drops to 0 before the endless check, which is how an endless host is left looking
    // busy for good.
    r.bytes[1] = 0;
    if (host.endless) return;
    // The registers are copied out because the bus transfer below runs without the mutex. Bit 0 of
    // the address is dropped, since the protocol value decides the direction.
    address = static_cast<std::uint8_t>(r.bytes[2] & 0xFE), command = r.bytes[3], data = r.bytes[4];
  }
  std::uint8_t written[2] = {command, data}, read = 0;
  // A byte-data write to a page-select address carries no offset: its one byte selects the page.
  const bool select = address == sim::spdPage0Address || address == sim::spdPage1Address;
  // A read sends the offset and takes one byte back. An ordinary write sends offset and data, and
  // a page select sends the data byte alone.
  sim::I2cTransfer result = value == smbusProtocolReadByteData
                                ? sim::spdBusTransfer(host.bus, address, written, 1, &read, 1)
                                : sim::spdBusTransfer(host.bus, address, select ? written + 1 : written, select ? 1 : 2, &read, 0);
  std::lock_guard<std::mutex> guard(smbusMutex());
  SmbusRegisters& r = smbusState()[host.base];
  r.bytes[1] = result == sim::I2cTransfer::Done ? 0x80 : 0x84;
  // A failed read leaves the data register as it was.
  if (result == sim::I2cTransfer::Done && value == smbusProtocolReadByteData) r.bytes[4] = read;
}

}  // namespace

namespace sim::detail {
// Clears the hub hosts only; the other SMBus hosts' registers and the scan-chain indexes stay.
void resetHubHostsForTests() {
  std::lock_guard<std::mutex> guard(smbusMutex());
  hubState().clear();
}
}  // namespace sim::detail

bool readMachinePort(std::uint32_t port, std::uint32_t size, std::uint32_t& value) {
  // Holding this shared pointer keeps the description alive until the call ends, even if another
  // thread installs a new one meanwhile.
  auto hardware = machineHardware();
  if (!hardware) return false;
  if (const MachineHardware::AsmEngine* engine = sim::asmEngineAt(*hardware, port)) {
    value = sim::asmEngineRead(*engine, port - engine->base);
    return true;
  }
  std::vector<MachineHardware::SmbusHost> hosts;
  if (const MachineHardware::SmbusHost* host = smbusHostAt(*hardware, port, hosts)) {
    if (host->hub) {
      value = hubRead(*host, port - host->base);
      return true;
    }
    std::lock_guard<std::mutex> guard(smbusMutex());
    value = smbusState()[host->base].bytes[port - host->base];
    return true;
  }
  std::uint32_t described = 0;
  // The speaker gets the described value as its input, so a port 61h that is not described goes on
  // to the devices below.
  if (port == 0x61 && hardware->readPort(port, size, described) && sim::pcSpeakerRead(port, described, value))
    return true;
  if (sim::audioFixtureRead(*hardware, port, size, value)) return true;
  if (sim::lcdPanelRead(*hardware, port, value)) return true;
  if (sim::superIoRead(*hardware, port, value)) return true;
  if (sim::uartRead(port, value)) return true;
  if (sim::thermalPortRead(*hardware, port, value)) return true;
  std::vector<std::uint8_t> chain;
  if (hardware->portScanChain(port, chain)) {
    value = readScanChain(portKeyBit | port, chain);
    return true;
  }
  // A latched port that was never written has no entry here and reads its described value.
  if (hardware->portLatched(port)) {
    auto values = latchedValues();
    auto it = values.find(port);
    if (it != values.end()) {
      value = it->second;
      return true;
    }
  }
  return hardware->readPort(port, size, value);
}

void writeMachinePort(std::uint32_t port, std::uint32_t size, std::uint32_t value) {
  auto hardware = machineHardware();
  if (!hardware) return;
  if (const MachineHardware::AsmEngine* engine = sim::asmEngineAt(*hardware, port)) {
    sim::asmEngineWrite(*engine, port - engine->base, static_cast<std::uint8_t>(value));
    return;
  }
  std::vector<MachineHardware::SmbusHost> hosts;
  if (const MachineHardware::SmbusHost* host = smbusHostAt(*hardware, port, hosts)) {
    if (host->hub) hubWrite(*host, port - host->base, static_cast<std::uint8_t>(value));
    else smbusWrite(*host, port - host->base, static_cast<std::uint8_t>(value));
    return;
  }
  if (sim::pcSpeakerWrite(port, value)) return;
  if (sim::audioFixtureWrite(*hardware, port, size, value)) return;
  if (sim::lcdPanelWrite(*hardware, port, value)) return;
  if (sim::superIoWrite(*hardware, port, value)) return;
  if (sim::uartWrite(port, value)) return;
  std::vector<std::uint8_t> chain;
  if (hardware->portScanChain(port, chain)) {
    // Only a zero rewinds the chain; other values are swallowed and never reach the latch.
    if (value == 0) resetScanChain(portKeyBit | port);
    return;
  }
  if (!hardware->portLatched(port)) return;
  // A one-byte write of 1234h keeps 34h. Four bytes are left out because shifting a 32-bit value
  // by 32 is undefined.
  if (size < 4) value &= (1u << (8 * size)) - 1;
  if (hardware->portLed(port)) {
    char where[16];
    std::snprintf(where, sizeof where, "port %X", static_cast<unsigned>(port));
    recordLedChange(where, value);
  }
  // The table is rebuilt from the content handed to the callback, so the other ports' values
  // survive. Lines that did not parse are dropped, and the rest come out in port order.
  updateMachineState(currentWriteDirectory(), portsItem, [&](std::string& content, bool) {
    auto values = parsePorts(content);
    values[port] = value;
    content.clear();
    char text[32];
    for (auto [p, v] : values) {
      std::snprintf(text, sizeof text, "%x %x\n", p, v);
      content += text;
    }
    return true;
  });
}

void setMachineHardware(std::shared_ptr<const MachineHardware> hardware) {
  std::lock_guard<std::mutex> guard(providerMutex());
  provider() = std::move(hardware);
}

std::shared_ptr<const MachineHardware> machineHardware() {
  std::lock_guard<std::mutex> guard(providerMutex());
  return provider();
}

}  // namespace platform
