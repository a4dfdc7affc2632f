// The video capture engine test over the simulated engine's result sequences, the picture on the
// simulated screen, the text console's fallback, and the picture file held to `file`.
#include "tc/qrb/identity/dvcenginetest.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/fs.h"
#include "platform/multimedia/screen.h"
#include "platform/process/command_runner.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/qrb/identity/identitytestsupport.h"
#include "tc/qrb/xmc/dvcengine.h"
#include "vm/hardware/machinehardware.h"

namespace {

using namespace identitytest;
using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbdvc");

// The engine's starts and result requests since the last start, as the simulated processor counts them.
std::pair<unsigned long, unsigned long> engineRequests() {
  std::string content;
  unsigned long starts = 0, requests = 0;
  if (platform::readMachineState(platform::currentWriteDirectory(), "managementprocessor.dvc", content))
    std::sscanf(content.c_str(), "%lu %lu", &starts, &requests);
  return {starts, requests};
}

// The engine answering as given, nothing of an earlier test on the screen or in the engine.
class Engine : public Processor {
 public:
  Engine(std::vector<std::uint32_t> starts, std::vector<std::uint32_t> results)
      : Processor([&](Description& d) {
          freshMachineState();
          d.dvcStartResults = std::move(starts);
          d.dvcResults = std::move(results);
        }) {
    platform::resetWindowsForTests();
  }
  ~Engine() { platform::resetWindowsForTests(); }
};

// The commands the test runs, instead of running them.
class Commands {
 public:
  Commands()
      : previous_(platform::setCommandRunner([this](const platform::CommandRequest& r) {
          std::string line;
          for (const std::string& a : r.argv) line += (line.empty() ? "" : " ") + a;
          lines.push_back(line);
          return 0;
        })) {}
  ~Commands() { platform::setCommandRunner(previous_); }
  std::vector<std::string> lines;

 private:
  platform::CommandRunner previous_;
};

// The default machine without a display, installed while the object lives.
class NoDisplay {
 public:
  NoDisplay() {
    testsupport::writeTextFile(dir_.file("machine.xml"), "<machine/>");
    vm::installMachineHardware();
    platform::setMachineHardware(vm::loadMachineHardware(dir_.path));
  }
  ~NoDisplay() { platform::setMachineHardware(vm::loadMachineHardware(binDirectory() + "/machine")); }

