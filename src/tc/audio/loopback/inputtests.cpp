/*
 * Runs three tests of the sound card's inputs on one pattern: note the set-up, set the mixer,
 * measure inside Guarded, restore. The loading steps fill the inherited recording and the checks
 * read it straight afterwards, so a check means something only after a load. Two of the tests
 * judge the level of a known tone, the third the energy of a recording about its mean. A failed
 * judgement leaves as a ZunError whose text carries the readings. RestoreNoted is both handed to
 * Guarded as a callback and called once Guarded has returned.
 */
#include "tc/audio/loopback/inputtests.h"

#include <sstream>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "tc/audio/component/audiodevices.h"

ZUN_REGISTER_PERSISTENT(InternalLoopbackToLineTest);
ZUN_REGISTER_PERSISTENT(MicNoiseTest);
ZUN_REGISTER_PERSISTENT(VolumeLoopbackToMicTest);

namespace {

constexpr const char* defaultPrompt = "Connect the equipment appropriately";
constexpr const char* defaultRemovePrompt = "Disconnect the KAZ from the unit";

}  // namespace

void InternalLoopbackToLineTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void InternalLoopbackToLineTest::SetParameters() {
    // Belongs to the 940M208L.WAV that MeasureAndCheck plays. The level is taken at this one
    // frequency, so changing either alone would measure a tone that is not being played.
    toneFrequency = 940;
    SetIdentity("Internal loopback to line test", "Tests the audio internal loopback to line");
    localOnly = false;
    AddBoolean(loopbackToMic, "loopbackToMic", "LpbkToMic", true);
    AddBoolean(noiseTest, "noiseTest", "NoiseTest", false);
    // With these defaults a tone passes from 60 dB up to, but not including, 140 dB.
    AddNumber(minPowerdB, "minPowerdB", "MinPowerdB", 60, 0, 160);
    AddNumber(maxPowerdB, "maxPowerdB", "MaxPowerdB", 140, 0, 160);
    AddNumber(mainVolume, "mainVolume", "Main volume", 75);
    AddNumber(waveVolume, "waveVolume", "Wave volume", 75);
    AddNumber(inputVolume, "inputVolume", "Input volume", 75);
    // The upper limit for the quiet input, used only when noiseTest is on. A silent recording
    // measures -99 dB and so lies far below the default of 2.
    AddNumber(noiseLevel, "noiseLevel", "NoiseLevel", 2, 0, 160);
    AddText(userPrompt, "userPrompt", "User Prompt", defaultPrompt);
    AddBoolean(removeKaz, "removeKaz", "Remove kaz", false);
    AddText(removePrompt, "removePrompt", "Remove prompt", defaultRemovePrompt);
    AddRelay(FBTRelay, "FBTRelay", {"SelectNA", "SelectHpLoCombo"});
}

// Measures once and applies one of two opposite rules: a signal must lie in the window, noise must
// not exceed noiseLevel. Failure is thrown, so true is the only value returned.
bool InternalLoopbackToLineTest::CheckToneLevel(bool signal) {
    const bool mic = loopbackToMic.GetValue();
    const char* highNoise = mic ? "High noise signal on microphone" : "High noise signal on line-in";
    const char* weak = mic ? "Insufficient signal power on microphone" : "Insufficient signal power on line-in";
    // Stride 1 from byte 0 takes every byte as a sample of one channel, which fits the mono
    // recording MeasureAndCheck asks for. A stereo one would mix both channels into the sum.
    const double level = recording.Measure(1, 0, toneFrequency).dB;
    // Shown before the level is judged, so the reading is on screen for a failure as well.
    SetOperationCaption(formatString("%s: %3.2f  %s: %d", getLocalizedString("dB").c_str(), level,
                                     getLocalizedString("NoiseLevel").c_str(), noiseLevel.GetValue()));
    SetProgress(50, 100);
    bool passed = true;
    const char* failure = weak;
    if (signal) {
        // The lower bound is inclusive and the upper exclusive: with 60 and 140, a level of 60.0
        // passes and 140.0 fails.
        passed = !(level >= maxPowerdB.GetValue() || level < minPowerdB.GetValue());
        debugPrint("1SignalStatus=%d\n", 1);
    } else {
        // The limit itself still passes: with noiseLevel 2, a level of 2.0 is accepted and 2.1 is
        // not.
        passed = !(level > noiseLevel.GetValue());
        failure = highNoise;
        debugPrint("2SignalStatus=%d\n", 0);
    }
    debugPrint("3SignalStatus=%d\n", passed ? 1 : 0);
    // The same text serves the debug output and the error, so both show the window, the reading
    // and the noise limit whichever rule was applied.
    std::ostringstream detail;
    detail << "<br>\nExpected : " << minPowerdB.GetValue() << "dB - " << maxPowerdB.GetValue() << "dB   <br>\n"
           << "Measured : " << level << "dB   <br>\n"
           << getLocalizedString("NoiseLevel") << ": " << noiseLevel.GetValue() << "dB   <br>\n";
    debugPrint("%s", detail.str().c_str());
    if (!passed) throw ZunError(getLocalizedString(failure), detail.str(), "");
    return true;
}

