// libthermalbench.so as a host loads it: the eight exports, the set-up they trigger and the adapter's
// answers to the commands that need no device.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "componentlibrary.h"
#include "platform/files/fs.h"
#include "testsupport.h"
#include "tc/thermal/base/basetestsupport.h"
#include "tc/thermal/component/tcmodule.h"

namespace {

using TextFunction = void (*)(const char*);
using ExecuteFunction = const char* (*)(const char*);
using VoidFunction = void (*)();
using BoolFunction = bool (*)();
using SetCallbackFunction = const char* (*)(const char* (*)(const char*));

struct Exports {
  TextFunction initializeTranslator, initialize, uninitialize;
  BoolFunction isInitialized;
  ExecuteFunction execute;
  SetCallbackFunction setCallback;
  VoidFunction freeLastResult, freeLastCallbackResult;
};

const char* silentCallback(const char*) { return nullptr; }

// The library stays loaded for the whole program, as a host keeps it; each test starts from a set-up of its
// own, or from a failed one, which leaves no adapter. The component reads its data files from beside the
// programs, so the tests run there.
class ThermalLibrary : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    library_ = platform::openLibrary(THERMALBENCH_PATH);
    ASSERT_NE(library_, nullptr);
    using testsupport::librarySymbol;
    api_ = {librarySymbol<TextFunction>(library_, "InitializeTCTranslator"),
            librarySymbol<TextFunction>(library_, "Initialize"),
            librarySymbol<TextFunction>(library_, "Uninitialize"),
            librarySymbol<BoolFunction>(library_, "IsInitialized"),
            librarySymbol<ExecuteFunction>(library_, "ExecuteXMLCommand"),
            librarySymbol<SetCallbackFunction>(library_, "SetCallback"),
            librarySymbol<VoidFunction>(library_, "FreeLastExecuteXMLCommandResult"),
            librarySymbol<VoidFunction>(library_, "FreeLastSetCallbackResult")};
  }
  void SetUp() override {
    previous_ = platform::currentDirectory();
    ASSERT_TRUE(platform::changeDirectory(OSTREL_BIN_DIR));
  }
  void TearDown() override { platform::changeDirectory(previous_); }

  // A set-up that cannot find its messages file fails part-way and leaves no adapter.
  void failSetUp() {
    ASSERT_TRUE(platform::changeDirectory(empty_.path));
    EXPECT_ANY_THROW(api_.initializeTranslator("en"));
    ASSERT_TRUE(platform::changeDirectory(OSTREL_BIN_DIR));
  }
  std::string run(const std::string& command) {
    const char* answer = api_.execute(command.c_str());
    std::string copy = answer ? answer : "(null)";
    api_.freeLastResult();
    return copy;
  }

  static platform::LibraryHandle library_;
  static Exports api_;
  std::string previous_;
  testsupport::TempDir empty_{"thermalempty"};
};

platform::LibraryHandle ThermalLibrary::library_ = nullptr;
Exports ThermalLibrary::api_{};

std::string thrownText(const std::function<void()>& call) { return thermaltest::errorOf<std::runtime_error>(call); }

TEST_F(ThermalLibrary, EveryCheckingExportNamesItselfWithoutAnAdapter) {
  failSetUp();
  Exports& api = api_;
  const struct {
    const char* name;
    std::function<void()> call;
  } exports[] = {
      {"Initialize", [&] { api.initialize("<initialize/>"); }},
      {"Uninitialize", [&] { api.uninitialize(nullptr); }},
      {"IsInitialized", [&] { api.isInitialized(); }},
      {"ExecuteXMLCommand", [&] { api.execute("<getDiagVersion/>"); }},
      {"SetCallback", [&] { api.setCallback(&silentCallback); }},
      {"FreeLastExecuteXMLCommandResult", [&] { api.freeLastResult(); }},
  };
  for (const auto& entry : exports)
    EXPECT_EQ(thrownText(entry.call), std::string(entry.name) + "(): tcAdapter not initialized") << entry.name;
  // Freeing "OK" texts needs no adapter.
  EXPECT_NO_THROW(api.freeLastCallbackResult());
}

TEST_F(ThermalLibrary, AnUnknownLanguageReachesTheHostAsItsError) {
  // An unknown language fails after the graph is in place: the adapter exists, the export's own check
  // passes and the language error is what the host sees.
  api_.initializeTranslator("en");
  try {
    api_.initializeTranslator("xx");
    FAIL() << "an unknown language was taken";
  } catch (const std::invalid_argument&) {
  }
  EXPECT_FALSE(api_.isInitialized());
}

