// GDI drawing over the frame buffer and memory bitmaps. Every surface is 0x00RRGGBB words, so pixman
// takes them as x8r8g8b8 images for fills, copies, the conversion of 24-bit pictures and the aliased
// fill of polygons; what pixman has no operation for (the bitwise raster operations, styled pens, the
// bitmap font) is done here pixel by pixel. A display context takes the frame buffer afresh for each
// call, so it always draws into the display's current mode.
#include "platform/video/raster/gdi.h"

#include <dlfcn.h>
#include <pixman.h>

#include <algorithm>
#include <functional>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>

#include "platform/video/frame_buffer.h"
#include "platform/video/raster/bitmap_font.h"

// pixman builds its implementations once per process and keeps them in its own globals. The component
// that draws is unloaded after each command; pixman is held loaded for the process, so those stay theirs
// and are not left behind with nothing pointing at them.
namespace {
// The initialiser runs when this component is loaded. The handle is never closed, and
// RTLD_NODELETE keeps the library mapped even if other references to it go. A failed dlopen only
// leaves the flag false; nothing here reads it.
[[maybe_unused]] const bool pixmanPinned = ::dlopen("libpixman-1.so.0", RTLD_NOW | RTLD_NODELETE) != nullptr;
}  // namespace

namespace platform::gdi {
namespace {

// One tag for everything that lives in the object table. Functions taking a handle check it,
// because a pen and a bitmap handle look alike and only the tag tells which fields of GdiObject
// count.
enum class Kind { pen, brush, bitmap, font, palette };

// One record serves all kinds, and each kind uses only its own fields. The pixels of a bitmap are
// stored top row first, bitmapWidth words to the row with no padding, so the index is row *
// bitmapWidth + column.
struct GdiObject {
  Kind kind = Kind::pen;
  // Set for objects made by stockObject. They are shared between contexts, so deleteObject refuses
  // them and liveObjects leaves them out.
  bool stock = false;
  int style = penSolid;  // pens; brushes: 0 solid, 1 null
  int width = 1;
  Colour colour = 0;
  int bitmapWidth = 0, bitmapHeight = 0;
  std::vector<std::uint32_t> pixels;
  FontSpec font;
  std::vector<PaletteEntry> palette;
};

// What saveContext pushes and restoreContext puts back. It holds handles, not copies of the
// objects, and leaves out the origin and the kind of context, which stay as they were created.
struct SavedState {
  Object pen, brush, font, bitmap, palette;
  Colour background, text;
  int mode;
  Point position;
};

// Drawing state behind one handle. Coordinates given by callers are relative to the origin, which
// is added just before drawing; position is kept without it.
struct Context {
  // True draws to the frame buffer and ignores the bitmap field; false draws to the selected
  // bitmap.
  bool display = true;
  int originX = 0, originY = 0;
  Object pen = 0, brush = 0, font = 0, bitmap = 0, palette = 0;
  Colour background = rgb(255, 255, 255);
  Colour text = rgb(0, 0, 0);
  int mode = opaque;
  Point position;
  Object ownBitmap = 0;  // a memory context's first bitmap, freed with it
  std::vector<SavedState> saved;
};

// All shared state. The helpers below read and change it without locking, so a caller must already
// hold the mutex. It is recursive, so a thread that holds it, as the callback of getPixels does,
// can lock it again.
struct Registry {
  std::recursive_mutex mutex;
  // Drawing code keeps pointers and references to entries while stockObject may add more. That
  // works because inserting into a std::map does not move its existing nodes; a vector or a
  // rehashing container with inline values would break it.
  std::map<Object, GdiObject> objects;
  std::map<DeviceContext, Context> contexts;
  // Handles count up from here, so 0 is free to mean "no object" or failure, and a deleted handle
  // is not given to the next object.
  Object nextObject = 0x1000;
  DeviceContext nextContext = 0x100;
  std::map<int, Object> stock;
  // Filled by realizePalette, and used by pixelOf for contexts that have no palette of their own.
  std::vector<PaletteEntry> realized;  // the display's palette
};

// Built on first use, so it does not depend on the order in which static objects of different
// source files are initialised.
Registry& registry() {
  static Registry r;
  return r;
}

Object addObject(GdiObject object) {
  Registry& r = registry();
  const Object handle = r.nextObject++;
  r.objects.emplace(handle, std::move(object));
  return handle;
}

GdiObject* objectOf(Object handle) {
  auto it = registry().objects.find(handle);
  return it == registry().objects.end() ? nullptr : &it->second;
}

Context* contextOf(DeviceContext dc) {
  auto it = registry().contexts.find(dc);
  return it == registry().contexts.end() ? nullptr : &it->second;
}

// Makes the object on first request and remembers its handle, so asking for the same one again
// gives the same handle. An unknown number yields 0 and adds nothing.
Object stockObject(int which) {
  Registry& r = registry();
  auto it = r.stock.find(which);
  if (it != r.stock.end()) return it->second;
  GdiObject o;
  o.stock = true;
  switch (which) {
    case whiteBrush: o.kind = Kind::brush, o.colour = rgb(255, 255, 255); break;
    case blackBrush: o.kind = Kind::brush, o.colour = 0; break;
    case nullBrush: o.kind = Kind::brush, o.style = 1; break;
    case whitePen: o.kind = Kind::pen, o.colour = rgb(255, 255, 255); break;
    case blackPen: o.kind = Kind::pen, o.colour = 0; break;
    case nullPen: o.kind = Kind::pen, o.style = penNull; break;
    case systemFont: o.kind = Kind::font, o.font.height = 16, o.font.face = "System"; break;
    default: return 0;
  }
  const Object handle = addObject(std::move(o));
  r.stock[which] = handle;
  return handle;
}

// A surface to draw on: the frame buffer (held for the call) or a bitmap's pixels.
struct Surface {
  // Keeps the frame buffer held for as long as the Surface lives. The pixels pointer below points
  // into that buffer, so it must not be used after the Surface is gone.
  FrameBufferAccess access;
  std::uint32_t* pixels = nullptr;
  int width = 0, height = 0;
  int bits = 32;
  int originX = 0, originY = 0;
  // Null for a bitmap. It also decides how pixels are read back: through the display's own read,
  // or straight from memory.
  const FrameBuffer* display = nullptr;
  bool valid() const { return pixels != nullptr; }
  bool inside(int x, int y) const { return x >= 0 && y >= 0 && x < width && y < height; }
  // Does no bounds check; callers test inside() first. The product is taken in size_t, so a large
  // surface does not overflow int.
  std::uint32_t& at(int x, int y) { return pixels[static_cast<std::size_t>(y) * width + x]; }
  // What the pixel shows (a display keeps only its depth's share; a stuck pixel its own colour).
  std::uint32_t shown(int x, int y) const {
    if (display) return display->read(static_cast<std::uint32_t>(x), static_cast<std::uint32_t>(y));
    return pixels[static_cast<std::size_t>(y) * width + x] & 0xFFFFFF;
  }
};

// Finds where a context draws. An invalid Surface, with null pixels, comes back when there is no
// frame buffer, or when the bitmap handle is unknown, of another kind or empty; callers test
// valid() before drawing. For a bitmap the pointer goes into the object's own vector, so the
// registry lock must be held while it is used.
Surface surfaceOf(const Context& c) {
  Surface s;
  if (c.display) {
    s.access = primaryFrameBuffer();
    if (!s.access.buffer) return s;
    s.display = s.access.buffer;
    s.pixels = s.access.buffer->pixels.data();
    s.width = static_cast<int>(s.access.buffer->mode.width);
    s.height = static_cast<int>(s.access.buffer->mode.height);
    s.bits = static_cast<int>(s.access.buffer->mode.bits);
    s.originX = c.originX, s.originY = c.originY;
    return s;
  }
  GdiObject* b = objectOf(c.bitmap);
  if (!b || b->kind != Kind::bitmap || b->pixels.empty()) return s;
  s.pixels = b->pixels.data();
  s.width = b->bitmapWidth, s.height = b->bitmapHeight;
  return s;
}

// Colour references keep red in the low byte, pixels keep it in the third. Pure red 0x0000FF
// becomes 0xFF0000. The swap is its own inverse, so pixelAt uses it to turn pixels back into
// colours; the top byte is dropped.
std::uint32_t swapped(Colour c) { return (c & 0xFF) << 16 | (c & 0xFF00) | (c >> 16 & 0xFF); }

// A colour reference as a pixel: a palette index through the context's palette, else the display's.
std::uint32_t pixelOf(const Context& c, Colour colour) {
  // A top byte of 1 marks a palette index, held in the low 16 bits: 0x01000003 means entry 3. An
  // index past the end of the palette gives black. Other top bytes are ignored and the rest is
  // taken as a plain colour.
  if ((colour >> 24) == 1) {
    const unsigned index = colour & 0xFFFF;
    const GdiObject* p = objectOf(c.palette);
    const std::vector<PaletteEntry>& entries = p && p->kind == Kind::palette ? p->palette : registry().realized;
    if (index >= entries.size()) return 0;
    const PaletteEntry& e = entries[index];
    return static_cast<std::uint32_t>(e.red) << 16 | static_cast<std::uint32_t>(e.green) << 8 | e.blue;
  }
  return swapped(colour & 0xFFFFFF);
}

// Lends a surface's memory to pixman for one operation. The pixels are not copied, so drawing on
// the image changes the surface, and the surface must outlive this object.
struct PixmanImage {
  pixman_image_t* image = nullptr;
  PixmanImage(Surface& s) {
    image = pixman_image_create_bits(PIXMAN_x8r8g8b8, s.width, s.height, s.pixels, s.width * 4);
  }
  ~PixmanImage() {
    if (image) pixman_image_unref(image);
  }
  // A copy would drop the same pixman reference twice.
  PixmanImage(const PixmanImage&) = delete;
  PixmanImage& operator=(const PixmanImage&) = delete;
};

// pixman wants 16 bits per channel. Multiplying by 0x101 repeats the byte, so 0x80 becomes 0x8080
// and 0xFF becomes 0xFFFF, and the full range is reached. Alpha is full, which polygon needs for
// its OVER operation.
pixman_color_t pixmanColour(std::uint32_t pixel) {
  auto wide = [](std::uint32_t v) { return static_cast<std::uint16_t>((v & 0xFF) * 0x101); };
  return pixman_color_t{wide(pixel >> 16), wide(pixel >> 8), wide(pixel), 0xFFFF};
}

// Fills the surface's rectangle (device coordinates, right and bottom excluded), clipped.
void fill(Surface& s, int left, int top, int right, int bottom, std::uint32_t pixel) {
  // Clipping comes first, so the box handed to pixman lies within the surface. On a surface 8
  // wide, left -5 and right 10 become 0 and 8. A rectangle that is empty, inverted or wholly
  // outside ends up with left >= right or top >= bottom and draws nothing.
  left = std::max(left, 0), top = std::max(top, 0);
  right = std::min(right, s.width), bottom = std::min(bottom, s.height);
  if (left >= right || top >= bottom) return;
  PixmanImage image(s);
  const pixman_color_t colour = pixmanColour(pixel);
  const pixman_box32_t box{left, top, right, bottom};
  pixman_image_fill_boxes(PIXMAN_OP_SRC, image.image, &colour, 1, &box);
}

// Points outside the surface are dropped silently, which lets line() walk over the edges without
// clipping its ends.
void put(Surface& s, int x, int y, std::uint32_t pixel) {
  if (s.inside(x, y)) s.at(x, y) = pixel;
}

// Pen patterns: on and off lengths, the first on.
const std::vector<int>& penPattern(int style) {
  // Lengths are in steps of the line, not in units of pen width. Each list has an even number of
  // entries except solid, so after wrapping round an even index still means "on".
  static const std::vector<int> solid{1}, dash{18, 6}, dot{3, 3}, dashDot{9, 6, 3, 6};
  switch (style) {
    case penDash: return dash;
    case penDot: return dot;
    case penDashDot: return dashDot;
    default: return solid;
  }
}

// A line from (x0, y0) to (x1, y1), the last point left out, in device coordinates of the surface.
void line(Surface& s, const Context& c, const GdiObject& pen, int x0, int y0, int x1, int y1) {
  // The null pen is handled here, so callers such as lineTo and polygon need no test of their own.
  if (pen.style == penNull) return;
  const std::uint32_t on = pixelOf(c, pen.colour), off = pixelOf(c, c.background);
  const std::vector<int>& pattern = penPattern(pen.style);
  const bool styled = pattern.size() > 1;
  // Dashed and dotted pens draw one pixel wide whatever width they were created with.
  const int w = styled ? 1 : std::max(1, pen.width);
  int dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
  const int sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
  // Bresenham's walk, with dy held negative so that one error term serves all directions. From
  // (0,0) to (4,2), dx is 4, dy is -2 and error starts at 2; the points drawn are (0,0), (1,1),
  // (2,1) and (3,2), and the loop stops on reaching (4,2). A line whose ends are equal draws
  // nothing.
  int error = dx + dy;
  std::size_t segment = 0;
  int left = pattern[0];
  for (int x = x0, y = y0; !(x == x1 && y == y1);) {
    const bool drawn = !styled || segment % 2 == 0;
    // Gaps of a styled pen are painted in the background colour in opaque mode and left untouched
    // in transparent mode.
    if (drawn || c.mode == opaque) {
      const std::uint32_t pixel = drawn ? on : off;
      if (w == 1)
        put(s, x, y, pixel);
      else
        fill(s, x - w / 2, y - w / 2, x - w / 2 + w, y - w / 2 + w, pixel);
    }
    // The pattern starts again with each call, so every side of a rectangle or polygon begins with
    // its first dash.
    if (styled && --left == 0) {
      segment = (segment + 1) % pattern.size();
      left = pattern[segment];
    }
    // Both tests use the error from before the step, so e2 has to be computed once ahead of them.
    // When both hold, the step is diagonal.
    const int e2 = 2 * error;
    if (e2 >= dy) error += dy, x += sx;
    if (e2 <= dx) error += dx, y += sy;
  }
}

// Falls back to the stock object when the handle is no longer in the table. The reference stays
// good until that object is erased, so it must be used under the registry lock.
const GdiObject& selected(Object handle, int stock) {
  const GdiObject* o = objectOf(handle);
  return o ? *o : *objectOf(stockObject(stock));
}

// The font's whole-number scales of the 6 x 8 cell.
void fontScale(const FontSpec& f, int& sx, int& sy) {
  // The sign of the height is ignored. Height 16 gives a vertical scale of 2, height 11 gives 1
  // (11 / 8 = 1.375), and anything smaller still gives 1. A width of 0 or less takes the vertical
  // scale, so the cell keeps its proportions; width 10 gives 2 (10 / 6 = 1.67).
  const int h = std::abs(f.height);
  sy = std::max(1, static_cast<int>(std::lround(h / static_cast<double>(cellRows))));
  sx = f.width > 0 ? std::max(1, static_cast<int>(std::lround(f.width / static_cast<double>(cellColumns)))) : sy;
}

// Registers a context whose origin, bitmap and display flag the caller has already set, and
// overwrites its pen, brush and font with the stock ones. The returned pointer stays valid until
// the context is deleted.
Context* beginContext(Context context) {
  Registry& r = registry();
  const DeviceContext dc = r.nextContext++;
  context.pen = stockObject(blackPen);
  context.brush = stockObject(whiteBrush);
  context.font = stockObject(systemFont);
  r.contexts[dc] = std::move(context);
  return &r.contexts[dc];
}

// Finds the handle by comparing addresses, so it needs the pointer to the stored context, as
// beginContext returns it, and not a copy.
DeviceContext handleOf(const Context* c) {
  for (auto& [handle, context] : registry().contexts)
    if (&context == c) return handle;
  return 0;
}

}  // namespace

// An unknown context or index gives 0, and so does a display context while there is no frame
// buffer.
int getDeviceCaps(DeviceContext dc, int index) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  if (!c) return 0;
  Surface s = surfaceOf(*c);
  if (!s.valid() && c->display) return 0;
  // For a memory context these are only the fallback, the size of its bitmap, used when there is
  // no display to ask.
  int width = s.width, height = s.height, bits = s.valid() ? s.bits : 32;
  if (!c->display) {
    // A memory context has the display's depth and size.
    FrameBufferAccess fb = primaryFrameBuffer();
    if (fb.buffer) {
      width = static_cast<int>(fb.buffer->mode.width), height = static_cast<int>(fb.buffer->mode.height);
      bits = static_cast<int>(fb.buffer->mode.bits);
    }
  }
  switch (index) {
    case horzRes: return width;
    case vertRes: return height;
    case bitsPixel: return bits;
    case logPixelsX:
    case logPixelsY: return 96;
    // A screen of 96 pixels per inch, in millimetres.
    case horzSize: return static_cast<int>(std::lround(width * 25.4 / 96));
    case vertSize: return static_cast<int>(std::lround(height * 25.4 / 96));
    default: return 0;
  }
}

