#include "tc/qrb/bmc/tevronzqldevice.h"

#include <new>
#include <set>
#include <stdexcept>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "platform/os/clock.h"
#include "tc/qrb/component/infopages.h"
#include "tc/qrb/tests/testfactory.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/sysconf.h"

ZUN_REGISTER_PERSISTENT(TevronZQLDevice);

namespace {

constexpr std::uint8_t netFnApp = 0x06;
constexpr std::uint8_t netFnStorage = 0x0A;
constexpr std::uint8_t netFnTransport = 0x0C;
constexpr std::uint8_t netFnOemLoopback = 0x30;
constexpr std::int32_t zqlKind = 3;
constexpr int erasePolls = 10;
constexpr std::uint32_t continuousCount = TevronBaseDevice::endlessLoopbackCount;

std::uint16_t word(const IpmiReply& reply, int at) {
  return static_cast<std::uint16_t>(reply.data[at] | reply.data[at + 1] << 8);
}

}  // namespace

TevronZQLDevice::TevronZQLDevice(const TevronZQLDevice& other)
    : TevronBaseDevice(other), controller(other.controller), kind(other.kind), lanChannel(other.lanChannel) {}

void TevronZQLDevice::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Device::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeObjectPointer(controller.get());
    out.writeInt32(kind);
    out.writeString(macAddress);
    out.writeString(ipAddress);
    out.writeByte(lanChannel);
    return;
  }
  iptstream& in = stream.input();
  // Read as the class it must be: the stream refuses another class. The device owns what it reads: a
  // controller named again (copies of a device share theirs) comes as a copy of its own.
  IpmiController* restored = nullptr;
  in.readOwnedPointer(restored);
  controller.reset(restored);
  kind = in.readInt32();
  in.readString(macAddress);
  in.readString(ipAddress);
  lanChannel = in.readByte();
}

void TevronZQLDevice::Assign(const Persistent& other) {
  const auto* same = dynamic_cast<const TevronZQLDevice*>(&other);
  if (!same || same == this) return;
  this->~TevronZQLDevice();
  new (this) TevronZQLDevice(*same);
}

void TevronZQLDevice::Initialize() {
  debugPrint("TevronZQLDevice::Initialize() ");
  if (IsIpmiAvailable()) {
    try {
      controller = std::make_shared<IpmiController>();
    } catch (const std::exception&) {
      debugPrint("TevronZQLDevice::failed to get ipmi controller");
    }
  } else {
    debugPrint("TevronZQLDevice::ipmi driver not available");
    controller.reset();
  }
  kind = zqlKind;
}

bool TevronZQLDevice::send(std::uint8_t netFn, std::uint8_t command, std::initializer_list<std::uint8_t> data,
                           IpmiReply& reply) {
  reply = IpmiReply();
  if (!controller) return false;
  const std::vector<std::uint8_t> bytes(data);
  const IpmiRequest request = makeIpmiRequest(netFn, command, bytes.empty() ? nullptr : bytes.data(),
                                              static_cast<std::uint8_t>(bytes.size()));
  if (!controller->SendRequest(request, reply)) return false;
  if (reply.completionCode == 0) return true;
  debugPrint("TevronZQLDevice:: netfn %02X command %02X refused with completion code %02X\n", netFn, command,
             reply.completionCode);
  // The refused reply's bytes are not the controller's data.
  reply = IpmiReply();
  return false;
}

bool TevronZQLDevice::Exchange(std::uint8_t netFn, std::uint8_t command, const std::vector<std::uint8_t>& data,
                               IpmiReply& reply) {
  reply = IpmiReply();
  if (!controller) return false;
  const IpmiRequest request = makeIpmiRequest(netFn, command, data.empty() ? nullptr : data.data(),
                                              static_cast<std::uint8_t>(data.size()));
  return controller->SendRequest(request, reply);
}

std::int32_t TevronZQLDevice::GetTestKind() const { return zqlKind; }

void TevronZQLDevice::addTest(XmlObject& element, const char* className) {
  if (Test* test = createQrbTest(className, this)) AddTestWithXml(test, element);
}

