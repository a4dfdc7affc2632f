/*
 * Two mixer-driven tests that play a tone, record it back and compare its level in dB with a
 * threshold, once with the plug in and once with it out. Each run sets the mixer and opens the
 * wave devices, expects a quiet recording, has the plug state changed by relay or by the operator,
 * then expects a loud one. The level check leaves its wording in resultText, which serves as both
 * the operation caption and the detail of the error thrown. Mixer preparation and restoration
 * bracket both recordings, so the two levels are taken under the same settings.
 */
#include "tc/audio/loopback/mutetests.h"

#include "common/config/fileutils.h"
#include "tc/audio/component/audiodevices.h"

ZUN_REGISTER_PERSISTENT(HeadphoneMuteLineTest);
ZUN_REGISTER_PERSISTENT(LineMuteSpeakerTest);

namespace {

constexpr const char* oneKilohertz = "1KM208L.WAV";
constexpr std::uint32_t byteLimit = 1500;

}  // namespace

void HeadphoneMuteLineTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void HeadphoneMuteLineTest::SetParameters() {
    headphonePlugged = 1;
    SetIdentity("Headphone mute line test", "Tests the audio headphone mute line");
    localOnly = true;
    AddNumber(minPowerdB, "minPowerdB", "MinPowerdB", 60);
    AddBoolean(fbtAutoMuteHP, "fbtAutoMuteHP", "FBT-AutoMuteHP", false);
    AddRecordingFormat(TestRecordingFormat);
}

// The stride is the number of interleaved channels and start picks one of them: 1 and 0 for mono,
// 2 with 0 or 1 for left or right in stereo. The dB value comes back through level.
void HeadphoneMuteLineTest::MeasureTonePower(int stride, int start, double& level) {
    recording.Limit(byteLimit);
    const loopback::ToneLevel measured = recording.Measure(stride, start, 1000);
    DebugLevel("Total Power    : ", "One Channel DB : ", measured);
    level = measured.dB;
}

// headphonePlugged must be set before the call, since it picks the direction of the comparison.
bool HeadphoneMuteLineTest::CheckLevels() {
    const bool stereo = TestRecordingFormat.GetValue() != "SelectMono";
    const int minimum = minPowerdB.GetValue();
    double left = 0, right = 0;
    resultText = getLocalizedString("dB");
    if (!stereo) {
        MeasureTonePower(1, 0, left);
        resultText += formatString(": measured %3.2f", left);
    } else {
        MeasureTonePower(2, 0, left);
        MeasureTonePower(2, 1, right);
        resultText += formatString(": measured (L)%3.2f (R)%3.2f", left, right);
    }
    resultText += ", expected ";
    bool passed;
    if (headphonePlugged) {
        resultText += "< ";
        // One channel on the wrong side is enough to fail. With a threshold of 60, plugged in,
        // left 12 and right 61 fail because of the right one; a level of exactly 60 fails here but
        // passes once unplugged. The text rounds to two decimals, so 59.996 passes here though it
        // is shown as 60.00.
        passed = !(left >= minimum || (stereo && right >= minimum));
    } else {
        resultText += "> ";
        passed = !(left < minimum || (stereo && right < minimum));
    }
    resultText += formatString("%d", minimum);
    SetOperationCaption(resultText);
    return passed;
}

void HeadphoneMuteLineTest::PrepareMixer(SoundCard& card) {
    card.SetInputLine(1);
    card.SetInputMute(1, false);
    card.SetInputMute(0, true);
    card.SetInputMute(2, true);
    card.SetInputVolumeStep(1, 2);
    for (int line : {0, 1, 4}) card.SetOutputVolumeStep(line, 2);
    for (int line : {0, 4, 1}) card.SetOutputMute(line, false);
    card.OpenWaveDevices();
}

// Closes the wave devices before touching the mixer, the reverse of PrepareMixer. The values
// written are fixed ones, not read back from the card.
void HeadphoneMuteLineTest::RestoreMixer(SoundCard& card) {
    card.CloseWaveDevices();
    card.SetInputLine(0);
    for (int line : {0, 1, 4}) card.SetOutputVolumeStep(line, 2);
    card.SetInputVolumeStep(1, 2);
    card.SetInputMute(1, false);
    card.SetOutputMute(4, false);
    card.SetInputMute(0, false);
}

bool HeadphoneMuteLineTest::DoRun(XmlObject&) {
    SoundCard& card = SoundCardOf(*this);
    NoteSetUp(card);
    PrepareMixer(card);
    const bool stereo = TestRecordingFormat.GetValue() == "SelectStereo";
    Guarded(
        [&] {
            // With the relay option on, 0 is written before the first recording and 64 before the
            // second, in place of asking the operator. Without it the fixture is not probed at
            // all.
            if (fbtAutoMuteHP.GetValue()) {
                ProbeFixture();
                WriteRelay(0);
            }
            PlayRecordLoad(card, oneKilohertz, 1000, stereo);
            headphonePlugged = 1;
            if (!CheckLevels()) throw ZunError(getLocalizedString("High db value"), resultText, "");
            if (fbtAutoMuteHP.GetValue()) WriteRelay(64);
            else PromptOk(getLocalizedString("Remove KAZ from headphone"));
            // A canceled question's empty answer reads as OK: the plug is still in, and would fail the card.
            if (IsCanceled()) return;
            PlayRecordLoad(card, oneKilohertz, 1000, stereo);
            headphonePlugged = 0;
            if (!CheckLevels()) throw ZunError(getLocalizedString("Low db value"), resultText, "");
        },
        [&] { RestoreNoted(card); });
    RestoreNoted(card);
    // The early return above leaves only the lambda, so a canceled run still reaches the restore
    // and then reports false.
    return !IsCanceled();
}

void LineMuteSpeakerTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void LineMuteSpeakerTest::SetParameters() {
    channels = 2;
    SetIdentity("Line mute speaker test", "Tests the audio line mute speaker");
    AddRecordingSource(RecSrc, {"SelectMic", "SelectCD", "SelectAux"});
    AddRecordingFormat(TestRecordingFormat);
    AddNumber(minPowerdB, "minPowerdB", "MinPowerdB", 65);
    AddRelay(FBTSpeakerSet, "FBTSpeakerSet", {"SelectNA", "SelectSpeaker", "SelectAutoMuteHP"});
    AddText(userPrompt, "userPrompt", "User Prompt",
            "Please connect the internal speaker cable to aux-in or CD-in, and connect an external loopback cable "
            "from line-out to line-in.");
}

// The stride is the channels field, not an argument, so CheckLevels has to set it before calling
// this.
void LineMuteSpeakerTest::MeasureTonePower(int start, double& level) {
    recording.Limit(byteLimit);
    const loopback::ToneLevel measured = recording.Measure(channels, start, 1000);
    DebugLevel("Total Power      : ", "One Channel DB(L): ", measured);
    level = measured.dB;
}

bool LineMuteSpeakerTest::CheckLevels(bool expectLow) {
    const bool mono = TestRecordingFormat.GetValue() == "SelectMono";
    const int minimum = minPowerdB.GetValue();
    double left = 0, right = 0;
    resultText = getLocalizedString("dB");
    if (mono) {
        channels = 1;
        MeasureTonePower(0, left);
        resultText += formatString(": measured %3.2f", left);
    } else {
        channels = 2;
        MeasureTonePower(0, left);
        MeasureTonePower(1, right);
        resultText += formatString(": measured (L)%3.2f (R)%3.2f", left, right);
    }
    resultText += ", expected ";
    bool passed;
    // The quiet phase needs each measured channel below the threshold, the loud phase each at or
    // above it. With 65 in stereo, 70 and 64 fail the loud phase, while 65 and 65 pass. In mono
    // right stays 0 and is left out of the verdict.
    if (expectLow) {
        resultText += "< ";
        passed = left < minimum && (mono || right < minimum);
    } else {
        resultText += "> ";
        passed = left >= minimum && (mono || right >= minimum);
    }
    resultText += formatString("%d", minimum);
    SetOperationCaption(resultText);
    return passed;
}

void LineMuteSpeakerTest::PrepareMixer() {
    SoundCard& card = SoundCardOf(*this);
    const int source = SourceLine(RecSrc.GetValue());
    card.SetInputLine(source);
    for (int line : {3, 0, 1, 2}) card.SetInputMute(line, line != source);
    card.SetInputVolumeStep(source, 2);
    const std::string relay = FBTSpeakerSet.GetValue();
    // SelectNA runs without a fixture; the other choices probe it before a relay value is written.
    if (relay != "SelectNA") ProbeFixture();
    if (relay == "SelectSpeaker") WriteRelay(4);
    if (relay == "SelectAutoMuteHP") WriteRelay(68);
    for (int line : {0, 1, 4}) card.SetOutputVolumeStep(line, 2);
    for (int line : {0, 4, 1}) card.SetOutputMute(line, false);
    card.OpenWaveDevices();
}

void LineMuteSpeakerTest::RestoreMixer() {
    SoundCard& card = SoundCardOf(*this);
    card.CloseWaveDevices();
    card.SetInputLine(0);
    card.SetInputMute(0, false);
    card.SetInputMute(2, true);
    card.SetInputMute(1, true);
    card.SetInputVolumeStep(0, 2);
    const std::string relay = FBTSpeakerSet.GetValue();
    // Reads the same parameter as PrepareMixer, so a relay is set back to 0 just when one was
    // switched there.
    if (relay == "SelectSpeaker" || relay == "SelectAutoMuteHP") WriteRelay(0);
    for (int line : {0, 1, 4}) card.SetOutputVolumeStep(line, 2);
    card.SetOutputMute(0, false);
    card.SetOutputMute(4, true);
    card.SetOutputMute(1, false);
}

bool LineMuteSpeakerTest::DoRun(XmlObject&) {
    SoundCard& card = SoundCardOf(*this);
    NoteSetUp(card);
    PrepareMixer();
    const bool stereo = TestRecordingFormat.GetValue() == "SelectStereo";
    Guarded(
        [&] {
            // The first recording is made with the loopback cable still in the line output, where
            // the speaker signal wired to the chosen input should be muted.
            PlayRecordLoad(card, oneKilohertz, 1000, stereo);
            if (!CheckLevels(true)) throw ZunError(getLocalizedString("High db value"), resultText, "");
            PromptButtons(getLocalizedString("Please COMPLETELY remove loopback cable from both Line In and Line Out jacks"),
                          "OK");
            // Without this check a canceled prompt would go on to record with the cable possibly
            // still in, and the missing tone would be reported as a low level.
            if (IsCanceled()) return;
            PlayRecordLoad(card, oneKilohertz, 1000, stereo);
            if (!CheckLevels(false)) throw ZunError(getLocalizedString("Low db value"), resultText, "");
        },
        [&] { RestoreNoted(card); }, &userPrompt);
    RestoreNoted(card);
    return !IsCanceled();
}
