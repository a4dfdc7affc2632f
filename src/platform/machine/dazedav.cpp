// The diagnostics kernel driver's device, answered from the simulated machine. Reads come from the
// machine description (platform/machine/machine_hardware.h) and are neutral where it says nothing: all-ones
// for ports and for PCI functions that do not exist, zeros for memory. Writes to PCI configuration space
// and to physical memory go to the machine state, so the next process reads back what one wrote; writes
// to ports change nothing that is read, except on ports the machine marks latched. The description can
// make it refuse a request.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/firmware/smbios_firmware.h"
#include "platform/machine/dazedav_layout.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/machine/sim_devices.h"
#include "platform/memory/physical_pages.h"
#include "platform/windows/service_manager.h"

namespace platform::sim {
namespace {

// Largest physical range one map request may cover.
constexpr std::uint64_t maxMapLength = 256ull << 20;

// What requests wrote to physical memory and configuration space lives in the machine state, so the
// next process of the installation reads it back; a line per byte, hexadecimal.
constexpr const char* physicalItem = "physical-memory";
constexpr const char* pciItem = "pci-config";
// The clock's CMOS RAM once anything wrote it: all 128 bytes, the description's to start with.
constexpr const char* cmosItem = "cmos";
constexpr std::uint8_t cmosStatusA = 0x0A;

// A write the driver did, for a machine that logs them.
void recordWrite(const std::string& line) {
  // Appends one line to the log item, and does nothing unless the description asks for driver
  // writes to be recorded. Callers do this after the write itself has gone through.
  auto hardware = machineHardware();
  if (!hardware || !hardware->recordsDriverWrites()) return;
  updateMachineState(currentWriteDirectory(), driverWritesItem, [&](std::string& content, bool) {
    content += line + "\n";
    return true;
  });
}

using PhysicalWrites = std::map<std::uint64_t, std::uint8_t>;
// Keyed by bus << 16 | device << 8 | function.
using PciWrites = std::map<std::uint32_t, std::map<std::uint8_t, std::uint8_t>>;

// The process's mapped views, keyed by the address of their bytes, which is what the caller gets
// and hands back to unmap. The table owns the buffers, not the device object that made them;
// `mutex` guards `views`.
struct Mappings {
  std::mutex mutex;
  std::map<std::uint64_t, std::unique_ptr<std::vector<std::uint8_t>>> views;
};

Mappings& mappings() {
  static Mappings m;
  return m;
}

// Packs an address into one sortable number: bus 1, device 2, function 3 gives 0x010203. writePci
// takes it apart again with the same shifts when it writes the state's lines.
std::uint32_t pciKey(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
  return static_cast<std::uint32_t>(bus) << 16 | static_cast<std::uint32_t>(device) << 8 | function;
}

// Reads lines such as `f0000 5f`. A line that doesn't parse or whose value exceeds FF is skipped,
// and the last line for an address wins.
PhysicalWrites parsePhysical(const std::string& content) {
  PhysicalWrites writes;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    unsigned long long address = 0;
    unsigned value = 0;
    if (std::sscanf(line.c_str(), "%llx %x", &address, &value) == 2 && value <= 0xFF)
      writes[address] = static_cast<std::uint8_t>(value);
  }
  return writes;
}

// Each line holds bus, device, function, offset and value. The range checks come before the casts,
// so an oversized number drops its line and isn't cut down to some other function or byte.
PciWrites parsePci(const std::string& content) {
  PciWrites writes;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    unsigned bus = 0, device = 0, function = 0, offset = 0, value = 0;
    if (std::sscanf(line.c_str(), "%x %x %x %x %x", &bus, &device, &function, &offset, &value) == 5 &&
        bus <= 0xFF && device <= 31 && function <= 7 && offset <= 0xFF && value <= 0xFF)
      writes[pciKey(static_cast<std::uint8_t>(bus), static_cast<std::uint8_t>(device),
                    static_cast<std::uint8_t>(function))][static_cast<std::uint8_t>(offset)] =
          static_cast<std::uint8_t>(value);
  }
  return writes;
}

// The result of the read is not passed on: with nothing read into it, the text is empty and parses
// as no writes.
std::string stateText(const char* item) {
  std::string content;
  readMachineState(currentWriteDirectory(), item, content);
  return content;
}

}  // namespace

