/*
 * Walks the USB tree below one host controller and keeps a fixed-size byte record for the root hub
 * and for each port, in the order they are visited. InitUSBHostController takes an open handle and
 * reads the controller's names from the device and the registry; EnumerateDevices then opens the
 * root hub by the name found there, so it has to come second. EnumerateHub and EnumerateHubPorts
 * call each other down the tree and share PortIndex as the write position in NodeRecords. They
 * also append to process-wide tables that outlive a walk. Serialize stores the result byte by
 * byte, and CountUsb20TestDevices stands apart from the walk and asks WMI instead.
 */
#include "vm/usb/usbhostcontroller.h"

#include <algorithm>
#include <cstring>
#include <optional>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/streams/ptstream.h"
#include "platform/machine/byte_order.h"
#include "platform/usb/usb_layout.h"
#include "platform/windows/setupapi.h"
#include "vm/hardware/wmiclass.h"

namespace usbwalk {

// strnlen stops at the field's end, so a description with no terminator is still read within its
// own bytes.
std::string Record::description() const {
  const auto* text = reinterpret_cast<const char*>(bytes.data() + recDescription);
  return std::string(text, strnlen(text, recDescriptionSize));
}

// Clearing the whole field first keeps the tail of a longer earlier text out of the stored bytes.
// At most recDescriptionSize - 1 bytes are copied, so the last one stays zero as terminator.
void Record::setDescription(const std::string& text) {
  std::memset(bytes.data() + recDescription, 0, recDescriptionSize);
  std::memcpy(bytes.data() + recDescription, text.data(), std::min(text.size(), recDescriptionSize - 1));
}

// Words lie little-endian in the record whatever the host's byte order, because Serialize writes
// the record's bytes as they are.
std::uint32_t Record::word(std::size_t offset) const { return platform::readLe32(bytes.data() + offset); }
void Record::setWord(std::size_t offset, std::uint32_t value) { platform::writeLe32(bytes.data() + offset, value); }

// Built on first use and shared by all controllers of the process. EnumerateDevices sets back
// PortIndex but not these counters, so a second walk appends behind the first until the tables are
// full.
Tables& tables() {
  static Tables walkTables;
  return walkTables;
}

void detail::resetTablesForTests() { tables() = Tables{}; }

}  // namespace usbwalk

// Its default object asks the system for its version: registered by name, or every start would.
ZUN_REGISTER_PERSISTENT_NAMED(USBHostController, "USBHostController");

namespace {

using usbwalk::Record;

// Handles stand for open devices in the stored form only; each open gets a number of its own.
std::uint64_t nextHandleNumber() {
  // The addition comes before the return, so the first number handed out is 0x104, then 0x108.
  static std::uint64_t number = 0x100;
  return number += 4;
}

// The largest name a walk takes: 1,023 characters and the terminator, in UTF-16, behind the header.
constexpr std::uint32_t maxNameReply = 8 + 2 * 1024;

// Success is a zero result code. The returned byte count is dropped, so a caller learns a reply's
// length from the reply itself, as nameRequest does.
bool control(platform::Device& device, std::uint32_t code, std::uint8_t* in, std::uint32_t inSize, std::uint8_t* out,
             std::uint32_t outSize) {
  std::uint32_t returned = 0;
  return device.control(code, in, inSize, out, outSize, &returned) == 0;
}

// A hub's or controller's two-step name request: the fixed buffer first, then, when the device claims
// at least `secondFrom` bytes, one of that length (bounded) with the name from `textAt`. Nothing when a
// request fails or the first claims too little.
std::optional<std::string> nameRequest(platform::Device& device, std::uint32_t code, std::optional<std::uint32_t> port,
                                       std::uint32_t secondFrom, std::size_t capacity, bool secondWithInput) {
  // A port number selects the layout of the per-port requests; without one the controller layout
  // applies, where no port leads the buffer.
  const std::uint32_t minimum = port ? usb::portNameMinimum : usb::controllerNameMinimum;
  const std::uint32_t lengthAt = port ? usb::portNameActualLength : usb::controllerNameActualLength;
  const std::uint32_t textAt = port ? usb::portNameText : usb::controllerNameText;
  // One buffer serves both layouts, so controllerNameMinimum must not exceed portNameMinimum.
  std::uint8_t first[usb::portNameMinimum] = {};
  if (port) platform::writeLe32(first, *port);
  if (!control(device, code, first, minimum, first, minimum)) return std::nullopt;
  const std::uint32_t actual = platform::readLe32(first + lengthAt);
  // The second test guarantees room for at least one UTF-16 unit behind the header; without it the
  // subtraction second.size() - textAt below could wrap around.
  if (actual < secondFrom || actual < textAt + 2) return std::nullopt;
  // The length is the device's own claim, so it is capped: a claim of 5000 bytes allocates 2056, a
  // claim of 60 allocates 60.
  std::vector<std::uint8_t> second(std::min(actual, maxNameReply), 0);
  // The second request has its own zeroed buffer, so the port has to be written again.
  if (port) platform::writeLe32(second.data(), *port);
  const auto size = static_cast<std::uint32_t>(second.size());
  if (!control(device, code, secondWithInput ? second.data() : nullptr, secondWithInput ? size : 0, second.data(), size))
    return std::nullopt;
  return USBHostController::WideNameToUtf8(second.data() + textAt, second.size() - textAt, capacity);
}

}  // namespace

