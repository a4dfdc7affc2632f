#include "tc/qrb/tests/registertests.h"

#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/mp/qrb_layout.h"
#include "tc/qrb/board/qrbdevice.h"
#include "vm/mp/tamselinterface.h"

ZUN_REGISTER_PERSISTENT(XRegisterWriteTest);
ZUN_REGISTER_PERSISTENT(InitializeTest);
ZUN_REGISTER_PERSISTENT(ResetTest);

using namespace qrbtests;


XRegisterWriteTest::XRegisterWriteTest(Device* device) : QrbTest("XRegisterWriteTest", device) {
  interactive = true;
  singleThread = true;
  caption = getLocalizedString("xRegister Write Test");
  description = getLocalizedString("Sets the xRegister Data");
}

std::string XRegisterWriteTest::ToXml() {
  return catalogWithParameters(
      Test::ToXml(),
      {{"xregisterIndex",
        {{"min", "0"}, {"max", "255"}, {"type", "int"}, {"defaultValue", "73"}, {"caption", "XRegister address"},
         {"description", "Specify Register Address in Decimal"}}},
       {"bitIndex",
        {{"min", "0"}, {"max", "7"}, {"type", "int"}, {"defaultValue", "7"}, {"caption", "Bit Index"},
         {"description", "Specify the specific bit to be modified "}}},
       {"bitValue",
        {{"min", "0"}, {"max", "1"}, {"defaultValue", "1"}, {"type", "int"}, {"caption", "Bit Value"},
         {"description", "Set the bit value to 0 or 1"}}}});
}

bool XRegisterWriteTest::DoRun(XmlObject& command) {
  const char* failed = "xRegister Write Test Failed";
  TamselInterface channel;
  const auto index = static_cast<std::uint8_t>(numberParameter(command, "xregisterIndex", "73"));
  const auto bit = static_cast<std::uint8_t>(numberParameter(command, "bitIndex", "7"));
  const auto value = static_cast<std::uint8_t>(numberParameter(command, "bitValue", "1"));
  // Without the I/O-bits channel the register access would fall back to ports at an unknown base, and a
  // bit past 7 is none of the register's: neither is written.
  if (!channel.isIoBitsUsable())
    throw ZunError(failed, getLocalizedString("The management processor's I/O bits cannot be reached"), "");
  if (bit > 7) throw ZunError(failed, formatString("Bit index %u names no bit of the register", bit), "");
  std::uint8_t byte = channel.InRegisterByte(index, 0);
  debugPrint("XRegisterWriteTest: xRegister %u reads 0x%02x\n", index, byte);
  const auto mask = static_cast<std::uint8_t>(1u << bit);
  if (value == 1) byte = static_cast<std::uint8_t>(byte | mask);
  else if (value == 0) byte = static_cast<std::uint8_t>(byte & ~mask);
  channel.OutRegisterByte(index, 0, byte);
  const std::uint8_t back = channel.InRegisterByte(index, 0);
  debugPrint("XRegisterWriteTest: xRegister %u now 0x%02x\n", index, back);
  const std::uint8_t now = (back & mask) ? 1 : 0;
  if (now != value) throw ZunError(failed, "", "");
  return true;
}

InitializeTest::InitializeTest(Device* device) : QrbTest("InitializeTest", device) {
  singleThread = true;
  caption = getLocalizedString("Initialize Test");
  description = getLocalizedString("Initialize NAVDU Interface");
}

std::string InitializeTest::ToXml() {
  return catalogWithParameters(Test::ToXml(), {{"clearlog",
                                                {{"caption", "Clear Event Log"},
                                                 {"description", "Clear contents of NAVDU log"},
                                                 {"type", "bool"},
                                                 {"defaultValue", "0"}}}});
}

bool InitializeTest::DoRun(XmlObject& command) {
  const char* failed = "Log Error";
  const bool clearLog = booleanParameter(command, "clearlog", "0");
  QRBDevice& board = boardOf(*this, failed);
  std::vector<std::uint8_t> request(4096), reply(4096);
  if (!clearLog) return true;
  put16(request.data(), 0, qrb::requestHeaderSize);
  put16(request.data(), 4, qrb::statusCommand);
  // A reply that never came holds no status word: the zeros are not the board's answer.
  if (board.SendRequest(request.data(), qrb::requestHeaderSize, reply.data(), qrb::statusReplySize))
    throw ZunError(failed, getLocalizedString("The board did not answer the status request"), "");
  const std::uint16_t kept = get16(reply.data(), qrb::settingsWordOffset) & 0x0003;
  std::fill(request.begin(), request.end(), 0);
  std::fill(reply.begin(), reply.end(), 0);
  put16(request.data(), 0, 100);
  put16(request.data(), 4, qrb::settingsCommand);
  put16(request.data(), qrb::settingsWordOffset, static_cast<std::uint16_t>(kept | qrb::settingsClearLog));
  const bool lost = board.SendRequest(request.data(), 100, reply.data(), qrb::settingsReplySize);
  const std::uint32_t status = get32(reply.data(), qrb::replyErrorOffset);
  debugPrint("InitializeTest: clear-log settings status %u%s\n", status, lost ? " (no reply)" : "");
  put16(request.data(), qrb::settingsWordOffset, kept);
  std::fill(reply.begin(), reply.end(), 0);
  board.SendRequest(request.data(), 100, reply.data(), qrb::settingsReplySize);
  if (lost) throw ZunError(failed, getLocalizedString("The board did not answer the settings write"), "");
  if (status != 0) throw ZunError(failed, "", "");
  return true;
}

ResetTest::ResetTest(Device* device) : QrbTest("ResetTest", device) {
  singleThread = true;
  caption = getLocalizedString("Reset Test");
  description = getLocalizedString("Reset NAVDU Card");
}

bool ResetTest::DoRun(XmlObject&) {
  const char* failed = "NAVDU Card reset failed";
  if (!boardOf(*this, failed).ResetBoard()) throw ZunError(failed, "", "");
  return true;
}
