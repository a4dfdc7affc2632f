/*
 * Draws through GDI device contexts and reads the pixels back, so nearly every expectation is a
 * colour at a coordinate. A Display installs a machine with one adapter and opens a context on it,
 * and its destructor takes both away again, so a test starts from a picture of its own. Within a
 * test the order is create, select, draw, put another object in its place, and then delete,
 * because a selected object refuses deletion. Filled areas leave out their right and bottom edges
 * and lines leave out their end point, and the expected strings depend on both.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/video/display_settings.h"
#include "platform/video/raster/gdi.h"
#include "testsupport.h"

namespace {

using namespace platform::gdi;

// A display at 64 x 48 x 32 (or the depth given), with a stuck pixel at (2, 3) when asked.
struct Display {
  // The machine has to be installed before the context is created, since createDisplayContext() is
  // given no machine of its own. The first mode is the one the tests find current; the second, 32
  // x 16 at 16 bits, is there to be switched to.
  explicit Display(std::uint32_t bits = 32, const std::string& stuck = "") {
    auto video = std::make_shared<platform::MachineVideo>();
    platform::GraphicsAdapter a;
    a.modes = {{64, 48, bits, 60}, {32, 16, 16, 60}};
    a.stuckPixel = stuck;
    video->adapters = {a};
    platform::setMachineVideo(video);
    dc = createDisplayContext();
  }
  // The context goes while its machine is still installed. Members are destroyed after this body,
  // so the write directory outlasts both calls.
  ~Display() {
    deleteContext(dc);
    platform::setMachineVideo(nullptr);
  }
  // Members are initialised before the constructor's body runs, so the write directory is in place
  // by the time the machine is installed.
  testsupport::TempWriteDir dir{"gdiraster"};
  DeviceContext dc = 0;
};

// The pixels of a row as '#' (the colour), '.' (black) or '?' (anything else).
std::string row(DeviceContext dc, int y, int from, int to, Colour colour) {
  // The range is half open: from 0 to 6 gives six characters, for x 0 to 5.
  std::string out;
  for (int x = from; x < to; ++x) {
    const Colour c = getPixel(dc, x, y);
    // The wanted colour is compared before black, so a row asked for black shows '#' and not '.'.
    out += c == colour ? '#' : c == 0 ? '.' : '?';
  }
  return out;
}

TEST(GdiRaster, TheDisplayContextDrawsIntoTheCurrentModeAndReadsWhatTheDisplayShows) {
  Display display(32, "2,3,00ff00");
  ASSERT_NE(display.dc, 0u);
  EXPECT_EQ(getDeviceCaps(display.dc, horzRes), 64);
  EXPECT_EQ(getDeviceCaps(display.dc, vertRes), 48);
  EXPECT_EQ(getDeviceCaps(display.dc, bitsPixel), 32);
  const Object red = createSolidBrush(rgb(255, 0, 0));
  // The right and bottom edges are outside: columns 1 to 4 and rows 1 to 3 turn red.
  ASSERT_TRUE(fillRect(display.dc, Rect{1, 1, 5, 4}, red));
  EXPECT_EQ(row(display.dc, 1, 0, 6, rgb(255, 0, 0)), ".####.");
  // Row 3 is the last filled row. At x 2 the stuck pixel shows its own green over the red, which
  // row() gives as '?'.
  EXPECT_EQ(row(display.dc, 3, 0, 6, rgb(255, 0, 0)), ".#?##.");
  EXPECT_EQ(getPixel(display.dc, 2, 3), rgb(0, 255, 0));
  // Columns run from 0 to 63, so x 64 is the first one off the surface.
  EXPECT_EQ(getPixel(display.dc, 64, 0), invalidColour);
  // A mode change is seen by the same context: a black picture of the new size and depth.
  ASSERT_TRUE(platform::setDisplayMode(0, {32, 16, 16, 60}));
  EXPECT_EQ(getDeviceCaps(display.dc, horzRes), 32);
  EXPECT_EQ(getDeviceCaps(display.dc, bitsPixel), 16);
  EXPECT_EQ(getPixel(display.dc, 1, 1), 0u);
  setPixel(display.dc, 1, 1, rgb(255, 255, 255));
  // Sixteen bits keep five bits of red, six of green and five of blue, and the lost low bits come
  // back as zeros: 0xFF becomes 0xF8, 0xFC and 0xF8.
  EXPECT_EQ(getPixel(display.dc, 1, 1), rgb(0xF8, 0xFC, 0xF8));
  EXPECT_TRUE(deleteObject(red));
  // The display context is still open here, so the count is of objects and does not include it.
  EXPECT_EQ(liveObjects(), 0u);
}

// An area read at once gives each pixel as getPixel does, column by column: the depth's share, a stuck
// pixel's own colour, invalidColour off the surface, on the display and on a memory bitmap.
TEST(GdiRaster, AnAreaReadAtOnceIsEachPixelAsGetPixelReadsIt) {
  Display display(16, "2,3,00ff00");
  const Object brush = createSolidBrush(rgb(200, 100, 50));
  ASSERT_TRUE(fillRect(display.dc, Rect{1, 1, 5, 4}, brush));
  // A lone pixel near the far corner shows up swapped coordinates: (46, 62) would lie below the 48
  // rows.
  setPixel(display.dc, 62, 46, rgb(255, 255, 255));
  const DeviceContext memory = createCompatibleContext(display.dc);
  const Object bitmap = createCompatibleBitmap(display.dc, 64, 48);
  const Object before = selectObject(memory, bitmap);
  ASSERT_TRUE(bitBlt(memory, 0, 0, 64, 48, display.dc, 0, 0, srcCopy));
  for (const DeviceContext dc : {display.dc, memory}) {
    SCOPED_TRACE(dc == display.dc ? "display" : "bitmap");
    // One column too many on the left and right and one row too many at the bottom: x -1 to 64 and
    // y 0 to 48, which makes 66 x 49 = 3234 calls, some of them off the surface.
    const Rect area{-1, 0, 65, 49};
    std::vector<std::pair<int, int>> order;
    std::vector<Colour> read;
    ASSERT_TRUE(getPixels(dc, area, [&](int x, int y, Colour colour) {
      order.emplace_back(x, y);
      read.push_back(colour);
    }));
    ASSERT_EQ(order.size(), 66u * 49u);
    // Differing points are gathered into one string, so a failure lists them all in a single
    // message.
    std::string differ;
    for (std::size_t i = 0; i < order.size(); ++i)
      if (read[i] != getPixel(dc, order[i].first, order[i].second))
        differ += " (" + std::to_string(order[i].first) + "," + std::to_string(order[i].second) + ")";
    EXPECT_EQ(differ, "");
    EXPECT_EQ(order[0], std::make_pair(-1, 0));
    // y moves fastest: the second call goes down the first column, not along the row.
    EXPECT_EQ(order[1], std::make_pair(-1, 1));
    EXPECT_EQ(order.back(), std::make_pair(64, 48));
  }
  // Context 0 is no context, and the read reports that by returning false.
  EXPECT_FALSE(getPixels(0, Rect{0, 0, 1, 1}, [](int, int, Colour) {}));
  // The bitmap has to leave the context first, or deleteObject would return false.
  selectObject(memory, before);
  EXPECT_TRUE(deleteObject(bitmap));
  deleteContext(memory);
  EXPECT_TRUE(deleteObject(brush));
}

TEST(GdiRaster, PensDrawTheirPatternsLeavingOutTheLastPointAndGapsTakeTheBackgroundWhenOpaque) {
  Display display;
  const Colour blue = rgb(0, 0, 255), white = rgb(255, 255, 255);
  struct Case {
    int style, mode;
    // The line inks x 0 to 27, as its end point 28 is left out, so the last two characters are
    // black for each style. A dash is 18 on and 6 off, which leaves 28 - 24 = 4 points of the next
    // dash; a dot is 3 on and 3 off; dash-dot runs 9, 6, 3, 6 and then 4 points of the next 9.
    std::string first30;  // row 0, x 0 to 29, after a line from (0, 0) to (28, 0) over black
  } cases[] = {
      {penSolid, opaque, std::string(28, '#') + ".."},
      {penDash, transparent, std::string(18, '#') + "......" + "####" + ".."},
      {penDot, transparent, "###...###...###...###...###..."},
      {penDashDot, transparent, std::string(9, '#') + "......###......" + "####.."},
      {penNull, opaque, std::string(30, '.')},
  };
  for (const Case& c : cases) {
    // Transparent gaps leave what is already there, so without this the blue of the case before
    // would show through them.
    fillRect(display.dc, Rect{0, 0, 64, 48}, getStockObject(blackBrush));
    const Object pen = createPen(c.style, 1, blue);
    const Object before = selectObject(display.dc, pen);
    setBackgroundMode(display.dc, c.mode);
    moveTo(display.dc, 0, 0);
    ASSERT_TRUE(lineTo(display.dc, 28, 0));
    EXPECT_EQ(row(display.dc, 0, 0, 30, blue), c.first30) << c.style;
    selectObject(display.dc, before);
    EXPECT_TRUE(deleteObject(pen));
  }
  // Opaque: a dash's gap is the background colour.
  fillRect(display.dc, Rect{0, 0, 64, 48}, getStockObject(blackBrush));
  const Object dash = createPen(penDash, 1, blue);
  const Object before = selectObject(display.dc, dash);
  setBackgroundMode(display.dc, opaque);
  moveTo(display.dc, 0, 5);
  lineTo(display.dc, 30, 5);
  EXPECT_EQ(getPixel(display.dc, 17, 5), blue);
  // The pattern starts at the line's first point: x 0 to 17 is the dash, and x 18 the first point
  // of the gap. No background colour was set, so white is the context's initial one.
  EXPECT_EQ(getPixel(display.dc, 18, 5), white);
  // A selected pen is not deleted under the context.
  EXPECT_FALSE(deleteObject(dash));
  selectObject(display.dc, before);
  EXPECT_TRUE(deleteObject(dash));
  // A vertical line and a wide one.
  fillRect(display.dc, Rect{0, 0, 64, 48}, getStockObject(blackBrush));
  selectObject(display.dc, getStockObject(whitePen));
  moveTo(display.dc, 3, 0);
  // The end point is left out downwards too: y 0 to 3 is drawn and y 4 stays black.
  lineTo(display.dc, 3, 4);
  EXPECT_EQ(getPixel(display.dc, 3, 3), white);
  EXPECT_EQ(getPixel(display.dc, 3, 4), 0u);
  const Object wide = createPen(penSolid, 3, blue);
  selectObject(display.dc, wide);
  moveTo(display.dc, 10, 10);
  lineTo(display.dc, 20, 10);
  // A pen of width 3 adds one pixel on every side of the points x 10 to 19 on row 10, so rows 9 to
  // 11 are blue from x 9 to 20.
  EXPECT_EQ(row(display.dc, 9, 8, 22, blue), ".############.");
  EXPECT_EQ(row(display.dc, 11, 8, 22, blue), ".############.");
  // A stock pen takes the wide pen's place, so that the wide one is free to be deleted.
  selectObject(display.dc, getStockObject(blackPen));
  deleteObject(wide);
}

TEST(GdiRaster, RectanglesAndPolygonsAreOutlinedByThePenAndFilledByTheBrush) {
  Display display;
  const Colour green = rgb(0, 255, 0);
  const Object brush = createSolidBrush(green);
  selectObject(display.dc, brush);
  // Right and bottom are outside: the outline runs on columns 2 and 7 and rows 2 and 5, which
  // leaves columns 3 to 6 of rows 3 and 4 to the brush.
  ASSERT_TRUE(rectangle(display.dc, 2, 2, 8, 6));
  // The black pen's edges round the brush's inside.
  EXPECT_EQ(row(display.dc, 2, 0, 10, green), "..........");
  EXPECT_EQ(row(display.dc, 3, 0, 10, green), "...####...");
  EXPECT_EQ(getPixel(display.dc, 8, 3), 0u);
  // A filled square and triangle with no pen: the inside only.
  selectObject(display.dc, getStockObject(nullPen));
  // With no pen the corners at 30 are not filled: x and y both run from 20 to 29, ten pixels each.
  const Point square[] = {{20, 20}, {30, 20}, {30, 30}, {20, 30}};
  ASSERT_TRUE(polygon(display.dc, square, 4));
  EXPECT_EQ(row(display.dc, 25, 18, 32, green), "..##########..");
  EXPECT_EQ(getPixel(display.dc, 25, 19), 0u);
  EXPECT_EQ(getPixel(display.dc, 25, 30), 0u);
  // The slanted side joins (50, 0) and (40, 10), where x - 40 + y is 10. The point (41, 1) gives 2
  // and is inside; (49, 8) gives 17 and is outside.
  const Point triangle[] = {{40, 0}, {50, 0}, {40, 10}};
  ASSERT_TRUE(polygon(display.dc, triangle, 3));
  EXPECT_EQ(getPixel(display.dc, 41, 1), green);
  EXPECT_EQ(getPixel(display.dc, 49, 8), 0u);
  // A single point has no area and is refused.
  EXPECT_FALSE(polygon(display.dc, triangle, 1));
  // Stock objects replace the test's brush and the null pen; the brush could not be deleted while
  // selected.
  selectObject(display.dc, getStockObject(whiteBrush));
  selectObject(display.dc, getStockObject(blackPen));
  EXPECT_TRUE(deleteObject(brush));
}

TEST(GdiRaster, BitBlitsApplyEachRasterOperationToTheTarget) {
  Display display;
  const DeviceContext memory = createCompatibleContext(display.dc);
  const Object bitmap = createCompatibleBitmap(display.dc, 4, 4);
  // The bitmap the context started with is kept, to be put back before the test's own is deleted.
  const Object old = selectObject(memory, bitmap);
  ASSERT_NE(old, 0u);
  const Object source = createSolidBrush(rgb(0x0F, 0xF0, 0x33));
  const Object target = createSolidBrush(rgb(0x55, 0x55, 0x55));
  fillRect(memory, Rect{0, 0, 4, 4}, source);
  struct Case {
    std::uint32_t rop;
    // The operations work bit by bit on each channel. For red, source 0x0F and target 0x55: and
    // gives 0x05, or gives 0x5F, exclusive or gives 0x5A, and the inverted source is 0xF0.
    Colour result;
  } cases[] = {
      {srcCopy, rgb(0x0F, 0xF0, 0x33)},    {srcAnd, rgb(0x05, 0x50, 0x11)},   {srcPaint, rgb(0x5F, 0xF5, 0x77)},
      {srcInvert, rgb(0x5A, 0xA5, 0x66)},  {notSrcCopy, rgb(0xF0, 0x0F, 0xCC)}, {blackness, rgb(0, 0, 0)},
      {whiteness, rgb(0xFF, 0xFF, 0xFF)},
  };
  for (const Case& c : cases) {
    // And, or and exclusive or read the target, so it has to be restored before each case.
    fillRect(display.dc, Rect{0, 0, 64, 48}, target);
    ASSERT_TRUE(bitBlt(display.dc, 10, 10, 4, 4, memory, 0, 0, c.rop)) << std::hex << c.rop;
    // The 4 x 4 block at (10, 10) ends at (13, 13); (14, 13) is the first pixel beyond it and must
    // keep the target's colour.
    EXPECT_EQ(getPixel(display.dc, 13, 13), c.result) << std::hex << c.rop;
    EXPECT_EQ(getPixel(display.dc, 14, 13), rgb(0x55, 0x55, 0x55)) << std::hex << c.rop;
  }
  EXPECT_FALSE(bitBlt(display.dc, 0, 0, 4, 4, memory, 0, 0, 0x123456));
  // Screen to screen, from the target's own corner.
  fillRect(display.dc, Rect{0, 0, 2, 2}, source);
  ASSERT_TRUE(bitBlt(display.dc, 30, 30, 2, 2, display.dc, 0, 0, notSrcCopy));
  EXPECT_EQ(getPixel(display.dc, 31, 31), rgb(0xF0, 0x0F, 0xCC));
  selectObject(memory, old);
  deleteContext(memory);
  deleteObject(bitmap);
  deleteObject(source);
  deleteObject(target);
  EXPECT_EQ(liveObjects(), 0u);
}

TEST(GdiRaster, PicturesConvertTopDownAndComeBackPaddedBottomUp) {
  Display display;
  // A 3 x 2 picture at 24 bits: rows of 9 bytes padded to 12, the bottom row first.
  platform::Bitmap picture;
  picture.width = 3, picture.height = 2, picture.bitsPerPixel = 24;
  // Each pixel is stored blue, green, red. The first 12 bytes are the row y = 1, beginning 1, 2,
  // 3; the next 12 are y = 0, where 0x30, 0x20, 0x10 is rgb(0x10, 0x20, 0x30).
  picture.pixels = {1, 2, 3, 4, 5, 6, 7, 8, 9, 0, 0, 0, 0x30, 0x20, 0x10, 0, 0, 0, 0, 0, 0xFF, 0, 0, 0};
  const Object bitmap = createBitmap(picture);
  ASSERT_NE(bitmap, 0u);
  const DeviceContext memory = createCompatibleContext(display.dc);
  selectObject(memory, bitmap);
  EXPECT_EQ(getPixel(memory, 0, 0), rgb(0x10, 0x20, 0x30));
  EXPECT_EQ(getPixel(memory, 2, 0), rgb(0xFF, 0, 0));
  EXPECT_EQ(getPixel(memory, 1, 1), rgb(6, 5, 4));
  ASSERT_TRUE(bitBlt(display.dc, 0, 0, 3, 2, memory, 0, 0, srcCopy));
  EXPECT_EQ(getPixel(display.dc, 2, 1), rgb(9, 8, 7));
  platform::Bitmap back;
  ASSERT_TRUE(bitmapBits(bitmap, 24, back));
  // The comparison takes in the padding, so the three filler bytes of each row must come back as
  // zeros.
  EXPECT_EQ(back.pixels, picture.pixels);
  ASSERT_TRUE(bitmapBits(bitmap, 32, back));
  // At 32 bits a row is 3 x 4 = 12 bytes and needs no padding. Byte 12 therefore starts the top
  // row, with the blue of (0, 0).
  EXPECT_EQ(back.pixels.size(), 24u);
  EXPECT_EQ(back.pixels[12], 0x30);
  // Two rows of 12 need 24 bytes, so 20 are too few and no bitmap is made.
  picture.pixels.resize(20);
  EXPECT_EQ(createBitmap(picture), 0u);
  // The bitmap is still selected, so the context that holds it goes first.
  deleteContext(memory);
  deleteObject(bitmap);
}

TEST(GdiRaster, TextIsTheFixedFontAtTheFontsScaleOnTheBackgroundAndPaletteIndexesTakeTheRealizedPalette) {
  Display display;
  const Colour green = rgb(0, 255, 0), grey = rgb(0xC0, 0xC0, 0xC0);
  setTextColour(display.dc, green);
  setBackgroundColour(display.dc, grey);
  ASSERT_TRUE(textOut(display.dc, 0, 0, "1"));
  // The digit's foot: "###" in glyph columns 1 to 3, row 6, on the grey cell.
  EXPECT_EQ(row(display.dc, 12, 0, 12, green), "??######????");
  EXPECT_EQ(getPixel(display.dc, 0, 15), grey);
  TextMetrics m;
  ASSERT_TRUE(getTextMetrics(display.dc, m));
  EXPECT_EQ(m.height, 16);
  EXPECT_EQ(m.averageCharWidth, 12);
  FontSpec spec;
  // A height of -8 gives scale 1, so the digit's foot is at y 20 + 6 and x 21 to 23, and the cell
  // is 6 wide. The background is transparent, so the rest stays black.
  spec.height = -8;
  const Object font = createFont(spec);
  const Object before = selectObject(display.dc, font);
  setBackgroundMode(display.dc, transparent);
  ASSERT_TRUE(textOut(display.dc, 20, 20, "1\n"));
  EXPECT_EQ(row(display.dc, 26, 20, 26, green), ".###..");
  getTextMetrics(display.dc, m);
  EXPECT_EQ(m.averageCharWidth, 6);
  selectObject(display.dc, before);
  deleteObject(font);

  std::vector<PaletteEntry> entries(3);
  entries[2] = PaletteEntry{10, 20, 30, 0};
  const Object palette = createPalette(entries);
  // The palette is realized through a second context, yet the index is resolved when drawing on
  // the first: the realized palette belongs to the display, not to one context.
  const DeviceContext window = createDisplayContext();
  selectPalette(window, palette, false);
  EXPECT_EQ(realizePalette(window), 3);
  const Object indexed = createSolidBrush(paletteIndex(2));
  fillRect(display.dc, Rect{40, 40, 42, 42}, indexed);
  EXPECT_EQ(getPixel(display.dc, 41, 41), rgb(10, 20, 30));
  // The palette is taken out of the context before either of them is deleted.
  selectPalette(window, 0, false);
  deleteContext(window);
  deleteObject(indexed);
  deleteObject(palette);
}

}  // namespace
