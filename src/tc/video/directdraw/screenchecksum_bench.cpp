// The screen checksum of a 1280 x 1024 x 32 display through the drawing layer, beside the same sum in
// numpy over the captured BMP (tests/e2e/bmp_checksum.py); the closing note gives the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "platform/files/fs.h"
#include "platform/os/env.h"
#include "platform/video/machine_video.h"
#include "platform/video/raster/gdi.h"
#include "tc/video/directdraw/dxbase.h"

namespace {

using namespace platform::gdi;

// Installs one virtual adapter with a single mode, paints it and keeps a BMP of the same pixels
// for numpy. The order matters: the machine video must be set before the display context is
// created, and the write directory before SaveBitmapFile gets its bare file name.
struct Display {
  Display() {
    directory = platform::makePrivateDirectory("/tmp", "checksumbench");
    platform::setEnvironmentVariable("OSTRELWRITEDIR", directory);
    auto video = std::make_shared<platform::MachineVideo>();
    platform::GraphicsAdapter a;
    a.modes = {{1280, 1024, 32, 60}};
    video->adapters = {a};
    platform::setMachineVideo(video);
    // A picture with every colour channel moving: one row of bands per 16 lines.
    const DeviceContext dc = createDisplayContext();
    // 64 rows of 32 rectangles cover the screen exactly, so no pixel keeps an unpainted value.
    for (int y = 0; y < 1024; y += 16)
      for (int x = 0; x < 1280; x += 40) {
        // x stops at 1240 and y at 1008, so x / 5 reaches 248 and y / 4 reaches 252. Both fit a
        // colour byte; only x + y needs the modulo.
        const Object brush = createSolidBrush(rgb(x / 5, y / 4, (x + y) % 256));
        fillRect(dc, Rect{x, y, x + 40, y + 16}, brush);
        deleteObject(brush);
      }
    // The capture, as the tests write it.
    const DeviceContext memory = createCompatibleContext(dc);
    const Object bitmap = createCompatibleBitmap(dc, 1280, 1024);
    const Object before = selectObject(memory, bitmap);
    bitBlt(memory, 0, 0, 1280, 1024, dc, 0, 0, srcCopy);
    // GDI wants a bitmap out of its context before its bits are read or it is deleted, so the
    // earlier object goes back first.
    selectObject(memory, before);
    SaveBitmapFile("bench1280x1024x32.bmp", bitmap);
    deleteObject(bitmap);
    deleteContext(memory);
    deleteContext(dc);
    bmp = platform::joinPath(directory, "bench1280x1024x32.bmp");
  }
  ~Display() {
    platform::removeFile(bmp);
    platform::removeEmptyDirectory(directory);
  }
  std::string directory, bmp;
};

// Built on the first call and shared by the benchmark and main. The destructor runs at process
// exit and removes the BMP first, because the directory must be empty to go.
Display& display() {
  static Display d;
  return d;
}


void BM_ScreenChecksum(benchmark::State& state) {
  // Forces the setup before the loop, so painting and saving are not timed.
  display();
  std::uint32_t sum = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sum = ComputeScreenChecksum());
  state.counters["checksum"] = sum;
}
BENCHMARK(BM_ScreenChecksum)->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  // The same sum in numpy over the capture, and the ratio.
  Display& d = display();
  // The display exists by now even when a filter selected no benchmark, so the clock covers the
  // sum alone.
  const auto start = std::chrono::steady_clock::now();
  const std::uint32_t ours = ComputeScreenChecksum();
  const double oursSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::string command = "/usr/bin/python3 '" + std::string(OSTREL_SOURCE_DIR) + "/tests/e2e/bmp_checksum.py' --repeat 20 '" +
                              d.bmp + "'";
  // Zeroed buffers make a failed popen read as checksum 0 and 0 seconds, and the ratio then prints
  // as 0 instead of dividing by zero.
  char hex[64] = {}, seconds[64] = {};
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    if (!std::fgets(hex, sizeof hex, pipe) || !std::fgets(seconds, sizeof seconds, pipe)) hex[0] = 0;
    ::pclose(pipe);
  }
  const std::uint32_t numpy = static_cast<std::uint32_t>(std::strtoul(hex, nullptr, 16));
  const double numpySeconds = std::strtod(seconds, nullptr);
  std::printf("closing note: checksum %08x through the drawing layer in %.3f s, numpy %08x in %.4f s over the BMP: "
              "%s, ratio %.0f\n",
              ours, oursSeconds, numpy, numpySeconds, ours == numpy ? "equal" : "DIFFERENT",
              numpySeconds > 0 ? oursSeconds / numpySeconds : 0.0);
  benchmark::Shutdown();
  return ours == numpy ? 0 : 1;
}
