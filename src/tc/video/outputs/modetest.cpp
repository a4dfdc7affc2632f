/*
 * Asks the driver which display modes it would accept, offers each as a switch, and on a run takes
 * the display through the chosen ones. The constructors fill modes and labels together, so one
 * position names the same mode in both lists and in its parameter. DoRun turns the command's
 * parameters into positions and SetMode makes each change and waits in it. Before the first change
 * the registry's mode is written to a file, and returnToRegistryMode deletes that file once the
 * display is back, so an exit from the sweep has to pass through it.
 */
#include "tc/video/outputs/modetest.h"

#include <cctype>
#include <cstring>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "platform/process/library.h"
#include "tc/video/component/videodevice.h"
#include "tc/video/component/videomodes.h"
#include "tc/video/directdraw/calibrationstore.h"

ZUN_REGISTER_PERSISTENT(ModeTest);

namespace {

using namespace displaysettings;

// The display-settings calls of the user-interface library; null where it lacks one.
struct DisplaySettings {
  EnumDisplaySettingsFunction enumerate = nullptr;
  ChangeDisplaySettingsFunction change = nullptr;
  // Each call is looked up separately, so one may be null while the other works; without the
  // library both stay null.
  DisplaySettings() {
    platform::LibraryHandle user = platform::openLibrary(userLibrary);
    if (!user) return;
    enumerate = reinterpret_cast<EnumDisplaySettingsFunction>(platform::librarySymbol(user, enumDisplaySettingsEntry));
    change = reinterpret_cast<ChangeDisplaySettingsFunction>(platform::librarySymbol(user, changeDisplaySettingsEntry));
    platform::closeLibrary(user);  // a system library: its calls stay
  }
  // A missing call reads as a refused change, so callers need no null check: the mode list then
  // comes out empty.
  std::int32_t Change(void* record, std::uint32_t flags) const { return change ? change(record, flags) : dispChangeFailed; }
};

// Looked up on each use: the library answers for the machine installed now.
DisplaySettings displaySettings() { return DisplaySettings(); }

// Copied byte by byte because an offset into the array need not be aligned for a 32-bit read. The
// offset must leave four bytes inside the record.
std::uint32_t field(const ModeTest::DevMode& r, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, r.data() + at, sizeof v);
  return v;
}

// The enumeration expects the record to state its own size, low byte first: a size of 300 (0x12C)
// would be stored as 0x2C, 0x01.
void prepare(ModeTest::DevMode& r) {
  r.fill(0);
  r[dmSize] = static_cast<std::uint8_t>(devModeSize);
  r[dmSize + 1] = static_cast<std::uint8_t>(devModeSize >> 8);
}

// The sweep ends in the registry's mode: while it has the display in its modes that one waits in the
// write directory, so a host killed meanwhile leaves the next pattern run the mode to put back, rather
// than the test mode for the desktop's, which it would then return the display to after every mode.
void keepRegistryMode(const DisplaySettings& settings) {
  ModeTest::DevMode registry;
  prepare(registry);
  // Without a registry record no file is written, and the sweep still goes ahead.
  if (!settings.enumerate || !settings.enumerate(nullptr, enumRegistrySettings, registry.data())) return;
  const std::string file = videoWorkFile(keptDesktopModeFile);
  if (!platform::writeFileAtomic(file,
                                 formatString("%u %u %u\n", field(registry, dmPelsWidth), field(registry, dmPelsHeight),
                                              field(registry, dmBitsPerPel)),
                                 0600, false))
    debugPrint("the registry's mode could not be kept in %s\n", file.c_str());
}

void returnToRegistryMode() {
  // A null record with no flags asks for the registry's mode. If that is refused the file stays,
  // so the mode can still be put back later.
  if (displaySettings().Change(nullptr, 0) == dispChangeSuccessful)
    platform::removeFile(videoWorkFile(keptDesktopModeFile));
}

// "1", or "true" in any case; an absent attribute selects.
bool selected(const XmlObject& command, const std::string& name) {
  // The default covers only an absent attribute; one that is present but empty does not select.
  std::string value = command.getAttribute(name, "1");
  // The cast to unsigned char matters: tolower is undefined for the negative values a plain char
  // may hold.
  for (char& c : value) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return value == "1" || value == "true";
}

}  // namespace

ModeTest::ModeTest(Device* device) : Test("ModeTest", device) {
  BuildModeList();
  SetFlags();
}

// Clone comes through here, so each copy questions the driver again, mode by mode.
ModeTest::ModeTest(const ModeTest& other) : Test(other) {
  BuildModeList();
  SetFlags();
}

void ModeTest::SetFlags() {
  caption = getLocalizedString("Mode Test/Glut");
  description = getLocalizedString(
      "This test verifies the functionality of the graphics system to change to a particular graphics mode. It "
      "verifies mode switches automatically.");
  interactive = complete = singleThread = fieldTest = true;
  requiresMedia = requiresEquipment = requiresWindow = quick = localOnly = false;
}

void ModeTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool ModeTest::Listable(const DevMode& r, std::string& label) {
  const std::uint32_t width = field(r, dmPelsWidth), height = field(r, dmPelsHeight), bits = field(r, dmBitsPerPel),
                      hertz = field(r, dmDisplayFrequency);
  // Both limits are exclusive: 31 Hz and 5 bits pass, 30 Hz or 4 bits do not. The comparison is
  // unsigned while the label prints signed, so 0xFFFFFFFF passes and shows as -1. On false the
  // label is left untouched.
  if (hertz <= 30 || bits <= 4) return false;
  label = formatString("%dx%d %dbpp @ %dHz", static_cast<int>(width), static_cast<int>(height), static_cast<int>(bits),
                       static_cast<int>(hertz));
  if (label.size() > 255) label.resize(255);
  return true;
}

