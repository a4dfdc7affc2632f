/*
 * Measures the card's audio path by playing a tone, recording it and reading the recording's level
 * in dB at a chosen frequency. Each DoRun notes the card's set-up, prepares the mixer, then plays
 * and measures inside Guarded, which is handed RestoreNoted as its clean-up; the straight path
 * calls RestoreNoted itself. The recording carries the samples from PlayRecordLoad to the
 * MeasureTonePower methods, so a measurement concerns the latest play. A missed limit becomes a
 * ZunError whose detail text holds the figures.
 */
#include "tc/audio/loopback/fidelitytests.h"

#include <algorithm>
#include <cmath>
#include <sstream>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "tc/audio/component/audiodevices.h"

ZUN_REGISTER_PERSISTENT(FidelityCrosstalkTest);
ZUN_REGISTER_PERSISTENT(FrequencyResponseTest);
ZUN_REGISTER_PERSISTENT(HarmonicDistortionTest);

namespace {

constexpr const char* oneKilohertz = "1KM208L.WAV";
constexpr const char* defaultPrompt = "Connect the equipment appropriately";
constexpr const char* defaultRemovePrompt = "Disconnect the KAZ from the unit";

// The response and distortion tests leave the lines alike: the microphone recording, line and CD muted,
// the line output muted, the outputs and the line input at 50 %.
void restoreLines(SoundCard& card) {
    card.SetInputLine(0);
    card.SetInputMute(1, true);
    card.SetInputMute(2, true);
    card.SetInputMute(0, false);
    card.SetOutputMute(4, true);
    for (int line : {0, 1, 4}) card.SetOutputVolumeStep(line, 2);
    card.SetInputVolumeStep(1, 2);
}

}  // namespace

void FidelityCrosstalkTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void FidelityCrosstalkTest::SetParameters() {
    SetIdentity("Fidelity crosstalk test", "Tests the audio fidelity crosstalk");
    // minPowerdB is a floor in dB for the carried signal, balance the largest gap allowed between
    // the two directions.
    AddNumber(minPowerdB, "minPowerdB", "MinPowerdB", 65);
    AddNumber(balance, "balance", "Balance", 10);
    AddNumber(crosstalk, "crosstalk", "Crosstalk", 10);
    AddRelay(FBTRelay, "FBTRelay", {"SelectNA", "SelectHpLoCombo"});
}

void FidelityCrosstalkTest::MeasureTonePower(int start, double& level) {
    // The samples are interleaved, left first: start 0 with stride 2 reads samples 0, 2, 4 for the
    // left channel and start 1 reads 1, 3, 5 for the right. The play must therefore be recorded in
    // stereo, which DoRun asks for with its last argument.
    const loopback::ToneLevel measured = recording.Measure(2, start, 1000);
    DebugLevel("Total Power    : ", "One Channel DB : ", measured);
    level = measured.dB;
}

void FidelityCrosstalkTest::PrepareMixer(SoundCard& card) {
    // The fixture is touched only for this one choice, and RestoreMixer tests the same value
    // before it writes 0 to the relay; the two conditions have to stay alike.
    if (FBTRelay.GetValue() == "SelectHpLoCombo") {
        ProbeFixture();
        WriteRelay(5);
    }
    card.SetInputLine(1);
    card.SetInputVolumeStep(1, 2);
    card.SetOutputVolumeStep(0, 2);
    card.SetOutputVolumeStep(1, 2);
    card.SetOutputMute(0, false);
    card.SetOutputMute(1, false);
    card.OpenWaveDevices();
}

void FidelityCrosstalkTest::RestoreMixer(SoundCard& card) {
    card.CloseWaveDevices();
    card.SetInputLine(0);
    for (int line : {0, 1, 4}) card.SetOutputVolumeStep(line, 2);
    card.SetInputVolumeStep(1, 2);
    if (FBTRelay.GetValue() == "SelectHpLoCombo") WriteRelay(0);
}

