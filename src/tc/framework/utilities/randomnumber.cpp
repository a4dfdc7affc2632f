#include "tc/framework/utilities/randomnumber.h"

#include <array>

#include "platform/os/clock.h"

namespace {

// Any fixed words serve; these come from a fixed mixing function so every library has the same ones.
constexpr std::array<uint32_t, cRandomNumber::tableSize> makeStartTable() {
    std::array<uint32_t, cRandomNumber::tableSize> words{};
    uint64_t x = 0x2545F4914F6CDD1DULL;
    for (auto& word : words) {
        x += 0x9E3779B97F4A7C15ULL;
        uint64_t z = x;
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        word = static_cast<uint32_t>(z ^ (z >> 31));
    }
    return words;
}

constexpr std::array<uint32_t, cRandomNumber::tableSize> startTable = makeStartTable();

template <class T>
T maskFor(T limit) {
    T mask = 0;
    while (mask < limit) mask = static_cast<T>((mask << 1) | 1);
    return mask;
}

}  // namespace

const uint32_t* randomStartTable() { return startTable.data(); }

cRandomNumber::cRandomNumber(int32_t s) {
    Seed(s);
    limit32 = 0;
    limit64 = 0;
}

void cRandomNumber::Seed(int32_t s) {
    if (s == -1) {
        // The seconds field of the local time: time zones differ from UTC by whole minutes.
        s = static_cast<int32_t>(platform::secondsSinceEpoch() % 60);
    }
    for (int i = 0; i < tableSize; ++i) table[i] = startTable[i];
    j = 23;
    k = 54;
    seed = static_cast<uint32_t>(s) % 1760u;
    if (seed == 0) return;
    if (seed >= 32) {
        uint32_t shift = seed / 32;
        for (int i = 0; i < tableSize; ++i) table[(i + shift) % tableSize] = startTable[i];
    }
    for (uint32_t pass = 0; pass < seed % 32; ++pass) {
        uint32_t carry = (table[tableSize - 1] >> 1) & 1u;
        for (int i = 0; i < tableSize; ++i) {
            uint32_t out = table[i] & 1u;
            table[i] = (table[i] >> 1) | (carry << 31);
            carry = out;
        }
    }
}

uint32_t cRandomNumber::Next32() {
    uint32_t r = table[j] + table[k];
    table[k] = r;
    j = j == 0 ? tableSize - 1 : j - 1;
    k = k == 0 ? tableSize - 1 : k - 1;
    return r;
}

uint64_t cRandomNumber::Next64() {
    uint64_t high = Next32();
    return (high << 32) | Next32();
}

uint32_t cRandomNumber::NextInRange(uint32_t limit) {
    if (limit != limit32) {
        limit32 = limit;
        if (limit != 0) mask32 = maskFor(limit);
    }
    if (limit == 0) return 0;
    uint32_t value;
    do value = Next32() & mask32;
    while (value > limit);
    return value;
}

uint64_t cRandomNumber::NextInRange64(uint64_t limit) {
    if (limit != limit64) {
        limit64 = limit;
        if (limit != 0) mask64 = maskFor(limit);
    }
    if (limit == 0) return 0;
    uint64_t value;
    do value = Next64() & mask64;
    while (value > limit);
    return value;
}
