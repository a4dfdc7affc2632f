#include "tc/storage/tests/arrays/controllerdiagtests.h"

#include <cctype>
#include <cstring>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacidldfwinterface.h"
#include "tc/storage/scsi/scsidisk.h"

ZUN_REGISTER_PERSISTENT(PICInterruptLineTest);
ZUN_REGISTER_PERSISTENT(SASControllerLEDTest);
ZUN_REGISTER_PERSISTENT(SASEccCntTest);
ZUN_REGISTER_PERSISTENT(SasVerLinkSpeedTest);

// ---- the PIC's interrupt line ----

PICInterruptLineTest::PICInterruptLineTest(QaciDevice* device) : StorageClass("picIntrruptLineCondition", device) {
  caption = getLocalizedString("PIC Interrupt line condition test");
  description = getLocalizedString("Verifies that PIC interrupt line is working properly");
  quick = complete = true;
}

const char* PICInterruptLineTest::ConditionName(std::uint8_t condition) {
  switch (condition) {
    case 0: return "OK";
    case 1: return "Low";
    case 2: return "High";
    default: return "Unknown";
  }
}

bool PICInterruptLineTest::DoRun(XmlObject&) {
  std::uint8_t condition = 0xFF;
  QaciDldFwInterface dld(&controller(), 0, 0xFFFF, 1);
  dld.GetPicLineInterruptCondition(&condition, 1);
  // A refused read leaves zeros, which would read as a good line.
  if (dld.GetLastStatus() != 0)
    throw ZunError("The PIC interrupt line condition could not be read",
                   formatString("SCSI status %02Xh", unsigned{dld.GetLastStatus()}), "");
  if (condition == 0) return true;
  throw ZunError("Bad PIC interrupt line condition", ConditionName(condition), "");
}

// ---- firmware diagnostics ----

void SesFirmwareDiagTest::exchange(std::uint8_t test, std::uint16_t parameter, std::uint8_t* result) {
  std::memset(result, 0, QaciDldFwInterface::resultSize);
  QaciDldFwInterface dld(&controller(), test, parameter, 1);
  try {
    dld.StartDiagnostic();
    dld.ReadDiagnosticResult();
  } catch (...) {
    // The check that follows reports what did not come.
  }
  std::memcpy(result, dld.GetResult(), QaciDldFwInterface::resultSize);
}

void SesFirmwareDiagTest::checkEcho(const std::uint8_t* result, std::uint8_t test, std::uint16_t parameter) {
  const std::uint16_t echoed = platform::readLe16(result + 2);
  if (result[0] != test || echoed != parameter)
    throw ZunError("Data Mismatch",
                   formatString("Expected results for diagnostics Test: Expected = %02X (%04X), Actual = %02X (%04X)",
                                unsigned{test}, unsigned{parameter}, unsigned{result[0]}, unsigned{echoed}),
                   "");
}

SASControllerLEDTest::SASControllerLEDTest(QaciDevice* device) : StorageClass("SASControllerLEDTest", device) {
  caption = getLocalizedString("Blink controller bracket LED");
  description = getLocalizedString("This test blinks controller bracket LEDs and verify their operation.");
  interactive = true;
  quick = complete = fieldTest = destructive = false;
}

bool SASControllerLEDTest::DoRun(XmlObject&) {
  if (IsCanceled()) return false;
  std::uint8_t result[QaciDldFwInterface::resultSize];
  // The blinking waits noted with its stop until the stop is sent.
  notePatternEnds({{5, 32}});
  exchange(5, 16, result);
  try {
    checkEcho(result, 5, 16);
  } catch (...) {
    dropPatternEnds();
    throw;
  }
  const int answer = PromptButtons(getLocalizedString("Did both controller LED blinked?"), getLocalizedString("Yes"),
                                   getLocalizedString("No"));
  exchange(5, 32, result);
  dropPatternEnds();
  if (answer == 1) throw ZunError("Blink Controller LED test failed", "", "");
  return true;
}

SASEccCntTest::SASEccCntTest(QaciDevice* device) : StorageClass("SASEccCntTest", device) {
  caption = getLocalizedString("Check number of ECC counts");
  description = getLocalizedString("This test checks the maximum number of ECC counts registered by Firmware");
  quick = complete = fieldTest = destructive = false;
}