// The version read here later decides whether GetEHCIHandle does anything and which registry
// branch GetDeviceDescription reads.
USBHostController::USBHostController() {
  platform::getOsVersion(OsVersion, false);
}

// The members are listed by hand, and Assign copies through this constructor too, so a new field
// has to be added here or copies lose it. The spare record is left out: currentRecord clears it
// before handing it out.
USBHostController::USBHostController(const USBHostController& other)
    : Persistent(other),
      OsVersion(other.OsVersion),
      KeyboardCount(other.KeyboardCount), MouseCount(other.MouseCount), FloppyCount(other.FloppyCount),
      CdDvdCount(other.CdDvdCount), TapeCount(other.TapeCount), MassStorageCount(other.MassStorageCount),
      AudioCount(other.AudioCount), AudioStreamingCount(other.AudioStreamingCount),
      MidiStreamingCount(other.MidiStreamingCount), AudioControlCount(other.AudioControlCount),
      PrinterCount(other.PrinterCount), StillImageCount(other.StillImageCount), HidPowerCount(other.HidPowerCount),
      SmartCardCount(other.SmartCardCount), PhysicalDeviceCount(other.PhysicalDeviceCount),
      ContentSecurityCount(other.ContentSecurityCount), CdcControlCount(other.CdcControlCount),
      CdcDataCount(other.CdcDataCount), IrdaBridgeCount(other.IrdaBridgeCount),
      FlashReaderCount(other.FlashReaderCount), TestBoardCount(other.TestBoardCount),
      MacProgrammerCount(other.MacProgrammerCount), BluetoothCount(other.BluetoothCount),
      ControllerNumber(other.ControllerNumber), ClassifiedDeviceCount(other.ClassifiedDeviceCount),
      ExpectedControllerNumber(other.ExpectedControllerNumber), ExpectedMousePort(other.ExpectedMousePort),
      MouseOnExpectedPort(other.MouseOnExpectedPort), PortIndex(other.PortIndex), MouseTally(other.MouseTally),
      // Copies share the open device; the last of them closes it.
      Controller_Handle(other.Controller_Handle), storedHandle_(other.storedHandle_),
      HCDriverKeyName(other.HCDriverKeyName), HCRootHubKeyName(other.HCRootHubKeyName),
      HCDescription(other.HCDescription), NodeRecords(other.NodeRecords) {}

USBHostController::~USBHostController() = default;

std::string USBHostController::text(const std::array<char, textSize>& field) {
  return std::string(field.data(), strnlen(field.data(), field.size()));
}

