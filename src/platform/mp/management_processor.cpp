// The simulated management processor and the channel library in front of it. A channel keeps the
// replies to the packets sent on it until they are received; the processor answers each command from the
// installed description and the machine state, written from the packet layouts of
// platform/mp/management_processor_layout.h. Requests shorter than their command's layout are answered with
// error 4, unknown commands with error 5.
#include "platform/mp/management_processor.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string_view>

#include "platform/machine/device_requests.h"
#include "platform/machine/keyed_state.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/machine/sim_devices.h"
#include "platform/memory/machine_memory.h"
#include "platform/mp/iml_names.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/mp/remote_console.h"
#include "platform/os/clock.h"
#include "platform/process/child_process.h"
#include "platform/process/named_lock.h"
#include "platform/process/process.h"
#include "platform/sysman/led_log.h"
#include "platform/sysman/machine_bmc.h"
#include "platform/sysman/machine_health.h"

namespace platform {
namespace {

using Description = ManagementProcessorDescription;
using Bytes = std::vector<std::uint8_t>;

constexpr std::uint32_t statusBadHandle = 2;
constexpr std::uint32_t statusBadLength = 4;
constexpr std::uint32_t statusCreateFailed = 5;
constexpr std::int32_t errorBadGuard = 1;
constexpr std::int32_t errorBadArgument = 2;
constexpr std::int32_t errorNoDevice = 3;
constexpr std::int32_t errorShortRequest = 4;
constexpr std::int32_t errorUnknownCommand = 5;

const char* const tagItem = "managementprocessor.assettag";
const char* const apmlItem = "managementprocessor.apml";
const char* const accountsItem = "managementprocessor.accounts";
const char* const i2cItem = "managementprocessor.i2c";
const char* const channelItem = "managementprocessor.channel";
const char* const scriptsItem = "managementprocessor.scripts";
const char* const eepromPacketItem = "managementprocessor.eeprompacket";
const char* const loopbackItem = "managementprocessor.loopback";
const char* const cliItem = "managementprocessor.cli";
const char* const miscConfigItem = "managementprocessor.miscconfig";
const char* const nicItem = "managementprocessor.nic";
const char* const gustbellItem = "managementprocessor.gustbell";
const char* const eventLogItem = "managementprocessor.log";
const char* const dvcItem = "managementprocessor.dvc";
constexpr std::uint8_t cliHighestSpeed = 4;

// The I2C statuses of the devices: a power-supply microcontroller counts its own from 100.
constexpr std::uint32_t statusNoAcknowledge = 3;
constexpr std::uint32_t statusSupplySuccess = 100;
constexpr std::uint32_t statusSupplyI2cError = 101;
constexpr std::uint32_t statusSupplyNoAcknowledge = 105;
// The controller's EEPROM packet: the factory guard at 8, 128 bytes from 16.
constexpr std::size_t eepromPacketSize = 144;
constexpr std::size_t eepromPacketDataOffset = 16;

struct Guards {
  std::mutex mutex;
  std::string texts[5] = {"KvF4ct0", "KvMfg07", "KvUsr07", "KvNvEr7", "Factory"};
};
Guards& guards() {
  static Guards g;
  return g;
}

struct Channel {
  std::deque<Bytes> replies;
  // A script answer that never ends: every receive finds one more part.
  bool endless = false;
};

// What an I2C device has used up of its faults, and how long it stays busy.
struct DeviceState {
  std::size_t statusesUsed = 0;
  std::uint32_t badChecksUsed = 0;
  std::uint32_t busyLeft = 0;
  std::uint32_t readsDone = 0;
  std::uint32_t rejectionsUsed = 0;
  std::uint8_t eventLogRegister = 0;
};

// The process's view of the processor: its description, the faults still to come, open channels.
struct Processor {
  std::mutex mutex;
  std::shared_ptr<const Description> description;
  std::uint32_t createFailures = 0;
  std::size_t sendFaultsUsed = 0;
  std::uint32_t fifoEmpty = 0;
  std::size_t receiveFaultsUsed = 0;
  std::uint32_t resetTick = 0;
  std::uint32_t wrongSequence = 0;
  std::uint32_t withoutReplyBit = 0;
  std::map<std::uint64_t, DeviceState> devices;
  std::uint32_t scriptResends = 0;
  std::set<Channel*> channels;
};
Processor& processor() {
  static Processor p;
  return p;
}

bool guardMatches(const std::uint8_t* field, ManagementProcessorGuard guard) {
  const std::string& text = managementProcessorGuard(guard);
  return std::memcmp(field, text.data(), dwek::guardTextLength) == 0 && field[dwek::guardTextLength] == 0;
}

// A NUL-terminated text of a field, never read past the field.
std::string fieldText(const std::uint8_t* field, std::size_t size) {
  std::size_t length = 0;
  while (length < size && field[length]) ++length;
  return std::string(reinterpret_cast<const char*>(field), length);
}

std::string writeDir() { return currentWriteDirectory(); }

// ---- machine state ----

std::vector<std::string> lines(const std::string& content) {
  std::vector<std::string> out;
  std::istringstream in(content);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Byte positions and values written over a table or a device, one "key value" line per position (hex).
sim::KeyedStateItem& overlayItem(const char* item) {
  static sim::KeyedStateItem i2c(i2cItem), apml(apmlItem), gustbell(gustbellItem);
  if (std::strcmp(item, gustbellItem) == 0) return gustbell;
  return std::strcmp(item, apmlItem) == 0 ? apml : i2c;
}

std::string overlayKey(std::uint64_t key) {
  char text[24];
  std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(key));
  return text;
}

bool parseOverlayLine(const std::string& key, const std::string& value, std::uint64_t& position, std::uint8_t& byte) {
  unsigned long long k = 0;
  unsigned v = 0;
  if (std::sscanf(key.c_str(), "%llx", &k) != 1 || std::sscanf(value.c_str(), "%x", &v) != 1 || v > 0xFF) return false;
  position = k;
  byte = static_cast<std::uint8_t>(v);
  return true;
}

// The byte last written at the position, if any.
std::optional<std::uint8_t> overlaid(const char* item, std::uint64_t key) {
  const std::string text = overlayItem(item).value(overlayKey(key));
  std::uint64_t position = 0;
  std::uint8_t byte = 0;
  if (text.empty() || !parseOverlayLine(overlayKey(key), text, position, byte)) return std::nullopt;
  return byte;
}

bool addOverlay(const char* item, const std::vector<std::pair<std::uint64_t, std::uint8_t>>& bytes) {
  std::vector<std::pair<std::string, std::string>> lines;
  for (const auto& [key, value] : bytes) {
    char text[8];
    std::snprintf(text, sizeof text, "%x", value);
    lines.emplace_back(overlayKey(key), text);
  }
  return overlayItem(item).write(lines);
}

// The identity EEPROM: the 256-byte device at engine 2, A0h. Both channels reach it as an I2C device; the
// manufacturing packet (70h) reads and writes its lower half.
constexpr std::uint8_t identityEngine = 2;
constexpr std::uint8_t identityAddress = 0xA0;
const Description::I2cDevice* identityEeprom(const Description& d) {
  for (const auto& device : d.i2cDevices)
    if (device.segment == 0 && device.bus == identityEngine && device.address == identityAddress) return &device;
  return nullptr;
}

std::uint64_t deviceKey(const Description::I2cDevice& device);

// The device's byte as last written, else as described (FFh past its image).
std::uint8_t storedByte(const Description::I2cDevice& device, std::uint8_t at) {
  return overlaid(i2cItem, deviceKey(device) | at).value_or(at < device.bytes.size() ? device.bytes[at] : 0xFF);
}

Bytes eepromBytes(const Description::I2cDevice& device) {
  Bytes bytes(dwek::eeprom::dataSize);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = storedByte(device, static_cast<std::uint8_t>(i));
  return bytes;
}

bool storeEeprom(const Description::I2cDevice& device, const std::uint8_t* data) {
  std::vector<std::pair<std::uint64_t, std::uint8_t>> bytes;
  for (std::size_t i = 0; i < dwek::eeprom::dataSize; ++i) bytes.emplace_back(deviceKey(device) | i, data[i]);
  return addOverlay(i2cItem, bytes);
}

// The administrator password the identity EEPROM holds (bytes 64-87, up to the first zero byte).
std::string eepromPassword(const Description& d) {
  const Description::I2cDevice* device = identityEeprom(d);
  if (!device) return {};
  std::string text;
  for (std::uint8_t at = 64; at < 88; ++at) {
    const std::uint8_t byte = storedByte(*device, at);
    if (!byte) break;
    text += static_cast<char>(byte);
  }
  return text;
}

struct AssetTag {
  std::string text;
  std::uint32_t lock = 0;
};

AssetTag assetTag(const Description& d) {
  AssetTag tag{d.assetTag, 0};
  std::string state;
  if (readMachineState(writeDir(), tagItem, state)) {
    auto parts = lines(state);
    if (parts.size() == 2) {
      tag.text = unescapeStateText(parts[0], false);
      tag.lock = static_cast<std::uint32_t>(std::strtoul(parts[1].c_str(), nullptr, 0));
    }
  }
  return tag;
}

bool storeAssetTag(const AssetTag& tag) {
  return updateMachineState(writeDir(), tagItem, [&](std::string& content, bool) {
    content = escapeStateText(tag.text, false) + "\n" + std::to_string(tag.lock) + "\n";
    return true;
  });
}

// After a reset of the user accounts only the factory ones remain; after an erase of the NVRAM, too,
// and the Administrator's password is the one in the identity EEPROM.
enum class Accounts { Described, Reset, Erased };
Accounts accountsState() {
  std::string state;
  if (!readMachineState(writeDir(), accountsItem, state)) return Accounts::Described;
  return state == "reset\n" ? Accounts::Reset : state == "erased\n" ? Accounts::Erased : Accounts::Described;
}

bool eventLogErased() {
  std::string state;
  return readMachineState(writeDir(), eventLogItem, state) && state == "erased\n";
}

// The account that the user and password open as the accounts stand now; -1 for none.
int accountIndex(const Description& d, const std::string& user, const std::string& credential) {
  const Accounts state = accountsState();
  for (std::size_t i = 0; i < d.accounts.size(); ++i) {
    const auto& account = d.accounts[i];
    if (state != Accounts::Described && !account.factory) continue;
    const bool fromEeprom = state == Accounts::Erased && account.user == "Administrator";
    if (account.user == user && (fromEeprom ? eepromPassword(d) : account.credential) == credential)
      return static_cast<int>(i);
  }
  return -1;
}

const std::vector<Description::Information::Event>& currentEvents(const Description& d) {
  static const std::vector<Description::Information::Event> none;
  return eventLogErased() ? none : d.information.events;
}

// ---- commands ----

struct Request {
  const std::uint8_t* bytes;
  std::size_t length;
  std::uint16_t command() const { return dwek::get16(bytes, dwek::commandOffset); }
};

Bytes replyOf(std::size_t size) { return Bytes(size, 0); }

void setError(Bytes& reply, std::int32_t code) { dwek::put32(reply.data(), dwek::errorCodeOffset, static_cast<std::uint32_t>(code)); }

// A text into its field [offset, end): NUL-terminated inside it, or filling it whole (a fault).
void putText(Bytes& r, std::size_t offset, std::size_t end, const std::string& text, bool unterminated) {
  std::string filled = text;
  if (unterminated) {
    if (filled.empty()) filled = "?";
    while (filled.size() < end - offset) filled += filled;
  }
  const std::size_t room = end - offset - (unterminated ? 0 : 1);
  std::memcpy(r.data() + offset, filled.data(), std::min(room, filled.size()));
}

void putAddress(Bytes& r, std::size_t offset, const std::uint8_t (&address)[4]) {
  for (int i = 0; i < 4; ++i) r[offset + i] = address[3 - i];
}

Bytes settingsWrite(const Request& q) {
  using namespace dwek::settings;
  Bytes r = replyOf(replySize);
  if ((dwek::get16(q.bytes, wordOffset) & clearLogWord) == clearLogWord &&
      !updateMachineState(writeDir(), eventLogItem, [](std::string& content, bool) {
        content = "erased\n";
        return true;
      }))
    setError(r, errorNoDevice);
  return r;
}

Bytes firmwareVersion(const Description& d) {
  using namespace dwek::version;
  const Description::Information& info = d.information;
  Bytes r = replyOf(replySize);
  dwek::put16(r.data(), firmwareOffset, static_cast<std::uint32_t>(d.firmwareMajor) << 8 | d.firmwareMinor);
  dwek::put32(r.data(), hardwareOffset, d.hardwareVersion);
  r[boardClassOffset] = d.boardClass;
  r[statusOffset] = d.firmwareStatus;
  r[applicationOffset] = d.application;
  // Bit 4: a remote-console user is logged in.
  dwek::put16(r.data(), flagsOffset, info.flags | (remoteConsoleLoggedIn() ? 0x10u : 0u));
  dwek::put16(r.data(), maxUsersOffset, info.maxUsers);
  dwek::put32(r.data(), firmwareDateOffset, info.firmwareDate);
  dwek::put32(r.data(), postResultOffset, info.postResult);
  dwek::put32(r.data(), clockOffset, info.clock);
  putText(r, serialOffset, serialEnd, info.serial, info.unterminatedTexts);
  dwek::put32(r.data(), logCountOffset, static_cast<std::uint32_t>(currentEvents(d).size()));
  dwek::put32(r.data(), postMaskOffset, info.postMask);
  return r;
}

Bytes firmwareDetails(const Description& d, const Request& q) {
  using namespace dwek::firmwareDetail;
  Bytes r = replyOf(replySize);
  const std::uint32_t operation = dwek::get32(q.bytes, operationOffset);
  if (operation == operationFlashQuery1 || operation == operationFlashFollowUp1 || operation == operationFlashQuery2 ||
      operation == operationFlashFollowUp2) {
    const std::uint32_t generation =
        operation == operationFlashQuery1 || operation == operationFlashFollowUp1 ? 1 : 2;
    // Only the EPROM's own generation is supported; nothing is flashed.
    if (d.information.flashGeneration != generation) {
      setError(r, errorBadArgument);
      return r;
    }
    putText(r, flashTextOffset, flashTextEnd, d.information.flashText, d.information.unterminatedTexts);
    return r;
  }
  if (operation != operationDetails) {
    setError(r, errorBadArgument);
    return r;
  }
  putText(r, passOffset, passEnd, d.information.firmwarePass, d.information.unterminatedTexts);
  r[cpldOffset] = d.information.cpld;
  return r;
}

// The entries from the start index upwards (the newest ones for newestEntries), newest first, as many as
// asked for and as fit in one packet.
Bytes eventLogEntries(const Description& d, const Request& q) {
  using namespace dwek::eventLog;
  const auto& events = currentEvents(d);
  const std::uint32_t start = dwek::get32(q.bytes, startOffset);
  const std::size_t asked = std::min<std::size_t>(dwek::get16(q.bytes, countOffset),
                                                  (dwek::packetBufferSize - entriesOffset) / entrySize);
  std::size_t first = 0, last = 0;  // [first, last) of the oldest-first list
  if (start == newestEntries) {
    last = events.size();
    first = last - std::min(asked, last);
  } else if (start < events.size()) {
    first = start;
    last = std::min(events.size(), first + asked);
  }
  Bytes r = replyOf(entriesOffset + (last - first) * entrySize);
  dwek::put16(r.data(), totalOffset, static_cast<std::uint32_t>(std::min<std::size_t>(events.size(), 0xFFFF)));
  dwek::put16(r.data(), returnedOffset, static_cast<std::uint32_t>(last - first));
  std::size_t at = entriesOffset;
  for (std::size_t i = last; i > first; --i, at += entrySize) {
    dwek::put32(r.data(), at + entryTimeOffset, events[i - 1].time);
    putText(r, at + entryTextOffset, at + entrySize, events[i - 1].text, d.information.unterminatedTexts);
  }
  return r;
}

// The NIC configuration record as last written (written set), else as described.
Bytes nicRecord(const Description& d, bool* written = nullptr) {
  using namespace dwek::nicConfig;
  std::string state;
  Bytes stored;
  if (written) *written = false;
  if (readMachineState(writeDir(), nicItem, state) && !state.empty() && state.back() == '\n' &&
      parseStateHexText(state.substr(0, state.size() - 1), stored) && stored.size() == recordSize) {
    if (written) *written = true;
    return stored;
  }
  const Description::Information& info = d.information;
  Bytes r = replyOf(recordSize);
  dwek::put32(r.data(), flagsOffset, info.dhcp ? flagDhcp : 0);
  putAddress(r, ipOffset, info.ip);
  putAddress(r, maskOffset, info.mask);
  putText(r, domainOffset, domainOffset + domainSize, info.domainSuffix, info.unterminatedTexts);
  return r;
}

Bytes nicConfiguration(const Description& d, const Request& q) {
  using namespace dwek::nicConfig;
  if (q.command() == getCommand) {
    Bytes r = nicRecord(d);
    std::fill(r.begin(), r.begin() + 12, 0);
    return r;
  }
  Bytes r = replyOf(setReplySize);
  Bytes record(q.bytes, q.bytes + recordSize);
  std::fill(record.begin(), record.begin() + 12, 0);
  const std::string hex = stateHexText(record.data(), record.size());
  if (!updateMachineState(writeDir(), nicItem, [&](std::string& content, bool) {
        content = hex + "\n";
        return true;
      }))
    setError(r, errorNoDevice);
  return r;
}

Bytes networkSettings(const Description& d) {
  using namespace dwek::network;
  const Description::Information& info = d.information;
  Bytes r = replyOf(replySize);
  dwek::put32(r.data(), optionsOffset, info.networkOptions);
  r[conditionOffset] = info.nicCondition;
  dwek::put16(r.data(), mtuOffset, info.mtu);
  std::memcpy(r.data() + macOffset, info.mac, sizeof info.mac);
  // The address and mask as the NIC configuration last set them, and once it was set its DHCP client too:
  // a record written with the client on (or off) is not shown with the described option.
  bool written = false;
  const Bytes nic = nicRecord(d, &written);
  std::memcpy(r.data() + ipOffset, nic.data() + dwek::nicConfig::ipOffset, 4);
  std::memcpy(r.data() + maskOffset, nic.data() + dwek::nicConfig::maskOffset, 4);
  if (written) {
    const bool dhcp = dwek::get32(nic.data(), dwek::nicConfig::flagsOffset) & dwek::nicConfig::flagDhcp;
    const std::uint32_t options = dwek::get32(r.data(), optionsOffset);
    dwek::put32(r.data(), optionsOffset, dhcp ? options | optionDhcp : options & ~optionDhcp);
  }
  putAddress(r, gatewayOffset, info.gateway);
  putAddress(r, dnsServerOffset, info.dnsServer);
  putText(r, dnsNameOffset, dnsNameOffset + textSize, info.dnsName, info.unterminatedTexts);
  putText(r, productNameOffset, productNameOffset + textSize, info.productName, info.unterminatedTexts);
  dwek::put16(r.data(), httpPortOffset, info.httpPort);
  dwek::put16(r.data(), telnetPortOffset, info.telnetPort);
  dwek::put16(r.data(), httpsPortOffset, info.httpsPort);
  r[telnetStatusOffset] = info.telnetStatus;
  return r;
}

Bytes securitySettings(const Description& d) {
  using namespace dwek::security;
  const Description::Information& info = d.information;
  Bytes r = replyOf(replySize);
  dwek::put32(r.data(), optionsOffset, info.securityOptions);
  dwek::put32(r.data(), timeoutOffset, info.sessionTimeout);
  dwek::put16(r.data(), passwordLengthOffset, info.passwordLength);
  dwek::put16(r.data(), loginThresholdOffset, info.loginThreshold);
  dwek::put16(r.data(), anonymousLevelOffset, info.anonymousLevel);
  return r;
}

Bytes remoteManagementSettings(const Description& d) {
  using namespace dwek::remoteManagement;
  const Description::Information& info = d.information;
  Bytes r = replyOf(replySize);
  dwek::put32(r.data(), postErrorsOffset, info.postErrors);
  std::string state;
  unsigned long options = info.remoteOptions;
  // The options as the last set request left them.
  if (readMachineState(writeDir(), miscConfigItem, state) && !state.empty())
    options = std::strtoul(state.c_str(), nullptr, 16);
  dwek::put32(r.data(), optionsOffset, static_cast<std::uint32_t>(options));
  putText(r, serverNameOffset, serverNameEnd, info.serverName, info.unterminatedTexts);
  putText(r, serverIdOffset, serverIdEnd, info.serverId, info.unterminatedTexts);
  dwek::put32(r.data(), usbOffset, info.usb);
  return r;
}

Bytes setMiscConfiguration(const Request& q) {
  Bytes r = replyOf(dwek::miscConfig::setReplySize);
  char options[16];
  std::snprintf(options, sizeof options, "%08x\n", dwek::get32(q.bytes, dwek::remoteManagement::optionsOffset));
  if (!updateMachineState(writeDir(), miscConfigItem, [&](std::string& content, bool) {
        content = options;
        return true;
      }))
    setError(r, errorNoDevice);
  return r;
}

Bytes jumperState(const Description& d) {
  Bytes r = replyOf(dwek::jumper::replySize);
  dwek::put32(r.data(), dwek::jumper::stateOffset, d.information.jumper);
  return r;
}

Bytes fmpVersions(const Description& d) {
  using namespace dwek::fmp;
  const Description::Information& info = d.information;
  Bytes r = replyOf(replySize);
  dwek::put16(r.data(), platformOffset, info.platformId);
  dwek::put32(r.data(), fmpUpperOffset, info.fmpUpper);
  dwek::put32(r.data(), fmpLowerOffset, info.fmpLower);
  dwek::put32(r.data(), fpgaUpperOffset, info.fpgaUpper);
  dwek::put32(r.data(), fpgaLowerOffset, info.fpgaLower);
  return r;
}

bool replaceState(const char* item, const std::string& text) {
  return updateMachineState(writeDir(), item, [&](std::string& content, bool) {
    content = text;
    return true;
  });
}

// 17h: the users word resets the user accounts; the erase word empties the event log, drops the
// configuration sets, resets the accounts and restarts the processor; any other word is refused.
Bytes resetUsers(Processor& p, const Request& q) {
  using namespace dwek::usersReset;
  Bytes r = replyOf(replySize);
  if (guardMatches(q.bytes + guardOffset, ManagementProcessorGuard::Users)) {
    if (!replaceState(accountsItem, "reset\n")) setError(r, errorNoDevice);
  } else if (guardMatches(q.bytes + guardOffset, ManagementProcessorGuard::Erase)) {
    if (!replaceState(eventLogItem, "erased\n") || !replaceState(cliItem, "") || !replaceState(loopbackItem, "") ||
        !replaceState(accountsItem, "erased\n"))
      setError(r, static_cast<std::int32_t>(statusWriteFailure));
    else
      p.resetTick = tickCountMs();
  } else {
    setError(r, static_cast<std::int32_t>(statusInvalidWord));
  }
  return r;
}

Bytes eepromCommand(const Description& d, const Request& q) {
  using namespace dwek::eeprom;
  Bytes r = replyOf(replySize);
  std::uint32_t operation = dwek::get32(q.bytes, operationOffset);
  if (!guardMatches(q.bytes + guardOffset, ManagementProcessorGuard::Manufacturing)) {
    setError(r, errorBadGuard);
  } else if (!identityEeprom(d)) {
    setError(r, errorNoDevice);
  } else if (operation == operationRead) {
    Bytes bytes = eepromBytes(*identityEeprom(d));
    std::memcpy(r.data() + readDataOffset, bytes.data(), dataSize);
  } else if (operation == operationWrite) {
    if (!storeEeprom(*identityEeprom(d), q.bytes + writeDataOffset)) setError(r, errorNoDevice);
  } else {
    setError(r, errorBadArgument);
  }
  return r;
}

// The loopback test's state, "running packets mode polls" and one "mode runs" line per loopback point
// run so far, kept where the next process finds it.
struct Loopback {
  bool running = false;
  std::uint32_t packets = 0;
  std::uint32_t mode = dwek::loopback::modeStart;
  std::uint32_t polls = 0;
  std::map<std::uint32_t, std::uint32_t> runs;
};

Loopback loopbackState() {
  Loopback state;
  std::string content;
  if (!readMachineState(writeDir(), loopbackItem, content)) return state;
  std::istringstream in(content);
  unsigned running = 0, packets = 0, mode = 0, polls = 0;
  std::string first;
  if (!std::getline(in, first)) return state;
  const int fields = std::sscanf(first.c_str(), "%u %u %u %u", &running, &packets, &mode, &polls);
  if (fields < 2) return state;
  state.running = running != 0;
  state.packets = packets;
  if (fields == 4) {
    state.mode = mode;
    state.polls = polls;
  }
  unsigned point = 0, runs = 0;
  for (std::string line; std::getline(in, line);)
    if (std::sscanf(line.c_str(), "%u %u", &point, &runs) == 2) state.runs[point] = runs;
  return state;
}

bool storeLoopback(const Loopback& state) {
  return updateMachineState(writeDir(), loopbackItem, [&](std::string& content, bool) {
    content = std::to_string(state.running ? 1 : 0) + " " + std::to_string(state.packets) + " " +
              std::to_string(state.mode) + " " + std::to_string(state.polls) + "\n";
    for (const auto& [point, runs] : state.runs) content += std::to_string(point) + " " + std::to_string(runs) + "\n";
    return true;
  });
}

// The point loopbacks (MAC, back and front PHY, back and front RJ-45, UART A and B); 42 is the serial one.
bool isLoopbackPoint(std::uint32_t mode) { return (mode >= 1 && mode <= 5) || mode == 10 || mode == 11; }

struct LoopbackCounters {
  std::uint32_t sent, received, bad, discarded;
};

// What the current (or last) run counted: a described point while its failing runs last, the serial
// loopback's described counters, else every packet back.
LoopbackCounters loopbackCounters(const Description& d, const Loopback& state) {
  // A timed run (no count) loops a fixed number while it lasts.
  const std::uint32_t sent = state.packets ? state.packets : 1000;
  for (const auto& point : d.loopbackPoints) {
    if (point.mode != state.mode) continue;
    const auto runs = state.runs.find(state.mode);
    const std::uint32_t run = runs == state.runs.end() ? 0 : runs->second;
    if (point.failRuns == 0 || run <= point.failRuns)
      return {sent, std::min(point.received, sent), point.bad, point.discarded};
  }
  if (state.mode == dwek::loopback::modeStart)
    return {state.packets, std::min(d.loopbackReceived, state.packets), d.loopbackBad, d.loopbackDiscarded};
  return {sent, sent, 0, 0};
}

Bytes loopbackCommand(const Description& d, const Request& q) {
  using namespace dwek::loopback;
  Bytes r = replyOf(replySize);
  std::uint32_t mode = dwek::get32(q.bytes, modeOffset);
  const std::uint32_t packets = dwek::get32(q.bytes, packetsOffset);
  if (!guardMatches(q.bytes + guardOffset, ManagementProcessorGuard::Factory)) {
    setError(r, errorBadGuard);
    return r;
  }
  Loopback state = loopbackState();
  // 42 without a count polls the serial loopback, as 15 polls any.
  const bool poll = mode == modePoll || (mode == modeStart && packets == 0);
  if (poll) {
    // A run shows itself running for its described number of polls, with its full count.
    if (state.running && ++state.polls > d.loopbackRunningPolls) state.running = false;
  } else if (mode == modeStart || isLoopbackPoint(mode)) {
    // A point's start again restarts it; anything else waits for the run to stop.
    if (state.running && !(isLoopbackPoint(mode) && mode == state.mode)) {
      setError(r, errorRunning);
      return r;
    }
    state.running = true;
    state.packets = packets;
    state.mode = mode;
    state.polls = 0;
    if (isLoopbackPoint(mode)) ++state.runs[mode];
  } else if (mode == modeStop) {
    if (!d.loopbackNeverStops) state.running = false;
  } else {
    setError(r, errorBadMode);
    return r;
  }
  if (!storeLoopback(state)) {
    setError(r, errorNoDevice);
    return r;
  }
  const LoopbackCounters counters = loopbackCounters(d, state);
  dwek::put32(r.data(), runningOffset, state.running ? 1 : 0);
  dwek::put32(r.data(), sentOffset, counters.sent);
  dwek::put32(r.data(), receivedOffset, counters.received);
  dwek::put32(r.data(), badOffset, counters.bad);
  dwek::put32(r.data(), discardedOffset, counters.discarded);
  return r;
}

// The CLI configuration: four setting bytes, the third the serial speed code (0 for 9600 to 4 for 115200
// baud); kept as hexadecimal text.
Bytes cliCommand(const Request& q) {
  Bytes r = replyOf(dwek::cli::replySize);
  const std::uint8_t* settings = q.bytes + dwek::cli::settingsOffset;
  if (settings[2] > cliHighestSpeed) {
    setError(r, errorBadArgument);
    return r;
  }
  const std::string hex = stateHexText(settings, 4);
  if (!updateMachineState(writeDir(), cliItem, [&](std::string& content, bool) {
        content = hex + "\n";
        return true;
      }))
    setError(r, errorNoDevice);
  return r;
}

Bytes loginCommand(const Description& d, const Request& q) {
  using namespace dwek::login;
  Bytes r = replyOf(replySize);
  std::uint32_t mode = dwek::get32(q.bytes, modeOffset);
  if (mode == modeLogout) return r;
  if (mode != modeLogin) {
    setError(r, errorBadArgument);
    return r;
  }
  std::string user = fieldText(q.bytes + userOffset, textFieldSize);
  std::string credential = fieldText(q.bytes + credentialOffset, textFieldSize);
  const int i = accountIndex(d, user, credential);
  if (i >= 0) {
    const auto& account = d.accounts[static_cast<std::size_t>(i)];
    dwek::put32(r.data(), handleOffset, static_cast<std::uint32_t>(i + 1));
    dwek::put32(r.data(), typeOffset, account.type);
    dwek::put32(r.data(), privilegeOffset, account.privileges);
    return r;
  }
  setError(r, errorBadGuard);
  return r;
}

std::uint64_t ioBitsKey(char space, std::uint32_t index) {
  return 0x100000000ull * static_cast<unsigned char>(space) + index;
}

// A status byte: the line a port write of the same index drives, else the status port's own value.
std::uint8_t statusByte(const Description& d, std::uint32_t index) {
  if (auto driven = overlaid(i2cItem, ioBitsKey('p', index))) return *driven;
  auto described = d.statusPorts.find(index);
  return overlaid(i2cItem, ioBitsKey('s', index)).value_or(described == d.statusPorts.end() ? 0 : described->second);
}

// Whether the device drops what is written to it now.
bool writesDropped(const Description& d, const Description::I2cDevice& device) {
  if (device.writeProtected) return true;
  if (!device.protectWired) return false;
  const std::uint8_t line = statusByte(d, device.protectIndex) & device.protectBit;
  return device.protectPolarity == 1 ? line == device.protectBit : line != device.protectBit;
}

Bytes ioBitsCommand(const Description& d, const Request& q) {
  using namespace dwek::iobits;
  Bytes r = replyOf(packetSize);
  std::uint32_t operation = dwek::get32(q.bytes, operationOffset);
  std::uint32_t index = dwek::get32(q.bytes, indexOffset);
  const std::map<std::uint32_t, std::uint8_t>* space = nullptr;
  char spaceKey = 0;
  bool write = false;
  switch (operation) {
    case readIoBits: space = &d.ioBits; spaceKey = 'b'; break;
    case readPort: space = &d.ports; spaceKey = 'p'; break;
    case readRegister: space = &d.registers; spaceKey = 'r'; break;
    case writePort: space = &d.ports; spaceKey = 'p'; write = true; break;
    case writeRegister: space = &d.registers; spaceKey = 'r'; write = true; break;
    case readStatusPort: space = &d.statusPorts; spaceKey = 's'; break;
    default:
      dwek::put32(r.data(), statusOffset, statusBadOperation);
      return r;
  }
  if ((operation == readPort || operation == readStatusPort || operation == writePort) && d.leds.count(index)) {
    space = &d.leds;
    spaceKey = 'l';
  }
  if (!space->count(index)) {
    dwek::put32(r.data(), statusOffset, statusBadIndex);
    return r;
  }
  if (std::find(d.ioBitsFailing.begin(), d.ioBitsFailing.end(), index) != d.ioBitsFailing.end()) {
    dwek::put32(r.data(), statusOffset, statusFailed);
    return r;
  }
  // Writes are kept in the I2C overlay's key space above the bus addresses.
  std::uint64_t key = ioBitsKey(spaceKey, index);
  if (write) {
    if (!addOverlay(i2cItem, {{key, q.bytes[valueOffset]}}))
      dwek::put32(r.data(), statusOffset, statusFailed);
    else if (spaceKey == 'l') {
      recordLedChange("mp-led " + std::to_string(index), q.bytes[valueOffset]);
      sim::thermalLedWritten(index, q.bytes[valueOffset]);
    }
    return r;
  }
  std::uint8_t value = spaceKey == 's' ? statusByte(d, index) : overlaid(i2cItem, key).value_or(space->at(index));
  const Description::UidBits& uid = d.uidBits;
  if (spaceKey == 'l' && uid.present && index == uid.statusIndex) {
    auto put = [&](std::uint32_t bit, bool set) {
      if (bit < 8) value = static_cast<std::uint8_t>(set ? value | 1u << bit : value & ~(1u << bit));
    };
    put(uid.statusBit, uidLightOn() != uid.statusInvert);
    if (d.leds.count(uid.toggleIndex)) {
      const std::uint8_t toggle = overlaid(i2cItem, 0x100000000ull * 'l' + uid.toggleIndex).value_or(d.leds.at(uid.toggleIndex));
      const bool blinking = (uid.blinkSetBit < 8 && (toggle >> uid.blinkSetBit & 1)) != uid.blinkSetInvert;
      put(uid.blinkGetBit, blinking != uid.blinkGetInvert);
    }
  }
  if (spaceKey == 'l') value = sim::thermalLedRead(index, value);
  r[valueOffset] = value;
  return r;
}

// The fan and temperature microcontroller. Its memory writes, and the monitoring service's state, target
// and remaining status reads (kept above the address space), are the overlay item `gustbellItem`.
constexpr std::uint64_t gustbellMonitor = 0x100000, gustbellTarget = 0x100001, gustbellPolls = 0x100002;
constexpr std::uint16_t gustbellGet = 0x40, gustbellSet = 0x42;

std::uint8_t gustbellStatus(const Description& d) {
  std::uint8_t state = overlaid(gustbellItem, gustbellMonitor).value_or(1);
  const std::uint8_t target = overlaid(gustbellItem, gustbellTarget).value_or(0);
  if (target) {
    const std::uint8_t polls = overlaid(gustbellItem, gustbellPolls).value_or(0);
    if (polls == 0) {
      state = target;
      addOverlay(gustbellItem, {{gustbellMonitor, target}, {gustbellTarget, 0}});
    } else {
      addOverlay(gustbellItem, {{gustbellPolls, static_cast<std::uint8_t>(polls - 1)}});
    }
  }
  (void)d;
  return state;
}

constexpr std::uint32_t gustbellTemperatures = 0x20, gustbellOffset = 17, gustbellAdjusted = 19, gustbellCaution = 20,
                        gustbellStatusField = 22;
constexpr std::uint64_t gustbellLogged = 0x100100;  // + sensor: its overheat is in the maintenance log

std::uint8_t gustbellByte(const Description::Gustbell& g, std::uint64_t at) {
  const auto described = g.memory.find(static_cast<std::uint32_t>(at));
  return overlaid(gustbellItem, at).value_or(described == g.memory.end() ? 0 : described->second);
}

std::uint8_t gustbellDescribed(const Description::Gustbell& g, std::uint32_t at) {
  const auto byte = g.memory.find(at);
  return byte == g.memory.end() ? 0 : byte->second;
}

// The reading the processor acts on moves with the offset written over the described one.
int gustbellAdjustedReading(const Description::Gustbell& g, std::uint32_t sensor) {
  const std::uint32_t record = gustbellTemperatures + 32 * sensor;
  const int offset = static_cast<std::int8_t>(gustbellByte(g, record + gustbellOffset)) -
                     static_cast<std::int8_t>(gustbellDescribed(g, record + gustbellOffset));
  return static_cast<std::int8_t>(static_cast<std::int8_t>(gustbellDescribed(g, record + gustbellAdjusted)) + offset);
}

// While the monitoring service runs, a sensor in use whose reading stands above its caution threshold
// shuts the system down for overheat: once per episode, an "Operating System" / "Auto Shutdown" entry
// (class 14, code 2, cause 2) joins the health driver's maintenance log.
void gustbellOverheatLog(const Description& d) {
  const Description::Gustbell& g = d.gustbell;
  if (g.fault == "silent" || overlaid(gustbellItem, gustbellMonitor).value_or(1) != 1) return;
  for (std::uint32_t sensor = 0; sensor < 64; ++sensor) {
    const std::uint32_t record = gustbellTemperatures + 32 * sensor;
    if (!g.memory.count(record + gustbellStatusField) || !(gustbellDescribed(g, record + gustbellStatusField) & 1)) continue;
    const bool hot = gustbellAdjustedReading(g, sensor) > static_cast<std::int8_t>(gustbellByte(g, record + gustbellCaution));
    const bool logged = overlaid(gustbellItem, gustbellLogged + sensor).value_or(0) != 0;
    if (hot == logged) continue;
    addOverlay(gustbellItem, {{gustbellLogged + sensor, hot ? 1 : 0}});
    if (!hot) continue;
    // The firmware stamps its entries as the driver stamps the ones it appends: in local time.
    const std::time_t now = std::time(nullptr);
    std::tm t{};
    localtime_r(&now, &t);
    Bytes entry(29, 0);
    entry[7] = 15;
    dwek::put16(entry.data(), 8, 14);
    dwek::put16(entry.data(), 10, 2);
    const std::uint8_t stamp[6] = {static_cast<std::uint8_t>((t.tm_year + 1900) / 100),
                                   static_cast<std::uint8_t>((t.tm_year + 1900) % 100),
                                   static_cast<std::uint8_t>(t.tm_mon + 1), static_cast<std::uint8_t>(t.tm_mday),
                                   static_cast<std::uint8_t>(t.tm_hour), static_cast<std::uint8_t>(t.tm_min)};
    std::memcpy(entry.data() + 12, stamp, 6);
    std::memcpy(entry.data() + 18, stamp, 6);
    dwek::put32(entry.data(), 24, 1);
    entry[28] = 2;
    appendMaintenanceLogEntry(entry);
  }
}

Bytes gustbellCommand(const Description& d, const Request& q) {
  const Description::Gustbell& g = d.gustbell;
  const std::uint32_t base = dwek::get32(q.bytes, 12), length = dwek::get32(q.bytes, 16);
  if (!g.present) {
    Bytes r = replyOf(22);
    dwek::put32(r.data(), 12, 0xFFFFFFFF);
    return r;
  }
  if (q.command() == gustbellSet) {
    Bytes r = replyOf(22);
    if (q.length < 20 + static_cast<std::size_t>(length) || length > 4096) {
      dwek::put32(r.data(), 12, 0xFFFFFFFF);
      return r;
    }
    if (base == 1 && length >= 1 && (q.bytes[20] == 1 || q.bytes[20] == 2)) {
      addOverlay(gustbellItem, {{gustbellTarget, q.bytes[20]},
                                {gustbellPolls, static_cast<std::uint8_t>(std::min<std::uint32_t>(g.pollsToSettle, 255))}});
      return r;
    }
    // The PWM entries drive the fans: the processor takes them only while its own monitoring is stopped.
    namespace fan = dwek::fanRegisters;
    const std::uint64_t pwmEnd = fan::pwmBlock + fan::pwmEntries * fan::pwmEntrySize;
    if (std::uint64_t{base} < pwmEnd && std::uint64_t{base} + length > fan::pwmBlock &&
        overlaid(gustbellItem, gustbellMonitor).value_or(fan::monitoringRunning) == fan::monitoringRunning) {
      dwek::put32(r.data(), 12, 0xFFFFFFFF);
      return r;
    }
    std::vector<std::pair<std::uint64_t, std::uint8_t>> bytes;
    for (std::uint32_t i = 0; i < length; ++i) bytes.emplace_back(base + i, q.bytes[20 + i]);
    addOverlay(gustbellItem, bytes);
    return r;
  }
  const std::uint32_t count = std::min<std::uint32_t>(length, 4096);
  Bytes r = replyOf(16 + std::max<std::uint32_t>(count, 6));
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t at = base + i;
    if (at == 2) {
      r[16 + i] = gustbellStatus(d);
      continue;
    }
    const bool adjusted = at >= gustbellTemperatures && at < gustbellTemperatures + 64 * 32 &&
                          (at - gustbellTemperatures) % 32 == gustbellAdjusted;
    r[16 + i] = adjusted ? static_cast<std::uint8_t>(gustbellAdjustedReading(g, (at - gustbellTemperatures) / 32))
                         : gustbellByte(g, at);
  }
  if (base < gustbellTemperatures + 64 * 32 && base + count > gustbellTemperatures) gustbellOverheatLog(d);
  dwek::put32(r.data(), 12, g.fault == "length" && count ? count - 1 : count);
  return r;
}

// The 1-Wire side of the bridge: where the protocol stands, the read-data register and the read pointer.
struct BridgeState {
  enum Step { Idle, RomCommand, FunctionCommand, AddressLow, AddressHigh, Reading } step = Idle;
  std::uint16_t address = 0;
  std::uint8_t data = 0;
  bool pointerAtData = false;
};
std::map<std::uint32_t, BridgeState>& bridges() {
  static std::map<std::uint32_t, BridgeState> b;
  return b;
}

std::uint8_t bridgeTransaction(const Description::I2cDevice& device, const std::uint8_t* written, std::size_t count) {
  BridgeState& s = bridges()[static_cast<std::uint32_t>(device.bus) << 8 | device.address];
  s.pointerAtData = false;
  if (count == 1 && written[0] == 0xB4) {
    s.step = BridgeState::RomCommand;
  } else if (count == 2 && written[0] == 0xA5) {
    std::uint8_t b = written[1];
    switch (s.step) {
      case BridgeState::RomCommand: s.step = b == 0xCC ? BridgeState::FunctionCommand : BridgeState::Idle; break;
      case BridgeState::FunctionCommand: s.step = b == 0xF0 ? BridgeState::AddressLow : BridgeState::Idle; break;
      case BridgeState::AddressLow: s.address = b; s.step = BridgeState::AddressHigh; break;
      case BridgeState::AddressHigh:
        s.address = static_cast<std::uint16_t>(s.address | b << 8);
        s.step = BridgeState::Reading;
        break;
      default: s.step = BridgeState::Idle; break;
    }
  } else if (count == 1 && written[0] == 0x96) {
    s.data = s.step == BridgeState::Reading && s.address < device.bytes.size() ? device.bytes[s.address] : 0xFF;
    if (s.step == BridgeState::Reading) ++s.address;
  } else if (count == 2 && written[0] == 0xE1 && written[1] == 0xE1) {
    s.pointerAtData = true;
  }
  // Anything but the read-data register reads the status register: idle, presence seen.
  return s.pointerAtData ? s.data : 0x02;
}

// Whether the segment's select register chose it.
bool segmentSelected(const Description::I2cSegment& segment) {
  std::uint32_t value = 0;
  return readMachinePort(segment.port, 1, value) && (value & segment.mask) == segment.value;
}

// The device a transaction on the engine reaches at the address: one on the engine itself, or one on a
// segment behind it that the select register chose.
const Description::I2cDevice* findI2cDevice(const Description& d, std::uint8_t engine, std::uint16_t address) {
  for (const auto& device : d.i2cDevices) {
    if (device.address != address) continue;
    if (device.segment == 0) {
      if (device.bus == engine) return &device;
      continue;
    }
    for (const auto& segment : d.i2cSegments)
      if (segment.bus == device.segment && segment.engine == engine && segmentSelected(segment)) return &device;
  }
  return nullptr;
}

// Where a device's written bytes and faults are kept: by bus, or by segment, and address.
std::uint64_t deviceKey(const Description::I2cDevice& device) {
  std::uint64_t place = device.segment ? 0x100u + device.segment : device.bus;
  return place << 24 | static_cast<std::uint64_t>(device.address) << 8;
}

// Where the power PIC keeps the words written to its registers: the low bytes, then the high bytes.
constexpr std::uint64_t picLowBytes = 2u << 16, picHighBytes = 3u << 16;

// The word the PIC answers for the command: as last written, else as described.
std::optional<std::uint16_t> picWord(const Description::I2cDevice& device, std::uint8_t command) {
  auto value = device.picValues.find(command);
  if (value == device.picValues.end()) return std::nullopt;
  const std::uint64_t base = deviceKey(device) | command;
  const auto low = overlaid(i2cItem, base | picLowBytes);
  const auto high = overlaid(i2cItem, base | picHighBytes);
  if (!low || !high) return value->second;
  return static_cast<std::uint16_t>(*low | *high << 8);
}

// The power PIC: a command byte and its two's complement in, the command's value (low byte first) and a
// check byte that makes the three sum to 0 out. Written without a read: a command, its word (low byte
// first) and a check byte that make the four sum to 0, or a command, one byte and a check byte that make
// them and the address sum to 0; only to the commands it answers.
bool picTransaction(const Description::I2cDevice& device, DeviceState& state, const std::uint8_t* written,
                    std::uint8_t writeCount, std::uint8_t readCount, Bytes& r) {
  using namespace dwek::i2c;
  if (readCount == 0 && (writeCount == 3 || writeCount == 4)) {
    std::uint8_t sum = writeCount == 3 ? device.address : 0;
    for (std::uint8_t i = 0; i < writeCount; ++i) sum = static_cast<std::uint8_t>(sum + written[i]);
    if (sum != 0 || !device.picValues.count(written[0])) return false;
    const std::uint64_t base = deviceKey(device) | written[0];
    const std::uint8_t high = writeCount == 4 ? written[2] : 0;
    if (!addOverlay(i2cItem, {{base | picLowBytes, written[1]}, {base | picHighBytes, high}})) return false;
    r[readCountOffset] = 0;
    return true;
  }
  if (writeCount < 2 || static_cast<std::uint8_t>(written[0] + written[1]) != 0) return false;
  const std::optional<std::uint16_t> value = picWord(device, written[0]);
  if (!value) return false;
  std::uint8_t answer[3] = {static_cast<std::uint8_t>(*value), static_cast<std::uint8_t>(*value >> 8), 0};
  answer[2] = static_cast<std::uint8_t>(0 - answer[0] - answer[1]);
  if (state.badChecksUsed < device.badCheckReads) {
    ++state.badChecksUsed;
    answer[2] = static_cast<std::uint8_t>(answer[2] + 1);
  }
  for (std::uint8_t i = 0; i < readCount && i < 3; ++i) r[dataOffset + i] = answer[i];
  r[readCountOffset] = readCount;
  return true;
}

// A drive backplane's PIC: a frame D2h 00h op length ... whose 32 bytes sum to 0 is answered "P", the
// reply length, the payload and a check byte: op 02h the version text, op 09h (offset, count) the NVRAM
// bytes. A frame it rejects or a failing block is answered "E" 03h and its check byte.
void backplanePicTransaction(const Description::I2cDevice& device, const std::uint8_t* written, std::uint8_t readCount,
                             Bytes& r) {
  using namespace dwek::i2c;
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < dataSize; ++i) sum = static_cast<std::uint8_t>(sum + written[i]);
  Bytes payload;
  bool answered = sum == 0 && written[0] == 0xD2 && written[1] == 0x00;
  if (answered && written[2] == 0x02) {
    payload.assign(device.picVersion.begin(), device.picVersion.end());
  } else if (answered && written[2] == 0x09 &&
             (device.picFailingBlock < 0 || written[4] / 16 != device.picFailingBlock)) {
    for (std::size_t i = 0; i < written[5]; ++i) {
      const std::size_t at = static_cast<std::size_t>(written[4]) + i;
      payload.push_back(at < device.bytes.size() ? device.bytes[at] : 0xFF);
    }
  } else {
    answered = false;
  }
  // "P", the length of the whole reply, the payload and a check byte that makes the reply sum to 0.
  Bytes reply{static_cast<std::uint8_t>(answered ? 'P' : 'E'), 3};
  if (answered) {
    reply.insert(reply.end(), payload.begin(), payload.end());
    reply[1] = static_cast<std::uint8_t>(payload.size() + 3);
  }
  if (device.picLengthByte >= 0) reply[1] = static_cast<std::uint8_t>(device.picLengthByte);
  std::uint8_t check = 0;
  for (std::uint8_t b : reply) check = static_cast<std::uint8_t>(check - b);
  reply.push_back(check);
  for (std::size_t i = 0; i < readCount && i < reply.size() && i < dataSize; ++i) r[dataOffset + i] = reply[i];
  r[readCountOffset] = readCount;
}

