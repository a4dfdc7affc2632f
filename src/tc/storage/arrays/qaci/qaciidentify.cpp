// The QACI controllers' discovery and identification report.
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <iterator>
#include <map>
#include <memory>
#include <set>

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/arrays/laci_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/run/test.h"
#include "tc/storage/arrays/logicalvolume.h"
#include "tc/storage/arrays/qaci/nvrampart.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/vknvramparser.h"
#include "tc/storage/arrays/raidarray.h"
#include "tc/storage/arrays/sataraiddisk.h"
#include "tc/storage/backplanes/backplane.h"
#include "tc/storage/component/storageswitches.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/enclosures/qacibackplane.h"
#include "tc/storage/tapes/scsitape.h"
#include "tc/storage/tests/arrays/rediscovercontroller.h"
#include "tc/storage/tests/enclosures/fantests.h"
#include "tc/storage/tests/enclosures/sesledtests.h"
#include "tc/storage/tests/enclosures/storageconfig.h"
#include "vm/hardware/dvm.h"

// Finds the QACI controllers on the driver's port list, the volumes, drives, tapes and backplanes
// behind them, and writes their identification into XML. IdentifyAll creates and registers the
// controllers first, then takes each active one through external controllers, logical volumes,
// physical devices, publishing and, in factory mode, enclosures. External controllers must come
// first because the volume and drive passes pick their owner from that list, and publishing must
// follow both because it reports the arrays they filled. Devices are handed to a callback that
// returns false when it has refused and deleted one, so a refused pointer must not be used again.
// DoID fills in a controller's own element, and this counter numbers the external ones.
std::uint32_t QaciDevice::externalControllerCounter = 0;

namespace {

// Text that does not start with a number gives 0 through atoi, so such a property compares equal
// to bus, device or function 0.
int propertyNumber(const XmlObject& element, const char* name) {
  return std::atoi(getPropertyValue(element, name).c_str());
}

void addError(XmlObject& xml, const ZunError& error) { xml.addChild(XmlObject(error.toString())); }

// The slot a controller on this PCI bus is reported in, from storageconfig.xml; false for none.
bool slotOverride(std::uint8_t bus, std::uint8_t& slot) {
  XmlObject config;
  // The slot is written only on the path that returns true, so after a false the caller keeps the
  // slot it already had.
  if (!loadIdentificationList(storageconfig::GetFileName(), config)) return false;
  debugPrint("file loaded\n");
  if (config.getName() != "storageConfig") return false;
  debugPrint("storageconfig::titleTag found\n");
  const XmlObject* overrides = config.selectNode("slotOverride");
  if (!overrides) return false;
  debugPrint("storageconfig::slotOverride found\n");
  debugPrint("controller bus =%d\n", bus);
  for (const XmlObject& controller : overrides->getChildren()) {
    if (controller.getName() != "controller") continue;
    const int configured = std::atoi(controller.getAttribute("bus").c_str());
    debugPrint("configfile bus =%d\n", configured);
    // The first controller element with this bus wins; later ones for the same bus are not looked
    // at.
    if (configured != bus) continue;
    debugPrint("device bus matched with the configuration file\n");
    slot = static_cast<std::uint8_t>(std::atoi(controller.getAttribute("slot").c_str()));
    return true;
  }
  return false;
}

}  // namespace

