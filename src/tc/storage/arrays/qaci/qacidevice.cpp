#include "tc/storage/arrays/qaci/qacidevice.h"

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/arrays/csmi_layout.h"
#include "platform/files/error_text.h"
#include "platform/machine/byte_order.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/storage/discovery/discoverystate.h"

namespace {

constexpr const char* qaciProblem = "QACI driver reported problem";

// Command statuses of the QACI error record.
enum : std::uint16_t {
  statusSuccess = 0,
  statusTarget = 1,
  statusUnderrun = 2,
  statusInvalidCommand = 4,
  statusTimeout = 11,
};

const char* statusCaption(std::uint16_t status) {
  switch (status) {
    case 3: return "Data Overrun";
    case 5: return "Protocol Error";
    case 6: return "Hardware Error";
    case 7: return "Connection Lost";
    case 8: return "Command Aborted";
    case 9: return "Abort Failed";
    case 10: return "Unsolicited Abort";
    case 12: return "Unabortable Command";
    default: return nullptr;
  }
}

int propertyNumber(const XmlObject& element, const char* name) {
  return std::atoi(getPropertyValue(element, name).c_str());
}

}  // namespace

const std::uint8_t QaciDevice::controllerAddress[8] = {0x00, 0x00, 0x00, 0xC0, 0x00, 0x00, 0x00, 0x00};

// ---- LUN addresses ----

bool HasNonZeroByte(const std::uint8_t* bytes, int count) {
  for (int i = 0; i < count; ++i)
    if (bytes[i]) return true;
  return false;
}

namespace {
bool modeThree(const std::uint8_t* address) { return (address[3] & 0xC0) == 0xC0; }
}  // namespace

std::uint16_t QaciAddressBus(const std::uint8_t* address) {
  return static_cast<std::uint16_t>((modeThree(address) ? address[7] : address[3]) & 0x3F);
}

std::uint16_t QaciAddressTarget(const std::uint8_t* address) {
  return modeThree(address) ? address[6] : platform::readLe16(address);
}

// ---- construction ----

ZUN_REGISTER_PERSISTENT(QaciDevice);

// The address field holds 16 bytes; a LUN list entry is 8 (copying 16 would read past the list's end).
std::array<std::uint8_t, ScsiDevice::addressSize> QaciDeviceAddress(const std::uint8_t* lun) {
  std::array<std::uint8_t, ScsiDevice::addressSize> address{};
  if (lun) std::memcpy(address.data(), lun, 8);
  return address;
}

QaciDevice::QaciDevice() = default;

QaciDevice::QaciDevice(const std::string& name) : LaciDevice(name) {}

QaciDevice::QaciDevice(std::uint16_t port, const std::string& name)
    : LaciDevice(port, name, nullptr, 0, 0, 0, QaciDeviceAddress(controllerAddress).data()), qaciDriver(port),
      driverAttached(1) {
  IdentifyController(IdControllerData());
  SetModel(GetModel());
  LoadErrorSupportFlags(GetBoardId());
  SetPciSlot(0);
  LocatePciDevice();
  SenseSubsystemInfo(SubsystemInfoData());
}

QaciDevice::QaciDevice(const std::string& name, QaciDevice* adapter, const std::uint8_t* address)
    : LaciDevice(0, name, adapter, 0, 0, 0, QaciDeviceAddress(address).data()), parentController(adapter),
      driverAttached(1) {
  SetPciSlot(0);
  IdentifyController(IdControllerData());
  SetModel(GetModel());
  LoadErrorSupportFlags(GetBoardId());
  debugPrint("2 - QaciDevice::QaciDevice(const string& name, QaciDevice* adapter, BYTE* devAddr)\n");
}

QaciDevice::QaciDevice(const std::string& name, std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                       std::uint8_t slot)
    : LaciDevice(name) {
  SetPciAddress(bus, device, function);
  SetPciSlot(slot);
  debugPrint(
      "3 - QaciDevice::QaciDevice(const string& name, BYTE pciBus, BYTE pciDevice, BYTE pciFunction, BYTE pciSlot)\n");
}