std::string SASEccCntTest::ToXml() {
  XmlObject element(Test::ToXml());
  XmlObject parameter("<parameter/>");
  parameter.setAttribute("name", "ECC_Counts");
  parameter.setStringAttribute("caption", getLocalizedString("Maximum number of ECC counts"));
  parameter.setStringAttribute("description", getLocalizedString("Maximum number of ECC counts registered by Firmware"));
  parameter.setAttribute("type", "int");
  parameter.setAttribute("defaultValue", "0000");
  element.addChild(parameter);
  return element.toString();
}

std::uint32_t SASEccCntTest::Maximum(const std::string& text) {
  std::uint64_t value = 0;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) break;
    value = value * 10 + static_cast<unsigned>(c - '0');
    if (value > 0xFFFFFFFFu) return 0xFFFFFFFFu;
  }
  return static_cast<std::uint32_t>(value);
}

bool SASEccCntTest::DoRun(XmlObject& command) {
  const std::uint32_t maximum = Maximum(command.getAttribute("ECC_Counts", "0"));
  std::uint8_t result[QaciDldFwInterface::resultSize];
  exchange(1, 256, result);
  checkEcho(result, 1, 256);
  const std::uint32_t count = platform::readLe32(result + 4);
  if (maximum < count)
    throw ZunError("Data Mismatch", formatString("Number of ECC counts: Expected = %u, Actual = %u", maximum, count), "");
  return true;
}

// ---- a SAS drive's link rate ----

namespace {

struct LinkRate {
  std::int32_t code;
  const char *name, *caption, *description;
};
constexpr LinkRate linkRates[] = {{8, "1.5 GBPS", "1.5 Gbps", "Minimum link speed rate is 1.5 Gbps"},
                                  {9, "3.0 GBPS", "3.0 Gbps", "Minimum link speed rate is 3.0 Gbps"},
                                  {10, "6.0 GBPS", "6.0 Gbps", "Minimum link speed rate is 6.0 Gbps"}};
const char* const defaultRate = "1.5 GBPS";

}  // namespace

SasVerLinkSpeedTest::SasVerLinkSpeedTest(const std::string& name, Device* drive) : StorageClass(name, drive) {
  caption = getLocalizedString("Verify Link Speed");
  description = getLocalizedString("Verifies minimum link speed of a SAS disk drive");
  singleThread = true;
}

void SasVerLinkSpeedTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeInt32(m_Reserved);
    stream.output().writeBackReference(GetDevice());
  } else {
    m_Reserved = stream.input().readInt32();
    Device* drive = nullptr;
    stream.input().readBackReference(drive);
    SetDevice(drive);
  }
}

std::string SasVerLinkSpeedTest::ToXml() {
  XmlObject element(Test::ToXml());
  XmlObject parameter("<parameter name='MinLinkSpeed' Default='1.5 GBPS'/>");
  parameter.setAttribute("type", "ENUM");
  parameter.setStringAttribute("caption", getLocalizedString("Minimum Bus Speed"));
  parameter.setStringAttribute(
      "description", getLocalizedString("Minimum SPI speed at which the bus is currently operating (Ultra-2, etc.)"));
  for (const LinkRate& r : linkRates)
    parameter.addChild(makeTextItem(r.name, getLocalizedString(r.caption), getLocalizedString(r.description)));
  element.addChild(parameter);
  return element.toString();
}

std::int32_t SasVerLinkSpeedTest::RateOf(const std::string& name) {
  for (const LinkRate& r : linkRates)
    if (name == r.name) return r.code;
  return -1;
}

bool SasVerLinkSpeedTest::DoRun(XmlObject& command) {
  // No choice is the catalog's default; a choice in no row is refused rather than passing any link.
  const std::string chosen = command.getAttribute("MinLinkSpeed", "");
  const std::int32_t minimum = RateOf(chosen.empty() ? defaultRate : chosen);
  if (minimum < 0) throw ZunError("Unknown minimum link speed", chosen, "");
  auto* drive = GetDeviceAs<ScsiDisk>();
  if (!drive) throw ZunError("SAS disk drive failed to verify minimum link speed", "no drive", "");
  const std::int32_t rate = drive->GetLinkRate();
  debugPrint("link rate %d, minimum %d\n", rate, minimum);
  if (rate < minimum) throw ZunError("SAS disk drive failed to verify minimum link speed", "", "");
  return true;
}