void TevronZQLDevice::IdentifyDevice(XmlObject& element, bool catalogOnly) {
  if (catalogOnly) {
    for (const char* name : {"TevronClearLogTest", "TevronLogTest", "SelVerifyTest", "TevronFirmwareTest",
                             "TevronNicLoopbackTest", "ZQLMacRangeCheckTest", "ZQLConfirmLoginTest",
                             "ZQLSSLKeyVerifyTest"})
      addTest(element, name);
    return;
  }
  debugPrint("TevronZQLDevice::Get BMC firmware version");
  std::string firmware = getLocalizedString("Driver not installed - no information available");
  IpmiReply reply;
  if (controller && send(netFnApp, 0x01, {}, reply))
    firmware = formatString("%d.%d%d", reply.data[2], reply.data[3] >> 4, reply.data[3] & 0x0F);
  infopage::addRow(element, "FirmwareVersion", "Firmware Version", firmware);
  if (!controller) {
    debugPrint("TevronZQLDevice::IPMI driver not installed - no tests added");
    return;
  }
  FindLanChannel();
  AddCardPresence(element);
  if (IsLanPortAvailable()) AddNetworkInterfacePage(element);
  if (!dvmIsFactory()) return;
  for (const char* name : {"TevronClearLogTest", "TevronLogTest", "SelVerifyTest", "TevronFirmwareTest",
                           "ZQLSSLKeyVerifyTest"})
    addTest(element, name);
  if (IsLanPortAvailable())
    for (const char* name : {"TevronNicLoopbackTest", "ZQLMacRangeCheckTest", "ZQLConfirmLoginTest"})
      addTest(element, name);
}

void TevronZQLDevice::FindLanChannel() {
  for (std::uint8_t channel = 1; channel <= 11; ++channel) {
    IpmiReply reply;
    if (!send(netFnApp, 0x42, {channel}, reply)) continue;
    if ((reply.data[1] & 0x7F) == 4) {
      lanChannel = channel;
      debugPrint("Medium Type of this channel number is 802.3 LAN...So this is the required one...Break now..");
      return;
    }
  }
}

void TevronZQLDevice::AddCardPresence(XmlObject& element) {
  presenceUndetermined = true;
  cardPresent = false;
  XmlObject summary;
  try {
    summary.parseXml(dvmGetIPMISummary());
  } catch (const std::exception& error) {
    debugPrint("TevronZQLDevice:: IPMI summary unreadable: %s\n", error.what());
  }
  const std::vector<XmlObject*> matches = summary.selectNodes("property", formatString("@value='%s'", "ZQL Present"));
  if (matches.size() == 1) {
    presenceUndetermined = false;
    const std::string reading = matches.front()->getAttribute("reading", "");
    // A reading that is not a number decides nothing about the card.
    try {
      if (!reading.empty() && parselong(reading, 10) == 2) cardPresent = true;
    } catch (const std::exception& error) {
      debugPrint("TevronZQLDevice:: ZQL Present reading %s: %s\n", reading.c_str(), error.what());
    }
  }
  if (!cardPresent) {
    XmlObject database = LoadSysconfXml();
    std::string key;
    try {
      key = trimString(dvmGetProductName());
    } catch (const std::exception& error) {
      debugPrint("Exception in dvmGetProductName: %s", error.what());
    } catch (...) {
      debugPrint("Unknown Exception in dvmGetProductName");
    }
    const XmlObject* system = systemEntryOf(database, key);
    const XmlObject* port = system ? system->selectNode("APPARATUS[@name='ZQLManagementPort']") : nullptr;
    if (port) {
      presenceUndetermined = false;
      try {
        const auto netFn = static_cast<std::uint8_t>(parselong(port->getAttribute("ipmiNetfn", ""), 16));
        const auto command = static_cast<std::uint8_t>(parselong(port->getAttribute("ipmiCmd", ""), 16));
        const auto data = static_cast<std::uint8_t>(parselong(port->getAttribute("ipmidata1", ""), 16));
        debugPrint("The values read from sysconf.xmlf ile %x %x %x", netFn, command, data);
        IpmiReply reply;
        if (send(netFn, command, {data}, reply)) {
          debugPrint("ZQL card present IPMI response %x", reply.data[0]);
          cardPresent = reply.data[0] == 1;
        }
      } catch (const std::exception& error) {
        // A configured value that is not a number leaves the question open.
        debugPrint("TevronZQLDevice:: ZQLManagementPort entry unreadable: %s\n", error.what());
        presenceUndetermined = true;
      }
    }
  }
  if (presenceUndetermined) return;
  const char* answer = cardPresent ? "Yes" : "No";
  infopage::addPhraseRow(element, "ZQLCardPresent", "ZQL Remote Management Card Present", answer);
  debugPrint("ZQL Remote Management Card Present: %s", getLocalizedString(answer).c_str());
}

