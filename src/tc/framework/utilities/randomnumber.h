// The seedable pseudo-random generator of the components (random blocks, data and choices). A failing
// test reports its seed, so the same sequence can be produced again: the sequence depends only on the
// reduced seed.
#pragma once

#include <cstdint>

class cRandomNumber {
public:
    // -1 seeds from the seconds of the current local time.
    explicit cRandomNumber(int32_t seed = 0);
    virtual ~cRandomNumber() = default;

    virtual void Seed(int32_t seed);
    virtual uint32_t GetSeed() const { return seed; }
    // A value in 0..limit, limits included.
    virtual uint32_t NextInRange(uint32_t limit);
    virtual uint32_t Next32();
    virtual uint64_t NextInRange64(uint64_t limit);
    virtual uint64_t Next64();

    static constexpr int tableSize = 55;

private:
    uint16_t j = 23;
    uint16_t k = 54;
    uint32_t table[tableSize] = {};
    uint32_t limit32 = 0;
    uint32_t mask32 = 0;
    uint64_t limit64 = 0;
    uint64_t mask64 = 0;
    uint32_t seed = 0;
};

// The fixed start table shared by every component library.
const uint32_t* randomStartTable();
