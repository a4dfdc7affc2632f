#include "vm/hardware/windowsosdevice.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <vector>

#include "common/config/fileutils.h"
#include "common/text/debugoutput.h"
#include "common/windows/windowsmutex.h"
#include "platform/files/fs.h"
#include "platform/machine/device.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/machinehardware.h"

namespace hd = healthdriver;

namespace {

// 0 not asked yet, 1 present, 2 absent.
int presence = 0;

const std::uint8_t* at(const void* base, std::size_t offset) { return static_cast<const std::uint8_t*>(base) + offset; }
std::uint32_t getU32(const void* base, std::size_t offset) { return hd::readU32(at(base, offset)); }
std::uint16_t getU16(const void* base, std::size_t offset) { return hd::readU16(at(base, offset)); }
void putU32(void* base, std::size_t offset, std::uint32_t v) { hd::writeU32(static_cast<std::uint8_t*>(base) + offset, v); }
void putU16(void* base, std::size_t offset, std::uint16_t v) { hd::writeU16(static_cast<std::uint8_t*>(base) + offset, v); }

hd::HealthRequest readBlock(const void* request) {
  hd::HealthRequest r;
  std::memcpy(&r, request, sizeof r);
  return r;
}
std::uint8_t* dataOf(const hd::HealthRequest& r) { return reinterpret_cast<std::uint8_t*>(r.data); }
void setData(void* request, const void* data, std::uint32_t size) {
  std::uint64_t address = reinterpret_cast<std::uint64_t>(data);
  std::memcpy(static_cast<std::uint8_t*>(request) + offsetof(hd::HealthRequest, data), &address, 8);
  putU32(request, offsetof(hd::HealthRequest, size), size);
}

// One request of the process at a time reaches the driver. Not on the heap: a component that holds
// this code is unloaded by its host, and the lock goes with it.
WindowsMutex& requestLock() {
  static WindowsMutex lock;
  return lock;
}
constexpr unsigned long requestLockWaitMs = 99999;

void appendActualSizeLine(const char* name, std::uint32_t actual, std::uint32_t requested) {
  std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char when[64] = {};
  std::strftime(when, sizeof when, "%a %b %e %H:%M:%S %Y\n", &local);
  std::string line = std::string("EV name = ") + name + "  Actual Size = " + std::to_string(actual) +
                     "  Requested Size =" + std::to_string(requested) + "  at : " + when + "\n" + "\n";
  // The write directory stands in for the working directory, which may be the programs' own.
  if (!platform::writeFile(platform::joinPath(getWriteDirectory(), "EVactualsize.txt"), line, platform::WriteOpen::append))
    debugPrint("EVactualsize.txt could not be written\n");
}

}  // namespace

struct WindowsOsDevice::Handle {
  std::unique_ptr<platform::Device> device;
};

bool IsHealthDriverPresent() {
  if (presence == 0) {
    vm::installMachineHardware();
    int error = 0;
    bool opened = platform::openDevice(hd::deviceName, &error) != nullptr;
    presence = opened ? 1 : 2;
  }
  return presence == 1;
}

bool BaseOsDevice::submitIoctl(void* request, std::uint32_t* actualSize) {
  if (!request) return false;
  WindowsMutex& lock = requestLock();
  // A holder that never lets go must not stop every later request.
  bool held = lock.lock(requestLockWaitMs);
  bool result = false;
  switch (static_cast<std::int32_t>(getU32(request, 0))) {
    case 0: result = submitEventLogRequest(request); break;
    case 1: result = submitDtRequest(request); break;
    case 2: result = submitEvRequest(request, actualSize); break;
    case 3: result = submitType3Request(request); break;
    case 4: result = submitUidRequest(request); break;
    case 5: result = submitI2cRequest(request); break;
    case 6: result = submitTs(request); break;
    case 7: result = submitTempToolRequest(request); break;
    case 8: result = submitSdrExtensionRequest(request); break;
    default: break;
  }
  if (held) lock.unlock();
  return result;
}

