#include "tc/memory/tests/spdcountertests.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"
#include "tc/memory/component/memorytestcomponent.h"
#include "tc/memory/inventory/memdevice.h"
#include "tc/memory/inventory/totalmemorydevice.h"
#include "tc/memory/spd/dimmspdcollector.h"
#include "vm/health/healthrequests.h"

ZUN_REGISTER_PERSISTENT(SetDimmSPDInfoTest);
ZUN_REGISTER_PERSISTENT(SetDimmSPDInfoTestIpmi);

namespace {

constexpr int lastBoard = 32;
constexpr int readFailedValue = 99;
constexpr std::uint8_t spdNetFn = 0x36, spdCommand = 0x07, spdRead = 1, spdWrite = 2;

const char* const compareFailed = "Error comparing SPD byte data.";
const char* const readFailed = "Error reading SPD byte to confirm data.";
const char* const writeFailed = "Error writing SPD byte.";

bool isStatusByte(std::uint8_t offset) { return offset == 177 || offset == 178 || offset == 218 || offset == 219; }
bool isCorrectableByte(std::uint8_t offset) {
  return offset == 177 || offset == 180 || offset == 218 || offset == 220;
}

}  // namespace

SpdCounterTest::SpdCounterTest(Device* device) : Test("SetdimmspdinfoTest", device) {
  caption = getLocalizedString("DIMM SPD Errors test");
  description = getLocalizedString(
      "This test verifies or resets the Single bit and Multi bit error count and status on all DIMMS installed.");
  setIdentity();
}

// The copy's parameters are its own, named again by its SetParameters.
SpdCounterTest::SpdCounterTest(const SpdCounterTest& other)
    : Test(other),
      m_Board(other.m_Board),
      m_Dimm(other.m_Dimm),
      m_Offset(other.m_Offset),
      m_Value(other.m_Value),
      m_VerifyOnly(other.m_VerifyOnly),
      reserved(other.reserved) {}

void SpdCounterTest::setIdentity() {
  singleThread = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = complete = localOnly = fieldTest = false;
}

void SpdCounterTest::Serialize(ptstream& stream, bool storing, int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) stream.output().writeInt32(reserved);
  else reserved = stream.input().readInt32();
}

void SpdCounterTest::SetParameters() {
  SetRetries(0);
  SetDimmSpdSBE.Init("SetDimmSpdSBE", getLocalizedString("Single Bit Errors"),
                     getLocalizedString("Selecting this parameter will cause the Single bit errors count and status "
                                        "to be cleared."),
                     false);
  AddParameter(&SetDimmSpdSBE);
  SetDimmSpdMBE.Init("SetDimmSpdMBE", getLocalizedString("Multi Bit Errors"),
                     getLocalizedString("Selecting this parameter will cause the Multi bit errors count and status "
                                        "to be cleared."),
                     false);
  AddParameter(&SetDimmSpdMBE);
  VerifyDimmSpdValue.Init("VerifyDimmSpdValue", getLocalizedString("Verify no errors Only"),
                          getLocalizedString("Select this parameter to only verify there are no Single bit or Multi "
                                             "bit errors present."),
                          true);
  AddParameter(&VerifyDimmSpdValue);
}

bool SpdCounterTest::DoRun(XmlObject&) {
  SetRetries(0);
  mpMemoryDevice = GetDeviceAs<TotalMemoryDevice>();
  mpMemTestComp = GetMemoryTestComponent();
  if (!mpMemoryDevice || !mpMemTestComp) {
    debugPrint("mpMemoryDevice or mpMemTestComp invalid\n");
    SetProgress(100, 100);
    return false;
  }
  debugPrint("mpMemoryDevice & mpMemTestComp OK\n");
  const bool result = ProcessDimms();
  SetProgress(100, 100);
  return result;
}

bool SpdCounterTest::ProcessDimms() {
  bool single = SetDimmSpdSBE.GetValue(), multi = SetDimmSpdMBE.GetValue();
  m_VerifyOnly = VerifyDimmSpdValue.GetValue();
  m_Value = 0;
  if (m_VerifyOnly) single = multi = true;
  int counter = 0;
  bool failed = false, result = true;
  std::string failureCaption, text;
  std::vector<std::uint8_t> record(spdrecord::size);
  for (int board = 0; board <= lastBoard; ++board) {
    for (int k = 0; k < mpMemoryDevice->GetDeviceCount(); ++k) {
      if (mpMemoryDevice->GetDeviceCard(k) != board) continue;
      if (++counter < 50) SetProgress(static_cast<std::uint32_t>(2 * counter), 100);
      MemDevice* device = mpMemTestComp->GetRecord(static_cast<std::size_t>(k));
      if (!device) continue;
      m_Board = static_cast<std::uint8_t>(board);
      m_Dimm = static_cast<std::uint8_t>(device->dimmNumber);
      std::fill(record.begin(), record.end(), 0);
      std::string source;
      if (!mpMemoryDevice->ReadDimmSpd(board - 1, m_Dimm, record.data(), *device, source) ||
          spdrecord::get(record.data(), spdrecord::validOffset) == 0)
        continue;
      const ByteSet& bytes = ByteSetFor(record.data() + spdrecord::imageOffset);
      const auto handle = [&](std::uint8_t offset) {
        m_Offset = offset;
        result = SetAndVerifySpdByte(failureCaption, text);
        if (!result) failed = true;
      };
      if (single) {
        handle(bytes.correctableStatus);
        handle(bytes.correctableCount);
      }
      if (multi) {
        handle(bytes.uncorrectableStatus);
        handle(bytes.uncorrectableCount);
      }
    }
  }
  if (failed) throw ZunError(failureCaption, text, "");
  return result;
}

