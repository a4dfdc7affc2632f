// The WMI classes that the device tree and the storage tree answer: every object is made from the one
// tree on each query, so WMI never disagrees with SetupAPI or the drives.
#include <sys/statvfs.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <set>

#include "platform/files/fs.h"
#include "platform/firmware/smbios_firmware.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/machine_hardware.h"
#include "platform/storage/ata_drive.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"
#include "platform/windows/os_facts.h"
#include "platform/windows/setupapi.h"
#include "platform/windows/wmi.h"

namespace platform {
namespace {

// The namespace that pathOf writes into object paths and that the table in
// installStorageWmiProviders registers under. Both must name the same one, or the paths held by
// association objects would point outside the namespace where their objects are answered.
constexpr const char* cimv2 = "root\\cimv2";

WmiValue text(const std::string& t) {
  WmiValue v;
  v.type = WmiType::String;
  v.text = t;
  return v;
}
// Signed, unsigned and boolean values share the one 64-bit signed field, with `type` telling how
// to read it. An unsigned 64-bit value goes through a cast to std::int64_t first and keeps its
// bits.
WmiValue number(WmiType type, std::int64_t n) {
  WmiValue v;
  v.type = type;
  v.integer = n;
  return v;
}
WmiValue boolean(bool b) { return number(WmiType::Boolean, b ? 1 : 0); }

// Empty for a missing property and for a DWORD one, so callers can treat both as "no text". The
// length search is bounded by the stored size because the data need not end in a zero byte. On a
// multi-string the result is its first entry.
std::string propertyText(const DeviceNode& n, std::uint32_t code) {
  auto it = n.properties.find(code);
  if (it == n.properties.end() || it->second.type == regDword) return {};
  const auto& d = it->second.data;
  return std::string(reinterpret_cast<const char*>(d.data()), strnlen(reinterpret_cast<const char*>(d.data()), d.size()));
}

std::vector<std::string> multiText(const DeviceNode& n, std::uint32_t code) {
  std::vector<std::string> entries;
  auto it = n.properties.find(code);
  if (it == n.properties.end()) return entries;
  const auto& d = it->second.data;
  std::size_t at = 0;
  // Entries lie one after another, each closed by a zero byte, and an empty entry ends the list.
  // The bytes "A\0B\0\0" give "A" at 0 and "B" at 2, then stop at 4. A last entry without its zero
  // byte is still taken, since strnlen stops at the end of the data.
  while (at < d.size()) {
    std::size_t len = strnlen(reinterpret_cast<const char*>(d.data()) + at, d.size() - at);
    if (len == 0) break;
    entries.emplace_back(reinterpret_cast<const char*>(d.data()) + at, len);
    at += len + 1;
  }
  return entries;
}

// The friendly name wins; a device without one shows its description. The result is empty when the
// node has neither.
std::string nameOf(const DeviceNode& n) {
  std::string friendly = propertyText(n, spdrpFriendlyName);
  return friendly.empty() ? propertyText(n, spdrpDeviceDesc) : friendly;
}

std::string lowerText(std::string t) {
  // The cast to unsigned char is needed because std::tolower is undefined for negative values,
  // which a plain char above 7Fh can have.
  for (char& c : t) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return t;
}

// What one query works from: constructing a View takes the current device tree, storage tree and
// hardware, and the shared pointers keep them alive until it is destroyed. Pointers returned by
// targetOf, controllerOf and controllerNode point into these trees, so they must not outlive the
// View. Storage and hardware can be null; the code tests them before use.
struct View {
  std::shared_ptr<const DeviceTree> tree = currentDeviceTree();
  std::shared_ptr<const MachineStorage> storage = machineStorage();
  std::shared_ptr<const MachineHardware> hardware = machineHardware();