DeviceContext createDisplayContext() {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  // Only tests that a display exists. The access is a temporary, released at the end of the
  // condition, so the new context does not hold the frame buffer.
  if (!primaryFrameBuffer().buffer) return 0;
  return handleOf(beginContext(Context{}));
}

DeviceContext getWindowContext(WindowHandle window) {
  int x = 0, y = 0, w = 0, h = 0;
  if (!windowPlace(window, x, y, w, h)) return 0;
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  if (!primaryFrameBuffer().buffer) return 0;
  Context c;
  // The window's place is read once, here. A context kept while its window moves goes on drawing
  // at the old place. Nothing clips to the window's size either; only the edges of the display
  // limit drawing.
  c.originX = x, c.originY = y;
  return handleOf(beginContext(std::move(c)));
}

DeviceContext beginPaint(WindowHandle window, Rect* client) {
  int x = 0, y = 0, w = 0, h = 0;
  if (!windowPlace(window, x, y, w, h)) return 0;
  // The client rectangle starts at 0,0 because the context's origin already carries the window's
  // position.
  if (client) *client = Rect{0, 0, w, h};
  return getWindowContext(window);
}

// The handle from beginPaint is dead after this call.
void endPaint(WindowHandle, DeviceContext dc) { deleteContext(dc); }

