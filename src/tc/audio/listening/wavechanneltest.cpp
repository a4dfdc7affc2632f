/*
 * Steers a wave file to one channel by the output levels, then checks the button the operator
 * presses against the file's index. DoRun saves the levels through PrepareChannels, takes the
 * enabled steps in turn and ends in RestoreChannels, on a thrown ZunError too. IdentifyChannel
 * reports a wrong answer as nonzero, which DoRun turns into the step's failure text unless the run
 * was cancelled. The saved levels join the two channel methods, so restoring makes sense only
 * after preparing.
 */
#include "tc/audio/listening/wavechanneltest.h"

#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/audio/component/audiodevices.h"
#include "tc/framework/utilities/randomnumber.h"
#include "vm/hardware/driver.h"

ZUN_REGISTER_PERSISTENT(WaveChannelTest);

void WaveChannelTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void WaveChannelTest::SetParameters() {
    caption = getLocalizedString("Wave channel test");
    description = getLocalizedString("Tests the audio wave channel");
    interactive = true;
    complete = true;
    singleThread = true;
    leftChannel.Init("leftChannel", getLocalizedString("Left channel"), getLocalizedString("Left channel"), true);
    AddParameter(&leftChannel);
    rightChannel.Init("rightChannel", getLocalizedString("Right channel"), getLocalizedString("Right channel"), true);
    AddParameter(&rightChannel);
    multiChannel.Init("multiChannel", getLocalizedString("Multi channel"), getLocalizedString("Multi channel"), true);
    AddParameter(&multiChannel);
    volume.Init("volume", getLocalizedString("Volume"), getLocalizedString("Volume"), 70, 0, 100);
    AddParameter(&volume);
    promptDelay.Init("promptDelay", getLocalizedString("Prompt Delay"), getLocalizedString("Prompt Delay"), 3, 1, 30);
    AddParameter(&promptDelay);
}

void WaveChannelTest::PrepareChannels(SoundCard& card) {
    saved[0] = card.GetOutputVolume(0);
    saved[1] = card.GetOutputVolume(1);
    card.OpenWaveDevices();
    card.SetOutputMute(0, false);
    card.SetOutputMute(1, false);
}

void WaveChannelTest::RestoreChannels(SoundCard& card) {
    card.CloseWaveDevices();
    // A saved level packs left in the low byte and right above it: 16695 is 55 + 65 * 256, so left
    // 55 and right 65.
    card.SetOutputVolume(1, saved[1] & 0xFF, saved[1] >> 8);
    card.SetOutputVolume(0, saved[0] & 0xFF, saved[0] >> 8);
    SetOperationCaption("");
}

int WaveChannelTest::IdentifyChannel(SoundCard& card, char channel) {
    cRandomNumber random(-1);
    const std::uint32_t index = random.NextInRange(5);
    // The index counts from 0 while the buttons read 1 to 6: index 2 plays WAVE3.WAV and matches
    // the third button, labelled 3.
    OptionList choices;
    for (int n = 1; n <= 6; ++n) choices.push_back(formatString("%d", n));
    // The question is asked on a thread of its own; the run settles it before its result, so a
    // failing playback never leaves the question's object to a thread still waiting.
    ConcurrentPrompt* prompt =
        StartConcurrentPrompt(formatString("[%c] ", channel) + getLocalizedString("Enter number you are hearing"),
                              choices, "button", "500", "200", "");
    // The longest delay offered, 30, gives 30000 and still fits int16_t, whose limit is 32767; 33
    // would not.
    SleepMilliseconds(static_cast<std::int16_t>(promptDelay.GetValue() * 1000));
    // The answer is looked at only after a play and its pause, so the file is played at least once
    // even if the operator answers during the delay.
    do {
        card.PlayWaveFile(files[index], true);
        SleepMilliseconds(1000);
    } while (!prompt->Finished());
    if (prompt->Failed()) return 1;
    // A negative answer turns into a large number here, -1 into 65535, and so matches no index.
    return static_cast<std::uint16_t>(prompt->GetAnswer()) != index ? 1 : 0;
}

bool WaveChannelTest::DoRun(XmlObject&) {
    SoundCard& card = SoundCardOf(*this);
    const int level = volume.GetValue();
    PrepareChannels(card);
    struct Step {
        bool enabled;
        int progress;
        const char* caption;
        int left, right;
        char letter;
        const char* failure;
    } steps[] = {
        {leftChannel.GetValue(), 25, "testing left channel...", level, 0, 'L', "No output from left  channel"},
        {rightChannel.GetValue(), 50, "testing right channel...", 0, level, 'R', "No output from Right channel"},
        {multiChannel.GetValue(), 75, "testing multi channel...", level, level, 'M', "No output from both  channels"},
    };
    try {
        for (const Step& step : steps) {
            if (!step.enabled) continue;
            SetProgress(step.progress, 100);
            SetOperationCaption(step.caption);
            // Both lines get the same pair, so a 0 silences the idle side on each; at level 70 the
            // left step sets 70 and 0.
            card.SetOutputVolume(0, static_cast<std::uint16_t>(step.left), static_cast<std::uint16_t>(step.right));
            card.SetOutputVolume(1, static_cast<std::uint16_t>(step.left), static_cast<std::uint16_t>(step.right));
            if (IdentifyChannel(card, step.letter) != 0) {
                // A cancelled run leaves the loop without an error, so the levels come back below
                // and the result is false.
                if (IsCanceled()) break;
                throw ZunError(getLocalizedString(step.failure), "", "");
            }
        }
    } catch (const ZunError&) {
        RestoreChannels(card);
        throw;
    }
    RestoreChannels(card);
    return !IsCanceled();
}
