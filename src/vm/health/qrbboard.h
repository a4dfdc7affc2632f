// The page hand-over to the older remote management board: the survey's HTML page goes to the board's
// driver in chunks of at most 2048 bytes.
#pragma once

#include <cstdint>

namespace platform {
class Device;
}

// Offers every chunk of the NUL-terminated text (an empty text is one empty chunk). Returns 1 when the
// board took every chunk, 0 when it refused one (the rest are still offered), or the system's error
// code when the device does not open (no board: nothing is sent).
int SendPageToQrb(const char* text);

// Sends one chunk and, when the board took it, the chunk-done request. Returns 1 when the board took
// the chunk, else 0.
int SendPageChunk(platform::Device& device, const char* bytes, std::uint32_t length, std::uint16_t chunkIndex);
