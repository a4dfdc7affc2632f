/*
 * Identifies the management controller over IPMI, reads its self-test result and drives the
 * chassis UID light. DoID turns the Get Device ID answer into texts and properties, has the LAN
 * address checked against the site's list, switches off a UID light an earlier run left on, and
 * then adds the tests. Requests go through SendRequest, which answers false when a request was not
 * carried; a refusal by the controller shows in the completion code instead, and callers treat the
 * two differently. The configuration switch at the end decides, together with the machine id,
 * whether the UID test is offered.
 */
#include "tc/sysman/bmc/bmcdevice.h"

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/sysman/bmc_layout.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/files/maclist.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "tc/sysman/bmc/chassisuidtest.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/sysconf.h"
#include "vm/health/health.h"

// Lets a stored record name the class and have it built again when read.
ZUN_REGISTER_PERSISTENT(BmcDevice);
ZUN_REGISTER_PERSISTENT(BmcSelfTest);

namespace {

constexpr const char* invalidMac = "MAC Address not found or out of range";

// The codes are looked up, not computed; one that is not listed gives 0.0, so the description then
// reads "IPMI v0.0".
double ipmiVersion(std::uint8_t code) {
  switch (code) {
    case 0x01: return 1.0;
    case 0x51: return 1.5;
    case 0x02: return 2.0;
    default: return 0.0;
  }
}

// The MAC text of channel 2's address; false when the controller gave none.
bool readLanMac(BmcDevice& device, std::string& mac) {
  const std::uint8_t data[] = {bmc::lanMacChannel, bmc::lanMacAddress, 0, 0};
  IpmiReply reply;
  // Seven bytes are required: one that precedes the address, skipped below, and the six of the
  // address.
  if (!SendForData(device, makeIpmiRequest(bmc::netFnTransport, bmc::cmdGetLanConfiguration, data, sizeof data),
                   reply, 7))
    return false;
  const std::uint8_t* bytes = reply.data + 1;
  mac = formatString("%02X-%02X-%02X-%02X-%02X-%02X", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4], bytes[5]);
  // All zeros or all ones is no real address. The text is filled in even then, so callers must go
  // by the returned value.
  bool zeros = true, ones = true;
  for (int k = 0; k < 6; ++k) {
    zeros = zeros && bytes[k] == 0x00;
    ones = ones && bytes[k] == 0xFF;
  }
  return !zeros && !ones;
}

}  // namespace

// The base class's part comes first in both directions, and the reads must keep the order of the
// writes. The name, description and model texts are not stored; identification makes them again.
void BmcDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  IpmiDevice::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeString(firmwareVersion);
  else
    stream.input().readString(firmwareVersion);
}

