// The network adapters' NDIS endpoints: each adapter of the installed tree answers the queries of
// platform/network/ndis_layout.h through its interface path or its "\\.\{GUID}" name; an Intel adapter also has
// its control device. Private identifiers are answered only by adapters of their maker.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/machine/byte_order.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/machine/sim_devices.h"
#include "platform/network/machine_network.h"
#include "platform/network/ndis_layout.h"
#include "platform/os/clock.h"
#include "platform/windows/setupapi.h"

namespace platform {
namespace {

// Guards the installed tree pointer and the query counters. It is held only to copy or swap the
// pointer or bump a counter, so building an answer never runs under it.
std::mutex networkMutex;
// Readers take their own shared reference through machineNetwork(), so replacing the tree leaves
// devices that are already open working on the one they were opened with.
std::shared_ptr<const MachineNetwork> installedNetwork;
// Media-state queries answered so far, by adapter GUID (an adapter whose link comes up late).
std::map<std::string, int> mediaQueries;

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}


// The PCI vendor of an adapter, a virtual one's from its parent; 0 when unknown.
std::uint16_t vendorOf(const MachineNetwork& network, const NetworkAdapter& adapter) {
  const NetworkAdapter* a = &adapter;
  // Climbs from a virtual adapter to the first ancestor with a PCI bus. The limit of eight hops
  // ends the walk when parents form a loop; the adapter reached then still has no bus and gives 0.
  for (int hops = 0; a->bus < 0 && a->parent >= 0 && hops < 8; ++hops) {
    if (static_cast<std::size_t>(a->parent) >= network.adapters.size()) return 0;
    a = &network.adapters[static_cast<std::size_t>(a->parent)];
  }
  if (a->bus < 0) return 0;
  auto hardware = machineHardware();
  std::uint8_t space[256];
  if (!hardware || !hardware->readPciConfig(static_cast<std::uint8_t>(a->bus), static_cast<std::uint8_t>(a->device),
                                            static_cast<std::uint8_t>(a->function), space))
    return 0;
  // PCI configuration space starts with the vendor id, low byte first: bytes 86 80 read as 0x8086.
  return readLe16(space);
}

// Three dot-separated numbers; false when the text is not of that form.
bool dottedNumbers(const std::string& text, unsigned long long parts[3]) {
  char tail = 0;
  // The trailing %c catches leftover text: "2.7.3100" converts three items and passes, "2.7.3100a"
  // converts four and "2.7" two, and both fail. On failure some of the parts may already be
  // overwritten.
  return std::sscanf(text.c_str(), "%llu.%llu.%llu%c", &parts[0], &parts[1], &parts[2], &tail) == 3;
}

// A raw word in the description wins over the text. Otherwise the three numbers are packed into 4,
// 4 and 8 bits, so "1.0.69" becomes 0x1045; a number too large for its field gives 0 rather than
// spilling into its neighbour.
std::uint32_t intelVersionWord(const NetworkAdapter& a) {
  if (a.firmwareWord >= 0) return static_cast<std::uint32_t>(a.firmwareWord);
  unsigned long long p[3];
  if (!dottedNumbers(a.firmware, p) || p[0] > 15 || p[1] > 15 || p[2] > 255) return 0;
  return static_cast<std::uint32_t>(p[0] << 12 | p[1] << 8 | p[2]);
}

// NdisAdapter hands this name out and openNdisAdapter matches against it, so both must build it
// here to agree.
std::string intelControlName(const NetworkAdapter& a) {
  std::string name = a.guid;
  name.erase(std::remove_if(name.begin(), name.end(), [](char c) { return c == '{' || c == '}'; }), name.end());
  return "NICCTL" + name;
}

// A text answer: with its NUL, or filling the whole buffer without one.
std::vector<std::uint8_t> textAnswer(const std::string& text, std::size_t size, bool withoutNul) {
  std::vector<std::uint8_t> bytes(size, 0);
  // The text repeats until the buffer is full: "ab" in five bytes gives "ababa". An empty text
  // takes the other branch, which also keeps the modulo from dividing by zero. That branch copies
  // at most size - 1 bytes, leaving the last zero as the terminator, so size must be at least 1.
  if (withoutNul && !text.empty())
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(text[i % text.size()]);
  else
    std::memcpy(bytes.data(), text.data(), std::min(text.size(), size - 1));
  return bytes;
}

// Answers statistics queries for one adapter: control() checks the request and applies any
// configured fault, while answerOf() builds the bytes. It holds the whole tree and an index, not a
// copy of the adapter, because finding a virtual adapter's vendor needs its parents.
class NdisAdapter : public Device {
 public:
  NdisAdapter(std::shared_ptr<const MachineNetwork> network, std::size_t index)
      : network_(std::move(network)), index_(index) {}

