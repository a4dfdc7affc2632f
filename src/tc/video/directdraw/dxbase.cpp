/*
 * Runs the windows of the on-screen DirectDraw tests and supplies what they share: key checks,
 * drawing, screen checksums, bitmap captures, and the switching of modes and displays. DXBase
 * lists the modes once on construction; a run then creates a window, takes it through the
 * DirectDraw steps, pumps messages until the quit request and releases the objects. The key
 * handlers leave their verdict in file-wide variables, which runWindow clears before it creates
 * the window and KeyVerdict reads. Checksums are looked up in the calibration store by controller,
 * test and the mode showing at that moment.
 */
#include "tc/video/directdraw/dxbase.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "platform/video/display_settings.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/utilities/scaledfont.h"
#include "tc/video/component/videodevice.h"
#include "tc/video/directdraw/calibrationstore.h"
#include "tc/video/discovery/videoinformation.h"
#include "vm/hardware/pciaccess.h"

using namespace platform::gdi;

namespace {

// Key-check state of the component, shared by the key handlers.
bool keyVerdict = false;
// Wrong keys so far in CheckNumberKey; reaching 2 ends the window with a failed verdict. These are
// plain globals without a lock, so one window at a time may use the key checks.
int invalidKeyCount = 0;
// Presses in GetInteractiveResponse that did not complete the three numbers, right digits
// included; the sixth one fails the test.
int pressCount = 0;
// Which of the three expected numbers has been typed, by position, so that a number shown twice
// has to be typed twice.
bool matched[3] = {};

// Boards whose key gets extra bits. The second and third rows also need the subsystem to match;
// the first row does not look at it.
bool markedBoard(std::uint16_t vendor, std::uint16_t device, std::uint16_t subVendor, std::uint16_t subsystem) {
  return (vendor == 0x10DE && device == 0x002C && subVendor == 0x1545) ||
         (vendor == 0x10DE && device == 0x0110 && subVendor == 0x1545 && subsystem == 0x0019) ||
         (vendor == 0x102B && device == 0x0525 && subVendor == 0x102B && subsystem == 0x0641);
}

// Vendor in the high half, device in the low half. A marked board has its top four device bits
// set, which keeps its records apart from those of other boards with the same chip: vendor 0x10DE,
// device 0x0110 gives 0x10DE0110, or 0x10DEF110 when marked. The key is written into the store, so
// a changed formula no longer finds the records already there.
std::uint32_t controllerKey(std::uint16_t vendor, std::uint16_t device, std::uint16_t subVendor, std::uint16_t subsystem) {
  std::uint32_t key = static_cast<std::uint32_t>(vendor) << 16 | device;
  if (markedBoard(vendor, device, subVendor, subsystem)) key |= 0xF000;
  return key;
}

// The key of the display mode now, for the controller.
TestDataRec keyFor(std::uint32_t controller, std::uint32_t testId) {
  // Reads the display as it is now, so the key must be built while the test mode is still showing;
  // once the desktop is back it would name another record.
  const DisplayNow size = displayNow();
  TestDataRec key;
  key.ControllerId = controller;
  key.TestId = testId;
  key.BitsPerPixel = static_cast<std::uint32_t>(size.bits);
  key.Width = static_cast<std::uint32_t>(size.width);
  key.Height = static_cast<std::uint32_t>(size.height);
  return key;
}

void drawText(DeviceContext dc, int points, Colour colour, int x, int y, const std::string& text) {
  const Object font = CreateScaledFont(dc, "Times New Roman", points * 10, 0, 1, true);
  const Object before = selectObject(dc, font);
  setBackgroundColour(dc, 0);
  setTextColour(dc, colour);
  textOut(dc, x, y, text);
  // The font leaves the context before it is deleted, since a GDI object must not be deleted while
  // selected. The stock font stands in when there is nothing to put back.
  selectObject(dc, before ? before : getStockObject(systemFont));
  deleteObject(font);
}

// Stores the verdict before destroying the window, so that code run by the destruction already
// sees it.
void finalVerdict(platform::WindowHandle window, bool verdict) {
  keyVerdict = verdict;
  platform::destroyWindow(window);
}

}  // namespace

// Opens a new context per call, so the answer follows mode changes. Without a context the result
// is a DisplayNow with its default values.
DisplayNow displayNow() {
  DisplayNow d;
  const DeviceContext dc = createDisplayContext();
  if (!dc) return d;
  d.bits = getDeviceCaps(dc, bitsPixel);
  d.width = getDeviceCaps(dc, horzRes);
  d.height = getDeviceCaps(dc, vertRes);
  deleteContext(dc);
  return d;
}

// Lists the modes into the same state that the windows use later. Without the library the state
// stays null, which IsModeSupported answers with false and runWindow by returning at once.
DXBase::DXBase() : ddrawLibrary(std::make_unique<DDrawLibrary>()) {
  if (!ddrawLibrary->IsLoaded()) return;
  ddrawState = std::make_unique<DDrawState>();
  modeCount = ddrawLibrary->EnumerateModes(ddrawState.get());
}

