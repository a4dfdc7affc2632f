// The display settings of the simulated adapters: the modes a display can be put in are the adapter's
// listed ones, less the dead ones, and what it is put in lives in the machine state `video`, so every
// process of the machine sees the same display. Nothing reaches a host display: a host's adapters have
// no settings here.
#include "platform/video/display_settings.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <sstream>

#include "platform/machine/machine.h"
#include "platform/os/clock.h"

namespace displaysettings {

// Answers display-settings calls from two sources: the adapter list of the machine description,
// which is only read, and the text lines of the machine state, which override it. Reads look for
// an adapter's mode or attach line and fall back to the description. Writes go through changed(),
// which replaces that line and extends the log in the same update. The entry points in the unnamed
// namespace decode raw byte records and lean on the public functions further down; the symbol
// tables at the end hand them out. Device names count from 1 and indexes from 0, so adapter 0 is
// DISPLAY1.
std::string displayDeviceName(std::size_t adapter) { return "\\\\.\\DISPLAY" + std::to_string(adapter + 1); }

}  // namespace displaysettings

namespace platform {
namespace {

using namespace displaysettings;

// One limit for the whole item: mode and attach changes of all adapters share the same log.
constexpr std::size_t keptChanges = 200;

// Reads byte by byte, so neither the record's alignment nor the processor's byte order matters.
// Each byte is widened to unsigned first, because shifting a promoted int by 24 could reach the
// sign bit.
std::uint32_t get32(const unsigned char* b, std::size_t at) {
  return static_cast<std::uint32_t>(b[at]) | static_cast<std::uint32_t>(b[at + 1]) << 8 |
         static_cast<std::uint32_t>(b[at + 2]) << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}
// The counterpart of get32, lowest byte first: 640 (0x280) is stored as 80 02 00 00.
void put32(unsigned char* b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
}
// The size the caller wrote into the record itself. Reading it touches bytes 36 and 37, so the
// record must reach at least that far before any check can be made.
std::size_t recordSize(const unsigned char* b) { return static_cast<std::size_t>(b[dmSize] | b[dmSize + 1] << 8); }

// The simulated adapters; none on a host.
std::shared_ptr<const MachineVideo> simulatedVideo() {
  // Callers keep the returned pointer in a local while they use references into the adapter list.
  // A non-null result has at least one adapter, which primaryDisplayAdapter relies on.
  auto video = machineVideo();
  return video && !video->host && !video->adapters.empty() ? video : nullptr;
}

// The trailing space belongs to the match: without it, adapter 1 would also claim the line "mode
// 10 ...".
std::string modeLinePrefix(std::size_t adapter) { return "mode " + std::to_string(adapter) + " "; }
std::string attachLinePrefix(std::size_t adapter) { return "attach " + std::to_string(adapter) + " "; }

// Log lines begin with their time in milliseconds and setting lines with a word. That first
// character is all that separates the two kinds, so no setting may start with a digit.
bool isChangeLine(const std::string& line) { return !line.empty() && line[0] >= '0' && line[0] <= '9'; }

// The item's lines with the adapter's mode line replaced (none for the registry's mode) and the change
// logged; the oldest logged changes beyond the kept ones go.
std::string changed(const std::string& content, const std::string& prefix, const std::string* value,
                    const std::string& logged) {
  // Settings and log entries are collected apart and written back settings first, each group in
  // its old order.
  std::vector<std::string> lines, changes;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) {
    // The prefix must stand at the start of the line, so a log entry such as "1200 mode 0 ..."
    // survives when the setting "mode 0 ..." is replaced.
    if (line.empty() || line.rfind(prefix, 0) == 0) continue;
    (isChangeLine(line) ? changes : lines).push_back(line);
  }
  if (value) lines.push_back(prefix + *value);
  changes.push_back(std::to_string(scaledCountMs()) + " " + logged);
  // With 201 entries the first one goes. The size test must come first, as end() - keptChanges
  // would otherwise point before the beginning.
  if (changes.size() > keptChanges) changes.erase(changes.begin(), changes.end() - keptChanges);
  std::string out;
  for (const std::string& l : lines) out += l + "\n";
  for (const std::string& l : changes) out += l + "\n";
  return out;
}

bool sameMode(const VideoMode& a, const VideoMode& b) {
  return a.width == b.width && a.height == b.height && a.bits == b.bits && a.hertz == b.hertz;
}

// A null name means the primary display. Other names must match exactly, letter case included; an
// unknown one gives no adapter.
std::optional<std::size_t> adapterNamed(const MachineVideo& video, const char* deviceName) {
  if (!deviceName) return primaryDisplayAdapter();
  for (std::size_t i = 0; i < video.adapters.size(); ++i)
    if (displayDeviceName(i) == deviceName) return i;
  return std::nullopt;
}

// A caller counts modeNumber up from 0 until the answer is 0. The two special numbers lie at the
// top of the 32-bit range and are tested before the number is used as an index.
int enumDisplaySettings(const char* deviceName, std::uint32_t modeNumber, void* devMode) {
  auto video = simulatedVideo();
  auto* record = static_cast<unsigned char*>(devMode);
  // The null test has to precede recordSize, which reads the record. The minimum size of 124
  // covers the last field written, the frequency at 120 to 123.
  if (!video || !record || recordSize(record) < smallestDevMode) return 0;
  const std::optional<std::size_t> adapter = adapterNamed(*video, deviceName);
  if (!adapter) return 0;
  const GraphicsAdapter& a = video->adapters[*adapter];
  std::optional<VideoMode> mode;
  if (modeNumber == enumCurrentSettings)
    mode = currentDisplayMode(*adapter);
  else if (modeNumber == enumRegistrySettings)
    mode = registryDisplayMode(*adapter);
  else if (modeNumber < a.modes.size())
    mode = a.modes[modeNumber];
  // Reached without a mode when the number is past the list or the adapter lists no modes; the
  // record is still untouched then.
  if (!mode) return 0;
  // Clearing all 32 bytes and copying at most 31 leaves a terminating zero even for a long
  // description.
  std::memset(record + dmDeviceName, 0, dmDeviceNameBytes);
  std::strncpy(reinterpret_cast<char*>(record + dmDeviceName), a.description.c_str(), dmDeviceNameBytes - 1);
  // Names the fields filled below. requestedMode reads these same bits, so a record filled here
  // can be passed to changeDisplaySettings as it is.
  put32(record, dmFields, dmFieldBitsPerPel | dmFieldPelsWidth | dmFieldPelsHeight | dmFieldDisplayFlags |
                              dmFieldDisplayFrequency);
  put32(record, dmBitsPerPel, mode->bits);
  put32(record, dmPelsWidth, mode->width);
  put32(record, dmPelsHeight, mode->height);
  put32(record, dmDisplayFlags, 0);
  put32(record, dmDisplayFrequency, mode->hertz);
  return 1;
}

// The listed mode the record asks for: its fields where it names them, the current mode's elsewhere; a
// frequency of 0 or 1 is the adapter's default, the first listed one.
std::optional<VideoMode> requestedMode(const GraphicsAdapter& a, const VideoMode& current, const unsigned char* r) {
  // From a current 1024x768x32@85, a record naming only 16 bits looks for 1024x768x16 and takes
  // the first listed match, whatever its frequency.
  const std::uint32_t fields = get32(r, dmFields);
  VideoMode wanted = current;
  if (fields & dmFieldPelsWidth) wanted.width = get32(r, dmPelsWidth);
  if (fields & dmFieldPelsHeight) wanted.height = get32(r, dmPelsHeight);
  if (fields & dmFieldBitsPerPel) wanted.bits = get32(r, dmBitsPerPel);
  // A frequency that is not named counts as any frequency; the current one is not carried over.
  const bool anyHertz = !(fields & dmFieldDisplayFrequency) || get32(r, dmDisplayFrequency) <= 1;
  if (!anyHertz) wanted.hertz = get32(r, dmDisplayFrequency);
  for (const VideoMode& m : a.modes)
    if (m.width == wanted.width && m.height == wanted.height && m.bits == wanted.bits &&
        (anyHertz || m.hertz == wanted.hertz))
      return m;
  return std::nullopt;
}

// Acts on the primary display only. Each check returns its own code before anything is recorded,
// so a refused request leaves the state and the log as they were.
std::int32_t changeDisplaySettings(void* devMode, std::uint32_t flags) {
  constexpr std::uint32_t known = cdsUpdateRegistry | cdsTest | cdsFullscreen | cdsGlobal | cdsNoReset | cdsReset;
  // Any bit outside the known set is refused, 0x10 for instance. Of the accepted flags only
  // cdsTest and cdsUpdateRegistry influence the result below.
  if (flags & ~known) return dispChangeBadFlags;
  auto video = simulatedVideo();
  const std::optional<std::size_t> adapter = primaryDisplayAdapter();
  if (!video || !adapter) return dispChangeFailed;
  const GraphicsAdapter& a = video->adapters[*adapter];
  if (!devMode) {
    // No record: back to the registry's mode.
    const std::optional<VideoMode> registry = registryDisplayMode(*adapter);
    if (!registry) return dispChangeFailed;
    if (flags & cdsTest) return dispChangeSuccessful;
    return setDisplayMode(*adapter, *registry) ? dispChangeSuccessful : dispChangeFailed;
  }
  const auto* record = static_cast<const unsigned char*>(devMode);
  if (recordSize(record) < smallestDevMode) return dispChangeBadParam;
  // Needed before the request can be read, since it supplies the size and depth the record does
  // not name.
  const std::optional<VideoMode> current = currentDisplayMode(*adapter);
  if (!current) return dispChangeFailed;
  const std::optional<VideoMode> mode = requestedMode(a, *current, record);
  if (!mode) return dispChangeBadMode;
  // A dead mode is listed, so it gets past the bad-mode answer and fails here with -1 instead of
  // -2. Standing before the test flag, this check makes a mere test of such a mode fail too.
  if (isDeadMode(a, *mode)) return dispChangeFailed;
  // Comes before the registry check, so a test combined with cdsUpdateRegistry (flags 0x3) reports
  // success and writes nothing.
  if (flags & cdsTest) return dispChangeSuccessful;
  // The registry's settings are the machine's, never written by a test.
  if (flags & cdsUpdateRegistry) return dispChangeNotUpdated;
  return setDisplayMode(*adapter, *mode) ? dispChangeSuccessful : dispChangeFailed;
}

// Text longer than the field is cut to bytes - 1, leaving the last zero as terminator: a 32-byte
// field holds 31 characters. bytes must be at least 1, or the subtraction wraps.
void putText(unsigned char* record, std::size_t at, std::size_t bytes, const std::string& text) {
  std::memset(record + at, 0, bytes);
  std::memcpy(record + at, text.data(), std::min(text.size(), bytes - 1));
}

// Serves two lists: with a null device, index counts adapters; with an adapter's name, it counts
// that adapter's monitors. Either list ends with a return of 0.
int enumDisplayDevices(const char* device, std::uint32_t index, void* displayDevice, std::uint32_t) {
  auto video = simulatedVideo();
  auto* record = static_cast<unsigned char*>(displayDevice);
  // The caller states the record's size in its first field. The last text field ends at 296 + 128
  // = 424, the size demanded here.
  if (!video || !record || get32(record, ddCb) < displayDeviceSize) return 0;
  if (!device) {
    if (index >= video->adapters.size()) return 0;
    const GraphicsAdapter& a = video->adapters[index];
    putText(record, ddDeviceName, ddNameBytes, displayDeviceName(index));
    putText(record, ddDeviceString, ddStringBytes, a.description);
    std::uint32_t flags = adapterAttached(index) ? displayAttachedToDesktop : 0;
    // Compares an optional with a number; an empty optional equals no index, so no separate test
    // is needed.
    if (primaryDisplayAdapter() == index) flags |= displayPrimaryDevice;
    put32(record, ddStateFlags, flags);
    putText(record, ddDeviceId, ddStringBytes, a.pnpDeviceId);
    putText(record, ddDeviceKey, ddStringBytes, "\\Registry\\Machine\\System\\CurrentControlSet\\Control\\Video\\" +
                                                   std::to_string(index) + "\\0000");
    return 1;
  }
  // The adapter's monitors, one per output with a monitor.
  const std::optional<std::size_t> adapter = adapterNamed(*video, device);
  if (!adapter) return 0;
  std::uint32_t n = 0;
  for (const VideoOutput& o : video->adapters[*adapter].outputs) {
    // The counter moves only for outputs that have a monitor, because || stops before n++ for the
    // others. With monitors on the second and third outputs, index 1 finds the third.
    if (!o.hasMonitor || n++ != index) continue;
    putText(record, ddDeviceName, ddNameBytes, std::string(device) + "\\Monitor" + std::to_string(index));
    putText(record, ddDeviceString, ddStringBytes, "Monitor on " + o.name);
    put32(record, ddStateFlags, adapterAttached(*adapter) ? monitorActive | monitorAttached : 0);
    putText(record, ddDeviceId, ddStringBytes, "MONITOR\\" + monitorModelOf(o.monitor.edid));
    putText(record, ddDeviceKey, ddStringBytes, "");
    return 1;
  }
  return 0;
}

// The vendor's display library: attaches (1) or detaches (0) a named adapter's display; non-zero on
// success. An adapter without a monitor cannot be attached; detaching what is not there succeeds.
int activateDeactivateDisplay(const char* deviceName, int attach) {
  auto video = simulatedVideo();
  if (!video || !deviceName) return 0;
  std::optional<std::size_t> adapter;
  for (std::size_t i = 0; i < video->adapters.size(); ++i)
    if (displayDeviceName(i) == deviceName) adapter = i;
  if (!adapter) return attach ? 0 : 1;
  bool monitor = false;
  for (const VideoOutput& o : video->adapters[*adapter].outputs) monitor = monitor || o.hasMonitor;
  if (attach && !monitor) return 0;
  // The primary display cannot be detached; calls with a null device name depend on it.
  if (!attach && primaryDisplayAdapter() == adapter) return 0;
  // A request for the present state succeeds without a log entry. The cast makes any non-zero
  // attach count as true, so 2 compares like 1.
  if (adapterAttached(*adapter) == static_cast<bool>(attach)) return 1;
  const std::string value = attach ? "1" : "0";
  const std::string logged = attachLinePrefix(*adapter) + value;
  // The new text is built inside the callback from the content passed in, not from lines read
  // earlier.
  return updateMachineState(currentWriteDirectory(), videoStateItem, [&](std::string& content, bool) {
           content = changed(content, attachLinePrefix(*adapter), &value, logged);
           return true;
         })
             ? 1
             : 0;
}

}  // namespace

