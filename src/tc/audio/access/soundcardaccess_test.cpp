#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "common/text/zunerror.h"
#include "platform/audio/sound_card.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/multimedia/multimedia.h"
#include "platform/multimedia/sound_mixer.h"
#include "tc/audio/access/audiomixer.h"
#include "tc/audio/access/dsoundwave.h"
#include "tc/audio/component/audiodevices.h"
#include "testsupport.h"

namespace {

namespace mx = platform::mixer;

// One mixer (speakers with wave and CD, recording with microphone and line in) and one wave output
// device, the settings and recordings in a write directory of the test's own.
class Card : public ::testing::Test {
 protected:
  // The fixture's mixer; its wave volume control fails every read and write when asked.
  static platform::MixerDevice mixer(bool failingWave = false) {
    platform::MixerDevice device;
    device.destinations = 2;
    device.lines.push_back({"Master Volume", mx::dstSpeakers, 2, 0, 0,
                            {{"Wave", mx::srcWaveOut, 2, failingWave}, {"CD Player", mx::srcCompactDisc, 2, false}}});
    device.lines.push_back({"Recording Control", mx::dstWaveIn, 2, mx::controlMux, 0,
                            {{"Microphone", mx::srcMicrophone, 1, false}, {"Line In", mx::srcLine, 2, false}}});
    return device;
  }
  void SetUp() override {
    platform::setMixerDevices({mixer()});
    platform::sim::registerDirectSound();
    platform::SoundCardDescription cards;
    cards.waveOut.push_back({"Onboard Audio"});
    cards.microphoneNoise = 4;
    describe(cards);
  }
  void TearDown() override {
    card.CloseWaveDevices();
    platform::setMixerDevices({});
    platform::setSoundCards({});
  }
  void describe(platform::SoundCardDescription cards) { platform::setSoundCards(std::move(cards)); }
  // A failure's caption and text.
  static std::string failure(const std::function<void()>& act) {
    try {
      act();
    } catch (const ZunError& e) {
      return e.caption + "|" + e.text;
    }
    return "";
  }

  testsupport::TempWriteDir write{"soundcard"};
  SoundCard card{"Audio"};
};

TEST_F(Card, LevelsArePercentsTimes655KeptIn16Bits) {
  card.SetOutputVolume(1, 30, 70);
  EXPECT_EQ(card.GetOutputVolume(1), 0x461E);
  const struct {
    int step;
    std::uint16_t packed;
  } steps[] = {{0, 0}, {1, 30 | 30 << 8}, {2, 50 | 50 << 8}, {3, 70 | 70 << 8},
               {4, 90 | 90 << 8}, {5, 50 | 50 << 8}, {-1, 50 | 50 << 8}};
  for (const auto& s : steps) {
    card.SetOutputVolumeStep(0, s.step);
    EXPECT_EQ(card.GetOutputVolume(0), s.packed) << "step " << s.step;
  }
  EXPECT_EQ(SoundCard::Level(101), 619) << "66155 does not fit 16 bits";
  EXPECT_EQ(SoundCard::Level(100), 65500);
  // Another kind counts as the master line; the wave line keeps what it had.
  card.SetOutputVolume(7, 10);
  EXPECT_EQ(card.GetOutputVolume(0), 10 | 10 << 8);
  EXPECT_EQ(card.GetOutputVolume(1), 0x461E);
}

TEST_F(Card, PlaybackGoesThroughTheWaveAndMasterLines) {
  card.OpenWaveDevices();
  card.RecordWaveFile("take.wav", 200, false);
  card.SetOutputVolume(0, 100);
  card.SetOutputVolume(1, 100);
  EXPECT_EQ(card.SetOutputMute(1, true), mx::noError);
  card.PlayWaveFile("take.wav", true);
  EXPECT_EQ(card.SetOutputMute(1, false), mx::noError);
  // A second file: the first is rewound and closed before it opens.
  card.PlayWaveFile("take.wav", false);
  const std::vector<platform::sim::SoundOutput> heard = platform::sim::soundOutputs();
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[0].left + heard[0].right, 0u) << "muted";
  EXPECT_EQ(heard[1].file, "take.wav");
  EXPECT_GE(heard[1].endMs - heard[1].startMs, 190u);
}

