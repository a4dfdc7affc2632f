#include "tc/storage/discovery/scsiportwalk.h"

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/arrays/csmi_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/storage_layout.h"
#include "tc/storage/arrays/csmilogicalvolume.h"
#include "tc/storage/ata/atacontrollerdiscovery.h"
#include "tc/storage/component/storageswitches.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/passthrough/classdrivers.h"
#include "tc/storage/passthrough/csmi/csmiraid.h"
#include "tc/storage/passthrough/csmi/csmisasinterface.h"
#include "tc/storage/passthrough/miniport.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/passthrough/storagedevice.h"
#include "tc/storage/scsi/scsicontroller.h"
#include "tc/storage/scsi/scsidevice.h"
#include "tc/storage/scsi/scsidisk.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/wmiclass.h"

namespace {

constexpr int portCount = 64;
constexpr std::size_t raidDriveSize = sizeof(csmi::RaidDrive);
constexpr std::size_t raidHeadSize = sizeof(csmi::RaidConfigHead);
constexpr std::size_t phyEntitySize = sizeof(csmi::PhyEntity);
constexpr std::size_t attachedOffset = offsetof(csmi::PhyEntity, attached);
// The most blocks one access may move on a drive behind a CSMI RAID controller.
constexpr std::int32_t raidDriveTransferBlocks = 250;

// Drivers of the ports that no controller took; the controllers own theirs.
std::vector<std::unique_ptr<ScsiDriver>>& portDrivers() {
  static std::vector<std::unique_ptr<ScsiDriver>> drivers;
  return drivers;
}

bool takenByController(const ScsiDriver* driver) {
  for (const ScsiController* controller : ScsiController::Controllers())
    if (std::find(controller->GetDrivers().begin(), controller->GetDrivers().end(), driver) !=
        controller->GetDrivers().end())
      return true;
  return false;
}

std::uint32_t readU32(const std::uint8_t* bytes) {
  std::uint32_t value;
  std::memcpy(&value, bytes, sizeof value);
  return value;
}

std::string wqlText(const std::string& text) {
  std::string doubled;
  for (char c : text) {
    doubled += c;
    if (c == '\\') doubled += c;
  }
  return doubled;
}

std::string stringProperty(WmiClass& wmi, const char* name) {
  std::string value;
  if (wmi.GetProperty(name, value) != WBEM_S_NO_ERROR) value.clear();
  return value;
}

// The first result's DeviceID of a query, or empty.
std::string firstDeviceId(WmiClass& wmi, const std::string& query) {
  if (wmi.ExecQuery(query.c_str()) != WBEM_S_NO_ERROR || !wmi.Next()) return {};
  return stringProperty(wmi, "DeviceID");
}

const XmlObject* findPciDevice(const XmlObject& node, const std::string& osDeviceId) {
  if (node.getName() == "structure" && node.getAttribute("name") == "pciDevice" &&
      getPropertyValue(node, "osDeviceID") == osDeviceId)
    return &node;
  for (const XmlObject& child : node.getChildren())
    if (const XmlObject* found = findPciDevice(child, osDeviceId)) return found;
  return nullptr;
}

std::uint8_t decimalProperty(const XmlObject& node, const char* name, std::uint8_t fallback) {
  std::uint64_t value = 0;
  if (!vm::parseNumber(getPropertyValue(node, name), value) || value > 255) return fallback;
  return static_cast<std::uint8_t>(value);
}

}  // namespace

