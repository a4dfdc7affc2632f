#include "tc/storage/tests/arrays/raiddiagresult.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/machine/byte_order.h"
#include "tc/framework/run/test.h"
#include "tc/storage/arrays/laci/lacidevice.h"

namespace {

constexpr const char* boardCaption = "The RAID board is not functioning correctly, see details for specific problem.";

struct CodeMessage {
  std::uint8_t code;
  const char* message;
};

const CodeMessage codeMessages[] = {
    {2, "JMQZ Interrupt Status"},
    {3, "Data Move Failed"},
    {4, "Data Fill Failed"},
    {5, "Data Move Corrupted"},
    {6, "Zero Detect"},
    {7, "Error LPRAM ECC Status"},
    {8, "Surge Interrupt Status"},
    {9, "Error ECC Status"},
    {10, "Error Correctable ECC Error"},
    {11, "Error Memory Allocation Error"},
    {40, "Loopback"},
    {43, "SCSI Not Found"},
    {51, "SCSI Cable Fault"},
    {52, "SCSI Bus Scan Failed"},
    {53, "Pattern Check Failed"},
    {54, "LFSR Reset Failed"},
    {55, "LFSR Fill Failed"},
    {56, "LFSR Detect"},
    {57, "SCSI Command Timed Out"},
    {58, "SCSI Inquiry Failed"},
    {59, "SCSI Test Unit Ready Failed"},
    {60, "SCSI Configure Failed"},
    {61, "Error SMGR Allocation Error"},
    {64, "Error SMGR IOP"},
    {68, "SCSI Start Unit Failed"},
    {69, "SCSI Read Failed"},
    {70, "SCSI Write Failed"},
    {71, "SCSI Data Mismatch"},
    {116, "Error NVRAM not Writable"},
    {117, "Error NVRAM all Zeroes"},
    {118, "Error NVRAM all FFs"},
    {119, "Error SAS Data Rate"},
    {120, "Error SAS Data Transfer"},
    {128, "SAS SMP failed"},
    {129, "SAS no SEP"},
    {130, "SAS SEP failed"},
    {131, "SAS rate failed"},
    {132, "SAS drive missing"},
    {133, "SAS write failed"},
    {134, "SAS read failed"},
    {135, "SAS compare failed"},
    {136, "SAS controller phy error"},
    {137, "SAS expander phy error"},
    {140, "Error PMC Loop Back CJTPAT Pattern Test Failed"},
    {141, "Error PMC Loop Back PRBS Pattern Test Failed"},
    {142, "Error PMC Loop Back CJTPAT Invert Pattern Test Failed"},
    {143, "Error PMC Loop Back PRBS Invert Pattern Test Failed"},
    {147, "Error SCSI Command"},
    {152, "PIC unlock error"},
    {153, "Error SAS no Target Found"},
    {154, "Error SAS Bad Target Found"},
    {160, "Invalid SGPIO data"},
    {161, "No external SGPIO data"},
    {162, "SAS loopback error"},
    {247, "Return SAS Drive Map"},
    {254, "Return SAS Speed Failure Map"},
    {255, "Invalid Test ID"},
};

void dump(const std::uint8_t* result, std::size_t from, std::size_t to) {
  for (std::size_t i = from; i < to; ++i) debugPrint("%02x ", result[i]);
  debugPrint("\n");
}

void compareMap(const std::string& expected, const std::string& actual, const char* label, int index) {
  if (expected.empty() || actual == expected) return;
  throw ZunError("Data Mismatch", formatString("%s%d -actual = %s, expected = %s", label, index, actual.c_str(), expected.c_str()),
                 "");
}

void driveMaps(const std::uint8_t* result, const RaidDiagMaps& expected) {
  dump(result, 4, 20);
  for (int i = 0; i < 2; ++i) {
    compareMap(expected.internal[i], formatString("%04X", platform::readLe16(result + 4 + 2 * i)), "SAS internal drive map", i);
    debugPrint("SAS int drive map(%d) passed!\n", i);
  }
  for (int j = 0; j < 6; ++j) {
    compareMap(expected.external[j], formatString("%04X", platform::readLe16(result + 8 + 2 * j)), "SAS external drive map", j);
    debugPrint("SAS ext drive map(%d) passed!\n", j);
  }
}

void phyMaps(const std::uint8_t* result, const RaidDiagMaps& expected) {
  for (int i = 0; i < 2; ++i) {
    debugPrint("Expected internal phy(%d) map %s\n", i, expected.internal[i].c_str());
    compareMap(expected.internal[i], formatString("%08X", platform::readLe32(result + 4 + 4 * i)), "SAS internal phy map", i);
    debugPrint("SAS int phy(%d) map passed!\n", i);
  }
  for (int j = 0; j < 6; ++j) {
    debugPrint("Expected external phy(%d) map %s\n", j, expected.external[j].c_str());
    // The external phy maps are reported under the drive-map label.
    compareMap(expected.external[j], formatString("%08X", platform::readLe32(result + 12 + 4 * j)), "SAS external drive map", j);
    debugPrint("SAS ext phy(%d) map passed!\n", j);
  }
}

// Link rate 9 is 3.0 Gbps; every other value fails, a faster one too.
void linkSpeeds(const std::uint8_t* result) {
  dump(result, 4, 36);
  dump(result, 0, 32);
  for (int i = 0; i < 4; ++i)
    if (result[4 + i] != 9)
      throw ZunError(boardCaption,
                     formatString("Connection speed was less than 3 Gbps, External PHY %d speed = %02x", i, result[4 + i]), "");
  for (int i = 0; i < 8; ++i)
    if (result[8 + i] != 9)
      throw ZunError(boardCaption, formatString("Connection speed was less than 3 Gbps, Internal PHY %d", i), "");
}

}  // namespace

const char* raidDiagMessage(std::uint8_t code) {
  for (const CodeMessage& m : codeMessages)
    if (m.code == code) return m.message;
  return nullptr;
}

void evaluateRaidDiagResult(Test& test, int testNumber, int subtest, const LaciDevice& controller,
                            const std::uint8_t* result, const RaidDiagMaps& expected) {
  if (testNumber == 8 && subtest == 1) return driveMaps(result, expected);
  if (testNumber == 8 && subtest == 16) return phyMaps(result, expected);
  if (testNumber == 5 && subtest == 1) {
    const int answer =
        test.PromptButtons(getLocalizedString("Did LED(s) blink"), getLocalizedString("Yes"), getLocalizedString("No"));
    if (answer == 1) throw ZunError("Blink Controller LED test failed", "", "");
    return;
  }
  const std::uint8_t code = result[1];
  if (code == 1) throw ZunError(boardCaption, getLocalizedString("Data Mismatch"), "");
  if (code != 0) {
    debugPrint("Error code %d\n", code);
    if (const char* message = raidDiagMessage(code)) throw ZunError(boardCaption, getLocalizedString(message), "");
    throw ZunError(boardCaption, formatString("Diagnostic Error #%d(%xh)", code, code), "");
  }
  if (testNumber == 8 && subtest == 32 && controller.IsSubsystem3225()) linkSpeeds(result);
}
