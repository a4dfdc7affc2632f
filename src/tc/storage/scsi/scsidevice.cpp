#include "tc/storage/scsi/scsidevice.h"

#include <algorithm>
#include <cstring>
#include <initializer_list>
#include <iterator>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/storage/ata/satamodel.h"
#include "tc/storage/backplanes/backplane.h"
#include "tc/storage/component/storagecounters.h"
#include "tc/storage/component/storageswitches.h"
#include "tc/storage/passthrough/csmi/csmisasinterface.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/scsi/scsidisk.h"
#include "tc/storage/tapes/scsitape.h"

namespace {

constexpr std::uint8_t checkCondition = 0x02;
constexpr std::uint8_t hardwareError = 4;
constexpr std::uint8_t inquiryAllocation = 0xF0;
constexpr std::size_t modeWorkSize = 256;
constexpr std::size_t logHeader = 4;
constexpr std::size_t selfTestPageSize = 404;
constexpr std::uint8_t selfTestPage = 0x10;
constexpr std::size_t controlPageSize = 80;
constexpr std::uint8_t controlPage = 0x0A;
constexpr std::uint32_t longestSelfTestMinutes = 180;

constexpr std::size_t identifySize = 512;
constexpr std::uint8_t noAtaRequest = 0xFF;
constexpr std::uint8_t ataStatusError = 0x01;
constexpr std::uint8_t storageArrayController = 0x0C;
constexpr std::uint8_t sequentialAccess = 0x01;

void hello(const char* operation) { debugPrint("Hello from ScsiDevice::%s()\n", operation); }

std::string strippedText(const std::string& text) {
  const char* blanks = " \t\r\n";
  std::size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return "";
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool isPrintable(std::uint8_t byte) { return byte >= 0x20 && byte <= 0x7E; }

void copyInto(std::uint8_t* member, std::size_t size, const std::uint8_t* bytes, std::size_t length) {
  std::memset(member, 0, size);
  if (bytes) std::memcpy(member, bytes, std::min(length, size));
}

// A member streamed as a 64-bit count and that many bytes; a count past the member refuses the stream.
void streamCounted(ptstream& stream, bool storing, std::uint8_t* member, std::size_t size) {
  if (storing) {
    stream.output().writeUInt64(size);
    for (std::size_t i = 0; i < size; ++i) stream.output().writeByte(member[i]);
    return;
  }
  std::uint64_t count = stream.input().readUInt64();
  if (count > size) throw std::runtime_error("stored byte count larger than its member");
  for (std::uint64_t i = 0; i < count; ++i) member[i] = stream.input().readByte();
}

void streamFixed(ptstream& stream, bool storing, std::uint8_t* member, std::size_t size) {
  for (std::size_t i = 0; i < size; ++i) {
    if (storing)
      stream.output().writeByte(member[i]);
    else
      member[i] = stream.input().readByte();
  }
}

void streamFlag(ptstream& stream, bool storing, bool& flag) {
  if (storing)
    stream.output().writeBool(flag);
  else
    flag = stream.input().readBool();
}

void streamByte(ptstream& stream, bool storing, std::uint8_t& value) {
  if (storing)
    stream.output().writeByte(value);
  else
    value = stream.input().readByte();
}

bool containsAny(const std::string& text, std::initializer_list<const char*> words) {
  return std::any_of(words.begin(), words.end(),
                     [&text](const char* word) { return text.find(word) != std::string::npos; });
}

}  // namespace

std::int32_t scsiDiskCaptionCounter = 0;
std::int32_t sataDiskCaptionCounter = 0;
std::int32_t usbFloppyCaptionCounter = 0;
std::int32_t usbOpticalCaptionCounter = 0;

static const bool scsiDeviceRegistered = (registerPersistentClass("ScsiDevice", []() -> Persistent* {
                                            return new ScsiDevice("", nullptr, 0, 0, 0, nullptr, true);
                                          }),
                                          true);

ScsiDevice::ScsiDevice(const std::string& name, ScsiDevice* adapterDevice, std::uint8_t bus, std::uint8_t target,
                       std::uint8_t unit, const std::uint8_t* addressBytes, bool makeUnique)
    : ScsiDevice(name, nullptr, adapterDevice, bus, target, unit, addressBytes, makeUnique) {}

ScsiDevice::ScsiDevice(const std::string& name, ScsiDriver* driverObject, ScsiDevice* adapterDevice,
                       std::uint8_t bus, std::uint8_t target, std::uint8_t unit, const std::uint8_t* addressBytes,
                       bool makeUnique)
    : Device(name, makeUnique), driver(driverObject), adapter(adapterDevice), busId(bus), targetId(target),
      lun(unit) {
  if (addressBytes) std::memcpy(address, addressBytes, addressSize);
}

// The copy asks again for its type and keeps no command of its own; the INQUIRY cache goes with it.
ScsiDevice::ScsiDevice(const ScsiDevice& other)
    : Device(other), driver(other.driver), adapter(other.adapter), busId(other.busId), targetId(other.targetId),
      lun(other.lun), children(other.children), driveNumber(other.driveNumber), scsiStatus(other.scsiStatus),
      inquiryValid(other.inquiryValid) {
  std::memcpy(address, other.address, sizeof address);
  std::memcpy(sense, other.sense, sizeof sense);
  std::memcpy(inquiry, other.inquiry, sizeof inquiry);
  std::memcpy(flags, other.flags, sizeof flags);
}

void ScsiDevice::Assign(const Persistent& other) {
  auto* source = dynamic_cast<const ScsiDevice*>(&other);
  if (!source || source == this || typeid(*source) != typeid(*this)) return;
  ScsiDevice copy(*source);
  this->~ScsiDevice();
  new (this) ScsiDevice(copy);
}

void ScsiDevice::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Device::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeObjectPointer(driver);
    out.writeObjectPointer(adapter);
  } else {
    iptstream& in = stream.input();
    in.readObjectPointer(driver);
    in.readObjectPointer(adapter);
  }
  for (std::uint8_t* id : {&busId, &targetId, &lun}) streamByte(stream, storing, *id);
  streamCounted(stream, storing, address, sizeof address);
  if (storing)
    stream.output().writeString(text);
  else
    stream.input().readString(text);
  streamFlag(stream, storing, testDevice);
  streamByte(stream, storing, deviceTypeCache);
  if (storing) {
    stream.output().writeObjectList(children);
  } else {
    children.clear();
    stream.input().readObjectList(children);
    children.remove(nullptr);
  }
  streamCounted(stream, storing, lastCdb, sizeof lastCdb);
  if (storing) {
    stream.output().writeUInt32(lastCdbLength);
  } else {
    lastCdbLength = stream.input().readUInt32();
    if (lastCdbLength > cdbSize) throw std::runtime_error("stored CDB length larger than a CDB");
  }
  streamByte(stream, storing, scsiStatus);
  streamCounted(stream, storing, sense, sizeof sense);
  streamCounted(stream, storing, inquiry, sizeof inquiry);
  streamFlag(stream, storing, inquiryValid);
  streamFixed(stream, storing, csmiRaidDriveConfig, sizeof csmiRaidDriveConfig);
  streamFixed(stream, storing, csmiDriveData, sizeof csmiDriveData);
  streamFlag(stream, storing, flags[0]);
  streamFlag(stream, storing, flags[1]);
  streamCounted(stream, storing, commandFis, sizeof commandFis);
  streamCounted(stream, storing, statusFis, sizeof statusFis);
  streamCounted(stream, storing, scrData, sizeof scrData);
  streamFlag(stream, storing, flags[2]);
  // The ordinal is given anew by discovery.
  if (!storing) driveNumber = 0;
}

