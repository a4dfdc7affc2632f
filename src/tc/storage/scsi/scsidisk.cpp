/*
 * Implements a disk behind a SCSI-type adapter as discovery meets it: a probed device becomes a
 * disk, the disk captions and numbers itself, and it writes an XML page of properties and test
 * rows. ToXml drives most of the rest: it gathers what the hardware reports into one set of
 * decisions, checks readiness, then turns the decisions into rows. Captioning changes the drive
 * number and the ATA flag, which the stream and the choice of tests read. Copying and streaming
 * carry different sets of members. Hardware answers come from SCSI commands or, for SATA, largely
 * from the ataio calls.
 */
#include "tc/storage/scsi/scsidisk.h"

#include <cstring>
#include <new>
#include <typeinfo>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/process/devicehold.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/storage/machine_storage.h"
#include "tc/framework/run/test.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/ata/atacontrollerdiscovery.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/passthrough/atarequests.h"
#include "tc/storage/passthrough/osdrivehooks.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/scsi/scsicontroller.h"
#include "tc/storage/tests/smart/driveselftests.h"
#include "tc/storage/tests/storagetests.h"
#include "vm/hardware/dvm.h"

ZUN_REGISTER_PERSISTENT(ScsiDisk);

// One count for the whole process, shared by the disk objects. NextInstanceNumber raises it before
// returning it, so the first number handed out is 1.
std::int32_t ScsiDisk::instanceCount = 0;

namespace {

std::string tr(const char* key) { return getLocalizedString(key); }

// Case matters: CD- is found in "ZIPPY CD-R" but not in "ACME cd-rw".
bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

constexpr std::uint8_t temperaturePage = 0x0D;
constexpr std::uint8_t rigidDiskGeometryPage = 0x04;

}  // namespace

// A default disk keeps both classification states at 0, undecided, so IsOpticalDrive and
// IsUsbFloppy can still settle them from the inquiry data. Reading a stream replaces both.
ScsiDisk::ScsiDisk() : ScsiBlockDevice("", nullptr, 0, 0, 0, nullptr, true) {}

// The name doubles as the device class word. Both classification states start at -1, already
// decided as no, and the setters store 1 or -1, so the model text of a disk made here is not
// consulted. An interfaceIndex of -1 keeps ToXml from adding the interface child.
ScsiDisk::ScsiDisk(const std::string& name, ScsiDevice* adapterDevice, std::uint8_t bus, std::uint8_t target,
                   std::uint8_t unit, const std::uint8_t* addressBytes, bool makeUnique)
    : ScsiBlockDevice(name, adapterDevice, bus, target, unit, addressBytes, makeUnique),
      classWord(name),
      usbFloppyState(-1),
      opticalState(-1),
      interfaceIndex(-1),
      interfaceName("Physical") {}

// ataDrive is absent from the list and so falls back to false. With both states at -1 a copy
// answers no to the optical and floppy questions even when its source answered yes.
ScsiDisk::ScsiDisk(const ScsiDisk& other)
    : ScsiBlockDevice(other),
      classWord(other.classWord),
      driveIndex(other.driveIndex),
      csmiDrive(other.csmiDrive),
      usbFloppyState(-1),
      opticalState(-1),
      interfaceIndex(other.interfaceIndex),
      interfaceName(other.interfaceName),
      arrayFlag(other.arrayFlag),
      linkRate(other.linkRate) {}

// A source that is no ScsiDisk, is this very object or has another dynamic type is ignored without
// a report. Otherwise the disk is rebuilt in place through the copy constructor, so its fresh ATA
// flag and classifications apply to assignment too.
void ScsiDisk::Assign(const Persistent& other) {
  auto* source = dynamic_cast<const ScsiDisk*>(&other);
  if (!source || source == this || typeid(*source) != typeid(*this)) return;
  // Copied while this object is still whole; from here on the source is no longer read.
  ScsiDisk copy(*source);
  this->~ScsiDisk();
  new (this) ScsiDisk(copy);
}