DXBase::~DXBase() = default;

// Looks at the first modeCount rows, since the rest of the table was not filled by the
// enumeration. Refresh rates play no part.
bool DXBase::IsModeSupported(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel) const {
  if (!ddrawState) return false;
  for (int i = 0; i < modeCount; ++i) {
    const std::uint32_t* m = ddrawState->modeTable[i];
    if (m[0] == width && m[1] == height && m[2] == bitsPerPixel) return true;
  }
  return false;
}

DDrawState* DXBase::InitDDWindow(DDrawState* state, const char* className, platform::WindowProcedure windowProc,
                                 std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel) {
  debugPrint("Width=%d, Height=%d, BPP=%d\n", static_cast<int>(width), static_cast<int>(height),
             static_cast<int>(bitsPerPixel));
  return runWindow(state, className, windowProc, width, height, bitsPerPixel);
}

// Switches the desktop first, so that runWindow creates its window at the new size and DirectDraw
// then asks for a mode already showing. A refused switch does not stop the run, and nothing here
// puts the old desktop mode back.
DDrawState* DXBase::InitDDWindowAfterModeSwitch(DDrawState* state, const char* className,
                                                platform::WindowProcedure windowProc, std::uint32_t width,
                                                std::uint32_t height, std::uint32_t bitsPerPixel) {
  debugPrint("Width=%d, Height=%d, BPP=%d\n", static_cast<int>(width), static_cast<int>(height),
             static_cast<int>(bitsPerPixel));
  ChangeDesktopMode(width, height, bitsPerPixel);
  return runWindow(state, className, windowProc, width, height, bitsPerPixel);
}

// Returns once the window is gone. state->result is 0 when the message loop ran, otherwise the
// code of the step that failed; what the operator answered is separate, in KeyVerdict(). With
// width 0 or a null state nothing is touched.
DDrawState* DXBase::runWindow(DDrawState* state, const char* className, platform::WindowProcedure windowProc,
                              std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel) {
  if (width == 0 || !state) return state;
  platform::registerWindowClass(className, windowProc);
  // This is the size before DirectDraw changes the mode; the window is fitted to the new one
  // further down.
  const DisplayNow screen = displayNow();
  // Clears what the last window's keys left before the new window can receive one.
  ResetKeyChecks();
  const platform::WindowHandle window = platform::createWindow(className, className, 0, 0, screen.width, screen.height);
  bool looped = false;
  if (!window) {
    state->result = directdraw::errorGeneric;
  } else {
    // The steps build on each other: the object, exclusive full-screen control, the mode, then the
    // surface. The first code that is not 0 skips the rest.
    ddrawLibrary->CreateDirectDraw(state);
    if (state->result == 0) ddrawLibrary->SetCooperativeLevel(window, state, 1);
    if (state->result == 0) ddrawLibrary->SetDisplayMode(state, width, height, bitsPerPixel, 0);
    if (state->result == 0) ddrawLibrary->CreatePrimarySurface(state);
    if (state->result != 0) {
      platform::destroyWindow(window);
    } else {
      // Maximised: the window takes the screen in its new mode.
      const DisplayNow now = displayNow();
      platform::moveWindow(window, 0, 0, now.width, now.height);
      platform::showWindow(window, true);
      platform::showCursor(false);
      platform::setFocus(window);
      looped = true;
      // The loop ends when getMessage returns false at the quit request. The test's window
      // procedure runs inside dispatchMessage.
      platform::QueuedMessage message;
      while (platform::getMessage(message)) platform::dispatchMessage(message);
    }
  }
  // A window destroyed without its loop left its quit request: take it, or the next window's loop would
  // end before it began.
  if (!looped && platform::quitPosted()) {
    platform::QueuedMessage message;
    while (platform::getMessage(message)) {
    }
  }
  // Surfaces go before the object that made them. Both calls pass over null pointers, so a chain
  // that stopped early is cleaned up here too, and neither changes state->result.
  ddrawLibrary->ReleaseSurfaces(state);
  ddrawLibrary->ReleaseDirectDraw(state);
  platform::showCursor(true);
  return state;
}

void DXBase::RunSupportedDDWindow(const char* className, platform::WindowProcedure windowProc, std::uint32_t width,
                                  std::uint32_t height, std::uint32_t bitsPerPixel) {
  // For a mode outside the table no window opens, and the state and key checks keep what the
  // previous run left. Passing this check also means that the state is not null.
  if (IsModeSupported(width, height, bitsPerPixel))
    InitDDWindow(GetDDrawState(), className, windowProc, width, height, bitsPerPixel);
}

