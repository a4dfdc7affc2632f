// The health driver's device, answered from the simulated machine: port input and output on the same
// port map as the kernel driver's (platform/machine/machine_hardware.h; all-ones where the machine says nothing)
// and the physical slot of a PCI function; its IPMI request passed to the management controller
// (sysman/bmc.cpp); and the health layer's requests (platform/sysman/machine_health.h):
// version, maintenance log, data tables with the single-byte and I2C sub-requests, firmware variables,
// identification light, thresholds, temperature tool, record extensions and physical memory. The device
// exists only when the machine has a health driver. Other codes are answered "not supported".
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <sstream>

#include "platform/machine/keyed_state.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/machine/sim_devices.h"
#include "platform/memory/machine_memory.h"
#include "platform/mp/management_processor.h"
#include "platform/sysman/bmc_layout.h"
#include "platform/sysman/health_driver_layout.h"
#include "platform/sysman/led_log.h"
#include "platform/sysman/machine_bmc.h"
#include "platform/sysman/machine_health.h"

namespace platform {
namespace {

std::mutex& descriptionMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const HealthDriverDescription>& installed() {
  static std::shared_ptr<const HealthDriverDescription> d;
  return d;
}

}  // namespace

void setHealthDriverDescription(std::shared_ptr<const HealthDriverDescription> description) {
  std::lock_guard<std::mutex> guard(descriptionMutex());
  installed() = std::move(description);
}

std::shared_ptr<const HealthDriverDescription> healthDriverDescription() {
  std::lock_guard<std::mutex> guard(descriptionMutex());
  return installed();
}

}  // namespace platform

namespace platform::sim {
namespace {

namespace hd = healthdriver;
using Bytes = std::vector<std::uint8_t>;

constexpr int errorVariableNotFound = 203;
constexpr int errorGeneralFailure = 31;

std::uint32_t u32(const std::uint8_t* p) { return hd::readU32(p); }
void put32(std::uint8_t* p, std::uint32_t v) { hd::writeU32(p, v); }
void put16(std::uint8_t* p, std::uint16_t v) { hd::writeU16(p, v); }

std::string toHex(const Bytes& bytes) { return stateHexText(bytes.data(), bytes.size()); }
bool fromHex(const std::string& text, Bytes& bytes) { return parseStateHexText(text, bytes); }

// ---- the maintenance log: one entry per line in hexadecimal ----

constexpr std::size_t entryNumberOffset = 2;

bool parseLog(const std::string& content, std::vector<Bytes>& entries) {
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    Bytes entry;
    if (!fromHex(line, entry) || entry.size() < 6 || entry.size() > hd::eventLogEntrySize) return false;
    entries.push_back(std::move(entry));
  }
  return true;
}
// False when the last entry holds the last event number: an entry numbered 0 after it would stand
// below the entries it follows, where no read by number reaches it.
bool appendEntry(std::vector<Bytes>& entries, Bytes entry) {
  const std::uint32_t last = entries.empty() ? 0 : u32(entries.back().data() + entryNumberOffset);
  if (last == 0xFFFFFFFFu) return false;
  put32(entry.data() + entryNumberOffset, last + 1);
  entries.push_back(std::move(entry));
  return true;
}

std::string formatLog(const std::vector<Bytes>& entries) {
  std::string content;
  for (const Bytes& e : entries) content += toHex(e) + "\n";
  return content;
}

bool storedLog(const HealthDriverDescription& d, std::vector<Bytes>& entries) {
  entries.clear();
  std::string content, refusal;
  if (!readMachineState(currentWriteDirectory(), healthImlItem, content, &refusal)) {
    // Only a log never written is the description's; one that cannot be read is no log.
    if (!refusal.empty()) return false;
    entries = d.imlEntries;
    return true;
  }
  return parseLog(content, entries);
}

class HealthDevice : public Device {
 public:
  int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    if (int refused = screenRequest("KvnHlth", code, in, inSize, out, outSize, returned)) return refused;
    auto hardware = machineHardware();
    auto description = healthDriverDescription();
    if (!description) description = std::make_shared<HealthDriverDescription>();
    const HealthDriverDescription& d = *description;
    const auto* input = static_cast<const std::uint8_t*>(in);
    auto* output = static_cast<std::uint8_t*>(out);
    std::uint32_t count = 0;
    int result = deviceErrorNotSupported;
    switch (code) {
      case hd::ioctlPortRead:
      case hd::ioctlPortWrite: return port(hardware.get(), code, in, inSize, out, outSize, returned);
      case hd::ioctlPciSlot: return slot(hardware.get(), in, inSize, out, outSize, returned);
      case hd::ioctlVersion: result = version(d, output, outSize, count); break;
      case hd::ioctlEventLog: result = eventLog(d, input, inSize, output, outSize, count); break;
      case hd::ioctlDataTable: result = dataTable(d, input, inSize, output, outSize, count); break;
      case hd::ioctlEvRead: result = readVariable(d, input, inSize, output, outSize, count); break;
      case hd::ioctlEvWrite: result = writeVariable(input, inSize, output, outSize, count); break;
      case hd::ioctlUidLight: result = uidLight(input, inSize, output, outSize, count); break;
      case hd::ioctlThreshold: result = threshold(d, input, inSize, output, outSize, count); break;
      case hd::ioctlTempTool: result = block(d, d.tempTool, output, outSize, count); break;
      case hd::ioctlSdrExtension: result = sdrExtension(d, input, inSize, output, outSize, count); break;
      case hd::ioctlPhysicalMemory: result = memory(input, inSize, output, outSize, count); break;
      case bmc::healthDriverIpmiCode: return healthDriverIpmiRequest(in, inSize, out, outSize, returned);
      default: break;
    }
    if (returned) *returned = count;
    return result;
  }