  int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    if (int refused = sim::screenRequest("ndis", code, in, inSize, out, outSize, returned)) return refused;
    if (code != ndis::ioctlQueryGlobalStats) return deviceErrorInvalidFunction;
    if (inSize < 4) return deviceErrorInvalidParameter;
    std::uint32_t oid = readLe32(static_cast<const std::uint8_t*>(in));
    const NetworkAdapter& a = network_->adapters[index_];
    const NdisFault* fault = nullptr;
    // There is no early exit, so when several faults name the same identifier the last one
    // applies.
    for (const NdisFault& f : a.faults)
      if (f.oid == oid) fault = &f;
    // A failing fault returns before answerOf(), so a media-state query refused here does not
    // count towards linkUpAfter.
    if (fault && fault->fails) return deviceErrorNotSupported;
    std::vector<std::uint8_t> answer;
    if (!answerOf(a, oid, answer)) return deviceErrorNotSupported;
    // A fault can claim a length other than the real one, but only real bytes are copied. For a
    // six-byte address, a claim of 4 copies and reports 4; a claim of 10 with a 32-byte buffer
    // copies 6 and reports 10, leaving the rest of the buffer untouched.
    std::size_t length = fault && fault->length >= 0 ? static_cast<std::size_t>(fault->length) : answer.size();
    if (outSize < std::min(length, answer.size())) return deviceErrorInsufficientBuffer;
    std::memcpy(out, answer.data(), std::min(length, answer.size()));
    if (returned) *returned = static_cast<std::uint32_t>(std::min<std::size_t>(length, outSize));
    return 0;
  }

 private:
  bool answerOf(const NetworkAdapter& a, std::uint32_t oid, std::vector<std::uint8_t>& answer) {
    auto word = [&](std::uint32_t value) {
      answer.assign(4, 0);
      writeLe32(answer.data(), value);
    };
    std::uint16_t vendor = 0;
    // Reading the vendor may touch PCI configuration space, so it is done only for identifiers in
    // this upper range. A vendor-specific case below it would see vendor 0 and be refused.
    if (oid >= 0xFF000000u) vendor = vendorOf(*network_, a);
    unsigned long long p[3] = {0, 0, 0};
    switch (oid) {
      case ndis::oidPermanentAddress:
        answer.assign(a.mac.begin(), a.mac.end());
        return true;
      case ndis::oidMediaConnectStatus: {
        int seen;
        {
          std::lock_guard<std::mutex> guard(networkMutex);
          // The old count is taken, so seen is the number of earlier queries: with linkUpAfter 2
          // the first two answer disconnected and the third connected. The count goes by GUID, so
          // reopening the adapter does not restart it.
          seen = mediaQueries[a.guid]++;
        }
        word(a.link && seen >= a.linkUpAfter ? ndis::mediaStateConnected : ndis::mediaStateDisconnected);
        return true;
      }
      case ndis::oidLinkSpeed:
        // The answer is in units of 100 bit/s: 1 Gbit/s gives 10000000. Speeds too large for 32
        // bits are held at the maximum instead of wrapping.
        word(static_cast<std::uint32_t>(std::min<std::uint64_t>(a.speedBitsPerSecond / 100, 0xFFFFFFFFu)));
        return true;
      case ndis::oidMellanoxFirmware: {
        if (vendor != 0x15B3 || !dottedNumbers(a.firmware, p)) return false;
        // Each number takes 16 bits, the first one highest: "2.7.3100" becomes 0x0000000200070C1C,
        // written low word first.
        std::uint64_t v = (p[0] & 0xFFFF) << 32 | (p[1] & 0xFFFF) << 16 | (p[2] & 0xFFFF);
        answer.assign(8, 0);
        writeLe32(answer.data(), static_cast<std::uint32_t>(v));
        writeLe32(answer.data() + 4, static_cast<std::uint32_t>(v >> 32));
        return true;
      }
      case ndis::oidEmulexFirmware:
        if (vendor != 0x19A2 || a.firmware.empty()) return false;
        answer = textAnswer(a.firmware, ndis::emulexFirmwareSize, a.textsWithoutNul);
        return true;
      case ndis::oidQLogicFirmware:
        if ((vendor != 0x1077 && vendor != 0x4040) || !dottedNumbers(a.firmware, p)) return false;
        answer.assign(12, 0);
        // Here each number has a 32-bit word of its own: "4.2.17" gives 4, 2 and 17 at offsets 0,
        // 4 and 8.
        for (int i = 0; i < 3; ++i) writeLe32(answer.data() + 4 * i, static_cast<std::uint32_t>(p[i]));
        return true;
      case ndis::oidIntelControlDevice:
        if (vendor != 0x8086) return false;
        answer = textAnswer(intelControlName(a), 252, a.textsWithoutNul);
        return true;
      default:
        return false;
    }
  }

