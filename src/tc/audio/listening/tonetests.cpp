/*
 * Sounds tones on the system speaker and checks what the operator heard. Both runs get the speaker
 * from the device, silence a tone left by a killed run, settle the frequency and prompt before the
 * first sound. ToneTest holds one tone for two seconds and asks whether it was heard;
 * RandomToneTest sounds a drawn number of beeps and asks for the count. The speaker keeps sounding
 * until SetTone(0), so each sleep with a tone on is followed by that call before any return or
 * throw.
 */
#include "tc/audio/listening/tonetests.h"

#include <cstdlib>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"
#include "tc/audio/component/audiodevices.h"
#include "tc/framework/utilities/randomnumber.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/sysconf.h"

ZUN_REGISTER_PERSISTENT(ToneTest);
ZUN_REGISTER_PERSISTENT(RandomToneTest);

ToneTest::ToneTest(const std::string& name, Device* device) : Test(name, device) {
    caption = getLocalizedString("Continuous tone test");
    description = getLocalizedString("Tests the internal speaker by generating a continuous tone");
    interactive = true;
    localOnly = true;
    singleThread = true;
    fieldTest = true;
}

void ToneTest::Serialize(ptstream& stream, bool storing, int32_t version) {
    // The base part comes first in both directions. Reading has to follow the order of writing, or
    // the frequency would be taken from the wrong place in the stream.
    Test::Serialize(stream, storing, version);
    if (storing)
        stream.output().writeInt32(frequency);
    else
        frequency = stream.input().readInt32();
}

void ToneTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string ToneTest::ToXml() {
    // The base class's entry is parsed back into an object so that the frequency parameter can be
    // added as a child.
    XmlObject entry(Test::ToXml());
    XmlObject parameter;
    parameter.setName("parameter");
    parameter.setStringAttribute("name", "frequency");
    parameter.setStringAttribute("caption", getLocalizedString("frequency"));
    parameter.setStringAttribute("description", getLocalizedString("Tone frequency (hz)"));
    parameter.setStringAttribute("type", "int");
    parameter.setStringAttribute("min", "300");
    parameter.setStringAttribute("max", "5000");
    parameter.setStringAttribute("defaultValue", "700");
    entry.addChild(parameter);
    return entry.toString();
}

void ToneTest::ReadFrequency(const XmlObject& command) {
    const XmlAttribute* given = command.findAttribute("frequency");
    // atoi reads leading digits and stops at the first other character: "12ab" gives 12, and text
    // without leading digits gives 0.
    frequency = given ? std::atoi(given->getValue().c_str()) : 900;
    const XmlObject sysconf = LoadSysconfXml();
    // The key comparison below is exact, so blanks around the machine's id would keep its SYSTEM
    // entry from matching.
    const std::string server = trimString(dvmGetMachineOrProductId());
    for (const XmlObject* system : sysconf.selectNodes("SYSTEM", "")) {
        if (system->getAttribute("key", "") != server) continue;
        for (const XmlObject* apparatus : system->selectNodes("APPARATUS", "")) {
            if (apparatus->getAttribute("name", "") != "FrequencyTest") continue;
            const std::string configured = apparatus->getAttribute("frequency", "");
            // An empty or absent attribute leaves the command's value: command 1000 with
            // configured 1200 gives 1200, with an empty one 1000.
            if (!configured.empty()) {
                frequency = std::atoi(configured.c_str());
                debugPrint("frequency value is %d\n", frequency);
            }
            break;
        }
        // The search ends at the first SYSTEM with this machine's key, as the inner loop ends at
        // its first FrequencyTest apparatus, even when neither supplied a frequency.
        break;
    }
}

SystemSpeaker& ToneTest::Speaker() const {
    auto* speaker = GetDeviceAs<SystemSpeaker>();
    if (!speaker) throw ZunError(getLocalizedString("Failed to beep"), "", "");
    return *speaker;
}

