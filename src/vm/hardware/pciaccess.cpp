/*
 * Gives access to PCI configuration space through the driver and works out which physical slot a
 * device sits in. Slots come from the "$PIR" interrupt routing table, which is found in a copy of
 * the ROM area and cached in `routing`; CreateDeviceSlotList then combines its entries with IDs
 * read from configuration space to fill `slotList`. The list is built when dvmGetDeviceSlotCount
 * finds it empty, so that call has to come before lookups in the list. Other sources are the
 * health driver for slots and the PCI summary for descriptions. The cached state is shared by the
 * whole process and has no locking here.
 */
#include "vm/hardware/pciaccess.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/dazedav_layout.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/rombuffer.h"
#include "vm/hardware/windowsosdevice.h"

namespace {

// `located` means that the search has finished, not that a table was found: a ROM without one
// leaves it true with a count of 0.
struct RoutingTable {
  bool located = false;
  std::vector<std::uint8_t> entries;  // count * 16 bytes, copied out of the image
  std::uint32_t count = 0;
};

RoutingTable routing;
std::vector<DeviceSlotEntry> slotList;
ROMBuffer* romImage = nullptr;

// A "$PIR" header at `at` heads a table only when the table it sizes lies wholly inside the image and its
// bytes sum to zero; a decoy or damaged one is passed over, as the standard's readers do.
bool isRoutingTable(const std::uint8_t* image, std::size_t at) {
  // The size is stored low byte first, so bytes 0x40 0x01 mean 0x0140, or 320. The caller must
  // already have checked that the header fits in the image.
  const std::uint16_t tableSize = static_cast<std::uint16_t>(image[at + 6] | image[at + 7] << 8);
  if (tableSize < irqRoutingHeaderSize || tableSize > ROMBuffer::imageSize - at) return false;
  std::uint8_t sum = 0;
  // The sum is cut to 8 bits at every step, so a total of 512 passes as zero.
  for (std::size_t i = 0; i < tableSize; ++i) sum = static_cast<std::uint8_t>(sum + image[at + i]);
  return sum == 0;
}

bool parseHex(const std::string& text, std::uint32_t& value) {
  if (text.empty()) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long v = std::strtoul(text.c_str(), &end, 16);
  // strtoul accepts a minus sign and wraps the result, so "-1" is refused by its first character.
  // The upper limit matters where unsigned long has 64 bits and a longer number would not set
  // errno.
  if (errno != 0 || !end || *end != '\0' || text[0] == '-' || v > 0xFFFFFFFFul) return false;
  value = static_cast<std::uint32_t>(v);
  return true;
}

// The first summary child whose identifiers all equal the wanted ones; a child that lacks one of them
// (or holds no number) does not match.
bool findInSummary(const char* const* names, const std::uint32_t* wanted, std::size_t count,
                   std::string& description) {
  // The summary serves only when there is no physical hardware; otherwise the lookup fails at
  // once. `names` and `wanted` are parallel arrays of `count` items.
  if (IsPhysicalHardwareAvailable()) return false;
  XmlObject summary(dvmGetPCISummary());
  for (const XmlObject& child : summary.getChildren()) {
    bool match = true;
    for (std::size_t i = 0; i < count && match; ++i) {
      std::uint32_t value = 0;
      match = parseHex(getPropertyValue(child, names[i]), value) && value == wanted[i];
    }
    if (!match) continue;
    // A match without a description attribute still returns true and leaves the caller's string as
    // it was.
    if (const XmlAttribute* a = child.findAttribute("description")) description = a->getValue();
    return true;
  }
  return false;
}

}  // namespace

// `index` counts dwords, so index 11 reads byte offset 44 (0x2C), and 0 to 63 cover the 256 bytes.
// One request is both input and output, and its value starts as all ones, which is also what PCI
// returns when no device answers. A driver failure throws std::domain_error.
std::uint32_t dvmGetPciConfigDWORD(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t index) {
  dazedav::PciConfigDwordRequest request{bus, device, function, static_cast<std::uint8_t>(index * 4), 0xFFFFFFFFu};
  std::uint32_t returned = 0;
  if (ZunDeviceIoControl(dazedav::ioctlReadPciConfigDword, &request, sizeof request, &request, sizeof request,
                         &returned) != 0)
    throw std::domain_error("PCI config space access via driver failed");
  return request.value;
}

