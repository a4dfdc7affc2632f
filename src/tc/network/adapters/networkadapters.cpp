/*
 * Walks the LAN adapters that SetupAPI lists and turns each one whose permanent address reads into
 * a NetworkDevice, collecting a text for those that answer wrongly. An adapter is asked by opening
 * its path and sending an NDIS object identifier, and the short query functions share that one
 * exchange. Its PCI identity comes from the machine's PCI summary by location, or else from the
 * cached summary by its parent's instance id. That identity then selects the maker, the firmware
 * query and the board name. The two summaries are held for one walk and shared by its adapters.
 */
#include "tc/network/adapters/networkadapters.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

#include "common/text/debugoutput.h"
#include "common/config/deviceregistry.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/device.h"
#include "platform/network/machine_network.h"
#include "platform/network/ndis_layout.h"
#include "tc/network/component/networkdevice.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/pciboards.h"
#include "vm/osi/oswmi.h"

namespace {

// The caller owns the opened device through the pointer, so it closes when the pointer goes; a
// null pointer means the path did not open.
std::unique_ptr<platform::Device> OpenAdapter(const std::string& path) {
    return platform::openDevice(path);
}

// `refused` means the path opened but the control call failed; `answered` means the call
// succeeded, whatever length came back. The walk needs the difference, because an absent adapter
// is passed over silently and the other two are reported.
enum class Answer { absent, refused, answered };

// One query; the answer's length in `returned`. An adapter that does not open is absent (gone).
Answer QueryAnswer(const std::string& path, std::uint32_t oid, void* out, std::uint32_t size, std::uint32_t& returned) {
    // Cleared before the open, so a path that does not open leaves a length of 0 and not one from
    // an earlier query.
    returned = 0;
    // A test's process asks without having enumerated: the machine's adapters stand there too.
    vm::installMachineHardware();
    auto adapter = OpenAdapter(path);
    if (!adapter) return Answer::absent;
    std::uint8_t in[4];
    // The identifier goes out as four little-endian bytes, whatever the byte order of the
    // processor.
    platform::writeLe32(in, oid);
    return adapter->control(platform::ndis::ioctlQueryGlobalStats, in, 4, out, size, &returned) == 0 ? Answer::answered
                                                                                                     : Answer::refused;
}

// False when the adapter does not open or refuses.
bool Query(const std::string& path, std::uint32_t oid, void* out, std::uint32_t size, std::uint32_t& returned) {
    return QueryAnswer(path, oid, out, size, returned) == Answer::answered;
}

// A permanent address query: its answer and length; read when six bytes came.
struct AddressAnswer {
    // The defaults describe an adapter that was never reached: no answer, no length, rank 0.
    Answer answer = Answer::absent;
    std::uint32_t length = 0;
    bool read() const { return answer == Answer::answered && length == 6; }
    // Which of two paths' answers says more of the adapter.
    int rank() const { return read() ? 3 : answer == Answer::answered ? 2 : answer == Answer::refused ? 1 : 0; }
};

AddressAnswer ReadAddress(const std::string& path, std::uint8_t address[6]) {
    // Ten bytes leave room for an answer longer than an address, so that a length of 8, say, can
    // be seen and refused. `address` is written only when exactly six bytes came; otherwise the
    // caller's bytes stay as they were.
    std::uint8_t out[10] = {};
    AddressAnswer a;
    a.answer = QueryAnswer(path, platform::ndis::oidPermanentAddress, out, sizeof out, a.length);
    if (a.read()) std::memcpy(address, out, 6);
    return a;
}

const char* const asterisks = "***************************\n";

// The text ends at its first NUL or at `size`, whichever comes first, so a buffer with no NUL in
// it is not read beyond its end.
std::string Trimmed(const char* text, std::size_t size) { return std::string(text, strnlen(text, size)); }

}  // namespace

std::string JunkAddressReason(const std::uint8_t address[6]) {
    // Both flags start true and one differing byte clears them: 00-00-00-00-00-01 clears `ones` at
    // the first byte and `zeros` at the last, so the result is empty.
    bool zeros = true, ones = true;
    for (int i = 0; i < 6; ++i) {
        zeros = zeros && address[i] == 0;
        ones = ones && address[i] == 0xFF;
    }
    // The two the address verify test refuses too; any other may be an adapter's.
    if (zeros) return "all zeros";
    if (ones) return "all ones";
    return "";
}