// A FRU EEPROM: the two bytes written set the offset (in the device's byte order), the read goes on from
// there, all-ones past the image. After its reads are used up every transaction fails part-way.
void fruTransaction(const Description::I2cDevice& device, DeviceState& state, const std::uint8_t* written,
                    std::uint8_t writeCount, std::uint8_t readCount, Bytes& r) {
  using namespace dwek::i2c;
  if (device.failAfterReads && state.readsDone >= device.failAfterReads) {
    setError(r, static_cast<std::int32_t>(statusSupplyI2cError));
    return;
  }
  std::size_t offset = 0;
  if (writeCount >= 2)
    offset = device.offsetLowFirst ? static_cast<std::size_t>(written[0] | written[1] << 8)
                                   : static_cast<std::size_t>(written[0] << 8 | written[1]);
  for (std::uint8_t i = 0; i < readCount; ++i)
    r[dataOffset + i] = offset + i < device.bytes.size() ? device.bytes[offset + i] : 0xFF;
  r[readCountOffset] = readCount;
  if (readCount) ++state.readsDone;
  setError(r, static_cast<std::int32_t>(statusSupplySuccess));
}

// A power-supply microcontroller's framed command (see the description's PowerSupply kind).
void supplyTransaction(const Description::I2cDevice& device, DeviceState& state, std::uint64_t base,
                       const std::uint8_t* written, std::uint8_t writeCount, std::uint8_t readCount, Bytes& r) {
  using namespace dwek::i2c;
  std::uint8_t* out = r.data() + dataOffset;
  r[readCountOffset] = readCount;
  setError(r, static_cast<std::int32_t>(statusSupplySuccess));
  std::uint8_t sum = device.address;
  for (std::uint8_t i = 0; i < writeCount; ++i) sum = static_cast<std::uint8_t>(sum + written[i]);
  bool rejected = sum != 0;
  if (!rejected && state.rejectionsUsed < device.rejections) {
    ++state.rejectionsUsed;
    rejected = true;
  }
  if (rejected) {
    const std::uint8_t pattern[3] = {0x55, 0xAA, 0xFE};
    for (std::uint8_t i = 0; i < readCount && i < 3; ++i) out[i] = pattern[i];
    return;
  }
  const std::uint8_t command = written[0];
  const std::uint64_t fruBase = base | 1u << 16;
  auto fruByte = [&](std::uint8_t at) {
    return overlaid(i2cItem, fruBase | at).value_or(at < device.fru.size() ? device.fru[at] : 0xFF);
  };
  // The event-log register chosen: the request's own checksum byte comes back alone.
  if (command == 0x56 && writeCount == 4) {
    state.eventLogRegister = written[1];
    out[0] = written[3];
    return;
  }
  if (command == 0x23 && writeCount >= 3) {
    std::vector<std::pair<std::uint64_t, std::uint8_t>> stored;
    for (std::uint8_t i = 2; i + 1 < writeCount; ++i)
      stored.emplace_back(fruBase | static_cast<std::uint8_t>(written[1] + i - 2), written[i]);
    out[0] = addOverlay(i2cItem, stored) ? 0x00 : 0x01;
    return;
  }
  // The command's whole answer, its data and then its check byte; the read takes as many of its bytes
  // as it asks for, so a short read ends inside the data and never sees the check byte. A longer read
  // finds the data padded with zeros before the check byte.
  Bytes data;
  auto put = [&](std::size_t at, std::uint8_t value) {
    if (at >= data.size()) data.resize(at + 1u, 0);
    data[at] = value;
  };
  auto registerPair = [&](std::uint8_t reg, std::size_t at) {
    auto value = device.picValues.find(reg);
    const std::uint16_t word = value == device.picValues.end() ? 0 : value->second;
    put(at, static_cast<std::uint8_t>(word));
    put(at + 1, static_cast<std::uint8_t>(word >> 8));
  };
  const std::uint32_t minutes = device.runtimeMinutes;
  if (command == 0x56 && writeCount == 2) {
    const std::uint8_t reg = state.eventLogRegister;
    put(0, reg);
    put(1, reg >= 25 && reg <= 27 ? static_cast<std::uint8_t>(minutes >> (8 * (reg - 25))) : 0);
  } else if (writeCount == 2) {
    registerPair(command, 0);
  } else if (command == 0x22 && writeCount == 3) {
    for (std::uint8_t i = 0; i < 16; ++i) put(i, fruByte(static_cast<std::uint8_t>(written[1] * 16 + i)));
  } else if (command == 0x20 && writeCount == 4) {
    for (std::size_t i = 0; i < 3; ++i) put(i, static_cast<std::uint8_t>(minutes >> (8 * i)));
  } else if (command == 0x00) {
    for (std::uint8_t i = 1; i + 1 < writeCount; ++i) registerPair(written[i], 2u * (i - 1));
  } else {
    const std::uint8_t pattern[3] = {0x55, 0xAA, 0xFE};
    for (std::uint8_t i = 0; i < readCount && i < 3; ++i) out[i] = pattern[i];
    return;
  }
  if (data.size() + 1u < readCount) data.resize(readCount - 1u, 0);
  std::uint8_t check = 0;
  for (std::uint8_t value : data) check = static_cast<std::uint8_t>(check - value);
  if (state.badChecksUsed < device.badCheckReads) {
    ++state.badChecksUsed;
    check = static_cast<std::uint8_t>(check + 1);
  }
  data.push_back(check);
  std::copy(data.begin(), data.begin() + readCount, out);
}

