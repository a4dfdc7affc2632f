// The DirectDraw library ("DDRAW.DLL") as the video tests call it: its exported entry points, the
// objects' method tables (the interfaces' slots the tests use, in their order), the published interface
// identifiers, the surface description and the public result codes. Shared by the stand-in
// (video/ddraw_library.cpp) and the DirectDraw wrapper of the video component.
#pragma once

#include <cstdint>

namespace directdraw {

// Fixes the binary contract between code that calls DirectDraw and code that implements it: names
// to look up, numbers to pass and return, and struct layouts both sides read. A creation entry
// hands out an Object, whose method table leads to the rest: cooperative level, display mode, mode
// enumeration through a callback, and Surface creation. Object and Surface work alike, each a
// pointer to a table of functions that take the object itself as first argument. Nothing here
// holds state.
inline constexpr const char* libraryName = "DDRAW.DLL";
inline constexpr const char* createEntry = "DirectDrawCreate";
inline constexpr const char* createExEntry = "DirectDrawCreateEx";
inline constexpr const char* enumerateExEntry = "DirectDrawEnumerateExA";

struct Guid {
  std::uint32_t data1;
  std::uint16_t data2, data3;
  std::uint8_t data4[8];
};
// Every part has to be compared: iidDirectDraw and iidDirectDrawSurface differ only in data1,
// 0x6C14DB80 against 0x6C14DB81.
inline bool operator==(const Guid& a, const Guid& b) {
  if (a.data1 != b.data1 || a.data2 != b.data2 || a.data3 != b.data3) return false;
  for (int i = 0; i < 8; ++i)
    if (a.data4[i] != b.data4[i]) return false;
  return true;
}
inline constexpr Guid iidDirectDraw{0x6C14DB80, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr Guid iidDirectDraw2{0xB3A6F3E0, 0x2B43, 0x11CF, {0xA2, 0xDE, 0x00, 0xAA, 0x00, 0xB9, 0x33, 0x56}};
inline constexpr Guid iidDirectDraw7{0x15E65EC0, 0x3B9C, 0x11D2, {0xB9, 0x2F, 0x00, 0x60, 0x97, 0x97, 0xEA, 0x5B}};
inline constexpr Guid iidDirectDrawSurface{0x6C14DB81, 0xA733, 0x11CE, {0xA5, 0x21, 0x00, 0x20, 0xAF, 0x0B, 0xE5, 0x60}};
inline constexpr Guid iidDirectDrawSurface2{0x57805885, 0x6EEC, 0x11CF, {0x94, 0x41, 0xA8, 0x23, 0x03, 0xC1, 0x0E, 0x27}};

// Result codes.
inline constexpr std::int32_t ok = 0;
// The literal has its top bit set, so the cast yields a negative number; a result below zero is
// thus a failure, while ok is 0.
inline constexpr std::int32_t errorGeneric = static_cast<std::int32_t>(0x80004005u);
inline constexpr std::int32_t errorNoInterface = static_cast<std::int32_t>(0x80004002u);
inline constexpr std::int32_t errorInvalidParams = static_cast<std::int32_t>(0x80070057u);
// The code fills the low 16 bits and must stay below 0x10000, or it would alter the upper half.
// ddResult(225) gives 0x887600E1, negative after the cast.
constexpr std::int32_t ddResult(unsigned code) { return static_cast<std::int32_t>(0x88760000u | code); }
inline constexpr std::int32_t errorInvalidMode = ddResult(120);
inline constexpr std::int32_t errorNoCooperativeLevelSet = ddResult(212);
inline constexpr std::int32_t errorNoDirectDrawSupport = ddResult(222);
inline constexpr std::int32_t errorNoExclusiveMode = ddResult(225);
inline constexpr std::int32_t errorPrimarySurfaceAlreadyExists = ddResult(564);

// Cooperative levels, surface description flags and capabilities, enumeration answers and flags.
inline constexpr std::uint32_t levelFullscreen = 0x1, levelNormal = 0x8, levelExclusive = 0x10;
// Bits for SurfaceDescription::flags, telling which fields carry a value; width and height
// together are 0x6.
inline constexpr std::uint32_t descCaps = 0x1, descHeight = 0x2, descWidth = 0x4, descPitch = 0x8,
                               descPixelFormat = 0x1000, descRefreshRate = 0x40000;
inline constexpr std::uint32_t capsPrimarySurface = 0x200;
inline constexpr std::uint32_t pixelFormatRgb = 0x40, pixelFormatPaletteIndexed8 = 0x20;
inline constexpr std::uint32_t enumModesRefreshRates = 0x1;
// What an EnumModesCallback returns: enumOk asks for the next mode, enumCancel ends the
// enumeration.
inline constexpr std::int32_t enumCancel = 0, enumOk = 1;
inline constexpr std::uint32_t enumAttachedSecondaryDevices = 0x1, enumDetachedSecondaryDevices = 0x2;

struct PixelFormat {
  // Eight 32-bit members make 32 bytes. The nested record carries its own size beside that of the
  // description around it.
  std::uint32_t size = sizeof(PixelFormat);
  std::uint32_t flags = 0;
  std::uint32_t fourCC = 0;
  std::uint32_t rgbBitCount = 0;
  std::uint32_t redMask = 0, greenMask = 0, blueMask = 0, alphaMask = 0;
};
struct ColourKey {
  std::uint32_t low = 0, high = 0;
};
// The surface description, its fields in the interface's order.
struct SurfaceDescription {
  // Taken from sizeof because the surface pointer changes the layout: 108 bytes with 4-byte
  // pointers, 120 with 8-byte pointers aligned to 8.
  std::uint32_t size = sizeof(SurfaceDescription);
  std::uint32_t flags = 0;
  std::uint32_t height = 0;
  std::uint32_t width = 0;
  std::int32_t pitch = 0;
  std::uint32_t backBufferCount = 0;
  std::uint32_t refreshRate = 0;
  std::uint32_t alphaBitDepth = 0;
  std::uint32_t reserved = 0;
  void* surface = nullptr;
  ColourKey destOverlay, destBlt, sourceOverlay, sourceBlt;
  PixelFormat pixelFormat;
  std::uint32_t caps = 0;
};

struct Object;
struct Surface;
using WindowHandle = std::uintptr_t;
using EnumModesCallback = std::int32_t (*)(SurfaceDescription* mode, void* context);
using EnumDevicesCallback = int (*)(Guid* guid, const char* description, const char* driverName, void* context,
                                    void* monitor);

// A caller fetches a function by its offset in this table, so inserting or reordering a member
// shifts those after it. Tables must be filled in this order.
struct ObjectMethods {
  // The out pointer is untyped because the identifier, not the signature, decides which interface
  // comes back.
  std::int32_t (*queryInterface)(Object* self, const Guid& iid, void** out);
  std::uint32_t (*addRef)(Object* self);
  std::uint32_t (*release)(Object* self);
  std::int32_t (*createSurface)(Object* self, SurfaceDescription* description, Surface** out, void* outer);
  // Here context comes before callback, while EnumerateExFunction takes the callback first.
  std::int32_t (*enumDisplayModes)(Object* self, std::uint32_t flags, SurfaceDescription* wanted, void* context,
                                   EnumModesCallback callback);
  std::int32_t (*setCooperativeLevel)(Object* self, WindowHandle window, std::uint32_t level);
  std::int32_t (*setDisplayMode)(Object* self, std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel,
                                 std::uint32_t refreshRate, std::uint32_t flags);
};
// The table pointer is the first member, so a call reads object->methods->release(object).
struct Object {
  const ObjectMethods* methods;
};
struct SurfaceMethods {
  std::int32_t (*queryInterface)(Surface* self, const Guid& iid, void** out);
  std::uint32_t (*addRef)(Surface* self);
  std::uint32_t (*release)(Surface* self);
};
// A type of its own, so the compiler rejects a Surface passed to an Object's method although the
// first three slots look alike.
struct Surface {
  const SurfaceMethods* methods;
};

using CreateFunction = std::int32_t (*)(Guid* device, Object** out, void* outer);
using CreateExFunction = std::int32_t (*)(Guid* device, void** out, const Guid& iid, void* outer);
using EnumerateExFunction = std::int32_t (*)(EnumDevicesCallback callback, void* context, std::uint32_t flags);

}  // namespace directdraw
