#include "tc/qrb/identity/erasenvramtest.h"

#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "tc/framework/component/device.h"
#include "tc/framework/xmc/xmcclass.h"
#include "tc/qrb/identity/identityeeprom.h"
#include "vm/mp/tamselinterface.h"

ZUN_REGISTER_PERSISTENT(EraseNvramTest);

using namespace qrbtests;

namespace {

const std::string& guardWord() {
  return platform::managementProcessorGuard(platform::ManagementProcessorGuard::Erase);
}

const char* statusCaption(std::uint32_t status) {
  switch (status) {
    case dwek::usersReset::statusInvalidWord: return "XMC Erase NVRAM command failed because of an invalid magic word";
    case dwek::usersReset::statusWriteFailure: return "XMC Erase NVRAM command failed because of a write failure";
    case dwek::usersReset::statusFlashInProgress: return "XMC Erase NVRAM command failed because of a flash in progress";
    default: return "XMC Erase NVRAM command failed";
  }
}

}  // namespace

EraseNvramTest::EraseNvramTest(Device* device) : QrbTest(className, device) {
  singleThread = true;
  destructive = true;
  caption = getLocalizedString("Erase XMC NVRAM Test");
  description = getLocalizedString("Erase XMC log, restore default configuration, and reset IOP");
}

void EraseNvramTest::SetParameters() {
  // The guard word is the default, but it stays out of the catalog: an empty value stands for it.
  magicWordParameter.Init("magicWord", getLocalizedString("magic word"),
                          getLocalizedString("defines action to perform as defined by DWEK guide offset 8 of DWEK 0x17"),
                          "");
  AddParameter(&magicWordParameter);
}

void EraseNvramTest::BeginRun(XmlObject&) { eraseAccepted = false; }

bool EraseNvramTest::DoRun(XmlObject&) {
  if (eraseAccepted) {
    debugPrint("EraseNvramTest: the erase was accepted before; waiting for the restart only\n");
    return waitForRestart();
  }
  std::string word = guardWord();
  bool selectable = false, available = false;
  {
    TamselInterface channel;
    selectable = channel.isXmc3Firmware126OrXmc4();
    available = channel.isXmc3Firmware128OrXmc4();
  }
  debugPrint("dnsNameMagicAvailable is %s \n", available ? "true" : "false");
  auto* xmc = GetDeviceAs<XMCclass>();
  if (!xmc) throw ZunError("XMC Erase NVRAM command failed", "The device has no management-processor channel", "");
  std::vector<std::uint8_t> request(xmc->GetPacketBufferSize()), reply(xmc->GetPacketBufferSize());
  if (!available) {
    debugPrint("EraseNvramTest: the firmware takes the standard erase only\n");
  } else if (selectable && !magicWordParameter.GetValue().empty()) {
    word = magicWordParameter.GetValue();
  }
  put16(request.data(), dwek::sizeOffset, dwek::usersReset::requestSize);
  put16(request.data(), dwek::commandOffset, dwek::usersReset::command);
  for (std::size_t i = 0; i < dwek::guardFieldSize && i < word.size(); ++i)
    request[dwek::usersReset::guardOffset + i] = static_cast<std::uint8_t>(word[i]);
  debugPrint("EraseNvramTest: magic word %s (%u characters)\n", identity::masked(word).c_str(),
             static_cast<unsigned>(word.size()));
  xmc->SendPacket(request.data(), reply.data());
  const std::uint32_t status = get32(reply.data(), dwek::errorCodeOffset);
  if (status != 0) {
    debugPrint("Erase NVRAM failed with error %x\n", status);
    throw ZunError(statusCaption(status), formatString("dwek 0x17 failed with 0x%x", status), "");
  }
  if (word != guardWord()) return true;
  eraseAccepted = true;
  return waitForRestart();
}

bool EraseNvramTest::waitForRestart() {
  auto* xmc = GetDeviceAs<XMCclass>();
  debugPrint("start xmc close_open\n");
  // The wait lasts 40 s and more: a cancel ends it (the erase, accepted, goes on in the processor).
  const auto canceled = [this] { return IsCanceled(); };
  int tries = 1;
  while (tries <= 10 && !IsCanceled()) {
    try {
      xmc->XmcOpen(canceled);
      break;
    } catch (const ZunError& error) {
      debugPrint("tryCount=%d in open Xmc error: %s\n", tries, error.caption.c_str());
      if (++tries > 10) throw ZunError(error);
    }
  }
  if (IsCanceled()) return false;
  debugPrint("EraseNvramTest: the processor answered after %d tries\n", tries);
  return true;
}
