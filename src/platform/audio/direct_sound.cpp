// The direct sound library of the simulated machine: present when the machine has a wave output device.
// A secondary buffer's play goes to the outputs as the waveform player's does (`sound-output`) and lasts
// its length on the scaled clock; a capture buffer fills with what the recording destination hears from
// its start on the scaled clock, at most its size.
#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/audio/direct_sound_layout.h"
#include "platform/audio/sound_card.h"
#include "platform/os/clock.h"
#include "platform/process/library.h"

namespace platform {
namespace {

using namespace dsound;

// The derived fields must agree with the basic ones: 22050 Hz, 2 channels and 16 bits need a
// blockAlign of 4 and 88200 bytes a second. An accepted format therefore has a non-zero
// blockAlign, which the capture buffer divides by.
bool plainPcm(const WaveFormatEx& f) {
  return f.formatTag == formatPcm && (f.bitsPerSample == 8 || f.bitsPerSample == 16) && f.channels >= 1 &&
         f.channels <= 2 && f.samplesPerSec > 0 && f.blockAlign == f.channels * f.bitsPerSample / 8 &&
         f.avgBytesPerSec == f.samplesPerSec * f.blockAlign;
}

// One piece of a buffer, as both lock calls hand it out.
std::uint32_t lockPiece(std::vector<std::uint8_t>& data, std::uint32_t offset, std::uint32_t bytes, void** first,
                        std::uint32_t* firstBytes, void** second, std::uint32_t* secondBytes) {
  // Testing the offset first keeps the subtraction from wrapping below zero. In a 1000-byte
  // buffer, offset 900 takes 100 bytes but not 101: a range does not run round to the start, so
  // the second piece comes back null and empty.
  if (!first || !firstBytes || offset > data.size() || bytes > data.size() - offset) return invalidParam;
  *first = data.data() + offset;
  *firstBytes = bytes;
  if (second) *second = nullptr;
  if (secondBytes) *secondBytes = 0;
  return ok;
}

// A primary buffer holds no data and just takes a format; a secondary one keeps the format it was
// made with, is filled through Lock and then played. Play hands the sound over whole, and
// afterwards the end time is enough to answer GetStatus.
class SimSoundBuffer final : public SoundBuffer {
 public:
  SimSoundBuffer(bool primary, std::uint32_t bytes, const WaveFormatEx& format)
      : primary_(primary), data_(bytes), format_(format) {}
  std::uint32_t SetFormat(const WaveFormatEx* format) override {
    if (!primary_) return invalidCall;
    if (!format || !plainPcm(*format)) return badFormat;
    format_ = *format;
    return ok;
  }
  std::uint32_t Lock(std::uint32_t offset, std::uint32_t bytes, void** first, std::uint32_t* firstBytes, void** second,
                     std::uint32_t* secondBytes, std::uint32_t) override {
    if (primary_) return invalidCall;
    return lockPiece(data_, offset, bytes, first, firstBytes, second, secondBytes);
  }
  std::uint32_t Unlock(void*, std::uint32_t, void*, std::uint32_t) override { return ok; }
  std::uint32_t Play(std::uint32_t, std::uint32_t, std::uint32_t flags) override {
    if (primary_ || flags & playLooping) return invalidCall;
    // Playback starts on a whole frame: with a blockAlign of 4, position 1003 becomes 1000. The
    // clamp to the data size keeps the iterator below in range.
    const std::size_t from = std::min<std::size_t>(position_ - position_ % std::max<std::uint16_t>(1, format_.blockAlign),
                                                   data_.size());
    const std::vector<std::uint8_t> rest(data_.begin() + static_cast<std::ptrdiff_t>(from), data_.end());
    const sim::SoundOutput out = sim::playWave("", format_.samplesPerSec, format_.channels, format_.bitsPerSample, rest);
    endMs_ = out.endMs;
    // The position jumps to the end at once instead of moving with the clock, so playing the same
    // data again takes a SetCurrentPosition(0) first.
    position_ = static_cast<std::uint32_t>(data_.size());
    return ok;
  }
  std::uint32_t GetStatus(std::uint32_t* status) override {
    if (!status) return invalidParam;
    *status = scaledCountMs() < endMs_ ? statusPlaying : 0;
    return ok;
  }
  std::uint32_t SetCurrentPosition(std::uint32_t position) override {
    if (primary_) return invalidCall;
    position_ = std::min<std::uint32_t>(position, static_cast<std::uint32_t>(data_.size()));
    return ok;
  }
  std::uint32_t Release() override {
    // There is no reference count: one Release destroys the object and the caller's pointer is
    // dead.
    delete this;
    return 0;
  }