// A new memory context needs some surface to be valid, so it starts with a bitmap of one black
// pixel. Callers select a larger one before drawing. The context passed in is not looked at.
DeviceContext createCompatibleContext(DeviceContext) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  GdiObject b;
  b.kind = Kind::bitmap;
  b.bitmapWidth = b.bitmapHeight = 1;
  b.pixels.assign(1, 0);
  Context c;
  c.display = false;
  c.bitmap = c.ownBitmap = addObject(std::move(b));
  return handleOf(beginContext(std::move(c)));
}

bool deleteContext(DeviceContext dc) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  if (!c) return false;
  // The first bitmap goes even if another has been selected since. A bitmap the caller created and
  // selected is left alone and stays the caller's to delete.
  if (c->ownBitmap) registry().objects.erase(c->ownBitmap);
  registry().contexts.erase(dc);
  return true;
}

// Returns the depth after the push, so the first save gives 1. That number can later be passed to
// restoreContext.
int saveContext(DeviceContext dc) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  if (!c) return 0;
  c->saved.push_back({c->pen, c->brush, c->font, c->bitmap, c->palette, c->background, c->text, c->mode, c->position});
  return static_cast<int>(c->saved.size());
}

bool restoreContext(DeviceContext dc, int saved) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  if (!c || c->saved.empty()) return false;
  // A negative number means the latest save, whatever its value; a positive one names a level.
  // With three saves, restoring 2 takes saved[1] and shrinks the list to one entry, so level 3 is
  // dropped as well.
  const std::size_t level = saved < 0 ? c->saved.size() : static_cast<std::size_t>(saved);
  if (level == 0 || level > c->saved.size()) return false;
  // Copied out, because the resize on the next line destroys the entry.
  const SavedState s = c->saved[level - 1];
  c->saved.resize(level - 1);
  c->pen = s.pen, c->brush = s.brush, c->font = s.font, c->bitmap = s.bitmap, c->palette = s.palette;
  c->background = s.background, c->text = s.text, c->mode = s.mode, c->position = s.position;
  return true;
}

