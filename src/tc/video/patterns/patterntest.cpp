/*
 * Shows a member's picture in one display mode after another and turns the window procedure's
 * verdict into a pass or a thrown ZunError. Initialize filters the built-in table down to the
 * modes DirectDraw supports, ToXml offers them as numbered parameters, and DoRun maps the numbers
 * back to the same list, so its order must hold between the two. RunMode opens the window, whose
 * procedure answers through the PatternRunState that the member points to. A note on disk keeps
 * the desktop's mode for as long as DoRun lasts.
 */
#include "tc/video/patterns/patterntest.h"

#include <cstdio>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "tc/video/component/videodevice.h"
#include "tc/video/directdraw/calibrationstore.h"
#include "tc/video/component/videomodes.h"
#include "tc/video/directdraw/calibrationstore.h"

using namespace platform::gdi;

namespace {

const int resolutions[16][2] = {{640, 480},   {720, 480},   {800, 600},   {1024, 768},  {1152, 864},  {1280, 768},
                                {1280, 1024}, {1400, 1050}, {1600, 1200}, {1792, 1344}, {1800, 1440}, {1800, 1880},
                                {1920, 1080}, {1920, 1200}, {1920, 1440}, {2048, 1536}};
// Resolutions times depths must stay equal to patternModeCount (16 * 4 = 64), because Initialize
// walks the table up to that count and its arrays have that size.
const int depths[4] = {8, 16, 24, 32};

std::string label(const PatternMode& m) { return formatString("%dx%dx%d", m.width, m.height, m.bits); }

PatternMode desktopMode() {
  const DisplayNow d = displayNow();
  return {d.width, d.height, d.bits};
}

// The caption is also the lookup key for the translated text, which serves as both caption and
// description.
XmlObject boolParameter(const std::string& name, const std::string& caption, bool on) {
  XmlObject p;
  p.setName("parameter");
  p.setStringAttribute("name", name);
  p.setStringAttribute("caption", getLocalizedString(caption));
  p.setStringAttribute("description", getLocalizedString(caption));
  p.setStringAttribute("type", "bool");
  p.setStringAttribute("defaultValue", on ? "1" : "0");
  return p;
}

// The first string is the attribute name, the second the caption key. DoRun reads several of these
// by the same literal name with "0" as the fallback, so a name changed here alone would silently
// read as off.
const char* const fixedParameters[12][2] = {
    {"AllModes", "All Possible Modes"},     {"HighestMode", "Highest Mode Possible"},
    {"UnattendedOverride", "Unattended Override"}, {"InteractiveOverride", "Interactive Override"},
    {"AnalyzeEnable", "AnalyzeEnable"},       {"AnalyzeAlways", "AnalyzeAlways"},
    {"AnalyzeFault", "AnalyzeFault"},         {"AnalyzeOnCalibrate", "AnalOnCali"},
    {"TestAll", "Test All Displays"},        {"Activate", "Activate Displays"},
    {"PrimaryDisplay", "Primary Display"},    {"captureimage", "Capture Image"},
};

// Without a readable file in the working directory the run is an ordinary check, and any value
// other than exactly "1" counts as off.
bool calibrateFromConfiguration() {
  if (!isReadableFile("diagconfig.xml")) return false;
  XmlObject config;
  config.loadFromFile("diagconfig.xml");
  // The component's entry is named after its library ("libdisplaybench.so"), as the device reads it.
  if (config.getValue("tc[@#name='displ']/@calibrate") != "1") return false;
  debugPrint("video calibrate mode is on\n");
  return true;
}

// The desktop's mode waits here while a run switches the display: a host killed in a test mode leaves it,
// and the next run puts it back before it reads the desktop's mode, which would otherwise be the test mode.
// It need only outlive the host, not the machine, so it is not synced.
class KeptDesktopMode {
 public:
  KeptDesktopMode() : file(videoWorkFile(keptDesktopModeFile)) {
    // The put-back must come before desktopMode is read. With a note of "800 600 32" and a display
    // left at 640x480x8, reading first would record the test mode as the desktop's.
    PutBackKeptDesktopMode();
    // A put-back the display refused leaves the killed run's note: its mode is still the desktop's.
    if (ReadKeptDesktopMode(noted.width, noted.height, noted.bits)) return;
    noted = desktopMode();
    // The atomic write means that a kill at this point cannot leave half a note. If it fails, the
    // run goes on without one.
    if (!platform::writeFileAtomic(file, formatString("%d %d %d\n", noted.width, noted.height, noted.bits), 0600,
                                   false))
      debugPrint("the desktop mode could not be kept in %s\n", file.c_str());
  }
  // Only once the display shows the desktop's mode again does its note go.
  ~KeptDesktopMode() {
    // An exception leaving a destructor would end the program, so a failed query is swallowed here
    // and the note stays for the next run.
    try {
      const PatternMode now = desktopMode();
      if (now.width != noted.width || now.height != noted.height || now.bits != noted.bits) {
        debugPrint("the desktop mode %dx%dx%d is not back: it stays kept\n", noted.width, noted.height, noted.bits);
        return;
      }
    } catch (...) {
      return;
    }
    platform::removeFile(file);
  }
  // A copy's destructor could remove the note while the run still depends on it.
  KeptDesktopMode(const KeptDesktopMode&) = delete;
  KeptDesktopMode& operator=(const KeptDesktopMode&) = delete;