// The supplies' numbers in one block (DWEK 123h): an entry per described supply microcontroller, in
// address order, for six slots (an empty slot is its six bytes and a zero): a name, the spare part number
// (FRU 12h, ten bytes) and serial number (5Bh, fourteen) from its FRU (its own, else the EEPROM at its
// address - 10h) and the firmware of register 00h's high byte. The block's length counts in fours.
namespace powerblock {
using dwek::block::command;
using dwek::block::requestSize;
using dwek::block::replySize;
constexpr std::size_t dataOffset = dwek::block::replyDataOffset;
constexpr std::size_t slots = 6;
}  // namespace powerblock

Bytes powerSupplyBlock(const Description& d) {
  using Kind = Description::I2cDevice::Kind;
  std::vector<const Description::I2cDevice*> supplies;
  for (const auto& chip : d.i2cDevices)
    if (chip.kind == Kind::PowerSupply) supplies.push_back(&chip);
  std::stable_sort(supplies.begin(), supplies.end(), [](const auto* a, const auto* b) { return a->address < b->address; });
  Bytes block(8, 0);
  const bool seventh = d.powerBlockFault == "sevenEntries";
  std::size_t lastSerialAt = 0;
  for (std::size_t slot = 0; slot < powerblock::slots + (seventh ? 1 : 0); ++slot) {
    block.insert(block.end(), 6, 0);
    block[block.size() - 6] = static_cast<std::uint8_t>(slot + 1);
    if (slot >= supplies.size() && (slot < powerblock::slots || supplies.empty())) {
      block.push_back(0);
      continue;
    }
    // A seventh entry repeats the first supply under its own number.
    const Description::I2cDevice& supply = *supplies[slot < powerblock::slots ? slot : 0];
    const std::vector<std::uint8_t>* fru = supply.fru.size() >= 0x69 ? &supply.fru : nullptr;
    for (const auto& chip : d.i2cDevices)
      if (!fru && chip.kind == Kind::Register && chip.bus == supply.bus && chip.address + 0x10 == supply.address &&
          chip.bytes.size() >= 0x69)
        fru = &chip.bytes;
    auto text = [&](const std::string& value) {
      block.push_back(static_cast<std::uint8_t>(value.size()));
      block.insert(block.end(), value.begin(), value.end());
    };
    auto field = [&](std::size_t at, std::size_t n) {
      return fru ? std::string(fru->begin() + static_cast<std::ptrdiff_t>(at), fru->begin() + static_cast<std::ptrdiff_t>(at + n))
                 : std::string();
    };
    text("PS" + std::to_string(slot + 1));
    text(field(0x12, 10));
    lastSerialAt = block.size();
    text(field(0x5B, 14));
    auto version = supply.picValues.find(0x00);
    const std::uint8_t high = version == supply.picValues.end() ? 0 : static_cast<std::uint8_t>(version->second >> 8);
    block.insert(block.end(), {0, 0, static_cast<std::uint8_t>(high >> 4), static_cast<std::uint8_t>(high & 0x0F), 0});
  }
  block.resize((block.size() + 3) / 4 * 4, 0);
  block[1] = static_cast<std::uint8_t>(block.size() / 4);
  // The claimed length (in words) ends two bytes into the last serial number's text.
  if (d.powerBlockFault == "textPastReply" && lastSerialAt) block[1] = static_cast<std::uint8_t>((lastSerialAt + 3) / 4);
  block[2] = 0x80;
  Bytes r = replyOf(powerblock::replySize);
  std::copy_n(block.begin(), std::min(block.size(), r.size() - powerblock::dataOffset), r.begin() + powerblock::dataOffset);
  return r;
}