TEST_F(ThermalLibrary, AFailedRepeatedSetUpLeavesNoAdapterOnReleasedObjects) {
  api_.initializeTranslator("en");
  api_.initialize("<initialize component=\"libthermalbench.so\"/>");
  ASSERT_TRUE(api_.isInitialized());
  failSetUp();
  EXPECT_EQ(thrownText([&] { api_.execute("<getDiagVersion/>"); }),
            "ExecuteXMLCommand(): tcAdapter not initialized");
  // The next set-up that succeeds stands whole again.
  api_.initializeTranslator("");
  EXPECT_EQ(run("<getDiagVersion/>"), "<diagVersion>4.20.1001A (x86_64)</diagVersion>");
}

TEST_F(ThermalLibrary, InitializedFollowsInitializeUninitializeAndAFreshSetUp) {
  api_.initializeTranslator("en");
  EXPECT_FALSE(api_.isInitialized());
  api_.initialize("<initialize component=\"libthermalbench.so\"/>");
  EXPECT_TRUE(api_.isInitialized());
  api_.uninitialize(nullptr);
  EXPECT_FALSE(api_.isInitialized());
  api_.initialize("<initialize component=\"libthermalbench.so\"/>");
  api_.initializeTranslator("de");
  EXPECT_FALSE(api_.isInitialized());
  // Commands run whether or not the adapter is initialised.
  EXPECT_EQ(run("<diagRunEnd/>"), "<PellixTC_StubModuleDummyResult/>");
}

TEST_F(ThermalLibrary, ConfigurationThatIsNotXmlLeavesTheFlagAsItWas) {
  api_.initializeTranslator("en");
  EXPECT_ANY_THROW(api_.initialize("not xml <"));
  EXPECT_FALSE(api_.isInitialized());
}

TEST_F(ThermalLibrary, KeptResultsStayValidAndAreFreedNewestFirst) {
  api_.initializeTranslator("en");
  const char* first = api_.execute("<getDiagVersion/>");
  const char* second = api_.execute("<runDiagnosis device=\"1\"/>");
  EXPECT_STREQ(first, "<diagVersion>4.20.1001A (x86_64)</diagVersion>");
  EXPECT_STREQ(second, "<PellixTC_StubModuleDummyResult/>");
  api_.freeLastResult();
  // The first text is untouched by the free of the second.
  EXPECT_STREQ(first, "<diagVersion>4.20.1001A (x86_64)</diagVersion>");
  api_.freeLastResult();
  // Nothing kept: a further free does nothing.
  api_.freeLastResult();
  EXPECT_EQ(run("<diagRunBegin/>"), "<PellixTC_StubModuleDummyResult/>");
}

TEST_F(ThermalLibrary, EverySetCallbackHandsOutAFreshOkThatIsFreedNewestFirst) {
  api_.initializeTranslator("en");
  const char* first = api_.setCallback(&silentCallback);
  const char* second = api_.setCallback(&silentCallback);
  ASSERT_NE(first, second);
  EXPECT_STREQ(first, "OK");
  EXPECT_STREQ(second, "OK");
  api_.freeLastCallbackResult();
  // The older "OK" is still the host's to read.
  EXPECT_STREQ(first, "OK");
  api_.freeLastCallbackResult();
  api_.freeLastCallbackResult();
}

