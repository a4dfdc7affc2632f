/*
 * Checks AudioMixer against simulated mixers described in XML rather than against real sound
 * hardware. Fixtures put a description into the platform's mixer list, an AudioMixer is then built
 * over it, and the results are read back through the platform calls, so a wrong line or control
 * number inside the class cannot hide behind its own getters. That list is shared by the whole
 * process, so the fixture must be built before the mixer and must outlive it. The tests go from
 * finding lines by name, through volume, mute and list writes, to oversized mixers and settings
 * kept between objects.
 */
#include "tc/storage/removable/audiomixer.h"

#include <gtest/gtest.h>

#include <string>

#include "platform/multimedia/sound_mixer.h"
#include "testsupport.h"
#include "vm/hardware/machine.h"
#include "vm/osi/oswmi.h"

namespace {

using storageio::AudioMixer;
namespace mx = platform::mixer;

// A board's mixer: the master output with its sources (no list), the recording control with a MUX.
const char* const boardSound = R"(<sound><mixer name="Onboard Audio">
  <destination name="Master Volume" type="speakers">
    <source name="PC Speaker" type="pcspeaker" channels="1"/>
    <source name="Wave" type="waveout"/>
    <source name="SW Synth" type="synthesizer"/>
    <source name="CD Player" type="compactdisc"/>
    <source name="Line Volume" type="line"/>
    <source name="Microphone" type="microphone" channels="1"/>
    <source name="Aux" type="auxiliary"/>
    <source name="Video" type="analog"/>
    <source name="Phone" type="telephone"/>
  </destination>
  <destination name="Recording Control" type="wavein" list="mux">
    <source name="CD Player" type="compactdisc"/>
    <source name="Line In" type="line"/>
    <source name="Microphone" type="microphone" channels="1"/>
    <source name="Aux" type="auxiliary"/>
    <source name="Stereo Mix" type="waveout"/>
  </destination>
</mixer></sound>)";

// The machine's mixers as the description gives them, their settings in a fresh write directory.
struct Mixers {
    testsupport::TempWriteDir write;
    testsupport::TempDir dir{"mixer"};
    // The devices are put in place by this constructor, so a test declares its Mixers ahead of its
    // AudioMixer. Built the other way round, the mixer would look for its lines in an empty list.
    explicit Mixers(const std::string& sound) {
        testsupport::writeTextFile(dir.file("machine.xml"), "<machine>" + sound + "</machine>");
        platform::setMixerDevices(vm::describedMixers(vm::MachineDescription(dir.path)));
    }
    // Emptying the process-wide list keeps one test's devices from being seen by the next.
    ~Mixers() { platform::setMixerDevices({}); }
};

// Changes the first match only. If the text is missing, find gives npos and replace throws
// std::out_of_range, so an edit to boardSound that breaks a pattern fails the test instead of
// running it on the unchanged board.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    text.replace(text.find(from), from.size(), to);
    return text;
}

// The list control's item values of a destination.
std::vector<std::uint32_t> listValues(std::uint32_t destination) {
    // Goes from destination to line, from line to controls, and takes the first control whose
    // class bits say list, so MUX and MIXER lists are both found.
    platform::MixerLine line;
    platform::mixerLineOfDestination(0, destination, line);
    std::vector<platform::MixerControl> controls;
    platform::mixerLineControls(0, line.lineId, controls);
    for (const platform::MixerControl& c : controls)
        if ((c.type & mx::classMask) == mx::classList) {
            std::vector<std::uint32_t> values;
            // One channel with multipleItems values gives one number for a list item, in the order
            // of the sources.
            platform::mixerGetValues(0, c.controlId, 1, c.multipleItems, values);
            return values;
        }
    // A destination without a list gives an empty vector, which differs from a list with nothing
    // selected.
    return {};
}