 private:
  static int port(const MachineHardware* hardware, std::uint32_t code, const void* in, std::uint32_t inSize,
                  void* out, std::uint32_t outSize, std::uint32_t* returned) {
    hd::PortRequest r;
    if (inSize < sizeof r || outSize < sizeof r) return deviceErrorInvalidParameter;
    std::memcpy(&r, in, sizeof r);
    if ((r.size != 1 && r.size != 2 && r.size != 4) || r.port > 0xFFFF) return deviceErrorInvalidParameter;
    if (code == hd::ioctlPortRead) {
      std::uint32_t value = 0;
      if (!hardware || !readMachinePort(r.port, r.size, value)) value = 0xFFFFFFFFu;
      if (r.size < 4) value &= (1u << (8 * r.size)) - 1;
      r.value = value;
    } else if (hardware) {
      writeMachinePort(r.port, r.size, r.value);
    }
    std::memcpy(out, &r, sizeof r);
    if (returned) *returned = sizeof r;
    return 0;
  }

  static int slot(const MachineHardware* hardware, const void* in, std::uint32_t inSize, void* out,
                  std::uint32_t outSize, std::uint32_t* returned) {
    hd::PciSlotRequest r;
    if (inSize < sizeof r || outSize < sizeof r) return deviceErrorInvalidParameter;
    std::memcpy(&r, in, sizeof r);
    r.slot = hd::noSlot;
    if (hardware) {
      std::uint8_t device = r.deviceFunction >> 3, function = r.deviceFunction & 7;
      for (const PciFunctionInfo& f : hardware->pciFunctions())
        if (f.bus == r.bus && f.device == device && f.function == function && f.slot != 0) r.slot = f.slot;
    }
    std::memcpy(out, &r, sizeof r);
    if (returned) *returned = sizeof r;
    return 0;
  }

  static int version(const HealthDriverDescription& d, std::uint8_t* out, std::uint32_t outSize,
                     std::uint32_t& count) {
    if (outSize < 6) return deviceErrorInsufficientBuffer;
    put16(out, d.major);
    put16(out + 2, d.minor);
    put16(out + 4, d.build);
    count = outSize;
    return 0;
  }