std::string SpdCounterTest::locationText(int actual, const char* actualFormat) const {
  return getLocalizedString("Card") + "=" + formatString("%02d, ", m_Board) + getLocalizedString("DIMM") + "=" +
         formatString("%02d, ", m_Dimm) + getLocalizedString("offset") + "=" + formatString("%02X, ", m_Offset) +
         getLocalizedString("actual") + "=" + formatString(actualFormat, actual);
}

void SpdCounterTest::DebugMiscompare(int) const { debugPrint("Error - Miscompare on Read Operation!\n"); }

bool SpdCounterTest::SetAndVerifySpdByte(std::string& caption, std::string& text) {
  const std::uint8_t expected = m_VerifyOnly ? 0 : m_Value;
  bool byteFailed = false, written = true;
  int actual = 0;
  std::string detail;
  const auto problem = [&](const char* what) {
    if (caption.empty()) caption = what;
    detail = getLocalizedString(what) + "(";
  };
  if (m_VerifyOnly) {
    debugPrint("\nVerify No Errors Only Board=%02X, DIMM=%02X, Offset=%02X, Value=%02X\n", m_Board, m_Dimm, m_Offset,
               0);
  } else {
    debugPrint("\nTry to Set SPD byte Board=%02X, DIMM=%02X, Offset=%02X, Value=%02X\n", m_Board, m_Dimm, m_Offset,
               m_Value);
    written = WriteSpdByte();
    platform::sleepMs(30);
  }
  if (written) {
    std::uint8_t value = 0;
    const bool read = ReadSpdByte(value);
    platform::sleepMs(20);
    if (read) {
      actual = ComparedValue(value);
      debugPrint("Read back Byte Board=%02X, DIMM=%02X, Offset=%02X, Expected Val=%02x, Actual Val=%02X\n", m_Board,
                 m_Dimm, m_Offset, expected, actual);
      if (actual != expected) {
        DebugMiscompare(actual);
        problem(compareFailed);
        byteFailed = true;
      }
    } else {
      // A byte that cannot be read is not known to be clear, in verify-only mode too.
      debugPrint("Unable to Read SPD byte Board...\n");
      problem(readFailed);
      actual = readFailedValue;
      byteFailed = true;
    }
  } else {
    debugPrint("Unable to Write SPD byte. Dimm may not be installed...\n\n");
    problem(writeFailed);
  }
  if (byteFailed) detail += FailureDetail(actual);
  if (!detail.empty()) {
    detail += ")";
    if (!text.empty()) text += ".......";
    text += detail;
  }
  return !byteFailed;
}

void SetDimmSPDInfoTest::Assign(const Persistent& other) { assignSameClass(this, other); }

const SpdCounterTest::ByteSet& SetDimmSPDInfoTest::ByteSetFor(const std::uint8_t*) const {
  return mpMemoryDevice && mpMemoryDevice->fbd ? secondSet : firstSet;
}

bool SetDimmSPDInfoTest::WriteSpdByte() {
  std::uint8_t address[4] = {m_Value, m_Offset, m_Dimm, m_Board};
  return HealthDriverWriteSpdByte(address);
}

bool SetDimmSPDInfoTest::ReadSpdByte(std::uint8_t& value) {
  std::uint8_t address[4] = {0, m_Offset, m_Dimm, m_Board};
  if (!HealthDriverReadSpdByte(address)) return false;
  value = address[0];
  return true;
}

void SetDimmSPDInfoTestIpmi::Assign(const Persistent& other) { assignSameClass(this, other); }

const SpdCounterTest::ByteSet& SetDimmSPDInfoTestIpmi::ByteSetFor(const std::uint8_t* spd) const {
  return spd[2] > 8 ? secondSet : firstSet;
}

bool SetDimmSPDInfoTestIpmi::send(std::uint8_t operation) {
  const std::uint8_t data[6] = {operation, m_Board, m_Dimm, m_Offset, 1, m_Value};
  m_Reply = IpmiReply();
  // A reply with an error code carries no byte.
  return SendIpmiRequest(makeIpmiRequest(spdNetFn, spdCommand, data, operation == spdWrite ? 6 : 5), m_Reply) &&
         m_Reply.completionCode == 0 && m_Reply.dataLength >= 2;
}

bool SetDimmSPDInfoTestIpmi::WriteSpdByte() { return send(spdWrite); }

bool SetDimmSPDInfoTestIpmi::ReadSpdByte(std::uint8_t& value) {
  if (!send(spdRead)) return false;
  value = m_Reply.data[1];
  return true;
}

int SetDimmSPDInfoTestIpmi::ComparedValue(std::uint8_t value) const { return isStatusByte(m_Offset) ? (value & 3) : value; }

void SetDimmSPDInfoTestIpmi::DebugMiscompare(int actual) const {
  debugPrint("Error - Miscompare on Read Operation: %d %d %d %d!\n", m_Reply.data[0], actual, m_Reply.data[2],
             m_Reply.data[3]);
}

std::string SetDimmSPDInfoTestIpmi::FailureDetail(int actual) const {
  const char* kind = isCorrectableByte(m_Offset) ? "Correctable error threshold exceeded" : "An Uncorrectable error occurred";
  return getLocalizedString("Error Type") + "=" + getLocalizedString(kind) + ". " + locationText(actual, "%02d...;");
}

Test* MakeSpdCounterTest(TotalMemoryDevice* device) {
  std::int32_t cartridges = 2, modules = 9, first = 0;
  if (dvmGetResMemDimmStatus(cartridges, modules, first) || device->ddr3) {
    debugPrint("Adding Kesh6 only tests\n");
    return new SetDimmSPDInfoTestIpmi(device);
  }
  return new SetDimmSPDInfoTest(device);
}