// Packs the volume as SetLineVolume takes it, the first channel in the high half. A mono line has
// its one value put in both halves, so 0x1234 comes back as 0x12341234. 0xDEAD marks a volume
// control that is absent or cannot be read.
std::uint32_t volumeOfSource(std::uint32_t destination, std::uint32_t source) {
    platform::MixerLine line;
    platform::mixerLineOfSource(0, destination, source, line);
    platform::MixerControl volume;
    if (platform::mixerControlOfType(0, line.lineId, mx::controlVolume, volume) != mx::noError) return 0xDEAD;
    std::vector<std::uint32_t> values;
    if (platform::mixerGetValues(0, volume.controlId, line.channels, 0, values) != mx::noError) return 0xDEAD;
    return values.size() == 2 ? values[0] << 16 | values[1] : values[0] << 16 | values[0];
}

TEST(AudioMixer, WhetherAMixerIsThere) {
    const struct {
        const char* sound;
        bool available;
    } cases[] = {
        {"", false},
        {"<sound><mixer destinations='0'/></sound>", false},
        {"<sound><mixer/></sound>", true},
        {boardSound, true},
    };
    // A mixer counts as present only with a destination: destinations='0' is refused, while a bare
    // mixer element is accepted. IsAvailable looks again after the constructor has done so and
    // must come to the same answer.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.sound);
        Mixers mixers(c.sound);
        AudioMixer mixer;
        EXPECT_EQ(mixer.Available(), c.available);
        EXPECT_EQ(mixer.IsAvailable(), c.available);
    }
}

TEST(AudioMixer, FindsThePlaybackSourcesAndListsByName) {
    Mixers mixers(boardSound);
    AudioMixer mixer;
    ASSERT_TRUE(mixer.Available());
    EXPECT_EQ(mixer.Destinations(), 2u);
    EXPECT_EQ(mixer.GetPlaybackSourceCount(), 9u);
    EXPECT_EQ(mixer.GetRecordingSourceCount(), 5u);
    const struct {
        AudioMixer::Source source;
        std::uint8_t index;
    } expected[] = {{AudioMixer::PcSpeaker, 0}, {AudioMixer::Wave, 1}, {AudioMixer::Midi, 2}, {AudioMixer::Cd, 3},
                    {AudioMixer::Line, 4},      {AudioMixer::Mic, 5},  {AudioMixer::Aux, 6},  {AudioMixer::Video, 7}};
    // The ninth source, the telephone, has no entry because no Source value stands for it. It
    // still counts in the nine playback sources.
    for (const auto& e : expected) {
        SCOPED_TRACE(e.source);
        EXPECT_EQ(mixer.SourceIndex(true, e.source), e.index);
        EXPECT_NE(mixer.SourceLine(true, e.source), -1);
        // The recording side is known only once classified.
        EXPECT_EQ(mixer.SourceLine(false, e.source), -1);
    }
    // Master Volume is described without a list attribute, so both list fields keep their initial
    // -1.
    EXPECT_EQ(mixer.ListControl(true), -1);
    EXPECT_EQ(mixer.ListType(true), -1);
    EXPECT_NE(mixer.ListControl(false), -1);
    EXPECT_EQ(mixer.ListType(false), static_cast<std::int64_t>(mx::controlMux));
    std::string name;
    EXPECT_EQ(mixer.GetMixerName(0, name), 0u);
    EXPECT_EQ(name, "Onboard Audio");
    EXPECT_EQ(mixer.GetMixerName(1, name), mx::errorBadDeviceId);
}

