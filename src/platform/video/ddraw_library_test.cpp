#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/process/library.h"
#include "platform/video/directdraw_layout.h"
#include "platform/video/display_settings.h"
#include "testsupport.h"

namespace {

using namespace directdraw;

// A primary adapter with refresh variants and a dead mode, and a secondary one.
struct DirectDraw {
  explicit DirectDraw(bool host = false) {
    auto video = std::make_shared<platform::MachineVideo>();
    platform::GraphicsAdapter a;
    a.description = "Primary VGA";
    a.primary = true;
    // The 60 and 75 Hz pair shows whether rates are merged, and 1024x768 comes in two depths so
    // that only its 16-bit mode is dead.
    a.modes = {{800, 600, 32, 60}, {640, 480, 8, 60}, {640, 480, 8, 75}, {1024, 768, 16, 60}, {1024, 768, 32, 60}};
    a.deadModes = {"1024x768x16@60"};
    platform::GraphicsAdapter b;
    b.description = "Second VGA";
    b.modes = {{640, 480, 32, 60}};
    video->adapters = {a, b};
    video->host = host;
    platform::setMachineVideo(video);
    library = platform::openLibrary(libraryName);
    // The entry points stay null if the library does not open, and the tests' first assertions
    // stop there instead of calling through them.
    if (!library) return;
    create = reinterpret_cast<CreateFunction>(platform::librarySymbol(library, createEntry));
    createEx = reinterpret_cast<CreateExFunction>(platform::librarySymbol(library, createExEntry));
    enumerate = reinterpret_cast<EnumerateExFunction>(platform::librarySymbol(library, enumerateExEntry));
  }
  ~DirectDraw() {
    if (library) platform::closeLibrary(library);
    platform::setMachineVideo(nullptr);
  }
  // Members are destroyed after the destructor's body, so the directory is still there while the
  // library closes.
  testsupport::TempWriteDir dir{"ddraw"};
  platform::LibraryHandle library = nullptr;
  CreateFunction create = nullptr;
  CreateExFunction createEx = nullptr;
  EnumerateExFunction enumerate = nullptr;
};

// Asks the display settings, not the DirectDraw object, so it also works after the object is gone.
std::string current() {
  const auto mode = platform::currentDisplayMode(*platform::primaryDisplayAdapter());
  return mode ? platform::videoModeText(*mode) : "none";
}

std::vector<std::string> modesOf(Object* o, std::uint32_t flags) {
  std::vector<std::string> modes;
  // A lambda that captures nothing converts to the plain callback type, so the vector has to
  // travel through the context pointer.
  o->methods->enumDisplayModes(o, flags, nullptr, &modes, [](SurfaceDescription* d, void* context) {
    static_cast<std::vector<std::string>*>(context)->push_back(
        std::to_string(d->width) + "x" + std::to_string(d->height) + "x" + std::to_string(d->pixelFormat.rgbBitCount) +
        "@" + std::to_string(d->refreshRate));
    return enumOk;
  });
  return modes;
}

TEST(DirectDrawLibrary, TheObjectListsTheAdaptersModesOnceEachAndStopsWhenTheCallerDoes) {
  DirectDraw dd;
  ASSERT_TRUE(dd.create && dd.createEx && dd.enumerate);
  Object* o = nullptr;
  ASSERT_EQ(dd.create(nullptr, &o, nullptr), ok);
  void* second = nullptr;
  ASSERT_EQ(o->methods->queryInterface(o, iidDirectDraw2, &second), ok);
  EXPECT_EQ(second, o);
  // Starts out non-null, so the later check proves that a refused query clears it.
  void* none = &second;
  EXPECT_EQ(o->methods->queryInterface(o, iidDirectDrawSurface, &none), errorNoInterface);
  EXPECT_EQ(none, nullptr);
  // Five modes give four entries, as the two 640x480x8 ones merge. The dead 1024x768x16 is still
  // listed, and the rates read 0 because they were not asked for.
  EXPECT_EQ(modesOf(o, 0), (std::vector<std::string>{"800x600x32@0", "640x480x8@0", "1024x768x16@0", "1024x768x32@0"}));
  EXPECT_EQ(modesOf(o, enumModesRefreshRates).size(), 5u);
  int calls = 0;
  o->methods->enumDisplayModes(o, 0, nullptr, &calls, [](SurfaceDescription*, void* context) {
    return ++*static_cast<int*>(context) == 2 ? enumCancel : enumOk;
  });
  EXPECT_EQ(calls, 2);
  // Two references are out, from create and from queryInterface, so the count goes to 1 and then
  // 0.
  EXPECT_EQ(o->methods->release(o), 1u);
  EXPECT_EQ(o->methods->release(o), 0u);
}

TEST(DirectDrawLibrary, AnExclusiveObjectSetsListedModesAndItsReleaseGivesTheDisplayBackItsMode) {
  DirectDraw dd;
  ASSERT_TRUE(dd.create);
  Object* o = nullptr;
  ASSERT_EQ(dd.create(nullptr, &o, nullptr), ok);
  struct Level {
    WindowHandle window;
    std::uint32_t level;
    std::int32_t result;
  } levels[] = {{0, levelExclusive | levelFullscreen, errorInvalidParams},
                {7, levelExclusive, errorInvalidParams},
                {7, 0, errorInvalidParams},
                {7, levelNormal | levelExclusive | levelFullscreen, errorInvalidParams},
                {0, levelNormal, ok}};
  // The rows fail for want of a window, of fullscreen, of any level, and for mixing normal with
  // exclusive. The last one succeeds and leaves the object at the normal level, which is why the
  // next call is refused for not being exclusive.
  for (const Level& l : levels) EXPECT_EQ(o->methods->setCooperativeLevel(o, l.window, l.level), l.result) << l.level;
  EXPECT_EQ(o->methods->setDisplayMode(o, 640, 480, 8, 0, 0), errorNoExclusiveMode);
  ASSERT_EQ(o->methods->setCooperativeLevel(o, 7, levelExclusive | levelFullscreen), ok);
  struct Mode {
    std::uint32_t w, h, bits, hz;
    std::int32_t result;
    const char* after;
  } modes[] = {
      {1152, 864, 32, 0, errorInvalidMode, "800x600x32@60"}, {1024, 768, 16, 0, errorInvalidMode, "800x600x32@60"},
      {640, 480, 8, 75, ok, "640x480x8@75"},                 {640, 480, 8, 0, ok, "640x480x8@60"},
      {1024, 768, 32, 60, ok, "1024x768x32@60"},
  };
  // The rows depend on their order, since each starts from the mode the one before left. The
  // unlisted and the dead mode leave 800x600 in place, and the row with rate 0 moves from 75 to 60
  // Hz because 60 is listed first.
  for (const Mode& m : modes) {
    EXPECT_EQ(o->methods->setDisplayMode(o, m.w, m.h, m.bits, m.hz, 0), m.result) << m.w << "x" << m.h << "x" << m.bits;
    EXPECT_EQ(current(), m.after);
  }
  // The primary surface: one at a time; it keeps the object alive.
  SurfaceDescription offscreen;
  Surface* s = nullptr;
  // This description does not set the caps flag, so it does not ask for a primary surface and is
  // refused.
  EXPECT_EQ(o->methods->createSurface(o, &offscreen, &s, nullptr), errorInvalidParams);
  SurfaceDescription primary;
  primary.flags = descCaps;
  primary.caps = capsPrimarySurface;
  ASSERT_EQ(o->methods->createSurface(o, &primary, &s, nullptr), ok);
  Surface* again = nullptr;
  EXPECT_EQ(o->methods->createSurface(o, &primary, &again, nullptr), errorPrimarySurfaceAlreadyExists);
  void* s2 = nullptr;
  ASSERT_EQ(s->methods->queryInterface(s, iidDirectDrawSurface2, &s2), ok);
  // The caller's reference goes and the surface's remains, so the mode that was set must still be
  // in force.
  EXPECT_EQ(o->methods->release(o), 1u);
  EXPECT_EQ(current(), "1024x768x32@60");
  // The surface also has two references, from createSurface and queryInterface. The second release
  // deletes it, which drops the object's last reference and restores the mode.
  s->methods->release(s);
  s->methods->release(s);
  EXPECT_EQ(current(), "800x600x32@60");
  const std::vector<std::string> changes = platform::displayModeChanges();
  // Three modes that were set and one restore; the two refused modes leave no entry.
  ASSERT_EQ(changes.size(), 4u);
  EXPECT_NE(changes.back().find("mode 0 registry 800x600x32@60"), std::string::npos);
}

TEST(DirectDrawLibrary, TheEnumerationNamesThePrimaryDeviceThenEachAdaptersAndAHostHasNone) {
  {
    // The inner scope ends this fixture, and clears its machine, before the host fixture installs
    // its own.
    DirectDraw dd;
    ASSERT_TRUE(dd.enumerate && dd.createEx);
    struct Seen {
      std::vector<std::string> names;
      std::vector<Guid> guids;
    } seen;
    auto record = [](Guid* guid, const char* description, const char* driver, void* context, void*) {
      auto* s = static_cast<Seen*>(context);
      s->names.push_back(std::string(description) + "|" + driver + (guid ? "" : "|primary"));
      // Copied by value, because the pointer is good only during the callback.
      if (guid) s->guids.push_back(*guid);
      return 1;
    };
    ASSERT_EQ(dd.enumerate(record, &seen, enumAttachedSecondaryDevices | enumDetachedSecondaryDevices), ok);
    // The primary adapter appears twice, first without a GUID and then as DISPLAY1.
    EXPECT_EQ(seen.names, (std::vector<std::string>{"Primary Display Driver|display|primary",
                                                    "Primary VGA|\\\\.\\DISPLAY1", "Second VGA|\\\\.\\DISPLAY2"}));
    seen.names.clear();
    ASSERT_EQ(dd.enumerate(record, &seen, 0), ok);
    EXPECT_EQ(seen.names.size(), 1u);
    // The second adapter's object lists its own modes.
    void* o = nullptr;
    // The entry without a GUID was not recorded, so index 0 is the first adapter and index 1 the
    // second.
    ASSERT_EQ(dd.createEx(&seen.guids[1], &o, iidDirectDraw7, nullptr), ok);
    EXPECT_EQ(modesOf(static_cast<Object*>(o), 0), std::vector<std::string>{"640x480x32@0"});
    static_cast<Object*>(o)->methods->release(static_cast<Object*>(o));
    EXPECT_EQ(dd.createEx(nullptr, &o, iidDirectDraw2, nullptr), errorInvalidParams);
    Guid unknown = seen.guids[1];
    // Turns the first field from 0x7D1E5A41 into 0x7D1E5ABE, which neither of the two adapters
    // has.
    unknown.data1 ^= 0xFF;
    EXPECT_EQ(dd.createEx(&unknown, &o, iidDirectDraw7, nullptr), errorInvalidParams);
  }
  DirectDraw host(true);
  ASSERT_TRUE(host.create);
  Object* o = nullptr;
  EXPECT_EQ(host.create(nullptr, &o, nullptr), errorNoDirectDrawSupport);
  EXPECT_EQ(o, nullptr);
  int calls = 0;
  // On a host the enumeration succeeds without a single call, whereas create reports that there is
  // no support.
  EXPECT_EQ(host.enumerate([](Guid*, const char*, const char*, void* c, void*) { return ++*static_cast<int*>(c); },
                           &calls, enumAttachedSecondaryDevices),
            ok);
  EXPECT_EQ(calls, 0);
}

}  // namespace
