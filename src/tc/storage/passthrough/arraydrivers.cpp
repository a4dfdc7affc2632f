#include "tc/storage/passthrough/arraydrivers.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <set>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/discovery/discoverystate.h"
#include "tc/storage/passthrough/miniport.h"
#include "tc/storage/passthrough/scsidriver.h"

using namespace arraychannel;

namespace {

// Sends a request whose `fixedSize` bytes the caller laid out, its data going in at `dataAt`: the
// caller's buffer carries them there and back, with no request of the whole assembled here (a drive's
// block command would copy its every block in and out). Data the caller gives no buffer for are zeros.
void send(platform::Device& handle, std::uint8_t kind, std::uint32_t control, std::uint8_t* fixed,
          std::size_t fixedSize, std::size_t dataAt, std::uint8_t* data, std::uint32_t length) {
  if (std::uint64_t{fixedSize} + length > std::numeric_limits<std::uint32_t>::max())
    throw ZunError("Driver reported problem", getLocalizedString("Invalid CSMI parameter"), "");
  std::vector<std::uint8_t> zeros;
  if (!data && length) {
    zeros.assign(length, 0);
    data = zeros.data();
  }
  storageio::sendMiniportRequest(handle, kind, control, fixed, static_cast<std::uint32_t>(fixedSize),
                                 static_cast<std::uint32_t>(dataAt), data, length);
}

std::uint16_t laciPorts[controllerListSize];
std::uint16_t qaciPorts[controllerListSize];

// The ports of one kind of controller. A port stays claimed against the other discoveries, but the list
// that claimed it reports it again: a second identification in the same process finds its controllers.
void listControllers(std::set<std::int32_t>& listed, std::uint8_t kind, std::uint16_t* ports,
                     std::uint8_t controllerClass) {
  for (std::int32_t port : listed) g_claimedScsiPorts.erase(port);
  storageio::findScsiPortsByControllerClass(kind, ports, controllerListSize, controllerClass);
  listed.clear();
  for (std::size_t i = 0; i < controllerListSize && ports[i] != 0xFFFF; ++i) listed.insert(ports[i]);
}

}  // namespace

platform::Device& ArrayChannelPort::Open() {
  std::lock_guard<std::mutex> guard(handleMutex);
  if (!handle) {
    handle = storageio::openDeviceExclusive(devicePath);
    if (!handle)
      throw ZunError("Driver reported problem", devicePath + " : " + getLocalizedString("Cannot open driver"), "");
  }
  return *handle;
}

void ArrayChannelPort::CancelPending() {
  std::lock_guard<std::mutex> guard(handleMutex);
  if (handle) handle->cancelPending();
}

LaciDriver::LaciDriver(std::uint16_t port)
    : ArrayChannelPort(port, storageio::scsiPortPath(static_cast<std::uint8_t>(port))) {}

void LaciDriver::Assign(const Persistent& other) {
  auto* source = dynamic_cast<const LaciDriver*>(&other);
  if (!source || source == this) return;
  portNumber = source->portNumber;
  devicePath = source->devicePath;
  handle.reset();
}

void LaciDriver::Serialize(ptstream& stream, bool storing, std::int32_t) {
  if (storing) {
    optstream& out = stream.output();
    out.writeInt16(static_cast<std::int16_t>(portNumber));
    out.writeString(devicePath);
    // A handle means nothing to another process, and the reader's channel starts closed: the field
    // always says closed, so a record read and saved again is the same record.
    out.writeUInt64(closedHandle);
  } else {
    iptstream& in = stream.input();
    portNumber = in.readUInt16();
    in.readString(devicePath);
    in.readUInt64();
    handle.reset();
  }
}