Bytes i2cCommand(const Description& d, Processor& p, const Request& q) {
  using namespace dwek::i2c;
  Bytes r = replyOf(packetSize);
  if (!guardMatches(q.bytes + guardOffset, ManagementProcessorGuard::Factory)) {
    setError(r, errorBadGuard);
    return r;
  }
  std::uint16_t address = dwek::get16(q.bytes, addressOffset);
  std::uint8_t bus = q.bytes[busOffset];
  std::uint8_t writeCount = q.bytes[writeCountOffset];
  std::uint8_t readCount = q.bytes[readCountOffset];
  if (writeCount > dataSize || readCount > dataSize) {
    setError(r, errorBadArgument);
    return r;
  }
  const Description::I2cDevice* device = findI2cDevice(d, bus, address);
  if (!device) {
    // The DIMMs' SPD EEPROMs share the engines' buses.
    const sim::I2cTransfer spd = address > 0xFF ? sim::I2cTransfer::NoDevice
                                                : sim::spdBusTransfer(bus, static_cast<std::uint8_t>(address),
                                                                      q.bytes + dataOffset, writeCount,
                                                                      r.data() + dataOffset, readCount);
    if (spd == sim::I2cTransfer::Done) r[readCountOffset] = readCount;
    else setError(r, spd == sim::I2cTransfer::NoAcknowledge ? static_cast<std::int32_t>(statusNoAcknowledge) : errorNoDevice);
    return r;
  }
  using Kind = Description::I2cDevice::Kind;
  const bool supply = device->kind == Kind::PowerSupply || device->kind == Kind::Fru;
  const std::int32_t noAcknowledge = static_cast<std::int32_t>(supply ? statusSupplyNoAcknowledge : statusNoAcknowledge);
  const std::uint64_t base = deviceKey(*device);
  DeviceState& state = p.devices[base];
  if (device->silent) {
    setError(r, noAcknowledge);
    return r;
  }
  if (state.statusesUsed < device->statuses.size()) {
    std::uint32_t forced = device->statuses[state.statusesUsed++];
    if (forced) {
      setError(r, static_cast<std::int32_t>(forced));
      return r;
    }
  }
  if (state.busyLeft) {
    --state.busyLeft;
    setError(r, noAcknowledge);
    return r;
  }
  const std::uint8_t* written = q.bytes + dataOffset;
  if (device->kind == Kind::PowerPic) {
    if (!picTransaction(*device, state, written, writeCount, readCount, r)) setError(r, noAcknowledge);
    return r;
  }
  if (device->kind == Kind::BackplanePic) {
    backplanePicTransaction(*device, written, readCount, r);
    return r;
  }
  if (device->kind == Kind::Fru) {
    fruTransaction(*device, state, written, writeCount, readCount, r);
    return r;
  }
  if (device->kind == Kind::PowerSupply && writeCount >= 2 && readCount >= 1) {
    supplyTransaction(*device, state, base, written, writeCount, readCount, r);
    return r;
  }
  if (device->bridge) {
    std::uint8_t value = bridgeTransaction(*device, written, writeCount);
    for (std::uint8_t i = 0; i < readCount; ++i) r[dataOffset + i] = value;
    r[readCountOffset] = readCount;
    return r;
  }
  // A memory behind a one-byte register pointer: the first byte written sets it, the rest are stored.
  std::uint8_t pointer = writeCount ? written[0] : 0;
  std::vector<std::pair<std::uint64_t, std::uint8_t>> stored;
  if (!writesDropped(d, *device))
    for (std::uint8_t i = 1; i < writeCount; ++i)
      stored.emplace_back(base | static_cast<std::uint8_t>(pointer + i - 1), written[i]);
  if (!addOverlay(i2cItem, stored)) {
    setError(r, errorNoDevice);
    return r;
  }
  auto registerByte = [&](std::uint8_t at) {
    return overlaid(i2cItem, base | at).value_or(at < device->bytes.size() ? device->bytes[at] : 0xFF);
  };
  for (std::uint8_t i = 0; i < readCount; ++i) {
    std::uint8_t at = static_cast<std::uint8_t>(pointer + i);
    std::uint8_t value = registerByte(at);
    if (device->kind == Kind::TempSensor && at == device->statusRegister) {
      // The alarm follows the local temperature against the limits as they stand now.
      const std::uint8_t local = registerByte(device->localRegister);
      const bool outside = local < registerByte(device->lowLimitRegister) || local > registerByte(device->highLimitRegister);
      value = static_cast<std::uint8_t>(outside ? value | 0x20 : value & ~0x20);
    }
    r[dataOffset + i] = value;
  }
  r[readCountOffset] = readCount;
  // An EEPROM stores what was written and does not answer meanwhile.
  if (device->kind == Kind::Eeprom && writeCount > 1) state.busyLeft = device->busyProbes;
  if (supply) setError(r, static_cast<std::int32_t>(statusSupplySuccess));
  return r;
}

