// For the tests: the default machine's SAS port with its disks as this host's units (a fixture sysfs
// tree, the ioctl answered by the simulated disks and every request that reached it recorded), and its
// disks made as the port walk makes them: behind the port's driver, at their own addresses.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/storage/storage_host_fixture.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/passthrough/storageio_fixture.h"
#include "tc/storage/scsi/scsidisk.h"
#include "vm/hardware/machinestorage.h"

namespace hostdisktest {

inline std::shared_ptr<platform::MachineStorage> defaultMachineStorage() {
  auto tree = vm::loadMachineStorage(vm::MachineDescription(std::string(OSTREL_BIN_DIR) + "/machine"));
  return std::make_shared<platform::MachineStorage>(*tree);
}

// The SCSI port of the default machine's SAS controller.
inline int defaultSasPort() {
  const auto tree = defaultMachineStorage();
  for (const platform::StorageController& c : tree->controllers)
    if (c.kind == "sas") return c.port;
  return -1;
}

struct HostSasPort {
  storageiotest::Installed installed;
  storagetest::HostStorageFixture host;
  int port = defaultSasPort();
  ScsiDriver portDriver{"\\\\.\\SCSI" + std::to_string(port) + ":"};
  ScsiDevice controller{"controller", &portDriver, nullptr, 0, 0, 0, nullptr, false};

  // `change` edits the simulated disks before they become the host's.
  explicit HostSasPort(const std::function<void(platform::MachineStorage&)>& change = {})
      : host(changed(change)) {
    for (std::uint8_t target : {0, 1, 2}) host.unit(static_cast<std::uint8_t>(port), 0, target, 0);
    host.install();
  }
  std::unique_ptr<ScsiDisk> disk(std::uint8_t target) {
    auto made = std::make_unique<ScsiDisk>("disk", &controller, 0, target, 0, nullptr, false);
    made->SetDriver(&portDriver);
    return made;
  }

 private:
  static std::shared_ptr<const platform::MachineStorage> changed(
      const std::function<void(platform::MachineStorage&)>& change) {
    auto tree = defaultMachineStorage();
    if (change) change(*tree);
    return tree;
  }
};

}  // namespace hostdisktest