std::string TevronZQLDevice::GetLanParameterText(std::uint8_t parameter) {
  IpmiReply reply;
  if (!send(netFnTransport, 0x02, {lanChannel, parameter, 0, 0}, reply)) return getLocalizedString("Unknown");
  std::string text;
  if (parameter == 5) {
    for (int i = 1; i <= 6; ++i) text += formatString("%02X:", reply.data[i]);
  } else {
    for (int i = 1; i <= 4; ++i) text += formatString("%d.", reply.data[i]);
  }
  text.pop_back();
  return text;
}

std::string TevronZQLDevice::GetIpAddressSource() {
  IpmiReply reply;
  if (!send(netFnTransport, 0x02, {lanChannel, 4, 0, 0}, reply)) return getLocalizedString("Unknown");
  switch (reply.data[1] & 0x0F) {
    case 1: return getLocalizedString("Static IP");
    case 2: return getLocalizedString("DHCP");
    default: return getLocalizedString("Unknown");
  }
}

void TevronZQLDevice::AddNetworkServiceStatus(XmlObject& structure) {
  IpmiReply reply;
  if (!send(netFnTransport, 0x02, {lanChannel, 0xE0, 0, 0}, reply)) {
    debugPrint("Unable to get ZQL Network service status ");
    return;
  }
  const std::uint8_t disabled = reply.data[1];
  infopage::addPhraseRow(structure, "PingStatus", "Ping Status", disabled & 0x1 ? "Disabled" : "Enabled");
  infopage::addPhraseRow(structure, "TelnetStatus", "Telnet Status", disabled & 0x2 ? "Disabled" : "Enabled");
  infopage::addPhraseRow(structure, "HttpStatus", "HTTP Status", disabled & 0x4 ? "Disabled" : "Enabled");
}

void TevronZQLDevice::AddNetworkInterfacePage(XmlObject& element) {
  XmlObject group = infopage::makeGroup("NetworkInterface", "Network Interface");
  macAddress = GetLanParameterText(5);
  debugPrint("ZQL MAC Address = %s ", macAddress.c_str());
  infopage::addRow(group, "MacAddress", "MAC Address", macAddress);
  ipAddress = GetLanParameterText(3);
  debugPrint("ZQL IP Address = %s ", ipAddress.c_str());
  infopage::addRow(group, "IPAddress", "IP Address", ipAddress);
  subnetMask = GetLanParameterText(6);
  debugPrint("ZQL Subnet Mask = %s ", subnetMask.c_str());
  infopage::addRow(group, "SubNetMask", "Subnet Mask", subnetMask);
  gatewayAddress = GetLanParameterText(12);
  debugPrint("ZQL Gateway IP = %s ", gatewayAddress.c_str());
  infopage::addRow(group, "GatewayIP", "Gateway IP", gatewayAddress);
  ipConfiguration = GetIpAddressSource();
  debugPrint("ZQL IP Address Configuration = %s ", ipConfiguration.c_str());
  infopage::addRow(group, "ipAddressConfiguration", "IP Address Configuration", ipConfiguration);
  AddNetworkServiceStatus(group);
  element.addChild(std::move(group));
}

// ---- the operations the tests use ----

std::uint16_t TevronZQLDevice::ReserveSel() {
  IpmiReply reply;
  if (!send(netFnStorage, 0x42, {}, reply)) return 0;
  return word(reply, 0);
}

bool TevronZQLDevice::ClearLog() {
  if (!controller) return false;
  const std::uint16_t id = ReserveSel();
  const auto low = static_cast<std::uint8_t>(id), high = static_cast<std::uint8_t>(id >> 8);
  IpmiReply reply;
  if (!send(netFnStorage, 0x47, {low, high, 0x43, 0x4C, 0x52, 0xAA}, reply)) return false;
  std::uint8_t progress = reply.data[0] & 0x0F;
  debugPrint("TevronZQLDevice::ClearLog - erasure progress %u\n", progress);
  if (progress == 0) debugPrint("TevronZQLDevice::ClearLog - clear SEL still in progress");
  for (int poll = 0; poll < erasePolls && progress == 0; ++poll) {
    platform::sleepMs(500);
    if (send(netFnStorage, 0x47, {low, high, 0x43, 0x4C, 0x52, 0x00}, reply)) progress = reply.data[0] & 0x0F;
  }
  platform::sleepMs(5000);
  // An erase that never completed has not cleared the log.
  if (progress == 0) debugPrint("TevronZQLDevice::ClearLog - clear SEL never completed\n");
  return progress != 0;
}

