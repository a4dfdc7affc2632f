// The loopback tests of the path's fidelity: the crosstalk between the two channels, the response at
// four tone frequencies, and the second harmonic of a 1 kHz tone.
#pragma once

#include <string>

#include "tc/audio/loopback/loopbacktest.h"

// Declares three loopback tests that share one shape: parameters filled by SetParameters, a run in
// DoRun, and a private or virtual pair of mixer methods that set the card up and put it back. Each
// overrides RestoreSetUp to forward to its own RestoreMixer, so code that knows only LoopbackTest
// can still undo the right mixer settings. Levels come back through a double reference rather than
// as a return value.
class FidelityCrosstalkTest : public LoopbackTest {
public:
    FidelityCrosstalkTest() = default;
    explicit FidelityCrosstalkTest(Device* device) : LoopbackTest("fidelityCrosstalkTest", device) {}
    FidelityCrosstalkTest(const FidelityCrosstalkTest& other) : LoopbackTest(other) {}
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "FidelityCrosstalkTest"; }
    Persistent* Clone() const override { return new FidelityCrosstalkTest(*this); }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;

    // One channel at 1 kHz, stride 2.
    virtual void MeasureTonePower(int start, double& level);

private:
    void PrepareMixer(SoundCard& card);
    void RestoreMixer(SoundCard& card);
    void RestoreSetUp(SoundCard& card) override { RestoreMixer(card); }

    NumericParameter<int> minPowerdB, balance, crosstalk;
    EnumerationParameter FBTRelay;
};

class FrequencyResponseTest : public LoopbackTest {
public:
    FrequencyResponseTest() = default;
    explicit FrequencyResponseTest(Device* device) : LoopbackTest("frequencyResponseTest", device) {}
    // Passes on only the base part. The parameters, resultText and the four extremes declared here
    // start at their defaults in the copy, and Clone goes through this constructor.
    FrequencyResponseTest(const FrequencyResponseTest& other) : LoopbackTest(other) {}
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "FrequencyResponseTest"; }
    Persistent* Clone() const override { return new FrequencyResponseTest(*this); }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;

    // In an interleaved stereo recording stride 2 with start 0 reads bytes 0, 2, 4 (left) and with
    // start 1 bytes 1, 3, 5 (right); a mono one takes stride 1 and start 0.
    virtual void MeasureTonePower(int stride, int start, int frequency, double& level);
    // Judges the recording at one frequency with every tone measured so far.
    bool CheckFrequency(int frequency);

    // Parallel to files: the entry at one index belongs to the entry at the same index there, as
    // 1000 does to 1KM208L.WAV, so an insertion or reordering has to be made in both.
    static constexpr int frequencies[] = {500, 1000, 2500, 5000, 10000};
    static constexpr const char* files[] = {"500M208L.WAV", "1KM208L.WAV", "2K5M208L.WAV", "5KM208L.WAV", "10KM208L.WAV"};

private:
    void PrepareMixer(SoundCard& card);
    void RestoreMixer(SoundCard& card);
    void RestoreSetUp(SoundCard& card) override { RestoreMixer(card); }

    NumericParameter<int> minPowerdB, dynamicPower;
    BooleanParameter extFreq;
    StringParameter userPrompt;
    EnumerationParameter RecSrc, TestRecordingFormat, FBTRelay;
    std::string resultText;
    // The lows start high and the highs start low, so a first level of, say, 95 dB is below 200
    // and above 0 and can replace both.
    double lowLeft = 200, highLeft = 0, lowRight = 200, highRight = 0;
};

class HarmonicDistortionTest : public LoopbackTest {
public:
    HarmonicDistortionTest() = default;
    explicit HarmonicDistortionTest(Device* device) : LoopbackTest("harmonicDistortionTest", device) {}
    HarmonicDistortionTest(const HarmonicDistortionTest& other) : LoopbackTest(other) {}
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "HarmonicDistortionTest"; }
    Persistent* Clone() const override { return new HarmonicDistortionTest(*this); }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;

    virtual void MeasureTonePower(int stride, int start, int frequency, double& level);
    virtual void PrepareMixer();
    virtual void RestoreMixer();
    // The card argument is dropped because RestoreMixer takes none. RestoreMixer is virtual, so an
    // override in a subclass is also what runs here.
    void RestoreSetUp(SoundCard&) override { RestoreMixer(); }

private:
    NumericParameter<int> minPowerdB, harmonicDistortion, channelDiff;
    StringParameter userPrompt, removePrompt;
    EnumerationParameter RecSrc, TestRecordingFormat, FBTRelay;
    BooleanParameter removeKaz;
};