// Contexts have no scaling or mapping mode, so the points are already right and are left as they
// are; only the handle and the count are checked.
bool deviceToLogical(DeviceContext dc, Point*, int count) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  return contextOf(dc) && count >= 0;
}

Object getStockObject(int which) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  return stockObject(which);
}

Object createPen(int style, int width, Colour colour) {
  // Unknown styles are refused here, since penPattern would otherwise draw them as solid.
  if (style != penSolid && style != penDash && style != penDot && style != penDashDot && style != penNull) return 0;
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  GdiObject o;
  // Width 0 is stored as 1.
  o.kind = Kind::pen, o.style = style, o.width = std::max(1, width), o.colour = colour;
  return addObject(std::move(o));
}

Object createSolidBrush(Colour colour) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  GdiObject o;
  o.kind = Kind::brush, o.colour = colour;
  return addObject(std::move(o));
}

Object createCompatibleBitmap(DeviceContext, int width, int height) {
  // With both sides limited to 16384 the pixel count is at most 2^28, which still fits an int, and
  // the memory is at most 1 GiB.
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return 0;
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  GdiObject o;
  o.kind = Kind::bitmap, o.bitmapWidth = width, o.bitmapHeight = height;
  o.pixels.assign(static_cast<std::size_t>(width) * height, 0);
  return addObject(std::move(o));
}