std::string ScsiDevice::GetCaptionName() const { return getLocalizedString("SCSI Device"); }

std::string ScsiDevice::inquiryText() const {
  const char* from = reinterpret_cast<const char*>(inquiry + 8);
  return std::string(from, strnlen(from, inquirySize - 8));
}

std::string ScsiDevice::identifyField(std::size_t offset, std::size_t length) {
  // Zeroed first and cleared again on failure, so a failed IDENTIFY gives an empty text, never stale bytes.
  std::uint8_t identify[identifySize] = {};
  // The answer is the ATA status register: its error bit, or 255 for a request that was never made or
  // never completed, is a failure.
  std::uint8_t status = IdentifyAtaDevice(identify);
  if (status == noAtaRequest || (status & ataStatusError)) std::memset(identify, 0, sizeof identify);
  return strippedText(GetIdeString(identify + offset, length));
}

std::uint8_t ScsiDevice::GetDeviceType() {
  if (deviceTypeCache != unknownDeviceType) {
    debugPrint("DEVICE TYPE was already set=x%02X \n", deviceTypeCache);
    return deviceTypeCache;
  }
  // A device that does not answer INQUIRY stays of unknown type (1Fh) and is asked again next time.
  if (Inquiry(0, nullptr, 0) != 0) return 0x1F;
  deviceTypeCache = inquiry[0] & 0x1F;
  debugPrint("ScsiDevice::GetDeviceType() FOUND DEVICE TYPE=0x%02X \n", deviceTypeCache);
  return deviceTypeCache;
}