// The same rule as for a record's description: zero first, then copy at most textSize - 1
// characters, so the field ends in a terminator.
void USBHostController::setText(std::array<char, textSize>& field, const std::string& value) {
  field.fill(0);
  std::memcpy(field.data(), value.data(), std::min(value.size(), field.size() - 1));
}

// An index below 0 or from maxRecords up gives the spare record instead of reading outside the
// array, so callers need no range check of their own.
const Record& USBHostController::record(int index) const {
  if (index < 0 || index >= usbwalk::maxRecords) return spare_;
  return NodeRecords[static_cast<std::size_t>(index)];
}

Record& USBHostController::currentRecord() {
  if (PortIndex >= 0 && PortIndex < usbwalk::maxRecords) return NodeRecords[static_cast<std::size_t>(PortIndex)];
  // Past the 50 records a write lands in the spare, which is cleared again so it stays zero to readers.
  spare_ = Record{};
  return spare_;
}

// The three names are cleared because they described whichever controller was open before. The
// stored number follows the handle: a new one when the open succeeds, invalidHandleValue when it
// fails.
USBHostController::Handle USBHostController::GetUSBHostControllerHandle(int controllerNumber) {
  ControllerNumber = static_cast<std::uint8_t>(controllerNumber);
  ClassifiedDeviceCount = 0;
  HCDriverKeyName.fill(0);
  HCRootHubKeyName.fill(0);
  HCDescription.fill(0);
  Controller_Handle = platform::openDevice(usb::controllerNamePrefix + std::to_string(controllerNumber));
  storedHandle_ = Controller_Handle ? nextHandleNumber() : invalidHandleValue;
  return Controller_Handle;
}

// Finds a controller through its device interface instead of its numbered name, and only on
// platform 2 with major version 5 (Windows 2000, XP and Server 2003). The object's own handle is
// left alone; the caller passes the result to InitUSBHostController. A null handle covers a wrong
// version, an index past the last interface and a failed open alike.
USBHostController::Handle USBHostController::GetEHCIHandle(int interfaceIndex) {
  const platform::OsVersionInfo version = platform::gatedOsVersion(OsVersion);
  if (version.platformId != 2 || version.major != 5) return nullptr;
  platform::DeviceInfoSet* set = platform::setupDiGetClassDevs(usb::hostControllerInterfaceGuid,
                                                               platform::digcfPresent | platform::digcfDeviceInterface);
  if (!set) return nullptr;
  Handle handle;
  platform::DeviceInterfaceData data;
  // The sign is tested before the cast, since -1 would otherwise become a huge unsigned index.
  if (interfaceIndex >= 0 &&
      platform::setupDiEnumDeviceInterfaces(set, nullptr, usb::hostControllerInterfaceGuid,
                                            static_cast<std::uint32_t>(interfaceIndex), data)) {
    std::uint32_t required = 0;
    // The first call has no buffer and just asks for the size. Its result is ignored: if required
    // stays 0, the second call is skipped.
    platform::setupDiGetDeviceInterfaceDetail(set, data, nullptr, 0, &required, nullptr);
    std::vector<char> path(required ? required : 1, 0);
    if (required && platform::setupDiGetDeviceInterfaceDetail(set, data, path.data(), required, &required, nullptr))
      handle = platform::openDevice(path.data());
  }
  // Failures after the set was obtained fall through to here instead of returning early, so the
  // set is released on those paths too.
  platform::setupDiDestroyDeviceInfoList(set);
  return handle;
}

void USBHostController::InitUSBHostController(Handle handle, int controllerNumber) {
  ControllerNumber = static_cast<std::uint8_t>(controllerNumber);
  ClassifiedDeviceCount = 0;
  HCRootHubKeyName.fill(0);
  Controller_Handle = std::move(handle);
  storedHandle_ = Controller_Handle ? nextHandleNumber() : invalidHandleValue;
  // With no device there is nothing to ask, so the driver key name and the description keep their
  // earlier values here; the root hub name is already cleared.
  if (!Controller_Handle) return;
  // The driver key name has to come first, because the description is looked up in the registry
  // under it.
  GetHostControllerDriverKeyName();
  GetHostControllerDescription();
  GetRootHubKeyName();
}

