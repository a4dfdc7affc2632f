// The optical drive's tests on the default machine: the identification lists them, the catalog offers
// them, and the agent runs them with an operator at the front end and ostrelmedia as the hand on the disc.
#include <gtest/gtest.h>
#include <signal.h>

#include <string>
#include <vector>

#include "storage_sandbox.h"

namespace {

using namespace jobtest;
namespace fs = agenttest::fs;

std::vector<std::string> testNames(xml::XmlElement* device) {
  std::vector<std::string> names;
  for (xml::XmlElement* test : device->selectElements("test")) names.push_back(test->getAttribute("name"));
  return names;
}

// The operator's hand on the board's DVD drive.
void media(StorageSandbox& sandbox, const char* change) {
  const agenttest::RunResult done = agenttest::runProgram(
      OSTREL_MEDIA, {change, "CDROM0"}, "",
      {{"OSTRELWRITEDIR", sandbox.writeDir().string()},
       {"OSTRELMACHINE", (fs::path(OSTREL_BIN_DIR) / "machine").string()}},
      sandbox.writeDir());
  EXPECT_EQ(done.exitCode, 0) << done.err;
}

using Ran = OperatedRun;

Ran run(StorageSandbox& sandbox, const std::string& device, const std::string& test, const std::string& more,
        const Answerer& answer) {
  return runOperated(sandbox,
                     "<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"" + device +
                         "\" test=\"" + test + "\" retries=\"0\"" + more + "/></diagRun>",
                     answer);
}

// No level reaches 160: the first try fails and the operator is asked.
const std::string cableJobAskingTheOperator =
    "<diagRun language=\"en\"><runTest component=\"libdiskbench.so\" device=\"cdrom0\" test=\"cdAudioCableTest\" "
    "retries=\"0\" minPower=\"160\"/></diagRun>";

std::string mixerSettings(StorageSandbox& sandbox) {
  return agenttest::readWholeFile(sandbox.writeDir() / "machine-state" / "sound-mixer");
}

// In an identified sandbox, that job answered and ended by itself, the mixer as it leaves it, and the
// same job started again (`id`).
void startCableJobAfterOneThatEnded(StorageSandbox& sandbox, Ran& ended, std::string& mixerAfter, std::string& id) {
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const Answerer ok = [](const std::string&, const std::vector<std::string>&) { return std::string("0"); };
  ended = runOperated(sandbox, cableJobAskingTheOperator, ok);
  EXPECT_EQ(ended.error, "CD audio cable test failed.");
  ASSERT_EQ(ended.asked.size(), 1u);
  mixerAfter = mixerSettings(sandbox);
  ASSERT_NE(mixerAfter.find("control-"), std::string::npos) << mixerAfter;
  id = sandbox.start(cableJobAskingTheOperator);
}

}  // namespace