void getScsiControllerPciAddress(int port, std::uint8_t pathId, std::uint8_t targetId, std::uint8_t& bus,
                                 std::uint8_t& device, std::uint8_t& function) {
  WmiClass wmi("\\\\.\\root\\cimv2");
  if (!wmi.isConnected()) return;
  std::string disk = firstDeviceId(
      wmi, formatString("SELECT * FROM Win32_DiskDrive WHERE SCSIPort=%d AND SCSIBus=%d AND SCSITargetId=%d AND "
                        "SCSILogicalUnit=0",
                        port, pathId, targetId));
  if (disk.empty()) return;
  std::string entity = firstDeviceId(wmi, formatString("ASSOCIATORS OF {Win32_DiskDrive.DeviceID=\"%s\"} WHERE "
                                                       "ResultClass = Win32_PnPEntity",
                                                       wqlText(disk).c_str()));
  if (entity.empty()) return;
  std::string controller = firstDeviceId(wmi, formatString("ASSOCIATORS OF {Win32_PnPEntity.DeviceID=\"%s\"} WHERE "
                                                           "ResultClass = Win32_ScsiController",
                                                           wqlText(entity).c_str()));
  if (controller.empty()) {
    std::string ide = firstDeviceId(wmi, formatString("ASSOCIATORS OF {Win32_PnPEntity.DeviceID=\"%s\"} WHERE "
                                                      "ResultClass = Win32_IDEController",
                                                      wqlText(entity).c_str()));
    if (ide.empty()) return;
    std::string pciIde;
    if (wmi.ExecQuery(formatString("ASSOCIATORS OF {Win32_IDEController.DeviceID=\"%s\"} WHERE "
                                   "ResultClass = Win32_PnPEntity",
                                   wqlText(ide).c_str())
                          .c_str()) != WBEM_S_NO_ERROR)
      return;
    while (pciIde.empty() && wmi.Next()) {
      std::string id = stringProperty(wmi, "DeviceID");
      if (id.rfind("PCIIDE", 0) == 0) pciIde = id;
    }
    if (pciIde.empty()) return;
    controller = firstDeviceId(wmi, formatString("ASSOCIATORS OF {Win32_PnPEntity.DeviceID=\"%s\"} WHERE "
                                                 "ResultClass = Win32_IDEController",
                                                 wqlText(pciIde).c_str()));
    if (controller.empty()) return;
  }
  const XmlObject* found = findPciDevice(g_pciSummary, controller);
  if (!found) return;
  bus = decimalProperty(*found, "bus", bus);
  device = decimalProperty(*found, "device", device);
  function = decimalProperty(*found, "function", function);
}

bool ScsiDriver::IdentifyAll(ScsiDriver*& driver, ScsiController*& controller, int port, std::uint8_t pathId,
                             std::uint8_t targetId) {
  std::uint8_t bus = 255, device = 255, function = 255;
  getScsiControllerPciAddress(port, pathId, targetId, bus, device, function);
  device &= 0x1F;
  debugPrint("ScsiDriver::IdentifyAll about to call AtaController-IsIdeRaidController()\n");
  IdeRaidControllerDiscovery ideRaid;
  if (ideRaid.IsController(g_pciSummary, bus, device, function)) return false;
  controller = ScsiController::FindByPciAddress(bus, device);
  if (!driver) {
    portDrivers().push_back(std::make_unique<ScsiDriver>(storageio::scsiPortPath(port)));
    driver = portDrivers().back().get();
  }
  if (controller) {
    controller->SetDriver(driver);
    return true;
  }
  std::string name = formatString("SCTRL%d", port);
  try {
    controller = new ScsiController(name, driver, nullptr, 0, 7, 0, nullptr);
  } catch (...) {
    controller = nullptr;
  }
  if (!controller) {
    debugPrint("Couldn't create the ScsiController for %s\n", name.c_str());
    return false;
  }
  controller->SetControllerType("Emulation");
  return true;
}

