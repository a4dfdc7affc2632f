#include "tc/storage/arrays/laci/lacidevice.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "platform/os/clock.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/storage/arrays/raidarray.h"
#include "tc/storage/ata/atacontrollerdiscovery.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/passthrough/miniport.h"
#include "vm/hardware/pciboards.h"
#include "vm/hardware/unprobeddevices.h"

namespace {

constexpr const char* laciProblem = "LACI driver reported problem";


// A drive's number in the maps as the firmware takes it: the low eight bits, with bit 7 flagging a
// controller of more than seven drives per bus.
std::uint8_t flaggedDrive(unsigned drive, std::uint8_t perBus) {
  std::uint8_t number = static_cast<std::uint8_t>(drive);
  if (perBus > 7) number = static_cast<std::uint8_t>(number + 128);
  return number;
}

}  // namespace

ZUN_REGISTER_PERSISTENT(LaciDevice);

void LaciDevice::StreamBytes(ptstream& stream, bool storing, std::uint8_t* bytes, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (storing)
      stream.output().writeByte(bytes[i]);
    else
      bytes[i] = stream.input().readByte();
  }
}

std::uint32_t LaciDevice::BigEndian32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

LaciDevice::LaciDevice() : LaciDevice(std::string()) {}

LaciDevice::LaciDevice(const std::string& name) : ScsiDevice(name, nullptr, 0, 0, 0, nullptr, true) {}

LaciDevice::LaciDevice(std::uint16_t number, const std::string& name, bool identify)
    : ScsiDevice(name, nullptr, 0, 0, 0, nullptr, true), controllerNumber(number), driver(number) {
  if (!identify) return;
  // The controller's own answer is what the rest of its discovery stands on: when it fails or never
  // comes, the identification names the controller and why.
  try {
    IdentifyController(idController);
  } catch (const ZunError& error) {
    // Not yet numbered among the controllers: named by its port.
    const std::string own = formatString("The LACI controller on SCSI port %u: ", unsigned{number});
    if (storageio::isTimedOutControl(error))
      throw ZunError(error.caption,
                     own + formatString("its identify controller request had no answer within its time-out of %u s",
                                        unsigned{storageio::miniportSignature(arraychannel::laciKind).timeout}),
                     "");
    // The command's own text names the device by its bare name; the port says more.
    const std::string bare = GetName() + ": ";
    const std::string cause = error.text.rfind(bare, 0) == 0 ? error.text.substr(bare.size()) : error.text;
    throw ZunError(error.caption, own + "its identify controller request failed: " + cause, "");
  }
  SetPciLocation(GetBoardId());
  FindPciSlotInfo();
  SenseSubsystemInfo(subsystemInfo);
}

LaciDevice::LaciDevice(std::uint16_t number, const std::string& name, ScsiDevice* adapter, std::uint8_t bus,
                       std::uint8_t target, std::uint8_t lun, const std::uint8_t* address)
    : ScsiDevice(name, adapter, bus, target, lun, address, true), controllerNumber(number), driver(number) {}

LaciDevice::LaciDevice(const LaciDevice& other)
    : ScsiDevice(other), TotalMemory(other.TotalMemory), InstalledMemory(other.InstalledMemory),
      UsableCache(other.UsableCache), m_LocalNvramVendorId(other.m_LocalNvramVendorId),
      m_LocalNvramDeviceId(other.m_LocalNvramDeviceId), model(other.model), revision(other.revision),
      arrays(other.arrays), arrayOwners(other.arrayOwners), controllerNumber(other.controllerNumber),
      pciBus(other.pciBus), pciDevice(other.pciDevice), pciFunction(other.pciFunction), pciSlot(other.pciSlot),
      physicalDrives(other.physicalDrives), pciSlotInfo(other.pciSlotInfo), summaryPciBus(other.summaryPciBus),
      summaryPciDevice(other.summaryPciDevice), summaryPciFunction(other.summaryPciFunction), driver(other.driver) {
  std::memcpy(errorSupport, other.errorSupport, sizeof errorSupport);
  std::memcpy(idController, other.idController, sizeof idController);
  std::memcpy(subsystemInfo, other.subsystemInfo, sizeof subsystemInfo);
  std::memcpy(reserved, other.reserved, sizeof reserved);
}

LaciDevice::~LaciDevice() = default;