// `index` counts words: index 5 reads dword 2 and takes its upper half, index 4 the lower half of
// the same dword.
std::uint16_t dvmGetPciConfigWORD(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t index) {
  std::uint32_t dword = dvmGetPciConfigDWORD(bus, device, function, static_cast<std::uint8_t>(index / 2));
  return static_cast<std::uint16_t>(index % 2 ? dword >> 16 : dword);
}

// `offset` counts bytes: offset 14 reads dword 3 and shifts it right by 16.
std::uint8_t dvmGetPciConfigBYTE(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t offset) {
  std::uint32_t dword = dvmGetPciConfigDWORD(bus, device, function, static_cast<std::uint8_t>(offset / 4));
  return static_cast<std::uint8_t>(dword >> (8 * (offset % 4)));
}

// The three setters throw the int -1 when there is no physical hardware, which a handler for
// std::exception does not catch. A failed write is only logged, so the caller is not told.
void dvmSetPciConfigDWORD(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t index,
                          std::uint32_t value) {
  if (!IsPhysicalHardwareAvailable()) throw -1;
  // Configuration space is little-endian, so the value is split explicitly: 0x11223344 goes out as
  // 44 33 22 11 whatever the host's byte order.
  std::uint8_t bytes[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                           static_cast<std::uint8_t>(value >> 16), static_cast<std::uint8_t>(value >> 24)};
  if (DiagDriverSetPciSpace(bytes, 4, bus, device, function, static_cast<std::uint8_t>(index * 4)) != 0)
    debugPrint("udvmSetPciConfigDWORD - unable to write to pci config space\n");
}

void dvmSetPciConfigWORD(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t index,
                         std::uint16_t value) {
  if (!IsPhysicalHardwareAvailable()) throw -1;
  std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
  // Here the index counts words, hence the factor 2; the byte setter below passes its offset
  // unchanged.
  if (DiagDriverSetPciSpace(bytes, 2, bus, device, function, static_cast<std::uint8_t>(index * 2)) != 0)
    debugPrint("dvmSetPciConfigWORD - unable to write to pci config space\n");
}

void dvmSetPciConfigBYTE(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t offset,
                         std::uint8_t value) {
  if (!IsPhysicalHardwareAvailable()) throw -1;
  if (DiagDriverSetPciSpace(&value, 1, bus, device, function, offset) != 0)
    debugPrint("dvmSetPciConfigBYTE - unable to write to pci config space\n");
}

namespace {

// The request of either direction; false when the length does not fit its data area.
bool makePciSpaceRequest(dazedav::PciSpaceRequest& request, std::uint16_t length, std::uint8_t bus,
                         std::uint8_t device, std::uint8_t function, std::uint8_t offset) {
  // Clearing the request first leaves the unused part of its data area zero.
  request = dazedav::PciSpaceRequest{};
  request.bus = bus;
  request.device = device;
  request.function = function;
  request.offset = offset;
  request.length = length;
  return length <= dazedav::pciSpaceDataSize;
}

}  // namespace

// Returns 0 on success, 1 when the length exceeds the request's data area, and otherwise the
// driver's own result. `destination` must hold `length` bytes and is written only on success.
std::uint32_t DiagDriverGetPciSpace(void* destination, std::uint16_t length, std::uint8_t bus, std::uint8_t device,
                                    std::uint8_t function, std::uint8_t offset) {
  dazedav::PciSpaceRequest request;
  if (!makePciSpaceRequest(request, length, bus, device, function, offset)) {
    debugPrint("DiagDriverGetPciSpace trying to write too big a buffer\n");
    return 1;
  }
  std::uint32_t returned = 0;
  std::uint32_t result =
      ZunDeviceIoControl(dazedav::ioctlReadPciSpace, &request, sizeof request, &request, sizeof request, &returned);
  if (result == 0) std::memcpy(destination, request.data, length);
  return result;
}

std::uint32_t DiagDriverSetPciSpace(const void* source, std::uint16_t length, std::uint8_t bus, std::uint8_t device,
                                    std::uint8_t function, std::uint8_t offset) {
  dazedav::PciSpaceRequest request;
  if (!makePciSpaceRequest(request, length, bus, device, function, offset)) {
    debugPrint("DiagDriverSetPciSpace trying to write too big a buffer\n");
    return 1;
  }
  // The copy has to follow the length check, which is what keeps it inside the request's data
  // area.
  std::memcpy(request.data, source, length);
  std::uint32_t returned = 0;
  return ZunDeviceIoControl(dazedav::ioctlWritePciSpace, &request, sizeof request, &request, sizeof request,
                            &returned);
}

