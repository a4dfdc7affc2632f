// The component library through its C interface, loaded as the host loads it, on the default machine.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "common/xml/xmlobject.h"
#include "dmidecode.h"
#include "componentlibrary.h"
#include "platform/process/library.h"
#include "tc/audio/audiotestsupport.h"
#include "testsupport.h"
#include "vm/multimedia/mciwave.h"

namespace {

TEST(SoundBench, TheDefaultMachinesCardAndSpeakerThroughTheExportedInterface) {
  testsupport::TempWriteDir writeDir("soundbench");
  platform::LibraryHandle handle = platform::openLibrary(SOUNDBENCH_PATH);
  ASSERT_NE(handle, nullptr);
  auto initialize = testsupport::librarySymbol<void (*)(const char*)>(handle, "Initialize");
  auto uninitialize = testsupport::librarySymbol<void (*)(const char*)>(handle, "Uninitialize");
  auto execute = testsupport::librarySymbol<const char* (*)(const char*)>(handle, "ExecuteXMLCommand");
  auto release = testsupport::librarySymbol<void (*)()>(handle, "FreeLastExecuteXMLCommandResult");
  auto setCallback = testsupport::librarySymbol<const char* (*)(char* (*)(const char*))>(handle, "SetCallback");
  auto releaseCallback = testsupport::librarySymbol<void (*)()>(handle, "FreeLastSetCallbackResult");
  ASSERT_TRUE(initialize && uninitialize && execute && release && setCallback && releaseCallback);
  initialize("<init component=\"libsoundbench.so\"/>");
  setCallback(&testsupport::silentHost);
  releaseCallback();
  auto run = [&](const char* command) {
    std::string reply = execute(command);
    release();
    return reply;
  };
  // Names, captions and the product name, in the device set's order.
  auto devices = [](const std::string& reply) {
    std::vector<std::string> seen;
    const XmlObject root(reply);
    for (const XmlObject* d : root.selectNodes("device", ""))
      seen.push_back(d->getAttribute("name", "") + "|" + d->getAttribute("caption", "") + "|" +
                     d->getAttribute("description", ""));
    return seen;
  };
  EXPECT_EQ(devices(run("<catalog/>")),
            (std::vector<std::string>{"intspk|Internal speaker|Device", "Audio|Audio device|Device"}));
  const std::string id = run("<id/>");
  EXPECT_EQ(devices(id), (std::vector<std::string>{"Audio0|Audio device 1|Onboard Audio",
                                                   "intspk0|Internal speaker|Device"}))
      << id;
  EXPECT_NE(id.find("\"spkaddr\""), std::string::npos) << id;
  uninitialize(nullptr);
}

// The host's watcher repeats its cancelTest on a second thread until the runTest returns, so one may
// arrive once the test is done. This host sends it when the component reports the test's end.
const char* (*executeCommand)(const char*) = nullptr;
void (*releaseResult)() = nullptr;
std::string cancelAnswer;

char* cancelAtTheTestsEnd(const char* text) {
  const std::string message(text);
  if (message.rfind("<diagEvent", 0) == 0 && (message.find("caption=\"Test passed\"") != std::string::npos ||
                                              message.find("caption=\"Test failed\"") != std::string::npos)) {
    std::thread watcher([] {
      cancelAnswer = executeCommand("<cancelTest device=\"Audio0\" test=\"micNoiseTest\"/>");
      releaseResult();
    });
    watcher.join();
  }
  return nullptr;
}

// A test that read a machine-state item it could not read fails naming it, also when a cancel came beside
// it: the cancel takes nothing of the run's verdict.
TEST(SoundBench, ALateCancelOnASecondThreadLeavesTheRunItsDamagedState) {
  testsupport::TempWriteDir writeDir("soundbenchcancel");
  platform::LibraryHandle handle = platform::openLibrary(SOUNDBENCH_PATH);
  ASSERT_NE(handle, nullptr);
  auto initialize = testsupport::librarySymbol<void (*)(const char*)>(handle, "Initialize");
  auto uninitialize = testsupport::librarySymbol<void (*)(const char*)>(handle, "Uninitialize");
  executeCommand = testsupport::librarySymbol<const char* (*)(const char*)>(handle, "ExecuteXMLCommand");
  releaseResult = testsupport::librarySymbol<void (*)()>(handle, "FreeLastExecuteXMLCommandResult");
  auto setCallback = testsupport::librarySymbol<const char* (*)(char* (*)(const char*))>(handle, "SetCallback");
  auto releaseCallback = testsupport::librarySymbol<void (*)()>(handle, "FreeLastSetCallbackResult");
  ASSERT_TRUE(initialize && uninitialize && executeCommand && releaseResult && setCallback && releaseCallback);
  initialize("<init component=\"libsoundbench.so\"/>");
  setCallback(&cancelAtTheTestsEnd);
  releaseCallback();
  auto run = [](const char* command) {
    std::string reply = executeCommand(command);
    releaseResult();
    return reply;
  };
  run("<id/>");
  const std::filesystem::path item = std::filesystem::path(writeDir.path) / "machine-state" / "sound-mixer";
  std::filesystem::create_directories(item.parent_path());
  std::filesystem::remove(item);
  ASSERT_EQ(::mkfifo(item.c_str(), 0600), 0);
  cancelAnswer.clear();
  const XmlObject result(run("<runTest device=\"Audio0\" test=\"micNoiseTest\" retries=\"0\"/>"));
  uninitialize(nullptr);
  EXPECT_NE(cancelAnswer.find("type=\"cancelTest\""), std::string::npos) << cancelAnswer;
  EXPECT_EQ(result.getAttribute("currentState", ""), "failed") << result.toString();
  const XmlObject* error = result.selectNode("error");
  ASSERT_NE(error, nullptr) << result.toString();
  EXPECT_EQ(error->getAttribute("caption", ""), "Damaged machine state");
  EXPECT_NE(error->getText().find("sound-mixer"), std::string::npos) << error->getText();
}

}  // namespace

namespace {

// The sound files shipped beside the programs, as an independent reader sees them, and the beeps each
// numbered file holds.
TEST(SoundFiles, TheShippedFilesAreWhatTheTestsPlay) {
  if (!dmidecode::installed("soxi")) GTEST_SKIP() << "soxi is needed";
  for (const char* name : {"tone.wav", "tones.wav", "WAVE1.WAV", "WAVE6.WAV"}) {
    const std::string path = std::string(OSTREL_BIN_DIR) + "/" + name;
    SCOPED_TRACE(path);
    EXPECT_EQ(dmidecode::runTool({"soxi", "-r", path}), "22050");
    EXPECT_EQ(dmidecode::runTool({"soxi", "-c", path}), "1");
    EXPECT_EQ(dmidecode::runTool({"soxi", "-b", path}), "8");
  }
  for (int n = 1; n <= 6; ++n) {
    std::vector<std::uint8_t> samples;
    ASSERT_TRUE(vm::readWaveSamples(std::string(OSTREL_BIN_DIR) + "/WAVE" + std::to_string(n) + ".WAV", samples));
    // A beep starts where sound follows a stretch of silence (a tone crosses the centre only briefly).
    int beeps = 0;
    std::size_t quiet = 100;
    for (std::uint8_t s : samples) {
      if (s == 128) {
        ++quiet;
        continue;
      }
      if (quiet >= 100) ++beeps;
      quiet = 0;
    }
    EXPECT_EQ(beeps, n) << "WAVE" << n;
  }
}

}  // namespace
