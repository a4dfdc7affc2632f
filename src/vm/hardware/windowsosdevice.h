// The health driver's device "\\.\KvnHlth". A requester fills a request block whose first word names
// the request type (platform/sysman/health_driver_layout.h) and hands it to `submitIoctl`, which passes it, one
// request of the process at a time, to the handler of its type; each handler turns the block into the
// driver's control request and its reply back into the block.
#pragma once

#include <cstdint>

#include "platform/sysman/health_driver_layout.h"

// Opens "\\.\KvnHlth" on the first call and keeps the answer for the process.
bool IsHealthDriverPresent();

// The last error (GetLastErrorCode) of an event-log read that found no entry numbered at least the one
// asked: the log ends before it. Any other failed request leaves an error of the driver's.
inline constexpr int eventLogEndedError = 259;

class OsDevice {
 public:
  // `actualSize` (may be null) is used by firmware-variable reads only.
  virtual bool submitIoctl(void* request, std::uint32_t* actualSize) = 0;
  virtual ~OsDevice() = default;
};

class BaseOsDevice : public OsDevice {
 public:
  // Serialises the process's requests and calls the handler of the request's type; any other type fails
  // without a driver call.
  bool submitIoctl(void* request, std::uint32_t* actualSize) override;
  virtual bool submitEvRequest(void* request, std::uint32_t* actualSize) = 0;
  virtual bool submitEventLogRequest(void* request) = 0;
  virtual bool submitDtRequest(void* request) = 0;
  virtual bool submitType3Request(void* request) = 0;
  virtual bool submitUidRequest(void* request) = 0;
  // One I2C byte through a data-table packet (healthdriver::I2cRequest); a read gets the byte in `data`.
  virtual bool submitI2cRequest(void* request);
  // Sends the 16-byte packet and receives the reply behind it, the packet's size field plus 2 bytes.
  virtual bool submitDtPacket(std::uint8_t* packet) = 0;
  virtual bool submitTs(void* request) = 0;
  virtual bool submitTempToolRequest(void* request) = 0;
  virtual bool submitSdrExtensionRequest(void* request) = 0;
};

class WindowsOsDevice : public BaseOsDevice {
 public:
  // Throws the integer -1 when the device does not open.
  WindowsOsDevice();
  ~WindowsOsDevice() override;
  WindowsOsDevice(const WindowsOsDevice&) = delete;
  WindowsOsDevice& operator=(const WindowsOsDevice&) = delete;

  bool submitEvRequest(void* request, std::uint32_t* actualSize) override;
  bool submitEventLogRequest(void* request) override;
  bool submitDtRequest(void* request) override;
  bool submitType3Request(void* request) override;
  bool submitUidRequest(void* request) override;
  bool submitDtPacket(std::uint8_t* packet) override;
  bool submitTs(void* request) override;
  bool submitTempToolRequest(void* request) override;
  bool submitSdrExtensionRequest(void* request) override;

  virtual void closeHandle();
  // True on success, and without a request when the handle is closed; a failure writes its debug line.
  virtual bool HealthDeviceIoControl(std::uint32_t code, void* in, std::uint32_t inSize, void* out,
                                     std::uint32_t outSize, std::uint32_t* returned);
  // Physical memory below 4 GiB (the driver takes a 32-bit address); higher addresses are refused.
  virtual bool readPhysicalMemory(std::uint64_t address, void* buffer, std::uint32_t length);
  bool submitPortRead(healthdriver::PortRequest& request);
  bool submitPortWrite(healthdriver::PortRequest& request);

  void getWindowsHealthDriverVersion(std::uint16_t& major, std::uint16_t& minor, std::uint16_t& build);

 private:
  struct Handle;
  Handle* handle_ = nullptr;
  // The reply of the last temperature-tool or record-extension request, which the block points to.
  std::uint8_t reply_[healthdriver::replySize] = {};
};

namespace vm::detail {
// Forgets the remembered presence answer.
void resetHealthDriverPresenceForTests();
}  // namespace vm::detail
