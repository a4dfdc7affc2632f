#include "tc/storage/tests/enclosures/maptests.h"

#include <cstring>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/byte_order.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/qaci/qacidldfwinterface.h"
#include "tc/storage/enclosures/sesdiagapi.h"

ZUN_REGISTER_PERSISTENT(DriveMapTest);
ZUN_REGISTER_PERSISTENT(ExpPhySpeedMapTest);
ZUN_REGISTER_PERSISTENT(ControllerPhySpeedMapTest);
ZUN_REGISTER_PERSISTENT(ExtSasNoKAZBoardTest);

namespace {

const char* const boardFailure = "The RAID board is not functioning correctly, see details for specific problem.";

// A diagnostic read that did not come back, or came back with a failing result, holds no map.
void requireRead(const QaciDldFwInterface& dld, bool ok, const char* what) {
  if (!ok || dld.GetLastStatus() != 0)
    throw ZunError(formatString("The %s could not be read", what),
                   formatString("SCSI status %02Xh, result %02Xh", unsigned{dld.GetLastStatus()},
                                unsigned{dld.GetResultCode()}),
                   "");
}

}  // namespace

// ---- an enclosure's drive map ----

DriveMapTest::DriveMapTest(QaciDevice* device) : StorageClass("SASDriveMapTest", device) {
  caption = "SAS drive map test";
}

void DriveMapTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  SesEnclosureTest::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeInt16(static_cast<std::int16_t>(mEnclosureIndex));
  else
    mEnclosureIndex = stream.input().readUInt16();
}

void DriveMapTest::SetParameters() {
  m_ExpectedDriveMap.Init("SASEXTDriveMap", getLocalizedString("SAS external drive map"),
                          getLocalizedString("Verifies SAS external storage box drive map with a user defined value"),
                          "00000000");
  AddParameter(&m_ExpectedDriveMap);
}

bool DriveMapTest::DoRun(XmlObject&) {
  SESDiagApi api(&controller());
  api.EnumerateEnclosures();
  std::uint8_t page[1024] = {};
  const bool read = api.GetDriveMap(mEnclosureIndex, page, sizeof page);
  if (!read || api.GetLastTransferred() < 4)
    throw ZunError("The drive map could not be read", formatString("enclosure %u", unsigned{mEnclosureIndex}), "");
  const std::string actual = formatString("%08X", platform::readLe32(page));
  debugPrint("drive map %02x %02x %02x %02x\n", page[0], page[1], page[2], page[3]);
  const std::string expected = m_ExpectedDriveMap.GetValue();
  if (expected != actual)
    throw ZunError("Data Mismatch", formatString("exp=%s, act=%s", expected.c_str(), actual.c_str()), "");
  return true;
}

// ---- phy speed maps ----

ExpPhySpeedMapTest::ExpPhySpeedMapTest(QaciDevice* device) : StorageClass("expPhySpeedMapTest", device) {
  caption = getLocalizedString("Expander Phy speed map test");
  description =
      getLocalizedString("Verifies all the phys have negotiated to the right speed and are operating correctly");
}

void ExpPhySpeedMapTest::SetParameters() {
  for (int i = 0; i < expanders; ++i) {
    m_ExpectedMaps[i].Init(formatString("%s%d", "phySpeedMapExp", i),
                           formatString("%s(%d)", getLocalizedString("Phy speed map for expander").c_str(), i),
                           getLocalizedString("Specifiy the expected phy map value that will be compared"),
                           "0000000000000000");
    AddParameter(&m_ExpectedMaps[i]);
  }
}

bool ExpPhySpeedMapTest::DoRun(XmlObject&) {
  std::uint8_t block[QaciDldFwInterface::mapSize] = {};
  QaciDldFwInterface dld(&controller(), 0, 0xFFFF, 1);
  dld.GetExpPhySpeedMap(block);
  requireRead(dld, dld.GetResultCode() == 0, "expander phy speed maps");
  std::string mismatches;
  for (int j = 0; j < expanders; ++j) {
    const std::string actual =
        formatString("%016llX", static_cast<unsigned long long>(platform::readLe64(block + 4 + 8 * j)));
    const std::string expected = trimString(m_ExpectedMaps[j].GetValue());
    if (!expected.empty() && expected != actual)
      mismatches += formatString("[Expander%d--Expected=%s, Actual=%s] ", j, expected.c_str(), actual.c_str());
  }
  if (!mismatches.empty()) throw ZunError("Expander phy speed map mismatch", mismatches, "");
  return true;
}