// Returns false only when the ROM area cannot be copied. `located` then stays false, so the next
// call tries again; any other outcome is cached.
bool dvmLoadIrqRoutingTable() {
  if (routing.located) return true;
  // Kept until the process ends, like the image it shares.
  if (!romImage) romImage = new ROMBuffer();
  if (!romImage->CopyPhysicalMemory()) {
    debugPrint("ROMBuffer CopyPhysicalMemory failed.\n");
    return false;
  }
  const std::uint8_t* image = romImage->image();
  // A rejected header does not end the search: `continue` resumes it 16 bytes further on, so a
  // real table behind a decoy is still found.
  for (const std::uint8_t* header = romImage->SearchForSignature("$PIR"); header;
       header = romImage->SearchForSignature("$PIR", header + 16)) {
    const std::size_t at = static_cast<std::size_t>(header - image);
    // The header's size field is read only where the whole header lies inside the image.
    if (at + irqRoutingHeaderSize > ROMBuffer::imageSize || !isRoutingTable(image, at)) continue;
    const std::uint16_t tableSize = static_cast<std::uint16_t>(header[6] | header[7] << 8);
    // isRoutingTable has ensured that the size is at least the header's, so the subtraction cannot
    // wrap. The division drops a partial entry at the end.
    routing.count = static_cast<std::uint32_t>((tableSize - irqRoutingHeaderSize) / irqRoutingEntrySize);
    const std::uint8_t* first = header + irqRoutingHeaderSize;
    routing.entries.assign(first, first + routing.count * irqRoutingEntrySize);
    routing.located = true;
    return true;
  }
  debugPrint("ROMBuffer SearchForSignature ('$PIR') ... no signature found!\n");
  // The secondary source of the table has none to give: an empty table.
  routing.count = 0;
  routing.entries.clear();
  routing.located = true;
  return true;
}

std::uint32_t dvmGetIrqRoutingEntryCount() { return routing.located ? routing.count : 0; }

// Leaves `destination` untouched and returns false for an index past the end or before the table
// has been loaded.
bool dvmGetIrqRoutingEntry(std::uint32_t index, std::uint8_t destination[irqRoutingEntrySize]) {
  if (!routing.located || index >= routing.count) return false;
  std::memcpy(destination, routing.entries.data() + index * irqRoutingEntrySize, irqRoutingEntrySize);
  return true;
}

// Does not load the table itself, so dvmLoadIrqRoutingTable has to run first. `slot` is 0 whenever
// this returns false.
bool dvmGetSlotFromRoutingTable(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t& slot) {
  slot = 0;
  if (!routing.located) return false;
  // Device and function are packed into one byte, so device 29 function 0 is 232 (0xE8). The
  // function takes part in the comparison: an entry stored for function 0 does not answer a query
  // for function 1.
  std::uint8_t wanted = static_cast<std::uint8_t>(device * 8 + function);
  for (std::uint32_t i = 0; i < routing.count; ++i) {
    const std::uint8_t* e = routing.entries.data() + i * irqRoutingEntrySize;
    if (e[0] == bus && e[1] == wanted) {
      slot = e[14];
      return true;
    }
  }
  return false;
}

// Appends to `slotList` without clearing it, so a second run on a filled list would add the
// devices again. If the table could not be loaded the count is 0 and nothing is added.
void CreateDeviceSlotList() {
  if (!dvmLoadIrqRoutingTable()) {
    ZunWarning warning("IrtNotFound", getLocalizedString("IRT signature ($PIR) not found in ROM segment"));
    debugPrint("WARNING: %s", warning.toString().c_str());
  }
  std::uint32_t count = dvmGetIrqRoutingEntryCount();
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint8_t entry[irqRoutingEntrySize];
    dvmGetIrqRoutingEntry(i, entry);
    std::uint8_t bus = entry[0], device = static_cast<std::uint8_t>(entry[1] >> 3);
    // The low three bits of the entry's byte are dropped and all eight functions are tried, so
    // each function that answers gets the entry's slot.
    for (std::uint8_t function = 0; function < 8; ++function) {
      std::uint32_t ids = dvmGetPciConfigDWORD(bus, device, function, 0);
      // All zeros or all ones in the ID dword means that no function answers there.
      if (ids == 0 || ids == 0xFFFFFFFFu) continue;
      // Dword 11 holds the subsystem IDs. As in the first dword, the vendor is the low half:
      // 0x56781234 is vendor 0x1234, device 0x5678.
      std::uint32_t subsystem = dvmGetPciConfigDWORD(bus, device, function, 11);
      AddDeviceSlotEntry(static_cast<std::uint16_t>(ids >> 16), static_cast<std::uint16_t>(ids),
                         static_cast<std::uint16_t>(subsystem >> 16), static_cast<std::uint16_t>(subsystem), entry[14]);
    }
  }
}