void DXBase::RunSupportedDDWindowAfterModeSwitch(const char* className, platform::WindowProcedure windowProc,
                                                 std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t bitsPerPixel) {
  if (IsModeSupported(width, height, bitsPerPixel))
    InitDDWindowAfterModeSwitch(GetDDrawState(), className, windowProc, width, height, bitsPerPixel);
}

// A calibrating call writes the checksum and then reads it back as a normal call would, so it
// passes when the store really holds the value. A missing record counts as 0: a checksum of 0x1234
// then fails with 0 as the expected value. expectedChecksum changes on a mismatch alone.
bool DXBase::CompareChecksum(std::uint32_t testId, std::uint32_t checksum, bool calibrate) {
  const TestDataRec key = keyFor(FindDisplayControllerId(), testId);
  if (calibrate) WriteCalibrationRecord(key, checksum);
  const std::uint32_t stored = ReadCalibrationRecord(key).value_or(0);
  if (stored == checksum) return true;
  expectedChecksum = stored;
  return false;
}

// Takes the key of a PCI function with class word 0x0300, a VGA-compatible display controller, and
// answers 0 when there is none. The last argument of the reads counts 16-bit words: 5 is byte
// offset 10, class and subclass; 22 and 23 are offsets 44 and 46, subsystem vendor and subsystem.
std::uint32_t FindDisplayControllerId() {
  std::uint32_t key = 0;
  try {
    VisitPciPlaces([&](std::uint8_t b, std::uint8_t d, std::uint8_t f) {
      if (dvmGetPciConfigWORD(b, d, f, 5) != 0x0300) return false;
      key = controllerKey(dvmGetPciConfigWORD(b, d, f, 0), dvmGetPciConfigWORD(b, d, f, 1),
                          dvmGetPciConfigWORD(b, d, f, 22), dvmGetPciConfigWORD(b, d, f, 23));
      return true;
    });
  } catch (const std::domain_error&) {
    // A failed read ends the scan with no key.
    key = 0;
  }
  return key;
}

// Builds the same key from two packed values whose halves are ordered differently: identity has
// its vendor high, the subsystem value has its vendor low. 0x10DE0110 with 0x00191545 is a marked
// board and gives 0x10DEF110. Identity 0 gives 0.
std::uint32_t ControllerIdFromDeviceIdentity(std::uint32_t identity, std::uint32_t subsystemIdentity) {
  if (identity == 0) return 0;
  return controllerKey(static_cast<std::uint16_t>(identity >> 16), static_cast<std::uint16_t>(identity),
                       static_cast<std::uint16_t>(subsystemIdentity), static_cast<std::uint16_t>(subsystemIdentity >> 16));
}

// Adds up the colours in the middle of the screen, leaving out a tenth at each edge: at 640x480
// that is x from 64 to 576 and y from 48 to 432. The sum wraps at 32 bits, and equal screens still
// give equal sums. Without a screen context the answer is 0.
std::uint32_t ComputeScreenChecksum() {
  const DeviceContext dc = createDisplayContext();
  if (!dc) return 0;
  const int w = getDeviceCaps(dc, horzRes), h = getDeviceCaps(dc, vertRes);
  const int mx = w / 10, my = h / 10;
  std::uint32_t sum = 0;
  getPixels(dc, Rect{mx, my, w - mx, h - my}, [&sum](int, int, Colour colour) { sum += colour & 0xFFFFFF; });
  deleteContext(dc);
  return sum;
}

// Unlike CompareChecksum, this takes the controller from the current identity variables instead of
// a PCI scan, so they must name the right device before the call. expectedOut may be null and is
// written on a mismatch alone.
bool CompareScreenChecksum(std::uint32_t testId, std::uint32_t checksum, bool calibrate, std::uint32_t* expectedOut) {
  debugPrint("Test=%x, Checksum=%x, Calibrate=%d\n", testId, checksum, calibrate ? 1 : 0);
  const std::uint32_t controller = ControllerIdFromDeviceIdentity(currentControllerIdentity, currentSubsystemIdentity);
  debugPrint("Controller=%x\n", controller);
  const TestDataRec key = keyFor(controller, testId);
  if (calibrate) WriteCalibrationRecord(key, checksum);
  const std::uint32_t stored = ReadCalibrationRecord(key).value_or(0);
  debugPrint("TestDataRec.ChecksumValue=%x\n", stored);
  if (stored == checksum) return true;
  if (expectedOut) *expectedOut = stored;
  return false;
}

