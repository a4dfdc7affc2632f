#include "tc/storage/enclosures/sesdiagapi.h"

#include <cstring>

#include "common/text/debugoutput.h"
#include "common/streams/ptstream.h"
#include "platform/arrays/ses_layout.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/qaci/qacidevice.h"

ZUN_REGISTER_PERSISTENT(SESDiagApi);

SESDiagApi& SESDiagApi::operator=(const SESDiagApi& other) {
  m_QaciDevice = other.m_QaciDevice;
  handles = other.handles;
  kindListed = other.kindListed;
  listKind = other.listKind;
  return *this;
}

void SESDiagApi::Assign(const Persistent& other) {
  if (const auto* api = dynamic_cast<const SESDiagApi*>(&other); api && api != this) *this = *api;
}

void SESDiagApi::Serialize(ptstream& stream, bool storing, std::int32_t) {
  if (storing) {
    stream.output().writeObjectPointer(m_QaciDevice);
    return;
  }
  stream.input().readObjectPointer(m_QaciDevice);
  handles.clear();
  kindListed = false;
}

bool SESDiagApi::send(bool write, std::uint16_t handle, std::uint8_t code, std::uint16_t parameterA,
                      std::uint16_t parameterB, std::uint8_t* buffer, std::uint16_t length) {
  std::uint8_t cdb[ses::cdbSize] = {};
  cdb[0] = write ? 0x27 : 0x26;
  platform::writeLe16(cdb + ses::handle, handle);
  platform::writeLe16(cdb + ses::parameterA, parameterA);
  cdb[ses::marker] = ses::markerValue;
  cdb[ses::subcode] = ses::subcodeValue;
  cdb[ses::code] = code;
  platform::writeLe16(cdb + ses::parameterB, parameterB);
  lastTransferred = 0;
  // A copy made without its controller reaches nothing.
  if (!m_QaciDevice) return false;
  debugPrint("Calling m_QaciDevice->SendScsi()\n");
  const std::uint8_t status = m_QaciDevice->SendScsi(cdb, sizeof cdb, buffer, length, write ? 2 : 1);
  // The host controller sends for an external one and keeps what moved.
  const QaciDevice* sender = m_QaciDevice->GetParentController() ? m_QaciDevice->GetParentController() : m_QaciDevice;
  lastTransferred = std::min<std::uint32_t>(sender->GetTransferredLength(), length);
  if (status != 0) {
    debugPrint("m_QaciDevice->SendScsi() returned error\n");
    return false;
  }
  debugPrint("After calling m_QaciDevice->SendScsi()\n");
  return true;
}

bool SESDiagApi::SesRead(std::uint16_t handle, std::uint8_t code, std::uint16_t parameterA, std::uint16_t parameterB,
                         std::uint8_t* buffer, std::uint16_t length) {
  return send(false, handle, code, parameterA, parameterB, buffer, length);
}

bool SESDiagApi::SesWrite(std::uint16_t handle, std::uint8_t code, std::uint16_t parameterA, std::uint16_t parameterB,
                          std::uint8_t* buffer, std::uint16_t length) {
  return send(true, handle, code, parameterA, parameterB, buffer, length);
}

std::uint16_t SESDiagApi::GetNextHandle(std::uint16_t handle, std::uint16_t kind) {
  std::uint8_t reply[1024] = {};
  if (!SesRead(handle, ses::nextHandle, kind, 0, reply, sizeof reply)) return noHandle;
  return platform::readLe16(reply);
}

std::uint16_t SESDiagApi::FindEnclosures(std::uint16_t handle) {
  debugPrint("Beginning SESDiagApi::FindEnclosures() \n");
  std::uint8_t reply[1024] = {};
  const bool ok = SesRead(handle, ses::nextHandle, ses::kindEnclosure, 0, reply, sizeof reply);
  debugPrint("Beginning SESDiagApi::FindEnclosures() \n");
  return ok ? platform::readLe16(reply) : noHandle;
}

void SESDiagApi::IDDevices(std::uint16_t kind) {
  handles.clear();
  kindListed = true;
  listKind = kind;
  for (std::uint16_t h = noHandle; handles.size() < maxHandles;) {
    h = GetNextHandle(h, kind);
    if (h == noHandle) break;
    handles.push_back(h);
  }
}