std::string ScsiDevice::GetRevision() {
  std::string revision;
  if (Inquiry(0, nullptr, 0) == 0) {
    const std::uint8_t* level = inquiry + 32;
    if (std::all_of(level, level + 4, isPrintable))
      revision.assign(reinterpret_cast<const char*>(level), 4);
    else
      revision = formatString("%d.%d.%d.%d", level[0], level[1], level[2], level[3]);
  } else {
    revision = identifyField(46, 8);
  }
  debugPrint("ScsiDevice::GetRevision - revStr = %s\n", revision.c_str());
  return revision;
}

std::uint8_t ScsiDevice::GetInquiryFeatureByte() {
  Inquiry(0, nullptr, 0);
  featureByteCache = inquiry[56];
  return featureByteCache;
}

std::string ScsiDevice::GetModel() {
  if (Inquiry(0, nullptr, 0) != 0) {
    std::string model = identifyField(54, 40);
    debugPrint("Model = %s\n", model.c_str());
    return model;
  }
  std::string vendor = TrimmedInquiryField(inquiry, 8, 8);
  std::string product = TrimmedInquiryField(inquiry, 16, 16);
  debugPrint("Vendor=%s, Product=%s\n", vendor.c_str(), product.c_str());
  if (vendor == "LSILOGIC" && product == "Logical Volume") return vendor;
  return vendor + " " + product;
}

std::string ScsiDevice::TrimmedInquiryField(const std::uint8_t* inquiryData, std::size_t offset, std::size_t length) {
  const char* from = reinterpret_cast<const char*>(inquiryData + offset);
  std::string field(from, strnlen(from, length));
  field.erase(field.find_last_not_of(' ') + 1);
  return field;
}

bool ScsiDevice::IsRemovable() {
  Inquiry(0, nullptr, 0);
  return (inquiry[1] & 0x80) != 0;
}

std::string ScsiDevice::GetBusSpeed(std::string& result, std::uint8_t value) {
  if (!adapter || GetDeviceType() == storageArrayController) throw ZunError("Cannot determine bus speed", "", "");
  return adapter->GetBusSpeed(result, value);
}

std::string ScsiDevice::GetBusWidth(std::string& result, std::uint8_t value) {
  if (!adapter || GetDeviceType() == storageArrayController) throw ZunError("Cannot determine bus width", "", "");
  return adapter->GetBusWidth(result, value);
}

std::string ScsiDevice::GetSerialNumber() {
  try {
    std::uint8_t page[256] = {};
    if (Inquiry(0x80, page, sizeof page) != 0) return identifyField(20, 20);
    const char* from = reinterpret_cast<const char*>(page + 4);
    std::string serial(from, strnlen(from, std::min<std::size_t>(page[3], 63)));
    // A serial a translator copied from ATA IDENTIFY comes padded with blanks to its 20 bytes.
    serial.erase(serial.find_last_not_of(' ') + 1);
    if (serial.empty() || !isPrintable(page[4])) return "";
    return serial;
  } catch (const ZunError&) {
    return "";
  }
}

void ScsiDevice::Dump() {
  debugPrint("\n** ScsiDevice::Dump() **\n");
  debugPrint("       BusID = %d\n", busId);
  debugPrint("       DevID = %d\n", targetId);
  debugPrint("         Lun = %d\n", lun);
  debugPrint("       IsSAS = %d\n", inquiry[56] != 0 ? 1 : 0);
  debugPrint("  DeviceType = %d\n", GetDeviceType());
  debugPrint("        Name = %s\n", GetName().c_str());
  debugPrint("    Revision = %s\n", GetRevision().c_str());
  debugPrint("       Model = %s\n", GetModel().c_str());
  debugPrint("         S/N = %s\n", GetSerialNumber().c_str());
  debugPrint(" CaptionName = %s\n", GetCaptionName().c_str());
}

void ScsiDevice::SetCsmiSasRaidDrvConfig(const std::uint8_t* source, std::size_t length) {
  hello("SetCsmiSasRaidDrvConfig");
  if (source) std::memcpy(csmiRaidDriveConfig, source, std::min(length, sizeof csmiRaidDriveConfig));
}

