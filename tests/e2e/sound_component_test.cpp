// The audio component in a private installation: the agent's catalog and identification jobs run it
// through the test-component host on the default machine, and a later run takes its devices from the
// state file the identification left.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <signal.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/process/devicehold.h"
#include "job_harness.h"
#include "platform/audio/sound_card.h"
#include "platform/multimedia/multimedia.h"
#include "platform/process/named_lock.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

class SoundSandbox : public JobSandbox {
 public:
  explicit SoundSandbox(const std::string& name)
      : JobSandbox(name, componentConfig("<tc name=\"libsoundbench.so\" load=\"1\"/>"), BuiltAgent{}) {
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
  // The parameters show their captions, with their units, not their short keys.
  std::map<std::string, std::string> captions;
  for (xml::XmlElement* parameter : catalog->selectElements("device/test/parameter"))
    captions[parameter->getAttribute("name")] = parameter->getAttribute("caption");
  EXPECT_EQ(captions["minPowerdB"], "Minimum power (dB)");
  EXPECT_EQ(captions["FBTRelay"], "Fixture relay");
  EXPECT_EQ(captions["RecSrc"], "Recording source");
  EXPECT_EQ(captions["mainVolume"], "Main volume (%)");
  EXPECT_EQ(captions["promptDelay"], "Prompt delay (seconds)");
  EXPECT_EQ(captions["frequency"], "Frequency (Hz)");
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

// The operator's hands, as the input tool gives them: a plug pulled from a jack or put back.
void jack(SoundSandbox& sandbox, const char* action, const char* which) {
  const agenttest::RunResult ran = agenttest::runProgram(
      OSTREL_INPUT_TOOL, {action, which}, "", {{"OSTRELWRITEDIR", sandbox.writeDir().string()}}, sandbox.captureDirectory());
  EXPECT_EQ(ran.exitCode, 0) << ran.err;
}

const char* const loopbackTests[] = {"harmonicDistortionTest", "frequencyResponseTest", "volumeLoopbackToMicTest",
                                     "internalLoopbackToLineTest", "micNoiseTest", "headphoneMuteLineTest",
                                     "fidelityCrosstalkTest", "lineMuteSpeakerTest"};

// A factory station's loopback run on the default machine's cables, twice in one write directory: each
// of the eight tests in the card's order, as its own job from the identification's state file, passes
// with its defaults. The operator pulls the headphone plug and the line cable with the input tool when
// asked, answers "OK", and puts both back for the next card. The last recording stays behind, the
// owner's alone.
TEST(SoundComponent, TheLoopbackTestsPassTwiceOnTheDefaultCablesWithTheOperatorsPlugs) {
  SoundSandbox sandbox("soundloop");
  // Each test plays a four-second tone and records a second of it as soon as the play returns; on the
  // sandbox's usual clock (20 times real time) three seconds of margin are 150 ms of the host's time,
  // which a loaded machine can spend between the two. A slower clock keeps the margin a real one.
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.5");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  for (int pass = 1; pass <= 2; ++pass) {
    for (const char* test : loopbackTests) {
      SCOPED_TRACE(std::string(test) + " pass " + std::to_string(pass));
      const OperatedRun ran = runOperated(
          sandbox,
          std::string("<diagRun language=\"en\"><runTest component=\"libsoundbench.so\" device=\"Audio0\" test=\"") +
              test + "\" retries=\"0\"/></diagRun>",
          [&sandbox](const std::string& text, const std::vector<std::string>&) {
            if (text == "Remove KAZ from headphone") jack(sandbox, "unplug", "headphone");
            if (text.rfind("Please COMPLETELY remove loopback cable", 0) == 0) jack(sandbox, "unplug", "lineOut");
            return std::string("0");
          });
      EXPECT_EQ(ran.state, "passed") << ran.error << " " << ran.errorText;
    }
    jack(sandbox, "plug", "headphone");
    jack(sandbox, "plug", "lineOut");
  }
  const fs::path recording = sandbox.writeDir() / "tempfile.wav";
  ASSERT_TRUE(fs::exists(recording));
  EXPECT_EQ(fs::status(recording).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
  // A jack the card does not have is refused, and nothing changes.
  const agenttest::RunResult refused =
      agenttest::runProgram(OSTREL_INPUT_TOOL, {"unplug", "microphone"}, "",
                            {{"OSTRELWRITEDIR", sandbox.writeDir().string()}}, sandbox.captureDirectory());
  EXPECT_EQ(refused.exitCode, 2) << refused.err;
  sandbox.expectNothingLeft();
}

// A mixer whose saved settings are there but cannot be read (a FIFO, where the run keeps its levels) is
// no mixer as described: the test fails naming the item, whatever its measurements made of the levels.
TEST(SoundComponent, ATestThatReadsAnUnreadableMixerStateFailsNamingIt) {
  SoundSandbox sandbox("sounddamagedstate");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const fs::path item = sandbox.writeDir() / "machine-state" / "sound-mixer";
  fs::remove(item);
  ASSERT_EQ(::mkfifo(item.c_str(), 0600), 0);
  const OperatedRun ran = runOperated(
      sandbox,
      "<diagRun language=\"en\"><runTest component=\"libsoundbench.so\" device=\"Audio0\" test=\"micNoiseTest\" "
      "retries=\"0\"/></diagRun>",
      [](const std::string&, const std::vector<std::string>&) { return std::string("0"); });
  EXPECT_EQ(ran.state, "failed");
  EXPECT_EQ(ran.error, "Damaged machine state") << ran.errorText;
  EXPECT_NE(ran.errorText.find(item.string()), std::string::npos) << ran.errorText;
  fs::remove(item);
  sandbox.expectNothingLeft();
}

// The mixer's settings in the machine's state item, one control a line ("control-N VALUE").
std::string mixerState(SoundSandbox& sandbox) {
  const fs::path item = sandbox.writeDir() / "machine-state" / "sound-mixer";
  return fs::exists(item) ? agenttest::readWholeFile(item) : std::string();
}

// Every control the runs wrote holds what the default machine describes: each level C000h, no mute.
bool asDescribed(const std::string& state) {
  std::istringstream lines(state);
  for (std::string key, value; lines >> key >> value;)
    if (value != "c000" && value != "c000,c000" && value != "0") return false;
  return true;
}

const std::string mixerVolumeJob =
    "<diagRun language=\"en\"><runTest component=\"libsoundbench.so\" device=\"Audio0\" test=\"mixerVolumeTest\" "
    "retries=\"0\"/></diagRun>";

// The default machine with a second wave output device, a USB headset, beside its card: one mixer.
void useTwoCardMachine(SoundSandbox& sandbox) {
  sandbox.useDefaultMachineEdited([](xml::XmlDocument& description) {
    xml::XmlElement* sound = description.selectFirst("sound");
    ASSERT_NE(sound, nullptr);
    xml::XmlDocument second;
    second.parseString("<waveOut name=\"USB Headset\"/>");
    sound->appendElement(second);
  });
}

// A mixer volume test killed at the left channel's question, with the levels at 90 % left and none right.
void killedAtTheLeftChannelsQuestion(SoundSandbox& sandbox) {
  const std::string killed = sandbox.start(mixerVolumeJob);
  std::vector<std::string> asked;
  runWithOperator(sandbox, killed, [&](const std::string& text, const std::vector<std::string>&) {
    if (text == "Did the volume increase for the left channel?") {
      const std::string host = sandbox.waitForHost(killed);
      EXPECT_EQ(::kill(std::stoi(host), SIGKILL), 0);
      return noAnswer;
    }
    return std::string("0");
  }, asked);
  sandbox.result(killed);
}

// A whole mixer volume test leaves the master's levels exactly as they were (C000h, not BFE5h), and so
// does a wave channel test canceled at its first question; a mixer volume test whose host is killed at its first question about the volume leaves them changed, and the next run that
// changes the levels, on that card or on the machine's second card (the one mixer), puts them back first.
TEST(SoundComponent, MixerLevelsComeBackAfterAWholeRunAndAfterAKilledHost) {
  SoundSandbox sandbox("soundlevels");
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
  useTwoCardMachine(sandbox);
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const auto yes = [](const std::string&, const std::vector<std::string>&) { return std::string("0"); };
  EXPECT_EQ(runOperated(sandbox, mixerVolumeJob, yes).state, "passed");
  ASSERT_NE(mixerState(sandbox).find("control-0 c000,c000"), std::string::npos) << mixerState(sandbox);
  EXPECT_TRUE(asDescribed(mixerState(sandbox))) << mixerState(sandbox);
  // Canceled at the wave channel test's first question, while its file plays on.
  for (int i = 0; i < 4; ++i) {
    const std::string canceled = sandbox.start(
        "<diagRun language=\"en\"><runTest component=\"libsoundbench.so\" device=\"Audio0\" test=\"waveChannelTest\" "
        "retries=\"0\" volume=\"90\"/></diagRun>");
    std::vector<std::string> asked;
    runWithOperator(sandbox, canceled, [](const std::string&, const std::vector<std::string>&) { return std::string(); },
                    asked);
    sandbox.result(canceled);
    EXPECT_EQ(asked.size(), 1u);
    EXPECT_TRUE(asDescribed(mixerState(sandbox))) << "cancel " << i << ": " << mixerState(sandbox);
  }
  const std::string onSecondCard = std::string(mixerVolumeJob).replace(mixerVolumeJob.find("Audio0"), 6, "Audio1");
  for (const std::string& next : {std::string(mixerVolumeJob), onSecondCard}) {
    SCOPED_TRACE(next);
    killedAtTheLeftChannelsQuestion(sandbox);
    EXPECT_FALSE(asDescribed(mixerState(sandbox))) << mixerState(sandbox);
    EXPECT_TRUE(fs::exists(sandbox.writeDir() / "soundbench.levels"));
    EXPECT_EQ(runOperated(sandbox, next, yes).state, "passed");
    EXPECT_TRUE(asDescribed(mixerState(sandbox))) << mixerState(sandbox);
    EXPECT_FALSE(fs::exists(sandbox.writeDir() / "soundbench.levels"));
  }
  sandbox.expectNothingLeft();
}

// A mixer without a wave line: the wave play and wave volume tests cannot read its levels, and put back
// only the lines they read, so the recording sources (microphone, CD, line in) keep their levels rather
// than the 0 that writing the unread line gave every one of them.
TEST(SoundComponent, ACardWithoutAWaveLineLeavesTheRecordingSourcesAsFound) {
  SoundSandbox sandbox("soundnowave");
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
  sandbox.useDefaultMachineEdited([](xml::XmlDocument& description) {
    description.removeElements("sound/mixer/destination[@type='speakers']/source[@type='waveout']");
    ASSERT_EQ(description.selectFirst("sound/mixer/destination[@type='speakers']/source[@type='waveout']"), nullptr);
  });
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const auto yes = [](const std::string&, const std::vector<std::string>&) { return std::string("0"); };
  for (const char* test : {"waveVolumeTest", "wavePlayTest"}) {
    SCOPED_TRACE(test);
    EXPECT_EQ(runOperated(sandbox,
                          std::string("<diagRun language=\"en\"><runTest component=\"libsoundbench.so\" device=\"Audio0\" "
                                      "test=\"") + test + "\" retries=\"0\"/></diagRun>",
                          yes)
                  .state,
              "passed");
    EXPECT_NE(mixerState(sandbox).find("control-0 c000,c000"), std::string::npos) << mixerState(sandbox);
    EXPECT_TRUE(asDescribed(mixerState(sandbox))) << mixerState(sandbox);
  }
  sandbox.expectNothingLeft();
}

// The next identification puts back the levels a killed host left as well, rather than leaving them
// through every identification until a run that changes levels; while another process holds the mixer
// (a live run's levels), it leaves them to that run.
TEST(SoundComponent, TheNextIdentificationPutsBackTheLevelsAKilledHostLeftWhileNoRunHoldsTheMixer) {
  SoundSandbox sandbox("soundlevelsid");
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  killedAtTheLeftChannelsQuestion(sandbox);
  const fs::path kept = sandbox.writeDir() / "soundbench.levels";
  ASSERT_FALSE(asDescribed(mixerState(sandbox))) << mixerState(sandbox);
  ASSERT_TRUE(fs::exists(kept));
  {
    platform::NamedLock other((sandbox.writeDir() / "locks").string(), DeviceHold::LockName(platform::soundDevicesUnit));
    ASSERT_TRUE(other.tryLock());
    sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
    EXPECT_FALSE(asDescribed(mixerState(sandbox))) << mixerState(sandbox);
    EXPECT_TRUE(fs::exists(kept));
    ASSERT_TRUE(other.unlock());
  }
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_TRUE(asDescribed(mixerState(sandbox))) << mixerState(sandbox);
  EXPECT_FALSE(fs::exists(kept));
  sandbox.expectNothingLeft();
}

// A loopback test whose host is killed at its first question leaves the mixer in the test's set-up (the
// recording from another input, the microphone muted, the line output on). The next identification puts
// it back as the test's own way out does (as a run canceled at that question leaves the mixer) unless a
// live run holds the mixer, and so
// does the next run that changes the mixer: a record test then leaves the mixer as it does after a
// canceled run. Neither leaves the note behind.
TEST(SoundComponent, ALoopbackSetUpAKilledHostLeftComesBackAtTheNextIdentificationOrMixerRun) {
  SoundSandbox sandbox("soundsetup");
  // The tests' first measurement passes before their question: a clock slow enough that the recording
  // keeps within its tone (as in the loopback run above).
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.5");
  const std::string identification = "<diagID serialize=\"1\" language=\"en\"/>";
  sandbox.runJob(identification);
  const fs::path note = sandbox.writeDir() / "soundbench.setup";
  const auto job = [](const std::string& test, const std::string& options) {
    return "<diagRun language=\"en\"><runTest component=\"libsoundbench.so\" device=\"Audio0\" test=\"" + test +
           "\" retries=\"0\"" + options + "/></diagRun>";
  };
  // The run to its first question, there canceled or its host killed.
  const auto toFirstQuestion = [&](const std::string& run, bool kill) {
    const std::string id = sandbox.start(run);
    std::vector<std::string> asked;
    runWithOperator(sandbox, id, [&](const std::string&, const std::vector<std::string>&) {
      if (!kill) return std::string();
      EXPECT_EQ(::kill(std::stoi(sandbox.waitForHost(id)), SIGKILL), 0);
      return noAnswer;
    }, asked);
    sandbox.result(id);
    EXPECT_EQ(asked.size(), 1u);
  };
  const auto recordTest = [&] {
    const auto yes = [](const std::string&, const std::vector<std::string>&) { return std::string("0"); };
    EXPECT_EQ(runOperated(sandbox, job("waveRecordTest", ""), yes).state, "passed");
  };
  const struct {
    const char* test;
    const char* options;
    bool identified;  // else recorded
  } cases[] = {
      {"headphoneMuteLineTest", "", true},
      {"headphoneMuteLineTest", "", false},
      {"lineMuteSpeakerTest", " RecSrc=\"SelectCD\"", true},
      {"lineMuteSpeakerTest", " RecSrc=\"SelectCD\"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.test) + (c.identified ? " identified" : " recorded"));
    const std::string run = job(c.test, c.options);
    toFirstQuestion(run, false);
    std::string expected = mixerState(sandbox);
    EXPECT_FALSE(fs::exists(note));
    if (!c.identified) {
      recordTest();
      expected = mixerState(sandbox);
      toFirstQuestion(run, false);
    }
    toFirstQuestion(run, true);
    EXPECT_TRUE(fs::exists(note));
    EXPECT_NE(mixerState(sandbox).find("control-4113 1"), std::string::npos) << mixerState(sandbox);
    if (c.identified) {
      // Beside a live run, which holds the mixer, an identification leaves the set-up to that run.
      const std::string killedState = mixerState(sandbox);
      platform::NamedLock other((sandbox.writeDir() / "locks").string(), DeviceHold::LockName(platform::soundDevicesUnit));
      ASSERT_TRUE(other.tryLock());
      sandbox.runJob(identification);
      EXPECT_EQ(mixerState(sandbox), killedState);
      EXPECT_TRUE(fs::exists(note));
      ASSERT_TRUE(other.unlock());
      sandbox.runJob(identification);
    } else
      recordTest();
    EXPECT_EQ(mixerState(sandbox), expected);
    EXPECT_FALSE(fs::exists(note));
  }
  sandbox.expectNothingLeft();
}

// Whether the speaker sounds, as its machine-state item says: its last tone line ends in 1.
bool speakerSounding(SoundSandbox& sandbox) {
  const fs::path item = sandbox.writeDir() / "machine-state" / "speaker";
  std::istringstream lines(fs::exists(item) ? agenttest::readWholeFile(item) : std::string());
  bool sounding = false;
  for (std::string line; std::getline(lines, line);)
    if (line.rfind("tone ", 0) == 0) sounding = line.ends_with(" 1");
  return sounding;
}

// A host killed while its tone sounds leaves the speaker on; the next identification stops that tone,
// and so does the speaker's next run before it asks anything (a run canceled at its first question,
// before any beep, leaves the speaker silent). A live run's tone is not cut by an identification.
TEST(SoundComponent, ASpeakerToneAKilledHostLeftStopsAtTheNextIdentificationOrSpeakerRun) {
  SoundSandbox sandbox("soundtone");
  // The tone lasts 10 s: time to see it sounding, and to kill its host or identify beside it.
  sandbox.setEnvironment("OSTRELTIMESCALE", "5");
  const std::string identification = "<diagID serialize=\"1\" language=\"en\"/>";
  sandbox.runJob(identification);
  const auto job = [](const char* test) {
    return std::string("<diagRun language=\"en\"><runTest component=\"libsoundbench.so\" device=\"intspk0\" test=\"") +
           test + "\" retries=\"0\"/></diagRun>";
  };
  // A continuous tone test whose tone, once it sounds, meets `whileSounding`; every question is answered
  // "0" unless its host is gone. The test's state, or "" when the host was killed.
  const auto toneRun = [&](const std::function<bool(const std::string& job)>& whileSounding) {
    const std::string id = sandbox.start(job("continuousToneTest"));
    bool ready = false, met = false, killed = false;
    std::vector<std::string> asked;
    runWithOperator(sandbox, id, [&](const std::string&, const std::vector<std::string>&) {
      ready = true;
      return killed ? noAnswer : std::string("0");
    }, asked, [&] {
      if (!ready || met || !speakerSounding(sandbox)) return;
      met = true;
      killed = whileSounding(id);
    });
    xml::XmlDocument result = sandbox.result(id);
    EXPECT_TRUE(met) << "the tone never sounded";
    return killed ? std::string() : result.getValue("diagOutput/testResult/@currentState");
  };
  const auto killHost = [&](const std::string& id) {
    EXPECT_EQ(::kill(std::stoi(sandbox.waitForHost(id)), SIGKILL), 0);
    return true;
  };
  // Identified beside a live run's tone: the tone goes on, and the run ends as answered.
  EXPECT_EQ(toneRun([&](const std::string&) {
    sandbox.runJob(identification);
    EXPECT_TRUE(speakerSounding(sandbox));
    return false;
  }), "passed");
  EXPECT_FALSE(speakerSounding(sandbox));

  EXPECT_EQ(toneRun(killHost), "");
  EXPECT_TRUE(speakerSounding(sandbox));
  sandbox.runJob(identification);
  EXPECT_FALSE(speakerSounding(sandbox));

  EXPECT_EQ(toneRun(killHost), "");
  EXPECT_TRUE(speakerSounding(sandbox));
  const std::string canceled = sandbox.start(job("randomToneTest"));
  std::vector<std::string> questions;
  runWithOperator(sandbox, canceled, [](const std::string&, const std::vector<std::string>&) { return std::string(); },
                  questions);
  sandbox.result(canceled);
  EXPECT_EQ(questions, std::vector<std::string>{"Prepare to count the number of speaker beeps"});
  EXPECT_FALSE(speakerSounding(sandbox));
  sandbox.expectNothingLeft();
}

// One run at a time changes a device: a second job started while the first waits at its question fails
// "in use" naming the first one's process, and touches nothing. Every card's tests drive the one mixer and
// wave devices, so a job on the second card of a machine with two is refused beside one on the first.
TEST(SoundComponent, ASecondJobOnTheCardOrTheSpeakerTheFirstHoldsFailsInUse) {
  SoundSandbox sandbox("soundhold");
  sandbox.setEnvironment("OSTRELTIMESCALE", "0.01");
  useTwoCardMachine(sandbox);
  xml::XmlDocument found = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  ASSERT_EQ(found.selectElements("diagOutput/category/device[@class='soundCard']").size(), 2u) << found.toString();
  struct Case {
    const char *first, *second, *test;
  };
  for (const Case& c : {Case{"Audio0", "Audio0", "mixerVolumeTest"}, Case{"Audio0", "Audio1", "mixerVolumeTest"},
                        Case{"Audio1", "Audio0", "wavePlayTest"},
                        Case{"intspk0", "intspk0", "continuousToneTest"}}) {
    SCOPED_TRACE(std::string(c.test) + " on " + c.first + ", then " + c.second);
    const auto job = [&](const char* device) {
      return std::string("<diagRun language=\"en\"><runTest component=\"libsoundbench.so\" device=\"") + device +
             "\" test=\"" + c.test + "\" retries=\"0\"/></diagRun>";
    };
    const std::string first = sandbox.start(job(c.first));
    std::vector<std::string> asked;
    bool second = false;
    runWithOperator(sandbox, first, [&](const std::string&, const std::vector<std::string>&) {
      if (!second) {
        second = true;
        const std::string host = sandbox.waitForHost(first);
        const std::string other = sandbox.start(job(c.second));
        EXPECT_EQ(sandbox.waitForEnd(other).getAttribute("state"), "completed");
        xml::XmlDocument refused = sandbox.result(other);
        xml::XmlElement* result = refused.selectFirst("diagOutput/testResult");
        EXPECT_NE(result, nullptr) << refused.toString();
        if (result) {
          EXPECT_EQ(result->getAttribute("currentState"), "failed") << refused.toString();
          EXPECT_NE(result->getValue("error").find("device in use by process " + host), std::string::npos)
              << refused.toString();
        }
      }
      return std::string("0");
    }, asked);
    xml::XmlDocument ran = sandbox.result(first);
    xml::XmlElement* result = ran.selectFirst("diagOutput/testResult");
    ASSERT_NE(result, nullptr) << ran.toString();
    EXPECT_EQ(result->getAttribute("currentState"), "passed") << ran.toString();
  }
  sandbox.expectNothingLeft();
}

}  // namespace
