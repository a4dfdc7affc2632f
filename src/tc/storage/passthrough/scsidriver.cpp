/*
 * Carries SCSI and ATA commands to a drive and leaves the results in the `ScsiDevice` they were
 * sent for. SendToScsi works out a route from the device's controller and disk, then either issues
 * a direct pass-through on the driver's own path or builds an SSP or STP request that goes out
 * through CsmiSasInterface. SendCsmi frames a control buffer and sends it to the controller's CSMI
 * path when a controller is set. Failures show in two ways: the direct path throws ZunError, while
 * SSP and STP return 255 when the buffer can't be allocated or the reply's code isn't success.
 * Pass-through requests start zeroed, so fields left unset go out as 0.
 */
#include "tc/storage/passthrough/scsidriver.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>
#include <typeinfo>
#include <utility>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/arrays/csmi_layout.h"
#include "platform/files/error_text.h"
#include "platform/machine/byte_order.h"
#include "platform/os/env.h"
#include "platform/storage/storage_layout.h"
#include "tc/storage/passthrough/csmi/csmisasinterface.h"
#include "tc/storage/passthrough/miniport.h"
#include "tc/storage/passthrough/storagedevice.h"
#include "tc/storage/scsi/scsicontroller.h"
#include "tc/storage/scsi/scsidevice.h"
#include "tc/storage/scsi/scsidisk.h"