// Builds the bytes in layers, each over the one before: zeros, the description, the SMBIOS data
// and last the bytes that requests wrote. The written ones must come last, or a write to a
// described range could not be read back. `address + length` must not wrap; the driver's read and
// map requests check that first.
void readMachinePhysicalMemory(std::uint64_t address, std::uint64_t length, std::uint8_t* bytes) {
  std::memset(bytes, 0, length);
  auto hardware = machineHardware();
  if (hardware) hardware->readPhysical(address, length, bytes);
  overlaySmbiosOnPhysicalRead(address, length, bytes);
  PhysicalWrites written = parsePhysical(stateText(physicalItem));
  // The map is sorted, so this visits only the written bytes within the range. With address 0x1000
  // and length 4, a byte written at 0x1002 lands in bytes[2].
  for (auto it = written.lower_bound(address); it != written.end() && it->first < address + length; ++it)
    bytes[it->first - address] = it->second;
}

namespace {

bool writePhysical(std::uint64_t address, const std::uint8_t* bytes, std::uint32_t length) {
  // The stored bytes are parsed, changed and written out whole inside the update callback, so the
  // new bytes are merged into the text the update hands over, not into an earlier copy.
  return updateMachineState(currentWriteDirectory(), physicalItem, [&](std::string& content, bool) {
    PhysicalWrites written = parsePhysical(content);
    for (std::uint32_t i = 0; i < length; ++i) written[address + i] = bytes[i];
    content.clear();
    char line[64];
    for (auto [a, v] : written) {
      std::snprintf(line, sizeof line, "%llx %02x\n", static_cast<unsigned long long>(a), v);
      content += line;
    }
    return true;
  });
}

// A function's configuration space with the machine's writes applied; false when the function does
// not exist.
bool readPci(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t space[256]) {
  auto hardware = machineHardware();
  // A function the description lacks stays absent, even if the state holds bytes for it.
  if (!hardware || !hardware->readPciConfig(bus, device, function, space)) return false;
  PciWrites written = parsePci(stateText(pciItem));
  auto it = written.find(pciKey(bus, device, function));
  if (it != written.end())
    for (auto [offset, value] : it->second) space[offset] = value;
  return true;
}

// A function's scan-chain register takes the place of its bytes B8h-B9h: a read there answers the chain's
// next word, a write of 0 resets the chain. Other bytes are configuration space as usual.
bool scanChainOf(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::vector<std::uint8_t>& chain) {
  auto hardware = machineHardware();
  return hardware && hardware->pciScanChain(bus, device, function, chain);
}

// True only when both bytes of the register lie in the range. With the register at B8h, offset B8h
// and length 2 or 4 cover it; B8h with length 1, or B6h with length 2, does not.
bool coversRegister(std::uint32_t offset, std::uint32_t length) {
  return offset <= scanChainRegister && scanChainRegister + 1u < offset + length;
}

// Puts the chain's word over the two register bytes in `space`. This moves the chain on, so
// callers use it only for a read that covers the register; a function without a chain leaves
// `space` as it was.
void readScanChainInto(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t* space) {
  std::vector<std::uint8_t> chain;
  if (!scanChainOf(bus, device, function, chain)) return;
  // A chain whose index is stuck answers its first byte to every read.
  auto hardware = machineHardware();
  // Going back to the start before each read is what makes the answer repeat.
  if (hardware && hardware->pciScanChainStuck(bus, device, function)) resetScanChain(pciScanChainKey(bus, device, function));
  const std::uint16_t word = readScanChain(pciScanChainKey(bus, device, function), chain);
  // Low byte first, as configuration space is little-endian.
  space[scanChainRegister] = static_cast<std::uint8_t>(word);
  space[scanChainRegister + 1] = static_cast<std::uint8_t>(word >> 8);
}

// Whether the function was taken from this host. An address that isn't listed counts as not from
// the host.
bool hostFunction(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
  auto hardware = machineHardware();
  if (!hardware) return false;
  for (const PciFunctionInfo& f : hardware->pciFunctions())
    if (f.bus == bus && f.device == device && f.function == function) return f.fromHost;
  return false;
}

// Applies a write in two parts: a scan-chain reset if the range covers that register, then the
// bytes themselves, merged into the stored ones. The caller has already checked that the function
// exists and isn't the host's.
bool writePci(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t offset,
              const std::uint8_t* bytes, std::uint16_t length) {
  std::vector<std::uint8_t> chain;
  if (coversRegister(offset, length) && scanChainOf(bus, device, function, chain)) {
    // Where the register's low byte sits in the data: a write starting at B4h has it at index 4.
    const std::size_t at = scanChainRegister - offset;
    if (bytes[at] == 0 && bytes[at + 1] == 0) resetScanChain(pciScanChainKey(bus, device, function));
    // A two-byte write that covers the register is exactly the register, so nothing is left to
    // store. A longer one goes on to store its bytes.
    if (length == 2) return true;
  }
  auto hardware = machineHardware();
  const std::vector<std::uint8_t> clearing =
      hardware ? hardware->pciClearOnWrite(bus, device, function) : std::vector<std::uint8_t>();
  std::uint8_t space[256] = {};
  // The described bytes are needed only for clear-on-write bytes that have no stored value yet.
  if (!clearing.empty() && hardware) hardware->readPciConfig(bus, device, function, space);
  return updateMachineState(currentWriteDirectory(), pciItem, [&](std::string& content, bool) {
    PciWrites written = parsePci(content);
    auto& cells = written[pciKey(bus, device, function)];
    for (std::uint16_t i = 0; i < length; ++i) {
      const std::uint8_t at = static_cast<std::uint8_t>(offset + i);
      // A status byte's bits written as 1 clear; those written as 0 keep their value.
      if (std::find(clearing.begin(), clearing.end(), at) != clearing.end()) {
        // A stored value takes precedence over the described one. With 0x30 current, writing 0x10
        // leaves 0x30 & ~0x10 = 0x20, and writing 0 changes nothing.
        const std::uint8_t current = cells.count(at) ? cells[at] : space[at];
        cells[at] = static_cast<std::uint8_t>(current & ~bytes[i]);
      } else {
        cells[at] = bytes[i];
      }
    }
    // The whole item is written again from the merged map, so each byte ends up with one line
    // however often it was written.
    content.clear();
    char line[64];
    for (const auto& [key, values] : written)
      for (auto [o, v] : values) {
        std::snprintf(line, sizeof line, "%x %x %x %x %02x\n", key >> 16, (key >> 8) & 0xFF, key & 0xFF, o, v);
        content += line;
      }
    return true;
  });
}

// Whether the buffers can hold the record. It has to pass before `take` and `give`, which copy the
// full record without checking any size.
template <typename Record>
bool fits(std::uint32_t inSize, std::uint32_t outSize, bool needsOut = true) {
  return inSize >= sizeof(Record) && (!needsOut || outSize >= sizeof(Record));
}

// Copies the record out of the caller's buffer, which need not be aligned for it. Handlers work on
// the copy, so the output buffer stays untouched until `give`.
template <typename Record>
Record take(const void* in) {
  Record r;
  std::memcpy(&r, in, sizeof r);
  return r;
}

template <typename Record>
void give(void* out, const Record& r, std::uint32_t* returned) {
  std::memcpy(out, &r, sizeof r);
  if (returned) *returned = sizeof r;
}

// Dispatches each request code to a handler. Most handlers follow one pattern: check the sizes,
// copy the record in, check its fields, do the work and give the same record back with the result
// filled in.
class DazedavDevice : public Device {
 public:
  int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    // Comes before any handler, so a request refused here has read and changed nothing.
    if (int refused = screenRequest("dazedav", code, in, inSize, out, outSize, returned)) return refused;
    switch (code) {
      case dazedav::ioctlReadIoPort:
      case dazedav::ioctlWriteIoPort: return ioPort(code, in, inSize, out, outSize, returned);
      case dazedav::ioctlReadPhysicalMemory:
      case dazedav::ioctlWritePhysicalMemory: return physical(code, in, inSize, out, outSize, returned);
      case dazedav::ioctlReadPciConfigDword: return pciDword(in, inSize, out, outSize, returned);
      case dazedav::ioctlReadPciSpace:
      case dazedav::ioctlWritePciSpace: return pciSpace(code, in, inSize, out, outSize, returned);
      case dazedav::ioctlMapPhysicalMemory: return map(in, inSize, out, outSize, returned);
      case dazedav::ioctlUnmapPhysicalMemory: return unmap(in, inSize);
      case dazedav::ioctlGetPaeEnabled: return pae(in, inSize, out, outSize, returned);
      case dazedav::ioctlReadCmosByte:
      case dazedav::ioctlWriteCmosByte: return cmos(code, in, inSize, out, outSize, returned);
      case dazedav::ioctlVirtualToPhysical: return virtualToPhysical(in, inSize, out, outSize, returned);
      default: return deviceErrorNotSupported;
    }
  }

