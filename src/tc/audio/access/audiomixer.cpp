/*
 * Maps numeric line codes to the volume, mute and record-source controls of the audio mixers.
 * Construction finds one speaker and one recording destination and sorts their source lines into
 * two tables by name, with -1 where no line was found. Later calls first pick the mixer for the
 * code's side, which stays in `current_`, then look up the code's line, then that line's control,
 * and read or write it through the platform layer. The control lookups read `current_`, so they
 * depend on the side having been selected first.
 */
#include "tc/audio/access/audiomixer.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <vector>

#include "common/text/debugoutput.h"
#include "platform/multimedia/sound_mixer.h"
#include "vm/multimedia/mciwave.h"

namespace mx = platform::mixer;

namespace {

// Upper-cases byte by byte so the name tests can use capitals only. The cast to unsigned char is
// needed because `toupper` is undefined for negative values, which a plain char above 0x7F may be.
std::string upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// Case-sensitive: the scans pass upper-cased names, while `SelectRecordSource` compares the list
// texts as they come.
bool has(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The first destination of the component type in each mixer whose capabilities read; the last mixer
// that has one wins.
void findDestination(std::uint32_t type, std::uint32_t& mixer, std::uint32_t& destination) {
    const std::uint32_t count = platform::mixerDeviceCount();
    for (std::uint32_t m = 0; m < count; ++m) {
        std::string name;
        std::uint32_t destinations = 0;
        // A mixer whose capabilities cannot be read is skipped, not taken as the end of the list.
        if (platform::mixerCapabilities(m, name, destinations) != mx::noError) continue;
        for (std::uint32_t d = 0; d < destinations; ++d) {
            platform::MixerLine line;
            if (platform::mixerLineOfDestination(m, d, line) != mx::noError || line.componentType != type) continue;
            mixer = m;
            destination = d;
            // Leaves the inner loop only, so a later mixer can still overwrite the pair. With no
            // match anywhere, both outputs keep the values the caller passed in.
            break;
        }
    }
}

// The line id of a destination, or `fallback` when the query fails; the constructor passes 0 for
// speakers and 1 for recording.
std::int64_t destinationLine(std::uint32_t mixer, std::uint32_t destination, std::int64_t fallback) {
    platform::MixerLine line;
    return platform::mixerLineOfDestination(mixer, destination, line) == mx::noError ? line.lineId : fallback;
}

// The destination's sources from the last index down, until a query fails; `classify` keeps each.
template <class Classify>
void scanSources(std::uint32_t mixer, std::uint32_t destination, std::int64_t lineId, Classify classify) {
    platform::MixerLine dest;
    const std::uint32_t connections =
        platform::mixerLineById(mixer, static_cast<std::uint32_t>(lineId), dest) == mx::noError ? dest.connections : 0;
    // Counts down without the unsigned index wrapping: 3 connections visit 2, 1, 0, and 0
    // connections visit none. Since the callers' tables are overwritten on each match, the lowest
    // index wins when two sources are of the same kind.
    for (std::uint32_t i = connections; i-- > 0;) {
        platform::MixerLine source;
        // One failed query ends the scan, so sources with lower indices stay unclassified.
        if (platform::mixerLineOfSource(mixer, destination, i, source) != mx::noError) break;
        classify(upper(source.name), source);
    }
}

}  // namespace

// The tables are set to -1 before anything can return, so a machine without a usable first mixer
// still has defined entries. On each side the order matters: the destination gives the line id,
// and the scan reads mixer, destination and line from the members.
AudioMixer::AudioMixer() {
    std::fill(std::begin(speaker_), std::end(speaker_), -1);
    std::fill(std::begin(recording_), std::end(recording_), -1);
    std::string name;
    std::uint32_t destinations = 0;
    if (platform::mixerDeviceCount() == 0 || platform::mixerCapabilities(0, name, destinations) != mx::noError ||
        destinations == 0)
        return;
    findDestination(mx::dstSpeakers, speakersMixer_, speakersDestination_);
    speakersLine_ = destinationLine(speakersMixer_, speakersDestination_, 0);
    ScanSpeakers();
    findDestination(mx::dstWaveIn, recordingMixer_, recordingDestination_);
    recordingLine_ = destinationLine(recordingMixer_, recordingDestination_, 1);
    ScanRecording();
}

// Sorts speaker sources by the first matching name fragment, so the order of the tests decides
// names that hold several. "PC MIC" becomes the microphone, not the PC speaker, because MIC is
// tested earlier.
void AudioMixer::ScanSpeakers() {
    scanSources(speakersMixer_, speakersDestination_, speakersLine_,
                [this](const std::string& n, const platform::MixerLine& s) {
                    int kind = -1;
                    if (has(n, "LINE")) kind = spkLine;
                    else if (has(n, "WAVE") && !has(n, "SYNTH")) kind = spkWave;
                    else if (has(n, "CD")) kind = spkCd;
                    else if (has(n, "AUX")) kind = spkAux;
                    else if (has(n, "MIC")) kind = spkMic;
                    else if (has(n, "MIDI") || has(n, "SYNTH") || s.componentType == mx::srcSynthesizer) kind = spkMidi;
                    else if (has(n, "PC")) kind = spkPcSpeaker;
                    else if (has(n, "VIDEO")) kind = spkVideo;
                    if (kind >= 0) speaker_[kind] = s.lineId;
                });
}

// Same first-match scheme as for the speakers, but by name alone, and WAVE wins here even when
// SYNTH is also present.
void AudioMixer::ScanRecording() {
    scanSources(recordingMixer_, recordingDestination_, recordingLine_,
                [this](const std::string& n, const platform::MixerLine& s) {
                    int kind = -1;
                    if (has(n, "LINE")) {
                        // The exclusion sits inside the LINE branch, so "PHONE LINE" is dropped
                        // altogether and does not fall through to the later tests. The two CD
                        // names below are treated the same way.
                        if (n != "PHONE LINE") kind = recLine;
                    } else if (has(n, "CD")) {
                        if (n != "DOCK CD" && n != "CD DIGITAL") kind = recCd;
                    } else if (has(n, "MIC")) {
                        kind = recMic;
                    } else if (has(n, "WAVE")) {
                        kind = recWave;
                    } else if (has(n, "AUX")) {
                        kind = recAux;
                    } else if (has(n, "MIDI") || has(n, "SYNTH")) {
                        kind = recMidi;
                    } else if (has(n, "VIDEO")) {
                        kind = recVideo;
                    }
                    if (kind >= 0) recording_[kind] = s.lineId;
                });
}

// Codes not listed, including unknown ones, count as the speaker side.
bool AudioMixer::RecordingSide(int code) {
    switch (code) {
        case 2: case 4: case 6: case 8: case 10: case 12: case 13: case 15:
            return true;
        default:
            return false;
    }
}

// -1 means either that the scan found no such source or that the code has no entry here.
std::int64_t AudioMixer::LineOf(int code) const {
    switch (code) {
        case 0: return speakersLine_;
        case 1: return speaker_[spkWave];
        case 3: return speaker_[spkMidi];
        case 5: return speaker_[spkCd];
        case 6: return recording_[recCd];
        case 8: return recording_[recLine];
        case 9: return speaker_[spkLine];
        case 10: return recording_[recMic];
        case 13: return recording_[recAux];
        default: return -1;
    }
}

// Must run before the control id lookups below, which use whichever mixer was selected last.
void AudioMixer::SelectSide(int code) { current_ = RecordingSide(code) ? recordingMixer_ : speakersMixer_; }

std::int64_t AudioMixer::GetControlId(std::int64_t line, std::uint32_t type) const {
    return vm::mixerControlId(current_, line, type);
}

std::int64_t AudioMixer::GetVolumeControlId(std::int64_t line) const { return vm::mixerVolumeControlId(current_, line); }

std::int64_t AudioMixer::GetMuteControlId(std::int64_t line) const { return vm::mixerMuteControlId(current_, line); }

// Sets the code's own volume, then gives the same levels to each source of the wave-in destination
// on the selected mixer, whichever side the code is on. The result returned at the end is that of
// the first write; failures on single sources are only printed.
std::uint32_t AudioMixer::SetVolume(int code, std::uint32_t left, std::uint32_t right) {
    SelectSide(code);
    const std::int64_t control = GetVolumeControlId(LineOf(code));
    const std::uint32_t result =
        platform::mixerSetValues(current_, static_cast<std::uint32_t>(control), 2, 0, {left, right});
    // Every recording source takes the same levels.
    std::uint32_t handle = 0;
    if (platform::mixerOpen(current_, handle) != mx::noError) {
        debugPrint("Unable to open mixer\n");
        return 0;
    }
    platform::MixerLine waveIn;
    if (platform::mixerLineByComponentType(current_, mx::dstWaveIn, waveIn) != mx::noError) {
        debugPrint("Unable to get info for line-in\n");
        platform::mixerClose(handle);
        return 0;
    }
    for (std::uint32_t i = 0; i < waveIn.connections; ++i) {
        platform::MixerLine source;
        if (platform::mixerLineOfSource(current_, waveIn.destination, i, source) != mx::noError) continue;
        platform::MixerControl volume;
        if (platform::mixerControlOfType(current_, source.lineId, mx::controlVolume, volume) != mx::noError) {
            debugPrint("Unable to set the line-in volume level\n");
            continue;
        }
        // The present levels are read first so that channels beyond the second keep theirs: {10,
        // 20, 30, 40} with left 5 and right 6 becomes {5, 6, 30, 40}. A mono source takes the left
        // level alone.
        std::vector<std::uint32_t> values;
        if (platform::mixerGetValues(current_, volume.controlId, source.channels, 0, values) != mx::noError) {
            debugPrint("Unable to get the volume level of line-in\n");
            continue;
        }
        if (!values.empty()) values[0] = left;
        if (source.channels > 1 && values.size() > 1) values[1] = right;
        if (platform::mixerSetValues(current_, volume.controlId, source.channels, 0, values) != mx::noError)
            debugPrint("Unable to set the volume of the line-in\n");
    }
    platform::mixerClose(handle);
    return result;
}

// `left` and `right` are written only when the read succeeds and yields two values; otherwise they
// keep what the caller had in them.
std::uint32_t AudioMixer::GetVolume(int code, std::uint32_t& left, std::uint32_t& right) {
    SelectSide(code);
    std::vector<std::uint32_t> values;
    const std::uint32_t result = platform::mixerGetValues(
        current_, static_cast<std::uint32_t>(GetVolumeControlId(LineOf(code))), 2, 0, values);
    if (result == mx::noError && values.size() >= 2) {
        left = values[0];
        right = values[1];
    }
    return result;
}

std::uint32_t AudioMixer::SetMute(int code, bool mute) {
    SelectSide(code);
    return platform::mixerSetValues(current_, static_cast<std::uint32_t>(GetMuteControlId(LineOf(code))), 1, 0,
                                    {mute ? 1u : 0u});
}

// Finds the wave-in line's list control, matches its item texts against the code's fragments and
// writes `value` to the matching items. Returns 0 on every path; failures show only in the debug
// output.
std::uint32_t AudioMixer::SelectRecordSource(int code, std::uint32_t value) {
    SelectSide(code);
    // The line's name fragments, with the Japanese code page's forms of microphone and line.
    std::vector<std::string> fragments;
    if (code == 10) fragments = {"Mic", "\x83\x7D\x83\x43\x83\x4E", "\xCF\xB2\xB8"};
    else if (code == 8) fragments = {"Lin", "\x83\x89\x83\x43\x83\x93", "\xD7\xB2\xDD"};
    else if (code == 6) fragments = {"CD"};
    else if (code == 2 || code == 12) fragments = {"Wav"};
    else fragments = {"Aux"};
    std::uint32_t handle = 0;
    if (platform::mixerOpen(current_, handle) != mx::noError) {
        debugPrint("Unable to open mixer\n");
        return 0;
    }
    // Closes the mixer on each of the returns that follow.
    struct Close {
        std::uint32_t handle;
        ~Close() { platform::mixerClose(handle); }
    } close{handle};
    platform::MixerLine waveIn;
    if (platform::mixerLineByComponentType(current_, mx::dstWaveIn, waveIn) != mx::noError) {
        debugPrint("Unable to get info for line-in\n");
        return 0;
    }
    std::vector<platform::MixerControl> controls;
    if (platform::mixerLineControls(current_, waveIn.lineId, controls) != mx::noError) {
        debugPrint("Unable to find a list control for line-in\n");
        return 0;
    }
    // At most ten controls are looked at.
    if (controls.size() > 10) controls.resize(10);
    // The first list-class control is taken, whatever its exact type.
    auto list = std::find_if(controls.begin(), controls.end(),
                             [](const platform::MixerControl& c) { return (c.type & mx::classMask) == mx::classList; });
    if (list == controls.end()) {
        debugPrint("Unable to select line-in as a record source\n");
        return 0;
    }
    // In a single-choice list the other items must be cleared when one is set; in other lists they
    // keep their values.
    const bool single = list->type == mx::controlMux || list->type == mx::controlSingleSelect;
    // A uniform control holds one value per item for all channels.
    const std::uint32_t channels = list->flags & mx::controlUniform ? 1 : waveIn.channels;
    // A control without the multiple flag counts as having no items, so the loop below changes
    // nothing and the values go back as read.
    const std::uint32_t items = list->flags & mx::controlMultiple ? list->multipleItems : 0;
    std::vector<std::string> texts;
    if (platform::mixerGetListTexts(current_, list->controlId, channels, items, texts) != mx::noError) {
        debugPrint("Unable to get description of line\n");
        return 0;
    }
    std::vector<std::uint32_t> values;
    if (platform::mixerGetValues(current_, list->controlId, channels, items, values) != mx::noError) {
        debugPrint("Unable to get value for line-in\n");
        return 0;
    }
    for (std::uint32_t i = 0; i < items && i < texts.size(); i += channels) {
        const std::string& text = texts[i];
        // "Phone" keeps "Phone Line" from matching "Lin". The match is case-sensitive, so
        // "Microphone" still passes for code 10.
        const bool ours = !has(text, "Phone") && std::any_of(fragments.begin(), fragments.end(),
                                                              [&](const std::string& f) { return has(text, f.c_str()); });
        for (std::uint32_t c = i; c < i + channels && c < values.size(); ++c) {
            // With one channel, a single-choice list of "CD", "Mic", "Line", code 10 and value 1,
            // the values become {0, 1, 0}.
            if (ours) values[c] = value;
            else if (single) values[c] = 0;
        }
    }
    if (platform::mixerSetValues(current_, list->controlId, channels, items, values) != mx::noError)
        debugPrint("Unable to set new value for line-in\n");
    return 0;
}
