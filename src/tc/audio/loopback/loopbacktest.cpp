/*
 * Shared steps of the audio loopback tests: building parameters, switching the fixture's relay,
 * recording a played tone and undoing the set-up. BeginRun clears the probed flag, SetRelay probes
 * the fixture for an option other than SelectNA, and WriteRelay reaches the hardware only after a
 * probe. NoteSetUp keeps the test name and relay option in a file, and RestoreNoted runs the
 * restore step and removes that file. When a run dies in between, the next NoteSetUp finds the
 * file, recreates the named test and restores through it before noting its own set-up.
 */
#include "tc/audio/loopback/loopbacktest.h"

#include <memory>
#include <sstream>

#include "common/text/debugoutput.h"
#include "platform/files/fs.h"
#include "tc/audio/component/audiodevices.h"
#include "tc/framework/files/keptstate.h"

namespace {

constexpr std::pair<const char*, const char*> relayOptions[] = {
    {"SelectNA", "N/A"},           {"SelectSpeaker", "Speaker"},       {"SelectHeadphone", "Headphone"},
    {"SelectHpLoCombo", "HpLoCombo"}, {"SelectAutoMuteHP", "AutoMuteHP"}, {"SelectBoth", "Both"}};
constexpr std::pair<const char*, const char*> sourceOptions[] = {
    {"SelectMic", "Mic"}, {"SelectLine", "Line"}, {"SelectCD", "CD"}, {"SelectAux", "Aux"}};

// One file name serves all loopback tests, so a run finds the note of a different test too.
std::string setUpFile() { return keptStateFile("soundbench.", "setup"); }

// Compares text, not pointers. A value not in the table comes back as its own caption key, so an
// option without an entry still gets a label.
const char* captionOf(const std::pair<const char*, const char*>* table, std::size_t size, const char* value) {
    for (std::size_t i = 0; i < size; ++i)
        if (std::string(table[i].first) == value) return table[i].second;
    return value;
}

}  // namespace

// 0 is a real register value (SelectHeadphone), which is why "nothing to write" is -1. SelectBoth
// is 68, the sum of 64 for SelectAutoMuteHP and 4 for SelectSpeaker.
int LoopbackTest::RelayValue(const std::string& option) {
    if (option == "SelectSpeaker") return 4;
    if (option == "SelectHeadphone") return 0;
    if (option == "SelectHpLoCombo") return 5;
    if (option == "SelectAutoMuteHP") return 64;
    if (option == "SelectBoth") return 68;
    return -1;
}

int LoopbackTest::SourceLine(const std::string& option) {
    if (option == "SelectLine") return 1;
    if (option == "SelectCD") return 2;
    if (option == "SelectAux") return 3;
    return 0;
}

void LoopbackTest::SetIdentity(const char* captionKey, const char* descriptionKey) {
    caption = getLocalizedString(captionKey);
    description = getLocalizedString(descriptionKey);
    interactive = true;
    complete = true;
    singleThread = true;
    requiresMedia = requiresEquipment = requiresWindow = quick = fieldTest = false;
}

void LoopbackTest::AddNumber(NumericParameter<int>& p, const char* name, const char* key, int value, int low, int high) {
    p.Init(name, getLocalizedString(key), getLocalizedString(key), value, low, high);
    AddParameter(&p);
}

void LoopbackTest::AddBoolean(BooleanParameter& p, const char* name, const char* key, bool value) {
    p.Init(name, getLocalizedString(key), getLocalizedString(key), value);
    AddParameter(&p);
}

void LoopbackTest::AddText(StringParameter& p, const char* name, const char* key, const char* value) {
    p.Init(name, getLocalizedString(key), getLocalizedString(key), value);
    AddParameter(&p);
}

void LoopbackTest::AddChoice(EnumerationParameter& p, const char* name, const char* key, const char* value,
                             std::initializer_list<std::pair<const char*, const char*>> options) {
    p.Init(name, getLocalizedString(key), getLocalizedString(key), value);
    for (const auto& [option, optionKey] : options)
        p.AddOption(option, getLocalizedString(optionKey), getLocalizedString(optionKey));
    AddParameter(&p);
}

void LoopbackTest::AddRecordingSource(EnumerationParameter& p, std::initializer_list<const char*> values) {
    p.Init("RecSrc", getLocalizedString("RecSrc"), getLocalizedString("RecSrc"), "SelectMic");
    for (const char* v : values) {
        const char* key = captionOf(sourceOptions, std::size(sourceOptions), v);
        p.AddOption(v, getLocalizedString(key), getLocalizedString(key));
    }
    AddParameter(&p);
}

void LoopbackTest::AddRecordingFormat(EnumerationParameter& p) {
    AddChoice(p, "TestRecordingFormat", "Test recording format", "SelectMono",
              {{"SelectMono", "Mono"}, {"SelectStereo", "Stereo"}});
}

void LoopbackTest::AddRelay(EnumerationParameter& p, const char* name, std::initializer_list<const char*> values) {
    p.Init(name, getLocalizedString("FBTRelay"), getLocalizedString("FBTRelay"), "SelectNA");
    for (const char* v : values) {
        const char* key = captionOf(relayOptions, std::size(relayOptions), v);
        p.AddOption(v, getLocalizedString(key), getLocalizedString(key));
    }
    AddParameter(&p);
    // Keeps a pointer to the caller's parameter, so p must live as long as this test. A second
    // call would make the note follow the later parameter.
    relay = &p;
}

