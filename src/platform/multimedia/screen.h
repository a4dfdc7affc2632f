// The server's own display as the system's window calls use it: the shell's task bar, window classes and
// windows of this process, their paint, the mouse cursor's display count and the bitmaps among a module's
// resources. Simulated headless (multimedia/screen.cpp) from the machine's `screen` description: what reaches the
// screen (task bar shown or hidden, the cursor, windows shown and gone, pictures drawn) is appended to the
// machine state `screen` with the scaled time, so that another process sees what was shown and when.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace platform {

using WindowHandle = std::uintptr_t;  // 0: no window
using ModuleHandle = std::uintptr_t;  // 0: no module

// `user` is a window's first private message (WM_USER + 1, 1025).
// `command` from a push button carries the button's control id in wParam and its handle in lParam.
enum class WindowMessage {
  create, paint, keyDown, sysKeyDown, command, destroy, other, keyUp, timer, user, sysKeyUp, killFocus, close, setText,
  size, leftButtonDown, leftButtonUp, rightButtonDown, rightButtonUp
};
// The point of a mouse message, in the window's client area (lParam: x in the low word, y in the high);
// the size of a size message alike.
inline std::intptr_t pointParameter(int x, int y) {
  return static_cast<std::intptr_t>((static_cast<std::uint32_t>(x) & 0xFFFF) | (static_cast<std::uint32_t>(y) & 0xFFFF) << 16);
}
inline int parameterX(std::intptr_t lParam) { return static_cast<int>(lParam & 0xFFFF); }
inline int parameterY(std::intptr_t lParam) { return static_cast<int>(lParam >> 16 & 0xFFFF); }
// A window class's procedure: what it returns is the message's result.
using WindowProcedure = std::intptr_t (*)(WindowHandle window, WindowMessage message, std::uintptr_t wParam,
                                          std::intptr_t lParam);

// The shell's task bar window class.
inline constexpr const char* taskBarClass = "Shell_TrayWnd";
// A key's virtual code as key messages carry it in wParam.
inline constexpr std::uintptr_t virtualKeyF1 = 0x70;

// Whether a display can be opened: the machine describes a screen.
bool displayAvailable();
struct ScreenSize {
  int width = 0;
  int height = 0;
};
// The primary screen's size; 0 x 0 without a display.
ScreenSize primaryScreenSize();

// The top-level window of the class: the task bar, or a window of this process; 0 when there is none.
WindowHandle findWindow(const std::string& className);
// Shows or hides the window; whether it was visible before.
bool showWindow(WindowHandle window, bool show);
// Shows the window maximised: it takes the primary screen's place and size (the size message when that
// changes it), then shows. Whether it was visible before.
bool showWindowMaximised(WindowHandle window);
// Brings the window of this process to the foreground: it takes the focus (the one that had it gets the
// kill-focus message) and, when another had it, the screen change "window N foreground". False for no
// such window.
bool setForegroundWindow(WindowHandle window);
// Paints a visible window now (its procedure gets the paint message before this returns).
bool updateWindow(WindowHandle window);
// False when the class is registered already in this process, or there is no display.
bool registerWindowClass(const std::string& className, WindowProcedure procedure);
// A hidden window of a registered class; its procedure gets the create message before this returns.
// 0 when the class is not registered or the create message answers -1.
WindowHandle createWindow(const std::string& className, const std::string& title, int x, int y, int width,
                          int height);
// Moves and sizes the window (a maximised window takes the screen's size); a change of size is the size
// message with the new width and height. False for no such window.
bool moveWindow(WindowHandle window, int x, int y, int width, int height);
// The window's place on the screen; false for no such window.
bool windowPlace(WindowHandle window, int& x, int& y, int& width, int& height);
// A control of a window: a push button ("button", clicked by the scripted input's "click ID"), a text
// field ("static") or a window of a registered class (its procedure gets the create message before this
// returns, and its own paints, keys and mouse messages); shown with its parent, placed in the parent's
// client area, gone with it. 0 when the parent does not exist or the class is none of those.
inline constexpr const char* buttonClass = "button";
inline constexpr const char* staticClass = "static";
WindowHandle createChildWindow(WindowHandle parent, const std::string& className, const std::string& text,
                               unsigned controlId, int x, int y, int width, int height);