std::uint16_t TevronZQLDevice::GetSelInformation(int what) {
  if (!controller) return 0;
  IpmiReply info;
  std::uint16_t entries = 0, freeSpace = 0, unitSize = 0;
  if (send(netFnStorage, 0x40, {}, info)) {
    entries = word(info, 1);
    freeSpace = word(info, 3);
    debugPrint("TevronZQLDevice::GetSelInformation - version %x entries %u free %u support %x\n", info.data[0], entries,
               freeSpace, info.data[13]);
  }
  IpmiReply allocation;
  if (send(netFnStorage, 0x41, {}, allocation)) {
    unitSize = word(allocation, 2);
    debugPrint("TevronZQLDevice::GetSelInformation - units %u unit size %u free units %u largest %u record %u\n",
               word(allocation, 0), unitSize, word(allocation, 4), word(allocation, 6), allocation.data[8]);
  }
  switch (what) {
    case 1: return entries;
    case 2: return freeSpace;
    case 3: return unitSize;
    default: return 0;
  }
}

int TevronZQLDevice::CheckForErrors(const std::uint8_t* block) {
  if (block[14] & 0x80) return 0;
  switch (block[12]) {
    case 0x04:
      if ((block[14] & 0x01) && (block[15] & 0x0F) == 9 && block[16] == 0xFF && block[17] == 0xFE) {
        debugPrint("TevronZQLDevice::CheckForErrors - Fan error detected = %x", block[16]);
        return 1;
      }
      return 0;
    case 0x07: debugPrint("TevronZQLDevice::CheckForErrors - processor event detected"); return 0;
    case 0x08: debugPrint("TevronZQLDevice::CheckForErrors - power supply event detected"); return 0;
    case 0x09: debugPrint("TevronZQLDevice::CheckForErrors - power unit event detected"); return 0;
    case 0x0C: debugPrint("TevronZQLDevice::CheckForErrors - memory event detected"); return 0;
    case 0x0F:
      debugPrint("TevronZQLDevice::CheckForErrors - POST error detected");
      if ((block[15] & 0x0F) == 0 && block[16] >= 1 && block[16] <= 13) {
        debugPrint("TevronZQLDevice::CheckForErrors - POST error detected = %x", block[16]);
        return 6;
      }
      return 0;
    default: return 0;
  }
}

int TevronZQLDevice::ReadLog(bool checkErrors) {
  if (!controller) return 0;
  const std::uint16_t count = GetSelInformation(1);
  if (count == 0) {
    debugPrint("TevronZQLDevice::ReadLog - no SEL entries exist\n");
    return 0;
  }
  std::uint16_t recordId = 0;
  int result = 0;
  for (std::uint16_t pass = 0; pass < count && recordId != 0xFFFF && result == 0; ++pass) {
    IpmiReply reply;
    const auto low = static_cast<std::uint8_t>(recordId), high = static_cast<std::uint8_t>(recordId >> 8);
    if (!send(netFnStorage, 0x43, {0x00, 0x00, low, high, 0x00, 0xFF}, reply)) continue;
    const std::uint8_t* block = reply.data;
    std::string bytes;
    for (int i = 2; i < 18; ++i) bytes += formatString("%02X ", block[i]);
    debugPrint("TevronZQLDevice::ReadLog - record %04X: %snext %04X\n", recordId, bytes.c_str(), word(reply, 0));
    if (checkErrors) result = CheckForErrors(block);
    recordId = word(reply, 0);
  }
  return result;
}

bool TevronZQLDevice::GetFirmwareVersion(TevronFirmwareRecord& record) {
  IpmiReply reply;
  if (!send(netFnApp, 0x01, {}, reply)) {
    debugPrint("TevronZQLDevice::BMC Firmware - driver not installed 3");
    return false;
  }
  record.date = 0;
  record.revision = static_cast<std::uint16_t>(reply.data[2] << 8 | reply.data[3]);
  debugPrint("TevronZQLDevice::GetFirmwareVersion - %d.%d%d\n", reply.data[2], reply.data[3] >> 4, reply.data[3] & 0x0F);
  return true;
}