bool QueryPermanentAddress(const std::string& path, std::uint8_t address[6]) { return ReadAddress(path, address).read(); }

// Looks at the lowest bit alone and wants it clear, where QueryLinkUp compares the whole word. A
// failed query or a length other than 4 counts as not connected.
bool QueryMediaConnected(const std::string& path) {
    std::uint8_t out[20] = {};
    std::uint32_t returned = 0;
    return Query(path, platform::ndis::oidMediaConnectStatus, out, sizeof out, returned) && returned == 4 &&
           (platform::readLe32(out) & 1) == 0;
}

bool QueryLinkUp(const NetworkDevice& device, int timeoutSeconds) {
    (void)timeoutSeconds;
    std::uint8_t out[10] = {};
    std::uint32_t returned = 0;
    return Query(device.devicePath, platform::ndis::oidMediaConnectStatus, out, sizeof out, returned) &&
           returned == 4 && platform::readLe32(out) == platform::ndis::mediaStateConnected;
}

std::uint32_t QueryLinkSpeedMbps(const NetworkDevice& device) {
    std::uint8_t out[8] = {};
    std::uint32_t returned = 0;
    // A refused query and a wrong length both give 0, so 0 means that no speed is known and is not
    // a measured speed.
    if (!Query(device.devicePath, platform::ndis::oidLinkSpeed, out, sizeof out, returned) || returned != 4) return 0;
    // The answer counts units of 100 bit/s, so 10000000 gives 1000 Mbit/s. The division drops the
    // remainder: 9999 gives 0.
    return platform::readLe32(out) / 10000;
}

bool SendHeartbeat(const NetworkDevice& device, int port, const std::string& requestPrefix,
                   const std::string& replyPrefix, int timeoutSeconds) {
    (void)device, (void)port, (void)requestPrefix, (void)replyPrefix, (void)timeoutSeconds;
    return false;
}

// Three 16-bit fields from bit 47 down: 0x0002000903E8 gives "2.9.1000". The top 16 bits are not
// shown.
std::string MellanoxFirmwareText(std::uint64_t v) {
    return formatString("%u.%u.%u", static_cast<unsigned>((v >> 32) & 0xFFFF), static_cast<unsigned>((v >> 16) & 0xFFFF),
                        static_cast<unsigned>(v & 0xFFFF));
}

std::string IntelFirmwareText(std::uint32_t v) {
    // The size of the word chooses the layout. Above 0xFFFF the fields are 8, 16 and 8 bits wide,
    // so 0x01000203 gives "1.2.3"; otherwise they are 4, 4 and 8 bits, so 0x5A12 gives "5.10.18".
    if (v > 0xFFFF) return formatString("%d.%d.%d", static_cast<int>(v >> 24), static_cast<int>((v >> 8) & 0xFFFF),
                                        static_cast<int>(v & 0xFF));
    return formatString("%d.%d.%d", static_cast<int>((v >> 12) & 0xF), static_cast<int>((v >> 8) & 0xF),
                        static_cast<int>(v & 0xFF));
}

bool QueryMellanoxFirmware(const std::string& path, std::string& text) {
    // This open only tests the path: the temporary closes at once and Query opens the path again.
    // It gives an adapter that cannot be opened its debug line, while a refused query returns
    // false without one.
    if (!OpenAdapter(path)) {
        debugPrint("DeviceIoControl Call Failed for Mellanox \n");
        return false;
    }
    std::uint8_t out[platform::ndis::mellanoxFirmwareSize] = {};
    std::uint32_t returned = 0;
    if (!Query(path, platform::ndis::oidMellanoxFirmware, out, sizeof out, returned)) return false;
    // The low half comes first in the answer. The upper word is widened before the shift, because
    // shifting a 32-bit value by 32 is undefined.
    std::uint64_t v = platform::readLe32(out) | static_cast<std::uint64_t>(platform::readLe32(out + 4)) << 32;
    text = MellanoxFirmwareText(v);
    return true;
}

bool QueryEmulexFirmware(const std::string& path, std::string& text) {
    if (!OpenAdapter(path)) {
        debugPrint("DeviceIoControl Call Failed for Emulex\n");
        return false;
    }
    // Zero filled, so a text shorter than the buffer is followed by a NUL even if the answer
    // carries none.
    char out[platform::ndis::emulexFirmwareSize] = {};
    std::uint32_t returned = 0;
    if (!Query(path, platform::ndis::oidEmulexFirmware, out, sizeof out, returned)) return false;
    // A text without its NUL ends at the buffer.
    text = Trimmed(out, sizeof out);
    return true;
}

