// Device contexts and GDI drawing as the system's window code calls them: the "Display" context and a
// window's over the primary display's frame buffer (platform/video/frame_buffer.h), memory contexts over
// bitmaps, pens, brushes, fonts, palettes, lines, rectangles, polygons, text and bit-block transfers
// with their raster operations. Colours are the system's colour references, 0x00BBGGRR, or a palette
// index (0x01000000 | index). Rendered (video/raster/gdi_raster.cpp) with pixman for fills, copies,
// format conversion and aliased polygons; the bitwise raster operations, the styled pens and the one
// fixed bitmap font are our own. Built into a library of its own, linked only by the components that
// draw and their tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/multimedia/screen.h"

namespace platform::gdi {

using Colour = std::uint32_t;
using DeviceContext = std::uintptr_t;  // 0: none
using Object = std::uintptr_t;         // 0: none
inline constexpr Colour invalidColour = 0xFFFFFFFFu;
constexpr Colour rgb(unsigned r, unsigned g, unsigned b) { return (r & 0xFF) | (g & 0xFF) << 8 | (b & 0xFF) << 16; }
constexpr Colour paletteIndex(unsigned index) { return 0x01000000u | (index & 0xFFFF); }

struct Point {
  int x = 0;
  int y = 0;
};
struct Rect {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// GetDeviceCaps indexes.
enum Capability { horzSize = 4, vertSize = 6, horzRes = 8, vertRes = 10, bitsPixel = 12, logPixelsX = 88, logPixelsY = 90 };
int getDeviceCaps(DeviceContext dc, int index);

// "Display": the whole primary display; 0 without a simulated display.
DeviceContext createDisplayContext();
// A window's context (its client area is the screen from the window's corner); released by deleteContext.
DeviceContext getWindowContext(WindowHandle window);
// The paint context of a window and its client rectangle.
DeviceContext beginPaint(WindowHandle window, Rect* client = nullptr);
void endPaint(WindowHandle window, DeviceContext dc);
// A memory context of the other's depth, with a 1 x 1 black bitmap until one is selected.
DeviceContext createCompatibleContext(DeviceContext dc);
bool deleteContext(DeviceContext dc);
int saveContext(DeviceContext dc);
bool restoreContext(DeviceContext dc, int saved);  // -1: the last saved
// Logical and device coordinates are the same here (the text mapping mode).
bool deviceToLogical(DeviceContext dc, Point* points, int count);

// Objects. Pen styles; stock objects.
enum PenStyle { penSolid = 0, penDash = 1, penDot = 2, penDashDot = 3, penNull = 5 };
enum StockObject { whiteBrush = 0, blackBrush = 4, nullBrush = 5, whitePen = 6, blackPen = 7, nullPen = 8, systemFont = 13 };
Object getStockObject(int which);
Object createPen(int style, int width, Colour colour);
Object createSolidBrush(Colour colour);
// A bitmap of the given size, black; compatible with the context's depth.
Object createCompatibleBitmap(DeviceContext dc, int width, int height);
// A bitmap holding the picture (a module's resource, platform/multimedia/screen.h).
Object createBitmap(const Bitmap& picture);
struct FontSpec {
  int height = 0;  // negative: the character height in pixels; positive: the cell height
  int width = 0;
  int weight = 0;
  bool italic = false, underline = false, strikeOut = false;
  std::string face;
};
Object createFont(const FontSpec& spec);
struct PaletteEntry {
  std::uint8_t red = 0, green = 0, blue = 0, flags = 0;
};
Object createPalette(const std::vector<PaletteEntry>& entries);
// The object selected before (0 for none or a failure).
Object selectObject(DeviceContext dc, Object object);
bool deleteObject(Object object);
Object selectPalette(DeviceContext dc, Object palette, bool background);
// Puts the context's palette into the display's: palette indexes resolve through it from now on.
int realizePalette(DeviceContext dc);
// The number of live objects (leak checks in tests).
std::size_t liveObjects();

// State.
Colour setBackgroundColour(DeviceContext dc, Colour colour);
Colour setTextColour(DeviceContext dc, Colour colour);
enum BackgroundMode { transparent = 1, opaque = 2 };
int setBackgroundMode(DeviceContext dc, int mode);

// Pixels and drawing. Lines leave out their last point; rectangles cover left to right - 1 and top to
// bottom - 1, outlined with the pen and filled with the brush.
Colour getPixel(DeviceContext dc, int x, int y);
// Every pixel of the area, column by column, as getPixel gives it (invalidColour outside the surface),
// read under one look at the surface, which stays held meanwhile: `each` must not call the drawing layer.
// False when the context has none.
bool getPixels(DeviceContext dc, const Rect& area, const std::function<void(int x, int y, Colour colour)>& each);
Colour setPixel(DeviceContext dc, int x, int y, Colour colour);
bool moveTo(DeviceContext dc, int x, int y, Point* before = nullptr);
bool lineTo(DeviceContext dc, int x, int y);
bool rectangle(DeviceContext dc, int left, int top, int right, int bottom);
bool fillRect(DeviceContext dc, const Rect& rect, Object brush);
bool polygon(DeviceContext dc, const Point* points, int count);

struct TextMetrics {
  int height = 0, ascent = 0, descent = 0, internalLeading = 0, externalLeading = 0, averageCharWidth = 0,
      maxCharWidth = 0, weight = 0;
};
bool getTextMetrics(DeviceContext dc, TextMetrics& metrics);
bool textOut(DeviceContext dc, int x, int y, const std::string& text);

// Raster operations of bitBlt.
inline constexpr std::uint32_t srcCopy = 0xCC0020, srcPaint = 0xEE0086, srcAnd = 0x8800C6, srcInvert = 0x660046,
                               notSrcCopy = 0x330008, blackness = 0x42, whiteness = 0xFF0062;
bool bitBlt(DeviceContext target, int x, int y, int width, int height, DeviceContext source, int sourceX, int sourceY,
            std::uint32_t rop);

// A bitmap's picture as GetDIBits gives it: rows bottom-up, each padded to 4 bytes, at 24 bits per
// pixel (blue, green, red), or 32 (blue, green, red, 0), or 4 or 8 as indexes into the colour table of
// the display at that depth (frame_buffer.h), each pixel its nearest entry.
bool bitmapBits(Object bitmap, int bitsPerPixel, Bitmap& picture);
// The bitmap's size and depth.
bool bitmapInfo(Object bitmap, int& width, int& height, int& bitsPerPixel);

}  // namespace platform::gdi
