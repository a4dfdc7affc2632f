// The LACI controllers' discovery (controllers, their volumes, the devices on their buses, the arrays
// that tie them) and the controller's identification report.
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <vector>

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "tc/framework/run/test.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/arrays/laci/laciinfopages.h"
#include "tc/storage/arrays/logicalvolume.h"
#include "tc/storage/arrays/raidarray.h"
#include "tc/storage/arrays/raiddisk.h"
#include "tc/storage/ata/atacontrollerdiscovery.h"
#include "tc/storage/backplanes/backplane.h"
#include "tc/storage/component/storagecounters.h"
#include "tc/storage/component/storageswitches.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/tapes/scsitape.h"
#include "tc/storage/tests/arrays/faulttolerancetest.h"
#include "tc/storage/tests/arrays/raidscsitest.h"
#include "tc/storage/tests/storagetests.h"
#include "tc/storage/waitingsteps.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/pciboards.h"

namespace {

std::string tr(const char* key) { return getLocalizedString(key); }

void addError(XmlObject& xml, const ZunError& error) { xml.addChild(XmlObject(error.toString())); }

void appendChildren(XmlObject& to, const XmlObject& from) {
  for (const XmlObject& child : from.getChildren()) to.addChild(child);
}

const char* const arrayCaption = "RAID Array";
const char* const arrayDescription = "RAID storage array composed of one or more physical disk drives";

// A map bit; a bit past the map's bytes is not set.
bool mapBit(const std::uint8_t* map, std::size_t size, unsigned bit) {
  return bit / 8 < size && (map[bit / 8] >> (bit % 8) & 1) != 0;
}

// A fixed-width text field with its trailing blanks removed (and anything after a NUL).
std::string fixedFieldText(const std::uint8_t* field, std::size_t width) {
  const char* text = reinterpret_cast<const char*>(field);
  std::string value(text, strnlen(text, width));
  value.erase(value.find_last_not_of(' ') + 1);
  return value;
}

void offerTest(Device& device, XmlObject& element, const char* className, const char* name) {
  if (Test* test = createStorageTest({className, name, "", "", "", "", 0}, &device)) {
    device.AddTest(test);
    element.addChild(XmlObject(test->ToXml()));
  }
}

}  // namespace

// ---- discovery ----

void LaciDevice::IdentifyPhysical(const AddToDeviceSet& devices, XmlObject* parent) {
  debugPrint("Hello  from LaciDevice::IdentifyPhysical()\n");
  const std::uint16_t* ports = LaciDriver::GetControllerList();
  for (std::size_t i = 0; i < arraychannel::controllerListSize && ports[i] != 0xFFFF; ++i) {
    try {
      auto* controller = new LaciDevice(ports[i], formatString("LACI%d", ports[i]), true);
      // A controller the set refused is gone (deleted by the set): nothing of it is published.
      if (!devices(controller)) continue;
      // Its drives are discovered before its own report: they must find it already named.
      controller->SetRevision(controller->FirmwareRevisionText());
      controller->SetCaption(controller->SlotCaption());
      // Only while no run holds the controller: a live run's volume is its own, and a killed run's
      // hold went with its host.
      DeviceHold hold;
      if (TakeDeviceUnits(hold, {controller})) {
        try {
          if (FaultToleranceTest::TakeBackLeftVolume(*controller)) controller->IdentifyController(controller->IdControllerData());
        } catch (const ZunError& error) {
          debugPrint("%s: the test volume a killed run left stays: %s\n", controller->GetName().c_str(), error.text.c_str());
        }
      }
      XmlObject collector;
      collector.setName("collector");
      controller->IdentifyLogical(devices, &collector);
      controller->IdentifyPhysicalDrives(devices, &collector);
      if (parent) {
        parent->addChild(XmlObject(controller->Discover(false)));
        appendChildren(*parent, collector);
      }
    } catch (const ZunError& error) {
      if (parent) addError(*parent, error);
    }
  }
  debugPrint("Goodby from LaciDevice::IdentifyPhysical()\n");
}

