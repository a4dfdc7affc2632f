// The platform's small storage tree for the I/O layer's tests, put in place after the process's machine
// is installed (which would otherwise replace it on the first open).
#pragma once

#include "platform/storage/storage_fixture.h"
#include "vm/hardware/machinehardware.h"

namespace storageiotest {

struct Installed {
  Installed() { vm::installMachineHardware(); }
};

struct IoFixture : Installed, storagetest::StorageFixture {};

inline const char* const diskPath = "\\\\.\\PHYSICALDRIVE0";
inline const char* const cdromPath = "\\\\.\\CDROM0";
inline const char* const floppyPath = "\\\\.\\a:";
inline const char* const missingPath = "\\\\.\\CDROM7";
inline const char* const alikeDiskPath = "\\\\.\\PHYSICALDRIVE1";

// Moves the fixture's disk to port 1, target 100 and adds a disk like it at port 101, target 0
// (alikeDiskPath): two addresses that read alike once their separators are dropped.
inline void addAlikeAddressedDisk(storagetest::StorageFixture& fixture) {
  fixture.tree->controllers[0].port = 1;
  fixture.disk().port = 1;
  fixture.disk().target = 100;
  platform::StorageController other = fixture.tree->controllers[0];
  other.port = 101;
  fixture.tree->controllers.push_back(other);
  platform::StorageTarget second = fixture.disk();
  second.port = 101;
  second.target = 0;
  second.driveNumber = 1;
  fixture.tree->targets.push_back(second);
  fixture.install();
}

}  // namespace storageiotest