ControllerPhySpeedMapTest::ControllerPhySpeedMapTest(QaciDevice* device) : StorageClass("ctrlPhySpeedMapTest", device) {
  caption = getLocalizedString("Controller phy speed map test");
  description = getLocalizedString("Verifies all the phys of the controller have negotiated at the right speed");
}

void ControllerPhySpeedMapTest::SetParameters() {
  m_ExpectedControllerMap.Init("ctrlPhySpeedMap", getLocalizedString("Controller phy speed map"),
                               getLocalizedString("Specify the expected value"), "00000000");
  AddParameter(&m_ExpectedControllerMap);
  m_ExpectedOnboardExpanderMap.Init("obExpPhySpeedMap", getLocalizedString("Onboard expander phy speed map"),
                                    getLocalizedString("Specify the expected value"), "00000000");
  AddParameter(&m_ExpectedOnboardExpanderMap);
}

bool ControllerPhySpeedMapTest::DoRun(XmlObject&) {
  std::uint8_t block[QaciDldFwInterface::ctrlPhySpeedMapSize] = {};
  QaciDldFwInterface dld(&controller(), 0, 0xFFFF, 1);
  dld.GetCtrlPhySpeedMap(block);
  requireRead(dld, dld.GetResultCode() == 0, "controller phy speed map");
  const std::string controllerMap = formatString("%08X", platform::readLe32(block + 4));
  const std::string expanderMap = formatString("%08X", platform::readLe32(block + 8));
  std::string mismatches;
  if (m_ExpectedControllerMap.GetValue() != controllerMap)
    mismatches += formatString("[Controller phy speed map--Expected=%s, Actual=%s] ",
                               m_ExpectedControllerMap.GetValue().c_str(), controllerMap.c_str());
  if (m_ExpectedOnboardExpanderMap.GetValue() != expanderMap)
    mismatches += formatString("[Onboard expander phy speed map--Expected=%s, Actual=%s] ",
                               m_ExpectedOnboardExpanderMap.GetValue().c_str(), expanderMap.c_str());
  if (!mismatches.empty()) throw ZunError("Controller phy speed map mismatch", mismatches, "");
  return true;
}

// ---- the extended SAS test ----

ExtSasNoKAZBoardTest::ExtSasNoKAZBoardTest(QaciDevice* device) : StorageClass("extSasNoKAZBoardTest", device) {
  caption = getLocalizedString("Extended SAS no KAZ Board");
  description = getLocalizedString("Performs extended SAS test without a KAZ board");
}

void ExtSasNoKAZBoardTest::SetParameters() {
  auto tr = [](const char* text) { return getLocalizedString(text); };
  m_ExpanderMapSize.Init("ExpanderMapSize", tr("Expander Map Size (Bytes)"), tr("Expander Map Size (Bytes)"), "Byte64");
  m_ExpanderMapSize.AddOption("Byte64", tr("64B"), tr("64B"));
  m_ExpanderMapSize.AddOption("Byte32", tr("32B"), tr("32B"));
  AddParameter(&m_ExpanderMapSize);
  m_Subtests.Init("subtests", tr("Subtests"), tr("Subtests"), "All");
  m_Subtests.AddOption("All", tr("All"), tr("All"));
  m_Subtests.AddOption("DriveMap", tr("Drive Map"), tr("Drive Map"));
  m_Subtests.AddOption("PhyMap", tr("Phy Map"), tr("Phy Map"));
  AddParameter(&m_Subtests);
  m_StrDriveMap.Init("expDriveMap", tr("Expected drive map"), tr("Specify the expected drive map"), "");
  AddParameter(&m_StrDriveMap);
  m_StrPhyMap.Init("expPhyMap", tr("Expected Phy rate map"), tr("Specify the expected phy rate map"), "");
  AddParameter(&m_StrPhyMap);
  m_Sectors.Init("sectors", tr("Sectors"), tr("Specify Number of sectors to read"), 10, 0, 0);
  AddParameter(&m_Sectors);
  m_InvalidDwordThreshold.Init("invalidDwordThreshold", tr("Invalid Dword Threshold"), tr("Invalid Dword Threshold"), 0,
                               0, 0);
  AddParameter(&m_InvalidDwordThreshold);
  m_DisparityThreshold.Init("disparityThreshold", tr("Disparity Threshold"), tr("Disparity Threshold"), 0, 0, 0);
  AddParameter(&m_DisparityThreshold);
  m_StopAtThreshold.Init("iterations", tr("Stop when threshold is reached"), tr("Stop when threshold is reached"),
                         false);
  AddParameter(&m_StopAtThreshold);
}

