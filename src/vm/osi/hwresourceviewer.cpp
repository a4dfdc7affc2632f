/*
 * Builds a list of the system's devices with the interrupts, DMA channels, I/O ranges and memory
 * ranges of each. The factory reads the version record and makes either the viewer that fills
 * itself or an empty one. The filling constructor takes one of two roads: sysfs and proc for a
 * host-sourced PCI tree, else the Setup API's device set and each node's logical configuration. On
 * both roads a record is found or added by display name and resources are appended to it. The
 * viewer owns the records, and each record owns its blocks. The registry walk stands apart and
 * hands values to virtual hooks.
 */
#include "vm/osi/hwresourceviewer.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/deviceregistry.h"
#include "common/text/stringutils.h"
#include "platform/machine/device_resources.h"
#include "platform/machine/pci_ids.h"
#include "platform/serial/machine_serial.h"
#include "platform/windows/os_facts.h"
#include "platform/windows/os_version.h"
#include "platform/windows/setupapi.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machineserial.h"
#include "vm/osi/oswmi.h"

namespace {

// Cut at a whole character: the names are UTF-8, and a lead byte left alone is no character.
void copyText(char* target, std::size_t size, const std::string& text) {
  // One byte is kept back for the terminator, so a 256-byte name holds at most 255 bytes of text.
  const std::size_t length = wholeCharacterCut(text, size - 1);
  std::memcpy(target, text.data(), length);
  target[length] = '\0';
}

bool startsWith(const std::string& text, const char* prefix) {
  return std::strncmp(text.c_str(), prefix, std::strlen(prefix)) == 0;
}

// The sysfs directory of a host-sourced PCI tree; empty when the machine's tree is simulated.
std::string hostPciSysfs(std::string* pciIds = nullptr) {
  try {
    for (const xml::XmlElement* pci : vm::MachineDescription::current().sections("pci"))
      if (pci->getAttribute("source") == "host") {
        // The caller's string is written only when a host-sourced section is found; otherwise it
        // stays as it was.
        if (pciIds) *pciIds = pci->getAttribute("pciIds", platform::defaultPciIdsPath);
        return pci->getAttribute("sysfs", "/sys");
      }
  } catch (const std::exception& error) {
    // A description that throws counts as a simulated tree: the empty result sends the constructor
    // on to the Setup API.
    debugPrint("hwresources: %s\n", error.what());
  }
  return "";
}

// One resource record appended to a device; a range of zero length (the whole 64-bit space wrapped) is
// not recorded.
void appendResource(HardwareResourceDevice& record, const platform::DeviceResource& source) {
  auto* resource = new HardwareResource();
  // The kind is carried over by number, so the platform's enumerators must keep the values of the
  // resourceKind constants.
  resource->kind = static_cast<std::uint32_t>(source.kind);
  if (resource->kind == resourceKindIrq || resource->kind == resourceKindDma) {
    resource->number = static_cast<std::uint32_t>(source.start);
  } else {
    // The end is inclusive, so 0 to ffffffffffffffff has a length of 2^64, which wraps to 0 in 64
    // bits.
    if (source.end - source.start + 1 == 0) {
      delete resource;
      return;
    }
    resource->start = source.start;
    resource->end = source.end;
  }
  // Until the append succeeds nothing else owns the block, so a throw has to free it here.
  try {
    record.resources.append(resource);
  } catch (...) {
    delete resource;
    throw;
  }
}

// The friendly name, else the description, each read as the framework reads a text property.
std::string deviceDisplayName(const platform::DeviceInfoSet* set, const platform::DeviceInfoData& data) {
  // An empty friendly name counts as a missing one, and the description is tried next.
  for (std::uint32_t code : {platform::spdrpFriendlyName, platform::spdrpDeviceDesc}) {
    std::optional<std::string> text = getDeviceRegistryPropertyBuffer(set, data, code);
    if (text && !text->empty()) return *text;
  }
  // Devices without a name all get this one, and so end up in one record.
  return "UNKNOWN";
}

// The allocated configuration of a working device, else the forced one, else the boot one unless the
// hardware has switched the device off; memory, I/O, DMA and interrupts in that order.
void collectDeviceResources(platform::DevInst node, HardwareResourceDevice& record) {
  std::uint32_t status = 0, problem = 0;
  // The caller has already added the record, so a device whose status cannot be read stays listed
  // without gaining resources.
  if (platform::cmGetDevNodeStatus(status, problem, node) != platform::crSuccess) return;
  const bool hasProblem = (status & platform::dnHasProblem) != 0;
  std::vector<platform::DeviceResource> chosen;
  // The first query that succeeds ends the search. With problem 10 and no forced configuration the
  // allocated one is passed over and the boot one taken; a device the hardware disabled has only
  // the forced one left to try.
  bool found = (!hasProblem && platform::cmGetLogConf(node, platform::allocLogConf, chosen) == platform::crSuccess) ||
               platform::cmGetLogConf(node, platform::forcedLogConf, chosen) == platform::crSuccess ||
               (!(hasProblem && problem == platform::cmProbHardwareDisabled) &&
                platform::cmGetLogConf(node, platform::bootLogConf, chosen) == platform::crSuccess);
  if (!found) return;
  using K = platform::DeviceResourceKind;
  // One pass for each kind sorts by kind and keeps the source's order within a kind.
  for (K kind : {K::Memory, K::Io, K::Dma, K::Irq})
    for (const platform::DeviceResource& resource : chosen)
      if (resource.kind == kind) appendResource(record, resource);
}

}  // namespace