bool BaseOsDevice::submitI2cRequest(void* request) {
  hd::I2cRequest r;
  std::memcpy(&r, request, sizeof r);
  std::vector<std::uint8_t> work(hd::replySize, 0);
  putU16(work.data(), 0, hd::dtI2c);
  putU16(work.data(), 2, r.direction == 1 ? 0 : 1);
  const std::int32_t indexes[4] = {r.index1, r.index2, r.index3, r.index4};
  std::uint8_t flags = 0;
  for (int i = 0; i < 4; ++i)
    if (indexes[i] != -1) flags = static_cast<std::uint8_t>(flags | (1u << i));
  work[8] = flags;
  work[9] = static_cast<std::uint8_t>((r.bus & 0xF) | (r.selector & 0xF) << 4);
  work[10] = static_cast<std::uint8_t>(r.address);
  work[11] = static_cast<std::uint8_t>(r.index1);
  if (r.direction == 1) work[12] = r.data;
  work[13] = static_cast<std::uint8_t>(r.index2);
  work[14] = static_cast<std::uint8_t>(r.index3);
  work[15] = static_cast<std::uint8_t>(r.index4);
  bool ok = submitDtPacket(work.data());
  if (r.direction == 0)
    std::memcpy(static_cast<std::uint8_t*>(request) + offsetof(hd::I2cRequest, data), &work[18], 1);
  return ok;
}

WindowsOsDevice::WindowsOsDevice() {
  vm::installMachineHardware();
  int error = 0;
  auto device = platform::openDevice(hd::deviceName, &error);
  if (!device) {
    SetLastErrorCode(error);
    throw -1;
  }
  handle_ = new Handle{std::move(device)};
}

WindowsOsDevice::~WindowsOsDevice() { closeHandle(); }

void WindowsOsDevice::closeHandle() {
  delete handle_;
  handle_ = nullptr;
}

bool WindowsOsDevice::HealthDeviceIoControl(std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                                            std::uint32_t outSize, std::uint32_t* returned) {
  if (!handle_) {
    // A closed handle reaches no driver: the request fails as the system fails one on an invalid handle.
    constexpr int invalidHandle = 6;
    if (returned) *returned = 0;
    SetLastErrorCode(invalidHandle);
    debugPrint("WindowsOsDevice:: HealthDeviceIoControl IOCTL Error (%d)!\n", invalidHandle);
    return false;
  }
  std::uint32_t count = 0;
  int result = handle_->device->control(code, in, inSize, out, outSize, &count);
  // A driver that claims more than the buffer holds is held to the buffer.
  if (returned) *returned = std::min(count, outSize);
  if (result == 0) return true;
  SetLastErrorCode(result);
  debugPrint("WindowsOsDevice:: HealthDeviceIoControl IOCTL Error (%d)!\n", result);
  return false;
}

bool WindowsOsDevice::submitEventLogRequest(void* request) {
  std::uint8_t* block = static_cast<std::uint8_t*>(request);
  std::uint32_t command = 0;
  switch (getU32(block, 4)) {
    case 0: command = hd::imlAppend; break;
    case 1: command = hd::imlRead; break;
    case 3: command = hd::imlUpdate; break;
    case 2: command = hd::imlClear; break;
    default: return false;
  }
  hd::EventLogInput input{};
  input.command = command;
  input.length = getU16(block, hd::eventLogBlockEntryOffset);
  input.index = getU32(block, 8);
  std::memcpy(input.entry, block + hd::eventLogBlockEntryOffset, hd::eventLogEntrySize);
  std::uint8_t output[hd::eventLogBufferSize] = {};
  // The driver works on the buffers' physical pages; nothing here pages them out.
  std::uint32_t returned = 0;
  bool ok = HealthDeviceIoControl(hd::ioctlEventLog, &input, sizeof input, output, sizeof output, &returned);
  if (!ok) std::memset(output, 0, sizeof output);
  std::memcpy(block + hd::eventLogBlockEntryOffset, output + hd::eventLogEntryOffset, hd::eventLogEntrySize);
  // Told apart for the callers: a log that ends before the entry is no failure of the driver's.
  constexpr int generalFailure = 31;
  if (ok && output[1] == hd::imlStatusFailed) SetLastErrorCode(generalFailure);
  else if (ok && getU32(output, 8) == 0) SetLastErrorCode(eventLogEndedError);
  return ok && output[1] != hd::imlStatusFailed && getU32(output, 8) > 0;
}

