// Activity-LED checks judged by the operator: bursts of reads keep the LED on solid, pauses let it go
// dark, and the operator counts the bursts (or, in a Super LED run, names the kind of device blinking).
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/run/test.h"

class ConcurrentPrompt;

// The run shared by both drive families; a family supplies one burst of reads.
class HddLedBlinkBase : public Test {
public:
    using Test::Test;
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;

    // The number of bursts of the last run (1 to 6).
    int32_t LastBlinkCount() const { return NumOfBlinks; }

protected:
    virtual void StartRun() = 0;
    virtual void Burst(bool superLed) = 0;
    // The wait before the count is asked, after the last burst.
    virtual uint32_t WaitBeforeQuestionMs() const = 0;
    virtual void NoteAnswer(int32_t) {}
    int32_t NumOfBlinks = 0;

private:
    // Waits in steps of at most a second; true when the run was canceled meanwhile.
    bool WaitCanceled(uint32_t milliseconds);
};

class ScsiHddLedBlinkTest : public HddLedBlinkBase {
public:
    ScsiHddLedBlinkTest() : ScsiHddLedBlinkTest("scsiledblinkTest", nullptr) {}
    ScsiHddLedBlinkTest(std::string name, Device* device);
    ScsiHddLedBlinkTest(const ScsiHddLedBlinkTest& other) : HddLedBlinkBase(other) {}

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "ScsiHddLedBlinkTest"; }
    Persistent* Clone() const override { return new ScsiHddLedBlinkTest(*this); }

protected:
    void StartRun() override;
    void Burst(bool superLed) override;
    uint32_t WaitBeforeQuestionMs() const override { return 4000; }

private:
    uint64_t position = 0;
    std::vector<uint8_t> buffer;
};

class IdeHddLedBlinkTest : public HddLedBlinkBase {
public:
    IdeHddLedBlinkTest() : IdeHddLedBlinkTest("ideledblinkTest", nullptr, "", "") {}
    IdeHddLedBlinkTest(std::string name, Device* device, std::string caption, std::string description);
    IdeHddLedBlinkTest(const IdeHddLedBlinkTest& other) : HddLedBlinkBase(other) {}

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "IdeHddLedBlinkTest"; }
    Persistent* Clone() const override { return new IdeHddLedBlinkTest(*this); }

    static constexpr uint64_t startBlock = 200000;

protected:
    void StartRun() override;
    void Burst(bool superLed) override;
    uint32_t WaitBeforeQuestionMs() const override { return 0; }
    void NoteAnswer(int32_t answer) override;

private:
    uint64_t position = startBlock;
    std::vector<uint8_t> buffer;
};
