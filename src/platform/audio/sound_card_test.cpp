/*
 * Checks the wave output capability record, the refused recording formats and the peaks a playback
 * leaves on the outputs. The device tests install a description with setSoundCards, query it, and
 * install an empty one at the end, because later tests in the process would otherwise see it. The
 * playback tests share a fixture that builds one mixer; they set its master and wave lines, hand
 * playWave small PCM buffers and compare the percentages it returns with values worked out by
 * hand.
 */
#include "platform/audio/sound_card.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "platform/multimedia/sound_mixer.h"
#include "testsupport.h"

namespace {

using platform::MixerControl;
using platform::MixerLine;
namespace mixer = platform::mixer;

// The first device is read through raw byte offsets as well as the struct, so a moved or resized
// field fails here even if the struct and its filler change together. The offsets follow from the
// packed layout: the name starts at 2 + 2 + 4 = 8, the formats at 8 + 32 = 40, the channels at 44
// and the support flags at 48.
TEST(WaveOutDevices, CapabilitiesComeInTheServicesRecord) {
  platform::SoundCardDescription cards;
  cards.waveOut.push_back({"Onboard Audio", 1, 7, 0x0F0, 2, false});
  cards.waveOut.push_back({std::string(40, 'n'), 1, 0, 0xFFF, 1, false});
  platform::setSoundCards(cards);
  EXPECT_EQ(platform::waveOutGetNumDevs(), 2u);
  platform::WaveOutCaps caps{};
  ASSERT_EQ(platform::waveOutGetDevCaps(0, &caps, sizeof caps), platform::waveout::noError);
  const auto* bytes = reinterpret_cast<const unsigned char*>(&caps);
  EXPECT_EQ(bytes[2] | bytes[3] << 8, 7);
  EXPECT_STREQ(reinterpret_cast<const char*>(bytes + 8), "Onboard Audio");
  EXPECT_EQ(bytes[40] | bytes[41] << 8, 0x0F0);
  EXPECT_EQ(bytes[44], 2);
  EXPECT_EQ(bytes[48], platform::waveout::supportVolume | platform::waveout::supportLrVolume);
  ASSERT_EQ(platform::waveOutGetDevCaps(1, &caps, sizeof caps), platform::waveout::noError);
  EXPECT_EQ(std::strlen(caps.productName), 31u) << "a long name is cut, NUL-terminated";
  EXPECT_EQ(caps.support, platform::waveout::supportVolume) << "one channel: no left-right volume";
  EXPECT_EQ(platform::waveOutGetDevCaps(2, &caps, sizeof caps), platform::waveout::errorBadDeviceId);
  // Device 0 exists, so a size one byte short is the only reason left for refusing the call.
  EXPECT_EQ(platform::waveOutGetDevCaps(0, &caps, sizeof caps - 1), platform::waveout::errorInvalidParam);
  platform::setSoundCards({});
  EXPECT_EQ(platform::waveOutGetNumDevs(), 0u);
}

// The record's 31 bytes end before a character they cannot hold whole: half of one would read back as a
// stray character of its own (the identification's description "...A\u00c3" for "...A\u00e9").
TEST(WaveOutDevices, ALongNameIsCutBetweenCharacters) {
  // The field holds 31 bytes and a NUL. In UTF-8, 29 + 2 bytes fill it exactly, while 30 + 2 would
  // need 32, so the whole character goes. The third case has eleven three-byte characters, 33
  // bytes; ten of them, 30 bytes, are kept and the last place stays unused.
  const std::string a29(29, 'A'), a30(30, 'A');
  const struct {
    std::string name, kept;
  } cases[] = {
      {a30 + "\u00e9\u00e9 Headset", a30},            // a two-byte character across the cut
      {a29 + "\u00e9 Headset", a29 + "\u00e9"},       // one that ends on the last byte stays
      {"\u30b5\u30a6\u30f3\u30c9\u30c7\u30d0\u30a4\u30b9\u30b5\u30a6\u30f3", "\u30b5\u30a6\u30f3\u30c9\u30c7\u30d0\u30a4\u30b9\u30b5\u30a6"},
      {a30 + "\xF0\x9F\x94\x8A", a30},               // a four-byte one
      {std::string(40, 'n'), std::string(31, 'n')},
  };
  for (const auto& c : cases) {
    platform::SoundCardDescription cards;
    cards.waveOut.push_back({c.name, 1, 0, 0xFFF, 2, false});
    platform::setSoundCards(cards);
    platform::WaveOutCaps caps{};
    ASSERT_EQ(platform::waveOutGetDevCaps(0, &caps, sizeof caps), platform::waveout::noError);
    EXPECT_EQ(std::string(caps.productName), c.kept) << c.name;
  }
  platform::setSoundCards({});
}

// Only the stereo 8-bit flag at 22050 Hz is set, so the mono format differs in one property and
// must pass. 8000 Hz has no flag in the table, so no mask can name it.
TEST(WaveOutDevices, TheRecorderRefusesTheDescribedFormatsOnly) {
  platform::SoundCardDescription cards;
  cards.refusedFormats = platform::waveout::format2S08;
  platform::setSoundCards(cards);
  EXPECT_TRUE(platform::sim::recordFormatRefused(22050, 2, 8));
  EXPECT_FALSE(platform::sim::recordFormatRefused(22050, 1, 8));
  EXPECT_FALSE(platform::sim::recordFormatRefused(8000, 2, 8)) << "a format of no flag is the recorder's concern";
  EXPECT_EQ(platform::waveFormatFlag(44100, 2, 16), platform::waveout::format4S16);
  platform::setSoundCards({});
}

// A speakers destination with its wave source, and a file's samples.
class Playback : public ::testing::Test {
 protected:
  // The order of the sources matters: set() reaches the wave line as source 1, behind the CD line
  // at index 0.
  void SetUp() override {
    platform::MixerDevice device;
    device.destinations = 1;
    platform::MixerDestinationDescription speakers;
    speakers.name = "Master Volume";
    speakers.sources.push_back({"CD Player", mixer::srcCompactDisc, 2, false});
    speakers.sources.push_back({"Wave", mixer::srcWaveOut, 2, false});
    device.lines.push_back(speakers);
    platform::setMixerDevices({device});
  }
  void TearDown() override { platform::setMixerDevices({}); }