// A failed request leaves HCDriverKeyName as it was, whereas GetRootHubKeyName clears its field
// before asking.
void USBHostController::GetHostControllerDriverKeyName() {
  if (!Controller_Handle) return;
  if (auto name = nameRequest(*Controller_Handle, usb::ioctlGetHcdDriverKeyName, std::nullopt, 7, textSize, true))
    setText(HCDriverKeyName, *name);
}

void USBHostController::GetHostControllerDescription() {
  char value[textSize] = {};
  if (GetRegistryStringEx("HKEY_LOCAL_MACHINE", "System\\ControlSet001\\Control\\Class\\" + text(HCDriverKeyName),
                          "DriverDesc", value, sizeof value))
    setText(HCDescription, std::string(value, strnlen(value, sizeof value)));
  else
    HCDescription.fill(0);
}

// A failure leaves the name empty. EnumerateDevices then has just the device prefix as its path,
// which is not an empty string, so it is the open in EnumerateHub that decides what happens.
void USBHostController::GetRootHubKeyName() {
  HCRootHubKeyName.fill(0);
  if (!Controller_Handle) return;
  setText(HCRootHubKeyName,
          nameRequest(*Controller_Handle, usb::ioctlGetRootHubName, std::nullopt, 7, textSize, false).value_or(""));
}

// The root hub's generation is read from its name: a name containing HUB20 gives 2, HUB30 gives 3,
// anything else 1. PortIndex restarts at 0, so the new walk overwrites the records from the start.
bool USBHostController::EnumerateDevices(bool testflag, bool skipPorts) {
  PortIndex = 0;
  const std::string path = "\\\\.\\" + text(HCRootHubKeyName);
  int kind = 1;
  if (path.find("HUB20") != std::string::npos) kind = 2;
  if (path.find("HUB30") != std::string::npos) kind = 3;
  return EnumerateHub(path, testflag, kind, skipPorts);
}

// IsRootHub is 0 for an external hub and 1 to 3 for a root hub's generation. The hub stays open
// until this call returns, so during the recursion one hub is open per level.
bool USBHostController::EnumerateHub(const std::string& hubPath, bool testflag, int IsRootHub, bool skipPorts) {
  if (hubPath.empty()) return false;
  std::unique_ptr<platform::Device> hub = platform::openDevice(hubPath);
  if (!hub) return false;
  std::uint8_t node[usb::nodeInformationSize] = {};
  if (!control(*hub, usb::ioctlGetNodeInformation, node, sizeof node, node, sizeof node)) return false;
  const std::uint32_t ports = node[usb::nodeNumberOfPorts];
  // Only a root hub takes a record here. An external hub already has one, written by
  // EnumerateHubPorts as the port it is plugged into.
  if (IsRootHub != 0) {
    Record root;
    root.bytes[usbwalk::recConnected] = 1;
    root.bytes[usbwalk::recIsHub] = 1;
    root.setWord(usbwalk::recIsRootHub, static_cast<std::uint32_t>(IsRootHub));
    std::memcpy(root.bytes.data() + usbwalk::recNodeInfo, node, sizeof node);
    root.setWord(usbwalk::recNumberOfPorts, ports);
    // Version and speed follow from the kind: kind 2 gives type 2, version 200 and 480 Mbit/s;
    // kind 3 gives 300 and 5000; kind 1 gives 100 and 12.
    const std::uint32_t type = IsRootHub == 3 ? 3 : IsRootHub == 2 ? 2 : 1;
    root.setWord(usbwalk::recHubType, type);
    root.setWord(usbwalk::recVersion, type * 100);
    root.setWord(usbwalk::recSpeed, type == 3 ? 5000 : type == 2 ? 480 : 12);
    usbwalk::Tables& t = usbwalk::tables();
    if (PortIndex < usbwalk::maxRecords) NodeRecords[static_cast<std::size_t>(PortIndex)] = root;
    if (t.HubEnumCounter < usbwalk::maxRecords) {
      // The hub's entry carries its own index, taken before the counter moves on: in empty tables
      // the first root hub gets 0.
      t.hubs[static_cast<std::size_t>(t.HubEnumCounter)] = {root, t.HubEnumCounter};
      ++t.HubEnumCounter;
    }
    // Moving on before the ports are visited puts the root hub at record 0 and its first port at
    // record 1.
    if (PortIndex < usbwalk::maxRecords) ++PortIndex;
  }
  // With skipPorts the result stays false even though the hub was opened and recorded, so false
  // does not by itself mean that no hub was found.
  bool result = false;
  if (!skipPorts) result = EnumerateHubPorts(*hub, ports, testflag, IsRootHub);
  return result;
}