TEST_F(Card, FailuresOfThePlayerAndTheRecorder) {
  card.OpenWaveDevices();
  EXPECT_EQ(failure([&] { card.PlayWaveFile("missing.wav", true); }), "Open failed|Couldn't open wav file: missing.wav");
  platform::SoundCardDescription cards;
  cards.waveOut.push_back({"Onboard Audio", 1, 0, 0xFFF, 2, true});
  cards.refusedFormats = platform::waveout::format2S08;
  describe(cards);
  card.RecordWaveFile("mono.wav", 100, false);
  EXPECT_EQ(failure([&] { card.RecordWaveFile("stereo.wav", 100, true); }),
            "Record failed|Could not open wave recording device or format");
  EXPECT_EQ(failure([&] { card.PlayWaveFile("mono.wav", true); }), "Open failed|Couldn't open wav file: mono.wav");
  EXPECT_EQ(failure([&] { card.MidiPlay("Vivadev.ovi", 0); }), "Function not implemented|Soundcard::MidiPlay");
  SoundCard copy(card);
  EXPECT_TRUE(card.WaveDevicesOpen());
  EXPECT_FALSE(copy.WaveDevicesOpen()) << "a copy owns no back end";
}

TEST_F(Card, TheRecordingHoldsWhatTheSelectedMicrophoneHeard) {
  card.SetInputLine(0);
  card.SetInputVolume(0, 100);
  card.OpenWaveDevices();
  card.RecordWaveFile("tempfile.wav", 500, false);
  std::uint8_t* samples = nullptr;
  std::uint32_t size = 0;
  ASSERT_TRUE(card.ReadWaveData("tempfile.wav", &samples, &size));
  ASSERT_EQ(size, 22050u / 2);
  int lowest = 255, highest = 0;
  for (std::uint32_t i = 0; i < size; ++i) {
    lowest = std::min<int>(lowest, samples[i]);
    highest = std::max<int>(highest, samples[i]);
  }
  std::free(samples);
  EXPECT_GT(highest - lowest, 2) << "the microphone's noise";
  EXPECT_LE(highest - lowest, 10);
  // Line in selected instead: nothing is cabled to it.
  card.SetInputLine(1);
  card.RecordWaveFile("tempfile.wav", 100, false);
  samples = nullptr;
  ASSERT_TRUE(card.ReadWaveData("tempfile.wav", &samples, &size));
  EXPECT_EQ(std::vector<std::uint8_t>(samples, samples + size), std::vector<std::uint8_t>(size, 128));
  std::free(samples);
}

