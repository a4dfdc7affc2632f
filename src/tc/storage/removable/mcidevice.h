// Thin commands over the media control interface for an optical drive's CD-audio device (the waveform
// device's are vm/multimedia/mciwave.h), and the search for the drive holding one of the system's test
// discs. Each returns the interface's result (0 or its error code) unless it says otherwise; none throws.
#pragma once

#include <cstddef>
#include <cstdint>

#include "vm/multimedia/mciwave.h"

namespace storageio {

using vm::MciClose;
using vm::MciDevice;

// The test discs' volume labels, in search order.
inline constexpr const char* testDiscLabels[] = {"TARABIN", "TRBMFGCD2_0", "TRBMFGCD2_1", "TRBMFGDV2_1"};
// What opening the test disc's CD-audio device gives when no drive holds one.
inline constexpr std::uint32_t noTestDisc = 512;

std::uint32_t MciOpenCdAudio(MciDevice& mci);
std::uint32_t MciOpenTestDiscCdAudio(MciDevice& mci);
std::uint32_t MciPlayCdTrack(MciDevice& mci, std::uint8_t track);
std::uint32_t MciPlayCdDisc(MciDevice& mci);
std::uint32_t MciGetTrackCount(MciDevice& mci, std::uint32_t& count);
std::uint32_t MciEject(MciDevice& mci);
std::uint32_t MciStop(MciDevice& mci);

// True with the root path ("D:\") of the first drive past A: and B: whose upper-cased volume name is a
// leading or inner part of a test disc's label; false with `root` empty.
bool FindTestDiscDrive(char* root, std::size_t size);

}  // namespace storageio
