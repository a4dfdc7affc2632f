// The direct sound library ("dsound.dll"): its two entry points, the objects they create, their records
// and result codes, as the sound card's alternative playback and recording back ends call them.
#pragma once

#include <cstdint>

namespace platform {
namespace dsound {

inline constexpr const char* libraryName = "dsound.dll";
inline constexpr const char* createName = "DirectSoundCreate";
inline constexpr const char* captureCreateName = "DirectSoundCaptureCreate";

// Success is 0 and each failure code below has its top bit set, so a caller may compare with ok or
// test that bit.
inline constexpr std::uint32_t ok = 0;
inline constexpr std::uint32_t notImplemented = 0x80004001, failed = 0x80004005, invalidParam = 0x80070057,
                               outOfMemory = 0x8007000E;
inline constexpr std::uint32_t badFormat = 0x88780064, noDriver = 0x88780078, uninitialized = 0x887800AA,
                               invalidCall = 0x88780032;

inline constexpr std::uint32_t cooperativePriority = 2;
// Bits for a description's `flags`. capsPrimaryBuffer also changes what the other fields must
// hold: bufferBytes 0 and a null format, where a secondary buffer needs both filled.
inline constexpr std::uint32_t capsPrimaryBuffer = 0x1, capsStatic = 0x2, capsGlobalFocus = 0x8000;
inline constexpr std::uint32_t statusPlaying = 0x1;
// Has the same value as statusPlaying and capsPrimaryBuffer, but each belongs elsewhere: Play's
// flags, GetStatus's result, the description's flags.
inline constexpr std::uint32_t playLooping = 0x1;
inline constexpr std::uint16_t formatPcm = 1;

#pragma pack(push, 2)
// The 18-byte wave format record (extra bytes, when `extraSize` is not 0, follow it).
struct WaveFormatEx {
  std::uint16_t formatTag = formatPcm;
  std::uint16_t channels = 0;
  std::uint32_t samplesPerSec = 0;
  // samplesPerSec * blockAlign: 44100 for 22050 Hz 8-bit stereo.
  std::uint32_t avgBytesPerSec = 0;
  // Bytes of one frame over all channels, channels * bitsPerSample / 8: 4 for 16-bit stereo.
  std::uint16_t blockAlign = 0;
  std::uint16_t bitsPerSample = 0;
  std::uint16_t extraSize = 0;
};
#pragma pack(pop)
// Two-byte packing drops the tail padding; the usual 4-byte alignment would round the record up to
// 20 bytes.
static_assert(sizeof(WaveFormatEx) == 18, "the wave format record is 18 bytes");

struct BufferDescription {
  // Leave this as initialised: CreateSoundBuffer refuses a description with any other size.
  std::uint32_t size = sizeof(BufferDescription);
  std::uint32_t flags = 0;
  std::uint32_t bufferBytes = 0;
  std::uint32_t reserved = 0;
  const WaveFormatEx* format = nullptr;
  std::uint8_t algorithm[16] = {};
};
// Four 32-bit fields, an 8-byte pointer and the 16-byte array make 40, so the check holds where
// pointers are 64 bits wide.
static_assert(sizeof(BufferDescription) == 40, "the buffer description is 40 bytes");

struct CaptureBufferDescription {
  std::uint32_t size = sizeof(CaptureBufferDescription);
  std::uint32_t flags = 0;
  std::uint32_t bufferBytes = 0;
  std::uint32_t reserved = 0;
  const WaveFormatEx* format = nullptr;
  std::uint32_t effectCount = 0;
  void* effects = nullptr;
};
// Here it is 16 bytes of integers, a pointer, the count with 4 bytes of padding and a second
// pointer. The total equals that of BufferDescription, so the size field cannot tell the two
// records apart.
static_assert(sizeof(CaptureBufferDescription) == 40, "the capture buffer description is 40 bytes");

// The objects, each released once by its creator. A lock hands out at most two pieces of the buffer.
class SoundBuffer {
 public:
  // For the primary buffer; the simulated secondary one answers invalidCall.
  virtual std::uint32_t SetFormat(const WaveFormatEx* format) = 0;
  virtual std::uint32_t Lock(std::uint32_t offset, std::uint32_t bytes, void** first, std::uint32_t* firstBytes,
                             void** second, std::uint32_t* secondBytes, std::uint32_t flags) = 0;
  virtual std::uint32_t Unlock(void* first, std::uint32_t firstBytes, void* second, std::uint32_t secondBytes) = 0;
  virtual std::uint32_t Play(std::uint32_t reserved, std::uint32_t priority, std::uint32_t flags) = 0;
  virtual std::uint32_t GetStatus(std::uint32_t* status) = 0;
  virtual std::uint32_t SetCurrentPosition(std::uint32_t position) = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  // Protected, so code holding the interface cannot delete the object and has to call Release.
  virtual ~SoundBuffer() = default;
};

class DirectSound {
 public:
  virtual std::uint32_t SetCooperativeLevel(std::uintptr_t window, std::uint32_t level) = 0;
  // On ok the caller owns *buffer. The simulated object leaves it untouched when the first
  // argument check fails and sets it to null on later failures.
  virtual std::uint32_t CreateSoundBuffer(const BufferDescription* description, SoundBuffer** buffer,
                                          void* outer) = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  virtual ~DirectSound() = default;
};

class CaptureBuffer {
 public:
  virtual std::uint32_t GetFormat(WaveFormatEx* format, std::uint32_t size, std::uint32_t* written) = 0;
  virtual std::uint32_t Start(std::uint32_t flags) = 0;
  virtual std::uint32_t Stop() = 0;
  // The simulated buffer accepts null for either pointer and gives both the same count, in bytes
  // of whole frames since Start.
  virtual std::uint32_t GetCurrentPosition(std::uint32_t* capture, std::uint32_t* read) = 0;
  virtual std::uint32_t Lock(std::uint32_t offset, std::uint32_t bytes, void** first, std::uint32_t* firstBytes,
                             void** second, std::uint32_t* secondBytes, std::uint32_t flags) = 0;
  virtual std::uint32_t Unlock(void* first, std::uint32_t firstBytes, void* second, std::uint32_t secondBytes) = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  virtual ~CaptureBuffer() = default;
};

// Unlike DirectSound, it has no cooperative level to set before a buffer can be made.
class DirectSoundCapture {
 public:
  virtual std::uint32_t CreateCaptureBuffer(const CaptureBufferDescription* description, CaptureBuffer** buffer,
                                            void* outer) = 0;
  virtual std::uint32_t Release() = 0;

 protected:
  virtual ~DirectSoundCapture() = default;
};

// The device is null for the default one; `outer` must be null.
using CreateFunction = std::uint32_t (*)(const void* device, DirectSound** object, void* outer);
using CaptureCreateFunction = std::uint32_t (*)(const void* device, DirectSoundCapture** object, void* outer);

}  // namespace dsound
}  // namespace platform
