/*
 * Exercises AudioMixer against simulated mixer hardware. Each case installs a device table in the
 * platform layer through the Mixer fixture, or an empty table, then builds an AudioMixer, which
 * looks its lines up during construction; the fixture therefore has to exist before the view. The
 * expectations compare line identifiers computed from the table positions, levels read back
 * through the view, and the recording list's values read straight from the platform.
 */
#include "tc/audio/access/audiomixer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/multimedia/sound_mixer.h"
#include "testsupport.h"

namespace {

namespace mx = platform::mixer;
using Sources = std::vector<platform::MixerSourceDescription>;

// The type defaults to undefined, so a case that passes only a name checks recognition by that
// name alone.
platform::MixerSourceDescription source(const std::string& name, std::uint32_t type = mx::srcUndefined,
                                        std::uint32_t channels = 2) {
  return {name, type, channels, false};
}

// One mixer with a speakers destination and a recording destination (a single-select list unless
// `list` says otherwise); its settings live in a write directory of the test's own.
struct Mixer {
  // The order of the two lines fixes the destination numbers used below: speakers are 0, recording
  // is 1.
  Mixer(const Sources& speakers, const Sources& recording, std::uint32_t list = mx::controlMux) {
    platform::MixerDevice device;
    device.destinations = 2;
    device.lines.push_back({"Master Volume", mx::dstSpeakers, 2, 0, 0, speakers});
    device.lines.push_back({"Recording Control", mx::dstWaveIn, 2, list, 0, recording});
    platform::setMixerDevices({device});
  }
  // The device table is shared by the whole process, so it is emptied here to keep one test's
  // mixer from showing up in the next.
  ~Mixer() { platform::setMixerDevices({}); }
  // A source line's identifier, as the platform numbers them.
  static std::int64_t line(std::uint32_t destination, std::uint32_t source) { return (source + 1) << 16 | destination; }
  // The recording list's values.
  std::vector<std::uint32_t> selected() {
    // The query goes to the platform and not through AudioMixer, so a selection is checked
    // independently of the class that made it. It asks for a controlMux list, so it suits a
    // fixture built with the default list type.
    platform::MixerLine waveIn;
    platform::mixerLineOfDestination(0, 1, waveIn);
    platform::MixerControl list;
    platform::mixerControlOfType(0, waveIn.lineId, mx::controlMux, list);
    std::vector<std::uint32_t> values;
    platform::mixerGetValues(0, list.controlId, 1, list.multipleItems, values);
    return values;
  }
  // As a member it is set up before the constructor's body installs the devices, and it is removed
  // only after the destructor's body has cleared them.
  testsupport::TempWriteDir write{"audiomixer"};
};

TEST(AudioMixer, SpeakerSourcesAreKnownByTheirNames) {
  const struct {
    Sources sources;
    AudioMixer::SpeakerSource kind;
    std::int64_t index;  // -1: not found
  } cases[] = {
      {{source("Line In"), source("Wave"), source("CD Audio")}, AudioMixer::spkLine, 0},
      {{source("Line In"), source("Wave"), source("CD Audio")}, AudioMixer::spkWave, 1},
      {{source("Line In"), source("Wave"), source("CD Audio")}, AudioMixer::spkCd, 2},
      {{source("Microphone", mx::srcMicrophone, 1), source("SW Synth")}, AudioMixer::spkMic, 0},
      {{source("Microphone", mx::srcMicrophone, 1), source("SW Synth")}, AudioMixer::spkMidi, 1},
      {{source("Wave Synth")}, AudioMixer::spkMidi, 0},
      {{source("Wave Synth")}, AudioMixer::spkWave, -1},
      {{source("Music", mx::srcSynthesizer)}, AudioMixer::spkMidi, 0},
      {{source("PC Beep"), source("Video Capture")}, AudioMixer::spkPcSpeaker, 0},
      {{source("PC Beep"), source("Video Capture")}, AudioMixer::spkVideo, 1},
      // Two of a kind: the lower source index wins.
      {{source("Aux A"), source("Aux B")}, AudioMixer::spkAux, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sources.front().name + " kind " + std::to_string(c.kind));
    // The devices must be in place before the view is built, since the view scans only in its
    // constructor.
    Mixer mixer(c.sources, {});
    AudioMixer view;
    // For "CD Audio" at index 2 on destination 0 the expected line is (2 + 1) << 16 | 0, which is
    // 0x30000.
    EXPECT_EQ(view.Speaker(c.kind), c.index < 0 ? -1 : Mixer::line(0, static_cast<std::uint32_t>(c.index)));
    // The identifier has its top bit set. In 64 bits it stays a positive number, distinct from the
    // -1 that means no line.
    EXPECT_EQ(view.SpeakersLine(), static_cast<std::int64_t>(0xFFFF0000));
  }
}

TEST(AudioMixer, RecordingSourcesSkipPhoneLineAndTheDockAndDigitalCd) {
  // The entries to be skipped stand before the real ones. Since the lower index wins among sources
  // of a kind, wrongly accepting "Phone Line" or "Dock CD" would change the line found.
  Mixer mixer({}, {source("Phone Line"), source("Dock CD"), source("cd digital"), source("Line In"), source("CD Player"),
                   source("Mic Boost", mx::srcMicrophone, 1)});
  AudioMixer view;
  EXPECT_EQ(view.Recording(AudioMixer::recLine), Mixer::line(1, 3));
  EXPECT_EQ(view.Recording(AudioMixer::recCd), Mixer::line(1, 4));
  EXPECT_EQ(view.Recording(AudioMixer::recMic), Mixer::line(1, 5));
  EXPECT_EQ(view.Recording(AudioMixer::recAux), -1);
}

TEST(AudioMixer, SelectingASourceMarksOnlyItsItemsAndNeverThePhone) {
  const struct {
    int code;
    std::vector<std::uint32_t> selected;
  } cases[] = {{8, {0, 1, 0, 0}}, {10, {1, 0, 0, 0}}, {6, {0, 0, 1, 0}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // A new mixer for each case keeps an earlier selection from passing for the current one.
    // "Phone Line" comes last, so its value is the fourth and must stay 0 even for code 8, the
    // line input.
    Mixer mixer({}, {source("Microphone"), source("Line In"), source("CD Player"), source("Phone Line")});
    AudioMixer view;
    EXPECT_EQ(view.SelectRecordSource(c.code, 1), 0u);
    EXPECT_EQ(mixer.selected(), c.selected);
  }
}

TEST(AudioMixer, AVolumeSetsTheLineAndEveryRecordingSource) {
  Mixer mixer({source("Wave")}, {source("Microphone", mx::srcMicrophone, 1), source("Line In")});
  AudioMixer view;
  // Different left and right levels make swapped or merged channels show up in the checks below.
  ASSERT_EQ(view.SetVolume(1, 0x1000, 0x2000), mx::noError);
  std::uint32_t left = 0, right = 0;
  ASSERT_EQ(view.GetVolume(1, left, right), mx::noError);
  EXPECT_EQ(left, 0x1000u);
  EXPECT_EQ(right, 0x2000u);
  // The recording side's line in took the same levels (the mono microphone its first).
  ASSERT_EQ(view.GetVolume(8, left, right), mx::noError);
  EXPECT_EQ(left, 0x1000u);
  EXPECT_EQ(right, 0x2000u);
  // A code of no line: no control, its write fails, and the recording sources are still set.
  EXPECT_NE(view.SetVolume(4, 0x3000, 0x3000), mx::noError);
  ASSERT_EQ(view.GetVolume(8, left, right), mx::noError);
  EXPECT_EQ(left, 0x3000u);
  EXPECT_EQ(view.GetVolumeControlId(-1), -1);
}

TEST(AudioMixer, WithoutAMixerNothingIsFoundOrChanged) {
  platform::setMixerDevices({});
  AudioMixer view;
  EXPECT_EQ(view.SpeakersLine(), -1);
  EXPECT_EQ(view.RecordingLine(), -1);
  // The 7 is a marker: a failed GetVolume must leave the caller's levels as they were.
  std::uint32_t left = 7, right = 7;
  // A volume with no mixer to open for the recording sources answers 0, the line's failure unreported.
  EXPECT_EQ(view.SetVolume(0, 1, 1), 0u);
  EXPECT_NE(view.GetVolume(0, left, right), mx::noError);
  EXPECT_EQ(left, 7u);
  EXPECT_NE(view.SetMute(1, true), mx::noError);
  EXPECT_EQ(view.SelectRecordSource(10, 1), 0u);
}

}  // namespace