TEST_F(Card, DamagedWaveFilesGiveNoSamples) {
  auto riff = [](const std::string& chunks) {
    std::string body = "WAVE" + chunks;
    const std::uint32_t n = static_cast<std::uint32_t>(body.size());
    return std::string("RIFF") + std::string{char(n), char(n >> 8), char(n >> 16), char(n >> 24)} + body;
  };
  auto chunk = [](const char* id, std::uint32_t size, const std::string& data) {
    return std::string(id, 4) + std::string{char(size), char(size >> 8), char(size >> 16), char(size >> 24)} + data;
  };
  const std::string fmt = chunk("fmt ", 16, std::string("\x01\x00\x01\x00\x22\x56\x00\x00\x22\x56\x00\x00\x01\x00\x08\x00", 16));
  const struct {
    const char* what;
    std::string bytes;
    bool read;
  } cases[] = {
      {"whole", riff(fmt + chunk("data", 4, "abcd")), true},
      {"no fmt", riff(chunk("data", 4, "abcd")), false},
      {"data past the end", riff(fmt + chunk("data", 40, "abcd")), false},
      {"a 15-byte fmt", riff(chunk("fmt ", 15, std::string(15, '\1')) + std::string(1, '\0') + chunk("data", 4, "abcd")), false},
      {"an empty data chunk", riff(fmt + chunk("data", 0, "")), false},
      {"no RIFF", "RIFX" + riff(fmt).substr(4), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::writeTextFile(platform::joinPath(platform::currentWriteDirectory(), "damaged.wav"), c.bytes);
    std::uint8_t* samples = nullptr;
    std::uint32_t size = 0;
    EXPECT_EQ(card.ReadWaveData("damaged.wav", &samples, &size), c.read);
    if (c.read) EXPECT_EQ(std::string(reinterpret_cast<char*>(samples), size), "abcd");
    else EXPECT_EQ(samples, nullptr) << "the buffer stays as it was";
    std::free(samples);
    // The direct sound player's reader refuses the same files (an empty data chunk is a file it plays).
    WaveFileReader reader;
    const bool opened = reader.Open("damaged.wav") == 0 && reader.StartDataRead() == 0;
    EXPECT_EQ(opened, c.read || std::string(c.what) == "an empty data chunk");
    if (!opened) {
      EXPECT_TRUE(reader.Format().empty()) << "no half-read format";
    }
    if (c.read) {
      std::uint8_t bytes[8] = {};
      std::uint32_t read = 0;
      EXPECT_EQ(reader.Read(sizeof bytes, bytes, read), 0u);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), read), "abcd");
    }
  }
}

// A format no player sounds is damage: both players refuse the file naming it, before a sample goes
// out (a rate of 0 played nothing, a rate of 1 Hz nine hours). The same samples in a whole format play.
TEST_F(Card, AnImpossibleFormatIsRefusedNamingTheFile) {
  const std::vector<std::uint8_t> samples(32768, 0x80);
  const struct {
    const char* what;
    std::uint32_t rate;
    std::uint16_t channels, bits;
    bool plays;
  } cases[] = {
      {"a rate of 0", 0, 1, 8, false},          {"a rate of 2^32-1", 4294967295u, 1, 8, false},
      {"no channels", 22050, 0, 8, false},      {"no bits", 22050, 1, 0, false},
      {"a rate of 1 Hz", 1, 1, 8, false},       {"five channels", 22050, 5, 8, false},
      {"whole, 8 kHz stereo 16-bit", 8000, 2, 16, true}, {"whole, 22.05 kHz mono 8-bit", 22050, 1, 8, true},
  };
  card.OpenWaveDevices();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::writeTextFile(platform::joinPath(platform::currentWriteDirectory(), "tones.wav"),
                               platform::riffWaveFile(c.rate, c.channels, c.bits, samples));
    const std::size_t before = platform::sim::soundOutputs().size();
    EXPECT_EQ(failure([&] { card.PlayWaveFile("tones.wav", false); }), c.plays ? "" : "Open failed|Couldn't open wav file: tones.wav");
    EXPECT_EQ(platform::sim::soundOutputs().size(), before + (c.plays ? 1 : 0));
    WaveFileReader reader;
    EXPECT_EQ(reader.Open("tones.wav") == 0, c.plays);
  }
}

// This host's sound is listed, never played or recorded: the refusal says so, not that the file is
// missing.
TEST_F(Card, ThisHostsCardIsNeitherPlayedNorRecorded) {
  testsupport::writeTextFile(platform::joinPath(platform::currentWriteDirectory(), "tones.wav"),
                             platform::riffWaveFile(22050, 1, 8, std::vector<std::uint8_t>(100, 0x80)));
  platform::SoundCardDescription host;
  host.host = true;
  host.waveOut.push_back({"HDA Intel PCH: ALC"});
  describe(host);
  card.OpenWaveDevices();
  EXPECT_EQ(failure([&] { card.PlayWaveFile("tones.wav", true); }), "Open failed|tones.wav: this host's sound card is not played");
  EXPECT_EQ(failure([&] { card.RecordWaveFile("tempfile.wav", 100, false); }),
            "Record failed|tempfile.wav: this host's sound card is not recorded");
  EXPECT_TRUE(platform::sim::soundOutputs().empty());
  EXPECT_FALSE(platform::fileExists(platform::joinPath(platform::currentWriteDirectory(), "tempfile.wav")));
}

