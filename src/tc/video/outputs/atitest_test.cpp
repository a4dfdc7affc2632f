/*
 * Each test builds a fresh machine from XML, runs ATITest on it and compares two things: the
 * outcome text, and the output states the platform layer holds afterwards. OutputsRun joins the
 * two by adding a new test to the fixture's device and reducing its result to one string. An
 * output enters the state list only when a run switches something, so an empty list is how the
 * failing and refused runs show they touched no display. The catalog test runs nothing and reads
 * the entry's XML.
 */
#include "tc/video/outputs/atitest.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/video/video_libraries.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/video/discovery/videomachine_fixture.h"

namespace {

// With no displayLibrary attribute this adapter alone ends a run in "Not an ATI Driver"; placed
// first, it moves the library's adapter to index 1.
const char* const plainAdapter = "<adapter bus='4' device='0' function='0' description='VGA zero'/>";
const char* const libraryAdapter =
    "<adapter bus='5' device='0' function='0' description='VGA one' primary='1' displayLibrary='1'>"
    "<output name='Front'><monitor/></output><output name='Back'/></adapter>";

struct OutputsRun : videotest::ControllerRun {
  explicit OutputsRun(const std::string& adapters, const std::string& section = "")
      : ControllerRun("<machine><video " + section + ">" + adapters + "</video></machine>", "") {}
  // "passed", or the caption and the end of the text after the device's description.
  std::string run(const std::string& attributes) {
    auto* test = new ATITest(device);
    device->AddTest(test);
    // The one-argument run hides the base's, so the qualified name is needed to reach the one
    // taking a test.
    return outcome(ControllerRun::run(*test, attributes), true);
  }
};

// Off comes before on for the same display, so setting both leaves it on. With both off switches
// set, the back display goes off first, and turning the front off then leaves the back one on:
// "Front off, Back on". A switch of '0' counts as absent and leaves the list empty.
TEST(ATITest, SwitchesAreAppliedBackThenFrontAndLeaveTheOutputsSo) {
  const struct {
    const char* attributes;
    std::vector<std::string> after;
  } cases[] = {
      {"", {}},
      {"frontdisplayon='0' backdisplayoff='0'", {}},
      {"backdisplayoff='1'", {"output 1 Front on", "output 1 Back off"}},
      {"frontdisplayoff='1'", {"output 1 Front off", "output 1 Back on"}},
      {"frontdisplayon='1'", {"output 1 Front on", "output 1 Back on"}},
      {"frontdisplayoff='1' backdisplayoff='1'", {"output 1 Front off", "output 1 Back on"}},
      {"backdisplayon='1' backdisplayoff='1'", {"output 1 Front on", "output 1 Back on"}},
      {"frontdisplayoff='1' frontdisplayon='1' backdisplayoff='1' backdisplayon='1'",
       {"output 1 Front on", "output 1 Back on"}},
  };
  for (const auto& c : cases) {
    // The library's adapter is the second display device: the index it is given is 1.
    OutputsRun screen(std::string(plainAdapter) + libraryAdapter);
    EXPECT_TRUE(platform::displayOutputStates().empty());
    EXPECT_EQ(screen.run(c.attributes), "passed") << c.attributes;
    EXPECT_EQ(platform::displayOutputStates(), c.after) << c.attributes;
  }
}

// The switches reach the library's adapter whichever controller the test belongs to, and the display it
// drives: beside another job's run holding a controller the run switches no output.
TEST(ATITest, ARunFindingAControllerHeldElsewhereSwitchesNoOutput) {
  for (bool sameController : {true, false}) {
    SCOPED_TRACE(sameController ? "its own controller" : "another controller");
    OutputsRun screen(std::string(plainAdapter) + libraryAdapter);
    auto* second = new VideoDevice("Video");
    ASSERT_TRUE(screen.machine.component.AddDevice(second));
    DeviceHold other;
    // Either hold must stop the run, because ChangesDevice answers true for any command. Without
    // the hold in place the run would go ahead, so a failure here ends the test.
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, screen.machine.component.DeviceUnits(sameController ? screen.device : second)));
    auto* test = new ATITest(screen.device);
    screen.device->AddTest(test);
    EXPECT_EQ(screen.outcome(screen.ControllerRun::run(*test, "frontdisplayoff='1'"), false), "Device in use");
    EXPECT_TRUE(platform::displayOutputStates().empty());
  }
}

TEST(ATITest, FailuresNameWhatTheLibraryRefused) {
  const std::string internal = "Pellix Diagnostics internal error|";
  const struct {
    const char* what;
    std::string adapters;
    const char* section;
    const char* attributes;
    std::string outcome;  // the caption and the text's end
  } cases[] = {
      {"no adapter of the library", plainAdapter, "", "", internal + "Not an ATI Driver"},
      {"a display it lacks", "<adapter bus='5' device='0' function='0' displayLibrary='1'><output name='Front'/></adapter>",
       "", "frontdisplayoff='1'", internal + "Turn Off Front Display Failed"},
      {"no displays", "<adapter bus='5' device='0' function='0' displayLibrary='1'/>", "", "backdisplayon='1'",
       internal + "Turn On Back Display Failed"},
      {"no SetConfiguration", libraryAdapter, "missing='atipdlxx.dll:SetConfiguration'", "",
       "Failed loading atipdlxx.dll|atipdlxx.dll has no export SetConfiguration"},
      {"no library", libraryAdapter, "source='host' sysfs='/nonexistent'", "", "Failed loading atipdlxx.dll|"},
  };
  for (const auto& c : cases) {
    OutputsRun screen(c.adapters, c.section);
    const std::string got = screen.run(c.attributes);
    const std::size_t bar = c.outcome.find('|');
    // A run that passed has no bar: find gives npos and the whole word is compared with the
    // caption.
    EXPECT_EQ(got.substr(0, got.find('|')), c.outcome.substr(0, bar)) << c.what << ": " << got;
    const std::string tail = c.outcome.substr(bar + 1);
    // The smaller size keeps the start from wrapping below zero when the text is shorter than the
    // tail. An empty tail, as in "no library", matches any text, so that case checks the caption
    // alone.
    EXPECT_EQ(got.substr(got.size() - std::min(got.size(), tail.size())), tail) << c.what << ": " << got;
    EXPECT_TRUE(platform::displayOutputStates().empty()) << c.what;
  }
}

TEST(ATITest, TheCatalogOffersTheFourSwitches) {
  OutputsRun screen(libraryAdapter);
  // ToXml needs no run, so this test stays on the stack and is not added to the device.
  ATITest test(screen.device);
  XmlObject entry(test.ToXml());
  std::vector<std::string> names;
  for (const XmlObject* p : entry.selectNodes("parameter"))
    if (p->getAttribute("type") == "bool" && p->getAttribute("defaultValue") == "0") names.push_back(p->getAttribute("name"));
  // The comparison fixes the order too: off precedes on for the front display, on precedes off for
  // the back.
  EXPECT_EQ(names, (std::vector<std::string>{"frontdisplayoff", "frontdisplayon", "backdisplayon", "backdisplayoff"}));
}

}  // namespace
