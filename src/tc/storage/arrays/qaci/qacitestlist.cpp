#include "tc/storage/arrays/qaci/qacitestlist.h"

#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/tests/arrays/controllerchecks.h"
#include "tc/storage/tests/arrays/controllerdiagtests.h"
#include "tc/storage/tests/arrays/downloadtest.h"
#include "tc/storage/tests/arrays/qacicmddebugger.h"
#include "tc/storage/tests/arrays/raiddiagtest.h"
#include "tc/storage/tests/arrays/rediscovercontroller.h"
#include "tc/storage/tests/enclosures/fantests.h"
#include "tc/storage/tests/enclosures/maptests.h"
#include "tc/storage/tests/enclosures/nvramtests.h"
#include "tc/storage/tests/enclosures/sesledtests.h"
#include "tc/storage/tests/enclosures/slottests.h"
#include "tc/storage/tests/enclosures/storageboxtests.h"
#include "tc/storage/tests/identity/identitytests.h"

namespace {

using W = QaciTestWhen;

QaciTestRow own(const char* name, const char* className, W when = W::Always, bool mainBlock = true) {
  QaciTestRow r{name, className, nullptr, nullptr};
  r.when = when;
  r.mainBlock = mainBlock;
  return r;
}

QaciTestRow texts(const char* name, const char* className, const char* caption, const char* description,
                  std::uint16_t a, W when = W::Always, bool inCatalog = true) {
  QaciTestRow r{name, className, caption, description, a};
  r.when = when;
  r.inCatalog = inCatalog;
  return r;
}

QaciTestRow diag(const char* name, const char* caption, std::uint16_t group, std::uint16_t subtest, W when) {
  QaciTestRow r{name, "RaidDiagTest", caption, nullptr, group, subtest};
  r.when = when;
  return r;
}

QaciTestRow led(const char* name, const char* caption, const char* description, std::uint16_t group,
                std::uint16_t ledSubtest, std::uint16_t stop, std::uint16_t final, W when, bool inCatalog = true) {
  QaciTestRow r{name, "SESLEDTest", caption, description, group, ledSubtest, stop, final};
  r.when = when;
  r.inCatalog = inCatalog;
  return r;
}

const char* const sesNvram = "SESNVRAMTest";
const char* const loadCurrentDescription = "Validate that the measured load current value is within specification";
const char* const ledDescription = "Checks backplane LED Activity indicator.";

std::vector<QaciTestRow> buildRows() {
  std::vector<QaciTestRow> rows = {
      own("ScsiInsertTest", "ScsiInsertTest", W::Always, false),
      own("ScsiBusSpeedTest", "ScsiBusSpeedTest", W::Always, false),
      own("BlinkLEDTest", "BlinkLEDTest", W::Always, false),
      own("ColorLEDTest", "LEDColorTest", W::Always, false),
      own("ScsiEraseConfigTest", "ScsiEraseConfigTest", W::Always, false),
      own("ScsiRemovalTest", "ScsiRemovalTest", W::Always, false),
      own("DownloadFirmwareTest", "DownloadTest", W::DriverAttached),
      texts("ctrlMFGNvramTest", "NVRAMTest", "Controller MFG NVRAM test", "Verifies controller manufacturing NVRAM is ok",
            0x81),
      texts("NvramDiagFwVerTest", "RaidDiagFirmwareVersionCheck", "Diagnostics Firmware Version Test", nullptr, 0),
      texts("ctrlCacheNvramTest", "NVRAMTest", "Controller cache NVRAM test", "Verifies controller cache NVRAM is ok", 0x83,
            W::CacheMemory),
      texts("ExpressLinkWidthTest", "ExpressLinkWidthTest", "PCI express link width test", nullptr, 0),
      texts("BackgroundTaskDisable", "RaidDiagNVRAM", "Background Task Disable", nullptr, 0x98),
      texts("BackgroundTaskEnable", "RaidDiagNVRAM", "Background Task Enable", nullptr, 0x99),
      diag("ControllerMemTestMIL", "Controller Memory, MOVING INV LONG Test", 1, 1, W::Always),
      diag("ControllerMemTestMIT", "Controller Memory, MOVING INV TURBO Test", 1, 2, W::Always),
      diag("ControllerMemTestFBT", "Controller Memory, FBT Test", 1, 4, W::Always),
      diag("ControllerMemTestECC", "Controller Memory, Check ECC Corrected Count", 1, 256, W::SorV),
      diag("CacheMIL", "Cache, MOVING INV LONG Test", 2, 1, W::NotG),
      diag("CacheMIT", "Cache, MOVING INV TURBO Test", 2, 2, W::NotG),
      diag("CacheFBT", "Cache, FBT Test", 2, 4, W::NotG),
      diag("CacheRBM", "Cache, RANDOM BUS MASTER Test", 2, 8, W::NotG),
      diag("CacheABM", "Cache, ADDRESS BUS MASTER Test", 2, 16, W::NotG),
      diag("CacheLFSR", "Cache, LFSR Test", 2, 32, W::SorG),
      diag("CachePATTERN", "Cache, PATTERN Test", 2, 64, W::G),
      diag("DataRetentionBattOnDataWrite", "Data Retention, Battery On Data Write Test", 3, 1, W::InstalledMemory),
      diag("DataRetentionVerify", "Data Retention, Verify Test", 3, 2, W::InstalledMemory),
      diag("DataRetentionSetBatteryOn", "Data Retention, Set Battery On Test", 3, 4, W::InstalledMemory),
      diag("DataRetentionSetBatteryOff", "Data Retention, Set Battery Off Test", 3, 8, W::InstalledMemory),
      diag("LoopbackTestSubTest1_2", "Loop Back, 1/2 Subtest", 4, 3, W::SorV),
      diag("ControllerLedTest", "Controller LED Test", 5, 1, W::KorG),
      diag("ControllerLedTest", "Controller LED Test", 5, 0xFFFF, W::NeitherKnorG),
      diag("SGPIOTest", "SGPIO test", 7, 1, W::KorG),
      diag("SGPIOTest", "SGPIO test", 7, 0xFFFF, W::NeitherKnorG),
      diag("SASDriveMapTest", "SAS drive map test", 8, 1, W::NotG),
      diag("SASWRCTest", "SAS Write/Read/Compare test", 8, 2, W::NotG),
      diag("SASWRCTest", "SAS Write/Read/Compare long test", 8, 4, W::NotG),
      diag("SASPhyMapTest", "SAS phy map test", 8, 16, W::NotG),
      diag("SASLoopbackTest", "SAS loopback test", 8, 32, W::NotG),
      diag("fullSysMemTestMIL", "Full system memory, MOVING INV LONG Test", 9, 1, W::K),
      diag("fullSysMemTestMIT", "Full system memory, MOVING INV TURBO Test", 9, 2, W::K),
      diag("fullSysMemTestFBT", "Full system memory, FBT Test", 9, 4, W::K),
      diag("fullSysMemTestECC", "Controller Memory, Check ECC Corrected Count", 9, 256, W::K),
      diag("SASKAZBoardWRCTest", "SAS KAZ board Write/Read/Compare test", 10, 200, W::K),
      diag("SASKAZBoardWRCTest", "SAS KAZ board Write/Read/Compare test", 15, 200, W::V),
      diag("sasExtLoopBack", "SAS External Loop Back, Full Test", 16, 0xFFFF, W::G),
      texts("contrllerBattery1NvramTest", "NVRAMTest", "Controller battery(1) NVRAM test",
            "Tests controller cache battery(1) NVRAM", 0x85, W::BatteryKorG),
      texts("contrllerBattery2NvramTest", "NVRAMTest", "Controller battery(2) NVRAM test",
            "Tests controller cache battery(2) NVRAM", 0x86, W::BatteryKorG),
      texts("FBWCConfigBits", "NVRAMTest", "Verify Flash Backed Write Cache Card Config Bits",
            "Verify Configure (Sticky bits) on Flash Backed Write Cache Card", 0x88, W::FlashKorG),
      own("SASJBODPSoCTest", "SASJBODPSoCTest"),
      own("SASJBODWWNTest", "SASJBODWWNTest"),
      texts("SESIOMFGNVRAMTest", sesNvram, "SES IO MFG NVRAM test", "Reads I/O NVRAM and performs operation specified by user",
            3),
      texts("SESBP1NVRAMTest", sesNvram, "SES backplane(1) NVRAM test",
            "Reads backplane(1) NVRAM and performs operation specified by user", 5),
      texts("SESBP2NVRAMTest", sesNvram, "SES backplane(2) NVRAM test",
            "Reads backplane(2) NVRAM and performs operation specified by user", 6),
      texts("SESMPNVRAMTest", sesNvram, "SES midplane NVRAM test",
            "Reads midplane NVRAM and performs operation specified by user", 4),
      texts("SESSerialNumberTest", sesNvram, "SES serial number test", "Reads and writes serial number", 8),
      texts("SESTempStatusTest", sesNvram, "SES temperature status test", "Checks SES temperature status", 2),
      texts("SESFanStatusTest", sesNvram, "SES fan status test", "Checks SES fan status", 1),
      texts("SESPSStatusTest", sesNvram, "SES power supply status test", "Checks SES power supply status", 0),
      texts("LoadCurrentTest1", "LoadCurrentTest", "Load current battery test 1", loadCurrentDescription, 0xC1, W::LoadKorG),
      texts("LoadCurrentTest2", "LoadCurrentTest", "Load current battery test 2", loadCurrentDescription, 0xC3, W::LoadE),
      texts("LoadCurrentTest3", "LoadCurrentTest", "Load current battery test 3", loadCurrentDescription, 0xC5, W::LoadE),
      led("SGPIOBPLEDTest", "SGPIO backplane Led test", ledDescription, 5, 0x80, 0x100, 0x40, W::Drives),
      led("NonSGPIOBPLEDTest", "Non SGPIO backplane Led test", ledDescription, 15, 1, 0x40, 0x10, W::DrivesKorG, false),
      led("NonSGPIOBPLEDTest", "Non SGPIO backplane Led test", ledDescription, 15, 0x20, 0x40, 0x10,
          W::DrivesNeitherKnorG),
      led("SESUIDLEDTest", "SES UID LED button test", "Checks UID LED button Activity indicator.", 15, 8, 0, 0, W::Always),
      own("SASEccCntTest", "SASEccCntTest"),
      own("SASControllerLEDTest", "SASControllerLEDTest"),
      texts("exp1PhyAttributeCheck", sesNvram, "Expander(1) PHY attribute check", "Verifies expander(1) PHY attributes", 10),
      texts("exp2PhyAttributeCheck", sesNvram, "Expander(2) PHY attribute check", "Verifies PHY expander(2) attributes", 11),
      texts("writeProductID", sesNvram, "Write product id", "Writes product id in the storage box NVRAM", 12),
      own("wwidRangeCheck", "wwidRangeCheckTest"),
      own("expPhySpeedMapTest", "ExpPhySpeedMapTest", W::KorG),
      own("ctrlPhySpeedMapTest", "ControllerPhySpeedMapTest", W::KorG),
      own("picIntrruptLineCondition", "PICInterruptLineTest", W::KorG),
      own("extSasNoKAZBoardTest", "ExtSasNoKAZBoardTest", W::KorG),
      own("cmdDebugger", "QaciCmdDebugger"),
      own("VerifyWWIDTest", "VerifyWWIDTest", W::Always, false),
      own("ReDiscoverController", "ReDiscoverController", W::Always, false),
      own("SASConnectorLedTest", "SASConnectorLedTest", W::Always, false),
  };
  return rows;
}

bool holds(W when, const QaciTestFacts& f) {
  switch (when) {
    case W::Always: return true;
    case W::DriverAttached: return f.driverAttached;
    case W::CacheMemory: return f.installedMemory != 0 || (f.D && f.totalMemory != 0);
    case W::InstalledMemory: return f.installedMemory != 0;
    case W::SorV: return f.S || f.V;
    case W::NotG: return !f.G;
    case W::SorG: return f.S || f.G;
    case W::G: return f.G;
    case W::K: return f.K;
    case W::V: return f.V;
    case W::KorG: return f.K || f.G;
    case W::NeitherKnorG: return !f.K && !f.G;
    case W::BatteryKorG: return (f.K || f.G) && !f.superCap;
    case W::FlashKorG: return (f.K || f.G) && f.superCap;
    case W::LoadKorG: return !f.superCap && (f.K || f.G);
    case W::LoadE: return !f.superCap && f.E;
    case W::Drives: return f.drivesPresent;
    case W::DrivesKorG: return f.drivesPresent && (f.K || f.G);
    case W::DrivesNeitherKnorG: return f.drivesPresent && !f.K && !f.G;
  }
  return false;
}

}  // namespace

