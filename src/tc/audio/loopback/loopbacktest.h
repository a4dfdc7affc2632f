// The loopback tests' common part: the fixture and its relay steps, the recording, the shared parameters,
// the play-record-load cycle and the guard that restores the mixer before a failure goes on.
#pragma once

#include <functional>
#include <initializer_list>
#include <string>

#include "tc/audio/fixture/kaz1998.h"
#include "tc/audio/loopback/loopbackmeasure.h"
#include "tc/framework/component/framework.h"

class SoundCard;

class LoopbackTest : public Test {
public:
    LoopbackTest() = default;
    LoopbackTest(const std::string& name, Device* device) : Test(name, device) {}
    // A copy has a fresh fixture driver and no recording; SetParameters rebuilds the parameters.
    LoopbackTest(const LoopbackTest& other) : Test(other) {}
    bool LocksDevice() const override { return true; }
    // The mixer and the fixture's relays change: one run at a time, across processes.
    bool ChangesDevice(const XmlObject&) const override { return true; }

    // The relay register's value of a relay option, -1 for "SelectNA" (or one without a value).
    static int RelayValue(const std::string& option);
    // The input line of a recording source option ("SelectMic" 0 .. "SelectAux" 3).
    static int SourceLine(const std::string& option);

    const loopback::Recording& GetRecording() const { return recording; }

    // A run notes its set-up in the write directory (the test, its relay option) before it changes the
    // mixer and drops the note on every way out: one there is what a killed host left.
    static bool SetUpNoted();
    // Puts such a set-up back on `card` with its test's own restore step, and drops the note. A note that
    // names none of the card's loopback tests is dropped as it is; one whose option is none of the test's
    // relay restores the mixer and leaves the relay. Called only while holding the mixer.
    static void PutBackNotedSetUp(SoundCard& card);

protected:
    // Caption, description and the family's flags.
    void SetIdentity(const char* captionKey, const char* descriptionKey);
    // Caption and description of a parameter are both its translated caption key.
    void AddNumber(NumericParameter<int>& p, const char* name, const char* key, int value, int low = 0, int high = 100);
    void AddBoolean(BooleanParameter& p, const char* name, const char* key, bool value);
    void AddText(StringParameter& p, const char* name, const char* key, const char* value);
    // Options as value and caption key pairs.
    void AddChoice(EnumerationParameter& p, const char* name, const char* key, const char* value,
                   std::initializer_list<std::pair<const char*, const char*>> options);
    void AddRecordingSource(EnumerationParameter& p, std::initializer_list<const char*> values);
    void AddRecordingFormat(EnumerationParameter& p);
    void AddRelay(EnumerationParameter& p, const char* name, std::initializer_list<const char*> values);

    // Selects input line k as the recording source, unmutes it and sets it to 50 %.
    static void SelectSource(SoundCard& card, int line);
    // Detects the fixture (the run's first relay step).
    void ProbeFixture();
    // The relay steps of a preparation: the fixture detected unless "SelectNA", its value written.
    void SetRelay(const std::string& option);
    // A relay write reaches the fixture only once this run has probed it: a run that never needed the
    // fixture writes no port.
    void WriteRelay(std::uint8_t value);
    // Plays the tone file, records "tempfile.wav" and loads it ("Record failed").
    void PlayRecordLoad(SoundCard& card, const char* tone, std::uint32_t milliseconds, bool stereo);
    void RecordLoad(SoundCard& card, std::uint32_t milliseconds, bool stereo);
    // Runs the body; a ZunError from it restores, asks `retryPrompt` when another try follows (when
    // given) and goes on unchanged.
    void Guarded(const std::function<void()>& body, const std::function<void()>& restore,
                 const StringParameter* retryPrompt = nullptr);
    void PromptOk(const std::string& text);
    // Before the set-up: puts back one a killed run left, then notes this run's.
    void NoteSetUp(SoundCard& card);
    // The test's restore step, then the note dropped.
    void RestoreNoted(SoundCard& card);
    virtual void RestoreSetUp(SoundCard& card) = 0;
    // The run starts with no fixture probed.
    void BeginRun(XmlObject& command) override;

    Kaz1998 fixture;
    loopback::Recording recording;

private:
    bool fixtureProbed = false;
    // The relay option AddRelay made, which the note keeps.
    EnumerationParameter* relay = nullptr;
};

// "label1 power\nlabel2 level\n" through the debug output, in the stream's default format.
void DebugLevel(const char* powerLabel, const char* levelLabel, const loopback::ToneLevel& level);