void LaciDevice::Assign(const Persistent& other) { assignSameClass(this, other); }

void LaciDevice::AddArray(RaidArray* array) {
  if (!array) return;
  arrays.push_back(array);
  arrayOwners.emplace_back(array);
}

void LaciDevice::AppendLinkedDevices(std::vector<Device*>& links) const {
  links.insert(links.end(), physicalDrives.begin(), physicalDrives.end());
  for (const RaidArray* array : arrays) {
    if (!array) continue;
    for (Device* drive : array->GetPhysicalDrives()) links.push_back(drive);
    for (Device* volume : array->GetLogicalVolumes()) links.push_back(volume);
  }
}

void LaciDevice::adoptArrays() {
  arrayOwners.clear();
  for (RaidArray* array : arrays)
    if (array) arrayOwners.emplace_back(array);
}

void LaciDevice::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  ScsiDevice::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeObject(driver);
    out.writeString(model);
    out.writeString(revision);
    out.writeObjectList(arrays);
    out.writeInt16(static_cast<std::int16_t>(controllerNumber));
  } else {
    iptstream& in = stream.input();
    in.readObject(driver);
    in.readString(model);
    in.readString(revision);
    // The arrays read here are this controller's, whatever fails further on.
    arrays.clear();
    try {
      in.readObjectList(arrays);
    } catch (...) {
      adoptArrays();
      throw;
    }
    adoptArrays();
    controllerNumber = in.readUInt16();
  }
  StreamBytes(stream, storing, idController, sizeof idController);
  StreamBytes(stream, storing, subsystemInfo, sizeof subsystemInfo);
  StreamBytes(stream, storing, reserved, sizeof reserved);
  for (std::uint8_t* value : {&pciBus, &pciDevice, &pciFunction, &pciSlot}) StreamBytes(stream, storing, value, 1);
  if (storing) {
    optstream& out = stream.output();
    out.writeObjectList(physicalDrives);
    out.writeObject(pciSlotInfo);
    out.writeInt16(static_cast<std::int16_t>(m_LocalNvramVendorId));
    out.writeInt16(static_cast<std::int16_t>(m_LocalNvramDeviceId));
  } else {
    iptstream& in = stream.input();
    physicalDrives.clear();
    in.readObjectList(physicalDrives);
    in.readObject(pciSlotInfo);
    m_LocalNvramVendorId = in.readUInt16();
    m_LocalNvramDeviceId = in.readUInt16();
  }
  for (std::uint8_t* value : {&summaryPciBus, &summaryPciDevice, &summaryPciFunction})
    StreamBytes(stream, storing, value, 1);
}

std::uint32_t LaciDevice::GetBoardId() const { return platform::readLe32(idController + laci::boardId); }

std::string LaciDevice::GetControllerSerialNumber() const {
  const char* text = reinterpret_cast<const char*>(subsystemInfo + laci::subsystemControllerSerialNumber);
  return std::string(text, strnlen(text, laci::subsystemSerialNumberLength));
}

bool LaciDevice::IsSASDrive() {
  if (IsSubsystem3225() || IsKnownSubsystem() || IsSpecialSubsystem()) {
    debugPrint("Found a SAS controller \n");
    return true;
  }
  return ScsiDevice::IsSASDrive();
}

bool LaciDevice::HasDrives() const {
  if (!IsSasFamily()) return false;
  auto any = [this](std::size_t offset, std::size_t size) {
    for (std::size_t i = 0; i < size; ++i)
      if (idController[offset + i]) return true;
    return false;
  };
  if (idController[laci::controllerFlags] & laci::bigMapsInUse)
    return any(laci::bigDriveBitMap, laci::bigMapSize) || any(laci::bigExternalDriveBitMap, laci::bigMapSize);
  return any(laci::drivePresentBitMap, 4) || any(laci::externalDriveBitMap, 4);
}

std::string LaciDevice::GetDriverPath(std::int32_t) { return driver.GetDevicePath(); }

std::uint16_t LaciDevice::GetDriveBit(std::uint8_t bus, std::uint8_t target) {
  return static_cast<std::uint16_t>(bus * GetDrivesPerBus() + target);
}

// ---- sending ----

