/*
 * Checks the reading helper by packing known conversion factors into an answer, converting a raw
 * byte and comparing the result with two other sources. One is the shared converter, which must
 * match exactly because the helper forwards to it; the other is a formula written here, which
 * takes the factors directly and so also catches a field packed or read at the wrong place.
 * Further tests cover the records that keep the raw value, and the byte order and shift errors of
 * the fixed-width integers.
 */
#include "tc/thermal/ipmi/sensorreading.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "vm/ipmi/ipmisensorinfo.h"

namespace {

// A Get SDR answer holding a full sensor record with these conversion factors.
struct Factors {
  // Signed values: `answer` keeps ten bits of m and b (-512 to 511) and four of k1 and k2 (-8 to
  // 7), so anything wider would be cut and no longer match `formula`.
  int m, b, k1, k2;
  // A format of 0 is unsigned, 1 is ones' complement, 2 is two's complement and 3 means no analog
  // reading.
  unsigned format, linearization;
  // Last and defaulted, so a case that lists six values is a full sensor record.
  std::uint8_t recordType = 0x01;
};

// Offsets count from the start of the answer: three bytes precede the record and five more are its
// header, so the body starts at 8. Bytes not set here stay zero.
std::vector<unsigned char> answer(const Factors& f) {
  std::vector<unsigned char> a(67, 0);
  a[6] = f.recordType;
  a[23] = static_cast<unsigned char>(f.format << 6);
  a[26] = static_cast<unsigned char>(f.linearization);
  // Masking a negative number leaves its ten-bit two's complement: -512 becomes 0x200, stored as
  // 0x00 in the low byte and as binary 10 in the top two bits of the next.
  const unsigned m = static_cast<unsigned>(f.m) & 0x3FF, b = static_cast<unsigned>(f.b) & 0x3FF;
  a[27] = static_cast<unsigned char>(m);
  a[28] = static_cast<unsigned char>((m >> 8) << 6 | 0x05);  // tolerance bits are not M's
  a[29] = static_cast<unsigned char>(b);
  a[30] = static_cast<unsigned char>((b >> 8) << 6 | 0x11);  // nor are the accuracy bits B's
  // K2 takes the high nibble and K1 the low one, so k1 = 1 with k2 = -1 packs to 0xF1.
  a[32] = static_cast<unsigned char>((static_cast<unsigned>(f.k2) & 0xF) << 4 | (static_cast<unsigned>(f.k1) & 0xF));
  return a;
}

// The IPMI 2.0 formula written out on its own: y = L[(M x + B 10^K1) 10^K2].
double formula(const Factors& f, unsigned char raw) {
  double x = raw;
  // Ones' complement negates by inverting: 0xC8 inverts to 0x37, giving -55, and 0xFF is a
  // negative zero.
  if (f.format == 1) x = (raw & 0x80) ? -static_cast<double>(static_cast<unsigned char>(~raw)) : raw;
  if (f.format == 2) x = static_cast<signed char>(raw);
  const double y = (f.m * x + f.b * std::pow(10.0, f.k1)) * std::pow(10.0, f.k2);
  switch (f.linearization & 0x7F) {
    case 1: return std::log(y);
    case 2: return std::log10(y);
    case 3: return std::log2(y);
    case 4: return std::exp(y);
    case 5: return std::pow(10.0, y);
    case 6: return std::pow(2.0, y);
    case 7: return 1.0 / y;
    case 8: return std::pow(y, 2.0);
    case 9: return std::pow(y, 3.0);
    case 10: return std::sqrt(y);
    case 11: return std::cbrt(y);
    // Code 0 is linear, and codes without a case, such as 12 and 0x70, are expected to leave y as
    // it is too.
    default: return y;
  }
}

TEST(SensorReadingHelperTest, ReadingsConvertByTheFormulaAndTheSharedReader) {
  struct Case {
    Factors f;
    unsigned char raw;
    double expected;
  } cases[] = {
      {{1, 0, 0, 0, 0, 0}, 0xC8, 200.0},
      {{1, 0, 0, 0, 2, 0}, 0xC8, -56.0},
      {{1, 0, 0, 0, 1, 0}, 0xC8, -55.0},
      {{1, 0, 0, 0, 1, 0}, 0xFF, 0.0},
      {{1, 0, 0, 0, 1, 0}, 0x80, -127.0},
      {{2, 0, 0, -1, 0, 0}, 100, 20.0},
      {{2, 5, 1, -1, 0, 0}, 100, 25.0},
      {{-1, 0, 0, 0, 0, 0}, 10, -10.0},
      {{-512, 511, -8, 7, 2, 0}, 0x7F, (-512.0 * 127 + 511e-8) * 1e7},
      {{100, 0, 0, 0, 0, 0}, 41, 4100.0},
      {{1, -3, 0, 0, 0, 0}, 3, 0.0},
      {{1, 0, 0, 0, 0, 1}, 1, 0.0},
      {{1, 0, 0, 0, 0, 0x81}, 1, 0.0},  // bit 7 of the code is not the code's
      {{1, 0, 0, 0, 0, 2}, 100, 2.0},
      {{1, 0, 0, 0, 0, 3}, 8, 3.0},
      {{1, 0, 0, 0, 0, 4}, 0, 1.0},
      {{1, 0, 0, 0, 0, 5}, 2, 100.0},
      {{1, 0, 0, 0, 0, 6}, 10, 1024.0},
      {{1, 0, 0, 0, 0, 7}, 4, 0.25},
      {{1, 0, 0, 0, 0, 8}, 12, 144.0},
      {{1, 0, 0, -1, 0, 9}, 13, 1.3 * 1.3 * 1.3},
      {{1, 0, 0, 0, 0, 10}, 81, 9.0},
      {{1, 0, 0, 0, 0, 11}, 27, 3.0},
      {{1, 0, 0, 0, 0, 12}, 7, 7.0},
      {{1, 0, 0, 0, 0, 0x70}, 7, 7.0},
  };
  IPMI::SensorReadingHelper helper;
  for (const Case& c : cases) {
    const std::vector<unsigned char> record = answer(c.f);
    const double y = helper.getComputedReading(record, c.raw);
    // The converter takes the body alone, so the three answer bytes and the five header bytes are
    // skipped.
    const double shared = ipmisensor::ConvertReading(record.data() + 8, record.size() - 8, c.raw);
    EXPECT_EQ(y, shared) << "L " << c.f.linearization << " raw " << unsigned{c.raw};
    // The tolerance is relative for large results, while the floor of 1.0 makes it absolute near
    // zero, where a relative one would shrink to nothing.
    EXPECT_NEAR(y, formula(c.f, c.raw), 1e-12 * std::max(1.0, std::fabs(y))) << "L " << c.f.linearization;
    EXPECT_NEAR(y, c.expected, 1e-9 * std::max(1.0, std::fabs(c.expected))) << "L " << c.f.linearization;
  }
}

TEST(SensorReadingHelperTest, RecordsWithoutAnalogFactorsKeepTheRawValue) {
  IPMI::SensorReadingHelper helper;
  // A compact record, and a full one that says it has no analog reading, whatever its factors.
  Factors compact{3, 7, 1, 1, 0, 0, 0x02};
  // Applying the factors would give (3 * 200 + 7 * 10) * 10 = 6700, so 200 shows they were
  // ignored.
  EXPECT_EQ(helper.getComputedReading(answer(compact), 0xC8), 200.0);
  Factors noAnalog{3, 7, 1, 1, 3, 1};
  EXPECT_EQ(helper.getComputedReading(answer(noAnalog), 0xC8), 200.0);
  // A record too short to hold the factors is not read past its end.
  EXPECT_EQ(helper.getComputedReading(std::vector<unsigned char>(20, 0x01), 9), 9.0);
}

TEST(MultiByteTest, BytesInTheirOrderAndShiftsWithinTheLength) {
  MultiByte<2, BigEndian> big(0x1234);
  EXPECT_EQ(big.bytes()[0], 0x12);
  EXPECT_EQ(big.bytes()[1], 0x34);
  MultiByte<2, LittleEndian> little(0x1234);
  EXPECT_EQ(little.bytes()[0], 0x34);
  EXPECT_EQ(little.bytes()[1], 0x12);
  EXPECT_EQ(little.getValue(), 0x1234);
  MultiByte<4, LittleEndian> word(0x11223344u);
  EXPECT_EQ(std::vector<unsigned char>(word.bytes(), word.bytes() + 4),
            (std::vector<unsigned char>{0x44, 0x33, 0x22, 0x11}));
  EXPECT_EQ(word.getValue(), 0x11223344u);
  try {
    MultiByte<2, LittleEndian>::getShift(2);
    ADD_FAILURE();
  } catch (const std::out_of_range& e) {
    EXPECT_STREQ(e.what(), "MultiByte::getShift: ii (2) must be < LENGTH (2)");
  }
  try {
    // Index 0 passes the range check, which comes first, so the unknown order is what throws.
    MultiByte<2, 7>::getShift(0);
    ADD_FAILURE();
  } catch (const std::invalid_argument& e) {
    EXPECT_STREQ(e.what(), "MultiByte::getShift: Unknown Endianness value 7!");
  }
}

}  // namespace