void ScsiDevice::GetCsmiSasRaidDrvConfig(std::uint8_t* destination, std::size_t length) const {
  hello("GetCsmiSasRaidDrvConfig");
  if (destination) std::memcpy(destination, csmiRaidDriveConfig, std::min(length, sizeof csmiRaidDriveConfig));
}

bool ScsiDevice::IsSataDrive() {
  hello("IsSataDrive");
  std::string diskType = inquiryText();
  debugPrint("diskType = %s\n", diskType.c_str());
  bool sata = diskType.find("ATA") != std::string::npos || IsKnownDriveModel(diskType.c_str(), nullptr);
  debugPrint(sata ? "Is SATA \n" : "Not SATA \n");
  return sata;
}

bool ScsiDevice::IsSASDrive() {
  if (!driver) return false;
  CsmiSasInterface csmi;
  if (csmi.IsDeviceCSMISASCompliant(*driver)) {
    debugPrint("in ScsiDevice::IsSASDrive(): pDriver IsDeviceCSMISASCompliant\n");
    return true;
  }
  if (!adapter) {
    debugPrint("ScsiDevice::IsSASDrive() -- Could not get the adapter\n");
    return false;
  }
  if (!adapter->GetDriver()) return false;
  if (csmi.IsDeviceCSMISASCompliant(*adapter->GetDriver())) {
    debugPrint("in ScsiDevice::IsSASDrive(): pAdapterDriver IsDeviceCSMISASCompliant\n");
    return true;
  }
  debugPrint("in ScsiDevice::IsSASDrive(): GetInquiryData\n");
  bool sas = false;
  for (std::size_t i = 58; i <= 74 && !sas; ++i) {
    std::uint8_t high = inquiry[i];
    std::uint8_t low = inquiry[i + 1];
    if (high == 0x0B && (low == 0xE0 || low == 0xE1 || (low >= 0xFA && low <= 0xFD) || low == 0xF5)) {
      debugPrint("in ScsiDevice::IsSASDrive(): Search method 1\n");
      sas = true;
    } else if (high == 0x0C && (low == 0x00 || low == 0x07 || low == 0x0F || low == 0x20)) {
      debugPrint("in ScsiDevice::IsSASDrive(): Search method 2\n");
      sas = true;
    }
    if (sas) {
      debugPrint("byte%d=%02x ", static_cast<int>(i), high);
      debugPrint("byte%d=%02x ", static_cast<int>(i + 1), low);
      debugPrint("Found a SAS hard drive\n");
    }
  }
  std::string diskType = inquiryText();
  debugPrint("diskType = %s\n", diskType.c_str());
  return sas || diskType.find("SAS") != std::string::npos;
}

std::string ScsiDevice::DriveTypeString() {
  if (IsSataDrive()) return "sataDisk";
  if (IsSASDrive()) return "sasDisk";
  return "scsiDisk";
}

void ScsiDevice::SwapBytePairs(std::uint8_t* buffer, std::size_t length) {
  for (std::size_t i = 0; i + 1 < length; i += 2) std::swap(buffer[i], buffer[i + 1]);
}

std::string ScsiDevice::GetIdeString(std::uint8_t* source, std::size_t length) {
  SwapBytePairs(source, length);
  const char* from = reinterpret_cast<const char*>(source);
  return std::string(from, strnlen(from, length));
}

bool ScsiDevice::IsPlainText(const std::uint8_t* bytes, std::size_t length) {
  for (std::size_t i = 0; i < length && bytes[i] != 0; ++i)
    if (bytes[i] < 0x23 || bytes[i] > 0x7A) return false;
  return true;
}

void ScsiDevice::ToXml(XmlObject& element, bool catalogOnly) {
  hello("ToXml");
  if (IsEmulation() || catalogOnly) return;
  std::uint8_t type = GetDeviceType();
  debugPrint("ScsiDevicei::ToXml  device type is 0x%X \n", type);
  std::string revision = GetRevision();
  debugPrint("ScsiDevicei::ToXml  szRevision is %s\n", revision.c_str());
  Inquiry(0, nullptr, 0);
  bool tape = type == sequentialAccess && GetInquiryFeatureByte() == 0;
  element.setStringAttribute("class", tape ? "sasTape" : GetDeviceClass());
  std::string captionText = GetCaptionName();
  SetCaption(captionText);
  element.setStringAttribute("caption", captionText);
  element.setStringAttribute("category", getLocalizedString("Storage"));
  std::string model = getLocalizedString(GetModel());
  addProperty(element, "Model", getLocalizedString("Model"), model);
  SetDescription(model);
  element.setStringAttribute("description", model);
  if (captionText != getLocalizedString("Logical Volume"))
    addProperty(element, "Firmware", getLocalizedString("Firmware"), GetRevision());
  debugPrint("Final FW Revision = %s\n", revision.c_str());
  if (driver) driver->AddProperties(element);
  debugPrint("End of ScsiDevicei::ToXml\n");
}

