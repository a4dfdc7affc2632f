/*
 * Drives the simulated speaker through its three ports and checks the tones it records. Each test
 * builds a machine whose state lies in its own write directory, so no tone carries over from one
 * to the next.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/audio/sound_card.h"
#include "testsupport.h"

namespace {

using platform::sim::pcSpeakerRead;
using platform::sim::pcSpeakerWrite;
using platform::sim::speakerTones;

// A machine with the speaker (or without), its state in a write directory of the test's own.
struct Speaker {
  explicit Speaker(bool present = true) {
    platform::SoundCardDescription d;
    d.speaker = present;
    platform::setSoundCards(d);
  }
  // The described cards are process-wide, so they are put back to none.
  ~Speaker() { platform::setSoundCards({}); }
  testsupport::TempWriteDir write{"pcspeaker"};
};

// Follows the order the ports demand: the control word first, which makes the next byte the low
// one, then low and high. B6h has 10 in its top two bits, which selects channel 2.
void divisor(std::uint8_t low, std::uint8_t high) {
  pcSpeakerWrite(0x43, 0xB6);
  pcSpeakerWrite(0x42, low);
  pcSpeakerWrite(0x42, high);
}

TEST(PcSpeaker, SoundsTheDivisorsFrequencyWhileGateAndDataAreOn) {
  const struct {
    std::uint8_t low, high;
    unsigned frequency;
  } cases[] = {{0xA9, 0x04, 1000}, {0x97, 0x0A, 440}, {0x00, 0x00, 18}};
  // 04A9h is 1193, and 1193180 / 1193 rounds down to 1000. 0A97h is 2711 and gives 440. A divisor
  // of 0 counts as 65536 and gives 18.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frequency);
    Speaker speaker;
    divisor(c.low, c.high);
    EXPECT_TRUE(speakerTones().empty()) << "the gate is still off";
    ASSERT_TRUE(pcSpeakerWrite(0x61, 0x31));
    EXPECT_TRUE(speakerTones().empty()) << "the speaker data bit is still off";
    pcSpeakerWrite(0x61, 0x33);
    ASSERT_EQ(speakerTones().size(), 1u);
    EXPECT_EQ(speakerTones()[0].frequency, c.frequency);
    EXPECT_TRUE(speakerTones()[0].sounding);
    pcSpeakerWrite(0x61, 0x30);
    ASSERT_EQ(speakerTones().size(), 1u);
    EXPECT_FALSE(speakerTones()[0].sounding);
    EXPECT_GE(speakerTones()[0].endMs, speakerTones()[0].startMs);
  }
}

TEST(PcSpeaker, OnlyBitsZeroAndOneOfPort61hAreTheSpeakers) {
  Speaker speaker;
  std::uint32_t value = 0;
  ASSERT_TRUE(pcSpeakerRead(0x61, 0xA4, value));
  EXPECT_EQ(value, 0xA4u) << "nothing written yet: as described, bits 0-1 clear";
  pcSpeakerWrite(0x61, 0xFF);
  ASSERT_TRUE(pcSpeakerRead(0x61, 0xA4, value));
  // A4h with bits 0-1 set. The other bits written with FFh are not kept.
  EXPECT_EQ(value, 0xA7u);
  EXPECT_FALSE(pcSpeakerRead(0x42, 0, value)) << "the counter is not read back";
}

TEST(PcSpeaker, TheControlWordRestartsTheByteOrderAndOtherChannelsAreIgnored) {
  Speaker speaker;
  // Sounding starts before a divisor is loaded, so the first tone is that of divisor 0.
  pcSpeakerWrite(0x61, 0x03);
  pcSpeakerWrite(0x43, 0xB6);
  pcSpeakerWrite(0x42, 0x55);  // a low byte, then the control word again: the next byte is low once more
  pcSpeakerWrite(0x43, 0x36);  // channel 0's control word changes nothing here
  pcSpeakerWrite(0x43, 0xB6);
  pcSpeakerWrite(0x42, 0xA9);
  pcSpeakerWrite(0x42, 0x04);
  const std::vector<platform::sim::SpeakerTone> tones = speakerTones();
  ASSERT_EQ(tones.size(), 2u) << "the tone at the old divisor, then the new one";
  EXPECT_FALSE(tones[0].sounding);
  EXPECT_EQ(tones[1].frequency, 1000u);
  EXPECT_TRUE(tones[1].sounding);
}

TEST(PcSpeaker, AMachineWithoutOneLeavesThePortsAlone) {
  Speaker speaker(false);
  std::uint32_t value = 0;
  // False tells the caller that the speaker did not take the port.
  EXPECT_FALSE(pcSpeakerWrite(0x61, 0x03));
  EXPECT_FALSE(pcSpeakerRead(0x61, 0x20, value));
  EXPECT_TRUE(speakerTones().empty());
}

}  // namespace
