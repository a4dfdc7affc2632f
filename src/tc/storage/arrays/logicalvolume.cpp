/*
 * Serves one logical drive of an array controller as a disk, working from three replies held in
 * the object: identify, parameters and status. The constructor fills them through the owning
 * controller, Serialize stores them, and the size, capacity, RAID and map methods decode them
 * without holding separate copies. GetStatus renews the status reply, and ToXml renews the other
 * two while it builds the discovery page. Block access goes through the controller's own read and
 * write calls when it is a LaciDevice, and through ScsiDisk otherwise. DeviceAction works on
 * member drives, not on the volume: it switches their LEDs under a lock and a device hold.
 */
#include "tc/storage/arrays/logicalvolume.h"

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <typeinfo>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/process/devicehold.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "common/windows/windowsnamedsemaphore.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/framework/run/test.h"
#include "tc/storage/arrays/diskdiagnosis.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/arrays/laci/laciinfopages.h"
#include "tc/storage/arrays/raidarray.h"

ZUN_REGISTER_PERSISTENT(LogicalVolume);

// Shared by all volumes. NextInstanceNumber increments before it returns, so the first number
// handed out is 1.
std::int32_t LogicalVolume::volumeCount = 0;

namespace {

std::string tr(const char* key) { return getLocalizedString(key); }

// A blink is two short commands; a holder that long away has hung.
constexpr unsigned int blinkLockTimeoutSeconds = 60;

// The two literals join into one string, which is entry 15 of the table below.
const char* const erasingText =
    "Logical drive is undergoing a background erase process this state is not entered until the erase process "
    "actually starts";

// Indexed by the status code, so the order is part of the meaning: code 3 is "INTERIM RECOVERY".
// The bound of 16 in StatusText must match this size. The entries are untranslated keys; callers
// pass them through tr.
const char* const statusTexts[16] = {
    "OK",
    "Failed",
    "NOT CONFIGURED",
    "INTERIM RECOVERY",
    "READY FOR RECOVERY",
    "RECOVERY IN PROGRESS",
    "WRONG DRIVE REPLACED",
    "MISSING DRIVE",
    "OVERHEATING",
    "OVERHEATED",
    "EXPANSION IN PROGRESS",
    "Unavailable",
    "QUEUED FOR EXPANSION",
    "Logical drive is disabled due to a SCSI ID conflict",
    "Logical drive has been ejected via the Eject/Accept Drives command",
    erasingText,
};

}  // namespace

// Leaves owner and array null and the replies all zero, so the block count and size read 0 until
// Serialize fills the object.
LogicalVolume::LogicalVolume() = default;

// The volume ID comes out of the identify reply, so that command has to precede the readLe32. An
// exception from any of the three commands means that no volume object comes into being.
LogicalVolume::LogicalVolume(const std::string& name, LaciDevice* controller, std::uint8_t number,
                             const std::uint8_t* address, bool makeUnique)
    : ScsiDisk(name, controller, 0, number, 0, address, makeUnique), owner(controller), volumeNumber(number) {
  if (!owner) return;
  owner->IdentifyLogicalDrive(idLogicalDrive, volumeNumber);
  volumeId = platform::readLe32(idLogicalDrive + laci::volumeId);
  owner->SenseLogicalDriveParameters(driveParameters, volumeNumber);
  owner->SenseLogicalDriveStatus(driveStatus, volumeNumber);
}

// The stored text and the access error count are not carried over either. The RAID level is,
// although the parameters reply it was derived from is not; the size methods answer 0 on a copy
// until identify is read again, as ToXml does when there is an owner.
LogicalVolume::LogicalVolume(const LogicalVolume& other)
    : ScsiDisk(other),
      owner(other.owner),
      volumeNumber(other.volumeNumber),
      volumeId(other.volumeId),
      raidLevel(other.raidLevel) {}

