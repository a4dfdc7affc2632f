/*
 * Builds each name table once, on first use, in a function-local static, and hands out references
 * that stay valid until the program ends.
 */
#include "tc/video/component/videomodes.h"

namespace {

struct Resolution {
  unsigned width;
  unsigned height;
};

// In the order the catalog lists them: 1280x1024 follows 1440x960.
constexpr Resolution softwareResolutions[] = {
    {320, 200},   {320, 240},   {640, 480},   {800, 600},   {854, 480},   {1024, 768},  {1152, 768},
    {1280, 800},  {1280, 854},  {1280, 960},  {1440, 900},  {1440, 960},  {1280, 1024}, {1400, 1050},
    {1600, 1200}, {1680, 1050}, {1920, 1200}, {2048, 1536}, {2560, 1600}, {2560, 2048},
};
constexpr unsigned softwareDepths[] = {8, 16, 24, 32};

}  // namespace

const std::string& modeParameterName(std::size_t position) {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < modeParameterCount; ++i) out.push_back("Mode" + std::to_string(i));
    return out;
  }();
  // Static because the function returns a reference, which a local string would leave dangling.
  static const std::string none;
  return position < names.size() ? names[position] : none;
}

const std::vector<std::string>& softwareVideoModeNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out;
    // Depth varies fastest, so 20 resolutions by 4 depths give 80 names; 1280x1024 at index 12
    // starts at position 48. Reordering either table shifts these positions.
    for (const Resolution& r : softwareResolutions)
      for (unsigned depth : softwareDepths)
        out.push_back("m" + std::to_string(r.width) + "x" + std::to_string(r.height) + "x" + std::to_string(depth));
    return out;
  }();
  return names;
}
