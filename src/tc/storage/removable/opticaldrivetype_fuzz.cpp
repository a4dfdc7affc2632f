// An optical drive's kind from arbitrary GET CONFIGURATION answers and definition files: the first two
// bytes give the length of the feature list (big-endian), the rest is "driveTypes.txt". The walk stays
// inside the answer; a damaged file is refused with ZunError, never with anything else.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/text/zunerror.h"
#include "platform/os/env.h"
#include "platform/storage/machine_storage.h"
#include "tc/storage/removable/idecdrom.h"
#include "tc/storage/removable/opticaldrivetype.h"
#include "tc/storage/removable/opticalfuzzmachine.h"

namespace {

std::shared_ptr<platform::MachineStorage> tree;
char directory[] = "/tmp/ostreloptfuzz.XXXXXX";
std::filesystem::path startDirectory;

// The definition file is read from the working directory: each input runs in the fuzzer's own
// directory, and the fuzzer's relative corpus and artifact paths are back in force between inputs.
struct InOwnDirectory {
  InOwnDirectory() {
    if (::chdir(directory) != 0) std::abort();
  }
  ~InOwnDirectory() {
    std::error_code ignored;
    std::filesystem::current_path(startDirectory, ignored);
  }
};

void install() {
  if (tree) return;
  startDirectory = std::filesystem::current_path();
  tree = opticalfuzz::installMachine(directory);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  install();
  if (size < 2) return 0;
  const InOwnDirectory inOwnDirectory;
  const std::size_t length = std::min<std::size_t>(static_cast<std::size_t>(data[0] << 8 | data[1]), size - 2);
  tree->targets[0].configuration.assign(data + 2, data + 2 + length);
  std::ofstream(opticalDefinitionFile, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data + 2 + length), static_cast<std::streamsize>(size - 2 - length));

  IdeCdrom drive("cdrom", false);
  drive.SetDrivePath("\\\\.\\CDROM0");
  drive.SetBlockSize(2048);
  try {
    drive.UpdateOpticalDriveType();
  } catch (const ZunError&) {
  }
  (void)drive.GetMediaType();
  (void)drive.IsCdRwCapable();

  OpticalDriveDefinitionTable table;
  try {
    table.Load(opticalDefinitionFile);
    for (const OpticalDriveDefinition& entry : table.GetDefinitions())
      // An entry always matches a drive with exactly its own profiles, in any order.
      if (!entry.Matches(OpticalProfiles(entry.GetProfiles().rbegin(), entry.GetProfiles().rend()))) std::abort();
  } catch (const ZunError&) {
  }
  return 0;
}
