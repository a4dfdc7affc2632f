// The adapter layer of the network component: the enumeration of the NDIS LAN adapters that SetupAPI
// reports (one NetworkDevice each whose permanent address reads) and the NDIS queries the tests use on an
// identified device, with the vendors' firmware queries.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/windows/setupapi.h"
#include "tc/framework/component/framework.h"

class NetworkDevice;

// Adds a device per usable adapter to the component's device set, named eth0, eth1, ... An adapter whose
// own answers are damaged is named in the texts returned, one each: one whose address does not read
// (refused, or an answer of another length) is left out, one with an address of all zeros or all ones or
// a speed past any link's is kept. An adapter that is gone leaves no text.
std::vector<std::string> EnumerateNetworkAdapters(TestComponent& component);
// The caption of those texts in the identification.
inline constexpr const char* damagedAdapterCaption = "Damaged adapter data";
// Why a permanent address is no adapter's own (all zeros, all ones); empty when it may be.
std::string JunkAddressReason(const std::uint8_t address[6]);
// Above this a link speed answer (in 100 bit/s) is damaged: 400 Gbit/s, past every adapter's link.
inline constexpr std::uint32_t maxLinkSpeedUnits = 4000000000u;

bool QueryPermanentAddress(const std::string& path, std::uint8_t address[6]);
bool QueryMediaConnected(const std::string& path);
// One query through the device's path; the time-out is not used.
bool QueryLinkUp(const NetworkDevice& device, int timeoutSeconds);
// Mbit/s; 0 when the adapter does not answer four bytes. Held in 32 bits (100 Gbit/s is 100000).
std::uint32_t QueryLinkSpeedMbps(const NetworkDevice& device);
// The heartbeat exchange with a peer node: no I/O on this platform, false.
bool SendHeartbeat(const NetworkDevice& device, int port, const std::string& requestPrefix,
                   const std::string& replyPrefix, int timeoutSeconds);

bool QueryMellanoxFirmware(const std::string& path, std::string& text);
bool QueryEmulexFirmware(const std::string& path, std::string& text);
bool QueryQLogicFirmware(const std::string& path, std::string& text);
bool QueryIntelFirmware(const std::string& path, std::string& text);

// The version texts of the vendors' answers.
std::string MellanoxFirmwareText(std::uint64_t value);
std::string IntelFirmwareText(std::uint32_t word);

// The maker's name of a PCI vendor id ("VK" for any other) and its firmware query (null for none).
using FirmwareQuery = bool (*)(const std::string& path, std::string& text);
struct AdapterVendor {
    const char* manufacturer;
    FirmwareQuery firmware;
    // False for the fallback of a vendor the table does not list.
    bool known = true;
};
AdapterVendor VendorOfAdapter(std::uint16_t vendorId);

// Result of a registry property read: 0 read, 1 no such property, 4 no memory, 5 another failure.
int GetDeviceRegistryProperty(const platform::DeviceInfoSet* set, const platform::DeviceInfoData& info,
                              std::uint32_t property, std::string& value);
// The path of the adapter's last NDIS LAN interface whose detail reads, whole; empty for none.
std::string GetInterfacePath(const platform::DeviceInfoSet* set, const platform::DeviceInfoData& info);
// "\\.\" and the path's text from its last '{'; empty when it holds none.
std::string LegacyAdapterPath(const std::string& interfacePath);
// A 16-bit number in the base; false when the text is not one.
bool ParseHex16(const std::string& text, int base, std::uint16_t& value);
// The bus, device and function of a location text ("PCI bus 4, device 0, function 1", also within a
// slot's "PCI Slot 2 (PCI bus 4, ...)"); false when it holds none.
bool ParsePciLocation(const std::string& text, int& bus, int& device, int& function);
