/*
 * Runs two Direct3D drawing tests, each by loading an external test library and calling its
 * exports in a fixed order: set the mode, create, launch, ask for a verdict, delete. Each command
 * first updates the test's interactive flag, which then picks the source of the verdict: the
 * operator's key through the library's status, or the picture's checksum held to the calibration
 * store. The kept desktop mode is put back before the library is loaded, because stored checksums
 * belong to that mode. Failures leave as a ZunError with a caption and text, and a debug line
 * usually goes before it. An unattended calibrating run ends in an error even when its steps
 * succeed.
 */
#include "tc/video/external/d3dimtest.h"

#include <memory>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "platform/video/gl/d3d_test_libraries.h"
#include "platform/video/video_libraries.h"
#include "tc/video/component/boolparameters.h"
#include "tc/video/component/videodevice.h"
#include "tc/video/directdraw/dxbase.h"
#include "tc/video/discovery/videoinformation.h"
#include "tc/video/external/testlibrary.h"

ZUN_REGISTER_PERSISTENT(D3DIMTest);
ZUN_REGISTER_PERSISTENT(Direct3d9Test);

namespace {

// The calibration store's identifiers of the two tests.
constexpr std::uint32_t d3dimTestId = 0x4009, direct3d9TestId = 0x400A;
// The caption of this test's failures. The code below is appended by failD3DIM, so "Invalid
// pointer" is reported as "Invalid pointer, ErrorCode = 0x249052".
const char* const d3dimFailure = "Direct 3D IM Test Failure";
const char* const errorCode = ", ErrorCode = 0x249052";
// Serves Direct3d9Test twice: as the caption of its failures and, translated, as the text of a
// checksum mismatch.
const char* const renderingFailure = "3D rendering test failure";
const char* const description3d =
    "The test verifies the 3D hardware accelerator using Microsoft Direct 3D. The hardware 3D features of the display "
    "adapter are tested by drawing 3D objects in a window.";

// The translation with its first two "%x" places filled in hexadecimal; every other "%" stays as it is
// (a translation is text, never a format).
std::string withChecksums(const std::string& text, std::uint32_t actual, std::uint32_t expected) {
  // The first place gets the actual checksum and the second the expected one: "A=%x, B=%x" with
  // 0x1a and 0xff gives "A=1a, B=ff". A third "%x" is copied unchanged, and a text without places
  // comes back as it was.
  std::string out;
  int filled = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (filled < 2 && text.compare(i, 2, "%x") == 0) {
      out += formatString("%x", filled++ == 0 ? actual : expected);
      // Steps over the "x"; the loop's own increment steps over the "%".
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

// A toolkit for the comparison; null when it cannot be made.
std::unique_ptr<DXBase> makeBase() {
  // The exception stops here so that the caller can report the missing toolkit under its own
  // caption.
  try {
    return std::make_unique<DXBase>();
  } catch (const std::exception&) {
    return nullptr;
  }
}

// Being noreturn, it can stand as a guard: code after a null check that calls it runs only with a
// usable pointer.
[[noreturn]] void failD3DIM(const char* line, const std::string& text) {
  debugPrint("D3DIMTest: %s\n", line);
  throw ZunError(d3dimFailure, text + errorCode, "");
}

// The tested device is the primary display: its description is the primary display device's name.
bool testsPrimaryDisplay(const std::string& description) {
  // The loop goes on after a match, so each primary display is logged, and one match among them is
  // enough. The names must be equal in full.
  bool primary = false;
  platform::DisplayDevice d;
  for (std::uint32_t i = 0; platform::enumDisplayDevices(i, d); ++i) {
    if (!(d.stateFlags & platform::displayPrimaryDevice)) continue;
    primary = primary || d.deviceString == description;
    debugPrint("    DeviceName:   '%s'\n", d.deviceName.c_str());
    debugPrint("    DeviceString: '%s'\n", d.deviceString.c_str());
    debugPrint("    Flags:        %08X %s%s\n", d.stateFlags,
               d.stateFlags & platform::displayAttachedToDesktop ? "Desktop " : "", "Primary");
  }
  return primary;
}

}  // namespace

bool InteractiveFromCommand(const XmlObject& command, bool current) {
  // "Z" stands for an absent attribute, so the flag of the previous run survives. Otherwise only
  // the number 1 turns it on: "01" does, "0" and "2" turn it off.
  const std::string given = command.getAttribute("Interactive", "Z");
  if (given != "Z") current = parselong(given, 10) == 1;
  // The order of these two lines decides a conflict: with both overrides at "1" the run is
  // interactive.
  if (command.getAttribute("UnattendedOverride", "0") == "1") current = false;
  if (command.getAttribute("InteractiveOverride", "0") == "1") current = true;
  return current;
}

D3DIMTest::D3DIMTest(Device* device) : Test("d3dimTest", device) {
  caption = getLocalizedString("Direct 3D IM Test");
  description = getLocalizedString(description3d);
  complete = localOnly = singleThread = true;
}

void D3DIMTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string D3DIMTest::ToXml() {
  if (!IsD3D9Available()) return {};
  // The names must stay those that DoRun and InteractiveFromCommand read from the command, where
  // "1" switches each on.
  return AppendBoolParameters(Test::ToXml(), {{"UnattendedOverride", "Unattended Override"},
                                              {"InteractiveOverride", "Interactive Override"},
                                              {"nonlocalvideomem", "Non Local Video Memory"}});
}

bool D3DIMTest::DoRun(XmlObject& command) {
  const bool nonLocal = command.getAttribute("nonlocalvideomem", "0") == "1";
  const bool calibrate = DiagConfigCalibrate();
  interactive = InteractiveFromCommand(command, interactive);
  // Must come before the library draws: the checksum is compared under the desktop's mode, and a
  // picture drawn in a leftover test mode would not match its record.
  PutBackKeptDesktopMode();
  platform::installDirect3DTestLibraries();
  TestLibrary library;
  if (!library.Load(d3dlibraries::d3dTestLibrary))
    failD3DIM("loadlibrary of d3dtest.dll failed", "unable to load d3dtest.dll");
  using namespace d3dlibraries;
  // The exports are looked up together, but each is checked only just before its use. A missing
  // one therefore fails only a run that gets that far; an interactive run, for instance, never
  // needs the checksum.
  const auto setMode = library.Find<SetModeFunction>("SetTestMode");
  const auto setNonLocal = library.Find<void (*)()>("SetNonLocalVideoFlag");
  const auto create = library.Find<IntFunction>("CreateD3DIMTest");
  const auto launch = library.Find<IntFunction>("LaunchD3DIMTest");
  const auto status = library.Find<IntFunction>("GetPublicStatus");
  const auto checksum = library.Find<ChecksumFunction>("GetPublicChecksum");
  const auto end = library.Find<IntFunction>("DeleteD3DIMTest");
  if (!setMode) failD3DIM("Invaid pointer", "Invalid Pointer");
  // The library takes 1 for a run judged by the operator and 2 for an unattended one, and has to
  // know before the test is created.
  setMode(interactive ? 1 : 2);
  if (nonLocal) {
    // Called unchecked, a missing one would be a call through a null address.
    if (!setNonLocal) failD3DIM("Invaid pointer", "D3DTEST.DLL has no export SetNonLocalVideoFlag");
    setNonLocal();
  }
  if (!create) failD3DIM("Invaid pointer", "Invalid Pointer");
  if (create() == 0) failD3DIM("CreateD3DIMTest failed", "CreateD3DIMTest failed");
  if (!launch) failD3DIM("Invaid pointer", "Invalid pointer");
  if (launch() == 0) failD3DIM("LaunchD3DIMTest failed", "LaunchD3DIM Test failed");
  if (!status) failD3DIM("Invaid public status pointer", "Invalid public status pointer");
  if (interactive) {
    // A cancel closes the window before any key decides: no verdict of the operator's to report.
    if (IsCanceled()) throw ZunError("Test cancelled by user", "", "");
    if (status() == 0) failD3DIM("user hit fail key", "user hit fail key");
    // Cleanup is optional on this path, while the unattended one below fails without it. Returning
    // here also skips the calibration error, so an operator's pass counts even while calibrating.
    if (end) end();
    return true;
  }
  auto* video = GetDeviceAs<VideoDevice>();
  // On another display nothing is compared: the run passes once the drawing and the cleanup
  // succeed, or ends in the calibration error when calibrating.
  if (testsPrimaryDisplay(video ? video->GetDescription() : std::string())) {
    if (!checksum) failD3DIM("Invaid Checksum Pointer", "Invalid CheckSum pointer");
    const std::unique_ptr<DXBase> base = makeBase();
    const std::uint32_t sum = checksum();
    if (!base) failD3DIM("Invalid BasePtr ", "Invalid BasePtr");
    if (!base->CompareChecksum(d3dimTestId, sum, calibrate)) {
      const std::string text = withChecksums(
          getLocalizedString("Invalid CheckSum Value, ErrorCode = 0x249052, ActualChecksum=%x, ExpChecksum=%x"), sum,
          base->GetExpectedChecksum()) + withStoreState(calibrate);
      debugPrint("D3DIMTest: Check Sum error\n");
      // Thrown directly and not through failD3DIM, because this text already carries the error
      // code.
      throw ZunError(d3dimFailure, text, "");
    }
  }
  if (!end) failD3DIM("Invalid Clean up pointer", "Cleanup failed/Invalid Clean up pointer");
  end();
  library.Release();
  // Comes after the cleanup, so a calibrating run is reported as an error but has already deleted
  // the test and released the library.
  if (calibrate) throw ZunError("Video calibration error", "", "");
  return true;
}

Direct3d9Test::Direct3d9Test(Device* device) : Test("Direct3d9Test", device) {
  caption = getLocalizedString("DirectX 9 3D Test");
  description = getLocalizedString(
      "The test verifies the 3D hardware accelerator using Microsoft DirectX 9 3D. The hardware 3D features of the "
      "display adapter are tested by drawing 3D objects in a window.");
  complete = localOnly = fieldTest = true;
}

void Direct3d9Test::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string Direct3d9Test::ToXml() {
  if (!IsD3D9Available()) return {};
  // No non-local memory switch here, since this test's DoRun does not read one.
  return AppendBoolParameters(Test::ToXml(), {{"UnattendedOverride", "Unattended Override"},
                                              {"InteractiveOverride", "Interactive Override"}});
}

bool Direct3d9Test::DoRun(XmlObject& command) {
  interactive = InteractiveFromCommand(command, interactive);
  const bool calibrate = DiagConfigCalibrate();
  if (auto* video = GetDeviceAs<VideoDevice>()) video->IsCalibrateMode();
  PutBackKeptDesktopMode();
  platform::installDirect3DTestLibraries();
  TestLibrary library;
  if (!library.Load(d3dlibraries::d3dim9Library)) {
    debugPrint("Direct3d9Test: loadlibrary of d3dim9.dll failed\n");
    throw ZunError(renderingFailure, "unable to load d3dim9.dll", "");
  }
  using namespace d3dlibraries;
  // Throws on each call, so the checks below rely on it not returning. Unlike failD3DIM it adds no
  // error code.
  auto fail = [](const char* line, const std::string& text) {
    debugPrint("Direct3d9Test: %s\n", line);
    throw ZunError(renderingFailure, text, "");
  };
  const auto create = library.Find<IntFunction>("CreateD3DIM9Test");
  const auto launch = library.Find<IntFunction>("LaunchD3DIM9Test");
  const auto end = library.Find<IntFunction>("DeleteD3DIM9Test");
  const auto status = library.Find<IntFunction>("GetPublicStatus");
  const auto setMode = library.Find<SetModeFunction>("SetTestMode");
  const auto checksum = library.Find<ChecksumFunction>("GetPublicChecksum");
  if (!create) fail("Invaid pointer", "Invalid Pointer");
  if (create() == 0) fail("CreateD3DIMTest failed", "");
  if (!setMode) fail("Invaid pointer", "Invalid Pointer");
  setMode(interactive ? 1 : 2);
  // A missing launch export is passed over; only a launch that returns 0 fails here.
  if (launch && launch() == 0) fail("LaunchD3DIMTest failed", "");
  bool passed = false;
  if (interactive) {
    if (IsCanceled()) throw ZunError("Test cancelled by user", "", "");
    // Without the status export there is no verdict: passed stays false, the cleanup still runs,
    // and the method returns false without an error of its own.
    if (status) {
      if (status() == 0) fail("user hit fail key", "");
      passed = true;
    }
  } else {
    // The comparison is made for whichever adapter is tested; D3DIMTest limits it to the primary
    // display.
    if (!checksum) fail("Invaid Checksum Pointer", "Invalid CheckSum pointer");
    const std::unique_ptr<DXBase> base = makeBase();
    const std::uint32_t sum = checksum();
    if (!base) fail("Invalid BasePtr ", "Invalid BasePtr");
    if (!base->CompareChecksum(direct3d9TestId, sum, calibrate)) {
      // The checksums show only if the translation has "%x" places; the untranslated caption has
      // none.
      const std::string text =
          withChecksums(getLocalizedString(renderingFailure), sum, base->GetExpectedChecksum()) + withStoreState(calibrate);
      debugPrint("Direct3d9Test: Check Sum error\n");
      throw ZunError(renderingFailure, text, "");
    }
    passed = true;
  }
  if (!end) fail("Invalid Clean up pointer", "Cleanup failed/Invalid Clean up pointer");
  end();
  library.Release();
  // Both branches arrive here, so an operator's pass also ends in this error while calibrating,
  // unlike in D3DIMTest.
  if (calibrate) throw ZunError("Video calibration error", "", "");
  return passed;
}