// Saved levels and mutes come back exactly (a percent would turn C000h into BFE5h), and a record that a
// killed run left is put back by the next run that saves the card's settings.
TEST_F(Card, SavedLevelsComeBackExactlyAndAKilledRunsArePutBackByTheNext) {
  auto master = [&] {
    std::uint32_t l = 0, r = 0;
    AudioMixer().GetVolume(0, l, r);
    return l << 16 | r;
  };
  AudioMixer().SetVolume(0, 0xC000, 0x1234);
  AudioMixer().SetMute(0, true);
  auto muted = [] {
    bool mute = false;
    AudioMixer().GetMute(0, mute);
    return mute;
  };
  const std::string record = platform::joinPath(platform::currentWriteDirectory(), "soundbench.levels");
  SoundCard::Levels saved = card.SaveOutputLevels({0});
  EXPECT_TRUE(platform::fileExists(record));
  card.SetOutputVolume(0, 10, 90);
  card.SetOutputMute(0, false);
  card.RestoreOutputLevels(saved);
  EXPECT_EQ(master(), 0xC0001234u);
  EXPECT_TRUE(muted());
  EXPECT_FALSE(platform::fileExists(record)) << "nothing waits once restored";
  // A run that never restored (its host was killed): the next one puts the levels back before it saves.
  card.SaveOutputLevels({0});
  card.SetOutputVolume(0, 10, 90);
  card.SetOutputMute(0, false);
  SoundCard next{"Audio"};
  saved = next.SaveOutputLevels({0});
  EXPECT_EQ(master(), 0xC0001234u);
  EXPECT_EQ(saved, (SoundCard::Levels{{0, 0xC0001234u, 1}}));
  next.RestoreOutputLevels(saved);
}

