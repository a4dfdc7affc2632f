#include "tc/qrb/tests/configtests.h"

#include <algorithm>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor_layout.h"
#include "tc/framework/xmc/xmcclass.h"

ZUN_REGISTER_PERSISTENT(MisclConfigTest);
ZUN_REGISTER_PERSISTENT(SecurityJumperTest);
ZUN_REGISTER_PERSISTENT(ClearXMCIpAddressTest);

using namespace qrbtests;

namespace {

struct Option {
  const char* name;
  const char* caption;
  const char* description;
};

// The framework's element with one choice parameter of two options.
std::string choiceCatalog(const std::string& frameworkElement, const char* name, const char* defaultValue,
                          const char* caption, const char* description, const Option (&options)[2]) {
  XmlObject element(catalogWithParameters(
      frameworkElement,
      {{name, {{"type", "ENUM"}, {"defaultValue", defaultValue}, {"caption", caption}, {"description", description}}}}));
  XmlObject& parameter = *element.findChildren("parameter").back();
  for (const Option& o : options)
    parameter.addChild(makeTextItem(o.name, getLocalizedString(o.caption), getLocalizedString(o.description)));
  return element.toString();
}

XMCclass& processorOf(Test& test, const char* caption) {
  auto* xmc = test.GetDeviceAs<XMCclass>();
  if (!xmc) throw ZunError(caption, "", "");
  return *xmc;
}

std::uint32_t replyStatus(const std::vector<std::uint8_t>& reply) { return get32(reply.data(), dwek::errorCodeOffset); }

void put32(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint32_t value) {
  put16(bytes.data(), offset, static_cast<std::uint16_t>(value));
  put16(bytes.data(), offset + 2, static_cast<std::uint16_t>(value >> 16));
}

}  // namespace

MisclConfigTest::MisclConfigTest(Device* device) : QrbTest("MisclConfigTest", device) {
  singleThread = true;
  destructive = true;
  caption = getLocalizedString("XMC Miscelaneous Configuration Test");
  description = getLocalizedString("Use Set Miscelaneous Configuration to disable XMC");
}

std::string MisclConfigTest::ToXml() {
  const Option options[2] = {{"Enable", "Enable", "Enable XMC"}, {"Disable", "Disable", "Disable XMC"}};
  return choiceCatalog(Test::ToXml(), "enable", "Enable", "XMC", "Enable or Disable XMC", options);
}

bool MisclConfigTest::DoRun(XmlObject& command) {
  namespace rm = dwek::remoteManagement;
  XMCclass& xmc = processorOf(*this, "Failed Retrieving XMC Miscellaneous Configuration");
  std::vector<std::uint8_t> request(xmc.GetPacketBufferSize()), reply(xmc.GetPacketBufferSize());
  put16(request.data(), 0, rm::requestSize);
  put16(request.data(), 4, rm::command);
  xmc.SendPacket(request.data(), reply.data());
  const std::uint32_t status = replyStatus(reply);
  std::uint32_t options = get32(reply.data(), rm::optionsOffset);
  debugPrint("Error = %8lx Post = %8lx Options = %8lx\n", static_cast<unsigned long>(status),
             static_cast<unsigned long>(get32(reply.data(), rm::postErrorsOffset)), static_cast<unsigned long>(options));
  const bool enable = command.getAttribute("enable", "") == "Enable";
  // A refused read leaves nothing to write back, and a refused write changed nothing: neither passes.
  if (status != 0) throw ZunError(getLocalizedString("Failed Retrieving XMC Miscellaneous Configuration"), "", "");
  std::copy(reply.begin(), reply.begin() + dwek::miscConfig::recordSize, request.begin());
  options = enable ? options | dwek::miscConfig::optionEnabled : options & ~dwek::miscConfig::optionEnabled;
  put32(request, rm::optionsOffset, options);
  put16(request.data(), 0, dwek::miscConfig::recordSize);
  put16(request.data(), 4, dwek::miscConfig::setCommand);
  std::fill(reply.begin(), reply.end(), 0);
  xmc.SendPacket(request.data(), reply.data());
  debugPrint(enable ? "XMC Enabled \n" : "XMC Disabled \n");
  if (replyStatus(reply) != 0) throw ZunError(getLocalizedString("Failed Setting XMC Miscellaneous Configuration"), "", "");
  return true;
}

SecurityJumperTest::SecurityJumperTest(Device* device) : QrbTest("SecurityJumperTest", device) {
  singleThread = true;
  caption = getLocalizedString("XMC Security Jumper Test");
  description = getLocalizedString("Test state of XMC Security Jumper");
}

