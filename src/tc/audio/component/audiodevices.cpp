/*
 * Fills in the audio devices' identification elements, attaches their tests, and drives the PC
 * speaker through the timer and system control ports. A device's DoID writes its properties and
 * adds its tests; a sound card takes them from one table that NewTest also searches, so both know
 * the same names. The speaker keeps a note file while its tone is on, which lets a later process
 * find and stop a tone whose own process was killed. SoundCardOf leads from a running test back to
 * its card.
 */
#include "tc/audio/component/audiodevices.h"

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "tc/audio/listening/playrecordtests.h"
#include "tc/audio/listening/tonetests.h"
#include "tc/audio/listening/volumetests.h"
#include "tc/audio/listening/wavechanneltest.h"
#include "tc/audio/loopback/fidelitytests.h"
#include "tc/audio/loopback/inputtests.h"
#include "tc/audio/loopback/mutetests.h"
#include "tc/framework/files/keptstate.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/portio.h"

ZUN_REGISTER_PERSISTENT(SystemSpeaker);
ZUN_REGISTER_PERSISTENT(SoundCard);
ZUN_REGISTER_PERSISTENT(WaveInputDevice);
ZUN_REGISTER_PERSISTENT(WaveOutputDevice);

namespace {

// Each test is built for the device, added (replacing one of its name) and listed in the element.
template <class D>
void attach(D* device, XmlObject& element, std::initializer_list<Test* (*)(D*)> tests) {
    for (auto make : tests) device->AddTestWithXml(make(device), element);
}

void setMultimedia(XmlObject& element) { element.setStringAttribute("category", getLocalizedString("Multimedia")); }

// Port 43h takes the timer's control word, 42h the count of its channel 2, and 61h holds the
// speaker's gate and data bits, 0 and 1.
constexpr std::uint32_t timerControl = 0x43, timerCounter2 = 0x42, systemControl = 0x61;
// Timer ticks per second; divided by the wanted frequency they give the channel's count.
constexpr int timerClock = 1193180;

// Noted in the write directory while a tone sounds, so the speaker's next run stops one a killed host left.
std::string soundingToneFile() { return keptStateFile("soundbench.", "speaker"); }

}  // namespace

void SystemSpeaker::Assign(const Persistent& other) { assignSameClass(this, other); }

void SystemSpeaker::DoID(XmlObject& element, bool) {
    setMultimedia(element);
    // The address here is display text only; SetTone uses systemControl, so the two have to agree.
    addProperty(element, "spkaddr", getLocalizedString("Port address"), "61h", 3);
    attach<SystemSpeaker>(this, element,
                          {[](SystemSpeaker* d) -> Test* { return new ToneTest("continuousToneTest", d); },
                           [](SystemSpeaker* d) -> Test* { return new RandomToneTest(d); }});
}

// The control word announces a low and then a high byte, so the count must follow it in that
// order. Port 61h comes last, so a silent speaker is opened only on a programmed counter. A note
// that cannot be written is logged and the tone still sounds.
int SystemSpeaker::SetTone(int frequency) {
    if (frequency != 0) {
        // Noted before the tone starts.
        if (!keepState(soundingToneFile(), std::to_string(frequency) + "\n"))
            debugPrint("the sounding tone could not be noted in %s\n", soundingToneFile().c_str());
        // Channel 2, low byte then high byte, square wave, binary.
        IoportOutByte(timerControl, 0xB6);
        // Port 61h also holds bits that are not the speaker's; they are read here and written back
        // unchanged.
        const std::uint8_t gate = IoportInByte(systemControl);
        // 1000 Hz gives 1193, or 4A9h, sent as A9h and then 04h. The division drops the remainder,
        // and from 19 Hz up the result fits the two bytes.
        const int divisor = timerClock / frequency;
        IoportOutByte(timerCounter2, static_cast<std::uint8_t>(divisor & 0xFF));
        IoportOutByte(timerCounter2, static_cast<std::uint8_t>(divisor >> 8 & 0xFF));
        IoportOutByte(systemControl, static_cast<std::uint8_t>(gate | 0x03));
    } else {
        // Clears bits 0 and 1 alone, so A7h becomes A4h. The counter stays programmed, but its
        // output no longer reaches the speaker.
        IoportOutByte(systemControl, static_cast<std::uint8_t>(IoportInByte(systemControl) & ~0x03));
        // Removed after the speaker is off: a process killed between the two steps leaves the
        // note, and the next one just silences a quiet speaker again.
        platform::removeFile(soundingToneFile());
    }
    return 0;
}

bool SystemSpeaker::ToneNoted() { return platform::fileExists(soundingToneFile()); }

// Without a note the ports are left alone, so a speaker that no run has noted is not written to.
void SystemSpeaker::SilenceToneLeftByKilledRun() {
    if (!ToneNoted()) return;
    debugPrint("silencing the speaker tone a killed run left\n");
    SetTone(0);
}

SoundCard::SoundCard() = default;

SoundCard::SoundCard(const std::string& name) : Device(name, true) {}

