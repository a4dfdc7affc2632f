#include "tc/storage/private/scsidriver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/debugoutput.h"
#include "common/ptstream.h"
#include "common/translator.h"
#include "common/xmlobject.h"
#include "common/zunerror.h"
#include "platform/byte_order.h"
#include "platform/env.h"
#include "platform/error_text.h"
#include "platform/storage_layout.h"
#include "tc/storage/private/storagedevice.h"
#include "tc/storage/private/scsidevice.h"

namespace storageio {

std::string scsiPortPath(int port) { return std::string(storage::scsiPortPrefix) + std::to_string(port) + ":"; }

void parseScsiPortPath(const std::string& path, std::int32_t& portNumber, std::int32_t& notAPort) {
  int number = 0;
  if (std::sscanf(path.c_str(), "\\\\.\\SCSI%d:", &number) == 1) {
    portNumber = number;
    notAPort = 0;
  } else {
    portNumber = 0;
    notAPort = 1;
  }
}

std::unique_ptr<platform::Device> openDeviceExclusive(const std::string& path) { return openStoragePath(path); }

CsmiRoute csmiRoute(bool csmiController, bool csmiDisk, bool sasController, bool sataController) {
  if (!csmiController || !csmiDisk) return CsmiRoute::Direct;
  if (sasController) return CsmiRoute::Ssp;
  if (sataController) return CsmiRoute::Stp;
  return CsmiRoute::Refused;
}

std::uint8_t sendByRoute(CsmiRoute route, const std::string& path, const std::function<std::uint8_t()>& ssp,
                         const std::function<std::uint8_t()>& stp, const std::function<std::uint8_t()>& direct) {
  switch (route) {
    case CsmiRoute::Ssp: return ssp();
    case CsmiRoute::Stp: return stp();
    case CsmiRoute::Direct: return direct();
    case CsmiRoute::Refused: break;
  }
  throw ZunError("Driver reported problem", path + " the controller carries neither SAS nor SATA commands", "");
}

void buildScsiPassThroughDirect(std::uint8_t request[directRequestSize], const ScsiAddressBytes& address,
                                const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* data,
                                std::uint32_t dataLength, int direction) {
  std::memset(request, 0, directRequestSize);
  platform::writeLe16(request + storage::passThroughLength, storage::passThroughSize);
  request[storage::passThroughPathId] = address.pathId;
  request[storage::passThroughTargetId] = address.targetId;
  request[storage::passThroughLun] = address.lun;
  request[storage::passThroughCdbLength] = static_cast<std::uint8_t>(cdbLength);
  request[storage::passThroughSenseInfoLength] = 24;
  request[storage::passThroughDataIn] = direction == 1 ? storage::dataIn : storage::dataOut;
  platform::writeLe32(request + storage::passThroughDataTransferLength, dataLength);
  platform::writeLe32(request + storage::passThroughTimeOutValue, 30);
  std::uint64_t pointer = reinterpret_cast<std::uintptr_t>(data);
  platform::writeLe32(request + storage::passThroughDataBuffer, static_cast<std::uint32_t>(pointer));
  platform::writeLe32(request + storage::passThroughDataBuffer + 4, static_cast<std::uint32_t>(pointer >> 32));
  platform::writeLe32(request + storage::passThroughSenseInfoOffset, directSenseOffset);
  std::memcpy(request + storage::passThroughCdb, cdb, std::min<std::uint32_t>(cdbLength, storage::maxCdbLength));
}

std::uint8_t sendScsiPassThroughDirect(const std::string& path, const ScsiAddressBytes& address, const std::uint8_t* cdb,
                                       std::uint32_t cdbLength, std::uint8_t* buffer, std::uint32_t bufferLength,
                                       int direction, std::uint8_t sense[directSenseSize]) {
  std::uint32_t size = (bufferLength + 511) / 512 * 512;
  std::vector<std::uint8_t> data;
  try {
    data.assign(size, 0);
  } catch (const std::bad_alloc&) {
    throw ZunError("Out of Memory", "ScsiDriver::SendToScsi", "");
  }
  if (bufferLength) std::memcpy(data.data(), buffer, bufferLength);
  std::uint8_t request[directRequestSize];
  buildScsiPassThroughDirect(request, address, cdb, cdbLength, size ? data.data() : nullptr, size, direction);
  auto device = openDeviceExclusive(path);
  if (!device)
    throw ZunError("Driver reported problem", path + " " + platform::storageErrorText(lastStorageError()), "");
  if (!storageControl(*device, storage::ioctlScsiPassThroughDirect, request, directRequestSize, request,
                      directRequestSize))
    throw ZunError("Driver reported problem", path + " " + platform::storageErrorText(lastStorageError()), "");
  device.reset();
  if (bufferLength) std::memcpy(buffer, data.data(), bufferLength);
  std::memcpy(sense, request + directSenseOffset, directSenseSize);
  return request[storage::passThroughScsiStatus];
}

bool ejectMedium(const std::string& path) {
  auto device = openStoragePath(path);
  if (!device) {
    debugPrint("invalid handle: %s\n", path.c_str());
    return false;
  }
  bool ok = storageControl(*device, storage::ioctlStorageEjectMedia, nullptr, 0, nullptr, 0);
  if (!ok) debugPrint("ScsiDriver::Eject() error is %d\n", lastStorageError());
  return ok;
}

void addDevicePathProperty(XmlObject& xml, const std::string& path) {
  if (platform::getEnvironmentVariable("EMBERLIN")) return;
  addProperty(xml, "DevicePath", getLocalizedString("Device Path"), path);
}

}  // namespace storageio

