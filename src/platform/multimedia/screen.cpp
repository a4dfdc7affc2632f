// The server's display, headless. Window classes and windows belong to the process that made them; what
// they put on the screen, the task bar's state and the cursor's display count are the machine state
// `screen`: "taskbar 1|0", "cursor N", then one "<scaled ms> <change>" line per change (the last 200).
#include "platform/multimedia/screen.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cctype>
#include <deque>
#include <limits>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/os/clock.h"
#include "platform/process/child_process.h"
#include "platform/process/process.h"

namespace platform {
namespace {

const char* const item = "screen";
constexpr std::size_t keptEvents = 200;
constexpr WindowHandle taskBarWindow = 1;
// The focus when another program's window has it.
constexpr WindowHandle otherProgramWindow = 2;
constexpr WindowHandle firstOwnWindow = 0x100;
constexpr unsigned long errorInvalidData = 13, errorResourceNotFound = 1814;
// A picture file larger than this is no resource of ours.
constexpr std::size_t maxBitmapFileBytes = 64u << 20;

struct ScreenState {
  bool taskBar = true;
  int cursor = 0;
  // Each process's own steps of the cursor count ("cursor-of <pid> <steps> <program>"): the system keeps a
  // program's display count with the program, so the steps of one that ended (a killed host) go, also
  // when another program has taken over its id since. No program: an earlier build's item.
  std::map<std::uint32_t, int> cursorSteps;
  std::map<std::uint32_t, std::string> cursorPrograms;
  std::vector<std::string> events;
};

// A count of the item: a number outside int's range is damage, read as none.
int countOf(const char* text) {
  char* end = nullptr;
  errno = 0;
  const long long value = std::strtoll(text, &end, 10);
  if (errno || value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(value);
}

// A count moved by `steps`, held at int's ends: a damaged count near them must not wrap.
int stepped(int count, long long steps) {
  const long long moved = static_cast<long long>(count) + steps;
  return static_cast<int>(std::clamp<long long>(moved, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()));
}

ScreenState parse(const std::string& content) {
  ScreenState state;
  std::istringstream in(content);
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("taskbar ", 0) == 0)
      state.taskBar = line.substr(8) != "0";
    else if (line.rfind("cursor ", 0) == 0)
      state.cursor = countOf(line.c_str() + 7);
    else if (line.rfind("cursor-of ", 0) == 0) {
      char* end = nullptr;
      const unsigned long pid = std::strtoul(line.c_str() + 10, &end, 10);
      if (end != line.c_str() + 10 && *end == ' ') {
        // A pid no process has (0, or one past any pid, which would wrap to a live one such as 1 or this
        // process) is an ended one's: its steps are taken back, not kept for good.
        if (pid != 0 && pid <= static_cast<unsigned long>(std::numeric_limits<std::int32_t>::max())) {
          state.cursorSteps[static_cast<std::uint32_t>(pid)] = countOf(end + 1);
          const std::size_t program = line.find(' ', static_cast<std::size_t>(end + 1 - line.c_str()));
          if (program != std::string::npos && program + 1 < line.size())
            state.cursorPrograms[static_cast<std::uint32_t>(pid)] = line.substr(program + 1);
        } else
          state.cursorSteps[0] = stepped(state.cursorSteps[0], countOf(end + 1));
      }
    }
    else if (!line.empty())
      state.events.push_back(line);
  }
  return state;
}

std::string text(const ScreenState& state) {
  std::string out = std::string("taskbar ") + (state.taskBar ? "1" : "0") + "\ncursor " + std::to_string(state.cursor) + "\n";
  for (const auto& [pid, steps] : state.cursorSteps)
    if (steps != 0) {
      out += "cursor-of " + std::to_string(pid) + " " + std::to_string(steps);
      const auto program = state.cursorPrograms.find(pid);
      if (program != state.cursorPrograms.end() && !program->second.empty()) out += " " + program->second;
      out += "\n";
    }
  for (const std::string& e : state.events) out += e + "\n";
  return out;
}

void record(ScreenState& state, const std::string& what) {
  state.events.push_back(std::to_string(scaledCountMs()) + " " + what);
  if (state.events.size() > keptEvents) state.events.erase(state.events.begin(), state.events.end() - keptEvents);
}

// Moves the cursor count by `steps`, saying when it crosses from shown to hidden or back.
void stepCursor(ScreenState& state, long long steps) {
  const int before = state.cursor;
  state.cursor = stepped(state.cursor, steps);
  if (before >= 0 && state.cursor < 0) record(state, "cursor hidden");
  if (before < 0 && state.cursor >= 0) record(state, "cursor shown");
}

// Takes back the cursor steps of the processes that have ended; true when there were any.
bool dropEndedCursorSteps(ScreenState& state) {
  bool dropped = false;
  for (auto it = state.cursorSteps.begin(); it != state.cursorSteps.end();) {
    const auto program = state.cursorPrograms.find(it->first);
    if (it->first == currentProcessId() || (program == state.cursorPrograms.end()
                                                ? processExists(it->first)
                                                : processRunsProgram(it->first, program->second))) {
      ++it;
      continue;
    }
    stepCursor(state, -static_cast<long long>(it->second));
    if (program != state.cursorPrograms.end()) state.cursorPrograms.erase(program);
    it = state.cursorSteps.erase(it);
    dropped = true;
  }
  return dropped;
}

// Changes the screen state; the change returns false to leave it as it is.
template <class Change>
void changeScreen(Change change) {
  updateMachineState(currentWriteDirectory(), item, [&](std::string& content, bool) {
    ScreenState state = parse(content);
    if (!change(state)) return false;
    content = text(state);
    return true;
  });
}

MachineHardware::Screen describedScreen() {
  const std::shared_ptr<const MachineHardware> machine = machineHardware();
  return machine ? machine->screen() : MachineHardware::Screen();
}

struct Window {
  std::string className;
  bool visible = false;
  int x = 0, y = 0, width = 0, height = 0;
  bool needsPaint = true;
  std::uint64_t shownOrder = 0;
  WindowHandle parent = 0;  // 0: a top-level window
  unsigned controlId = 0;
  std::string text{};
};

struct Timer {
  unsigned intervalMs = 0;
  std::uint64_t dueMs = 0;
};

struct Windows {
  std::mutex mutex;
  std::map<std::string, WindowProcedure> classes;
  std::map<WindowHandle, Window> windows;
  WindowHandle next = firstOwnWindow;
  std::vector<std::string> modules;  // a handle is its index + 1
  bool quit = false;
  int exitCode = 0;
  bool altHeld = false;
  std::deque<QueuedMessage> posted;
  std::map<std::pair<WindowHandle, unsigned>, Timer> timers;
  WindowHandle focus = 0;
  std::uint64_t shown = 0;
};

Windows& windows() {
  static Windows w;
  return w;
}

WindowProcedure procedureOf(WindowHandle window) {
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  auto it = w.windows.find(window);
  if (it == w.windows.end()) return nullptr;
  auto c = w.classes.find(it->second.className);
  return c == w.classes.end() ? nullptr : c->second;
}

std::uint32_t get32(const std::string& b, std::size_t at) {
  return static_cast<std::uint32_t>(static_cast<unsigned char>(b[at])) |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 1])) << 8 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 2])) << 16 |
         static_cast<std::uint32_t>(static_cast<unsigned char>(b[at + 3])) << 24;
}

