// The multimedia services' file side: buffered reading of RIFF files (the chunk walk a waveform file is
// read by). A chunk is found only when it lies whole inside its parent and the file; a read never goes
// past the file's end.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

// A four-character code as RIFF writes it: the first character in the low byte.
constexpr std::uint32_t fourCc(char a, char b, char c, char d) {
  return static_cast<std::uint8_t>(a) | static_cast<std::uint32_t>(static_cast<std::uint8_t>(b)) << 8 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(c)) << 16 |
         static_cast<std::uint32_t>(static_cast<std::uint8_t>(d)) << 24;
}

struct MmioChunk {
  std::uint32_t id = 0;
  std::uint32_t size = 0;
  // A "RIFF" or "LIST" chunk's form type.
  std::uint32_t formType = 0;
  // Where the chunk's data start (after the form type of a RIFF or LIST chunk).
  std::uint64_t dataOffset = 0;
};

class MmioFile;
struct MmioClose {
  void operator()(MmioFile* file) const;
};
using MmioHandle = std::unique_ptr<MmioFile, MmioClose>;

// The whole file read once (at most `maxBytes`); null when it cannot be read or is larger.
MmioHandle mmioOpenRead(const std::string& path, std::size_t maxBytes = 64u << 20);
// From the current position to the parent's end (the file's end without one), the first chunk with the
// id (a RIFF chunk: id "RIFF" and the form type given) that lies whole inside; the position moves to its
// data. False when none does.
bool mmioDescend(MmioFile& file, MmioChunk& chunk, const MmioChunk* parent, std::uint32_t id,
                 std::uint32_t formType = 0);
// Past the chunk's end (and its pad byte).
bool mmioAscend(MmioFile& file, const MmioChunk& chunk);
// Up to `bytes` from the position, never past the file's end; the bytes read.
std::size_t mmioRead(MmioFile& file, void* buffer, std::size_t bytes);
// To an offset from the file's start; false (the position kept) past its end.
bool mmioSeek(MmioFile& file, std::uint64_t offset);

}  // namespace platform

// The media control interface, in its command-message form: a command to an opened device (or MCI_OPEN to
// none), its flags, and its parameter block; the answer is 0 or an error code (mci::error...). The
// devices are the machine's (multimedia/multimedia.cpp): the CD-audio device of an optical drive and the
// waveform-audio device that records what the mixer's selected recording source hears.
namespace platform {
namespace mci {
inline constexpr std::uint32_t open = 0x0803, close = 0x0804, play = 0x0806, seek = 0x0807, stop = 0x0808,
                               set = 0x080D, record = 0x080F, save = 0x0813, status = 0x0814;
inline constexpr std::uint32_t notify = 0x1, wait = 0x2, from = 0x4, to = 0x8;
inline constexpr std::uint32_t openShareable = 0x100, openElement = 0x200, openTypeId = 0x1000, openType = 0x2000;
inline constexpr std::uint32_t seekToStart = 0x100;
inline constexpr std::uint32_t statusItem = 0x100;
inline constexpr std::uint32_t statusLength = 1, statusPosition = 2, statusNumberOfTracks = 3;
inline constexpr std::uint32_t setDoorOpen = 0x100, setTimeFormat = 0x400;
inline constexpr std::uint32_t formatMilliseconds = 0, formatTmsf = 10;
inline constexpr std::uint32_t recordOverwrite = 0x200;
inline constexpr std::uint32_t saveFile = 0x100;
inline constexpr std::uint32_t waveSetFormatTag = 0x10000, waveSetChannels = 0x20000, waveSetSamplesPerSec = 0x40000,
                               waveSetAvgBytesPerSec = 0x80000, waveSetBlockAlign = 0x100000,
                               waveSetBitsPerSample = 0x200000;
inline constexpr std::uint32_t devtypeCdAudio = 0x204, devtypeWaveformAudio = 0x20A;
inline constexpr std::uint16_t waveFormatPcm = 1;
// Error codes (above the base 256).
inline constexpr std::uint32_t errorInvalidDeviceId = 257, errorUnrecognizedCommand = 261, errorHardware = 262,
                               errorInvalidDeviceName = 263, errorUnsupportedFunction = 274,
                               errorDeviceNotReady = 276, errorOutOfRange = 282, errorFileNotSaved = 286,
                               errorMustUseShareable = 326, errorBadTimeFormat = 293;

// TMSF: track in the low byte, then minutes, seconds, frames.
constexpr std::uint32_t tmsf(std::uint8_t track, std::uint8_t minutes = 0, std::uint8_t seconds = 0,
                             std::uint8_t frames = 0) {
  return track | static_cast<std::uint32_t>(minutes) << 8 | static_cast<std::uint32_t>(seconds) << 16 |
         static_cast<std::uint32_t>(frames) << 24;
}
}  // namespace mci

struct MciGenericParams {
  std::uintptr_t callback = 0;
};
struct MciOpenParams {
  std::uintptr_t callback = 0;
  std::uint32_t deviceId = 0;
  // A type id (with openTypeId) or a type name (with openType alone).
  std::uintptr_t deviceType = 0;
  const char* elementName = nullptr;
  const char* alias = nullptr;
};
struct MciPlayParams {
  std::uintptr_t callback = 0;
  std::uint32_t from = 0;
  std::uint32_t to = 0;
};
using MciRecordParams = MciPlayParams;
struct MciSeekParams {
  std::uintptr_t callback = 0;
  std::uint32_t to = 0;
};
struct MciSetParams {
  std::uintptr_t callback = 0;
  std::uint32_t timeFormat = 0;
  std::uint32_t audio = 0;
};
struct MciStatusParams {
  std::uintptr_t callback = 0;
  std::uintptr_t returnValue = 0;
  std::uint32_t item = 0;
  std::uint32_t track = 0;
};
struct MciSaveParams {
  std::uintptr_t callback = 0;
  const char* fileName = nullptr;
};
struct MciWaveSetParams {
  std::uintptr_t callback = 0;
  std::uint32_t timeFormat = 0;
  std::uint32_t audio = 0;
  std::uint32_t input = 0;
  std::uint32_t output = 0;
  std::uint16_t formatTag = 0;
  std::uint16_t reserved2 = 0;
  std::uint16_t channels = 0;
  std::uint16_t reserved3 = 0;
  std::uint32_t samplesPerSec = 0;
  std::uint32_t avgBytesPerSec = 0;
  std::uint16_t blockAlign = 0;
  std::uint16_t reserved4 = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t reserved5 = 0;
};

std::uint32_t mciSendCommand(std::uint32_t device, std::uint32_t message, std::uint32_t flags, void* params);

// A RIFF WAVE file of PCM samples: "fmt " (16 bytes) and "data" (padded to an even size).
std::string riffWaveFile(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                         const std::vector<std::uint8_t>& samples);

// Where a multimedia file name lands: a plain name or ".\name" is a file of the write directory; any
// other form (a directory part, "..", a drive) gives an empty path.
std::string multimediaFilePath(const std::string& name);
// Where a multimedia file to be read lies: the write directory's when it is there, else the one of that
// name beside the programs (the data files shipped with them); empty as above.
std::string multimediaReadPath(const std::string& name);

// The logical drives' root paths ("D:\"), each with its terminator and one more after the last, into
// the buffer; the characters written without the last terminator (the length needed when the buffer is
// too small, 0 when there are none).
std::uint32_t getLogicalDriveStrings(char* buffer, std::uint32_t size);
// The volume name of a root ("D:\"); false when there is no such drive or no medium in it.
bool getVolumeName(const char* root, char* name, std::uint32_t size);

}  // namespace platform