// Loads a fresh recording for each call, so the noise pass never judges the bytes of the signal
// pass. The tone is played in both passes; only the expectation differs.
void InternalLoopbackToLineTest::MeasureAndCheck(SoundCard& card, bool signal) {
    PlayRecordLoad(card, "940M208L.WAV", 1000, false);
    CheckToneLevel(signal);
}

// Reads the three volume members, which DoRun must have filled from the parameters first; before
// that they are 0.
void InternalLoopbackToLineTest::PrepareMixer(SoundCard& card) {
    if (loopbackToMic.GetValue()) {
        card.SetInputLine(0);
        card.SetInputMute(0, false);
        card.SetInputMute(1, false);
        card.SetInputVolume(0, recordVolume);
    } else {
        card.SetInputLine(1);
        card.SetInputMute(1, false);
        card.SetInputMute(0, true);
        card.SetInputVolume(1, recordVolume);
    }
    card.SetOutputVolume(0, masterVolume);
    card.SetOutputVolume(1, waveVolumeLevel);
    card.SetOutputVolumeStep(4, 2);
    for (int line : {0, 4, 1}) card.SetOutputMute(line, false);
    if (FBTRelay.GetValue() == "SelectHpLoCombo") {
        // The fixture is probed before its relay is written, and neither happens for SelectNA.
        ProbeFixture();
        WriteRelay(5);
    }
    card.OpenWaveDevices();
}

// Writes fixed values rather than earlier readings: input 0 selected and open, input 1 muted,
// output 4 muted, volumes at step 2. The relay is reset under the same condition that set it in
// PrepareMixer, so a run without the relay does not touch it.
void InternalLoopbackToLineTest::RestoreMixer(SoundCard& card) {
    card.CloseWaveDevices();
    card.SetInputLine(0);
    for (int line : {0, 1, 4}) card.SetOutputVolumeStep(line, 2);
    card.SetInputVolumeStep(1, 2);
    card.SetInputMute(1, true);
    card.SetOutputMute(4, true);
    card.SetInputMute(0, false);
    if (FBTRelay.GetValue() == "SelectHpLoCombo") WriteRelay(0);
}

bool InternalLoopbackToLineTest::DoRun(XmlObject&) {
    SoundCard& card = SoundCardOf(*this);
    masterVolume = static_cast<std::uint16_t>(mainVolume.GetValue());
    waveVolumeLevel = static_cast<std::uint16_t>(waveVolume.GetValue());
    recordVolume = static_cast<std::uint16_t>(inputVolume.GetValue());
    // Has to come before PrepareMixer, which changes the mixer state that RestoreNoted is later
    // asked to undo.
    NoteSetUp(card);
    PrepareMixer(card);
    Guarded(
        [&] {
            MeasureAndCheck(card, true);
            // The second pass listens on the input that is not looped back while the tone plays
            // again. With loopbackToMic on, the tone was measured on input 0, and input 1 must now
            // stay at or below noiseLevel.
            if (noiseTest.GetValue()) {
                if (loopbackToMic.GetValue()) {
                    card.SetInputMute(0, true);
                    card.SetInputMute(1, false);
                    card.SetInputLine(1);
                } else {
                    card.SetInputLine(0);
                    card.SetInputMute(1, true);
                    card.SetInputMute(0, false);
                }
                MeasureAndCheck(card, false);
            }
        },
        [&] { RestoreNoted(card); }, &userPrompt);
    RestoreNoted(card);
    // Asked only after the mixer is restored; an exception leaving Guarded skips it.
    if (removeKaz.GetValue()) PromptOk(removePrompt.GetValue());
    return true;
}

void MicNoiseTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void MicNoiseTest::SetParameters() {
    SetIdentity("Mic noise test", "Tests the audio mic noise");
    AddNumber(minPowerdB, "minPowerdB", "MinPowerdB", 55);
    AddBoolean(lineNoise, "lineNoise", "LineNoise", false);
}

// Here the reading must reach the threshold, so a flat recording, at -9999 dB, fails. The energy
// is a sum, not an average: over 88,200 samples a swing of one step about the mean gives 49.45 dB
// and misses the default 55, a swing of two gives 55.48 dB and passes. It returns the verdict and
// leaves the text in resultText for DoRun to throw.
bool MicNoiseTest::CheckNoiseLevel() {
    const double level = recording.NoiseLevel();
    const bool passed = level >= minPowerdB.GetValue();
    resultText = formatString("%s: measured %3.2f, expected %3.2f, %s: %s dB", getLocalizedString("dB").c_str(), level,
                              static_cast<double>(minPowerdB.GetValue()), getLocalizedString("LineNoise").c_str(),
                              lineNoise.GetValue() ? "1" : "0");
    SetOperationCaption(resultText);
    return passed;
}

void MicNoiseTest::PrepareMixer(SoundCard& card) {
    const int line = lineNoise.GetValue() ? 1 : 0;
    card.SetInputLine(line);
    card.SetInputMute(line, false);
    // The lines are 0 and 1, so 1 - line is the other input; muting it keeps its signal out of the
    // recording.
    card.SetInputMute(1 - line, true);
    card.SetInputVolumeStep(line, 4);
    card.SetOutputVolumeStep(0, 4);
    card.SetOutputMute(0, false);
    card.OpenWaveDevices();
}

void MicNoiseTest::RestoreMixer(SoundCard& card) {
    card.CloseWaveDevices();
    card.SetInputLine(0);
    card.SetOutputVolumeStep(0, 2);
    card.SetInputVolumeStep(0, 2);
}

bool MicNoiseTest::DoRun(XmlObject&) {
    SoundCard& card = SoundCardOf(*this);
    NoteSetUp(card);
    PrepareMixer(card);
    Guarded(
        [&] {
            // The same false as in the mono loads of the tone tests: NoiseLevel takes one mean
            // over all bytes, with no notion of channels.
            RecordLoad(card, 4000, false);
            if (!CheckNoiseLevel()) throw ZunError(getLocalizedString("Insufficient signal power"), resultText, "");
        },
        [&] { RestoreNoted(card); });
    RestoreNoted(card);
    return true;
}

void VolumeLoopbackToMicTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void VolumeLoopbackToMicTest::SetParameters() {
    SetIdentity("Volume loopback to microphone test", "Tests the audio volume loopback to microphone");
    // Chooses which control DoRun steps: output 0 when true, the selected input's own volume when
    // false. It is a switch, not a level as the member of the same name in
    // InternalLoopbackToLineTest is.
    AddBoolean(masterVolume, "masterVolume", "MasterVolume", false);
    AddNumber(minPowerdB, "minPowerdB", "MinPowerdB", 60);
    AddText(userPrompt, "userPrompt", "User Prompt", defaultPrompt);
    AddRecordingSource(RecSrc, {"SelectMic", "SelectLine", "SelectCD", "SelectAux"});
    AddRecordingFormat(TestRecordingFormat);
    AddRelay(FBTRelay, "FBTRelay",
             {"SelectNA", "SelectSpeaker", "SelectHeadphone", "SelectHpLoCombo", "SelectAutoMuteHP"});
    AddBoolean(removeKaz, "removeKaz", "Remove kaz", false);
    AddText(removePrompt, "removePrompt", "Remove prompt", defaultRemovePrompt);
}

void VolumeLoopbackToMicTest::MeasureTonePower(int stride, int start, double& level) {
    // The frequency is fixed at 1000 to fit the 1KM208L.WAV that DoRun plays. Only the decibels go
    // back to the caller; the raw power is used for the debug line alone.
    const loopback::ToneLevel measured = recording.Measure(stride, start, 1000);
    DebugLevel("Total Power      : ", "One Channel DB(L): ", measured);
    level = measured.dB;
}

