#include "tc/thermal/base/versions.h"

#include <cctype>

namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The decimal number that starts at `at`; saturates rather than overflows on absurdly long runs.
unsigned long long numberAt(const std::string& text, std::size_t at) {
  unsigned long long value = 0;
  for (; at < text.size() && isDigit(text[at]); ++at) {
    if (value > 100000000000000000ull) return value;
    value = value * 10 + static_cast<unsigned>(text[at] - '0');
  }
  return value;
}

}  // namespace

int compareVersions(const std::string& a, const std::string& b) {
  for (std::size_t i = 0;; ++i) {
    const bool aEnded = i >= a.size(), bEnded = i >= b.size();
    if (aEnded && bEnded) return 0;
    const int ca = aEnded ? 0 : static_cast<unsigned char>(a[i]);
    const int cb = bEnded ? 0 : static_cast<unsigned char>(b[i]);
    if (!aEnded && !bEnded && isDigit(a[i]) && isDigit(b[i])) {
      const unsigned long long na = numberAt(a, i), nb = numberAt(b, i);
      if (na != nb) return na < nb ? -1 : 1;
    }
    if (ca != cb) return ca - cb;
  }
}