// Every card drives the one mixer: what a run on one card left when its host was killed is put back by
// the next run on another card, rather than taken for the mixer's own and put back for good. A card's
// record as earlier builds named it still counts, and is gone once the mixer's record is kept.
TEST_F(Card, AKilledRunsLevelsArePutBackByARunOnAnotherCard) {
  auto master = [&] {
    std::uint32_t l = 0, r = 0;
    AudioMixer().GetVolume(0, l, r);
    return l << 16 | r;
  };
  const std::string dir = platform::currentWriteDirectory();
  struct Case {
    const char* what;
    std::function<void(const std::string& next)> killedRun;
  };
  const Case cases[] = {
      {"a killed run on another card",
       [&](const std::string&) {
         SoundCard first{"AudioA"};
         first.SaveOutputLevels({0});
         first.SetOutputVolume(0, 90, 0);
       }},
      {"the next card's record of an earlier build",
       [&](const std::string& next) {
         ASSERT_TRUE(platform::writeFileAtomic(platform::joinPath(dir, "soundbench." + next + ".levels"), "0 c0001234 0\n"));
         card.SetOutputVolume(0, 90, 0);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    AudioMixer().SetVolume(0, 0xC000, 0x1234);
    SoundCard next{"AudioB"};
    c.killedRun(next.GetName());
    const SoundCard::Levels saved = next.SaveOutputLevels({0});
    EXPECT_EQ(saved, (SoundCard::Levels{{0, 0xC0001234u, 0}}));
    EXPECT_FALSE(platform::fileExists(platform::joinPath(dir, "soundbench." + next.GetName() + ".levels")));
    next.SetOutputVolume(0, 10, 10);
    next.RestoreOutputLevels(saved);
    EXPECT_EQ(master(), 0xC0001234u);
    EXPECT_FALSE(platform::fileExists(platform::joinPath(dir, "soundbench.levels")));
  }
}

// A damaged record of a killed run: only its sound lines are put back, each on its own line. A kind that
// names no output line does not reach the master, and a bad line does not drop the good ones after it.
TEST_F(Card, ADamagedKeptRecordPutsBackOnlyItsSoundLines) {
  AudioMixer().SetVolume(0, 0xC000, 0x1234);
  AudioMixer().SetMute(0, false);
  AudioMixer().SetVolume(1, 0x1000, 0x1000);
  const std::string record = platform::joinPath(platform::currentWriteDirectory(), "soundbench.levels");
  ASSERT_TRUE(platform::writeFileAtomic(record,
                                        "9 0 1\n"            // no such output line
                                        "-1 0 1\n"           // nor this
                                        "garbage\n"          //
                                        "1 40002000 0\n"     // sound
                                        "0 0 7\n"            // a mute that is neither 0, 1 nor -1
                                        "0 0 0 and more\n"   //
                                        "0 123456789 0\n"    // more than 32 bits of levels
                                        "0 0"));             // cut short
  const SoundCard::Levels saved = card.SaveOutputLevels({0, 1});
  ASSERT_EQ(saved.size(), 2u);
  EXPECT_EQ(saved[0], (SoundCard::SavedLine{0, 0xC0001234u, 0})) << "the master stays as it was";
  EXPECT_EQ(saved[1].levels, 0x40002000u) << "the sound line after the damaged ones is put back";
  card.RestoreOutputLevels(saved);
}

// A line whose levels cannot be read (none in the mixer, or a failing control) is put back neither by
// the run nor, after a killed host, by the next one: writing it would also set every recording source to
// the levels it was never read at (0, silencing the line input and the microphone for good).
TEST_F(Card, ALineWhoseLevelsCannotBeReadIsLeftAloneWhenTheOthersComeBack) {
  auto levels = [](int code) {
    std::uint32_t l = 0, r = 0;
    AudioMixer().GetVolume(code, l, r);
    return l << 16 | r;
  };
  const std::string record = platform::joinPath(platform::currentWriteDirectory(), "soundbench.levels");
  struct Case {
    const char* what;
    int kind;
    bool failingWave;
  };
  for (const Case& c : {Case{"no line output in the mixer", 4, false}, Case{"a failing wave volume", 1, true}}) {
    SCOPED_TRACE(c.what);
    if (c.failingWave) platform::setMixerDevices({mixer(true)});
    for (bool killed : {false, true}) {
      SCOPED_TRACE(killed ? "put back after a killed host" : "put back by the run");
      AudioMixer().SetVolume(0, 0x4000, 0x2000);  // the recording sources too
      ASSERT_EQ(levels(8), 0x40002000u);
      SoundCard::Levels saved = card.SaveOutputLevels({0, c.kind});
      ASSERT_EQ(saved.size(), 2u);
      EXPECT_FALSE(saved[1].levelsRead);
      card.SetOutputVolume(0, 90, 10);
      card.SetOutputVolume(c.kind, 90, 10);
      if (killed) {
        std::string kept;
        ASSERT_TRUE(platform::readFile(record, kept, platform::ownFileReadLimits()));
        EXPECT_NE(kept.find(std::to_string(c.kind) + " - "), std::string::npos) << kept;
        SoundCard next{"Audio"};
        saved = next.SaveOutputLevels({0, c.kind});
        EXPECT_EQ(levels(8), 0x40002000u) << "the line input as the killed run found it";
      }
      card.RestoreOutputLevels(saved);
      EXPECT_EQ(levels(0), 0x40002000u);
      EXPECT_EQ(levels(8), 0x40002000u) << "the line input as it was";
    }
  }
}

// The writer's file as a reader sees it: the format chunk (16 bytes for PCM, else the whole record with
// its extra bytes), the fact chunk's sample count and the data.
TEST_F(Card, TheWaveWriterWritesWhatItsReaderReadsBack) {
  const struct {
    const char* what;
    std::vector<std::uint8_t> format;
    std::uint32_t dataBytes, samples;
    std::size_t fmtBytes;
  } cases[] = {
      {"8-bit mono", {1, 0, 1, 0, 0x22, 0x56, 0, 0, 0x22, 0x56, 0, 0, 1, 0, 8, 0, 0, 0}, 22050, 22050, 16},
      {"16-bit stereo, odd data", {1, 0, 2, 0, 0x44, 0xAC, 0, 0, 0x10, 0xB1, 2, 0, 4, 0, 16, 0, 0, 0}, 7, 1, 16},
      {"another coding", {2, 0, 1, 0, 0x22, 0x56, 0, 0, 0x22, 0x56, 0, 0, 1, 0, 4, 0, 3, 0, 9, 8, 7}, 10, 20, 21},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> data(c.dataBytes);
    for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 7);
    {
      WaveFileWriter writer;
      ASSERT_EQ(writer.Create("written.wav", c.format), 0u);
      ASSERT_EQ(writer.Write(3, data.data()), 0u);
      ASSERT_EQ(writer.Write(c.dataBytes - 3, data.data() + 3), 0u);
      ASSERT_EQ(writer.Close(c.samples), 0u);
      EXPECT_EQ(writer.Close(0), waveFileFailed) << "closed once";
    }
    struct stat written {};
    ASSERT_EQ(::stat(platform::joinPath(platform::currentWriteDirectory(), "written.wav").c_str(), &written), 0);
    EXPECT_EQ(written.st_mode & 0777, 0600u) << "the owner's alone";
    const std::string bytes =
        testsupport::readTextFile(platform::joinPath(platform::currentWriteDirectory(), "written.wav"));
    const std::size_t fact = bytes.find("fact");
    ASSERT_NE(fact, std::string::npos);
    std::uint32_t count = 0;
    std::memcpy(&count, bytes.data() + fact + 8, 4);
    EXPECT_EQ(count, c.samples);
    WaveFileReader reader;
    ASSERT_EQ(reader.Open("written.wav"), 0u);
    const std::vector<std::uint8_t> expected(c.format.begin(), c.format.begin() + std::max<std::size_t>(18, c.fmtBytes));
    EXPECT_EQ(reader.Format(), expected);
    ASSERT_EQ(reader.StartDataRead(), 0u);
    EXPECT_EQ(reader.DataBytes(), c.dataBytes);
    std::vector<std::uint8_t> back(c.dataBytes + 4);
    std::uint32_t read = 0;
    EXPECT_EQ(reader.Read(static_cast<std::uint32_t>(back.size()), back.data(), read), 0u);
    back.resize(read);
    EXPECT_EQ(back, data);
  }
  // A writer deleted while open closes its file with a sample count of 0; one never closed writes nothing
  // else (no file appears before the close).
  {
    WaveFileWriter writer;
    ASSERT_EQ(writer.Create("unfinished.wav", cases[0].format), 0u);
    writer.Write(2, reinterpret_cast<const std::uint8_t*>("ab"));
    EXPECT_FALSE(platform::fileExists(platform::joinPath(platform::currentWriteDirectory(), "unfinished.wav")));
  }
  WaveFileReader reader;
  ASSERT_EQ(reader.Open("unfinished.wav"), 0u);
  ASSERT_EQ(reader.StartDataRead(), 0u);
  EXPECT_EQ(reader.DataBytes(), 2u);
  WaveFileWriter refused;
  EXPECT_EQ(refused.Create("../outside.wav", cases[0].format), waveFileFailed);
}

TEST_F(Card, TheDirectSoundPlayerPlaysAFileToTheOutputs) {
  card.OpenWaveDevices();
  card.SetOutputVolume(0, 100);
  card.SetOutputVolume(1, 100);
  std::vector<std::uint8_t> tone(2205);
  for (std::size_t i = 0; i < tone.size(); ++i) tone[i] = i % 20 < 10 ? 228 : 28;
  testsupport::writeTextFile(platform::joinPath(platform::currentWriteDirectory(), "tone.wav"),
                             platform::riffWaveFile(22050, 1, 8, tone));
  DSoundPlay player;
  EXPECT_TRUE(player.IsDone()) << "nothing opened";
  EXPECT_EQ(player.Play(), platform::dsound::uninitialized);
  EXPECT_EQ(player.Open(0, "missing.wav"), waveFileFailed);
  ASSERT_EQ(player.Open(0, "tone.wav"), 0u);
  EXPECT_EQ(player.PlayAndWait(), 0u);
  EXPECT_TRUE(player.IsDone());
  EXPECT_EQ(player.Rewind(), 0u);
  EXPECT_EQ(player.Play(), 0u);
  const std::vector<platform::sim::SoundOutput> heard = platform::sim::soundOutputs();
  ASSERT_EQ(heard.size(), 2u);
  for (const platform::sim::SoundOutput& out : heard) {
    EXPECT_GE(out.left, 70u);
    EXPECT_EQ(out.left, out.right) << "mono on both outputs";
    EXPECT_GE(out.endMs - out.startMs, 99u) << "a tenth of a second";
  }
  EXPECT_EQ(player.Close(), 0u);
  EXPECT_EQ(player.Play(), platform::dsound::uninitialized);
  // A player that cannot open and a machine without the library.
  platform::SoundCardDescription failing;
  failing.waveOut.push_back({"Onboard Audio", 1, 0, 0xFFF, 2, true});
  describe(failing);
  EXPECT_EQ(player.Open(0, "tone.wav"), platform::dsound::noDriver);
  EXPECT_TRUE(player.IsDone());
  describe({});
  DSoundPlay without;
  EXPECT_EQ(without.Open(0, "tone.wav"), platform::dsound::notImplemented);
}

TEST_F(Card, TheDirectSoundRecorderKeepsWhatTheMicrophoneHeard) {
  card.SetInputLine(0);
  card.SetInputVolume(0, 100);
  DSoundRec recorder;
  EXPECT_EQ(recorder.Open(3), platform::dsound::badFormat);
  EXPECT_FALSE(recorder.HasCaptureObject()) << "a refused format holds no capture object";
  EXPECT_EQ(recorder.Record(100, "take.wav"), platform::dsound::uninitialized);
  ASSERT_EQ(recorder.Open(16), 0u);
  ASSERT_EQ(recorder.Record(200, "take.wav"), 0u);
  WaveFileReader reader;
  ASSERT_EQ(reader.Open("take.wav"), 0u);
  EXPECT_EQ(reader.PcmFormat().samplesPerSec, 22050u);
  EXPECT_EQ(reader.PcmFormat().bitsPerSample, 8u);
  ASSERT_EQ(reader.StartDataRead(), 0u);
  EXPECT_GE(reader.DataBytes(), 4410u) << "two tenths of a second at least";
  EXPECT_LE(reader.DataBytes(), 220500u) << "the ten-second buffer at most";
  std::vector<std::uint8_t> samples(reader.DataBytes());
  std::uint32_t read = 0;
  ASSERT_EQ(reader.Read(reader.DataBytes(), samples.data(), read), 0u);
  const auto [low, high] = std::minmax_element(samples.begin(), samples.end());
  EXPECT_GT(*high - *low, 2) << "the microphone's noise";
  EXPECT_EQ(recorder.Close(), 0u);
  // A format the recorder refuses, and no library.
  platform::SoundCardDescription refusing;
  refusing.waveOut.push_back({"Onboard Audio"});
  refusing.refusedFormats = platform::waveout::format2S08;
  describe(refusing);
  EXPECT_EQ(recorder.Open(32), platform::dsound::badFormat);
  EXPECT_FALSE(recorder.HasCaptureObject());
  describe({});
  DSoundRec without;
  EXPECT_EQ(without.Open(16), platform::dsound::notImplemented);
}

}  // namespace