  static int eventLog(const HealthDriverDescription& d, const std::uint8_t* in, std::uint32_t inSize,
                      std::uint8_t* out, std::uint32_t outSize, std::uint32_t& count) {
    if (inSize < hd::eventLogBufferSize || outSize < hd::eventLogBufferSize) return deviceErrorInvalidParameter;
    hd::EventLogInput request;
    std::memcpy(&request, in, sizeof request);
    if (request.length > hd::eventLogEntrySize) return deviceErrorInvalidParameter;
    std::memset(out, 0, hd::eventLogBufferSize);
    count = hd::eventLogBufferSize;
    if (d.imlRefused) {
      out[1] = hd::imlStatusFailed;
      return 0;
    }
    const std::string dir = currentWriteDirectory();
    if (request.command == hd::imlRead) {
      std::vector<Bytes> entries;
      if (!storedLog(d, entries)) return errorGeneralFailure;
      for (const Bytes& e : entries)
        if (u32(e.data() + entryNumberOffset) >= request.index) {
          std::memcpy(out + hd::eventLogEntryOffset, e.data(), e.size());
          put32(out + 8, static_cast<std::uint32_t>(e.size()));
          return 0;
        }
      return 0;  // past the last entry: nothing read
    }
    if (request.command != hd::imlAppend && request.command != hd::imlUpdate && request.command != hd::imlClear)
      return deviceErrorInvalidParameter;
    int result = 0;
    std::uint32_t written = 0;
    bool ok = updateMachineState(dir, healthImlItem, [&](std::string& content, bool exists) {
      std::vector<Bytes> entries;
      // A clear needs nothing of the old log: a damaged one is cleared too, the one way back to a log
      // that reads, rather than refused like every other request.
      if (request.command != hd::imlClear) {
        if (!exists) entries = d.imlEntries;
        else if (!parseLog(content, entries)) return result = errorGeneralFailure, false;
      }
      Bytes entry(request.entry, request.entry + std::max<std::uint32_t>(request.length, 6));
      put16(entry.data(), static_cast<std::uint16_t>(entry.size()));
      if (request.command == hd::imlClear) {
        entries.clear();
        written = 1;
      } else if (request.command == hd::imlAppend) {
        written = static_cast<std::uint32_t>(entry.size());
        if (!appendEntry(entries, std::move(entry))) return result = errorGeneralFailure, false;
      } else {
        for (Bytes& e : entries)
          if (u32(e.data() + entryNumberOffset) == request.index) {
            // A rewrite whose length says less than the entry holds (the length read back from an
            // entry whose own length field lies) keeps the entry's bytes: a repair never cuts its
            // class, times, count and text away.
            Bytes rewritten = entry;
            if (rewritten.size() < e.size()) {
              rewritten.assign(request.entry, request.entry + e.size());
              put16(rewritten.data(), static_cast<std::uint16_t>(rewritten.size()));
            }
            put32(rewritten.data() + entryNumberOffset, request.index);
            e = rewritten;
            written = static_cast<std::uint32_t>(rewritten.size());
          }
        if (!written) return false;
      }
      content = formatLog(entries);
      return true;
    });
    if (result) return result;
    // A refused lock or an unwritable state is a failed request, never a change that was made.
    if (!ok) return errorGeneralFailure;
    put32(out + 8, written);
    if (written > 1) std::memcpy(out + hd::eventLogEntryOffset, request.entry, std::min(written, hd::eventLogEntrySize));
    return 0;
  }

  static const Bytes* table(const HealthDriverDescription& d, std::uint16_t code, std::uint8_t param) {
    auto it = d.tables.find({code, param});
    if (it == d.tables.end()) it = d.tables.find({code, 0});
    if (it == d.tables.end()) return nullptr;
    auto switched = d.switchedTables.find(it->first);
    if (switched == d.switchedTables.end()) return &it->second;
    return (*switched->second.asked)++ < switched->second.after ? &it->second : &switched->second.bytes;
  }

  // The SPD configuration record of the module at board, DIMM (parameter bytes 0 and 1) from the DIMM
  // store: board, module, present, valid, the image.
  static int spdInfo(const hd::DtPacket& packet, std::uint8_t* record, std::uint32_t& count) {
    if (packet.size < hd::spdInfoSize) return deviceErrorInsufficientBuffer;
    std::shared_ptr<const MachineMemory> memory = machineMemory();
    const DimmSocket* socket = memory ? sim::dimmByLocation(*memory, packet.bytes[0], packet.bytes[1]) : nullptr;
    put32(record + hd::spdInfoCartOffset, packet.bytes[0]);
    put32(record + hd::spdInfoModuleOffset, packet.bytes[1]);
    const std::vector<std::uint8_t> spd = socket ? sim::currentSpd(*socket) : std::vector<std::uint8_t>();
    // A module whose SPD does not read is present with no valid image.
    if (socket && socket->present && socket->spdDamaged) put32(record + hd::spdInfoPresentOffset, 1);
    if (!spd.empty()) {
      put32(record + hd::spdInfoPresentOffset, 1);
      put32(record + hd::spdInfoValidOffset, 1);
      std::memcpy(record + hd::spdInfoImageOffset, spd.data(), std::min<std::size_t>(spd.size(), hd::spdInfoImageSize));
      // The driver reads a DDR4 module by pages; a 256-byte EEPROM answers page 1 with page 0 again.
      if (spd.size() == 256 && spd[2] == 12 && hd::spdInfoImageSize >= 512)
        std::memcpy(record + hd::spdInfoImageOffset + 256, spd.data(), 256);
    }
    count = packet.size + 2u;
    return 0;
  }

