// "VRAM.DLL": the video memory test over the primary adapter's memory. Its words are kept here; a
// `memoryFault` bit of the adapter reads 0 whatever was written, so the pattern with that bit set fails
// at the first word.
#include <algorithm>
#include <cstdio>
#include <iterator>
#include <mutex>
#include <vector>

#include "platform/video/display_settings.h"
#include "platform/video/video_libraries.h"

namespace platform {
namespace {

// The one test the library can hold at a time. A stuckBit of -1 means sound memory; failure
// outlives the test itself.
struct VramTest {
  bool created = false;
  std::vector<std::uint32_t> words;
  int stuckBit = -1;
  std::string failure;
};
// Held wherever vram is read or changed.
std::mutex vramMutex;
VramTest vram;

int createVramTest() {
  const auto video = machineVideo();
  const auto adapter = primaryDisplayAdapter();
  if (!video || video->host || !adapter) return 0;
  const GraphicsAdapter& a = video->adapters[*adapter];
  // A registry size that is not negative wins over adapterRam, even when it is 0.
  const std::uint64_t memory = a.registryMemory >= 0 ? static_cast<std::uint64_t>(a.registryMemory) : a.adapterRam;
  const std::uint64_t bytes = std::min(memory, video->vramTestBytes);
  if (bytes < 4) return 0;
  std::lock_guard<std::mutex> guard(vramMutex);
  // Whole words only: 10 bytes make 2 words. A second create starts over with zeroed words but
  // keeps an earlier failure text.
  vram.words.assign(static_cast<std::size_t>(bytes / 4), 0);
  vram.stuckBit = a.memoryFault;
  vram.created = true;
  return 1;
}

int launchVramTest() {
  std::lock_guard<std::mutex> guard(vramMutex);
  if (!vram.created) return 0;
  // The mask clears the faulty bit, which must be 0 to 31: bit 7 gives FFFFFF7Fh.
  const std::uint32_t stuck = vram.stuckBit >= 0 ? ~(1u << vram.stuckBit) : 0xFFFFFFFFu;
  const std::uint32_t fixed[] = {0x00000000u, 0xFFFFFFFFu, 0xAAAAAAAAu, 0x55555555u};
  // Four fixed patterns, then one of a fixed seed: the same memory always gives the same answer.
  for (std::size_t pass = 0; pass <= 4; ++pass) {
    std::uint32_t s = 0x2545F491u;
    auto value = [&] { return pass < 4 ? fixed[pass] : (s = s * 1664525u + 1013904223u); };
    for (std::uint32_t& w : vram.words) w = value() & stuck;
    // The seed is set back so that the reading loop produces the same sequence the writing loop
    // stored; otherwise the fifth pass would compare different numbers.
    s = 0x2545F491u;
    for (std::size_t i = 0; i < vram.words.size(); ++i) {
      const std::uint32_t expected = value();
      // With bit 7 stuck the zero pattern passes, and the second pass fails at word 0.
      if (vram.words[i] != expected) {
        char text[80];
        std::snprintf(text, sizeof text, "%08Xh reads %08Xh after %08Xh", static_cast<unsigned>(i * 4), vram.words[i],
                      expected);
        vram.failure = text;
        return 0;
      }
    }
  }
  return 1;
}

int deleteVramTest() {
  std::lock_guard<std::mutex> guard(vramMutex);
  const bool was = vram.created;
  // The failure is carried over the reset, so vramFailure() still answers after the caller has
  // deleted its test.
  const std::string failure = vram.failure;
  vram = VramTest();
  vram.failure = failure;
  return was ? 1 : 0;
}

}  // namespace

std::string vramFailure() {
  std::lock_guard<std::mutex> guard(vramMutex);
  return vram.failure;
}

void installVramLibrary(const MachineVideo* video) {
  {
    std::lock_guard<std::mutex> guard(vramMutex);
    // A newly installed machine starts without a test and without a remembered failure.
    vram = VramTest();
  }
  StandInSymbols symbols = {{"CreateVRAMTest", reinterpret_cast<void*>(&createVramTest)},
                            {"LaunchVRAMTest", reinterpret_cast<void*>(&launchVramTest)},
                            {"DeleteVRAMTest", reinterpret_cast<void*>(&deleteVramTest)}};
  // An export named as missing is dropped before registration; erase() hands back the next entry,
  // so the loop advances in both cases.
  for (auto it = symbols.begin(); it != symbols.end();)
    it = exportMissing(video, videolibraries::vramLibrary, it->first) ? symbols.erase(it) : std::next(it);
  registerStandInModule(videolibraries::vramLibrary, symbols);
  // Without a machine, or on a host's own, the module counts as absent although its symbols are
  // registered.
  setModuleAbsent(videolibraries::vramLibrary, !video || video->host);
}

}  // namespace platform
