// The loopback tests of the jacks' switches: the line output muted while a headphone is plugged in, and
// the internal speaker muted while a plug sits in the line output.
#pragma once

#include <cstdint>
#include <string>

#include "tc/audio/loopback/loopbacktest.h"

class HeadphoneMuteLineTest : public LoopbackTest {
public:
    HeadphoneMuteLineTest() = default;
    explicit HeadphoneMuteLineTest(Device* device) : LoopbackTest("headphoneMuteLineTest", device) {}
    HeadphoneMuteLineTest(const HeadphoneMuteLineTest& other) : LoopbackTest(other) {}
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "HeadphoneMuteLineTest"; }
    Persistent* Clone() const override { return new HeadphoneMuteLineTest(*this); }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;

    // One channel at 1 kHz over at most the recording's first 1,500 bytes.
    virtual void MeasureTonePower(int stride, int start, double& level);
    // The levels against the threshold in the current phase's direction.
    virtual bool CheckLevels();

private:
    void PrepareMixer(SoundCard& card);
    void RestoreMixer(SoundCard& card);
    void RestoreSetUp(SoundCard& card) override { RestoreMixer(card); }

    NumericParameter<int> minPowerdB;
    BooleanParameter fbtAutoMuteHP;
    EnumerationParameter TestRecordingFormat;
    std::string resultText;
    std::uint8_t headphonePlugged = 1;
};

class LineMuteSpeakerTest : public LoopbackTest {
public:
    LineMuteSpeakerTest() = default;
    explicit LineMuteSpeakerTest(Device* device) : LoopbackTest("lineMuteSpeakerTest", device) {}
    LineMuteSpeakerTest(const LineMuteSpeakerTest& other) : LoopbackTest(other) {}
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "LineMuteSpeakerTest"; }
    Persistent* Clone() const override { return new LineMuteSpeakerTest(*this); }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;

    virtual void MeasureTonePower(int start, double& level);
    virtual void PrepareMixer();
    virtual void RestoreMixer();
    void RestoreSetUp(SoundCard&) override { RestoreMixer(); }
    virtual bool CheckLevels(bool expectLow);

private:
    EnumerationParameter RecSrc, TestRecordingFormat, FBTSpeakerSet;
    NumericParameter<int> minPowerdB;
    StringParameter userPrompt;
    std::uint16_t channels = 2;
    std::string resultText;
};
