#include "tc/qrb/tests/cabletests.h"

#include <vector>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/mp/qrb_layout.h"
#include "tc/framework/xmc/xmcclass.h"
#include "tc/qrb/board/qrbdevice.h"

ZUN_REGISTER_PERSISTENT(KeyboardTest);
ZUN_REGISTER_PERSISTENT(MouseTest);
ZUN_REGISTER_PERSISTENT(PowerTest);
ZUN_REGISTER_PERSISTENT(NICTest);
ZUN_REGISTER_PERSISTENT(NetworkInterfaceStatusTest);

using namespace qrbtests;

namespace {

struct Cable {
  const char* name;
  const char* caption;
  const char* description;
  std::uint16_t bit;
};

const Cable cables[] = {
    {"VirtualPowerCable", "4-Wire Virtual Power Button Cable", "Confirm 4-Wire Virtual Power Button cable is connected",
     0x08},
    {"VirtualConsole16Cable", "16-Wire Virtual Console Cable", "Confirm 16-Wire Virtual Console cable is connected",
     0x10},
    {"VirtualConsole30Cable", "30-Wire Virtual Console Cable", "Confirm 30-Wire Virtual Console cable is connected",
     0x20},
    {"KeyboardMouseCable", "Keyboard-Mouse Cable", "Confirm Keyboard-Mouse cable is connected", 0x01},
    {"EthernetCable", "Ethernet Cable", "Confirm Ethernet cable is connected", 0x02},
    {"ExternalPowerCable", "External Power Cable", "Confirm External Power cable is connected", 0x04},
};

// The board's status reply (100 bytes; zeros when it did not come).
std::vector<std::uint8_t> boardStatus(Test& test, const char* caption) {
  QRBDevice& board = boardOf(test, caption);
  std::vector<std::uint8_t> request(4096), reply(4096);
  put16(request.data(), 0, qrb::requestHeaderSize);
  put16(request.data(), 4, qrb::statusCommand);
  board.SendRequest(request.data(), qrb::requestHeaderSize, reply.data(), qrb::statusReplySize);
  return reply;
}

bool cableBit(Test& test, const char* caption, std::uint16_t bit) {
  return (get16(boardStatus(test, caption).data(), qrb::settingsWordOffset) & bit) != 0;
}

}  // namespace

KeyboardTest::KeyboardTest(Device* device) : QrbTest("KeyboardTest", device) {
  singleThread = true;
  caption = getLocalizedString("Keyboard Test");
  description = getLocalizedString("Confirm keyboard is connected");
}

bool KeyboardTest::DoRun(XmlObject&) {
  if (!cableBit(*this, "Keyboard Error", 0x0020)) throw ZunError("Keyboard Error", "", "");
  return true;
}

MouseTest::MouseTest(Device* device) : QrbTest("MouseTest", device) {
  singleThread = true;
  caption = getLocalizedString("Mouse Test");
  description = getLocalizedString("Confirm mouse is connected");
}

bool MouseTest::DoRun(XmlObject&) {
  if (!cableBit(*this, "Mouse Error", 0x0080)) throw ZunError("Mouse Error", "", "");
  return true;
}

PowerTest::PowerTest(Device* device) : QrbTest("PowerTest", device) {
  singleThread = true;
  caption = getLocalizedString("Virtual Power Test");
  description = getLocalizedString("Confirm power cables are connected");
}

std::string PowerTest::ToXml() {
  std::vector<CatalogParameter> parameters;
  for (const Cable& cable : cables)
    parameters.push_back(
        {cable.name, {{"caption", cable.caption}, {"description", cable.description}, {"type", "bool"}, {"defaultValue", "0"}}});
  return catalogWithParameters(Test::ToXml(), parameters);
}

bool PowerTest::DoRun(XmlObject& command) {
  const char* failed = "Virtual Power Cable Error";
  bool selected[std::size(cables)];
  for (std::size_t i = 0; i < std::size(cables); ++i) selected[i] = booleanParameter(command, cables[i].name, "0");
  const std::uint16_t connected = get16(boardStatus(*this, failed).data(), qrb::cablesOffset);
  bool missing = false;
  for (std::size_t i = 0; i < std::size(cables); ++i)
    if (selected[i] && !(connected & cables[i].bit)) {
      debugPrint("PowerTest: %s not connected\n", cables[i].name);
      missing = true;
    }
  if (missing) throw ZunError(failed, "", "");
  return true;
}

NICTest::NICTest(Device* device) : QrbTest("NICTest", device) {
  interactive = true;
  singleThread = true;
  caption = getLocalizedString("NIC External Loopback");
  description = getLocalizedString("Test NIC with external loopback connector");
}

bool NICTest::DoRun(XmlObject&) {
  const char* failed = "Nic Loopback Error";
  QRBDevice& board = boardOf(*this, failed);
  std::vector<std::uint8_t> request(4096), reply(4096);
  put16(request.data(), 0, qrb::requestHeaderSize);
  put16(request.data(), 4, qrb::nicLoopbackCommand);
  // A loopback that was never answered has not passed: its zeros are no result.
  if (board.SendRequest(request.data(), qrb::requestHeaderSize, reply.data(), qrb::nicLoopbackReplySize)) {
    debugPrint("NIC loopback command failed\n");
    throw ZunError(failed, getLocalizedString("The board did not answer the loopback request"), "");
  }
  const std::uint32_t error = get32(reply.data(), qrb::replyErrorOffset);
  const std::uint16_t mask = get16(reply.data(), qrb::nicLoopbackMaskOffset);
  debugPrint("Error code = %x Error mask = %x\n", error, mask);
  if (error != 0 && (mask & 1)) throw ZunError(failed, "", "");
  return true;
}

NetworkInterfaceStatusTest::NetworkInterfaceStatusTest(Device* device)
    : QrbTest("NetworkInterfaceStatusTest", device) {
  quick = true;
  singleThread = true;
  caption = getLocalizedString("Network Interface Status Test");
  description = getLocalizedString("Check status of network interface");
}

bool NetworkInterfaceStatusTest::DoRun(XmlObject&) {
  namespace network = dwek::network;
  std::vector<std::uint8_t> request(6144), reply(6144);
  put16(request.data(), 0, network::requestSize);
  put16(request.data(), 4, network::command);
  debugPrint("NetworkInterfaceStatusTest getting status\n");
  bool answered = true;
  if (auto* xmc = GetDeviceAs<XMCclass>()) {
    xmc->SendPacket(request.data(), reply.data());
  } else if (auto* board = GetDeviceAs<QRBDevice>()) {
    // The older board has no packet channel: its own request of the same command.
    answered = !board->SendRequest(request.data(), network::requestSize, reply.data(), network::replySize);
  } else {
    answered = false;
  }
  if (!answered || get32(reply.data(), qrb::replyErrorOffset) != 0) {
    debugPrint("NetworkInterfaceStatusTest status not obtained\n");
    throw ZunError("Failed Retrieving XMC NIC Settings", "", "");
  }
  debugPrint("NetworkInterfaceStatusTest status obtained\n");
  const std::uint8_t condition = reply[network::conditionOffset];
  if (condition != 2) {
    debugPrint("NetworkInterfaceStatusTest status not OK: %i\n", condition);
    throw ZunError("XMC network interface failure", "", "");
  }
  debugPrint("NetworkInterfaceStatusTest status OK\n");
  return true;
}