void BmcDevice::DoID(XmlObject& element, bool catalogOnly) {
  // Set afresh each time because the decoding below appends to the name and description; a second
  // identification would otherwise lengthen them.
  descriptionText = "BMC";
  nameText = "IPMI Controller";
  modelText.clear();
  element.setStringAttribute("caption", getLocalizedString("IPMI Device"));
  element.setStringAttribute("description", getLocalizedString("Baseboard Management Controller"));
  if (!catalogOnly) {
    debugPrint("Get BMC firmware version\n");
    IpmiReply reply;
    if (!SendRequest(makeIpmiRequest(bmc::netFnApp, bmc::cmdGetDeviceId), reply)) {
      debugPrint("BMC Firmware - driver not installed\n");
    } else if (reply.completionCode != 0 || reply.dataLength < static_cast<int>(bmc::deviceIdReplySize)) {
      // Mend: an error reply, or one too short for the identity, is no identity.
      debugPrint("BMC Firmware - no device ID (completion code %02Xh, %d bytes)\n", reply.completionCode,
                 reply.dataLength);
    } else {
      const std::uint8_t* d = reply.data;
      // The top bit of byte 2 is not part of the version. Byte 3 holds two decimal digits, one in
      // each half: 0x02 and 0x10 give "2.10".
      const int major = d[2] & 0x7F, minorHigh = d[3] >> 4, minorLow = d[3] & 0x0F;
      // Twenty bits, lowest byte first; the upper half of byte 8 is dropped. The bytes 0B 00 F1
      // give 0x1000B, which is 65547.
      const std::uint32_t manufacturer = (d[8] & 0x0Fu) << 16 | d[7] << 8 | d[6];
      const unsigned product = d[10] << 8 | d[9];
      // The auxiliary revision is optional: absent bytes read as 0.
      int aux[4] = {};
      // Each byte has its own length check, so an answer of 13 bytes fills the first two and
      // leaves the others 0.
      for (int k = 0; k < 4; ++k)
        if (reply.dataLength > 11 + k) aux[k] = d[11 + k];
      nameText += formatString(" %X", d[0]);
      descriptionText += formatString(" %X - IPMI v%1.1f - fw v%d.%d%d.%d.%d.%d.%d", d[0], ipmiVersion(d[4]), major,
                                      minorHigh, minorLow, aux[0], aux[1], aux[2], aux[3]);
      firmwareVersion = formatString("%d.%d%d", major, minorHigh, minorLow);
      modelText = formatString("%u-%u", manufacturer, product);
      addProperty(element, "Name", getLocalizedString("Name"), nameText);
      addProperty(element, "Description", getLocalizedString("Description"), descriptionText);
      addProperty(element, "Model", getLocalizedString("Model"), modelText);
      CheckMacAddress(element);
    }
  }
  // Skipped for the catalog, which must send the controller nothing.
  if (!catalogOnly) SwitchOffUidLeftOn();
  AddTestWithXml(new BmcSelfTest(this), element);
  // The catalog lists the UID test whatever the configuration; a real device offers it only with
  // the switch on and an unknown machine id.
  if (catalogOnly || (IsIpmiApparatusEnabled() && IsMachineIdUnknown()))
    AddTestWithXml(new ChassisUidTest(this), element);
}

void BmcDevice::CheckMacAddress(XmlObject& element) {
  bool valid = true;
  std::string mac;
  const MacList list = ReadMacList(joinPath(GetWriteDirectory(), "macrange.xml"), "maclist", "mac");
  // The list is looked at first, so without a loaded one the controller is not asked for its
  // address.
  if (list.state != MacList::State::Loaded || !readLanMac(*this, mac)) {
    valid = false;
  } else {
    bool matched = false;
    for (const std::string& text : list.entries) {
      // A short entry spoils the list, but the walk goes on to the entry that matches.
      if (text.size() < 8) valid = false;
      // A full entry has eight characters, such as "02-A0-C9", but only six are compared, so its
      // last pair does not count.
      if (text.size() >= 6 && text.compare(0, 6, mac, 0, 6) == 0) {
        matched = true;
        break;
      }
    }
    valid = valid && matched;
  }
  // Only the output depends on the mode; by this point the list has been read and the address
  // asked for.
  if (!dvmIsFactory() || dvmIsHealthAvailable()) return;
  if (valid) addProperty(element, "MACAddressValue", getLocalizedString("MAC Address Value"), mac);
  addProperty(element, "MACAddressStatus", getLocalizedString("MAC Address Status"),
              valid ? "Valid MAC Address" : invalidMac);
}

// The length decides what the controller does: no data leaves the interval to it, one zero byte
// switches the light off, and the second byte forces it on without an end. Throws when the request
// was not carried; false means the controller refused.
bool BmcDevice::SetUid(int option, std::uint8_t seconds) {
  std::uint8_t data[2] = {};
  std::uint8_t length = 0;
  switch (option) {
    case 1: data[1] = bmc::identifyForceOn, length = 2; break;
    case 2: break;
    case 3: data[0] = seconds, length = 2; break;
    case 4: length = 1; break;
    default: debugPrint("Invalid option\n");
  }
  IpmiReply reply;
  if (!SendRequest(makeIpmiRequest(bmc::netFnChassis, bmc::cmdChassisIdentify, data, length), reply))
    throw ZunError("Indefinite UID ON not supported", "", "");
  return reply.completionCode == 0;
}

std::string BmcDevice::LitUidNote() const { return keptStateFile("boardbench.chassisuid.", GetName()); }

// Acts only when the note is there and the device can be held; if another holder has it, the note
// stays. A request that is not carried is logged and not passed on, so identification goes on to
// add its tests.
void BmcDevice::SwitchOffUidLeftOn() {
  const std::string note = LitUidNote();
  if (note.empty() || !platform::fileExists(note)) return;
  DeviceHold hold;
  if (!TakeDeviceUnits(hold, {this})) return;
  try {
    // Refused, the note stays for the next identification.
    if (SetUid(4)) platform::removeFile(note);
  } catch (const ZunError& error) {
    debugPrint("BmcDevice: the UID light a killed run left on was not switched off: %s\n", error.caption.c_str());
  }
}