TEST_F(ThermalLibrary, CommandRootsAreDispatchedAndFailuresAnsweredAsFail001) {
  api_.initializeTranslator("en");
  const std::string caption = "PellixTC_Adapter::executeXML_Command: caught exception from ";
  const struct {
    const char* command;
    std::string answer;
  } cases[] = {
      {"<getDiagVersion component=\"x\"/>", "<diagVersion>4.20.1001A (x86_64)</diagVersion>"},
      {"<runDiagnosis device=\"d\" component=\"c\"/>", "<PellixTC_StubModuleDummyResult/>"},
      {"<deviceAction><reset/></deviceAction>", "<PellixTC_StubModuleDummyResult/>"},
      {"<diagRunBegin/>", "<PellixTC_StubModuleDummyResult/>"},
      {"<diagRunEnd a=\"1\"/>", "<PellixTC_StubModuleDummyResult/>"},
      {"<frobnicate/>", "<error caption=\"" + caption +
                            "frobnicate\" errorCode=\"FAIL001\">Unrecognized command: frobnicate</error>\n"},
      {"<GetDiagVersion/>", "<error caption=\"" + caption +
                                "GetDiagVersion\" errorCode=\"FAIL001\">Unrecognized command: GetDiagVersion</error>\n"},
  };
  for (const auto& c : cases) EXPECT_EQ(run(c.command), c.answer) << c.command;
  // The catalog: one prototype device per type of the test catalog, in ascending type order.
  const std::string catalog = run("<catalog component=\"libthermalbench.so\"/>");
  std::vector<std::string> classes;
  for (std::size_t at = catalog.find("<device "); at != std::string::npos; at = catalog.find("<device ", at + 1)) {
    const std::size_t value = catalog.find("class=\"", at) + 7;
    classes.push_back(catalog.substr(value, catalog.find('"', value) - value));
  }
  EXPECT_EQ(classes, (std::vector<std::string>{"discoveryServiceInterface", "fanSlot", "fanGroup",
                                               "internalHealthLED_Device", "powerSupplyGroup", "powerManagementPIC",
                                               "powerSlot", "temp", "uidDevice"}))
      << catalog;
  // Text that is not XML names no command.
  const std::string notXml = run("this is < not xml");
  EXPECT_EQ(notXml.rfind("<error caption=\"" + caption + "\" errorCode=\"FAIL001\">", 0), 0u) << notXml;
}

TEST_F(ThermalLibrary, CancelTestRaisesCanceledAndKeepsNoResult) {
  api_.initializeTranslator("en");
  const char* kept = api_.execute("<getDiagVersion/>");
  try {
    api_.execute("<cancelTest component=\"libthermalbench.so\"/>");
    FAIL() << "cancelTest returned";
  } catch (const Canceled& canceled) {
    EXPECT_STREQ(canceled.what(), "Requesting cancelation of a running test");
  }
  // The result stack kept its size: the one free releases the version answer, not a cancel's.
  EXPECT_STREQ(kept, "<diagVersion>4.20.1001A (x86_64)</diagVersion>");
  api_.freeLastResult();
  EXPECT_EQ(run("<diagRunEnd/>"), "<PellixTC_StubModuleDummyResult/>");
}

}  // namespace