  std::shared_ptr<const MachineNetwork> network_;
  std::size_t index_;
};

// The Intel adapter's control device: one request block, filled with the version word.
class IntelControl : public Device {
 public:
  explicit IntelControl(NetworkAdapter adapter) : adapter_(std::move(adapter)) {}
  int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    if (int refused = sim::screenRequest("ndis", code, in, inSize, out, outSize, returned)) return refused;
    if (code != ndis::ioctlIntelRequest) return deviceErrorInvalidFunction;
    if (inSize < sizeof(ndis::IntelRequestBlock) || outSize < sizeof(ndis::IntelRequestBlock))
      return deviceErrorInvalidParameter;
    ndis::IntelRequestBlock block;
    std::memcpy(&block, in, sizeof block);
    if (block.oid != ndis::oidIntelFirmware) return deviceErrorNotSupported;
    // A configured failure travels inside the block: the call itself still returns 0, and the data
    // area goes back as the caller sent it.
    block.status = adapter_.intelStatus;
    if (block.status == 0) writeLe32(block.data + ndis::intelVersionOffset, intelVersionWord(adapter_));
    std::memcpy(out, &block, sizeof block);
    if (returned) *returned = sizeof block;
    return 0;
  }

 private:
  NetworkAdapter adapter_;
};

}  // namespace

void setMachineNetwork(std::shared_ptr<const MachineNetwork> network) {
  std::lock_guard<std::mutex> guard(networkMutex);
  installedNetwork = std::move(network);
  // The counts belong to the tree being replaced; clearing them makes a late link start over even
  // when a GUID is reused.
  mediaQueries.clear();
}

std::shared_ptr<const MachineNetwork> machineNetwork() {
  std::lock_guard<std::mutex> guard(networkMutex);
  return installedNetwork;
}

std::string ndisAdapterName(const NetworkAdapter& adapter) { return "\\\\.\\" + adapter.guid; }

std::string ndisInterfacePath(const std::string& instanceId, const NetworkAdapter& adapter) {
  return interfacePathOf(instanceId, ndis::lanInterfaceGuid) + "\\" + lower(adapter.guid);
}

std::string tcpipInterfaceKey(const std::string& guid) {
  return "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\TCPIP\\Parameters\\Interfaces\\" + guid;
}

