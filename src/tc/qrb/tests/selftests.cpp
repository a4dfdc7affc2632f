#include "tc/qrb/tests/selftests.h"

#include <vector>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/mp/qrb_layout.h"
#include "tc/framework/xmc/xmcclass.h"
#include "tc/qrb/board/qrbdevice.h"
#include "vm/hardware/pciaccess.h"

ZUN_REGISTER_PERSISTENT(SelfTest);
ZUN_REGISTER_PERSISTENT(DiagTest);
ZUN_REGISTER_PERSISTENT(BISTTest);

using namespace qrbtests;

namespace {

struct Item {
  int bit;
  const char* debugLine;
  const char* text;
};

// In the order they are examined.
const Item boardItems[] = {
    {1, "QRB Selftest Memory Test Error\n", "Memory Test Error"},
    {4, "QRB Selftest UART Error\n", "UART Error"},
    {7, "QRB Selftest NVRAM Interface Error\n", "NVRAM Interface Error"},
    {8, "QRB Selftest NVRAM Data Error\n", "NVRAM Data Error"},
    {11, "QRB Selftest NIC Error\n", "NIC Error"},
    {12, "QRB Selftest Mouse Error\n", "Mouse Error"},
    {5, "QRB Selftest Keyboard Error\n", "Keyboard Error"},
};

const Item processorItems[] = {
    {1, "XMC Memory Test Error\n", "Memory Test Error"},
    {4, "XMC UART Error\n", "UART Error"},
    {7, "XMC NVRAM Interface Error\n", "NVRAM Interface Error"},
    {8, "XMC NVRAM Data Error\n", "NVRAM Data Error"},
    {11, "XMC NIC Error\n", "NIC Error"},
    {13, "XMC CPLD Error\n", "CPLD Error"},
    {14, "XMC SRAM Error\n", "SRAM Error"},
    {15, "XMC EEPROM Error\n", "EEPROM Error"},
    {16, "XMC I2C Error\n", "I2C Error"},
    {17, "XMC BootBlock Error\n", "BootBlock Error"},
    {18, "XMC Thread Initialization Error\n", "Thread Initialization Error"},
    {19, "XMC Rack Infrastructure Error\n", "Rack Infrastructure Error"},
    {20, "Host ROM is old for XMC\n", "Host ROM is old for XMC"},
    {21, "XMC is out of date for this host\n", "XMC is out of date for the host"},
    {22, "XMC EEPROM Read/Write Data Error\n", "XMC EEPROM Read/Write Data Error"},
    {23, "Power Microcontroller is out of date\n", "Power Microcontroller is out of date"},
    {24, "CPLD 1 is out of rev\n", "CPLD 1 is out of rev"},
    {25, "CPLD 2 is out of rev\n", "CPLD 2 is out of rev"},
    {26, "CPLD 3 is out of rev\n", "CPLD 3 is out of rev"},
    {27, "CPLD 4 is out of rev\n", "CPLD 4 is out of rev"},
    {28, "CPLD 5 is out of rev\n", "CPLD 5 is out of rev"},
    {31, "A self test error has been reported\n", "A self test error has been reported"},
};

// BIST completion codes 1 to 12.
const Item bistCodes[] = {
    {1, "XMC Memory Test Error\n", "Memory Test Error"},
    {2, "XMC UART Error\n", "UART Error"},
    {3, "XMC NVRAM Interface Error\n", "NVRAM Interface Error"},
    {4, "XMC NVRAM Data Error\n", "NVRAM Data Error"},
    {5, "XMC NIC Error\n", "NIC Error"},
    {6, "XMC CPLD Error\n", "CPLD Error"},
    {7, "XMC SRAM Error\n", "SRAM Error"},
    {8, "XMC EEPROM Error\n", "EEPROM Error"},
    {9, "XMC I2C Error\n", "I2C Error"},
    {10, "XMC Boot Block Error\n", "BootBlock Error"},
    {11, "XMC Thread Initialization Error\n", "Thread Initialization Error"},
    {12, "XMC Rack Infrastructure Error\n", "Rack Infrastructure Error"},
};

// The items whose bit is set in both the POST result and the POST mask of a status reply.
std::uint32_t faults(const std::vector<std::uint8_t>& reply) {
  return get32(reply.data(), dwek::version::postResultOffset) & get32(reply.data(), dwek::version::postMaskOffset);
}

}  // namespace