  static int dataTable(const HealthDriverDescription& d, const std::uint8_t* in, std::uint32_t inSize,
                       std::uint8_t* out, std::uint32_t outSize, std::uint32_t& count) {
    if (inSize < sizeof(hd::DtPacket) || outSize < 2) return deviceErrorInvalidParameter;
    hd::DtPacket packet;
    std::memcpy(&packet, in, sizeof packet);
    if (d.failingTables.count(packet.code)) return errorGeneralFailure;
    std::memset(out, 0, outSize);
    if (packet.code == hd::dtSingleByte) return singleByte(d, packet, out, outSize, count);
    if (packet.code == hd::dtI2c) return i2c(d, packet, out, outSize, count);
    if (packet.size > outSize - 2) return deviceErrorInsufficientBuffer;
    if (packet.code == hd::dtInitStatus) {
      if (d.initStatus == "rejected") return deviceErrorNotSupported;
      out[2] = 1;
      out[3] = d.initStatus == "pending" ? 0 : 1;
    } else {
      const Bytes* bytes = table(d, packet.code, packet.bytes[0]);
      if (!bytes && packet.code == hd::dtSpdInfo) return spdInfo(packet, out + 2, count);
      if (!bytes) return deviceErrorNotSupported;
      if (!bytes->empty()) std::memcpy(out + 2, bytes->data(), std::min<std::size_t>(bytes->size(), packet.size));
      std::uint8_t state = 0;
      if (packet.code == hd::dtPowerCommon && packet.size >= 2 && pollPowerSupplyState(packet.bytes[0], state))
        out[3] = state;
      if (packet.code == hd::dtTemperature && packet.size >= 5) keptThreshold(packet.bytes[0], out + 2);
      if (packet.code == hd::dtFanBasic && packet.size > 6) out[2 + 6] = sim::thermalFanSpeed(out[2 + 6]);
      std::uint8_t percentage = 0;
      if (packet.code == hd::dtFanBasic && packet.size > 8 && sim::fanControlOverride(percentage)) out[2 + 8] = percentage;
      // Fans held at blowout by the management processor run high, at full speed.
      if (packet.code == hd::dtFanBasic && sim::fansAtBlowout()) {
        if (packet.size > 6) out[2 + 6] = 2;
        if (packet.size > 8) out[2 + 8] = 100;
      }
    }
    count = packet.size + 2u;
    return 0;
  }

  // A threshold set earlier stands in the sensor's record: its valid flag at 3, the limit at 4.
  static void keptThreshold(std::uint8_t sensor, std::uint8_t* record) {
    std::string content;
    if (!readMachineState(currentWriteDirectory(), healthThresholdsItem, content)) return;
    std::istringstream lines(content);
    unsigned s = 0, limit = 0;
    while (lines >> s >> limit)
      if (s + 1 == sensor) {
        record[3] = 1;
        record[4] = static_cast<std::uint8_t>(limit);
      }
  }

  static int singleByte(const HealthDriverDescription& d, const hd::DtPacket& packet, std::uint8_t* out,
                        std::uint32_t outSize, std::uint32_t& count) {
    std::uint64_t address = 0;
    std::memcpy(&address, packet.bytes, 8);
    if (packet.size != sizeof(hd::SingleByteRequest) || !address || outSize < 10) return deviceErrorInvalidParameter;
    // The sub-request lies in the requester's memory, which this driver reads as the real one does.
    hd::SingleByteRequest sub;
    std::memcpy(&sub, reinterpret_cast<const void*>(address), sizeof sub);
    const std::uint8_t board = static_cast<std::uint8_t>(sub.low), dimm = static_cast<std::uint8_t>(sub.high);
    const std::uint32_t param2 = u32(sub.reserved);
    const std::uint8_t offset = static_cast<std::uint8_t>(param2 >> 16), value = static_cast<std::uint8_t>(param2);
    count = 10;
    if (sub.operation == hd::singleByteWrite && sub.low == 6 && (sub.high >> 8) == 40) {
      put32(out + 6, d.ledStatus);
      return 0;
    }
    std::shared_ptr<const MachineMemory> memory = machineMemory();
    const DimmSocket* socket = memory ? sim::dimmByLocation(*memory, board, dimm) : nullptr;
    std::uint8_t current = value;
    sim::SpdAccess access = sim::SpdAccess::NoSuchByte;
    if (socket && sub.operation == hd::singleByteRead) access = sim::readSpdByte(*socket, offset, current);
    else if (socket && sub.operation == hd::singleByteWrite) access = sim::writeSpdByte(*socket, offset, value);
    if (access != sim::SpdAccess::Done) {
      put32(out + 2, 1);
      return 0;
    }
    put32(out + 6, current);
    return 0;
  }