 private:
  static int ioPort(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                    std::uint32_t* returned) {
    if (!fits<dazedav::IoPortRequest>(inSize, outSize)) return deviceErrorInvalidParameter;
    auto r = take<dazedav::IoPortRequest>(in);
    // The port is checked at its full width before it is narrowed to 32 bits below; otherwise a
    // large value could turn into a valid port.
    if ((r.size != 1 && r.size != 2 && r.size != 4) || r.port > 0xFFFF) return deviceErrorInvalidParameter;
    if (code == dazedav::ioctlReadIoPort) {
      std::uint32_t value = 0;
      // A port that gives no value reads as all ones, cut to the access size by the next step.
      if (!readMachinePort(static_cast<std::uint32_t>(r.port), r.size, value)) value = 0xFFFFFFFFu;
      // For size 1 the mask is (1 << 8) - 1 = 0xFF, for size 2 it is 0xFFFF. Size 4 needs none,
      // and shifting a 32-bit value by 32 would be undefined.
      if (r.size < 4) value &= (1u << (8 * r.size)) - 1;
      r.value = value;
    } else {
      writeMachinePort(static_cast<std::uint32_t>(r.port), r.size, r.value);
      char line[40];
      std::snprintf(line, sizeof line, "port %x %x", static_cast<unsigned>(r.port), static_cast<unsigned>(r.value));
      recordWrite(line);
    }
    give(out, r, returned);
    return 0;
  }