// The module's own name: "mgmtbench" of "mgmtbench.dll" and of "libmgmtbench.so".
std::string moduleStem(std::string name) {
  const std::size_t slash = name.find_last_of('/');
  if (slash != std::string::npos) name = name.substr(slash + 1);
  auto endsWith = [&](const char* end) {
    const std::string e = end;
    return name.size() > e.size() && name.compare(name.size() - e.size(), e.size(), e) == 0;
  };
  if (endsWith(".dll")) return name.substr(0, name.size() - 4);
  if (endsWith(".so") && name.rfind("lib", 0) == 0 && name.size() > 6) return name.substr(3, name.size() - 6);
  return "";
}

}  // namespace

bool displayAvailable() { return describedScreen().present; }

ScreenSize primaryScreenSize() {
  const MachineHardware::Screen screen = describedScreen();
  if (!screen.present) return {};
  return {screen.width, screen.height};
}

WindowHandle findWindow(const std::string& className) {
  const MachineHardware::Screen screen = describedScreen();
  if (!screen.present) return 0;
  if (className == taskBarClass) return screen.taskBar ? taskBarWindow : 0;
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  for (const auto& [handle, window] : w.windows)
    if (window.className == className && window.parent == 0) return handle;
  return 0;
}

bool showWindow(WindowHandle window, bool show) {
  if (window == taskBarWindow && findWindow(taskBarClass) == taskBarWindow) {
    bool before = true;
    changeScreen([&](ScreenState& state) {
      before = state.taskBar;
      if (state.taskBar == show) return false;
      state.taskBar = show;
      record(state, show ? "taskbar shown" : "taskbar hidden");
      return true;
    });
    return before;
  }
  Window shown;
  {
    Windows& w = windows();
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.windows.find(window);
    if (it == w.windows.end()) return false;
    const bool before = it->second.visible;
    if (before == show) return before;
    it->second.visible = show;
    if (show) {
      it->second.needsPaint = true;
      it->second.shownOrder = ++w.shown;
    }
    shown = it->second;
  }
  changeScreen([&](ScreenState& state) {
    char what[96];
    if (show)
      std::snprintf(what, sizeof what, "window %lu shown %d,%d %dx%d", static_cast<unsigned long>(window), shown.x,
                    shown.y, shown.width, shown.height);
    else
      std::snprintf(what, sizeof what, "window %lu hidden", static_cast<unsigned long>(window));
    record(state, what);
    return true;
  });
  return !show;
}

