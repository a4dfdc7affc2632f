// The DirectDraw library's stand-in over the simulated adapters: an object per display device, its
// cooperative level, display modes from the adapter's list (a dead one never sets) and the primary
// surface, which the drawing layer paints through the frame buffer. A mode an object set is the
// display settings' (display_settings.h), so it is logged in `video` and undone when the object's
// last reference goes, as leaving exclusive mode does. A host's displays offer no DirectDraw device.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <optional>
#include <vector>

#include "platform/process/library.h"
#include "platform/video/ddraw_library.h"
#include "platform/video/directdraw_layout.h"
#include "platform/video/display_settings.h"

namespace platform {
namespace {

using namespace directdraw;

// Callers hold a pointer to base, and drawObject casts it back to the whole object, so base must
// stay the first member. The count starts at 1 for the creator's reference, and a level of 0 means
// that no cooperative level has been set.
struct DrawObject {
  Object base;
  std::atomic<std::uint32_t> references{1};
  std::size_t adapter = 0;
  std::uint32_t level = 0;
  std::optional<VideoMode> before;  // the mode before this object's first SetDisplayMode
  bool primaryLive = false;
};

// The same layout rule holds here: base comes first for primarySurface's cast. The owner is a
// plain pointer, kept valid by the reference createSurface takes on it and surfaceRelease gives
// back.
struct PrimarySurface {
  Surface base;
  std::atomic<std::uint32_t> references{1};
  DrawObject* owner = nullptr;
};

DrawObject* drawObject(Object* self) { return reinterpret_cast<DrawObject*>(self); }
PrimarySurface* primarySurface(Surface* self) { return reinterpret_cast<PrimarySurface*>(self); }

// The device's GUID of a secondary adapter (the primary display device has none).
Guid adapterGuid(std::size_t adapter) {
  // Only the first field varies: adapter 0 has 0x7D1E5A40 and adapter 1 has 0x7D1E5A41.
  // adapterOfDevice finds the index again by comparing these values, so both must use this
  // function.
  return Guid{0x7D1E5A40u + static_cast<std::uint32_t>(adapter), 0x1C2B, 0x4A3D, {0x9E, 0x8F, 0, 0, 0, 0, 0, 0x01}};
}

// A result that is not null has at least one adapter and is not a host's. The other functions rely
// on this instead of checking again.
std::shared_ptr<const MachineVideo> simulatedVideo() {
  auto video = machineVideo();
  return video && !video->host && !video->adapters.empty() ? video : nullptr;
}

std::uint32_t objectAddRef(Object* self) { return ++drawObject(self)->references; }

std::uint32_t objectRelease(Object* self) {
  DrawObject* o = drawObject(self);
  // The decrement and the read are one atomic step, so only one caller can see zero. The value is
  // kept in a local because the object may be gone by the return.
  const std::uint32_t left = --o->references;
  // An object that never got as far as setting a mode has nothing in before and leaves the display
  // as it is.
  if (left == 0) {
    // Leaving the device gives the display back the mode it had.
    if (o->before) setDisplayMode(o->adapter, *o->before);
    delete o;
  }
  return left;
}

std::int32_t objectQueryInterface(Object* self, const Guid& iid, void** out) {
  if (!out) return errorInvalidParams;
  *out = nullptr;
  // One object and one method table answer for all three interface ids, so the pointer returned is
  // the caller's own with one more reference to release.
  if (!(iid == iidDirectDraw || iid == iidDirectDraw2 || iid == iidDirectDraw7)) return errorNoInterface;
  objectAddRef(self);
  *out = self;
  return ok;
}

std::int32_t surfaceQueryInterface(Surface* self, const Guid& iid, void** out);
std::uint32_t surfaceAddRef(Surface* self) { return ++primarySurface(self)->references; }
std::uint32_t surfaceRelease(Surface* self) {
  PrimarySurface* s = primarySurface(self);
  const std::uint32_t left = --s->references;
  if (left == 0) {
    // The flag is cleared first because the release on the next line may delete the owner, and
    // restore its display mode, when this surface held the last reference. The surface goes last,
    // since owner is read from it.
    s->owner->primaryLive = false;
    objectRelease(&s->owner->base);
    delete s;
  }
  return left;
}
const SurfaceMethods surfaceMethods{surfaceQueryInterface, surfaceAddRef, surfaceRelease};

std::int32_t surfaceQueryInterface(Surface* self, const Guid& iid, void** out) {
  if (!out) return errorInvalidParams;
  *out = nullptr;
  if (!(iid == iidDirectDrawSurface || iid == iidDirectDrawSurface2)) return errorNoInterface;
  surfaceAddRef(self);
  *out = self;
  return ok;
}

// The returned pointer points into the machine's video data, so the caller must keep the video
// argument alive as long as it uses the adapter. The index is checked on each call because the
// machine's video can be replaced after the object was made.
const GraphicsAdapter* adapterOf(const DrawObject* o, std::shared_ptr<const MachineVideo>& video) {
  video = simulatedVideo();
  return video && o->adapter < video->adapters.size() ? &video->adapters[o->adapter] : nullptr;
}

void describeMode(const VideoMode& m, SurfaceDescription& d) {
  d = SurfaceDescription();
  d.flags = descWidth | descHeight | descPitch | descPixelFormat | descRefreshRate;
  d.width = m.width, d.height = m.height, d.refreshRate = m.hertz;
  // Bytes a row, rounded up to a whole byte: 800 pixels at 32 bits give 3200, 640 at 8 bits give
  // 640.
  d.pitch = static_cast<std::int32_t>((m.width * m.bits + 7) / 8);
  d.pixelFormat.rgbBitCount = m.bits;
  d.pixelFormat.flags = m.bits == 8 ? pixelFormatRgb | pixelFormatPaletteIndexed8 : pixelFormatRgb;
  // 16 bits are described as 5-6-5. An 8-bit mode is indexed through a palette, so its masks stay
  // as the fresh description has them.
  if (m.bits == 16) d.pixelFormat.redMask = 0xF800, d.pixelFormat.greenMask = 0x7E0, d.pixelFormat.blueMask = 0x1F;
  if (m.bits >= 24) d.pixelFormat.redMask = 0xFF0000, d.pixelFormat.greenMask = 0xFF00, d.pixelFormat.blueMask = 0xFF;
}

std::int32_t objectEnumDisplayModes(Object* self, std::uint32_t flags, SurfaceDescription* wanted, void* context,
                                    EnumModesCallback callback) {
  if (!callback) return errorInvalidParams;
  std::shared_ptr<const MachineVideo> video;
  const GraphicsAdapter* a = adapterOf(drawObject(self), video);
  if (!a) return errorGeneric;
  std::vector<VideoMode> listed;
  for (const VideoMode& m : a->modes) {
    bool seen = false;
    // Modes that differ only in refresh rate count as one unless the caller asks for rates:
    // 640x480x8 at 60 and 75 Hz is one entry without the flag and two with it. The first in the
    // adapter's order is kept. Dead modes are listed too; they fail only when set.
    for (const VideoMode& l : listed)
      seen = seen || (l.width == m.width && l.height == m.height && l.bits == m.bits &&
                      (!(flags & enumModesRefreshRates) || l.hertz == m.hertz));
    if (seen) continue;
    if (wanted && (wanted->flags & descWidth) && wanted->width != m.width) continue;
    if (wanted && (wanted->flags & descHeight) && wanted->height != m.height) continue;
    listed.push_back(m);
  }
  for (const VideoMode& m : listed) {
    SurfaceDescription d;
    describeMode(m, d);
    // Without the flag an entry stands for every rate of its size and depth, so it reports none.
    if (!(flags & enumModesRefreshRates)) d.refreshRate = 0;
    if (callback(&d, context) == enumCancel) break;
  }
  return ok;
}

std::int32_t objectSetCooperativeLevel(Object* self, WindowHandle window, std::uint32_t level) {
  const bool exclusive = level & levelExclusive;
  // Exclusive and fullscreen must come together, with a window and without normal; otherwise
  // normal is required and the window may be null. A refused call leaves the earlier level in
  // force.
  if (exclusive != static_cast<bool>(level & levelFullscreen) || (exclusive && level & levelNormal) ||
      (!exclusive && !(level & levelNormal)) || (exclusive && !window))
    return errorInvalidParams;
  drawObject(self)->level = level;
  return ok;
}

std::int32_t objectSetDisplayMode(Object* self, std::uint32_t width, std::uint32_t height, std::uint32_t bits,
                                  std::uint32_t refreshRate, std::uint32_t) {
  DrawObject* o = drawObject(self);
  if (!(o->level & levelExclusive)) return errorNoExclusiveMode;
  std::shared_ptr<const MachineVideo> video;
  const GraphicsAdapter* a = adapterOf(o, video);
  if (!a) return errorGeneric;
  for (const VideoMode& m : a->modes) {
    // A rate of 0 accepts any, so the first listed mode of that size and depth wins.
    if (m.width != width || m.height != height || m.bits != bits || (refreshRate && m.hertz != refreshRate)) continue;
    // Checked before the old mode is saved, so a refused mode changes nothing and leaves nothing
    // to undo.
    if (isDeadMode(*a, m)) return errorInvalidMode;
    // Saved once only: after going from 800x600 to 640x480 to 1024x768, the last release must
    // return to 800x600, not to 640x480.
    if (!o->before) o->before = currentDisplayMode(o->adapter);
    return setDisplayMode(o->adapter, m) ? ok : errorGeneric;
  }
  return errorInvalidMode;
}

std::int32_t objectCreateSurface(Object* self, SurfaceDescription* description, Surface** out, void* outer) {
  if (!description || !out || outer) return errorInvalidParams;
  *out = nullptr;
  DrawObject* o = drawObject(self);
  // The levels that setCooperativeLevel accepts are never 0, so 0 can only mean it has not
  // succeeded yet.
  if (!o->level) return errorNoCooperativeLevelSet;
  // Only the primary surface is offered: the tests draw through the device contexts.
  if (!(description->flags & descCaps) || !(description->caps & capsPrimarySurface)) return errorInvalidParams;
  if (o->primaryLive) return errorPrimarySurfaceAlreadyExists;
  auto* s = new PrimarySurface;
  s->base.methods = &surfaceMethods;
  s->owner = o;
  // The surface's own reference on its object: a caller may release the object first, and it lives
  // on, with its mode, until the surface goes.
  objectAddRef(self);
  o->primaryLive = true;
  *out = &s->base;
  return ok;
}

const ObjectMethods objectMethods{objectQueryInterface,  objectAddRef,         objectRelease, objectCreateSurface,
                                  objectEnumDisplayModes, objectSetCooperativeLevel, objectSetDisplayMode};

// The adapter a device GUID names: none for the primary display device.
std::optional<std::size_t> adapterOfDevice(const Guid* device) {
  auto video = simulatedVideo();
  if (!video) return std::nullopt;
  if (!device) return primaryDisplayAdapter();
  for (std::size_t i = 0; i < video->adapters.size(); ++i)
    if (adapterGuid(i) == *device) return i;
  return std::nullopt;
}

std::int32_t create(Guid* device, Object** out, void* outer) {
  if (!out || outer) return errorInvalidParams;
  *out = nullptr;
  const std::optional<std::size_t> adapter = adapterOfDevice(device);
  // adapterOfDevice returns nothing for two reasons, told apart here: with simulated adapters
  // present the GUID was unknown, without them there is no DirectDraw at all.
  if (!adapter) return simulatedVideo() ? errorInvalidParams : errorNoDirectDrawSupport;
  auto* o = new DrawObject;
  o->base.methods = &objectMethods;
  o->adapter = *adapter;
  *out = &o->base;
  return ok;
}

std::int32_t createEx(Guid* device, void** out, const Guid& iid, void* outer) {
  if (!out) return errorInvalidParams;
  *out = nullptr;
  // Refused before create runs, so no object is made that would then need releasing.
  if (!(iid == iidDirectDraw7)) return errorInvalidParams;
  Object* o = nullptr;
  const std::int32_t result = create(device, &o, outer);
  *out = o;
  return result;
}

std::int32_t enumerateEx(EnumDevicesCallback callback, void* context, std::uint32_t flags) {
  if (!callback) return errorInvalidParams;
  auto video = simulatedVideo();
  if (!video) return ok;
  const std::size_t primary = *primaryDisplayAdapter();
  char primaryName[] = "Primary Display Driver", display[] = "display";
  // The primary device comes first and has no GUID. A callback that returns 0 ends the
  // enumeration, which still counts as a success.
  if (!callback(nullptr, primaryName, display, context, nullptr)) return ok;
  if (!(flags & (enumAttachedSecondaryDevices | enumDetachedSecondaryDevices))) return ok;
  for (std::size_t i = 0; i < video->adapters.size(); ++i) {
    // A lone adapter was already reported by the entry above. With two or more, the primary is
    // reported again under its own GUID, so two adapters make three calls.
    if (i == primary && video->adapters.size() == 1) continue;
    Guid guid = adapterGuid(i);
    const std::string name = displaysettings::displayDeviceName(i);
    // The GUID and the name live for one pass of the loop, so a callback that wants them later
    // must copy them.
    if (!callback(&guid, video->adapters[i].description.c_str(), name.c_str(), context, nullptr)) break;
  }
  return ok;
}

}  // namespace

StandInSymbols directDrawSymbols() {
  // The types are erased here, so whoever looks up a symbol must cast it back to the matching
  // function type before calling.
  return {{createEntry, reinterpret_cast<void*>(&create)},
          {createExEntry, reinterpret_cast<void*>(&createEx)},
          {enumerateExEntry, reinterpret_cast<void*>(&enumerateEx)}};
}

}  // namespace platform
