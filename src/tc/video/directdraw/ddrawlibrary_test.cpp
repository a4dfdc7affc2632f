/*
 * Runs DDrawLibrary, and DXBase where the library is missing, against a simulated graphics
 * adapter. Adapter installs the machine's video for the length of a test and takes it away on
 * destruction, so it is declared before the library that reads it. The tests follow the state
 * block through the steps and compare its result codes, pointers and mode table with what the
 * adapter offers.
 */
#include "tc/video/directdraw/ddrawlibrary.h"
#include "tc/video/directdraw/dxbase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/video/display_settings.h"
#include "platform/video/machine_video.h"
#include "testsupport.h"
#include "vm/hardware/machinehardware.h"

namespace {

// An adapter with the given number of modes (one per width from 100 up), the first its registry mode.
struct Adapter {
  explicit Adapter(int modes, bool host = false) {
    // The program's own machine first, so it is not installed over this one.
    vm::installMachineHardware();
    auto video = std::make_shared<platform::MachineVideo>();
    platform::GraphicsAdapter a;
    for (int i = 0; i < modes; ++i) a.modes.push_back({static_cast<std::uint32_t>(100 + i), 100, 32, 60});
    // This mode is listed but refused when set, which the step test relies on.
    a.deadModes = {"101x100x32@60"};
    video->adapters = {a};
    video->host = host;
    platform::setMachineVideo(video);
  }
  ~Adapter() { platform::setMachineVideo(nullptr); }
  testsupport::TempWriteDir dir{"ddrawlibrary"};
};

TEST(DDrawLibrary, TheModeTableTakesAtMost325ModesInTheOrderDirectDrawGivesThem) {
  struct Case {
    int offered, listed;
  } cases[] = {{0, 0}, {3, 3}, {325, 325}, {400, 325}};
  for (const Case& c : cases) {
    Adapter adapter(c.offered);
    DDrawLibrary library;
    ASSERT_TRUE(library.IsLoaded());
    auto state = std::make_unique<DDrawState>();
    EXPECT_EQ(library.EnumerateModes(state.get()), c.listed) << c.offered;
    if (c.listed) {
      // Widths start at 100, so the last of 325 rows holds 424; with 400 modes offered it is 424
      // too, the other 75 being dropped.
      EXPECT_EQ(state->modeTable[c.listed - 1][0], static_cast<std::uint32_t>(100 + c.listed - 1));
      EXPECT_EQ(state->modeTable[0][2], 32u);
    }
    // Its own object, released again.
    EXPECT_EQ(state->directDraw, nullptr);
    // Width 102 belongs to the third mode, so it is found from three modes on.
    EXPECT_EQ(library.FindMode(state.get(), 102, 100, 32)->modeFound, c.listed > 2 ? 1 : 0) << c.offered;
  }
}

TEST(DDrawLibrary, EachStepLeavesItsCodeAndTwoWindowsOnOneStateReleaseOnlyTheirOwnObjects) {
  Adapter adapter(3);
  DDrawLibrary library;
  auto state = std::make_unique<DDrawState>();
  // Without an object every step fails alike; kind 3 leaves the state as it is.
  library.SetDisplayMode(state.get(), 100, 100, 32, 0);
  EXPECT_EQ(state->result, directdraw::errorGeneric);
  // A marker value: it would be gone if kind 3 wrote a result.
  state->result = 12345;
  library.SetCooperativeLevel(7, state.get(), 3);
  EXPECT_EQ(state->result, 12345);
  // The second round shows that the state can be used again once its objects are released.
  for (int window = 0; window < 2; ++window) {
    library.CreateDirectDraw(state.get());
    ASSERT_EQ(state->result, 0);
    ASSERT_NE(state->directDraw2, nullptr);
    library.SetCooperativeLevel(7, state.get(), 1);
    EXPECT_EQ(state->result, 0);
    library.SetDisplayMode(state.get(), 101, 100, 32, 0);
    EXPECT_EQ(state->result, directdraw::errorInvalidMode) << "a dead mode";
    library.SetDisplayMode(state.get(), 102, 100, 32, 0);
    EXPECT_EQ(state->result, 0);
    library.CreatePrimarySurface(state.get());
    EXPECT_EQ(state->result, 0);
    EXPECT_NE(state->primarySurface2, nullptr);
    EXPECT_EQ(platform::videoModeText(*platform::currentDisplayMode(0)), "102x100x32@60");
    library.ReleaseSurfaces(state.get());
    library.ReleaseDirectDraw(state.get());
    EXPECT_EQ(state->directDraw, nullptr);
    EXPECT_EQ(state->primarySurface, nullptr);
    // Releasing the objects brings back the registry mode, the adapter's first, 100 pixels wide.
    EXPECT_EQ(platform::videoModeText(*platform::currentDisplayMode(0)), "100x100x32@60");
    // Releasing again finds nothing to release.
    library.ReleaseSurfaces(state.get());
    library.ReleaseDirectDraw(state.get());
  }
  // Two changes per window: to 102x100 and back. The refused 101x100 is not counted.
  EXPECT_EQ(platform::displayModeChanges().size(), 4u);
}

TEST(DDrawLibrary, AMissingLibraryFailsEveryStepWithoutWaitingForAnyone) {
  Adapter adapter(3);
  // This setting outlives the objects, so it is turned back after the inner block, once the
  // library and DXBase are gone.
  platform::setModuleAbsent(directdraw::libraryName, true);
  {
    DDrawLibrary library;
    EXPECT_FALSE(library.IsLoaded());
    auto state = std::make_unique<DDrawState>();
    library.CreateDirectDraw(state.get());
    EXPECT_EQ(state->result, directdraw::errorGeneric);
    EXPECT_EQ(library.EnumerateModes(state.get()), 0);
    DXBase base;
    // DXBase makes its state block after a successful load, so there is none here and no mode
    // counts as supported.
    EXPECT_EQ(base.GetDDrawState(), nullptr);
    EXPECT_FALSE(base.IsModeSupported(100, 100, 32));
  }
  platform::setModuleAbsent(directdraw::libraryName, false);
}

TEST(DDrawLibrary, AHostOffersNoDirectDrawAndNoMode) {
  // Three modes are configured, yet as a host the machine lets DirectDraw give none.
  Adapter adapter(3, true);
  DDrawLibrary library;
  auto state = std::make_unique<DDrawState>();
  EXPECT_EQ(library.EnumerateModes(state.get()), 0);
  EXPECT_EQ(state->result, directdraw::errorNoDirectDrawSupport);
  library.CreateDirectDraw(state.get());
  EXPECT_NE(state->result, 0);
}

}  // namespace