bool showWindowMaximised(WindowHandle window) {
  const ScreenSize screen = primaryScreenSize();
  int x = 0, y = 0, width = 0, height = 0;
  if (!windowPlace(window, x, y, width, height)) return false;
  moveWindow(window, 0, 0, screen.width, screen.height);
  return showWindow(window, true);
}

bool setForegroundWindow(WindowHandle window) {
  {
    Windows& w = windows();
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.windows.find(window);
    if (it == w.windows.end() || it->second.parent != 0) return false;
    if (w.focus == window) return true;
  }
  setFocus(window);
  changeScreen([&](ScreenState& state) {
    record(state, "window " + std::to_string(window) + " foreground");
    return true;
  });
  return true;
}

bool updateWindow(WindowHandle window) {
  {
    Windows& w = windows();
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.windows.find(window);
    if (it == w.windows.end()) return false;
    if (!it->second.visible) return true;
    it->second.needsPaint = false;
  }
  sendWindowMessage(window, WindowMessage::paint, 0, 0);
  return true;
}

bool registerWindowClass(const std::string& className, WindowProcedure procedure) {
  if (!displayAvailable() || !procedure || className.empty() || className == taskBarClass) return false;
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  return w.classes.emplace(className, procedure).second;
}

WindowHandle createWindow(const std::string& className, const std::string&, int x, int y, int width, int height) {
  if (!displayAvailable()) return 0;
  WindowHandle handle = 0;
  {
    Windows& w = windows();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!w.classes.count(className)) return 0;
    handle = w.next++;
    w.windows[handle] = Window{className, false, x, y, width, height};
  }
  if (sendWindowMessage(handle, WindowMessage::create, 0, 0) == -1) {
    Windows& w = windows();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.windows.erase(handle);
    return 0;
  }
  return handle;
}

WindowHandle createChildWindow(WindowHandle parent, const std::string& className, const std::string& text,
                               unsigned controlId, int x, int y, int width, int height) {
  bool ownClass = false;
  WindowHandle handle = 0;
  {
    Windows& w = windows();
    std::lock_guard<std::mutex> lock(w.mutex);
    ownClass = w.classes.count(className) != 0;
    if (className != buttonClass && className != staticClass && !ownClass) return 0;
    auto owner = w.windows.find(parent);
    if (owner == w.windows.end() || owner->second.parent != 0) return 0;
    handle = w.next++;
    Window control{className, true, x, y, width, height};
    control.needsPaint = ownClass;
    control.parent = parent;
    control.controlId = controlId;
    control.text = text;
    w.windows[handle] = control;
  }
  if (ownClass && sendWindowMessage(handle, WindowMessage::create, 0, 0) == -1) {
    Windows& w = windows();
    std::lock_guard<std::mutex> lock(w.mutex);
    w.windows.erase(handle);
    return 0;
  }
  return handle;
}

WindowHandle childWindow(WindowHandle parent, unsigned controlId) {
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  for (const auto& [handle, window] : w.windows)
    if (window.parent == parent && parent != 0 && window.controlId == controlId) return handle;
  return 0;
}