// The cast to Persistent picks the overload above, which holds the type and self checks.
void ScsiDisk::Assign(const PersistentByProxy& other) {
  if (auto* source = dynamic_cast<const ScsiDisk*>(&other)) Assign(static_cast<const Persistent&>(*source));
}

// Writing and reading must name the same members in the same order, after the base class has
// handled its part; a new member has to go into both halves at the same place. The array flag and
// the link rate are not streamed, so a disk read back keeps whatever its constructor gave them.
void ScsiDisk::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  ScsiBlockDevice::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeInt32(GetDriveNumber());
    out.writeString(classWord);
    out.writeBool(ataDrive);
    out.writeInt32(usbFloppyState);
    out.writeInt32(opticalState);
    out.writeInt32(driveIndex);
    out.writeBool(csmiDrive);
    out.writeInt32(interfaceIndex);
    out.writeString(interfaceName);
    return;
  }
  iptstream& in = stream.input();
  SetDriveNumber(in.readInt32());
  in.readString(classWord);
  ataDrive = in.readBool();
  usbFloppyState = in.readInt32();
  opticalState = in.readInt32();
  driveIndex = in.readInt32();
  csmiDrive = in.readBool();
  interfaceIndex = in.readInt32();
  in.readString(interfaceName);
}

// Turns a probed device into a disk at the same address, with the same adapter, driver and inquiry
// bytes. The caller owns the result. Setting both classifications to false stores -1, not 0, so
// they count as decided and the model is not examined later.
ScsiDisk* ScsiDevice::CreateScsiDisk() {
  debugPrint("\nBefore doing new scsiDisk() \n");
  auto* disk = new ScsiDisk(DriveTypeString(), GetAdapter(), GetBusID(), GetDevID(), GetLun(), GetAddress(), true);
  debugPrint("\nAfter doing new ScsiDisk() \n");
  disk->SetDriver(GetDriver());
  debugPrint("\nAfter SetDriver() \n");
  disk->SetIsTestDevice(true);
  disk->SetArrayFlag(true);
  disk->SetAtaDrive(false);
  disk->SetUsbFloppy(false);
  disk->SetOpticalDrive(false);
  disk->SetInquiryData(GetInquiryData(), inquirySize);
  return disk;
}

bool ScsiDisk::IsUnitReady() {
  if (IsRemovable()) {
    // Twelve command bytes, those not listed being 0. The reply is not looked at: the command
    // matters here for its effect on the drive, and the answer comes from TestUnitReady alone.
    const std::uint8_t load[12] = {0xA6, 0x00, 0x00, 0x00, 0x03};
    std::uint8_t reply[32] = {};
    try {
      SendScsi(load, sizeof load, reply, sizeof reply, testUnitReady);
    } catch (const ZunError&) {
      // A drive that cannot load still answers TEST UNIT READY.
    }
  }
  return TestUnitReady();
}

// Decides from the model text the first time it is asked about a removable disk and then keeps the
// answer. A fixed disk leaves the state at 0 and answers no, so the question stays open. A model
// such as "SLIM CDROM" gives 1, "FLOPPY" gives -1.
bool ScsiDisk::IsOpticalDrive() {
  if (opticalState == 0 && IsRemovable()) {
    std::string model = GetModel();
    bool optical = contains(model, "DVD") || contains(model, "DV-") || contains(model, "CDROM") || contains(model, "CD-");
    opticalState = optical ? 1 : -1;
  }
  return opticalState == 1;
}

// A removable disk that is not optical counts as a USB floppy, so the optical question has to be
// settled first. The -1 that IsOpticalDrive stores for "FLOPPY" leads to 1 here.
bool ScsiDisk::IsUsbFloppy() {
  if (usbFloppyState == 0 && IsRemovable() && !IsOpticalDrive()) usbFloppyState = 1;
  return usbFloppyState == 1;
}