int LaciDevice::SendLaci(std::uint8_t code, std::uint8_t* buffer, std::uint32_t length, std::uint32_t block,
                         std::uint16_t count, std::uint8_t unit, int) {
  LaciRequest request;
  request.command = code;
  request.unit = unit;
  request.blockNumber = block;
  request.blockCount = count;
  driver.Send(request, buffer, length);
  if (request.completionStatus != 0)
    throw ZunError(laciProblem, GetName() + formatString(": LACI_ERROR: %d", request.completionStatus), "");
  return 0;
}

std::uint8_t LaciDevice::SendScsi(const std::uint8_t*, std::uint32_t, std::uint8_t*, std::uint32_t, int) {
  throw ZunError("SCSI command is not supported", "", "");
}

std::uint8_t LaciDevice::PassThrough(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength,
                                     std::uint8_t* buffer, std::uint32_t bufferLength, int) {
  LaciRequest request;
  request.command = laci::scsiPassThrough;
  request.unit = 0;
  request.blockCount = 1;
  LaciScsiRequest scsi;
  scsi.bus = device.GetBusID();
  scsi.targetId = device.GetDevID();
  scsi.lun = device.GetLun();
  scsi.timeout = laci::passThroughTimeout;
  scsi.cdbLength = static_cast<std::uint8_t>(std::min<std::uint32_t>(cdbLength, sizeof scsi.cdb));
  if (cdb) std::memcpy(scsi.cdb, cdb, scsi.cdbLength);
  driver.Send(request, buffer, bufferLength, &scsi);
  const std::uint8_t s = request.completionStatus;
  if (s == 0) {
    // What moved is the buffer less the residual: a block transfer cut short is then no whole one to
    // the block access, which would otherwise save, and later restore, a read of a few bytes.
    const std::uint32_t moved = buffer ? bufferLength - std::min(scsi.residualCount, bufferLength) : 0;
    device.SetTransferredLength(moved);
    if (buffer && scsi.cdbLength && (scsi.cdb[0] == 0x28 || scsi.cdb[0] == 0x88))
      std::memset(buffer + moved, 0, bufferLength - moved);
    return 0;
  }
  const std::uint8_t q = scsi.scsiStatus;
  const std::uint8_t m = scsi.machineError;
  const auto residual = static_cast<std::int32_t>(scsi.residualCount);
  std::string text = GetName() + " -> " + device.GetName();
  // Sense whose information field is valid names the block it is about.
  if ((q & 0x02) && (scsi.senseCode & 0x80)) text += formatString(" [LBA=%u]", unsigned{scsi.senseInformation});
  if (m == laci::machineDataOverrun && residual > 0)
    text += formatString(": DATA OVERRUN: %d", residual);
  else if (m != 0 && m != laci::machineDataOverrun && m != laci::machineQuietError)
    text += formatString(": MACHINE_ERROR: %d", m);
  else if (q & 0x02)
    text += formatString(": SCSI_CAC: Key=%d Code=%d Asc=%d Acq=%d", scsi.senseKey, scsi.senseCode, scsi.asc,
                         scsi.ascq);
  else if (q != 0)
    text += formatString(": SCSI_ERROR: %d", q);
  else if (m != laci::machineQuietError)
    text += formatString(": LACI_ERROR: %d", s);
  throw ZunError(laciProblem, text, "");
}

// ---- drive addresses ----

std::uint32_t LaciDevice::PhysicalDriveAddress(std::uint8_t bus, std::uint8_t target) {
  debugPrint("LaciDevice::SendIdPhysical()\n");
  const std::uint8_t perBus = GetDrivesPerBus();
  if (model.find("YBX500") != std::string::npos) {
    debugPrint("is YBX500\n");
    return static_cast<std::uint32_t>(static_cast<std::uint8_t>((bus + 7) * 16 + target)) << 24;
  }
  // Every form names the drive by its map position, bus 0 included (counting buses from 1 reached
  // another drive, or a negative one, on bus 0).
  const std::uint8_t drive = flaggedDrive(GetDriveBit(bus, target), perBus);
  if (model.find("YBX") != std::string::npos) {
    debugPrint("is YBX\n");
    return static_cast<std::uint32_t>(drive) << 24;
  }
  debugPrint("is physical drive\n");
  return drive;
}

std::uint32_t LaciDevice::DriveAddress(std::uint8_t bus, std::uint8_t target) {
  return flaggedDrive(GetDriveBit(bus, target), GetDrivesPerBus());
}

// ---- the commands ----