// Assigns by destroying this object and building a copy in its place, so the result is what the
// copy constructor gives: no array link and empty replies. A source of another dynamic type, or
// the object itself, is ignored without an error. The local copy is made before the destructor
// runs, so an exception while making it leaves this object untouched.
void LogicalVolume::Assign(const Persistent& other) {
  auto* source = dynamic_cast<const LogicalVolume*>(&other);
  if (!source || source == this || typeid(*source) != typeid(*this)) return;
  LogicalVolume copy(*source);
  this->~LogicalVolume();
  new (this) LogicalVolume(copy);
}

void LogicalVolume::Assign(const PersistentByProxy& other) {
  if (auto* source = dynamic_cast<const LogicalVolume*>(&other)) Assign(static_cast<const Persistent&>(*source));
}

// Both directions must go through the fields in the same order, as the record carries no field
// names here: base class, owner, array, number, ID, text, the three replies, map count, map bytes,
// RAID level. The version is only handed to the base class. The access error count is not stored.
void LogicalVolume::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  ScsiDisk::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeObjectPointer(owner);
    out.writeObjectPointer(array);
    out.writeByte(volumeNumber);
    // The signed cast only changes the type: reading casts back, so an ID with its top bit set
    // returns unchanged.
    out.writeInt32(static_cast<std::int32_t>(volumeId));
    out.writeString(text);
  } else {
    iptstream& in = stream.input();
    in.readObjectPointer(owner);
    in.readObjectPointer(array);
    volumeNumber = in.readByte();
    volumeId = static_cast<std::uint32_t>(in.readInt32());
    in.readString(text);
  }
  LaciDevice::StreamBytes(stream, storing, idLogicalDrive, sizeof idLogicalDrive);
  LaciDevice::StreamBytes(stream, storing, driveParameters, sizeof driveParameters);
  LaciDevice::StreamBytes(stream, storing, driveStatus, sizeof driveStatus);
  if (storing) {
    optstream& out = stream.output();
    // The count takes 8 bytes and is followed by 16 map bytes and one RAID level byte, so these
    // fields are the last 25 bytes of the record.
    out.writeUInt64(driveMapSize);
    for (std::uint8_t byte : driveMap) out.writeByte(byte);
    out.writeByte(raidLevel);
    return;
  }
  iptstream& in = stream.input();
  // The map holds 16 bytes: a longer stored one is a damaged record, refused whole.
  const std::uint64_t count = in.readUInt64();
  // Checked before the loop below, which would otherwise write past the end of driveMap.
  if (count > driveMapSize) throw std::runtime_error("LogicalVolume: stored drive map longer than 16 bytes");
  // A stored map may be shorter than 16 bytes. With a count of 4, bytes 4 to 15 stay zero instead
  // of keeping what the object held before.
  std::memset(driveMap, 0, sizeof driveMap);
  for (std::uint64_t i = 0; i < count; ++i) driveMap[i] = in.readByte();
  raidLevel = in.readByte();
}

std::string LogicalVolume::GetCaptionName() const { return tr("Logical Volume"); }

std::string LogicalVolume::GetDevicePath() { return owner ? owner->GetDriverPath(volumeNumber) : std::string(); }

// All ones in the 32-bit count means that the real count is in the 64-bit field, stored low word
// first. For 0x123456789 the word at wide is 0x23456789 and the one at wide + 4 is 1. Any other
// value, zero included, is returned as it stands.
std::uint64_t LogicalVolume::GetBlockCount() {
  const std::uint32_t count = platform::readLe32(idLogicalDrive + laci::volumeBlockCount);
  if (count != 0xFFFFFFFFu) return count;
  const std::uint8_t* wide = idLogicalDrive + laci::volumeBlockCount64;
  return std::uint64_t{platform::readLe32(wide + 4)} << 32 | platform::readLe32(wide);
}

std::uint32_t LogicalVolume::GetBlockSize() { return platform::readLe16(idLogicalDrive + laci::volumeBlockSize); }