 private:
  std::string file;
  PatternMode noted;
};

}  // namespace

// The table is built on the first call and lasts for the program, so the returned references stay
// valid. Depth varies fastest: index 5 is resolution 5 / 4 = 1 and depth 5 % 4 = 1, hence
// 720x480x16. The index is not checked and must lie within 0 to 63.
const PatternMode& patternTableMode(int index) {
  static const auto table = [] {
    std::vector<PatternMode> t;
    for (const auto& r : resolutions)
      for (int d : depths) t.push_back({r[0], r[1], d});
    return t;
  }();
  return table[static_cast<std::size_t>(index)];
}

// This constructor does not call Initialize: dxBase stays null and the mode list empty until
// Serialize reads a stream into the object.
DPatternTest::DPatternTest(const PatternMember& m) : member(m) {}

DPatternTest::DPatternTest(const PatternMember& m, Device* device, bool catalog)
    : Test(m.testName, device), member(m), listAllModes(catalog) {
  Initialize();
}

// The DXBase is held by a unique_ptr and cannot be copied, so the copy builds its own and queries
// the modes again. Run settings such as activate and testAll start from their defaults.
DPatternTest::DPatternTest(const DPatternTest& other)
    : Test(other), member(other.member), listAllModes(other.listAllModes), adapterSelect(other.adapterSelect) {
  Initialize();
}

DPatternTest::~DPatternTest() = default;

void DPatternTest::Serialize(ptstream& stream, bool storing, int32_t version) {
  Test::Serialize(stream, storing, version);
  // The mode list always describes the machine that reads the stream.
  if (!storing) Initialize();
}

// One larger number is enough for the whole mode to take over, so the result depends on the
// table's order. Supported modes 640x480x8, 640x480x32 and 800x600x32 replace one another in turn,
// and the last stays.
void DPatternTest::HighModeSupported(int width, int height, int bits) {
  if (highest.width < width || highest.height < height || highest.bits < bits) highest = {width, height, bits};
}

// May run repeatedly on one object: the counts go back to zero and the lists are refilled. Without
// DirectDraw both counts stay zero, and ToXml then offers no mode parameters.
void DPatternTest::Initialize() {
  dxBase = std::make_unique<DXBase>();
  highest = testMode = PatternMode();
  useHighestMode = false;
  supportedCount = listedCount = 0;
  if (dxBase->GetDDrawLibrary()->IsLoaded() && dxBase->GetDDrawState()) {
    for (bool& d : isDesktopMode) d = false;
    desktop = desktopMode();
    for (int i = 0; i < patternModeCount; ++i) {
      const PatternMode& m = patternTableMode(i);
      if (!dxBase->IsModeSupported(m.width, m.height, m.bits)) continue;
      HighModeSupported(m.width, m.height, m.bits);
      modeTexts[supportedCount] = label(m);
      // All three values must match. ToXml switches this mode's parameter on by default.
      isDesktopMode[supportedCount] = m.width == desktop.width && m.height == desktop.height && m.bits == desktop.bits;
      modes[supportedCount++] = m;
    }
    listedCount = supportedCount;
    // The second pass continues the numbering of the first. With three supported modes, the first
    // unsupported label goes to index 3, so the supported numbers are the same whether or not the
    // others are listed.
    for (int i = 0; i < patternModeCount; ++i) {
      const PatternMode& m = patternTableMode(i);
      if (!dxBase->IsModeSupported(m.width, m.height, m.bits)) unsupportedTexts[listedCount++] = label(m);
    }
  }
  fieldTest = false;
  caption = getLocalizedString(member.captionKey);
  description = getLocalizedString(member.descriptionKey);
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = localOnly = false;
  complete = singleThread = true;
}