void LaciDevice::IdentifyLogical(const AddToDeviceSet& devices, XmlObject* collector) {
  debugPrint("Hello  from LaciDevice::IdentifyLogical()\n");
  const unsigned count = idController[laci::configLogicalDrive];
  for (unsigned i = 0; i < count; ++i) {
    try {
      auto volume = std::make_unique<LogicalVolume>(GetName() + formatString("v%u", i), this,
                                                    static_cast<std::uint8_t>(i), nullptr, false);
      volume->Initialize();
      volume->SetVolumeId(i);
      LogicalVolume* kept = volume.release();
      // Into the set before the array lists it: a refused volume is already deleted.
      if (!devices(kept)) continue;
      AddArrayLogical(kept);
      if (collector) collector->addChild(XmlObject(kept->Discover(false)));
    } catch (const ZunError&) {
      throw;
    } catch (const std::exception& error) {
      if (collector) {
        XmlObject exception;
        exception.setName("Exception");
        exception.setText(error.what());
        collector->addChild(exception);
      }
    }
  }
  debugPrint("Goodby from LaciDevice::IdentifyLogical()\n");
}

void LaciDevice::IdentifyPhysicalDrives(const AddToDeviceSet& devices, XmlObject* collector) {
  debugPrint("Hello  from LaciDevice::IdentifyPhysical()\n");
  const bool big = (idController[laci::controllerFlags] & laci::bigMapsInUse) != 0;
  const std::uint8_t* present = idController + (big ? laci::bigDriveBitMap : laci::drivePresentBitMap);
  const std::uint8_t* second = idController + (big ? laci::bigNonDiskMap : laci::nonDiskMap);
  const std::size_t mapSize = big ? laci::bigMapSize : 4;
  if (!big) idController[laci::drivesPerScsiBus] = 7;
  const unsigned chips = idController[laci::scsiChipCount];
  const unsigned perBus = idController[laci::drivesPerScsiBus];
  // Positions past the map's bits are never reported present: a reply that names more of them than its
  // map holds is damaged, and the identification says so rather than showing a controller without drives.
  const unsigned mapPositions = static_cast<unsigned>(mapSize * 8);
  if (collector && chips * perBus > mapPositions)
    addError(*collector, ZunError("Damaged controller data",
                                  formatString("%s: the identify reply names %u buses of %u drives, %u positions, more "
                                               "than the %u of its drive map",
                                               GetName().c_str(), chips, perBus, chips * perBus, mapPositions),
                                  ""));
  for (unsigned bus = 0; bus < chips; ++bus) {
    for (unsigned target = 0; target < perBus; ++target) {
      const auto b = static_cast<std::uint8_t>(bus);
      const auto t = static_cast<std::uint8_t>(target);
      const unsigned bit = GetDriveBit(b, t);
      if (!mapBit(present, mapSize, bit) && !mapBit(second, mapSize, bit)) continue;
      std::uint8_t type = 255;
      std::string name = GetName() + formatString("b%dd%d", bus, target);
      // A position the map shows present is never dropped without a word: what it failed on goes into
      // the identification, named by the controller and the position.
      const std::string position = formatString("%s: the device at bus %u, target %u: ", GetName().c_str(), bus, target);
      std::string inquiryCause;
      // A request's text names the device by its bare name ("LACI: ...", "LACI -> LACIb0d2: ..."); the
      // position says more.
      auto cause = [this](const ZunError& error) {
        const std::string& text = error.text.empty() ? error.caption : error.text;
        const std::size_t colon = text.find(": ");
        return text.rfind(GetName(), 0) == 0 && colon != std::string::npos ? text.substr(colon + 2) : text;
      };
      auto dropped = [&](const ZunError& error, const std::string& why) {
        debugPrint("Error in LaciDevice::IdentifyPhysical(): %s\n%s\n", error.caption.c_str(), error.text.c_str());
        if (collector) addError(*collector, ZunError(error.caption, position + why, ""));
      };
      try {
        try {
          ScsiDevice probe(name, this, b, t, 0, nullptr, false);
          type = probe.GetDeviceType();
        } catch (...) {
          try {
            throw;
          } catch (const ZunError& inquiry) {
            inquiryCause = cause(inquiry);
          } catch (...) {
            inquiryCause = "no answer";
          }
          std::vector<std::uint8_t> reply(laci::physicalDriveSize);
          SendIdPhysical(reply.data(), b, t);
          type = (reply[laci::physicalDriveFlags] & laci::driveFlagTape) ? 1 : 0;
        }
        if (type == 0) {
          name = formatString("%s%d", "scsiDisk", ++scsiDiskCaptionCounter);
          auto disk = std::make_unique<RaidDisk>(name, this, b, t, 0, nullptr, false);
          disk->Initialize();
          disk->SetDriveNumber(scsiDiskCaptionCounter);
          disk->GetPhysicalDriveInfo();
          RaidDisk* kept = disk.release();
          // Listed only once the set holds it: a refused drive is already deleted.
          if (!devices(kept)) continue;
          AddArrayPhysical(kept);
          physicalDrives.push_back(kept);
          if (collector) collector->addChild(XmlObject(kept->Discover(false)));
        } else if (type == 1) {
          name = "scsiTape" + std::to_string(++tapeDriveCounter);
          auto* tape = new ScsiTape(name, this, b, t, 0, nullptr);
          // Numbered as the port walk numbers its tapes, for the caption.
          tape->SetDriveNumber(static_cast<std::int32_t>(tapeDriveCounter));
          if (!devices(tape)) continue;
          if (collector) collector->addChild(XmlObject(tape->Discover(false)));
        } else if (type == 3) {
          if (isSubsystemDisabled("SCSI_Backplanes")) continue;
          auto* backplane = new Backplane("backPlane", this, b, t, 0, nullptr);
          if (!devices(backplane)) continue;
          if (collector) collector->addChild(XmlObject(backplane->Discover(false)));
        } else {
          throw ZunError("Unknown device type", tr("Unknown device type") + formatString(" (%02x) : ", type) + name, "");
        }
      } catch (const ZunError& error) {
        // A disk, tape or processor whose device was not made failed on its own requests; a type no
        // device here has is left as before (only the debug line); with no type yet, the identify reply
        // below is asked once more.
        if (type == 0 || type == 1 || type == 3)
          dropped(error, cause(error));
        else
          debugPrint("Error in LaciDevice::IdentifyPhysical(): %s\n%s\n", error.caption.c_str(), error.text.c_str());
      }
      if (type != 255) continue;
      try {
        std::vector<std::uint8_t> reply(laci::physicalDriveSize);
        SendIdPhysical(reply.data(), b, t);
        auto* disk = new RaidDisk(name, this, reply.data(), false);
        if (!devices(disk)) continue;
        AddArrayPhysical(disk);
        if (collector) collector->addChild(XmlObject(disk->Discover(false)));
      } catch (const ZunError& error) {
        dropped(error, "its INQUIRY failed (" + inquiryCause + ") and so did its identify physical drive request (" +
                           cause(error) + ")");
      }
    }
  }
  debugPrint("Goodby from LaciDevice::IdentifyPhysical()\n");
}

