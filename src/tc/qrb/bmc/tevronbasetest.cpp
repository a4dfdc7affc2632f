#include "tc/qrb/bmc/tevronbasetest.h"

#include "tc/framework/utilities/hexdigits.h"

std::uint16_t TevronBaseTest::ParseHex4(const char* text) { return parseHexDigits4(text); }

std::uint8_t TevronBaseTest::ParseHex2(const char* text) { return parseHexDigits2(text); }
