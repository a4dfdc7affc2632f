// The shared toolkit of the on-screen tests: the DirectDraw context of a test, its full-screen window
// with the message loop, the screen checksum and its comparison with the calibration store, the
// operator's number prompts and key checks, and the capture of the test screen into a BMP file.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/multimedia/screen.h"
#include "platform/video/raster/gdi.h"
#include "tc/video/directdraw/calibrationstore.h"
#include "tc/video/directdraw/ddrawlibrary.h"

class DXBase {
 public:
  DXBase();
  virtual ~DXBase();
  DXBase(const DXBase&) = delete;
  DXBase& operator=(const DXBase&) = delete;

  bool IsModeSupported(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel) const;
  DDrawState* GetDDrawState() { return ddrawState.get(); }
  DDrawLibrary* GetDDrawLibrary() { return ddrawLibrary.get(); }
  int GetModeCount() const { return modeCount; }
  // Runs the test window in the mode: returns after its message loop ends, the state's result telling
  // whether DirectDraw took the window and mode (0).
  DDrawState* InitDDWindow(DDrawState* state, const char* className, platform::WindowProcedure windowProc,
                           std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel);
  DDrawState* InitDDWindowAfterModeSwitch(DDrawState* state, const char* className,
                                          platform::WindowProcedure windowProc, std::uint32_t width,
                                          std::uint32_t height, std::uint32_t bitsPerPixel);
  void RunSupportedDDWindow(const char* className, platform::WindowProcedure windowProc, std::uint32_t width,
                            std::uint32_t height, std::uint32_t bitsPerPixel);
  void RunSupportedDDWindowAfterModeSwitch(const char* className, platform::WindowProcedure windowProc,
                                           std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel);
  bool CompareChecksum(std::uint32_t testId, std::uint32_t checksum, bool calibrate);
  std::uint32_t GetExpectedChecksum() const { return expectedChecksum; }

 private:
  DDrawState* runWindow(DDrawState* state, const char* className, platform::WindowProcedure windowProc,
                        std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel);
  std::unique_ptr<DDrawLibrary> ddrawLibrary;
  std::unique_ptr<DDrawState> ddrawState;
  int modeCount = 0;
  std::uint32_t expectedChecksum = 0;
};

// The current display's bits per pixel, width and height, read from a "Display" context.
struct DisplayNow {
  int bits = 0, width = 0, height = 0;
};
DisplayNow displayNow();

// The test identifiers of the calibration store.
inline constexpr std::uint32_t bltTestId = 0x20, lineTestId = 0x44, paletteTestId = 0x1000, modeTestId = 0x4003;

// The controller keys: the first VGA-class function on the bus, and the tested device's published
// identity (the second word: subsystem high, subsystem vendor low); the three marked boards OR 0F000h.
std::uint32_t FindDisplayControllerId();
std::uint32_t ControllerIdFromDeviceIdentity(std::uint32_t identity, std::uint32_t subsystemIdentity);
// The sum of the display's pixels (blue x 65536 + green x 256 + red) inside its outer tenth.
std::uint32_t ComputeScreenChecksum();
// As CompareChecksum with the tested device's key. Without a stored record the expected checksum is 0,
// so an uncalibrated system fails.
bool CompareScreenChecksum(std::uint32_t testId, std::uint32_t checksum, bool calibrate, std::uint32_t* expectedOut);
// False when the display refused the mode.
bool ChangeDesktopMode(std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel);
// The desktop mode a run keeps in the write directory while it has the display in its own modes: a host
// killed meanwhile leaves it, and the next run that holds the display puts it back and drops the file
// (a put-back the display refuses leaves it). True when there was one to put back.
bool PutBackKeptDesktopMode();
// The mode kept there; false for none or a damaged one.
bool ReadKeptDesktopMode(int& width, int& height, int& bits);
int RandomDigit();

// Prompts: kind 32 the number prompt, 64 the polygon prompt.
void DrawPromptText(platform::gdi::DeviceContext dc, int kind);
void DrawNumber(platform::gdi::DeviceContext dc, int number);
void BltInteractiveResponse(platform::gdi::DeviceContext dc, const int numbers[3]);
// The position of the prompt text (kind 32 or 64) or of the number (kind 0) on a desktop of that size.
platform::gdi::Point PromptPosition(int width, int height, int kind);
// The three numbers' positions.
void ResponsePositions(int width, platform::gdi::Point out[3]);

// The key checks of a window: the verdict (1 passed), the window destroyed once it is final. Each
// window starts them afresh (ResetKeyChecks, called as a window opens): its first invalid key is
// tolerated, its second fails.
bool CheckNumberKey(std::uintptr_t key, platform::WindowHandle window, int number);
bool GetInteractiveResponse(std::uintptr_t key, platform::WindowHandle window, const int numbers[3]);
void ResetKeyChecks();
bool KeyVerdict();

// The window's picture as "<test><w>x<h>x<bits>.bmp" in the write directory, at the mode's depth: 0, or
// 1 when it cannot be written.
int CaptureScreen(platform::WindowHandle window, int bitsPerPixel, int width, int height, const char* testName);
// A 4- or 8-bit depth is kept, with its colour table; any other is written at 24 bits. 0, 1 when the
// file cannot be written, 2 when the bitmap has no bits.
int SaveBitmapFile(const std::string& fileName, platform::gdi::Object bitmap, int bitsPerPixel = 24);
// The BMP file of a picture at 24 bits per pixel, or at 4 or 8 with its colour table (rows bottom-up,
// padded to 4 bytes).
std::string BitmapFileBytes(const platform::Bitmap& picture);
void LogCaptureFailure();

// The displays: attaching every adapter to the desktop through the vendor's display library (0, 1 the
// user-interface library missing, 2 the display library missing, 3 an attach failed, 4 its entry point
// missing), detaching the secondary ones again, and the DirectDraw devices' table.
struct DisplayEntry {
  char description[256] = {};
  char deviceName[256] = {};
  bool attached = false, primary = false, skip = true;
  int current[3] = {}, registry[3] = {};
};
struct DirectDrawDeviceEntry {
  directdraw::Guid guid = {};
  char description[256] = {};
  char driverName[64] = {};
};
inline constexpr int displaySlots = 16;
int ActivateAllDisplays();
int DeactivateSecondaryDisplays();
// Detaches again only the adapters the last activation attached: a run that ends in an error leaves the
// desktop as it found it.
void DetachActivatedDisplays();
void EnumerateDirectDrawDevices();
int DisplayCount();
std::uint32_t DirectDrawDeviceCount();
const DisplayEntry& DisplaySlot(int i);
const DirectDrawDeviceEntry& DirectDrawDevice(int i);