// The controller's EEPROM packet: checked by its guard, its 128 bytes kept for whoever looks.
Bytes eepromPacket(const Request& q) {
  Bytes r = replyOf(dwek::eeprom::replySize);
  if (!guardMatches(q.bytes + dwek::errorCodeOffset, ManagementProcessorGuard::Factory)) {
    setError(r, errorBadGuard);
    return r;
  }
  const std::string hex = stateHexText(q.bytes + eepromPacketDataOffset, dwek::eeprom::dataSize);
  if (!updateMachineState(writeDir(), eepromPacketItem, [&](std::string& content, bool) {
        content = hex;
        return true;
      }))
    setError(r, errorNoDevice);
  return r;
}

Bytes biosCommand(const Description& d, const Request& q) {
  using namespace dwek::bios;
  std::uint32_t function = q.length >= functionOffset + 4 ? dwek::get32(q.bytes, functionOffset) : 0;
  bool lock = function == functionLockTag;
  std::size_t needed = lock ? lockRequestSize : requestSize;
  Bytes r = replyOf(lock ? lockReplySize : replySize);
  if (q.length < needed || dwek::get32(q.bytes, signatureOffset) != signature) {
    setError(r, errorInvalidData);
    return r;
  }
  if (!d.zadu) {
    setError(r, errorNoZadu);
    return r;
  }
  bool known = function == functionWriteTag || function == functionReadTag || lock;
  dwek::put32(r.data(), featureSupportedOffset, 1);
  dwek::put32(r.data(), revisionSupportedOffset, 1);
  dwek::put32(r.data(), functionSupportedOffset, known ? 1 : 0);
  dwek::put32(r.data(), functionRevisionOffset, 1);
  if (!known) return r;
  AssetTag tag = assetTag(d);
  bool done = true;
  if (function == functionWriteTag) {
    const std::uint8_t* field = q.bytes + argumentOffset;
    if (!std::memchr(field, 0, tagFieldSize)) {
      setError(r, errorInvalidData);
      return r;
    }
    if (tag.lock) {
      done = false;
    } else {
      tag.text = fieldText(field, tagFieldSize);
      done = storeAssetTag(tag);
    }
  } else if (lock) {
    tag.lock = dwek::get32(q.bytes, argumentOffset);
    done = storeAssetTag(tag);
  }
  if (lock) {
    dwek::put32(r.data(), resultOffset, tag.lock);
  } else {
    std::string text = tag.text.substr(0, tagMaxLength);
    std::memcpy(r.data() + resultOffset, text.data(), text.size());
  }
  dwek::put32(r.data(), functionSuccessfulOffset, done ? 1 : 0);
  return r;
}

// ---- APML table ----

Bytes apmlTable(const Description& d) {
  Bytes table = d.apmlTable;
  for (const auto& [key, text] : *overlayItem(apmlItem).read()) {
    std::uint64_t position = 0;
    std::uint8_t value = 0;
    if (parseOverlayLine(key, text, position, value) && position < table.size()) table[position] = value;
  }
  return table;
}

struct RecordPlace {
  std::size_t offset;
  std::uint8_t type;
  std::uint16_t id;
};

// The chain of records, stopped at the last one, at a zero length or at the end of the table.
std::vector<RecordPlace> apmlRecords(const Bytes& table) {
  std::vector<RecordPlace> records;
  std::size_t offset = 0;
  while (offset + 4 <= table.size()) {
    RecordPlace place{offset, table[offset], dwek::get16(table.data(), offset + 2)};
    records.push_back(place);
    std::size_t length = table[offset + 1] * dwek::apml::recordLengthUnit;
    if (place.type == dwek::apml::lastRecordType || length == 0) break;
    offset += length;
  }
  return records;
}

const RecordPlace* findRecord(const std::vector<RecordPlace>& records, std::uint16_t id) {
  for (const auto& record : records)
    if (record.id == id) return &record;
  return nullptr;
}

Bytes apmlCommand(const Description& d, const Request& q) {
  using namespace dwek::apml;
  Bytes r = replyOf(replySize);
  if (q.length < dataOffset + patchEntrySize) {
    setError(r, errorShortRequest);
    return r;
  }
  Bytes table = apmlTable(d);
  auto records = apmlRecords(table);
  std::uint16_t sub = dwek::get16(q.bytes, subCommandOffset);
  if (sub == subReadTable) {
    std::uint32_t length = dwek::get32(q.bytes, lengthOffset);
    std::uint32_t offset = dwek::get32(q.bytes, tableOffsetOffset);
    if (offset >= table.size() || length > replySize - dataOffset) {
      setError(r, errorBadArgument);
      return r;
    }
    std::size_t count = std::min<std::size_t>(length, table.size() - offset);
    std::memcpy(r.data() + dataOffset, table.data() + offset, count);
  } else if (sub == subListRecords) {
    std::uint32_t start = dwek::get16(q.bytes, recordIdOffset);
    std::uint32_t n = 0;
    // The description's count is bounded by what the reply holds.
    const std::uint32_t perReply = std::min<std::uint32_t>(d.apmlEntriesPerReply, (replySize - dataOffset) / listEntrySize);
    for (std::uint32_t i = start; i < records.size() && n < perReply; ++i, ++n) {
      std::uint8_t* entry = r.data() + dataOffset + n * listEntrySize;
      entry[0] = records[i].type;
      dwek::put16(entry, 2, records[i].id);
    }
    std::uint32_t next = start + n < records.size() ? start + n : listComplete;
    if (d.apmlRepeatingIndex) next = start;
    dwek::put16(r.data(), nextIndexOffset, next);
    dwek::put16(r.data(), entryCountOffset, n);
  } else if (sub == subReadRecord) {
    const RecordPlace* record = findRecord(records, dwek::get16(q.bytes, recordIdOffset));
    if (!record) {
      setError(r, errorBadArgument);
      return r;
    }
    std::size_t count = std::min(recordSize, table.size() - record->offset);
    std::memcpy(r.data() + dataOffset, table.data() + record->offset, count);
  } else if (sub == subPatch) {
    const std::uint8_t* entry = q.bytes + dataOffset;
    const RecordPlace* record = findRecord(records, dwek::get16(entry, 0));
    std::uint16_t field = dwek::get16(entry, 2);
    std::size_t offset = field & 0x0FFF;
    std::uint16_t mode = field >> 12;
    if (!record || dwek::get16(q.bytes, patchCountOffset) != 1 || dwek::get32(q.bytes, lengthOffset) != patchEntrySize ||
        offset >= recordSize || record->offset + offset >= table.size() ||
        (mode != patchModeWrite && mode != patchModeMask)) {
      setError(r, errorBadArgument);
      return r;
    }
    std::size_t position = record->offset + offset;
    std::uint8_t value = mode == patchModeWrite ? entry[4]
                                                : static_cast<std::uint8_t>((table[position] & entry[4]) | entry[5]);
    if (!addOverlay(apmlItem, {{position, value}})) setError(r, errorNoDevice);
  } else {
    setError(r, errorBadArgument);
  }
  return r;
}

// Memory-module information: the DIMM at an index, its SPD or its temperature, and SPD writes of one byte.
// The busy reply's text fills its whole field, without a terminating NUL, as the firmware sends it.
Bytes memoryModuleCommand(const Request& q) {
  using namespace dwek::memoryModule;
  Bytes r = replyOf(replySize);
  auto fail = [&](std::uint32_t code, const std::string& text) {
    setError(r, static_cast<std::int32_t>(code));
    std::memcpy(r.data() + errorTextOffset, text.data(), std::min(text.size(), errorTextSize));
    return r;
  };
  const std::uint32_t operation = dwek::get32(q.bytes, operationOffset);
  const std::uint32_t index = dwek::get32(q.bytes, indexOffset) & 0xFF;
  std::shared_ptr<const MachineMemory> memory = machineMemory();
  const DimmSocket* socket = memory ? sim::dimmByIndex(*memory, index) : nullptr;
  if (!socket) return fail(errorNoDimm, "No DIMM at this index");
  if (sim::takeBusyReply(*socket))
    return fail(errorBusy, "Memory module access busy; the SPD bus is in use, retry!");
  dwek::put16(r.data(), handleOffset, socket->handle);
  r[presentOffset] = socket->present ? 1 : 0;
  r[dimmOffset] = socket->dimm;
  r[processorOffset] = socket->card;
  if (!socket->present) return r;
  switch (operation) {
    case operationTemperature:
      r[dataOffset] = socket->temperature[0];
      r[dataOffset + 1] = socket->temperature[1];
      return r;
    case operationReadSpd: {
      if (socket->spdDamaged) return fail(6, "SPD read failed");
      for (std::uint16_t failing : socket->failingReads)
        if (failing < socket->spd.size()) return fail(6, "SPD read failed");
      Bytes spd = sim::currentSpd(*socket);
      dwek::put16(r.data(), spdSizeOffset, static_cast<std::uint32_t>(spd.size()));
      std::memcpy(r.data() + dataOffset, spd.data(), std::min(spd.size(), dataSize));
      return r;
    }
    case operationWriteSpd: {
      if (q.length < longRequestSize) return fail(errorShortRequest, "Short request");
      const std::uint32_t address = dwek::get32(q.bytes, addressOffset);
      if (dwek::get32(q.bytes, countOffset) != 1 || address > 0xFFFF) return fail(errorBadArgument, "Bad SPD address");
      switch (sim::writeSpdByte(*socket, static_cast<std::uint16_t>(address), q.bytes[writeByteOffset])) {
        case sim::SpdAccess::Done: return r;
        case sim::SpdAccess::NoSuchByte: return fail(errorBadArgument, "Bad SPD address");
        default: return fail(7, "SPD write failed");
      }
    }
    default: return fail(errorBadArgument, "Bad operation");
  }
}