std::string SecurityJumperTest::ToXml() {
  const Option options[2] = {{"Enabled", "Enabled", "Security Enabled"}, {"Disable", "Disabled", "Security Disabled"}};
  return choiceCatalog(Test::ToXml(), "enabled", "Enabled", "XMC Security Jumper Test",
                       "Test state of XMC Security Jumper", options);
}

bool SecurityJumperTest::DoRun(XmlObject& command) {
  const bool expectEnabled = command.getAttribute("enabled", "") == "Enabled";
  XMCclass& xmc = processorOf(*this, "XMC Security Jumper Test");
  std::vector<std::uint8_t> request(xmc.GetPacketBufferSize()), reply(xmc.GetPacketBufferSize());
  put16(request.data(), 0, dwek::jumper::requestSize);
  put16(request.data(), 4, dwek::jumper::command);
  xmc.SendPacket(request.data(), reply.data());
  const bool enabled = get32(reply.data(), dwek::jumper::stateOffset) == 0;
  debugPrint(enabled ? "XMC Security Enabled \n" : "XMC Security Disabled \n");
  if (!enabled && expectEnabled) throw ZunError("XMC Security Jumper is set to disable security", "", "");
  if (enabled && !expectEnabled) throw ZunError("XMC Security Jumper is set to enable security", "", "");
  return true;
}

ClearXMCIpAddressTest::ClearXMCIpAddressTest(Device* device) : QrbTest("ClearXMCIpAddressTest", device) {
  singleThread = true;
  destructive = true;
  caption = getLocalizedString("Clear XMC IP Address Test");
  description = getLocalizedString("Reset the assigned XMC IOP IP Address");
}

bool ClearXMCIpAddressTest::DoRun(XmlObject&) {
  namespace nic = dwek::nicConfig;
  const char* setFailed = "Failed Setting XMC NIC Settings";
  XMCclass& xmc = processorOf(*this, "Failed Retrieving XMC NIC Settings");
  // The areas hold the whole record and whatever the channel hands back.
  std::vector<std::uint8_t> request(xmc.GetPacketBufferSize()), reply(xmc.GetPacketBufferSize());
  put16(request.data(), 0, nic::requestSize);
  put16(request.data(), 4, nic::getCommand);
  debugPrint("Getting current IOP NIC configuration\n");
  xmc.SendPacket(request.data(), reply.data());
  if (replyStatus(reply) != 0) {
    debugPrint("Failed retrieving the current IOP NIC configuration\n");
    throw ZunError("Failed Retrieving XMC NIC Settings", "", "");
  }
  debugPrint("Got current IOP NIC configuration\n");
  std::copy(reply.begin(), reply.begin() + nic::recordSize, request.begin());
  if (get32(request.data(), nic::ipOffset) == 0) {
    debugPrint("XMC IOP IP Address is already cleared\n");
    return true;
  }
  debugPrint("Clear enable DHCP client bit\n");
  debugPrint("Clear domain suffix\n");
  debugPrint("Clear IP / Mask pair\n");
  put32(request, nic::flagsOffset, get32(request.data(), nic::flagsOffset) & ~nic::flagDhcp);
  std::fill(request.begin() + nic::domainOffset, request.begin() + nic::domainOffset + nic::domainSize, 0);
  put32(request, nic::ipOffset, 0);
  put32(request, nic::maskOffset, 0);
  debugPrint("Setting new NIC configuration 1\n");
  put16(request.data(), 0, nic::recordSize);
  put16(request.data(), 4, nic::setCommand);
  const std::vector<std::uint8_t> cleared = request;
  xmc.SendPacket(request.data(), reply.data());
  if (replyStatus(reply) != 0) {
    debugPrint("Failed setting new NIC settings 1\n");
    throw ZunError(setFailed, "", "");
  }
  debugPrint("Successfully set new NIC settings 1\n");
  request = cleared;
  debugPrint("Set enable DHCP client bit\n");
  put32(request, nic::flagsOffset, get32(request.data(), nic::flagsOffset) | nic::flagDhcp);
  put16(request.data(), 0, nic::recordSize);
  put16(request.data(), 4, nic::setCommand);
  debugPrint("Setting NIC configuration 2\n");
  xmc.SendPacket(request.data(), reply.data());
  if (replyStatus(reply) != 0) {
    debugPrint("Failed setting new NIC settings 2\n");
    throw ZunError(setFailed, "", "");
  }
  debugPrint("Successfully set new NIC settings 2\n");
  return true;
}