SelfTest::SelfTest(Device* device) : QrbTest("SelfTest", device) {
  fieldTest = true;
  singleThread = true;
  caption = getLocalizedString("Self-Diagnostics Test");
  description = getLocalizedString("Check Self-Diagnostic results for errors");
}

bool SelfTest::DoRun(XmlObject&) {
  const char* failed = "NAVDU Self-diagnostics Failed";
  QRBDevice& board = boardOf(*this, failed);
  std::vector<std::uint8_t> request(4096), reply(4096);
  put16(request.data(), 0, qrb::requestHeaderSize);
  put16(request.data(), 4, qrb::statusCommand);
  // The zeros of a reply that never came are no clean POST.
  if (board.SendRequest(request.data(), qrb::requestHeaderSize, reply.data(), qrb::statusReplySize))
    throw ZunError(failed, getLocalizedString("The board did not answer the status request"), "");
  const std::uint32_t failing = faults(reply);
  for (const Item& item : boardItems)
    if (failing & (1u << item.bit)) {
      debugPrint("%s", item.debugLine);
      throw ZunError(failed, item.text, "");
    }
  return true;
}

DiagTest::DiagTest(Device* device) : QrbTest("DiagTest", device) {
  fieldTest = true;
  singleThread = true;
  caption = getLocalizedString("Self-Diagnostics Test");
  description = getLocalizedString("Check Self-Diagnostic results for errors");
}

bool DiagTest::DoRun(XmlObject&) {
  auto* xmc = GetDeviceAs<XMCclass>();
  const char* failed = "XMC Self-diagnostics Failed";
  if (!xmc) throw ZunError(failed, "", "");
  std::vector<std::uint8_t> request(xmc->GetPacketBufferSize()), reply(xmc->GetPacketBufferSize());
  put16(request.data(), 0, dwek::version::requestSize);
  put16(request.data(), 4, dwek::version::command);
  // A refused status request leaves no POST bits to read: the self-diagnosis could not be checked.
  processorRequest(*xmc, request.data(), reply.data(), failed, "status");
  const std::uint32_t failing = faults(reply);
  std::string text;
  for (const Item& item : processorItems)
    if (failing & (1u << item.bit)) {
      debugPrint("%s", item.debugLine);
      text += "\n" + getLocalizedString(item.text);
    }
  if (!text.empty()) throw ZunError(failed, text, "");
  return true;
}

BISTTest::BISTTest(Device* device) : QrbTest("BISTTest", device) {
  singleThread = true;
  caption = getLocalizedString("XMC BIST Test");
  description = getLocalizedString("Checks for BIST errors in the XMC device.");
}

bool BISTTest::DoRun(XmlObject&) {
  auto* xmc = GetDeviceAs<XMCclass>();
  if (!xmc) throw ZunError("XMC BIST Failed", "", "");
  const std::uint32_t dword = dvmGetPciConfigDWORD(xmc->GetPciBus(), xmc->GetPciDevice(), xmc->GetPciFunction(), 3);
  const std::uint32_t code = (dword >> 24) & 0x0F;
  if (code == 0) return true;
  for (const Item& item : bistCodes)
    if (static_cast<std::uint32_t>(item.bit) == code) {
      debugPrint("%s", item.debugLine);
      throw ZunError("XMC BIST Failed", getLocalizedString(item.text), "");
    }
  throw ZunError("XMC BIST Failed", "", "");
}