// Records lie depth first, a hub's ports directly behind the hub. With a 3-port root hub and a
// 4-port hub on its port 2, the root is record 0, ports 1 and 2 are records 1 and 2, the inner
// hub's ports 3 to 6, and the root's port 3 is record 7. Readers find their way by the port
// counts, so each port must take exactly one record.
bool USBHostController::EnumerateHubPorts(platform::Device& hub, std::uint32_t portCount, bool testflag, int IsRootHub) {
  std::vector<std::uint8_t> info(usb::connectionInformationSize, 0);
  usbwalk::Tables& t = usbwalk::tables();
  bool result = true;
  // Every port takes a record: once the 50 are written the walk has nowhere to go, so it ends there,
  // which also ends a hub that names itself or its parent.
  std::uint32_t port = 1;
  for (; port <= portCount && result && PortIndex < usbwalk::maxRecords; ++port) {
    Record& rec = NodeRecords[static_cast<std::size_t>(PortIndex)];
    // The reply comes back in the same buffer, so the port number is written afresh for each
    // request.
    platform::writeLe32(info.data(), port);
    const auto size = static_cast<std::uint32_t>(info.size());
    // A port that does not answer still uses up its record, which keeps the later ports in their
    // places. The port table does not advance for it.
    if (!control(hub, usb::ioctlGetNodeConnectionInformation, info.data(), size, info.data(), size)) {
      rec.bytes[usbwalk::recConnected] = 0;
      ++PortIndex;
      continue;
    }
    // The port table's next entry, or a scratch one once it is full.
    usbwalk::TableEntry scratch;
    const bool tableRoom = t.PortEnumCounter < usbwalk::maxRecords;
    usbwalk::TableEntry& entry = tableRoom ? t.ports[static_cast<std::size_t>(t.PortEnumCounter)] : scratch;
    for (Record* r : {&rec, &entry.record}) {
      r->bytes[usbwalk::recIsHub] = 0;
      r->bytes[usbwalk::recOnExternalHub] = 0;
      r->setWord(usbwalk::recIsRootHub, 0);
    }
    const bool isHub = info[usb::connectionDeviceIsHub] != 0;
    // An empty port takes a record but no table entry: PortEnumCounter stays, and the next port
    // reuses the entry whose flags were cleared above.
    if (platform::readLe32(info.data() + usb::connectionStatus) == usb::noDeviceConnected) {
      rec.bytes[usbwalk::recConnected] = 0;
      rec.setDescription("Device Not Connected");
      ++PortIndex;
    } else {
      for (Record* r : {&rec, &entry.record}) {
        r->bytes[usbwalk::recConnected] = 1;
        r->bytes[usbwalk::recIsHub] = isHub ? 1 : 0;
        r->bytes[usbwalk::recOnExternalHub] = IsRootHub == 0 ? 1 : 0;
      }
      // The device address goes into the table entry alone, not into the walk's own record.
      entry.record.setWord(usbwalk::recDeviceAddress, platform::readLe16(info.data() + usb::connectionDeviceAddress));
      // The counter was already raised for the root hub, so in empty tables the first root hub has
      // 0 and the ports below it have 1. External hubs do not raise it, so ports behind them carry
      // the same number as the root hub's own ports.
      entry.word = t.HubEnumCounter;
      const std::string key = GetDriverKeyName(hub, port);
      const std::string description = key.empty() ? "Device Connected" : GetDeviceDescription(key).substr(0, 255);
      for (Record* r : {&rec, &entry.record}) {
        r->setDescription(description);
        // The copy length is the record's, not the buffer's, so connectionInformationSize must be
        // at least recConnectionInfoSize.
        std::memcpy(r->bytes.data() + usbwalk::recConnectionInfo, info.data(), usbwalk::recConnectionInfoSize);
      }
      // An empty vector means the descriptor did not come back, and the record's descriptor bytes
      // are then left alone. Otherwise the vector must hold recConfigDescriptorSize bytes behind
      // the request header, since that many are copied unchecked.
      std::vector<std::uint8_t> config = GetConfigDescriptor(hub, port, 0, testflag);
      if (!config.empty())
        for (Record* r : {&rec, &entry.record})
          std::memcpy(r->bytes.data() + usbwalk::recConfigDescriptor, config.data() + usb::descriptorRequestData,
                      usbwalk::recConfigDescriptorSize);
      // A hub is walked below even when its configuration did not come back, so its record carries its
      // port count all the same: the dump counts the hub's port records by it, and without it reads them
      // as its parent's next ports. Only a hub whose configuration came back ends the visit on failure.
      if (isHub) {
        std::uint8_t node[usb::nodeInformationSize] = {};
        if (GetNodeInformation(GetExternalHubName(hub, port), node)) {
          for (Record* r : {&rec, &entry.record}) std::memcpy(r->bytes.data() + usbwalk::recNodeInfo, node, sizeof node);
        } else if (!config.empty()) {
          // This ends the loop only after the current port is finished: its record still counts,
          // and the hub below is still tried.
          result = false;
        }
      }
      ++PortIndex;
      if (tableRoom) ++t.PortEnumCounter;
    }
    if (isHub) {
      // The descent comes after PortIndex has moved on, or the hub's first port would overwrite
      // the hub's own record. The result of EnumerateHub is dropped, so a failure further down
      // does not stop this hub's remaining ports.
      const std::string name = GetExternalHubName(hub, port);
      if (!name.empty()) EnumerateHub("\\\\.\\" + name, testflag, 0, false);
    }
  }
  // The ports a failed visit of an external hub leaves out still take one record each, not connected:
  // the walk goes on at the parent's next port, and the dump, which reads a hub's port records by its
  // port count, would read the parent's next ports as this hub's. (A root hub's failed visit ends the
  // walk, which is then not dumped.)
  for (; IsRootHub == 0 && port <= portCount && PortIndex < usbwalk::maxRecords; ++port) {
    // The port variable already stands one past the port that failed: if port 2 of 4 ended the
    // visit, ports 3 and 4 get their records here. Just the connected flag is cleared.
    NodeRecords[static_cast<std::size_t>(PortIndex)].bytes[usbwalk::recConnected] = 0;
    ++PortIndex;
  }
  return result;
}