bool networkRegistryValue(const std::string& fullPath, const std::string& name, std::string& data) {
  auto network = machineNetwork();
  if (!network) return false;
  for (const NetworkAdapter& a : network->adapters) {
    // Key paths compare without regard to case. An adapter without a GUID is skipped, since its
    // key would be the bare Interfaces path.
    if (a.guid.empty() || lower(tcpipInterfaceKey(a.guid)) != lower(fullPath)) continue;
    std::string value = lower(name);
    // Which address value exists depends on dhcp: a static adapter has only IPAddress, a DHCP one
    // only DhcpIPAddress and DhcpServer. A value that does not apply returns false and leaves data
    // alone, while an empty address still counts as found.
    if (value == "enabledhcp") data = a.dhcp ? "1" : "0";
    else if (value == "ipaddress" && !a.dhcp) data = a.ipv4;
    else if (value == "dhcpipaddress" && a.dhcp) data = a.ipv4;
    else if (value == "dhcpserver" && a.dhcp) data = a.dhcpServer;
    else return false;
    return true;
  }
  return false;
}

bool setAdapterInterfaceState(const std::string& interfaceName, bool up) {
  auto network = machineNetwork();
  if (!network || network->host || interfaceName.empty()) return false;
  bool known = false;
  for (const NetworkAdapter& a : network->adapters) known = known || lower(a.guid) == lower(interfaceName);
  if (!known) return false;
  // The name is recorded as the caller spelled it, though it was matched without regard to case.
  std::string line = escapeStateText(interfaceName, true) + (up ? " up\n" : " down\n");
  return updateMachineState(currentWriteDirectory(), "network-interfaces", [&](std::string& content, bool) {
    content += line;
    return true;
  });
}

std::vector<std::string> adapterInterfaceChanges() { return machineStateLines("network-interfaces"); }

namespace {

bool appendStateLine(const char* item, const std::string& line) {
  return updateMachineState(currentWriteDirectory(), item, [&](std::string& content, bool) {
    content += line;
    return true;
  });
}

}  // namespace

std::uint16_t adapterPciVendor(const MachineNetwork& network, const NetworkAdapter& adapter) {
  return vendorOf(network, adapter);
}

bool recordAdapterDriver(const NetworkAdapter& adapter, bool suspended) {
  return appendStateLine("network-drivers", escapeStateText(adapter.guid, true) + (suspended ? " suspended\n" : " resumed\n"));
}

bool recordAdapterLed(const NetworkAdapter& adapter, bool on) {
  return appendStateLine("network-leds", escapeStateText(adapter.guid, true) + (on ? " on " : " off ") +
                                             std::to_string(scaledCountMs()) + "\n");
}

std::vector<std::string> adapterDriverChanges() { return machineStateLines("network-drivers"); }
std::vector<std::string> adapterLedChanges() { return machineStateLines("network-leds"); }

bool adapterLedLit(const NetworkAdapter& adapter) {
  // Must be escaped exactly as recordAdapterLed() does it, or no line matches. The space ends the
  // GUID, so a longer name starting with it is not taken for this one.
  const std::string prefix = escapeStateText(adapter.guid, true) + " ";
  bool lit = false;
  for (const std::string& line : adapterLedChanges())
    if (line.rfind(prefix, 0) == 0) lit = line.compare(prefix.size(), 3, "on ") == 0;
  return lit;
}

namespace sim {

// Opens an adapter by its "\\.\" name, its interface path or its control name, ignoring case. The
// error starts as not found and is cleared only on a match that is present, so each null return
// carries it.
std::unique_ptr<Device> openNdisAdapter(const std::string& name, int& error) {
  error = deviceErrorFileNotFound;
  auto network = machineNetwork();
  if (!network) return nullptr;
  std::string key = lower(name);
  // An interface path is first turned into the device name it stands for, so the loop needs to
  // compare only "\\.\" names.
  if (key.rfind("\\\\?\\", 0) == 0) key = lower(deviceNodeOfInterfacePath(name));
  for (std::size_t i = 0; i < network->adapters.size(); ++i) {
    const NetworkAdapter& a = network->adapters[i];
    if (a.guid.empty()) continue;
    bool control = key == lower(std::string("\\\\.\\") + intelControlName(a));
    if (key != lower(ndisAdapterName(a)) && !control) continue;
    if (!a.present) return nullptr;
    error = 0;
    if (control) return std::make_unique<IntelControl>(a);
    return std::make_unique<NdisAdapter>(network, i);
  }
  return nullptr;
}

}  // namespace sim
}  // namespace platform
