// Removable-media and storage I/O controls: each opens a device path, issues one storage, disk or
// volume control (or writes a diskette's system area) and answers a status code; nothing survives a
// call. The codes differ between functions, as their callers compare them.
#pragma once

#include <cstdint>
#include <string>

namespace storageio {

int ResetDevice(const std::string& path);
int ResetFloppy(const std::string& path);
int IsMediaWriteProtected(const std::string& path);
int MediaChanged(const std::string& path);
int EjectCDROMTray(const std::string& path);
int CloseCDROMTray(const std::string& path);
int EjectMedia(const std::string& path);
// Each output may be null; only the wanted ones are stored.
int GetScsiAddrInfo(const std::string& path, std::uint8_t* port, std::uint8_t* pathId, std::uint8_t* targetId,
                    std::uint8_t* lun);
int FormatFloppyTracks(const std::string& path, std::uint32_t cylinder, std::uint32_t startHead,
                       std::uint32_t endHead);
int WriteFloppyBootSector(const std::string& path);
int GetFloppyGeometry(const std::string& path, std::uint32_t& cylinders, std::uint32_t& heads);
std::uint32_t GetTicks();

// The 16,896 bytes of the 1.44 MB system area: boot sector, two FATs, root directory.
inline constexpr std::uint32_t floppySystemAreaSize = 16896;
void floppySystemArea(std::uint8_t area[floppySystemAreaSize]);

}  // namespace storageio
