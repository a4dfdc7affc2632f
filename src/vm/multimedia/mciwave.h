// The media control interface's waveform-audio device in thin commands, and the mixer's controls of a
// line by type, as the audio component and the CD audio cable test use them. Each command returns the
// interface's result (0 or its error code) unless it says otherwise; none throws.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace vm {

struct MciDevice {
  std::uint32_t device = 0;   // the opened device (0: none)
  std::uint32_t element = 0;  // an element opened on it (0: none)
};

// A waveform device by type id with the file as its element ("" for a new recording).
std::uint32_t MciOpenWaveFile(MciDevice& mci, const char* element);
// A waveform device by type name, with no element yet.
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
// Closes the device (a CD-audio one too) and its elements.
std::uint32_t MciClose(MciDevice& mci);

// The "data" chunk of a RIFF WAVE file whose "fmt " chunk (16 bytes at least) comes first; false, with
// `samples` as it was, for a file without them, a damaged one or an empty data chunk.
bool readWaveSamples(const std::string& path, std::vector<std::uint8_t>& samples);

// A mixer line's control of a type (volume 50030001h, mute 20010002h ...) by a one-by-type query; -1
// when the line (-1: none) has no such control or the query fails.
std::int64_t mixerControlId(std::uint32_t mixer, std::int64_t line, std::uint32_t type);
std::int64_t mixerVolumeControlId(std::uint32_t mixer, std::int64_t line);
std::int64_t mixerMuteControlId(std::uint32_t mixer, std::int64_t line);

}  // namespace vm