 private:
  bool primary_;
  std::vector<std::uint8_t> data_;
  WaveFormatEx format_;
  std::uint32_t position_ = 0;
  // On the scaled clock; 0 until the first Play, which GetStatus reports as not playing.
  std::uint64_t endMs_ = 0;
};

// Makes the sound buffers. They keep no link back to it, so they stay usable after its Release.
class SimDirectSound final : public DirectSound {
 public:
  std::uint32_t SetCooperativeLevel(std::uintptr_t, std::uint32_t level) override {
    if (level < 1 || level > 3) return invalidParam;
    level_ = level;
    return ok;
  }
  std::uint32_t CreateSoundBuffer(const BufferDescription* d, SoundBuffer** buffer, void* outer) override {
    if (!d || !buffer || outer || d->size != sizeof(BufferDescription)) return invalidParam;
    *buffer = nullptr;
    // level_ is 0 until SetCooperativeLevel accepts a level from 1 to 3, so that call has to come
    // first.
    if (!level_) return invalidCall;
    if (d->flags & capsPrimaryBuffer) {
      // The primary buffer starts in a format of its own, 22050 frames a second of 2 bytes each,
      // hence 44100 bytes a second; SetFormat replaces it later.
      if (d->bufferBytes || d->format) return invalidParam;
      WaveFormatEx f;
      f.channels = 2;
      f.samplesPerSec = 22050;
      f.bitsPerSample = 8;
      f.blockAlign = 2;
      f.avgBytesPerSec = 44100;
      *buffer = new SimSoundBuffer(true, 0, f);
      return ok;
    }
    // The cap is 64 << 20, or 67108864 bytes; that size itself is still accepted.
    if (!d->format || !plainPcm(*d->format) || !d->bufferBytes || d->bufferBytes > 64u << 20) return invalidParam;
    if (sim::waveOpenFails()) return noDriver;
    *buffer = new SimSoundBuffer(false, d->bufferBytes, *d->format);
    return ok;
  }
  std::uint32_t Release() override {
    delete this;
    return 0;
  }

 private:
  std::uint32_t level_ = 0;
};

// Records by arithmetic on the clock, with no thread: Start notes the time, heardBytes turns
// elapsed time into a byte count, and Lock fetches the samples for that count. The count stops
// growing when the buffer is full.
class SimCaptureBuffer final : public CaptureBuffer {
 public:
  SimCaptureBuffer(std::uint32_t bytes, const WaveFormatEx& format) : size_(bytes), format_(format) {}
  std::uint32_t GetFormat(WaveFormatEx* format, std::uint32_t size, std::uint32_t* written) override {
    // A null format asks for the size alone, so a caller can learn it and call again with room.
    if (!format) {
      if (!written) return invalidParam;
      *written = sizeof(WaveFormatEx);
      return ok;
    }
    if (size < sizeof(WaveFormatEx)) return invalidParam;
    *format = format_;
    if (written) *written = sizeof(WaveFormatEx);
    return ok;
  }
  std::uint32_t Start(std::uint32_t) override {
    startMs_ = scaledCountMs();
    // With made_ at 0, the next Lock that finds anything heard fetches it from the new start time.
    made_ = 0;
    stopMs_ = 0;
    started_ = capturing_ = true;
    return ok;
  }
  std::uint32_t Stop() override {
    // A repeated Stop keeps the first stop time, so the heard length does not grow.
    if (capturing_) stopMs_ = scaledCountMs();
    capturing_ = false;
    return ok;
  }
  std::uint32_t GetCurrentPosition(std::uint32_t* capture, std::uint32_t* read) override {
    const std::uint32_t at = heardBytes();
    if (capture) *capture = at;
    if (read) *read = at;
    return ok;
  }
  std::uint32_t Lock(std::uint32_t offset, std::uint32_t bytes, void** first, std::uint32_t* firstBytes, void** second,
                     std::uint32_t* secondBytes, std::uint32_t) override {
    // What was heard is made when it is first looked at: the frames from the start to now.
    const std::uint32_t heard = heardBytes();
    // Storage waits for the first Lock. The fill is silence: 80h for unsigned 8-bit samples, 0 for
    // 16-bit ones.
    if (data_.size() < size_) data_.resize(size_, format_.bitsPerSample == 8 ? 0x80 : 0);
    // Samples are fetched again from the start, not appended, and made_ spares that work while
    // nothing new was heard.
    if (heard > made_) {
      const std::vector<std::uint8_t> samples = sim::heardSamples(
          format_.samplesPerSec, format_.channels, format_.bitsPerSample, heard / format_.blockAlign, startMs_);
      std::copy_n(samples.begin(), std::min<std::size_t>(samples.size(), size_), data_.begin());
      made_ = heard;
    }
    return lockPiece(data_, offset, bytes, first, firstBytes, second, secondBytes);
  }
  std::uint32_t Unlock(void*, std::uint32_t, void*, std::uint32_t) override { return ok; }
  std::uint32_t Release() override {
    delete this;
    return 0;
  }

