// The speaker's listening tests: a continuous tone, and beeps the operator counts.
#pragma once

#include <string>

#include "tc/framework/component/framework.h"

class SystemSpeaker;

class ToneTest : public Test {
public:
    ToneTest() = default;
    ToneTest(const std::string& name, Device* device);
    ToneTest(const ToneTest&) = default;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "ToneTest"; }
    Persistent* Clone() const override { return new ToneTest(*this); }
    bool LocksDevice() const override { return true; }
    // The speaker sounds: one run at a time, across processes.
    bool ChangesDevice(const XmlObject&) const override { return true; }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;

    // The command's frequency (900 without one), which the server's "FrequencyTest" apparatus of the
    // system configuration overrides.
    void ReadFrequency(const XmlObject& command);
    int Frequency() const { return frequency; }

protected:
    // The speaker, or a failure on a device that is none.
    SystemSpeaker& Speaker() const;
    int frequency = 900;
};

class RandomToneTest : public ToneTest {
public:
    RandomToneTest() = default;
    explicit RandomToneTest(Device* device);
    RandomToneTest(const RandomToneTest&) = default;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "RandomToneTest"; }
    Persistent* Clone() const override { return new RandomToneTest(*this); }
    bool DoRun(XmlObject& command) override;

    static constexpr int maxBeeps = 6;
    static constexpr int beepMs = 500;
};