// Decodes the parameters reply already held; a flag in the controller's identify data picks the
// field. Clearing first matters for the small map, which fills only bytes 0 to 3. The pointer
// returned is to this object's own buffer, which the next call rewrites.
const std::uint8_t* LogicalVolume::GetDriveMap() {
  std::memset(driveMap, 0, sizeof driveMap);
  const bool big = owner && (owner->GetIdController()[laci::controllerFlags] & laci::bigMapsInUse);
  if (big)
    std::memcpy(driveMap, driveParameters + laci::parametersBigDriveMap, 16);
  else
    std::memcpy(driveMap, driveParameters + laci::parametersDriveMap, 4);
  return driveMap;
}

std::uint8_t LogicalVolume::GetStatus() {
  if (!owner) return 255;
  // The reply replaces the stored one, so a later ToXml shows this status.
  owner->SenseLogicalDriveStatus(driveStatus, volumeNumber);
  return driveStatus[laci::statusCode];
}

// Codes past the table, including the 255 given without a controller, come out as "Unknown RAID".
std::string LogicalVolume::GetStatusText() {
  const char* status = StatusText(GetStatus());
  return tr(status ? status : "Unknown RAID");
}

const char* LogicalVolume::StatusText(std::uint8_t code) { return code < 16 ? statusTexts[code] : nullptr; }

// The code is not the RAID level: code 1 is level 4 and code 2 is level 1. The drive count
// separates the plain from the nested layouts, so code 3 with 1 drive is "RAID 5" and with 2 is
// "RAID 50". An unknown code leaves level as the caller had it; code 9 with identifyCode 0x0C
// gives "Unknown(0ch)".
std::string LogicalVolume::RaidText(std::uint8_t code, std::uint8_t drives, std::uint8_t identifyCode,
                                    std::uint8_t& level) {
  switch (code) {
    case 0: level = 0; return tr("RAID 0");
    case 1: level = 4; return tr("RAID 4");
    case 2: level = 1; return tr(drives < 2 ? "RAID 1" : "RAID 1+0");
    case 3: level = 5; return tr(drives < 2 ? "RAID 5" : "RAID 50");
    case 4: level = 5; return tr("RAID 5+1");
    case 5: level = 5; return tr(drives < 3 ? "RAID 6 (ZPX)" : "RAID 60");
    case 6: level = 1; return tr("1(ZPY) RAID");
    default: return formatString("%s(%02xh)", tr("Unknown").c_str(), identifyCode);
  }
}

// The product is taken in floating point, so it cannot wrap as a 32-bit integer product would. 512
// * 1953525168 is about 1.0002e12 bytes, or "1000.2 Gbytes"; 512 * 1000000 gives 0.512, below 1,
// and so "512 Mbytes".
std::string LogicalVolume::CapacityText(std::uint32_t blockSize, std::uint64_t blockCount) {
  const float gigabytes = static_cast<float>(blockSize) * static_cast<float>(blockCount) / 1e9f;
  if (gigabytes >= 1.0f) return formatString("%.1f %s", static_cast<double>(gigabytes), tr("Gbytes").c_str());
  return formatString("%.0f %s", static_cast<double>(gigabytes * 1000.0f), tr("Mbytes").c_str());
}