void VolumeLoopbackToMicTest::PrepareMixer() {
    SoundCard& card = SoundCardOf(*this);
    card.SetOutputVolumeStep(0, 2);
    card.SetOutputVolumeStep(1, 2);
    const int source = SourceLine(RecSrc.GetValue());
    card.SetInputLine(source);
    // Mutes each of the four inputs except the source: for source 1, inputs 3, 2 and 0 are muted
    // and 1 is opened.
    for (int line : {3, 1, 2, 0}) card.SetInputMute(line, line != source);
    card.SetInputVolumeStep(source, 2);
    // Kept for DoRun, which steps this input's volume. Without it the steps would go to input 0
    // whatever RecSrc says.
    recordLine = source;
    SetRelay(FBTRelay.GetValue());
    for (int line : {0, 1, 4}) card.SetOutputMute(line, false);
    card.OpenWaveDevices();
}

void VolumeLoopbackToMicTest::RestoreMixer() {
    SoundCard& card = SoundCardOf(*this);
    if (FBTRelay.GetValue() != "SelectHeadphone") WriteRelay(0);
    card.CloseWaveDevices();
    for (int line : {0, 1, 4}) card.SetOutputVolumeStep(line, 2);
    for (int line : {1, 0, 2}) card.SetInputVolumeStep(line, 2);
    card.SetInputLine(0);
    card.SetInputMute(1, true);
    card.SetInputMute(2, true);
    card.SetInputMute(0, false);
    card.SetOutputMute(4, false);
}

bool VolumeLoopbackToMicTest::DoRun(XmlObject&) {
    SoundCard& card = SoundCardOf(*this);
    NoteSetUp(card);
    PrepareMixer();
    // Start at the parameter and are raised after each good step. They live outside the loop, so
    // each step is compared with the one before it.
    int leftThreshold = minPowerdB.GetValue(), rightThreshold = minPowerdB.GetValue();
    const bool stereo = TestRecordingFormat.GetValue() == "SelectStereo";
    double left = 0.0, right = 0.0;
    const std::string dB = getLocalizedString("dB"), leftKey = getLocalizedString("(L)eft"),
                      rightKey = getLocalizedString("(R)ight");
    // Volume steps in rising order; the comparison below depends on that order, since a falling
    // one would demand growth while the volume drops.
    for (int step : {1, 2, 3})
        Guarded(
            [&] {
                if (masterVolume.GetValue()) card.SetOutputVolumeStep(0, step);
                else card.SetInputVolumeStep(recordLine, step);
                PlayRecordLoad(card, "1KM208L.WAV", 500, stereo);
                std::string text;
                bool kept = false;
                if (!stereo) {
                    MeasureTonePower(1, 0, left);
                    text = formatString("%s(%s): %3.2f", dB.c_str(), leftKey.c_str(), left);
                    kept = left >= leftThreshold;
                    // Truncation leaves a little slack for equal readings: after 72.8 dB the
                    // threshold is 72, so the next step passes at 72.1 and fails at 71.9. A failed
                    // step leaves the threshold as it was.
                    if (kept) leftThreshold = static_cast<int>(left);
                } else {
                    MeasureTonePower(2, 0, left);
                    MeasureTonePower(2, 1, right);
                    text = formatString("%s(%s): %3.2f, %s(%s): %3.2f", dB.c_str(), leftKey.c_str(), left, dB.c_str(),
                                        rightKey.c_str(), right);
                    // Both channels must hold their own threshold, and neither threshold moves
                    // unless both do.
                    kept = left >= leftThreshold && right >= rightThreshold;
                    if (kept) {
                        leftThreshold = static_cast<int>(left);
                        rightThreshold = static_cast<int>(right);
                    }
                }
                SetOperationCaption(text);
                SetProgress(50, 100);
                // Thrown after the caption is set, with the same text, so the screen and the error
                // agree.
                if (!kept) throw ZunError(getLocalizedString("Insufficient signal power"), text, "");
                std::ostringstream debug;
                debug << "One Channel DB(L): " << left << "\nOne Channel DB(R): " << right << "\n";
                debugPrint("%s", debug.str().c_str());
            },
            [&] { RestoreNoted(card); }, &userPrompt);
    RestoreNoted(card);
    if (removeKaz.GetValue()) PromptOk(removePrompt.GetValue());
    return true;
}