void SESDiagApi::SelectDeviceKind(std::uint16_t kind) {
  if (!kindListed || listKind != kind) IDDevices(kind);
}

void SESDiagApi::EnumerateEnclosures() {
  for (std::uint16_t h = noHandle; handles.size() < maxHandles;) {
    h = FindEnclosures(h);
    if (h == noHandle) break;
    handles.push_back(h);
  }
}

std::uint16_t SESDiagApi::GetHandle(std::uint16_t index) const { return listed(index) ? handles[index] : noHandle; }

bool SESDiagApi::InquiryOfKind(std::uint16_t kind, std::uint16_t index, std::uint8_t* buffer, std::uint16_t length) {
  SelectDeviceKind(kind);
  return InquiryByIndex(index, buffer, length);
}

bool SESDiagApi::InquiryByIndex(std::uint16_t index, std::uint8_t* buffer, std::uint16_t length) {
  if (!listed(index)) return false;
  return SesRead(handles[index], ses::inquiry, 0, 0, buffer, length);
}

bool SESDiagApi::bufferCommand(bool write, std::uint16_t index, std::uint16_t bufferId, std::uint16_t offset,
                               std::uint8_t* buffer, std::uint16_t length) {
  // Both directions print the reading texts.
  if (!listed(index)) {
    debugPrint("Reading enclosure buffer, index = %d\n", int{index});
    return false;
  }
  debugPrint("Reading enclosure buffer, handle = %d\n", int{handles[index]});
  return write ? SesWrite(handles[index], ses::buffer, bufferId, offset, buffer, length)
               : SesRead(handles[index], ses::buffer, bufferId, offset, buffer, length);
}

bool SESDiagApi::ReadBufferByIndex(std::uint16_t index, std::uint16_t bufferId, std::uint16_t offset,
                                   std::uint8_t* buffer, std::uint16_t length) {
  return bufferCommand(false, index, bufferId, offset, buffer, length);
}

bool SESDiagApi::WriteBufferByIndex(std::uint16_t index, std::uint16_t bufferId, std::uint16_t offset,
                                    std::uint8_t* buffer, std::uint16_t length) {
  return bufferCommand(true, index, bufferId, offset, buffer, length);
}

std::uint16_t SESDiagApi::GetElementStatus(std::uint16_t index, std::uint16_t elementType) {
  if (!listed(index)) return 0;
  std::uint8_t reply[256] = {};
  debugPrint("Reading enclosure buffer, handle = %d\n", int{handles[index]});
  if (!SesRead(handles[index], ses::elementCount, elementType, 0, reply, sizeof reply)) return 0;
  return platform::readLe16(reply);
}

bool SESDiagApi::ReadEnclosureBuffer(std::uint16_t index, std::uint16_t elementType, std::uint8_t* buffer,
                                     std::uint16_t length) {
  if (!listed(index)) return false;
  debugPrint("Reading enclosure buffer, handle = %d\n", int{handles[index]});
  return SesRead(handles[index], ses::elementStatus, elementType, 0, buffer, length);
}

bool SESDiagApi::SetEnclosureElement(std::uint16_t index, std::uint16_t elementType, std::uint8_t* buffer,
                                     std::uint16_t length) {
  if (!listed(index)) return false;
  debugPrint("Setting enclosure element, handle = %d\n", int{handles[index]});
  return SesWrite(handles[index], ses::elementControl, elementType, 0, buffer, length);
}

bool SESDiagApi::GetWWID(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t length) {
  return SesRead(handle, ses::worldWideName, 0, 0, buffer, length);
}

bool SESDiagApi::GetDriveMap(std::uint16_t index, std::uint8_t* buffer, std::uint16_t length) {
  // Past the list there is no device: asking for handle FFFFh would reach whatever answers to it.
  if (!listed(index)) return false;
  return SesRead(handles[index], ses::driveMap, 0, 0, buffer, length);
}

bool SESDiagApi::GetEnclosureExpanders(std::uint16_t handle, std::uint8_t* buffer, std::uint16_t length) {
  return SesRead(handle, ses::expanders, 0, 0, buffer, length);
}
