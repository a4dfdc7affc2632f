/*
 * Models three kinds of USB storage on top of the SCSI device classes and turns what they hold
 * into discovery elements. Texts and numbers arrive through setters, UpdateCapacity or a restored
 * record, and ToXml or DoID then writes them out, updating the object's own caption on the way. A
 * driver has to be in place before the capacity is queried or a diskette or tape is identified.
 * Assignment goes through one shared helper, so it carries exactly what the class's copy
 * constructor carries. The tape owns its driver, while the disk borrows the one it is given.
 */
#include "tc/storage/removable/usbdevices.h"

#include <new>
#include <typeinfo>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/os/env.h"
#include "tc/storage/component/storagecounters.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/tapes/scsitape.h"
#include "tc/storage/tests/access/accesstest.h"

namespace {

// Replaces `self` by a copy of `other` when both are of T's class and differ.
template <typename T>
void assignSame(T& self, const Persistent& other) {
  auto* source = dynamic_cast<const T*>(&other);
  // Matching runtime types are required, so an object of a further derived class is refused
  // although the cast accepts it. Self-assignment has to stop here too, since the steps below
  // destroy the target. A refused call leaves the target unchanged and reports nothing.
  if (!source || source == &self || typeid(*source) != typeid(self)) return;
  // Copied before the target is destroyed: if this copy throws, the target is still whole.
  T copy(*source);
  self.~T();
  // Rebuilds the object at the same address, so pointers to it stay usable. Members that T's copy
  // constructor leaves out come back at their initial values.
  new (&self) T(copy);
}

}  // namespace

USBDisk::USBDisk() : ScsiBlockDevice("", nullptr, 0, 0, 0, nullptr, true) {}

USBDisk::USBDisk(const std::string& name, ScsiDevice* adapter, std::uint8_t busId, std::uint8_t targetId,
                 std::uint8_t lun, const std::uint8_t* address)
    : ScsiBlockDevice(name, adapter, busId, targetId, lun, address, true) {
  debugPrint("lookame usbdisk handle %s busId %d devId %d lun %d\n", name.c_str(), busId, targetId, lun);
}

// The caller owns the returned disk. Name, adapter, the three ids, address and driver come from
// the source; vendor, model, serial number and capacity start empty.
USBDisk* USBDisk::CreateFromScsiDevice(const ScsiDevice& device) {
  auto* disk = new USBDisk(device.GetName(), device.GetAdapter(), device.GetBusID(), device.GetDevID(),
                           device.GetLun(), device.GetAddress());
  debugPrint("USBDisk ( %s )\n", device.GetName().c_str());
  // The driver pointer is shared, not duplicated, so the driver has to outlive the disk as well as
  // the source device.
  disk->SetDriver(device.GetDriver());
  // Cleared whatever the source says: a source marked as a test device still yields an ordinary
  // disk.
  disk->SetIsTestDevice(false);
  return disk;
}

// Vendor, model, serial number and capacity are not in the record, so a restored disk needs
// UpdateCapacity again before it can show its capacity.
void USBDisk::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  ScsiBlockDevice::Serialize(stream, storing, version);
}

void USBDisk::Assign(const Persistent& other) { assignSame(*this, other); }

std::string USBDisk::GetCaptionName() const {
  return getLocalizedString("USB Drive") + formatString(" %u", static_cast<unsigned>(GetDriveNumber()));
}

// Writes to the object as well as the element: caption, description and the trimmed model are
// stored back. The flag is ignored, so a catalog gets the same content as a full discovery.
void USBDisk::ToXml(XmlObject& element, bool) {
  element.setStringAttribute("class", GetDeviceClass());
  element.setStringAttribute("category", getLocalizedString("Storage") + "|" + getLocalizedString("Hard Drive(s)"));
  std::string captionText = GetCaptionName();
  SetCaption(captionText);
  element.setStringAttribute("caption", captionText);
  // Trimming comes before the empty check, so a model made of blanks also falls back to the
  // generic description.
  model = trimString(model);
  std::string description = model.empty() ? getLocalizedString("USB Disk On Key") : model;
  SetDescription(description);
  element.setStringAttribute("description", description);
  if (!serialNumber.empty()) addProperty(element, "SerialNumber", getLocalizedString("Serial Number"), serialNumber, 0);
  addProperty(element, "Vendor", getLocalizedString("Vendor"), vendor, 0);
  addProperty(element, "ScsiLun", getLocalizedString("Lun"), formatString("%d", GetLun()), 2);
  // Shows the text of the last UpdateCapacity call; before one, the property is written with an
  // empty value.
  addProperty(element, "capacity", getLocalizedString("Capacity"), capacity, 2);
}