  // The engine's byte at a place: bus, selector, address and the indexes the request's flags name.
  static std::string i2cPlace(const hd::DtPacket& packet) {
    const std::uint8_t indexes[4] = {packet.bytes[3], packet.bytes[5], packet.bytes[6], packet.bytes[7]};
    char text[48];
    int length = std::snprintf(text, sizeof text, "%x %x %x", packet.bytes[1] & 0xF, packet.bytes[1] >> 4,
                               packet.bytes[2] & 0xFE);
    for (int i = 0; i < 4; ++i)
      length += std::snprintf(text + length, sizeof text - length, (packet.bytes[0] >> i & 1) ? " %x" : " -", indexes[i]);
    return text;
  }

  // A write (size 0) stores its byte at its place; a read (size 1) gives what was written there, else the
  // description's byte, else all-ones.
  static int i2c(const HealthDriverDescription& d, const hd::DtPacket& packet, std::uint8_t* out,
                 std::uint32_t outSize, std::uint32_t& count) {
    if (packet.size > 1 || outSize < packet.size + 2u) return deviceErrorInvalidParameter;
    static sim::KeyedStateItem written(healthI2cItem);
    if (packet.size == 0) {
      if (!written.write({{i2cPlace(packet), std::to_string(packet.bytes[4])}})) return errorGeneralFailure;
    } else {
      const std::string stored = written.value(i2cPlace(packet));
      auto it = d.i2c.find({static_cast<std::uint8_t>(packet.bytes[1] & 0xF), static_cast<std::uint8_t>(packet.bytes[2] & 0xFE),
                            packet.bytes[3]});
      out[2] = !stored.empty() ? static_cast<std::uint8_t>(std::strtoul(stored.c_str(), nullptr, 10)) : it == d.i2c.end() ? 0xFF : it->second;
    }
    count = packet.size + 2u;
    return 0;
  }

  static bool findVariable(const HealthDriverDescription& d, const std::string& name, Bytes& value) {
    bool found = false;
    for (const auto& [n, v] : d.variables)
      if (n == name) value = v, found = true;
    return writtenFirmwareVariable(name, value) || found;
  }

  static std::string nameIn(const std::uint8_t* p, std::uint32_t size) {
    const void* nul = std::memchr(p, 0, size);
    return nul ? std::string(reinterpret_cast<const char*>(p)) : std::string();
  }

  static int readVariable(const HealthDriverDescription& d, const std::uint8_t* in, std::uint32_t inSize,
                          std::uint8_t* out, std::uint32_t outSize, std::uint32_t& count) {
    std::string name = nameIn(in, inSize);
    if (name.empty() || outSize < hd::evReadValueOffset) return deviceErrorInvalidParameter;
    Bytes value;
    if (!findVariable(d, name, value)) return errorVariableNotFound;
    std::memset(out, 0, outSize);
    put32(out + 4, static_cast<std::uint32_t>(value.size()));
    std::uint32_t copied = std::min<std::uint32_t>(static_cast<std::uint32_t>(value.size()), outSize - hd::evReadValueOffset);
    if (copied) std::memcpy(out + hd::evReadValueOffset, value.data(), copied);
    count = hd::evReadValueOffset + copied;
    return 0;
  }

  static int writeVariable(const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out, std::uint32_t outSize,
                           std::uint32_t& count) {
    if (inSize < hd::evValueOffset) return deviceErrorInvalidParameter;
    std::uint32_t length = u32(in);
    std::string name = nameIn(in + 4, hd::evValueOffset - 4);
    if (name.empty() || length > inSize - hd::evValueOffset) return deviceErrorInvalidParameter;
    Bytes value(in + hd::evValueOffset, in + hd::evValueOffset + length);
    if (!storeFirmwareVariable(name, value)) return errorGeneralFailure;
    if (outSize) std::memset(out, 0, outSize);
    count = outSize;
    return 0;
  }