void LoopbackTest::SelectSource(SoundCard& card, int line) {
    card.SetInputLine(line);
    card.SetInputMute(line, false);
    card.SetInputVolumeStep(line, 2);
}

void LoopbackTest::BeginRun(XmlObject&) { fixtureProbed = false; }

void LoopbackTest::ProbeFixture() {
    fixture.Probe();
    // Set only after Probe returns: if it throws, later relay writes stay disabled.
    fixtureProbed = true;
}

// SelectNA returns before the probe, which also turns the later WriteRelay of a restore step into
// a no-op. SelectSpeaker probes and then writes 4.
void LoopbackTest::SetRelay(const std::string& option) {
    if (option == "SelectNA") return;
    ProbeFixture();
    const int value = RelayValue(option);
    // The sign is checked before the cast, because -1 as an unsigned byte would be written as 255.
    if (value >= 0) WriteRelay(static_cast<std::uint8_t>(value));
}

void LoopbackTest::WriteRelay(std::uint8_t value) {
    if (fixtureProbed) fixture.WriteRegister(Kaz1998::relayRegister, value);
}

void LoopbackTest::RecordLoad(SoundCard& card, std::uint32_t milliseconds, bool stereo) {
    card.RecordWaveFile(loopback::recordingFile, milliseconds, stereo);
    recording.Load(card, loopback::recordingFile);
}

void LoopbackTest::PlayRecordLoad(SoundCard& card, const char* tone, std::uint32_t milliseconds, bool stereo) {
    // Playback starts first so that the tone sounds during the recording; a tone shorter than the
    // recording leaves its end without signal.
    card.PlayWaveFile(tone, false);
    RecordLoad(card, milliseconds, stereo);
}

// Restores only when the body throws a ZunError; after a normal return the restoring is left to
// the body or the caller.
void LoopbackTest::Guarded(const std::function<void()>& body, const std::function<void()>& restore,
                           const StringParameter* retryPrompt) {
    try {
        body();
    } catch (const ZunError&) {
        restore();
        // Asks only when another try follows. With tries counted from 1 and two retries, tries 1
        // and 2 prompt and try 3 does not.
        if (retryPrompt && GetCurrentTry() <= GetRetries()) PromptOk(retryPrompt->GetValue());
        throw;
    }
}

bool LoopbackTest::SetUpNoted() { return platform::fileExists(setUpFile()); }

void LoopbackTest::PutBackNotedSetUp(SoundCard& card) {
    const std::string file = setUpFile();
    std::string text;
    if (!readKeptState(file, text)) return;
    std::istringstream lines(text);
    std::string name, option;
    std::getline(lines, name);
    std::getline(lines, option);
    std::unique_ptr<Test> test = card.NewTest(name);
    // The cast gives null both for no test at all and for a test of another kind. The unique_ptr
    // keeps ownership, so this pointer is valid only within this function.
    auto* loopback = dynamic_cast<LoopbackTest*>(test.get());
    if (!loopback) {
        debugPrint("a set-up note that names no loopback test is dropped\n");
        // Without the removal SetUpNoted would keep reporting a set-up that no test here can
        // restore.
        platform::removeFile(file);
        return;
    }
    loopback->ResetParameters();
    // A test that never called AddRelay has no relay parameter; its mixer is still restored below.
    if (loopback->relay) {
        try {
            loopback->relay->SetValue(option);
        } catch (const FrontendError&) {
            loopback->relay->SetValue("");
        }
        // The killed run probed the fixture for any relay option; its restore writes only to a probed one.
        if (loopback->relay->GetValue() != "SelectNA") loopback->ProbeFixture();
    }
    debugPrint("putting back the set-up a killed run of %s left\n", name.c_str());
    loopback->RestoreNoted(card);
}

void LoopbackTest::NoteSetUp(SoundCard& card) {
    // Must come before keepState, which reuses the same file: the older note would be lost and its
    // set-up never undone.
    PutBackNotedSetUp(card);
    const std::string file = setUpFile();
    // Two lines, such as lineMuteSpeakerTest and then SelectSpeaker; a test without a relay writes
    // an empty second line. A failed write is only logged, and the run goes on without a note.
    if (!keepState(file, GetName() + "\n" + (relay ? relay->GetValue() : std::string()) + "\n"))
        debugPrint("the set-up of %s could not be noted in %s\n", GetName().c_str(), file.c_str());
}

void LoopbackTest::RestoreNoted(SoundCard& card) {
    // Restoring comes before the removal, so a host killed between the two, or a restore that
    // throws, leaves the note for another attempt.
    RestoreSetUp(card);
    platform::removeFile(setUpFile());
}

void LoopbackTest::PromptOk(const std::string& text) { PromptButtons(text, getLocalizedString("OK")); }

void DebugLevel(const char* powerLabel, const char* levelLabel, const loopback::ToneLevel& level) {
    std::ostringstream text;
    text << powerLabel << level.power << "\n" << levelLabel << level.dB << "\n";
    // The text goes through "%s" so that a percent sign in a label is not taken as a format. The
    // stream's default precision is six significant digits: 59.991234 prints as 59.9912.
    debugPrint("%s", text.str().c_str());
}
