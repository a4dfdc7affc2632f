/*
 * Loads a Direct3D test library for one run and turns the operator's verdict on its picture into a
 * pass or a ZunError. DoRun installs the libraries, loads one and resolves its exports, then sets
 * interactive mode, creates, launches, reads the status and ends the test. A zero from create,
 * launch or status means failure, while a cancel and calibration mode have captions of their own.
 */
#include "tc/video/external/direct3dtest.h"

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "platform/video/gl/d3d_test_libraries.h"
#include "tc/video/component/videodevice.h"
#include "tc/video/discovery/videoinformation.h"
#include "tc/video/external/testlibrary.h"

ZUN_REGISTER_PERSISTENT(Direct3dTest);

Direct3dTest::Direct3dTest(Device* device) : Test("Direct3dTest", device) {
  caption = getLocalizedString("DirectX 8 3D Test");
  description = getLocalizedString(
      "The test verifies the 3D hardware accelerator using Microsoft Direct 3D. The hardware 3D features of the "
      "display adapter are tested by drawing 3D objects in a window.");
  interactive = complete = localOnly = fieldTest = true;
}

void Direct3dTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string Direct3dTest::ToXml() { return IsD3D9Available() ? Test::ToXml() : std::string(); }

bool Direct3dTest::DoRun(XmlObject&) {
  const char* const failure = "3D rendering test failure";
  const bool calibrate = DiagConfigCalibrate();
  if (auto* video = GetDeviceAs<VideoDevice>()) video->IsCalibrateMode();
  platform::installDirect3DTestLibraries();
  TestLibrary library;
  if (!library.Load(d3dlibraries::d3d8TestLibrary)) {
    debugPrint("direct3dtest: loadlibrary of d3dtest.dll failed\n");
    throw ZunError(failure, "unable to load d3dtest.dll", "");
  }
  using d3dlibraries::IntFunction;
  // The five exports are resolved before the first is called, so a library without DeleteD3DIMTest
  // fails here, with no test created that could not be ended.
  const auto setInteractive = library.Require<void (*)()>("SetInteractiveMode", failure);
  const auto create = library.Require<IntFunction>("CreateD3DIMTest", failure);
  const auto launch = library.Require<IntFunction>("LaunchD3DIMTest", failure);
  const auto status = library.Require<IntFunction>("GetPublicStatus", failure);
  const auto end = library.Require<IntFunction>("DeleteD3DIMTest", failure);
  setInteractive();
  // A failed create throws before the guard below exists, so the end function is not called for a
  // test that was never created.
  if (create() == 0) {
    debugPrint("direct3dtest: CreateD3DIMTest failed\n");
    throw ZunError(failure, "", "");
  }
  // A created test is ended on every way out, before the library goes.
  struct End {
    IntFunction end;
    ~End() { end(); }
  } ending{end};
  if (launch() == 0) {
    debugPrint("direct3dtest: LaunchD3DIMTest failed\n");
    throw ZunError(failure, "", "");
  }
  // A cancel closes the window before any key decides: no verdict of the operator's to report.
  if (IsCanceled()) throw ZunError("Test cancelled by user", "", "");
  // Zero counts as the operator's fail key only because the cancel was ruled out just above.
  if (status() == 0) {
    debugPrint("direct3dtest: user hit fail key\n");
    throw ZunError(failure, "", "");
  }
  // Reached only after a good verdict: a failed picture keeps its own error even while
  // calibrating.
  if (calibrate) throw ZunError("Video calibration error", "", "");
  return true;
}
