// Thin commands over the media control interface for an optical drive's CD-audio device and the
// waveform-audio device, and the search for the drive holding one of the system's test discs. Each
// returns the interface's result (0 or its error code) unless it says otherwise; none throws.
#pragma once

#include <cstddef>
#include <cstdint>

namespace storageio {

struct MciDevice {
  std::uint32_t device = 0;   // the opened device (0: none)
  std::uint32_t element = 0;  // an element opened on it (0: none)
};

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
std::uint32_t MciClose(MciDevice& mci);

// True with the root path ("D:\") of the first drive past A: and B: whose upper-cased volume name is a
// leading or inner part of a test disc's label; false with `root` empty.
bool FindTestDiscDrive(char* root, std::size_t size);

std::uint32_t MciOpenWaveFile(MciDevice& mci, const char* element);
std::uint32_t MciOpenWaveAudio(MciDevice& mci);
std::uint32_t MciOpenElement(MciDevice& mci, const char* element);
std::uint32_t MciPlay(MciDevice& mci, std::uintptr_t callback, std::uint32_t flags);
std::uint32_t MciPlayElement(MciDevice& mci, std::uintptr_t callback, std::uint32_t flags);
std::uint32_t MciPlayFromStart(MciDevice& mci, std::uint32_t flags);
std::uint32_t MciSeekToStart(MciDevice& mci);
// Waits 50 ms, records from 0 to `milliseconds` (waiting for the end) and saves to the file; the
// record command's result (the save's is not reported).
std::uint32_t MciRecordToFile(MciDevice& mci, std::uint32_t milliseconds, const char* fileName);
std::uint32_t MciSaveToFile(MciDevice& mci, const char* fileName);
// A PCM format by a wave capability flag (0x0001 1M08 ... 0x0800 4S16); another flag sets none.
std::uint32_t MciSetWaveFormat(MciDevice& mci, std::uint32_t capability);
// The position is at or past the length; false when either cannot be read.
bool MciIsPlaybackDone(MciDevice& mci);
std::uint32_t MciCloseElement(MciDevice& mci);

}  // namespace storageio