void LaciDevice::AddArrayLogical(LogicalVolume* volume) {
  debugPrint("Hello  from LaciDevice::AddArrayLogical()\n");
  const std::uint8_t* map = volume->GetDriveMap();
  RaidArray* found = nullptr;
  for (RaidArray* array : arrays)
    if (std::memcmp(array->GetDriveMap(), map, RaidArray::driveMapSize) == 0) {
      found = array;
      break;
    }
  if (!found) {
    found = new RaidArray(this, GetName() + formatString("-ARRAY%u", static_cast<unsigned>(arrays.size())), map,
                          RaidArray::driveMapSize);
    AddArray(found);
    AddInterface(found->GetName(), tr(arrayCaption), tr(arrayDescription), Interface::parent);
  }
  found->AddLogicalVolume(volume);
  volume->SetArray(found);
  volume->AddInterface(found->GetName(), tr(arrayCaption), tr(arrayDescription), Interface::child);
  debugPrint("Goodby from LaciDevice::AddArrayLogical()\n");
}

void LaciDevice::AddArrayPhysical(RaidDisk* drive) {
  debugPrint("Hello  from LaciDevice::AddArrayPhysical()\n");
  const unsigned bit = GetDriveBit(drive->GetBusID(), drive->GetDevID());
  for (RaidArray* array : arrays) {
    if (!array->HasDriveBit(bit)) continue;
    array->AddPhysicalDrive(drive);
    drive->SetArray(array);
    drive->AddInterface(array->GetName(), tr(arrayCaption), tr(arrayDescription), Interface::child);
    break;
  }
  debugPrint("Goodby from LaciDevice::AddArrayPhysical()\n");
}