// The video capture engine: the starts so far and the result requests since the last one ("starts
// requests").
Bytes dvcCommand(const Description& d, const Request& q) {
  using namespace dwek::dvc;
  Bytes r = replyOf(replySize);
  const std::uint32_t operation = dwek::get32(q.bytes, operationOffset);
  if (operation != operationStart && operation != operationResults) {
    setError(r, errorUnknownCommand);
    return r;
  }
  auto nth = [](const std::vector<std::uint32_t>& answers, unsigned long n) -> std::uint32_t {
    if (answers.empty()) return 0;
    return answers[std::min<std::size_t>(n, answers.size() - 1)];
  };
  std::uint32_t result = 0;
  if (!updateMachineState(writeDir(), dvcItem, [&](std::string& content, bool) {
        unsigned long starts = 0, requests = 0;
        std::sscanf(content.c_str(), "%lu %lu", &starts, &requests);
        if (operation == operationStart) {
          result = nth(d.dvcStartResults, starts);
          ++starts;
          requests = 0;
        } else {
          result = nth(d.dvcResults, requests);
          ++requests;
        }
        content = std::to_string(starts) + " " + std::to_string(requests) + "\n";
        return true;
      }))
    setError(r, errorNoDevice);
  else
    dwek::put32(r.data(), resultOffset, result);
  return r;
}

// The processor's answer to one request; the header is filled by the caller.
Bytes answer(const Description& d, Processor& p, const Request& q) {
  static const std::map<std::uint16_t, std::size_t> requestSizes = {
      {dwek::version::command, dwek::version::requestSize},   {dwek::usersReset::command, dwek::usersReset::requestSize},
      {dwek::eeprom::command, dwek::eeprom::requestSize},     {dwek::i2c::command, dwek::i2c::packetSize},
      {dwek::loopback::command, dwek::loopback::requestSize}, {dwek::login::command, dwek::login::requestSize},
      {dwek::cli::command, dwek::cli::requestSize},           {dwek::iobits::command, dwek::iobits::packetSize},
      {dwek::bios::command, dwek::bios::lockRequestSize},     {dwek::apml::command, dwek::apml::dataOffset},
      {dwek::memoryModule::command, dwek::memoryModule::shortRequestSize},
      {dwek::firmwareDetail::command, dwek::firmwareDetail::requestSize},
      {dwek::eventLog::command, dwek::eventLog::requestSize},
      {dwek::network::command, dwek::network::requestSize},
      {dwek::security::command, dwek::security::requestSize},
      {dwek::remoteManagement::command, dwek::remoteManagement::requestSize},
      {dwek::jumper::command, dwek::jumper::requestSize},
      {dwek::fmp::command, dwek::fmp::requestSize},
      {dwek::settings::command, dwek::settings::requestSize},
      {dwek::miscConfig::setCommand, dwek::miscConfig::recordSize},
      {dwek::nicConfig::getCommand, dwek::nicConfig::requestSize},
      {dwek::nicConfig::setCommand, dwek::nicConfig::recordSize},
      {dwek::dvc::command, dwek::dvc::requestSize},
      {powerblock::command, powerblock::requestSize},
      // The register header alone is a whole request: a read carries no data, a set its bytes after it.
      {gustbellGet, dwek::fanRegisters::requestHeaderSize}, {gustbellSet, dwek::fanRegisters::requestHeaderSize}};
  std::uint16_t command = q.command();
  const bool controllerEeprom = command == dwek::eeprom::command && q.length == eepromPacketSize;
  auto size = requestSizes.find(command);
  if (size == requestSizes.end()) {
    Bytes r = replyOf(dwek::errorCodeOffset + 4);
    setError(r, errorUnknownCommand);
    return r;
  }
  if (q.length < size->second && !controllerEeprom) {
    Bytes r = replyOf(std::max<std::size_t>(size->second, dwek::errorCodeOffset + 4));
    setError(r, errorShortRequest);
    return r;
  }
  auto forced = d.errorCodes.find(command);
  if (forced != d.errorCodes.end()) {
    static const std::map<std::uint16_t, std::size_t> replySizes = {
        {dwek::version::command, dwek::version::replySize}, {dwek::usersReset::command, dwek::usersReset::replySize},
        {dwek::eeprom::command, dwek::eeprom::replySize},   {dwek::i2c::command, dwek::i2c::packetSize},
        {dwek::loopback::command, dwek::loopback::replySize}, {dwek::login::command, dwek::login::replySize},
        {dwek::cli::command, dwek::cli::replySize},         {dwek::iobits::command, dwek::iobits::packetSize},
        {dwek::bios::command, dwek::bios::replySize},       {dwek::apml::command, dwek::apml::replySize},
        {dwek::memoryModule::command, dwek::memoryModule::replySize},
        {dwek::firmwareDetail::command, dwek::firmwareDetail::replySize},
        {dwek::eventLog::command, dwek::eventLog::entriesOffset},
        {dwek::network::command, dwek::network::replySize},
        {dwek::security::command, dwek::security::replySize},
        {dwek::remoteManagement::command, dwek::remoteManagement::replySize},
        {dwek::jumper::command, dwek::jumper::replySize},
        {dwek::fmp::command, dwek::fmp::replySize},
        {dwek::settings::command, dwek::settings::replySize},
        {dwek::miscConfig::setCommand, dwek::miscConfig::setReplySize},
        {dwek::nicConfig::getCommand, dwek::nicConfig::recordSize},
        {dwek::nicConfig::setCommand, dwek::nicConfig::setReplySize},
        {dwek::dvc::command, dwek::dvc::replySize},
        {powerblock::command, powerblock::replySize}};
    Bytes r = replyOf(replySizes.at(command));
    // The I/O-bits access carries its status at 20.
    dwek::put32(r.data(), command == dwek::iobits::command ? dwek::iobits::statusOffset : dwek::errorCodeOffset,
                static_cast<std::uint32_t>(forced->second));
    return r;
  }
  switch (command) {
    case dwek::version::command: return firmwareVersion(d);
    case dwek::usersReset::command: return resetUsers(p, q);
    case dwek::eeprom::command: return controllerEeprom ? eepromPacket(q) : eepromCommand(d, q);
    case dwek::i2c::command: return i2cCommand(d, p, q);
    case dwek::loopback::command: return loopbackCommand(d, q);
    case dwek::login::command: return loginCommand(d, q);
    case dwek::cli::command: return cliCommand(q);
    case dwek::iobits::command: return ioBitsCommand(d, q);
    case dwek::bios::command: return biosCommand(d, q);
    case dwek::memoryModule::command: return memoryModuleCommand(q);
    case dwek::firmwareDetail::command: return firmwareDetails(d, q);
    case dwek::eventLog::command: return eventLogEntries(d, q);
    case dwek::network::command: return networkSettings(d);
    case dwek::security::command: return securitySettings(d);
    case dwek::remoteManagement::command: return remoteManagementSettings(d);
    case dwek::jumper::command: return jumperState(d);
    case dwek::fmp::command: return fmpVersions(d);
    case dwek::settings::command: return settingsWrite(q);
    case dwek::miscConfig::setCommand: return setMiscConfiguration(q);
    case dwek::nicConfig::getCommand:
    case dwek::nicConfig::setCommand: return nicConfiguration(d, q);
    case dwek::dvc::command: return dvcCommand(d, q);
    case powerblock::command: return powerSupplyBlock(d);
    case gustbellGet:
    case gustbellSet: return gustbellCommand(d, q);
    default: return apmlCommand(d, q);
  }
}

// ---- scripts ----

// The value of a quoted attribute in a script, its entities resolved; false when the script has none.
bool scriptAttribute(const std::string& script, const std::string& name, std::string& value) {
  std::size_t at = script.find(name + "=");
  if (at == std::string::npos || at + name.size() + 1 >= script.size()) return false;
  std::size_t open = at + name.size() + 1;
  char quote = script[open];
  std::size_t close = script.find(quote, open + 1);
  if ((quote != '\'' && quote != '"') || close == std::string::npos) return false;
  std::string raw = script.substr(open + 1, close - open - 1);
  static const std::pair<const char*, char> entities[] = {
      {"&amp;", '&'}, {"&lt;", '<'}, {"&gt;", '>'}, {"&apos;", '\''}, {"&quot;", '"'}};
  value.clear();
  for (std::size_t i = 0; i < raw.size();) {
    bool replaced = false;
    for (const auto& [entity, c] : entities)
      if (raw.compare(i, std::strlen(entity), entity) == 0) {
        value += c;
        i += std::strlen(entity);
        replaced = true;
        break;
      }
    if (!replaced) value += raw[i++];
  }
  return true;
}

std::string escapedAttribute(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += static_cast<unsigned char>(c) < 0x20 || static_cast<unsigned char>(c) > 0x7E ? '?' : c;
    }
  }
  return out;
}

bool scriptLoginAccepted(const Description& d, const std::string& script) {
  std::string user, credential;
  if (!scriptAttribute(script, "USER_LOGIN", user) || !scriptAttribute(script, "PASSWORD", credential)) return false;
  return accountIndex(d, user, credential) >= 0;
}

// A text of the log as an attribute value by the XML rules: the markup characters as entities, tab,
// line feed and carriage return as character references, a UTF-8 sequence as it stands and any other
// 8-bit byte as the reference of its Latin-1 character. Other control characters cannot stand in XML.
void appendEventAttribute(std::string& out, const std::string& text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 1;
    if (c >= 0x80 && length > 1 && i + length <= text.size() &&
        std::all_of(text.begin() + static_cast<long>(i) + 1, text.begin() + static_cast<long>(i + length),
                    [](char t) { return (static_cast<unsigned char>(t) & 0xC0) == 0x80; })) {
      out.append(text, i, length);
      i += length - 1;
    } else if (c >= 0x80 || c == '\t' || c == '\n' || c == '\r') {
      char reference[8];
      std::snprintf(reference, sizeof reference, "&#%02u;", c);
      out += reference;
    } else if (c == '&' || c == '<' || c == '>' || c == '"' || c == 0x7F) {
      out += escapedAttribute(std::string(1, static_cast<char>(c)));
    } else if (c >= 0x20) {
      out += static_cast<char>(c);
    }
  }
}

// One maintenance-log entry as an EVENT of the processor's log: severity at 7, class at 8, code at 10,
// the first and last times at 12 and 18 (century, year, month, day, hour, minute), the count at 24 and
// the event data from 28, as far as the length at 0 says. CLASS is the class's name and DESCRIPTION the
// record type's text, a colon and the event's first text, as the log's schema names them.
void appendEventElement(std::string& out, const Bytes& entry) {
  constexpr std::size_t dataOffset = 28;
  constexpr std::uint32_t postClass = 10, postErrorCode = 1;
  // The schema counts its offsets from the start of the driver's entry buffer, 12 bytes before the entry.
  constexpr std::size_t bufferHeader = 12;
  // An entry too short for its times and count still has its place in the log, its missing fields
  // read as zeros: left out, every later event would stand at another place than the driver's entry,
  // and a change named by place would land on another entry.
  Bytes padded;
  if (entry.size() < dataOffset) {
    padded = entry;
    padded.resize(dataOffset, 0);
  }
  const Bytes& e = padded.empty() ? entry : padded;
  auto severityName = [](std::uint8_t severity) {
    switch (severity) {
      case 2:
      case 3: return "Informational";
      case 6: return "Repaired";
      case 9: return "Caution";
      case 15: return "Critical";
      default: return "Unknown";
    }
  };
  // As "%02u/%02u/%04u %02u:%02u" writes them, without printf for every entry.
  auto number = [&](unsigned value, std::size_t width) {
    const std::string digits = std::to_string(value);
    if (digits.size() < width) out.append(width - digits.size(), '0');
    out += digits;
  };
  auto time = [&](std::size_t at) {
    number(e[at + 2], 2);
    out += '/';
    number(e[at + 3], 2);
    out += '/';
    number(e[at] * 100u + e[at + 1], 4);
    out += ' ';
    number(e[at + 4], 2);
    out += ':';
    number(e[at + 5], 2);
  };
  const std::uint32_t cls = dwek::get16(e.data(), 8), code = dwek::get16(e.data(), 10);
  std::string className = "Unknown", typeText = "Unknown";
  std::size_t textAt = 0;
  for (std::size_t i = 0; i < sim::imlRecordNameCount; ++i) {
    const sim::ImlRecordName& name = sim::imlRecordNames[i];
    if (name.cls != cls) continue;
    className = name.className;
    if (name.code != code) continue;
    typeText = name.typeText;
    textAt = name.textOffset > bufferHeader ? name.textOffset - bufferHeader : 0;
    break;
  }
  // The firmware describes a POST error as "POST Error", the schema's record type writes "Post Error":
  // the log's readers take the POST number from the former.
  if (cls == postClass && code == postErrorCode) typeText = "POST Error";
  const std::size_t end = std::min<std::size_t>(std::max<std::size_t>(dwek::get16(e.data(), 0), dataOffset), e.size());
  std::string detail;
  for (std::size_t i = textAt; textAt && i < end && e[i]; ++i) detail += static_cast<char>(e[i]);
  out += "<EVENT SEVERITY=\"";
  out += severityName(e[7]);
  out += "\" CLASS=\"";
  appendEventAttribute(out, className);
  out += "\" LAST_UPDATE=\"";
  time(18);
  out += "\" INITIAL_UPDATE=\"";
  time(12);
  out += "\" COUNT=\"";
  out += std::to_string(dwek::get32(e.data(), 24));
  out += "\" DESCRIPTION=\"";
  appendEventAttribute(out, typeText + ":" + (detail.empty() ? "" : " " + detail));
  out += "\"/>\r\n";
}

