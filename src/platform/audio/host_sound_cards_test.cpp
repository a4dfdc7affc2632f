/*
 * Checks the host's sound in three steps: parsing a made-up proc tree, turning a fixed set of
 * controls into mixer lines and levels, and installing the result as the machine's sound. The last
 * test works on process-wide state, namely the reader, the cards and the mixers, so it begins by
 * removing the reader and ends by emptying all three.
 */
#include "platform/audio/host_sound.h"

#include <gtest/gtest.h>

#include "platform/audio/direct_sound_layout.h"
#include "platform/audio/sound_card.h"
#include "platform/process/library.h"
#include "testsupport.h"

namespace {

namespace mx = platform::mixer;
using Control = platform::HostMixerControl;
using Kind = Control::Kind;

// A /proc/asound of two cards as the kernel writes it.
struct ProcTree {
  // The body can already use dir although it is declared below: members are initialised before the
  // constructor's body runs.
  ProcTree() {
    std::filesystem::create_directories(dir.path + "/asound");
    // The indented detail lines and the closing dashes start with no card number, so the parser
    // has to pass over them and find exactly two cards.
    testsupport::writeTextFile(dir.file("asound/cards"),
                               " 0 [PCH            ]: HDA-Intel - HDA Intel PCH\n"
                               "                      HDA Intel PCH at 0xf7f10000 irq 32\n"
                               " 1 [Device         ]: USB-Audio - USB Audio Device\n"
                               "                      Generic USB Audio Device at usb-0000:00:14.0-2, full speed\n"
                               "--- no sound cards ---\n");
    // Three devices, of which two play: 00-02 has only a capture field.
    testsupport::writeTextFile(dir.file("asound/pcm"),
                               "00-00: ALC887-VD Analog : ALC887-VD Analog : playback 1 : capture 1\n"
                               "00-02: ALC887-VD Alt Analog : ALC887-VD Alt Analog : capture 1\n"
                               "01-00: USB Audio : USB Audio : playback 1\n");
  }
  testsupport::TempDir dir{"asound"};
};

// Each entry covers one rule: a master with one channel, channels that differ, a switched-off
// source, the nameless capture group, a source list, and a last control whose name has no role and
// so must appear nowhere.
const std::vector<Control> boardControls = {
    {Kind::Integer, "Master Playback Volume", 0, 87, {87}, {}},
    {Kind::Boolean, "Master Playback Switch", 0, 1, {1}, {}},
    {Kind::Integer, "PCM Playback Volume", 0, 255, {255, 0}, {}},
    {Kind::Integer, "Front Mic Playback Volume", 0, 31, {0, 0}, {}},
    {Kind::Boolean, "Front Mic Playback Switch", 0, 1, {0, 0}, {}},
    {Kind::Integer, "Capture Volume", 0, 63, {63, 63}, {}},
    {Kind::Boolean, "Capture Switch", 0, 1, {1, 1}, {}},
    {Kind::Enumerated, "Input Source", 0, 0, {2}, {"Front Mic", "Rear Mic", "Line"}},
    {Kind::Integer, "Auto-Mute Mode", 0, 1, {1}, {}},
};

TEST(HostSound, CardsAndPcmDevicesOfTheProcTree) {
  ProcTree proc;
  const auto cards = platform::readHostSoundCards(proc.dir.path);
  ASSERT_EQ(cards.size(), 2u);
  EXPECT_EQ(cards[0].index, 0u);
  EXPECT_EQ(cards[0].id, "PCH");
  EXPECT_EQ(cards[0].driver, "HDA-Intel");
  EXPECT_EQ(cards[0].name, "HDA Intel PCH");
  EXPECT_EQ(cards[1].index, 1u);
  EXPECT_EQ(cards[1].name, "USB Audio Device");
  const auto pcms = platform::readHostPcms(proc.dir.path);
  ASSERT_EQ(pcms.size(), 3u);
  // The second line is the one that records only, so it shows that a direction is not assumed.
  EXPECT_EQ(pcms[1].device, 2u);
  EXPECT_EQ(pcms[1].name, "ALC887-VD Alt Analog");
  EXPECT_FALSE(pcms[1].playback);
  EXPECT_TRUE(pcms[1].capture);
  EXPECT_TRUE(pcms[2].playback);
  EXPECT_EQ(pcms[2].card, 1u);
  // A missing directory reads as no cards, not as a failure.
  EXPECT_TRUE(platform::readHostSoundCards(proc.dir.path + "/missing").empty());
}

TEST(HostSound, TheCardsControlsBecomeTheMixersLines) {
  const platform::MixerDevice m = platform::hostMixerOf({0, "PCH", "HDA-Intel", "HDA Intel PCH"}, boardControls);
  EXPECT_TRUE(m.host);
  EXPECT_EQ(m.productName, "HDA Intel PCH");
  ASSERT_EQ(m.destinations, 2u);
  const auto& speakers = m.lines[0];
  EXPECT_EQ(speakers.componentType, mx::dstSpeakers);
  EXPECT_EQ(speakers.channels, 1u) << "the master volume has one channel";
  // Three playback groups give two sources, because the master becomes the destination itself.
  ASSERT_EQ(speakers.sources.size(), 2u);
  EXPECT_EQ(speakers.sources[0].name, "PCM");
  EXPECT_EQ(speakers.sources[0].componentType, mx::srcWaveOut);
  EXPECT_EQ(speakers.sources[1].componentType, mx::srcMicrophone);
  const auto& recording = m.lines[1];
  EXPECT_EQ(recording.componentType, mx::dstWaveIn);
  EXPECT_EQ(recording.list, mx::controlMux);
  // The sources are the list's three items; the nameless capture group adds none.
  ASSERT_EQ(recording.sources.size(), 3u);
  EXPECT_EQ(recording.sources[2].componentType, mx::srcLine);
  // The levels as read: full scale is FFFFh, a switch off a mute, the list's item selected.
  const struct {
    std::uint32_t d, line;
    std::vector<std::uint32_t> volume;
    bool muted;
    std::uint32_t selected;
  } levels[] = {{0, 0, {0xFFFF}, false, 0}, {0, 1, {0xFFFF, 0}, false, 0}, {0, 2, {0, 0}, true, 0},
                {1, 0, {0xFFFF, 0xFFFF}, false, 2}};
  // The order is that of building: master, PCM and front microphone under destination 0, then the
  // recording line. Its selected value 2 is the index of "Line" in the source list.
  ASSERT_EQ(m.hostLevels.size(), std::size(levels));
  for (std::size_t i = 0; i < std::size(levels); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(m.hostLevels[i].destination, levels[i].d);
    EXPECT_EQ(m.hostLevels[i].line, levels[i].line);
    EXPECT_EQ(m.hostLevels[i].volume, levels[i].volume);
    EXPECT_EQ(m.hostLevels[i].muted, levels[i].muted);
    EXPECT_EQ(m.hostLevels[i].selected, levels[i].selected);
  }
  // Without a source list each capture group is a source; a card without controls has no lines.
  const platform::MixerDevice groups = platform::hostMixerOf(
      {}, {{Kind::Integer, "Mic Capture Volume", 0, 10, {5}, {}}, {Kind::Boolean, "Line Capture Switch", 0, 1, {0, 0}, {}}});
  // With no playback group there is no speakers line, so recording is the only destination.
  ASSERT_EQ(groups.lines.size(), 1u);
  // Without an enumerated source list the recording line gets no list control.
  EXPECT_EQ(groups.lines[0].list, 0u);
  ASSERT_EQ(groups.lines[0].sources.size(), 2u);
  // The microphone's volume has a single value, hence one channel.
  EXPECT_EQ(groups.lines[0].sources[0].channels, 1u);
  EXPECT_EQ(platform::hostMixerOf({}, {}).destinations, 0u);
}

// Holds one entry per call of stubReader, so its size is the number of cards asked for.
std::vector<Control> readCount;
bool stubReader(unsigned card, std::vector<Control>& controls) {
  // Recorded before the card is checked, so that refused calls are counted as well.
  readCount.push_back({Kind::Integer, std::to_string(card), 0, 0, {}, {}});
  // Card 1 fails on purpose; its mixer must still exist, only without lines.
  if (card != 0) return false;
  controls = boardControls;
  return true;
}

// The host's sound installed as the machine's: read, never set, played or recorded.
TEST(HostSound, AHostsMixerIsReadAndEverySetPlayAndRecordRefused) {
  ProcTree proc;
  readCount.clear();
  // The reader belongs to the process, so one left by an earlier test would spoil the check for a
  // mixer without lines.
  platform::setHostMixerReader(nullptr);
  platform::installHostSound(proc.dir.path);
  ASSERT_EQ(platform::mixerDeviceCount(), 2u);
  EXPECT_EQ(platform::mixerDevices()[0].destinations, 0u) << "no lines without the reader";
  // Setting the reader is enough: it finds the proc path from the install above and reads both
  // cards again.
  platform::setHostMixerReader(&stubReader);
  EXPECT_EQ(readCount.size(), 2u) << "the installed host is read again with the reader";
  std::string product;
  std::uint32_t destinations = 0;
  ASSERT_EQ(platform::mixerCapabilities(0, product, destinations), mx::noError);
  EXPECT_EQ(product, "HDA Intel PCH");
  EXPECT_EQ(destinations, 2u);
  platform::MixerLine pcm;
  ASSERT_EQ(platform::mixerLineOfSource(0, 0, 0, pcm), mx::noError);
  platform::MixerControl volume;
  ASSERT_EQ(platform::mixerControlOfType(0, pcm.lineId, mx::controlVolume, volume), mx::noError);
  std::vector<std::uint32_t> values;
  ASSERT_EQ(platform::mixerGetValues(0, volume.controlId, 2, 0, values), mx::noError);
  // PCM has 255 and 0 in a range of 0..255, which scale to FFFFh and 0.
  EXPECT_EQ(values, (std::vector<std::uint32_t>{0xFFFF, 0}));
  EXPECT_EQ(platform::mixerSetValues(0, volume.controlId, 2, 0, {0x1000, 0x1000}), mx::errorNotSupported);
  ASSERT_EQ(platform::mixerGetValues(0, volume.controlId, 2, 0, values), mx::noError);
  EXPECT_EQ(values, (std::vector<std::uint32_t>{0xFFFF, 0})) << "unchanged";
  // Devices 00-00 and 01-00, from the PCM list rather than from the cards.
  EXPECT_EQ(platform::waveOutGetNumDevs(), 2u) << "the playback devices";
  EXPECT_TRUE(platform::sim::waveOpenFails());
  EXPECT_TRUE(platform::sim::recordFormatRefused(22050, 1, 8));
  // Host sound counts as no DirectSound, so the library is marked absent.
  EXPECT_EQ(platform::openLibrary(platform::dsound::libraryName), nullptr);
  // A simulated machine afterwards is not replaced by the host when a reader comes.
  platform::setSoundCards({});
  platform::setMixerDevices({});
  // The proc path is still remembered here; only the cleared host flag keeps the two cards from
  // coming back.
  platform::setHostMixerReader(&stubReader);
  EXPECT_EQ(platform::mixerDeviceCount(), 0u);
  // Leaves no reader behind for tests that run later in this process.
  platform::setHostMixerReader(nullptr);
}

}  // namespace