TEST(AudioMixer, KindsAddressLinesAndIndexes) {
    Mixers mixers(boardSound);
    AudioMixer mixer;
    // The constructor finds the playback sources only. Recording kinds have no index until their
    // sources have been classified one at a time.
    for (std::uint32_t i = 0; i < mixer.GetRecordingSourceCount(); ++i) mixer.ClassifyRecordingSource(i);
    // kind -> the source's index on its side (255: none).
    const std::uint8_t index[] = {255, 1, 255, 2, 255, 3, 0, 0, 255, 4, 255, 5, 255, 255, 6, 255, 7, 255};
    // The CD shows the two sides: kind 5 is the playback CD with index 3, kind 6 the recording CD
    // with index 0. Kinds 8 and 10 give 255 even after classification, because their recording
    // names were not recognised.
    for (int kind = 0; kind < 18; ++kind) EXPECT_EQ(mixer.IndexOfKind(kind), index[kind]) << kind;
    // The destinations, and any unknown code the playback one.
    EXPECT_EQ(mixer.LineOfKind(0), mixer.LineOfKind(17));
    EXPECT_EQ(mixer.LineOfKind(0), mixer.LineOfKind(-3));
    EXPECT_NE(mixer.LineOfKind(0), mixer.LineOfKind(2));
    // The recording names are compared as they stand: "Line In", "Microphone" and "Aux" are none of
    // the upper-case names, so only the CD player is known there.
    EXPECT_NE(mixer.SourceLine(false, AudioMixer::Cd), -1);
    for (auto s : {AudioMixer::Line, AudioMixer::Mic, AudioMixer::Aux, AudioMixer::Wave})
        EXPECT_EQ(mixer.SourceLine(false, s), -1) << s;
}

