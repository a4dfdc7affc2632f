// The hardware-summary library: what it knows of the machine's PCI functions and management
// controller's sensors, as XML texts. It reads the machine description afresh on every call (the
// machine's PCI functions, their configuration space and the `bmc` section's sensors), so it keeps no
// cache of its own. Each text stays valid until the matching free call or the next call of its kind.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "common/xml/xmldocument.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/machine.h"
#include "platform/sysman/bmc_layout.h"
#include "platform/sysman/machine_bmc.h"
#include "platform/windows/setupapi.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/ipmi/ipmisensorinfo.h"
#include "vm/ipmi/machinebmc.h"

#define SUMMARY_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex resultMutex;

// The last text of each kind.
struct Result {
  std::string text;
  bool held = false;
};
Result pciResult, slotResult, cimResult, ipmiResult;

const char* keep(Result& result, std::string text) {
  std::lock_guard<std::mutex> guard(resultMutex);
  result.text = std::move(text);
  result.held = true;
  return result.text.c_str();
}

void release(Result& result) {
  std::lock_guard<std::mutex> guard(resultMutex);
  result.text.clear();
  result.held = false;
}

std::uint32_t dword(const std::uint8_t* space, std::size_t at) { return platform::readLe32(space + at); }

void addProperty(xml::XmlElement& parent, const std::string& name, const std::string& value) {
  xml::XmlElement property("property");
  property.setAttribute("name", name);
  property.setAttribute("value", value);
  parent.appendElement(property);
}

std::string instanceIdOf(const platform::PciFunctionInfo& f, const std::uint8_t* space) {
  return platform::pciInstanceId(f, space);
}

// A `structure` of that name for a function, with its description and its place.
xml::XmlElement placedStructure(const char* name, const platform::PciFunctionInfo& f) {
  xml::XmlElement structure("structure");
  structure.setAttribute("name", name);
  structure.setAttribute("description", f.description);
  structure.setAttribute("caption", f.description);
  addProperty(structure, "bus", std::to_string(f.bus));
  addProperty(structure, "device", std::to_string(f.device));
  addProperty(structure, "function", std::to_string(f.function));
  addProperty(structure, "slotNumber", std::to_string(f.slot));
  return structure;
}

// A host function's interrupt is the one the kernel assigned (none: 0), not the line its configuration
// register still holds from the firmware.
unsigned interruptLineOf(const platform::PciFunctionInfo& f, const std::uint8_t* space) {
  if (!f.fromHost) return space[0x3C];
  for (const platform::DeviceResource& r : f.hostResources)
    if (r.kind == platform::DeviceResourceKind::Irq) return static_cast<unsigned>(r.start);
  return 0;
}

// One `structure` per function: its place, identifiers, class, base addresses and the names the
// operating system gives it.
xml::XmlElement pciDevice(const platform::PciFunctionInfo& f, const std::uint8_t* space) {
  xml::XmlElement device = placedStructure("pciDevice", f);
  std::uint32_t ids = dword(space, 0), subsystem = dword(space, 0x2C);
  addProperty(device, "vendorID", formatString("%04X", ids & 0xFFFF));
  addProperty(device, "deviceID", formatString("%04X", ids >> 16));
  addProperty(device, "subVendorID", formatString("%04X", subsystem & 0xFFFF));
  addProperty(device, "subsystemID", formatString("%04X", subsystem >> 16));
  addProperty(device, "revisionID", formatString("%02Xh", space[8]));
  addProperty(device, "classCode", formatString("%02X", space[11]));
  addProperty(device, "subClassCode", formatString("%02X", space[10]));
  addProperty(device, "progInterface", formatString("%02X", space[9]));
  addProperty(device, "vendorName", f.vendorName);
  addProperty(device, "headerType", formatString("%02X", space[14]));
  addProperty(device, "interruptLine", std::to_string(interruptLineOf(f, space)));
  addProperty(device, "interruptPin", std::to_string(space[0x3D]));
  int ioIndex = 0;
  bool upperHalf = false;
  for (int bar = 0; bar < platform::pciBarCount(space); ++bar) {
    std::uint32_t value = dword(space, 0x10 + 4 * static_cast<std::size_t>(bar));
    addProperty(device, formatString("BAR%d", bar), formatString("%08X", value));
    // The register after a 64-bit memory one holds its upper address bits, whatever their low bit says.
    if (upperHalf) {
      upperHalf = false;
      continue;
    }
    if ((value & 1) == 0 && (value & 6) == 4) upperHalf = true;
    if ((value & 1) && value > 1)
      addProperty(device, formatString("ioPortBaseAddress%d", ioIndex++), formatString("%04X", value & 0xFFFC));
  }
  addProperty(device, "osDeviceID", instanceIdOf(f, space));
  return device;
}

// Every PCI function of the machine with its configuration space.
template <typename Visit>
void forEachFunction(Visit&& visit) {
  auto hardware = vm::loadMachineHardware(platform::machineDirectory());
  for (const platform::PciFunctionInfo& f : hardware->pciFunctions()) {
    std::uint8_t space[256];
    if (hardware->readPciConfig(f.bus, f.device, f.function, space)) visit(f, space);
  }
}

// A bridge's place and the bus range behind it.
struct Bridge {
  std::uint8_t bus, device, function, secondary, subordinate;
};