// Stores the readable text for ToXml and returns the size in bytes: 1000 blocks of 512 bytes give
// 512000.
std::uint64_t USBDisk::UpdateCapacity() {
  capacity = GetCapacityText();
  return QueryBlockCount() * GetBlockSize();
}

USBFloppy::USBFloppy() : ScsiBlockDevice("", nullptr, 0, 0, 0, nullptr, true) {}

USBFloppy::USBFloppy(const std::string& name) : ScsiBlockDevice(name, nullptr, 0, 0, 0, nullptr, true) {}

void USBFloppy::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  // The SCSI device's record only: the block part of a diskette is not kept.
  ScsiDevice::Serialize(stream, storing, version);
  // Both branches must keep the same fields in the same order, because the stream is read back by
  // position. Leaving a field out of one branch would shift the ones after it.
  if (storing) {
    optstream& out = stream.output();
    out.writeString(vendor);
    out.writeString(model);
    out.writeString(unused);
    // The cast keeps the 32 bits as they are, and reading them as unsigned gives the same number
    // back, even above 2147483647.
    out.writeInt32(static_cast<std::int32_t>(driveNumber));
  } else {
    iptstream& in = stream.input();
    in.readString(vendor);
    in.readString(model);
    in.readString(unused);
    driveNumber = in.readUInt32();
  }
}

// Vendor, model and number are not carried by the copy constructor, so the target ends with empty
// texts and number 0.
void USBFloppy::Assign(const Persistent& other) { assignSame(*this, other); }

std::string USBFloppy::GetCaptionName() const {
  return getLocalizedString("USB Diskette") + formatString(" %u", driveNumber);
}

namespace {

// Caption and description are looked up in the translator when the test is made. Name, mode and
// order are passed on untranslated, and the name is also the key for finding the test again, so it
// must be unique in the table.
struct AccessTestRow {
  const char* name;
  const char* caption;
  const char* description;
  const char* mode;
  const char* order;
};

// Three block orders for reading, then the same three for save-write-read-compare-restore. The
// tests appear in the element in this order.
const AccessTestRow floppyTests[] = {
    {"SeqReadTest", "Sequential Read Test", "Read each block in the requested range in sequential order", "READ",
     "SEQUENTIAL"},
    {"BflyReadTest", "Butterfly Read Test",
     "Read each block in the requested range, alternating between high and low block addresses", "READ", "BUTTERFLY"},
    {"RandReadTest", "Random Read Test", "Read random blocks from the requested range", "READ", "RANDOM"},
    {"SeqRwrcTest", "Sequential Save-WRC-Restore Test",
     "Perform a Save-Write-Read-Compare-Restore test sequentially on the requested blocks of media", "RWRC",
     "SEQUENTIAL"},
    {"BflyRwrcTest", "Butterfly Save-WRC-Restore Test",
     "Perform a Save-Write-Read-Compare-Restore test, alternating between high and low blocks", "RWRC", "BUTTERFLY"},
    {"RandRwrcTest", "Random Save-WRC-Restore Test",
     "Perform a Save-Write-Read-Compare-Restore test on random block addresses in the requested range", "RWRC",
     "RANDOM"},
};

}  // namespace