bool WindowsOsDevice::submitDtRequest(void* request) {
  hd::HealthRequest r = readBlock(request);
  std::uint8_t reply[hd::replySize] = {};
  std::uint32_t returned = 0;
  if (r.code == hd::dtSingleByte) {
    hd::SingleByteRequest sub{};
    sub.operation = r.size == 0 ? hd::singleByteRead : hd::singleByteWrite;
    sub.low = static_cast<std::uint16_t>(r.param1 & 0xFFFF);
    sub.high = static_cast<std::uint16_t>(r.size == 0 ? r.param1 >> 16 : ((r.size & 0xFF) << 8) + (r.param1 >> 16));
    // The SPD offset and value travel in the second parameter; without them a read or write misses its byte.
    putU32(sub.reserved, 0, r.param2);
    hd::DtPacket packet{};
    packet.code = hd::dtSingleByte;
    packet.size = sizeof sub;
    std::uint64_t address = reinterpret_cast<std::uint64_t>(&sub);
    std::memcpy(packet.bytes, &address, 8);
    bool ok = HealthDeviceIoControl(hd::ioctlDataTable, &packet, sizeof packet, reply, sizeof reply, &returned);
    putU32(request, offsetof(hd::HealthRequest, param1), getU32(reply, 6));
    if (!ok) debugPrint("DT_IOCTL Error (%d)!\n", GetLastErrorCode());
    return ok && getU32(reply, 2) == 0;
  }
  if (r.size > hd::dataTableMaxSize || (r.size && !r.data)) {
    debugPrint("DT_IOCTL Error (%d)!\n", platform::deviceErrorInvalidParameter);
    return false;
  }
  hd::DtPacket packet{};
  packet.code = static_cast<std::uint16_t>(r.code);
  packet.size = static_cast<std::uint16_t>(r.size);
  packet.bytes[0] = static_cast<std::uint8_t>(r.param1);
  packet.bytes[1] = static_cast<std::uint8_t>(r.param2);
  bool ok = HealthDeviceIoControl(hd::ioctlDataTable, &packet, sizeof packet, reply, sizeof reply, &returned);
  if (!ok) std::memset(reply, 0, sizeof reply);
  if (r.size) std::memcpy(dataOf(r), reply + 2, r.size);
  if (!ok) debugPrint("DT_IOCTL Error (%d)!\n", GetLastErrorCode());
  return ok;
}

