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

}  // namespace storageiotest