void addCsmiSasData(ScsiDriver& driver, ScsiController& controller, std::uint8_t* phyInfo, std::uint8_t* raidInfo) {
  CsmiSasInterface csmi;
  if (!csmi.IsDeviceCSMISASCompliant(driver)) return;
  controller.SetCsmi(true);
  ScsiController::AddCsmiController(&controller);
  std::uint8_t config[ScsiController::controllerConfigSize] = {};
  if (csmi.GetCntlrConfig(driver, config, sizeof config) == 0) {
    controller.SetControllerFlags(readU32(config + offsetof(csmi::CntlrConfig, controllerFlags)));
    controller.SetCsmiControllerConfig(config, sizeof config);
  }
  std::memset(raidInfo, 0, ScsiController::raidInfoSize);
  if (controller.IsRaidController() && csmi.GetRaidInfo(driver, raidInfo, ScsiController::raidInfoSize) == 0) {
    controller.SetCsmiRaidInfo(raidInfo, ScsiController::raidInfoSize);
    if (readU32(raidInfo + offsetof(csmi::RaidInfo, numRaidSets)) != 0) controller.SetRaidMember(true);
  }
  if (csmi.GetPhyInfo(driver, phyInfo, ScsiController::phyInfoSize) != 0) return;
  int phys = std::min<int>(phyInfo[0], 32);
  for (int n = 0; n < phys; ++n) {
    const std::uint8_t* attached = phyInfo + offsetof(csmi::PhyInfo, phy) + n * phyEntitySize + attachedOffset;
    if (attached[0] == csmi::noDeviceAttached) continue;
    const std::uint8_t* address = attached + offsetof(csmi::Identify, sasAddress);
    debugPrint("phys %d, device type %d, SAS address %02X%02X%02X%02X%02X%02X%02X%02X, target protocol %d\n", phys,
               attached[0], address[0], address[1], address[2], address[3], address[4], address[5], address[6],
               address[7], attached[offsetof(csmi::Identify, targetPortProtocol)]);
  }
  controller.SetCsmiPhyInfo(phyInfo, ScsiController::phyInfoSize);
}

void identifyScsiPort(const AddToDeviceSet& deviceSet, platform::Device& portHandle, std::uint8_t* raidInfo,
                      std::uint8_t* phyInfo, int port) {
  std::vector<ScsiInquiryRecord> units = getInquiryDataList(portHandle);
  std::vector<std::unique_ptr<ScsiDriver>> made;
  made.push_back(std::make_unique<ScsiDriver>(storageio::scsiPortPath(port)));
  ScsiDriver* portDriver = made.back().get();
  ScsiController* controller = nullptr;
  std::unique_ptr<ScsiController> emulated;
  CsmiSasInterface csmi;
  // A CSMI answer that fails leaves the port's disks as the inquiry data list them.
  bool answered = false;
  try {
    answered = csmi.IsDeviceCSMISASCompliant(*portDriver);
    if (answered && !isSubsystemDisabled("CSMI")) {
      std::uint8_t config[ScsiController::controllerConfigSize] = {};
      if (csmi.GetCntlrConfig(*portDriver, config, sizeof config) == 0) {
        controller = ScsiController::FindByPciAddress(config[offsetof(csmi::CntlrConfig, busNumber)],
                                                      config[offsetof(csmi::CntlrConfig, deviceNumber)]);
        if (controller) {
          controller->SetDriver(portDriver);
          addCsmiSasData(*portDriver, *controller, phyInfo, raidInfo);
        }
      }
    }
  } catch (const ZunError& error) {
    debugPrint("identifyScsiPort: port %d CSMI answer failed: %s %s\n", port, error.caption.c_str(), error.text.c_str());
    answered = true;
  }
  if (!answered && !isSubsystemDisabled("SCSI_Controllers")) {
    std::uint8_t pathId = units.empty() ? 0 : units.front().pathId;
    std::uint8_t targetId = units.empty() ? 0 : units.front().targetId;
    if (!ScsiDriver::IdentifyAll(portDriver, controller, port, pathId, targetId)) return;
    bool registered = std::find(ScsiController::Controllers().begin(), ScsiController::Controllers().end(),
                                controller) != ScsiController::Controllers().end();
    // A controller made here is kept only once it has a device (it enters the registry with it).
    if (!registered) emulated.reset(controller);
    addCsmiSasData(*portDriver, *controller, phyInfo, raidInfo);
  }
  for (const ScsiInquiryRecord& unit : units) {
    ScsiDriver* driver = portDriver;
    if (unit.deviceClaimed) {
      std::string path = findClassDeviceName(static_cast<std::uint8_t>(port), unit.pathId, unit.targetId, unit.lun);
      driver = nullptr;
      if (!path.empty()) {
        made.push_back(std::make_unique<ScsiDriver>(path));
        driver = made.back().get();
      }
    }
    std::uint8_t type = unit.inquiryDataLength > 0 ? unit.inquiryData[0] & 0x1F : ScsiDevice::unknownDeviceType;
    const char* name = type == 0 ? "scsiDisk" : type == 1 ? "scsiTape" : type == 3 ? "backPlane" : nullptr;
    if (!name) continue;
    ScsiDevice probe(name, driver, controller, unit.pathId, unit.targetId, unit.lun, nullptr, true);
    probe.SetInquiryData(unit.inquiryData, unit.inquiryDataLength);
    ScsiDevice* device = probe.Create();
    if (!device) continue;
    device->SetDriver(driver);
    device->SetAdapter(controller);
    // Into the set first: a refused device is already deleted and must not become a child.
    if (!deviceSet(device) || !controller || !driver) continue;
    if (emulated) ScsiController::AddController(emulated.release());
    controller->AddDriver(driver);
    controller->SmartAddChild(device);
    driver->SetDevice(device);
  }
  // Whatever no controller took stays with the port list until the drivers are released.
  for (std::unique_ptr<ScsiDriver>& driver : made)
    if (takenByController(driver.get()))
      driver.release();
    else
      portDrivers().push_back(std::move(driver));
}