// With catalogOnly the inquiry, PCI and caption parts are skipped, the world wide name is still
// tried, and the tests are added for whatever subsystem this is. Without it, tests need factory
// mode and one of the subsystem families listed at the end.
void QaciDevice::DoID(XmlObject& element, bool catalogOnly) {
  debugPrint("ID of Qaci Device\n");
  if (!catalogOnly && driverAttached) {
    Inquiry(0, nullptr, 0);
    LaciID(element, false);
  }
  if (!catalogOnly) {
    const XmlObject summary = g_pciSummary;
    for (const XmlObject& child : summary.getChildren()) {
      // Bus, device and function must all match. When no child does, pciElement and the slot keep
      // their earlier values, and the properties copied below come from that earlier element.
      if (propertyNumber(child, "bus") != GetPciBus() || propertyNumber(child, "device") != GetPciDevice() ||
          propertyNumber(child, "function") != GetPciFunction())
        continue;
      pciElement = child;
      SetPciSlot(static_cast<std::uint8_t>(propertyNumber(child, "slotNumber")));
      debugPrint("Found match %d, %d, %d\n", GetPciBus(), GetPciDevice(), GetPciFunction());
      debugPrint("Assigning pQaci->PciSlot = %d in DoID\n", GetPciSlot());
      break;
    }
    // Each property is taken by value, so the filter flag is set on the copy that goes into the
    // report and not on pciElement. The bus property is left out because a controller without a
    // parent adds its own further down.
    for (XmlObject property : pciElement.getChildren()) {
      if (property.getName() != "property" || property.getAttribute("name") == "bus") continue;
      property.setFilterFlag(3);
      element.addChild(property);
    }
    const std::string model = driverAttached ? GetModel() : LaciDevice::GetModel();
    if (!parentController) {
      std::uint8_t slot = 0;
      // The configured slot replaces the one from the PCI summary, and must do so before slotText
      // is built, since both captions and the PciSlot property use it.
      if (slotOverride(GetPciBus(), slot)) SetPciSlot(slot);
      const std::string slotText = getLocalizedString("Slot") + formatString(" %d", GetPciSlot());
      element.setStringAttribute("caption", getLocalizedString("Array Controller") + ", " + slotText);
      SetCaption(getLocalizedString("Array Controller") + ", " + model + ", " + slotText);
      element.setStringAttribute("description", getLocalizedString(model));
      // The serial number may fill its space without a closing zero, so its length is bounded by
      // the end of the subsystem information.
      const char* serial = reinterpret_cast<const char*>(GetSubsystemInfo() + qaci::serialNumber);
      addProperty(element, "SerialNumber", getLocalizedString("Serial Number"),
                  std::string(serial, strnlen(serial, laci::subsystemInfoSize - qaci::serialNumber)));
      addByteProperty(element, "bus", getLocalizedString("PCI Bus"), GetPciBus(), 3);
      addByteProperty(element, "device", getLocalizedString("PCI Device Number"), GetPciDevice(), 3);
      addByteProperty(element, "PciFunction", getLocalizedString("PCI Function Number"), GetPciFunction(), 3);
      addByteProperty(element, "PciSlot", getLocalizedString("PCI Slot Number"), GetPciSlot());
    } else {
      // The number goes up with each full DoID of an external controller, so identifying the same
      // one again gives it a new caption. IdentifyAll sets the counter back to 0, which makes the
      // first one number 1.
      const std::string caption =
          getLocalizedString("External Array Controller") + formatString(" %u", ++externalControllerCounter);
      element.setStringAttribute("caption", caption);
      SetCaption(caption);
      element.setStringAttribute("description", getLocalizedString(model));
      // This is the parent's caption as it stands now, so the parent has to be identified before
      // its external controllers.
      addProperty(element, "Controller", getLocalizedString("Controller"), parentController->GetCaption());
      addIntProperty(element, "PciSlot", getLocalizedString("Slot"), GetPciSlot());
    }
  }
  // Whatever the name reading throws becomes a warning property, so a controller with an
  // unreadable name still gets its tests below.
  try {
    AddWWName(element, dvmIsFactory() == 1);
    debugPrint("After QaciDevice::AddWWName(xoDevice);\n");
  } catch (...) {
    addIntProperty(element, "ProblemInID1", getLocalizedString("WARNING I HAD A Result Host ID PROBLEM"), 0);
    debugPrint("<<<<<<<!!!!!WARNING I HAD AN ID PROBLEM!!!!!!>>>>>>\n");
  }
  const bool family = IsSubsystem4090To409F() || IsSubsystem3225() || IsKnownSubsystem() || IsSpecialSubsystem() ||
                      IsSubsystem3240To324A();
  if (catalogOnly || (dvmIsFactory() && family)) {
    if (!catalogOnly) AddFactoryProperties(element);
    AddTests(element, catalogOnly);
  }
}

// ---- world wide names ----

namespace {

// The pointer must have 8 readable bytes; the result is 16 upper-case digits, two for each byte
// with leading zeros kept.
std::string hexName(const std::uint8_t* name) {
  std::string text;
  for (int i = 0; i < 8; ++i) text += formatString("%02X", name[i]);
  return text;
}

// Reads 16 bytes, twice the length of a name, so the caller's pointer needs that many readable
// bytes behind it.
void debugFirstBytes(const char* label, const std::uint8_t* b) {
  std::string line = label;
  for (int i = 0; i < 16; ++i) line += formatString(i ? " %02x" : "%02x", b[i]);
  debugPrint("%s\n", line.c_str());
}

// The last four hexadecimal digits of a name, 0 for a text of four digits or fewer.
long lastFourDigits(const std::string& text) {
  if (text.size() <= 4) return 0;
  // A text ending in 1A2F gives 0x1A2F, which is 6703.
  return std::strtol(text.substr(text.size() - 4).c_str(), nullptr, 16);
}

// With blocks the text must not be empty, because the last digit is taken at size minus one. Both
// callers pass the 16 digits of hexName, so the block is the first 8 digits and the last digit is
// the sixteenth.
XmlObject* addNameProperty(XmlObject& parent, const char* name, const char* caption, const std::string& text,
                           bool withBlocks) {
  XmlObject* property = addProperty(parent, name, getLocalizedString(caption), text);
  if (withBlocks && property) {
    property->setStringAttribute("WWNameBlock", text.substr(0, 8));
    property->setStringAttribute("WWNameLastDigit", text.substr(text.size() - 1));
  }
  return property;
}

}  // namespace

