// The sound card's alternative back ends over the direct sound library, and the buffered RIFF WAVE
// reader and writer they use. SoundCard builds the media control pair (`useDirectSound` is off); these
// are kept ready for a machine where that interface is the better one. Every operation answers 0 or a
// result code of that library; the reader and writer answer E_FAIL.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/direct_sound_layout.h"
#include "platform/multimedia/multimedia.h"
#include "platform/process/library.h"
#include "tc/audio/access/wavedevices.h"

inline constexpr std::uint32_t waveFileFailed = 0x80004005;
// The back ends SoundCard builds: the media control pair unless this is switched on at build time.
inline constexpr bool useDirectSound = false;

// A wave format flag's PCM record (rate, channels, bits); false for a flag outside the table.
bool WaveFormatOfFlag(std::uint32_t flag, platform::dsound::WaveFormatEx& format);

class WaveFileReader {
public:
    // The file's format (18 bytes and its extra bytes), kept only when the whole header reads.
    std::uint32_t Open(const std::string& file);
    // To the "data" chunk; its size is what is left to read.
    std::uint32_t StartDataRead();
    std::uint32_t Read(std::uint32_t count, std::uint8_t* buffer, std::uint32_t& read);
    void Close();
    const std::vector<std::uint8_t>& Format() const { return format_; }
    platform::dsound::WaveFormatEx PcmFormat() const;
    std::uint32_t DataBytes() const { return dataBytes_; }
    std::uint32_t BytesLeft() const { return left_; }

private:
    platform::MmioHandle file_;
    platform::MmioChunk riff_;
    std::vector<std::uint8_t> format_;
    std::uint32_t dataBytes_ = 0, left_ = 0;
};

// Writes the whole file when it closes (a failed or unfinished recording leaves no half file).
class WaveFileWriter {
public:
    ~WaveFileWriter();
    std::uint32_t Create(const std::string& file, const std::vector<std::uint8_t>& format);
    std::uint32_t Write(std::uint32_t count, const std::uint8_t* bytes);
    // The "fact" chunk gets the sample count.
    std::uint32_t Close(std::uint32_t samples);
    bool IsOpen() const { return open_; }

private:
    std::string path_;
    std::vector<std::uint8_t> format_;
    std::string data_;
    bool open_ = false;
};

class DSoundPlay : public WaveDevicePlay {
public:
    DSoundPlay();
    ~DSoundPlay() override;
    std::uint32_t Open(std::uintptr_t window, const char* file) override;
    std::uint32_t Play() override;
    std::uint32_t PlayAndWait() override;
    std::uint32_t Close() override;
    std::uint32_t Rewind() override;
    bool IsDone() override;

private:
    platform::LibraryHandle library_ = nullptr;
    platform::dsound::CreateFunction create_ = nullptr;
    platform::dsound::DirectSound* sound_ = nullptr;
    platform::dsound::SoundBuffer* buffer_ = nullptr;
    WaveFileReader* reader_ = nullptr;
    std::uint32_t bufferBytes_ = 0;
};

class DSoundRec : public WaveDeviceRec {
public:
    DSoundRec();
    ~DSoundRec() override;
    std::uint32_t Open(std::uint32_t format) override;
    std::uint32_t Record(std::uint32_t milliseconds, const char* file) override;
    std::uint32_t Close() override;
    bool HasCaptureObject() const { return capture_ != nullptr; }

private:
    platform::LibraryHandle library_ = nullptr;
    platform::dsound::CaptureCreateFunction create_ = nullptr;
    platform::dsound::DirectSoundCapture* capture_ = nullptr;
    platform::dsound::CaptureBuffer* buffer_ = nullptr;
    platform::dsound::WaveFormatEx format_;
    std::vector<std::uint8_t>* actualFormat_ = nullptr;
    WaveFileWriter* writer_ = nullptr;
    bool comJoined_ = false;
};