QaciTestFacts QaciTestFacts::Of(const QaciDevice& c) {
  QaciTestFacts f;
  f.Q = c.IsSubsystem4090To409F();
  f.V = c.IsSubsystem3225();
  f.K = c.IsKnownSubsystem();
  f.S = c.IsSpecialSubsystem();
  f.G = c.IsSubsystem3240To324A();
  f.E = c.IsSubsystem3223();
  f.D = c.IsSubsystem409D();
  f.driverAttached = c.IsDriverAttached();
  f.superCap = c.HasSuperCap();
  f.installedMemory = c.InstalledMemory;
  f.totalMemory = c.TotalMemory;
  f.drivesPresent = c.HasDrives();
  f.wwName = c.GetWWName();
  return f;
}

const std::vector<QaciTestRow>& qaciControllerTests() {
  static const std::vector<QaciTestRow> rows = buildRows();
  return rows;
}

std::vector<const QaciTestRow*> plannedQaciTests(const QaciTestFacts& facts, bool catalogRequested) {
  std::vector<const QaciTestRow*> planned;
  const bool mainBlock = catalogRequested || facts.HasMainBlock();
  for (const QaciTestRow& row : qaciControllerTests()) {
    if (row.mainBlock && !mainBlock) continue;
    if (catalogRequested ? !row.inCatalog : !holds(row.when, facts)) continue;
    planned.push_back(&row);
  }
  return planned;
}