// An empty string stands for a failed request as well as for a missing name; EnumerateHubPorts
// then falls back to a general description.
std::string USBHostController::GetDriverKeyName(platform::Device& hub, std::uint32_t port) {
  return nameRequest(hub, usb::ioctlGetNodeConnectionDriverKeyName, port, usb::portNameMinimum + 1, 1024, true)
      .value_or("");
}

std::string USBHostController::GetExternalHubName(platform::Device& hub, std::uint32_t port) {
  return nameRequest(hub, usb::ioctlGetNodeConnectionName, port, usb::portNameMinimum + 1, 1024, true).value_or("");
}

// Opens the hub briefly just for its node information; EnumerateHub opens it again to walk it. The
// array parameter is really a pointer, so the caller must supply nodeInformationSize bytes itself.
bool USBHostController::GetNodeInformation(const std::string& hubName, std::uint8_t nodeInfo[76]) {
  std::memset(nodeInfo, 0, usb::nodeInformationSize);
  std::unique_ptr<platform::Device> hub = platform::openDevice("\\\\.\\" + hubName);
  if (!hub) return false;
  return control(*hub, usb::ioctlGetNodeInformation, nodeInfo, usb::nodeInformationSize, nodeInfo,
                 usb::nodeInformationSize);
}

// Platform 1 is the Windows 95 family, which keeps its driver class keys under Services\Class; the
// NT family has them under Control\Class. A missing entry gives the same text as a device without
// a driver key.
std::string USBHostController::GetDeviceDescription(const std::string& driverKey) {
  char value[textSize] = {};
  const std::string base = OsVersion.platformId == 1 ? "System\\CurrentControlSet\\Services\\Class\\"
                                                     : "System\\CurrentControlSet\\Control\\Class\\";
  if (!GetRegistryStringEx("HKEY_LOCAL_MACHINE", base + driverKey, "DriverDesc", value, sizeof value))
    return "Device Connected";
  return std::string(value, strnlen(value, sizeof value));
}