bool FidelityCrosstalkTest::DoRun(XmlObject&) {
    SoundCard& card = SoundCardOf(*this);
    NoteSetUp(card);
    PrepareMixer(card);
    const int minimum = minPowerdB.GetValue();
    double l1 = 0, r1 = 0, l2 = 0, r2 = 0;
    auto weak = [minimum](double l, double r) {
        return ZunError(getLocalizedString("Insufficient signal power"),
                        formatString("<br>measurements dB: (L)%3.2f (R)%3.2f<br>minimum dB = %d<br>", l, r, minimum), "");
    };
    Guarded(
        [&] {
            card.SetOutputVolume(4, 47, 0);
            PlayRecordLoad(card, oneKilohertz, 1000, true);
            MeasureTonePower(0, l1);
            MeasureTonePower(1, r1);
            debugPrint("RSRC = %f, min dB = %d\n", r1, minimum);
            SetOperationCaption(formatString("left signal %s: (L)%3.2f (R)%3.2f", getLocalizedString("dB").c_str(), l1, r1));
            // A level equal to the minimum passes. A weak first direction ends the measuring
            // before the second play.
            if (r1 < minimum) throw weak(l1, r1);
            card.SetOutputVolume(4, 0, 47);
            PlayRecordLoad(card, oneKilohertz, 1000, true);
            MeasureTonePower(0, l2);
            MeasureTonePower(1, r2);
            debugPrint("LSLC = %f, min dB = %d\n", l2, minimum);
            SetOperationCaption(formatString("right signal %s: (L)%3.2f (R)%3.2f", getLocalizedString("dB").c_str(), l2, r2));
            if (l2 < minimum) throw weak(l2, r2);
        },
        [&] { RestoreNoted(card); });
    // The verdicts below come after the card is restored, so their errors leave nothing to undo.
    RestoreNoted(card);
    // Compares the two carried signals: r1 at 72 and l2 at 68 differ by 4, within the default of
    // 10.
    const double measuredBalance = std::abs(r1 - l2);
    if (measuredBalance > balance.GetValue())
        throw ZunError(getLocalizedString("Low db value"),
                       formatString("<br>measured balance: %3.2f<br>expected balanace: %d<br>", measuredBalance,
                                    balance.GetValue()),
                       "");
    const double right = std::abs(l1 - r1), left = std::abs(r2 - l2);
    debugPrint("mCrosstalk = %d, CrossTalkRight = %d, CrossTalkLeft = %d\n", crosstalk.GetValue(),
               static_cast<int>(right), static_cast<int>(left));
    std::ostringstream report;
    report << "<br>Balance      : " << measuredBalance << "\n<br>Crosstalk(R) : " << right
           << "\n<br>Crosstalk(L) : " << left << "\n<br>";
    debugPrint("%s", report.str().c_str());
    if (static_cast<int>(right) > crosstalk.GetValue() || static_cast<int>(left) > crosstalk.GetValue())
        throw ZunError(getLocalizedString("High db value"), report.str(), "");
    return true;
}

void FrequencyResponseTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void FrequencyResponseTest::SetParameters() {
    SetIdentity("Frequency response test", "Tests the audio frequency response");
    AddNumber(minPowerdB, "minPowerdB", "MinPowerdB", 60);
    AddBoolean(extFreq, "extFreq", "ExtFreq", true);
    AddNumber(dynamicPower, "dynamicPower", "Dynamic power", 10);
    AddText(userPrompt, "userPrompt", "User Prompt", defaultPrompt);
    AddRecordingSource(RecSrc, {"SelectMic", "SelectLine"});
    AddRecordingFormat(TestRecordingFormat);
    AddRelay(FBTRelay, "FBTRelay",
             {"SelectNA", "SelectSpeaker", "SelectHeadphone", "SelectHpLoCombo", "SelectAutoMuteHP"});
}

void FrequencyResponseTest::MeasureTonePower(int stride, int start, int frequency, double& level) {
    level = recording.Measure(stride, start, frequency).dB;
}

