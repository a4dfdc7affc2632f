/*
 * Sounds a file on a sound card and turns the operator's button into the result: true for a pass,
 * false for a canceled run, a ZunError for a failure. Each DoRun prompts first, saves the levels
 * of two output lines, sets and unmutes those lines, makes its sound and puts the levels back
 * before asking what was heard. The wave tests also need the card's wave devices open around the
 * sound; the recording test fills its own file before playing it. IsCanceled is checked after each
 * prompt, before the answer is used.
 */
#include "tc/audio/listening/playrecordtests.h"

#include <functional>

#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/audio/component/audiodevices.h"

ZUN_REGISTER_PERSISTENT(WavePlayTest);
ZUN_REGISTER_PERSISTENT(WaveRecordTest);
ZUN_REGISTER_PERSISTENT(MidiPlayTest);

namespace {

// Only "Yes" passes; "Cancel" cancels, anything else was not heard.
void judge(int answer) {
    // The answer is the index of the pressed button in the order askHeard lists them: 0 is Yes, 1
    // is No, 2 is Cancel. An index outside that list, such as 3, ends as not heard.
    if (answer == 2) throw ZunError(getLocalizedString("Test cancelled by user"), "", "");
    if (answer != 0) throw ZunError(getLocalizedString("User could not hear test tone"), "", "");
}

// The button order here is what judge relies on; reordering the labels would change which answer
// passes.
int askHeard(Test& test, const char* question) {
    return test.PromptButtons(getLocalizedString(question), getLocalizedString("Yes"), getLocalizedString("No"),
                              getLocalizedString("Cancel"));
}

// A packed level holds the left channel in the low byte and the right in the high byte: 6415 is 25
// * 256 + 15, so left 15 and right 25.
void restore(SoundCard& card, int line, std::uint16_t packed) {
    card.SetOutputVolume(line, packed & 0xFF, packed >> 8);
}

}  // namespace

WavePlayTest::WavePlayTest(const std::string& name, Device* device) : Test(name, device) {
    caption = getLocalizedString("Wave play test");
    description = getLocalizedString("Test a sound card's ability to play a WAV file");
    interactive = true;
    complete = true;
    localOnly = true;
    singleThread = true;
    fieldTest = true;
}

void WavePlayTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void WavePlayTest::PreparePlayback(SoundCard& card) {
    // Both levels must be read before the first SetOutputVolumeStep, or FinishPlayback would put
    // back the test's own levels.
    saved[0] = card.GetOutputVolume(0);
    saved[1] = card.GetOutputVolume(1);
    card.SetOutputVolumeStep(0, 3);
    card.SetOutputVolumeStep(1, 3);
    card.SetOutputMute(0, false);
    card.SetOutputMute(1, false);
    card.OpenWaveDevices();
}

// Needs a PreparePlayback before it on the same object, since the levels to put back are in the
// member saved.
void WavePlayTest::FinishPlayback(SoundCard& card) {
    card.CloseWaveDevices();
    restore(card, 0, saved[0]);
    restore(card, 1, saved[1]);
}

bool WavePlayTest::DoRun(XmlObject&) {
    SoundCard& card = SoundCardOf(*this);
    SetProgress(25, 100);
    PromptButtons(getLocalizedString("Are you ready to test the speaker?"), getLocalizedString("OK"));
    if (IsCanceled()) return false;
    PreparePlayback(card);
    SetProgress(50, 100);
    try {
        // The handler below exists so that a failed playback closes the devices and restores the
        // levels before its error goes on to the caller.
        card.PlayWaveFile("tones.wav", true);
    } catch (const ZunError&) {
        FinishPlayback(card);
        throw;
    }
    // The card is put back before the question, so it does not stay changed while the operator
    // makes up their mind.
    FinishPlayback(card);
    SetProgress(75, 100);
    if (IsCanceled()) return false;
    const int answer = askHeard(*this, "Did you hear the waveform playback?");
    // A canceled prompt can return an answer that reads as button 0, which judge would take for
    // Yes; this check has to come first.
    if (IsCanceled()) return false;
    judge(answer);
    return true;
}