bool setWindowText(WindowHandle window, const std::string& text) {
  {
    Windows& w = windows();
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.windows.find(window);
    if (it == w.windows.end()) return false;
    it->second.text = text;
    if (it->second.parent == 0) return true;
  }
  changeScreen([&](ScreenState& state) {
    record(state, "text " + std::to_string(window) + " " + text);
    return true;
  });
  return true;
}

DialogBaseUnits dialogBaseUnits() { return DialogBaseUnits(); }

bool drawWindowText(WindowHandle window, int x, int y, const std::string& text) {
  {
    Windows& w = windows();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!w.windows.count(window)) return false;
  }
  changeScreen([&](ScreenState& state) {
    record(state, "label " + std::to_string(window) + " " + std::to_string(x) + "," + std::to_string(y) + " " + text);
    return true;
  });
  return true;
}

bool drawWindowText(WindowHandle window, int x, int y, const std::string& text, std::uint32_t textColour,
                    std::uint32_t backgroundColour) {
  // Named as people write colours: red, green, blue.
  auto rgb = [](std::uint32_t c) {
    char out[8];
    std::snprintf(out, sizeof out, "%02x%02x%02x", c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF);
    return std::string(out);
  };
  return drawWindowText(window, x, y, "[" + rgb(textColour) + " on " + rgb(backgroundColour) + "] " + text);
}

std::string windowText(WindowHandle window) {
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  auto it = w.windows.find(window);
  return it == w.windows.end() ? std::string() : it->second.text;
}

bool moveWindow(WindowHandle window, int x, int y, int width, int height) {
  bool resized = false;
  {
    Windows& w = windows();
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.windows.find(window);
    if (it == w.windows.end() || width < 0 || height < 0) return false;
    resized = it->second.width != width || it->second.height != height;
    it->second.x = x, it->second.y = y, it->second.width = width, it->second.height = height;
    it->second.needsPaint = true;
  }
  if (resized) sendWindowMessage(window, WindowMessage::size, 0, pointParameter(width, height));
  return true;
}

bool windowPlace(WindowHandle window, int& x, int& y, int& width, int& height) {
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  auto it = w.windows.find(window);
  if (it == w.windows.end()) return false;
  x = it->second.x, y = it->second.y, width = it->second.width, height = it->second.height;
  return true;
}

bool destroyWindow(WindowHandle window) {
  bool wasVisible = false;
  {
    Windows& w = windows();
    std::lock_guard<std::mutex> lock(w.mutex);
    auto it = w.windows.find(window);
    if (it == w.windows.end()) return false;
    wasVisible = it->second.visible;
    it->second.visible = false;
  }
  // Off the screen first; its procedure hears of it after.
  changeScreen([&](ScreenState& state) {
    record(state, "window " + std::to_string(window) + (wasVisible ? " gone" : " destroyed"));
    return true;
  });
  sendWindowMessage(window, WindowMessage::destroy, 0, 0);
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.windows.erase(window);
  for (auto it = w.windows.begin(); it != w.windows.end();) it = it->second.parent == window ? w.windows.erase(it) : std::next(it);
  for (auto it = w.timers.begin(); it != w.timers.end();)
    it = it->first.first == window ? w.timers.erase(it) : std::next(it);
  for (auto it = w.posted.begin(); it != w.posted.end();) it = it->window == window ? w.posted.erase(it) : std::next(it);
  if (w.focus == window) w.focus = 0;
  return true;
}

std::intptr_t sendWindowMessage(WindowHandle window, WindowMessage message, std::uintptr_t wParam,
                                std::intptr_t lParam) {
  WindowProcedure procedure = procedureOf(window);
  return procedure ? procedure(window, message, wParam, lParam) : 0;
}

std::intptr_t defaultWindowProcedure(WindowHandle, WindowMessage, std::uintptr_t, std::intptr_t) { return 0; }

void postQuitMessage(int exitCode) {
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.quit = true;
  w.exitCode = exitCode;
}

bool quitPosted(int* exitCode) {
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (exitCode && w.quit) *exitCode = w.exitCode;
  return w.quit;
}

int showCursor(bool show) {
  int count = 0;
  changeScreen([&](ScreenState& state) {
    dropEndedCursorSteps(state);
    const int steps = show ? 1 : -1;
    stepCursor(state, steps);
    int& own = state.cursorSteps[currentProcessId()];
    own = stepped(own, steps);
    state.cursorPrograms[currentProcessId()] = currentExecutablePath();
    count = state.cursor;
    return true;
  });
  return count;
}