  // The RAM as the machine holds it now: the state's bytes once written, else the description's (a
  // byte it does not describe reads 0).
  static std::vector<std::uint8_t> cmosBytes() { return cmosBytes(stateText(cmosItem)); }
  // The same from the item's text `kept`.
  static std::vector<std::uint8_t> cmosBytes(const std::string& kept) {
    std::vector<std::uint8_t> bytes;
    // Only a text that parses to exactly 128 bytes counts. Anything else, including the empty text
    // before the first write, falls back to the description.
    if (parseStateHexText(kept, bytes) && bytes.size() == 128) return bytes;
    bytes.assign(128, 0);
    auto hardware = machineHardware();
    for (std::uint8_t i = 0; hardware && i < 128; ++i)
      if (!hardware->readCmos(i, bytes[i])) bytes[i] = 0;
    return bytes;
  }

  // Faults: "failReads" and "failWrites" fail the request, "stuck" loses writes quietly, "unstable"
  // answers each read one more than the last; register A is in update for the first `updating` reads.
  static int cmos(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                  std::uint32_t* returned) {
    if (!fits<dazedav::CmosByteRequest>(inSize, outSize)) return deviceErrorInvalidParameter;
    auto r = take<dazedav::CmosByteRequest>(in);
    // Limits the index to 0-127, so it can be used on the 128-byte image below without another
    // check.
    if (r.index > 0x7F || r.width != 1) return deviceErrorInvalidParameter;
    auto hardware = machineHardware();
    const std::string fault = hardware ? hardware->cmosFault() : std::string();
    // Shared by all devices in the process; it guards the read counters below and keeps this
    // process's CMOS requests one at a time.
    static std::mutex mutex;
    std::lock_guard<std::mutex> lock(mutex);
    if (code == dazedav::ioctlWriteCmosByte) {
      if (fault == "failWrites") return deviceErrorNotSupported;
      // A stuck RAM skips only the storing: the request still succeeds and is still recorded.
      if (fault != "stuck") {
        // Read under the item's lock: another process's write in between is kept, not lost.
        if (!updateMachineState(currentWriteDirectory(), cmosItem, [&](std::string& content, bool) {
              std::vector<std::uint8_t> bytes = cmosBytes(content);
              // Changes one byte of the full image. The first write therefore stores the other 127
              // as described, and from then on the description's bytes are no longer consulted.
              bytes[r.index] = static_cast<std::uint8_t>(r.value);
              content = stateHexText(bytes.data(), bytes.size());
              return true;
            }))
          return deviceErrorNotEnoughMemory;
      }
      char line[32];
      std::snprintf(line, sizeof line, "cmos %x %02x", static_cast<unsigned>(r.index), r.value & 0xFF);
      recordWrite(line);
    } else {
      if (fault == "failReads") return deviceErrorNotSupported;
      // The counts last as long as the process and are not reset when a device is opened again.
      static unsigned reads = 0, statusReads = 0;
      std::uint8_t value = cmosBytes()[r.index];
      // The counter goes up before it is added: a byte of 0x10 reads as 0x11, then 0x12. The sum
      // wraps at 8 bits.
      if (fault == "unstable") value = static_cast<std::uint8_t>(value + ++reads);
      // Only reads of this register count. With two updating reads described, the first two have
      // bit 7 set, the clock's update-in-progress flag, and the third doesn't.
      if (r.index == cmosStatusA && hardware && statusReads < hardware->cmosUpdatingReads()) {
        ++statusReads;
        value |= 0x80;
      }
      r.value = value;
    }
    give(out, r, returned);
    return 0;
  }