Object createBitmap(const Bitmap& picture) {
  if (picture.width <= 0 || picture.height <= 0 || (picture.bitsPerPixel != 24 && picture.bitsPerPixel != 32)) return 0;
  // Rows are padded to a multiple of four bytes, which pixman also demands of a stride. A 24-bit
  // picture 3 wide has 72 bits per row: (72 + 31) / 32 = 3 words, so 12 bytes.
  const int stride = (picture.width * picture.bitsPerPixel + 31) / 32 * 4;
  // Both copies below trust this check: a picture with too little data is refused rather than read
  // past its end.
  if (picture.pixels.size() < static_cast<std::size_t>(stride) * picture.height) return 0;
  // Top-down for pixman, then converted into the surfaces' format.
  std::vector<std::uint8_t> topDown(static_cast<std::size_t>(stride) * picture.height);
  for (int row = 0; row < picture.height; ++row)
    std::copy_n(picture.pixels.begin() + static_cast<std::ptrdiff_t>(row) * stride, stride,
                topDown.begin() + static_cast<std::ptrdiff_t>(picture.height - 1 - row) * stride);
  GdiObject o;
  o.kind = Kind::bitmap, o.bitmapWidth = picture.width, o.bitmapHeight = picture.height;
  o.pixels.assign(static_cast<std::size_t>(picture.width) * picture.height, 0);
  pixman_image_t* from = pixman_image_create_bits(picture.bitsPerPixel == 24 ? PIXMAN_r8g8b8 : PIXMAN_x8r8g8b8,
                                                  picture.width, picture.height,
                                                  reinterpret_cast<std::uint32_t*>(topDown.data()), stride);
  pixman_image_t* to =
      pixman_image_create_bits(PIXMAN_x8r8g8b8, picture.width, picture.height, o.pixels.data(), picture.width * 4);
  pixman_image_composite32(PIXMAN_OP_SRC, from, nullptr, to, 0, 0, 0, 0, 0, 0, picture.width, picture.height);
  pixman_image_unref(from);
  pixman_image_unref(to);
  // Locked only now, since the conversion works on local data and needs nothing from the registry.
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  return addObject(std::move(o));
}

Object createFont(const FontSpec& spec) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  GdiObject o;
  // The request is stored as given; fontScale turns it into whole scales each time text is
  // measured or drawn.
  o.kind = Kind::font, o.font = spec;
  return addObject(std::move(o));
}

Object createPalette(const std::vector<PaletteEntry>& entries) {
  if (entries.empty() || entries.size() > 256) return 0;
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  GdiObject o;
  o.kind = Kind::palette, o.palette = entries;
  return addObject(std::move(o));
}

// Puts the object in the slot for its kind and returns the handle that was there, which callers
// keep to put back later. 0 means failure: an unknown handle, a bitmap for a display context, or a
// palette, which goes through selectPalette.
Object selectObject(DeviceContext dc, Object object) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  GdiObject* o = objectOf(object);
  if (!c || !o) return 0;
  Object before = 0;
  switch (o->kind) {
    case Kind::pen: before = c->pen, c->pen = object; break;
    case Kind::brush: before = c->brush, c->brush = object; break;
    case Kind::font: before = c->font, c->font = object; break;
    case Kind::bitmap:
      if (c->display) return 0;
      before = c->bitmap, c->bitmap = object;
      break;
    case Kind::palette: return 0;
  }
  return before;
}

bool deleteObject(Object object) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  GdiObject* o = objectOf(object);
  if (!o || o->stock) return false;
  // A selected object stays until it is deselected, as the system keeps it.
  for (auto& [handle, c] : registry().contexts)
    if (c.pen == object || c.brush == object || c.font == object || c.bitmap == object || c.palette == object)
      return false;
  registry().objects.erase(object);
  return true;
}

Object selectPalette(DeviceContext dc, Object palette, bool) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  GdiObject* o = objectOf(palette);
  // Palette 0 is accepted and deselects the current one; any other handle must be a palette.
  if (!c || (palette && (!o || o->kind != Kind::palette))) return 0;
  const Object before = c->palette;
  c->palette = palette;
  // A context starts without a palette, and 0 would look like failure. The first selection
  // therefore returns the new palette itself.
  return before ? before : palette;
}

int realizePalette(DeviceContext dc) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  const GdiObject* o = c ? objectOf(c->palette) : nullptr;
  if (!o) return -1;
  // The entries are copied, so the display's palette survives the deletion of the object. This
  // changes how palette indices come out in every context without a palette of its own.
  registry().realized = o->palette;
  return static_cast<int>(o->palette.size());
}

// Counts what callers have created and not yet deleted. Each memory context adds one for its first
// bitmap until the context is deleted.
std::size_t liveObjects() {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  std::size_t n = 0;
  for (const auto& [handle, o] : registry().objects) n += o.stock ? 0 : 1;
  return n;
}

namespace {

// The member pointer picks background or text, so both setters share the lookup and the return of
// the former colour.
Colour replaceColour(DeviceContext dc, Colour Context::*which, Colour colour) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  if (!c) return invalidColour;
  const Colour before = c->*which;
  c->*which = colour;
  return before;
}

}  // namespace

Colour setBackgroundColour(DeviceContext dc, Colour colour) { return replaceColour(dc, &Context::background, colour); }
Colour setTextColour(DeviceContext dc, Colour colour) { return replaceColour(dc, &Context::text, colour); }

int setBackgroundMode(DeviceContext dc, int mode) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  if (!c || (mode != opaque && mode != transparent)) return 0;
  const int before = c->mode;
  c->mode = mode;
  return before;
}