void ExtSasNoKAZBoardTest::checkMap(const StringParameter& parameter, std::uint16_t subtest32, std::uint16_t subtest64,
                                    const char* what) {
  QaciDldFwInterface dld(&controller(), 0, 0xFFFF, 1);
  const std::string expected = parameter.GetValue();
  if (expected.empty()) return;
  debugPrint("expected %s map %s\n", what, expected.c_str());
  std::uint8_t block[QaciDldFwInterface::mapSize] = {};
  const bool ok = dld.ReadDiagnosticMap(m_ExpanderMapSize.GetValue() == "Byte32" ? subtest32 : subtest64, block);
  requireRead(dld, ok, formatString("%s map", what).c_str());
  std::string actual;
  for (std::size_t i = 4; i < sizeof block; ++i) actual += formatString("%02X", unsigned{block[i]});
  debugPrint("expected %s, actual %s\n", expected.c_str(), actual.c_str());
  const std::string compared = actual.substr(0, std::min(expected.size(), actual.size()));
  if (expected != compared)
    throw ZunError("Expected data did not match actual data",
                   formatString("Expected %s map=%s, Actual %s map=%s", what, expected.c_str(), what, compared.c_str()),
                   "");
}

void ExtSasNoKAZBoardTest::CheckDriveMap() { checkMap(m_StrDriveMap, 0xFF05, 0xFF06, "drive"); }

void ExtSasNoKAZBoardTest::CheckPhyRateMap() { checkMap(m_StrPhyMap, 0xFF09, 0xFF0A, "phy rate"); }

std::string ExtSasNoKAZBoardTest::ThresholdRecords(const std::uint8_t* block) {
  const std::size_t count = block[5];
  std::string text;
  for (std::size_t i = 0; i < count && i < maxRecords; ++i) {
    const std::uint8_t* r = block + 6 + 12 * i;
    text += formatString("Device Number of Expander = %04d\n", platform::readLe16(r));
    text += formatString("PHY Number = %04d\n", r[2]);
    text += formatString("Invalid Dword Count = %d\n", static_cast<std::int32_t>(platform::readLe32(r + 4)));
    text += formatString("Disparity Count = %d\n", static_cast<std::int32_t>(platform::readLe32(r + 8)));
  }
  // The reply holds four records: a larger count is reported, never read past the block.
  if (count > maxRecords) text += formatString("%zu records reported, %zu shown\n", count, maxRecords);
  return text;
}

void ExtSasNoKAZBoardTest::ReportErrorThreshold(const std::uint8_t* block) {
  debugPrint("block size %zu\n", QaciDldFwInterface::failureDetailsSize);
  const std::string text = ThresholdRecords(block);
  // Kept beside the other files the system writes; a file that cannot be written does not hide the error.
  platform::writeFile(joinPath(getWriteDirectory(), thresholdFile), text + "\n\n\n", platform::WriteOpen::append);
  throw ZunError(boardFailure, getLocalizedString("SAS expander phy error") + "\n" + text, "");
}