void ScsiDevice::SetInquiryData(const std::uint8_t* bytes, std::size_t length) {
  std::memcpy(inquiry, bytes, std::min(length, inquirySize));
  inquiryValid = true;
}

void ScsiDevice::StoreCommandResult(const std::uint8_t* cdb, std::uint32_t cdbLength,
                                    const std::uint8_t* senseBytes, std::size_t senseLength) {
  copyInto(lastCdb, sizeof lastCdb, cdb, cdbLength);
  lastCdbLength = std::min<std::uint32_t>(cdbLength, cdbSize);
  copyInto(sense, sizeof sense, senseBytes, senseLength);
}

void ScsiDevice::SetLastCdb(const std::uint8_t* cdb, std::uint32_t length) {
  copyInto(lastCdb, sizeof lastCdb, cdb, length);
  lastCdbLength = std::min<std::uint32_t>(length, cdbSize);
}

void ScsiDevice::SetSenseData(const std::uint8_t* bytes, std::size_t length) { copyInto(sense, sizeof sense, bytes, length); }

void ScsiDevice::SetRaidDriveRecord(const std::uint8_t* record) {
  copyInto(raidDriveRecord, sizeof raidDriveRecord, record, sizeof raidDriveRecord);
}

void ScsiDevice::SetPhyEntity(const std::uint8_t* entity) {
  copyInto(csmiDriveData, sizeof csmiDriveData, entity, sizeof csmiDriveData);
}

std::uint8_t ScsiDevice::SendScsi(const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                                  std::uint32_t bufferLength, int direction) {
  copyInto(lastCdb, sizeof lastCdb, cdb, cdbLength);
  lastCdbLength = std::min<std::uint32_t>(cdbLength, cdbSize);
  // A block read through the port's driver learns what moved, so only the rest is zeroed, after the
  // command: a read test's buffer is not written twice at every access.
  const bool anyBlockRead = direction == dataIn && buffer && cdbLength && (cdb[0] == 0x28 || cdb[0] == 0x88);
  const bool blockRead = anyBlockRead && driver && driver->ReportsWhatMoved(*this);
  // So does an adapter that clears what its reads leave.
  const bool adapterClears = anyBlockRead && !driver && adapter && adapter->ClearsWhatReadsLeave();
  if (direction == dataIn && buffer && !blockRead && !adapterClears) std::memset(buffer, 0, bufferLength);
  transferred = buffer ? bufferLength : 0;
  if (driver) {
    const std::uint8_t status = driver->SendToScsi(*this, cdb, cdbLength, buffer, bufferLength, direction);
    if (blockRead && transferred < bufferLength) std::memset(buffer + transferred, 0, bufferLength - transferred);
    return status;
  }
  if (adapter) return adapter->PassThrough(*this, cdb, cdbLength, buffer, bufferLength, direction);
  throw ZunError("Undefined SCSI adapter", formatString("Device=%s Opcode=0x%02x", GetName().c_str(), cdb[0]), "");
}

std::uint8_t ScsiDevice::PassThrough(ScsiDevice&, const std::uint8_t*, std::uint32_t, std::uint8_t*,
                                     std::uint32_t, int) {
  throw ZunError("SCSI device not implemented", GetName(), "");
}

bool ScsiDevice::TestUnitReady() {
  hello("TestUnitReady");
  const std::uint8_t cdb[6] = {};
  try {
    scsiStatus = SendScsi(cdb, sizeof cdb, sense, 32, testUnitReady);
    debugPrint("scsi status = %d\n", scsiStatus);
    // Only CHECK CONDITION is not ready: a BUSY device is ready.
    return scsiStatus != checkCondition;
  } catch (const ZunError&) {
    if (adapter) scsiStatus = adapter->GetScsiStatus();
    debugPrint("scsi status = %d\n", scsiStatus);
    if (scsiStatus == checkCondition && GetSenseKey() == hardwareError) throw;
    return false;
  }
}