// The parent's control of that id; 0 when there is none.
WindowHandle childWindow(WindowHandle parent, unsigned controlId);
// The system font's average character width and height in pixels, the unit dialogs are laid out in.
struct DialogBaseUnits {
  int width = 8;
  int height = 16;
};
DialogBaseUnits dialogBaseUnits();
// Draws a line of text in the window's client area: the screen change "label N X,Y <text>".
bool drawWindowText(WindowHandle window, int x, int y, const std::string& text);
// The same in the colours given (0x00BBGGRR): "label N X,Y [RRGGBB on RRGGBB] <text>".
bool drawWindowText(WindowHandle window, int x, int y, const std::string& text, std::uint32_t textColour,
                    std::uint32_t backgroundColour);
// A window's or control's text (a control's text change is the screen change "text N <text>").
bool setWindowText(WindowHandle window, const std::string& text);
std::string windowText(WindowHandle window);
// The destroy message, then the window and its controls are gone; false for a window that does not exist.
bool destroyWindow(WindowHandle window);
std::intptr_t sendWindowMessage(WindowHandle window, WindowMessage message, std::uintptr_t wParam, std::intptr_t lParam);
std::intptr_t defaultWindowProcedure(WindowHandle window, WindowMessage message, std::uintptr_t wParam,
                                     std::intptr_t lParam);
// This process's quit request and its exit code; the message loop takes it (getMessage).
void postQuitMessage(int exitCode);
bool quitPosted(int* exitCode = nullptr);

// The message loop of this process's windows. getMessage waits for the next message, in this order:
// one posted to a window, the quit request (false: the loop ends, the request is taken), a key of the
// scripted input for the focus window (else the last window shown), a paint for a shown window not
// painted since it was shown or invalidated, a timer that is due on the scaled clock. With none of
// them it waits, as for an operator's key.
struct QueuedMessage {
  WindowHandle window = 0;
  WindowMessage message = WindowMessage::other;
  std::uintptr_t wParam = 0;
  std::intptr_t lParam = 0;
};
bool postWindowMessage(WindowHandle window, WindowMessage message, std::uintptr_t wParam, std::intptr_t lParam);
bool getMessage(QueuedMessage& message);
std::intptr_t dispatchMessage(const QueuedMessage& message);
// Asks for a paint of the window (and of its controls, when asked) at the next getMessage; false for no
// such window.
bool invalidateWindow(WindowHandle window, bool withControls = false);
// A timer message to the window every `intervalMs` scaled milliseconds (setting an id again restarts it).
bool setTimer(WindowHandle window, unsigned id, unsigned intervalMs);
bool killTimer(WindowHandle window, unsigned id);
// The window that takes the keys; the previous one. A window of this process that loses the focus to
// another gets the kill-focus message first.
WindowHandle setFocus(WindowHandle window);