void USBFloppy::DoID(XmlObject& element, bool) {
  element.setStringAttribute("class", "Diskette");
  std::string category = getLocalizedString("Storage");
  std::string drives = getLocalizedString("Diskette Drive(s)");
  // The separator is added only with a second part: "Storage|Diskette Drive(s)", or plain
  // "Storage" when the translation is empty.
  if (!drives.empty()) category += "|" + drives;
  element.setStringAttribute("category", category);
  std::string captionText = GetCaptionName();
  SetCaption(captionText);
  element.setStringAttribute("caption", captionText);
  element.setStringAttribute("description", model);
  addProperty(element, "Vendor", getLocalizedString("Vendor"), vendor, 0);
  // A diskette drive's capacity is fixed; the medium is not asked.
  addProperty(element, "capacity", getLocalizedString("Capacity"), formatString("%0.2f ", 1.44) + getLocalizedString("Mbytes"), 2);
  // Read for the trace below only; it does not affect which tests are added. A missing variable
  // needs the substitute text because %s must not get a null pointer.
  auto emberlin = platform::getEnvironmentVariable("EMBERLIN");
  debugPrint("Adding access test %s %s\n", "Diskette", emberlin ? emberlin->c_str() : "(null)");
  for (const AccessTestRow& row : floppyTests) {
    // Order goes before mode here, the reverse of the row's members. Both are plain strings, so
    // swapping them would still compile.
    auto* test = new AccessTest(row.name, this, row.order, row.mode, getLocalizedString(row.caption),
                                getLocalizedString(row.description), 2);
    // Set before AddTest, which may delete the test; the pointer must not be used after that call.
    test->SetRequiresMedia(true);
    AddTest(test);
    // The device keeps (or refused and deleted) the test: ask it for the one it holds.
    if (Test* kept = FindTest(row.name)) element.addChild(XmlObject(kept->ToXml()));
  }
  debugPrint("xoDevice = %s\n", element.toString().c_str());
}

UsbTape::UsbTape() : ScsiDevice("", nullptr, 0, 0, 0, nullptr, true) {}

// Passes null for both driver and adapter and gives the device id 1 on bus 0.
UsbTape::UsbTape(const std::string& name) : ScsiDevice(name, nullptr, nullptr, 0, 1, 0, nullptr, true) {}

// A source without a driver skips the duplication. Otherwise the pointer is replaced by a new
// ScsiDriver, so either tape can be destroyed first.
UsbTape::UsbTape(const UsbTape& other) : ScsiDevice(other) {
  if (other.GetDriver()) SetDriver(new ScsiDriver(*other.GetDriver()));
}

// A driver handed to a tape must therefore come from new and belong to no one else. Deleting null
// does nothing, so a tape without a driver is fine.
UsbTape::~UsbTape() { delete GetDriver(); }

void UsbTape::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  ScsiDevice::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    for (const std::string& t : texts) out.writeString(t);
    out.writeInt32(static_cast<std::int32_t>(driveNumber));
  } else {
    iptstream& in = stream.input();
    for (std::string& t : texts) in.readString(t);
    driveNumber = in.readUInt32();
  }
}

// The helper's temporary holds a driver of its own, the target's old driver goes with its
// destructor, and the rebuilt target gets another duplicate.
void UsbTape::Assign(const Persistent& other) { assignSame(*this, other); }

// GetModel is not const, hence the cast. Number 2 with model "ATA OSTREL SATA500" gives "Tape
// Drive 2 - ATA OSTREL SATA500".
std::string UsbTape::GetCaptionName() const {
  return getLocalizedString("Tape Drive") +
         formatString(" %u - %s", driveNumber, const_cast<UsbTape*>(this)->GetModel().c_str());
}

void UsbTape::DoID(XmlObject& element, bool catalogOnly) {
  element.setStringAttribute("category", getLocalizedString("Storage"));
  // Runs before class, caption and description are set, so the values written below are the ones
  // that stand.
  ScsiDevice::ToXml(element, catalogOnly);
  element.setStringAttribute("class", "usbTape");
  // The counter is shared by the tapes and rises on each call, catalog runs included: at 1, this
  // tape becomes number 2. It must come before GetCaptionName, which prints the number.
  driveNumber = ++tapeDriveCounter;
  AddTest(new ScsiEjectTapeTest("scsiEjectTapeTest", this));
  // The catalog caption has neither number nor model, so GetModel is not called for it here.
  std::string captionText = catalogOnly ? getLocalizedString("USB Tape Drive") : GetCaptionName();
  SetCaption(captionText);
  element.setStringAttribute("caption", captionText);
  element.setStringAttribute("description", getLocalizedString("USB Tape Drive"));
  // The device keeps (or refused and deleted) the test: ask it for the one it holds.
  if (Test* kept = FindTest("scsiEjectTapeTest")) element.addChild(XmlObject(kept->ToXml()));
}

// Registered, so that a component's device set takes them and a saved state restores them.
ZUN_REGISTER_PERSISTENT(USBDisk);
ZUN_REGISTER_PERSISTENT(USBFloppy);
ZUN_REGISTER_PERSISTENT(UsbTape);
