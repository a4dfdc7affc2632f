// The network component's socket utilities: socket set-up, name resolution and address logging, the
// NIC hub exchange of the wake-on-LAN test and the machine's power-off. Failures are results and debug
// lines; nothing here throws.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/network/socket.h"

// Sockets need no library start here; kept as the component's start and end of its socket use.
void LoadSocketLib();
void CleanupSocketLib();

// The resolver's addresses for the name (null: the passive address); false with a debug line.
bool LookupAddressInfo(const char* name, const std::string& service, int family,
                       std::vector<platform::ResolvedAddress>& addresses);
// Writes the address's numeric host; 0, or the resolver's code.
int LogSocketAddress(const platform::ResolvedAddress& address);

// Where the NIC hub is looked for and asked. The hub of a real segment answers broadcasts on 65212
// and takes requests on 65213; a simulated machine's hub is a peer on loopback.
struct NicHubSettings {
    std::string discoveryAddress = "255.255.255.255";
    std::uint16_t discoveryPort = 65212;
    std::uint16_t requestPort = 65213;
};
inline constexpr const char* nicHubDiscoveryText = "Searching for NIC Hub...";
inline constexpr long nicHubAnswerWaitMs = 15;
// A hub that took the connection answers within this (a silent one must not hang the test).
inline constexpr long nicHubAcknowledgeWaitMs = 30000;

// The first hub that answers the discovery datagram: its dotted address into the buffer (at least 16
// bytes; untouched when none answered).
bool FindNicHub(char* address, const NicHubSettings& settings = {});
// True when the whole message went out and exactly the acknowledgement came back in one receive. The
// wait for it asks `canceled` every 100 ms (scaled) and ends false once it says so.
bool SendWithAcknowledge(const std::string& address, std::uint16_t port, const char* message, std::size_t length,
                         const char* acknowledgement, std::size_t acknowledgementLength,
                         long waitMs = nicHubAcknowledgeWaitMs, const std::function<bool()>& canceled = {});
// A forced power-off, else a forced shutdown; true when one was accepted.
bool PowerOffSystem();