// ---- power and embedded-health scripts ----

// The caps and power-saver settings the write scripts left, over the description's.
struct PowerState {
  std::optional<std::uint32_t> cap, saver;
};

PowerState powerState() {
  PowerState state;
  std::string content;
  if (!readMachineState(writeDir(), sim::powerStateItem, content)) return state;
  std::istringstream lines(content);
  std::string name;
  std::uint32_t value = 0;
  while (lines >> name >> value) {
    if (name == "cap") state.cap = value;
    if (name == "saver") state.saver = value;
  }
  return state;
}

bool storePowerState(const char* name, std::uint32_t value) {
  return updateMachineState(writeDir(), sim::powerStateItem, [&](std::string& content, bool) {
    std::istringstream lines(content);
    std::string kept, key;
    std::uint32_t old = 0;
    while (lines >> key >> old)
      if (key != name) kept += key + " " + std::to_string(old) + "\n";
    content = kept + name + " " + std::to_string(value) + "\n";
    return true;
  });
}

// A data table of the health driver's description, as the driver looks it up.
const std::vector<std::uint8_t>* healthTable(const HealthDriverDescription& h, std::uint16_t code, std::uint8_t param) {
  auto it = h.tables.find({code, param});
  if (it == h.tables.end()) it = h.tables.find({code, 0});
  return it == h.tables.end() ? nullptr : &it->second;
}

std::uint8_t tableByte(const std::vector<std::uint8_t>* table, std::size_t at) {
  return table && at < table->size() ? (*table)[at] : 0;
}

// The fans and supplies as the health driver's records tell them: the count in the header table, each
// slot's device state (bit 0 present, bit 1 failed) and zone in its common record, a fan's speed in its
// basic record, a supply's state as the operator left it.
void appendEmbeddedHealth(const Description& d, std::string& body) {
  const auto health = healthDriverDescription();
  body += "<GET_EMBEDDED_HEALTH_DATA>\r\n<FANS>\r\n";
  const auto status = [](std::uint16_t state) {
    return !(state & 1) ? "Not Installed" : (state & 2) ? "Failed" : "Ok";
  };
  const unsigned fans = health ? tableByte(healthTable(*health, 351, 0), 0) : 0;
  for (unsigned n = 1; n <= fans; ++n) {
    const auto* common = healthTable(*health, 356, static_cast<std::uint8_t>(n));
    const auto* basic = healthTable(*health, 353, static_cast<std::uint8_t>(n));
    const std::uint16_t state = static_cast<std::uint16_t>(tableByte(common, 1) | tableByte(common, 2) << 8);
    std::uint8_t percentage = tableByte(basic, 8);
    sim::fanControlOverride(percentage);
    // Held at blowout by the fan controller, every fan runs full.
    if (sim::fansAtBlowout()) percentage = 100;
    body += "<FAN>\r\n<ZONE VALUE=\"" + std::to_string(tableByte(common, 7) & 0x1F) + "\"/>\r\n<LABEL VALUE=\"Fan " +
            std::to_string(n) + "\"/>\r\n<STATUS VALUE=\"" + status(state) + "\"/>\r\n<SPEED VALUE=\"" +
            std::to_string(percentage) + "\" UNIT=\"Percentage\"/>\r\n</FAN>\r\n";
  }
  body += "</FANS>\r\n<POWER_SUPPLIES>\r\n";
  const unsigned supplies = health ? tableByte(healthTable(*health, 151, 0), 0) : 0;
  for (unsigned n = 1; n <= supplies; ++n) {
    const auto* common = healthTable(*health, 162, static_cast<std::uint8_t>(n));
    std::uint8_t touched = 0;
    const std::uint16_t state = pollPowerSupplyState(static_cast<int>(n), touched)
                                    ? touched
                                    : static_cast<std::uint16_t>(tableByte(common, 1) | tableByte(common, 2) << 8);
    body += "<SUPPLY>\r\n<LABEL VALUE=\"Power Supply " + std::to_string(n) + "\"/>\r\n<PRESENT VALUE=\"" +
            ((state & 1) ? "Yes" : "No") + "\"/>\r\n<STATUS VALUE=\"" +
            (!(state & 1) ? "Not Installed" : (state & 2) ? "Failed" : "Good, In Use") + "\"/>\r\n<CAPACITY VALUE=\"" +
            escapedAttribute(d.power.supplyCapacity) + "\"/>\r\n</SUPPLY>\r\n";
  }
  if (!d.power.highEfficiencyMode.empty())
    body += "<POWER_SUPPLY_SUMMARY>\r\n<HIGH_EFFICIENCY_MODE VALUE=\"" + escapedAttribute(d.power.highEfficiencyMode) +
            "\"/>\r\n</POWER_SUPPLY_SUMMARY>\r\n";
  body += "</POWER_SUPPLIES>\r\n</GET_EMBEDDED_HEALTH_DATA>\r\n";
}

bool scriptAsks(const std::string& script, const char* element) {
  const std::size_t at = script.find(std::string("<") + element);
  const std::size_t next = at == std::string::npos ? at : at + std::strlen(element) + 1;
  return next != std::string::npos && next < script.size() && std::strchr(" \t\r\n/>", script[next]);
}

bool writeMode(const std::string& script) {
  std::string mode;
  return scriptAttribute(script, "MODE", mode) && mode == "write";
}

// The power scripts' answers; false when the script asks none of them. A write needs a write-mode script.
bool appendPowerAnswers(const Description& d, const std::string& script, std::string& body) {
  const Description::Power& power = d.power;
  const PowerState state = powerState();
  const std::uint32_t cap = state.cap.value_or(power.powerCap);
  const std::uint32_t saver = state.saver.value_or(power.powerSaver);
  const char* const capComment =
      "<!-- ERROR :      STATUS= 0x0067\n     MESSAGE= Power capping information is not available. -->\r\n";
  bool asked = false;
  if (scriptAsks(script, "GET_POWER_READINGS")) {
    asked = true;
    body += "<GET_POWER_READINGS>\r\n<PRESENT_POWER_READING VALUE=\"" + std::to_string(power.presentReading) +
            "\" UNIT=\"Watts\"/>\r\n<MAXIMUM_POWER_READING VALUE=\"" + std::to_string(power.maximumReading) +
            "\" UNIT=\"Watts\"/>\r\n<MINIMUM_POWER_READING VALUE=\"" + std::to_string(power.minimumReading) +
            "\" UNIT=\"Watts\"/>\r\n</GET_POWER_READINGS>\r\n";
  }
  if (scriptAsks(script, "GET_PWREG_CAPABILITIES")) {
    asked = true;
    body += "<GET_PWREG_CAPABILITIES>\r\n<IDLEMAXPWR>" + std::to_string(power.idleMaxPower) +
            "</IDLEMAXPWR>\r\n</GET_PWREG_CAPABILITIES>\r\n";
  }
  if (scriptAsks(script, "GET_MIN_POWER_CAP")) {
    asked = true;
    body += power.capAvailable ? "<GET_MIN_POWER_CAP>\r\n<MIN_POWER_CAP>\"" + std::to_string(power.minPowerCap) +
                                     "\"</MIN_POWER_CAP>\r\n</GET_MIN_POWER_CAP>\r\n"
                               : capComment;
  }
  if (scriptAsks(script, "GET_POWER_CAP")) {
    asked = true;
    body += power.capAvailable ? "<GET_POWER_CAP>\r\n<POWER_CAP>\"" + (cap ? std::to_string(cap) : std::string("OFF")) +
                                     "\"</POWER_CAP>\r\n</GET_POWER_CAP>\r\n"
                               : capComment;
  }
  if (scriptAsks(script, "GET_HOST_PWR_MICRO_VER")) {
    asked = true;
    body += "<GET_HOST_PWR_MICRO_VER>\r\n";
    if (!power.microVersion.empty()) body += "<PWR_MICRO VERSION=\"" + escapedAttribute(power.microVersion) + "\"/>\r\n";
    body += "</GET_HOST_PWR_MICRO_VER>\r\n";
  }
  if (scriptAsks(script, "GET_HOST_POWER_SAVER_STATUS")) {
    asked = true;
    static const char* const names[] = {"OFF", "MIN", "AUTO", "MAX"};
    body += std::string("<GET_HOST_POWER_SAVER HOST_POWER_SAVER=\"") +
            (saver >= 1 && saver <= 4 ? names[saver - 1] : "UNKNOWN") + "\"/>\r\n";
  }
  // A report narrowed to the firmware versions is answered by itself (below).
  if (scriptAsks(script, "GET_EMBEDDED_HEALTH") && !scriptAsks(script, "GET_ALL_FIRMWARE_VERSIONS")) {
    asked = true;
    appendEmbeddedHealth(d, body);
  }
  return asked;
}

// The answer's RESPONSE for a write: "0x0000" once stored; refused outside write mode or for a value
// out of range. Empty when the script writes nothing.
std::string powerWrite(const Description& d, const std::string& script) {
  std::string text;
  const bool setCap = scriptAsks(script, "SET_POWER_CAP"), setSaver = scriptAsks(script, "SET_HOST_POWER_SAVER");
  if (!setCap && !setSaver) return "";
  if (!writeMode(script)) return "0x0023";
  char* end = nullptr;
  if (setCap) {
    if (!d.power.capAvailable) return "0x0067";
    if (!scriptAttribute(script, "POWER_CAP", text)) return "0x0004";
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end || value > 0xFFFFFFFFul || (value && value < d.power.minPowerCap)) return "0x0004";
    if (!storePowerState("cap", static_cast<std::uint32_t>(value))) return "0x0001";
  }
  if (setSaver) {
    if (!scriptAttribute(script, "HOST_POWER_SAVER", text)) return "0x0004";
    const unsigned long value = std::strtoul(text.c_str(), &end, 10);
    if (text.empty() || *end || value < 1 || value > 4) return "0x0004";
    if (!storePowerState("saver", static_cast<std::uint32_t>(value))) return "0x0001";
  }
  return "0x0000";
}

// The answer's body: the RESPONSE, then the elements the script asked for. `logUnreadable` is set
// when the event log could not be read: the body is then the failing RESPONSE alone.
std::string scriptBody(const Description& d, const std::string& script, bool& logUnreadable) {
  auto response = [](const char* status, const char* message) {
    return std::string("<RESPONSE STATUS=\"") + status + "\" MESSAGE='" + message + "'/>\r\n";
  };
  logUnreadable = false;
  std::string body;
  if (!scriptLoginAccepted(d, script)) {
    body += response("0x005F", "Login credentials rejected.");
  } else if (!d.scriptStatus.empty()) {
    body += response(escapedAttribute(d.scriptStatus).c_str(), "The script failed.");
  } else if (const std::string written = powerWrite(d, script); !written.empty() && written != "0x0000") {
    body += response(written.c_str(), written == "0x0023" ? "The script is not in write mode."
                                      : written == "0x0067" ? "Power capping information is not available."
                                                            : "The value cannot be set.");
  } else {
    body += response("0x0000", "No error");
    appendPowerAnswers(d, script, body);
    if (script.find("<GET_EVENT_LOG") != std::string::npos) {
      std::vector<Bytes> entries;
      if (!maintenanceLogEntries(entries)) {
        logUnreadable = true;
        return response("0x0001", "The event log cannot be read.");
      }
      body += "<EVENT_LOG DESCRIPTION=\"Event Log\">\r\n";
      body.reserve(body.size() + 256 * entries.size());
      for (const Bytes& entry : entries) appendEventElement(body, entry);
      body += "</EVENT_LOG>\r\n";
    }
    if (script.find("<GET_ALL_FIRMWARE_VERSIONS") != std::string::npos) {
      body += "<GET_EMBEDDED_HEALTH_DATA>\r\n<FIRMWARE_INFORMATION>\r\n";
      int index = 1;
      for (const auto& firmware : d.firmwareVersions) {
        const std::string tag = "INDEX_" + std::to_string(index++);
        body += "<" + tag + ">\r\n<FIRMWARE_NAME VALUE=\"" + escapedAttribute(firmware.name) + "\"/>\r\n" +
                "<FIRMWARE_VERSION VALUE=\"" + escapedAttribute(firmware.version) + "\"/>\r\n";
        if (!firmware.family.empty()) body += "<FIRMWARE_FAMILY VALUE=\"" + escapedAttribute(firmware.family) + "\"/>\r\n";
        body += "</" + tag + ">\r\n";
      }
      body += "</FIRMWARE_INFORMATION>\r\n</GET_EMBEDDED_HEALTH_DATA>\r\n";
    }
  }
  return body;
}

// The whole answer to a script over the channel.
std::string scriptAnswer(const Description& d, const std::string& script) {
  bool logUnreadable = false;
  const std::string body = scriptBody(d, script, logUnreadable);
  if (logUnreadable) return "<QRBCL VERSION=\"2.0\">\r\n" + body + "</QRBCL>\r\n";
  return "<?xml version=\"1.0\"?>\r\n<QRBCL VERSION=\"2.0\">\r\n" + body + "</QRBCL>\r\n";
}

Bytes scriptReply(std::uint32_t code, std::string_view text) {
  Bytes r = replyOf(dwek::xml::replyTextOffset + text.size());
  dwek::put32(r.data(), dwek::errorCodeOffset, code);
  std::memcpy(r.data() + dwek::xml::replyTextOffset, text.data(), text.size());
  return r;
}