HardwareResourceDevice::HardwareResourceDevice(const std::string& deviceName) {
  copyText(name, sizeof name, deviceName);
}

// The arrays hold untyped pointers, so each block is deleted through its typed accessor; clearing
// an array alone would not run the right destructor.
HardwareResourceDevice::~HardwareResourceDevice() {
  for (std::size_t i = 0; i < resources.count(); ++i) delete resource(i);
  for (std::size_t i = 0; i < drivers.count(); ++i) delete driver(i);
  for (std::size_t i = 0; i < properties.count(); ++i) delete property(i);
  resources.clear();
  drivers.clear();
  properties.clear();
}

VHardwareResourceViewer::~VHardwareResourceViewer() {
  for (std::size_t i = 0; i < devices.count(); ++i) delete device(i);
  devices.clear();
}

// Records are tried in list order, name first and then properties, so an earlier record that
// matches by property wins over a later one with the exact name.
HardwareResourceDevice* VHardwareResourceViewer::FindOrAddDevice(const std::string& displayName) {
  for (std::size_t i = 0; i < devices.count(); ++i) {
    HardwareResourceDevice* candidate = device(i);
    if (displayName == candidate->name) return candidate;
    for (std::size_t p = 0; p < candidate->properties.count(); ++p) {
      const HardwareResourceProperty* property = candidate->property(p);
      std::string key = property->key;
      // The property value must begin the display name, not the reverse: the value "Tessaly"
      // matches "Tessaly Quad-port 1GbE". Case counts.
      if ((key == "device" || key == "driver") && startsWith(displayName, property->value)) return candidate;
    }
  }
  auto* added = new HardwareResourceDevice(displayName);
  try {
    devices.append(added);
  } catch (...) {
    delete added;
    throw;
  }
  return added;
}

// Unlike FindOrAddDevice this compares whole names only, ignores properties and adds nothing; null
// means no such device.
HardwareResourceDevice* VHardwareResourceViewer::FindDevice(const std::string& deviceName) const {
  for (std::size_t i = 0; i < devices.count(); ++i)
    if (deviceName == device(i)->name) return device(i);
  return nullptr;
}