ModuleHandle moduleHandle(const std::string& moduleName, unsigned long* errorCode) {
  const std::string stem = moduleStem(moduleName);
  if (stem.empty() || !fileExists("lib" + stem + ".so")) {
    if (errorCode) *errorCode = errorModuleNotFound;
    return 0;
  }
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  for (std::size_t i = 0; i < w.modules.size(); ++i)
    if (w.modules[i] == stem) return i + 1;
  w.modules.push_back(stem);
  return w.modules.size();
}

std::string bitmapResourceFile(const std::string& moduleName, unsigned resourceId) {
  std::string stem = moduleStem(moduleName);
  if (stem.empty()) stem = moduleName;
  return stem + "." + std::to_string(resourceId) + ".bmp";
}

bool parseBitmapFile(const std::string& b, Bitmap& bitmap) {
  constexpr std::size_t fileHeader = 14, infoHeader = 40;
  if (b.size() < fileHeader + infoHeader || b[0] != 'B' || b[1] != 'M') return false;
  const std::uint32_t pixelsAt = get32(b, 10), headerSize = get32(b, 14);
  const auto width = static_cast<std::int32_t>(get32(b, 18));
  const auto height = static_cast<std::int32_t>(get32(b, 22));
  const unsigned planes = get32(b, 26) & 0xFFFF, bits = get32(b, 26) >> 16, compression = get32(b, 30);
  if (headerSize < infoHeader || headerSize > b.size() - fileHeader || planes != 1 || (bits != 24 && bits != 32) ||
      compression != 0 || width <= 0 || width > 65535 || height == 0 || height < -65535 || height > 65535)
    return false;
  const std::uint64_t rows = static_cast<std::uint64_t>(height < 0 ? -static_cast<std::int64_t>(height) : height);
  const std::uint64_t stride = (static_cast<std::uint64_t>(width) * bits + 31) / 32 * 4;
  if (pixelsAt < fileHeader + headerSize || pixelsAt > b.size() || stride * rows > b.size() - pixelsAt) return false;
  bitmap.width = width;
  bitmap.height = static_cast<int>(rows);
  bitmap.bitsPerPixel = static_cast<int>(bits);
  bitmap.pixels.assign(b.begin() + pixelsAt, b.begin() + static_cast<std::ptrdiff_t>(pixelsAt + stride * rows));
  return true;
}

bool loadBitmap(ModuleHandle module, unsigned resourceId, Bitmap& bitmap, unsigned long* errorCode) {
  std::string stem;
  {
    Windows& w = windows();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (module == 0 || module > w.modules.size()) {
      if (errorCode) *errorCode = errorModuleNotFound;
      return false;
    }
    stem = w.modules[module - 1];
  }
  std::string bytes;
  ReadLimits limits;
  limits.maxBytes = maxBitmapFileBytes;
  if (!readFile(bitmapResourceFile(stem + ".dll", resourceId), bytes, limits)) {
    if (errorCode) *errorCode = errorResourceNotFound;
    return false;
  }
  if (!parseBitmapFile(bytes, bitmap)) {
    if (errorCode) *errorCode = errorInvalidData;
    return false;
  }
  return true;
}

std::string bitmapDigest(const Bitmap& bitmap) {
  std::uint64_t h = 0xcbf29ce484222325ull;
  for (std::uint8_t byte : bitmap.pixels) h = (h ^ byte) * 0x100000001b3ull;
  char out[17];
  std::snprintf(out, sizeof out, "%016llx", static_cast<unsigned long long>(h));
  return out;
}

bool drawBitmap(WindowHandle window, const Bitmap& bitmap, int x, int y, bool inverted) {
  {
    Windows& w = windows();
    std::lock_guard<std::mutex> lock(w.mutex);
    if (!w.windows.count(window)) return false;
  }
  char what[128];
  std::snprintf(what, sizeof what, "picture %lu %dx%dx%d at %d,%d %s%s", static_cast<unsigned long>(window),
                bitmap.width, bitmap.height, bitmap.bitsPerPixel, x, y, bitmapDigest(bitmap).c_str(),
                inverted ? " inverted" : "");
  changeScreen([&](ScreenState& state) {
    record(state, what);
    return true;
  });
  return true;
}