// The subsystem family decides where the name is read: a fixed offset in the bootstrap NVRAM, the
// subsystem information already in memory, or a tagged record in a 256-byte area. The name pointer
// stays null unless that source gave a full 8-byte name, and then no WWName property is added.
void QaciDevice::AddWWName(XmlObject& parent, bool withBlocks) {
  if (!IsSubsystem3240To324A() && !IsKnownSubsystem() && !IsSubsystem3225() && !IsSpecialSubsystem() &&
      !IsSubsystem3350To3355())
    return;
  std::uint8_t buffer[1024] = {};
  const std::uint8_t* name = nullptr;
  // A read that failed gives no name: its zeros are no reading.
  auto readArea = [this, &buffer](std::uint8_t code, std::uint16_t capacity) {
    NvramPart part(this, code);
    std::uint16_t length = capacity;
    const bool read = part.ReadNVRAM(buffer, length);
    debugPrint("After read controller WWID\n");
    // A failed read counts as length 0, which fails each of the length tests below.
    return read ? length : std::uint16_t{0};
  };
  if (IsSubsystem3240To324A()) {
    // 264 is the offset 256 plus the 8 bytes of the name, so a shorter read cannot pass off the
    // buffer's zeros as a name. The 40 in the next case is 32 plus 8 in the same way.
    if (readArea(NvramPart::bootstrapNvram, 1024) >= 264) name = buffer + 256;
  } else if (IsKnownSubsystem()) {
    if (readArea(NvramPart::bootstrapNvram, 256) >= 40) name = buffer + 32;
  } else if (IsSubsystem3350To3355()) {
    name = GetSubsystemInfo() + qaci::worldWideName;
  } else {
    bool read = false;
    // Both ways fill the same 256 bytes for the parser; read becomes true only when the I2C call
    // returns 0 or the NVRAM read gives exactly 256 bytes.
    if (IsSubsystem3225())
      read = ReadWriteI2CDevice(NvramPart::i2cRead, 0xA1, buffer, 256, 0) == 0;
    else
      read = readArea(NvramPart::mfgNvram, 256) == 256;
    VKNvramParser parser(buffer, 256);
    std::uint8_t record[256] = {};
    std::uint16_t length = sizeof record;
    if (read && parser.GetTagData(1, VKNvramParser::subtagTag, VKNvramParser::worldWideNameSubtag, record, length, 0) &&
        length >= 8) {
      debugPrint("QaciDevice::AddWWName Found WW Name\n");
      // The record array ends with this block while the name is used after it, so the record is
      // copied into the outer buffer before name points there.
      std::memcpy(buffer, record, sizeof record);
      name = buffer;
    }
  }
  // Stays empty when no name was found; the expander comparison at the end then counts the
  // controller's digits as 0.
  std::string controllerText;
  if (name) {
    debugFirstBytes("Controller WWID = ", name);
    controllerText = hexName(name);
    SetWWName(controllerText);
    addNameProperty(parent, "WWName", "World Wide Name", controllerText, withBlocks);
    debugPrint("WWNameXml added to xoDevice\n");
  } else {
    debugPrint("Did not find WWID\n");
  }
  if (!IsSubsystem3223()) return;
  debugPrint("calling read expander WWID\n");
  std::uint8_t expander[256] = {};
  const std::uint8_t cdb[10] = {0x26, 0, 0, 0, 0, 0, 0x42, 0, qaci::expanderWorldWideName, 0};
  SendScsi(cdb, sizeof cdb, expander, sizeof expander, dataIn);
  debugPrint("After read expander WWID\n");
  debugFirstBytes("Expander WWID = ", expander);
  const std::string expanderText = hexName(expander);
  XmlObject* property = addNameProperty(parent, "expWWName", "Expander World Wide Name", expanderText, withBlocks);
  if (withBlocks && property) {
    // The subtraction is signed and then shown as 32 bits: controller digits 1A30 against expander
    // digits 1A2F give 00000001, and the other way round gives FFFFFFFF.
    const auto difference =
        static_cast<std::uint32_t>(lastFourDigits(controllerText) - lastFourDigits(expanderText));
    property->setStringAttribute("wwNameDifference", formatString("%08X", difference));
  }
}