 private:
  testsupport::TempDir dir_{"qrbnodisplay"};
};

TEST(DvcEngine, TheResultCodeDecidesAndABusyEngineIsPolledAtMost30Times) {
  InBinDirectory cwd;
  XmcDevice device;
  const char* const unsupported = "Firmware does not support Digital Video Capture (DVC) engine test";
  const struct {
    const char* what;
    std::vector<std::uint32_t> starts, results;
    const char* failure;
    unsigned long starts_, requests;
  } cases[] = {
      {"started and passed", {}, {}, "", 1, 1},
      {"a refused start is sent again once; its answer is not judged", {5, 7}, {0}, "", 2, 1},
      {"busy for every poll", {}, {8}, "ErrorCode=8", 1, 31},
      {"busy, then done", {}, {8, 8, 0}, "", 1, 3},
      // 9 has bit 3 set too: the polls go on to the last one, whose 9 decides.
      {"busy, then unsupported", {}, {8, 9}, unsupported, 1, 31},
      {"unsupported", {}, {9}, unsupported, 1, 1},
      {"a failure", {}, {3}, "Digital Video Capture (DVC) engine test failed", 1, 1},
      {"busy with an error bit is judged at once", {}, {11}, "ErrorCode=11", 1, 1},
      {"12 and above: not passed, no error", {}, {12}, "returned false", 1, 1},
  };
  for (const auto& c : cases) {
    Engine engine(c.starts, c.results);
    DvcEngineTest test(&device);
    expectOutcome(outcomeOf(test, ""), c.failure, c.what);
    EXPECT_EQ(engineRequests(), std::make_pair(c.starts_, c.requests)) << c.what;
  }
}

TEST(DvcEngine, ThePictureIsOnTheScreenFrom2To6SecondsThenTheTaskBarAndCursorComeBack) {
  InBinDirectory cwd;
  XmcDevice device;
  Engine engine({}, {});
  Commands commands;
  DvcEngineTest test(&device);
  const std::string log = debugOutputOf([&] { EXPECT_EQ(outcomeOf(test, ""), ""); });
  const std::vector<platform::ScreenEvent> events = platform::screenEvents(platform::currentWriteDirectory());
  ASSERT_EQ(events.size(), 7u);
  platform::Bitmap picture;
  std::string bytes;
  ASSERT_TRUE(platform::readFile(binDirectory() + "/mgmtbench.800.bmp", bytes));
  ASSERT_TRUE(platform::parseBitmapFile(bytes, picture));
  const std::string window = "window " + events[1].what.substr(7, events[1].what.find(' ', 7) - 7);
  const std::string id = window.substr(7);
  EXPECT_EQ(events[0].what, "taskbar hidden");
  EXPECT_EQ(events[1].what, window + " shown 0,0 1024x768");
  EXPECT_EQ(events[2].what, "picture " + id + " 800x600x32 at 0,0 " + platform::bitmapDigest(picture));
  EXPECT_EQ(events[3].what, "cursor hidden");
  EXPECT_EQ(events[4].what, window + " gone");
  EXPECT_EQ(events[5].what, "cursor shown");
  EXPECT_EQ(events[6].what, "taskbar shown");
  EXPECT_GE(events[1].atMs - events[0].atMs, 2000u);
  EXPECT_GE(events[4].atMs - events[1].atMs, 4000u);
  EXPECT_TRUE(platform::taskBarVisible(platform::currentWriteDirectory()));
  EXPECT_EQ(platform::cursorDisplayCount(platform::currentWriteDirectory()), 0);
  EXPECT_TRUE(commands.lines.empty());
  for (const char* line : {"mgmtbench: DVC - show image\n", "mgmtbench: DVC - selected new mode\n", "showbmp: start\n",
                           "showbmp: after bitblit\n", "mgmtbench: DVC - showed bmp\n",
                           "mgmtbench: DVC engine results = 0 \n"})
    EXPECT_NE(log.find(line), std::string::npos) << line << log;

  // The window class is still registered in this process: the next run opens no window and goes on.
  EXPECT_EQ(outcomeOf(test, ""), "");
  const std::vector<platform::ScreenEvent> again = platform::screenEvents(platform::currentWriteDirectory());
  ASSERT_EQ(again.size(), 9u);
  EXPECT_EQ(again[7].what, "taskbar hidden");
  EXPECT_EQ(again[8].what, "taskbar shown");
}

TEST(DvcEngine, WithoutADisplayTheConsoleCursorIsSwitchedOffAndBackOnHoweverTheTestEnds) {
  InBinDirectory cwd;
  XmcDevice device;
  for (const auto& [results, failure] : std::vector<std::pair<std::vector<std::uint32_t>, std::string>>{
           {{0}, ""}, {{12}, "returned false"}, {{3}, "ErrorCode=3"}}) {
    Engine engine({}, results);
    NoDisplay noDisplay;
    Commands commands;
    DvcEngineTest test(&device);
    std::string outcome;
    const std::string log = debugOutputOf([&] { outcome = outcomeOf(test, ""); });
    expectOutcome(outcome, failure, failure);
    EXPECT_NE(log.find("Failed to display XWindows. Running CLI mode\n"), std::string::npos) << log;
    EXPECT_EQ(commands.lines, (std::vector<std::string>{"setterm -cursor off", "setterm -cursor on"})) << failure;
    EXPECT_TRUE(platform::screenEvents(platform::currentWriteDirectory()).empty());
  }
}

// A cancel ends the waits of the picture step and after it (up to some 30 s with a busy engine): no
// picture shown, no results asked for, the run unjudged, the task bar or the console cursor given back
// at once, before the host kills the canceled run.
TEST(DvcEngine, ACancelEndsTheWaitsWithTheScreenGivenBack) {
  InBinDirectory cwd;
  XmcDevice device;
  for (const bool display : {true, false}) {
    SCOPED_TRACE(display);
    Engine engine({}, {8});
    std::optional<NoDisplay> noDisplay;
    if (!display) noDisplay.emplace();
    Commands commands;
    DvcEngineTest test(&device);
    test.Cancel();
    const std::size_t before = platform::screenEvents(platform::currentWriteDirectory()).size();
    EXPECT_EQ(outcomeOf(test, ""), "returned false");
    EXPECT_EQ(engineRequests(), std::make_pair(1ul, 0ul));
    EXPECT_TRUE(platform::taskBarVisible(platform::currentWriteDirectory()));
    const std::vector<platform::ScreenEvent> events = platform::screenEvents(platform::currentWriteDirectory());
    std::vector<std::string> shown;
    for (std::size_t i = before; i < events.size(); ++i) shown.push_back(events[i].what);
    const std::vector<std::string> givenBack{"taskbar hidden", "taskbar shown"};
    EXPECT_EQ(shown, display ? givenBack : std::vector<std::string>());
    const std::vector<std::string> cursor{"setterm -cursor off", "setterm -cursor on"};
    EXPECT_EQ(commands.lines, display ? std::vector<std::string>() : cursor);
  }
}

// The task bar hidden and the cursor switched off wait in the write directory while they are, so a host
// killed meanwhile leaves the next run what to give back: it shows the task bar and switches the cursor on
// first, and passes over a file of anything else.
TEST(DvcEngine, TheNextRunGivesBackTheTaskBarOrCursorAKilledRunLeftOff) {
  InBinDirectory cwd;
  XmcDevice device;
  const std::string taskBarKept = keptStateFile("mgmtbench.dvctaskbar.", device.GetName());
  const std::string cursorKept = keptStateFile("mgmtbench.dvccursor.", device.GetName());
  {
    Engine engine({}, {});
    // The picture step alone: the machine's screen, which a run's first request installs, installed here.
    vm::installMachineHardware();
    std::vector<std::string> whileHidden;
    DVCEngine().ShowTestImage(
        [&] {
          std::string text;
          if (!platform::taskBarVisible(platform::currentWriteDirectory()) && readKeptState(taskBarKept, text))
            whileHidden.push_back(text);
          return false;
        },
        taskBarKept);
    ASSERT_FALSE(whileHidden.empty());
    EXPECT_EQ(whileHidden.front(), "hidden\n");
    EXPECT_TRUE(platform::taskBarVisible(platform::currentWriteDirectory()));
    std::string after;
    EXPECT_FALSE(readKeptState(taskBarKept, after)) << after;
  }
  {
    Engine engine({}, {0});
    NoDisplay noDisplay;
    std::string whileOff;
    Commands commands;
    platform::CommandRunner counting = platform::setCommandRunner([&](const platform::CommandRequest& r) {
      if (r.argv.back() == "off") readKeptState(cursorKept, whileOff);
      commands.lines.push_back(r.argv[0] + " " + r.argv[1] + " " + r.argv[2]);
      return 0;
    });
    DvcEngineTest test(&device);
    EXPECT_EQ(outcomeOf(test, ""), "");
    platform::setCommandRunner(counting);
    EXPECT_EQ(whileOff, "off\n");
    std::string after;
    EXPECT_FALSE(readKeptState(cursorKept, after)) << after;
  }
  for (const char* left : {"hidden\n", "zz\n"}) {
    SCOPED_TRACE(left);
    Engine engine({}, {});
    platform::showWindow(platform::findWindow(platform::taskBarClass), false);
    ASSERT_TRUE(keepState(taskBarKept, left));
    const std::size_t before = platform::screenEvents(platform::currentWriteDirectory()).size();
    DvcEngineTest test(&device);
    EXPECT_EQ(outcomeOf(test, ""), "");
    const std::vector<platform::ScreenEvent> events = platform::screenEvents(platform::currentWriteDirectory());
    const bool ours = std::string(left) == "hidden\n";
    // Ours shown first, then hidden again for the picture; another's left hidden, the picture shown.
    ASSERT_GT(events.size(), before);
    const std::string first = events[before].what;
    EXPECT_EQ(first.rfind(ours ? "taskbar shown" : "window ", 0), 0u) << first;
    EXPECT_EQ(platform::taskBarVisible(platform::currentWriteDirectory()), ours);
    std::string after;
    EXPECT_FALSE(readKeptState(taskBarKept, after)) << after;
  }
  for (const char* left : {"off\n", "zz\n"}) {
    SCOPED_TRACE(left);
    Engine engine({}, {0});
    NoDisplay noDisplay;
    ASSERT_TRUE(keepState(cursorKept, left));
    Commands commands;
    DvcEngineTest test(&device);
    EXPECT_EQ(outcomeOf(test, ""), "");
    std::vector<std::string> expected{"setterm -cursor off", "setterm -cursor on"};
    if (std::string(left) == "off\n") expected.insert(expected.begin(), "setterm -cursor on");
    EXPECT_EQ(commands.lines, expected);
    std::string after;
    EXPECT_FALSE(readKeptState(cursorKept, after)) << after;
  }
}

// Another job's run holds the processor: let in, this run took that one's hidden task bar for the one it
// found, or gave it back amid that one's picture. It starts no engine and leaves the screen alone.
TEST(DvcEngine, ARunFindingTheProcessorHeldElsewhereLeavesTheScreenAlone) {
  InBinDirectory cwd;
  XmcDevice device;
  Engine engine({}, {});
  DeviceHold other;
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &device));
  DvcEngineTest test(&device);
  ASSERT_NO_FATAL_FAILURE(heldelsewhere::expectRefusedInUse(test));
  EXPECT_EQ(engineRequests(), std::make_pair(0ul, 0ul));
  EXPECT_TRUE(platform::screenEvents(platform::currentWriteDirectory()).empty());
}

TEST(DvcEngine, ThePictureIsAn800By600BitmapOf32BitsAt72DotsPerInch) {
  testsupport::TempDir dir("qrbdvcfile");
  platform::CommandRequest request;
  request.argv = {"file", "-b", binDirectory() + "/mgmtbench.800.bmp"};
  request.stdoutPath = dir.file("file.txt");
  ASSERT_EQ(platform::runCommand(request), 0) << "file(1) is installed by scripts/setup";
  const std::string described = testsupport::readTextFile(dir.file("file.txt"));
  EXPECT_EQ(described.rfind("PC bitmap, Windows 3.x format, 800 x 600 x 32", 0), 0u) << described;
  EXPECT_NE(described.find("resolution 2835 x 2835 px/m"), std::string::npos) << described;
}

}  // namespace
