/*
 * Draws a keyboard as one main window with a child window for each live key, counts key presses on
 * it and judges the result. The caller registers the classes, loads the bitmaps and a layout,
 * resets the counts and clicks, then calls runKeyboardWindow, which blocks until the window is
 * destroyed, and evaluateKeyboardTest afterwards. The two window procedures share keyboardWindow
 * and the liveKeys table: key messages raise the press counts, painting reads them, and clicks set
 * flags that the timer picks up to close the window.
 */
#include "tc/keyboard/windows/keyboardwindow.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/video/raster/gdi.h"
#include "tc/keyboard/windows/keypresswindow.h"
#include "tc/framework/utilities/scaledfont.h"

// Single state for both window procedures, so one keyboard window can run at a time. Clicks and
// ticks are not cleared here when the window opens; the caller resets them before each run.
KeyboardWindowState keyboardWindow;

namespace {

namespace gdi = platform::gdi;
using platform::WindowHandle;

constexpr const char* mainClass = "Full Keyboard Test";
constexpr const char* keyClass = "Full Keyboard Test Child Window";
constexpr unsigned tickTimer = 1;
// These Windows codes do not tell left from right, so Ctrl and Alt need the extended bit to find
// the right key of the pair.
constexpr std::uintptr_t virtualKeyShift = 0x10, virtualKeyControl = 0x11, virtualKeyMenu = 0x12;

struct KeyMessage {
  std::uint32_t scanCode, virtualKey, extended;
};
// Unpacks the Windows key message layout: bits 16 to 23 of lParam are the scan code and bit 24 the
// extended flag. Right Ctrl with lParam 0x011D0001 gives scan code 0x1D and extended 1; left Ctrl
// gives the same scan code with 0.
KeyMessage keyMessage(std::uintptr_t wParam, std::intptr_t lParam) {
  return {static_cast<std::uint32_t>(lParam >> 16 & 0xFF), static_cast<std::uint32_t>(wParam & 0xFFFF),
          static_cast<std::uint32_t>(lParam >> 24 & 1)};
}

// The key window of a live key, 0 when there is none.
WindowHandle keyWindowOf(int key) {
  // The bounds come before the array read, so a failed key lookup (negative) can be passed
  // straight in.
  if (key < 0 || key >= layoutSlots || static_cast<std::uint32_t>(key) >= liveKeyCount) return 0;
  return keyboardWindow.keyWindows[key];
}

int keyOfWindow(WindowHandle window) {
  for (std::uint32_t i = 0; i < liveKeyCount; ++i)
    if (keyboardWindow.keyWindows[i] == window) return static_cast<int>(i);
  return -1;
}

// Size classes without a case of their own fall back to keyNormal. Placement and painting both go
// through here, so a key's window size and its picture come from the same entry.
std::uint32_t drawnClass(std::uint32_t sizeClass) {
  switch (sizeClass) {
    case keyWide:
    case keyTall:
    case keySpaceBar:
    case keyLogo:
    case keyRound:
      return sizeClass;
    default:
      return keyNormal;
  }
}

// Matches any part of the label and accepts a key without one.
bool labelHas(const KeyState& key, const char* text) { return key.label && std::strstr(key.label, text) != nullptr; }

// The key windows are created with no size; the main window's size message brings them here to get
// their place and dimensions.
void placeKeys() {
  for (std::uint32_t i = 0; i < liveKeyCount; ++i) {
    const KeyState& key = liveKeys[i];
    const KeyPosition at = keyPosition(keyboardWindow.bitmaps.screenWidth, key.row, key.column);
    const KeySize size = keyboardWindow.bitmaps.size[drawnClass(key.sizeClass)];
    platform::moveWindow(keyboardWindow.keyWindows[i], at.x, at.y, size.width, size.height);
    platform::invalidateWindow(keyboardWindow.keyWindows[i]);
  }
}

void paintMain(WindowHandle window) {
  int x = 0, y = 0, width = 0, height = 0;
  platform::windowPlace(window, x, y, width, height);
  gdi::Rect client;
  const gdi::DeviceContext dc = gdi::beginPaint(window, &client);
  const gdi::Object font = CreateScaledFont(dc, "Times New Roman", 200, 0, 1, true);
  gdi::selectObject(dc, font);
  char text[32];
  std::snprintf(text, sizeof text, "Scan Code = %x", keyboardWindow.lastScanCode);
  platform::drawWindowText(window, 200, height - 350, text, gdi::rgb(255, 0, 0), gdi::rgb(150, 150, 150));
  // The stock font goes back in first because GDI must not delete a font that is still selected
  // into a device context.
  gdi::selectObject(dc, gdi::getStockObject(gdi::systemFont));
  gdi::deleteObject(font);
  gdi::endPaint(window, dc);
}

// Counts the key down; Shift only on its release, Ctrl and Alt for both keys of the pair.
void keyDown(WindowHandle window, const KeyMessage& m) {
  const int key = findKey(m.scanCode, m.virtualKey, m.extended);
  keyboardWindow.lastScanCode = m.scanCode;
  if (m.scanCode != 0) platform::invalidateWindow(window);
  // A press adds one and its release another, so an odd count is drawn as held and a nonzero one
  // counts as pressed. Shift is skipped here and gets its count from keyUp.
  if (keyWindowOf(key) && m.virtualKey != virtualKeyShift) {
    ++liveKeys[key].pressCount;
    platform::invalidateWindow(window, true);
  }
  // The posted sysKeyDown comes back through this function with virtual key 0, which matches none
  // of F10, Alt and Ctrl, so it posts nothing further.
  if (m.virtualKey == platform::virtualKeyF10 || m.virtualKey == virtualKeyMenu) {
    platform::postWindowMessage(window, platform::WindowMessage::sysKeyDown, 0, 0);
    platform::postWindowMessage(window, platform::WindowMessage::sysKeyUp, 0, 0);
  }
  if (m.virtualKey == virtualKeyControl || m.virtualKey == virtualKeyMenu) {
    // Flipping the extended bit finds the partner: left Ctrl (0) looks up the right one (1). Its
    // count is set to 1 rather than raised, so repeated presses leave it marked as pressed.
    const int other = findKey(m.scanCode, m.virtualKey, m.extended ? 0 : 1);
    if (keyWindowOf(other)) {
      liveKeys[other].pressCount = 1;
      platform::invalidateWindow(window, true);
    }
  }
}

void paintKey(WindowHandle window) {
  const int index = keyOfWindow(window);
  if (index < 0) return;
  const KeyState& key = liveKeys[index];
  const std::uint32_t drawn = drawnClass(key.sizeClass);
  platform::Bitmap picture;
  if (platform::loadBitmap(keyboardWindow.module, static_cast<unsigned>(keyboardWindow.bitmaps.bitmap[drawn]), picture))
    platform::drawBitmap(window, picture, 0, 0, key.pressCount != 0 && key.sizeClass != keyLogo);
  const int offset = keyboardWindow.labelOffset;
  const std::string label = key.label ? key.label : "";
  // Counts 0 and 2 take the plain label, 1 and 3 the highlighted one. The flag given to drawBitmap
  // differs: it is set from the first press on and stays set after release. A logo key keeps its
  // plain look in both.
  if (key.pressCount % 2 == 0 || key.sizeClass == keyLogo) {
    if (!label.empty()) platform::drawWindowText(window, offset, offset, label);
    return;
  }
  // Held down: yellow on near-black, with the key's scan code in the corner.
  const gdi::Colour text = gdi::rgb(255, 255, 0), back = gdi::rgb(10, 10, 10);
  if (!label.empty()) platform::drawWindowText(window, offset, offset, label, text, back);
  int x = 0, y = 0, width = 0, height = 0;
  platform::windowPlace(window, x, y, width, height);
  char code[16];
  std::snprintf(code, sizeof code, "%x", key.scanCode);
  platform::drawWindowText(window, width - 13, height - 14, code, text, back);
}

}  // namespace

