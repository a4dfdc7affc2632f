/*
 * Checks the mixer reader against the host's real hardware, with the amixer tool as the second
 * opinion. The tool's text is parsed into a map from control name to value string, and the
 * reader's values are formatted the same way to be compared. Without a card or the tool, the
 * comparison is skipped.
 */
#include "platform/audio/host/host_sound.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "dmidecode.h"

namespace {

// amixer's "contents": for each control its name (numid=..,iface=MIXER,name='...') and ": values=a,b".
std::map<std::string, std::string> amixerValues(unsigned card) {
  std::map<std::string, std::string> values;
  std::istringstream in(dmidecode::runTool({"amixer", "-c", std::to_string(card), "contents"}));
  std::string line, name;
  while (std::getline(in, line)) {
    const auto at = line.find("name='");
    if (line.rfind("numid=", 0) == 0 && at != std::string::npos) {
      // In numid=3,iface=MIXER,name='Master Playback Volume' the name starts 6 characters past
      // `at` and ends at the last quote. Controls of other interfaces get an empty name, so their
      // values line is ignored.
      name = line.find("iface=MIXER") == std::string::npos ? "" : line.substr(at + 6, line.rfind('\'') - at - 6);
      continue;
    }
    const auto v = line.find(": values=");
    if (!name.empty() && v != std::string::npos) values[name] = line.substr(v + 9);
  }
  return values;
}

TEST(HostSoundLibrary, ACardThatIsNotThereIsNotRead) {
  // Starts with one entry, so the emptiness check proves that the reader cleared the list.
  std::vector<platform::HostMixerControl> controls{{}};
  EXPECT_FALSE(platform::readHostMixerControls(97, controls));
  EXPECT_TRUE(controls.empty());
}

// On a host with a card: every control read as amixer reads it, and nothing changed by the read.
TEST(HostSoundLibrary, TheHostsControlsAgreeWithAmixer) {
  const auto cards = platform::readHostSoundCards("/proc");
  if (cards.empty()) GTEST_SKIP() << "this host has no sound card";
  if (!dmidecode::installed("amixer")) GTEST_SKIP() << "amixer is needed";
  for (const platform::HostSoundCard& card : cards) {
    SCOPED_TRACE(card.name);
    std::vector<platform::HostMixerControl> first, second;
    ASSERT_TRUE(platform::readHostMixerControls(card.index, first));
    const auto expected = amixerValues(card.index);
    for (const platform::HostMixerControl& c : first) {
      // A control whose name amixer does not list has nothing to be compared with.
      if (!expected.count(c.name)) continue;
      std::string ours;
      for (long v : c.values) {
        if (!ours.empty()) ours += ",";
        // amixer prints switches as on or off, and enumerated controls as the item's index, which
        // matches the stored number.
        ours += c.kind == platform::HostMixerControl::Kind::Boolean ? (v ? "on" : "off") : std::to_string(v);
      }
      EXPECT_EQ(ours, expected.at(c.name)) << c.name;
    }
    // The second read is compared by position, so it expects the same control order and a mixer
    // that nothing else adjusts meanwhile.
    ASSERT_TRUE(platform::readHostMixerControls(card.index, second));
    ASSERT_EQ(first.size(), second.size());
    for (std::size_t i = 0; i < first.size(); ++i) EXPECT_EQ(first[i].values, second[i].values) << first[i].name;
  }
}

}  // namespace