bool ScsiDevice::Unload() {
  hello("Unload");
  // The driver's answer counts: a drive that refused the eject kept its medium. A SCSI port's driver
  // (a unit no class driver claimed) names no drive to eject: the unload goes to the unit through it.
  if (driver && !driver->IsScsiPort()) return driver->Eject();
  const std::uint8_t cdb[6] = {0x1B, 0, 0, 0, 0, 0};
  if (SendScsi(cdb, sizeof cdb, nullptr, 0, noData) == checkCondition) {
    debugPrint("ScsiDevice::Unload() - GetScsiStatus() = SCSI_CHECK_CONDITION!!\n");
    return false;
  }
  return true;
}

bool ScsiDevice::UnloadRDXMedia() {
  hello("UnloadRDXMedia");
  const std::uint8_t allow[6] = {0x1E, 0, 0, 0, 0, 0};
  SendScsi(allow, sizeof allow, nullptr, 0, noData);
  const std::uint8_t eject[6] = {0x1B, 0, 0, 0, 0x02, 0};
  return SendScsi(eject, sizeof eject, nullptr, 0, noData) != checkCondition;
}

std::uint8_t ScsiDevice::Inquiry(std::uint8_t pageCode, std::uint8_t* buffer, std::uint32_t length) {
  hello("Inquiry");
  if (pageCode == 0 && inquiryValid) return 0;
  if (pageCode != 0) {
    const std::uint8_t cdb[6] = {0x12, 0x01, pageCode, 0, inquiryAllocation, 0};
    return SendScsi(cdb, sizeof cdb, buffer, length, dataIn);
  }
  const std::uint8_t cdb[6] = {0x12, 0, 0, 0, inquiryAllocation, 0};
  std::uint8_t status = SendScsi(cdb, sizeof cdb, inquiry, inquirySize, dataIn);
  if (status == 0) inquiryValid = true;
  return status;
}

std::uint8_t ScsiDevice::ModeSense(std::uint8_t page, std::uint8_t* destination, std::uint16_t length) {
  hello("ModeSense");
  std::uint8_t work[modeWorkSize];
  const std::uint8_t cdb[6] = {0x1A, 0, page, 0, 0xFF, 0};
  std::uint8_t status = SendScsi(cdb, sizeof cdb, work, sizeof work, dataIn);
  // A block descriptor length that reaches past the reply leaves nothing to copy (no pointer past it).
  std::size_t from = 4 + std::size_t{work[3]};
  if (from < modeWorkSize) std::memcpy(destination, work + from, std::min<std::size_t>(length, modeWorkSize - from));
  return status;
}

std::uint8_t ScsiDevice::LogSense(std::uint8_t page, std::uint8_t* destination, std::uint16_t length,
                                  std::uint16_t parameterPointer) {
  hello("LogSense");
  const std::uint8_t cdb[10] = {0x4D,
                                0,
                                static_cast<std::uint8_t>(page | 0x40),
                                0,
                                0,
                                static_cast<std::uint8_t>(parameterPointer >> 8),
                                static_cast<std::uint8_t>(parameterPointer),
                                static_cast<std::uint8_t>(length >> 8),
                                static_cast<std::uint8_t>(length),
                                0};
  std::uint8_t status = SendScsi(cdb, sizeof cdb, destination, length, dataIn);
  if (status != 0) throw ZunError("SCSI command is not supported", "", "");
  return status;
}

std::uint8_t ScsiDevice::LogSelect(std::uint8_t* parameters, std::uint16_t length, std::uint8_t byte1,
                                   std::uint8_t byte2) {
  hello("LogSelect");
  const std::uint8_t cdb[10] = {0x4C, byte1, byte2, 0, 0, 0, 0, static_cast<std::uint8_t>(length >> 8),
                                static_cast<std::uint8_t>(length), 0};
  std::uint8_t status = SendScsi(cdb, sizeof cdb, parameters, length, dataOut);
  if (status != 0) throw ZunError("SCSI command is not supported", "", "");
  return status;
}

std::uint8_t ScsiDevice::SendDiagnostic(std::uint8_t byte1) {
  hello("SendDiagnostic");
  const std::uint8_t cdb[6] = {0x1D, byte1, 0, 0, 0, 0};
  return SendScsi(cdb, sizeof cdb, nullptr, 0, noData);
}