std::uint32_t dvmGetDeviceSlotCount() {
  // An empty list doubles as the sign that it has not been built, so when no device was found the
  // next call scans again.
  if (slotList.empty()) CreateDeviceSlotList();
  return static_cast<std::uint32_t>(slotList.size());
}

bool dvmGetDeviceSlotEntry(std::uint32_t index, DeviceSlotEntry& destination) {
  if (index >= slotList.size()) return false;
  destination = slotList[index];
  return true;
}

// A 0 in any of the four IDs matches everything, and the first entry in list order wins. The list
// is not built here, so before dvmGetDeviceSlotCount has run nothing matches and `slot` becomes 0.
bool dvmFindDeviceSlot(std::uint16_t device, std::uint16_t vendor, std::uint16_t subsystem,
                       std::uint16_t subsystemVendor, std::uint8_t& slot) {
  for (const DeviceSlotEntry& e : slotList) {
    if ((device == 0 || device == e.device) && (vendor == 0 || vendor == e.vendor) &&
        (subsystem == 0 || subsystem == e.subsystem) && (subsystemVendor == 0 || subsystemVendor == e.subsystemVendor)) {
      slot = e.slot;
      return true;
    }
  }
  slot = 0;
  return false;
}

void AddDeviceSlotEntry(std::uint16_t device, std::uint16_t vendor, std::uint16_t subsystem,
                        std::uint16_t subsystemVendor, std::uint8_t slot) {
  // Entries beyond the limit are dropped without notice.
  if (slotList.size() >= maxDeviceSlotEntries) return;
  // The structure holds each vendor before its device, the reverse of the parameter order.
  slotList.push_back(DeviceSlotEntry{vendor, device, subsystemVendor, subsystem, slot});
}

// Returns 0 when the health driver is absent or knows no slot, and 255 when the request fails.
// Device 29 function 1 is packed as 29 * 8 + 1 = 233.
std::uint8_t dvmGetPciSlotFromHealthDriver(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
  if (!IsHealthDriverPresent()) return 0;
  WindowsOsDevice health;
  healthdriver::PciSlotRequest request{bus, static_cast<std::uint8_t>((device & 0x1F) << 3 | (function & 7)), 0, 0};
  std::uint32_t returned = 0;
  if (!health.HealthDeviceIoControl(healthdriver::ioctlPciSlot, &request, sizeof request, &request, sizeof request,
                                    &returned))
    return 255;
  return request.slot == healthdriver::noSlot ? 0 : request.slot;
}

// Compares vendor and device only, so boards that differ just in their subsystem IDs get the first
// one's description.
bool dvmGetPciDescriptionFromSummary(std::uint16_t vendor, std::uint16_t device, std::string& description) {
  static const char* const names[] = {"vendorID", "deviceID"};
  const std::uint32_t wanted[] = {vendor, device};
  return findInSummary(names, wanted, 2, description);
}

bool dvmGetPciSubsystemDescriptionFromSummary(std::uint16_t vendor, std::uint16_t device,
                                              std::uint16_t subsystemVendor, std::uint16_t subsystem,
                                              std::string& description) {
  static const char* const names[] = {"vendorID", "deviceID", "subVendorID", "subsystemID"};
  const std::uint32_t wanted[] = {vendor, device, subsystemVendor, subsystem};
  return findInSummary(names, wanted, 4, description);
}

bool dvmGetPciVendorNameFallback(std::uint16_t, std::string&) { return false; }

void addVendorNameProperty(XmlObject& node, const std::string& value) {
  addProperty(node, "vendorName", getLocalizedString("Vendor Name"), value);
}

namespace vm::detail {
// The pointer must be cleared after the delete because the next load allocates an image only when
// it is null. The list is emptied so that the next count builds it from the new table.
void resetPciRoutingForTests() {
  delete romImage;
  romImage = nullptr;
  routing = RoutingTable{};
  slotList.clear();
}
}  // namespace vm::detail
