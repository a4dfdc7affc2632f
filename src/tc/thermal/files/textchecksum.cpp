#include "tc/thermal/files/textchecksum.h"

#include <boost/crc.hpp>

std::uint32_t computeTextChecksum(const std::string& text) {
  // Not reflected, register from 0, no final XOR inside: the length bytes follow the text before the
  // complement, least significant first.
  boost::crc_optimal<32, 0x04C11DB7, 0, 0, false, false> crc;
  crc.process_bytes(text.data(), text.size());
  for (std::uint64_t length = text.size(); length != 0; length >>= 8) {
    const unsigned char byte = static_cast<unsigned char>(length & 0xFF);
    crc.process_byte(byte);
  }
  return crc.checksum() ^ 0xFFFFFFFFu;
}