namespace storageio {

std::string scsiPortPath(int port) { return std::string(storage::scsiPortPrefix) + std::to_string(port) + ":"; }

void parseScsiPortPath(const std::string& path, std::int32_t& portNumber, std::int32_t& notAPort) {
  int number = 0;
  // sscanf returns the number of conversions, so 1 means a number followed the prefix:
  // "\\.\SCSI12:" gives port 12 and flag 0, while "\\.\SCSI:" has no digits and takes the other
  // branch.
  if (std::sscanf(path.c_str(), "\\\\.\\SCSI%d:", &number) == 1) {
    portNumber = number;
    notAPort = 0;
  } else {
    // Port 0 is also a real port number, so callers must look at `notAPort` to tell "\\.\SCSI0:"
    // from a path that names no port.
    portNumber = 0;
    notAPort = 1;
  }
}

std::unique_ptr<platform::Device> openDeviceExclusive(const std::string& path) { return openStoragePath(path); }

CsmiRoute csmiRoute(bool csmiController, bool csmiDisk, bool sasController, bool sataController) {
  if (!csmiController || !csmiDisk) return CsmiRoute::Direct;
  // SAS is tested before SATA, so a controller that reports both goes by SSP; STP is reached only
  // when SATA is the sole answer.
  if (sasController) return CsmiRoute::Ssp;
  if (sataController) return CsmiRoute::Stp;
  return CsmiRoute::Refused;
}

void refuseRoute(const std::string& path) {
  throw ZunError("Driver reported problem", path + " the controller carries neither SAS nor SATA commands", "");
}

void buildScsiPassThroughDirect(std::uint8_t request[directRequestSize], const ScsiAddressBytes& address,
                                const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* data,
                                std::uint32_t dataLength, int direction) {
  // Clearing the whole block also clears the sense area behind the header, so sense bytes the
  // driver doesn't fill read back as 0.
  std::memset(request, 0, directRequestSize);
  platform::writeLe16(request + storage::passThroughLength, storage::passThroughSize);
  request[storage::passThroughPathId] = address.pathId;
  request[storage::passThroughTargetId] = address.targetId;
  request[storage::passThroughLun] = address.lun;
  // The length goes in as given, while the copy at the end stops at maxCdbLength. An overlong CDB
  // therefore can't overrun the block, and its true length still reaches the driver, which can
  // reject it.
  request[storage::passThroughCdbLength] = static_cast<std::uint8_t>(cdbLength);
  request[storage::passThroughSenseInfoLength] = 24;
  // Only direction 1 reads from the device; 0, 2 and any other value go out as dataOut, also when
  // there is no data at all.
  request[storage::passThroughDataIn] = direction == 1 ? storage::dataIn : storage::dataOut;
  platform::writeLe32(request + storage::passThroughDataTransferLength, dataLength);
  platform::writeLe32(request + storage::passThroughTimeOutValue, 30);
  // The block holds the address of the data, not the data, so the buffer must stay alive and
  // unmoved until the control returns. The address is written as two little-endian halves; with
  // 32-bit pointers the upper half is 0.
  std::uint64_t pointer = reinterpret_cast<std::uintptr_t>(data);
  platform::writeLe32(request + storage::passThroughDataBuffer, static_cast<std::uint32_t>(pointer));
  platform::writeLe32(request + storage::passThroughDataBuffer + 4, static_cast<std::uint32_t>(pointer >> 32));
  // The sense area is found by its offset from the start of the block: 60, with 36 bytes up to the
  // block's end at 96. The request asks for 24 of them.
  platform::writeLe32(request + storage::passThroughSenseInfoOffset, directSenseOffset);
  std::memcpy(request + storage::passThroughCdb, cdb, std::min<std::uint32_t>(cdbLength, storage::maxCdbLength));
}

std::uint8_t sendScsiPassThroughDirect(const std::string& path, const ScsiAddressBytes& address, const std::uint8_t* cdb,
                                       std::uint32_t cdbLength, std::uint8_t* buffer, std::uint32_t bufferLength,
                                       int direction, std::uint8_t sense[directSenseSize],
                                       std::uint32_t* transferred) {
  // Rounds up to whole sectors: 1 becomes 512, 512 stays 512, 513 becomes 1024, and 0 stays 0, so
  // a command without data needs no copy.
  std::uint32_t size = (bufferLength + 511) / 512 * 512;
  // The driver moves whole sectors: a buffer of whole sectors takes the data in place, any other
  // goes through a padded copy.
  const bool staged = size != bufferLength;
  std::vector<std::uint8_t> data;
  if (staged) {
    try {
      data.assign(size, 0);
    } catch (const std::bad_alloc&) {
      throw ZunError("Out of Memory", "ScsiDriver::SendToScsi", "");
    }
    // The copy is loaded whatever the direction, so the driver sees the caller's bytes followed by
    // zero padding.
    if (bufferLength) std::memcpy(data.data(), buffer, bufferLength);
  }
  std::uint8_t* moved = staged ? data.data() : buffer;
  std::uint8_t request[directRequestSize];
  // With no data the block carries a null pointer, whatever `buffer` holds.
  buildScsiPassThroughDirect(request, address, cdb, cdbLength, size ? moved : nullptr, size, direction);
  // Anything heldStoragePath puts in `fresh` stays owned until this function returns; `device` is
  // only a borrowed pointer and must not be kept.
  std::unique_ptr<platform::Device> fresh;
  platform::Device* device = heldStoragePath(path, fresh);
  if (!device)
    throw ZunError("Driver reported problem", path + " " + platform::storageErrorText(lastStorageError()), "");
  // The same block is input and output: the reply overwrites it, and the status, sense bytes and
  // moved length below are read from it. They mean something only after the control has succeeded.
  if (!storageControl(*device, storage::ioctlScsiPassThroughDirect, request, directRequestSize, request,
                      directRequestSize))
    throw ZunError("Driver reported problem", path + " " + platform::storageErrorText(lastStorageError()), "");
  // Only the caller's length is copied back, so padding never runs past `buffer`. This happens for
  // any SCSI status and direction; without staging the data already is in `buffer`.
  if (staged && bufferLength) std::memcpy(buffer, data.data(), bufferLength);
  std::memcpy(sense, request + directSenseOffset, directSenseSize);
  // The driver counts against the rounded length, so a 36-byte request sent as 512 may report 512;
  // the cap turns that into 36.
  if (transferred)
    *transferred = std::min(platform::readLe32(request + storage::passThroughDataTransferLength), bufferLength);
  return request[storage::passThroughScsiStatus];
}

// A failed open and a failed control both return false with a debug line, unlike the command path,
// which throws.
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

// Registration lets a stream find the class by name and build the object when it reads a pointer
// to a driver.
ZUN_REGISTER_PERSISTENT(ScsiDriver);

ScsiDriver::ScsiDriver(std::string path) : devicePath(std::move(path)) {
  // Parses the member, because the parameter has been moved from by now.
  storageio::parseScsiPortPath(devicePath, portNumber, notAPort);
}

// `controller`, `device` and `reservedValue` aren't listed, so they take their defaults (null,
// null and -1): a copy isn't bound to the original's devices.
ScsiDriver::ScsiDriver(const ScsiDriver& other)
    : Persistent(other), devicePath(other.devicePath), portNumber(other.portNumber), notAPort(other.notAPort) {
  std::memcpy(reserved, other.reserved, sizeof reserved);
}

void ScsiDriver::Assign(const Persistent& other) {
  auto* source = dynamic_cast<const ScsiDriver*>(&other);
  // Null casts, self-assignment and a different dynamic type leave the object as it is. The self
  // check matters because the rebuild below goes through the copy constructor, which would drop
  // this driver's own controller and device links.
  if (!source || source == this || typeid(*source) != typeid(*this)) return;
  ScsiDriver copy(*source);
  this->~ScsiDriver();
  new (this) ScsiDriver(copy);
}

// The stream is a plain sequence of values, so both branches must handle the same fields in the
// same order and width. A change to one needs the same change to the other, and shifts everything
// behind it in saved data.
void ScsiDriver::Serialize(ptstream& stream, bool storing, std::int32_t) {
  if (storing) {
    optstream& out = stream.output();
    out.writeString(devicePath);
    out.writeInt32(portNumber);
    out.writeInt32(notAPort);
    for (std::uint8_t byte : reserved) out.writeByte(byte);
    // Linked objects are written through the stream's object pointers, so a device that points
    // back to this driver is restored pointing to the restored driver.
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

namespace {

// A CSMI disk behind a CSMI controller has no address of its own on the port: it is reached by SSP or STP.
storageio::CsmiRoute routeOf(ScsiDevice& device) {
  auto* controller = dynamic_cast<ScsiController*>(device.GetAdapter());
  if (!controller || !controller->IsCsmi()) return storageio::CsmiRoute::Direct;
  auto* disk = dynamic_cast<ScsiDisk*>(&device);
  return storageio::csmiRoute(true, disk && disk->IsCsmiDrive(), controller->IsSasController(),
                              controller->IsSataController());
}

}  // namespace

// Works the route out afresh from the device's present controller and disk instead of remembering
// the last send, so it can be asked before or after a command.
bool ScsiDriver::ReportsWhatMoved(ScsiDevice& device) { return routeOf(device) == storageio::CsmiRoute::Direct; }

std::uint8_t ScsiDriver::SendToScsi(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength,
                                    std::uint8_t* buffer, std::uint32_t bufferLength, int direction) {
  const storageio::CsmiRoute route = routeOf(device);
  // The STP callable hands `cdb` on as the register FIS, so on that route the bytes are laid in as
  // a FIS and not as a SCSI CDB.
  return storageio::sendByRoute(
      route, devicePath, [&] { return SendSsp(device, cdb, cdbLength, buffer, bufferLength, direction); },
      [&] { return SendStp(device, cdb, cdbLength, buffer, bufferLength, direction); },
      [&] {
        std::uint8_t sense[storageio::directSenseSize] = {};
        std::uint32_t moved = 0;
        std::uint8_t status = storageio::sendScsiPassThroughDirect(
            devicePath, {device.GetBusID(), device.GetDevID(), device.GetLun()}, cdb, cdbLength, buffer,
            bufferLength, direction, sense, &moved);
        // Runs for a CHECK CONDITION too, since that is a status and not an exception. When the
        // send throws, neither this nor the next line runs and the device keeps its earlier
        // results.
        device.StoreCommandResult(cdb, cdbLength, sense, sizeof sense);
        device.SetTransferredLength(moved);
        return status;
      });
}

bool ScsiDriver::Eject() { return storageio::ejectMedium(devicePath); }

void ScsiDriver::AddProperties(XmlObject& element) const { storageio::addDevicePathProperty(element, devicePath); }

// `buffer` starts with the CSMI header and the caller's payload follows it. Only the header is
// written here, and the reply comes back in the same buffer.
bool ScsiDriver::SendCsmi(std::uint32_t controlCode, std::uint8_t* buffer, std::uint32_t bufferSize) {
  // Also keeps the length field below from wrapping: it is bufferSize minus the header size, and 0
  // for a buffer that holds just the header.
  if (bufferSize < csmi::headerSize) throw ZunError("Driver reported problem", getLocalizedString("Invalid CSMI parameter"), "");
  const char* signature = storageio::csmiSignature(controlCode);
  std::memset(buffer, 0, csmi::headerSize);
  platform::writeLe32(buffer, csmi::headerSize);
  // Copied without its terminator; the bytes after it are 0 from the memset.
  std::memcpy(buffer + offsetof(csmi::IoctlHeader, signature), signature, std::strlen(signature));
  platform::writeLe32(buffer + offsetof(csmi::IoctlHeader, timeout), 60);
  platform::writeLe32(buffer + offsetof(csmi::IoctlHeader, controlCode), controlCode);
  // Preset to failure, so a driver that completes the control without touching the return code
  // isn't taken for a success.
  platform::writeLe32(buffer + offsetof(csmi::IoctlHeader, returnCode), csmi::statusFailed);
  platform::writeLe32(buffer + offsetof(csmi::IoctlHeader, length), bufferSize - static_cast<std::uint32_t>(csmi::headerSize));
  const std::string target = controller ? controller->GetCsmiPath() : devicePath;
  auto device = storageio::openStoragePath(target);
  if (!device)
    throw ZunError("Driver reported problem", target + " : " + getLocalizedString("Cannot open driver"), "");
  bool ok = storageio::storageControl(*device, csmi::ioctlScsiMiniport, buffer, bufferSize, buffer, bufferSize);
  device.reset();
  if (!ok) storageio::throwControlFailure(storageio::lastStorageError());
  std::uint32_t code = platform::readLe32(buffer + offsetof(csmi::IoctlHeader, returnCode));
  if (code == csmi::statusSuccess) return true;
  // Success has to be tested first, since 0 would fall in this range as well. What is left is 1 to
  // 4; higher codes return false for the caller to judge.
  if (code <= csmi::statusWriteAttempted) storageio::throwMiniportReturnCode(code, controlCode, true);
  return false;
}

namespace {

// The driver that carries a device's CSMI pass-through: its controller's, else its own.
ScsiDriver& passThroughDriver(ScsiDevice& device, ScsiDriver& fallback) {
  // A controller that has no driver doesn't end the search: the device's own driver comes next,
  // then `fallback`.
  if (auto* controller = dynamic_cast<ScsiController*>(device.GetAdapter()))
    if (controller->GetDriver()) return *controller->GetDriver();
  return device.GetDriver() ? *device.GetDriver() : fallback;
}

bool allZero(const std::uint8_t* bytes, std::size_t length) {
  return std::all_of(bytes, bytes + length, [](std::uint8_t b) { return b == 0; });
}

// `format` must take exactly two integers, the index and the byte, in that order; it is printed
// once for each of the 8 address bytes.
void printAddress(const char* format, const std::uint8_t* address) {
  for (int i = 0; i < 8; ++i) debugPrint(format, i, address[i]);
}

// Anything but 1 or 2 is unspecified here, whereas the direct request sends such values as data
// out.
std::uint32_t csmiFlags(int direction) {
  return direction == 1 ? csmi::flagRead : direction == 2 ? csmi::flagWrite : csmi::flagUnspecified;
}

constexpr std::size_t raidAddress = offsetof(csmi::RaidDrive, sasAddress);
constexpr std::size_t raidLun = offsetof(csmi::RaidDrive, sasLun);
constexpr std::size_t phyPort = offsetof(csmi::PhyEntity, portIdentifier);
// The phy entity is handled as raw bytes, so the offset of a nested field is the sum of two: the
// attached identify block in the entity, then the field in that block.
constexpr std::size_t phyAttachedAddress = offsetof(csmi::PhyEntity, attached) + offsetof(csmi::Identify, sasAddress);
constexpr std::size_t phyAttachedPhy = offsetof(csmi::PhyEntity, attached) + offsetof(csmi::Identify, phyIdentifier);

// The STP request up to the send: a buffer with the FIS, flags, length and data laid in.
bool stpBuffer(std::vector<std::uint8_t>& request, const std::uint8_t* fis, std::uint32_t fisLength,
               const std::uint8_t* buffer, std::uint32_t bufferLength, int direction) {
  try {
    request.assign(csmi::stpBufferSize + bufferLength, 0);
  } catch (const std::bad_alloc&) {
    return false;
  }
  // Both start at 255. SendStp replaces the phy for a drive that isn't a RAID member, and
  // SendStpForDisk replaces the port; the other fields keep this value.
  request[offsetof(csmi::StpPassthruBuffer, phyIdentifier)] = 255;
  request[offsetof(csmi::StpPassthruBuffer, portIdentifier)] = 255;
  // A FIS shorter than 20 bytes leaves zeros behind it, and a longer one is cut to the field.
  std::memcpy(&request[offsetof(csmi::StpPassthruBuffer, commandFis)], fis, std::min<std::uint32_t>(fisLength, 20));
  platform::writeLe32(&request[offsetof(csmi::StpPassthruBuffer, flags)], csmi::flagPio | csmiFlags(direction));
  platform::writeLe32(&request[offsetof(csmi::StpPassthruBuffer, dataLength)], bufferLength);
  if (bufferLength && buffer) std::memcpy(&request[csmi::stpDataOffset], buffer, bufferLength);
  return true;
}

// Sends a prepared STP request and takes its reply: the status register, or 255 for a request that failed
// (nothing copied then).
std::uint8_t stpExchange(ScsiDriver& driver, ScsiDevice& device, std::vector<std::uint8_t>& request,
                         std::uint8_t* buffer, std::uint32_t bufferLength, int direction) {
  // Recorded before the send, so the device knows the command even when the request fails.
  device.SetCommandFISData(&request[offsetof(csmi::StpPassthruBuffer, commandFis)], 20);
  std::uint32_t code = CsmiSasInterface().StpPassthru(driver, request.data(), static_cast<std::uint32_t>(request.size()));
  // The SCR values and status FIS are stored before the code is checked, so they follow every
  // exchange that returns; the transferred length changes only after a success.
  device.SetSCRData(&request[offsetof(csmi::StpPassthruBuffer, scr)], 6);
  device.SetStatusFIS(&request[offsetof(csmi::StpPassthruBuffer, statusFis)], 20);
  if (code != csmi::statusSuccess) return 255;
  std::uint8_t status = request[offsetof(csmi::StpPassthruBuffer, statusFis) + 2];
  // The count in the reply is capped by the caller's length: 1024 reported for a 512-byte buffer
  // becomes 512.
  std::uint32_t bytes = std::min(platform::readLe32(&request[offsetof(csmi::StpPassthruBuffer, dataBytes)]), bufferLength);
  device.SetTransferredLength(bytes);
  // Bit 0 of the ATA status is the error bit. With it set `buffer` stays untouched, though the
  // length has already been recorded.
  if (!(status & 1) && direction == 1 && buffer) std::memcpy(buffer, &request[csmi::stpDataOffset], bytes);
  return status;
}

}  // namespace

std::uint8_t ScsiDriver::SendSsp(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength,
                                 std::uint8_t* buffer, std::uint32_t bufferLength, int direction) {
  std::vector<std::uint8_t> request;
  try {
    request.assign(csmi::sspBufferSize + bufferLength, 0);
  } catch (const std::bad_alloc&) {
    return 255;
  }
  ScsiDriver& driver = passThroughDriver(device, *this);
  std::uint8_t* r = request.data();
  r[offsetof(csmi::SspPassthruBuffer, phyIdentifier)] = 255;
  r[offsetof(csmi::SspPassthruBuffer, portIdentifier)] = 255;
  const std::uint8_t* phy = device.GetPhyEntity();
  std::uint8_t* destination = r + offsetof(csmi::SspPassthruBuffer, destinationSasAddress);
  if (device.IsRaidMember()) {
    const std::uint8_t* record = device.GetRaidDriveRecord();
    printAddress(" oRaidDriveInfo.bSASAddress[%d] = %d\n", record + raidAddress);
    printAddress(" oPhyEntity.Attached.bSASAddress[%d]=%d\n", phy + phyAttachedAddress);
    // The record's own address wins, and the attached address of the phy stands in when all 8
    // bytes are zero.
    std::memcpy(destination, allZero(record + raidAddress, 8) ? phy + phyAttachedAddress : record + raidAddress, 8);
    // Only a RAID member's record supplies a LUN; for other drives the field stays 0 from the
    // cleared request.
    std::memcpy(r + offsetof(csmi::SspPassthruBuffer, lun), record + raidLun, 8);
  } else {
    std::memcpy(destination, phy + phyAttachedAddress, 8);
  }
  r[offsetof(csmi::SspPassthruBuffer, phyIdentifier)] = phy[phyAttachedPhy];
  // One capped length serves the request's field, the copy and the CDB kept in the device, so the
  // three agree.
  std::uint32_t length = std::min<std::uint32_t>(cdbLength, 16);
  r[offsetof(csmi::SspPassthruBuffer, cdbLength)] = static_cast<std::uint8_t>(length);
  if (cdb) std::memcpy(r + offsetof(csmi::SspPassthruBuffer, cdb), cdb, length);
  platform::writeLe32(r + offsetof(csmi::SspPassthruBuffer, flags), csmiFlags(direction));
  platform::writeLe32(r + offsetof(csmi::SspPassthruBuffer, dataLength), bufferLength);
  if (bufferLength && buffer) std::memcpy(r + csmi::sspDataOffset, buffer, bufferLength);
  device.SetLastCdb(cdb, length);
  std::uint32_t code = CsmiSasInterface().SspPassthru(driver, r, static_cast<std::uint32_t>(request.size()));
  // A request that failed carries no status of the drive: the cleared reply's 0 would read as GOOD.
  if (code != csmi::statusSuccess) return 255;
  std::uint8_t status = r[offsetof(csmi::SspPassthruBuffer, status)];
  // The response area is handed over as sense only when the reply marks it so; otherwise the
  // device's sense data isn't touched here.
  if (r[offsetof(csmi::SspPassthruBuffer, dataPresent)] == csmi::senseData)
    device.SetSenseData(r + offsetof(csmi::SspPassthruBuffer, response), 256);
  std::uint32_t bytes = std::min(platform::readLe32(r + offsetof(csmi::SspPassthruBuffer, dataBytes)), bufferLength);
  device.SetTransferredLength(bytes);
  // Data is copied only for GOOD. With status 2 and 96 bytes reported, the device records 96 but
  // `buffer` keeps its contents.
  if (status == 0 && direction == 1 && buffer) std::memcpy(buffer, r + csmi::sspDataOffset, bytes);
  return status;
}

std::uint8_t ScsiDriver::SendStp(ScsiDevice& device, const std::uint8_t* fis, std::uint32_t fisLength,
                                 std::uint8_t* buffer, std::uint32_t bufferLength, int direction) {
  std::vector<std::uint8_t> request;
  if (!stpBuffer(request, fis, fisLength, buffer, bufferLength, direction)) return 255;
  ScsiDriver& driver = passThroughDriver(device, *this);
  const std::uint8_t* phy = device.GetPhyEntity();
  std::uint8_t* destination = &request[offsetof(csmi::StpPassthruBuffer, destinationSasAddress)];
  if (device.IsRaidMember()) {
    // A SATA member's record has no address of its own: the phy it was paired with has it.
    const std::uint8_t* record = device.GetRaidDriveRecord() + raidAddress;
    const std::uint8_t* address = !allZero(record, 8) ? record : device.IsPhyEntityValid() ? phy + phyAttachedAddress : nullptr;
    // Without a usable address the command ends here with 255, before anything is sent or recorded
    // in the device.
    if (!address || allZero(address, 8)) return 255;
    std::memcpy(destination, address, 8);
  } else {
    // Only this branch names a phy; a RAID member's request goes by address alone and keeps 255.
    request[offsetof(csmi::StpPassthruBuffer, phyIdentifier)] = phy[phyAttachedPhy];
    std::memcpy(destination, phy + phyAttachedAddress, 8);
  }
  return stpExchange(driver, device, request, buffer, bufferLength, direction);
}

// Unlike SendStp, this sends through the driver it is called on instead of looking one up, and
// takes the address from the disk's phy entity without asking for a RAID record.
std::uint8_t ScsiDriver::SendStpForDisk(ScsiDevice& disk, const std::uint8_t* fis, std::uint32_t fisLength,
                                        std::uint8_t* buffer, std::uint32_t bufferLength, int direction) {
  std::vector<std::uint8_t> request;
  if (!stpBuffer(request, fis, fisLength, buffer, bufferLength, direction)) return 255;
  const std::uint8_t* phy = disk.GetPhyEntity();
  request[offsetof(csmi::StpPassthruBuffer, portIdentifier)] = phy[phyPort];
  std::memcpy(&request[offsetof(csmi::StpPassthruBuffer, destinationSasAddress)], phy + phyAttachedAddress, 8);
  return stpExchange(*this, disk, request, buffer, bufferLength, direction);
}