  // Null when there is no storage tree, when the node is not a storage target (negative index) or
  // when its index lies past the tree's targets. A non-null result therefore also proves that
  // `storage` is set, which callers rely on when they dereference it afterwards.
  const StorageTarget* targetOf(const DeviceNode& n) const {
    if (!storage || n.target < 0 || static_cast<std::size_t>(n.target) >= storage->targets.size()) return nullptr;
    return &storage->targets[static_cast<std::size_t>(n.target)];
  }
  // Matches by port number and takes the first controller with it. A diskette drive has no
  // controller here whatever its port says. The storage pointer is not tested, so call this only
  // once it is known to be set, as after a non-null targetOf.
  const StorageController* controllerOf(const StorageTarget& t) const {
    for (const StorageController& c : storage->controllers)
      if (c.port == t.port && t.type != StorageTargetType::Floppy) return &c;
    return nullptr;
  }
  // Fills `space` and returns true for a PCI function whose configuration space can be read. The
  // address packs bus, device and function as bus << 8 | device << 3 | function: 01F2h is bus 1,
  // device 30, function 2. On false the caller must not look at `space`, which may be
  // uninitialised.
  bool config(const DeviceNode& n, std::uint8_t space[256]) const {
    return hardware && n.pciAddress >= 0 &&
           hardware->readPciConfig(static_cast<std::uint8_t>(n.pciAddress >> 8),
                                   static_cast<std::uint8_t>(n.pciAddress >> 3 & 31),
                                   static_cast<std::uint8_t>(n.pciAddress & 7), space);
  }
};

WmiObject object(const char* cls) {
  WmiObject o;
  o.className = cls;
  return o;
}

std::string pathOf(const WmiObject& o) { return wmiFullPath(cimv2, o); }

// The entity reduced to what identifies it, used as one end of the associations. entities() builds
// its full objects on top of this one, so the DeviceID in a reference and in the queried object
// cannot drift apart.
WmiObject entityPathObject(const DeviceNode& n) {
  WmiObject o = object("Win32_PnPEntity");
  o.properties.emplace_back("DeviceID", text(n.instanceId));
  return o;
}

void addScsiAddress(WmiObject& o, const StorageTarget& t) {
  o.properties.emplace_back("SCSIPort", number(WmiType::UInt16, t.port));
  o.properties.emplace_back("SCSIBus", number(WmiType::UInt32, t.bus));
  o.properties.emplace_back("SCSITargetId", number(WmiType::UInt16, t.target));
  o.properties.emplace_back("SCSILogicalUnit", number(WmiType::UInt16, t.lun));
}

// Shared by drives() and pnpDevices(), so that a drive's object and the references to it use the
// same class. Changers and processors have no drive class here and stay plain PnP entities; their
// Win32_PnPDevice association then names the same entity at both ends.
const char* driveClassOf(StorageTargetType type) {
  switch (type) {
    case StorageTargetType::Disk:
      return "Win32_DiskDrive";
    case StorageTargetType::Cdrom:
      return "Win32_CDROMDrive";
    case StorageTargetType::Tape:
      return "Win32_TapeDrive";
    case StorageTargetType::Changer:
    case StorageTargetType::Processor:
      return "Win32_PnPEntity";
    case StorageTargetType::Floppy:
      break;
  }
  return "Win32_FloppyDrive";
}

// Walks the device nodes rather than the storage targets, because names, instance ids and the
// opening name come from the node. A target without a node is thus not listed. The three branches
// fill what differs by type, and the tail adds what they share.
std::vector<WmiObject> drives(StorageTargetType type) {
  View v;
  std::vector<WmiObject> out;
  for (const DeviceNode& n : v.tree->nodes) {
    const StorageTarget* t = v.targetOf(n);
    // Past this test `v.storage` is known to be set, because targetOf gives null without it; the
    // optical branch below dereferences it on that ground.
    if (!t || t->type != type) continue;
    std::string enumerator = propertyText(n, spdrpEnumeratorName);
    WmiObject o;
    if (type == StorageTargetType::Disk) {
      o = object("Win32_DiskDrive");
      o.properties.emplace_back("Caption", text(nameOf(n)));
      o.properties.emplace_back("Model", text(nameOf(n)));
      // A disk is identified by the name that opens it, other drives by their instance id.
      // pnpDevices() and driveToPartitions() write the same value into their references, so a
      // change here must be made there too.
      o.properties.emplace_back("DeviceID", text(n.opens));
      o.properties.emplace_back("Index", number(WmiType::UInt32, t->driveNumber));
      // The interface follows from the node's enumerator: USBSTOR gives "USB", IDE gives "IDE",
      // and whatever else there is, an empty enumerator included, gives "SCSI".
      o.properties.emplace_back("InterfaceType", text(enumerator == "USBSTOR" ? "USB" : enumerator == "IDE" ? "IDE" : "SCSI"));
      WmiValue caps;
      caps.type = WmiType::Array;
      caps.elementType = WmiType::UInt16;
      // In this class's capability codes 3 is random access, 4 is writing and 7 is removable
      // media. A fixed disk reports {3, 4}, a removable one {3, 4, 7}.
      for (int c : {3, 4}) caps.elements.push_back(number(WmiType::UInt16, c));
      if (t->removable) caps.elements.push_back(number(WmiType::UInt16, 7));
      o.properties.emplace_back("Capabilities", caps);
      o.properties.emplace_back("MediaType", text(t->removable ? "Removable Media" : "Fixed hard disk media"));
      o.properties.emplace_back("BytesPerSector", number(WmiType::UInt32, t->blockSize));
      o.properties.emplace_back("Size", number(WmiType::UInt64, static_cast<std::int64_t>(t->blocks * t->blockSize)));
      addScsiAddress(o, *t);
    } else if (type == StorageTargetType::Cdrom) {
      o = object("Win32_CDROMDrive");
      o.properties.emplace_back("Caption", text(nameOf(n)));
      o.properties.emplace_back("Name", text(nameOf(n)));
      o.properties.emplace_back("DeviceID", text(n.instanceId));
      // The letter the system gave the drive, the one its logical disk carries; none when the letters ran out.
      for (const sim::LogicalDrive& d : sim::logicalDrives(*v.storage))
        if (d.target == t && !d.volume) o.properties.emplace_back("Drive", text(std::string(1, d.letter) + ":"));
      // The drive as it is now: an operator's change of the medium counts, not only the description's.
      const sim::HeldMedium medium = sim::heldMedium(*t);
      o.properties.emplace_back("MediaLoaded", boolean(medium.present && !medium.ejected));
      addScsiAddress(o, *t);
    } else {
      o = object(driveClassOf(type));
      o.properties.emplace_back("Caption", text(nameOf(n)));
      o.properties.emplace_back("Name", text(nameOf(n)));
      o.properties.emplace_back("DeviceID", text(n.instanceId));
    }
    o.properties.emplace_back("Description", text(propertyText(n, spdrpDeviceDesc)));
    o.properties.emplace_back("PNPDeviceID", text(n.instanceId));
    o.properties.emplace_back("Status", text("OK"));
    // Taken from the object itself, so it must follow the branches above, which choose the class.
    o.properties.emplace_back("CreationClassName", text(o.className));
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<WmiObject> entities() {
  View v;
  std::vector<WmiObject> out;
  for (const DeviceNode& n : v.tree->nodes) {
    // A node without a parent is the root of the device tree, which is no device and is left out.
    if (n.parent < 0) continue;
    WmiObject o = entityPathObject(n);
    o.properties.emplace_back("PNPDeviceID", text(n.instanceId));
    o.properties.emplace_back("Caption", text(nameOf(n)));
    o.properties.emplace_back("Name", text(nameOf(n)));
    o.properties.emplace_back("Description", text(propertyText(n, spdrpDeviceDesc)));
    o.properties.emplace_back("Manufacturer", text(propertyText(n, spdrpMfg)));
    o.properties.emplace_back("ClassGuid", text(lowerText(n.classGuid)));
    WmiValue ids;
    ids.type = WmiType::Array;
    ids.elementType = WmiType::String;
    // The hardware ids keep the order of the stored multi-string. A node without the property
    // still gets the array, with no elements.
    for (const std::string& id : multiText(n, spdrpHardwareId)) ids.elements.push_back(text(id));
    o.properties.emplace_back("HardwareID", ids);
    o.properties.emplace_back("ConfigManagerErrorCode", number(WmiType::UInt32, n.problem));
    o.properties.emplace_back("Status", text(n.problem ? "Error" : "OK"));
    out.push_back(std::move(o));
  }
  return out;
}

// Used both for the buses listed and for references to them, so that "PCI_BUS_2" means bus 2 in
// either place. Bus type 5 is PCI.
WmiObject busObject(unsigned bus) {
  WmiObject o = object("Win32_Bus");
  o.properties.emplace_back("DeviceID", text("PCI_BUS_" + std::to_string(bus)));
  o.properties.emplace_back("BusNum", number(WmiType::UInt32, bus));
  o.properties.emplace_back("BusType", number(WmiType::UInt32, 5));
  o.properties.emplace_back("Caption", text("Bus"));
  return o;
}

// The PCI buses: 0 and every bus a function sits on.
std::set<unsigned> busNumbers(const View& v) {
  // Bus 0 is entered first, so it is listed even when no node has a PCI address. The set drops
  // repeats, giving one object per bus in ascending order.
  std::set<unsigned> buses{0};
  for (const DeviceNode& n : v.tree->nodes)
    if (n.pciAddress >= 0) buses.insert(static_cast<unsigned>(n.pciAddress >> 8));
  return buses;
}

std::vector<WmiObject> buses() {
  View v;
  std::vector<WmiObject> out;
  for (unsigned b : busNumbers(v)) out.push_back(busObject(b));
  return out;
}

// An association object holds two references, each the full path of an object kept as text. The
// property names are passed in because they differ by class: Antecedent and Dependent in most
// cases here, SameElement and SystemElement for Win32_PnPDevice.
WmiObject association(const char* cls, const char* first, const std::string& a, const char* second,
                      const std::string& b) {
  WmiObject o = object(cls);
  o.properties.emplace_back(first, text(a));
  o.properties.emplace_back(second, text(b));
  return o;
}

std::vector<WmiObject> deviceBuses() {
  View v;
  std::vector<WmiObject> out;
  for (const DeviceNode& n : v.tree->nodes)
    if (n.pciAddress >= 0)
      out.push_back(association("Win32_DeviceBus", "Antecedent", pathOf(busObject(static_cast<unsigned>(n.pciAddress >> 8))),
                                "Dependent", pathOf(entityPathObject(n))));
  return out;
}

// A bridge is the same element as the bus behind it; a drive as its drive object.
std::vector<WmiObject> pnpDevices() {
  View v;
  std::vector<WmiObject> out;
  for (const DeviceNode& n : v.tree->nodes) {
    std::uint8_t space[256];
    // Byte 14 of the configuration space is the header type. Its top bit marks a multi-function
    // device and is masked off: 81h and 01h both mean a PCI-to-PCI bridge. Byte 19h is then the
    // bridge's secondary bus, the one behind it. The read must come first in the condition, since
    // `space` has no contents until it succeeds.
    if (v.config(n, space) && (space[14] & 0x7F) == 1)
      out.push_back(association("Win32_PnPDevice", "SameElement", pathOf(busObject(space[0x19])), "SystemElement",
                                pathOf(entityPathObject(n))));
    // This runs for the bridge case as well: a node can give a bus association, a drive
    // association, both or neither.
    const StorageTarget* t = v.targetOf(n);
    if (!t) continue;
    WmiObject drive = object(driveClassOf(t->type));
    drive.properties.emplace_back("DeviceID", text(t->type == StorageTargetType::Disk ? n.opens : n.instanceId));
    out.push_back(association("Win32_PnPDevice", "SameElement", pathOf(drive), "SystemElement", pathOf(entityPathObject(n))));
  }
  return out;
}

// A function's allocated resources, as WMI classes them.
struct Resource {
  // Points to a string literal from wmiClassOf, so copying a Resource is cheap and the pointer
  // stays valid. Compare it by content, not by address.
  const char* cls;
  std::uint64_t start;
  std::uint64_t end;
  // A PCI function's interrupt is level-triggered, a legacy device's edge-triggered.
  bool level = true;
};

// Whatever is neither ports, memory nor DMA counts as an interrupt. A new resource kind would land
// there too unless it gets a case of its own.
const char* wmiClassOf(DeviceResourceKind kind) {
  switch (kind) {
    case DeviceResourceKind::Io: return "Win32_PortResource";
    case DeviceResourceKind::Memory: return "Win32_DeviceMemoryAddress";
    case DeviceResourceKind::Dma: return "Win32_DMAChannel";
    default: return "Win32_IRQResource";
  }
}

// Both the resource lists and the allocation associations build their objects here, so a reference
// to a resource matches the object that a query for it returns. An interrupt is described by
// `start` alone; `end` matters for ports and memory.
WmiObject resourceObject(const Resource& r) {
  WmiObject o = object(r.cls);
  if (std::strcmp(r.cls, "Win32_IRQResource") == 0) {
    o.properties.emplace_back("IRQNumber", number(WmiType::UInt32, static_cast<std::int64_t>(r.start)));
    o.properties.emplace_back("Caption", text("IRQ " + std::to_string(r.start)));
    o.properties.emplace_back("Description", text("IRQ " + std::to_string(r.start)));
    // In this class 3 is a level-triggered interrupt and 4 an edge-triggered one.
    o.properties.emplace_back("TriggerType", number(WmiType::UInt16, r.level ? 3 : 4));
  } else {
    // 64-bit values travel as texts.
    o.properties.emplace_back("StartingAddress", number(WmiType::UInt64, static_cast<std::int64_t>(r.start)));
    o.properties.emplace_back("EndingAddress", number(WmiType::UInt64, static_cast<std::int64_t>(r.end)));
  }
  return o;
}

// The devices' allocated interrupts, ports and memory (a device with a problem has none allocated).
template <typename Visit>
void forEachResource(Visit&& visit) {
  // The View lives as long as this call, so the node passed to `visit` is valid only during the
  // visit. Visitors copy out what they want to keep.
  View v;
  for (const DeviceNode& n : v.tree->nodes) {
    auto allocated = n.configurations.find(allocLogConf);
    // Devices reporting a problem are passed over, as are nodes that have no allocated
    // configuration, such as those that use no resources.
    if (n.problem || allocated == n.configurations.end()) continue;
    // DMA channels are dropped here, so the visitors do not see them. The last field derives the
    // trigger mode from whether the node has a PCI address.
    for (const DeviceResource& r : allocated->second)
      if (r.kind != DeviceResourceKind::Dma) visit(n, Resource{wmiClassOf(r.kind), r.start, r.end, n.pciAddress >= 0});
  }
}

std::vector<WmiObject> resources(const char* cls) {
  std::vector<WmiObject> out;
  // Devices may share a resource. Two PCI functions on IRQ 16 build identical objects with the
  // same path, and just the first is listed. allocatedResources() does not drop repeats, because
  // there each device's use of the resource is a separate association.
  std::set<std::string> seen;
  forEachResource([&](const DeviceNode&, const Resource& r) {
    if (std::strcmp(r.cls, cls) != 0) return;
    WmiObject o = resourceObject(r);
    if (seen.insert(wmiRelativePath(o)).second) out.push_back(std::move(o));
  });
  return out;
}

std::vector<WmiObject> allocatedResources() {
  std::vector<WmiObject> out;
  forEachResource([&](const DeviceNode& n, const Resource& r) {
    out.push_back(association("Win32_PNPAllocatedResource", "Antecedent", pathOf(resourceObject(r)), "Dependent",
                              pathOf(entityPathObject(n))));
  });
  return out;
}

// Divides the controllers between the two classes: "ide" and "sata" go to Win32_IDEController,
// other kinds to Win32_SCSIController. controllers() and controllerDevices() both ask here, so a
// device is tied to a controller of the class that lists it.
bool ideKind(const std::string& kind) { return kind == "ide" || kind == "sata"; }

// Finds the device node of a storage controller by packing its bus, device and function the way
// pciAddress is packed. Bus 0, device 31, function 2 gives FAh. Null when the device tree has no
// such function; callers then leave the controller out.
const DeviceNode* controllerNode(const View& v, const StorageController& c) {
  for (const DeviceNode& n : v.tree->nodes)
    if (n.pciAddress == (c.pciBus << 8 | c.pciDevice << 3 | c.pciFunction)) return &n;
  return nullptr;
}

std::vector<WmiObject> controllers(bool ide) {
  View v;
  std::vector<WmiObject> out;
  if (!v.storage) return out;
  // A function with two ports (an AHCI port and a legacy channel) is one controller.
  std::set<const DeviceNode*> seen;
  for (const StorageController& c : v.storage->controllers) {
    const DeviceNode* n = controllerNode(v, c);
    // The insertion must stay the last test. A port of the kind not asked for would otherwise mark
    // its function as seen, and a later port of the wanted kind on the same function would be
    // lost.
    if (!n || ideKind(c.kind) != ide || !seen.insert(n).second) continue;
    WmiObject o = object(ide ? "Win32_IDEController" : "Win32_SCSIController");
    o.properties.emplace_back("DeviceID", text(n->instanceId));
    o.properties.emplace_back("PNPDeviceID", text(n->instanceId));
    o.properties.emplace_back("Caption", text(nameOf(*n)));
    o.properties.emplace_back("Name", text(nameOf(*n)));
    o.properties.emplace_back("Description", text(propertyText(*n, spdrpDeviceDesc)));
    o.properties.emplace_back("Manufacturer", text(propertyText(*n, spdrpMfg)));
    // The driver names are keyed by the packed 16-bit PCI address, the same number as the node's
    // pciAddress. A controller without an entry gets no DriverName property at all, rather than an
    // empty one.
    auto driver = v.storage->controllerDrivers.find(static_cast<std::uint16_t>(n->pciAddress));
    if (driver != v.storage->controllerDrivers.end()) o.properties.emplace_back("DriverName", text(driver->second));
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<WmiObject> controllerDevices(bool ide) {
  View v;
  std::vector<WmiObject> out;
  if (!v.storage) return out;
  for (const DeviceNode& n : v.tree->nodes) {
    const StorageTarget* t = v.targetOf(n);
    // Follows the chain from node to target, to the controller on the target's port, to that
    // controller's own node. A break at one link leaves the next pointers null, so testing `cn`
    // alone covers them, and `c` can be dereferenced after it.
    const StorageController* c = t ? v.controllerOf(*t) : nullptr;
    const DeviceNode* cn = c ? controllerNode(v, *c) : nullptr;
    if (!cn || ideKind(c->kind) != ide) continue;
    WmiObject controller = object(ide ? "Win32_IDEController" : "Win32_SCSIController");
    controller.properties.emplace_back("DeviceID", text(cn->instanceId));
    out.push_back(association(ide ? "Win32_IDEControllerDevice" : "Win32_SCSIControllerDevice", "Antecedent",
                              pathOf(controller), "Dependent", pathOf(entityPathObject(n))));
  }
  return out;
}

}  // namespace

namespace sim {

// Works in two passes, because a disk later in the tree may hold a letter that an earlier optical
// drive would otherwise take. With volumes C: and D: and two optical drives, the optical ones get
// E: and F:. The entries point into `tree`, which must outlive the result.
std::vector<LogicalDrive> logicalDrives(const MachineStorage& tree) {
  std::vector<LogicalDrive> drives;
  std::string taken = "ABC";
  for (const StorageTarget& t : tree.targets) {
    // A target that is not attached gets no letter and reserves none, so its volumes' letters are
    // free for optical drives.
    if (!storageTargetAttached(t)) continue;
    if (t.type == StorageTargetType::Floppy) {
      drives.push_back({static_cast<char>(std::toupper(static_cast<unsigned char>(t.driveLetter))), &t, nullptr});
      taken += drives.back().letter;
    }
    for (const StorageVolume& volume : t.volumes) {
      drives.push_back({static_cast<char>(std::toupper(static_cast<unsigned char>(volume.letter))), &t, &volume});
      taken += drives.back().letter;
    }
  }
  // An optical drive takes the first letter from D: that no volume or diskette drive has.
  char next = 'D';
  // `next` is kept between drives and only moves forward, so each drive continues the search where
  // the last one ended.
  for (const StorageTarget& t : tree.targets) {
    if (t.type != StorageTargetType::Cdrom || !storageTargetAttached(t)) continue;
    while (next <= 'Z' && taken.find(next) != std::string::npos) ++next;
    // With the letters up to Z used, the remaining optical drives are absent from the result.
    // drives() then omits their Drive property and logicalDisks() skips them.
    if (next > 'Z') break;
    drives.push_back({next, &t, nullptr});
    taken += next;
  }
  return drives;
}

}  // namespace sim

namespace {

// The host's mounted block devices; a simulated machine's removable drives by their letters.
std::vector<WmiObject> logicalDisks() {
  View v;
  std::vector<WmiObject> out;
  if (v.storage && v.storage->host) {
    std::string mounts;
    // Without a readable mount table the list is empty rather than an error.
    if (!readFile(joinPath(osRoots().proc, "self/mounts"), mounts)) return out;
    std::size_t at = 0;
    // At most 64 file systems are listed, however long the mount table is.
    while (at < mounts.size() && out.size() < 64) {
      std::size_t end = mounts.find('\n', at);
      std::string line = mounts.substr(at, end == std::string::npos ? std::string::npos : end - at);
      // Moves on before the line is examined, so the `continue` statements below cannot loop on
      // the same line. A last line without a newline takes the rest of the text and ends the loop.
      at = end == std::string::npos ? mounts.size() : end + 1;
      char device[512], point[512], type[64];
      // The field widths leave room for the terminating zero: 511 characters in 512 bytes, 63 in
      // 64. Mounts whose source is not below /dev/, such as proc or tmpfs, are skipped because no
      // block device stands behind them.
      if (std::sscanf(line.c_str(), "%511s %511s %63s", device, point, type) != 3 || std::strncmp(device, "/dev/", 5) != 0)
        continue;
      struct statvfs fs {};
      if (::statvfs(point, &fs) != 0) continue;
      WmiObject o = object("Win32_LogicalDisk");
      o.properties.emplace_back("DeviceID", text(point));
      o.properties.emplace_back("VolumeName", text(device));
      o.properties.emplace_back("FileSystem", text(type));
      o.properties.emplace_back("DriveType", number(WmiType::UInt32, 3));
      // statvfs counts blocks in units of f_frsize, not f_bsize. The free space uses f_bavail,
      // which leaves out the blocks reserved for privileged users.
      o.properties.emplace_back("Size", number(WmiType::UInt64, static_cast<std::int64_t>(fs.f_blocks * fs.f_frsize)));
      o.properties.emplace_back("FreeSpace", number(WmiType::UInt64, static_cast<std::int64_t>(fs.f_bavail * fs.f_frsize)));
      out.push_back(std::move(o));
    }
    return out;
  }
  if (!v.storage) return out;
  const std::vector<sim::LogicalDrive> drives = sim::logicalDrives(*v.storage);
  auto opticalLetter = [&drives](const StorageTarget& t) -> std::string {
    // The target is recognised by its address, which works because both `drives` and the loop
    // below refer to the same storage tree. An empty answer means that no letter was left.
    for (const sim::LogicalDrive& d : drives)
      if (d.target == &t && !d.volume) return std::string(1, d.letter) + ":";
    return "";
  };
  for (const StorageTarget& t : v.storage->targets) {
    if (!storageTargetAttached(t)) continue;
    WmiObject o = object("Win32_LogicalDisk");
    if (t.type == StorageTargetType::Floppy) {
      o.properties.emplace_back("DeviceID", text(std::string(1, static_cast<char>(std::toupper(t.driveLetter))) + ":"));
      // Drive types in this class: 2 is removable, 3 a local disk, 5 a compact disc.
      o.properties.emplace_back("DriveType", number(WmiType::UInt32, 2));
      o.properties.emplace_back("Description", text("3 1/2 Inch Floppy Drive"));
    } else if (t.type == StorageTargetType::Cdrom) {
      std::string letter = opticalLetter(t);
      if (letter.empty()) continue;
      o.properties.emplace_back("DeviceID", text(letter));
      o.properties.emplace_back("DriveType", number(WmiType::UInt32, 5));
      o.properties.emplace_back("Description", text("CD-ROM Disc"));
    } else {
      // A disk's volumes; a removable disk's are removable drives.
      for (const StorageVolume& volume : t.volumes) {
        WmiObject fixed = object("Win32_LogicalDisk");
        fixed.properties.emplace_back("DeviceID", text(std::string(1, volume.letter) + ":"));
        fixed.properties.emplace_back("DriveType", number(WmiType::UInt32, t.removable ? 2 : 3));
        fixed.properties.emplace_back("VolumeName", text(volume.label));
        fixed.properties.emplace_back("FileSystem", text(volume.fileSystem));
        fixed.properties.emplace_back("Size", number(WmiType::UInt64, static_cast<std::int64_t>(volume.size)));
        fixed.properties.emplace_back("FreeSpace", number(WmiType::UInt64, static_cast<std::int64_t>(volume.freeSpace)));
        out.push_back(std::move(fixed));
      }
      // The volumes have been added as objects of their own, so the still empty `o` must not be
      // added as well. Tapes, changers and other targets without volumes come here too and add
      // nothing.
      continue;
    }
    // A drive with no medium in it (or its tray open) has no size, as the system gives none.
    const sim::HeldMedium medium = sim::heldMedium(t);
    // Reached by diskette and optical drives alone. The drive itself stays listed without a
    // medium; just its Size is left out.
    if (medium.present && !medium.ejected)
      o.properties.emplace_back("Size", number(WmiType::UInt64, static_cast<std::int64_t>(t.blocks * t.blockSize)));
    out.push_back(std::move(o));
  }
  return out;
}

// A disk's volumes are its partitions, in order ("Disk #5, Partition #0").
template <typename Visit>
void forEachPartition(Visit&& visit) {
  View v;
  // A host tree has no partitions to show here: its logical disks come from the mount table
  // instead of described volumes.
  if (!v.storage || v.storage->host) return;
  for (const DeviceNode& n : v.tree->nodes) {
    const StorageTarget* t = v.targetOf(n);
    if (!t || t->type != StorageTargetType::Disk) continue;
    for (std::size_t i = 0; i < t->volumes.size(); ++i) {
      const StorageVolume& volume = t->volumes[i];
      WmiObject o = object("Win32_DiskPartition");
      // Partitions count from 0 on each disk, by the position of the volume in the description.
      // Reordering the volumes therefore changes their identity in all three partition classes.
      o.properties.emplace_back("DeviceID", text("Disk #" + std::to_string(t->driveNumber) + ", Partition #" +
                                                 std::to_string(i)));
      o.properties.emplace_back("DiskIndex", number(WmiType::UInt32, t->driveNumber));
      o.properties.emplace_back("Index", number(WmiType::UInt32, static_cast<std::int64_t>(i)));
      o.properties.emplace_back("StartingOffset",
                                number(WmiType::UInt64, static_cast<std::int64_t>(volume.startBlock * t->blockSize)));
      // The extent in blocks decides when the description gives one; a zero there falls back to
      // the volume's size in bytes. For example, 2048 blocks of 512 bytes give 1048576.
      o.properties.emplace_back("Size", number(WmiType::UInt64, static_cast<std::int64_t>(
                                                                    volume.blocks ? volume.blocks * t->blockSize : volume.size)));
      o.properties.emplace_back("Type", text(volume.fileSystem.rfind("FAT", 0) == 0 ? "FAT16" : "Installable File System"));
      // The object is handed over as modifiable so that partitions() can move it out. It must not
      // be read after this call.
      visit(n, volume, o);
    }
  }
}

std::vector<WmiObject> partitions() {
  std::vector<WmiObject> out;
  forEachPartition([&](const DeviceNode&, const StorageVolume&, WmiObject& o) { out.push_back(std::move(o)); });
  return out;
}

std::vector<WmiObject> driveToPartitions() {
  std::vector<WmiObject> out;
  forEachPartition([&](const DeviceNode& n, const StorageVolume&, WmiObject& o) {
    WmiObject drive = object("Win32_DiskDrive");
    drive.properties.emplace_back("DeviceID", text(n.opens));
    out.push_back(association("Win32_DiskDriveToDiskPartition", "Antecedent", pathOf(drive), "Dependent", pathOf(o)));
  });
  return out;
}

std::vector<WmiObject> logicalDiskToPartitions() {
  std::vector<WmiObject> out;
  forEachPartition([&](const DeviceNode&, const StorageVolume& volume, WmiObject& o) {
    WmiObject disk = object("Win32_LogicalDisk");
    // Only the letter identifies the logical disk. It has to be written just as logicalDisks()
    // writes a volume's DeviceID, such as "C:", for the reference to find it.
    disk.properties.emplace_back("DeviceID", text(std::string(1, volume.letter) + ":"));
    out.push_back(association("Win32_LogicalDiskToPartition", "Antecedent", pathOf(o), "Dependent", pathOf(disk)));
  });
  return out;
}

// The SMBIOS table's system slots (type 9).
std::vector<WmiObject> systemSlots() {
  std::vector<WmiObject> out;
  auto firmware = smbiosFirmware();
  if (!firmware) return out;
  const std::vector<std::uint8_t>& t = firmware->table;
  std::size_t at = 0;
  // A structure starts with a four-byte header holding its type and the length of its formatted
  // part. Fewer than four bytes left means that the table is over.
  while (at + 4 <= t.size()) {
    std::uint8_t type = t[at], length = t[at + 1];
    // A length below the header's own size, or one reaching past the table, makes the position of
    // the next structure unknowable. The walk stops there and keeps the slots found so far.
    if (length < 4 || at + length > t.size()) break;
    std::vector<std::string> strings;
    std::size_t s = at + length;
    // The texts follow the formatted part, each ended by a zero byte, with an empty one closing
    // the set. They are gathered for other structure types too, since they must be walked anyway
    // to find the next structure.
    while (s < t.size() && t[s]) {
      std::size_t len = strnlen(reinterpret_cast<const char*>(&t[s]), t.size() - s);
      strings.emplace_back(reinterpret_cast<const char*>(&t[s]), len);
      s += len + 1;
    }
    std::size_t next = s + 1;
    // A structure without texts still ends in two zero bytes, and `s` then stands on the first.
    // For a 17-byte structure at 0, the next starts at 19; with the single text "A", `s` stops at
    // 19 and the next starts at 20.
    if (s == at + length) next = s + 2;
    // The fields read without a further test end at byte 0Ah, within the 0Ch bytes asked for here.
    // Shorter slot records are passed over, but the walk goes on.
    if (type == 9 && length >= 0x0C) {
      std::uint8_t designation = t[at + 4];
      WmiObject o = object("Win32_SystemSlot");
      std::uint16_t id = readLe16(&t[at + 9]);
      // Tags are numbered by the slots listed so far, from 0, not by the structure's place in the
      // table.
      o.properties.emplace_back("Tag", text("System Slot " + std::to_string(out.size())));
      o.properties.emplace_back("SlotDesignation",
                                text(designation && designation <= strings.size() ? strings[designation - 1] : ""));
      o.properties.emplace_back("Number", number(WmiType::UInt32, id));
      o.properties.emplace_back("CurrentUsage", number(WmiType::UInt16, t[at + 7]));
      // Longer records also hold the slot's PCI address: the bus at 0Fh, then device and function
      // packed in one byte. E1h is device 28, function 1. For shorter records the three properties
      // are left out.
      if (length >= 0x11) {
        o.properties.emplace_back("BusNumber", number(WmiType::UInt32, t[at + 0x0F]));
        o.properties.emplace_back("DeviceNumber", number(WmiType::UInt32, t[at + 0x10] >> 3));
        o.properties.emplace_back("FunctionNumber", number(WmiType::UInt32, t[at + 0x10] & 7));
      }
      out.push_back(std::move(o));
    }
    // Type 127 marks the end of the table; bytes after it are not structures.
    if (type == 127) break;
    at = next;
  }
  return out;
}

// What the disk drivers publish of SMART failure prediction, per ATA disk of the tree: RETURN STATUS and
// READ DATA asked of the drive through the seam (which lets only reads reach a host drive). A drive that
// answers neither publishes nothing.
struct Prediction {
  std::string instanceName;
  bool statusRead = false;
  bool failing = false;
  std::vector<std::uint8_t> data;
};

// Asks the drives anew on each call, so the status query and the data query each send both SMART
// commands. The results hold copies and do not depend on the View.
std::vector<Prediction> predictions() {
  std::vector<Prediction> out;
  View v;
  if (!v.storage) return out;
  for (const DeviceNode& n : v.tree->nodes) {
    const StorageTarget* t = v.targetOf(n);
    if (!t || t->type != StorageTargetType::Disk || !t->ata) continue;
    // Sends one SMART command and reports whether it fully succeeded. The caller keeps the task
    // file because the drive's answer to RETURN STATUS lies in its registers, not in data. With a
    // zero length no sector is requested.
    auto smart = [&](std::uint8_t feature, std::uint8_t* data, std::uint32_t length, sim::AtaTaskFile& tf) {
      tf.features = feature;
      tf.count = length ? 1 : 0;
      tf.lbaLow = length ? 1 : 0;
      tf.lbaMid = sim::ata::smartLbaMid;
      tf.lbaHigh = sim::ata::smartLbaHigh;
      tf.command = sim::ata::smart;
      std::uint32_t moved = 0;
      // Three things can fail separately: the command may not complete (a system error code), the
      // drive may reject it (bit 0 of the command register, which holds the status on return), or
      // less data than requested may arrive.
      return sim::ataCommand(*v.storage, *t, tf, data, length, false, moved) == 0 && !(tf.command & 0x01) &&
             moved == length;
    };
    Prediction p;
    p.instanceName = n.instanceId + "_0";
    sim::AtaTaskFile status;
    p.statusRead = smart(sim::ata::smartReturnStatus, nullptr, 0, status);
    // RETURN STATUS reports through the LBA registers: the drive replaces the pair sent to it with
    // another when a threshold has been exceeded. Both registers must match, and they count only
    // if the command succeeded.
    p.failing = p.statusRead && status.lbaMid == sim::ata::exceededLbaMid && status.lbaHigh == sim::ata::exceededLbaHigh;
    std::vector<std::uint8_t> data(512);
    sim::AtaTaskFile read;
    // The buffer is moved into the result on success alone, so a non-empty `data` means a complete
    // 512-byte sector, even if its bytes are zeros.
    if (smart(sim::ata::smartReadData, data.data(), 512, read)) p.data = std::move(data);
    if (p.statusRead || !p.data.empty()) out.push_back(std::move(p));
  }
  return out;
}

std::vector<WmiObject> failurePredictStatus() {
  std::vector<WmiObject> out;
  for (const Prediction& p : predictions()) {
    // A drive can answer one command and refuse the other. Such a drive shows up in just one of
    // the two failure-prediction classes.
    if (!p.statusRead) continue;
    WmiObject o = object("MSStorageDriver_FailurePredictStatus");
    o.properties.emplace_back("InstanceName", text(p.instanceName));
    o.properties.emplace_back("Active", boolean(true));
    o.properties.emplace_back("PredictFailure", boolean(p.failing));
    o.properties.emplace_back("Reason", number(WmiType::UInt32, 0));
    out.push_back(std::move(o));
  }
  return out;
}

std::vector<WmiObject> failurePredictData() {
  std::vector<WmiObject> out;
  for (const Prediction& p : predictions()) {
    if (p.data.empty()) continue;
    WmiObject o = object("MSStorageDriver_FailurePredictData");
    o.properties.emplace_back("InstanceName", text(p.instanceName));
    o.properties.emplace_back("Active", boolean(true));
    o.properties.emplace_back("Length", number(WmiType::UInt32, static_cast<std::int64_t>(p.data.size())));
    WmiValue bytes;
    bytes.type = WmiType::Array;
    bytes.elementType = WmiType::UInt8;
    // The sector is passed on byte by byte, uninterpreted; attributes and thresholds are left for
    // the reader of the object to decode.
    for (std::uint8_t b : p.data) bytes.elements.push_back(number(WmiType::UInt8, b));
    o.properties.emplace_back("VendorSpecific", bytes);
    out.push_back(std::move(o));
  }
  return out;
}

}  // namespace

// Registers the functions above as the source of their classes. Nothing is built at this point:
// the providers run when a class is queried.
void installStorageWmiProviders() {
  struct Entry {
    const char* cls;
    WmiClassProvider provider;
  };
  // Functions that serve several classes are wrapped in lambdas that fix their argument. A class
  // added to this table replaces the described objects of that class, unless it is made an
  // exception as Win32_LogicalDisk is in the loop below.
  const Entry entries[] = {
      {"Win32_DiskDrive", [] { return drives(StorageTargetType::Disk); }},
      {"Win32_CDROMDrive", [] { return drives(StorageTargetType::Cdrom); }},
      {"Win32_FloppyDrive", [] { return drives(StorageTargetType::Floppy); }},
      {"Win32_TapeDrive", [] { return drives(StorageTargetType::Tape); }},
      {"Win32_PnPEntity", entities},
      {"Win32_Bus", buses},
      {"Win32_DeviceBus", deviceBuses},
      {"Win32_PnPDevice", pnpDevices},
      {"Win32_IRQResource", [] { return resources("Win32_IRQResource"); }},
      {"Win32_PortResource", [] { return resources("Win32_PortResource"); }},
      {"Win32_DeviceMemoryAddress", [] { return resources("Win32_DeviceMemoryAddress"); }},
      {"Win32_PNPAllocatedResource", allocatedResources},
      {"Win32_SCSIController", [] { return controllers(false); }},
      {"Win32_IDEController", [] { return controllers(true); }},
      {"Win32_SCSIControllerDevice", [] { return controllerDevices(false); }},
      {"Win32_IDEControllerDevice", [] { return controllerDevices(true); }},
      {"Win32_LogicalDisk", logicalDisks},
      {"Win32_SystemSlot", systemSlots},
      {"Win32_DiskPartition", partitions},
      {"Win32_DiskDriveToDiskPartition", driveToPartitions},
      {"Win32_LogicalDiskToPartition", logicalDiskToPartitions},
  };
  // Described failure-prediction objects say what the drivers publish; else the tree's ATA disks do.
  setWmiClassProvider("root\\wmi", "MSStorageDriver_FailurePredictStatus", failurePredictStatus,
                      WmiProviderPlace::UnlessDescribed);
  setWmiClassProvider("root\\wmi", "MSStorageDriver_FailurePredictData", failurePredictData,
                      WmiProviderPlace::UnlessDescribed);
  // A description that lists logical disks says what is mounted; else the tree's volumes and drives.
  for (const Entry& e : entries)
    setWmiClassProvider(cimv2, e.cls, e.provider,
                        std::strcmp(e.cls, "Win32_LogicalDisk") == 0 ? WmiProviderPlace::UnlessDescribed
                                                                     : WmiProviderPlace::InsteadOfDescribed);
}

}  // namespace platform
