// The device tree of the machine and the SetupAPI and Configuration Manager calls on it.
#include "platform/windows/setupapi.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/files/text_encoding.h"
#include "platform/machine/byte_order.h"
#include "platform/network/ndis_layout.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"
#include "platform/usb/machine_usb.h"
#include "platform/usb/usb_layout.h"

namespace platform {

// What a device set handle points to. It pins the tree it was made from, so its member indices
// stay valid when another tree is installed or derived while the set is open.
struct DeviceInfoSet {
  std::shared_ptr<const DeviceTree> tree;
  // Members in tree order; an interface set's interface GUID.
  std::vector<int> members;
  // Filled when the set is asked for by device interface; empty for a set chosen by setup class.
  std::string interfaceGuid;
};

namespace {

// Kept per thread, so one thread's failure cannot overwrite the code another is about to read.
// Successful setup calls that report through it reset it to 0.
thread_local int lastError = 0;

// Returns false so that a caller can record the code and leave in one statement.
bool fail(int error) {
  lastError = error;
  return false;
}

// The tree keeps its texts in UTF-8; the "A" reads of a property hand them out in the ANSI code page,
// entry by entry, as the system converts what it keeps in wide text for such a caller.
std::vector<std::uint8_t> ansiValue(const DeviceProperty& property) {
  // Numbers and binary data pass through unchanged; converting them as text would corrupt their
  // bytes.
  if (property.type != regSz && property.type != regExpandSz && property.type != regMultiSz) return property.data;
  std::vector<std::uint8_t> value;
  std::size_t at = 0;
  while (at < property.data.size()) {
    const auto* start = reinterpret_cast<const char*>(property.data.data() + at);
    // The search for a terminator is bounded by the bytes left, so a value without a final zero is
    // not read past its end.
    const std::size_t n = strnlen(start, property.data.size() - at);
    const std::string entry = ansiFromUtf8(std::string(start, n));
    value.insert(value.end(), entry.begin(), entry.end());
    at += n;
    // Terminators are copied, not added. The list "A\0B\0\0" gives A, B and then an empty entry,
    // each followed by its zero, so the closing double zero survives the conversion.
    if (at < property.data.size()) value.push_back(0), ++at;
  }
  return value;
}

std::string upper(std::string text) {
  // The cast to unsigned char is required: `toupper` is undefined for negative values, which bytes
  // above 0x7F would be where char is signed.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}
std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// Takes three numbers whatever the format uses; `snprintf` ignores the surplus, so callers pad
// with zeros. Results are cut at 63 characters.
std::string formatText(const char* format, unsigned a, unsigned b, unsigned c) {
  char text[64];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}

// INQUIRY text fields without their trailing blanks.
std::string inquiryField(const std::vector<std::uint8_t>& inquiry, std::size_t at, std::size_t length) {
  std::string text;
  // Stops at the end of a short INQUIRY reply, so a missing field comes out empty. Bytes outside
  // printable ASCII count as blanks and are trimmed at both ends, but stay as blanks inside the
  // text.
  for (std::size_t i = at; i < at + length && i < inquiry.size(); ++i)
    text += inquiry[i] >= 0x20 && inquiry[i] < 0x7F ? static_cast<char>(inquiry[i]) : ' ';
  while (!text.empty() && text.back() == ' ') text.pop_back();
  while (!text.empty() && text.front() == ' ') text.erase(text.begin());
  return text;
}

// Instance-id text: blanks become underscores, as the enumerators write them.
std::string idText(std::string text) {
  for (char& c : text)
    if (c == ' ') c = '_';
  return upper(text);
}

// Chooses the setup class from the base class (offset 11) and subclass (offset 10) of the
// configuration space. Storage, base 01, is split: subclasses 01 (IDE) and 06 (SATA) share one
// class and other storage gets the second. Whatever matches no case falls to the last GUID, the
// one the tree's root carries too.
std::string setupClassOfPci(const std::uint8_t* space) {
  std::uint8_t base = space[11], sub = space[10];
  if (base == 0x01) return sub == 0x01 || sub == 0x06 ? "{4D36E96A-E325-11CE-BFC1-08002BE10318}"
                                                      : "{4D36E97B-E325-11CE-BFC1-08002BE10318}";
  if (base == 0x02) return "{4D36E972-E325-11CE-BFC1-08002BE10318}";
  if (base == 0x03) return "{4D36E968-E325-11CE-BFC1-08002BE10318}";
  if (base == 0x0C && sub == 0x03) return "{36FC9E60-C465-11CF-8056-444553540000}";
  return "{4D36E97D-E325-11CE-BFC1-08002BE10318}";
}

// The enumerator of a controller's drives: the legacy IDE driver's own, the USB storage driver's, and
// the SCSI port's for every miniport (AHCI's included).
const char* enumeratorOf(const std::string& kind) {
  if (kind == "usb") return "USBSTOR";
  if (kind == "ide") return "IDE";
  return "SCSI";
}

// A function together with its configuration space, read once so that sorting, naming and bridge
// detection work on the same bytes.
struct PciPlaced {
  PciFunctionInfo info;
  std::uint8_t space[256];
};

// Builds the node of one drive and appends it below `parent`. The target type decides the class,
// interface and the name the device opens by; the controller's kind decides the enumerator and
// with it the form of the instance id. `index` is the target's position in the storage
// description, and `hash` keeps equal drives on different ports apart.
void addStorageTarget(DeviceTree& tree, int parent, const StorageTarget& t, int index, const std::string& kind,
                      unsigned hash) {
  DeviceNode node;
  node.parent = parent;
  node.target = index;
  std::string enumerator = t.type == StorageTargetType::Floppy ? "FDC" : enumeratorOf(kind);
  std::string vendor = inquiryField(t.inquiry, 8, 8), product = inquiryField(t.inquiry, 16, 16),
              revision = inquiryField(t.inquiry, 32, 4);
  std::string typeWord, classGuid, interfaceGuid, description, opens, friendly;
  switch (t.type) {
    case StorageTargetType::Disk:
      typeWord = "Disk";
      classGuid = guidDevclassDiskDrive;
      interfaceGuid = guidDevinterfaceDisk;
      description = "Disk drive";
      // A drive without a number still gets a node, but `opens` stays empty, so its interface path
      // leads to no device name.
      if (t.driveNumber >= 0) opens = storage::physicalDrivePrefix + std::to_string(t.driveNumber);
      break;
    case StorageTargetType::Cdrom:
      typeWord = "CdRom";
      classGuid = guidDevclassCdrom;
      interfaceGuid = guidDevinterfaceCdrom;
      description = "CD-ROM Drive";
      if (t.driveNumber >= 0) opens = storage::cdromPrefix + std::to_string(t.driveNumber);
      break;
    case StorageTargetType::Floppy:
      typeWord = "Floppy";
      classGuid = guidDevclassFloppyDisk;
      interfaceGuid = guidDevinterfaceFloppy;
      description = "Floppy disk drive";
      opens = std::string("\\\\.\\") + static_cast<char>(std::tolower(static_cast<unsigned char>(t.driveLetter))) + ":";
      break;
    case StorageTargetType::Tape:
      typeWord = "Sequential";
      classGuid = guidDevclassTapeDrive;
      interfaceGuid = guidDevinterfaceTape;
      description = "Tape drive";
      if (t.driveNumber >= 0) opens = storage::tapePrefix + std::to_string(t.driveNumber);
      break;
    case StorageTargetType::Changer:
      typeWord = "Changer";
      description = "Medium changer";
      break;
    case StorageTargetType::Processor:
      typeWord = "Processor";
      description = "SCSI processor device";
      break;
  }
  // Avoids a leading blank in the friendly name when the drive reports no vendor.
  std::string model = vendor.empty() ? product : vendor + " " + product;
  if (enumerator == "FDC") {
    // The last number is the drive letter's distance from 'a': drive A gives 0 and drive B gives
    // 1.
    node.instanceId = formatText("FDC\\GENERIC_FLOPPY_DRIVE\\6&%X&0&%u", hash, static_cast<unsigned>(
                                                                                 std::tolower(t.driveLetter) - 'a'), 0);
    node.setMultiText(spdrpHardwareId, {"FDC\\GENERIC_FLOPPY_DRIVE", "GenFloppyDisk"});
  } else if (enumerator == "IDE") {
    // Product "ABC 12" with revision "1.0" on a disk gives "DiskABC_12_1.0"; bus 0 and target 1
    // then end the instance id in "&0&0.1.0".
    std::string id = typeWord + idText(product) + "_" + idText(revision);
    node.instanceId = "IDE\\" + id + formatText("\\5&%X&0&%u.%u.0", hash, t.bus, t.target);
    node.setMultiText(spdrpHardwareId, {"IDE\\" + id, "IDE\\" + idText(product), "Gen" + typeWord});
    friendly = product;
  } else {
    std::string id = typeWord + "&Ven_" + idText(vendor) + "&Prod_" + idText(product) + "&Rev_" + idText(revision);
    char place[16];
    // Two hex digits each for bus, target and LUN, so target 1 on bus 0 ends the instance id in
    // "000100". This keeps identical drives on one port distinct.
    std::snprintf(place, sizeof place, "%02X%02X%02X", t.bus, t.target, t.lun);
    // The instance id is upper-cased as a whole, while the hardware ids below keep the mixed case
    // of the type word.
    node.instanceId = enumerator + "\\" + upper(id) + formatText("\\4&%X&0&", hash, 0, 0) + place;
    node.setMultiText(spdrpHardwareId, {enumerator + "\\" + typeWord + idText(vendor) + idText(product) + idText(revision),
                                        enumerator + "\\" + typeWord + idText(vendor), "Gen" + typeWord});
    friendly = model + (enumerator == "USBSTOR" ? " USB Device" : " SCSI " + typeWord + " Device");
  }
  node.classGuid = classGuid;
  node.interfaces.push_back(interfaceGuid);
  node.interfacePath = interfacePathOf(node.instanceId, interfaceGuid);
  node.opens = opens;
  node.setText(spdrpDeviceDesc, description);
  node.setText(spdrpEnumeratorName, enumerator);
  // Diskette drives leave `friendly` empty and so lack the property altogether; a reader then gets
  // the missing-value error instead of an empty text.
  if (!friendly.empty()) node.setText(spdrpFriendlyName, friendly);
  if (enumerator != "FDC")
    node.setText(spdrpLocationInformation,
                 formatText("Bus Number %u, Target Id %u, LUN %u", t.bus, t.target, t.lun));
  tree.nodes.push_back(std::move(node));
}

// Guards `installedTree` alone; the cache of derived trees has its own mutex in
// `currentDeviceTree`.
std::mutex treeMutex;
// Null means that no tree was set and the machine's own is derived.
std::shared_ptr<const DeviceTree> installedTree;

// Turns a handle into a node. Handles are the node's index plus one, so that 0 can mean no device:
// with five nodes, 1 to 5 are valid and 5 is index 4. The pointer lasts as long as the caller
// holds the tree.
const DeviceNode* nodeOf(const DeviceTree& tree, DevInst devInst) {
  if (devInst == 0 || devInst > tree.nodes.size()) return nullptr;
  return &tree.nodes[devInst - 1];
}

// GUID texts may come in either case, so both sides are folded before comparing.
bool sameGuid(const std::string& a, const std::string& b) { return upper(a) == upper(b); }

}  // namespace

// Stores the terminating zero as part of the data, because the readers report the stored length:
// "PCI" takes 4 bytes. An earlier value of the same code is replaced.
void DeviceNode::setText(std::uint32_t code, const std::string& text, std::uint32_t type) {
  DeviceProperty p;
  p.type = type;
  p.data.assign(text.begin(), text.end());
  p.data.push_back(0);
  properties[code] = std::move(p);
}

// Each entry ends in a zero and one more closes the list: {"A", "BC"} becomes A 0 B C 0 0, six
// bytes. An empty entry would read as the end of the list, so callers pass none they want seen
// past.
void DeviceNode::setMultiText(std::uint32_t code, const std::vector<std::string>& entries) {
  DeviceProperty p;
  p.type = regMultiSz;
  for (const std::string& e : entries) {
    p.data.insert(p.data.end(), e.begin(), e.end());
    p.data.push_back(0);
  }
  p.data.push_back(0);
  properties[code] = std::move(p);
}

void DeviceNode::setDword(std::uint32_t code, std::uint32_t value) {
  DeviceProperty p;
  p.type = regDword;
  p.data.resize(4);
  // Written byte by byte in little-endian order, so the stored value does not depend on the host's
  // byte order.
  writeLe32(p.data.data(), value);
  properties[code] = std::move(p);
}

// An id that came with the function's description wins; otherwise one is composed from the
// configuration space.
std::string pciInstanceId(const PciFunctionInfo& f, const std::uint8_t space[256]) {
  if (!f.instanceId.empty()) return f.instanceId;
  // In both words the vendor is the low half: 0x56781234 prints as VEN_1234&DEV_5678. SUBSYS
  // prints the high half first, hence the order of the arguments below.
  std::uint32_t ids = readLe32(space), subsystem = readLe32(space + 0x2C);
  char text[96];
  // The last field packs device and function into one byte: device 2, function 1 gives 2 << 3 | 1
  // = 0x11, so the id ends in "&11". The bus is not part of it.
  std::snprintf(text, sizeof text, "PCI\\VEN_%04X&DEV_%04X&SUBSYS_%04X%04X&REV_%02X\\3&2411E6FE&0&%02X",
                ids & 0xFFFF, ids >> 16, subsystem >> 16, subsystem & 0xFFFF, space[8],
                static_cast<unsigned>(f.device << 3 | f.function));
  return text;
}

std::string interfacePathOf(const std::string& instanceId, const std::string& interfaceGuid) {
  std::string path = "\\\\?\\" + instanceId + "#" + interfaceGuid;
  for (std::size_t i = 4; i < path.size(); ++i)
    if (path[i] == '\\') path[i] = '#';
  return lower(path);
}

// How many base address registers the header layout has: six for a plain device, two for a PCI
// bridge, one for a CardBus bridge. Bit 7 only marks a multifunction device and is masked off.
// Reading more than this would take other header fields for addresses.
int pciBarCount(const std::uint8_t space[256]) {
  switch (space[14] & 0x7F) {
    case 0: return 6;
    case 1: return 2;
    case 2: return 1;
    default: return 0;
  }
}

// Reads the resources a function has been given out of its base address registers and interrupt
// bytes. Both ends of a range are inclusive.
std::vector<DeviceResource> pciAllocatedResources(const std::uint8_t space[256], const std::vector<std::uint64_t>& barSizes) {
  std::vector<DeviceResource> out;
  // Uses the known size of a register when there is one; a list that is too short or a zero entry
  // falls back to `usual`.
  auto sizeOf = [&](int bar, std::uint64_t usual) {
    std::size_t at = static_cast<std::size_t>(bar);
    return at < barSizes.size() && barSizes[at] ? barSizes[at] : usual;
  };
  const int count = pciBarCount(space);
  for (int bar = 0; bar < count; ++bar) {
    std::uint32_t value = readLe32(space + 0x10 + 4 * bar);
    if (value == 0) continue;
    // Bit 0 marks an I/O range, and the two lowest bits are flags and not address. 0xE001 with no
    // known size gives 0xE000 to 0xE01F.
    if (value & 1) {
      // Just the flag bits are set, so no address was assigned.
      if ((value & ~3u) == 0) continue;
      out.push_back({DeviceResourceKind::Io, value & ~3u, (value & ~3u) + sizeOf(bar, 0x20) - 1});
    } else {
      std::uint64_t start = value & ~0xFu;
      // `bar` moves on for a 64-bit register, while the size belongs to the register that began
      // it.
      int first = bar;
      // Bits 1 and 2 hold the memory type, and the value 4 means a 64-bit address that also takes
      // the next register.
      if ((value & 6) == 4) {
        // A 64-bit register in the last place has no upper half: what follows is no base address.
        if (bar + 1 >= count) continue;
        // Offset 0x14 + 4 * bar is the register after this one. The widening must come before the
        // shift, as shifting a 32-bit value by 32 is undefined.
        start |= static_cast<std::uint64_t>(readLe32(space + 0x14 + 4 * bar)) << 32;
        // Skips the upper half, which the loop would otherwise read as a base address of its own.
        ++bar;
      }
      if (start) out.push_back({DeviceResourceKind::Memory, start, start + sizeOf(first, 0x1000) - 1});
    }
  }
  // Needs an interrupt pin (0x3D) and a routed line (0x3C); a line of 0 or 0xFF stands for none.
  if (space[0x3D] && space[0x3C] && space[0x3C] != 0xFF)
    out.push_back({DeviceResourceKind::Irq, space[0x3C], space[0x3C]});
  return out;
}

namespace {

// Each adapter's node exposes the NDIS LAN interface, its path ending in the adapter's GUID.
void addNetworkAdapters(DeviceTree& tree, const MachineNetwork& network, const std::map<std::uint32_t, int>& nodeOfFunction) {
  // Node index of each adapter handled so far, so that a later adapter can be placed below an
  // earlier one; -1 until it is known.
  std::vector<int> nodeOfAdapter(network.adapters.size(), -1);
  std::set<int> functionsWithAdapter;
  for (std::size_t i = 0; i < network.adapters.size(); ++i) {
    const NetworkAdapter& a = network.adapters[i];
    int index = -1, function = -1;
    if (a.bus >= 0) {
      // The same key `deriveDeviceTree` files its functions under: bus 3, device 0, function 1
      // gives 0x301.
      auto it = nodeOfFunction.find(static_cast<std::uint32_t>(a.bus << 8 | a.device << 3 | a.function));
      if (it != nodeOfFunction.end()) function = it->second;
    }
    // Two interfaces of one function (a host's dual-port card): each after the first gets a node of its
    // own below the function, at its place, as the function's one interface path would hide the first.
    if (function >= 0 && functionsWithAdapter.insert(function).second) index = function;
    // Reached by adapters without a function in the tree and by a further adapter of a function
    // already taken.
    if (index < 0) {
      DeviceNode node;
      // The PCI root bus, used when neither a function nor an earlier adapter serves as parent.
      node.parent = 1;
      if (function >= 0) {
        node.parent = function;
        // The location is copied before the new node is appended, since appending can move the
        // nodes and leave `place` dangling.
        auto place = tree.nodes[static_cast<std::size_t>(function)].properties.find(spdrpLocationInformation);
        if (place != tree.nodes[static_cast<std::size_t>(function)].properties.end())
          node.properties[spdrpLocationInformation] = place->second;
      } else if (a.parent >= 0 && static_cast<std::size_t>(a.parent) < i &&
                 nodeOfAdapter[static_cast<std::size_t>(a.parent)] >= 0) {
        // The parent must come earlier in the list, because only then does it have a node; this
        // also rules out cycles.
        node.parent = nodeOfAdapter[static_cast<std::size_t>(a.parent)];
      }
      // Without an id of its own, the adapter is named by its place in the list: the fourth one
      // becomes "ROOT\NET\0003".
      node.instanceId = a.instanceId.empty() ? formatText("ROOT\\NET\\%04u", static_cast<unsigned>(i), 0, 0)
                                             : a.instanceId;
      node.classGuid = "{4D36E972-E325-11CE-BFC1-08002BE10318}";
      node.setText(spdrpDeviceDesc, a.description);
      node.setText(spdrpEnumeratorName, "ROOT");
      index = static_cast<int>(tree.nodes.size());
      tree.nodes.push_back(std::move(node));
    }
    nodeOfAdapter[i] = index;
    // Taken after the append above, which may have reallocated the vector. From here on, a PCI
    // function's node and a new node are filled the same way.
    DeviceNode& node = tree.nodes[static_cast<std::size_t>(index)];
    node.interfaces.push_back(ndis::lanInterfaceGuid);
    node.interfacePath = ndisInterfacePath(node.instanceId, a);
    node.opens = ndisAdapterName(a);
    // Replaces the description the PCI function brought along, so the node carries the adapter's
    // name.
    if (!a.description.empty()) node.setText(spdrpDeviceDesc, a.description);
    if (a.legacyBusType >= 0) node.setDword(spdrpLegacyBusType, static_cast<std::uint32_t>(a.legacyBusType));
    if (!a.guid.empty()) node.driverKey["NetCfgInstanceId"] = a.guid;
  }
}

// A hub's or device's node under its parent, with its driver key and description; then what lies on its
// ports. A switched-off device is not present, nor is anything below it.
void addUsbNode(DeviceTree& tree, int parent, const UsbDevice& d, int depth) {
  // The depth limit bounds the recursion however the description nests. Leaving before the node is
  // added also drops the children, so none of them is left pointing to a missing parent.
  if (depth > 32 || d.instanceId.empty() || usbDeviceDisabled(d.instanceId)) return;
  DeviceNode node;
  node.parent = parent;
  node.instanceId = d.instanceId;
  node.classGuid = usb::usbClassGuid;
  node.setText(spdrpDeviceDesc, d.driverDesc.empty() ? "USB Device" : d.driverDesc);
  node.setText(spdrpEnumeratorName, "USB");
  // The hardware id is the instance id without its last part: "USB\VID_1234&PID_5678\6&1" gives
  // "USB\VID_1234&PID_5678".
  const std::size_t idEnd = d.instanceId.rfind('\\');
  if (idEnd != std::string::npos) node.setMultiText(spdrpHardwareId, {d.instanceId.substr(0, idEnd)});
  if (!d.driverKey.empty()) node.setText(spdrpDriver, d.driverKey);
  // The children get an index and not a reference, because each append may move the nodes.
  const int index = static_cast<int>(tree.nodes.size());
  tree.nodes.push_back(std::move(node));
  for (const UsbDevice& child : d.devices) addUsbNode(tree, index, child, depth + 1);
}

// A USB host controller's function exposes the host controller interface (which opens its legacy name)
// and names its driver key; its root hub is a node below it ("USB#ROOT_HUB20#4&1#{...}" is the
// instance "USB\ROOT_HUB20\4&1"), the devices below that.
void addUsbDevices(DeviceTree& tree, const MachineUsb& usb, const std::map<std::uint32_t, int>& nodeOfFunction) {
  for (std::size_t i = 0; i < usb.controllers.size(); ++i) {
    const UsbController& c = usb.controllers[i];
    auto it = nodeOfFunction.find(static_cast<std::uint32_t>(c.bus << 8 | c.device << 3 | c.function));
    // A controller whose function is not in the tree is left out together with its root hub and
    // devices. Its number stays used, as the names below count positions in the list.
    if (it == nodeOfFunction.end()) continue;
    {
      // The block ends this reference before the root hub is appended, which may reallocate the
      // nodes.
      DeviceNode& node = tree.nodes[static_cast<std::size_t>(it->second)];
      node.interfaces.push_back(usb::hostControllerInterfaceGuid);
      node.interfacePath = interfacePathOf(node.instanceId, usb::hostControllerInterfaceGuid);
      node.opens = usb::controllerNamePrefix + std::to_string(i);
      if (!c.driverKey.empty()) node.setText(spdrpDriver, c.driverKey);
    }
    if (c.rootHubName.empty()) continue;
    // Cuts the interface GUID off the end. A name without "#{" is kept whole, since `substr` then
    // takes everything.
    std::string instance = c.rootHubName.substr(0, c.rootHubName.rfind("#{"));
    std::replace(instance.begin(), instance.end(), '#', '\\');
    DeviceNode root;
    root.parent = it->second;
    root.instanceId = instance;
    root.classGuid = usb::usbClassGuid;
    root.setText(spdrpDeviceDesc, instance.find("ROOT_HUB30") != std::string::npos   ? "USB 3.0 Root Hub"
                                  : instance.find("ROOT_HUB20") != std::string::npos ? "USB 2.0 Root Hub"
                                                                                      : "USB Root Hub");
    root.setText(spdrpEnumeratorName, "USB");
    const int index = static_cast<int>(tree.nodes.size());
    tree.nodes.push_back(std::move(root));
    for (const UsbDevice& d : c.devices) addUsbNode(tree, index, d, 0);
  }
}

}  // namespace

// Builds the tree in dependency order: the root and the PCI bus, the PCI functions, legacy
// devices, network adapters, USB and finally drives. Parents are stored as indices, so a parent is
// appended before its children and nodes are not reordered later. A null description just leaves
// out its part; USB is read from the machine itself and not passed in.
DeviceTree deriveDeviceTree(const MachineHardware* hardware, const MachineStorage* storage, const MachineNetwork* network) {
  DeviceTree tree;
  DeviceNode root;
  root.instanceId = "HTREE\\ROOT\\0";
  root.classGuid = "{4D36E97D-E325-11CE-BFC1-08002BE10318}";
  // Appended as a copy, since the class is taken from `root` again below. The root has index 0 and
  // the PCI bus index 1, which later code uses as the default parent.
  tree.nodes.push_back(root);
  DeviceNode rootBus;
  rootBus.instanceId = "ACPI\\PNP0A08\\0";
  rootBus.classGuid = root.classGuid;
  rootBus.parent = 0;
  rootBus.setText(spdrpDeviceDesc, "PCI bus");
  rootBus.setText(spdrpEnumeratorName, "ACPI");
  tree.nodes.push_back(rootBus);

  std::vector<PciPlaced> functions;
  if (hardware)
    for (const PciFunctionInfo& f : hardware->pciFunctions()) {
      PciPlaced p;
      p.info = f;
      // A function whose configuration space cannot be read gets no node, as its ids and class
      // come from there.
      if (hardware->readPciConfig(f.bus, f.device, f.function, p.space)) functions.push_back(p);
    }
  // Bridges first by bus, so a parent is placed before what lies behind it.
  std::stable_sort(functions.begin(), functions.end(),
                   [](const PciPlaced& a, const PciPlaced& b) { return a.info.bus < b.info.bus; });
  // A bridge's node and the buses behind it, from secondary to subordinate, both included.
  struct Bridge {
    int node;
    unsigned secondary, subordinate;
  };
  std::vector<Bridge> bridges;
  std::map<std::uint32_t, int> nodeOfFunction;
  for (const PciPlaced& p : functions) {
    const PciFunctionInfo& f = p.info;
    int parent = 1;
    // Wider than any bus range, whose ends are single bytes and differ by 255 at most, so the
    // first matching bridge is taken.
    unsigned width = 256;
    // Of nested bridges the narrowest range wins, as it is the closest. For bus 3, a bridge over 1
    // to 5 has width 4 and one behind it over 3 to 4 has width 1, so the second becomes the
    // parent.
    for (const Bridge& b : bridges)
      if (f.bus >= b.secondary && f.bus <= b.subordinate && b.subordinate - b.secondary < width) {
        parent = b.node;
        width = b.subordinate - b.secondary;
      }
    DeviceNode node;
    node.parent = parent;
    node.pciAddress = f.bus << 8 | f.device << 3 | f.function;
    node.instanceId = pciInstanceId(f, p.space);
    node.classGuid = setupClassOfPci(p.space);
    std::uint32_t ids = readLe32(p.space), subsystem = readLe32(p.space + 0x2C);
    char base[40], cc[16];
    std::snprintf(base, sizeof base, "PCI\\VEN_%04X&DEV_%04X", ids & 0xFFFF, ids >> 16);
    std::snprintf(cc, sizeof cc, "&CC_%02X%02X", p.space[11], p.space[10]);
    char subsys[24], rev[12];
    std::snprintf(subsys, sizeof subsys, "&SUBSYS_%04X%04X", subsystem >> 16, subsystem & 0xFFFF);
    std::snprintf(rev, sizeof rev, "&REV_%02X", p.space[8]);
    char prog[4];
    std::snprintf(prog, sizeof prog, "%02X", p.space[9]);
    std::string b = base;
    // Ordered from the most specific id to the most general, the order in which drivers are
    // matched.
    node.setMultiText(spdrpHardwareId, {b + subsys + rev, b + subsys, b + cc + prog, b + cc});
    node.setText(spdrpDeviceDesc, f.description);
    node.setText(spdrpEnumeratorName, "PCI");
    // The setup class's name, which the display drivers' readers look for.
    if (p.space[11] == 0x03) node.setText(spdrpClass, "Display");
    if (!f.vendorName.empty()) node.setText(spdrpMfg, f.vendorName);
    std::string location = formatText("PCI bus %u, device %u, function %u", f.bus, f.device, f.function);
    // Slot 0 means that no slot is known; the location is then the bare bus address.
    if (f.slot) {
      location = "PCI Slot " + std::to_string(f.slot) + " (" + location + ")";
      node.setDword(spdrpUiNumber, f.slot);
    }
    node.setText(spdrpLocationInformation, location);
    // A function taken from the host brings its resources ready-made; for others they are read
    // from the configuration space.
    std::vector<DeviceResource> allocated = f.fromHost ? f.hostResources : pciAllocatedResources(p.space, f.barSizes);
    // No entry is made for an empty list, so `cmGetLogConf` reports that there is no
    // configuration.
    if (!allocated.empty()) node.configurations[allocLogConf] = std::move(allocated);
    int index = static_cast<int>(tree.nodes.size());
    tree.nodes.push_back(std::move(node));
    // The network, USB and drive steps find their controller's node through this map, so they must
    // run after this loop.
    nodeOfFunction[static_cast<std::uint32_t>(f.bus << 8 | f.device << 3 | f.function)] = index;
    // A bridge holds buses only above its own: one left unconfigured (secondary bus 0) holds none.
    if ((p.space[14] & 0x7F) == 1 && p.space[0x19] > f.bus && p.space[0x1A] >= p.space[0x19])
      bridges.push_back({index, p.space[0x19], p.space[0x1A]});
  }
  // Legacy devices and drives of no controller (a diskette) go under the LPC bridge when there is one,
  // else the root bus; other drives under their controller's function.
  int legacy = 1;
  // Base class 06 with subclass 01 is the ISA or LPC bridge; if there are several, the last one in
  // bus order is used.
  for (const PciPlaced& p : functions)
    if (p.space[11] == 0x06 && p.space[10] == 0x01)
      legacy = nodeOfFunction[static_cast<std::uint32_t>(p.info.bus << 8 | p.info.device << 3 | p.info.function)];
  if (hardware)
    for (const LegacyDeviceInfo& d : hardware->legacyDevices()) {
      DeviceNode node;
      node.parent = legacy;
      node.instanceId = d.instanceId;
      node.classGuid = d.classGuid;
      node.setText(spdrpDeviceDesc, d.description);
      // The enumerator is the part before the first backslash; an id without one is used whole.
      std::size_t slash = d.instanceId.find('\\');
      node.setText(spdrpEnumeratorName, d.instanceId.substr(0, slash));
      node.problem = d.problem;
      node.configurations = d.configurations;
      tree.nodes.push_back(std::move(node));
    }
  if (network) addNetworkAdapters(tree, *network, nodeOfFunction);
  if (auto usb = machineUsb()) addUsbDevices(tree, *usb, nodeOfFunction);
  if (!storage) return tree;
  for (std::size_t index = 0; index < storage->targets.size(); ++index) {
    const StorageTarget& t = storage->targets[index];
    // An array controller's drives are its own: the system sees its volumes. A USB unit off its port
    // is gone.
    if (t.arrayMember || !storageTargetAttached(t)) continue;
    // Stays the parent for diskettes and for a drive whose controller is not found.
    int parent = legacy;
    // Left empty when no controller has the drive's port, which `enumeratorOf` answers with
    // "SCSI".
    std::string kind;
    if (t.type != StorageTargetType::Floppy)
      for (const StorageController& c : storage->controllers)
        if (c.port == t.port) {
          kind = c.kind;
          auto it = nodeOfFunction.find(static_cast<std::uint32_t>(c.pciBus << 8 | c.pciDevice << 3 | c.pciFunction));
          if (it != nodeOfFunction.end()) parent = it->second;
        }
    // Mixes the port into the instance id: port 2 gives 0x2A1B0202. The index passed is the
    // position in `targets`, skipped drives included, so it can be used to look the target up
    // again.
    addStorageTarget(tree, parent, t, static_cast<int>(index), kind, 0x2A1B0000u + t.port * 0x101u);
  }
  return tree;
}

// Installs a fixed tree that takes precedence over the derived one; null returns to the derived
// tree. Sets already open keep the tree they hold.
void setDeviceTree(std::shared_ptr<const DeviceTree> tree) {
  std::lock_guard<std::mutex> guard(treeMutex);
  installedTree = std::move(tree);
}

// Returns the installed tree, or else the cached derived one. The shared pointer keeps the result
// alive for the caller even if the cache is replaced meanwhile.
std::shared_ptr<const DeviceTree> currentDeviceTree() {
  {
    std::lock_guard<std::mutex> guard(treeMutex);
    if (installedTree) return installedTree;
  }
  auto hardware = machineHardware();
  auto storage = machineStorage();
  auto network = machineNetwork();
  auto usb = machineUsb();
  // Every device-manager call asks for the tree: it is derived again only when another description was
  // installed (the descriptions never change in place; holding them keeps their addresses unique) or a
  // USB device left its port or came back.
  auto usbStates = usbDeviceStates();
  // The cached tree together with the inputs it was made from; the tree counts as current while
  // they still match.
  struct Derived {
    std::shared_ptr<const MachineHardware> hardware;
    std::shared_ptr<const MachineStorage> storage;
    std::shared_ptr<const MachineNetwork> network;
    std::shared_ptr<const MachineUsb> usb;
    std::shared_ptr<const std::map<std::string, std::string>> usbStates;
    std::shared_ptr<const DeviceTree> tree;
  };
  // The switches compare by what they say: the item is read anew whenever any machine state moved.
  const auto sameSwitches = [](const auto& a, const auto& b) {
    return a == b || (a && b && *a == *b) || ((!a || a->empty()) && (!b || b->empty()));
  };
  static std::mutex derivedMutex;
  static Derived derived;
  // Held during the derivation too, so threads that arrive together wait for one tree and do not
  // each build their own.
  std::lock_guard<std::mutex> guard(derivedMutex);
  if (!derived.tree || derived.hardware != hardware || derived.storage != storage || derived.network != network ||
      derived.usb != usb || !sameSwitches(derived.usbStates, usbStates))
    derived = {hardware, storage, network, usb, usbStates,
               std::make_shared<const DeviceTree>(deriveDeviceTree(hardware.get(), storage.get(), network.get()))};
  return derived.tree;
}

// Maps an interface path to the name the device opens by, ignoring case. An empty result means
// either that no node has the path or that its node has no such name.
std::string deviceNodeOfInterfacePath(const std::string& path) {
  auto tree = currentDeviceTree();
  std::string key = lower(path);
  for (const DeviceNode& n : tree->nodes)
    if (!n.interfacePath.empty() && lower(n.interfacePath) == key) return n.opens;
  return {};
}

int setupLastError() { return lastError; }

DeviceInfoSet* setupDiGetClassDevs(const std::string& guid, std::uint32_t flags, const std::string& enumerator) {
  auto tree = currentDeviceTree();
  // A tree can list GUIDs whose sets are to fail; this is checked first, so the flags make no
  // difference to it.
  for (const std::string& failing : tree->failingSets)
    if (sameGuid(failing, guid)) {
      fail(setupErrorInvalidParameter);
      return nullptr;
    }
  // An empty GUID is accepted together with the all-classes flag alone, where it selects every
  // node.
  if (!(flags & digcfAllClasses) && guid.empty()) {
    fail(setupErrorInvalidParameter);
    return nullptr;
  }
  // The caller owns the set and must give it to `setupDiDestroyDeviceInfoList`.
  auto* set = new DeviceInfoSet;
  set->tree = tree;
  if (flags & digcfDeviceInterface) set->interfaceGuid = guid;
  for (std::size_t i = 0; i < tree->nodes.size(); ++i) {
    const DeviceNode& n = tree->nodes[i];
    bool member = false;
    // With the all-classes flag a given GUID may match either the setup class or an interface;
    // without it, the interface flag decides which of the two is compared.
    if (flags & digcfAllClasses)
      member = guid.empty() || sameGuid(n.classGuid, guid) ||
               std::any_of(n.interfaces.begin(), n.interfaces.end(), [&](const std::string& g) { return sameGuid(g, guid); });
    else if (flags & digcfDeviceInterface)
      member = std::any_of(n.interfaces.begin(), n.interfaces.end(), [&](const std::string& g) { return sameGuid(g, guid); });
    else
      member = sameGuid(n.classGuid, guid);
    // Compares the whole first part of the instance id, so "USB" does not also select
    // "USBSTOR\..." nodes.
    if (member && !enumerator.empty()) member = lower(n.instanceId.substr(0, n.instanceId.find('\\'))) == lower(enumerator);
    if (member) set->members.push_back(static_cast<int>(i));
  }
  // A set without members is still a success; the enumeration then ends at index 0.
  lastError = 0;
  return set;
}

void setupDiDestroyDeviceInfoList(DeviceInfoSet* set) { delete set; }

// Callers raise `index` from 0 until the no-more-items error ends the walk.
bool setupDiEnumDeviceInfo(const DeviceInfoSet* set, std::uint32_t index, DeviceInfoData& data) {
  if (!set) return fail(setupErrorInvalidHandle);
  if (index >= set->members.size()) return fail(setupErrorNoMoreItems);
  int n = set->members[index];
  data.devInst = static_cast<DevInst>(n + 1);
  data.classGuid = set->tree->nodes[static_cast<std::size_t>(n)].classGuid;
  lastError = 0;
  return true;
}

// Meant to be called twice: once without a buffer to learn the size, then with one that is large
// enough. Type and size are therefore filled in before the buffer is checked, and the first call
// returns false with the insufficient-buffer error.
bool setupDiGetDeviceRegistryProperty(const DeviceInfoSet* set, const DeviceInfoData& data, std::uint32_t code,
                                      std::uint32_t* type, std::uint8_t* buffer, std::uint32_t size,
                                      std::uint32_t* required) {
  if (!set) return fail(setupErrorInvalidHandle);
  const DeviceNode* node = nodeOf(*set->tree, data.devInst);
  if (!node) return fail(setupErrorNoSuchDevinst);
  // Properties the tree marks as failing give an error even when a value is stored.
  if (std::find(node->failingProperties.begin(), node->failingProperties.end(), code) != node->failingProperties.end())
    return fail(setupErrorInvalidParameter);
  auto it = node->properties.find(code);
  if (it == node->properties.end()) return fail(setupErrorInvalidData);
  const DeviceProperty& p = it->second;
  // Converted before it is measured, because the ANSI text can differ in length from the stored
  // UTF-8.
  const std::vector<std::uint8_t> value = ansiValue(p);
  std::uint32_t length = static_cast<std::uint32_t>(value.size());
  if (type) *type = p.type;
  if (required) *required = length;
  if (!buffer || size < length) return fail(setupErrorInsufficientBuffer);
  std::memcpy(buffer, value.data(), length);
  lastError = 0;
  return true;
}

// `index` counts matching interfaces over the whole set, or over one device when `device` is
// given, and not the devices themselves.
bool setupDiEnumDeviceInterfaces(const DeviceInfoSet* set, const DeviceInfoData* device, const std::string& guid,
                                 std::uint32_t index, DeviceInterfaceData& data) {
  if (!set) return fail(setupErrorInvalidHandle);
  std::uint32_t seen = 0;
  for (int n : set->members) {
    if (device && static_cast<DevInst>(n + 1) != device->devInst) continue;
    const DeviceNode& node = set->tree->nodes[static_cast<std::size_t>(n)];
    for (const std::string& g : node.interfaces) {
      if (!sameGuid(g, guid)) continue;
      // Counts the match after comparing: with index 1 the first match is passed over and the
      // second returned.
      if (seen++ == index) {
        data.interfaceGuid = g;
        data.devInst = static_cast<DevInst>(n + 1);
        lastError = 0;
        return true;
      }
    }
  }
  return fail(setupErrorNoMoreItems);
}

bool setupDiGetDeviceInterfaceDetail(const DeviceInfoSet* set, const DeviceInterfaceData& data, char* buffer,
                                     std::uint32_t size, std::uint32_t* required, DeviceInfoData* device) {
  if (!set) return fail(setupErrorInvalidHandle);
  const DeviceNode* node = nodeOf(*set->tree, data.devInst);
  if (!node || node->interfacePath.empty()) return fail(setupErrorNoSuchDevinst);
  // The terminating zero is included, so a buffer of exactly the path's length is too small.
  std::uint32_t length = static_cast<std::uint32_t>(node->interfacePath.size() + 1);
  if (required) *required = length;
  if (!buffer || size < length) return fail(setupErrorInsufficientBuffer);
  std::memcpy(buffer, node->interfacePath.c_str(), length);
  // Filled on full success alone; a call made just to learn the size leaves `device` untouched.
  if (device) {
    device->devInst = data.devInst;
    device->classGuid = node->classGuid;
  }
  lastError = 0;
  return true;
}

// Looks a value up by name, ignoring case. A device without driver values and a missing name give
// different errors.
bool setupDiGetDriverKeyValue(const DeviceInfoSet* set, const DeviceInfoData& data, const std::string& name,
                              std::string& value) {
  if (!set) return fail(setupErrorInvalidHandle);
  const DeviceNode* node = nodeOf(*set->tree, data.devInst);
  if (!node) return fail(setupErrorNoSuchDevinst);
  if (node->driverKey.empty()) return fail(setupErrorInvalidData);
  for (const auto& entry : node->driverKey)
    if (lower(entry.first) == lower(name)) {
      value = entry.second;
      lastError = 0;
      return true;
    }
  return fail(2);
}

namespace {

// The node of a handle in the current tree, or the result to give.
std::uint32_t cmNode(DevInst devInst, const DeviceTree& tree, const DeviceNode*& node) {
  // Looks the handle up in the tree the caller just fetched. Callers treat a nonzero result as the
  // failure to return, so they go on with a valid node; that tree must stay held while the node is
  // used.
  node = nodeOf(tree, devInst);
  if (!node) return crInvalidDevnode;
  if (node->failsConfigurationManager) return crFailure;
  return crSuccess;
}

}  // namespace

// Works on the tree current at the call and not on a device set's. `size` goes in as the buffer's
// capacity and comes back as the value's length, both on success and when the buffer is too small.
// The result is returned directly and `lastError` is left alone.
std::uint32_t cmGetDevNodeRegistryProperty(DevInst devInst, std::uint32_t code, std::uint32_t* type, std::uint8_t* buffer,
                                           std::uint32_t& size) {
  auto tree = currentDeviceTree();
  const DeviceNode* node = nullptr;
  if (std::uint32_t r = cmNode(devInst, *tree, node)) return r;
  auto it = node->properties.find(code);
  if (it == node->properties.end()) return crNoSuchValue;
  const std::vector<std::uint8_t> value = ansiValue(it->second);
  const auto length = static_cast<std::uint32_t>(value.size());
  if (type) *type = it->second.type;
  if (!buffer || size < length) {
    size = length;
    return crBufferSmall;
  }
  std::memcpy(buffer, value.data(), length);
  size = length;
  return crSuccess;
}

std::uint32_t cmGetDeviceId(DevInst devInst, char* buffer, std::uint32_t size) {
  auto tree = currentDeviceTree();
  const DeviceNode* node = nullptr;
  if (std::uint32_t r = cmNode(devInst, *tree, node)) return r;
  // The buffer needs room for the terminating zero: an id of 10 characters takes 11 bytes. The
  // needed size is not reported back.
  if (!buffer || size <= node->instanceId.size()) return crBufferSmall;
  std::memcpy(buffer, node->instanceId.c_str(), node->instanceId.size() + 1);
  return crSuccess;
}

std::uint32_t cmGetParent(DevInst& parent, DevInst devInst) {
  auto tree = currentDeviceTree();
  const DeviceNode* node = nullptr;
  if (std::uint32_t r = cmNode(devInst, *tree, node)) return r;
  // A negative parent marks the root, which has nothing above it.
  if (node->parent < 0) return crNoSuchDevnode;
  parent = static_cast<DevInst>(node->parent + 1);
  return crSuccess;
}

// Gives the first child in tree order; `cmGetSibling` continues from there, so the two together
// visit all children of a node.
std::uint32_t cmGetChild(DevInst& child, DevInst devInst) {
  auto tree = currentDeviceTree();
  const DeviceNode* node = nullptr;
  if (std::uint32_t r = cmNode(devInst, *tree, node)) return r;
  for (std::size_t i = 0; i < tree->nodes.size(); ++i)
    if (tree->nodes[i].parent == static_cast<int>(devInst - 1)) {
      child = static_cast<DevInst>(i + 1);
      return crSuccess;
    }
  return crNoSuchDevnode;
}

std::uint32_t cmGetSibling(DevInst& sibling, DevInst devInst) {
  auto tree = currentDeviceTree();
  const DeviceNode* node = nullptr;
  if (std::uint32_t r = cmNode(devInst, *tree, node)) return r;
  if (node->parent < 0) return crNoSuchDevnode;
  // As a handle is the index plus one, `devInst` is already the index of the next node: handle 3
  // is index 2 and the search starts at 3. Looking forward only makes the walk end.
  for (std::size_t i = devInst; i < tree->nodes.size(); ++i)
    if (tree->nodes[i].parent == node->parent) {
      sibling = static_cast<DevInst>(i + 1);
      return crSuccess;
    }
  return crNoSuchDevnode;
}

std::uint32_t cmLocateDevNode(DevInst& devInst, const std::string& instanceId) {
  auto tree = currentDeviceTree();
  // No identifier names the root of the tree.
  if (instanceId.empty()) {
    if (tree->nodes.empty()) return crNoSuchDevnode;
    devInst = 1;
    return crSuccess;
  }
  for (std::size_t i = 0; i < tree->nodes.size(); ++i)
    if (upper(tree->nodes[i].instanceId) == upper(instanceId)) {
      devInst = static_cast<DevInst>(i + 1);
      return crSuccess;
    }
  return crNoSuchDevnode;
}

std::uint32_t cmGetDevNodeStatus(std::uint32_t& status, std::uint32_t& problem, DevInst devInst) {
  auto tree = currentDeviceTree();
  const DeviceNode* node = nullptr;
  if (std::uint32_t r = cmNode(devInst, *tree, node)) return r;
  problem = node->problem;
  // A device with a problem code is reported as neither loaded nor started.
  status = node->problem ? dnHasProblem : dnDriverLoaded | dnStarted;
  return crSuccess;
}

std::uint32_t cmGetLogConf(DevInst devInst, std::uint32_t kind, std::vector<DeviceResource>& resources) {
  auto tree = currentDeviceTree();
  const DeviceNode* node = nullptr;
  if (std::uint32_t r = cmNode(devInst, *tree, node)) return r;
  auto it = node->configurations.find(kind);
  // A kind without an entry gives this result and leaves `resources` as it was; otherwise the list
  // is replaced by a copy that does not depend on the tree.
  if (it == node->configurations.end()) return crNoMoreLogConf;
  resources = it->second;
  return crSuccess;
}

}  // namespace platform