// ---- discovery ----

void QaciDevice::DiscoverExternalControllers() {
  debugPrint("Hello  from QaciDevice::DiscoverExternalControllers()\n");
  // Refills the member buffer that DiscoverPhysical reads again later, so pointers into it are
  // good only until the next report.
  ReportPhysicalLuns(physicalLuns, physicalLunCount);
  for (std::uint32_t i = 0; i < physicalLunCount; ++i) {
    // The list has an 8-byte header followed by 8-byte addresses, so entry 2 starts at byte 24. An
    // address of all zeros ends the walk even when the count promises more.
    const std::uint8_t* entry = physicalLuns + 8 + 8 * i;
    if (!HasNonZeroByte(entry, 8)) break;
    const std::string name =
        GetName() + formatString("d%x%x", platform::readLe32(entry), platform::readLe32(entry + 4));
    try {
      std::uint8_t inquiry[512] = {};
      const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 0xF0, 0};
      SendQaciCommand(entry, cdb, sizeof cdb, inquiry, sizeof inquiry, dataIn);
      // The low five bits of the first inquiry byte are the SCSI device type, and 0x0C is a
      // storage array controller. The upper three bits are the qualifier and are masked off.
      if ((inquiry[0] & 0x1F) != 0x0C) continue;
      auto* external = new QaciDevice(name, this, entry);
      // Puts a closing zero at the end of the buffer, so the text search from byte 10 cannot run
      // past it. The search sees text only up to the first zero byte.
      inquiry[sizeof inquiry - 1] = 0;
      if (std::string(reinterpret_cast<const char*>(inquiry + 10)).find("SATA BULK") != std::string::npos)
        external->SetSataBulk(true);
      // The new controller is not in the device set yet; PublishDevices hands it over and drops it
      // from this list if it is refused.
      externalControllers.push_back(external);
    } catch (const ZunError&) {
      // This entry is skipped; the next one follows.
    }
  }
  debugPrint("Goodby from QaciDevice::DiscoverExternalControllers()\n");
}

namespace {
// The owner of what follows a storage-array controller entry: its first active external controller.
QaciDevice* activeExternal(const std::list<QaciDevice*>& externals, QaciDevice* fallback) {
  for (QaciDevice* external : externals)
    if (external->IsActiveController()) return external;
  return fallback;
}

// One disk as the first pass of DiscoverPhysical found it, kept until the second pass creates the
// drive.
struct BayRecord {
  std::uint16_t bus = 0;
  std::uint16_t target = 0;
  std::string classWord;
  // Points into physicalLuns and is no copy, so that buffer must not be refilled between the two
  // passes.
  const std::uint8_t* address = nullptr;
  std::uint16_t devType = 0;
  std::uint16_t inquiry56 = 0;
};

ZunError unknownTypeError(unsigned type, const std::string& what) {
  return ZunError("Device reported problem", getLocalizedString("Unknown device type") + formatString(" (%xh) : ", type) + what, "");
}

// The first attached phy from the drive's number on gives the drive its negotiated rate.
void giveLinkRate(QaciDevice& owner, RaidDisk& drive, std::int32_t counter) {
  // 2052 bytes are a 4-byte header and 32 entries of 64 bytes.
  std::vector<std::uint8_t> phys(2052, 0);
  if (!owner.GetCsmiPhyInfo(phys.data())) return;
  // 32 entries fit the buffer: a larger count is not read past it.
  const unsigned count = std::min<unsigned>(phys[0], (2052 - 4) / 64);
  // The drive number counts from 1 and the entries from 0: drive 3 starts at entry 2, and if byte
  // 36 there is 0 it takes the rate of the next entry where that byte is set. When none is left
  // the drive's rate is not touched.
  for (unsigned k = counter > 0 ? static_cast<unsigned>(counter - 1) : 0; k < count; ++k) {
    const std::uint8_t* entry = phys.data() + 4 + 64 * k;
    if (entry[36] == 0) continue;
    drive.SetLinkRate(entry[29]);
    return;
  }
}
}  // namespace

