#include "platform/machine_hardware.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <sstream>

#include "platform/machine.h"
#include "platform/machine_memory.h"

namespace platform {
namespace {

std::mutex& providerMutex() {
  static std::mutex m;
  return m;
}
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
    if (std::sscanf(line.c_str(), "%x %x", &port, &value) == 2) values[port] = value;
  }
  return values;
}

std::map<std::uint32_t, std::uint32_t> latchedValues() {
  std::string content;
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

std::uint64_t pciScanChainKey(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
  return std::uint64_t{bus} << 16 | std::uint64_t{device} << 8 | function;
}

std::uint16_t readScanChain(std::uint64_t key, const std::vector<std::uint8_t>& bytes) {
  std::lock_guard<std::mutex> guard(scanChainMutex());
  std::uint8_t& index = scanChainIndexes()[key];
  const std::uint8_t value = index < bytes.size() ? bytes[index] : 0;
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

const MachineHardware::SmbusHost* smbusHostAt(const MachineHardware& hardware, std::uint32_t port,
                                              std::vector<MachineHardware::SmbusHost>& hosts) {
  hosts = hardware.smbusHosts();
  for (const auto& host : hosts)
    if (port >= host.base && port < host.base + smbusHostRange) return &host;
  return nullptr;
}

void smbusWrite(const MachineHardware::SmbusHost& host, std::uint32_t offset, std::uint8_t value) {
  std::uint8_t command = 0, address = 0, data = 0;
  {
    std::lock_guard<std::mutex> guard(smbusMutex());
    SmbusRegisters& r = smbusState()[host.base];
    r.bytes[offset] = value;
    if (offset != 0 || (value != smbusProtocolReadByteData && value != smbusProtocolWriteByteData)) return;
    r.bytes[1] = 0;
    if (host.endless) return;
    address = static_cast<std::uint8_t>(r.bytes[2] & 0xFE), command = r.bytes[3], data = r.bytes[4];
  }
  std::uint8_t written[2] = {command, data}, read = 0;
  // A byte-data write to a page-select address carries no offset: its one byte selects the page.
  const bool select = address == sim::spdPage0Address || address == sim::spdPage1Address;
  sim::I2cTransfer result = value == smbusProtocolReadByteData
                                ? sim::spdBusTransfer(host.bus, address, written, 1, &read, 1)
                                : sim::spdBusTransfer(host.bus, address, select ? written + 1 : written, select ? 1 : 2, &read, 0);
  std::lock_guard<std::mutex> guard(smbusMutex());
  SmbusRegisters& r = smbusState()[host.base];
  r.bytes[1] = result == sim::I2cTransfer::Done ? 0x80 : 0x84;
  if (result == sim::I2cTransfer::Done && value == smbusProtocolReadByteData) r.bytes[4] = read;
}

}  // namespace

bool readMachinePort(std::uint32_t port, std::uint32_t size, std::uint32_t& value) {
  auto hardware = machineHardware();
  if (!hardware) return false;
  std::vector<MachineHardware::SmbusHost> hosts;
  if (const MachineHardware::SmbusHost* host = smbusHostAt(*hardware, port, hosts)) {
    std::lock_guard<std::mutex> guard(smbusMutex());
    value = smbusState()[host->base].bytes[port - host->base];
    return true;
  }
  std::vector<std::uint8_t> chain;
  if (hardware->portScanChain(port, chain)) {
    value = readScanChain(portKeyBit | port, chain);
    return true;
  }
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
  std::vector<MachineHardware::SmbusHost> hosts;
  if (const MachineHardware::SmbusHost* host = smbusHostAt(*hardware, port, hosts)) {
    smbusWrite(*host, port - host->base, static_cast<std::uint8_t>(value));
    return;
  }
  std::vector<std::uint8_t> chain;
  if (hardware->portScanChain(port, chain)) {
    if (value == 0) resetScanChain(portKeyBit | port);
    return;
  }
  if (!hardware->portLatched(port)) return;
  if (size < 4) value &= (1u << (8 * size)) - 1;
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