namespace {

// What the pixel shows, after writing the colour when one is given.
Colour pixelAt(DeviceContext dc, int x, int y, const Colour* write) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  if (!c) return invalidColour;
  Surface s = surfaceOf(*c);
  x += s.originX, y += s.originY;
  if (!s.valid() || !s.inside(x, y)) return invalidColour;
  if (write) s.at(x, y) = pixelOf(*c, *write);
  // Read back after the write, so setPixel returns what the surface now shows, which on a display
  // may differ from the colour asked for.
  return swapped(s.shown(x, y));
}

}  // namespace

Colour getPixel(DeviceContext dc, int x, int y) { return pixelAt(dc, x, y, nullptr); }

// Goes column by column and calls back for every point of the area, passing invalidColour for
// those outside the surface. The registry lock is held throughout, so calls from other threads
// wait until the last callback returns.
bool getPixels(DeviceContext dc, const Rect& area, const std::function<void(int x, int y, Colour colour)>& each) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  if (!c) return false;
  // The surface (and the machine state behind a display) is looked up once for the whole area.
  Surface s = surfaceOf(*c);
  if (!s.valid()) return false;
  for (int x = area.left; x < area.right; ++x)
    for (int y = area.top; y < area.bottom; ++y) {
      const int sx = x + s.originX, sy = y + s.originY;
      each(x, y, s.inside(sx, sy) ? swapped(s.shown(sx, sy)) : invalidColour);
    }
  return true;
}
Colour setPixel(DeviceContext dc, int x, int y, Colour colour) { return pixelAt(dc, x, y, &colour); }

bool moveTo(DeviceContext dc, int x, int y, Point* before) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  if (!c) return false;
  if (before) *before = c->position;
  c->position = Point{x, y};
  return true;
}

bool lineTo(DeviceContext dc, int x, int y) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  if (!c) return false;
  Surface s = surfaceOf(*c);
  if (!s.valid()) return false;
  // The origin is added to both ends for drawing only. The new position is stored without it, so
  // the next lineTo does not add it twice.
  line(s, *c, selected(c->pen, blackPen), c->position.x + s.originX, c->position.y + s.originY, x + s.originX,
       y + s.originY);
  c->position = Point{x, y};
  return true;
}

bool rectangle(DeviceContext dc, int left, int top, int right, int bottom) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  if (!c) return false;
  Surface s = surfaceOf(*c);
  if (!s.valid()) return false;
  // Corners may come in any order; fill() and the border below rely on left and top being the
  // smaller ones.
  if (left > right) std::swap(left, right);
  if (top > bottom) std::swap(top, bottom);
  const int l = left + s.originX, t = top + s.originY, r = right + s.originX, b = bottom + s.originY;
  const GdiObject& brush = selected(c->brush, whiteBrush);
  if (brush.style == 0) fill(s, l, t, r, b, pixelOf(*c, brush.colour));
  const GdiObject& pen = selected(c->pen, blackPen);
  // Right and bottom are excluded, so the border runs along r - 1 and b - 1. For 0,0 to 10,5 it
  // covers columns 0 to 9 and rows 0 to 4. It is drawn after the fill so that it lies on top. Each
  // side leaves out its last point, which is where the next side starts.
  if (pen.style != penNull && r > l && b > t) {
    line(s, *c, pen, l, t, r - 1, t);
    line(s, *c, pen, r - 1, t, r - 1, b - 1);
    line(s, *c, pen, r - 1, b - 1, l, b - 1);
    line(s, *c, pen, l, b - 1, l, t);
  }
  return true;
}

// Uses the brush passed in, not the selected one, and draws no border. A null brush succeeds
// without drawing. Unlike rectangle, it does not swap the edges, so an inverted rectangle fills
// nothing.
bool fillRect(DeviceContext dc, const Rect& rect, Object brushHandle) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  GdiObject* brush = objectOf(brushHandle);
  if (!c || !brush || brush->kind != Kind::brush) return false;
  Surface s = surfaceOf(*c);
  if (!s.valid()) return false;
  if (brush->style == 0)
    fill(s, rect.left + s.originX, rect.top + s.originY, rect.right + s.originX, rect.bottom + s.originY,
         pixelOf(*c, brush->colour));
  return true;
}

bool polygon(DeviceContext dc, const Point* points, int count) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  if (!c || !points || count < 2) return false;
  Surface s = surfaceOf(*c);
  if (!s.valid()) return false;
  const GdiObject& brush = selected(c->brush, whiteBrush);
  if (brush.style == 0 && count >= 3) {
    // A fan of triangles from the first vertex, aliased: the shapes drawn are convex.
    std::vector<pixman_triangle_t> triangles;
    auto fixed = [](int v) { return pixman_int_to_fixed(v); };
    // Five points give three triangles: 0-1-2, 0-2-3 and 0-3-4. Neighbours share an edge from
    // vertex 0.
    for (int i = 1; i + 1 < count; ++i) {
      const Point a = points[0], b = points[i], d = points[i + 1];
      triangles.push_back({{fixed(a.x + s.originX), fixed(a.y + s.originY)},
                           {fixed(b.x + s.originX), fixed(b.y + s.originY)},
                           {fixed(d.x + s.originX), fixed(d.y + s.originY)}});
    }
    const pixman_color_t colour = pixmanColour(pixelOf(*c, brush.colour));
    pixman_image_t* solid = pixman_image_create_solid_fill(&colour);
    PixmanImage target(s);
    // OVER leaves pixels outside the triangles as they are, while SRC would also write where the
    // mask is empty. The a1 mask makes each pixel either fully covered or not at all, so no
    // blended edge colours appear.
    pixman_composite_triangles(PIXMAN_OP_OVER, solid, target.image, PIXMAN_a1, 0, 0, 0, 0,
                               static_cast<int>(triangles.size()), triangles.data());
    pixman_image_unref(solid);
  }
  const GdiObject& pen = selected(c->pen, blackPen);
  for (int i = 0; i < count; ++i) {
    // The modulo joins the last point to the first, closing the outline. With two points, the line
    // is drawn there and back, and nothing is filled.
    const Point a = points[i], b = points[(i + 1) % count];
    line(s, *c, pen, a.x + s.originX, a.y + s.originY, b.x + s.originX, b.y + s.originY);
  }
  return true;
}