// Creates a volume for each reported logical address and lists it with the array of its owner. A
// volume that throws is logged and skipped, and the walk goes on with the next entry.
void QaciDevice::DiscoverLogical(const AddToDeviceSet& devices) {
  debugPrint("Hello  from QaciDevice::DiscoverLogical()\n");
  std::uint32_t count = 0;
  ReportLogicalLuns(logicalLuns, count);
  std::uint32_t i = 0;
  for (; i < count; ++i) {
    const std::uint8_t* entry = logicalLuns + 8 + 8 * i;
    if (!HasNonZeroByte(entry, 8)) break;
    const std::uint32_t word = platform::readLe32(entry);
    // The top two bits must be 01, and the first entry with others ends the walk instead of being
    // skipped.
    if ((word >> 30) != 1) break;
    try {
      const std::uint32_t id = word & 0x3FFFFFFF;
      QaciDevice* owner = this;
      // Bits 16 to 29 set mean a volume behind an external controller. For 0x40010002 the id is
      // 0x10002, those bits hold 1, the first active external controller becomes the owner and the
      // volume number is 2. With 0x40000002 the owner stays this controller.
      if (((word >> 16) & 0x3FFF) != 0 && !externalControllers.empty())
        owner = activeExternal(externalControllers, this);
      auto volume = std::make_unique<LogicalVolume>(GetName() + formatString("v%x", id), owner,
                                                    static_cast<std::uint8_t>(id & 0xFF),
                                                    QaciDeviceAddress(entry).data(), false);
      // The volume is still held by the unique_ptr here, so a throw frees it; only a finished
      // volume is released to the set.
      volume->Initialize();
      volume->SetVolumeId(id);
      LogicalVolume* kept = volume.release();
      // Into the set before the array lists it: a refused volume is already deleted.
      if (!devices(kept)) continue;
      owner->AddArrayLogical(kept);
    } catch (const ZunError& error) {
      debugPrint("%s\n", error.text.c_str());
    }
  }
  // Keeps the number of entries walked, which leaves out what followed the ending entry but still
  // counts volumes that failed or were refused.
  logicalLunCount = i;
  debugPrint("Goodby from QaciDevice::DiscoverLogical()\n");
}

