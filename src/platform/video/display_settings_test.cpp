/*
 * Calls the display functions through pointers looked up in opened libraries, passing them byte
 * records laid out by offset, and checks what they answer against the machine state. Each test
 * first makes a temporary write directory, because that state is read and written per write
 * directory, then installs a described machine, and only then calls. A mode set by one call is
 * what later calls start from, so the order of the cases counts. Results are read back both
 * through the same functions and through the platform's own queries for state lines and logged
 * changes.
 */
#include "platform/video/display_settings.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/machine.h"
#include "platform/process/library.h"
#include "testsupport.h"

namespace {

using namespace displaysettings;

// A primary second adapter (so the primary display is not simply the first) with a dead mode, and a
// first one with a single mode.
std::shared_ptr<platform::MachineVideo> machine(bool host = false) {
  // The adapter's place in the list gives its device name: index 0 is \\.\DISPLAY1 and index 1,
  // the primary, is \\.\DISPLAY2. State and log lines use the index itself, so "mode 1" there
  // speaks of DISPLAY2.
  auto video = std::make_shared<platform::MachineVideo>();
  platform::GraphicsAdapter other;
  other.description = "Other VGA";
  other.modes = {{800, 600, 16, 60}};
  platform::GraphicsAdapter primary;
  primary.description = "A display adapter whose description is longer than a mode record's name";
  primary.primary = true;
  primary.modes = {{1024, 768, 32, 60}, {640, 480, 8, 60}, {800, 600, 16, 60}, {800, 600, 16, 75}, {1280, 1024, 32, 60}};
  // Dead modes stay in the list above and are still enumerated; only setting or testing them
  // fails. They are written in the same form as DevMode::text gives, so 800x600x16@75 is dead
  // while 800x600x16@60 works.
  primary.deadModes = {"800x600x16@75", "1280x1024x32@60"};
  video->adapters = {other, primary};
  video->host = host;
  return video;
}

// Holds the library and its two entry points for one test. The machine is installed before the
// library is opened, and the destructor goes the other way round: it closes the library, then
// removes the machine so that the next test starts without one. If the library does not open, both
// pointers stay null, which is why the tests assert them before the first call. Pass it by
// reference, since the destructor closes the handle.
struct User32 {
  explicit User32(bool host = false) {
    platform::setMachineVideo(machine(host));
    library = platform::openLibrary(userLibrary);
    if (!library) return;
    enumSettings = reinterpret_cast<EnumDisplaySettingsFunction>(platform::librarySymbol(library, enumDisplaySettingsEntry));
    changeSettings =
        reinterpret_cast<ChangeDisplaySettingsFunction>(platform::librarySymbol(library, changeDisplaySettingsEntry));
  }
  ~User32() {
    if (library) platform::closeLibrary(library);
    platform::setMachineVideo(nullptr);
  }
  platform::LibraryHandle library = nullptr;
  EnumDisplaySettingsFunction enumSettings = nullptr;
  ChangeDisplaySettingsFunction changeSettings = nullptr;
};

// A mode record as raw bytes, zeroed at first, with its fields reached by offset. The size given
// to the constructor is only the one the record declares, in two bytes, low byte first; the buffer
// keeps its full length. A record can therefore claim to be too short without the call being
// handed too little memory.
struct DevMode {
  std::array<unsigned char, devModeSize> bytes{};
  explicit DevMode(std::size_t size = devModeSize) {
    bytes[dmSize] = static_cast<unsigned char>(size & 0xFF);
    bytes[dmSize + 1] = static_cast<unsigned char>(size >> 8);
  }
  std::uint32_t get(std::size_t at) const {
    std::uint32_t v = 0;
    // Goes from the highest byte down, so the lowest address ends up as the low byte: 20h 03h 00h
    // 00h reads as 320h, which is 800.
    for (int i = 3; i >= 0; --i) v = v << 8 | bytes[at + static_cast<std::size_t>(i)];
    return v;
  }
  void set(std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) bytes[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
  }
  // The record ChangeDesktopMode-like callers fill: the fields named, the rest zero.
  static DevMode of(std::uint32_t w, std::uint32_t h, std::uint32_t bits, std::uint32_t hz) {
    DevMode m;
    m.set(dmPelsWidth, w);
    m.set(dmPelsHeight, h);
    m.set(dmBitsPerPel, bits);
    m.set(dmDisplayFrequency, hz);
    // The flags say which fields count. A field that is set but not flagged here is not part of
    // the request.
    m.set(dmFields, dmFieldBitsPerPel | dmFieldPelsWidth | dmFieldPelsHeight | dmFieldDisplayFrequency);
    return m;
  }
  std::string text() const {
    return std::to_string(get(dmPelsWidth)) + "x" + std::to_string(get(dmPelsHeight)) + "x" +
           std::to_string(get(dmBitsPerPel)) + "@" + std::to_string(get(dmDisplayFrequency));
  }
};

// Uses a fresh zeroed record for each call, so no value from an earlier enumeration can pass for
// an answer. A refusal becomes "none", which lets the tables hold modes and refusals in one
// column.
std::string enumerated(User32& user, const char* device, std::uint32_t number) {
  DevMode m;
  if (!user.enumSettings(device, number, m.bytes.data())) return "none";
  return m.text();
}

TEST(DisplaySettings, EnumerationListsTheNamedAdaptersModesAndItsCurrentAndRegistryOnes) {
  testsupport::TempWriteDir dir{"displaysettings"};
  User32 user;
  ASSERT_TRUE(user.enumSettings && user.changeSettings);
  const std::string primary = displayDeviceName(1);
  struct Case {
    const char* device;
    std::uint32_t number;
    const char* mode;
  } cases[] = {
      {nullptr, 0, "1024x768x32@60"},       {nullptr, 4, "1280x1024x32@60"},     {nullptr, 5, "none"},
      {primary.c_str(), 1, "640x480x8@60"}, {"\\\\.\\DISPLAY1", 0, "800x600x16@60"}, {"\\\\.\\DISPLAY1", 1, "none"},
      {"\\\\.\\DISPLAY3", 0, "none"},       {"DISPLAY2", 0, "none"},             {nullptr, enumCurrentSettings, "1024x768x32@60"},
      {nullptr, enumRegistrySettings, "1024x768x32@60"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(enumerated(user, c.device, c.number), c.mode) << (c.device ? c.device : "primary") << " " << c.number;
  // The name is cut to fit the record; a record too short for the mode fields is not filled.
  DevMode named;
  ASSERT_TRUE(user.enumSettings(nullptr, 0, named.bytes.data()));
  // The name stands at the start of the record. 31 characters are expected, and the conversion to
  // a string relies on a zero byte after them.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(named.bytes.data())), std::string(machine()->adapters[1].description, 0, 31));
  // Declares one byte less than the smallest size accepted. The buffer itself is full size, so a
  // width written in spite of the refusal would show up in the next check.
  DevMode shortRecord(smallestDevMode - 1);
  EXPECT_FALSE(user.enumSettings(nullptr, 0, shortRecord.bytes.data()));
  EXPECT_EQ(shortRecord.get(dmPelsWidth), 0u);
  EXPECT_FALSE(user.enumSettings(nullptr, 0, nullptr));
}

TEST(DisplaySettings, ChangesAreTestedSwitchedRefusedAndReturnedToTheRegistryMode) {
  testsupport::TempWriteDir dir{"displaysettings"};
  User32 user;
  ASSERT_TRUE(user.enumSettings && user.changeSettings);
  // The cases run in order on one machine, and the current mode is checked after each. Tests and
  // refusals must leave 1024x768x32@60 in place until the first real switch near the end. A dead
  // mode gives "failed" whether it is tested or set, while a size that is not listed at all gives
  // "bad mode".
  struct Case {
    DevMode mode;
    std::uint32_t flags;
    std::int32_t result;
    const char* current;  // the primary display's mode after it
  } cases[] = {
      {DevMode::of(800, 600, 16, 60), cdsTest, dispChangeSuccessful, "1024x768x32@60"},
      {DevMode::of(800, 600, 16, 75), cdsTest, dispChangeFailed, "1024x768x32@60"},
      {DevMode::of(1280, 1024, 32, 60), 0, dispChangeFailed, "1024x768x32@60"},
      {DevMode::of(1152, 864, 32, 60), cdsTest, dispChangeBadMode, "1024x768x32@60"},
      {DevMode::of(800, 600, 16, 60), 0x20, dispChangeBadFlags, "1024x768x32@60"},
      {DevMode::of(800, 600, 16, 60), cdsUpdateRegistry, dispChangeNotUpdated, "1024x768x32@60"},
      {DevMode(smallestDevMode - 1), 0, dispChangeBadParam, "1024x768x32@60"},
      // A switch; frequency 0 is the default, the first listed at that size.
      {DevMode::of(800, 600, 16, 0), cdsFullscreen, dispChangeSuccessful, "800x600x16@60"},
      {DevMode::of(640, 480, 8, 60), 0, dispChangeSuccessful, "640x480x8@60"},
  };
  for (Case& c : cases) {
    EXPECT_EQ(user.changeSettings(c.mode.bytes.data(), c.flags), c.result) << c.mode.text() << " " << c.flags;
    EXPECT_EQ(enumerated(user, nullptr, enumCurrentSettings), c.current) << c.mode.text() << " " << c.flags;
  }
  // Only the bits per pixel named: the size stays the current one.
  DevMode depth;
  // The current mode is 640x480x8@60 by now, so this asks for 640x480 at 16 bits, which the
  // adapter does not list.
  depth.set(dmFields, dmFieldBitsPerPel);
  depth.set(dmBitsPerPel, 16);
  EXPECT_EQ(user.changeSettings(depth.bytes.data(), 0), dispChangeBadMode);
  // Two switches have been made, yet the registry mode is unchanged: a switch alters the current
  // mode only.
  EXPECT_EQ(enumerated(user, nullptr, enumRegistrySettings), "1024x768x32@60");
  // The other adapter's display is untouched; no record returns to the registry's mode.
  EXPECT_EQ(enumerated(user, "\\\\.\\DISPLAY1", enumCurrentSettings), "800x600x16@60");
  // The second switch replaced the line of the first one, so the state names just the latest mode
  // of adapter 1.
  EXPECT_EQ(platform::machineStateLines(platform::videoStateItem).front(), "mode 1 640x480x8@60");
  EXPECT_EQ(user.changeSettings(nullptr, 0), dispChangeSuccessful);
  EXPECT_EQ(enumerated(user, nullptr, enumCurrentSettings), "1024x768x32@60");

  // Every change and return is logged in order on the scaled clock; refusals and tests are not.
  std::vector<std::string> logged;
  std::uint64_t last = 0;
  // A logged line is a time, a blank and the change, as in "<time> mode 1 640x480x8@60". The time
  // is cut off and only has to be no smaller than the one before, since two changes may fall on
  // the same tick; the rest is compared exactly.
  for (const std::string& line : platform::displayModeChanges()) {
    const std::size_t blank = line.find(' ');
    const std::uint64_t at = std::stoull(line.substr(0, blank));
    EXPECT_GE(at, last);
    last = at;
    logged.push_back(line.substr(blank + 1));
  }
  EXPECT_EQ(logged, (std::vector<std::string>{"mode 1 800x600x16@60", "mode 1 640x480x8@60",
                                              "mode 1 registry 1024x768x32@60"}));
  // The log is kept among the same state lines. After the return to the registry mode the "mode 1"
  // line is gone, so what remains is the three log entries.
  EXPECT_EQ(platform::machineStateLines(platform::videoStateItem).size(), 3u);
}

TEST(DisplaySettings, TheRegistryModeReturnLeavesOtherLinesAndTheLogKeepsTheLastChanges) {
  testsupport::TempWriteDir dir{"displaysettings"};
  User32 user;
  ASSERT_TRUE(user.changeSettings);
  // Puts in a line of another kind and a mode line of the other adapter. Returning adapter 1 to
  // its registry mode must remove neither of them.
  ASSERT_TRUE(platform::updateMachineState(platform::currentWriteDirectory(), platform::videoStateItem,
                                           [](std::string& content, bool) {
                                             content = "power 1 standby\nmode 0 800x600x16@60\n";
                                             return true;
                                           }));
  // Each round logs a switch and a return, so 120 rounds make 240 entries, more than the 200 that
  // are kept. The target alternates between two working modes, 800x600x16 on even rounds and
  // 640x480x8 on odd ones.
  for (int i = 0; i < 120; ++i) {
    DevMode to = DevMode::of(i % 2 ? 640 : 800, i % 2 ? 480 : 600, i % 2 ? 8 : 16, 60);
    ASSERT_EQ(user.changeSettings(to.bytes.data(), 0), dispChangeSuccessful);
    ASSERT_EQ(user.changeSettings(nullptr, 0), dispChangeSuccessful);
  }
  const std::vector<std::string> lines = platform::machineStateLines(platform::videoStateItem);
  // The two lines put in above and 200 log entries; the last return has left no "mode 1" line
  // behind.
  ASSERT_EQ(lines.size(), 202u);
  EXPECT_EQ(lines[0], "power 1 standby");
  EXPECT_EQ(lines[1], "mode 0 800x600x16@60");
  const std::vector<std::string> changes = platform::displayModeChanges();
  ASSERT_EQ(changes.size(), 200u);
  // The newest entry is still at the end, so the log is shortened from its old side.
  EXPECT_NE(changes.back().find(" mode 1 registry 1024x768x32@60"), std::string::npos);
}

TEST(DisplaySettings, AHostOrAMachineWithoutAdaptersHasNoSettingsAndNothingIsRecorded) {
  // The first round has adapters but is marked as a host; the second is no host but has no
  // adapters. Each round has its own write directory, so state from the first cannot reach the
  // check in the second.
  for (bool host : {true, false}) {
    testsupport::TempWriteDir dir{"displaysettings"};
    User32 user(host);
    // Replaces the machine after the library was opened, so the functions have to look at the
    // machine when they are called, not when they are loaded.
    if (!host) platform::setMachineVideo(std::make_shared<platform::MachineVideo>());
    ASSERT_TRUE(user.enumSettings && user.changeSettings);
    EXPECT_EQ(enumerated(user, nullptr, 0), "none");
    EXPECT_EQ(enumerated(user, nullptr, enumCurrentSettings), "none");
    DevMode to = DevMode::of(640, 480, 8, 60);
    // Even a mere test of a mode fails here, and so does the return to the registry mode, because
    // there is no display to ask.
    EXPECT_EQ(user.changeSettings(to.bytes.data(), cdsTest), dispChangeFailed);
    EXPECT_EQ(user.changeSettings(to.bytes.data(), 0), dispChangeFailed);
    EXPECT_EQ(user.changeSettings(nullptr, 0), dispChangeFailed);
    EXPECT_FALSE(platform::primaryDisplayAdapter());
    std::string content;
    // No state may exist at all, not even an empty one left by a refused change.
    EXPECT_FALSE(platform::readMachineState(platform::currentWriteDirectory(), platform::videoStateItem, content));
  }
}

}  // namespace

namespace {

std::string deviceText(const unsigned char* record, std::size_t at) { return reinterpret_cast<const char*>(record + at); }
// Puts the four bytes together, low byte first. The top byte is made unsigned before its shift,
// since a byte of 80h or more moved up 24 places would not fit a signed int.
std::uint32_t deviceFlags(const unsigned char* record) {
  return static_cast<std::uint32_t>(record[ddStateFlags] | record[ddStateFlags + 1] << 8 |
                                    record[ddStateFlags + 2] << 16) |
         static_cast<std::uint32_t>(record[ddStateFlags + 3]) << 24;
}

TEST(DisplayDevices, TheAdaptersAndTheirMonitorsAreListedAndTheDisplayLibraryAttachesOnlyAdaptersWithAMonitor) {
  testsupport::TempWriteDir dir{"displaydevices"};
  // The pointer is kept so that a monitor can be added to the first adapter later in the test.
  auto video = machine();
  platform::VideoOutput out;
  out.name = "VGA";
  out.hasMonitor = true;
  video->adapters[1].outputs = {out};
  platform::setMachineVideo(video);
  platform::LibraryHandle user = platform::openLibrary(userLibrary), display = platform::openLibrary(displayLibrary);
  ASSERT_TRUE(user && display);
  auto devices = reinterpret_cast<EnumDisplayDevicesFunction>(platform::librarySymbol(user, enumDisplayDevicesEntry));
  auto activate = reinterpret_cast<ActivateDisplayFunction>(platform::librarySymbol(display, activateEntry));
  ASSERT_TRUE(devices && activate);
  unsigned char record[displayDeviceSize] = {};
  // The record states its own size, low byte first, and is then used again for every case.
  record[ddCb] = displayDeviceSize & 0xFF, record[ddCb + 1] = displayDeviceSize >> 8;
  // With a null device the index counts adapters; with a device name it counts that adapter's
  // monitors. DISPLAY1 is listed but has no flags, as it has no monitor and so is not attached.
  // Monitors are named after their adapter, as in \\.\DISPLAY2\Monitor0.
  struct Case {
    const char* device;
    std::uint32_t index;
    const char* name;  // null: none
    std::uint32_t flags;
  } cases[] = {
      {nullptr, 0, "\\\\.\\DISPLAY1", 0},
      {nullptr, 1, "\\\\.\\DISPLAY2", displayAttachedToDesktop | displayPrimaryDevice},
      {nullptr, 2, nullptr, 0},
      {"\\\\.\\DISPLAY2", 0, "\\\\.\\DISPLAY2\\Monitor0", monitorActive | monitorAttached},
      {"\\\\.\\DISPLAY2", 1, nullptr, 0},
      {"\\\\.\\DISPLAY1", 0, nullptr, 0},
  };
  for (const Case& c : cases) {
    const int found = devices(c.device, c.index, record, 0);
    EXPECT_EQ(found != 0, c.name != nullptr) << (c.device ? c.device : "adapters") << " " << c.index;
    if (!found || !c.name) continue;
    EXPECT_EQ(deviceText(record, ddDeviceName), c.name);
    EXPECT_EQ(deviceFlags(record), c.flags) << c.name;
  }
  // The first adapter has no monitor: it cannot be attached; the primary is not detached; detaching what
  // is not attached, or not there, does nothing and succeeds.
  EXPECT_EQ(activate("\\\\.\\DISPLAY1", 1), 0);
  EXPECT_EQ(activate("\\\\.\\DISPLAY2", 0), 0);
  EXPECT_EQ(activate("\\\\.\\DISPLAY1", 0), 1);
  EXPECT_EQ(activate("", 0), 1);
  EXPECT_EQ(activate("\\\\.\\DISPLAY9", 1), 0);
  // None of the calls so far changed anything, so refusals and detaching what is not attached
  // leave no log entry.
  EXPECT_TRUE(platform::displayModeChanges().empty());
  // Once its monitor is there, it attaches; the change is logged.
  video->adapters[0].outputs = {out};
  platform::setMachineVideo(video);
  // No call has attached it: an adapter with a monitor counts as attached until it is detached.
  EXPECT_TRUE(platform::adapterAttached(0)) << "an adapter with a monitor is part of the desktop";
  EXPECT_EQ(activate("\\\\.\\DISPLAY1", 0), 1);
  EXPECT_FALSE(platform::adapterAttached(0));
  EXPECT_EQ(activate("\\\\.\\DISPLAY1", 1), 1);
  EXPECT_TRUE(platform::adapterAttached(0));
  const std::vector<std::string> changes = platform::displayModeChanges();
  // One entry for the detach and one for the attach. In " attach 0 0" the first number is the
  // adapter and the second the new state.
  ASSERT_EQ(changes.size(), 2u);
  EXPECT_NE(changes[0].find(" attach 0 0"), std::string::npos);
  platform::closeLibrary(user);
  platform::closeLibrary(display);
  platform::setMachineVideo(nullptr);
}

}  // namespace
