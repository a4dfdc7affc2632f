// The audio component in a private installation: the agent's catalog and identification jobs run it
// through the test-component host on the default machine, and a later run takes its devices from the
// state file the identification left.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "job_harness.h"
#include "platform/audio/sound_card.h"
#include "platform/machine/machine.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

class SoundSandbox : public JobSandbox {
 public:
  explicit SoundSandbox(const std::string& name)
      : JobSandbox(name, configWith("<tc name=\"libsoundbench.so\" load=\"1\"/>")) {
    linkFromBin("libsoundbench.so");
    for (const char* file : {"soundbench.en.xml", "soundbench.err.xml", "sysconf.dat", "500M208L.WAV", "1KM208L.WAV",
                             "2K5M208L.WAV", "5KM208L.WAV", "10KM208L.WAV", "940M208L.WAV"})
      linkFromBin(file);
    setEnvironment("OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string());
  }
  xml::XmlDocument runJob(const std::string& job) {
    const std::string id = start(job);
    EXPECT_EQ(waitForEnd(id).getAttribute("state"), "completed");
    return result(id);
  }
};

std::vector<std::string> testNames(xml::XmlElement* device) {
  std::vector<std::string> names;
  for (xml::XmlElement* test : device->selectElements("test")) names.push_back(test->getAttribute("name"));
  return names;
}

const std::vector<std::string> cardTests = {
    "mixerVolumeTest",       "wavePlayTest",          "waveVolumeTest",        "waveRecordTest",
    "harmonicDistortionTest", "frequencyResponseTest", "volumeLoopbackToMicTest", "internalLoopbackToLineTest",
    "micNoiseTest",          "headphoneMuteLineTest", "fidelityCrosstalkTest", "lineMuteSpeakerTest",
    "waveChannelTest"};
const std::vector<std::string> speakerTests = {"continuousToneTest", "randomToneTest"};

TEST(SoundComponent, TheCatalogGivesTheSpeakerAndASoundCardWithTheirTests) {
  SoundSandbox sandbox("soundcat");
  xml::XmlDocument reply = sandbox.runJob("<diagCatalog language=\"en\"/>");
  xml::XmlElement* catalog = reply.selectFirst("diagOutput/catResult[@component='libsoundbench.so']");
  ASSERT_NE(catalog, nullptr) << reply.toString();
  std::vector<xml::XmlElement*> devices = catalog->selectElements("device");
  ASSERT_EQ(devices.size(), 2u) << reply.toString();
  EXPECT_EQ(devices[0]->getAttribute("name"), "intspk");
  EXPECT_EQ(testNames(devices[0]), speakerTests);
  EXPECT_EQ(devices[1]->getAttribute("name"), "Audio");
  EXPECT_EQ(testNames(devices[1]), cardTests);
  sandbox.expectNothingLeft();
}

TEST(SoundComponent, TheIdentifiedSpeakerSoundsInALaterRunFromTheStateFile) {
  SoundSandbox sandbox("soundid");
  xml::XmlDocument reply = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  std::vector<std::string> seen;
  for (xml::XmlElement* device : reply.selectElements("diagOutput/category/device"))
    if (device->getAttribute("class") == "soundCard" || device->getAttribute("class") == "systemSpeaker")
      seen.push_back(device->getAttribute("name") + "|" + device->getAttribute("caption") + "|" +
                   device->getAttribute("description"));
  // The agent's report keeps its own order of the devices.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::string>{"Audio0|Audio device 1|Onboard Audio", "intspk0|Internal speaker|Device"}))
      << reply.toString();
  xml::XmlElement* port = reply.selectFirst("diagOutput/category/device[@name='intspk0']/property[@name='spkaddr']");
  ASSERT_NE(port, nullptr) << reply.toString();
  EXPECT_EQ(port->getAttribute("value"), "61h");
  EXPECT_TRUE(fs::exists(sandbox.writeDir() / "libsoundbench.so.dat"));
  // Another job's host restores the speaker and runs its tone; the operator heard it.
  const OperatedRun ran = runOperated(
      sandbox,
      "<diagRun language=\"en\"><runTest component=\"libsoundbench.so\" device=\"intspk0\" "
      "test=\"continuousToneTest\" frequency=\"1000\"/></diagRun>",
      [](const std::string&, const std::vector<std::string>&) { return std::string("0"); });
  EXPECT_EQ(ran.state, "passed") << ran.error << " " << ran.errorText;
  EXPECT_EQ(ran.asked, (std::vector<std::string>{"Are you ready to test the speaker?", "Did you hear a tone?"}));
  sandbox.expectNothingLeft();
}

// A factory station's loopback run on the default machine's cables: each of the eight tests in the
// card's order, as its own job from the identification's state file, passes with its defaults; the
// operator pulls the headphone plug and the line cable when asked. The last recording stays behind.
TEST(SoundComponent, TheLoopbackTestsPassOnTheDefaultCables) {
  SoundSandbox sandbox("soundloop");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const std::string writeDir = sandbox.writeDir().string();
  auto pull = [&writeDir](const char* jack) {
    platform::updateMachineState(writeDir, platform::sim::audioJacksItem, [jack](std::string& content, bool) {
      content += std::string(jack) + "\n";
      return true;
    });
  };
  for (const char* test : {"harmonicDistortionTest", "frequencyResponseTest", "volumeLoopbackToMicTest",
                           "internalLoopbackToLineTest", "micNoiseTest", "headphoneMuteLineTest",
                           "fidelityCrosstalkTest", "lineMuteSpeakerTest"}) {
    SCOPED_TRACE(test);
    const OperatedRun ran = runOperated(
        sandbox,
        std::string("<diagRun language=\"en\"><runTest component=\"libsoundbench.so\" device=\"Audio0\" test=\"") +
            test + "\" retries=\"0\"/></diagRun>",
        [&pull](const std::string& text, const std::vector<std::string>&) {
          if (text == "Remove KAZ from headphone") pull("headphone");
          if (text.rfind("Please COMPLETELY remove loopback cable", 0) == 0) pull("lineOut");
          return std::string("0");
        });
    EXPECT_EQ(ran.state, "passed") << ran.error << " " << ran.errorText;
  }
  EXPECT_TRUE(fs::exists(sandbox.writeDir() / "tempfile.wav"));
  sandbox.expectNothingLeft();
}

}  // namespace
