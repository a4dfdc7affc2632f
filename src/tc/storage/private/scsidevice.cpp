#include "tc/storage/private/scsidevice.h"

#include <algorithm>
#include <cstring>
#include <new>

#include "common/debugoutput.h"
#include "common/fileutils.h"
#include "common/translator.h"
#include "common/zunerror.h"
#include "tc/storage/private/scsidriver.h"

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

void hello(const char* operation) { debugPrint("Hello from ScsiDevice::%s()\n", operation); }

void copyInto(std::uint8_t* member, std::size_t size, const std::uint8_t* bytes, std::size_t length) {
  std::memset(member, 0, size);
  if (bytes) std::memcpy(member, bytes, std::min(length, size));
}

}  // namespace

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

std::string ScsiDevice::GetCaptionName() const { return getLocalizedString("SCSI Device"); }

void ScsiDevice::ToXml(XmlObject& element, bool catalogOnly) {
  (void)catalogOnly;
  if (driver) driver->AddProperties(element);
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

std::uint8_t ScsiDevice::SendScsi(const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                                  std::uint32_t bufferLength, int direction) {
  copyInto(lastCdb, sizeof lastCdb, cdb, cdbLength);
  lastCdbLength = std::min<std::uint32_t>(cdbLength, cdbSize);
  if (direction == dataIn && buffer) std::memset(buffer, 0, bufferLength);
  if (driver) return driver->SendToScsi(*this, cdb, cdbLength, buffer, bufferLength, direction);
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
  if (driver) {
    driver->Eject();
    return true;
  }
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
  std::size_t from = 4 + std::size_t{work[3]};
  std::size_t count = from < modeWorkSize ? std::min<std::size_t>(length, modeWorkSize - from) : 0;
  std::memcpy(destination, work + from, count);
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