bool ScsiDisk::IsBusInfoSupported() {
  auto* controller = dynamic_cast<ScsiController*>(GetAdapter());
  return controller && controller->IsBusInfoSupported();
}

// With no adapter, or one that is not a ScsiController, the cast gives null and the answer is the
// fixed 5; the width below falls back to 8 in the same way.
std::int32_t ScsiDisk::GetControllerBusSpeed() {
  auto* controller = dynamic_cast<ScsiController*>(GetAdapter());
  return controller ? static_cast<std::int32_t>(controller->GetDeviceBusSpeed(*this)) : 5;
}

std::int32_t ScsiDisk::GetControllerBusWidth() {
  auto* controller = dynamic_cast<ScsiController*>(GetAdapter());
  return controller ? static_cast<std::int32_t>(controller->GetDeviceBusWidth(*this)) : 8;
}

// The caption query is const in the device family, but a disk numbers itself and marks an ATA drive
// while it is captioned; discovery objects are never const.
std::string ScsiDisk::GetCaptionName() const { return const_cast<ScsiDisk*>(this)->BuildCaption(); }

// Tries the kinds in a fixed order, and the first match decides the wording: removable, IDE,
// array, then SATA, SAS or plain SCSI. Along the way it may set ataDrive and the drive number. An
// adapter that is neither a ScsiController nor a LaciDevice leaves the slot at 0.
std::string ScsiDisk::BuildCaption() {
  debugPrint("ScsiDisk::GetCaptionName()\n");
  unsigned slot = 0;
  bool ideController = false;
  bool arrayController = false;
  if (auto* controller = dynamic_cast<ScsiController*>(GetAdapter())) {
    slot = controller->GetPciSlot();
    XmlObject summary = g_pciSummary;
    IdeRaidControllerDiscovery ideRaid;
    IdeLegacyControllerDiscovery ideLegacy;
    ideController = ideRaid.IsController(summary, controller->GetPciBus(), controller->GetPciDevice(),
                                         controller->GetPciFunction()) ||
                    ideLegacy.IsController(summary, controller->GetPciBus(), controller->GetPciDevice(),
                                           controller->GetPciFunction());
  } else if (auto* array = dynamic_cast<LaciDevice*>(GetAdapter())) {
    arrayController = true;
    slot = array->GetSlot();
  }
  std::string model = GetModel();
  // Returns before the number or the ATA flag is touched, so a removable disk stays unnumbered and
  // unmarked even with a SATA model.
  if (IsRemovable()) {
    debugPrint("Removable media!!\n");
    return "";
  }
  debugPrint("ScsiDisk::GetCaptionName has model=(%s)\n", model.c_str());
  // Either the controller's PCI location or the model text is enough to call the disk IDE. This
  // branch comes before the numbering below, so an IDERAID disk with number 0 is captioned "IDE
  // Hard Disk 0, Controller Slot 0".
  if (ideController || contains(model, "IDERAID") || contains(model, "MegaIDE")) {
    ataDrive = true;
    return tr("IDE Hard Disk") + formatString(" %u, ", static_cast<unsigned>(GetDriveNumber())) + tr("Controller") +
           " " + tr("Slot") + formatString(" %u", slot);
  }
  if (arrayController)
    return tr("Physical Hard Drive") + formatString(" %u, ", static_cast<unsigned>(GetDriveNumber())) +
           tr("Controller") + " " + tr("Slot") + formatString(" %u", slot);
  // Only disks that get this far are numbered from 1. A SAS disk with number 0 becomes 1 and reads
  // "SAS Hard Drive 1, Controller Slot 0".
  if (GetDriveNumber() == 0) SetDriveNumber(1);
  std::string caption;
  std::string number = formatString(" %u", static_cast<unsigned>(GetDriveNumber()));
  if (IsSataDrive()) {
    caption = tr("SATA Hard Disk") + number;
    ataDrive = true;
  } else if (IsSASDrive()) {
    caption = tr("SAS Hard Drive") + number;
  } else {
    caption = tr("SCSI Hard Drive") + number;
  }
  if (!contains(model, "YBX")) caption += ", " + tr("Controller Slot") + formatString(" %u", slot);
  return caption;
}

