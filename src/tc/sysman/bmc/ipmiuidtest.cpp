#include "tc/sysman/bmc/ipmiuidtest.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/sysman/bmc_layout.h"

ZUN_REGISTER_PERSISTENT(IpmiUidTest);

namespace {

// The LED command once, without retries; true when it was completed and the LED command's own return
// code says done.
bool sendLedCommand(std::uint8_t operation, std::uint8_t setting, IpmiReply& reply) {
  const std::uint8_t data[5] = {bmc::ledTypeUid, operation, setting, 0, 0};
  reply = IpmiReply();
  return SendIpmiRequest(makeIpmiRequest(bmc::netFnOem, bmc::cmdLedControl, data, sizeof data), reply) &&
         reply.completionCode == 0 && reply.dataLength >= 3 && reply.data[1] == 0;
}

[[noreturn]] void unchanged() { throw ZunError("UID state unchanged", "", ""); }

}  // namespace

IpmiUidTest::IpmiUidTest(IpmiDevice* device, int kind) : SysManTest("IpmiUidTest", device) {
  fieldTest = true;
  if (kind == 1) {
    caption = getLocalizedString("IPMI UID Test");
    description = getLocalizedString("This test confirms that the IPMI UID light works");
  }
  setFlags();
}

void IpmiUidTest::setFlags() {
  interactive = singleThread = true;
  requiresMedia = requiresEquipment = requiresWindow = quick = complete = localOnly = false;
}

bool IpmiUidTest::DoRun(XmlObject&) {
  if (caption == getLocalizedString("IPMI UID Test")) return RunUidProcedure();
  debugPrint("Device type is unknown\n");
  return false;
}

bool IpmiUidTest::GetUidStatus() {
  debugPrint("Calling dvmSendRequestIpmi() to get UID status\n");
  IpmiReply reply;
  // Mend: an error reply holds no status.
  return sendLedCommand(bmc::ledGetStatus, 0, reply) && reply.data[2] == 1;
}

bool IpmiUidTest::SetUidState(bool on) {
  debugPrint(on ? "Set IPMI UID state to ON\n" : "Set IPMI UID state to OFF\n");
  debugPrint("Calling dvmSendRequestIpmi() to set UID state\n");
  IpmiReply reply;
  if (!sendLedCommand(bmc::ledSet, on ? 1 : 0, reply)) return false;
  return GetUidStatus() == on;
}

bool IpmiUidTest::RunUidProcedure() {
  auto ask = [&] {
    return PromptButtons(getLocalizedString("Is UID light ON or OFF?"), getLocalizedString("OFF"),
                         getLocalizedString("ON"));
  };
  const bool seenOn = ask() == 1;
  // A run canceled at the question gets an empty answer, which reads as "OFF": the light is left alone.
  if (IsCanceled()) return false;
  if (GetUidStatus() != seenOn) unchanged();
  if (!SetUidState(!seenOn)) unchanged();
  const bool nowOn = ask() == 1;
  if (IsCanceled()) return false;
  if (nowOn == seenOn) unchanged();
  return true;
}