// Adds two counts: the PnP entities matching one of two device ids, and the USB disks whose
// controller has a USB 2.0 root hub. A failed query in the first part adds nothing; in the second
// part it ends the count with what was found so far.
int USBHostController::CountUsb20TestDevices() {
  int count = 0;
  WmiClass wmi("\\\\.\\root\\cimv2");
  // The stored patterns' doubled percent signs reach WMI as single ones.
  for (const char* pattern : {"%VID_0547&PID_1002%", "%VID_04B4&PID_8613%"}) {
    const std::string query = std::string("SELECT * FROM Win32_PnPEntity WHERE DeviceID LIKE \"") + pattern + "\"";
    if (wmi.ExecQuery(query.c_str()) == WBEM_S_NO_ERROR)
      while (wmi.Next()) ++count;
  }
  // Takes the DeviceID of the first row alone, so where several objects are associated, the rest
  // are not looked at.
  auto firstId = [](const std::string& query, std::string& id) {
    WmiClass associations("\\\\.\\root\\cimv2");
    char buffer[WmiClass::maxText] = {};
    std::size_t length = 0;
    if (associations.ExecQuery(query.c_str()) != WBEM_S_NO_ERROR || !associations.Next() ||
        associations.GetProperty("DeviceID", buffer, sizeof buffer, length) != WBEM_S_NO_ERROR)
      return false;
    id = std::string(buffer, length);
    return true;
  };
  // Each pass runs the disk query anew and steps forward to row i: for i = 2, Next is called three
  // times. Running out of rows is the normal way out, as the loop has no condition of its own.
  for (int i = 0;; ++i) {
    WmiClass disks("\\\\.\\root\\cimv2");
    if (disks.ExecQuery("SELECT * FROM Win32_DiskDrive WHERE PNPDeviceID LIKE \"%USBSTOR%\" AND Model != \"VK RDX USB Device\"") !=
        WBEM_S_NO_ERROR)
      return count;
    bool found = true;
    for (int step = 0; step <= i && found; ++step) found = disks.Next() == 1;
    if (!found) return count;
    char buffer[WmiClass::maxText] = {};
    std::size_t length = 0;
    if (disks.GetProperty("DeviceID", buffer, sizeof buffer, length) != WBEM_S_NO_ERROR) return count;
    std::string entity, controller, hub;
    // Follows the chain from disk to PnP entity to USB controller to hub, each step needing the id
    // found before it. Backslashes are doubled because a WMI object path treats a single one as an
    // escape character.
    if (!firstId("ASSOCIATORS OF {Win32_DiskDrive.DeviceID=\"" + escapeBackslashes(std::string(buffer, length)) +
                     "\"} WHERE ResultClass = Win32_PnPEntity",
                 entity) ||
        !firstId("ASSOCIATORS OF {Win32_PnPEntity.DeviceID=\"" + escapeBackslashes(entity) +
                     "\"} WHERE ResultClass = Win32_USBController",
                 controller) ||
        !firstId("ASSOCIATORS OF {Win32_USBController.DeviceID=\"" + escapeBackslashes(controller) +
                     "\"} WHERE ResultClass = Win32_USBHub",
                 hub))
      return count;
    if (escapeBackslashes(hub).find("ROOT_HUB20") != std::string::npos) ++count;
  }
}