TEST(OpticalDrive, TheDvdDrivesTestsAreListedOfferedAndRunWithAnOperator) {
  StorageSandbox sandbox("opticaldrive");
  auto [catalogued, catalog] = sandbox.runJob("<diagCatalog language=\"en\"/>");
  xml::XmlElement* cdrom = catalog.selectFirst("diagOutput/catResult/device[@name='cdrom']");
  ASSERT_NE(cdrom, nullptr) << catalog.toString();
  for (const char* offered : {"CdLedTest", "testUnitReadyTest", "cdNoMediaPresentTest"})
    EXPECT_NE(cdrom->selectFirst(std::string("test[@name='") + offered + "']"), nullptr) << offered << "\n"
                                                                                         << cdrom->toString();

  auto [identified, devices] = sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  // The DVD writer on the legacy IDE channel, holding the test CD, cabled to the board's sound and
  // known to the labelling library: every optical test, the audio cable and labelling ones too.
  xml::XmlElement* writer = devices.selectFirst("diagOutput/category/device[@name='cdrom0']");
  ASSERT_NE(writer, nullptr) << devices.toString();
  // Typed by the highest profile of its list: CD-ROM, CD-R, CD-RW, DVD-ROM and DVD+RW.
  EXPECT_EQ(writer->getValue("property[@name='Type']/@value"), "DVD+RW") << writer->toString();
  EXPECT_EQ(testNames(writer),
            (std::vector<std::string>{"CdLedTest", "CdIntTest", "SeqReadTest", "RandReadTest", "testUnitReadyTest",
                                      "trayTest", "cdRemoveTest", "cdNoMediaPresentTest", "cdAudioCableTest",
                                      "InklumeMediaTest"}));
  // The board's SATA DVD drive.
  xml::XmlElement* dvd = devices.selectFirst("diagOutput/category/device[@name='cdrom1']");
  ASSERT_NE(dvd, nullptr) << devices.toString();
  EXPECT_EQ(testNames(dvd), (std::vector<std::string>{"SeqReadTest", "RandReadTest", "cdNoMediaPresentTest",
                                                      "testUnitReadyTest", "CdLedTest"}));
  xml::XmlElement* led = dvd->selectFirst("test[@name='CdLedTest']");
  ASSERT_NE(led, nullptr);
  EXPECT_EQ(led->getAttribute("caption"), "Optical Drive LED Blink Test");

  const Answerer ok = [](const std::string&, const std::vector<std::string>&) { return std::string("0"); };
  // The data CD is in: the drive is ready, and the no-media check fails.
  Ran ready = run(sandbox, "cdrom1", "testUnitReadyTest", "", ok);
  EXPECT_EQ(ready.state, "passed") << ready.error;
  EXPECT_TRUE(ready.asked.empty());
  Ran none = run(sandbox, "cdrom1", "cdNoMediaPresentTest", "", ok);
  EXPECT_EQ(none.state, "failed");
  EXPECT_EQ(none.error, "Check for no media test fails, media is installed");

  // The disc taken out: the no-media check passes; the readiness test asks for a disc, which the hand
  // puts back before the operator's OK.
  media(sandbox, "remove");
  none = run(sandbox, "cdrom1", "cdNoMediaPresentTest", "", ok);
  EXPECT_EQ(none.state, "passed") << none.error;
  ready = run(sandbox, "cdrom1", "testUnitReadyTest", "", [&](const std::string&, const std::vector<std::string>&) {
    media(sandbox, "insert");
    return std::string("0");
  });
  EXPECT_EQ(ready.state, "passed") << ready.error;
  ASSERT_EQ(ready.asked.size(), 1u);
  EXPECT_EQ(ready.asked[0].rfind("Insert non-blank media in the drive", 0), 0u) << ready.asked[0];

  // The count run: "No Blinks" is always wrong.
  Ran counted = run(sandbox, "cdrom1", "CdLedTest", " blinkInterval=\"0\"",
                    [](const std::string& text, const std::vector<std::string>& buttons) {
                      return text == "How many times did the LED blink?" ? std::to_string(buttons.size() - 1)
                                                                         : std::string("0");
                    });
  EXPECT_EQ(counted.state, "failed");
  EXPECT_EQ(counted.error, "Optical drive LED test failed.");

  // Outside the factory no disc is expected: the cable test fails before it plays anything. The
  // labelling library finds its disc once the operator has put it in.
  Ran cable = run(sandbox, "cdrom0", "cdAudioCableTest", "", ok);
  EXPECT_EQ(cable.state, "failed");
  EXPECT_EQ(cable.error, "Incorrect or missing media");
  Ran label = run(sandbox, "cdrom0", "InklumeMediaTest", "", ok);
  EXPECT_EQ(label.state, "passed") << label.error;
  EXPECT_EQ(label.asked, (std::vector<std::string>{"Please insert a Inklume disc, label side down, into drive"}));
  // A prompt that the front end gives as a parameter reaches the operator as it was typed.
  const std::string typed = "Insert the `Inklume` disc & keep its <label> \"down\" \xC3\xA0 l'envers";
  Ran own = run(sandbox, "cdrom0", "InklumeMediaTest", " userPrompt=\"" + xml::escapeAttributeValue(typed) + "\"", ok);
  EXPECT_EQ(own.state, "passed") << own.error;
  EXPECT_EQ(own.asked, (std::vector<std::string>{typed}));
  sandbox.expectNothingLeft();
}