// Whether the chosen adapter exists is not known here; RunMode checks it against the enumerated
// devices.
void DPatternTest::SetParameters() {
  const std::string text = getLocalizedString("Select Adapter");
  adapterSelect.Init("AdapterSelect", text, text, 0, 0, 100);
  AddParameter(&adapterSelect);
}

std::string DPatternTest::ToXml() {
  XmlObject entry(Test::ToXml());
  for (int i = 0; i < supportedCount; ++i)
    entry.addChild(boolParameter(modeParameterName(static_cast<std::size_t>(i)), modeTexts[i], isDesktopMode[i]));
  // These entries are for display only: DoRun looks no further than supportedCount, so selecting
  // one has no effect.
  if (listAllModes)
    for (int i = supportedCount; i < listedCount; ++i)
      entry.addChild(boolParameter(modeParameterName(static_cast<std::size_t>(i)), unsupportedTexts[i], false));
  for (const auto& p : fixedParameters) entry.addChild(boolParameter(p[0], p[1], false));
  return entry.toString();
}

// DoRun calls this once, so the digit stays the same through all modes of a run unless a member's
// RunMode draws again.
void DPatternTest::DrawRunNumbers() { member.state->number = RandomDigit(); }

bool DPatternTest::DoRun(XmlObject& command) {
  PatternRunState& state = *member.state;
  // Declared first, so it is destroyed last: the note goes only after the display guard below has
  // finished, on errors too.
  const KeptDesktopMode kept;
  if (member.writesCommandCopy && isDebugOutputEnabled()) command.saveToFile(videoWorkFile("videotest.xml"));
  const std::string highestMode = command.getAttribute("HighestMode", "0");
  activate = command.getAttribute("Activate", "0");
  testAll = command.getAttribute("TestAll", "0");
  const std::string captureImage = command.getAttribute("captureimage", "0");
  adapterIndex = adapterSelect.GetValue();
  const std::string unattendedOverride = command.getAttribute("UnattendedOverride", "0");
  const std::string interactiveOverride = command.getAttribute("InteractiveOverride", "0");
  const std::string allModes = command.getAttribute("AllModes", "0");
  const std::string interactiveText = command.getAttribute("Interactive", "Z");
  // "Z" marks a missing attribute and leaves interactive as it was. The overrides follow in order,
  // so InteractiveOverride wins when both are "1".
  if (interactiveText != "Z") interactive = parselong(interactiveText, 10) == 1;
  if (unattendedOverride == "1") interactive = false;
  if (interactiveOverride == "1") interactive = true;
  state.capture = captureImage == "1";
  state.interactive = interactive;
  const bool calibrate = calibrateFromConfiguration();
  // Until the deactivation after the run, an error detaches again the displays the activation attached.
  struct ActivatedDisplays {
    bool held;
    ~ActivatedDisplays() {
      if (held) DetachActivatedDisplays();
    }
  } activated{member.usesDisplays && activate == "1"};
  // The guard already exists at this point, so an activation that fails halfway is undone as well.
  if (member.usesDisplays && activate == "1" && ActivateAllDisplays() != 0)
    throw ZunError("Activate the Displays failed", "", "");
  state.calibrate = calibrate;
  if (auto* video = GetDeviceAs<VideoDevice>()) video->IsCalibrateMode();
  if (interactive) DrawRunNumbers();
  useHighestMode = highestMode == "1";
  std::vector<PatternMode> runList;
  for (int i = 0; i < supportedCount; ++i)
    if (allModes == "1" || command.getAttribute(modeParameterName(static_cast<std::size_t>(i)), "0") == "1") {
      runList.push_back(modes[i]);
      debugPrint("SELECTED(%d): %d %d %d \n", i, modes[i].width, modes[i].height, modes[i].bits);
    }
  bool passed = true;
  // With nothing selected exactly one mode runs. The loop leaves testMode at the last supported
  // mode, and highestWhenNone replaces it with the highest.
  if (runList.empty()) {
    for (int i = 0; i < supportedCount; ++i) {
      testMode = modes[i];
      debugPrint("SELECTED(%d): %d %d %d \n", i, modes[i].width, modes[i].height, modes[i].bits);
    }
    if (member.highestWhenNone) testMode = highest;
    passed = RunMode(command);
  } else {
    for (auto it = runList.rbegin(); it != runList.rend(); ++it) {
      testMode = *it;
      passed = RunMode(command);
      debugPrint("TestPassed=%d\n", passed ? 1 : 0);
      // Stopping at once keeps the failed mode in testMode, from which the error text below takes
      // its numbers.
      if (!passed || IsCanceled()) break;
    }
  }
  if (member.usesDisplays && activate == "1") {
    // The guard is released first, so the displays are not detached a second time. A failed detach
    // is reported only after a pass, so that it does not hide the failure of a mode.
    activated.held = false;
    const int detached = DeactivateSecondaryDisplays();
    if (passed && detached != 0) throw ZunError("Deactivate display failure", "", "");
  }
  // A cancel closes the window before any key decides: the mode's verdict is no failure of the device.
  if (IsCanceled()) throw ZunError("Test cancelled by user", "", "");
  if (passed) {
    // A calibrating run never returns true: even when every mode succeeds it ends in this error,
    // so recording checksums cannot be mistaken for a passed check.
    if (calibrate) throw ZunError("Video calibration error", "", "");
    return true;
  }
  const PatternMode& shown = useHighestMode && member.usesDisplays ? highest : testMode;
  std::string detail = formatLocalized(
      "Width=%d, Height=%d, BPP=%d ErrorCode=%x, ActualChecksum=%x, "
      "ExpChecksum=%x",
      shown.width, shown.height, shown.bits, member.errorCode, state.lastChecksum, state.expectedChecksum);
  // The store decides only a run the operator does not answer.
  throw ZunError(member.failureCaption, state.interactive ? detail : detail + withStoreState(calibrate), "");
}

