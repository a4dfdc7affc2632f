// The sound card's access layer: volumes, mutes and the recording source through a fresh AudioMixer
// each time, play and record through the card's back ends, the samples of a wave file.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/multimedia/multimedia.h"
#include "tc/audio/access/audiomixer.h"
#include "tc/audio/access/dsoundwave.h"
#include "tc/audio/access/wavedevices.h"
#include "tc/audio/component/audiodevices.h"

namespace {

// The mixer's line codes of the output and input kinds.
int outputCode(int kind) {
    static const int codes[] = {0, 1, 3, 5, 9};
    return kind >= 0 && kind < 5 ? codes[kind] : 0;
}

int inputCode(int kind) {
    static const int codes[] = {10, 8, 6, 13};
    return kind >= 0 && kind < 4 ? codes[kind] : 10;
}

// Left level in the high half, right in the low, as the debug lines show it.
unsigned combined(std::uint16_t left, std::uint16_t right) { return static_cast<unsigned>(left) << 16 | right; }

}  // namespace

int SoundCard::StepPercent(int step) {
    switch (step) {
        case 0: return 0;
        case 1: return 30;
        case 3: return 70;
        case 4: return 90;
        default: return 50;
    }
}

std::uint16_t SoundCard::GetOutputVolume(int kind) {
    AudioMixer mixer;
    std::uint32_t left = 0, right = 0;
    mixer.GetVolume(outputCode(kind), left, right);
    const auto l = static_cast<std::uint8_t>(left / 655), r = static_cast<std::uint8_t>(right / 655);
    debugPrint("GetOutputVolume(%d) l=%X r=%X ls=%u rs=%u\n", kind, left, right, l, r);
    return static_cast<std::uint16_t>(l | r << 8);
}

void SoundCard::SetOutputVolume(int kind, std::uint16_t left, std::uint16_t right) {
    const std::uint16_t l = Level(left), r = Level(right);
    AudioMixer().SetVolume(outputCode(kind), l, r);
    debugPrint("SetOutputVolume(%d) stereo ended up setting 0x%X - l=%X r=%X ls=%X rs=%X\n", kind, combined(l, r), left,
               right, l, r);
}

void SoundCard::SetOutputVolume(int kind, std::uint16_t percent) {
    const std::uint16_t level = Level(percent);
    AudioMixer().SetVolume(outputCode(kind), level, level);
    debugPrint("SetOutputVolume(%d) both ended up setting 0x%X\n", kind, combined(level, level));
}

void SoundCard::SetOutputVolumeStep(int kind, int step) {
    SetOutputVolume(kind, static_cast<std::uint16_t>(StepPercent(step)));
}

void SoundCard::SetInputVolume(int kind, std::uint16_t percent) {
    const std::uint16_t level = Level(percent);
    AudioMixer().SetVolume(inputCode(kind), level, level);
    debugPrint("SetInputVolume(%d) both ended up setting 0x%X\n", kind, combined(level, level));
}

void SoundCard::SetInputVolumeStep(int kind, int step) {
    SetInputVolume(kind, static_cast<std::uint16_t>(StepPercent(step)));
}

std::uint32_t SoundCard::SetOutputMute(int kind, bool mute) { return AudioMixer().SetMute(outputCode(kind), mute); }

std::uint32_t SoundCard::SetInputMute(int kind, bool mute) { return AudioMixer().SetMute(inputCode(kind), mute); }

void SoundCard::SetInputLine(int kind) {
    AudioMixer().SelectRecordSource(inputCode(kind), 1);
    debugPrint("SetInputLine(%d) selected\n", kind);
}

void SoundCard::OpenWaveDevices() {
    fileOpen = false;
    if (play) return;
    delete record;
    if (useDirectSound) {
        play = new DSoundPlay;
        record = new DSoundRec;
    } else {
        play = new MCIWaveDevicePlay;
        record = new MCIWaveDeviceRec;
    }
}

void SoundCard::CloseWaveDevices() {
    fileOpen = false;
    if (play) {
        play->Close();
        delete play;
        play = nullptr;
    }
    if (record) {
        record->Close();
        delete record;
        record = nullptr;
    }
}

void SoundCard::PlayWaveFile(const std::string& file, bool wait) {
    if (!play) throw ZunError(getLocalizedString("Open failed"), formatString("Couldn't open wav file: %s", file.c_str()), "");
    if (fileOpen) {
        play->Rewind();
        play->Close();
    }
    if (play->Open(0, file.c_str()) != 0)
        throw ZunError(getLocalizedString("Open failed"), formatString("Couldn't open wav file: %s", file.c_str()), "");
    fileOpen = true;
    if ((wait ? play->PlayAndWait() : play->Play()) != 0)
        throw ZunError(getLocalizedString("Unable to play wave file"), "", "");
}

void SoundCard::RecordWaveFile(const std::string& file, std::uint32_t milliseconds, bool stereo) {
    if (!record || record->Open(stereo ? 32 : 16) != 0)
        throw ZunError(getLocalizedString("Record failed"), "Could not open wave recording device or format", "");
    const std::uint32_t result = record->Record(milliseconds, file.c_str());
    record->Close();
    if (result != 0) throw ZunError(getLocalizedString("Record failed"), "Record failed", "");
}

bool SoundCard::ReadWaveData(const std::string& file, std::uint8_t** samples, std::uint32_t* size) {
    std::vector<std::uint8_t> read;
    if (!samples || !size || !vm::readWaveSamples(platform::multimediaReadPath(file), read)) return false;
    *size = static_cast<std::uint32_t>(read.size());
    std::free(*samples);
    *samples = static_cast<std::uint8_t*>(std::malloc(read.size()));
    if (!*samples) return false;
    std::memcpy(*samples, read.data(), read.size());
    return true;
}

void SoundCard::MidiPlay(const std::string&, int) {
    throw ZunError(getLocalizedString("Function not implemented"), "Soundcard::MidiPlay", "");
}
