// The sound card's access layer: volumes, mutes and the recording source through a fresh AudioMixer
// each time, play and record through the card's back ends, the samples of a wave file.
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/audio/sound_card.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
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

// This host's cards are listed, never played or recorded: a run says so rather than blame the file.
bool hostCard() { return platform::soundCards().host; }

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

namespace {

// Where the saved levels wait to be restored. Every card's tests drive the one mixer, so the record is
// the mixer's: a run on any card puts back what a killed run on another card left.
std::string levelsFile() { return platform::joinPath(platform::currentWriteDirectory(), "soundbench.levels"); }

// A card's own record, as earlier builds kept it: none for a name that is no plain word.
std::string cardLevelsFile(const std::string& card) {
    for (char c : card)
        if (!std::isalnum(static_cast<unsigned char>(c))) return "";
    return card.empty() ? "" : platform::joinPath(platform::currentWriteDirectory(), "soundbench." + card + ".levels");
}

// A line as SaveOutputLevels writes it: an output kind, its levels in hex ("-" when they could not be
// read) and its mute. Anything else (a damaged or cut line, a kind that names no output line, which the
// mixer would take for the master) is passed over, and the lines after it still count.
bool keptLine(const std::string& text, SoundCard::SavedLine& line) {
    // Widths bound every number, so none overflows: the kinds are one digit, the mutes at most "-1".
    int kind = -1, muted = 0, used = 0;
    char hex[9] = {};
    const bool unread = std::sscanf(text.c_str(), "%1d - %2d%n", &kind, &muted, &used) == 2 &&
                        static_cast<std::size_t>(used) == text.size();
    if (!unread && (std::sscanf(text.c_str(), "%1d %8[0-9a-f] %2d%n", &kind, hex, &muted, &used) != 3 ||
                    static_cast<std::size_t>(used) != text.size()))
        return false;
    if (kind < 0 || kind >= 5 || muted < -1 || muted > 1) return false;
    line = {kind, unread ? 0 : static_cast<std::uint32_t>(std::strtoul(hex, nullptr, 16)), muted, !unread};
    return true;
}

void putBack(const SoundCard::Levels& lines) {
    AudioMixer mixer;
    for (const SoundCard::SavedLine& line : lines) {
        if (line.levelsRead) mixer.SetVolume(outputCode(line.kind), line.levels >> 16, line.levels & 0xFFFF);
        if (line.muted >= 0) mixer.SetMute(outputCode(line.kind), line.muted != 0);
    }
}

// Puts back the mixer's kept record, then the card's: a card's own record can only be older than the
// mixer's, so it holds the levels found first.
void putBackKept(const std::string& file, const std::string& cardFile) {
    for (const std::string& kept : {file, cardFile}) {
        std::string left;
        if (kept.empty() || !platform::readFile(kept, left, platform::ownFileReadLimits())) continue;
        SoundCard::Levels before;
        std::istringstream in(left);
        for (std::string text; std::getline(in, text);) {
            SoundCard::SavedLine line;
            if (keptLine(text, line)) before.push_back(line);
        }
        debugPrint("putting back the levels a killed run left in %s: %zu lines\n", kept.c_str(), before.size());
        putBack(before);
    }
}

}  // namespace

bool SoundCard::LevelsLeftByKilledRun() {
    const std::string cardFile = cardLevelsFile(GetName());
    return platform::fileExists(levelsFile()) || (!cardFile.empty() && platform::fileExists(cardFile));
}

void SoundCard::PutBackLevelsLeftByKilledRun() {
    const std::string file = levelsFile(), cardFile = cardLevelsFile(GetName());
    putBackKept(file, cardFile);
    for (const std::string& kept : {file, cardFile})
        if (!kept.empty() && platform::fileExists(kept)) platform::removeFile(kept);
}

SoundCard::Levels SoundCard::SaveOutputLevels(const std::vector<int>& kinds) {
    const std::string file = levelsFile(), cardFile = cardLevelsFile(GetName());
    PutBackSetUpLeftByKilledRun();
    putBackKept(file, cardFile);
    Levels levels;
    std::string record;
    AudioMixer mixer;
    for (int kind : kinds) {
        std::uint32_t l = 0, r = 0;
        const bool read = mixer.GetVolume(outputCode(kind), l, r) == 0;
        bool muted = false;
        const int mute = mixer.GetMute(outputCode(kind), muted) == 0 ? (muted ? 1 : 0) : -1;
        levels.push_back({kind, read ? (l & 0xFFFF) << 16 | (r & 0xFFFF) : 0, mute, read});
        record += read ? formatString("%d %x %d\n", kind, levels.back().levels, mute) : formatString("%d - %d\n", kind, mute);
    }
    if (!platform::writeFileAtomic(file, record))
        debugPrint("the levels of %s could not be kept in %s\n", GetName().c_str(), file.c_str());
    else if (!cardFile.empty() && platform::fileExists(cardFile))
        platform::removeFile(cardFile);
    return levels;
}

void SoundCard::RestoreOutputLevels(const Levels& levels) {
    putBack(levels);
    platform::removeFile(levelsFile());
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
    if (hostCard())
        throw ZunError(getLocalizedString("Open failed"),
                       formatString("%s: this host's sound card is not played", file.c_str()), "");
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
    if (hostCard())
        throw ZunError(getLocalizedString("Record failed"),
                       formatString("%s: this host's sound card is not recorded", file.c_str()), "");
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
