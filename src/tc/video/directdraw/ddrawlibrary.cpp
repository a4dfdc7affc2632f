/*
 * Loads DirectDraw at run time and wraps the calls for creating its object, setting a mode, making
 * the primary surface and listing modes. Results go into the caller's DDrawState, and so do the
 * interface pointers, which the caller has to give back through the two release methods.
 * CreateDirectDraw comes first: the steps that need its object answer errorGeneric while
 * directDraw2 is null. ReleaseSurfaces belongs before ReleaseDirectDraw.
 */
#include "tc/video/directdraw/ddrawlibrary.h"

#include "common/text/debugoutput.h"
#include "vm/hardware/machinehardware.h"

using namespace directdraw;

DDrawLibrary::DDrawLibrary() {
  // The machine's display devices stand behind the library.
  vm::installMachineHardware();
  unsigned long error = 0;
  library = platform::openLibrary(libraryName, &error);
  loaded = library != nullptr;
  if (!loaded) debugPrint("DDraw LoadLibrary Failure - Last Error %d\n", static_cast<int>(error));
}

DDrawLibrary::~DDrawLibrary() {
  if (library) platform::closeLibrary(library);
}

// Overwrites the pointers, so the state must hold no objects from an earlier call. The object and
// its DirectDraw 2 interface are references of their own and are released separately.
void DDrawLibrary::CreateDirectDraw(DDrawState* state) {
  directDrawCreate = library ? reinterpret_cast<CreateFunction>(platform::librarySymbol(library, createEntry)) : nullptr;
  if (!directDrawCreate) {
    state->result = errorGeneric;
    return;
  }
  state->result = directDrawCreate(nullptr, &state->directDraw, nullptr);
  if (state->result == ok)
    state->result = state->directDraw->methods->queryInterface(state->directDraw, iidDirectDraw2,
                                                              reinterpret_cast<void**>(&state->directDraw2));
}

void DDrawLibrary::SetCooperativeLevel(platform::WindowHandle window, DDrawState* state, int kind) {
  if (kind != 1 && kind != 2) return;
  if (!state->directDraw2) {
    state->result = errorGeneric;
    return;
  }
  // DirectDraw wants exclusive full-screen control before a window sets a full-screen mode, hence
  // kind 1 ahead of SetDisplayMode.
  state->result = state->directDraw2->methods->setCooperativeLevel(
      state->directDraw2, window, kind == 1 ? levelExclusive | levelFullscreen : levelNormal);
}

void DDrawLibrary::SetDisplayMode(DDrawState* state, std::uint32_t width, std::uint32_t height,
                                  std::uint32_t bitsPerPixel, std::uint32_t refreshRate) {
  if (!state->directDraw2) {
    state->result = errorGeneric;
    return;
  }
  state->result = state->directDraw2->methods->setDisplayMode(state->directDraw2, width, height, bitsPerPixel,
                                                              refreshRate, 0);
}

void DDrawLibrary::CreatePrimarySurface(DDrawState* state) {
  if (!state->directDraw2) {
    state->result = errorGeneric;
    return;
  }
  // Starts from a blank description, as surfaceDesc may still hold the last mode enumerated; flags
  // says that caps is the field filled in.
  state->surfaceDesc = SurfaceDescription();
  state->surfaceDesc.flags = descCaps;
  state->surfaceDesc.caps = capsPrimarySurface;
  state->result =
      state->directDraw2->methods->createSurface(state->directDraw2, &state->surfaceDesc, &state->primarySurface, nullptr);
  if (state->result == ok)
    state->result = state->primarySurface->methods->queryInterface(state->primarySurface, iidDirectDrawSurface2,
                                                                   reinterpret_cast<void**>(&state->primarySurface2));
}

// Null pointers are skipped and released ones set to null, so a second call does nothing. The
// result code is left alone.
void DDrawLibrary::ReleaseSurfaces(DDrawState* state) {
  if (state->primarySurface2) state->primarySurface2->methods->release(state->primarySurface2);
  state->primarySurface2 = nullptr;
  if (state->primarySurface) state->primarySurface->methods->release(state->primarySurface);
  state->primarySurface = nullptr;
}

void DDrawLibrary::ReleaseDirectDraw(DDrawState* state) {
  if (state->directDraw2) state->directDraw2->methods->release(state->directDraw2);
  state->directDraw2 = nullptr;
  if (state->directDraw) state->directDraw->methods->release(state->directDraw);
  state->directDraw = nullptr;
}

namespace {

struct EnumContext {
  int count = 0;
  int capacity = ddrawModeTableSize;
  DDrawState* state = nullptr;
};

std::int32_t modeCallback(SurfaceDescription* mode, void* context) {
  auto* c = static_cast<EnumContext*>(context);
  // Tested before writing: with 325 rows filled, the next mode ends the enumeration instead of
  // running past the table.
  if (c->count >= c->capacity) return enumCancel;
  c->state->surfaceDesc = *mode;
  std::uint32_t* entry = c->state->modeTable[c->count];
  entry[0] = mode->width;
  entry[1] = mode->height;
  entry[2] = mode->pixelFormat.rgbBitCount;
  ++c->count;
  return enumOk;
}

}  // namespace

// Makes and releases an object of its own, so call it with no object in the state. The modes stay
// in the table after the release, and the result code is that of the enumeration.
int DDrawLibrary::EnumerateModes(DDrawState* state) {
  CreateDirectDraw(state);
  if (state->result != ok) return 0;
  EnumContext context;
  context.state = state;
  state->result = state->directDraw2->methods->enumDisplayModes(state->directDraw2, 0, nullptr, &context, modeCallback);
  ReleaseDirectDraw(state);
  return context.count;
}

// Lists the modes afresh on each call and compares size and depth, not the refresh rate. If no
// object can be created the count is 0, which leaves modeFound at 0.
DDrawState* DDrawLibrary::FindMode(DDrawState* state, std::uint32_t width, std::uint32_t height,
                                   std::uint32_t bitsPerPixel) {
  state->modeFound = 0;
  const int count = EnumerateModes(state);
  for (int i = 0; i < count; ++i)
    if (state->modeTable[i][0] == width && state->modeTable[i][1] == height && state->modeTable[i][2] == bitsPerPixel) {
      state->modeFound = 1;
      break;
    }
  return state;
}
