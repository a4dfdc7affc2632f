#include "tc/qrb/identity/remotelogintests.h"

#include <functional>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/sysman/bmc_layout.h"
#include "tc/framework/component/device.h"
#include "tc/framework/xmc/xmcclass.h"
#include "tc/qrb/bmc/tevronzqldevice.h"

ZUN_REGISTER_PERSISTENT(ConfirmLoginTest);
ZUN_REGISTER_PERSISTENT(ZQLConfirmLoginTest);

using namespace qrbtests;

namespace {

constexpr std::uint16_t remoteUserBit = 0x10;

// The texts of a class's run.
struct RemoteLogin {
  const char* logOutPrompt;
  const char* loggedInFailure;
  const char* notLoggedInFailure;
};

std::string loginCatalog(const std::string& frameworkElement) {
  XmlObject element(frameworkElement);
  XmlObject parameter("<parameter name='login' type='ENUM' defaultValue='Logged In'/>");
  parameter.setStringAttribute("caption", getLocalizedString("Login State"));
  parameter.setStringAttribute("description", getLocalizedString("Check remote user logged in or not logged in"));
  parameter.addChild(makeTextItem("Logged In", getLocalizedString("Logged In"), getLocalizedString("Remote user is logged in")));
  parameter.addChild(
      makeTextItem("Not Logged In", getLocalizedString("Not Logged In"), getLocalizedString("No Remote user is logged in")));
  element.addChild(std::move(parameter));
  return element.toString();
}

// The run both classes share: the state read, the prompt and the 30-second wait when it is not the one
// expected, the state read again; `prompt` asks the operator with the class's buttons.
bool remoteLoginRun(Test& test, const XmlObject& command, const std::function<bool(bool first)>& loggedIn,
                    const std::string& logInPrompt, const RemoteLogin& texts,
                    const std::function<void(const std::string&)>& prompt) {
  const bool expected = command.getAttribute("login", "Logged In") != "Not Logged In";
  bool current = loggedIn(true);
  if (current == expected) return true;
  prompt(current ? getLocalizedString(texts.logOutPrompt) : logInPrompt);
  // Canceled, the empty answer reads as OK, and the 30 s that follow outlast the host's grace: the run
  // ends at the question or in the wait, the state not judged.
  for (std::uint32_t progress : {5u, 20u, 40u, 60u, 80u}) {
    if (test.IsCanceled()) return false;
    test.SetProgress(progress, 100);
    if (!pauseUnlessCanceled(test, 6000)) return false;
  }
  current = loggedIn(false);
  test.SetProgress(100, 100);
  if (current && !expected) throw ZunError(texts.loggedInFailure, "", "");
  if (!current && expected) throw ZunError(texts.notLoggedInFailure, "", "");
  return true;
}

void makeLoginTest(Test& test, const char* caption, const char* description) {
  test.SetCaption(getLocalizedString(caption));
  test.SetDescription(getLocalizedString(description));
}

}  // namespace

ConfirmLoginTest::ConfirmLoginTest(Device* device) : QrbTest(className, device) {
  interactive = true;
  singleThread = true;
  makeLoginTest(*this, "XMC Confirm Login Test", "Confirm a user is logged into XMC");
}

std::string ConfirmLoginTest::ToXml() { return loginCatalog(Test::ToXml()); }

bool ConfirmLoginTest::loggedIn(bool first) {
  auto* xmc = GetDeviceAs<XMCclass>();
  if (!xmc) throw ZunError("No remote user is logged into XMC", "The device has no management-processor channel", "");
  std::vector<std::uint8_t> request(xmc->GetPacketBufferSize()), reply(xmc->GetPacketBufferSize());
  put16(request.data(), dwek::sizeOffset, dwek::version::requestSize);
  put16(request.data(), dwek::commandOffset, dwek::version::command);
  xmc->SendPacket(request.data(), reply.data());
  if (first) debugPrint("Error = %8lx\n", static_cast<unsigned long>(get32(reply.data(), dwek::errorCodeOffset)));
  return (get16(reply.data(), dwek::version::flagsOffset) & remoteUserBit) != 0;
}

bool ConfirmLoginTest::DoRun(XmlObject& command) {
  const RemoteLogin texts{"Exit XMC Remote Console Screen - Log out of XMC Remote Server - then press OK",
                          "A remote user is logged into XMC", "No remote user is logged into XMC"};
  return remoteLoginRun(
      *this, command, [&](bool first) { return loggedIn(first); },
      getLocalizedString("Log into XMC Remote Server - Open XMC Remote Console Screen - then press OK"), texts,
      [&](const std::string& text) { PromptButtons(text, getLocalizedString("OK")); });
}

ZQLConfirmLoginTest::ZQLConfirmLoginTest(Device* device) : QrbTest(className, device) {
  SetName("ZQLRemoteLoginTest");
  interactive = true;
  singleThread = true;
  makeLoginTest(*this, "ZQL Remote Login Test", "Verifies if a user is remotely logged into ZQL");
}

std::string ZQLConfirmLoginTest::ToXml() { return loginCatalog(Test::ToXml()); }

bool ZQLConfirmLoginTest::IsRemoteSessionActive() {
  auto* zql = GetDeviceAs<TevronZQLDevice>();
  if (!zql) return false;
  IpmiReply reply;
  const bool answered = zql->Exchange(bmc::netFnApp, bmc::cmdGetSessionInfo, {1}, reply);
  debugPrint("Get Session Info: completion code %02x, data %02x %02x %02x\n", reply.completionCode, reply.data[0],
             reply.data[1], reply.data[2]);
  if (!answered || reply.completionCode != 0) return false;
  const std::uint8_t slots = reply.data[1] & 0x3F;
  debugPrint("maxSlotCount:%x\n", slots);
  for (std::uint8_t index = 0; index <= slots; ++index) {
    if (!zql->Exchange(bmc::netFnApp, bmc::cmdGetSessionInfo, {index}, reply) || reply.completionCode != 0) continue;
    const std::uint8_t active = reply.data[2] & 0x3F;
    const std::uint8_t protocol = reply.data[5] >> 4;
    const std::uint8_t channel = reply.data[5] & 0x0F;
    if (active != 0 && protocol <= 1 && channel == zql->GetLanChannel()) {
      debugPrint("Channel type of the session is found to be LAN and Channel number also matches...Active SOL Session "
                 "is found...\n");
      return true;
    }
  }
  return false;
}

bool ZQLConfirmLoginTest::DoRun(XmlObject& command) {
  const RemoteLogin texts{"Log out of SOL Console and Remote KVM Console, then press OK",
                          "A remote user is logged into ZQL",
                          "Problem found in Remote logging through Remote KVM Console or SOL Console"};
  auto* zql = GetDeviceAs<TevronZQLDevice>();
  const std::string logIn = getLocalizedString("Open the link https://") + (zql ? zql->GetIpAddress() : std::string()) +
                            ", " +
                            getLocalizedString("Start Remote KVM Console, Start SOL Console, then click Start menu "
                                               "button in SOL Console - then Press OK");
  return remoteLoginRun(
      *this, command, [&](bool) { return IsRemoteSessionActive(); }, logIn, texts,
      [&](const std::string& text) { PromptButtons(text, getLocalizedString("OK"), getLocalizedString("Cancel")); });
}