// Uses the same fontScale as textOut, so measured sizes match what is drawn. All characters have
// the same width, so average and maximum are equal.
bool getTextMetrics(DeviceContext dc, TextMetrics& m) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  if (!c) return false;
  const GdiObject& font = selected(c->font, systemFont);
  int sx = 1, sy = 1;
  fontScale(font.font, sx, sy);
  m = TextMetrics{};
  m.height = cellRows * sy;
  m.ascent = glyphRows * sy;
  m.descent = m.height - m.ascent;
  m.averageCharWidth = m.maxCharWidth = cellColumns * sx;
  // A weight of 0 means none was asked for and is reported as 400, the usual value for normal
  // text.
  m.weight = font.font.weight ? font.font.weight : 400;
  return true;
}

bool textOut(DeviceContext dc, int x, int y, const std::string& text) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* c = contextOf(dc);
  if (!c) return false;
  Surface s = surfaceOf(*c);
  if (!s.valid()) return false;
  const GdiObject& font = selected(c->font, systemFont);
  int sx = 1, sy = 1;
  fontScale(font.font, sx, sy);
  const bool bold = font.font.weight >= 700;
  const std::uint32_t ink = pixelOf(*c, c->text), paper = pixelOf(*c, c->background);
  x += s.originX, y += s.originY;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Cells follow each other at a fixed pitch, one per byte of the string. There are no line
    // breaks, and the context's position is neither used nor moved.
    const int cellX = x + static_cast<int>(i) * cellColumns * sx;
    if (c->mode == opaque) fill(s, cellX, y, cellX + cellColumns * sx, y + cellRows * sy, paper);
    const unsigned char ch = static_cast<unsigned char>(text[i]);
    if (ch < ' ') continue;  // a control character takes its cell, blank
    for (int row = 0; row < glyphRows; ++row) {
      const std::uint8_t bits = glyphRow(ch, row);
      for (int col = 0; col < glyphColumns; ++col)
        if (bits & (0x10 >> col)) {
          const int px = cellX + col * sx, py = y + row * sy;
          // Bold makes each dot one pixel wider to the right, and that pixel does not grow with
          // the scale.
          fill(s, px, py, px + sx + (bold ? 1 : 0), py + sy, ink);
        }
    }
  }
  return true;
}

// Works in two steps: the source is copied into a block of its own, then the block is combined
// with the target. Overlapping areas of one surface therefore come out right whichever way they
// are shifted.
bool bitBlt(DeviceContext target, int x, int y, int width, int height, DeviceContext source, int sourceX, int sourceY,
            std::uint32_t rop) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  Context* t = contextOf(target);
  if (!t || width <= 0 || height <= 0) return false;
  // These two operations write a constant, so the source handle is not looked up and may be
  // anything.
  const bool needsSource = rop != blackness && rop != whiteness;
  Context* src = needsSource ? contextOf(source) : nullptr;
  if (needsSource && !src) return false;
  if (rop != srcCopy && rop != srcPaint && rop != srcAnd && rop != srcInvert && rop != notSrcCopy && rop != blackness &&
      rop != whiteness)
    return false;
  Surface to = surfaceOf(*t);
  if (!to.valid()) return false;
  // The source's block, read first (it may be the target itself), as the display shows it.
  std::vector<std::uint32_t> block(static_cast<std::size_t>(width) * height, 0);
  if (needsSource) {
    // When both contexts are displays, the target's surface is read as well, instead of taking the
    // frame buffer a second time while it is held.
    const bool sameDisplay = src->display && t->display;
    Surface other;
    Surface* from = &to;
    if (!sameDisplay) {
      other = surfaceOf(*src);
      if (!other.valid()) return false;
      from = &other;
    }
    // Two display contexts can belong to different windows, so the origin must be the source's own
    // even though the surface is shared.
    const int ox = sourceX + (sameDisplay ? src->originX : from->originX);
    const int oy = sourceY + (sameDisplay ? src->originY : from->originY);
    // A display source takes the slower path below, because its pixels have to be read through
    // shown().
    if (rop == srcCopy && !from->display) {
      // A plain copy of a bitmap: pixman's.
      pixman_image_t* b = pixman_image_create_bits(PIXMAN_x8r8g8b8, width, height, block.data(), width * 4);
      PixmanImage image(*from);
      pixman_image_composite32(PIXMAN_OP_SRC, image.image, nullptr, b, ox, oy, 0, 0, 0, 0, width, height);
      pixman_image_unref(b);
    } else {
      for (int row = 0; row < height; ++row)
        for (int col = 0; col < width; ++col)
          if (from->inside(ox + col, oy + row))
            block[static_cast<std::size_t>(row) * width + col] = from->shown(ox + col, oy + row);
    }
  }
  const int tx = x + to.originX, ty = y + to.originY;
  for (int row = 0; row < height; ++row)
    for (int col = 0; col < width; ++col) {
      // Tested per pixel, so a block hanging over an edge is cut off without shifting the rest.
      if (!to.inside(tx + col, ty + row)) continue;
      std::uint32_t& d = to.at(tx + col, ty + row);
      const std::uint32_t sp = block[static_cast<std::size_t>(row) * width + col];
      switch (rop) {
        case srcCopy: d = sp; break;
        // The mask keeps the unused top byte at zero, as the surface format expects.
        case srcPaint: d = (d | sp) & 0xFFFFFF; break;
        case srcAnd: d = d & sp & 0xFFFFFF; break;
        // Applying the same block twice restores the target: 0xFF0000 with 0xFFFFFF gives
        // 0x00FFFF, and again gives 0xFF0000.
        case srcInvert: d = (d ^ sp) & 0xFFFFFF; break;
        case notSrcCopy: d = ~sp & 0xFFFFFF; break;
        case blackness: d = 0; break;
        case whiteness: d = 0xFFFFFF; break;
      }
    }
  return true;
}