void FrequencyResponseTest::PrepareMixer(SoundCard& card) {
    card.SetOutputVolumeStep(0, 2);
    card.SetOutputVolumeStep(4, 2);
    // Muted before the source is chosen; done afterwards, it would silence the chosen input as
    // well.
    for (int line : {1, 2, 0}) card.SetInputMute(line, true);
    SelectSource(card, RecSrc.GetValue() == "SelectLine" ? 1 : 0);
    SetRelay(FBTRelay.GetValue());
    for (int line : {0, 1, 4}) card.SetOutputMute(line, false);
    card.SetInputMute(0, false);
    card.OpenWaveDevices();
}

void FrequencyResponseTest::RestoreMixer(SoundCard& card) {
    card.CloseWaveDevices();
    if (FBTRelay.GetValue() != "SelectHeadphone") WriteRelay(0);
    restoreLines(card);
}

// Judges the newest reading together with the earlier ones of the run, since the lows and highs
// are members that DoRun resets. Readings of 72, 70 and 61 with a range of 10 fail on the third,
// because 72 - 61 is 11, though 61 is above a minimum of 60. It returns true or throws, so DoRun
// can ignore the result.
bool FrequencyResponseTest::CheckFrequency(int frequency) {
    std::string detail;
    std::string outcome;
    std::ostringstream debug;
    const int minimum = minPowerdB.GetValue(), range = dynamicPower.GetValue();
    if (TestRecordingFormat.GetValue() == "SelectMono") {
        double level = 0;
        MeasureTonePower(1, 0, frequency, level);
        lowLeft = std::min(lowLeft, level);
        highLeft = std::max(highLeft, level);
        // Grows with each frequency, so the caption and a failure's detail show the earlier
        // readings too.
        resultText += formatString("%3.2f ..  ", level);
        SetOperationCaption(resultText);
        detail = "<br>measurements " + resultText;
        // Too little power is judged first and hides a range that is also too wide.
        if (lowLeft < minimum) {
            detail += formatString("<br>measured: %3.2fdB<br>minimum: %ddB<br>", lowLeft, minimum);
            outcome = "Insufficient signal power";
        } else if (highLeft - lowLeft > range) {
            detail += formatString("<br>difference between measurements: %3.2fdB<br>maximum difference allowed: %ddB<br>",
                                   highLeft - lowLeft, range);
            outcome = "Out of dynamic range";
        }
        debug << "One Channel(L) DB: " << level << "\n";
    } else {
        double left = 0, right = 0;
        MeasureTonePower(2, 0, frequency, left);
        MeasureTonePower(2, 1, frequency, right);
        lowLeft = std::min(lowLeft, left);
        highLeft = std::max(highLeft, left);
        lowRight = std::min(lowRight, right);
        highRight = std::max(highRight, right);
        resultText += formatString("%3.2f,%3.2f ..  ", left, right);
        SetOperationCaption(resultText);
        detail = "<br>measurements " + resultText;
        // Either channel can fail the run, but the two are not compared with each other: a steady
        // 75 on the left and 62 on the right passes the default limits.
        if (lowLeft < minimum || lowRight < minimum) {
            detail += formatString("<br>measured: (L)%3.2fdB (R)%3.2fdB <br>minimum: %ddB<br>", lowLeft, lowRight, minimum);
            outcome = "Insufficient signal power";
        } else if (highLeft - lowLeft > range || highRight - lowRight > range) {
            detail += formatString(
                "<br>difference between measurements: (L)%3.2fdB (R)%3.2fdB <br>maximum difference allowed: %ddB<br>",
                highLeft - lowLeft, highRight - lowRight, range);
            outcome = "Out of dynamic range";
        }
        debug << "One Channel(L) DB: " << left << "\nOne Channel(R) DB: " << right << "\n";
    }
    debugPrint("%s", debug.str().c_str());
    // The outcome is kept as the untranslated text and translated only here; empty means both
    // checks held.
    if (!outcome.empty()) throw ZunError(getLocalizedString(outcome), detail, "");
    return true;
}

