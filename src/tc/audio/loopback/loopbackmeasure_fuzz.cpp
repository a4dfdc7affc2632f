// A recording from any bytes, measured as the loopback tests measure it: a damaged file fails to load
// ("Record failed"), and every channel, stride, start, byte limit and frequency of what loads reads only
// bytes of its data chunk and gives a level on the thresholds' scale.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "common/text/zunerror.h"
#include "tc/audio/component/audiodevices.h"
#include "tc/audio/loopback/loopbackmeasure.h"
#include "fuzzwritedir.h"

namespace {

bool onScale(double dB) { return dB == -99.0 || (std::isfinite(dB) && dB >= -40 && dB < 400); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The write directory the recording is read from.
  const std::string directory = fuzzWriteDirectory();
  {
    std::ofstream out(directory + "/" + loopback::recordingFile, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  SoundCard card("Audio");
  loopback::Recording recording;
  try {
    recording.Load(card, loopback::recordingFile);
  } catch (const ZunError& error) {
    if (error.caption != "Record failed" || recording.Count() != 0) std::abort();
    return 0;
  }
  if (recording.Count() == 0 || recording.Count() > size) std::abort();
  for (std::uint32_t limit : {0xFFFFFFFFu, 1500u, 1u}) {
    recording.Limit(limit);
    for (const auto& [stride, start] : {std::pair{1, 0}, std::pair{2, 0}, std::pair{2, 1}})
      for (double hertz : {500.0, 940.0, 1000.0, 2000.0, 10000.0})
        if (!onScale(recording.Measure(stride, start, hertz).dB)) std::abort();
  }
  const double noise = recording.NoiseLevel();
  if (noise != -9999.0 && !(std::isfinite(noise) && noise > -40)) std::abort();
  return 0;
}