bool VHardwareResourceViewer::IsNetworkDevice(const std::string& deviceName) const {
  const HardwareResourceDevice* found = FindDevice(deviceName);
  if (found == nullptr) return false;
  for (std::size_t p = 0; p < found->properties.count(); ++p) {
    const HardwareResourceProperty* property = found->property(p);
    if (std::strcmp(property->key, "class") == 0 && std::strcmp(property->value, "NETWORK") == 0) return true;
  }
  return false;
}

VWinHardwareResourceViewer::~VWinHardwareResourceViewer() = default;
// The hooks do nothing here; a derived class overrides them to receive what the registry walk
// reads.
void VWinHardwareResourceViewer::InterpretValue(const std::string&, const std::string&, const std::uint8_t*,
                                                std::uint32_t, std::uint32_t) {}
void VWinHardwareResourceViewer::BeginKey() {}
void VWinHardwareResourceViewer::EndKey() {}

void VWinHardwareResourceViewer::WalkRegistry(const std::string& rootKey, const std::string& path) {
  std::vector<std::string> subkeys;
  // An empty path means the root key itself, without a trailing backslash. A key whose subkeys
  // cannot be listed ends this branch only.
  if (!vm::osRegistrySubkeys(path.empty() ? rootKey : rootKey + "\\" + path, subkeys)) return;
  for (const std::string& name : subkeys) {
    // The enumerator's name buffer holds 80 characters.
    if (name.size() > 80) continue;
    const std::string subkey = path.empty() ? name : path + "\\" + name;
    // The lengths are compared first because the comparison covers just the given number of
    // characters; a filter must match the whole name, not a prefix of it.
    if (keyFilter.empty() || (keyFilter.size() == name.size() && compareStringsNoCase(keyFilter, name, name.size()) == 0))
      ReadKeyValues(rootKey, name, subkey);
    // The descent does not depend on the filter: with "Port 0" the key Scsi is not read, yet Port
    // 0 below it is.
    WalkRegistry(rootKey, subkey);
  }
}

void VWinHardwareResourceViewer::ReadKeyValues(const std::string& rootKey, const std::string&,
                                               const std::string& keyPath) {
  std::vector<std::pair<std::string, std::string>> values;
  if (!vm::osRegistryValues(rootKey + "\\" + keyPath, values)) return;
  // The pair of hooks frames each key that could be read, even one without values; an unreadable
  // key calls neither.
  BeginKey();
  for (const auto& [name, data] : values) {
    // The buffer is fresh and zeroed for each value, and at most 4095 bytes are copied, so the
    // text is always terminated.
    std::uint8_t buffer[4096] = {};
    // A text value with its terminator, as much as the buffer holds.
    std::memcpy(buffer, data.data(), std::min<std::size_t>(data.size(), sizeof buffer - 1));
    // The hook is given the buffer's size, 4096, not the text's length, so it must find the end by
    // the terminator.
    InterpretValue(keyPath, name.substr(0, 255), buffer, sizeof buffer, 1);
  }
  EndKey();
}

