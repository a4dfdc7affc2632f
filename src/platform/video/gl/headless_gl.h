// The fixed 3D scene the Direct3D test libraries draw, rendered off screen: EGL without a window system
// into a framebuffer object, on the software rasterizer (pinned, so no GPU of this host is touched and
// the pixels depend only on this machine's CPU and Mesa). A library of its own, linked only by the video
// component and its tests.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace headlessgl {

// The scene at width x height, one 0x00RRGGBB word per pixel, rows top-down; false with `why` when no
// context could be made. `frame` turns the objects (0 for the reference picture).
bool renderScene(std::uint32_t width, std::uint32_t height, unsigned frame, std::vector<std::uint32_t>& pixels,
                 std::string& why);

}  // namespace headlessgl