// True when the system accepted the mode. The entry is looked up at run time; a missing library or
// entry answers false without touching the display.
bool ChangeDesktopMode(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel) {
  using namespace displaysettings;
  platform::LibraryHandle user = platform::openLibrary(userLibrary);
  if (!user) return false;
  bool taken = false;
  auto change = reinterpret_cast<ChangeDisplaySettingsFunction>(platform::librarySymbol(user, changeDisplaySettingsEntry));
  if (change) {
    unsigned char mode[devModeSize] = {};
    // Writes a 32-bit field low byte first: 640 is 0x280, so its bytes are 0x80, 0x02, 0, 0.
    auto put = [&](std::size_t at, std::uint32_t v) {
      for (int i = 0; i < 4; ++i) mode[at + static_cast<std::size_t>(i)] = static_cast<unsigned char>(v >> (8 * i));
    };
    mode[dmSize] = static_cast<unsigned char>(devModeSize);
    put(dmPelsWidth, width);
    put(dmPelsHeight, height);
    put(dmBitsPerPel, bitsPerPixel);
    put(dmDisplayFrequency, 60);
    // dmFields tells the system which members to use; a value put above without its flag here
    // would not count.
    put(dmFields, dmFieldBitsPerPel | dmFieldPelsWidth | dmFieldPelsHeight | dmFieldDisplayFrequency);
    taken = change(mode, 0) == dispChangeSuccessful;
    // The pause follows a refusal too, so a call takes at least a second once the entry is found.
    platform::sleepMs(1000);
  }
  platform::closeLibrary(user);
  return taken;
}

// Fills the three values from a note such as "800 600 32" and leaves them untouched when it
// answers false.
bool ReadKeptDesktopMode(int& width, int& height, int& bits) {
  std::string text;
  if (!platform::readFile(videoWorkFile(keptDesktopModeFile), text, platform::ownFileReadLimits())) return false;
  // Only as kept: a note cut short ("1024 768 3") names a mode the display refuses, which would stay kept
  // with the display left in the killed run's test mode.
  std::vector<std::uint32_t> mode;
  if (!parseKeptNumbers(text, 3, mode) ||
      !std::all_of(mode.begin(), mode.end(), [](std::uint32_t v) { return v > 0 && v <= 0x7FFFFFFF; }))
    return false;
  // The check above keeps the values within 1 to 0x7FFFFFFF, so none turns negative here.
  width = static_cast<int>(mode[0]);
  height = static_cast<int>(mode[1]);
  bits = static_cast<int>(mode[2]);
  return true;
}

// True means that a readable note was found, not that the mode is back: a refused change answers
// true as well. A missing file and a note that cannot be read both answer false.
bool PutBackKeptDesktopMode() {
  const std::string file = videoWorkFile(keptDesktopModeFile);
  if (!platform::fileExists(file)) return false;
  int w = 0, h = 0, b = 0;
  const bool kept = ReadKeptDesktopMode(w, h, b);
  if (kept) {
    debugPrint("putting back the desktop mode %dx%dx%d a killed run left\n", w, h, b);
    // Refused, the mode stays kept for the next run or identification.
    if (!ChangeDesktopMode(static_cast<std::uint32_t>(w), static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(b))) {
      debugPrint("the desktop mode could not be put back: it stays kept\n");
      return true;
    }
  }
  // Reached after a successful change, or with an unreadable note, which would be of no use to a
  // later run either.
  platform::removeFile(file);
  return kept;
}

int RandomDigit() {
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  return std::rand() % 10;
}

// Where prompts and numbers go, chosen by screen width, and for 640 and 1280 by height too:
// 1280x480 gives 920,400, 1280x768 gives 575,680 and 1280x1024 gives 575,775. An unlisted width
// gets 300,300.
Point PromptPosition(int width, int height, int kind) {
  switch (width) {
    case 320: return {144, 162};
    case 640:
      switch (height) {
        case 400: return {304, 350};
        case 960: return {304, 920};
        case 1440: return {304, 1400};
        case 1920: return {304, 1880};
        default: return {304, 410};
      }
    case 720: return {340, 410};
    case 800: return {400, 510};
    // The one width where kind matters: DrawPromptText, with 32 or 64, gets y 680 and DrawNumber,
    // with 0, gets y 640.
    case 1024: return kind ? Point{460, 680} : Point{460, 640};
    case 1152: return {540, 740};
    case 1280: return height == 480 ? Point{920, 400} : height == 768 ? Point{575, 680} : Point{575, 775};
    case 1400: return {700, 800};
    case 1600: return {800, 850};
    case 1792: return {820, 870};
    case 1800: return {840, 880};
    case 1920: return {900, 950};
    case 2048: return {950, 1000};
    default: return {300, 300};
  }
}

// The first place is the middle one, with the second to its left and the third to its right on the
// same line. Widths outside the table, 1280 for example, get x 300, 200 and 400 at y 300.
void ResponsePositions(int width, Point out[3]) {
  struct Row {
    int width;
    Point first, second, third;
  } static const rows[] = {
      {640, {304, 410}, {190, 410}, {410, 410}},  {720, {340, 410}, {210, 410}, {410, 410}},
      {800, {400, 510}, {320, 510}, {510, 510}},  {1024, {460, 680}, {300, 680}, {580, 680}},
      {1152, {540, 740}, {400, 740}, {740, 740}},
      // Left to us: the second left of the first and the third right of it, on one line.
      {320, {144, 162}, {64, 162}, {224, 162}},
  };
  for (const Row& r : rows)
    if (r.width == width) {
      out[0] = r.first, out[1] = r.second, out[2] = r.third;
      return;
    }
  out[0] = {300, 300}, out[1] = {200, 300}, out[2] = {400, 300};
}