void ModeTest::BuildModeList() {
  modes.clear();
  labels.clear();
  const DisplaySettings settings = displaySettings();
  if (!settings.enumerate) return;
  DevMode record;
  // n counts the driver's modes, not the kept ones. If modes 1 and 2 are left out, the driver's
  // mode 3 becomes position 1.
  for (std::uint32_t n = 0; n < maxModes; ++n) {
    prepare(record);
    if (!settings.enumerate(nullptr, n, record.data())) break;
    // The test flag only asks whether the mode would be accepted; the display does not change. A
    // refusal skips this mode, whereas a failed enumeration ends the list.
    if (settings.Change(record.data(), cdsTest) != dispChangeSuccessful) continue;
    std::string label;
    if (!Listable(record, label)) continue;
    debugPrint("mode %d bpp=%d x=%d y=%d flags=%x freq=%d\n", static_cast<int>(modes.size()),
               static_cast<int>(field(record, dmBitsPerPel)), static_cast<int>(field(record, dmPelsWidth)),
               static_cast<int>(field(record, dmPelsHeight)), field(record, dmDisplayFlags),
               static_cast<int>(field(record, dmDisplayFrequency)));
    modes.push_back(record);
    labels.push_back(label);
  }
}

std::string ModeTest::ToXml() {
  XmlObject entry;
  entry.parseXml(Test::ToXml());
  for (std::size_t i = 0; i < labels.size(); ++i) {
    XmlObject parameter;
    parameter.setName("parameter");
    parameter.setStringAttribute("name", modeParameterName(i));
    parameter.setStringAttribute("caption", getLocalizedString(labels[i]));
    parameter.setStringAttribute("description", getLocalizedString(labels[i]));
    parameter.setStringAttribute("type", "bool");
    // Only the 22nd mode is on by default, so a list of 21 or fewer offers none switched on. This
    // default is for the catalog: DoRun takes an absent parameter as selected.
    parameter.setStringAttribute("defaultValue", i == 21 ? "1" : "0");
    entry.addChild(parameter);
  }
  return entry.toString();
}

// Only positions in the current list match: with three modes, Mode2 does and Mode3 does not.
// HighestMode is not among them.
bool ModeTest::ReadsTrueWord(const std::string& parameter) const {
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (parameter == modeParameterName(i)) return true;
  return false;
}

// True means the driver took the mode, even if a cancel cut the wait short, so callers check
// IsCanceled themselves. The fullscreen flag makes the change temporary and leaves the registry's
// mode as it was.
bool ModeTest::SetMode(std::size_t position) {
  DevMode& r = modes[position];
  if (displaySettings().Change(r.data(), cdsFullscreen) == dispChangeSuccessful) {
    // A cancel ends the wait at once: the host kills a canceled run within seconds, which here would
    // leave the display in the test's mode.
    platform::sleepMsUnless(2000, [this] { return IsCanceled(); });
    return true;
  }
  debugPrint("failed to set mode %d bpp=%d x=%d y=%d flags=%x freq=%d\n", static_cast<int>(position),
             static_cast<int>(field(r, dmBitsPerPel)), static_cast<int>(field(r, dmPelsWidth)),
             static_cast<int>(field(r, dmPelsHeight)), field(r, dmDisplayFlags),
             static_cast<int>(field(r, dmDisplayFrequency)));
  return false;
}

bool ModeTest::DoRun(XmlObject& command) {
  const int answer = PromptButtons(getLocalizedString("Video Mode test starting. The video will temporarily change modes."),
                                   getLocalizedString("Begin video mode test"), getLocalizedString("Cancel"));
  // A run canceled at the question gets an empty answer, which reads as "Begin": no mode is changed.
  if (IsCanceled()) return false;
  if (answer == 1) throw ZunError("Cancel", "", "");
  std::vector<std::size_t> chosen;
  for (std::size_t i = 0; i < labels.size(); ++i)
    if (selected(command, modeParameterName(i))) chosen.push_back(i);
  debugPrint("testable modes =%d\n", static_cast<int>(chosen.size()));
  // The display goes back before the throw, since nothing after it in DoRun would run.
  auto fail = [&](std::size_t position) {
    const std::string text = getLocalizedString("Unable to set video mode ") + labels[position];
    returnToRegistryMode();
    throw ZunError("Mode test", text, "");
  };
  keepRegistryMode(displaySettings());
  for (std::size_t d = 0; d < chosen.size() && !IsCanceled(); ++d) {
    // With three modes chosen this reports 0, 33 and 66. An empty choice never enters the loop, so
    // there is no division by zero.
    SetProgress(static_cast<std::uint32_t>(100.0 / static_cast<double>(chosen.size()) * static_cast<double>(d)), 100);
    if (!SetMode(chosen[d])) fail(chosen[d]);
  }
  // "Highest" is simply the last position in the list. If that mode was also chosen above, it is
  // switched to a second time.
  if (!IsCanceled() && selected(command, "HighestMode") && !labels.empty() && !SetMode(labels.size() - 1))
    fail(labels.size() - 1);
  // This comes before the cancel check so that a canceled run also gives the display back.
  returnToRegistryMode();
  if (IsCanceled()) return false;
  auto* video = GetDeviceAs<VideoDevice>();
  if (video && video->IsCalibrateMode()) throw ZunError("Video calibration error", "", "");
  return true;
}