// Works in two passes. The first asks each address for its type, publishes tapes and backplanes at
// once and sorts disks into bayMap; the second creates the drives in bay order. The owner starts
// as this controller, may change at an array controller entry, and the second pass uses it as the
// first one left it.
void QaciDevice::DiscoverPhysical(XmlObject& xml, const AddToDeviceSet& devices) {
  debugPrint("Hello  from QaciDevice::DiscoverPhysical()\n");
  ReportPhysicalLuns(physicalLuns, physicalLunCount);
  QaciDevice* owner = this;
  std::map<std::uint8_t, BayRecord> bayMap;
  unsigned maxBay = 0;
  std::uint32_t i = 0;
  for (; i < physicalLunCount; ++i) {
    const std::uint8_t* entry = physicalLuns + 8 + 8 * i;
    if (!HasNonZeroByte(entry, 8)) break;
    const std::uint16_t bus = QaciAddressBus(entry);
    const std::uint16_t target = QaciAddressTarget(entry);
    const std::string name =
        GetName() + formatString("d%x%x", platform::readLe32(entry), platform::readLe32(entry + 4));
    debugPrint("LUN = %02X %02X %02X %02X %02X %02X %02X %02X\n", entry[0], entry[1], entry[2], entry[3], entry[4],
               entry[5], entry[6], entry[7]);
    debugPrint("Bus=%04X DevID=%04X\n", bus, target);
    try {
      std::uint8_t inquiry[512];
      // The fill decides what unanswered bytes mean: an untouched first byte gives 0xEE & 0x1F =
      // 0x0E, which is handled as a disk, and an untouched byte 56 is non-zero, which selects the
      // SCSI tape class.
      std::memset(inquiry, 0xEE, sizeof inquiry);
      std::uint16_t devType = 0;
      const auto b = static_cast<std::uint8_t>(bus);
      const auto t = static_cast<std::uint8_t>(target);
      if (owner != this && !owner->IsNotYBX2000s()) {
        std::vector<std::uint8_t> reply(laci::physicalDriveSize);
        owner->SendIdPhysical(reply.data(), b, t);
        // This way has no inquiry data, so the drive's own configuration stands in for the type: 1
        // or 2 becomes disk type 0, and other values become 0xFFFF, which ends in the unknown type
        // error below.
        devType = (reply[laci::physicalDeviceType] == 1 || reply[laci::physicalDeviceType] == 2) ? 0 : 0xFFFF;
        debugPrint("--> Obtaining laciPhysConfig data via LACI\n");
      } else {
        static const std::uint8_t inquiryCdb[6] = {0x12, 0, 0, 0, 0xF0, 0};
        static const std::uint8_t identifyCdb[12] = {0xC6, 0x01, 0xEC, 0x03, 0x01, 0x01, 0, 0, 0xA0, 0, 0, 0x01};
        if (owner->IsSataBulk())
          owner->SendQaciCommand(entry, identifyCdb, sizeof identifyCdb, inquiry, sizeof inquiry, dataIn);
        else
          owner->SendQaciCommand(entry, inquiryCdb, sizeof inquiryCdb, inquiry, sizeof inquiry, dataIn);
        devType = inquiry[0] & 0x1F;
        debugPrint("--> Obtaining tmpInquiryData data via SCSI\n");
      }
      // A SATA bulk owner was sent the identify command, whose reply does not start with a SCSI
      // device type, so its devices are taken as disks whatever devType says.
      if (devType == 0x00 || devType == 0x0E || owner->IsSataBulk()) {
        debugPrint("Handling devType of SCSI_DISK, SCSI_SIMPLIFIED_DISK or SATA - DevID=%04X\n", target);
        BayRecord record{bus, target, "", entry, devType, inquiry[56]};
        try {
          record.classWord = owner->GetDriveClass(b, t);
        } catch (const ZunError& error) {
          // A failed class query does not lose the drive; it gets the general class for its kind
          // of owner.
          record.classWord = owner->IsSataBulk() ? "sataDisk" : "scsiDisk";
          debugPrint("%s\n", error.text.c_str());
        }
        std::vector<std::uint8_t> config(laci::physicalDriveSize);
        owner->SendIdPhysical(config.data(), b, t);
        debugPrint("QaciDevice::laciPhysConfig.current_temperature = %d\n", config[laci::physicalTemperature]);
        unsigned bay = config[laci::physicalBay];
        maxBay = std::max(maxBay, bay);
        // The step is the highest bay reported so far, so a second box is numbered on from the
        // first: after bays 1 to 4, another bay 1 lands on 5 and another bay 2 on 6. Moved bays do
        // not raise maxBay, and a step of 0 would never leave bay 0, hence the 1.
        const unsigned step = maxBay == 0 ? 1 : maxBay;
        // Every bay the step reaches may be taken: 256 tries, then the drive is skipped.
        unsigned tries = 0;
        // emplace leaves an existing record alone and reports false, so an earlier drive keeps its
        // bay and the later one moves on.
        while (!bayMap.emplace(static_cast<std::uint8_t>(bay), record).second) {
          if (++tries == 256) throw ZunError("Device reported problem", getLocalizedString("No free bay") + " : " + name, "");
          bay = (bay + step) % 256;
        }
        debugPrint("DevID =%04X inserted into bayMap with bayNum %d\n", target, bay);
      } else if (devType == 0x01) {
        debugPrint("Handling devType of SCSI_TAPE - DevID=%04X\n", target);
        const auto address = QaciDeviceAddress(entry);
        auto tape = std::make_unique<ScsiTape>(inquiry[56] != 0 ? "scsiTape" : "sasTape", owner, b, t, 0,
                                               address.data());
        // The report text is taken before the tape goes to the set, because a refused tape is
        // deleted there. If Discover throws, the unique_ptr still frees it.
        const std::string element = tape->Discover(false);
        if (devices(tape.release())) xml.addChild(XmlObject(element));
      } else if (devType == 0x03) {
        debugPrint("Handling devType of SCSI_PROCESSOR - DevID=%04X\n", target);
        if (isSubsystemDisabled("SCSI_Backplanes")) continue;
        const auto address = QaciDeviceAddress(entry);
        auto backplane = std::make_unique<Backplane>("backPlane", owner, b, t, 0, address.data());
        const std::string element = backplane->Discover(false);
        if (devices(backplane.release())) xml.addChild(XmlObject(element));
      } else if (devType == 0x0C) {
        debugPrint("Handling devType of SCSI_ARRAY_CONTROLLER - DevID=%04X\n", target);
        // The entries after this one are queried through the first active external controller, so
        // the order of the reported list matters. Without an active one the owner stays as it is.
        owner = activeExternal(externalControllers, owner);
      } else {
        throw unknownTypeError(devType, name);
      }
    } catch (const ZunError& error) {
      debugPrint("%s\n%s\n", error.caption.c_str(), error.text.c_str());
      // A device the controller lists but that fails its own discovery is named, never left out unsaid.
      addError(xml, ZunError(error.caption,
                             formatString("%s: the device at bus %u, target %u: ", GetName().c_str(), unsigned{bus},
                                          unsigned{target}) +
                                 error.text,
                             ""));
    }
  }
  // The map runs by rising bay, so drive numbers follow the bays and not the order in which the
  // controller listed the drives.
  for (const auto& [bay, record] : bayMap) {
    try {
      // Catches a record that was accepted only because its owner was SATA bulk, when the owner
      // the first pass ended with is not.
      if (record.devType != 0x00 && record.devType != 0x0E && !owner->IsSataBulk())
        throw unknownTypeError(record.devType, record.classWord);
      const auto address = QaciDeviceAddress(record.address);
      const auto b = static_cast<std::uint8_t>(record.bus);
      const auto t = static_cast<std::uint8_t>(record.target);
      std::unique_ptr<RaidDisk> drive;
      if (owner->IsSataBulk()) {
        drive = std::make_unique<SATARaidDisk>(record.classWord, owner, b, t, 0, address.data());
      } else {
        drive = std::make_unique<RaidDisk>(record.classWord, owner, b, t, 0, address.data(), true);
        drive->SetDeviceClass(record.classWord);
      }
      drive->GetPhysicalDriveInfo();
      // The number is taken after the drive information is read, so a drive whose read throws uses
      // up none. A drive the set refuses does.
      drive->SetDriveNumber(++scsiDiskCaptionCounter);
      if (owner->IsSubsystem3225()) giveLinkRate(*owner, *drive, scsiDiskCaptionCounter);
      RaidDisk* kept = drive.release();
      // Into the set before the array lists it: a refused drive is already deleted.
      if (!devices(kept)) continue;
      // The drive is listed both with the array side and with the controller's own drives;
      // PublishDevices uses the second list for those that no array holds.
      owner->AddArrayPhysical(kept);
      owner->AddPhysicalDrive(kept);
    } catch (const ZunError& error) {
      debugPrint("%s\n%s\n", error.caption.c_str(), error.text.c_str());
    }
  }
  physicalLunCount = i;
  debugPrint("Goodby from QaciDevice::DiscoverPhysical()\n");
}