 private:
  std::uint32_t heardBytes() const {
    if (!started_) return 0;
    const std::uint64_t end = capturing_ ? scaledCountMs() : stopMs_;
    // At 44100 bytes a second, 250 ms gives 11025 bytes, which a blockAlign of 2 cuts to 11024.
    // The 64-bit product leaves room for long recordings before the cap applies.
    const std::uint64_t bytes = (end - startMs_) * format_.avgBytesPerSec / 1000;
    const std::uint64_t capped = std::min<std::uint64_t>(bytes, size_);
    return static_cast<std::uint32_t>(capped - capped % format_.blockAlign);
  }
  std::uint32_t size_;
  WaveFormatEx format_;
  std::vector<std::uint8_t> data_;
  std::uint32_t made_ = 0;
  std::uint64_t startMs_ = 0, stopMs_ = 0;
  bool started_ = false, capturing_ = false;
};

class SimCapture final : public DirectSoundCapture {
 public:
  std::uint32_t CreateCaptureBuffer(const CaptureBufferDescription* d, CaptureBuffer** buffer, void* outer) override {
    if (!d || !buffer || outer || d->size != sizeof(CaptureBufferDescription) || !d->format) return invalidParam;
    *buffer = nullptr;
    const WaveFormatEx& f = *d->format;
    // Checked first, so recordFormatRefused is asked just about rates above 0, 1 or 2 channels and
    // 8 or 16 bits.
    if (!plainPcm(f)) return badFormat;
    if (sim::recordFormatRefused(f.samplesPerSec, f.channels, f.bitsPerSample)) return badFormat;
    if (!d->bufferBytes || d->bufferBytes > 64u << 20) return invalidParam;
    *buffer = new SimCaptureBuffer(d->bufferBytes, f);
    return ok;
  }
  std::uint32_t Release() override {
    delete this;
    return 0;
  }
};

std::uint32_t directSoundCreate(const void* device, DirectSound** object, void* outer) {
  if (!object || outer) return invalidParam;
  *object = nullptr;
  // Null stands for the default device, the one that exists here; for any other the caller gets an
  // error and a null object.
  if (device) return noDriver;
  *object = new SimDirectSound;
  return ok;
}

std::uint32_t directSoundCaptureCreate(const void* device, DirectSoundCapture** object, void* outer) {
  if (!object || outer) return invalidParam;
  *object = nullptr;
  if (device) return noDriver;
  *object = new SimCapture;
  return ok;
}

}  // namespace

namespace sim {

// The casts drop the function types, so the compiler will not notice if either function drifts
// from CreateFunction or CaptureCreateFunction; change them together.
void registerDirectSound() {
  registerStandInModule(libraryName, {{createName, reinterpret_cast<void*>(&directSoundCreate)},
                                      {captureCreateName, reinterpret_cast<void*>(&directSoundCaptureCreate)}});
}

}  // namespace sim
}  // namespace platform