bool TevronZQLDevice::GetUidInformation() {
  IpmiReply reply;
  if (!send(netFnStorage, 0x22, {}, reply)) return true;
  const std::uint16_t reservation = word(reply, 0);
  const auto resLow = static_cast<std::uint8_t>(reservation), resHigh = static_cast<std::uint8_t>(reservation >> 8);
  std::uint16_t recordId = 0;
  // A repository whose chain comes back to a record already read would be walked for ever.
  std::set<std::uint16_t> seen;
  while (recordId != 0xFFFF && seen.insert(recordId).second) {
    const auto low = static_cast<std::uint8_t>(recordId), high = static_cast<std::uint8_t>(recordId >> 8);
    if (!send(netFnStorage, 0x23, {resLow, resHigh, low, high, 0x00, 0xFF}, reply)) break;
    recordId = word(reply, 0);
    const std::uint8_t* record = reply.data + 2;
    const int length = std::min<int>(126, std::max(0, reply.dataLength - 2));
    const auto at = [&](int i) -> std::uint8_t { return i < length ? record[i] : 0; };
    debugPrint("TevronZQLDevice::GetUidInformation - sensor type %x number %x\n", at(12), at(7));
    if (at(12) == 0xC0 && at(13) == 0x70) {
      debugPrint("LED bytes = %x %x %x %x %x", at(88), at(89), at(90), at(91), at(92));
      std::string id;
      for (int i = 48; i < length && record[i]; ++i) id += static_cast<char>(record[i]);
      debugPrint("sensor ID = %s", id.c_str());
    }
  }
  return true;
}

bool TevronZQLDevice::StartNicLoopback() {
  IpmiReply reply;
  const bool answered = send(netFnOemLoopback, 0x12, {0x02, 0xFF, 0xFF, 0x00, 0x00}, reply);
  debugPrint("TevronZQLDevice::StartNicLoopback - result %d code %x bytes %x %x %x\n", answered, reply.completionCode,
             reply.data[0], reply.data[1], reply.data[2]);
  return answered;
}

bool TevronZQLDevice::StopNicLoopback() {
  IpmiReply reply;
  const bool answered = send(netFnOemLoopback, 0x12, {0x02, 0x00, 0x00, 0x00, 0x00}, reply);
  debugPrint("TevronZQLDevice::StopNicLoopback - result %d code %x bytes %x %x %x\n", answered, reply.completionCode,
             reply.data[0], reply.data[1], reply.data[2]);
  return answered;
}

bool TevronZQLDevice::RunNicLoopback(std::uint32_t count) {
  IpmiReply reply;
  if (!send(netFnOemLoopback, 0x12,
            {0x02, static_cast<std::uint8_t>(count), static_cast<std::uint8_t>(count >> 8),
             static_cast<std::uint8_t>(count >> 16), static_cast<std::uint8_t>(count >> 24)},
            reply))
    return false;
  platform::sleepMs(1000);
  const bool answered = send(netFnOemLoopback, 0x13, {0x02}, reply);
  // FFFFh is the controller's count for a run without end (StartNicLoopback's): once its results are
  // read it is stopped, or the port would go on looping after the test.
  if (count == continuousCount) StopNicLoopback();
  if (!answered) return false;
  const auto dword = [&](int at) {
    return static_cast<std::uint32_t>(word(reply, at)) | static_cast<std::uint32_t>(word(reply, at + 2)) << 16;
  };
  debugPrint("TevronZQLDevice::RunNicLoopback - %u ms, %u of %u packets\n", dword(2), dword(6), dword(10));
  return reply.data[0] == 2 && reply.data[1] == 1;
}

bool TevronZQLDevice::NicLoopbackContinues() {
  IpmiReply reply;
  if (!send(netFnOemLoopback, 0x13, {0x02}, reply)) return true;
  const std::uint32_t total =
      static_cast<std::uint32_t>(word(reply, 10)) | static_cast<std::uint32_t>(word(reply, 12)) << 16;
  debugPrint("TevronZQLDevice::NicLoopbackContinues - count %u\n", total);
  return total == continuousCount;
}

bool TevronZQLDevice::NicLoopback() {
  debugPrint("WARNING: This method is being deprecated");
  return RunNicLoopback(1000);
}