void LogicalVolume::ToXml(XmlObject& element, bool catalogOnly) {
  debugPrint("Hello from LogicalVolume::ToXml()\n");
  // Taken from the status reply last read; no new status command is sent here.
  const std::uint8_t s = driveStatus[laci::statusCode];
  const char* known = StatusText(s);
  const std::string t = known ? known : "INVALID STATUS";
  addProperty(element, "StatusCode", tr("Status Code"), formatString("%d", s));
  addProperty(element, "StatusDesc", tr("Status Description"), tr(t.c_str()));
  const std::string capacity = CapacityText(GetBlockSize(), GetBlockCount());
  // For a QaciDevice the base class writes its own properties instead of the single capacity
  // property.
  if (owner && owner->GetDeviceClass() == "QaciDevice")
    ScsiBlockDevice::ToXml(element, catalogOnly);
  else
    addProperty(element, "capacity", tr("Capacity"), capacity);
  element.setStringAttribute("class", "logicalVolume");
  const unsigned slot = owner ? static_cast<std::uint16_t>(owner->GetSlot()) : 0u;
  // An ID above 0xFFFF marks an external volume, and only the low 16 bits are shown: 0x10003
  // becomes "External Logical Volume 3".
  const std::string kind = tr(volumeId > 0xFFFF ? "External Logical Volume" : "Logical Volume");
  const std::string caption = formatString("%s %u, %s %s %u %s %d", kind.c_str(), volumeId & 0xFFFF,
                                           tr("Controller").c_str(), tr("Slot").c_str(), slot, tr("Bus").c_str(),
                                           GetBusID());
  SetCaption(caption);
  element.setStringAttribute("caption", caption);
  if (owner) {
    // Renews both replies before the fault tolerance bytes and the formatter below use them. An
    // error from either command leaves ToXml with the element partly filled.
    owner->IdentifyLogicalDrive(idLogicalDrive, volumeNumber);
    owner->SenseLogicalDriveParameters(driveParameters, volumeNumber);
    addProperty(element, "DevicePath", tr("Device Path"), GetDevicePath());
  }
  addProperty(element, "VolumeId", tr("Volume ID"), formatString("%u", volumeId & 0xFFFF));
  const std::uint8_t code = driveParameters[laci::parametersFaultTolerance];
  const std::uint8_t drives = driveParameters[laci::parametersFaultToleranceDrives];
  // Also sets the raidLevel member that GetRaidLevel returns. With an unknown code the member
  // keeps its earlier value.
  const std::string raid = RaidText(code, drives, idLogicalDrive[laci::volumeIdentifyFaultTolerance], raidLevel);
  debugPrint("LogVolume: RaidLevel = %d, FaultTolerance = %d, FaultToleranceDrives=%d\n", raidLevel, code, drives);
  addProperty(element, "Fault Tolerance", tr("Fault Tolerance"), raid);
  std::string description = capacity + " " + raid;
  // Status 0 adds nothing; status 3 gives, for example, "512 Mbytes RAID 5 (INTERIM RECOVERY)".
  if (s != 0) description += " (" + tr(t.c_str()) + ")";
  SetDescription(description);
  element.setStringAttribute("description", description);
  LogicalDriveFormatter(driveParameters, sizeof driveParameters, GetBlockSize()).AddLogicalDriveParameters(element);
  element.setStringAttribute("diagnosable", "1");
  // A new one each time: it replaces the diagnosis of the same name.
  AddDiagnosis(new DiskDiagnosis("DiskDiagnosis", this));
}