void registerKeyboardWindowClasses() {
  // Both classes must exist before runKeyboardWindow, since the main window creates its key
  // windows while handling its own create message.
  platform::registerWindowClass(mainClass, keyboardWindowProc);
  platform::registerWindowClass(keyClass, keyWindowProc);
  keyboardWindow.module = platform::moduleHandle("typingbench.dll");
}

void loadKeyBitmaps() {
  const int width = platform::primaryScreenSize().width;
  chooseKeyBitmaps(width, keyboardWindow.bitmaps);
  gdi::FontSpec label;
  label.face = "Arial";
  // A 1024-pixel screen gets height 12 and weight 500, a 640-pixel one 9 and 200. A font left from
  // an earlier load is deleted before the new one replaces it.
  label.height = width >= 800 ? 12 : 9;
  label.weight = width >= 800 ? 500 : 200;
  if (keyboardWindow.labelFont) gdi::deleteObject(keyboardWindow.labelFont);
  keyboardWindow.labelFont = gdi::createFont(label);
}

// The loop ends when the destroy message posts the quit message. The label font is released here
// even if no window could be created, and its handle is zeroed so that the next loadKeyBitmaps
// does not delete it again.
void runKeyboardWindow() {
  const WindowHandle window = platform::createWindow(mainClass, mainClass, 0, 0, 0, 0);
  if (window) {
    platform::showWindowMaximised(window);
    platform::updateWindow(window);
    platform::setForegroundWindow(window);
    platform::QueuedMessage message;
    while (platform::getMessage(message)) platform::dispatchMessage(message);
  }
  if (keyboardWindow.labelFont) gdi::deleteObject(keyboardWindow.labelFont);
  keyboardWindow.labelFont = 0;
}