// Kind 32 asks for a number and 64 for a count of polygons; other kinds draw nothing. The longer
// text is drawn at 15 points instead of 20.
void DrawPromptText(DeviceContext dc, int kind) {
  if (kind != 32 && kind != 64) return;
  const DisplayNow size = displayNow();
  const Point at = PromptPosition(size.width, size.height, kind);
  char text[96];
  std::snprintf(text, sizeof text, "%s\n",
                kind == 32 ? "Please press the number you see on the screen"
                           : "Please press the number of polygons you see on the screen");
  drawText(dc, kind == 32 ? 20 : 15, rgb(0, 255, 0), at.x, at.y, text);
}

void DrawNumber(DeviceContext dc, int number) {
  const DisplayNow size = displayNow();
  const Point at = PromptPosition(size.width, size.height, 0);
  drawText(dc, 40, rgb(0, 255, 0), at.x, at.y, std::to_string(number));
}

// numbers[0] is drawn green in the middle, numbers[1] red on the left and numbers[2] blue on the
// right.
void BltInteractiveResponse(DeviceContext dc, const int numbers[3]) {
  const DisplayNow size = displayNow();
  Point at[3];
  ResponsePositions(size.width, at);
  const Colour colours[3] = {rgb(0, 255, 0), rgb(255, 0, 0), rgb(0, 0, 255)};
  for (int i = 0; i < 3; ++i) drawText(dc, 40, colours[i], at[i].x, at[i].y, std::to_string(numbers[i]));
}

// Clears the verdict as well as the counts, so a handler that resets has to do it before
// finalVerdict, not after.
void ResetKeyChecks() {
  keyVerdict = false;
  invalidKeyCount = 0;
  pressCount = 0;
  matched[0] = matched[1] = matched[2] = false;
}

bool KeyVerdict() { return keyVerdict; }

// A digit of the top row (0x30 to 0x39) decides at once, right or wrong. The number pad (0x60 to
// 0x69) and other keys are forgiven one mistake, while F1 fails straight away. With 7 expected,
// 0x37 or 0x67 passes, 0x35 fails, and 0x65 fails if it is the second wrong key. The answer is
// also false while nothing is decided, so false alone does not mean that the test failed.
bool CheckNumberKey(std::uintptr_t key, platform::WindowHandle window, int number) {
  if (key >= 0x30 && key <= 0x39) {
    if (static_cast<int>(key - 0x30) == number) {
      finalVerdict(window, true);
    } else {
      ++invalidKeyCount;
      finalVerdict(window, false);
    }
  } else if (key >= 0x60 && key <= 0x69) {
    if (static_cast<int>(key - 0x60) == number)
      finalVerdict(window, true);
    else if (++invalidKeyCount == 2)
      finalVerdict(window, false);
  } else if (key == platform::virtualKeyF1) {
    finalVerdict(window, false);
  } else if (++invalidKeyCount == 2) {
    finalVerdict(window, false);
  }
  return keyVerdict;
}

// Accepts the three numbers in whatever order they are typed. With 3, 3 and 5 shown, the keys 3,
// 5, 3 pass. F1 fails at once, and other presses use up the six that are allowed.
bool GetInteractiveResponse(std::uintptr_t key, platform::WindowHandle window, const int numbers[3]) {
  debugPrint("wParam = %x\n", static_cast<unsigned>(key));
  const bool digit = (key >= 0x30 && key <= 0x39) || (key >= 0x60 && key <= 0x69);
  if (digit) {
    // Both key ranges come down to 0 to 9: 0x34 and 0x64 are both 4.
    const int d = static_cast<int>(key >= 0x60 ? key - 0x60 : key - 0x30);
    for (int i = 0; i < 3; ++i)
      if (!matched[i] && numbers[i] == d) {
        matched[i] = true;
        debugPrint("Result_%d == true\n", i + 1);
        // One press fills one position, so equal numbers need a press each.
        break;
      }
    if (matched[0] && matched[1] && matched[2]) {
      // Reset first: it sets the verdict to false, and finalVerdict then has the last word.
      ResetKeyChecks();
      debugPrint("All three keys are pressed\n");
      finalVerdict(window, true);
      return keyVerdict;
    }
    debugPrint("Not all three keys are pressed\n");
    // Right digits count too. The press that completes the set has already returned above, so
    // completing it on the sixth press still passes.
    if (++pressCount == 6) {
      ResetKeyChecks();
      finalVerdict(window, false);
    }
  } else if (key == platform::virtualKeyF1) {
    ResetKeyChecks();
    finalVerdict(window, false);
  } else if (++pressCount == 6) {
    ResetKeyChecks();
    finalVerdict(window, false);
  }
  return keyVerdict;
}

