/*
 * Checks the video component against simulated machines described in XML: what its catalog and
 * identification list, how identification puts back a display mode and a display time-out kept in
 * files, and how a component survives being written to bytes and read again. VideoMachine takes
 * the machine text and holds the component under test. The tests call ID() first, since that is
 * what gives the component its controllers, then read its XML answers through namesOf or ask the
 * platform layer what state the display is in.
 */
#include "tc/video/component/videotestcomponent.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/process/devicehold.h"
#include "common/streams/ptstream.h"
#include "platform/files/fs.h"
#include "platform/os/power.h"
#include "platform/video/display_settings.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/video/directdraw/calibrationstore.h"
#include "tc/video/component/videodevice.h"
#include "tc/video/discovery/videomachine_fixture.h"
#include "tc/video/outputs/pwrmtest.h"

namespace {

using videotest::displayFunction;
using videotest::VideoMachine;

// Names in document order, so the comparisons below check the order of the devices too.
std::vector<std::string> namesOf(const XmlObject& result) {
  std::vector<std::string> names;
  for (const XmlObject& device : result.getChildren()) names.push_back(device.getAttribute("name"));
  return names;
}

// Two display functions on buses 5 and 6 with an adapter for each. The first alone states its
// memory: 16777216 bytes, 16 * 1024 * 1024, which the state test expects as 16MB.
const std::string twoControllers =
    "<machine><pci>" + displayFunction(5) + displayFunction(6) +
    "</pci><video><adapter bus='5' device='0' function='0' description='one' adapterRam='16777216'/>"
    "<adapter bus='6' device='0' function='0' description='two'/></video></machine>";

TEST(VideoComponentCatalog, ListsTheTwoDeviceKindsAndLeavesTheDevicesAlone) {
  VideoMachine machine(twoControllers, "");
  // Finds the two controllers first, so that the catalog command has devices it could disturb.
  machine.component.ID();
  ASSERT_EQ(machine.component.GetDevices().size(), 2u);
  machine.component.SetCallback([](const char*) -> char* { return nullptr; });
  XmlObject catalog(machine.component.ExecuteXMLCommand("<catalog/>"));
  EXPECT_EQ(catalog.getName(), "catResult");
  // Kinds, not found devices: with two controllers there is still one Video entry.
  ASSERT_EQ(namesOf(catalog), (std::vector<std::string>{"Video", "ProcessingDevice"}));
  const XmlObject& video = catalog.getChildren().front();
  EXPECT_EQ(video.getAttribute("class"), "Graphics");
  EXPECT_EQ(video.getAttribute("caption"), "Video Device");
  EXPECT_EQ(video.getAttribute("description"), "Video Device");
  EXPECT_EQ(video.getAttribute("category"), "Graphics");
  const XmlObject& processing = catalog.getChildren().back();
  EXPECT_EQ(processing.getAttribute("class"), "ProcessingDevice");
  EXPECT_EQ(processing.getAttribute("caption"), "Processing Device");
  EXPECT_EQ(processing.getAttribute("category"), "Other Processing Devices");
  EXPECT_EQ(processing.childCount(), 0u);
  // The controllers found before are still the component's, by their names.
  EXPECT_NE(machine.component.FindDevice("Video0"), nullptr);
  EXPECT_NE(machine.component.FindDevice("Video1"), nullptr);
}

TEST(VideoComponentId, EveryIdentificationStartsAfreshAndListsOnlyControllers) {
  VideoMachine machine(twoControllers, "");
  // The second round would list four names if the first round's devices were kept.
  for (int run = 0; run < 2; ++run) {
    XmlObject result(machine.component.ID());
    EXPECT_EQ(result.getName(), "idResult");
    EXPECT_EQ(namesOf(result), (std::vector<std::string>{"Video0", "Video1"})) << run;
    EXPECT_EQ(result.getChildren().front().getAttribute("caption"), "Graphics Controller 1");
    EXPECT_EQ(result.getChildren().front().getAttribute("class"), "Graphics");
    EXPECT_EQ(result.getChildren().back().getAttribute("description"), "two");
  }
  VideoMachine empty("<machine/>", "");
  XmlObject result(empty.component.ID());
  EXPECT_EQ(result.getName(), "idResult");
  EXPECT_EQ(result.childCount(), 0u);
}

// A host killed in a test leaves what it set and, kept, what it found: the display in a test mode with the
// desktop's mode, the display time-out at 2 seconds with the one before. The next identification puts both
// back, the mode before the controllers read it, unless a live run holds the display, whose they are.
TEST(VideoComponentId, WhatAKilledRunLeftKeptIsPutBackUnlessARunHoldsTheDisplay) {
  // The case with neither note is left out, as there would be nothing to put back.
  const struct {
    bool modeKept, timeoutKept;
  } cases[] = {{true, true}, {true, false}, {false, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode kept " << c.modeKept << ", time-out kept " << c.timeoutKept);
    VideoMachine machine("<machine><pci>" + displayFunction(5) +
                             "</pci><screen width='800' height='600'/><power acLine='1' acVideoTimeout='2' "
                             "dcVideoTimeout='300'/><video><adapter bus='5' device='0' function='0' "
                             "description='one' primary='1' modes='800x600x32@60 640x480x8@60'/></video></machine>",
                         "");
    // The display now stands in the mode a killed run would have left.
    ASSERT_TRUE(platform::setDisplayMode(0, platform::VideoMode{640, 480, 8, 60}));
    const std::string keptMode = videoWorkFile(keptDesktopModeFile), keptTimeout = KeptVideoTimeoutFile();
    // Removed first, so that a case sees just the notes it writes itself.
    platform::removeFile(keptMode);
    platform::removeFile(keptTimeout);
    if (c.modeKept) testsupport::writeTextFile(keptMode, "800 600 32\n");
    // The note names the power policy, then its time-out in seconds: 600 against the 2 set above.
    if (c.timeoutKept) testsupport::writeTextFile(keptTimeout, std::to_string(platform::systemPowerPolicyAc) + " 600\n");
    {
      // Within this block another holder has the display, so identification must leave the mode,
      // the time-out and both files as they are.
      DeviceHold other;
      ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdUnits(other, {displayUnit}));
      machine.component.ID();
      EXPECT_EQ(platform::videoModeText(*platform::currentDisplayMode(0)), "640x480x8@60");
      EXPECT_EQ(platform::policyVideoTimeout(platform::systemPowerPolicyAc), 2u);
      EXPECT_EQ(platform::entryExists(keptMode), c.modeKept);
      EXPECT_EQ(platform::entryExists(keptTimeout), c.timeoutKept);
    }
    XmlObject result(machine.component.ID());
    EXPECT_EQ(namesOf(result), (std::vector<std::string>{"Video0"}));
    // The note has no refresh rate; ChangeDesktopMode asks for 60, which gives 800x600x32@60.
    // Without a note the test mode stays.
    EXPECT_EQ(platform::videoModeText(*platform::currentDisplayMode(0)), c.modeKept ? "800x600x32@60" : "640x480x8@60");
    EXPECT_EQ(platform::policyVideoTimeout(platform::systemPowerPolicyAc), c.timeoutKept ? 600u : 2u);
    // The battery time-out was not in the note and keeps its 300.
    EXPECT_EQ(platform::policyVideoTimeout(platform::systemPowerPolicyDc), 300u);
    // The files go once their values are back, so a later identification does not apply them
    // again.
    EXPECT_FALSE(platform::entryExists(keptMode));
    EXPECT_FALSE(platform::entryExists(keptTimeout));
  }
}

TEST(VideoComponentState, ARestoredComponentHasItsDevicesAndTheEmptyNode) {
  VideoMachine machine(twoControllers, "");
  machine.component.ID();
  optstream out;
  out.writeObjectPointer(&machine.component);
  const std::string bytes = out.buffer();
  // Read through a base class pointer, so the stream itself has to pick the class to create.
  TestComponent* restored = nullptr;
  iptstream in(bytes, iptstream::memory);
  in.readPersistentPointer(restored);
  // Takes ownership before the first assertion that can leave the test early.
  std::unique_ptr<TestComponent> owned(restored);
  ASSERT_NE(restored, nullptr);
  EXPECT_STREQ(restored->GetClassName(), "VideoTestComponent");
  auto* device = dynamic_cast<VideoDevice*>(restored->FindDevice("Video0"));
  ASSERT_NE(device, nullptr);
  EXPECT_EQ(device->GetMemory(), "16MB");
  EXPECT_EQ(VideoComponentNode().childCount(), 0u);
  EXPECT_EQ(VideoComponentNode().getName(), "");
  // A shortened state is refused, never read past its end.
  for (std::size_t length = 0; length < bytes.size(); length += 7) {
    // Null at first, so the delete below does nothing when the read fails before an object exists.
    TestComponent* partial = nullptr;
    bool refused = false;
    try {
      iptstream cut(bytes.substr(0, length), iptstream::memory);
      cut.readPersistentPointer(partial);
    } catch (const std::exception&) {
      refused = true;
    }
    delete partial;
    // Prints the length that was accepted, a multiple of 7 short of the whole.
    EXPECT_TRUE(refused) << length;
  }
}

}  // namespace