  static int physical(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                      std::uint32_t outSize, std::uint32_t* returned) {
    if (!fits<dazedav::PhysicalMemoryRequest>(inSize, outSize)) return deviceErrorInvalidParameter;
    auto r = take<dazedav::PhysicalMemoryRequest>(in);
    // The last test keeps address + length from wrapping. For length 4 the highest address
    // accepted is FFFFFFFFFFFFFFFBh.
    if (r.length < 1 || r.length > 4 || r.physicalAddress > ~0ull - r.length) return deviceErrorInvalidParameter;
    std::uint8_t bytes[4] = {0, 0, 0, 0};
    if (code == dazedav::ioctlReadPhysicalMemory) {
      readMachinePhysicalMemory(r.physicalAddress, r.length, bytes);
      // Cleared first, so a read shorter than four bytes leaves the rest of the value 0 and not
      // what the caller sent.
      r.data = 0;
      std::memcpy(&r.data, bytes, r.length);
    } else {
      std::memcpy(bytes, &r.data, r.length);
      if (!writePhysical(r.physicalAddress, bytes, r.length)) return deviceErrorNotEnoughMemory;
    }
    give(out, r, returned);
    return 0;
  }

  static int pciDword(const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                      std::uint32_t* returned) {
    if (!fits<dazedav::PciConfigDwordRequest>(inSize, outSize)) return deviceErrorInvalidParameter;
    auto r = take<dazedav::PciConfigDwordRequest>(in);
    if (r.device > 31 || r.function > 7 || r.offset % 4 != 0) return deviceErrorInvalidParameter;
    std::uint8_t space[256];
    // A missing function is not an error: the request succeeds with all ones, as on a real PCI
    // bus, which is how a scan recognises an empty slot.
    if (readPci(r.bus, r.device, r.function, space)) {
      // Done after readPci, so the chain's word replaces whatever the configuration bytes hold
      // there.
      if (coversRegister(r.offset, 4)) readScanChainInto(r.bus, r.device, r.function, space);
      std::memcpy(&r.value, space + r.offset, 4);
    } else
      r.value = 0xFFFFFFFFu;
    give(out, r, returned);
    return 0;
  }

  static int pciSpace(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                      std::uint32_t outSize, std::uint32_t* returned) {
    if (!fits<dazedav::PciSpaceRequest>(inSize, outSize)) return deviceErrorInvalidParameter;
    auto r = take<dazedav::PciSpaceRequest>(in);
    // The device and function limits match those in parsePci, so every address accepted here
    // survives being stored and parsed again.
    if (r.device > 31 || r.function > 7 || r.offset + r.length > dazedav::pciSpaceDataSize)
      return deviceErrorInvalidParameter;
    std::uint8_t space[256];
    bool present = readPci(r.bus, r.device, r.function, space);
    if (code == dazedav::ioctlReadPciSpace) {
      // Everything outside the requested length, and the whole buffer for a missing function,
      // reads as FFh. A write to a missing function succeeds too, but stores and records nothing.
      std::memset(r.data, 0xFF, sizeof r.data);
      if (present && coversRegister(r.offset, r.length)) readScanChainInto(r.bus, r.device, r.function, space);
      if (present) std::memcpy(r.data, space + r.offset, r.length);
    } else if (present && r.length > 0) {
      // A function read from this host is never written, not even in the machine state.
      if (hostFunction(r.bus, r.device, r.function)) return deviceErrorAccessDenied;
      if (!writePci(r.bus, r.device, r.function, r.offset, r.data, r.length)) return deviceErrorNotEnoughMemory;
      char line[40];
      std::snprintf(line, sizeof line, "pci %x %x %x %x ", static_cast<unsigned>(r.bus), static_cast<unsigned>(r.device),
                    static_cast<unsigned>(r.function), static_cast<unsigned>(r.offset));
      recordWrite(line + stateHexText(r.data, r.length));
    }
    give(out, r, returned);
    return 0;
  }