// The name of the command's first child is the action, and its subDevice attribute names the
// member drive. Without a usable diagnosis, or with no drive of that name, the call returns
// without an error.
void LogicalVolume::DeviceAction(XmlObject& command) {
  try {
    debugPrint("Entering RaidDisk::DeviceAction()...\n");
    debugPrint("Device acton command:\n%s\n", command.toString().c_str());
    const std::string action = command.getChildren().empty() ? std::string() : command.getChildren().front().getName();
    const std::string subDevice = command.getAttribute("subDevice");
    DiskDiagnosis* diagnosis = nullptr;
    for (Diagnosis* candidate : GetDiagnoses())
      if (candidate) {
        // Only the first non-null diagnosis is looked at. If it is not a DiskDiagnosis the cast
        // gives null and the method returns below.
        diagnosis = dynamic_cast<DiskDiagnosis*>(candidate);
        break;
      }
    if (!diagnosis) return;
    // The same drives as a run lists: the members, then the drives the controller reports failed.
    diagnosis->CollectDrives();
    auto* controller = dynamic_cast<LaciDevice*>(GetAdapter());
    for (Device* drive : diagnosis->GetDrives()) {
      auto* disk = dynamic_cast<ScsiDevice*>(drive);
      // The search goes on after a match, so each listed drive with this name is switched.
      if (!disk || !controller || disk->GetName() != subDevice) continue;
      if (action != "LED_Start" && action != "LED_Stop") {
        debugPrint("Empty or unknown action specified: \"%s\"\n", action.c_str());
        continue;
      }
      std::uint8_t page[laci::blinkRequestSize] = {};
      std::uint32_t first = 0, second = 0;
      // The blink request carries every drive's LED: another process's request between the sense
      // and the blink would be overwritten by this page.
      WindowsNamedSemaphore lock(controller->BlinkLockName(), blinkLockTimeoutSeconds, true);
      // A run that lights the controller's slots or LEDs for its operator's question holds the
      // controller: a drive set blinking or dark under that question would be answered as the test's.
      // Taken under the blink lock, so two LED actions at once wait for each other rather than refuse.
      DeviceHold hold;
      long holder = 0;
      std::string problem;
      // On refusal the message gives the reported problem if there is one, and otherwise names the
      // holder.
      if (!TakeDeviceUnits(hold, {controller}, holder, problem))
        throw ZunError("Device in use", GetName() + ": " + (problem.empty() ? DeviceInUseBy(holder) : problem), "");
      // Fills the page with the present LED state, which the next call sends back with this one
      // drive changed: 0 starts its blinking, -1 stops it.
      controller->SenseBlinkLeds(first, second, disk->GetBusID(), disk->GetDevID(), page);
      controller->BlinkDriveLeds(action == "LED_Start" ? 0 : -1, disk->GetBusID(), disk->GetDevID(), page);
    }
  } catch (...) {
    debugPrint("RaidDisk::DeviceAction(): Unknown Failure!");
    throw;
  }
}

// Compares the class name exactly, so a QaciDevice or a missing owner sends the access methods to
// ScsiDisk.
bool LogicalVolume::laciPath() const { return owner && owner->GetDeviceClass() == "LaciDevice"; }

// On the LACI path this is the result of the last access, 0 or 1, and not a running total, because
// AccessDevice resets the count each time.
std::int32_t LogicalVolume::GetHardErrorCount() {
  return laciPath() ? accessErrors : ScsiDisk::GetHardErrorCount();
}

// Moves the whole count or throws, so a normal return is always the full count. Only a ZunError
// raises the error count; other exceptions pass through uncounted.
std::uint16_t LogicalVolume::AccessDevice(std::int32_t& mode, std::uint64_t& block, std::uint16_t& count,
                                          std::uint8_t* buffer) {
  if (!laciPath()) return ScsiDisk::AccessDevice(mode, block, count, buffer);
  accessErrors = 0;
  try {
    // Testing block alone first keeps the 64-bit sum from wrapping. The sum may equal 2^32: block
    // 0xFFFFFFFC with count 4 ends on the last address and is accepted, while 0xFFFFFFFE with
    // count 4 is refused.
    if (block > 0xFFFFFFFFu || block + count > 0x100000000ull)
      throw ZunError("Invalid block address", GetCaption() + formatString(": block %llu is past the controller's 32-bit block address",
                                                                          static_cast<unsigned long long>(block)), "");
    const std::uint32_t size = GetBlockSize();
    const auto start = static_cast<std::uint32_t>(block);
    switch (mode) {
      case 0: owner->ReadBlocks(buffer, volumeNumber, start, count, size); break;
      case 1: owner->WriteBlocks(buffer, volumeNumber, start, count, size); break;
      case 2: {
        // The controller has no verify of its own: a verify reads the blocks and drops them.
        std::vector<std::uint8_t> scratch(static_cast<std::size_t>(count) * size);
        owner->ReadBlocks(scratch.data(), volumeNumber, start, count, size);
        break;
      }
      default:
        throw ZunError("Invalid Access Mode", GetCaption() + formatString(": The invalid Mode=%d", mode), "");
    }
  } catch (const ZunError&) {
    ++accessErrors;
    throw;
  }
  return count;
}