// Gives -1 for a refused command, an unlisted page, an exception or a value outside 1 to 254. SATA
// disks are asked through ataio; others are first asked which log pages they have, so that the
// temperature page is requested only when listed.
std::int32_t ScsiDisk::GetTemperature() {
  std::int32_t result = -1;
  debugPrint("\nHello from ScsiDisk::GetTemperature()\n");
  if (IsSataDrive()) {
    debugPrint("getting temperature via SataGetTemperature()\n");
    result = ataio::SataGetTemperature(*this);
  } else {
    debugPrint("getting temperature via LogSense( TemperaturePage );\n");
    try {
      std::uint8_t list[512] = {};
      if (LogSense(0x00, list, sizeof list, 0) == 0) {
        // Only the list bytes the reply holds count, whatever length it claims.
        std::size_t listed = static_cast<std::size_t>(list[2]) << 8 | list[3];
        // The list starts after a 4-byte header. For a stated length of 3 the end is 7, so bytes 4
        // to 6 are searched. A claim of FFFFh is cut to the 512 bytes of the buffer, whose
        // unfilled rest is 0 and cannot match the page code.
        std::size_t end = std::min<std::size_t>(4 + listed, sizeof list);
        for (std::size_t i = 4; i < end; ++i) {
          if (list[i] != temperaturePage) continue;
          std::uint8_t page[512] = {};
          if (LogSense(temperaturePage, page, sizeof page, 0) == 0) result = page[9];
          break;
        }
      }
    } catch (...) {
      debugPrint("\nScsiDisk::GetTemperature() FAILED\n");
    }
  }
  if (result < 1 || result > 254) return -1;
  debugPrint("Temperature of drive is %d celsius\n\n", result);
  return result;
}

// The page buffer starts as zeros, so a page that did not arrive yields 0 and then -1. SATA disks
// are not asked at all.
std::int32_t ScsiDisk::GetRotationRate() {
  if (IsSataDrive()) return -1;
  std::uint8_t page[512] = {};
  ModeSense(rigidDiskGeometryPage, page, sizeof page);
  // High byte first: 3Ah and 98h give 58 * 256 + 152 = 15000.
  std::int32_t rate = page[20] << 8 | page[21];
  return rate > 0 ? rate : -1;
}

void ScsiDisk::AddAddressProperties(XmlObject& element) {
  addProperty(element, "ScsiBusId", tr("Bus"), formatString("%d", GetBusID()));
  addProperty(element, "ScsiDeviceId", tr("Device"), formatString("%d", GetDevID()));
  addProperty(element, "ScsiLun", tr("Lun"), formatString("%d", GetLun()));
}

void ScsiDisk::AddModelFirmwareProperty(XmlObject& element) {
  if (dvmIsFactory()) addProperty(element, "ModelFirmware", tr("Model/Firmware"), GetModel() + "/" + GetRevision());
}

namespace {

// What the hardware told, kept apart from the rows it leads to. The starting values stand for "not
// known to be there", and they are what remains when gathering stops early or a catalog is asked
// for.
struct DiskDecisions {
  bool removable = false;
  bool sata = false;
  bool scsiSmart = false;
  bool ataSelfTest = false;
  bool inUse = false;
  bool temperature = false;
  std::uint32_t extendedTime = 0;
  std::uint32_t conveyanceTime = 0;
};

const char* const selfTestDescription =
    "Executes the SMART (Self-Monitoring, Analysis, and Reporting Technique) drive self-test routine. This test "
    "runs only on IDE and SCSI drives that support off-line data collection or self-test.";

StorageTestRow accessRow(const char* name, const char* order, const char* mode, const char* caption,
                           const char* description) {
  return {"AccessTest", name, tr(caption), tr(description), order, mode, 0};
}

// A null caption or description becomes empty text. Some rows leave the name empty too, and the
// test then appears under its own: the ScsiFormatTest row shows up as scsiFormatTest.
StorageTestRow namedRow(const char* className, const char* name, const char* caption = nullptr,
                          const char* description = nullptr) {
  return {className, name, caption ? tr(caption) : "", description ? tr(description) : "", "", "", 0};
}

}  // namespace