std::string pciSummary() {
  xml::XmlElement root("pciSummary");
  std::vector<Bridge> bridges;
  forEachFunction([&](const platform::PciFunctionInfo& f, const std::uint8_t* space) {
    // A bridge holds buses only above its own: one left unconfigured (secondary bus 0) holds none.
    if ((space[14] & 0x7F) == 1 && space[0x19] > f.bus && space[0x1A] >= space[0x19])
      bridges.push_back({f.bus, f.device, f.function, space[0x19], space[0x1A]});
  });
  forEachFunction([&](const platform::PciFunctionInfo& f, const std::uint8_t* space) {
    xml::XmlElement device = pciDevice(f, space);
    // The bridge above the function: the narrowest bus range that holds its bus. Both names of its
    // place carry one value.
    const Bridge* above = nullptr;
    for (const Bridge& b : bridges)
      if (f.bus >= b.secondary && f.bus <= b.subordinate &&
          (!above || b.subordinate - b.secondary < above->subordinate - above->secondary))
        above = &b;
    if (above) {
      for (const char* prefix : {"primary", "parent"}) {
        addProperty(device, std::string(prefix) + "BusNumber", std::to_string(above->bus));
        addProperty(device, std::string(prefix) + "DevNumber", std::to_string(above->device));
        addProperty(device, std::string(prefix) + "FunNumber", std::to_string(above->function));
      }
    }
    root.appendElement(device);
  });
  return root.toString();
}

std::string pciSlotSummary() {
  xml::XmlElement root("pciSlotSummary");
  forEachFunction([&](const platform::PciFunctionInfo& f, const std::uint8_t*) {
    if (f.slot != 0) root.appendElement(placedStructure("pciSlot", f));
  });
  return root.toString();
}

std::string cimLogicalDevices() {
  xml::XmlElement root("cimLogicalDevices");
  forEachFunction([&](const platform::PciFunctionInfo& f, const std::uint8_t* space) {
    xml::XmlElement device("structure");
    device.setAttribute("name", "logicalDevice");
    device.setAttribute("description", f.description);
    addProperty(device, "DeviceID", instanceIdOf(f, space));
    addProperty(device, "Name", f.description);
    root.appendElement(device);
  });
  return root.toString();
}

// A critical threshold of a full record (its readable-threshold mask bit and the threshold's place in
// the record), converted as the reading is; "Unknown" where the record gives none.
std::string recordLimit(const std::uint8_t* body, std::size_t size, std::uint8_t maskBit, std::size_t at) {
  namespace r = bmc::sdr;
  if (size <= r::fullThresholdsAt + at || !(body[r::readingMaskAt] & maskBit)) return "Unknown";
  return formatString("%.2f", ipmisensor::ConvertReading(body, size, body[r::fullThresholdsAt + at]));
}

// The management controller's sensors, one `property` each, with the reading and, for full records,
// the critical limits their records convert.
std::string ipmiSummary() {
  xml::XmlElement root("ipmiSummary");
  try {
    vm::MachineDescription description(platform::machineDirectory());
    std::shared_ptr<const platform::MachineBmc> bmc = vm::loadMachineBmc(description);
    for (const platform::BmcSensor& s : bmc ? bmc->sensors : std::vector<platform::BmcSensor>()) {
      const bool full = s.recordType == bmc::sdr::fullSensor;
      if (!full && s.recordType != bmc::sdr::compactSensor) continue;
      const std::vector<std::uint8_t> record = platform::sdrRecordBytes(s);
      const std::uint8_t* body = record.data() + bmc::sdr::headerSize;
      const std::size_t size = record.size() - bmc::sdr::headerSize;
      std::string reading = "Unknown";
      if (s.readable && (!full || ipmisensor::CarriesConversion(size))) reading = full ? formatString("%.2f", ipmisensor::ConvertReading(body, size, s.raw)) : std::to_string(s.state);
      xml::XmlElement property("property");
      property.setAttribute("name", "sensor");
      property.setAttribute("recordId", std::to_string(s.recordId));
      property.setAttribute("sensornumber", std::to_string(s.number));
      property.setAttribute("sensortypecode", std::to_string(s.type));
      property.setAttribute("entityid", std::to_string(s.entityId));
      property.setAttribute("entityinstance", std::to_string(s.entityInstance));
      property.setAttribute("reading", reading);
      if (full) {
        // The record's thresholds run from upper non-recoverable (0) to lower non-critical (5).
        property.setAttribute("lowerlimit", recordLimit(body, size, bmc::lowerCriticalBit, 4));
        property.setAttribute("upperlimit", recordLimit(body, size, bmc::upperCriticalBit, 1));
      }
      // As the sensor inventory words it: the event log's entries carry this text, and its check reads an
      // entry's sensor-specific offset only for "yes".
      property.setAttribute("analogsensor", full ? "yes" : "no");
      property.setAttribute("value", s.name);
      root.appendElement(property);
    }
  } catch (const std::exception&) {
    // No description: no sensors.
  }
  return root.toString();
}

}  // namespace

SUMMARY_EXPORT const char* GetPCISummary() { return keep(pciResult, pciSummary()); }
SUMMARY_EXPORT void FreeLastPCISummaryResult() { release(pciResult); }
SUMMARY_EXPORT const char* GetPCISlotSummary() { return keep(slotResult, pciSlotSummary()); }
SUMMARY_EXPORT void FreeLastPCISlotSummaryResult() { release(slotResult); }
SUMMARY_EXPORT const char* GetCimLogicalDevices() { return keep(cimResult, cimLogicalDevices()); }
SUMMARY_EXPORT void FreeLastCimLogicalDevicesResult() { release(cimResult); }
SUMMARY_EXPORT const char* GetIPMISummary() { return keep(ipmiResult, ipmiSummary()); }
SUMMARY_EXPORT void FreeLastIPMISummaryResult() { release(ipmiResult); }
SUMMARY_EXPORT int InitializeLHWTranslator(const char* text) { return text ? 1 : 0; }