QaciDevice::QaciDevice(const QaciDevice& other)
    : LaciDevice(other), qaciDriver(other.qaciDriver), externalControllers(other.externalControllers),
      physicalLunCount(other.physicalLunCount), logicalLunCount(other.logicalLunCount),
      parentController(other.parentController), driverAttached(other.driverAttached), sataBulk(other.sataBulk),
      pciElement(other.pciElement), superCap(other.superCap) {
  std::memcpy(physicalLuns, other.physicalLuns, lunListSize);
  std::memcpy(logicalLuns, other.logicalLuns, lunListSize);
  std::memcpy(reserved, other.reserved, sizeof reserved);
  debugPrint("4 - QaciDevice::QaciDevice(const QaciDevice & other)\n");
}

QaciDevice::~QaciDevice() = default;

void QaciDevice::Assign(const Persistent& other) { assignSameClass(this, other); }

void QaciDevice::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  LaciDevice::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeObject(qaciDriver);
  else
    stream.input().readObject(qaciDriver);
  StreamBytes(stream, storing, physicalLuns, lunListSize);
  StreamBytes(stream, storing, logicalLuns, lunListSize);
  if (storing) {
    optstream& out = stream.output();
    out.writeObjectList(externalControllers);
    out.writeUInt32(physicalLunCount);
    out.writeUInt32(logicalLunCount);
  } else {
    iptstream& in = stream.input();
    externalControllers.clear();
    in.readObjectList(externalControllers);
    physicalLunCount = in.readUInt32();
    logicalLunCount = in.readUInt32();
    // A count past the lists' room would walk past them.
    if (physicalLunCount > maxLuns || logicalLunCount > maxLuns)
      throw std::runtime_error("QaciDevice: stored LUN count larger than its list");
  }
  StreamBytes(stream, storing, reserved, sizeof reserved);
  if (storing) {
    optstream& out = stream.output();
    out.writeObjectPointer(parentController);
    out.writeByte(driverAttached);
    out.writeObject(pciElement);
    out.writeString(wwName);
    out.writeByte(superCap);
  } else {
    iptstream& in = stream.input();
    in.readObjectPointer(parentController);
    driverAttached = in.readByte() ? 1 : 0;
    in.readObject(pciElement);
    in.readString(wwName);
    superCap = in.readByte() ? 1 : 0;
  }
}

// ---- the request road ----

std::uint8_t QaciDevice::SendScsi(const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* buffer,
                                  std::uint32_t bufferLength, int direction) {
  SetLastCdb(cdb, cdbLength);
  QaciDevice* sender = parentController ? parentController : this;
  return sender->SendQaciCommand(GetAddress(), cdb, cdbLength, buffer, bufferLength, direction);
}

std::uint8_t QaciDevice::PassThrough(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength,
                                     std::uint8_t* buffer, std::uint32_t bufferLength, int direction) {
  return SendQaciCommand(device.GetAddress(), cdb, cdbLength, buffer, bufferLength, direction);
}