// Works in two modes. A catalog lists what this kind of disk may offer without asking the
// hardware; a live page first writes the properties and fills the decisions, then stops if the
// disk is not ready, and otherwise offers the rows the decisions allow. Both modes share the one
// row list below, so its order holds for both.
void ScsiDisk::ToXml(XmlObject& element, bool catalogRequested) {
  debugPrint("\nHello from ScsiDisk::ToXml()\n");
  element.setStringAttribute("class", GetDeviceClass());
  element.setStringAttribute("category", tr("Storage") + "|" + tr("Hard Drive(s)"));
  DiskDecisions d;
  if (!catalogRequested) {
    std::string model = GetModel();
    element.setStringAttribute("caption", tr("SCSI Hard Drive"));
    // Until the platform shows the disk free, as after an early failure: no destructive test.
    d.inUse = true;
    // A failure in this block ends the gathering quietly. What has been written to the element
    // stays, decisions not yet reached keep their starting values, and the readiness check and the
    // rows still follow.
    try {
      ScsiBlockDevice::ToXml(element, false);
      d.sata = IsSataDrive();
      if (d.sata) {
        // As an IDE disk's identification does, before the drive's self tests are probed.
        DeviceHold hold;
        // The hold lives just for this inner block, and the step is skipped when the unit cannot
        // be taken. The test object serves to reach this disk and is never added to the page.
        if (TakeDeviceUnits(hold, {this})) {
          SataSelfTest putBack("", this, "", "");
          selftest::putBackSmartLeftEnabled(putBack);
        }
      }
      // A SATA disk never has removable set, even if its inquiry data says so. It is therefore
      // asked for readiness, and its tests are not marked as needing a medium.
      if (d.sata)
        ataDrive = true;
      else
        d.removable = IsRemovable();
      AddModelFirmwareProperty(element);
      addProperty(element, "ScsiController", tr("Controller"), GetAdapter() ? GetAdapter()->GetCaption() : "");
      AddAddressProperties(element);
      std::int32_t rate = GetRotationRate();
      std::string rotation;
      if (rate > 0 && !contains(model, "YBX")) {
        // Whole thousands, rounded down: 15000 gives "15K RPM" and 10520 would give "10K RPM".
        rotation = formatString("%uK ", static_cast<unsigned>(rate) / 1000) + tr("RPM");
        addProperty(element, "rotationRate", tr("Rotation Rate"), rotation);
      }
      std::string serial = GetSerialNumber();
      if (!serial.empty()) addProperty(element, "SerialNumber", tr("Serial Number"), serial);
      std::string description;
      std::string capacity = GetCapacityText();
      if (!capacity.empty()) description += capacity + " ";
      if (!rotation.empty()) description += rotation + " ";
      if (!description.empty()) description += "- ";
      description += model;
      SetDescription(description);
      element.setStringAttribute("description", description);
      std::int32_t t = GetTemperature();
      std::string temperature = "Not available";
      if (t > 0 && t < 255) {
        d.temperature = true;
        debugPrint("Drive temperature is available\n");
        temperature = formatString("%d %s", t, "Degrees Celsius");
      }
      addProperty(element, "temperature", tr("Temperature"), temperature);
      // A removable disk gets no EOSTinfo property, and its extended time stays 0, which later
      // rules out the self-test rows.
      if (!d.removable) {
        if (d.sata) {
          debugPrint("\nHello from ScsiDisk::ToXml::DoesIDEhddSupportExtendedOfflineSelfTest()\n");
          d.extendedTime = static_cast<std::uint32_t>(ataio::DoesSatahddSupportExtendedOfflineSelfTest(*this));
          debugPrint("EOST time is %d minutes\n", static_cast<int>(d.extendedTime));
          // Either time is enough to set ataSelfTest. With a conveyance time alone the SMART
          // status row is still offered, but the self-test rows are not, since they also need an
          // extended time.
          if (d.extendedTime) d.ataSelfTest = true;
          debugPrint("\nHello from ScsiDisk::ToXml::DoesSatahddSupportConveyanceOfflineSelfTest()\n");
          d.conveyanceTime = static_cast<std::uint32_t>(ataio::DoesSatahddSupportConveyanceOfflineSelfTest(*this));
          debugPrint("COST time is %d minutes\n", static_cast<int>(d.conveyanceTime));
          if (d.conveyanceTime) d.ataSelfTest = true;
        } else if (IsExtendedOfflineSelfTestSupported()) {
          debugPrint("\nHello from ScsiDisk::ToXml::GetExtendedOfflineSelfTestTime()\n");
          d.extendedTime = GetExtendedOfflineSelfTestTime();
          // The SMART page is looked for only after a nonzero extended time, so scsiSmart implies
          // that a self test can be timed.
          if (d.extendedTime) {
            SmartErrorTest probe(this);
            d.scsiSmart = probe.IsSmartPageReported();
          }
        }
        std::string eost = d.extendedTime
                               ? tr("expected test time in minutes:") + formatString(" %u", d.extendedTime)
                               : tr("Not Supported");
        debugPrint("ScsiDisk::ToXml-Adding EOSTInfo property (%s)\n", eost.c_str());
        addProperty(element, "EOSTinfo", tr("Extended Offline SelfTest"), eost, 3);
      }
      // A disk without a driver of its own has no name to be shown free by.
      if (ScsiDriver* driver = GetDriver()) {
        const platform::StorageAddress at{GetBusID(), GetDevID(), GetLun()};
        d.inUse = ataio::isDriveInUse(driver->GetDevicePath(), &at);
      }
      if (interfaceIndex >= 0) {
        InterfaceDescriptor link(interfaceName, interfaceIndex, "child", "Physical Drive", "Single Physical Disk Drive");
        element.addChild(link.ToXml());
      }
    } catch (...) {
    }
  }
  debugPrint(" isInUse=%d, EOSTTime=%d\n\n", d.inUse ? 1 : 0, static_cast<int>(d.extendedTime));
  // A fixed disk that is not ready keeps the properties written so far and gets no tests. A disk
  // known as removable is not asked, since its medium may simply be absent; its tests are marked
  // below instead.
  if (!catalogRequested && !d.removable && !IsUnitReady()) {
    debugPrint("Bye from ScsiDisk::ToXml()\n\n");
    return;
  }
  const bool id = !catalogRequested;
  const bool factory = dvmIsFactory() != 0;
  std::vector<StorageTestRow> testRows;
  // Rows are kept in the order of these calls, which becomes their order in the page. In the
  // conditions, !id stands for the catalog, which takes nearly every row whatever the decisions
  // say.
  auto offer = [&](bool when, StorageTestRow testRow) {
    if (when) testRows.push_back(std::move(testRow));
  };
  offer(true, namedRow("ScsiHddLedBlinkTest", "scsiledblinkTest"));
  offer(true, accessRow("SeqReadTest", "SEQUENTIAL", "READ", "Sequential Read Test",
                         "Read each block in the requested range in sequential order"));
  offer(true, accessRow("RandReadTest", "RANDOM", "READ", "Random Read Test",
                         "Read random blocks from the requested range"));
  offer(true, accessRow("BflyReadTest", "BUTTERFLY", "READ", "Butterfly Read Test",
                         "Read each block in the requested range, alternating between high and low block addresses"));
  offer(!id || (factory && !d.removable), namedRow("GrownDefectsTest", "GrownDefectsTest"));
  // Captioning may have set ataDrive from the model or controller, so an IDERAID disk is left out
  // here even when IsSataDrive says no.
  offer(!id || (!d.removable && !ataDrive && d.extendedTime), namedRow("ScsiDfltSelfTest", ""));
  offer(!id || d.scsiSmart, namedRow("SmartErrorTest", ""));
  // The one row that a catalog leaves out, as it requires id.
  offer(id && d.sata && d.ataSelfTest, namedRow("SataSmartErrTest", "idesmarterrtest", "IDE SMART Status Check",
                                                 "Checks the SMART status of hard drives"));
  if (factory)
    addProperty(element, "scsismartsuprtd", tr("SCSI SMART Status Log"),
                d.scsiSmart ? tr("Supported") : tr("Not Supported"), 3);
  bool ataSelf = d.sata && d.ataSelfTest;
  if (id && d.extendedTime == 0) {
    debugPrint("ScsiDisk::ToXml-catalogRequested := false, EOSTTime := 0\n");
  } else {
    // On a live page at most one group applies. A SAS disk with time 40 and a SMART page gets SOST
    // and EOST; a SATA disk with time 90 gets the ATA rows; a SAS disk with a time but no SMART
    // page gets neither.
    bool scsiSelf = !id || (!ataSelf && d.scsiSmart);
    bool ataRows = !id || ataSelf;
    if (scsiSelf) debugPrint("Adding scsiSOSTTest (%s) and scsiEOSTTest (%s)\n", "SOST", "EOST");
    offer(scsiSelf, namedRow("scsiSOSTTest", "SOST"));
    offer(scsiSelf, namedRow("scsiEOSTTest", "EOST"));
    if (ataRows) debugPrint("Adding SataShortSelfTest (%s)\n", "ideSOST");
    offer(ataRows, namedRow("SataShortSelfTest", "ideSOST", "Short Offline SelfTest", selfTestDescription));
    if (ataRows && (!id || d.conveyanceTime)) debugPrint("Adding sataCOSTTest (%s)\n", "ideCOST");
    offer(ataRows && (!id || d.conveyanceTime),
          namedRow("sataCOSTTest", "ideCOST", "Conveyance Offline SelfTest",
                    "This self-test routine is intended to identify damage incurred during transporting of the device"));
    if (ataRows) debugPrint("Adding SataSelfTest (%s)\n", "ideEOST");
    offer(ataRows, namedRow("SataSelfTest", "ideEOST", "Extended Offline SelfTest", selfTestDescription));
  }
  offer(!id || d.temperature, namedRow("SCSITemperatureTest", "SCSITemperatureTest"));
  offer(!id || !d.inUse, accessRow("SeqRwrcTest", "SEQUENTIAL", "RWRC", "Sequential Save-WRC-Restore Test",
                                    "Perform a Save-Write-Read-Compare-Restore test sequentially on the requested "
                                    "blocks of media"));
  offer(!id || !d.inUse, accessRow("RandRwrcTest", "RANDOM", "RWRC", "Random Save-WRC-Restore Test",
                                    "Perform a Save-Write-Read-Compare-Restore test on random block addresses in the "
                                    "requested range"));
  offer(!id || !d.inUse, namedRow("ScsiFormatTest", ""));
  offer(true, namedRow("BusSpeedTest", "BusSpeedTest"));
  for (const StorageTestRow& testRow : testRows) {
    Test* test = createStorageTest(testRow, this);
    // A row for which no test could be made is passed over, and the others still follow.
    if (!test) continue;
    debugPrint("Add test for [%s]: [%s]\n", GetName().c_str(), test->GetName().c_str());
    // Has to come before the test is written into the page, where the mark appears as
    // requiresMedia.
    if (id && d.removable) test->SetRequiresMedia(true);
    AddTestWithXml(test, element);
  }
  debugPrint("Bye from ScsiDisk::ToXml()\n\n");
}