void identifyScsiControllers(const AddToDeviceSet& deviceSet) {
  for (int port = 0; port < portCount; ++port) {
    std::unique_ptr<platform::Device> handle = storageio::openDeviceExclusive(storageio::scsiPortPath(port));
    if (!handle) continue;
    // A port whose units do not fit this buffer answers too: identifyScsiPort reads the list whole.
    std::uint8_t inquiry[inquiryDataBufferSize];
    if (!storageio::storageControl(*handle, csmi::ioctlScsiGetInquiryData, nullptr, 0, inquiry, sizeof inquiry) &&
        storageio::lastStorageError() != storage::errorInsufficientBuffer)
      continue;
    std::uint8_t record[storageio::controllerInfoSize] = {};
    bool csmiAnswered = storageio::getCsmiControllerInfo(handle.get(), record, 5);
    if (csmiAnswered && record[storageio::infoControllerClass] == 4) continue;
    if (csmiAnswered ? isSubsystemDisabled("CSMI") : isSubsystemDisabled("SCSI_Controllers")) continue;
    std::uint8_t raidInfo[ScsiController::raidInfoSize] = {};
    std::uint8_t phyInfo[ScsiController::phyInfoSize] = {};
    identifyScsiPort(deviceSet, *handle, raidInfo, phyInfo, port);
  }
  if (!isSubsystemDisabled("CSMI")) IDPhysicallDrivesOfCsmiRaid(deviceSet);
}

