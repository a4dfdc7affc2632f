// A sound card's playback and recording back ends over the media control interface's waveform device
// (vm/multimedia/mciwave.h). Every operation answers 0 or the interface's error code.
#pragma once

#include <cstdint>

#include "vm/multimedia/mciwave.h"

class WaveDevicePlay {
public:
    virtual ~WaveDevicePlay() = default;
    // Prepares the file for playing; the window would take the interface's notices.
    virtual std::uint32_t Open(std::uintptr_t window, const char* file) = 0;
    // Starts and returns at once, or plays to the end.
    virtual std::uint32_t Play() = 0;
    virtual std::uint32_t PlayAndWait() = 0;
    virtual std::uint32_t Close() = 0;
    virtual std::uint32_t Rewind() = 0;
    virtual bool IsDone() = 0;
};

class WaveDeviceRec {
public:
    virtual ~WaveDeviceRec() = default;
    // A recording in the format of a wave format flag (16: 22050 Hz mono 8-bit, 32: stereo).
    virtual std::uint32_t Open(std::uint32_t format) = 0;
    // Records that long, then stores the recording in the file.
    virtual std::uint32_t Record(std::uint32_t milliseconds, const char* file) = 0;
    virtual std::uint32_t Close() = 0;
};

class MCIWaveDevicePlay : public WaveDevicePlay {
public:
    ~MCIWaveDevicePlay() override { Close(); }
    std::uint32_t Open(std::uintptr_t window, const char* file) override;
    std::uint32_t Play() override;
    std::uint32_t PlayAndWait() override;
    std::uint32_t Close() override;
    std::uint32_t Rewind() override;
    bool IsDone() override;

private:
    vm::MciDevice mci_;
    std::uintptr_t window_ = 0;
};

class MCIWaveDeviceRec : public WaveDeviceRec {
public:
    ~MCIWaveDeviceRec() override { Close(); }
    std::uint32_t Open(std::uint32_t format) override;
    std::uint32_t Record(std::uint32_t milliseconds, const char* file) override;
    std::uint32_t Close() override;

private:
    vm::MciDevice mci_;
};