WaveRecordTest::WaveRecordTest(const std::string& name, Device* device) : Test(name, device) {
    caption = getLocalizedString("Wave record test");
    description = getLocalizedString("Test a sound card's ability to record a WAV file");
    interactive = true;
    complete = true;
    localOnly = true;
    singleThread = true;
    fieldTest = false;
}

void WaveRecordTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool WaveRecordTest::DoRun(XmlObject&) {
    SoundCard& card = SoundCardOf(*this);
    PromptButtons(getLocalizedString("Connect the microphone, press OK, and record for five seconds."),
                  getLocalizedString("OK"));
    if (IsCanceled()) return false;
    const std::uint16_t saved[2] = {card.GetOutputVolume(0), card.GetOutputVolume(1)};
    card.SetInputLine(0);
    card.SetOutputVolumeStep(0, 3);
    card.SetOutputVolumeStep(1, 3);
    card.SetInputVolumeStep(0, 3);
    card.SetOutputMute(0, false);
    card.SetOutputMute(1, false);
    // A failed recording or playback leaves neither the devices open nor the lines as the test set them.
    auto finish = [&card, saved] {
        // The lambda holds the card by reference and the saved levels by value, so it works the
        // same from the guard and from the direct call.
        card.CloseWaveDevices();
        restore(card, 0, saved[0]);
        restore(card, 1, saved[1]);
    };
    struct Finish {
        std::function<void()> finish;
        // Covers the early ways out: an exception from opening, recording or playing, and the
        // cancel between recording and playback. The guard is built before OpenWaveDevices so that
        // a failure there is covered too.
        ~Finish() {
            if (finish) finish();
        }
    } guard{finish};
    card.OpenWaveDevices();
    card.RecordWaveFile(recording, recordMs, false);
    PromptButtons(getLocalizedString("Prepare to listen to the playback"), getLocalizedString("OK"));
    if (IsCanceled()) return false;
    card.PlayWaveFile(recording, true);
    // The guard is disarmed first so that the cleanup runs once. Calling finish directly lets an
    // exception from it reach the caller; one leaving the guard's destructor would terminate the
    // program.
    guard.finish = nullptr;
    finish();
    if (IsCanceled()) return false;
    const int answer = askHeard(*this, "Did you hear the recording?");
    if (IsCanceled()) return false;
    judge(answer);
    return true;
}

MidiPlayTest::MidiPlayTest(const std::string& name, Device* device) : Test(name, device) {
    caption = getLocalizedString("MIDI play test");
    description = getLocalizedString("Test a sound card's ability to play a MIDI file");
    interactive = true;
    complete = true;
    localOnly = true;
    singleThread = true;
    fieldTest = true;
}

void MidiPlayTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool MidiPlayTest::DoRun(XmlObject&) {
    SoundCard& card = SoundCardOf(*this);
    SetProgress(25, 100);
    PromptButtons(getLocalizedString("Are you ready to test the speaker?"), getLocalizedString("OK"));
    if (IsCanceled()) return false;
    const std::uint16_t saved[2] = {card.GetOutputVolume(0), card.GetOutputVolume(2)};
    card.SetOutputVolume(0, 80);
    card.SetOutputVolume(2, 80);
    card.SetOutputMute(0, false);
    card.SetOutputMute(2, false);
    SetProgress(50, 100);
    card.MidiPlay("Vivadev.ovi", 0);
    restore(card, 0, saved[0]);
    restore(card, 2, saved[1]);
    SetProgress(75, 100);
    if (IsCanceled()) return false;
    const int answer = askHeard(*this, "Did you hear the MIDI playback?");
    if (IsCanceled()) return false;
    judge(answer);
    return true;
}
