/*
 * Plays and records wave files by passing each call, with the object's one device handle, to the
 * vm::Mci functions and returning their error codes unchanged.
 */
#include "tc/audio/access/wavedevices.h"

#include "platform/multimedia/multimedia.h"

std::uint32_t MCIWaveDevicePlay::Open(std::uintptr_t window, const char* file) {
    window_ = window;
    return vm::MciOpenWaveFile(mci_, file);
}

std::uint32_t MCIWaveDevicePlay::Play() { return vm::MciPlay(mci_, window_, 0); }

std::uint32_t MCIWaveDevicePlay::PlayAndWait() { return vm::MciPlay(mci_, window_, platform::mci::wait); }

std::uint32_t MCIWaveDevicePlay::Close() {
    // With nothing open this answers 0, so the destructor can call it again after an explicit
    // Close.
    if (mci_.device == 0) return 0;
    const std::uint32_t result = vm::MciClose(mci_);
    // Cleared even if the close failed, so that error is reported once and not retried.
    mci_ = {};
    return result;
}

std::uint32_t MCIWaveDevicePlay::Rewind() { return vm::MciSeekToStart(mci_); }

bool MCIWaveDevicePlay::IsDone() { return vm::MciIsPlaybackDone(mci_); }

std::uint32_t MCIWaveDeviceRec::Open(std::uint32_t format) {
    const std::uint32_t opened = vm::MciOpenWaveFile(mci_, "");
    // An open error is returned as it is; the format is set only on an opened device.
    return opened != 0 ? opened : vm::MciSetWaveFormat(mci_, format);
}

std::uint32_t MCIWaveDeviceRec::Record(std::uint32_t milliseconds, const char* file) {
    return vm::MciRecordToFile(mci_, milliseconds, file);
}

std::uint32_t MCIWaveDeviceRec::Close() {
    if (mci_.device == 0) return 0;
    const std::uint32_t result = vm::MciClose(mci_);
    mci_ = {};
    return result;
}
