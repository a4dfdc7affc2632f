#include "tc/qrb/tests/flashtests.h"

#include <string>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor_layout.h"
#include "tc/framework/xmc/xmcclass.h"

ZUN_REGISTER_PERSISTENT(FlashEpromTest);

using namespace qrbtests;

namespace {

// One flash operation; the reply's status and its text (cut at the reply's end).
std::uint32_t flashOperation(XMCclass& xmc, std::uint32_t operation, std::string& text) {
  namespace detail = dwek::firmwareDetail;
  std::vector<std::uint8_t> request(xmc.GetPacketBufferSize()), reply(xmc.GetPacketBufferSize());
  put16(request.data(), 0, detail::requestSize);
  put16(request.data(), 4, detail::command);
  put16(request.data(), detail::operationOffset, static_cast<std::uint16_t>(operation));
  put16(request.data(), detail::operationOffset + 2, static_cast<std::uint16_t>(operation >> 16));
  xmc.SendPacket(request.data(), reply.data());
  text.clear();
  for (std::size_t i = detail::flashTextOffset; i < reply.size() && reply[i]; ++i) text += static_cast<char>(reply[i]);
  return get32(reply.data(), dwek::errorCodeOffset);
}

}  // namespace

FlashEpromTest::FlashEpromTest(Device* device) : QrbTest("FlashEpromTest", device) {
  singleThread = true;
  caption = getLocalizedString("Flash Eprom Test");
  description = getLocalizedString("Verify EPROM vendor is supported for flashing");
}

bool FlashEpromTest::DoRun(XmlObject&) {
  namespace detail = dwek::firmwareDetail;
  const char* failed = "EPROM firmware flash not supported";
  auto* xmc = GetDeviceAs<XMCclass>();
  if (!xmc) throw ZunError(failed, "", "");
  std::string text;
  const std::uint32_t first = flashOperation(*xmc, detail::operationFlashQuery1, text);
  debugPrint("Flash Firmware: %s\n", text.c_str());
  bool supported = true;
  std::uint32_t followUp = detail::operationFlashFollowUp1;
  if (first != 0) {
    debugPrint("XMC Flash EPROM not supported %x - trying XMC2 flash\n", first);
    supported = flashOperation(*xmc, detail::operationFlashQuery2, text) == 0;
    debugPrint("XMC2 Flash Firmware: %s\n", text.c_str());
    followUp = detail::operationFlashFollowUp2;
  }
  flashOperation(*xmc, followUp, text);
  if (!supported) throw ZunError(failed, "", "");
  return true;
}