bool QueryQLogicFirmware(const std::string& path, std::string& text) {
    if (!OpenAdapter(path)) {
        debugPrint("DeviceIoControl Call Failed for Qlogic\n");
        return false;
    }
    std::uint8_t out[platform::ndis::qlogicFirmwareSize] = {};
    std::uint32_t returned = 0;
    if (!Query(path, platform::ndis::oidQLogicFirmware, out, sizeof out, returned)) return false;
    // Three little-endian words at offsets 0, 4 and 8 are the three parts: 8, 3 and 9 give
    // "8.3.9".
    text = formatString("%u.%u.%u", platform::readLe32(out), platform::readLe32(out + 4), platform::readLe32(out + 8));
    return true;
}

// Takes two exchanges: the adapter is asked for the name of its control device, and that device is
// then opened and asked for the version. `text` is written only on success.
bool QueryIntelFirmware(const std::string& path, std::string& text) {
    if (!OpenAdapter(path)) {
        debugPrint("Invalid Handle\n");
        return false;
    }
    auto adapter = OpenAdapter(path);
    if (!adapter) return false;
    // The first four characters are the device prefix "\\.\" and the rest is zero. The answer is
    // placed right behind them, which leaves 252 of the 256 bytes for it.
    char name[256] = {'\\', '\\', '.', '\\'};
    std::uint8_t in[4];
    platform::writeLe32(in, platform::ndis::oidIntelControlDevice);
    std::uint32_t returned = 0;
    if (adapter->control(platform::ndis::ioctlQueryGlobalStats, in, 4, name + 4, 252, &returned) != 0) return false;
    // The name ends at its NUL or at the answer's end, never beyond the buffer.
    std::string controlName = Trimmed(name, 4 + std::min<std::uint32_t>(returned, 252));
    auto control = platform::openDevice(controlName);
    if (!control) return false;
    // One block carries the request in and the answer out, so its status and data are read from
    // the same object after the call.
    platform::ndis::IntelRequestBlock block{};
    block.oid = platform::ndis::oidIntelFirmware;
    if (control->control(platform::ndis::ioctlIntelRequest, &block, sizeof block, &block, sizeof block, &returned) != 0)
        return false;
    // The control call can succeed while the block reports a failure. Clearing the data turns that
    // into version 0, which the check for an empty version then refuses.
    if (block.status != 0) {
        debugPrint("Failed NDIS OID Status\n");
        std::memset(block.data, 0, sizeof block.data);
    }
    std::uint32_t v = platform::readLe32(block.data + platform::ndis::intelVersionOffset);
    // 0 and 0xFFFF are the two words taken as no version, so neither is ever formatted.
    if (v == 0 || v == 0xFFFF) {
        debugPrint("Intel Firmware Version is Empty\n");
        return false;
    }
    text = IntelFirmwareText(v);
    return true;
}

AdapterVendor VendorOfAdapter(std::uint16_t vendorId) {
    switch (vendorId) {
        case 0x15B3: return {"Mellanox", &QueryMellanoxFirmware};
        case 0x19A2: return {"Emulex", &QueryEmulexFirmware};
        // Two vendor ids lead to the same maker and the same firmware query.
        case 0x1077:
        case 0x4040: return {"QLogic", &QueryQLogicFirmware};
        // A listed maker without a firmware query: `known` stays true, so the name stands, and the
        // caller has to test the pointer before calling it.
        case 0x14E4: return {"Broadcom", nullptr};
        case 0x8086: return {"Intel", &QueryIntelFirmware};
        default: return {"VK", nullptr, false};
    }
}