// Returns false only when the set refused this controller, which is then deleted; the caller must
// drop its pointer, as the loop over the external controllers does.
bool QaciDevice::PublishDevices(XmlObject& xml, const AddToDeviceSet& devices) {
  // A controller the set refused is gone: nothing of it is published.
  if (!devices(this)) return false;
  xml.addChild(XmlObject(Discover(false)));
  std::set<const Device*> inArrays;
  for (RaidArray* array : GetArrays()) {
    for (Device* volume : array->GetLogicalVolumes()) {
      xml.addChild(XmlObject(volume->Discover(false)));
      // DiscoverLogical already gave this volume to the set, so the callback has to accept a
      // repeated device without inserting it again, as insertOnce in IdentifyAll does.
      devices(volume);
    }
    for (Device* drive : array->GetPhysicalDrives()) {
      xml.addChild(XmlObject(drive->Discover(false)));
      inArrays.insert(drive);
    }
  }
  for (ScsiDevice* drive : GetPhysicalDrives()) {
    // Drives that belong to an array were written with it above, so only the rest are published
    // here.
    if (inArrays.count(drive)) continue;
    xml.addChild(XmlObject(drive->Discover(false)));
    devices(drive);
  }
  // External controllers publish themselves the same way, one level down. A refused one is only
  // erased from the list, since the set has already deleted it, and erase gives the next position.
  for (auto it = externalControllers.begin(); it != externalControllers.end();)
    it = (*it)->PublishDevices(xml, devices) ? std::next(it) : externalControllers.erase(it);
  return true;
}