void IDPhysicallDrivesOfCsmiRaid(const AddToDeviceSet& deviceSet) {
  debugPrint("\n**********  In IDPhysicallDrivesOfCsmiRaid()  ****** \n\n");
  CsmiSasInterface csmi;
  for (ScsiController* controller = ScsiController::GetNextCsmiController(nullptr); controller;
       controller = ScsiController::GetNextCsmiController(controller)) {
    debugPrint("CSMI controller %s\n", controller->GetName().c_str());
    ScsiDriver* driver = controller->GetDriver();
    std::uint8_t raidInfo[ScsiController::raidInfoSize], phyInfo[ScsiController::phyInfoSize];
    controller->GetCsmiRaidInfo(raidInfo, sizeof raidInfo);
    controller->GetCsmiPhyInfo(phyInfo, sizeof phyInfo);
    if (!driver || !controller->IsRaidMember()) continue;
    std::uint32_t sets = std::min(readU32(raidInfo + offsetof(csmi::RaidInfo, numRaidSets)), csmiRaidSetLimit);
    std::uint32_t perSet = std::min<std::uint32_t>(readU32(raidInfo + offsetof(csmi::RaidInfo, maxDrivesPerSet)), 255);
    std::vector<std::uint8_t> area(perSet * raidDriveSize + raidHeadSize + raidDriveSize);
    // Every drive of the controller with its set's head, so the phys pair across all sets.
    std::vector<std::vector<std::uint8_t>> drives;
    // Each set as a volume at the controller's place as its configuration reports it.
    std::vector<std::unique_ptr<CsmiLogicalVolume>> volumes;
    std::uint8_t config[ScsiController::controllerConfigSize] = {};
    controller->GetCsmiControllerConfig(config, sizeof config);
    for (std::uint32_t set = 0; set < sets; ++set) {
      std::fill(area.begin(), area.end(), 0);
      std::memcpy(area.data(), &set, sizeof set);
      if (csmi.GetRaidConfig(*driver, area.data(), static_cast<std::uint32_t>(area.size())) != 0) continue;
      debugPrint("RAID set %u\n", set);
      volumes.push_back(std::make_unique<CsmiLogicalVolume>());
      volumes.back()->SetVolume(readU32(area.data() + offsetof(csmi::RaidConfigHead, capacity)) / 1024,
                                area[offsetof(csmi::RaidConfigHead, raidType)], set,
                                config[offsetof(csmi::CntlrConfig, busNumber)],
                                platform::readLe16(config + offsetof(csmi::CntlrConfig, slotNumber)));
      std::uint32_t count = std::min<std::uint32_t>(area[offsetof(csmi::RaidConfigHead, driveCount)], perSet + 1);
      for (std::uint32_t n = 0; n < count; ++n) {
        std::vector<std::uint8_t> config(raidHeadSize + raidDriveSize, 0);
        std::memcpy(config.data(), area.data(), offsetof(csmi::RaidConfigHead, reserved));
        std::memcpy(config.data() + raidHeadSize, area.data() + raidHeadSize + n * raidDriveSize, raidDriveSize);
        drives.push_back(std::move(config));
      }
    }
    std::vector<const std::uint8_t*> records;
    for (const std::vector<std::uint8_t>& config : drives) records.push_back(config.data() + raidHeadSize);
    std::vector<int> phys = pairRaidDrivesWithPhys(records, phyInfo);
    for (std::size_t n = 0; n < drives.size(); ++n) {
      const std::uint8_t* record = records[n];
      const std::uint8_t* address = record + offsetof(csmi::RaidDrive, sasAddress);
      bool sas = std::any_of(address, address + 8, [](std::uint8_t b) { return b != 0; });
      debugPrint(sas ? "Found SAS drive \n" : "SATA Disk \n");
      auto disk = std::make_unique<ScsiDisk>(sas ? "sasDisk" : "sataDisk", controller, 0, 0, 0, nullptr, true);
      std::int32_t number = sas ? ++scsiDiskCaptionCounter : ++sataDiskCaptionCounter;
      disk->SetDriver(driver);
      disk->SetDriveNumber(number);
      disk->SetMaxBlocksPerAccess(raidDriveTransferBlocks);
      disk->SetCsmiSasRaidDrvConfig(drives[n].data(), drives[n].size());
      disk->SetCsmiDrive(true);
      disk->SetRaidMember(true);
      disk->SetRaidDriveRecord(record);
      if (phys[n] >= 0) {
        disk->SetPhyEntity(phyInfo + offsetof(csmi::PhyInfo, phy) + phys[n] * phyEntitySize);
        disk->SetPhyEntityValid(true);
      }
      debugPrint("devname = %s, driveNum = %d\n", disk->GetName().c_str(), number);
      ScsiDisk* kept = disk.release();
      if (!deviceSet(kept)) continue;
      controller->SmartAddChild(kept);
      driver->SetDevice(kept);
    }
    for (auto& volume : volumes) deviceSet(volume.release());
  }
  debugPrint(" Bye from Identify (CSMI)\n");
}

void releaseScsiDrivers() { portDrivers().clear(); }

void adoptRestoredScsiDriver(ScsiDriver* driver) {
  if (!driver) return;
  for (const auto& held : portDrivers())
    if (held.get() == driver) return;
  portDrivers().emplace_back(driver);
}