std::uint8_t ScsiDevice::RequestSense(std::uint8_t* destination, std::uint8_t length) {
  hello("RequestSense");
  const std::uint8_t cdb[6] = {0x03, 0, 0, 0, length, 0};
  return SendScsi(cdb, sizeof cdb, destination, length, dataIn);
}

std::uint8_t ScsiDevice::IdentifyAtaDevice(std::uint8_t* destination) {
  std::uint8_t fis[20] = {0x27, 0x80, 0xEC, 0, 0, 0, 0, 0xE0};
  SetCommandFISData(fis, sizeof fis);
  // Zeroed first: a failed command leaves nothing a caller could read as identity.
  if (destination) std::memset(destination, 0, identifySize);
  // Only the device's own driver carries ATA commands; without one nothing is sent.
  if (!driver || !destination) return noAtaRequest;
  return driver->SendAtaCommand(*this, fis, 8, destination, identifySize, dataIn);
}

const std::uint8_t* ScsiDevice::GetNextLogParm(const std::uint8_t* page, std::size_t returned,
                                               const std::uint8_t* current) {
  hello("GetNextLogParm");
  if (!page || returned < logHeader) return nullptr;
  // The page ends at its stated length or at the bytes that came back, whichever is first.
  std::size_t end = std::min(logHeader + (std::size_t{page[2]} << 8 | page[3]), returned);
  std::size_t at = logHeader;
  if (current) {
    std::size_t offset = static_cast<std::size_t>(current - page);
    if (offset + logHeader > end) return nullptr;
    at = offset + logHeader + current[3];
  }
  // A parameter is returned only when its header lies within the page.
  return at + logHeader <= end ? page + at : nullptr;
}

bool ScsiDevice::IsExtendedOfflineSelfTestSupported() {
  hello("IsExtendedOfflineSelfTestSupported");
  std::uint8_t page[selfTestPageSize] = {};
  try {
    LogSense(selfTestPage, page, sizeof page, 0);
  } catch (const ZunError&) {
    return false;
  }
  return page[0] == selfTestPage;
}

std::uint32_t ScsiDevice::GetExtendedOfflineSelfTestTime() {
  hello("GetExtendedOfflineSelfTestTime");
  std::uint8_t page[controlPageSize] = {};
  try {
    ModeSense(controlPage, page, sizeof page);
  } catch (const ZunError&) {
    return 0;
  }
  std::uint32_t minutes = (std::uint32_t{page[10]} << 8 | page[11]) / 60;
  return minutes > longestSelfTestMinutes ? 0 : minutes;
}

void ScsiDevice::SetCommandFISData(const std::uint8_t* bytes, std::size_t length) {
  copyInto(commandFis, sizeof commandFis, bytes, length);
}

void ScsiDevice::SetStatusFIS(const std::uint8_t* bytes, std::size_t length) {
  copyInto(statusFis, sizeof statusFis, bytes, length);
}

void ScsiDevice::SetSCRData(const std::uint8_t* bytes, std::size_t length) {
  copyInto(scrData, sizeof scrData, bytes, length);
}

std::int32_t ScsiDevice::KeepNewDisk(ScsiDevice*& disk, bool usbFloppy, bool opticalDrive, const std::string& model) {
  struct Kind {
    const char* line;
    const char* switchName;
    std::int32_t* counter;
  };
  Kind kind{" is a SCSI Disk\n", "SCSI_DiskDrives", &scsiDiskCaptionCounter};
  if (usbFloppy) {
    kind = {" is a USB Floppy\n", "USB_FloppyDrives", &usbFloppyCaptionCounter};
  } else if (opticalDrive) {
    kind = {" is a USB Optical Drive\n", "USB_OpticalDrives", &usbOpticalCaptionCounter};
  } else if (containsAny(model, {"USB F", "USB D"})) {
    kind = {" Remove any references to USB Floppy/Disk devices \n", nullptr, nullptr};
  } else if (disk->IsSataDrive()) {
    kind = {"Is a SATA drive \n", "SATA_DiskDrives", &sataDiskCaptionCounter};
  }
  debugPrint("%s", kind.line);
  if (!kind.switchName || isSubsystemDisabled(kind.switchName)) {
    delete disk;
    disk = nullptr;
    return 0;
  }
  return ++*kind.counter;
}