  static int uidLight(const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out, std::uint32_t outSize,
                      std::uint32_t& count) {
    if (inSize < 1 || outSize < 1 || (in[0] != 1 && in[0] != 2)) return deviceErrorInvalidParameter;
    if (!setUidLight(in[0] == 1)) return errorGeneralFailure;
    out[0] = 0;
    count = 1;
    return 0;
  }

  static int threshold(const HealthDriverDescription& d, const std::uint8_t* in, std::uint32_t inSize,
                       std::uint8_t* out, std::uint32_t outSize, std::uint32_t& count) {
    if (inSize < hd::thresholdPacketSize || outSize < hd::thresholdPacketSize + 2) return deviceErrorInvalidParameter;
    std::uint8_t packet[hd::thresholdPacketSize];
    std::memcpy(packet, in, sizeof packet);
    if (packet[10] & 1) {
      if (!updateMachineState(currentWriteDirectory(), healthThresholdsItem, [&](std::string& content, bool) {
            content += std::to_string(packet[2]) + " " + std::to_string(packet[9]) + "\n";
            return true;
          }))
        return errorGeneralFailure;
      if (auto hardware = machineHardware()) sim::thermalRecheck(*hardware);
    }
    std::memset(out, 0, outSize);
    std::memcpy(out + 2, packet, sizeof packet);
    if (d.wrongEcho) out[11] = static_cast<std::uint8_t>(out[11] + 1);
    count = hd::thresholdPacketSize + 2;
    return 0;
  }

  static int block(const HealthDriverDescription& d, const Bytes& bytes, std::uint8_t* out, std::uint32_t outSize,
                   std::uint32_t& count) {
    std::memset(out, 0, outSize);
    std::uint32_t n = std::min<std::uint32_t>(static_cast<std::uint32_t>(bytes.size()), outSize);
    if (n) std::memcpy(out, bytes.data(), n);
    count = d.overstateLength ? outSize + 64 : n;
    return 0;
  }

  static int sdrExtension(const HealthDriverDescription& d, const std::uint8_t* in, std::uint32_t inSize,
                          std::uint8_t* out, std::uint32_t outSize, std::uint32_t& count) {
    if (inSize < 3 || in[0] != 2) return deviceErrorInvalidParameter;
    auto it = d.sdrExtensions.find(in[1]);
    if (it == d.sdrExtensions.end()) return deviceErrorNotSupported;
    return block(d, it->second, out, outSize, count);
  }

  static int memory(const std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out, std::uint32_t outSize,
                    std::uint32_t& count) {
    if (inSize < 4) return deviceErrorInvalidParameter;
    readMachinePhysicalMemory(u32(in), outSize, out);
    count = outSize;
    return 0;
  }
};

}  // namespace

std::unique_ptr<Device> openHealthDriver(int& error) {
  return openWhenPresent<HealthDevice>(&MachineHardware::healthDriverPresent, error);
}

}  // namespace platform::sim

namespace platform {

bool storeFirmwareVariable(const std::string& name, const std::vector<std::uint8_t>& value) {
  return updateMachineState(currentWriteDirectory(), healthVariablesItem, [&](std::string& content, bool) {
    content += escapeStateText(name, true) + "\t" + stateHexText(value.data(), value.size()) + "\n";
    return true;
  });
}

bool writtenFirmwareVariable(const std::string& name, std::vector<std::uint8_t>& value) {
  std::string content;
  if (!readMachineState(currentWriteDirectory(), healthVariablesItem, content)) return false;
  bool found = false;
  std::istringstream lines(content);
  std::string line;
  while (std::getline(lines, line)) {
    auto tab = line.find('\t');
    sim::Bytes bytes;
    if (tab != std::string::npos && unescapeStateText(line.substr(0, tab), true) == name &&
        sim::fromHex(line.substr(tab + 1), bytes))
      value = bytes, found = true;
  }
  return found;
}

}  // namespace platform

