// Device I/O. A device is found by the name the system opens it by ("\\.\dazedav") and answers control
// requests: a control code, the request bytes and a buffer for the answer, exactly as the design lays
// them out. On this platform every device is an endpoint registered by a simulated service (sim/), or by
// a test.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace platform {

// The codes a device open or a control request fails with; callers report them as system error codes.
inline constexpr int deviceErrorInvalidFunction = 1;
inline constexpr int deviceErrorFileNotFound = 2;
inline constexpr int deviceErrorAccessDenied = 5;
inline constexpr int deviceErrorNotSupported = 50;
inline constexpr int deviceErrorInvalidParameter = 87;
inline constexpr int deviceErrorInsufficientBuffer = 122;
inline constexpr int deviceErrorNotEnoughMemory = 8;
inline constexpr int deviceErrorOperationAborted = 995;

class Device {
 public:
  virtual ~Device() = default;
  // Hands one request to the device. `in` and `out` may be the same buffer: the device reads the whole
  // request before it writes the answer. `returned` (when not null) receives the number of answer bytes.
  // Returns 0 on success, else an error code.
  virtual int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                      std::uint32_t outSize, std::uint32_t* returned) = 0;
  // The same request with its data in the caller's own buffer: the `fixedSize` bytes of `fixed` with
  // the `dataSize` bytes of `data` in their place at `dataAt` (at most `fixedSize`), the one request of
  // fixedSize + dataSize bytes, answered in place in both. A device that takes the data where they lie
  // overrides this; any other gets the request whole through control(), copied in and back.
  virtual int controlAround(std::uint32_t code, std::uint8_t* fixed, std::uint32_t fixedSize, std::uint32_t dataAt,
                            std::uint8_t* data, std::uint32_t dataSize, std::uint32_t* returned);
  // Positioned access through the file interface, as a drive's blocks: the offset and the size are
  // whole blocks of the device (else 87); `done` (when not null) receives the bytes moved, fewer at the
  // end of the medium. Returns 0 or an error code; a device without blocks answers 1.
  virtual int read(std::uint64_t offset, void* data, std::uint32_t size, std::uint32_t* done) {
    (void)offset, (void)data, (void)size;
    if (done) *done = 0;
    return deviceErrorInvalidFunction;
  }
  virtual int write(std::uint64_t offset, const void* data, std::uint32_t size, std::uint32_t* done) {
    (void)offset, (void)data, (void)size;
    if (done) *done = 0;
    return deviceErrorInvalidFunction;
  }
  // Ends the controls other threads are waiting in on this open device: each returns 995. One that
  // starts afterwards is not affected; a device whose controls never wait has nothing to end.
  virtual void cancelPending() {}
};

// Makes a fresh open of the device; null with the reason in `error` when the device cannot be opened now
// (its driver not running, say).
using DeviceOpener = std::function<std::unique_ptr<Device>(int& error)>;

// Opens the device of that name (compared without regard to case); null with the reason in `error`.
// The storage tree's nodes open by the names platform/storage/storage_layout.h gives; a file-system path (a
// partition such as /dev/sda1) opens nothing.
std::unique_ptr<Device> openDevice(const std::string& name, int* error = nullptr);

// Registers (or, with an empty opener, removes) an endpoint; one registered here takes precedence over
// the built-in simulated devices of the same name. Tests use it to put a device of their own in place.
void registerDevice(const std::string& name, DeviceOpener opener);
// Counts the registrations so far: a caller that keeps a device open across requests opens it again
// once another endpoint may have taken its name.
std::uint64_t deviceRegistrations();

// QueryDosDevice. With no name: every device name the system has (without the "\\.\" prefix), each
// ending in a NUL, the list ending in one more; with a name: its target, the same way. Returns the
// characters stored, or 0 with `error` set: 122 when the buffer is too small (nothing is stored then),
// 2 for an unknown name.
std::uint32_t queryDosDevice(const char* name, char* buffer, std::uint32_t size, int& error);

}  // namespace platform