// Lays out a BMP file: a 14-byte file header, a 40-byte information header, the colour table, then
// the pixels. At 8 bits the table has 256 entries and the pixels begin at 54 + 4 * 256 = 1078; at
// 24 bits there is no table and they begin at 54.
std::string BitmapFileBytes(const platform::Bitmap& picture) {
  const bool indexed = picture.bitsPerPixel == 4 || picture.bitsPerPixel == 8;
  const std::uint32_t bits = indexed ? static_cast<std::uint32_t>(picture.bitsPerPixel) : 24;
  const std::uint32_t colours = indexed ? 1u << bits : 0;
  // Rows are padded to whole 4-byte units: 101 pixels at 24 bits are 2424 bits, (2424 + 31) / 32 =
  // 76 units, 304 bytes. The picture's rows must be padded the same way, as they are copied
  // unchanged.
  const std::uint32_t stride = (static_cast<std::uint32_t>(picture.width) * bits + 31) / 32 * 4;
  const std::uint32_t imageSize = stride * static_cast<std::uint32_t>(picture.height);
  const std::uint32_t pixelsAt = 54 + 4 * colours;
  std::string out;
  auto put16 = [&](std::uint32_t v) {
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8 & 0xFF));
  };
  // Low half first, so the file is little-endian on whatever machine writes it.
  auto put32 = [&](std::uint32_t v) {
    put16(v & 0xFFFF);
    put16(v >> 16);
  };
  out += "BM";
  put32(pixelsAt + imageSize);
  put16(0), put16(0);
  put32(pixelsAt);
  put32(40);
  put32(static_cast<std::uint32_t>(picture.width));
  put32(static_cast<std::uint32_t>(picture.height));
  put16(1), put16(bits);
  put32(0), put32(imageSize), put32(0), put32(0), put32(colours), put32(0);
  // Blue, green, red and a zero per entry.
  for (std::uint32_t i = 0; i < colours; ++i) put32(i < picture.colours.size() ? picture.colours[i] & 0xFFFFFF : 0);
  out.append(reinterpret_cast<const char*>(picture.pixels.data()),
             std::min<std::size_t>(picture.pixels.size(), imageSize));
  // The pixel copy is cut at imageSize and a shortage is filled with zeros here, so the file has
  // the length its header states.
  out.resize(pixelsAt + imageSize, '\0');
  return out;
}

// 0 when saved, 1 when the file could not be written, 2 when the bitmap gave no pixels. Depths
// other than 4 and 8 are saved with 24 bits.
int SaveBitmapFile(const std::string& fileName, Object bitmap, int bitsPerPixel) {
  platform::Bitmap picture;
  if (!bitmapBits(bitmap, bitsPerPixel == 4 || bitsPerPixel == 8 ? bitsPerPixel : 24, picture)) return 2;
  return platform::writeFileAtomic(videoWorkFile(fileName), BitmapFileBytes(picture)) ? 0 : 1;
}

// Copies the window at the size of the current screen into a bitmap and saves it; 0 on success, 1
// on failure whatever the cause. The width and height arguments go into the file name alone, as in
// 640x480x8.bmp after the test name; the depth also picks the file's format.
int CaptureScreen(platform::WindowHandle window, int bitsPerPixel, int width, int height, const char* testName) {
  const DisplayNow screen = displayNow();
  debugPrint("ScreenWidth = %d, ScreenHeight = %d\n", screen.width, screen.height);
  const DeviceContext windowDc = platform::gdi::getWindowContext(window);
  if (!windowDc) return 1;
  const DeviceContext memory = createCompatibleContext(windowDc);
  const Object bitmap = createCompatibleBitmap(windowDc, screen.width, screen.height);
  const Object before = selectObject(memory, bitmap);
  bitBlt(memory, 0, 0, screen.width, screen.height, windowDc, 0, 0, srcCopy);
  // The bitmap is taken out of the context before its bits are read and before it is deleted; GDI
  // wants it unselected for both.
  selectObject(memory, before);
  char name[256];
  std::snprintf(name, sizeof name, "%s%dx%dx%d.bmp", testName, width, height, bitsPerPixel);
  const int saved = bitmap ? SaveBitmapFile(name, bitmap, bitsPerPixel) : 2;
  deleteContext(memory);
  deleteObject(bitmap);
  deleteContext(windowDc);
  return saved ? 1 : 0;
}

// Appends a line, so earlier failures stay in the log. tm_mon counts from 0 and tm_year from 1900,
// hence the additions.
void LogCaptureFailure() {
  const std::time_t now = std::time(nullptr);
  const std::tm local = *std::localtime(&now);
  char line[128];
  std::snprintf(line, sizeof line, "Capturing bitmap operation failed at %d::%d::%d on %d\\%d\\%d \n", local.tm_hour,
                local.tm_min, local.tm_sec, local.tm_mon + 1, local.tm_mday, local.tm_year + 1900);
  platform::writeFile(videoWorkFile("videotest.log"), line, platform::WriteOpen::append);
}