ScsiDevice* ScsiDevice::Create() {
  std::uint8_t type = GetDeviceType();
  debugPrint("\n*** Hello from ScsiDevice::Create() Going to Look for dev type 0x%02x \n", type);
  ScsiDevice* made = nullptr;
  std::int32_t number = 0;
  try {
    switch (type) {
      case 0x00: {
        debugPrint("Device Type is SCSI_DISK \n");
        std::string model = GetModel();
        debugPrint(" *** Model =  %s  *****\n", model.c_str());
        if (inquiry[2] == 0) {
          debugPrint("\nDOES NOT COMPLY WITH ANY SCSI SPEC!!! Assuming is NOT a SCSI DISK\n");
          break;
        }
        if (containsAny(model, {"LOGICAL", "VOLUME", "Adaptec", "ADAPTEC", "LSILOGIC"}) &&
            model.find("YBX") == std::string::npos) {
          debugPrint("LSI Logic found , exit, no device created \n");
          break;
        }
        ScsiDisk* disk = CreateScsiDisk();
        made = disk;
        bool usbFloppy = disk->IsUsbFloppy();
        bool optical = disk->IsOpticalDrive();
        number = KeepNewDisk(made, usbFloppy, optical, model);
        break;
      }
      case sequentialAccess:
        debugPrint(" is a TAPE drive\n");
        // A tape switched off keeps its number all the same: the system numbered its tape node, and a
        // USB tape found later opens the node of the count (removablediscovery.cpp).
        if (isSubsystemDisabled("SCSI_TapeDrives")) {
          ++tapeDriveCounter;
          break;
        }
        made = ScsiTape::CreateFrom(*this);
        number = static_cast<std::int32_t>(++tapeDriveCounter);
        break;
      case 0x03:
        debugPrint(" is a processer (backplane)\n");
        if (isSubsystemDisabled("SCSI_Backplanes")) break;
        made = CreateBackplane();
        break;
      default:
        debugPrint(" is a  devtype not supported by this code!!!!!!!!\n");
        break;
    }
    if (made) {
      made->SetDriveNumber(number);
      debugPrint("Bye from ScsiDevice::Create(), setting drivenumber=%d\n", number);
      debugPrint(" drivenumber: %d\n", made->GetDriveNumber());
      return made;
    }
  } catch (const std::exception& error) {
    debugPrint("ScsiDevice::Create() caught an error: %s\n", error.what());
    delete made;
  } catch (...) {
    debugPrint("ScsiDevice::Create() caught an error\n");
    delete made;
  }
  debugPrint("Bye from ScsiDevice::Create(), did not Create the class!!!!!!!\n");
  return nullptr;
}

void ScsiDevice::SmartAddChild(ScsiDevice* child) {
  hello("SmartAddChild");
  if (std::find(children.begin(), children.end(), child) == children.end()) children.push_back(child);
}

void ScsiDevice::RemoveChild(ScsiDevice* child) {
  hello("RemoveChild");
  auto found = std::find(children.begin(), children.end(), child);
  if (found != children.end()) children.erase(found);
}

void ScsiDevice::SmartDeleteChild(ScsiDevice*& child) {
  hello("SmartDeleteChild");
  auto found = std::find(children.begin(), children.end(), child);
  if (found == children.end()) return;
  children.erase(found);
  delete child;
  child = nullptr;
}

ScsiDevice* ScsiDevice::GetChild(std::size_t index) const {
  hello("GetChild");
  if (index >= children.size()) return nullptr;
  return *std::next(children.begin(), static_cast<std::ptrdiff_t>(index));
}

ScsiDevice* ScsiDevice::GetChild(std::uint8_t bus, std::uint8_t target, std::uint8_t unit) const {
  hello("GetChild");
  for (ScsiDevice* child : children)
    if (child->busId == bus && child->targetId == target && child->lun == unit) return child;
  return nullptr;
}

void ScsiDevice::DoChildrenDeviceCatalog(XmlObject& element) {
  hello("DoChildrenDeviceCatalog");
  if (!IsEmulation()) {
    XmlObject discovered;
    discovered.parseXml(Discover(false));
    element.addChild(discovered);
  }
  for (ScsiDevice* child : children) child->DoChildrenDeviceCatalog(element);
}

void ScsiDevice::AddChildrenTestDevices(std::list<ScsiDevice*>& list) {
  hello("AddChildrenTestDevices");
  if (testDevice) list.push_back(this);
  for (ScsiDevice* child : children) child->AddChildrenTestDevices(list);
}