CM32HardwareResourceViewer::CM32HardwareResourceViewer() {
  std::string pciIds;
  std::string sysfs = hostPciSysfs(&pciIds);
  if (!sysfs.empty()) {
    // A host-sourced serial section's ports are records of their own, named as the system names them;
    // proc gives their ranges and interrupts to the driver's name ("serial"), where no COM shows.
    std::vector<platform::LegacyDeviceInfo> ports;
    // Without a host-sourced serial section the list stays empty, portOwns is false throughout and
    // every set is kept whole.
    if (auto serial = platform::machineSerial(); serial && serial->host) ports = vm::hostSerialDevices(*serial);
    auto portOwns = [&](const platform::DeviceResource& r) {
      for (const platform::LegacyDeviceInfo& port : ports)
        for (const auto& [kind, resources] : port.configurations)
          for (const platform::DeviceResource& own : resources)
            if (kind == platform::allocLogConf && own.kind == r.kind && r.start >= own.start && r.end <= own.end)
              return true;
      return false;
    };
    for (const platform::DeviceResourceSet& set :
         platform::hostDeviceResources(sysfs, platform::osRoots().proc, pciIds)) {
      // Only a set that holds a port's I/O range gives up the port's interrupt too.
      const bool holdsPort = std::any_of(set.resources.begin(), set.resources.end(), [&](const platform::DeviceResource& r) {
        return r.kind == platform::DeviceResourceKind::Io && portOwns(r);
      });
      std::vector<platform::DeviceResource> kept;
      for (const platform::DeviceResource& source : set.resources)
        if (!holdsPort || !portOwns(source)) kept.push_back(source);
      // A "serial" set of I/O 3f8-3ff and IRQ 4 that a port owns entirely leaves nothing, so no
      // empty record is made for it. A set that had no resources to begin with is still listed.
      if (holdsPort && kept.empty()) continue;
      HardwareResourceDevice* record = FindOrAddDevice(set.name);
      for (const platform::DeviceResource& source : kept) appendResource(*record, source);
    }
    for (const platform::LegacyDeviceInfo& port : ports) {
      HardwareResourceDevice* record = FindOrAddDevice(port.description);
      auto allocated = port.configurations.find(platform::allocLogConf);
      if (allocated != port.configurations.end())
        for (const platform::DeviceResource& source : allocated->second) appendResource(*record, source);
    }
    return;
  }
  platform::DeviceInfoSet* set = platform::setupDiGetClassDevs("", platform::digcfAllClasses | platform::digcfPresent);
  if (!set) return;
  try {
    platform::DeviceInfoData data;
    for (std::uint32_t index = 0; platform::setupDiEnumDeviceInfo(set, index, data); ++index) {
      char instanceId[200];
      // The id itself is not used: the call only tests whether the Configuration Manager knows the
      // node, and a node it fails on gets no record.
      if (platform::cmGetDeviceId(data.devInst, instanceId, sizeof instanceId) != platform::crSuccess) continue;
      // Devices of one display name share a record, and their resources gather in it.
      collectDeviceResources(data.devInst, *FindOrAddDevice(deviceDisplayName(set, data)));
    }
  } catch (...) {
    // The set has to be released on this path too. The records added so far are freed by the base
    // class's destructor, which runs when this constructor throws.
    platform::setupDiDestroyDeviceInfoList(set);
    throw;
  }
  platform::setupDiDestroyDeviceInfoList(set);
}

CM32HardwareResourceViewer::~CM32HardwareResourceViewer() = default;

VHardwareResourceViewer* CreateHardwareResourceViewer() {
  platform::OsVersionInfo version;
  if (platform::getOsVersion(version)) {
    // The version is gated before the test because a host kernel's own numbers would mislead it: a
    // 4.19 kernel has major 4, as NT 4 has, yet gets the device-tree viewer.
    version = platform::gatedOsVersion(version);
    if (version.platformId == 2 && version.major > 4) return new CM32HardwareResourceViewer();
    if (version.platformId == 2)
      debugPrint("Windows NT not supported\n");
    else if (version.platformId == 1)
      debugPrint("Windows 95 not supported\n");
  }
  return new VHardwareResourceViewer();
}

// The caller's pointer is cleared, so a second call deletes null, which does nothing.
void DestroyHardwareResourceViewer(VHardwareResourceViewer*& holder) {
  delete holder;
  holder = nullptr;
}

// The table is indexed by the resourceKind constants, so its order must follow theirs; 0 and
// anything from 5 up give "Unknown".
const char* GetResourceKindName(std::uint32_t kind) {
  static const char* const names[] = {"Unknown", "IRQ", "DMA", "I/O", "MEM"};
  return kind < 5 ? names[kind] : names[0];
}

// One byte replaces one byte, so the length stays the same; the text must be writable and
// terminated.
char* ReplaceDoubleQuotes(char* text) {
  for (char* c = text; *c != '\0'; ++c)
    if (*c == '"') *c = static_cast<char>(0x94);
  return text;
}