Test* createQaciTest(const QaciTestRow& row, QaciDevice* controller, const QaciTestFacts&) {
  const std::string className = row.className;
  if (className == "ReDiscoverController") return new ReDiscoverController(controller);
  if (className == "ScsiInsertTest") return new ScsiInsertTest(controller);
  if (className == "ScsiBusSpeedTest") return new ScsiBusSpeedTest(controller);
  if (className == "BlinkLEDTest") return new BlinkLEDTest(controller);
  if (className == "LEDColorTest") return new LEDColorTest(controller);
  if (className == "ScsiEraseConfigTest") return new ScsiEraseConfigTest(controller);
  if (className == "ScsiRemovalTest") return new ScsiRemovalTest(controller);
  if (className == "QaciCmdDebugger") return new QaciCmdDebugger(controller);
  const std::string caption = row.caption ? getLocalizedString(row.caption) : std::string();
  if (className == "RaidDiagTest")
    return new RaidDiagTest(row.name, controller, static_cast<std::uint8_t>(row.a), row.b, caption);
  if (className == "RaidDiagFirmwareVersionCheck") return new RaidDiagFirmwareVersionCheck(row.name, controller, caption);
  if (className == "RaidDiagNVRAM")
    return new RaidDiagNVRAM(row.name, controller, static_cast<std::uint8_t>(row.a), caption);
  if (className == "ExpressLinkWidthTest") return new ExpressLinkWidthTest(row.name, controller, caption);
  if (className == "DownloadTest") return new DownloadTest(row.name, controller);
  if (className == "NVRAMTest")
    return new NVRAMTest(row.name, getLocalizedString(row.caption), getLocalizedString(row.description), controller,
                         static_cast<std::uint8_t>(row.a));
  if (className == "SESLEDTest")
    return new SESLEDTest(controller, static_cast<std::uint8_t>(row.a), row.b, row.c, row.d, row.name,
                          row.caption ? row.caption : "", row.description ? row.description : "");
  if (className == "SASConnectorLedTest") return new SASConnectorLedTest(controller);
  if (className == "LoadCurrentTest")
    return new LoadCurrentTest(controller, row.name, getLocalizedString(row.caption ? row.caption : ""),
                               getLocalizedString(row.description ? row.description : ""),
                               static_cast<std::uint8_t>(row.a));
  if (className == "SASJBODPSoCTest") return new SASJBODPSoCTest(controller);
  if (className == "SASJBODWWNTest") return new SASJBODWWNTest(controller);
  if (className == "SESNVRAMTest")
    return new SESNVRAMTest(row.name, caption, getLocalizedString(row.description), controller,
                            static_cast<std::uint8_t>(row.a));
  if (className == "wwidRangeCheckTest") return new wwidRangeCheckTest(row.name, controller);
  if (className == "ExpPhySpeedMapTest") return new ExpPhySpeedMapTest(controller);
  if (className == "ControllerPhySpeedMapTest") return new ControllerPhySpeedMapTest(controller);
  if (className == "ExtSasNoKAZBoardTest") return new ExtSasNoKAZBoardTest(controller);
  if (className == "PICInterruptLineTest") return new PICInterruptLineTest(controller);
  if (className == "SASControllerLEDTest") return new SASControllerLEDTest(controller);
  if (className == "SASEccCntTest") return new SASEccCntTest(controller);
  if (className == "VerifyWWIDTest") return new VerifyWWIDTest(controller, controller ? controller->GetWWName() : std::string());
  return nullptr;
}

void QaciDevice::AddTests(XmlObject& deviceXml, bool catalogRequested) {
  const QaciTestFacts facts = QaciTestFacts::Of(*this);
  for (const QaciTestRow* row : plannedQaciTests(facts, catalogRequested))
    if (Test* test = createQaciTest(*row, this, facts)) AddTestWithXml(test, deviceXml);
}