bool WindowsOsDevice::submitEvRequest(void* request, std::uint32_t* actualSize) {
  std::uint8_t* block = static_cast<std::uint8_t*>(request);
  hd::EvRequest r;
  std::memcpy(&r, block, sizeof r);
  std::uint32_t* length = reinterpret_cast<std::uint32_t*>(r.lengthAddress);
  if (!length) {
    debugPrint("BufferSize pointer is NULL, return a false status \n");
    return false;
  }
  // Names have at most 15 characters.
  char name[hd::evNameSize] = {};
  std::memcpy(name, r.name, hd::evNameSize - 1);
  const std::uint32_t nameLength = static_cast<std::uint32_t>(std::strlen(name));
  const std::uint32_t requested = *length;
  debugPrint("requestedsize=%d\n", static_cast<int>(requested));
  if (r.operation == 1) {
    if (!actualSize) {
      debugPrint("actualSize is NULL, return a false status \n");
      return false;
    }
    std::vector<std::uint8_t> reply(hd::replySize, 0);
    std::uint32_t returned = 0;
    if (!HealthDeviceIoControl(hd::ioctlEvRead, name, nameLength + 1, reply.data(), hd::evReadReplySize,
                               &returned)) {
      debugPrint("WindowsOsDevice:: submitEvRequest IOCTL Error (%d)!\n", GetLastErrorCode());
      return false;
    }
    std::uint32_t full = getU32(reply.data(), 4);
    debugPrint("IOCTL call is successful \n");
    debugPrint("OutputBuffer->ulDataLen = %d\n", static_cast<int>(full));
    *actualSize = full;
    debugPrint("*actualSize = %d, requestedsize=%d\n", static_cast<int>(full), static_cast<int>(requested));
    if (full > requested) appendActualSizeLine(name, full, requested);
    // Never more than the driver sent back, whatever length it claims.
    std::uint32_t sent = returned > hd::evReadValueOffset ? returned - hd::evReadValueOffset : 0;
    std::uint32_t count = std::min({full, requested, sent});
    std::memcpy(block + hd::evBlockValueOffset, reply.data() + hd::evReadValueOffset, count);
    *length = count;
    return true;
  }
  if (r.operation == 2) {
    if (requested > hd::evMaxValue) {
      debugPrint("WindowsOsDevice:: submitEvRequest IOCTL Error (%d)!\n", platform::deviceErrorInvalidParameter);
      return false;
    }
    // One byte more than the largest value fits: the driver takes value length + 261 bytes.
    std::vector<std::uint8_t> input(hd::replySize + 1, 0);
    putU32(input.data(), 0, requested);
    std::memcpy(input.data() + 4, name, nameLength + 1);
    std::memcpy(input.data() + hd::evValueOffset, block + hd::evBlockValueOffset, requested);
    std::vector<std::uint8_t> reply(hd::replySize, 0);
    std::uint32_t returned = 0;
    if (!HealthDeviceIoControl(hd::ioctlEvWrite, input.data(), requested + hd::evValueOffset + 1, reply.data(),
                               hd::replySize, &returned)) {
      debugPrint("WindowsOsDevice:: submitEvRequest IOCTL Error (%d)!\n", GetLastErrorCode());
      return false;
    }
    return true;
  }
  debugPrint("WindowsOsDevice:: submitEvRequest IOCTL Error (%d)!\n", platform::deviceErrorNotSupported);
  return false;
}

bool WindowsOsDevice::submitType3Request(void*) { return false; }

bool WindowsOsDevice::submitUidRequest(void* request) {
  std::uint32_t code = getU32(request, 4);
  if (code > 1) return false;
  std::uint8_t light = code == 0 ? 2 : 1, reply = 0;
  std::uint32_t returned = 0;
  return HealthDeviceIoControl(hd::ioctlUidLight, &light, 1, &reply, 1, &returned);
}

bool WindowsOsDevice::submitDtPacket(std::uint8_t* packet) {
  std::uint32_t returned = 0;
  return HealthDeviceIoControl(hd::ioctlDataTable, packet, sizeof(hd::DtPacket), packet + sizeof(hd::DtPacket),
                               getU16(packet, 2) + 2u, &returned);
}