bool FrequencyResponseTest::DoRun(XmlObject&) {
    SoundCard& card = SoundCardOf(*this);
    // Starting values for the first reading to replace: a level from 0 to 200 dB becomes both low
    // and high. Setting them here lets the same object run again without the last run's readings.
    lowLeft = lowRight = 200.0;
    highLeft = highRight = 0.0;
    resultText = getLocalizedString("dB") + ": ";
    // DoRun goes by SelectStereo and CheckFrequency by SelectMono, so a further format name has to
    // be handled in both.
    const bool stereo = TestRecordingFormat.GetValue() == "SelectStereo";
    // Four neighbouring table entries are played: 1 to 4 with extFreq on, 0 to 3 with it off, so
    // files and frequencies need five matching entries.
    const int first = extFreq.GetValue() ? 1 : 0;
    NoteSetUp(card);
    PrepareMixer(card);
    // The mixer is set once, ahead of the loop: changing a level between tones would show up as a
    // false spread in CheckFrequency.
    for (int index = first; index < first + 4; ++index)
        Guarded(
            [&] {
                PlayRecordLoad(card, files[index], 500, stereo);
                CheckFrequency(frequencies[index]);
            },
            [&] { RestoreNoted(card); });
    RestoreNoted(card);
    return true;
}

void HarmonicDistortionTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void HarmonicDistortionTest::SetParameters() {
    SetIdentity("Harmonic distortion test", "Tests the audio harmonic distortion");
    AddNumber(minPowerdB, "minPowerdB", "MinPowerdB", 60);
    // harmonicDistortion is the smallest gap in dB wanted between the levels at 1000 and 2000 Hz;
    // channelDiff is the largest gap allowed between left and right, used for stereo only.
    AddNumber(harmonicDistortion, "harmonicDistortion", "HarmonicDistortion", 20);
    AddNumber(channelDiff, "channelDiff", "ChannelDiff", 20);
    AddText(userPrompt, "userPrompt", "User Prompt", defaultPrompt);
    AddRecordingSource(RecSrc, {"SelectMic", "SelectLine", "SelectCD", "SelectAux"});
    AddRecordingFormat(TestRecordingFormat);
    AddRelay(FBTRelay, "FBTRelay",
             {"SelectNA", "SelectSpeaker", "SelectAutoMuteHP", "SelectBoth", "SelectHeadphone", "SelectHpLoCombo"});
    AddBoolean(removeKaz, "removeKaz", "Remove kaz", false);
    AddText(removePrompt, "removePrompt", "Remove prompt", defaultRemovePrompt);
}

void HarmonicDistortionTest::MeasureTonePower(int stride, int start, int frequency, double& level) {
    const loopback::ToneLevel measured = recording.Measure(stride, start, frequency);
    DebugLevel("Total Power      : ", "One Channel DB(L): ", measured);
    level = measured.dB;
}

void HarmonicDistortionTest::PrepareMixer() {
    SoundCard& card = SoundCardOf(*this);
    for (int line : {0, 1, 4}) card.SetOutputVolumeStep(line, 2);
    card.SetInputVolumeStep(1, 2);
    for (int line : {1, 2, 0}) card.SetInputMute(line, true);
    SelectSource(card, SourceLine(RecSrc.GetValue()));
    SetRelay(FBTRelay.GetValue());
    for (int line : {0, 1, 4}) card.SetOutputMute(line, false);
    card.OpenWaveDevices();
}

void HarmonicDistortionTest::RestoreMixer() {
    SoundCard& card = SoundCardOf(*this);
    card.CloseWaveDevices();
    if (FBTRelay.GetValue() != "SelectHeadphone") WriteRelay(0);
    restoreLines(card);
}