int evaluateKeyboardTest() {
  bool hasFail = false, hasPass = false;
  for (std::uint32_t i = 0; i < liveKeyCount; ++i) {
    hasFail = hasFail || labelHas(liveKeys[i], "FAIL");
    hasPass = hasPass || labelHas(liveKeys[i], "PASS");
  }
  std::uint32_t pressed = 0;
  bool allPressed = true;
  for (std::uint32_t i = 0; i < liveKeyCount; ++i) {
    if (liveKeys[i].pressCount != 0) ++pressed;
    // With click targets on the picture the count of pressed keys decides, below.
    if (!hasFail && !hasPass && liveKeys[i].pressCount == 0) allPressed = false;
  }
  // With both click targets on the picture, every other key must be pressed and PASS clicked: of
  // 90 live keys, exactly 88 must have a count. Running out of time without the click therefore
  // fails. A layout with neither target needs a count on each key instead.
  if (hasFail && hasPass && !(pressed == liveKeyCount - 2 && keyboardWindow.passClicked)) return 0;
  return allPressed && !keyboardWindow.failClicked ? 1 : 0;
}

std::intptr_t keyboardWindowProc(WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                                 std::intptr_t lParam) {
  using platform::WindowMessage;
  switch (message) {
    case WindowMessage::create:
      // Clears every slot first, so handles from an earlier run cannot match in keyOfWindow or
      // keyWindowOf.
      for (WindowHandle& key : keyboardWindow.keyWindows) key = 0;
      for (std::uint32_t i = 0; i < liveKeyCount; ++i)
        keyboardWindow.keyWindows[i] = platform::createChildWindow(window, keyClass, "", i, 0, 0, 0, 0);
      platform::setTimer(window, tickTimer, 500);
      return 0;
    case WindowMessage::size:
      placeKeys();
      return 0;
    case WindowMessage::paint:
      paintMain(window);
      return 0;
    case WindowMessage::keyDown:
    case WindowMessage::sysKeyDown:
      keyDown(window, keyMessage(wParam, lParam));
      return 0;
    case WindowMessage::keyUp: {
      const KeyMessage m = keyMessage(wParam, lParam);
      const int key = findKey(m.scanCode, m.virtualKey, m.extended);
      // Shift is counted here too, so its first release brings it to 1.
      if (keyWindowOf(key)) {
        ++liveKeys[key].pressCount;
        platform::invalidateWindow(window, true);
      }
      return 0;
    }
    case WindowMessage::timer:
      // Taking the foreground again on each 500 ms tick keeps the keystrokes coming to this
      // window.
      platform::setForegroundWindow(window);
      // A click or a cancel closes the window at the next tick, not at once. The cancel callback
      // is optional and is tested before it is called.
      if (keyboardWindow.failClicked || keyboardWindow.passClicked ||
          (keyboardWindow.canceled && keyboardWindow.canceled())) {
        platform::destroyWindow(window);
        return 0;
      }
      if (++keyboardWindow.ticks >= keyboardTickLimit) platform::destroyWindow(window);
      return 0;
    case WindowMessage::killFocus:
      sendEscapeToFocusTaker();
      return 0;
    case WindowMessage::destroy:
      platform::postQuitMessage(0);
      return 0;
    default:
      return platform::defaultWindowProcedure(window, message, wParam, lParam);
  }
}

std::intptr_t keyWindowProc(WindowHandle window, platform::WindowMessage message, std::uintptr_t wParam,
                            std::intptr_t lParam) {
  using platform::WindowMessage;
  switch (message) {
    case WindowMessage::create:
    case WindowMessage::destroy:
      return 0;
    case WindowMessage::paint:
      paintKey(window);
      return 0;
    case WindowMessage::keyDown:
    case WindowMessage::sysKeyDown:
    case WindowMessage::keyUp: {
      const KeyMessage m = keyMessage(wParam, lParam);
      const int key = findKey(m.scanCode, m.virtualKey, m.extended);
      if (key < 0) return 0;
      // The key's own window just repaints. For another key the count goes up on the press, and
      // only if its label contains "Fn"; releases change no count here.
      if (key == keyOfWindow(window))
        platform::invalidateWindow(window);
      else if (message != WindowMessage::keyUp && labelHas(liveKeys[key], "Fn"))
        ++liveKeys[key].pressCount;
      return 0;
    }
    case WindowMessage::leftButtonDown: {
      const int key = keyOfWindow(window);
      // Goes by position, not label: of 90 live keys, index 88 is FAIL and 89 is PASS, so a layout
      // has to end with those two in that order. Adding to the index instead of subtracting from
      // the unsigned count avoids a wrap when fewer than two keys are live.
      if (key >= 0 && static_cast<std::uint32_t>(key) + 2 == liveKeyCount) keyboardWindow.failClicked = true;
      if (key >= 0 && static_cast<std::uint32_t>(key) + 1 == liveKeyCount) keyboardWindow.passClicked = true;
      return 0;
    }
    default:
      return platform::defaultWindowProcedure(window, message, wParam, lParam);
  }
}
