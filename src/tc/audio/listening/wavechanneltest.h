// The wave channel test: on the left channel, the right and both, one of six numbered wave files picked
// at random plays over and over while the operator is asked, beside it, which number is heard.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/audio/component/audiodevices.h"
#include "tc/framework/component/framework.h"


class WaveChannelTest : public Test {
public:
    WaveChannelTest() = default;
    explicit WaveChannelTest(Device* device) : Test("waveChannelTest", device) {}
    // The parameters are made afresh.
    WaveChannelTest(const WaveChannelTest& other) : Test(other) {}

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "WaveChannelTest"; }
    Persistent* Clone() const override { return new WaveChannelTest(*this); }
    bool LocksDevice() const override { return true; }
    // The card's levels change: one run at a time, across processes.
    bool ChangesDevice(const XmlObject&) const override { return true; }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;

    // Plays and asks for one channel ('L', 'R', 'M'): 0 when the operator named the file's number.
    int IdentifyChannel(SoundCard& card, char channel);

    static constexpr const char* files[] = {"WAVE1.WAV", "WAVE2.WAV", "WAVE3.WAV",
                                            "WAVE4.WAV", "WAVE5.WAV", "WAVE6.WAV"};

private:
    void PrepareChannels(SoundCard& card);
    void RestoreChannels(SoundCard& card);

    BooleanParameter leftChannel, rightChannel, multiChannel;
    NumericParameter<int> volume, promptDelay;
    SoundCard::Levels saved;
};
