// The audio component's devices: the PC speaker with its tone generator, a sound card (one wave output
// device), and the waveform recorder and player that only a state file brings back.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"

class SystemSpeaker : public Device {
public:
    SystemSpeaker() = default;
    explicit SystemSpeaker(const std::string& name) : Device(name, true) {}
    SystemSpeaker(const SystemSpeaker&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "SystemSpeaker"; }
    Persistent* Clone() const override { return new SystemSpeaker(*this); }
    std::string GetDeviceClass() const override { return "systemSpeaker"; }
    void DoID(XmlObject& element, bool catalogOnly) override;

    // A square wave of the frequency on the speaker until the next call; 0 stops it. Returns 0.
    int SetTone(int frequency);
};

class SoundCard : public Device {
public:
    SoundCard() = default;
    explicit SoundCard(const std::string& name) : Device(name, true) {}
    SoundCard(const SoundCard& other) : Device(other) {}

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "SoundCard"; }
    Persistent* Clone() const override { return new SoundCard(*this); }
    std::string GetDeviceClass() const override { return "soundCard"; }
    void DoID(XmlObject& element, bool catalogOnly) override;
};

class WaveInputDevice : public Device {
public:
    WaveInputDevice() = default;
    explicit WaveInputDevice(const std::string& name) : Device(name, true) {}
    WaveInputDevice(const WaveInputDevice&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "WaveInputDevice"; }
    Persistent* Clone() const override { return new WaveInputDevice(*this); }
    std::string GetDeviceClass() const override { return "waveformRecorder"; }
    void DoID(XmlObject& element, bool catalogOnly) override;
};

class WaveOutputDevice : public Device {
public:
    WaveOutputDevice() = default;
    explicit WaveOutputDevice(const std::string& name) : Device(name, true) {}
    WaveOutputDevice(const WaveOutputDevice&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "WaveOutputDevice"; }
    Persistent* Clone() const override { return new WaveOutputDevice(*this); }
    std::string GetDeviceClass() const override { return "waveformPlayer"; }
    void DoID(XmlObject& element, bool catalogOnly) override;
};