  // Hands out a copy of the range as it was at the time of the call. Later memory writes don't
  // show in it, and changes made through the returned address don't reach the machine state.
  static int map(const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                 std::uint32_t* returned) {
    if (!fits<dazedav::PhysicalMemoryMapRequest>(inSize, outSize)) return deviceErrorInvalidParameter;
    auto r = take<dazedav::PhysicalMemoryMapRequest>(in);
    if (r.length == 0 || r.physicalAddress > ~0ull - r.length) return deviceErrorInvalidParameter;
    // The limit is 256 MiB; the check comes before the buffer is allocated.
    if (r.length > maxMapLength) return deviceErrorNotEnoughMemory;
    auto view = std::make_unique<std::vector<std::uint8_t>>(r.length);
    readMachinePhysicalMemory(r.physicalAddress, r.length, view->data());
    Mappings& m = mappings();
    std::lock_guard<std::mutex> guard(m.mutex);
    // Moving the unique_ptr into the table doesn't move the vector's bytes, so the address taken
    // here stays valid until unmap.
    r.mappedAddress = reinterpret_cast<std::uintptr_t>(view->data());
    m.views[r.mappedAddress] = std::move(view);
    give(out, r, returned);
    return 0;
  }

  static int unmap(const void* in, std::uint32_t inSize) {
    if (inSize < sizeof(dazedav::PhysicalMemoryMapRequest)) return deviceErrorInvalidParameter;
    auto r = take<dazedav::PhysicalMemoryMapRequest>(in);
    Mappings& m = mappings();
    std::lock_guard<std::mutex> guard(m.mutex);
    // Erasing the entry frees the bytes. Only the address is looked at, not the length, and an
    // address that isn't mapped, or was already unmapped, is an invalid parameter.
    return m.views.erase(r.mappedAddress) ? 0 : deviceErrorInvalidParameter;
  }

  // Only the memory tests' mapped windows have a physical address the driver can tell.
  static int virtualToPhysical(const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                               std::uint32_t* returned) {
    if (!fits<dazedav::VirtualToPhysicalRequest>(inSize, outSize)) return deviceErrorInvalidParameter;
    auto r = take<dazedav::VirtualToPhysicalRequest>(in);
    if (!physicalAddressOf(r.virtualAddress, r.physicalAddress)) return deviceErrorInvalidParameter;
    give(out, r, returned);
    return 0;
  }

  // Works on a raw buffer, not a record: the request is copied to the output whole and only the
  // enabled field is changed.
  static int pae(const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize, std::uint32_t* returned) {
    if (inSize < dazedav::paeBufferSize || outSize < dazedav::paeBufferSize) return deviceErrorInsufficientBuffer;
    std::uint16_t type = 0;
    std::memcpy(&type, static_cast<const std::uint8_t*>(in) + dazedav::paeRequestTypeOffset, sizeof type);
    if (type != dazedav::paeRequestType) return deviceErrorInvalidParameter;
    // The two buffers may be the same or overlap, hence memmove and the test for equal pointers.
    if (out != in) std::memmove(out, in, dazedav::paeBufferSize);
    // A 64-bit processor runs with PAE on.
    std::uint16_t enabled = 1;
    std::memcpy(static_cast<std::uint8_t*>(out) + dazedav::paeEnabledOffset, &enabled, sizeof enabled);
    if (returned) *returned = dazedav::paeBufferSize;
    return 0;
  }
};

}  // namespace

// `error` is set on both paths: file not found along with a null device, or 0 with a new one. The
// service is checked only here, when the device is opened.
std::unique_ptr<Device> openDazedav(int& error) {
  // The device exists only while its driver runs.
  if (!isServiceRunning(dazedav::serviceName)) {
    error = deviceErrorFileNotFound;
    return nullptr;
  }
  error = 0;
  return std::make_unique<DazedavDevice>();
}

}  // namespace platform::sim

namespace platform {

// The lines recordWrite added, such as `port 70 a` or `cmos a 26`: a kind, then hexadecimal
// numbers.
std::vector<std::string> recordedDriverWrites() { return machineStateLines(driverWritesItem); }

}  // namespace platform