namespace {

// Picks the entry with the least sum of squared channel differences. Between black and white,
// 0x808080 is 3 * 128 * 128 = 49152 from black and 3 * 127 * 127 = 48387 from white, so white
// wins. On a tie the lower index stays. The table may have at most 256 entries, as the index is
// cut to a byte.
std::uint8_t nearestEntry(const std::vector<std::uint32_t>& table, std::uint32_t pixel,
                          std::map<std::uint32_t, std::uint8_t>& known) {
  // Pictures repeat few colours many times, so each is searched for once. The cache is only right
  // for one table; bitmapBits starts a new one per call.
  const auto found = known.find(pixel);
  if (found != known.end()) return found->second;
  std::size_t best = 0;
  long bestDistance = -1;
  for (std::size_t i = 0; i < table.size(); ++i) {
    long distance = 0;
    for (int shift : {16, 8, 0}) {
      const long d = static_cast<long>(pixel >> shift & 0xFF) - static_cast<long>(table[i] >> shift & 0xFF);
      distance += d * d;
    }
    if (bestDistance < 0 || distance < bestDistance) best = i, bestDistance = distance;
    if (distance == 0) break;
  }
  return known[pixel] = static_cast<std::uint8_t>(best);
}

}  // namespace

// The reverse of createBitmap: rows are written bottom first and padded to four bytes. A wrong
// handle or depth returns false before the picture is touched.
bool bitmapBits(Object bitmap, int bitsPerPixel, Bitmap& picture) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  const GdiObject* b = objectOf(bitmap);
  if (!b || b->kind != Kind::bitmap ||
      (bitsPerPixel != 4 && bitsPerPixel != 8 && bitsPerPixel != 24 && bitsPerPixel != 32))
    return false;
  const int stride = (b->bitmapWidth * bitsPerPixel + 31) / 32 * 4;
  picture.width = b->bitmapWidth, picture.height = b->bitmapHeight, picture.bitsPerPixel = bitsPerPixel;
  picture.pixels.assign(static_cast<std::size_t>(stride) * b->bitmapHeight, 0);
  // Emptied so that a reused picture does not keep the table of an earlier call; the 24-bit and
  // 32-bit forms have none.
  picture.colours.clear();
  if (bitsPerPixel <= 8) {
    picture.colours = indexedPalette(static_cast<std::uint32_t>(bitsPerPixel));
    std::map<std::uint32_t, std::uint8_t> known;
    for (int row = 0; row < b->bitmapHeight; ++row) {
      std::uint8_t* out = picture.pixels.data() + static_cast<std::size_t>(b->bitmapHeight - 1 - row) * stride;
      for (int col = 0; col < b->bitmapWidth; ++col) {
        const std::uint8_t index =
            nearestEntry(picture.colours, b->pixels[static_cast<std::size_t>(row) * b->bitmapWidth + col] & 0xFFFFFF, known);
        if (bitsPerPixel == 8) out[col] = index;
        else out[col / 2] = static_cast<std::uint8_t>(out[col / 2] | (col % 2 ? index : index << 4));
      }
    }
    return true;
  }
  for (int row = 0; row < b->bitmapHeight; ++row) {
    std::uint8_t* out = picture.pixels.data() + static_cast<std::size_t>(b->bitmapHeight - 1 - row) * stride;
    for (int col = 0; col < b->bitmapWidth; ++col) {
      const std::uint32_t p = b->pixels[static_cast<std::size_t>(row) * b->bitmapWidth + col];
      std::uint8_t* o = out + static_cast<std::size_t>(col) * (bitsPerPixel / 8);
      // Stored blue, green, red. At 32 bits the fourth byte keeps the zero it was given by assign.
      o[0] = static_cast<std::uint8_t>(p), o[1] = static_cast<std::uint8_t>(p >> 8), o[2] = static_cast<std::uint8_t>(p >> 16);
    }
  }
  return true;
}

bool bitmapInfo(Object bitmap, int& width, int& height, int& bitsPerPixel) {
  std::lock_guard<std::recursive_mutex> lock(registry().mutex);
  const GdiObject* b = objectOf(bitmap);
  if (!b || b->kind != Kind::bitmap) return false;
  // Bitmaps are stored as 32-bit words whatever depth they were created from, so a 24-bit picture
  // also reports 32.
  width = b->bitmapWidth, height = b->bitmapHeight, bitsPerPixel = 32;
  return true;
}

}  // namespace platform::gdi
