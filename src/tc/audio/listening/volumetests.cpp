/*
 * Plays a test sound at changing levels on the left channel, the right channel and then both, and
 * asks the operator after each channel step whether the volume increased. VolumeTest::DoRun holds
 * the whole sequence; the derived classes supply the sound through PlayTestSound. The levels are
 * saved after the first prompt and before any change, and a guard puts them back on every later
 * way out. A canceled run returns false, and the first step not answered with Yes ends the run
 * with a ZunError.
 */
#include "tc/audio/listening/volumetests.h"

#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/audio/component/audiodevices.h"

ZUN_REGISTER_PERSISTENT(MixerVolumeTest);
ZUN_REGISTER_PERSISTENT(WaveVolumeTest);
ZUN_REGISTER_PERSISTENT(MidiVolumeTest);

namespace {

// One channel step: its texts, and which channels carry the level. A channel whose flag is false
// is set to 0, so the sound comes from the other side alone.
struct ChannelStep {
    const char* caption;
    const char* question;
    const char* failure;
    bool left, right;
};
// The failure texts stand as the operators know them, two blanks and the capital R included.
const ChannelStep channelSteps[] = {
    {"Testing left channel", "Did the volume increase for the left channel?", "No output from left  channel", true, false},
    {"Testing right channel", "Did the volume increase for the right channel?", "No output from Right channel", false,
     true},
    {"Testing both channels", "Did the volume increase for both channels?", "No output from both  channels", true, true},
};

}  // namespace

// Opens and closes the wave devices around a single playback, so nothing stays open between two
// levels or while a question is shown. A ZunError from the playback goes on to the caller after
// the devices are closed.
void PlayOnce(SoundCard& card, const std::string& file) {
    card.OpenWaveDevices();
    try {
        card.PlayWaveFile(file, true);
    } catch (const ZunError&) {
        card.CloseWaveDevices();
        throw;
    }
    card.CloseWaveDevices();
}

// Sets what the volume tests have in common. It runs before the derived constructors' bodies,
// which add the texts and may override a flag.
VolumeTest::VolumeTest(const std::string& name, Device* device) : Test(name, device) {
    interactive = true;
    complete = true;
    singleThread = true;
    fieldTest = true;
}

SoundCard& VolumeTest::Card() const { return SoundCardOf(*this); }

// These three switches choose which channel steps DoRun carries out; each is set up with true.
void VolumeTest::SetParameters() {
    leftChannel.Init("leftChannel", getLocalizedString("Left channel"), getLocalizedString("Left channel"), true);
    AddParameter(&leftChannel);
    rightChannel.Init("rightChannel", getLocalizedString("Right channel"), getLocalizedString("Right channel"), true);
    AddParameter(&rightChannel);
    multiChannel.Init("multiChannel", getLocalizedString("Multi channel"), getLocalizedString("Multi channel"), true);
    AddParameter(&multiChannel);
}

// Must run before RestoreVolume, which puts back whatever this stored in saved.
void VolumeTest::SaveVolume() { saved = Card().SaveOutputLevels(Lines()); }

void VolumeTest::UnmuteLines() {
    for (int line : Lines()) Card().SetOutputMute(line, false);
}

// Gives every line of the test the same left and right pair, so a step's balance holds on each of
// them.
void VolumeTest::SetChannelVolume(int left, int right) {
    for (int line : Lines())
        Card().SetOutputVolume(line, static_cast<std::uint16_t>(left), static_cast<std::uint16_t>(right));
}

void VolumeTest::RestoreVolume() { Card().RestoreOutputLevels(saved); }

bool VolumeTest::DoRun(XmlObject&) {
    Card();  // a device that is no sound card fails before any question
    PromptButtons(getLocalizedString("Prepare to listen to the playback"), getLocalizedString("OK"));
    if (IsCanceled()) return false;
    // A cancel at the prompt above returns before this point, when no level has been changed and
    // there is nothing to put back.
    SaveVolume();
    UnmuteLines();
    // The saved levels go back however the run ends.
    struct Restore {
        VolumeTest& test;
        // Runs on a pass, on a cancel between plays or at a question, and when a playback or a
        // wrong answer throws.
        ~Restore() { test.RestoreVolume(); }
    } restore{*this};
    // The order has to match channelSteps, because the same index picks the switch and the step's
    // texts and channels.
    const bool enabled[] = {leftChannel.GetValue(), rightChannel.GetValue(), multiChannel.GetValue()};
    for (int i = 0; i < 3; ++i) {
        if (!enabled[i]) continue;
        const ChannelStep& step = channelSteps[i];
        SetOperationCaption(step.caption);
        // Progress follows the step's place in the table, not the number of steps done: 33, 66 and
        // 99, so a run with only the third step enabled goes straight to 99.
        SetProgress((i + 1) * 33, 100);
        for (int level : levels) {
            // A cancel ends the run between plays: four of them outlast a short cancel time-out.
            if (IsCanceled()) return false;
            // In the left step a level of 50 would set left 50 and right 0, in the right step 0
            // and 50, and in the last step 50 on both.
            SetChannelVolume(step.left ? level : 0, step.right ? level : 0);
            PlayTestSound();
        }
        // Asked once per step, after every level was played, because the operator has to compare
        // the plays with each other.
        const int answer = PromptButtons(getLocalizedString(step.question), getLocalizedString("Yes"),
                                         getLocalizedString("No"), getLocalizedString("Cancel"));
        // Comes before the answer is read, since a canceled question may return 0, which would
        // count as Yes.
        if (IsCanceled()) return false;
        if (answer == 2) throw ZunError(getLocalizedString("Test cancelled by user"), "", "");
        // The exception leaves the loop, so the remaining channels are not played once one has
        // failed.
        if (answer != 0) throw ZunError(getLocalizedString(step.failure), "", "");
    }
    SetOperationCaption("");
    return true;
}

MixerVolumeTest::MixerVolumeTest(const std::string& name, Device* device) : VolumeTest(name, device) {
    caption = getLocalizedString("Mixer volume test");
    description = getLocalizedString("Test a sound card's ability to adjust main volume");
    // Has to be set in the body: the VolumeTest constructor has just set it to true.
    fieldTest = false;
}

void MixerVolumeTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void MixerVolumeTest::PlayTestSound() { PlayOnce(Card(), "tone.wav"); }

WaveVolumeTest::WaveVolumeTest(const std::string& name, Device* device) : VolumeTest(name, device) {
    caption = getLocalizedString("Wave volume test");
    description = getLocalizedString("Test a sound card's ability to adjust wave volume");
}

void WaveVolumeTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void WaveVolumeTest::PlayTestSound() { PlayOnce(Card(), "tone.wav"); }

MidiVolumeTest::MidiVolumeTest(const std::string& name, Device* device) : VolumeTest(name, device) {
    caption = getLocalizedString("MIDI volume test");
    description = getLocalizedString("Test a sound card's ability to adjust MIDI volume");
}

void MidiVolumeTest::Assign(const Persistent& other) { assignSameClass(this, other); }

// MidiPlay is called without opening the wave devices. If it throws, the guard in DoRun still puts
// the levels back.
void MidiVolumeTest::PlayTestSound() { Card().MidiPlay("Vivadev.ovi", 0); }
