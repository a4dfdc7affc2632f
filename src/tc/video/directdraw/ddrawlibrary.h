// The DirectDraw library loaded at run time ("DDRAW.DLL") and the few steps the on-screen tests take
// with it, each leaving its result code in the caller's state block, so a caller runs a chain of steps
// and stops at the first code that is not 0.
#pragma once

#include <cstdint>

#include "platform/multimedia/screen.h"
#include "platform/process/library.h"
#include "platform/video/directdraw_layout.h"

inline constexpr int ddrawModeTableSize = 325;

struct DDrawState {
  std::int32_t result = 0;
  directdraw::Object* directDraw = nullptr;
  directdraw::Object* directDraw2 = nullptr;
  directdraw::Surface* primarySurface = nullptr;
  directdraw::Surface* primarySurface2 = nullptr;
  std::int32_t modeFound = 0;
  directdraw::SurfaceDescription surfaceDesc;
  std::uint32_t modeTable[ddrawModeTableSize][4] = {};
};

class DDrawLibrary {
 public:
  // Loads the library; a missing one is a debug line and the failing result codes of every step (no
  // message box: nothing may wait for an operator in an unattended run).
  DDrawLibrary();
  ~DDrawLibrary();
  DDrawLibrary(const DDrawLibrary&) = delete;
  DDrawLibrary& operator=(const DDrawLibrary&) = delete;

  bool IsLoaded() const { return loaded; }
  void CreateDirectDraw(DDrawState* state);
  // Kind 1: exclusive and full screen; 2: normal; any other leaves the state as it is.
  void SetCooperativeLevel(platform::WindowHandle window, DDrawState* state, int kind);
  void SetDisplayMode(DDrawState* state, std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel,
                      std::uint32_t refreshRate);
  void CreatePrimarySurface(DDrawState* state);
  void ReleaseSurfaces(DDrawState* state);
  void ReleaseDirectDraw(DDrawState* state);
  // The modes DirectDraw offers, into the state's table (at most its 325 entries); their number.
  int EnumerateModes(DDrawState* state);
  DDrawState* FindMode(DDrawState* state, std::uint32_t width, std::uint32_t height, std::uint32_t bitsPerPixel);

 private:
  bool loaded = false;
  platform::LibraryHandle library = nullptr;
  directdraw::CreateFunction directDrawCreate = nullptr;
};