// The replies to one packet of a script exchange: "send again" while the described resends last; the
// header and configuration packets get a last reply alone; the script its answer in parts, then the
// last reply (none when the answer never ends); the end packet nothing.
std::vector<Bytes> scriptReplies(const Description& d, Processor& p, Channel& channel, const Request& q) {
  std::uint16_t number = dwek::get16(q.bytes, dwek::sequenceOffset);
  if (number == dwek::xml::endPacket) return {};
  if (p.scriptResends) {
    --p.scriptResends;
    return {scriptReply(dwek::xml::resendLater, "")};
  }
  if (number != dwek::xml::scriptPacket) return {scriptReply(dwek::xml::lastReply, "")};
  std::size_t size = std::min<std::size_t>(dwek::get16(q.bytes, dwek::sizeOffset), q.length);
  std::string script(reinterpret_cast<const char*>(q.bytes) + dwek::headerSize,
                     size > dwek::headerSize ? size - dwek::headerSize : 0);
  std::string answer = scriptAnswer(d, script);
  std::size_t part = std::clamp<std::size_t>(d.scriptPartSize, 1, dwek::xml::textCapacity);
  std::vector<Bytes> replies;
  for (std::size_t at = 0; at < answer.size(); at += part)
    replies.push_back(scriptReply(dwek::xml::moreFollows, std::string_view(answer).substr(at, part)));
  if (d.scriptEndless)
    channel.endless = true;
  else
    replies.push_back(scriptReply(dwek::xml::lastReply, ""));
  return replies;
}

// ---- channel bookkeeping across processes ----

// Who has a channel open (or a script run under way) is told by a lock that the process holds while it
// has one: nothing is written at each open and close, and the kernel drops the lock of a process that
// dies. Only an open that finds the lock held by another process writes its item: the count of overlaps.
struct UseLock {
  std::mutex mutex;
  std::size_t open = 0;
  std::unique_ptr<NamedLock> lock;
};

std::string useLockDirectory(const std::string& writeDirectory) { return joinPath(writeDirectory, "locks"); }

// The count; an item of the earlier form, "<owner> <count>", keeps its count.
std::uint32_t parseOverlaps(const std::string& content) {
  unsigned first = 0, second = 0;
  const int read = std::sscanf(content.c_str(), "%u %u", &first, &second);
  return read == 2 ? second : read == 1 ? first : 0;
}

void noteUse(const char* item, bool opened) {
  static UseLock channels, scripts;
  UseLock& use = item == channelItem ? channels : scripts;
  std::lock_guard<std::mutex> guard(use.mutex);
  if (!opened) {
    if (use.open && --use.open == 0) {
      if (use.lock) use.lock->unlock();
      use.lock.reset();
    }
    return;
  }
  if (use.open++) return;
  const std::string writeDirectory = writeDir();
  auto lock = std::make_unique<NamedLock>(useLockDirectory(writeDirectory), item);
  if (!lock->ok()) return;
  if (lock->tryLock()) {
    use.lock = std::move(lock);
    return;
  }
  updateMachineState(writeDirectory, item, [](std::string& content, bool) {
    content = std::to_string(parseOverlaps(content) + 1) + "\n";
    return true;
  }, false);
}

void noteChannel(bool opened) { noteUse(channelItem, opened); }

// ---- the library's entry points ----

std::uint32_t kvnInitialize(void*) {
  auto d = managementProcessor();
  return d ? 0 : 1;
}

std::uint32_t kvnCreate(void*, void** handle, std::uint32_t, std::uint32_t, std::uint32_t, std::uint32_t,
                        std::uint32_t, std::uint32_t*) {
  Processor& p = processor();
  {
    std::lock_guard<std::mutex> guard(p.mutex);
    if (!p.description) return statusCreateFailed;
    if (tickCountMs() - p.resetTick < p.description->silentAfterResetMs) return statusCreateFailed;
    if (p.createFailures) {
      --p.createFailures;
      return statusCreateFailed;
    }
    if (!handle) return statusBadHandle;
    auto* channel = new Channel;
    p.channels.insert(channel);
    *handle = channel;
  }
  noteChannel(true);
  return 0;
}

std::uint32_t kvnOpen(void* handle, void*) {
  Processor& p = processor();
  std::lock_guard<std::mutex> guard(p.mutex);
  return p.channels.count(static_cast<Channel*>(handle)) ? 0 : statusBadHandle;
}

std::uint32_t kvnClose(void* handle) {
  Processor& p = processor();
  {
    std::lock_guard<std::mutex> guard(p.mutex);
    auto* channel = static_cast<Channel*>(handle);
    if (!p.channels.erase(channel)) return statusBadHandle;
    delete channel;
  }
  noteChannel(false);
  return 0;
}

std::uint32_t kvnSend(void* handle, const void* packet, std::uint32_t length, std::uint32_t* status, void*) {
  recordDeviceRequest("packet management processor " + std::to_string(length));
  Processor& p = processor();
  std::lock_guard<std::mutex> guard(p.mutex);
  std::uint32_t ignored = 0;
  std::uint32_t& result = status ? *status : ignored;
  auto* channel = static_cast<Channel*>(handle);
  if (!p.description || !p.channels.count(channel)) {
    result = statusBadHandle;
    return 0;
  }
  const Description& d = *p.description;
  if (p.sendFaultsUsed < d.sendStatuses.size()) {
    std::uint32_t fault = d.sendStatuses[p.sendFaultsUsed++];
    if (fault) {
      result = fault;
      return 0;
    }
  }
  if (!packet || length < dwek::headerSize || length > dwek::apml::requestSize) {
    result = statusBadLength;
    return 0;
  }
  Request q{static_cast<const std::uint8_t*>(packet), length};
  if (q.command() == dwek::xml::command) {
    for (Bytes& reply : scriptReplies(d, p, *channel, q)) {
      dwek::putHeader(reply.data(), static_cast<std::uint16_t>(reply.size()), dwek::get16(q.bytes, dwek::sequenceOffset),
                      static_cast<std::uint16_t>(q.command() | dwek::replyBit));
      channel->replies.push_back(std::move(reply));
    }
    result = 0;
    return length;
  }
  Bytes reply = answer(d, p, q);
  std::uint16_t sequence = dwek::get16(q.bytes, dwek::sequenceOffset);
  std::uint16_t command = static_cast<std::uint16_t>(q.command() | dwek::replyBit);
  std::uint16_t size = static_cast<std::uint16_t>(reply.size());
  // Stale replies of another exchange come first: the right command, another sequence.
  for (; p.wrongSequence; --p.wrongSequence) {
    Bytes stale = reply;
    dwek::putHeader(stale.data(), size, static_cast<std::uint16_t>(sequence + 1), command);
    channel->replies.push_back(std::move(stale));
  }
  if (p.withoutReplyBit) {
    --p.withoutReplyBit;
    sequence = static_cast<std::uint16_t>(sequence + 1);
    command = q.command();
  }
  dwek::putHeader(reply.data(), size, sequence, command);
  if (q.command() == gustbellGet || q.command() == gustbellSet)
    dwek::put16(reply.data(), 6, d.gustbell.fault == "service" ? 0x11 : 0x10);
  channel->replies.push_back(std::move(reply));
  result = 0;
  return length;
}

std::uint32_t kvnRecv(void* handle, void* buffer, std::uint32_t capacity, std::uint32_t* status, std::uint32_t*) {
  Processor& p = processor();
  std::lock_guard<std::mutex> guard(p.mutex);
  std::uint32_t ignored = 0;
  std::uint32_t& result = status ? *status : ignored;
  auto* channel = static_cast<Channel*>(handle);
  if (!p.channels.count(channel) || !buffer) {
    result = statusBadHandle;
    return 0;
  }
  const Description* d = p.description.get();
  if (d && p.receiveFaultsUsed < d->receiveStatuses.size()) {
    std::uint32_t fault = d->receiveStatuses[p.receiveFaultsUsed++];
    if (fault) {
      result = fault;
      return 0;
    }
  }
  if (channel->endless && channel->replies.empty()) {
    Bytes more = scriptReply(dwek::xml::moreFollows, " ");
    dwek::putHeader(more.data(), static_cast<std::uint16_t>(more.size()), dwek::xml::scriptPacket,
                    dwek::xml::command | dwek::replyBit);
    channel->replies.push_back(std::move(more));
  }
  if (p.fifoEmpty || channel->replies.empty()) {
    if (p.fifoEmpty) --p.fifoEmpty;
    result = dwek::statusFifoEmpty;
    return 0;
  }
  Bytes reply = std::move(channel->replies.front());
  channel->replies.pop_front();
  std::uint32_t count = std::min<std::uint32_t>(capacity, static_cast<std::uint32_t>(reply.size()));
  std::memcpy(buffer, reply.data(), count);
  result = 0;
  return count;
}

const char* kvnStatusMessage(std::uint32_t status) {
  switch (status) {
    case 0: return "Success";
    case 1: return "Channel library not initialised";
    case statusBadHandle: return "Invalid channel handle";
    case statusBadLength: return "Bad packet length";
    case statusCreateFailed: return "Channel could not be created";
    case dwek::statusFifoFull: return "Transmit FIFO full";
    case dwek::statusFifoEmpty: return "Receive FIFO empty";
    default: return "Channel error";
  }
}

std::uint32_t kvnPrintBuffer(const void*, std::uint32_t length) { return length; }

}  // namespace

const std::string& managementProcessorGuard(ManagementProcessorGuard guard) {
  Guards& g = guards();
  std::lock_guard<std::mutex> hold(g.mutex);
  return g.texts[static_cast<int>(guard)];
}

void setManagementProcessorGuard(ManagementProcessorGuard guard, const std::string& text) {
  bool printable = std::all_of(text.begin(), text.end(), [](char c) { return c > 0x20 && c < 0x7F; });
  if (text.size() != dwek::guardTextLength || !printable)
    throw std::invalid_argument("a guard text has seven printable ASCII characters");
  Guards& g = guards();
  std::lock_guard<std::mutex> hold(g.mutex);
  g.texts[static_cast<int>(guard)] = text;
}

void setManagementProcessor(std::shared_ptr<const ManagementProcessorDescription> description) {
  Processor& p = processor();
  std::lock_guard<std::mutex> guard(p.mutex);
  p.description = std::move(description);
  p.createFailures = p.description ? p.description->createFailures : 0;
  p.sendFaultsUsed = 0;
  p.receiveFaultsUsed = 0;
  p.resetTick = tickCountMs();
  p.devices.clear();
  p.fifoEmpty = p.description ? p.description->fifoEmpty : 0;
  p.wrongSequence = p.description ? p.description->wrongSequence : 0;
  p.withoutReplyBit = p.description ? p.description->withoutReplyBit : 0;
  p.scriptResends = p.description ? p.description->scriptResends : 0;
  bridges().clear();
}

std::shared_ptr<const ManagementProcessorDescription> managementProcessor() {
  Processor& p = processor();
  std::lock_guard<std::mutex> guard(p.mutex);
  return p.description;
}

namespace sim {

std::optional<std::uint16_t> powerPicWord(std::uint8_t bus, std::uint8_t address, std::uint8_t command) {
  const std::shared_ptr<const Description> d = managementProcessor();
  if (!d) return std::nullopt;
  for (const auto& device : d->i2cDevices)
    if (device.kind == Description::I2cDevice::Kind::PowerPic && device.segment == 0 && device.bus == bus &&
        device.address == address)
      return picWord(device, command);
  return std::nullopt;
}

void resetManagementProcessor() {
  Processor& p = processor();
  std::lock_guard<std::mutex> guard(p.mutex);
  p.resetTick = tickCountMs();
}

std::size_t openChannels() {
  Processor& p = processor();
  std::lock_guard<std::mutex> guard(p.mutex);
  return p.channels.size();
}

bool fansAtBlowout() {
  namespace fan = dwek::fanRegisters;
  const std::shared_ptr<const Description> d = managementProcessor();
  if (!d || !d->gustbell.present) return false;
  for (std::size_t entry = 0; entry < fan::pwmEntries; ++entry) {
    const std::uint8_t status = gustbellByte(d->gustbell, fan::pwmBlock + entry * fan::pwmEntrySize + fan::pwmStatusOffset);
    if ((status & fan::pwmInUse) && (status & fan::pwmBlowout)) return true;
  }
  return false;
}

StandInSymbols channelLibrarySymbols() {
  static_assert(std::is_same_v<decltype(kvnInitialize), dwek::KvnCiInitializeFn>);
  static_assert(std::is_same_v<decltype(kvnCreate), dwek::KvnCiCreateFn>);
  static_assert(std::is_same_v<decltype(kvnOpen), dwek::KvnCiOpenFn>);
  static_assert(std::is_same_v<decltype(kvnClose), dwek::KvnCiCloseFn>);
  static_assert(std::is_same_v<decltype(kvnSend), dwek::KvnCiSendFn>);
  static_assert(std::is_same_v<decltype(kvnRecv), dwek::KvnCiRecvFn>);
  static_assert(std::is_same_v<decltype(kvnStatusMessage), dwek::KvnCiStatusMessageFn>);
  static_assert(std::is_same_v<decltype(kvnPrintBuffer), dwek::KvnCiPrintBufferFn>);
  return {{"KvnCiInitialize", reinterpret_cast<void*>(&kvnInitialize)},
          {"KvnCiCreate", reinterpret_cast<void*>(&kvnCreate)},
          {"KvnCiOpen", reinterpret_cast<void*>(&kvnOpen)},
          {"KvnCiClose", reinterpret_cast<void*>(&kvnClose)},
          {"KvnCiSend", reinterpret_cast<void*>(&kvnSend)},
          {"KvnCiRecv", reinterpret_cast<void*>(&kvnRecv)},
          {"KvnCiStatusMessage", reinterpret_cast<void*>(&kvnStatusMessage)},
          {"KvnCiPrintBuffer", reinterpret_cast<void*>(&kvnPrintBuffer)}};
}

std::uint32_t channelOverlaps(const std::string& writeDirectory) {
  std::string content;
  return readMachineState(writeDirectory, channelItem, content) ? parseOverlaps(content) : 0;
}

std::string scriptAnswerBody(const std::string& script) {
  const auto d = managementProcessor();
  if (!d) return "<RESPONSE STATUS=\"0x0002\" MESSAGE='The management processor does not answer.'/>\r\n";
  noteUse(scriptsItem, true);
  bool logUnreadable = false;
  const std::string body = scriptBody(*d, script, logUnreadable);
  noteUse(scriptsItem, false);
  return body;
}

std::uint32_t scriptOverlaps(const std::string& writeDirectory) {
  std::string content;
  return readMachineState(writeDirectory, scriptsItem, content) ? parseOverlaps(content) : 0;
}

std::uint32_t channelOwner(const std::string& writeDirectory) {
  return static_cast<std::uint32_t>(namedLockHolder(useLockDirectory(writeDirectory), channelItem));
}

}  // namespace sim
}  // namespace platform