// Copying the base alone leaves play, record and fileOpen at their initial values. Copied pointers
// would let the destructors of both cards close the same back ends.
SoundCard::SoundCard(const SoundCard& other) : Device(other) {}

// A test that left its back ends open does not leave the waveform device open with them.
SoundCard::~SoundCard() { CloseWaveDevices(); }

void SoundCard::Assign(const Persistent& other) { assignSameClass(this, other); }

namespace {

// The card's tests, in the order identification lists them.
using CardTest = Test* (*)(SoundCard*);
// A test added here appears both in identification and in NewTest, and its position sets its place
// in the element.
constexpr CardTest cardTests[] = {
    [](SoundCard* d) -> Test* { return new MixerVolumeTest("mixerVolumeTest", d); },
    [](SoundCard* d) -> Test* { return new WavePlayTest("wavePlayTest", d); },
    [](SoundCard* d) -> Test* { return new WaveVolumeTest("waveVolumeTest", d); },
    [](SoundCard* d) -> Test* { return new WaveRecordTest("waveRecordTest", d); },
    [](SoundCard* d) -> Test* { return new HarmonicDistortionTest(d); },
    [](SoundCard* d) -> Test* { return new FrequencyResponseTest(d); },
    [](SoundCard* d) -> Test* { return new VolumeLoopbackToMicTest(d); },
    [](SoundCard* d) -> Test* { return new InternalLoopbackToLineTest(d); },
    [](SoundCard* d) -> Test* { return new MicNoiseTest(d); },
    [](SoundCard* d) -> Test* { return new HeadphoneMuteLineTest(d); },
    [](SoundCard* d) -> Test* { return new FidelityCrosstalkTest(d); },
    [](SoundCard* d) -> Test* { return new LineMuteSpeakerTest(d); },
    [](SoundCard* d) -> Test* { return new WaveChannelTest(d); }};

}  // namespace

// The catalog flag is ignored: a card's catalog element gets the same category and tests as an
// identified one.
void SoundCard::DoID(XmlObject& element, bool) {
    setMultimedia(element);
    for (CardTest make : cardTests) AddTestWithXml(make(this), element);
}

// Builds the tests in table order until one has the name; each that does not match is destroyed at
// once. The caller owns the result.
std::unique_ptr<Test> SoundCard::NewTest(const std::string& name) {
    for (CardTest make : cardTests) {
        std::unique_ptr<Test> test(make(this));
        if (test->GetName() == name) return test;
    }
    return nullptr;
}

// The note belongs to the loopback tests and not to one card, so no card is needed to ask.
bool SoundCard::SetUpLeftByKilledRun() { return LoopbackTest::SetUpNoted(); }

void SoundCard::PutBackSetUpLeftByKilledRun() { LoopbackTest::PutBackNotedSetUp(*this); }

SoundCard& SoundCardOf(const Test& test) {
    // A run from the state file has not identified the machine in this process: its mixer and wave
    // devices come with it.
    vm::installMachineHardware();
    SoundCard* card = test.GetDeviceAs<SoundCard>();
    // The error carries the device's name, or an empty one when the test has no device at all.
    if (!card)
        throw ZunError(getLocalizedString("Not a sound card"),
                       test.GetDevice() ? test.GetDevice()->GetName() : std::string(), "");
    return *card;
}

void WaveInputDevice::Assign(const Persistent& other) { assignSameClass(this, other); }

// A catalog element skips the category and texts and keeps the caption it came with, but the tests
// are attached either way.
void WaveInputDevice::DoID(XmlObject& element, bool catalogOnly) {
    if (!catalogOnly) {
        setMultimedia(element);
        element.setStringAttribute("caption", getLocalizedString("Waveform recorder"));
        element.setStringAttribute("description", getLocalizedString("Tests waveform recorder"));
    }
    attach<WaveInputDevice>(this, element,
                            {[](WaveInputDevice* d) -> Test* { return new HarmonicDistortionTest(d); },
                             [](WaveInputDevice* d) -> Test* { return new FrequencyResponseTest(d); },
                             [](WaveInputDevice* d) -> Test* { return new VolumeLoopbackToMicTest(d); },
                             [](WaveInputDevice* d) -> Test* { return new InternalLoopbackToLineTest(d); },
                             [](WaveInputDevice* d) -> Test* { return new MicNoiseTest(d); }});
}

void WaveOutputDevice::Assign(const Persistent& other) { assignSameClass(this, other); }

void WaveOutputDevice::DoID(XmlObject& element, bool catalogOnly) {
    if (!catalogOnly) {
        setMultimedia(element);
        element.setStringAttribute("caption", getLocalizedString("Waveform player"));
        element.setStringAttribute("description", getLocalizedString("Tests waveform player"));
    }
    attach<WaveOutputDevice>(this, element,
                             {[](WaveOutputDevice* d) -> Test* { return new HeadphoneMuteLineTest(d); },
                              [](WaveOutputDevice* d) -> Test* { return new FidelityCrosstalkTest(d); },
                              [](WaveOutputDevice* d) -> Test* { return new LineMuteSpeakerTest(d); },
                              [](WaveOutputDevice* d) -> Test* { return new WaveChannelTest(d); }});
}