bool HarmonicDistortionTest::DoRun(XmlObject&) {
    SoundCard& card = SoundCardOf(*this);
    double primaryLeft = 0, secondaryLeft = 0, primaryRight = 0, secondaryRight = 0;
    // Stays false when a primary level is too low to go on, so a skipped second measurement counts
    // as a failure.
    bool passed = false;
    const bool stereo = TestRecordingFormat.GetValue() == "SelectStereo";
    const int minimum = minPowerdB.GetValue(), distortion = harmonicDistortion.GetValue();
    const std::string dB = getLocalizedString("dB"), left = getLocalizedString("(L)eft"), right = getLocalizedString("(R)ight");
    NoteSetUp(card);
    PrepareMixer();
    Guarded(
        [&] {
            PlayRecordLoad(card, oneKilohertz, 500, stereo);
            if (!stereo) {
                MeasureTonePower(1, 0, 1000, primaryLeft);
                SetOperationCaption(formatString("%s %s(%s): %3.2f", getLocalizedString("Primary").c_str(), dB.c_str(),
                                                 left.c_str(), primaryLeft));
                SetProgress(33, 100);
                if (primaryLeft >= minimum) {
                    // The same recording is read again at twice the tone's frequency, its second
                    // harmonic; nothing more is played.
                    MeasureTonePower(1, 0, 2000, secondaryLeft);
                    SetOperationCaption(formatString("%s %s(%s): %3.2f", getLocalizedString("Secondary").c_str(),
                                                     dB.c_str(), left.c_str(), secondaryLeft));
                    SetProgress(50, 100);
                    // A primary of 75 and a secondary of 50 differ by 25 and pass the default of
                    // 20; a gap of exactly 20 passes too.
                    passed = primaryLeft - secondaryLeft >= distortion;
                }
            } else {
                MeasureTonePower(2, 0, 1000, primaryLeft);
                MeasureTonePower(2, 1, 1000, primaryRight);
                const char* format = "%s %s(%s): %3.2f, %s(%s): %3.2f";
                SetOperationCaption(formatString(format, getLocalizedString("Primary").c_str(), dB.c_str(), left.c_str(),
                                                 primaryLeft, dB.c_str(), right.c_str(), primaryRight));
                SetProgress(25, 100);
                // Both channels must reach the minimum and agree: 85 and 62 clear the default 60
                // but differ by 23, more than the default 20, so the harmonic is not read and the
                // test fails.
                if (primaryLeft >= minimum && primaryRight >= minimum &&
                    std::abs(primaryLeft - primaryRight) <= channelDiff.GetValue()) {
                    MeasureTonePower(2, 0, 2000, secondaryLeft);
                    MeasureTonePower(2, 1, 2000, secondaryRight);
                    SetOperationCaption(formatString(format, getLocalizedString("Secondary").c_str(), dB.c_str(),
                                                     left.c_str(), secondaryLeft, dB.c_str(), right.c_str(),
                                                     secondaryRight));
                    SetProgress(50, 100);
                    passed = primaryLeft - secondaryLeft >= distortion && primaryRight - secondaryRight >= distortion;
                }
            }
            // A 0 in the report can mean not measured: the secondary levels after a poor primary,
            // and both right-hand levels in mono.
            std::ostringstream report;
            report << "<br>Primary(L)   : " << primaryLeft << "\n<br>Secondary(L) : " << secondaryLeft
                   << "\n<br>Primary(R)   : " << primaryRight << "\n<br>Secondary(R) : " << secondaryRight
                   << "\n<br>\n";
            debugPrint("%s", report.str().c_str());
            if (!passed) throw ZunError(getLocalizedString("Insufficient signal power"), report.str(), "");
        },
        [&] { RestoreNoted(card); }, &userPrompt);
    RestoreNoted(card);
    // Asked after the restore, so the card is not left changed while the operator is waited for,
    // and only when the measurement passed.
    if (removeKaz.GetValue()) PromptOk(removePrompt.GetValue());
    return true;
}
