// The ICMP echo exchange of the Ping test: four echo requests from a bind address to a target, each
// answered by the target's echo reply within 6 s.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

inline constexpr std::size_t echoDataSize = 32;
inline constexpr std::size_t echoHeaderSize = 8;
inline constexpr std::size_t echoPacketSize = echoHeaderSize + echoDataSize;
inline constexpr int echoTimeToLive = 128;
inline constexpr long echoReplyWaitMs = 6000;
inline constexpr long echoPauseMs = 1000;
inline constexpr int echoRequests = 4;

// 1 when all four requests were answered, 0 on any failure (its code in the debug output). Once
// `canceled` says so, the exchange ends failing: no further request goes out, and no wait holds it.
int tcf_ping(const char* target, const char* bindAddress, const std::function<bool()>& canceled = {});

// Type 8, code 0, the process's identifier, 32 bytes of 'E'; checksum and sequence still 0.
void BuildEchoRequest(std::uint8_t* packet, std::size_t dataSize);
// The sequence from the low 16 bits of the millisecond tick count; returns it.
std::uint16_t StampEchoSequence(std::uint8_t* packet);
void FinishEchoChecksum(std::uint8_t* packet, std::size_t length);
// RFC 1071 over 16-bit words in host byte order; an odd last byte alone.
std::uint16_t InternetChecksum(const std::uint8_t* data, std::size_t length);
// The route-record option of a reply with an IP header of 6 words or more, one address a line.
void LogRecordedRoute(const std::uint8_t* reply, std::size_t length);
// Whether a received datagram is the target's echo reply to the request: type 0, the identifier
// (unless the kernel's echo socket chose its own) and the sequence, from the target.
bool IsEchoReplyTo(const std::uint8_t* reply, std::size_t length, bool withIpHeader, std::uint32_t from,
                   std::uint32_t target, std::uint16_t identifier, bool checkIdentifier, std::uint16_t sequence);