// Reads in two passes, first for the size and then for the bytes. `value` is assigned only when
// the result is 0, so a caller's text survives a failure.
int GetDeviceRegistryProperty(const platform::DeviceInfoSet* set, const platform::DeviceInfoData& info,
                              std::uint32_t property, std::string& value) {
    // The framework's reader, so a text comes in UTF-8 and not in the code page the "A" read gives.
    std::uint32_t required = 0, type = 0;
    int error = 0;
    // With no buffer this call is expected to fail for want of room and to set `required`; that
    // one error lets the read go on. Errors 2 and 13 become result 1, and another becomes 5.
    if (!readDeviceRegistryProperty(set, info, property, &type, nullptr, 0, &required, &error)) {
        if (error == 2 || error == 13) return 1;
        if (error != platform::setupErrorInsufficientBuffer) return 5;
    }
    // The extra zero byte ends the text and makes buffer[0] valid even when `required` is 0.
    std::vector<std::uint8_t> buffer(required + 1, 0);
    if (!readDeviceRegistryProperty(set, info, property, &type, buffer.data(), required, &required, &error) || error) {
        // A second read that still reports too small a buffer is accepted if it left some text;
        // with an empty buffer, or another error, the result is 5.
        if (error != platform::setupErrorInsufficientBuffer || buffer[0] == 0) return 5;
    }
    value = Trimmed(reinterpret_cast<const char*>(buffer.data()), required);
    return 0;
}

// Each interface whose detail reads overwrites `path`, so the last one wins, and one that fails is
// skipped without losing an earlier path.
std::string GetInterfacePath(const platform::DeviceInfoSet* set, const platform::DeviceInfoData& info) {
    std::string path;
    platform::DeviceInterfaceData data;
    for (std::uint32_t index = 0; platform::setupDiEnumDeviceInterfaces(set, &info, platform::ndis::lanInterfaceGuid, index, data);
         ++index) {
        std::uint32_t required = 0;
        // Asked without a buffer only to learn the size. The return value is ignored because the
        // size decides: 0 is treated as a failure by the check that follows the allocation.
        platform::setupDiGetDeviceInterfaceDetail(set, data, nullptr, 0, &required, nullptr);
        std::vector<char> buffer(required + 1, 0);
        if (required == 0 ||
            !platform::setupDiGetDeviceInterfaceDetail(set, data, buffer.data(), required, &required, nullptr)) {
            debugPrint("failed to get device string, error: %d", platform::setupLastError());
            continue;
        }
        // The whole path: the design's copy dropped its last character, and with it the adapter.
        path = Trimmed(buffer.data(), std::min<std::size_t>(required, 1023));
    }
    return path;
}

std::string LegacyAdapterPath(const std::string& interfacePath) {
    // The search runs from the end, since a path may hold more than one braced part:
    // "\\?\a#{b}\{c}" gives "\\.\{c}".
    std::size_t brace = interfacePath.rfind('{');
    if (brace == std::string::npos) return "";
    return "\\\\.\\" + interfacePath.substr(brace);
}

bool ParseHex16(const std::string& text, int base, std::uint16_t& value) {
    if (text.empty()) return false;
    char* end = nullptr;
    unsigned long v = std::strtoul(text.c_str(), &end, base);
    // The whole text has to be used up, so "12G" fails in base 16, and "10000" fails there as it
    // exceeds 0xFFFF. The sign is tested because strtoul accepts a minus and wraps the value
    // around. `value` is left alone on failure.
    if (*end != 0 || v > 0xFFFF || text[0] == '-') return false;
    value = static_cast<std::uint16_t>(v);
    return true;
}

bool ParsePciLocation(const std::string& text, int& bus, int& device, int& function) {
    std::size_t at = text.find("PCI bus ");
    if (at == std::string::npos) return false;
    // True needs all three numbers. A text that breaks off after the bus returns false with `bus`
    // already written, so the outputs mean nothing after a false.
    return std::sscanf(text.c_str() + at, "PCI bus %d, device %d, function %d", &bus, &device, &function) == 3;
}