  // Sets one control of the master line, or of the wave line when `master` is false. The number of
  // values is passed as the channel count, so a volume takes two and a mute can take one for the
  // whole line. A failed ASSERT leaves only this helper; the calling test goes on.
  void set(bool master, std::uint32_t type, std::vector<std::uint32_t> values) {
    MixerLine line;
    if (master) ASSERT_EQ(platform::mixerLineOfDestination(0, 0, line), mixer::noError);
    else ASSERT_EQ(platform::mixerLineOfSource(0, 0, 1, line), mixer::noError);
    MixerControl control;
    ASSERT_EQ(platform::mixerControlOfType(0, line.lineId, type, control), mixer::noError);
    ASSERT_EQ(platform::mixerSetValues(0, control.controlId, static_cast<std::uint32_t>(values.size()), 0, values),
              mixer::noError);
  }

  // As a member it exists before SetUp and outlives TearDown, so it covers everything a test
  // plays.
  testsupport::TempWriteDir write{"playback"};
};

TEST_F(Playback, WhatTheOutputsCarryIsTheFilesPeakThroughTheWaveAndMasterLines) {
  // 8-bit stereo at 22050 Hz: left peaks at full scale, right at half; 22050 frames (one second).
  std::vector<std::uint8_t> data;
  // Silence is 128 in unsigned 8-bit PCM. One sample per channel departs from it, in different
  // frames, so an average or a mix-up of channels would not give the expected peaks.
  for (int i = 0; i < 22050; ++i) {
    data.push_back(i == 5 ? 0 : 128);
    data.push_back(i == 9 ? 192 : 128);
  }
  set(true, mixer::controlVolume, {0xFFFF, 0x7FFF});
  set(false, mixer::controlVolume, {0xFFFF, 0xFFFF});
  platform::sim::SoundOutput out = platform::sim::playWave("tone.wav", 22050, 2, 8, data);
  EXPECT_EQ(out.left, 100u);
  // The right peak is (192 - 128) / 128 = 50 %, and the master passes 0x7FFF / 0xFFFF of it, about
  // 24.9996 %, so the result has to be rounded and not truncated.
  EXPECT_EQ(out.right, 25u);
  EXPECT_EQ(out.endMs - out.startMs, 1000u);
  set(false, mixer::controlMute, {1});
  // The volumes stay at full, so the silence comes from the mute alone. The tab in the name must
  // come back unchanged from the recorded entries.
  out = platform::sim::playWave("tab\there.wav", 22050, 2, 8, data);
  EXPECT_EQ(out.left + out.right, 0u) << "a muted wave line lets nothing through";
  const std::vector<platform::sim::SoundOutput> heard = platform::sim::soundOutputs();
  // A muted playback is recorded too, after the earlier one, whose peaks keep the levels it was
  // played at.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].file, "tone.wav");
  EXPECT_EQ(heard[0].right, 25u);
  EXPECT_EQ(heard[1].file, "tab\there.wav");
}

TEST_F(Playback, AMonoFileIsHeardOnBothChannels) {
  // 16-bit mono: one sample at a quarter of full scale (negative).
  std::vector<std::uint8_t> data(200, 0);
  // Bytes 10 and 11 are sample 5, low byte first: 0xE000 is -8192, and 8192 / 32768 is 25 %.
  // Silence is 0 here, as 16-bit samples are signed.
  data[10] = 0x00;
  data[11] = 0xE0;  // -8192
  set(true, mixer::controlVolume, {0xFFFF, 0xFFFF});
  set(false, mixer::controlVolume, {0xFFFF, 0xFFFF});
  const platform::sim::SoundOutput out = platform::sim::playWave("WAVE1.WAV", 11025, 1, 16, data);
  EXPECT_EQ(out.left, 25u);
  EXPECT_EQ(out.right, 25u);
}

// A second mixer of the same layout numbers its controls as the first does: each keeps its own
// levels, and the playback goes on through the first one's lines only.
TEST_F(Playback, ASecondMixerKeepsItsOwnLevelsApartFromTheFirstsWhichThePlaybackHears) {
  platform::MixerDevice second = platform::mixerDevices().front();
  second.productName = "USB Headset";
  platform::setMixerDevices({platform::mixerDevices().front(), second});
  set(true, mixer::controlVolume, {0xFFFF, 0xFFFF});
  set(false, mixer::controlVolume, {0xFFFF, 0xFFFF});
  MixerLine master;
  ASSERT_EQ(platform::mixerLineOfDestination(1, 0, master), mixer::noError);
  MixerControl volume;
  ASSERT_EQ(platform::mixerControlOfType(1, master.lineId, mixer::controlVolume, volume), mixer::noError);
  // Levels far from the first mixer's: a playback through this master would give about 6 % on the
  // left and nothing on the right.
  ASSERT_EQ(platform::mixerSetValues(1, volume.controlId, 2, 0, {0x1000, 0}), mixer::noError);
  std::vector<std::uint32_t> values;
  ASSERT_EQ(platform::mixerGetValues(1, volume.controlId, 2, 0, values), mixer::noError);
  EXPECT_EQ(values, (std::vector<std::uint32_t>{0x1000, 0}));
  // The control id came from mixer 1 and is used on mixer 0, which works because both number their
  // controls alike; only the device index tells the two apart.
  ASSERT_EQ(platform::mixerGetValues(0, volume.controlId, 2, 0, values), mixer::noError);
  EXPECT_EQ(values, (std::vector<std::uint32_t>{0xFFFF, 0xFFFF})) << "the first mixer's master is untouched";
  std::vector<std::uint8_t> data(2 * 2205, 128);
  // Bytes 10 and 11 are the left and right samples of frame 5, both at full scale.
  data[10] = 0;
  data[11] = 0;
  const platform::sim::SoundOutput out = platform::sim::playWave("tone.wav", 22050, 2, 8, data);
  EXPECT_EQ(out.left, 100u);
  EXPECT_EQ(out.right, 100u);
}

}  // namespace