const char* ExtSasNoKAZBoardTest::StatusText(std::uint8_t status) {
  static const struct {
    std::uint8_t status;
    const char* text;
  } table[] = {{0x01, "Data Mismatch"},
               {0x02, "JMQZ Interrupt Status"},
               {0x03, "Data Move Failed"},
               {0x04, "Data Fill Failed"},
               {0x05, "Data Move Corrupted"},
               {0x06, "Zero Detect"},
               {0x07, "Error LPRAM ECC Status"},
               {0x08, "Surge Interrupt Status"},
               {0x09, "Error ECC Status"},
               {0x0A, "Error Correctable ECC Error"},
               {0x0B, "Error Memory Allocation Error"},
               {0x28, "Loopback"},
               {0x2B, "SCSI Not Found"},
               {0x33, "SCSI Cable Fault"},
               {0x34, "SCSI Bus Scan Failed"},
               {0x35, "Pattern Check Failed"},
               {0x36, "LFSR Reset Failed"},
               {0x37, "LFSR Fill Failed"},
               {0x38, "LFSR Detect"},
               {0x39, "SCSI Command Timed Out"},
               {0x3A, "SCSI Inquiry Failed"},
               {0x3B, "SCSI Test Unit Ready Failed"},
               {0x3C, "SCSI Configure Failed"},
               {0x3D, "Error SMGR Allocation Error"},
               {0x40, "Error SMGR IOP"},
               {0x44, "SCSI Start Unit Failed"},
               {0x45, "SCSI Read Failed"},
               {0x46, "SCSI Write Failed"},
               {0x47, "SCSI Data Mismatch"},
               {0x74, "Error NVRAM not Writable"},
               {0x75, "Error NVRAM all Zeroes"},
               {0x76, "Error NVRAM all FFs"},
               {0x77, "Error SAS Data Rate"},
               {0x78, "Error SAS Data Transfer"},
               {0x80, "SAS SMP failed"},
               {0x81, "SAS no SEP"},
               {0x82, "SAS SEP failed"},
               {0x83, "SAS rate failed"},
               {0x84, "SAS drive missing"},
               {0x85, "SAS write failed"},
               {0x86, "SAS read failed"},
               {0x87, "SAS compare failed"},
               {0x88, "SAS controller phy error"},
               {0x8C, "Error PMC Loop Back CJTPAT Pattern Test Failed"},
               {0x8D, "Error PMC Loop Back PRBS Pattern Test Failed"},
               {0x8E, "Error PMC Loop Back CJTPAT Invert Pattern Test Failed"},
               {0x8F, "Error PMC Loop Back PRBS Invert Pattern Test Failed"},
               {0x93, "Error SCSI Command"},
               {0x98, "PIC unlock error"},
               {0x99, "Error SAS no Target Found"},
               {0x9A, "Error SAS Bad Target Found"},
               {0xA0, "Invalid SGPIO data"},
               {0xA1, "No external SGPIO data"},
               {0xA2, "SAS loopback error"},
               {0xF7, "Return SAS Drive Map"},
               {0xFE, "Return SAS Speed Failure Map"},
               {0xFF, "Invalid Test ID"}};
  for (const auto& row : table)
    if (row.status == status) return row.text;
  return nullptr;
}

bool ExtSasNoKAZBoardTest::DoRun(XmlObject&) {
  if (!mDevice) return false;
  const std::string subtests = m_Subtests.GetValue();
  SetProgress(5, 100);
  if (subtests == "All" || subtests == "DriveMap") CheckDriveMap();
  SetProgress(15, 100);
  if (subtests == "All" || subtests == "PhyMap") CheckPhyRateMap();
  SetProgress(25, 100);
  if (subtests == "All") {
    QaciDldFwInterface dld(mDevice, 0, 0xFFFF, 1);
    std::uint8_t block[QaciDldFwInterface::failureDetailsSize] = {};
    const int invalid = m_InvalidDwordThreshold.GetValue(), disparity = m_DisparityThreshold.GetValue();
    debugPrint("invalid dword threshold %d (%x), disparity threshold %d (%x)\n", invalid, unsigned(invalid), disparity,
               unsigned(disparity));
    dld.SetErrorThresholds(static_cast<std::uint32_t>(invalid), static_cast<std::uint32_t>(disparity),
                           m_StopAtThreshold.GetValue());
    std::uint8_t status = 0;
    const bool passed =
        dld.RunDiagnostic(static_cast<std::uint16_t>(m_Sectors.GetValue() & 0xFFFF), status, block);
    if (dld.GetLastStatus() != 0)
      throw ZunError("The extended SAS test could not be run",
                     formatString("SCSI status %02Xh", unsigned{dld.GetLastStatus()}), "");
    if (!passed) {
      if (status == QaciDldFwInterface::failedWithDetails) ReportErrorThreshold(block);
      if (const char* text = StatusText(status)) throw ZunError(boardFailure, getLocalizedString(text), "");
      throw ZunError("DLD firmware encountered problem", formatString("Error Code, %02Xh", unsigned{status}), "");
    }
  }
  SetProgress(99, 100);
  return true;
}
