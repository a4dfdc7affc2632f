// The playback and recording tests: a wave file played through the master and wave lines, and five
// seconds of the microphone recorded and played back; the operator says whether it was heard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/audio/component/audiodevices.h"
#include "tc/framework/component/framework.h"


class WavePlayTest : public Test {
public:
    WavePlayTest() = default;
    WavePlayTest(const std::string& name, Device* device);
    WavePlayTest(const WavePlayTest&) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "WavePlayTest"; }
    Persistent* Clone() const override { return new WavePlayTest(*this); }
    bool LocksDevice() const override { return true; }
    // The card's levels change: one run at a time, across processes.
    bool ChangesDevice(const XmlObject&) const override { return true; }
    bool DoRun(XmlObject& command) override;

private:
    void PreparePlayback(SoundCard& card);
    void FinishPlayback(SoundCard& card);
    SoundCard::Levels saved;
};

class WaveRecordTest : public Test {
public:
    WaveRecordTest() = default;
    WaveRecordTest(const std::string& name, Device* device);
    WaveRecordTest(const WaveRecordTest&) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "WaveRecordTest"; }
    Persistent* Clone() const override { return new WaveRecordTest(*this); }
    bool LocksDevice() const override { return true; }
    bool ChangesDevice(const XmlObject&) const override { return true; }
    bool DoRun(XmlObject& command) override;

    static constexpr const char* recording = "tempfile.wav";
    static constexpr std::uint32_t recordMs = 5000;
};

// No device offers it: MIDI playback is not built, so it fails at its sound.
class MidiPlayTest : public Test {
public:
    MidiPlayTest() = default;
    MidiPlayTest(const std::string& name, Device* device);
    MidiPlayTest(const MidiPlayTest&) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "MidiPlayTest"; }
    Persistent* Clone() const override { return new MidiPlayTest(*this); }
    bool LocksDevice() const override { return true; }
    bool ChangesDevice(const XmlObject&) const override { return true; }
    bool DoRun(XmlObject& command) override;
};