// ---- the self-test results test ----

BmcSelfTest::BmcSelfTest(BmcDevice* device) : SysManTest("BmcSelfTest", device) {
  caption = getLocalizedString("Controller Self Test Results Test");
  description = getLocalizedString("Check controller self test results");
  setFlags();
}

void BmcSelfTest::setFlags() {
  fieldTest = singleThread = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = complete = localOnly = false;
}

// Returns true or throws, never false. The checks run from the outside in (request carried,
// completion code, length), so the result byte is read only from a whole answer.
bool BmcSelfTest::DoRun(XmlObject&) {
  auto* device = GetDeviceAs<BmcDevice>();
  IpmiReply reply;
  // A missing device is reported in the same way as a request that was not carried.
  if (!device || !device->SendRequest(makeIpmiRequest(bmc::netFnApp, bmc::cmdGetSelfTestResults), reply)) {
    debugPrint("IPMI Driver failed in BMC self test\n");
    throw ZunError("IPMI driver not found or loaded", "", "");
  }
  // Mend: an error reply holds no result; it fails naming its completion code.
  if (reply.completionCode != 0) {
    debugPrint("BMC Self Test - no result, completion code %02Xh\n", reply.completionCode);
    throw ZunError("ASM BMC Self Test Results Error",
                   formatString(" - completion code: %xh", reply.completionCode), "");
  }
  // A reply cut short holds no whole result either; its completion code (0) would name nothing wrong.
  if (reply.dataLength < 2) {
    debugPrint("BMC Self Test - no result, %d of 2 result bytes\n", static_cast<int>(reply.dataLength));
    throw ZunError("ASM BMC Self Test Results Error",
                   formatString(" - %d of 2 result bytes", static_cast<int>(reply.dataLength)), "");
  }
  const std::uint8_t result = reply.data[0];
  // The cases that break, and the default, meet at the throw below, which names the result byte;
  // the debug lines tell them apart.
  switch (result) {
    case bmc::selfTestPassed:
      debugPrint("No Failures Detected in BMC Self Test - result = %x\n", result);
      return true;
    case 0xFF:
      debugPrint("BMC Self Test - Reserved response code - result = %x\n", result);
      return true;
    case bmc::selfTestNotImplemented:
      debugPrint("BMC Self Test not supported - result = %x\n", result);
      break;
    case bmc::selfTestCorrupted:
      debugPrint("BMC Self Test Failed - Corrupted or inaccessible data or devices - result = %x %x\n", result,
                 reply.data[1]);
      break;
    case bmc::selfTestFatal:
      debugPrint("BMC Self Test Failed - Fatal hardware error - result = %x\n", result);
      break;
    default:
      debugPrint("BMC Self Test Failed - Device internal failure - result = %x\n", result);
  }
  throw ZunError("ASM BMC Self Test Results Error", formatString(" - self test result: %xh", result), "");
}

// ---- the configuration switch ----

XmlObject IpmiApparatus() {
  // An empty element stands for no entry, whether the machine or its IPMI apparatus is missing.
  // The result is a copy, because the found element belongs to the local database and ends with
  // it.
  const XmlObject database = LoadSysconfXml();
  const std::string key = dvmGetMachineOrProductId();
  const XmlObject* system = database.selectNode("SYSTEM", "@key=" + quotePathValue(key));
  if (!system) return XmlObject();
  debugPrint("Found '%s' in the list.\n", key.c_str());
  const XmlObject* apparatus = system->selectNode("APPARATUS", "@type='IPMI'");
  return apparatus ? XmlObject(*apparatus) : XmlObject();
}

bool IsIpmiApparatusEnabled() {
  const XmlObject apparatus = IpmiApparatus();
  const std::string enable = apparatus.isEmpty() ? "" : apparatus.getAttribute("enable", "");
  if (enable.empty()) return true;
  // Only the low byte counts: 256 is 0x100, whose low byte is 0, so it switches off just as 0
  // does.
  return (parselong(enable, 10) & 0xFF) != 0;
}