std::list<ScsiDevice*> LaciDevice::GetUnassignedDrives() const {
  std::list<ScsiDevice*> unassigned;
  for (ScsiDevice* drive : physicalDrives) {
    auto* disk = dynamic_cast<RaidDisk*>(drive);
    if (disk && !disk->GetArray()) unassigned.push_back(drive);
  }
  return unassigned;
}

// ---- identification ----

std::uint8_t LaciDevice::GetSlot() {
  if (pciSlot == 0 && LeadingDecimal(GetRevision()) >= 2.6) {
    try {
      SenseSubsystemInfo(subsystemInfo);
      debugPrint("LaciDevice::GetSlot SubsysInfo Slot %d\n", subsystemInfo[0]);
      std::uint8_t slot = subsystemInfo[0] & 0x7F;
      debugPrint("LaciDevice::GetSlot slot %d\n", slot);
      pciSlot = slot > 15 ? 0 : slot;
    } catch (...) {
      pciSlot = 0;
    }
  }
  if (pciSlot == 0) {
    for (const XmlObject& child : g_pciSummary.getChildren()) {
      if (pciDecimalProperty(child, "bus") != pciBus || pciDecimalProperty(child, "device") != pciDevice ||
          pciDecimalProperty(child, "function") != pciFunction)
        continue;
      debugPrint("Found match %d, %d, %d\n", pciBus, pciDevice, pciFunction);
      pciSlotInfo = child;
      pciSlot = static_cast<std::uint8_t>(pciDecimalProperty(child, "slotNumber"));
      debugPrint("Assigning pQaci->PciSlot = %d in DoID\n", pciSlot);
      break;
    }
  }
  return pciSlot;
}

std::string LaciDevice::SlotCaption() { return tr("Array Controller") + ", " + tr("Slot") + formatString(" %d", GetSlot()); }

std::string LaciDevice::FirmwareRevisionText() const {
  return formatString("%c%c%c%c", idController[laci::firmwareRevision], idController[laci::firmwareRevision + 1],
                      idController[laci::firmwareRevision + 2], idController[laci::firmwareRevision + 3]);
}

void LaciDevice::ReadMemoryFigures() {
  std::uint8_t cache[laci::cacheConfigurationSize];
  SenseCacheConfiguration(cache);
  UsableCache = static_cast<std::uint16_t>(platform::readLe16(cache + laci::cacheUsableSize) / GetCacheSizeDivisor());
  TotalMemory = platform::readLe16(idController + laci::totalMemorySizeInMB);
  InstalledMemory = platform::readLe16(idController + laci::daughterboardSizeInMB);
}

std::vector<std::string> LaciDevice::GetBatteryStatus() {
  std::uint8_t cache[laci::cacheConfigurationSize];
  SenseCacheConfiguration(cache);
  const unsigned count = platform::readLe16(cache + laci::cacheConfigurationBatteryCount);
  const unsigned charged = platform::readLe16(cache + laci::cacheBatteryCharged);
  const unsigned failed = platform::readLe16(cache + laci::cacheBatteryFailed);
  std::vector<std::string> status;
  for (unsigned i = 0; i < count; ++i) {
    const unsigned bit = i < 16 ? 1u << i : 0u;
    status.push_back(charged & bit ? "OK" : failed & bit ? "FAILED TO RECHARGE" : "LOW CHARGE");
  }
  return status;
}