bool WindowsOsDevice::submitTs(void* request) {
  hd::HealthRequest r = readBlock(request);
  if (r.size > hd::thresholdPacketSize || !r.data) {
    debugPrint("DT_IOCTL Error for temp_tool (%d)!\n", platform::deviceErrorInvalidParameter);
    return false;
  }
  std::uint8_t copy[hd::thresholdPacketSize] = {};
  std::memcpy(copy, dataOf(r), r.size);
  debugPrint("high limit for sensor %d in submitTs = %dd valid = %x\n", copy[2], copy[9], copy[10]);
  std::uint8_t reply[hd::replySize] = {};
  std::uint32_t returned = 0;
  bool ok = HealthDeviceIoControl(hd::ioctlThreshold, dataOf(r), r.size, reply, sizeof reply, &returned);
  debugPrint("high temp sensor %x out submitTs = %dd valid = %x\n", reply[4], reply[11], reply[12]);
  if (!ok) {
    debugPrint("DT_IOCTL Error for temp_tool (%d)!\n", GetLastErrorCode());
    return false;
  }
  std::memcpy(dataOf(r), reply + 2, r.size);
  return reply[12] == copy[10] && reply[11] == copy[9];
}

bool WindowsOsDevice::submitTempToolRequest(void* request) {
  std::vector<std::uint8_t> input(hd::replySize, 0);
  std::memset(reply_, 0, sizeof reply_);
  std::uint32_t returned = 0;
  if (!HealthDeviceIoControl(hd::ioctlTempTool, input.data(), hd::replySize, reply_, sizeof reply_, &returned)) {
    debugPrint("DT_IOCTL Error for temp_tool (%d)!\n", GetLastErrorCode());
    return false;
  }
  setData(request, reply_, returned);
  return true;
}

bool WindowsOsDevice::submitSdrExtensionRequest(void* request) {
  hd::HealthRequest r = readBlock(request);
  if (r.size && !r.data) return false;
  std::memset(reply_, 0, sizeof reply_);
  std::uint32_t returned = 0;
  if (!HealthDeviceIoControl(hd::ioctlSdrExtension, dataOf(r), r.size, reply_, sizeof reply_, &returned)) {
    debugPrint("DT_IOCTL Error for temp_tool (%d)!\n", GetLastErrorCode());
    return false;
  }
  setData(request, reply_, returned);
  return true;
}

bool WindowsOsDevice::readPhysicalMemory(std::uint64_t address, void* buffer, std::uint32_t length) {
  if (address >> 32) {
    debugPrint("WindowsOsDevice:: readPhysicalMemory address 0x%llx is beyond 4 GiB\n",
               static_cast<unsigned long long>(address));
    return false;
  }
  std::uint32_t low = static_cast<std::uint32_t>(address);
  std::uint32_t returned = 0;
  return HealthDeviceIoControl(hd::ioctlPhysicalMemory, &low, 4, buffer, length, &returned);
}

bool WindowsOsDevice::submitPortRead(hd::PortRequest& request) {
  std::uint32_t returned = 0;
  return HealthDeviceIoControl(hd::ioctlPortRead, &request, sizeof request, &request, sizeof request, &returned);
}

bool WindowsOsDevice::submitPortWrite(hd::PortRequest& request) {
  std::uint32_t returned = 0;
  return HealthDeviceIoControl(hd::ioctlPortWrite, &request, sizeof request, &request, sizeof request, &returned);
}

void WindowsOsDevice::getWindowsHealthDriverVersion(std::uint16_t& major, std::uint16_t& minor,
                                                    std::uint16_t& build) {
  std::uint8_t reply[hd::versionReplySize] = {};
  std::uint32_t returned = 0;
  if (HealthDeviceIoControl(hd::ioctlVersion, nullptr, 0, reply, sizeof reply, &returned)) {
    major = getU16(reply, 0);
    minor = getU16(reply, 2);
    build = getU16(reply, 4);
    debugPrint("Inside getWindowsHealthDriverVersion:: Health driver version %d.%d.%d\n", major, minor, build);
  } else {
    debugPrint("Health driver Vesion query failed(%d)!\n", GetLastErrorCode());
    major = minor = build = 0;
  }
}

namespace vm::detail {
void resetHealthDriverPresenceForTests() { presence = 0; }
}  // namespace vm::detail