void LaciDevice::IdentifyLogicalDrive(std::uint8_t* buffer, std::uint8_t unit) {
  std::memset(buffer, 0, 512);
  SendLaci(laci::identifyLogicalDrive, buffer, 512, 0, 1, unit, fromController);
}

void LaciDevice::IdentifyController(std::uint8_t* buffer) {
  SendLaci(laci::identifyController, buffer, laci::identifyControllerSize, 0, 1, 0, fromController);
}

void LaciDevice::SenseLogicalDriveStatus(std::uint8_t* buffer, std::uint8_t unit) {
  std::memset(buffer, 0, 1024);
  SendLaci(laci::senseLogicalDriveStatus, buffer, 1024, 0, 1, unit, fromController);
}

void LaciDevice::SendIdPhysical(std::uint8_t* buffer, std::uint8_t bus, std::uint8_t target) {
  std::memset(buffer, 0, laci::physicalDriveSize);
  SendLaci(laci::identifyPhysicalDrive, buffer, laci::physicalDriveSize, PhysicalDriveAddress(bus, target), 1, 0,
           fromController);
}

void LaciDevice::BlinkDriveLeds(std::int32_t duration, std::uint8_t bus, std::uint8_t target, std::uint8_t* buffer) {
  std::uint8_t local[laci::blinkRequestSize] = {};
  std::uint8_t* request = buffer ? buffer : local;
  const std::uint32_t drive = DriveAddress(bus, target);
  platform::writeLe32(request + laci::blinkDuration, duration == -1 ? 0 : static_cast<std::uint32_t>(duration));
  request[laci::blinkDrives + drive] = duration == -1 ? 0 : 1;
  platform::writeLe32(request + laci::blinkReserved, 0);
  try {
    SendLaci(laci::blinkDriveLeds, request, laci::blinkRequestSize, 0, 1, 0, toController);
  } catch (const ZunError& error) {
    debugPrint("%s\n", error.caption.c_str());
    throw;
  }
}

void LaciDevice::SenseBlinkLeds(std::uint32_t& first, std::uint32_t& second, std::uint8_t, std::uint8_t,
                                std::uint8_t* buffer) {
  std::uint8_t local[laci::blinkRequestSize] = {};
  std::uint8_t* reply = buffer ? buffer : local;
  std::memset(reply, 0, laci::blinkRequestSize);
  try {
    SendLaci(laci::senseBlinkLeds, reply, laci::blinkRequestSize, 0, 1, 0, fromController);
  } catch (const ZunError& error) {
    debugPrint("%s\n", error.caption.c_str());
    throw;
  }
  first = BigEndian32(reply);
  second = BigEndian32(reply + 4);
}

void LaciDevice::ReadBlocks(std::uint8_t* buffer, std::uint8_t unit, std::uint32_t block, std::uint16_t count,
                            std::uint32_t blockSize) {
  const std::uint64_t length = std::uint64_t{count} * blockSize;
  std::memset(buffer, 0, static_cast<std::size_t>(length));
  SendLaci(laci::readBlocks, buffer, static_cast<std::uint32_t>(length), block, count, unit, fromController);
}

void LaciDevice::WriteBlocks(std::uint8_t* buffer, std::uint8_t unit, std::uint32_t block, std::uint16_t count,
                             std::uint32_t blockSize) {
  const std::uint64_t length = std::uint64_t{count} * blockSize;
  SendLaci(laci::writeBlocks, buffer, static_cast<std::uint32_t>(length), block, count, unit, toController);
}

void LaciDevice::SenseLogicalDriveParameters(std::uint8_t* buffer, std::uint8_t unit) {
  std::memset(buffer, 0, 512);
  SendLaci(laci::senseLogicalDriveParameters, buffer, 512, 0, 1, unit, fromController);
}

void LaciDevice::SetConfiguration(std::uint8_t* configuration, std::uint8_t unit) {
  SendLaci(laci::setConfiguration, configuration, 512, 0, 1, unit, toController);
}

void LaciDevice::SenseBusParameters(std::uint8_t* buffer, std::uint8_t first, std::uint8_t second) {
  SendLaci(laci::senseBusParameters, buffer, 536, std::uint32_t{second} * 256 + first, 1, 0, fromController);
}