void QaciDevice::DiscoverEnclosures(XmlObject& xml, const AddToDeviceSet& devices) {
  debugPrint("Hello  from QaciDevice::DiscoverEnclosures()\n");
  if (!IsKnownSubsystem() && !IsSubsystem3240To324A()) return;
  SESDiagApi api(this);
  api.EnumerateEnclosures();
  const std::uint16_t count = api.GetEnclosureCount();
  debugPrint("after sesDiagApi.IDEnclosures(), Found %d external enclosures\n", int{count});
  std::uint8_t inquiry[ScsiDevice::inquirySize] = {};
  int n = 0;
  for (std::uint16_t i = 0; i < count; ++i) {
    debugPrint("Calling inquiry for enclosure # %d\n", int{i});
    if (!api.InquiryByIndex(i, inquiry, sizeof inquiry)) continue;
    // The product text starts at byte 16 of the inquiry data and may lack a closing zero, so its
    // length is bounded by the end of the buffer.
    const char* product = reinterpret_cast<const char*>(inquiry + 16);
    if (!QaciBackPlane::IsBackplaneProductListed(std::string(product, strnlen(product, sizeof inquiry - 16)))) continue;
    // The name counts published backplanes and the enclosure index counts reported ones: if the
    // second of three is not listed, the others are named 0 and 1 but keep indexes 0 and 2.
    auto* backplane = new QaciBackPlane(formatString("%s%d", "qaciBackPlane", n), this, 0, 0, 0, nullptr);
    backplane->SetSesApi(api);
    backplane->SetInquiryData(inquiry, sizeof inquiry);
    backplane->SetEnclosureIndex(i);
    const std::string element = backplane->Discover(false);
    if (!devices(backplane)) continue;
    xml.addChild(XmlObject(element));
    ++n;
  }
}

// Registers all controllers before discovering behind the first, so qaciList also holds inactive
// ones, which get no discovery here. The list is emptied first and its pointers belong to the
// device set.
void QaciDevice::IdentifyAll(XmlObject& xml, const AddToDeviceSet& devices, std::vector<Device*>& qaciList) {
  const std::uint16_t* ports = QaciDriver::GetControllerList();
  qaciList.clear();
  externalControllerCounter = 0;
  // The set deletes a device it is given twice (by name): each one goes in once, and a refused one is
  // forgotten at once.
  std::set<const Device*> inserted;
  auto insertOnce = [&devices, &inserted](Device* device) {
    // True means the device is in the set, whether from this call or an earlier one. Devices are
    // told apart by address, and a refused one's address may be reused by the next new device, so
    // it must not be remembered.
    if (inserted.count(device)) return true;
    if (!devices(device)) return false;
    inserted.insert(device);
    return true;
  };
  std::vector<QaciDevice*> controllers;
  // The list ends at the first 0xFFFF or at its full size. A port whose controller cannot be
  // created is reported, and the next port is tried.
  for (std::size_t i = 0; i < arraychannel::controllerListSize && ports[i] != 0xFFFF; ++i) {
    try {
      auto* controller = new QaciDevice(ports[i], formatString("QACI%u", ports[i]));
      if (!insertOnce(controller)) continue;
      qaciList.push_back(controller);
      controllers.push_back(controller);
    } catch (const ZunError& error) {
      addError(xml, error);
    }
  }
  for (QaciDevice* controller : controllers) {
    if (!controller->IsActiveController()) continue;
    // Only while no run holds the controller: a live rediscovery's pause, a live LED test's LEDs, a live
    // fan speed test's full speed are its own.
    DeviceHold hold;
    // The hold is declared in the loop body and so lasts through this controller's discovery. When
    // it cannot be taken only the put-backs are left out; discovery still runs.
    if (TakeDeviceUnits(hold, {controller})) {
      // A put-back that fails, however it fails, leaves its note for the next identification and is no
      // fault of this one.
      const std::pair<const char*, void (*)(QaciDevice&)> putBacks[] = {
          {"the pause", [](QaciDevice& c) { ReDiscoverController::ResumeLeftPause(c); }},
          {"the LEDs", SesEnclosureTest::PutBackLeftLeds},
          {"the fan speeds", SESFanSpeedTest::PutBackLeftSpeeds}};
      for (const auto& [what, putBack] : putBacks) {
        // Each put-back has its own try, so a pause that cannot be lifted does not keep the LEDs
        // and fans from being put back.
        try {
          putBack(*controller);
        } catch (const ZunError& error) {
          debugPrint("%s: %s a killed run left stay: %s\n", controller->GetName().c_str(), what, error.text.c_str());
        } catch (const std::exception& error) {
          debugPrint("%s: %s a killed run left stay: %s\n", controller->GetName().c_str(), what, error.what());
        }
      }
    }
    // An error that leaves one of these steps skips the rest for this controller: if the volume
    // list cannot be read, its drives are neither discovered nor published. The error goes into
    // the report and the next controller follows.
    try {
      controller->DiscoverExternalControllers();
      controller->DiscoverLogical(insertOnce);
      controller->DiscoverPhysical(xml, insertOnce);
      controller->PublishDevices(xml, insertOnce);
      if (!isSubsystemDisabled("QACI_Enclosures") && dvmIsFactory()) controller->DiscoverEnclosures(xml, insertOnce);
    } catch (const ZunError& error) {
      addError(xml, error);
    }
  }
}