TEST(AudioMixer, RecordingSourceNamesAreClassifiedAsTheyStand) {
    const struct {
        const char* name;
        int kind;  // -1: nothing recorded
    } cases[] = {
        {"LINE IN", AudioMixer::Line}, {"PHONE LINE", -1},           {"CD Audio", AudioMixer::Cd},
        {"Dock CD", -1},               {"CD Digital", -1},           {"MIC", AudioMixer::Mic},
        {"WAVE OUT", AudioMixer::Wave}, {"AUX 2", AudioMixer::Aux}, {"SYNTH", AudioMixer::Midi},
        {"VIDEO", AudioMixer::Video},  {"Line In", -1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The pattern runs on into "Line In", which only the recording destination has, so the
        // playback CD Player stays as it is. The new source carries no type, which leaves its name
        // as the only thing to classify by.
        Mixers mixers(replaced(boardSound, "name=\"CD Player\" type=\"compactdisc\"/>\n    <source name=\"Line In\"",
                               "name=\"" + std::string(c.name) + "\"/>\n    <source name=\"Line In\""));
        AudioMixer mixer;
        mixer.ClassifyRecordingSource(0);
        // Walks all the kinds, not just the expected one, so a name recorded under two kinds fails
        // too. With -1 no kind matches and nothing may be recorded.
        for (int kind = 0; kind < AudioMixer::sourceKinds; ++kind) {
            const bool recorded = mixer.SourceLine(false, static_cast<AudioMixer::Source>(kind)) != -1;
            EXPECT_EQ(recorded, kind == c.kind) << kind;
            if (kind == c.kind) {
                EXPECT_EQ(mixer.SourceIndex(false, static_cast<AudioMixer::Source>(kind)), 0);
            }
        }
    }
}

TEST(AudioMixer, SelectingARecordingSourceByItsName) {
    const struct {
        const char* what;
        const char* list;
        const char* lineName;
        int kind;
        bool value;
        std::vector<std::uint32_t> before, after;
    } cases[] = {
        {"MUX: the CD alone", "mux", "Line In", 6, true, {1, 0, 0, 0, 0}, {1, 0, 0, 0, 0}},
        {"MUX: the microphone", "mux", "Line In", 10, true, {1, 0, 0, 0, 0}, {0, 0, 1, 0, 0}},
        {"MUX: an unknown kind is Aux", "mux", "Line In", 99, true, {1, 0, 0, 0, 0}, {0, 0, 0, 1, 0}},
        {"MIXER: others untouched", "mixer", "Line In", 8, true, {0, 0, 0, 0, 0}, {0, 1, 0, 0, 0}},
        {"MUX: nothing matches, nothing stays selected", "mux", "Input", 8, true, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Mixers mixers(replaced(replaced(boardSound, "list=\"mux\"", std::string("list=\"") + c.list + "\""),
                               "\"Line In\"", std::string("\"") + c.lineName + "\""));
        AudioMixer mixer;
        // The starting state is checked as well: a fresh MUX has its first item selected, a fresh
        // MIXER list has none. Without this, the first case could not be told from a call that did
        // nothing.
        EXPECT_EQ(listValues(1), c.before);
        EXPECT_EQ(mixer.SelectRecordingSource(c.kind, c.value), 0u);
        EXPECT_EQ(listValues(1), c.after);
    }
}

TEST(AudioMixer, TheShiftJisLineNameIsSelected) {
    // The description is UTF-8; a driver reporting code page 932 names gives these bytes.
    Mixers mixers(boardSound);
    // This is a copy of the list, so the renamed sources take effect only once it is set again,
    // ahead of building the AudioMixer.
    auto devices = platform::mixerDevices();
    devices[0].lines[1].sources[1].name = "\x83\x89\x83\x43\x83\x93";
    // As "Microphone" this source would be the one chosen for kind 10, as the MUX case above
    // shows. Renaming it leaves index 3 to be found by its bytes.
    devices[0].lines[1].sources[2].name = "Mono In";
    devices[0].lines[1].sources[3].name = "\xCF\xB2\xB8";
    platform::setMixerDevices(devices);
    AudioMixer mixer;
    mixer.SelectRecordingSource(8, true);
    EXPECT_EQ(listValues(1), (std::vector<std::uint32_t>{0, 1, 0, 0, 0}));
    mixer.SelectRecordingSource(10, true);
    EXPECT_EQ(listValues(1), (std::vector<std::uint32_t>{0, 0, 0, 1, 0}));
}

TEST(AudioMixer, AVolumeSetsItsLineAndEveryRecordingSource) {
    // Aux is on both destinations; running on into "Stereo" picks the recording one, the only one
    // followed by Stereo Mix.
    Mixers mixers(replaced(boardSound, "<source name=\"Aux\" type=\"auxiliary\"/>\n    <source name=\"Stereo",
                           "<source name=\"Aux\" type=\"auxiliary\" failing=\"volume\"/>\n    <source name=\"Stereo"));
    AudioMixer mixer;
    EXPECT_EQ(mixer.SetLineVolume(5, 0x12345678), 0u);
    std::uint32_t value = 0;
    EXPECT_EQ(mixer.GetLineVolume(5, value), 0u);
    // The setter and the getter pack the channels in opposite order. 0x12345678 sets the first
    // channel to 0x1234 and the second to 0x5678, and reading puts the first in the low half:
    // 0x56781234.
    EXPECT_EQ(value, 0x56781234u);
    EXPECT_EQ(volumeOfSource(0, 3), 0x12345678u);
    // Every recording source but the failing one; a mono one takes the first channel.
    EXPECT_EQ(volumeOfSource(1, 0), 0x12345678u);
    EXPECT_EQ(volumeOfSource(1, 2), 0x12341234u);
    // The failing source neither stops the loop, as source 4 after it is set, nor changes the
    // result, which was 0 for the kind's own line.
    EXPECT_EQ(volumeOfSource(1, 3), 0xDEADu);
    EXPECT_EQ(volumeOfSource(1, 4), 0x12345678u);
    // A recording kind not classified finds no line: its own setting fails, the loop still runs.
    EXPECT_NE(mixer.SetLineVolume(6, 0x77777777), 0u);
    EXPECT_EQ(volumeOfSource(1, 0), 0x77777777u);
    // The playback CD keeps its earlier volume, since the loop writes recording sources and not
    // playback ones.
    EXPECT_EQ(volumeOfSource(0, 3), 0x12345678u);
    // Full volume is all bits set.
    EXPECT_EQ(mixer.SetLineVolume(0, 0xFFFFFFFF), 0u);
    EXPECT_EQ(mixer.GetLineVolume(0, value), 0u);
    EXPECT_EQ(value, 0xFFFFFFFFu);
}

TEST(AudioMixer, MuteAndListItems) {
    // Gives the playback side a multiple-select list, which the plain board lacks, so that both
    // kinds of list can be tried on one mixer.
    Mixers mixers(replaced(boardSound, "type=\"speakers\">", "type=\"speakers\" list=\"mixer\">"));
    AudioMixer mixer;
    EXPECT_EQ(mixer.SetLineMute(0, true), 0u);
    // Kind 6 has not been classified here, so there is no line to mute and the call reports an
    // error.
    EXPECT_NE(mixer.SetLineMute(6, true), 0u);
    EXPECT_EQ(mixer.ListType(true), static_cast<std::int64_t>(mx::controlMixer));
    // The playback list takes items by kind; kind 0 has no index.
    EXPECT_EQ(mixer.SetPlaybackListItem(5, true), 0u);
    // Kind 7 is the PC speaker at index 0 and kind 5 the CD at index 3. Both stay selected,
    // because a MIXER list does not clear the other items.
    EXPECT_EQ(mixer.SetPlaybackListItem(7, true), 0u);
    EXPECT_EQ(mixer.SetPlaybackListItem(0, true), 10u);
    EXPECT_EQ(listValues(0), (std::vector<std::uint32_t>{1, 0, 0, 1, 0, 0, 0, 0, 0}));
    // On the MUX an item selected clears the others; by kind it is taken as a multiple-select list.
    EXPECT_EQ(mixer.SetRecordingListItem(2, true), 0u);
    EXPECT_EQ(listValues(1), (std::vector<std::uint32_t>{0, 0, 1, 0, 0}));
    EXPECT_EQ(mixer.SetRecordingListItem(AudioMixer::noIndex, true), 10u);
    // The same result as for noIndex above: the unclassified recording CD has index 255, and no
    // item is written.
    EXPECT_EQ(mixer.SetRecordingListItemByKind(6, true), 10u);
    // An index past the list is not written.
    EXPECT_NE(mixer.SetRecordingListItem(5, true), 0u);
    EXPECT_EQ(listValues(1), (std::vector<std::uint32_t>{0, 0, 1, 0, 0}));
}

TEST(AudioMixer, LargeMixersAreReadWhole) {
    // More controls on the recording line than ten, more items than 25 and 20.
    std::string sources;
    for (int i = 0; i < 30; ++i) sources += "<source name=\"Input " + std::to_string(i) + "\" type=\"line\"/>";
    // The CD player comes last, at index 30, so it is found only if the whole list is read.
    sources += "<source name=\"CD Player\" type=\"compactdisc\"/>";
    Mixers mixers("<sound><mixer><destination name=\"Out\"><source name=\"CD\" type=\"compactdisc\"/></destination>"
                  "<destination name=\"In\" type=\"wavein\" list=\"mux\" extraControls=\"13\">" +
                  sources + "</destination></mixer></sound>");
    AudioMixer mixer;
    EXPECT_EQ(mixer.GetRecordingSourceCount(), 31u);
    mixer.SelectRecordingSource(6, true);
    std::vector<std::uint32_t> expected(31, 0);
    expected[30] = 1;
    EXPECT_EQ(listValues(1), expected);
    EXPECT_EQ(mixer.SetRecordingListItem(29, true), 0u);
    // Selecting item 29 must also clear item 30, so the write has to cover the items up to the end
    // of the list.
    expected[30] = 0;
    expected[29] = 1;
    EXPECT_EQ(listValues(1), expected);
    EXPECT_EQ(mixer.SetLineVolume(0, 0x11112222), 0u);
    // The volume loop has to reach the last of the 31 sources, although the kind set is the
    // playback destination.
    EXPECT_EQ(volumeOfSource(1, 30), 0x11112222u);
}

TEST(AudioMixer, SettingsOutliveTheObject) {
    Mixers mixers(boardSound);
    {
        // The inner block destroys the first mixer before the second is built, so the values read
        // below can come only from the device. Equal halves in 0x77777777 keep the packing order
        // out of this check.
        AudioMixer mixer;
        mixer.SelectRecordingSource(10, true);
        mixer.SetLineVolume(0, 0x77777777);
    }
    AudioMixer again;
    std::uint32_t value = 0;
    EXPECT_EQ(again.GetLineVolume(0, value), 0u);
    EXPECT_EQ(value, 0x77777777u);
    EXPECT_EQ(listValues(1), (std::vector<std::uint32_t>{0, 0, 1, 0, 0}));
}

}  // namespace