namespace {

struct PciIdentity {
    bool found = false;
    int bus = 0, device = 0, function = 0;
    std::uint16_t vendor = 0, deviceId = 0, subVendor = 0, subsystem = 0;
};

// The identifiers of a summary structure; false when one does not read.
bool IdentifiersOf(const XmlObject& s, PciIdentity& id) {
    // Stops at the first identifier that does not read, with the earlier ones already stored. The
    // callers therefore pass a candidate and copy it over only on success.
    return ParseHex16(getPropertyValue(s, "deviceID"), 16, id.deviceId) &&
           ParseHex16(getPropertyValue(s, "vendorID"), 16, id.vendor) &&
           ParseHex16(getPropertyValue(s, "subVendorID"), 16, id.subVendor) &&
           ParseHex16(getPropertyValue(s, "subsystemID"), 16, id.subsystem);
}

// The summaries one walk reads, each read at most once: read per adapter, a machine of hundreds of
// adapters took minutes to identify.
struct WalkSummaries {
    // An empty optional means not tried yet; an empty XmlObject inside it means tried and failed.
    // This keeps a failing read from being repeated for the next adapter.
    std::optional<XmlObject> pci;
    std::optional<XmlObject> cached;
};

void FromPciSummary(WalkSummaries& walk, PciIdentity& id) {
    if (!walk.pci) {
        // Filled before the parse, so that an exception still leaves the summary marked as tried.
        walk.pci.emplace();
        try {
            walk.pci->parseXml(dvmGetPCISummary());
        } catch (const std::exception& error) {
            debugPrint("PCI summary unavailable: %s\n", error.what());
            walk.pci = XmlObject();
        }
    }
    // The loop goes on after a match, so if two entries share a location the last one with
    // readable identifiers is kept.
    for (const XmlObject& s : walk.pci->getChildren()) {
        if (std::atoi(getPropertyValue(s, "bus").c_str()) != id.bus ||
            std::atoi(getPropertyValue(s, "device").c_str()) != id.device ||
            std::atoi(getPropertyValue(s, "function").c_str()) != id.function)
            continue;
        // Starts as a copy of `id` to keep the parsed location, while `id` itself stays unchanged
        // if an identifier does not read.
        PciIdentity candidate = id;
        if (!IdentifiersOf(s, candidate)) {
            debugPrint("PCI summary entry with identifiers that do not read\n");
            continue;
        }
        candidate.found = true;
        id = candidate;
        debugPrint("VenID=%x\t, DEvID=%x\t, SubVenID=%x\t, SubDevID=%x\t", id.vendor, id.deviceId, id.subVendor,
                   id.subsystem);
    }
}

// A virtual adapter's identity: its parent's entry in the cached "pcisummary.xml".
void FromCachedSummary(WalkSummaries& walk, const platform::DeviceInfoData& info, PciIdentity& id) {
    platform::DevInst parent = 0;
    char instance[1024] = {};
    // The match is made on the parent's instance id, so without a parent or its id there is
    // nothing to look up and `id` stays not found.
    if (platform::cmGetParent(parent, info.devInst) != platform::crSuccess ||
        platform::cmGetDeviceId(parent, instance, sizeof instance) != platform::crSuccess)
        return;
    if (!walk.cached) {
        walk.cached.emplace();
        try {
            // The write directory's cache, else a copy shipped beside the programs.
            if (!walk.cached->loadFromFile(writtenOrShippedFile("pcisummary.xml"))) walk.cached = XmlObject();
        } catch (const std::exception& error) {
            debugPrint("pcisummary.xml: %s\n", error.what());
            walk.cached = XmlObject();
        }
    }
    std::string wanted = Trimmed(instance, sizeof instance);
    for (const XmlObject& s : walk.cached->getChildren()) {
        if (s.getName() != "structure" || s.getAttribute("name") != "pciDevice" ||
            getPropertyValue(s, "osDeviceID") != wanted)
            continue;
        // Starts blank, unlike the candidate in FromPciSummary: the location comes from the cached
        // entry too, since the adapter's own location gave no match.
        PciIdentity candidate;
        try {
            candidate.bus = parselong(getPropertyValue(s, "bus"), 10);
            candidate.device = parselong(getPropertyValue(s, "device"), 10);
            candidate.function = parselong(getPropertyValue(s, "function"), 10);
        } catch (const std::exception& error) {
            // The adapter keeps no identity rather than ending every adapter's.
            debugPrint("pcisummary.xml: %s\n", error.what());
            return;
        }
        // The first entry with the wanted instance id decides; if its identifiers do not read, no
        // later entry is tried.
        if (!IdentifiersOf(s, candidate)) return;
        candidate.found = true;
        id = candidate;
        return;
    }
}

std::string HostAdapterMaker(int bus, int device, int function) {
    auto network = platform::machineNetwork();
    // Only a network read from a host can name a maker here. For the simulated machine the result
    // is empty, and the caller keeps the table's fallback name.
    if (!network || !network->host) return "";
    for (const platform::NetworkAdapter& a : network->adapters)
        if (a.bus == bus && a.device == device && a.function == function) return a.vendorName;
    return "";
}

void ReadTcpip(NetworkDevice& device, const std::string& guid) {
    std::string key = "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\TCPIP\\Parameters\\Interfaces\\" + guid;
    std::string dhcp, address;
    // The registry value is accepted as the text "1" or as a raw first byte of 1. A missing or
    // empty value counts as DHCP off, and the fixed address is read instead.
    bool enabled = vm::osRegistryValue(key, "EnableDHCP", dhcp) && !dhcp.empty() && (dhcp == "1" || dhcp[0] == 1);
    if (enabled) {
        vm::osRegistryValue(key, "DhcpIpAddress", address);
        std::string server;
        vm::osRegistryValue(key, "DhcpServer", server);
        device.dhcpServer = server;
    } else {
        vm::osRegistryValue(key, "IPAddress", address);
    }
    // An interface without an address leaves the device's field as it was.
    if (!address.empty()) device.ipAddress = address;
}

}  // namespace

