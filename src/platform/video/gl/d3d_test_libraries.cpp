/*
 * Builds three loadable libraries from one template and sets them up anew whenever the simulated
 * machine changes. Callers look up the exports by name and must create before they launch, since a
 * launch without a create returns 0. A launch renders into the frame buffer, hashes what the
 * display shows and, when interactive, runs a message loop until a verdict arrives. Results live
 * in one map keyed by library name under stateMutex, and install empties that map for each new
 * machine.
 */
#include "platform/video/gl/d3d_test_libraries.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/multimedia/screen.h"
#include "platform/process/library.h"
#include "platform/video/display_settings.h"
#include "platform/video/frame_buffer.h"
#include "platform/video/gl/headless_gl.h"
#include "platform/video/machine_video.h"

namespace platform {
namespace {

using namespace d3dlibraries;

struct LibraryState {
  int mode = 2;  // 1 interactive, 2 unattended
  bool nonLocal = false;
  bool created = false;
  // Stays 0 until a launch completes: an unattended one stores 1, an interactive one the
  // operator's verdict.
  int status = 0;
  std::uint32_t checksum = 0;
};

std::mutex stateMutex;
std::map<std::string, LibraryState> states;

const char* const windowClass = "D3DTestWindow";

std::intptr_t windowProcedure(WindowHandle window, WindowMessage message, std::uintptr_t wParam, std::intptr_t lParam) {
  if (message == WindowMessage::keyDown && (wParam == passKey || wParam == failKey)) {
    // The verdict travels through the queue as the user message, 1 for Enter and 0 for Escape,
    // where the loop in operatorVerdict picks it up.
    postWindowMessage(window, WindowMessage::user, wParam == passKey ? 1 : 0, 0);
    return 0;
  }
  return defaultWindowProcedure(window, message, wParam, lParam);
}

// The operator's verdict on the picture shown in a window: 1 passed, 0 failed (or no display).
int operatorVerdict() {
  if (!displayAvailable()) return 0;
  registerWindowClass(windowClass, windowProcedure);
  const ScreenSize size = primaryScreenSize();
  const WindowHandle window = createWindow(windowClass, "Direct 3D", 0, 0, size.width, size.height);
  if (!window) return 0;
  showWindow(window, true);
  setFocus(window);
  int verdict = 0;
  QueuedMessage message;
  // If getMessage ends the loop before a key arrives, the verdict stays 0, a failure.
  while (getMessage(message)) {
    if (message.window == window && message.message == WindowMessage::user) {
      verdict = static_cast<int>(message.wParam);
      break;
    }
    dispatchMessage(message);
  }
  destroyWindow(window);
  return verdict;
}

// The scene at the display's mode, into the frame buffer.
bool drawScene() {
  FrameBufferAccess access = primaryFrameBuffer();
  if (!access.buffer) return false;
  std::vector<std::uint32_t> pixels;
  std::string why;
  // Renders into a local vector that is moved over only on success, so a failed render leaves the
  // shown picture as it was.
  if (!headlessgl::renderScene(access.buffer->mode.width, access.buffer->mode.height, 0, pixels, why)) return false;
  access.buffer->pixels = std::move(pixels);
  return true;
}

// The exports take no context argument, so each library's name is a template argument; every
// instance thus has its own functions, and they find their own state.
template <const char* const* Name>
struct Library {
  // Call with stateMutex held. The first use of a name inserts a default state, unattended and not
  // created.
  static LibraryState& state() { return states[*Name]; }
  static void setTestMode(int mode) {
    std::lock_guard<std::mutex> guard(stateMutex);
    state().mode = mode;
  }
  static void setInteractive() { setTestMode(1); }
  static void setNonLocal() {
    std::lock_guard<std::mutex> guard(stateMutex);
    state().nonLocal = true;
  }
  static int create() {
    std::lock_guard<std::mutex> guard(stateMutex);
    // Carries over the mode and the non-local flag, which may be set before the create, and clears
    // the former status and checksum.
    state() = LibraryState{state().mode, state().nonLocal, true, 0, 0};
    return 1;
  }
  // Returns 1 when the test ran, even if the operator failed it; the verdict itself comes from
  // publicStatus.
  static int launch() {
    int mode = 0;
    {
      std::lock_guard<std::mutex> guard(stateMutex);
      if (!state().created) return 0;
      mode = state().mode;
    }
    // An interactive test needs a display to show its window on.
    if (mode == 1 && !displayAvailable()) return 0;
    if (!drawScene()) return 0;
    // Taken before the operator's window opens, so it covers the scene as just drawn.
    const std::uint32_t checksum = frameBufferChecksum();
    const int status = mode == 1 ? operatorVerdict() : 1;
    // Locked again only now: drawing and the wait for a key run unlocked, so the other exports do
    // not block meanwhile.
    std::lock_guard<std::mutex> guard(stateMutex);
    state().checksum = checksum;
    state().status = status;
    return 1;
  }
  static int publicStatus() {
    std::lock_guard<std::mutex> guard(stateMutex);
    return state().status;
  }
  static std::uint32_t publicChecksum() {
    std::lock_guard<std::mutex> guard(stateMutex);
    return state().checksum;
  }
  static int destroy() {
    std::lock_guard<std::mutex> guard(stateMutex);
    const bool was = state().created;
    state() = LibraryState();
    return was ? 1 : 0;
  }
};

const char* const d3dTestName = d3dTestLibrary;
const char* const d3dim9Name = d3dim9Library;
const char* const d3d8TestName = d3d8TestLibrary;

template <class F>
void* fn(F f) {
  return reinterpret_cast<void*>(f);
}

// The lowest Direct3D generation of the primary adapter a library needs.
void install(const MachineVideo* video) {
  // 0 lies below each library's need, so without a machine, on a host or without a primary adapter
  // all three are absent. Generation 8 leaves only D3D8TEST.DLL.
  int generation = 0;
  if (video && !video->host) {
    const auto adapter = primaryDisplayAdapter();
    if (adapter) generation = video->adapters[*adapter].d3d;
  }
  using D3DTest = Library<&d3dTestName>;
  using D3DIM9 = Library<&d3dim9Name>;
  using D3D8Test = Library<&d3d8TestName>;
  // The export names differ by library: D3D8TEST.DLL has a mode call without an argument and no
  // checksum.
  const struct {
    const char* name;
    int needs;
    StandInSymbols symbols;
  } libraries[] = {
      {d3dTestLibrary, 9,
       {{"SetTestMode", fn(&D3DTest::setTestMode)}, {"SetNonLocalVideoFlag", fn(&D3DTest::setNonLocal)},
        {"CreateD3DIMTest", fn(&D3DTest::create)}, {"LaunchD3DIMTest", fn(&D3DTest::launch)},
        {"GetPublicStatus", fn(&D3DTest::publicStatus)}, {"GetPublicChecksum", fn(&D3DTest::publicChecksum)},
        {"DeleteD3DIMTest", fn(&D3DTest::destroy)}}},
      {d3dim9Library, 9,
       {{"SetTestMode", fn(&D3DIM9::setTestMode)}, {"CreateD3DIM9Test", fn(&D3DIM9::create)},
        {"LaunchD3DIM9Test", fn(&D3DIM9::launch)}, {"GetPublicStatus", fn(&D3DIM9::publicStatus)},
        {"GetPublicChecksum", fn(&D3DIM9::publicChecksum)}, {"DeleteD3DIM9Test", fn(&D3DIM9::destroy)}}},
      {d3d8TestLibrary, 8,
       {{"SetInteractiveMode", fn(&D3D8Test::setInteractive)}, {"CreateD3DIMTest", fn(&D3D8Test::create)},
        {"LaunchD3DIMTest", fn(&D3D8Test::launch)}, {"GetPublicStatus", fn(&D3D8Test::publicStatus)},
        {"DeleteD3DIMTest", fn(&D3D8Test::destroy)}}},
  };
  for (const auto& l : libraries) {
    StandInSymbols symbols = l.symbols;
    // erase returns the following iterator, so the loop itself must not advance.
    for (auto it = symbols.begin(); it != symbols.end();)
      it = exportMissing(video, l.name, it->first) ? symbols.erase(it) : std::next(it);
    registerStandInModule(l.name, symbols);
    setModuleAbsent(l.name, generation < l.needs);
  }
  std::lock_guard<std::mutex> guard(stateMutex);
  states.clear();
}

}  // namespace

std::uint32_t frameBufferChecksum() {
  FrameBufferAccess access = primaryFrameBuffer();
  if (!access.buffer) return 0;
  const FrameBuffer& b = *access.buffer;
  std::uint32_t hash = 2166136261u;
  for (std::uint32_t y = 0; y < b.mode.height; ++y)
    for (std::uint32_t x = 0; x < b.mode.width; ++x) {
      // read() rather than the raw pixels, so depth and a stuck pixel change the checksum.
      const std::uint32_t c = b.read(x, y);
      // 0x123456 feeds in 0x56, 0x34, 0x12 and 0x00; the product wraps at 32 bits, as FNV expects.
      for (int i = 0; i < 4; ++i) hash = (hash ^ ((c >> (8 * i)) & 0xFF)) * 16777619u;
    }
  return hash;
}

void installDirect3DTestLibraries() {
  static std::once_flag hooked;
  // Adding the hook also runs it at once for the present machine. A second registration would run
  // install twice per change, hence the flag.
  std::call_once(hooked, [] { addMachineVideoHook(install); });
}

}  // namespace platform