// The order of the writes is the stored format, so the reading half must mirror it step for step,
// including the order of the counters array. OsVersion is not stored; a loaded object keeps the
// one it was built with.
void USBHostController::Serialize(ptstream& stream, bool storing, std::int32_t) {
  std::uint8_t* const counters[27] = {
      &KeyboardCount,        &MouseCount,         &FloppyCount,        &CdDvdCount,          &TapeCount,
      &MassStorageCount,     &AudioCount,         &AudioStreamingCount, &MidiStreamingCount, &AudioControlCount,
      &PrinterCount,         &StillImageCount,    &HidPowerCount,      &SmartCardCount,      &PhysicalDeviceCount,
      &ContentSecurityCount, &CdcControlCount,    &CdcDataCount,       &IrdaBridgeCount,     &FlashReaderCount,
      &TestBoardCount,       &MacProgrammerCount, &BluetoothCount,     &ControllerNumber,    &ClassifiedDeviceCount,
      &ExpectedControllerNumber, &ExpectedMousePort};
  std::array<char, textSize>* const texts[3] = {&HCDriverKeyName, &HCRootHubKeyName, &HCDescription};
  if (storing) {
    optstream& out = stream.output();
    out.writeInt32(148);
    for (std::uint8_t* c : counters) out.writeByte(*c);
    out.writeBool(MouseOnExpectedPort);
    out.writeUInt64(storedHandle_);
    out.writeInt32(PortIndex);
    out.writeInt32(MouseTally);
    for (auto* field : texts) {
      // Each text is stored as its count and then the whole field, padding included. Reading also
      // accepts a smaller count and leaves the rest zero.
      out.writeUInt64(textSize);
      for (char c : *field) out.writeByte(static_cast<std::uint8_t>(c));
    }
    for (const Record& r : NodeRecords)
      for (std::uint8_t b : r.bytes) out.writeByte(b);
    return;
  }
  iptstream& in = stream.input();
  // The leading number is read to move the stream on and is not checked.
  in.readInt32();
  for (std::uint8_t* c : counters) *c = in.readByte();
  MouseOnExpectedPort = in.readBool();
  storedHandle_ = in.readUInt64();
  // The number named a handle of the process that stored it; here the controller has none open.
  Controller_Handle.reset();
  PortIndex = in.readInt32();
  MouseTally = in.readInt32();
  for (auto* field : texts) {
    const std::uint64_t count = in.readUInt64();
    // The count comes from the stream, so it is checked before the loop writes into the fixed
    // array. The members read before this point already hold the new values when it throws.
    if (count > textSize) throw std::runtime_error("USBHostController: a stored text is longer than its field");
    field->fill(0);
    for (std::uint64_t i = 0; i < count; ++i) (*field)[i] = static_cast<char>(in.readByte());
    // A text that filled its field keeps a terminator.
    (*field)[textSize - 1] = 0;
  }
  // No record count or size is stored, so a change to maxRecords or to the record's size makes
  // earlier stored data unreadable.
  for (Record& r : NodeRecords)
    for (std::uint8_t& b : r.bytes) b = in.readByte();
}

// Destroys the object and builds it again in place through the copy constructor. The self test is
// essential, since the source would otherwise be destroyed before it is copied. A source of
// another type is ignored and leaves the object unchanged.
void USBHostController::Assign(const Persistent& other) {
  const auto* source = dynamic_cast<const USBHostController*>(&other);
  if (!source || source == this) return;
  this->~USBHostController();
  new (this) USBHostController(*source);
}