void LaciDriver::Send(LaciRequest& r, std::uint8_t* data, std::uint32_t length, LaciScsiRequest* scsi) {
  platform::Device& port = Open();
  if (!scsi) {
    std::uint8_t buffer[laciCommandSize] = {};
    buffer[laciCommandUnit] = r.unit;
    buffer[laciCommandCode] = r.command;
    platform::writeLe16(&buffer[laciCommandBlockCount], r.blockCount);
    platform::writeLe32(&buffer[laciCommandBlockNumber], r.blockNumber);
    send(port, laciKind, laciCommandControl, buffer, sizeof buffer, laciCommandData, data, length);
    r.completionStatus = buffer[laciCommandStatus];
    return;
  }
  std::uint8_t buffer[laciScsiSize] = {};
  buffer[laciScsiBus] = scsi->bus;
  buffer[laciScsiTarget] = scsi->targetId;
  buffer[laciScsiLun] = scsi->lun;
  std::uint8_t cdbLength = std::min<std::uint8_t>(scsi->cdbLength, sizeof scsi->cdb);
  buffer[laciScsiCdbLength] = scsi->cdbLength;
  std::memcpy(&buffer[laciScsiCdb], scsi->cdb, cdbLength);
  platform::writeLe32(&buffer[laciScsiTimeout], scsi->timeout);
  send(port, laciKind, passThroughControl, buffer, sizeof buffer, laciScsiData, data, length);
  r.completionStatus = buffer[laciScsiCompletion];
  scsi->scsiStatus = buffer[laciScsiStatus];
  if (scsi->scsiStatus == 2) {
    scsi->senseKey = buffer[laciScsiSenseKey];
    scsi->senseCode = buffer[laciScsiSenseCode];
    scsi->asc = buffer[laciScsiAsc];
    scsi->ascq = buffer[laciScsiAscq];
    scsi->senseInformation = platform::readLe32(&buffer[laciScsiSenseInformation]);
  }
  scsi->machineError = buffer[laciScsiMachineError];
  scsi->residualCount = platform::readLe32(&buffer[laciScsiResidual]);
}

const std::uint16_t* LaciDriver::GetControllerList() {
  static std::set<std::int32_t> listed;
  listControllers(listed, 0, laciPorts, 1);
  return laciPorts;
}

void LaciDriver::GetPciLocation(std::uint8_t& bus, std::uint8_t& device, std::uint8_t& function) {
  storageio::getCsmiPciAddress(bus, device, function, devicePath, 0);
}

QaciDriver::QaciDriver(std::uint16_t port)
    : ArrayChannelPort(port, storageio::scsiPortPath(static_cast<std::uint8_t>(port))) {}

void QaciDriver::Assign(const Persistent& other) {
  auto* source = dynamic_cast<const QaciDriver*>(&other);
  if (!source || source == this) return;
  portNumber = source->portNumber;
  devicePath = source->devicePath;
  handle.reset();
}

void QaciDriver::Serialize(ptstream& stream, bool storing, std::int32_t) {
  if (storing) {
    optstream& out = stream.output();
    out.writeInt16(static_cast<std::int16_t>(portNumber));
    out.writeString(devicePath);
  } else {
    iptstream& in = stream.input();
    portNumber = in.readUInt16();
    in.readString(devicePath);
    handle.reset();
  }
}

void QaciDriver::Send(QaciCommand& c) {
  platform::Device& port = Open();
  // Short data are padded to the request's least size.
  std::uint8_t buffer[qaciMinimumSize] = {};
  const std::size_t room = qaciMinimumSize - qaciData;
  const std::size_t fixedSize = qaciData + (c.dataLength < room ? room - c.dataLength : 0);
  std::memcpy(&buffer[qaciLunAddress], c.lunAddress, sizeof c.lunAddress);
  platform::writeLe16(&buffer[qaciTimeout], c.timeout);
  buffer[qaciCdbLength] = c.cdbLength;
  std::memcpy(&buffer[qaciCdb], c.cdb, std::min<std::size_t>(c.cdbLength, sizeof c.cdb));
  std::uint32_t direction = c.direction() == QaciCommand::toDevice     ? qaciDataOut
                            : c.direction() == QaciCommand::fromDevice ? qaciDataIn
                                                                       : qaciNoData;
  platform::writeLe32(&buffer[qaciDirection], direction);
  send(port, qaciKind, passThroughControl, buffer, fixedSize, qaciData, c.data, c.dataLength);
  if (QaciErrorInfo* info = c.driverErrorInfo ? c.driverErrorInfo : c.errorInfo) {
    info->scsiStatus = buffer[qaciScsiStatus];
    info->senseLength = buffer[qaciSenseLength];
    info->commandStatus = platform::readLe16(&buffer[qaciCommandStatus]);
    info->residualCount = platform::readLe32(&buffer[qaciResidual]);
    std::memcpy(info->additional, &buffer[qaciAdditional], sizeof info->additional);
    std::memcpy(info->sense, &buffer[qaciSense], sizeof info->sense);
  }
}

const std::uint16_t* QaciDriver::GetControllerList() {
  static std::set<std::int32_t> listed;
  listControllers(listed, 5, qaciPorts, 4);
  return qaciPorts;
}

void QaciDriver::GetPciLocation(std::uint8_t& bus, std::uint8_t& device, std::uint8_t& function) {
  storageio::getCsmiPciAddress(bus, device, function, portNumber);
}

ZUN_REGISTER_PERSISTENT(LaciDriver);
ZUN_REGISTER_PERSISTENT(QaciDriver);
