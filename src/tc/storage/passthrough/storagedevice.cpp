/*
 * Opens drive paths, sends controls to them and keeps the last error code per thread, so that
 * callers get a plain true or false and ask for the reason afterwards. Capacity reading is built
 * on the same control call, starting with the 10-byte command and moving to the 16-byte one for
 * large drives. A drive can be opened for a single use or held open per thread and path until the
 * storage setup changes.
 */
#include "tc/storage/passthrough/storagedevice.h"

#include <algorithm>
#include <map>

#include "platform/machine/byte_order.h"
#include "platform/machine/device_requests.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_layout.h"
#include "vm/hardware/machinehardware.h"

namespace storageio {
namespace {
// Success does not reset it, so the value means something only right after a failure on the same
// thread.
thread_local int lastError = 0;

// One READ CAPACITY through the buffered pass-through: its answer of `answerLength` bytes, when GOOD and whole.
bool readCapacityCommand(platform::Device& drive, bool sixteen, std::uint8_t* answer, std::uint32_t answerLength) {
  using namespace storage;
  // One buffer holds the request, then sense bytes from 60, then data from 92; the 32 bytes behind
  // that fit the longer answer.
  constexpr std::uint32_t senseOffset = 60, dataOffset = 92;
  std::uint8_t buffer[dataOffset + 32] = {};
  platform::writeLe16(buffer + passThroughLength, passThroughSize);
  buffer[passThroughCdbLength] = sixteen ? 16 : 10;
  buffer[passThroughSenseInfoLength] = 16;
  buffer[passThroughDataIn] = dataIn;
  platform::writeLe32(buffer + passThroughDataTransferLength, answerLength);
  platform::writeLe32(buffer + passThroughTimeOutValue, 2);
  platform::writeLe32(buffer + passThroughDataBuffer, dataOffset);
  platform::writeLe32(buffer + passThroughSenseInfoOffset, senseOffset);
  if (sixteen) {
    buffer[passThroughCdb] = op::serviceActionIn16;
    buffer[passThroughCdb + 1] = op::readCapacity16ServiceAction;
    // Low byte of the command's four-byte allocation length; the upper three stay zero, which is
    // enough for 32.
    buffer[passThroughCdb + 13] = static_cast<std::uint8_t>(answerLength);
  } else {
    buffer[passThroughCdb] = op::readCapacity10;
  }
  // The device writes back how much it moved. 8 bytes cover a 4-byte address and block size, 12 an
  // 8-byte address and block size, so a 16-byte command may return fewer than the 32 asked for.
  if (!storageControl(drive, ioctlScsiPassThrough, buffer, passThroughSize, buffer, dataOffset + answerLength) ||
      buffer[passThroughScsiStatus] != statusGood ||
      platform::readLe32(buffer + passThroughDataTransferLength) < (sixteen ? 12u : 8u))
    return false;
  std::copy(buffer + dataOffset, buffer + dataOffset + answerLength, answer);
  return true;
}

}  // namespace

bool readDriveCapacity(platform::Device& drive, DriveCapacity& capacity) {
  capacity = {};
  std::uint8_t answer[32] = {};
  if (!readCapacityCommand(drive, false, answer, 8)) return false;
  std::uint64_t last = storage::readBe(answer, 4);
  std::uint32_t size = static_cast<std::uint32_t>(storage::readBe(answer + 4, 4));
  // All ones is how the 10-byte command says that the last address does not fit in 32 bits.
  if (last == 0xFFFFFFFFu) {
    if (!readCapacityCommand(drive, true, answer, 32)) return false;
    last = storage::readBe64(answer);
    size = static_cast<std::uint32_t>(storage::readBe(answer + 8, 4));
    // A last address of all ones counts no blocks that can be named.
    if (last == ~std::uint64_t{0}) return false;
  }
  // The drive reports its last address, not a count: 999 means 1000 blocks. The sum cannot wrap,
  // as all ones was turned away above.
  capacity.blocks = last + 1;
  capacity.blockSize = size;
  return true;
}

bool readDriveCapacity(const std::string& path, DriveCapacity& capacity) {
  capacity = {};
  auto drive = openStoragePath(path);
  return drive && readDriveCapacity(*drive, capacity);
}

int lastStorageError() { return lastError; }
void setLastStorageError(int code) { lastError = code; }

std::unique_ptr<platform::Device> openStoragePath(const std::string& path) {
  vm::installMachineHardware();
  int error = 0;
  auto device = platform::openDevice(path, &error);
  // A failed open that gives no code is recorded as file not found, so the error is never left at
  // an older value.
  if (!device) lastError = error ? error : platform::deviceErrorFileNotFound;
  return device;
}

// The caller never deletes the result. While requests are recorded it belongs to `fresh` and lives
// as long as that; otherwise this thread's map owns it, `fresh` is left alone, and a later call
// for the same path may close it.
platform::Device* heldStoragePath(const std::string& path, std::unique_ptr<platform::Device>& fresh) {
  if (platform::deviceRequestsRecorded()) {
    fresh = openStoragePath(path);
    return fresh.get();
  }
  struct Held {
    std::uint64_t installs = 0;
    std::uint64_t registrations = 0;
    std::unique_ptr<platform::Device> device;
  };
  thread_local std::map<std::string, Held> held;
  Held& h = held[path];
  // Counted before the open: a change made meanwhile (the open's own install of the hardware, say)
  // opens again at the next command.
  const std::uint64_t installs = platform::machineStorageInstalls(), registrations = platform::deviceRegistrations();
  // A path that failed to open is tried again at each call. If the open itself raises a count from
  // 3 to 4, 3 is stored, and the next call reopens once and stores 4.
  if (!h.device || h.installs != installs || h.registrations != registrations) {
    // Closes the old device before the path is opened again.
    h.device.reset();
    h.device = openStoragePath(path);
    h.installs = installs;
    h.registrations = registrations;
  }
  return h.device.get();
}

bool storageControl(platform::Device& device, std::uint32_t code, const void* in, std::uint32_t inSize, void* out,
                    std::uint32_t outSize, std::uint32_t* returned) {
  std::uint32_t ignored = 0;
  int error = device.control(code, in, inSize, out, outSize, returned ? returned : &ignored);
  if (error) lastError = error;
  return error == 0;
}

}  // namespace storageio
