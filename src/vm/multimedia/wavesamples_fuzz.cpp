// A wave file's samples from any bytes: a damaged file is refused, and what is read is the data chunk
// exactly as it lies in the file, never a byte past it.
#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "vm/multimedia/mciwave.h"

namespace {

std::string scratchFile() {
  static char directory[] = "/dev/shm/ostrelwave.XXXXXX";
  static std::string path;
  if (!path.empty()) return path;
  if (!std::filesystem::is_directory("/dev/shm")) std::memcpy(directory, "/tmp/ostrelwave.XXXXXX", 23);
  if (!::mkdtemp(directory)) std::abort();
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(directory, ignored);
  });
  path = std::string(directory) + "/input.wav";
  return path;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string path = scratchFile();
  {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  }
  std::vector<std::uint8_t> samples = {7};
  if (!vm::readWaveSamples(path, samples)) {
    if (samples != std::vector<std::uint8_t>{7}) std::abort();  // a refusal leaves the samples alone
    return 0;
  }
  // The samples are a run of the input's bytes that ends inside it.
  if (samples.empty() || samples.size() > size) std::abort();
  const std::string input(reinterpret_cast<const char*>(data), size);
  if (input.find(std::string(samples.begin(), samples.end())) == std::string::npos) std::abort();
  return 0;
}