namespace {

// Filled by ActivateAllDisplays and read later to detach what it attached. The first displayCount
// slots describe adapters.
DisplayEntry displayTable[displaySlots];
int displayCount = 0;
DirectDrawDeviceEntry ddrawDevices[displaySlots];
std::uint32_t ddrawDeviceCount = 0;

// Cuts the text to fit the array with its ending zero kept; null becomes an empty text.
void copyCut(char* to, std::size_t size, const char* from) {
  std::snprintf(to, size, "%s", from ? from : "");
}

// A field may fill its whole width without an ending zero, so the length is bounded by the field.
std::string fieldText(const unsigned char* record, std::size_t at, std::size_t bytes) {
  const char* text = reinterpret_cast<const char*>(record + at);
  return std::string(text, strnlen(text, bytes));
}

// Low byte first: 0x20, 0x03, 0, 0 is 800. The top byte is widened before its shift, which as an
// int could reach the sign bit.
std::uint32_t field32(const unsigned char* record, std::size_t at) {
  return static_cast<std::uint32_t>(record[at] | record[at + 1] << 8 | record[at + 2] << 16) |
         static_cast<std::uint32_t>(record[at + 3]) << 24;
}

// The display library's call for a name: 1 done, 0 failed; -2 the library missing, -4 its entry.
int callDisplayLibrary(const char* name, int attach) {
  using namespace displaysettings;
  platform::LibraryHandle library = platform::openLibrary(displayLibrary);
  if (!library) return -2;
  auto activate = reinterpret_cast<ActivateDisplayFunction>(platform::librarySymbol(library, activateEntry));
  const int result = activate ? (activate(name, attach) != 0 ? 1 : 0) : -4;
  platform::closeLibrary(library);
  return result;
}

// Records a device when a DirectDraw 7 object can really be created for it, then releases the
// object, which was just a probe. Returning 1 keeps the enumeration going, also after a failure or
// with the table full.
int ddrawDeviceCallback(directdraw::Guid* guid, const char* description, const char* driverName, void*, void*) {
  platform::LibraryHandle library = platform::openLibrary(directdraw::libraryName);
  if (!library) return 1;
  auto createEx =
      reinterpret_cast<directdraw::CreateExFunction>(platform::librarySymbol(library, directdraw::createExEntry));
  void* object = nullptr;
  if (createEx && createEx(guid, &object, directdraw::iidDirectDraw7, nullptr) == directdraw::ok && object) {
    if (ddrawDeviceCount < displaySlots) {
      DirectDrawDeviceEntry& e = ddrawDevices[ddrawDeviceCount++];
      // DirectDraw reports the primary display device with a null guid; it is stored as a default
      // one.
      e.guid = guid ? *guid : directdraw::Guid{};
      copyCut(e.description, sizeof e.description, description);
      copyCut(e.driverName, sizeof e.driverName, driverName);
    }
    auto* o = static_cast<directdraw::Object*>(object);
    o->methods->release(o);
  }
  platform::closeLibrary(library);
  return 1;
}

}  // namespace