void recordScreenChange(const std::string& what, std::uint64_t atMs) {
  if (!displayAvailable()) return;
  changeScreen([&](ScreenState& state) {
    state.events.push_back(std::to_string(atMs) + " " + what);
    if (state.events.size() > keptEvents) state.events.erase(state.events.begin(), state.events.end() - keptEvents);
    return true;
  });
}

std::vector<ScreenEvent> screenEvents(const std::string& writeDirectory) {
  std::string content;
  std::vector<ScreenEvent> events;
  if (!readMachineState(writeDirectory, item, content)) return events;
  for (const std::string& line : parse(content).events) {
    const std::size_t blank = line.find(' ');
    if (blank == std::string::npos) continue;
    events.push_back({std::strtoull(line.c_str(), nullptr, 10), line.substr(blank + 1)});
  }
  return events;
}

bool taskBarVisible(const std::string& writeDirectory) {
  std::string content;
  return !readMachineState(writeDirectory, item, content) || parse(content).taskBar;
}

int cursorDisplayCount(const std::string& writeDirectory) {
  std::string content;
  if (!readMachineState(writeDirectory, item, content)) return 0;
  ScreenState state = parse(content);
  dropEndedCursorSteps(state);
  return state.cursor;
}

void resetWindowsForTests() {
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  w.posted.clear();
  w.timers.clear();
  w.focus = 0;
  w.shown = 0;
  w.classes.clear();
  w.windows.clear();
  w.modules.clear();
  w.quit = false;
  w.exitCode = 0;
  w.altHeld = false;
}

namespace {

bool windowExists(WindowHandle window) {
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  return w.windows.count(window) != 0;
}

// The window the keys go to: the focus, else the visible window shown last; 0 for none.
WindowHandle keyWindow() {
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (w.focus == otherProgramWindow) return otherProgramWindow;
  if (w.focus && w.windows.count(w.focus)) return w.focus;
  WindowHandle last = 0;
  std::uint64_t order = 0;
  for (const auto& [handle, window] : w.windows)
    if (window.visible && window.parent == 0 && window.shownOrder >= order) {
      order = window.shownOrder;
      last = handle;
    }
  return last;
}

// Takes the oldest key of the scripted input; false when there is none.
bool takeKeyInput(KeyInput& key) {
  const std::string directory = currentWriteDirectory();
  std::string content;
  if (!readMachineState(directory, inputStateItem, content) || content.find_first_not_of("\n") == std::string::npos)
    return false;
  bool taken = false;
  updateMachineState(directory, inputStateItem, [&](std::string& text, bool) {
    std::istringstream in(text);
    std::string rest, line;
    while (std::getline(in, line)) {
      if (!taken && parseKeyInputLine(line, key)) {
        taken = true;
        continue;
      }
      if (!line.empty() && taken) rest += line + "\n";
      // A line that is no key before the first key is dropped with it, so it never blocks the queue.
    }
    text = rest;
    return true;
  });
  return taken;
}

std::intptr_t keyMessageParameter(const KeyInput& key) {
  return static_cast<std::intptr_t>(1 | (key.scanCode & 0xFF) << 16 | (key.extended ? 1u << 24 : 0u) |
                                    (key.down ? 0u : 0xC0000000u));
}

// The message one taken input makes for the window that has the keys; false when it makes none (a key
// another program took, a click on no button of the window).
bool inputMessage(WindowHandle keys, const KeyInput& input, QueuedMessage& message) {
  Windows& w = windows();
  std::unique_lock<std::mutex> lock(w.mutex);
  if (input.kind == InputKind::click) {
    WindowHandle top = keys == otherProgramWindow ? 0 : keys;
    WindowHandle button = 0;
    for (const auto& [handle, window] : w.windows) {
      if (window.className != buttonClass || window.controlId != input.control) continue;
      if (top == 0 || window.parent == top) {
        button = handle;
        top = window.parent;
        break;
      }
    }
    if (!button) return false;
    w.focus = top;
    message = {top, WindowMessage::command, input.control, static_cast<std::intptr_t>(button)};
    return true;
  }
  if (input.kind == InputKind::mouse) {
    // The window shown last under the point, then its control under it.
    WindowHandle top = 0;
    std::uint64_t order = 0;
    for (const auto& [handle, window] : w.windows)
      if (window.parent == 0 && window.visible && window.shownOrder >= order && input.x >= window.x &&
          input.x < window.x + window.width && input.y >= window.y && input.y < window.y + window.height) {
        top = handle;
        order = window.shownOrder;
      }
    if (!top) return false;
    const Window& frame = w.windows.at(top);
    WindowHandle target = top;
    int x = input.x - frame.x, y = input.y - frame.y;
    for (const auto& [handle, window] : w.windows)
      if (window.parent == top && window.visible && x >= window.x && x < window.x + window.width && y >= window.y &&
          y < window.y + window.height) {
        target = handle;
        x -= window.x;
        y -= window.y;
        break;
      }
    w.focus = top;
    WindowMessage kind = input.rightButton ? WindowMessage::rightButtonUp : WindowMessage::leftButtonUp;
    if (input.down) kind = input.rightButton ? WindowMessage::rightButtonDown : WindowMessage::leftButtonDown;
    message = {target, kind, 0, pointParameter(x, y)};
    return true;
  }
  if (keys == otherProgramWindow) return false;
  if (input.kind == InputKind::focusLost) {
    w.focus = otherProgramWindow;
    if (!w.windows.count(keys)) return false;
    message = {keys, WindowMessage::killFocus, 0, 0};
    return true;
  }
  if (!w.windows.count(keys)) return false;
  const bool systemKey = w.altHeld || input.virtualKey == virtualKeyAlt || input.virtualKey == virtualKeyF10;
  if (input.virtualKey == virtualKeyAlt) w.altHeld = input.down;
  WindowMessage kind = input.down ? WindowMessage::keyDown : WindowMessage::keyUp;
  if (systemKey) kind = input.down ? WindowMessage::sysKeyDown : WindowMessage::sysKeyUp;
  message = {keys, kind, input.virtualKey, keyMessageParameter(input)};
  return true;
}

}  // namespace

