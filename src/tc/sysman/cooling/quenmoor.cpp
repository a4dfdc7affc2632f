/*
 * Reaches the fan microcontroller through IPMI Master Write-Read, with the bus, channel, address
 * and most register numbers taken from the FanControl apparatus of the system's sysconf entry.
 * Identification reads the node id, then attaches two tests: one writes a PWM override and waits,
 * the other reads the rotor, configuration and duty registers and compares the duties with limits.
 * What is written ends in a checksum byte. Trouble in identification gives node 0, while the tests
 * throw ZunError for a missing entry or a bad exchange and return false only for a duty outside
 * its limits or a canceled wait.
 */
#include "tc/sysman/cooling/quenmoor.h"

#include <cstdlib>
#include <exception>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/sysconf.h"
#include "vm/ipmi/ipmi.h"
#include "vm/ipmi/ipmii2c.h"

ZUN_REGISTER_PERSISTENT(QuenmoorDevice);
ZUN_REGISTER_PERSISTENT(FanAudibleTest);
ZUN_REGISTER_PERSISTENT(FanDutyCycleTest);

namespace {

// This system's entry; empty when it cannot be read.
XmlObject systemEntry() {
  // Both handlers put back a default entry, so callers have one check for failure,
  // entry.toString().empty(), whether the text was empty or the parse threw.
  XmlObject entry;
  try {
    const std::string text = GetUnprobedDeviceXmlString();
    if (!text.empty()) entry.parseXml(text);
  } catch (const ZunError& error) {
    debugPrint("%s %s\n", error.caption.c_str(), error.text.c_str());
    entry = XmlObject();
  } catch (const std::exception& error) {
    debugPrint("%s\n", error.what());
    entry = XmlObject();
  }
  return entry;
}

// Null when the entry has no such apparatus. Callers keep the entry in a local for as long as they
// use the result.
const XmlObject* fanControlOf(const XmlObject& entry) { return entry.selectNode("APPARATUS", "@name='FanControl'"); }

std::uint8_t byteOf(const XmlObject& apparatus, const char* name, int base) {
  // The base matters: '10' is 10 in base 10 but 16 in base 16. The cast keeps the low eight bits
  // only.
  return static_cast<std::uint8_t>(parselong(apparatus.getAttribute(name, ""), base));
}

FanControlAddress addressOf(const XmlObject& apparatus) {
  // The bus number is written in decimal, the channel and the address in hexadecimal without a
  // prefix, so '5A' is 0x5A.
  return {byteOf(apparatus, "i2cbus", 10), byteOf(apparatus, "chan", 16), byteOf(apparatus, "i2caddress", 16)};
}

// One Master Write-Read: `count` bytes read after writing `written`.
bool exchange(const FanControlAddress& at, std::uint8_t count, const std::vector<std::uint8_t>& written,
              IpmiReply& reply) {
  // The return value and the reply's completion code are separate results; the tests check both
  // before they use the data.
  return ipmii2c::MasterWriteRead(at.channel, at.bus, at.address, written.data(), written.size(), count, reply);
}

}  // namespace

namespace fantests {

int attributeOr(const XmlObject& command, const char* name, const char* fallback) {
  // The fallback stands in for a missing attribute only. Text that is present but not a number
  // gives 0, as atoi does.
  return std::atoi(command.getAttribute(name, fallback).c_str());
}

std::string withParameters(const std::string& entry, std::initializer_list<CatalogParameter> parameters,
                           bool translateCaption) {
  // Parses the framework's own entry and appends one int parameter for each item, so what
  // Test::ToXml() produced is kept.
  XmlObject test(entry);
  for (const CatalogParameter& p : parameters) {
    XmlObject parameter;
    parameter.setName("parameter");
    parameter.setStringAttribute("name", p.name);
    // Only the caption depends on the flag; the description is translated in either case.
    parameter.setStringAttribute("caption", translateCaption ? getLocalizedString(p.caption) : p.caption);
    parameter.setStringAttribute("description", getLocalizedString(p.description));
    parameter.setStringAttribute("min", p.min);
    parameter.setStringAttribute("max", p.max);
    parameter.setStringAttribute("type", "int");
    parameter.setStringAttribute("defaultValue", p.defaultValue);
    test.addChild(parameter);
  }
  return test.toString();
}

}  // namespace fantests

using fantests::attributeOr;
using fantests::withParameters;