ZUN_REGISTER_PERSISTENT(ScsiDriver);

ScsiDriver::ScsiDriver(std::string path) : devicePath(std::move(path)) {
  storageio::parseScsiPortPath(devicePath, portNumber, notAPort);
}

ScsiDriver::ScsiDriver(const ScsiDriver& other)
    : Persistent(other), devicePath(other.devicePath), portNumber(other.portNumber), notAPort(other.notAPort) {
  std::memcpy(reserved, other.reserved, sizeof reserved);
}

void ScsiDriver::Assign(const Persistent& other) {
  auto* source = dynamic_cast<const ScsiDriver*>(&other);
  if (!source || source == this || typeid(*source) != typeid(*this)) return;
  ScsiDriver copy(*source);
  this->~ScsiDriver();
  new (this) ScsiDriver(copy);
}

void ScsiDriver::Serialize(ptstream& stream, bool storing, std::int32_t) {
  if (storing) {
    optstream& out = stream.output();
    out.writeString(devicePath);
    out.writeInt32(portNumber);
    out.writeInt32(notAPort);
    for (std::uint8_t byte : reserved) out.writeByte(byte);
    out.writeObjectPointer(controller);
    out.writeObjectPointer(device);
    out.writeInt32(reservedValue);
  } else {
    iptstream& in = stream.input();
    in.readString(devicePath);
    portNumber = in.readInt32();
    notAPort = in.readInt32();
    for (std::uint8_t& byte : reserved) byte = in.readByte();
    in.readObjectPointer(controller);
    in.readObjectPointer(device);
    reservedValue = in.readInt32();
  }
}

std::uint8_t ScsiDriver::SendToScsi(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength,
                                    std::uint8_t* buffer, std::uint32_t bufferLength, int direction) {
  std::uint8_t sense[storageio::directSenseSize] = {};
  std::uint8_t status = storageio::sendScsiPassThroughDirect(
      devicePath, {device.GetBusID(), device.GetDevID(), device.GetLun()}, cdb, cdbLength, buffer, bufferLength,
      direction, sense);
  device.StoreCommandResult(cdb, cdbLength, sense, sizeof sense);
  return status;
}

bool ScsiDriver::Eject() { return storageio::ejectMedium(devicePath); }

void ScsiDriver::AddProperties(XmlObject& element) const { storageio::addDevicePathProperty(element, devicePath); }