bool postWindowMessage(WindowHandle window, WindowMessage message, std::uintptr_t wParam, std::intptr_t lParam) {
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (!w.windows.count(window)) return false;
  w.posted.push_back({window, message, wParam, lParam});
  return true;
}

bool invalidateWindow(WindowHandle window, bool withControls) {
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  auto it = w.windows.find(window);
  if (it == w.windows.end()) return false;
  it->second.needsPaint = true;
  if (withControls)
    for (auto& [handle, control] : w.windows)
      if (control.parent == window && w.classes.count(control.className)) control.needsPaint = true;
  return true;
}

bool setTimer(WindowHandle window, unsigned id, unsigned intervalMs) {
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  if (!w.windows.count(window)) return false;
  w.timers[{window, id}] = Timer{intervalMs, scaledCountMs() + intervalMs};
  return true;
}

bool killTimer(WindowHandle window, unsigned id) {
  Windows& w = windows();
  std::lock_guard<std::mutex> lock(w.mutex);
  return w.timers.erase({window, id}) != 0;
}

WindowHandle setFocus(WindowHandle window) {
  WindowHandle before = 0;
  {
    Windows& w = windows();
    std::lock_guard<std::mutex> lock(w.mutex);
    before = w.focus;
    if (window != 0 && !w.windows.count(window)) return before;
    w.focus = window;
  }
  if (before != window && before != otherProgramWindow && windowExists(before))
    sendWindowMessage(before, WindowMessage::killFocus, window, 0);
  return before;
}

void injectKey(const KeyInput& key) {
  char what[64];
  std::snprintf(what, sizeof what, "key %s %x %x %sinjected", key.down ? "down" : "up", key.virtualKey & 0xFF,
                key.scanCode & 0xFF, key.extended ? "ext " : "");
  changeScreen([&](ScreenState& state) {
    record(state, what);
    return true;
  });
  const WindowHandle target = keyWindow();
  if (target && target != otherProgramWindow)
    postWindowMessage(target, key.down ? WindowMessage::keyDown : WindowMessage::keyUp, key.virtualKey,
                      keyMessageParameter(key));
}

