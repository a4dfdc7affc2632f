#include "tc/audio/component/audiotestcomponent.h"

#include <cstring>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/process/devicehold.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/audio/host/host_sound.h"
#include "platform/audio/sound_card.h"
#include "tc/audio/component/audiodevices.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/machinehardware.h"

ZUN_REGISTER_PERSISTENT(AudioTestComponent);
ZUN_DEFINE_TEST_COMPONENT(AudioTestComponent)

void AudioTestComponent::Assign(const Persistent& other) { assignSameClass(this, other); }

void AudioTestComponent::Initialize() {
    // On this host's description the cards' mixers are read through the system's sound library.
    platform::useHostSoundLibrary();
    platform::sim::registerDirectSound();
    loadMessageCatalog("sdl");
    loadMessageCatalog("soundbench");
}

std::string AudioTestComponent::Catalog() {
    XmlObject result;
    result.setName("catResult");
    SystemSpeaker speaker("intspk");
    speaker.SetCaption(getLocalizedString("Internal speaker"));
    result.addChild(XmlObject(speaker.Discover(true)));
    SoundCard card("Audio1");
    card.SetCaption(getLocalizedString("Audio device"));
    result.addChild(XmlObject(card.Discover(true)));
    return result.toString();
}

std::string AudioTestComponent::ID() {
    DeleteDevices();
    vm::installMachineHardware();
    // This host's sound lists its cards alone: its speaker's ports are never reached.
    const platform::SoundCardDescription described = platform::soundCards();
    if (!described.host || described.speaker) {
        auto* speaker = new SystemSpeaker("intspk");
        speaker->SetCaption(getLocalizedString("Internal speaker"));
        AddDevice(speaker);
        // A tone that a host killed mid-tone left sounding stops here too, unless a live run holds the
        // speaker (its own tone).
        DeviceHold hold;
        if (SystemSpeaker::ToneNoted() && hold.TakeIfFree(DeviceUnits(speaker)))
            speaker->SilenceToneLeftByKilledRun();
    }
    const std::uint32_t cards = platform::waveOutGetNumDevs();
    // Levels and a loopback set-up a host killed in a card's run left are put back too, unless a live
    // run holds the mixer.
    DeviceHold mixer;
    bool mixerHeld = false;
    for (std::uint32_t i = 0; i < cards; ++i) {
        platform::WaveOutCaps caps{};
        // A failed query leaves the product name empty; the card is still there.
        platform::waveOutGetDevCaps(i, &caps, sizeof caps);
        auto* card = new SoundCard(formatString("Audio%d", static_cast<int>(i) + 1));
        card->SetCaption(getLocalizedString("Audio device") + formatString(" %d", static_cast<int>(i) + 1));
        card->SetDescription(std::string(caps.productName, strnlen(caps.productName, sizeof caps.productName)));
        debugPrint("adding AUDIO device %s\n", card->GetName().c_str());
        AddDevice(card);
        if (card->LevelsLeftByKilledRun() || SoundCard::SetUpLeftByKilledRun()) {
            mixerHeld = mixerHeld || mixer.TakeIfFree(DeviceUnits(card));
            if (mixerHeld) {
                // The set-up first: the levels are what the mixer held before either run.
                card->PutBackSetUpLeftByKilledRun();
                card->PutBackLevelsLeftByKilledRun();
            }
        }
    }
    XmlObject result;
    result.setName("idResult");
    for (Device* device : DeviceList()) result.addChild(XmlObject(device->Discover(false)));
    // An analog path whose description does not read is named, not just absent.
    addDamagedDescriptionErrors(result, described.descriptionErrors);
    return result.toString();
}

std::vector<std::string> AudioTestComponent::DeviceUnits(Device* device) {
    if (dynamic_cast<SystemSpeaker*>(device)) return NamedUnits(device);
    return {platform::soundDevicesUnit};
}

bool AudioTestComponent::AcceptsDeviceName(const std::string& name, bool factory) {
    static const char* const fragments[] = {
        "SB Live! Wave Device", "Sound System", "Sound Blaster", "Synthesis",   "SoundMAX",      "WDM",
        "CS",                   "SB16 Wave",    "Creative OPL3", "Maestro",     "Yamaha",        "ESS ",
        "Wave Out",             "XpressAudio",  "Wave In",       "Music Synth", "MagicMedia",    "NeoMagic",
        "Sonic Impact",         "SB AudioPCI",  "Monster Sound", "SW Synth",    "DS-XG",         "C-Media",
        "ESFM",                 "Intel",        "NVIDIA",        "SB PCI512",   "Emu10Kx",       "SB Audigy",
        "VIA Audio",            "Conexant",
    };
    if (!factory) return true;
    for (const char* fragment : fragments)
        if (name.find(fragment) != std::string::npos) return true;
    return false;
}

bool AudioTestComponent::AcceptsDeviceName(const std::string& name) { return AcceptsDeviceName(name, dvmIsFactory() != 0); }
