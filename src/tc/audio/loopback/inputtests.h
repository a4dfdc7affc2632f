// The loopback tests of the card's inputs: the internal loopback's 940 Hz tone inside a window (and the
// other input quiet), the microphone's live noise, and the level rising with a volume control.
#pragma once

#include <cstdint>
#include <string>

#include "tc/audio/loopback/loopbacktest.h"

// Declares three input tests built on LoopbackTest, each with its own parameters, mixer
// preparation and judgement. DoRun drives them, the judgement reads the recording held by the
// base, and RestoreSetUp forwards to the class's RestoreMixer so that the base can undo a set-up
// it does not know. The copy constructors pass on only the base part, so the members declared here
// start at their defaults in a clone.
class InternalLoopbackToLineTest : public LoopbackTest {
public:
    InternalLoopbackToLineTest() = default;
    explicit InternalLoopbackToLineTest(Device* device) : LoopbackTest("internalLoopbackToLineTest", device) {}
    InternalLoopbackToLineTest(const InternalLoopbackToLineTest& other) : LoopbackTest(other) {}
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "InternalLoopbackToLineTest"; }
    Persistent* Clone() const override { return new InternalLoopbackToLineTest(*this); }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;

    // The recording at the tone's frequency as a tone (signal) or as noise; throws when it fails.
    virtual bool CheckToneLevel(bool signal);

private:
    // One load and one judgement, called once for the signal and, when noiseTest is set, again for
    // the noise.
    void MeasureAndCheck(SoundCard& card, bool signal);
    void PrepareMixer(SoundCard& card);
    void RestoreMixer(SoundCard& card);
    void RestoreSetUp(SoundCard& card) override { RestoreMixer(card); }

    // Working copies that DoRun narrows from mainVolume, waveVolume and inputVolume before
    // PrepareMixer reads them; they are not parameters themselves.
    std::uint16_t masterVolume = 0, waveVolumeLevel = 0, recordVolume = 0;
    std::uint32_t toneFrequency = 940;
    BooleanParameter loopbackToMic, noiseTest, removeKaz;
    NumericParameter<int> minPowerdB, maxPowerdB, mainVolume, waveVolume, inputVolume, noiseLevel;
    StringParameter userPrompt, removePrompt;
    EnumerationParameter FBTRelay;
};

class MicNoiseTest : public LoopbackTest {
public:
    MicNoiseTest() = default;
    explicit MicNoiseTest(Device* device) : LoopbackTest("micNoiseTest", device) {}
    MicNoiseTest(const MicNoiseTest& other) : LoopbackTest(other) {}
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "MicNoiseTest"; }
    Persistent* Clone() const override { return new MicNoiseTest(*this); }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;

    // The recording's energy about its mean against the threshold.
    virtual bool CheckNoiseLevel();

private:
    void PrepareMixer(SoundCard& card);
    void RestoreMixer(SoundCard& card);
    void RestoreSetUp(SoundCard& card) override { RestoreMixer(card); }

    NumericParameter<int> minPowerdB;
    BooleanParameter lineNoise;
    // Written by CheckNoiseLevel and read by DoRun for the error text, so it is current only after
    // a check.
    std::string resultText;
};

class VolumeLoopbackToMicTest : public LoopbackTest {
public:
    VolumeLoopbackToMicTest() = default;
    explicit VolumeLoopbackToMicTest(Device* device) : LoopbackTest("volumeLoopbackToMicTest", device) {}
    VolumeLoopbackToMicTest(const VolumeLoopbackToMicTest& other) : LoopbackTest(other) {}
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "VolumeLoopbackToMicTest"; }
    Persistent* Clone() const override { return new VolumeLoopbackToMicTest(*this); }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;

    virtual void MeasureTonePower(int stride, int start, double& level);
    virtual void PrepareMixer();
    virtual void RestoreMixer();
    // Ignores the card it is given, because RestoreMixer fetches the card itself through
    // SoundCardOf.
    void RestoreSetUp(SoundCard&) override { RestoreMixer(); }

private:
    EnumerationParameter RecSrc, TestRecordingFormat, FBTRelay;
    StringParameter userPrompt, removePrompt;
    NumericParameter<int> minPowerdB;
    BooleanParameter masterVolume, removeKaz;
    // The input chosen from RecSrc, set by PrepareMixer and used by DoRun for the volume steps, so
    // PrepareMixer must run first.
    std::int32_t recordLine = 0;
};