std::uint8_t QaciDevice::SendQaciCommand(const std::uint8_t* address, const std::uint8_t* cdb, std::uint32_t cdbLength,
                                         std::uint8_t* buffer, std::uint32_t bufferLength, int direction) {
  if (parentController) return parentController->SendQaciCommand(address, cdb, cdbLength, buffer, bufferLength, direction);
  if (!driverAttached) throw ZunError("Controller is not supported", GetName(), "");
  const std::uint32_t length = std::min<std::uint32_t>(cdbLength, cdbSize);
  QaciErrorInfo info;
  QaciCommand command;
  command.tag = requestTag;
  std::memcpy(command.lunAddress, address, sizeof command.lunAddress);
  command.cdbLength = static_cast<std::uint8_t>(length);
  const std::uint8_t flow = direction == dataOut ? QaciCommand::toDevice : direction == dataIn ? QaciCommand::fromDevice : 0;
  command.type = static_cast<std::uint8_t>(flow << 6 | 4 << 3);
  command.timeout = requestTimeout;
  std::memcpy(command.cdb, cdb, length);
  command.errorInfo = &info;
  command.errorInfoLength = sizeof info;
  command.data = buffer;
  command.dataLength = buffer ? bufferLength : 0;
  command.driverErrorInfo = &info;
  qaciDriver.Send(command);
  // A failure the platform itself met (the simulated disk's store refusing a write) says why.
  const std::string platformWords = platform::takeStatusErrorDetail();

  SetScsiStatus(info.scsiStatus);
  // What the controller moved: the buffer less its residual.
  SetTransferredLength(command.dataLength - std::min(info.residualCount, command.dataLength));
  StoreCommandResult(cdb, length, info.sense, sizeof info.sense);
  switch (info.commandStatus) {
    case statusSuccess:
    case statusUnderrun: return info.scsiStatus;
    case statusTarget:
      throw ZunError(qaciProblem, GetName() + ": " + getLocalizedString("Target Status") + "\n" + GetStatusText(), "");
    case statusInvalidCommand: {
      std::string text = getLocalizedString("Invalid Command") + ": [ ";
      for (std::uint32_t i = 0; i < length; ++i) text += formatString("%02x ", cdb[i]);
      text += "] ";
      const std::uint8_t size = info.additional[2];
      const std::uint8_t number = info.additional[3];
      if (size != 0)
        text += getLocalizedString("Byte") + formatString(" %u-%u (%08xh)", unsigned{number}, unsigned{number} + size,
                                                          platform::readLe32(info.additional + 4));
      ZunError error(qaciProblem, text, "");
      error.applyErrorTable("frontEnd", "frontEnd");
      throw error;
    }
    case statusTimeout:
      throw ZunError(qaciProblem,
                     getLocalizedString("Timeout") +
                         formatString(": %04xh : %02xh : %d", info.commandStatus, cdb[0], int{requestTimeout}),
                     "");
    default:
      if (const char* caption = statusCaption(info.commandStatus))
        throw ZunError(qaciProblem, getLocalizedString(caption) + (platformWords.empty() ? "" : ": " + platformWords),
                       "");
      throw ZunError(qaciProblem, getLocalizedString("Unknown QACI Status") + formatString(": %04xh", info.commandStatus),
                     "");
  }
}

int QaciDevice::SendLaci(std::uint8_t code, std::uint8_t* buffer, std::uint32_t length, std::uint32_t block,
                         std::uint16_t, std::uint8_t unit, int direction) {
  std::uint8_t cdb[10] = {};
  cdb[0] = code == laci::senseMonitorPerformance || code == laci::senseBlinkLeds ? 0x26 : 0x27;
  cdb[1] = unit;
  if (block != 0) platform::writeLe32(cdb + 2, block);
  cdb[6] = code;
  cdb[7] = static_cast<std::uint8_t>(length >> 8);
  cdb[8] = static_cast<std::uint8_t>(length);
  return SendScsi(cdb, sizeof cdb, buffer, length, direction);
}

// ---- controller commands ----

void QaciDevice::reportLuns(std::uint8_t opcode, std::uint8_t* buffer, std::uint32_t& count) {
  std::memset(buffer, 0, lunListSize);
  const std::uint8_t cdb[12] = {opcode, 0, 0, 0, 0, 0, 0, 0, 0x30, 0, 0, 0};
  SendScsi(cdb, sizeof cdb, buffer, lunListSize, dataIn);
  count = std::min(BigEndian32(buffer) / 8, maxLuns);
}

void QaciDevice::ReportLogicalLuns(std::uint8_t* buffer, std::uint32_t& count) { reportLuns(0xC2, buffer, count); }

void QaciDevice::ReportPhysicalLuns(std::uint8_t* buffer, std::uint32_t& count) { reportLuns(0xC3, buffer, count); }

void QaciDevice::DisableSenseReporting() {
  const std::uint8_t cdb[10] = {0x27, 0, 0, 0, 0, 0, laci::pauseBackgroundActivity, 0, 0, 0};
  debugPrint("Disable Sense Byte back looks like 0x%02x \n", SendScsi(cdb, sizeof cdb, nullptr, 0, noData));
}

void QaciDevice::EnableSenseReporting() {
  const std::uint8_t cdb[10] = {0x27, 0, 0, 0, 0, 0, laci::resumeBackgroundActivity, 0, 0, 0};
  debugPrint("Enable Sense Byte back looks like 0x%02x \n", SendScsi(cdb, sizeof cdb, nullptr, 0, noData));
}

std::uint8_t QaciDevice::sendVendor42(std::uint8_t subcode, std::uint8_t last, std::uint8_t* buffer,
                                      std::uint32_t length, int direction) {
  const std::uint8_t cdb[10] = {0x27, 0, 0, 0, 0, 0, 0x42, 0, subcode, last};
  return SendScsi(cdb, sizeof cdb, buffer, length, direction);
}