bool ToneTest::DoRun(XmlObject& command) {
    SystemSpeaker& speaker = Speaker();
    // Comes before the prompt, so that an old tone is not still sounding when the operator is
    // asked to get ready.
    speaker.SilenceToneLeftByKilledRun();
    ReadFrequency(command);
    PromptButtons(getLocalizedString("Are you ready to test the speaker?"), getLocalizedString("OK"));
    speaker.SetTone(frequency);
    // A cancel ends the tone at once: the host kills a canceled run within seconds, which here would
    // leave the speaker sounding.
    platform::sleepMsUnless(2000, [this] { return IsCanceled(); });
    // The tone must be switched off before the cancel check, since the sleep also ends early on a
    // cancel and the return would leave the speaker on.
    speaker.SetTone(0);
    if (IsCanceled()) return false;
    const int answer = PromptButtons(getLocalizedString("Did you hear a tone?"), getLocalizedString("Yes"),
                                     getLocalizedString("No"), getLocalizedString("Cancel"));
    // A canceled question can return an answer that reads as 0, the Yes button, so the cancel is
    // checked before the answer.
    if (IsCanceled()) return false;
    if (answer == 2) throw ZunError(getLocalizedString("Test cancelled by user"), "", "");
    if (answer != 0) throw ZunError(getLocalizedString("User could not hear test tone"), "", "");
    return true;
}

// The ToneTest constructor has already set the flags and its own texts; only the two texts are
// replaced here.
RandomToneTest::RandomToneTest(Device* device) : ToneTest("randomToneTest", device) {
    caption = getLocalizedString("Random tone test");
    description = getLocalizedString("Tests the internal speaker by generating random tones");
}

void RandomToneTest::Serialize(ptstream& stream, bool storing, int32_t version) {
    // The base call already handles the frequency, so the stream holds it twice in a row, after
    // the Test part. Both copies must be written and read alike, or whatever follows in the stream
    // would shift by one integer.
    ToneTest::Serialize(stream, storing, version);
    if (storing)
        stream.output().writeInt32(frequency);
    else
        frequency = stream.input().readInt32();
}

void RandomToneTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool RandomToneTest::DoRun(XmlObject& command) {
    SystemSpeaker& speaker = Speaker();
    speaker.SilenceToneLeftByKilledRun();
    ReadFrequency(command);
    // With -1 the generator is seeded from the clock's second, so the second in which the run gets
    // here decides the count.
    cRandomNumber random(-1);
    PromptButtons(getLocalizedString("Prepare to count the number of speaker beeps"), getLocalizedString("OK"));
    // The draw runs from 0 to maxBeeps - 1, and adding 1 makes it 1 to 6: there is at least one
    // beep to hear.
    const int count = static_cast<int>(random.NextInRange(maxBeeps - 1)) + 1;
    // As for the tone, a cancel ends the beeps at once, the speaker silent.
    const auto canceled = [this] { return IsCanceled(); };
    // A beep takes 500 ms of sound and 500 ms of silence. With a count of 2 the beeps last 2 s and
    // the silent tail after the loop 4 s, so the length of the run does not give the count away.
    for (int i = 0; i < count && !IsCanceled(); ++i) {
        const int on = speaker.SetTone(frequency);
        platform::sleepMsUnless(beepMs, canceled);
        const int off = speaker.SetTone(0);
        platform::sleepMsUnless(beepMs, canceled);
        // Both results are checked only after the tone was switched off, so a failed beep does not
        // throw between the two calls.
        if (on == -1 || off == -1) throw ZunError(getLocalizedString("Failed to beep"), "", "");
    }
    // Every run lasts as long, whatever the count; a canceled one asks no count, so it waits out nothing.
    for (int i = count; i < maxBeeps && !IsCanceled(); ++i) platform::sleepMsUnless(2 * beepMs, canceled);
    OptionList choices;
    for (int n = 1; n <= maxBeeps; ++n) choices.push_back(formatString("%d", n));
    // Cancel is added last and so gets index maxBeeps, 6, right after the numbers at 0 to 5.
    choices.push_back(getLocalizedString("Cancel"));
    if (IsCanceled()) return false;
    const int answer = PromptForNumber(getLocalizedString("How many beeps did you hear?"), choices, "button", "500",
                                       "200", "");
    if (IsCanceled()) return false;
    if (answer == maxBeeps) throw ZunError(getLocalizedString("Test cancelled by user"), "", "");
    // The button index is one below the number on it: for 4 beeps the right button is index 3, and
    // 3 + 1 equals the count.
    if (answer + 1 != count) throw ZunError(getLocalizedString("User could not hear test tone"), "", "");
    return true;
}