// Without a marked adapter the first one serves; index 0 is valid because simulatedVideo never
// returns an empty list.
std::optional<std::size_t> primaryDisplayAdapter() {
  auto video = simulatedVideo();
  if (!video) return std::nullopt;
  for (std::size_t i = 0; i < video->adapters.size(); ++i)
    if (video->adapters[i].primary) return i;
  return 0;
}

// The first listed mode doubles as the registry's, so the order of the description's list matters.
// No modes means no answer.
std::optional<VideoMode> registryDisplayMode(std::size_t adapter) {
  auto video = simulatedVideo();
  if (!video || adapter >= video->adapters.size() || video->adapters[adapter].modes.empty()) return std::nullopt;
  return video->adapters[adapter].modes.front();
}

// A recorded mode counts only while its text equals that of a listed mode; otherwise the
// registry's mode is reported, as it is when no line exists.
std::optional<VideoMode> currentDisplayMode(std::size_t adapter) {
  const std::optional<VideoMode> registry = registryDisplayMode(adapter);
  if (!registry) return std::nullopt;
  const std::string prefix = modeLinePrefix(adapter);
  for (const std::string& line : machineStateLines(videoStateItem)) {
    if (line.rfind(prefix, 0) != 0) continue;
    for (const VideoMode& m : machineVideo()->adapters[adapter].modes)
      if (videoModeText(m) == line.substr(prefix.size())) return m;
  }
  return registry;
}