bool getMessage(QueuedMessage& message) {
  for (;;) {
    {
      Windows& w = windows();
      std::lock_guard<std::mutex> lock(w.mutex);
      if (!w.posted.empty()) {
        message = w.posted.front();
        w.posted.pop_front();
        return true;
      }
      if (w.quit) {
        w.quit = false;
        message = QueuedMessage{0, WindowMessage::other, static_cast<std::uintptr_t>(w.exitCode), 0};
        return false;
      }
    }
    const WindowHandle keys = keyWindow();
    KeyInput key;
    if (keys && takeKeyInput(key) && inputMessage(keys, key, message)) return true;
    {
      Windows& w = windows();
      std::lock_guard<std::mutex> lock(w.mutex);
      for (auto& [handle, window] : w.windows)
        if (window.visible && window.needsPaint &&
            (window.parent == 0 || (w.windows.count(window.parent) && w.windows.at(window.parent).visible))) {
          window.needsPaint = false;
          message = {handle, WindowMessage::paint, 0, 0};
          return true;
        }
      const std::uint64_t now = scaledCountMs();
      for (auto& [id, timer] : w.timers)
        if (timer.dueMs <= now) {
          timer.dueMs = now + timer.intervalMs;
          message = {id.first, WindowMessage::timer, id.second, 0};
          return true;
        }
    }
    // Nothing yet: look again soon, as a window waits for its operator.
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

std::intptr_t dispatchMessage(const QueuedMessage& message) {
  return sendWindowMessage(message.window, message.message, message.wParam, message.lParam);
}

std::string keyInputLine(const KeyInput& key) {
  if (key.kind == InputKind::click) return "click " + std::to_string(key.control);
  if (key.kind == InputKind::focusLost) return "focus-lost";
  if (key.kind == InputKind::mouse)
    return std::string(key.rightButton ? "r" : "l") + (key.down ? "down " : "up ") + std::to_string(key.x) + " " +
           std::to_string(key.y);
  char line[48];
  std::snprintf(line, sizeof line, "%s %x %x%s", key.down ? "down" : "up", key.virtualKey & 0xFF, key.scanCode & 0xFF,
                key.extended ? " ext" : "");
  return line;
}

bool parseKeyInputLine(const std::string& line, KeyInput& key) {
  if (line == "focus-lost") {
    key = KeyInput{true, 0, 0, InputKind::focusLost};
    return true;
  }
  if (line.rfind("click ", 0) == 0) {
    const std::string digits = line.substr(6);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    key = KeyInput{true, 0, 0, InputKind::click, static_cast<unsigned>(std::stoul(digits))};
    return true;
  }
  for (const char* button : {"ldown ", "lup ", "rdown ", "rup "}) {
    if (line.rfind(button, 0) != 0) continue;
    unsigned x = 0, y = 0;
    int used = 0;
    const std::string rest = line.substr(std::strlen(button));
    if (rest.empty() || !std::isdigit(static_cast<unsigned char>(rest[0])) ||
        std::sscanf(rest.c_str(), "%5u %5u%n", &x, &y, &used) != 2 || static_cast<std::size_t>(used) != rest.size() ||
        x > 0xFFFF || y > 0xFFFF || rest.find_first_not_of("0123456789 ") != std::string::npos)
      return false;
    key = KeyInput{button[1] == 'd', 0, 0, InputKind::mouse};
    key.rightButton = button[0] == 'r';
    key.x = static_cast<int>(x);
    key.y = static_cast<int>(y);
    return true;
  }
  char word[8] = {};
  unsigned vk = 0, scan = 0;
  int used = 0;
  const bool extended = line.size() > 4 && line.compare(line.size() - 4, 4, " ext") == 0;
  const std::string codes = extended ? line.substr(0, line.size() - 4) : line;
  if (std::sscanf(codes.c_str(), "%5s %x %x%n", word, &vk, &scan, &used) != 3 ||
      static_cast<std::size_t>(used) != codes.size() || vk > 0xFF || scan > 0xFF)
    return false;
  const std::string w = word;
  if (w != "down" && w != "up") return false;
  key = KeyInput{w == "down", vk, scan};
  key.extended = extended;
  return true;
}

bool appendKeyInput(const std::string& writeDirectory, const std::vector<KeyInput>& keys) {
  return updateMachineState(writeDirectory, inputStateItem, [&](std::string& content, bool) {
    if (!content.empty() && content.back() != '\n') content += "\n";
    for (const KeyInput& k : keys) content += keyInputLine(k) + "\n";
    return true;
  });
}

std::vector<KeyInput> pendingKeyInput(const std::string& writeDirectory) {
  std::vector<KeyInput> keys;
  std::string content;
  if (!readMachineState(writeDirectory, inputStateItem, content)) return keys;
  std::istringstream in(content);
  KeyInput key;
  for (std::string line; std::getline(in, line);)
    if (parseKeyInputLine(line, key)) keys.push_back(key);
  return keys;
}

}  // namespace platform
