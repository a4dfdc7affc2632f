// Scans a text for a few characters, sixteen bytes at a time, and judges each one found: the texts that
// pass between the processes run to tens of megabytes.
#pragma once

#include <emmintrin.h>

#include <cstddef>
#include <string_view>

// Whether `allowed(p)` holds at every character of `text` that is one of `marks`.
template <std::size_t N, typename Allowed>
bool everyMarkAllowed(std::string_view text, const char (&marks)[N], Allowed allowed) {
  const char* p = text.data();
  const char* const end = p + text.size();
  __m128i wanted[N];
  for (std::size_t i = 0; i < N; ++i) wanted[i] = _mm_set1_epi8(marks[i]);
  for (; end - p >= 16; p += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hits = _mm_setzero_si128();
    for (std::size_t i = 0; i < N; ++i) hits = _mm_or_si128(hits, _mm_cmpeq_epi8(v, wanted[i]));
    for (auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits)); mask != 0; mask &= mask - 1)
      if (!allowed(p + __builtin_ctz(mask))) return false;
  }
  for (; p < end; ++p)
    for (std::size_t i = 0; i < N; ++i)
      if (*p == marks[i]) {
        if (!allowed(p)) return false;
        break;
      }
  return true;
}