// Compares text, so a dead mode must be spelled exactly as videoModeText writes it to have an
// effect.
bool isDeadMode(const GraphicsAdapter& adapter, const VideoMode& mode) {
  for (const std::string& dead : adapter.deadModes)
    if (dead == videoModeText(mode)) return true;
  return false;
}

// Neither the mode list nor the dead modes are consulted here; changeDisplaySettings does that
// before calling. Going back to the registry's mode removes the adapter's line instead of writing
// one.
bool setDisplayMode(std::size_t adapter, const VideoMode& mode) {
  const std::optional<VideoMode> registry = registryDisplayMode(adapter);
  if (!registry) return false;
  const bool toRegistry = sameMode(mode, *registry);
  const std::string text = videoModeText(mode);
  // The log keeps the mode's text even for a return, marked by a word: "mode 0 registry
  // 1024x768x32@60", with the time put in front by changed().
  const std::string logged = modeLinePrefix(adapter) + (toRegistry ? "registry " : "") + text;
  return updateMachineState(currentWriteDirectory(), videoStateItem, [&](std::string& content, bool) {
    content = changed(content, modeLinePrefix(adapter), toRegistry ? nullptr : &text, logged);
    return true;
  });
}

// Attach and detach entries are returned as well, since they too begin with a time.
std::vector<std::string> displayModeChanges() {
  std::vector<std::string> out;
  for (const std::string& line : machineStateLines(videoStateItem))
    if (isChangeLine(line)) out.push_back(line);
  return out;
}