void LaciDevice::LaciID(XmlObject& element, bool) {
  debugPrint("Hello  from LaciDevice::LaciID()\n");
  bool identified = false;
  try {
    IdentifyController(idController);
    identified = true;
    SetPciLocation(GetBoardId());
  } catch (const ZunError& error) {
    addError(element, error);
  }
  element.setStringAttribute("class", GetDeviceClass());
  const std::string caption = SlotCaption();
  element.setStringAttribute("caption", caption);
  SetCaption(caption);
  model = GetModel();
  revision = GetRevision();
  addProperty(element, "Model", tr("Model"), model);
  element.setStringAttribute("description", tr(model.c_str()));
  SetDescription(tr(model.c_str()));
  addProperty(element, "Firmware", tr("Firmware"), revision);
  if (identified)
    addProperty(element, "NumLogicalDrives", tr("Configured logical drives"),
                formatString("%d", idController[laci::configLogicalDrive]));
  auto megabytes = [](std::uint16_t value) { return formatString("%d %s", value, tr("Mbytes").c_str()); };
  try {
    ReadMemoryFigures();
    if (TotalMemory != 0 && TotalMemory != 0xFFFF)
      addProperty(element, "TotalMemory", tr("Total Memory Size"), megabytes(TotalMemory));
    if (InstalledMemory != 0 && InstalledMemory != 0xFFFF)
      addProperty(element, "InstalledMemory", tr("Installed Memory"), megabytes(InstalledMemory));
    addProperty(element, "UsableCacheRam", tr("Usable Cache RAM"), megabytes(UsableCache));
    const std::vector<std::string> batteries = GetBatteryStatus();
    for (std::size_t i = 0; i < batteries.size(); ++i)
      addProperty(element, formatString("%s%d", "batteryStatus", static_cast<int>(i)),
                  formatString("%s %d", tr("Battery").c_str(), static_cast<int>(i + 1)), tr(batteries[i].c_str()));
  } catch (const ZunError& error) {
    addError(element, error);
  }
  std::uint8_t bus[laci::busParametersSize] = {};
  try {
    SenseBusParameters(bus, 0, 0);
  } catch (...) {
    std::memset(bus, 0, sizeof bus);
  }
  if (bus[laci::busBackplanePresent] != 0) {
    addProperty(element, "BackplaneModel", tr("Backplane Model"),
                fixedFieldText(bus + laci::busBackplaneModel, 8) + " " +
                    fixedFieldText(bus + laci::busBackplaneModelLong, 16));
    addProperty(element, "BackplaneRev", tr("Backplane Revision"), fixedFieldText(bus + laci::busBackplaneRevision, 4));
  }
  if (dvmIsFactory()) {
    AddTestWithXml(new RaidScsiTest("RaidScsiTest", this, RaidScsiTest::anyBus), element);
    offerTest(*this, element, "LocalNvramHeaderTest", "LocalNvramHeaderTest");
  }
  const std::list<ScsiDevice*> unassigned = GetUnassignedDrives();
  if (isDebugOutputEnabled()) {
    addUIntProperty(element, "UnassignedDrives", tr("Unassigned Drives"), static_cast<std::uint32_t>(unassigned.size()));
    addUIntProperty(element, "PhysicalDrives", tr("Physical Drives"), static_cast<std::uint32_t>(physicalDrives.size()));
  }
  if (unassigned.size() > 1 && dvmIsFactory()) offerTest(*this, element, "FaultToleranceTest", "FaultToleranceTest");
  debugPrint("Goodby from LaciDevice::LaciID()\n");
}

void LaciDevice::DoID(XmlObject& element, bool catalogOnly) {
  debugPrint("Hello  from LaciDevice::DoID()\n");
  if (!catalogOnly) {
    SenseSubsystemInfo(subsystemInfo);
    model.clear();
    const std::uint32_t board = GetBoardId();
    const auto vendor = static_cast<std::uint16_t>(board & 0xFFFF);
    const auto device = static_cast<std::uint16_t>(board >> 16);
    debugPrint("VendorID = %x\n", vendor);
    debugPrint("DeviceID = %x\n", device);
    if (dvmGetPCIDeviceName(model, vendor, device, 0, 0)) debugPrint("Controller Name found\n");
    if (model.empty()) model = "KORVANE Quenta";
    revision = FirmwareRevisionText();
  }
  try {
    LaciID(element, catalogOnly);
  } catch (const ZunError& error) {
    addError(element, error);
  }
  addByteProperty(element, "bus", tr("PCI Bus"), pciBus);
  addByteProperty(element, "device", tr("PCI Device Number"), pciDevice);
  addByteProperty(element, "PciFunction", tr("PCI Function Number"), pciFunction);
  const ControllerInfoFormatter pages(*this);
  pages.AddControllerInformation(element);
  if (pciSlotInfo.isEmpty()) {
    addIntProperty(element, "PciFunction", tr("PCI Function Number"), 32);
  } else {
    for (XmlObject child : pciSlotInfo.getChildren()) {
      if (child.getAttribute("name") == "bus") continue;
      child.setStringAttribute("techDetail", "1");
      element.addChild(child);
    }
  }
  pages.AddSubsystemInformation(element);
  debugPrint("Goodby from LaciDevice::DoID()\n");
}