std::vector<std::string> EnumerateNetworkAdapters(TestComponent& component) {
    std::vector<std::string> damaged;
    // The simulated machine's adapters stand behind SetupAPI once it is installed.
    vm::installMachineHardware();
    platform::DeviceInfoSet* set =
        platform::setupDiGetClassDevs(platform::ndis::lanInterfaceGuid, platform::digcfDeviceInterface);
    if (!set) return damaged;
    // Goes up only when a device is added, so the names have no gaps: if the second of three
    // adapters is left out, the others are eth0 and eth1.
    int count = 0;
    WalkSummaries summaries;
    platform::DeviceInfoData info;
    for (std::uint32_t member = 0; platform::setupDiEnumDeviceInfo(set, member, info); ++member) {
        std::uint8_t busType[4096] = {};
        std::uint32_t type = 0, required = 0;
        // Also acts as a filter: a member whose bus type does not read is passed over without a
        // text.
        if (!platform::setupDiGetDeviceRegistryProperty(set, info, platform::spdrpLegacyBusType, &type, busType,
                                                        sizeof busType, &required))
            continue;
        std::string path = GetInterfacePath(set, info);
        debugPrint("%sBus type = %d: %s %d %d\n%s", asterisks, busType[0], path.c_str(), static_cast<int>(path.size()),
                   static_cast<int>(path.size()), asterisks);
        // The adapter as the operating system names it, for what its answers get wrong.
        std::string label, where;
        // The result can be ignored because a failed read leaves `label` empty. With both texts
        // the label reads "description (location)", with the location alone "(location)", and with
        // neither it falls back to the path.
        GetDeviceRegistryProperty(set, info, platform::spdrpDeviceDesc, label);
        if (GetDeviceRegistryProperty(set, info, platform::spdrpLocationInformation, where) == 0)
            label += (label.empty() ? "" : " ") + ("(" + where + ")");
        if (label.empty()) label = path;
        std::uint8_t mac[6] = {};
        std::string legacy;
        AddressAnswer address = ReadAddress(path, mac);
        // The second form of the path is tried only after the first gave no address, and only if
        // there is a brace to build it from.
        if (!address.read() && path.find('{') != std::string::npos) {
            legacy = LegacyAdapterPath(path);
            AddressAnswer second = ReadAddress(legacy, mac);
            // The more telling answer is kept for the report: if the first path is absent (0) and
            // the second refuses (1), the adapter counts as refused and is named, not passed over
            // as gone.
            if (second.rank() > address.rank()) address = second;
        }
        if (!address.read()) {
            debugPrint("%sMAC NOT FOUND\n%s", asterisks, asterisks);
            // Gone is silent; an adapter that is there and answers wrongly is named.
            if (address.answer == Answer::refused)
                damaged.push_back(label + ": it does not answer its permanent address");
            else if (address.answer == Answer::answered)
                damaged.push_back(label + formatString(": its permanent address answer is %u bytes, not 6",
                                                       unsigned{address.length}));
            continue;
        }
        // Kept, so that its address tests fail it too.
        const std::string junk = JunkAddressReason(mac);
        if (!junk.empty())
            damaged.push_back(label + formatString(": its permanent address %02X-%02X-%02X-%02X-%02X-%02X is %s, no "
                                                   "adapter's own",
                                                   mac[0], mac[1], mac[2], mac[3], mac[4], mac[5], junk.c_str()));
        debugPrint("%02X %02X %02X %02X %02X %02X\n", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        auto* device = new NetworkDevice(formatString("eth%d", count), true);
        device->linkUp = QueryMediaConnected(path);
        // `legacy` is empty unless the first path failed to give the address, so a healthy adapter
        // is not asked twice.
        if (!device->linkUp && !legacy.empty()) device->linkUp = QueryMediaConnected(legacy);
        device->macAddress = formatString("%02X-%02X-%02X-%02X-%02X-%02X", mac[0], mac[1], mac[2], mac[3], mac[4], mac[5]);
        device->devicePath = path;
        // The speed is asked here only to be judged: the tests ask it again.
        std::uint8_t speed[8] = {};
        std::uint32_t speedLength = 0;
        // The answer is widened to 64 bits before it is multiplied by 100, because 4000000001
        // times 100 does not fit in 32. The limit, also in units of 100 bit/s, prints as 400 after
        // the division by 10000000.
        if (Query(path, platform::ndis::oidLinkSpeed, speed, sizeof speed, speedLength) && speedLength == 4 &&
            platform::readLe32(speed) > maxLinkSpeedUnits)
            damaged.push_back(label + formatString(": its link speed answer of %llu bit/s lies past any link's (%u Gbit/s)",
                                                   static_cast<unsigned long long>(platform::readLe32(speed)) * 100,
                                                   maxLinkSpeedUnits / 10000000u));
        // Captions count from 1 and names from 0, so eth0 carries the number 1.
        device->SetCaption(getLocalizedString("Network Controller") + " " + std::to_string(count + 1));

        PciIdentity id;
        std::string location;
        if (GetDeviceRegistryProperty(set, info, platform::spdrpLocationInformation, location) == 0) {
            debugPrint("PCILocationInformation=%s\n", location.c_str());
            if (ParsePciLocation(location, id.bus, id.device, id.function)) {
                debugPrint("Bus=%d\t, Device=%d\t, Function=%d\t", id.bus, id.device, id.function);
                FromPciSummary(summaries, id);
            }
        }
        // The parent's cached entry is a second choice, used when the location gave no identity
        // and the first bus type byte is not 5.
        if (!id.found && busType[0] != 5) FromCachedSummary(summaries, info, id);
        // A location that was parsed, or half parsed, without leading to an identity is dropped,
        // so such a device shows 0 for all three numbers.
        if (!id.found) id.bus = id.device = id.function = 0;
        device->bus = std::to_string(id.bus & 0xFF);
        device->device = std::to_string(id.device & 0xFF);
        device->function = std::to_string(id.function & 0xFF);
        std::string description;
        // A provisional description: the board name found through the PCI identity replaces it
        // further down.
        device->SetDescription(GetDeviceRegistryProperty(set, info, platform::spdrpDeviceDesc, description) == 0
                                   ? description
                                   : device->GetCaption());
        std::string guid;
        // The value ties the adapter to its TCP/IP settings, which are stored under a registry key
        // of the same name; without it no address is read.
        if (platform::setupDiGetDriverKeyValue(set, info, "NetCfgInstanceId", guid)) {
            device->interfaceName = guid;
            ReadTcpip(*device, guid);
        }
        if (id.found) {
            device->vendorId = formatString("%04X", id.vendor);
            device->deviceId = formatString("%04X", id.deviceId);
            device->subVendorId = formatString("%04X", id.subVendor);
            device->subDeviceId = formatString("%04X", id.subsystem);
            AdapterVendor vendor = VendorOfAdapter(id.vendor);
            std::string firmware;
            // The pointer is tested first because some makers have no query. A failed query leaves
            // firmwareRevision as it was.
            if (vendor.firmware && vendor.firmware(path, firmware)) {
                debugPrint("Firmware Version : %s\n", firmware.c_str());
                device->firmwareRevision = firmware;
            }
            device->manufacturer = vendor.manufacturer;
            // The table's fallback names the simulated machine's maker; a host adapter of another vendor
            // is named as the survey names it, from the PCI ID list.
            if (!vendor.known) {
                std::string maker = HostAdapterMaker(id.bus, id.device, id.function);
                if (!maker.empty()) device->manufacturer = maker;
            }
            std::string board = PciBoardName(id.vendor, id.deviceId, id.subVendor, id.subsystem);
            // An unlisted board gives an empty name, and the operating system's description then
            // stays.
            if (!board.empty()) device->SetDescription(board);
        }
        component.AddDevice(device);
        ++count;
        debugPrint("After Getting SPDRP_HARDWAREID %4x\n", id.vendor);
    }
    // Past the null check the loop has no return, only `continue`, so the set is released here
    // however many adapters were left out.
    platform::setupDiDestroyDeviceInfoList(set);
    return damaged;
}
