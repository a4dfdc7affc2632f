/*
 * Hands out numeric handles for tape drives and passes each control on to the drive behind the
 * handle. One process-wide table, guarded by its mutex, holds the named drives and the open
 * handles. Every control first resolves its handle through driveFor and calls the drive after the
 * lock is released, so a slow drive does not hold up the table.
 */
#include <map>
#include <mutex>

#include "platform/removable/tape.h"

#include "platform/storage/storage_sim.h"

namespace platform {
namespace {

struct TapeTable {
  std::mutex lock;
  std::map<std::string, std::shared_ptr<TapeControls>> drives;
  // Each handle keeps the name it was opened on: a drive taken away no longer answers it. A handle on
  // the storage tree's drive keeps that drive (the tree it was opened in).
  struct Open {
    std::string name;
    std::shared_ptr<TapeControls> tree;
  };
  std::map<TapeHandle, Open> handles;
  // Counts up and is not reused, so a closed handle does not come to mean a later open.
  TapeHandle next = 1;
};

TapeTable& table() {
  static TapeTable instance;
  return instance;
}

// Returns a shared pointer, which keeps the drive alive through the caller's call even if
// setTapeDrive removes it meanwhile.
std::shared_ptr<TapeControls> driveFor(TapeHandle handle) {
  TapeTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  auto open = t.handles.find(handle);
  if (open == t.handles.end()) return nullptr;
  if (open->second.tree) return open->second.tree;
  // Looked up by name on each call, so a drive put in place under the same name takes over the
  // handles already open.
  auto drive = t.drives.find(open->second.name);
  return drive == t.drives.end() ? nullptr : drive->second;
}

}  // namespace

void setTapeDrive(const std::string& deviceName, std::shared_ptr<TapeControls> drive) {
  TapeTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  if (drive)
    t.drives[deviceName] = std::move(drive);
  else
    t.drives.erase(deviceName);
}

TapeHandle openTape(const std::string& deviceName) {
  TapeTable& t = table();
  std::shared_ptr<TapeControls> tree;
  {
    std::lock_guard<std::mutex> guard(t.lock);
    if (t.drives.count(deviceName)) {
      TapeHandle handle = t.next++;
      t.handles[handle] = {deviceName, nullptr};
      return handle;
    }
  }
  // Called without the table's lock, which is taken again only to record the handle.
  tree = sim::storageTapeDrive(deviceName);
  if (!tree) return invalidTapeHandle;
  std::lock_guard<std::mutex> guard(t.lock);
  TapeHandle handle = t.next++;
  t.handles[handle] = {deviceName, std::move(tree)};
  return handle;
}

void closeTape(TapeHandle handle) {
  TapeTable& t = table();
  std::lock_guard<std::mutex> guard(t.lock);
  t.handles.erase(handle);
}

std::uint32_t getTapeStatus(TapeHandle handle) {
  auto drive = driveFor(handle);
  return drive ? drive->status() : tapeErrorInvalidHandle;
}

std::uint32_t getTapeDriveParameters(TapeHandle handle, TapeDriveParameters& record) {
  auto drive = driveFor(handle);
  return drive ? drive->driveParameters(record) : tapeErrorInvalidHandle;
}

std::uint32_t setTapePosition(TapeHandle handle, std::uint32_t method, std::uint32_t partition,
                              std::uint32_t offsetLow, std::uint32_t offsetHigh, bool immediate) {
  auto drive = driveFor(handle);
  if (!drive) return tapeErrorInvalidHandle;
  // Joins the halves before they reach the drive: high 1 and low 0 give 4294967296.
  return drive->setPosition(method, partition, (std::uint64_t{offsetHigh} << 32) | offsetLow, immediate);
}

bool readTape(TapeHandle handle, void* buffer, std::uint32_t length, std::uint32_t& done) {
  // Cleared first, so an invalid handle reports nothing moved.
  done = 0;
  auto drive = driveFor(handle);
  return drive && drive->read(buffer, length, done) == tapeSuccess;
}

bool writeTape(TapeHandle handle, const void* buffer, std::uint32_t length, std::uint32_t& done) {
  done = 0;
  auto drive = driveFor(handle);
  return drive && drive->write(buffer, length, done) == tapeSuccess;
}

}  // namespace platform