namespace {

std::string contentsOf(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// An agent's directory that finds the component's data files; answers the debug file's path in the write
// directory (empty without one).
std::string agentWithItsComponents(testsupport::TempDir& agent) {
  std::filesystem::create_directory_symlink(std::string(OSTREL_BIN_DIR) + "/test_components",
                                            agent.file("test_components"));
  const char* writeDirectory = std::getenv("OSTRELWRITEDIR");
  return writeDirectory == nullptr ? std::string() : std::string(writeDirectory) + "/libthermalbench.so.debug";
}

// The debug level comes from the agent's diagconfig.xml in the current directory; the file is named after
// the component's base name and lies in the write directory.
TEST_F(ThermalLibrary, TheDebugFileFollowsTheConfiguredLevelInTheWriteDirectory) {
  testsupport::TempDir agent("thermalagent");
  const std::string debugFile = agentWithItsComponents(agent);
  ASSERT_FALSE(debugFile.empty());
  const std::string traceLine = "PellixTC_Adapter::initialize called with config=";
  const struct {
    int level;
    bool file;
    bool trace;
  } cases[] = {{0, false, false}, {1, true, false}, {2, true, true}, {3, true, true}};
  for (const auto& c : cases) {
    std::filesystem::remove(debugFile);
    {
      std::ofstream config(agent.file("diagconfig.xml"));
      config << "<diagConfig><tc name=\"agents/libthermalbench.so\" load=\"1\" debug=\"" << c.level
             << "\"/></diagConfig>\n";
    }
    ASSERT_TRUE(platform::changeDirectory(agent.path));
    api_.initializeTranslator("en");
    api_.initialize("<initialize component=\"agents/libthermalbench.so\"/>");
    run("<catalog/>");
    api_.uninitialize(nullptr);
    EXPECT_EQ(std::filesystem::exists(debugFile), c.file) << c.level;
    EXPECT_FALSE(std::filesystem::exists(std::string(OSTREL_BIN_DIR) + "/libthermalbench.so.debug"));
    EXPECT_FALSE(std::filesystem::exists(agent.file("libthermalbench.so.debug")));
    if (c.file) {
      const std::string text = contentsOf(debugFile);
      EXPECT_EQ(text.find(traceLine) != std::string::npos, c.trace) << c.level;
      // The catalog's answer goes to the trace tier with the rest.
      EXPECT_EQ(text.find("PellixTC_CatalogModule::run ending, returning:\n<catResult>") != std::string::npos, c.trace)
          << c.level;
    }
  }
  std::filesystem::remove(debugFile);
}

// The commands the debug file shows carry another component's test parameters too (a run's begin and end
// hold the whole run): a password among them is shown as asterisks, at every depth.
TEST_F(ThermalLibrary, TheDebugFileNeverShowsAPasswordOfACommand) {
  testsupport::TempDir agent("thermalagent");
  const std::string debugFile = agentWithItsComponents(agent);
  ASSERT_FALSE(debugFile.empty());
  std::filesystem::remove(debugFile);
  testsupport::writeTextFile(agent.file("diagconfig.xml"),
                             "<diagConfig><tc name=\"libthermalbench.so\" load=\"1\" debug=\"3\"/></diagConfig>\n");
  ASSERT_TRUE(platform::changeDirectory(agent.path));
  api_.initializeTranslator("en");
  api_.initialize("<initialize component=\"libthermalbench.so\"/>");
  const std::string test =
      "<runTest component=\"libmgmtbench.so\" test=\"VerifyPasswordTest\" passwordString=\"Sekr3t\"/>";
  for (const char* root : {"diagRunBegin", "diagRunEnd"})
    run(std::string("<") + root + "><diagRun>" + test + "</diagRun></" + root + ">");
  run("<runTest device=\"fanSlot1\" test=\"FanStatusCheck\" password=\"Sekr3t\"/>");
  api_.uninitialize(nullptr);
  const std::string text = contentsOf(debugFile);
  EXPECT_EQ(text.find("Sekr3t"), std::string::npos) << text;
  EXPECT_NE(text.find("passwordString=\"******\""), std::string::npos) << text;
  EXPECT_NE(text.find("password=\"******\""), std::string::npos) << text;
  std::filesystem::remove(debugFile);
}

}  // namespace

namespace {

// The id command's saved devices are what a later runTest of another set-up looks its device up in. This
// process has no machine of its own, so what identification finds is left to the end-to-end tests; here
// the file alone decides what a run finds.
TEST_F(ThermalLibrary, AnIdentificationIsSavedWithoutFailureAndTheNextRunTestLooksItsDeviceUpInIt) {
  const char* writeDirectory = std::getenv("OSTRELWRITEDIR");
  ASSERT_NE(writeDirectory, nullptr);
  const std::string saved = std::string(writeDirectory) + "/thermalexports.dat";
  std::filesystem::remove(saved);
  api_.initializeTranslator("en");
  EXPECT_EQ(run("<id tcSaveFilename=\"thermalexports.dat\"/>").rfind("<idResult", 0), 0u);
  EXPECT_EQ(contentsOf(saved).rfind("<discoveredDevices", 0), 0u) << contentsOf(saved);
  std::filesystem::remove(saved);

  const std::string runTemp1 =
      "<runTest tcLoadFilename=\"thermalexports.dat\" test=\"TemperatureSensorCheck\" device=\"temp1\"/>";
  const struct {
    const char* file;
    bool found;
  } cases[] = {
      {"<discoveredDevices/>", false},
      // The device is found in the file and its test's parameters in its properties; the test runs.
      {"<discoveredDevices><device id=\"temp1\" type=\"temp\"><property name=\"sensorNumber\">3</property>"
       "<property name=\"recordID\">7</property><property name=\"entityID\">3</property>"
       "<property name=\"tempSensorIDString\">CPU 1</property></device></discoveredDevices>",
       true},
  };
  for (const auto& c : cases) {
    std::ofstream(saved) << c.file;
    // A fresh set-up holds nothing of its own: what it finds comes from the file.
    api_.initializeTranslator("en");
    const std::string answer = run(runTemp1);
    EXPECT_EQ(answer.rfind("<testResult", 0), 0u) << answer;
    EXPECT_EQ(answer.find("DiscoveryRepositoryImpl::getDiscoveredDevice(): device identifier 'temp1' not found.") ==
                  std::string::npos,
              c.found)
        << answer;
  }
  std::filesystem::remove(saved);
  EXPECT_NE(run(runTemp1).find("thermalexports.dat"), std::string::npos) << "a missing file is named";
}

}  // namespace