std::uint8_t QaciDevice::RunControllerDiagnostic(std::uint8_t test, std::uint16_t parameter, std::uint16_t value) {
  std::uint8_t data[8] = {test, 0};
  platform::writeLe16(data + 2, parameter);
  platform::writeLe32(data + 4, value);
  return sendVendor42(0xD1, 0x01, data, sizeof data, dataOut);
}

std::uint8_t QaciDevice::ReadDiagnosticData(std::uint8_t* buffer, std::uint32_t length) {
  return sendVendor42(0xD0, 0x00, buffer, length, dataIn);
}

std::uint8_t QaciDevice::GetDiagnosticResult(std::uint8_t* buffer) {
  return sendVendor42(0xD3, 0x00, buffer, 260, dataIn);
}

void QaciDevice::CancelPendingCommand() {
  QaciDevice* sender = parentController ? parentController : this;
  sender->qaciDriver.CancelPending();
}

std::uint8_t QaciDevice::GetDiagnosticStatus() {
  std::uint8_t result[260] = {};
  GetDiagnosticResult(result);
  return result[1];
}

std::uint8_t QaciDevice::ReadWriteI2CDevice(std::uint8_t operation, std::uint8_t i2cAddress, std::uint8_t* buffer,
                                            std::uint16_t length, std::uint16_t offset) {
  const bool write = operation == 0x27;
  if (operation == 0x26) std::memset(buffer, 0, length);
  std::uint8_t cdb[10] = {operation, 0, 0, 0, 0, 0, 0x42, 0, 0xD4, i2cAddress};
  if (write && (IsKnownSubsystem() || IsSubsystem3240To324A())) {
    platform::writeLe16(cdb + 2, offset);
    platform::writeLe16(cdb + 4, length);
  }
  debugPrint("QaciDevice::ReadWriteI2CDevice() -- %s I2C device at %02x, buffer size= %d\n",
             write ? "writting" : "reading", i2cAddress, length);
  debugPrint("CDB [");
  debugHexDump(cdb, sizeof cdb, 16);
  debugPrint("]\n");
  return SendScsi(cdb, sizeof cdb, buffer, length, write ? dataOut : dataIn);
}

bool QaciDevice::GetCsmiPhyInfo(std::uint8_t* buffer) {
  constexpr std::uint32_t dataLength = 2052;
  constexpr std::uint32_t requestLength = 28 + dataLength;
  std::vector<std::uint8_t> request(requestLength, 0);
  platform::writeLe32(&request[0], 28);
  std::memcpy(&request[4], "CSMISAS", 8);
  platform::writeLe32(&request[12], 60);
  platform::writeLe32(&request[16], csmi::getPhyInfo);
  platform::writeLe32(&request[24], dataLength);
  std::uint8_t cdb[16] = {0x27, 0, 0, 0, 0, static_cast<std::uint8_t>(csmi::getPhyInfo), 0x68};
  platform::writeLe16(cdb + 7, static_cast<std::uint16_t>(requestLength));
  SendScsi(cdb, sizeof cdb, request.data(), requestLength, dataIn);
  if (platform::readLe32(&request[20]) != 0) return false;
  std::memcpy(buffer, &request[28], dataLength);
  return true;
}

// ---- identity ----

void QaciDevice::LocatePciDevice() {
  if (!driverAttached) return;
  std::uint8_t bus = GetPciBus(), device = GetPciDevice(), function = GetPciFunction();
  qaciDriver.GetPciLocation(bus, device, function);
  SetPciAddress(bus, device, function);
  const XmlObject summary = g_pciSummary;
  for (const XmlObject& child : summary.getChildren()) {
    if (propertyNumber(child, "bus") == bus && propertyNumber(child, "device") == device &&
        propertyNumber(child, "function") == function) {
      pciElement = child;
      return;
    }
  }
}

std::int32_t QaciDevice::GetDriveNumber(std::uint16_t bus, std::uint16_t target) {
  // The maps have no position for bus 0 (the formula would index before them).
  if (bus == 0) return -1;
  return (std::int32_t{bus} - 1) * GetDrivesPerBus() + target;
}

bool QaciDevice::IsActiveController() const {
  const std::uint8_t* id = GetIdController();
  return id[106] == 0 || (id[107] & 0x04) != 0;
}