bool DPatternTest::RunMode(XmlObject&) {
  PatternRunState& state = *member.state;
  // Read before any window switches the display, since this is the mode to return to at the end.
  const PatternMode before = desktopMode();
  debugPrint("TestWidth=%d, TestHeight=%d, TestBPP=%d\n", testMode.width, testMode.height, testMode.bits);
  // Each mode starts failed: a window that never reaches its checksum or key step passes nothing.
  state.keyVerdict = state.checksumVerdict = false;
  state.lastChecksum = 0;
  if (activate == "1") EnumerateDirectDrawDevices();
  // The devices of the process's last enumeration (none without one).
  const int devices = static_cast<int>(DirectDrawDeviceCount());
  // Adapter numbers start at 0, so one enumerated device allows only adapter 0. Without an
  // enumeration 0 and 1 are accepted and 2 is refused. TestAll ignores the chosen adapter, so it
  // skips the check.
  if (testAll != "1" && ((devices == 0 && adapterIndex > 1) || (devices > 0 && adapterIndex > devices - 1)))
    throw ZunError("Parameter is greater than the maximum number of displays on the system", "", "");
  const auto w = static_cast<std::uint32_t>(testMode.width), h = static_cast<std::uint32_t>(testMode.height),
             b = static_cast<std::uint32_t>(testMode.bits);
  if (testAll == "1" && activate == "1") {
    const PatternMode& shown = useHighestMode ? highest : testMode;
    const auto sw = static_cast<std::uint32_t>(shown.width), sh = static_cast<std::uint32_t>(shown.height),
               sb = static_cast<std::uint32_t>(shown.bits);
    // With no device enumerated the loop opens no window, and the mode keeps its failed verdict.
    for (int d = 0; d < devices; ++d)
      if (devices < 3)
        dxBase->RunSupportedDDWindow(member.windowTitle, member.windowProc, sw, sh, sb);
      else
        dxBase->RunSupportedDDWindowAfterModeSwitch(member.windowTitle, member.windowProc, sw, sh, sb);
  } else if (devices < 3) {
    dxBase->InitDDWindow(dxBase->GetDDrawState(), member.windowTitle, member.windowProc, w, h, b);
  } else {
    dxBase->InitDDWindowAfterModeSwitch(dxBase->GetDDrawState(), member.windowTitle, member.windowProc, w, h, b);
  }
  // A width of zero means no desktop mode was read, so there is nothing to go back to.
  if (before.width) ChangeDesktopMode(before.width, before.height, before.bits);
  return state.interactive ? state.keyVerdict : state.checksumVerdict;
}