// In the factory the writer's test CD is the expected disc: the tone tracks play through the cable,
// each recording is the wave file the sound tools read, and both channels pass.
TEST(OpticalDrive, InTheFactoryTheAudioCableTestHearsBothChannelsOfTheTestCd) {
  StorageSandbox sandbox("opticalfactory", "<factory/>", StorageSandbox::InstallationCopy{});
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  const Answerer ok = [](const std::string&, const std::vector<std::string>&) { return std::string("0"); };
  Ran cable = run(sandbox, "cdrom0", "cdAudioCableTest", "", ok);
  EXPECT_EQ(cable.state, "passed") << cable.error;
  EXPECT_TRUE(cable.asked.empty());
  const fs::path wave = sandbox.writeDir() / "tempfile.wav";
  ASSERT_TRUE(fs::exists(wave));
  for (const auto& [option, expected] : std::vector<std::pair<std::string, std::string>>{
           {"-r", "22050"}, {"-c", "1"}, {"-b", "8"}, {"-s", "88200"}}) {
    const agenttest::RunResult info = agenttest::runProgram("/usr/bin/env", {"soxi", option, wave.string()}, "", {},
                                                           sandbox.writeDir());
    EXPECT_EQ(info.exitCode, 0) << info.err;
    EXPECT_EQ(info.out, expected + "\n") << option;
  }
  // The tone on the track the multi-channel step played, at the level the test heard.
  Ran louder = run(sandbox, "cdrom0", "cdAudioCableTest", " minPower=\"93\"", ok);
  EXPECT_EQ(louder.state, "failed");
  EXPECT_EQ(louder.error, "CD audio cable test failed.");
  sandbox.expectNothingLeft();
}

// A cancel at the audio cable test's question ends the run at once with the mixer put back as a run
// that ended by itself leaves it; the tries left would outlast the host's patience, which gives the run
// up, and the playback would stay muted at full volume.
TEST(OpticalDrive, InTheFactoryACancelAtTheAudioCableQuestionPutsTheMixerBack) {
  StorageSandbox sandbox("opticalcancel", "<factory/>", StorageSandbox::InstallationCopy{});
  Ran ended;
  std::string restored, id;
  ASSERT_NO_FATAL_FAILURE(startCableJobAfterOneThatEnded(sandbox, ended, restored, id));
  std::vector<std::string> asked;
  const Answerer cancel = [](const std::string&, const std::vector<std::string>&) { return std::string(); };
  xml::XmlDocument status = runWithOperator(sandbox, id, cancel, asked);
  EXPECT_EQ(status.getAttribute("state"), "canceled") << status.toString();
  EXPECT_EQ(asked, ended.asked);
  sandbox.result(id);
  EXPECT_EQ(mixerSettings(sandbox), restored);
  sandbox.expectNothingLeft();
}

// A host killed at the audio cable test's question leaves the mixer as the measurements want it, the
// playback muted at full volume; the drive's next identification puts it back as a run that ended by
// itself leaves it, and nothing stays noted for a later one.
TEST(OpticalDrive, InTheFactoryTheMixerAHostKilledAtTheAudioCableQuestionLeftIsPutBackByTheNextIdentification) {
  StorageSandbox sandbox("opticalkilled", "<factory/>", StorageSandbox::InstallationCopy{});
  Ran ended;
  std::string restored, id;
  ASSERT_NO_FATAL_FAILURE(startCableJobAfterOneThatEnded(sandbox, ended, restored, id));
  std::vector<std::string> asked;
  bool killed = false;
  runWithOperator(sandbox, id, [&](const std::string&, const std::vector<std::string>&) -> std::string {
    const std::string host = sandbox.status(id).getValue("processStatus/@processID");
    EXPECT_FALSE(host.empty());
    if (!host.empty()) killed = ::kill(std::stoi(host), SIGKILL) == 0;
    return noAnswer;
  }, asked);
  sandbox.result(id);
  ASSERT_TRUE(killed) << testing::PrintToString(asked);
  EXPECT_NE(mixerSettings(sandbox), restored);
  sandbox.runJob("<diagID serialize=\"1\" language=\"en\"/>");
  EXPECT_EQ(mixerSettings(sandbox), restored);
  for (const auto& file : fs::directory_iterator(sandbox.writeDir()))
    EXPECT_NE(file.path().filename().string().rfind("diskbench.", 0), 0u) << file.path();
  sandbox.expectNothingLeft();
}