// A recorded attach line decides first, then being the primary, then having a monitor. A primary
// without a monitor is therefore attached by default.
bool adapterAttached(std::size_t adapter) {
  auto video = simulatedVideo();
  if (!video || adapter >= video->adapters.size()) return false;
  const std::string prefix = attachLinePrefix(adapter);
  // Only the exact value "1" means attached; anything else after the prefix reads as detached.
  for (const std::string& line : machineStateLines(videoStateItem))
    if (line.rfind(prefix, 0) == 0) return line.substr(prefix.size()) == "1";
  if (primaryDisplayAdapter() == adapter) return true;
  for (const VideoOutput& o : video->adapters[adapter].outputs)
    if (o.hasMonitor) return true;
  return false;
}

// The addresses lose their types here; callers must cast them back to the matching function types
// declared in the header.
StandInSymbols displaySettingsSymbols() {
  return {{enumDisplaySettingsEntry, reinterpret_cast<void*>(&enumDisplaySettings)},
          {changeDisplaySettingsEntry, reinterpret_cast<void*>(&changeDisplaySettings)},
          {enumDisplayDevicesEntry, reinterpret_cast<void*>(&enumDisplayDevices)}};
}

// Kept apart from the table above because this entry belongs to a different module.
StandInSymbols displayLibrarySymbols() {
  return {{activateEntry, reinterpret_cast<void*>(&activateDeactivateDisplay)}};
}

}  // namespace platform