std::uint8_t fanControlChecksum(std::initializer_list<std::uint8_t> bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  // The remainder keeps the difference between 1 and 256, and the cast turns 256 into 0. For 10h,
  // 50h, 00h the sum is 96, and 256 - 96 = 160, or A0h.
  return static_cast<std::uint8_t>(256 - sum % 256);
}

int QuenmoorDevice::DiscoverNodeInformation() {
  const XmlObject entry = systemEntry();
  // An unreadable entry and one without FanControl both end as node 0, so identification goes on
  // without the microcontroller.
  const XmlObject* apparatus = entry.toString().empty() ? nullptr : fanControlOf(entry);
  if (!apparatus) return 0;
  IpmiReply reply;
  // B4h is the checksum of register 4Ch written out: 4Ch + B4h = 100h. Two bytes are read, and the
  // first is the node id.
  if (!exchange(addressOf(*apparatus), 2, {0x4C, 0xB4}, reply)) return 0;
  return reply.data[0];
}

void QuenmoorDevice::DoID(XmlObject& element, bool catalogOnly) {
  const int node = DiscoverNodeInformation();
  element.setStringAttribute("caption", getLocalizedString("Quenmoor Device"));
  element.setStringAttribute("description", getLocalizedString("Backplane Microcontroller"));
  // Set before the save below, which writes the element as it stands: the saved file holds the
  // node id but not the tests added afterwards.
  addIntProperty(element, "NodeID", getLocalizedString("Node ID"), node);
  // The prompts of the factory's tests name the node from this file; a catalog prototype is no device.
  if (dvmIsFactory() && !catalogOnly) element.saveToFile(joinPath(resolveWriteDirectory(), "testDependentProperties.xml"));
  AddTestWithXml(new FanAudibleTest(this), element);
  AddTestWithXml(new FanDutyCycleTest(this), element);
}

FanAudibleTest::FanAudibleTest(Device* device) : SysManTest("FanAudibleTest", device) {
  caption = getLocalizedString("Fan Audible Test");
  description = getLocalizedString("This test will make the fan to run at specified speed");
  quick = complete = true;
}

std::string FanAudibleTest::ToXml() {
  // The names are the attributes DoRun reads, and the defaults 5 and 80 are repeated there as
  // fallbacks, so a change to one needs the other.
  return withParameters(Test::ToXml(),
                        {{"Delay", "Delay in seconds", "Delay required to spin up the fans at specified speed", "0",
                          "60", "5"},
                         {"Percentage", "Fan PWM Percentage", "Set the Fan speed Percentage", "0", "100", "80"}},
                        true);
}

bool FanAudibleTest::DoRun(XmlObject& command) {
  const XmlObject entry = systemEntry();
  // A negative delay is raised to 0 before the cast; as an unsigned number it would become an
  // almost endless wait. Seconds become milliseconds, 5 giving 5000.
  const std::uint64_t delay = static_cast<std::uint64_t>(std::max(0, attributeOr(command, "Delay", "5"))) * 1000;
  const int percentage = attributeOr(command, "Percentage", "80");
  // Checked apart from the missing apparatus below, so the caption tells an unreadable system
  // entry from one that lacks FanControl.
  if (entry.toString().empty()) throw ZunError("Missing system id in sysconf", "", "");
  const XmlObject* apparatus = fanControlOf(entry);
  if (!apparatus) throw ZunError("Missing Fan control Tag", "", "");
  const FanControlAddress at = addressOf(*apparatus);
  const std::uint8_t reg = byteOf(*apparatus, "OverrideReg", 16);
  // The percentage travels as a 16-bit word, low byte first: 80 is sent as 50h 00h.
  const auto low = static_cast<std::uint8_t>(percentage & 0xFF), high = static_cast<std::uint8_t>(percentage >> 8 & 0xFF);
  // Covers the register number as well as the two data bytes; the same value is expected back as
  // the acknowledgment.
  const std::uint8_t checksum = fanControlChecksum({reg, low, high});
  IpmiReply reply;
  if (!exchange(at, 1, {reg, low, high, checksum}, reply)) throw ZunError("IPMI Command send request failed", "", "");
  if (!ipmii2c::CompletionCodeOk(reply)) throw ZunError("Invalid IPMI Command response", "", "");
  // The length is tested first, so a reply without data is never compared. Only an echo of the
  // checksum sent counts as an accepted override.
  if (reply.dataLength < 1 || reply.data[0] != checksum) throw ZunError("Checksum mismatch error", "", "");
  // The whole delay, however long, while the fans spin at the new speed; a cancel ends it at once (the
  // override stays, as after a whole wait), with no verdict.
  return platform::sleepMsUnless(delay, [this] { return IsCanceled(); });
}

