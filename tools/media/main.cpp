// ostrelmedia insert|remove|protect|unprotect DRIVE: an operator's hand on a simulated drive's medium.
// DRIVE is the drive's name as the system opens it ("\\.\TAPE0", "\\.\a:"; "TAPE0" and "a:" are taken
// too). The machine is the one the programs use (OSTRELMACHINE, else machine/ beside them), its state
// that of the write directory (OSTRELWRITEDIR); the change is made by the drive's own code, under the
// machine-state lock, so a program waiting on the drive sees it at its next command. A host's drive is
// never changed.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/storage/machine_storage.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinestorage.h"

namespace {

bool changeOf(const std::string& word, platform::MediumChange& change) {
  const struct {
    const char* word;
    platform::MediumChange change;
  } words[] = {{"insert", platform::MediumChange::Insert},
               {"remove", platform::MediumChange::Remove},
               {"protect", platform::MediumChange::Protect},
               {"unprotect", platform::MediumChange::Unprotect}};
  for (const auto& w : words)
    if (word == w.word) {
      change = w.change;
      return true;
    }
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  platform::MediumChange change{};
  if (argc != 3 || !changeOf(argv[1], change)) {
    std::fprintf(stderr, "usage: %s insert|remove|protect|unprotect DRIVE\n", argv[0]);
    return 2;
  }
  std::string drive = argv[2];
  if (drive.rfind("\\\\.\\", 0) != 0) drive = "\\\\.\\" + drive;
  try {
    platform::setMachineStorage(vm::loadMachineStorage(vm::MachineDescription::current()));
  } catch (const std::exception& error) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.what());
    return 1;
  }
  std::string error;
  if (!platform::changeStorageMedium(drive, change, error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error.c_str());
    return 1;
  }
  return 0;
}