// The scripted input: what an operator does, waiting in the machine state `input`, one line each,
// appended by tests or by ostrelinput and taken, oldest first, by the message loop of the process whose
// window has the focus: "down|up VK SCAN [ext]" a key (hexadecimal codes; "ext" for a key that reports
// the extended-key flag, bit 24 of the message; while Alt is held, and for Alt and F10 themselves, the
// system-key messages), "click ID" a click on the focus window's control of that id
// (decimal; it takes the focus back to that window), "focus-lost" another program's window taking the
// focus (keys go to that program until a click brings it back), "ldown|lup|rdown|rup X Y" the left or
// right mouse button at the screen's point X, Y (decimal): the message goes to the control, else the
// window, of this process shown last under the point (which takes the focus); a point over no window of
// this process is another program's.
inline constexpr const char* inputStateItem = "input";
enum class InputKind { key, click, focusLost, mouse };
// One thing the operator did: a key, a click on a control, the lost focus, a mouse button.
struct KeyInput {
  bool down = true;
  unsigned virtualKey = 0;
  unsigned scanCode = 0;
  InputKind kind = InputKind::key;
  unsigned control = 0;
  bool rightButton = false;
  int x = 0, y = 0;
  bool extended = false;  // a key's extended-key flag
};
inline constexpr unsigned virtualKeyAlt = 0x12, virtualKeyF10 = 0x79, virtualKeyEscape = 0x1B;
// A key made by the program itself: recorded on the screen state as "key down|up VK SCAN [ext ]injected" and
// given to the window of this process that has the focus, if one has it.
void injectKey(const KeyInput& key);
std::string keyInputLine(const KeyInput& key);
// False for a line that is no key.
bool parseKeyInputLine(const std::string& line, KeyInput& key);
bool appendKeyInput(const std::string& writeDirectory, const std::vector<KeyInput>& keys);
std::vector<KeyInput> pendingKeyInput(const std::string& writeDirectory);
// Hides (false) or shows (true) the mouse cursor one step: the display count after it (shown while >= 0).
int showCursor(bool show);

struct Bitmap {
  int width = 0;
  int height = 0;
  int bitsPerPixel = 0;
  std::vector<std::uint8_t> pixels;  // rows bottom-up, each padded to 4 bytes, as the file holds them
  // At 4 or 8 bits per pixel, the colour table the pixels index: 0x00RRGGBB.
  std::vector<std::uint32_t> colours;
};
// A module's handle, the module named as the system names it ("mgmtbench.dll" is libmgmtbench.so beside
// the program); 0 with error 126 when no such module is there.
ModuleHandle moduleHandle(const std::string& moduleName, unsigned long* errorCode = nullptr);
// The bitmap resource of the module: the uncompressed bitmap file "<module>.<id>.bmp" beside it
// ("mgmtbench.800.bmp"). False with 1814 when there is none, 13 when it is not such a bitmap.
bool loadBitmap(ModuleHandle module, unsigned resourceId, Bitmap& bitmap, unsigned long* errorCode = nullptr);
std::string bitmapResourceFile(const std::string& moduleName, unsigned resourceId);
// The bitmap file's picture; false when the bytes are not an uncompressed 24- or 32-bit bitmap file
// whose pixels fit in it.
bool parseBitmapFile(const std::string& bytes, Bitmap& bitmap);
// Copies the bitmap to the window's client area at x, y: a plain source copy, or inverted (each pixel
// exclusive-or the white the window was filled with), the screen change
// "picture N WxHxBITS at X,Y <digest>[ inverted]".
bool drawBitmap(WindowHandle window, const Bitmap& bitmap, int x, int y, bool inverted = false);
// The 64-bit FNV-1a digest of the pixels, as the screen state names a drawn picture.
std::string bitmapDigest(const Bitmap& bitmap);

// What the screen state says: one entry per change, oldest first, at most the last 200.
struct ScreenEvent {
  std::uint64_t atMs = 0;  // scaled milliseconds (scaledCountMs)
  std::string what;        // "taskbar hidden", "window 1 shown 0,0 1024x768", "picture 1 800x600x32 <digest>" ...
};
std::vector<ScreenEvent> screenEvents(const std::string& writeDirectory);
// A change the machine made to the display itself ("display off"), at the scaled time it happened;
// nothing without a display.
void recordScreenChange(const std::string& what, std::uint64_t atMs);
bool taskBarVisible(const std::string& writeDirectory);
// The cursor's display count without the steps of processes that have ended.
int cursorDisplayCount(const std::string& writeDirectory);
// Forgets this process's window classes, windows and quit request (tests).
void resetWindowsForTests();

}  // namespace platform