FanDutyCycleTest::FanDutyCycleTest(Device* device) : SysManTest("FanDutyCycleTest", device) {
  caption = getLocalizedString("Fan Duty Cycle Test");
  description = getLocalizedString("This test will give actual fan duty cycle");
  quick = complete = true;
}

std::string FanDutyCycleTest::ToXml() {
  return withParameters(
      Test::ToXml(),
      {{"maxRedundantDuty", "Max Redundant Duty", "Max Redundant Duty as per Specification", "0", "100", "70"},
       {"maxNonRedundantDuty", "Max NonRedundant Duty", "Max NonRedundant Duty as per Specification", "0", "100", "90"},
       {"minDuty", "Min Fan Duty", "Min Fan Duty as per Specification", "0", "50", "15"}},
      false);
}

bool FanDutyCycleTest::DoRun(XmlObject& command) {
  const int maxRedundant = attributeOr(command, "maxRedundantDuty", "70");
  const int maxNonRedundant = attributeOr(command, "maxNonRedundantDuty", "90");
  const int minDuty = attributeOr(command, "minDuty", "15");
  const XmlObject entry = systemEntry();
  if (entry.toString().empty()) throw ZunError("Missing system id in sysconf", "", "");
  const XmlObject* apparatus = fanControlOf(entry);
  if (!apparatus) throw ZunError("Missing Fan control Tag", "", "");
  const FanControlAddress at = addressOf(*apparatus);
  // The register numbers come from the entry, in hexadecimal. Each register read gives two bytes.
  const std::uint8_t rotorA = byteOf(*apparatus, "FanStateRotorA", 16), rotorB = byteOf(*apparatus, "FanStateRotorB", 16);
  const std::uint8_t duty14 = byteOf(*apparatus, "DutyCycle1-4", 16), duty58 = byteOf(*apparatus, "DutyCycle5-8", 16);
  // Mend: a refused read carries no register bytes, so it fails like an unanswered one.
  auto readRegister = [&](std::uint8_t reg) {
    // Writes the register and its checksum, then returns the two bytes in the order received. A
    // throw here ends the run with an error instead of a failed verdict.
    IpmiReply reply;
    const std::uint8_t checksum = fanControlChecksum({reg});
    if (reg == rotorA) {
      debugPrint(" The value of the checksum is : 0x%x \n", checksum);
      // CCh is the checksum of register 34h (34h + CCh = 100h). The comparison only picks the
      // debug text; the read goes on either way.
      debugPrint(checksum == 0xCC ? " Checksum is right for fan status register\n"
                                  : " Checksum is wrong for fan status register\n");
    }
    if (!exchange(at, 2, {reg, checksum}, reply) || reply.completionCode != 0 || reply.dataLength < 2)
      throw ZunError("Invalid IPMI Command response", "", "");
    return std::pair<std::uint8_t, std::uint8_t>{reply.data[0], reply.data[1]};
  };
  // Two bits for each rotor, lowest bits first: rotors 1 to 4 in the first byte, 5 to 8 in the
  // second. With 03h C0h, rotors 1 and 8 are named. A faulty rotor is only written to the debug
  // output and does not change the verdict.
  const auto rotors = readRegister(rotorA);
  int rotor = 1;
  for (std::uint8_t status : {rotors.first, rotors.second})
    for (int field = 0; field < 4; ++field, ++rotor)
      if ((status >> (2 * field)) & 3)
        debugPrint(rotor <= 4 ? "Faulty Rotor is %d\n" : " faulty Rotor is %d\n", rotor);
  const auto configuration = readRegister(rotorB);
  // Only FFh in both bytes means non-redundant; FFh 00h already counts as redundant and brings in
  // the redundant limit.
  const bool redundant = !(configuration.first == 0xFF && configuration.second == 0xFF);
  const auto first = readRegister(duty14);
  const auto second = readRegister(duty58);
  const int maximum = redundant ? maxRedundant : maxNonRedundant;
  // The bytes are compared as percentages and both limits are inclusive: with the defaults, 15
  // passes and 14 fails. The first duty outside ends the run.
  for (int duty : {first.first, first.second, second.first, second.second})
    if (duty < minDuty || duty > maximum) return false;
  return true;
}
