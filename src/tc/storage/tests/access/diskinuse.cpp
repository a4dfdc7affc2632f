/*
 * Translates a device object into the path and optional bus address the platform layer works with,
 * then asks that layer which unit the device is, which units a write reaches and whether the
 * system holds it. The device classes are told apart in one place, storageNameOf, which the other
 * functions reach directly or through the identity key. A device that gets no name yields an empty
 * key, and the refusal at the end treats that like a disk in use.
 */
#include "tc/storage/tests/access/diskinuse.h"

#include <algorithm>

#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/storage/machine_storage.h"
#include "tc/framework/component/device.h"
#include "tc/storage/arrays/laci/lacidevice.h"
#include "tc/storage/ata/idedevice.h"
#include "tc/storage/blockdevices/osblockdevice.h"
#include "tc/storage/passthrough/osdrivehooks.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/scsi/scsidevice.h"
#include "vm/hardware/machinehardware.h"

namespace {

// A device's storage name and the address on it (none for a name that is the unit itself).
struct StorageName {
  std::string path;
  bool addressed = false;
  platform::StorageAddress at{};
};

// The first matching class decides. A null device or one of another class matches no cast, leaves
// the path empty and gives false.
bool storageNameOf(Device* device, StorageName& name) {
  if (auto* os = dynamic_cast<OsBlockDevice*>(device)) {
    name.path = os->GetDevicePath();
  } else if (auto* scsi = dynamic_cast<ScsiDevice*>(device)) {
    // A drive behind an array controller is reached through the controller's channel.
    auto* array = dynamic_cast<LaciDevice*>(scsi->GetAdapter());
    // The drive's own driver goes first. A controller that is its own adapter has no channel above
    // it, so without a driver it gets no name.
    if (scsi->GetDriver())
      name.path = scsi->GetDriver()->GetDevicePath();
    else if (array && array != scsi)
      name.path = array->GetDriver().GetDevicePath();
    else
      return false;
    name.addressed = true;
    name.at = {scsi->GetBusID(), scsi->GetDevID(), scsi->GetLun()};
  } else if (auto* ide = dynamic_cast<IdeDevice*>(device)) {
    name.path = ide->GetDrivePath();
  }
  return !name.path.empty();
}

}  // namespace

std::string storageDeviceIdentity(Device* device) {
  StorageName name;
  if (!storageNameOf(device, name)) return {};
  // The process may not have opened any device yet.
  vm::installMachineHardware();
  return platform::storageUnitKey(name.path, name.addressed ? &name.at : nullptr);
}

std::string storageDeviceFileName(Device* device) {
  std::string name = storageDeviceIdentity(device);
  std::replace(name.begin(), name.end(), '-', 'x');
  return name;
}

std::string storageDeviceFormerFileName(Device* device) {
  const std::string key = storageDeviceIdentity(device);
  auto former = [](std::string name) {
    name.erase(std::remove(name.begin(), name.end(), '-'), name.end());
    return name;
  };
  const std::string name = former(key);
  auto tree = platform::machineStorage();
  if (name.empty() || !tree) return {};
  // The device's own entry is skipped, or it would always collide with itself. With both
  // "1-0-100-0" and "101-0-0-0" present, each shortens to "101000", so neither gets a former name.
  for (const platform::StorageTarget& t : tree->targets)
    if (t.key() != key && former(t.key()) == name) return {};
  return name;
}

bool storageDeviceInUse(Device* device) {
  StorageName name;
  if (!storageNameOf(device, name)) return true;
  return ataio::isDriveInUse(name.path, name.addressed ? &name.at : nullptr);
}

std::vector<std::string> storageDeviceUnits(Device* device) {
  StorageName name;
  if (!storageNameOf(device, name)) return {};
  vm::installMachineHardware();
  return platform::storageWrittenUnits(name.path, name.addressed ? &name.at : nullptr);
}

// The first target with the device's key settles the answer; a device without a key, a missing
// tree or a key not in the tree gives false.
bool storageDeviceIsUsbDisk(Device* device) {
  const std::string key = storageDeviceIdentity(device);
  const auto tree = platform::machineStorage();
  if (key.empty() || !tree) return false;
  for (const platform::StorageTarget& t : tree->targets)
    if (t.key() == key)
      return t.type == platform::StorageTargetType::Disk && platform::storageBusType(*tree, t) == platform::storageBusUsb;
  return false;
}

namespace {

// A null device is allowed here, since it has no identity and so still needs a refusal text; its
// name is left blank.
ZunError inUseRefusal(Device* device) {
  return ZunError("Device in use",
                  (device ? device->GetName() : std::string()) + ": " +
                      getLocalizedString("Device is currently in use by the operating system and cannot be written"),
                  "");
}

}  // namespace

void refuseDiskInUse(Device* device) { refuseDiskInUse(device, inUseRefusal(device)); }

void refuseDiskInUse(Device* device, const ZunError& refusal) {
  // The identity is tested first: a device can have a path that stands for no single unit, and
  // that must refuse it whatever the in-use answer for the path would be.
  if (storageDeviceIdentity(device).empty() || storageDeviceInUse(device)) throw refusal;
}
