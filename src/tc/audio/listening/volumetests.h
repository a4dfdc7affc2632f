// The volume tests: a test sound at rising levels on the left channel, the right, then both, and after
// each the operator says whether the volume increased. The members name the output lines they drive
// and the sound they play.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/audio/component/audiodevices.h"
#include "tc/framework/component/framework.h"


class VolumeTest : public Test {
public:
    VolumeTest() = default;
    VolumeTest(const std::string& name, Device* device);
    // The parameters are made afresh.
    VolumeTest(const VolumeTest& other) : Test(other) {}

    bool LocksDevice() const override { return true; }
    // The card's levels change: one run at a time, across processes.
    bool ChangesDevice(const XmlObject&) const override { return true; }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;

    // The levels of every run, for the tests.
    static constexpr int levels[] = {10, 30, 60, 90};

protected:
    SoundCard& Card() const;
    // The output lines the member drives, in order.
    virtual std::vector<int> Lines() const = 0;
    virtual void PlayTestSound() = 0;
    void SaveVolume();
    void UnmuteLines();
    void SetChannelVolume(int left, int right);
    void RestoreVolume();

    BooleanParameter leftChannel, rightChannel, multiChannel;
    // As the mixer held them, one per line.
    SoundCard::Levels saved;
};

class MixerVolumeTest : public VolumeTest {
public:
    MixerVolumeTest() = default;
    MixerVolumeTest(const std::string& name, Device* device);
    MixerVolumeTest(const MixerVolumeTest&) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "MixerVolumeTest"; }
    Persistent* Clone() const override { return new MixerVolumeTest(*this); }

protected:
    std::vector<int> Lines() const override { return {0}; }
    void PlayTestSound() override;
};

class WaveVolumeTest : public VolumeTest {
public:
    WaveVolumeTest() = default;
    WaveVolumeTest(const std::string& name, Device* device);
    WaveVolumeTest(const WaveVolumeTest&) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "WaveVolumeTest"; }
    Persistent* Clone() const override { return new WaveVolumeTest(*this); }

protected:
    std::vector<int> Lines() const override { return {0, 1}; }
    void PlayTestSound() override;
};

// No device offers it: MIDI playback is not built, so it fails at its first sound.
class MidiVolumeTest : public VolumeTest {
public:
    MidiVolumeTest() = default;
    MidiVolumeTest(const std::string& name, Device* device);
    MidiVolumeTest(const MidiVolumeTest&) = default;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "MidiVolumeTest"; }
    Persistent* Clone() const override { return new MidiVolumeTest(*this); }

protected:
    std::vector<int> Lines() const override { return {0, 1}; }
    void PlayTestSound() override;
};

// Plays the file once to its end on the card, its back ends closed again whatever happens.
void PlayOnce(SoundCard& card, const std::string& file);
