// Files on the simulated machine's drive volumes, by the names the system gives them ("\\.\E:\SSO.DAT"):
// the root directory's 8.3 files of a FAT volume laid on a disk's blocks (its `volume` with `start` and
// `blocks`), read and written through the block store, so the volume's bytes are a FAT file system any
// independent checker reads. A volume never written yet is formatted empty the first time a file call
// reaches it. A host's volumes are never file targets: every call on one fails.
// A drive that holds no medium has no files; a write-protected medium refuses every write and delete.
#pragma once

#include <string>

namespace platform {

// Whether the name is a file of a simulated FAT volume ("\\.\<letter>:\<8.3 name>").
bool isVolumeFilePath(const std::string& path);
bool volumeFileExists(const std::string& path);
bool readVolumeFile(const std::string& path, std::string& bytes);
// With failIfExists an existing file is left as it is and the write fails; false also when the volume is
// full (nothing is then left of the new file).
bool writeVolumeFile(const std::string& path, const std::string& bytes, bool failIfExists);
bool deleteVolumeFile(const std::string& path);

}  // namespace platform