namespace platform {

bool maintenanceLogEntries(std::vector<std::vector<std::uint8_t>>& entries) {
  auto description = healthDriverDescription();
  if (!description) description = std::make_shared<HealthDriverDescription>();
  return sim::storedLog(*description, entries);
}

bool appendMaintenanceLogEntry(std::vector<std::uint8_t> entry) {
  if (entry.size() < 6 || entry.size() > healthdriver::eventLogEntrySize) return false;
  auto description = healthDriverDescription();
  if (!description) description = std::make_shared<HealthDriverDescription>();
  sim::put16(entry.data(), static_cast<std::uint16_t>(entry.size()));
  bool appended = false;
  const bool ok = updateMachineState(currentWriteDirectory(), healthImlItem, [&](std::string& content, bool exists) {
    std::vector<std::vector<std::uint8_t>> entries;
    if (!exists) entries = description->imlEntries;
    else if (!sim::parseLog(content, entries)) return false;
    if (!sim::appendEntry(entries, std::move(entry))) return false;
    content = sim::formatLog(entries);
    return appended = true;
  });
  return ok && appended;
}

bool clearMaintenanceLog() {
  return updateMachineState(currentWriteDirectory(), healthImlItem, [](std::string& content, bool) {
    content = sim::formatLog({});
    return true;
  });
}

}  // namespace platform

namespace platform {
namespace {

struct SupplyLine {
  int number = 0;
  int state = -1;    // -1: as described
  int pending = -1;  // -1: nothing waiting
  int polls = 0;
};

std::vector<SupplyLine> parseSupplies(const std::string& content) {
  std::vector<SupplyLine> lines;
  std::istringstream in(content);
  std::string line;
  auto value = [](const std::string& text) { return text == "-" ? -1 : static_cast<int>(std::strtol(text.c_str(), nullptr, 16)); };
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string number, state, pending;
    SupplyLine entry;
    if (!(fields >> number >> state >> pending >> entry.polls)) continue;
    entry.number = std::atoi(number.c_str());
    entry.state = value(state);
    entry.pending = value(pending);
    lines.push_back(entry);
  }
  return lines;
}

std::string formatSupplies(const std::vector<SupplyLine>& lines) {
  std::string content;
  char text[64];
  for (const SupplyLine& l : lines) {
    auto hex = [](int v, char* buffer) {
      if (v < 0) std::snprintf(buffer, 8, "-");
      else std::snprintf(buffer, 8, "%02x", v & 0xFF);
    };
    char state[8], pending[8];
    hex(l.state, state);
    hex(l.pending, pending);
    std::snprintf(text, sizeof text, "%d %s %s %d\n", l.number, state, pending, l.polls);
    content += text;
  }
  return content;
}

}  // namespace

bool applyPowerSupplyAction(int number, PowerSupplyAction action, int afterPolls) {
  const int state = action == PowerSupplyAction::Unplug ? 0x03 : action == PowerSupplyAction::Remove ? 0x00 : 0x05;
  return updateMachineState(currentWriteDirectory(), healthPowerItem, [&](std::string& content, bool) {
    std::vector<SupplyLine> lines = parseSupplies(content);
    auto it = std::find_if(lines.begin(), lines.end(), [&](const SupplyLine& l) { return l.number == number; });
    if (it == lines.end()) it = lines.insert(lines.end(), SupplyLine{number, -1, -1, 0});
    it->pending = afterPolls < 0 ? -1 : state;
    it->polls = afterPolls < 0 ? 0 : afterPolls;
    if (afterPolls == 0) {
      it->state = state;
      it->pending = -1;
    }
    content = formatSupplies(lines);
    return true;
  });
}

bool pollPowerSupplyState(int number, std::uint8_t& state) {
  std::string content;
  // Most machines' operators never touch a supply: no lock is taken for them.
  if (!readMachineState(currentWriteDirectory(), healthPowerItem, content)) return false;
  bool touched = false;
  updateMachineState(currentWriteDirectory(), healthPowerItem, [&](std::string& text, bool) {
    std::vector<SupplyLine> lines = parseSupplies(text);
    auto it = std::find_if(lines.begin(), lines.end(), [&](const SupplyLine& l) { return l.number == number; });
    if (it == lines.end()) return false;
    bool changed = false;
    if (it->pending >= 0) {
      if (it->polls <= 0) {
        it->state = it->pending;
        it->pending = -1;
      } else {
        --it->polls;
      }
      changed = true;
    }
    if (it->state >= 0) {
      touched = true;
      state = static_cast<std::uint8_t>(it->state);
    }
    if (changed) text = formatSupplies(lines);
    return changed;
  }, false);
  return touched;
}

}  // namespace platform