void LaciDevice::SenseSubsystemInfo(std::uint8_t* buffer) {
  std::memset(buffer, 0, laci::subsystemInfoSize);
  SendLaci(laci::senseSubsystemInfo, buffer, laci::subsystemInfoSize, 0, 1, 0, fromController);
}

void LaciDevice::PauseBackgroundActivity() {
  std::uint8_t buffer[256] = {};
  SendLaci(laci::pauseBackgroundActivity, buffer, sizeof buffer, 0, 1, 0, fromController);
}

void LaciDevice::ResumeBackgroundActivity() {
  std::uint8_t buffer[256] = {};
  SendLaci(laci::resumeBackgroundActivity, buffer, sizeof buffer, 0, 1, 0, fromController);
}

void LaciDevice::SenseMonitorPerformance(std::uint8_t* buffer, std::uint8_t bus, std::uint8_t target) {
  const std::uint32_t drive = DriveAddress(bus, target);
  try {
    SendLaci(laci::senseMonitorPerformance, buffer, laci::monitorPerformanceSize, drive + laci::monitorPerformancePage,
             1, 0, fromController);
  } catch (const ZunError& error) {
    debugPrint("%s\n", error.caption.c_str());
    if (model.find("YBX1000") != std::string::npos) throw;
    std::memcpy(buffer, laci::monitorPerformanceGuard, sizeof laci::monitorPerformanceGuard);
    SendLaci(laci::senseMonitorPerformance, buffer, laci::monitorPerformanceSize,
             drive + laci::monitorPerformanceRetryPage, 1, 0, fromController);
  }
}

void LaciDevice::ReadDriveErrorLog(std::uint8_t* buffer, std::uint8_t bus, std::uint8_t target) {
  try {
    SendLaci(laci::readDriveErrorLog, buffer, 2048, DriveAddress(bus, target), 1, 0, fromController);
  } catch (const ZunError& error) {
    debugPrint("%s\n", error.caption.c_str());
    throw;
  }
}

void LaciDevice::SenseCacheConfiguration() {
  std::uint8_t buffer[laci::cacheConfigurationSize];
  SenseCacheConfiguration(buffer);
}

void LaciDevice::SenseCacheConfiguration(std::uint8_t* buffer) {
  std::memset(buffer, 0, laci::cacheConfigurationSize);
  SendLaci(laci::senseCacheConfiguration, buffer, laci::cacheConfigurationSize, 0, 1, 0, fromController);
}

void LaciDevice::ResetController() {
  std::uint8_t reset[512] = {};
  SendLaci(laci::resetController, reset, sizeof reset, 0, 1, 0, fromController);
  platform::sleepMs(30000);
  std::uint8_t resume[256] = {};
  SendLaci(laci::resumeAfterReset, resume, sizeof resume, 0, 1, 0, fromController);
}

std::string LaciDevice::GetDriveClass(std::uint8_t bus, std::uint8_t target) {
  std::vector<std::uint8_t> reply(laci::physicalDriveSize);
  SendIdPhysical(reply.data(), bus, target);
  switch (reply[laci::physicalDeviceType]) {
    case 1: return "sataDisk";
    case 2: return "sasDisk";
    case 3:
    case 4: return "logicalVolume";
    default: return "scsiDisk";
  }
}

// ---- PCI location ----

void LaciDevice::SetPciLocation(std::uint32_t boardId) {
  std::uint8_t bus = 0, device = 0, function = 0;
  if (!dvmFindPciLocation(boardId, bus, device, function)) return;
  summaryPciBus = bus;
  summaryPciDevice = device;
  summaryPciFunction = function;
}

void LaciDevice::LoadErrorSupportFlags(std::uint32_t boardId) {
  std::uint8_t support[3] = {};
  if (dvmGetBoardErrorSupport(boardId, support)) std::memcpy(errorSupport, support, sizeof errorSupport);
}

void LaciDevice::FindPciSlotInfo() {
  driver.GetPciLocation(pciBus, pciDevice, pciFunction);
  for (const XmlObject& child : g_pciSummary.getChildren()) {
    if (pciDecimalProperty(child, "bus") != pciBus || pciDecimalProperty(child, "device") != pciDevice ||
        pciDecimalProperty(child, "function") != pciFunction)
      continue;
    // Every match is taken: the last one stays.
    pciSlot = static_cast<std::uint8_t>(pciDecimalProperty(child, "slotNumber"));
    pciSlotInfo = child;
  }
}