// Lists the adapters and attaches those not on the desktop. 0 is success; 1 means they could not
// be listed, 2 that the display library was missing, 3 that an attach call failed, 4 that the
// library's entry was missing. A failed attach does not stop the loop, and with several the last
// one's code is returned.
int ActivateAllDisplays() {
  using namespace displaysettings;
  displayCount = 0;
  platform::LibraryHandle user = platform::openLibrary(userLibrary);
  if (!user) return 1;
  auto enumDevices = reinterpret_cast<EnumDisplayDevicesFunction>(platform::librarySymbol(user, enumDisplayDevicesEntry));
  auto enumSettings = reinterpret_cast<EnumDisplaySettingsFunction>(platform::librarySymbol(user, enumDisplaySettingsEntry));
  if (!enumDevices) {
    platform::closeLibrary(user);
    return 1;
  }
  for (DisplayEntry& slot : displayTable) slot = DisplayEntry();
  int result = 0;
  unsigned char adapter[displayDeviceSize] = {}, monitor[displayDeviceSize] = {};
  // i counts what the system lists and displayCount what is kept; they part once an adapter is
  // skipped.
  for (std::uint32_t i = 0; displayCount < displaySlots; ++i) {
    // Cleared and given its size again before the call, so nothing of the previous adapter shows
    // through.
    std::memset(adapter, 0, sizeof adapter);
    adapter[ddCb] = static_cast<unsigned char>(displayDeviceSize & 0xFF);
    adapter[ddCb + 1] = static_cast<unsigned char>(displayDeviceSize >> 8);
    if (!enumDevices(nullptr, i, adapter, 0)) break;
    DisplayEntry& slot = displayTable[displayCount];
    const std::uint32_t flags = field32(adapter, ddStateFlags);
    slot.skip = false;
    slot.primary = flags & displayPrimaryDevice;
    // Mirroring and remote adapters do not advance displayCount, so the next adapter takes over
    // this slot.
    if (flags & (displayMirroringDriver | displayRemote)) {
      slot.skip = true;
      continue;
    }
    const std::string name = fieldText(adapter, ddDeviceName, ddNameBytes);
    for (std::uint32_t j = 0;; ++j) {
      std::memset(monitor, 0, sizeof monitor);
      monitor[ddCb] = adapter[ddCb], monitor[ddCb + 1] = adapter[ddCb + 1];
      if (!enumDevices(name.c_str(), j, monitor, 0)) break;
      if (field32(monitor, ddStateFlags) == 0) continue;
      if (enumSettings) {
        unsigned char current[devModeSize] = {}, registry[devModeSize] = {};
        current[dmSize] = registry[dmSize] = static_cast<unsigned char>(devModeSize);
        if (!enumSettings(name.c_str(), enumCurrentSettings, current) &&
            !enumSettings(name.c_str(), enumRegistrySettings, registry))
          continue;
        // Positions 0, 1 and 2 hold width, height and bits per pixel.
        for (int k = 0; k < 3; ++k) {
          const std::size_t at = k == 0 ? dmPelsWidth : k == 1 ? dmPelsHeight : dmBitsPerPel;
          slot.current[k] = static_cast<int>(field32(current, at));
          slot.registry[k] = static_cast<int>(field32(registry, at));
        }
        copyCut(slot.deviceName, sizeof slot.deviceName, name.c_str());
        copyCut(slot.description, sizeof slot.description, fieldText(adapter, ddDeviceString, ddStringBytes).c_str());
      }
    }
    if (flags & displayAttachedToDesktop) {
      // Keeps the state from before the activation, which is how DetachActivatedDisplays knows
      // what to leave alone.
      slot.attached = true;
    } else {
      slot.attached = false;
      // A detached adapter's monitors answer no state, so its name is not yet in the slot: without it
      // the deactivation after the run names no adapter and leaves this one attached.
      if (!slot.deviceName[0]) copyCut(slot.deviceName, sizeof slot.deviceName, name.c_str());
      const int attached = callDisplayLibrary(name.c_str(), 1);
      if (attached == 0) result = 3;
      if (attached == -4) result = 4;
      if (attached == -2) result = 2;
    }
    ++displayCount;
  }
  platform::closeLibrary(user);
  return result;
}

// A missing library or entry ends the loop at once, as the next slot would meet the same. A failed
// detach is noted as 3 and the remaining slots still get their turn.
int DeactivateSecondaryDisplays() {
  int result = 0;
  for (const DisplayEntry& slot : displayTable) {
    if (slot.primary) continue;
    const int detached = callDisplayLibrary(slot.deviceName, 0);
    if (detached == -2) return 2;
    if (detached == -4) return 4;
    if (detached == 0) result = 3;
  }
  return result;
}

// Undoes the attaching done by ActivateAllDisplays: skipped, primary and previously attached
// adapters stay as they are. It has to run before that function is called again, since a new
// listing would show the activated adapters as attached from the start.
void DetachActivatedDisplays() {
  for (int i = 0; i < displayCount && i < displaySlots; ++i) {
    const DisplayEntry& slot = displayTable[i];
    if (!slot.skip && !slot.primary && !slot.attached && slot.deviceName[0]) callDisplayLibrary(slot.deviceName, 0);
  }
}

// Refills the device table; the count stays 0 when the library or its entry is missing. Secondary
// devices are asked for whether attached to the desktop or not, and the library stays open until
// the callbacks are done.
void EnumerateDirectDrawDevices() {
  ddrawDeviceCount = 0;
  platform::LibraryHandle library = platform::openLibrary(directdraw::libraryName);
  if (!library) return;
  auto enumerate =
      reinterpret_cast<directdraw::EnumerateExFunction>(platform::librarySymbol(library, directdraw::enumerateExEntry));
  if (enumerate)
    enumerate(ddrawDeviceCallback, nullptr,
              directdraw::enumAttachedSecondaryDevices | directdraw::enumDetachedSecondaryDevices);
  platform::closeLibrary(library);
}

int DisplayCount() { return displayCount; }
std::uint32_t DirectDrawDeviceCount() { return ddrawDeviceCount; }
// The index is not checked: it must lie from 0 to displaySlots - 1, and slots from DisplayCount()
// on describe no adapter.
const DisplayEntry& DisplaySlot(int i) { return displayTable[i]; }
const DirectDrawDeviceEntry& DirectDrawDevice(int i) { return ddrawDevices[i]; }
