/*
 * Holds the table of a backplane's enclosure tests and turns its rows into test objects.
 * QaciBackPlane::AddTests walks the table in order; addListedTest packs the backplane's
 * controller, index and identity texts into arguments, has createBackPlaneTest pick the class by
 * the row's className, and attaches the result to the device's XML. After a backplane is read back
 * from a stream, indexReadTests finds its tests by name in the same table and gives them the
 * enclosure index again. Row names therefore tie the two paths together and must stay unique.
 */
#include "tc/storage/enclosures/backplanetestlist.h"

#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/enclosures/qacibackplane.h"
#include "tc/storage/tests/enclosures/fantests.h"
#include "tc/storage/tests/enclosures/maptests.h"
#include "tc/storage/tests/enclosures/nvramtests.h"
#include "tc/storage/tests/enclosures/nvramwritetests.h"
#include "tc/storage/tests/enclosures/sesledtests.h"
#include "tc/storage/tests/enclosures/storageboxtests.h"
#include "tc/storage/tests/enclosures/wellnesstests.h"
#include "tc/storage/tests/identity/identitytests.h"

namespace {

// The fields left out keep their defaults: the LED numbers are 0 and setsIndex is true, so an
// NVRAM test is told its enclosure.
BackPlaneTestRow nvram(const char* name, const char* caption, const char* description, std::uint8_t part) {
  return {name, "NVRAMTest", caption, description, part};
}

// One text shared by all the wellness rows. Rows keep bare pointers, so whatever they point to
// must live as long as the program, as string literals do.
const char* const wellnessDescription = "Verifies Status value (S/P/F) is written to the Wellness Log";
BackPlaneTestRow wellness(const char* name, const char* caption, std::uint8_t part) {
  return {name, "SESWellnessLogTrackingTest", caption, wellnessDescription, part};
}

// Only b differs between these rows; a, c and d are fixed here. The initialiser is positional, so
// it depends on the field order of BackPlaneTestRow: part 0, then a to d.
BackPlaneTestRow led(const char* name, const char* className, std::uint8_t b, const char* caption,
                     const char* description, bool setsIndex) {
  BackPlaneTestRow r{name, className, caption, description, 0, 0x0F, b, 0x10, 0x10};
  // Set by each row, because some of these tests are not told the enclosure: with false, withIndex
  // leaves the test's index alone.
  r.setsIndex = setsIndex;
  return r;
}

// For a class that brings its own caption and description: the null texts become empty strings in
// Caption() and Description().
BackPlaneTestRow own(const char* name, const char* className, bool setsIndex = true) {
  BackPlaneTestRow r{name, className, nullptr, nullptr};
  r.setsIndex = setsIndex;
  return r;
}

// The order here is the order in which the tests are listed. Name and class are separate keys and
// can look alike: the row named SESBPLEDTest builds class SESLEDTest, while class SESBPLEDTest
// belongs to the row named SESBPTRIColorLEDTest. A new row also needs a branch in
// createBackPlaneTest, or it is left out of the list.
std::vector<BackPlaneTestRow> buildRows() {
  std::vector<BackPlaneTestRow> rows = {
      nvram("SESBP1NVRAMTest", "SES backplane(1) NVRAM test",
            "Reads backplane(1) NVRAM and performs operation specified by user", 0x01),
      nvram("SESBP2NVRAMTest", "SES backplane(2) NVRAM test",
            "Reads backplane(2) NVRAM and performs operation specified by user", 0x02),
      nvram("SESBP3NVRAMTest", "SES backplane(3) NVRAM test",
            "Reads backplane(3) NVRAM and performs operation specified by user", 0x03),
      nvram("SESBP4NVRAMTest", "SES backplane(4) NVRAM test",
            "Reads backplane(4) NVRAM and performs operation specified by user", 0x04),
      nvram("SESMPNVRAMTest", "SES midplane NVRAM test", "Reads midplane NVRAM and performs operation specified by user",
            0x10),
      nvram("SESIOMFGNVRAMTest", "SES IO MFG NVRAM test", "Reads I/O NVRAM and performs operation specified by user",
            0x20),
      nvram("SESMPSlot1NVRAMTest", "Midplane slot (1) NVRAM",
            "Reads midplane slot (1) NVRAM and performs operation specified by user", 0x11),
      nvram("SESMPSlot2NVRAMTest", "Midplane slot (2) NVRAM",
            "Reads midplane slot (2) NVRAM and performs operation specified by user", 0x12),
      nvram("SESMPStorEnclMgmtSettingNVRAMTest", "Midplane storage enclosure management setting",
            "Reads midplane storage enclosure management setting and performs operation specified by user", 0x13),
      nvram("SESFCM1NVRAMTest", "SES fan control module(1) NVRAM test",
            "Reads fan control module(1) NVRAM and performs operation specified by user", 0x40),
      nvram("SESFCM2NVRAMTest", "SES fan control module(2) NVRAM test",
            "Reads fan control module(2) NVRAM and performs operation specified by user", 0x41),
      nvram("SESSSDNVRAMTest", "SES seven segment display NVRAM test",
            "Reads seven segment display NVRAM and performs operation specified by user", 0x30),
      wellness("SESBP1WellnessTest", "SES backplane(1) Verify Wellness Status test", 0x01),
      wellness("SESBP2WellnessTest", "SES backplane(2) Verify Wellness Status test", 0x02),
      wellness("SESBP3WellnessTest", "SES backplane(3) Verify Wellness Status test", 0x03),
      wellness("SESBP4WellnessTest", "SES backplane(4) Verify Wellness Status test", 0x04),
      wellness("SESMPWellnessTest", "SES midplane Verify Wellness Status test", 0x10),
      wellness("SESIOMFGWellnessTest", "SES IO MFG Verify Wellness Status test", 0x20),
      {"writeNvramResourceTest", "WriteNvramResourceTest", "Write NVRAM resource",
       "This test writes NVRAM resources to midplane NVRAM", 0x10},
      led("SESBPLEDTest", "SESLEDTest", 1, "SES backplane Led test", "Checks backplane LED Activity indicator.", false),
      led("SESFPLEDTest", "SESFrontPanelLEDTest", 2, "SES Front Panel Led test",
          "Checks Front Panel LED Activity indicator.", false),
      led("sesSSDTest", "SESSevenSegDisplayTest", 2, "SES Seven Segment Display Test",
          "Checks seven segment display activity", true),
      led("SESBPTRIColorLEDTest", "SESBPLEDTest", 2, "SES backplane TriColor LED test",
          "Check backplane LED blinks in three different colors", false),
      own("SASDriveMapTest", "DriveMapTest"),
      own("checkfanSpeedTest", "SESCheckFanSpeedTest"),
      own("powerRevisionLevelTest", "SESPowerRevisionLevelTest"),
      own("fanSpeedTest", "SESFanSpeedTest"),
      own("fanLEDTest", "SESFanLEDTest"),
      own("psLEDTest", "SESPSLEDTest"),
      own("healthLEDTest", "SESHealthLEDTest"),
      own("uidLEDTest", "SESUIDLEDTest"),
      own("VerifyWWIDTest", "VerifyWWIDTest", false),
      own("VerifyExpanderWWIDTest", "VerifyExpanderWWIDTest", false),
      own("VerifyWWIDsBetweenBricks", "VerifyWWIDsBetweenBricks", false),
      own("wwidRangeCheck", "wwidRangeCheckTest", false),
      own("VerifyMacAddressTest", "VerifyMacAddressTest", false),
      own("macRangeCheck", "macRangeCheckTest", false),
  };
  return rows;
}

}  // namespace

const std::vector<BackPlaneTestRow>& backPlaneTests() {
  // Built once, on the first call, and kept until the program ends, so callers may hold references
  // to its rows.
  static const std::vector<BackPlaneTestRow> rows = buildRows();
  return rows;
}

// Kept apart from the table because it is offered only under a condition, and ahead of the others.
// Its setsIndex is true by default, so the test gets the enclosure index.
const BackPlaneTestRow& flashPartTest() {
  static const BackPlaneTestRow row = own("flashPart", "FlashPart");
  return row;
}

bool offersFlashPart(bool catalogRequested, bool isExpanderCard) {
  // A readable regular file: a FIFO at the name would hold the identification in its open for ever.
  return !catalogRequested && !isExpanderCard && isReadableFile("./flashpart");
}

// Translated at each call and not when the table is built; a null text gives an empty string.
std::string BackPlaneTestRow::Caption() const { return caption ? getLocalizedString(caption) : std::string(); }
std::string BackPlaneTestRow::Description() const {
  return description ? getLocalizedString(description) : std::string();
}

namespace {

// The tests made with the row's numbers and texts.
template <class T>
Test* coded(const BackPlaneTestRow& row, const BackPlaneTestArgs& args) {
  // A std::string must not be made from a null pointer, so null becomes empty. These classes
  // receive the table's text as it stands, whereas the NVRAM rows pass it through Caption() and
  // Description().
  auto text = [](const char* t) { return std::string(t ? t : ""); };
  return withIndex(new T(args.controller, row.a, row.b, row.c, row.d, row.name, text(row.caption),
                         text(row.description)),
                   row, args);
}

}  // namespace

// One line per class that is built; the rest wait.
Test* createBackPlaneTest(const BackPlaneTestRow& row, const BackPlaneTestArgs& args) {
  // Returns a new object that the caller takes over. The controller is passed on as it is and may
  // be null, as it is when the list's unit tests build the rows.
  const std::string className = row.className;
  QaciDevice* const c = args.controller;
  if (className == "NVRAMTest")
    return withIndex(new NVRAMTest(row.name, row.Caption(), row.Description(), c, row.part), row, args);
  if (className == "SESWellnessLogTrackingTest")
    return withIndex(new SESWellnessLogTrackingTest(row.name, row.Caption(), row.Description(), c, row.part), row, args);
  if (className == "WriteNvramResourceTest")
    return withIndex(new WriteNvramResourceTest(row.name, row.Caption(), row.Description(), c, row.part), row, args);
  // The four classes that take the row's numbers a to d share one constructor shape, which coded()
  // relies on.
  if (className == "SESLEDTest") return coded<SESLEDTest>(row, args);
  if (className == "SESFrontPanelLEDTest") return coded<SESFrontPanelLEDTest>(row, args);
  if (className == "SESSevenSegDisplayTest") return coded<SESSevenSegDisplayTest>(row, args);
  if (className == "SESBPLEDTest") return coded<SESBPLEDTest>(row, args);
  // From here on many classes get nothing but the controller, so the name comes from the class
  // itself. It has to equal the row's name, since indexReadTests matches on it.
  if (className == "SESFanLEDTest") return withIndex(new SESFanLEDTest(c), row, args);
  if (className == "SESPSLEDTest") return withIndex(new SESPSLEDTest(c), row, args);
  if (className == "SESHealthLEDTest") return withIndex(new SESHealthLEDTest(c), row, args);
  if (className == "SESUIDLEDTest") return withIndex(new SESUIDLEDTest(c), row, args);
  if (className == "DriveMapTest") return withIndex(new DriveMapTest(c), row, args);
  if (className == "SESCheckFanSpeedTest") return withIndex(new SESCheckFanSpeedTest(c), row, args);
  if (className == "SESPowerRevisionLevelTest") return withIndex(new SESPowerRevisionLevelTest(c), row, args);
  if (className == "SESFanSpeedTest") return withIndex(new SESFanSpeedTest(c), row, args);
  // The identity tests are built without withIndex, a template that would need a SetEnclosureIndex
  // on the class. They compare against the texts in args, which are empty in the catalog.
  if (className == "VerifyWWIDTest") return new VerifyWWIDTest(c, args.wwid);
  if (className == "VerifyExpanderWWIDTest") return new VerifyExpanderWWIDTest(c, args.wwid);
  if (className == "VerifyWWIDsBetweenBricks") return new VerifyWWIDsBetweenBricks(c);
  if (className == "wwidRangeCheckTest") return new wwidRangeCheckTest(row.name, c, args.wwid);
  if (className == "VerifyMacAddressTest") return new VerifyMacAddressTest(c, args.macAddress);
  if (className == "macRangeCheckTest") return new macRangeCheckTest(row.name, c, args.macAddress);
  // Reached with the row from flashPartTest(), which is not part of the table.
  if (className == "FlashPart") return withIndex(new FlashPart(c), row, args);
  return nullptr;
}

// False when the row's class is not in this build.
bool QaciBackPlane::addListedTest(XmlObject& deviceXml, const BackPlaneTestRow& row, bool catalogRequested) {
  // In the catalog nothing was read: the identity tests get empty texts.
  const BackPlaneTestArgs args{controller, enclosureIndex, catalogRequested ? std::string() : wwid,
                               catalogRequested ? std::string() : macAddress};
  Test* test = createBackPlaneTest(row, args);
  // Nothing has been added to the XML or the device at this point, so a row without a class leaves
  // no trace.
  if (!test) return false;
  AddTestWithXml(test, deviceXml);
  return true;
}

// Some of these tests stream no enclosure index of their own: read back from the state they would
// address the first enclosure, whichever enclosure made them (the part programming: none at all).
void QaciBackPlane::indexReadTests() {
  for (Test* test : GetTests()) {
    // The part programming streams only its controller: read back at -1 it would write no enclosure.
    if (auto* flash = dynamic_cast<FlashPart*>(test)) {
      // The index is unsigned 16-bit here and signed in the test: 3 stays 3, while 0xFFFF would
      // become -1.
      flash->SetEnclosureIndex(static_cast<std::int16_t>(enclosureIndex));
      continue;
    }
    // Tests that are not enclosure tests have no index to restore and stay as they were read.
    auto* enclosureTest = dynamic_cast<SesEnclosureTest*>(test);
    if (!enclosureTest) continue;
    // Names are unique, so at most one row matches. Rows with setsIndex false are passed over,
    // which gives a test read back the same treatment as one newly built.
    for (const BackPlaneTestRow& row : backPlaneTests())
      if (row.setsIndex && test->GetName() == row.name) enclosureTest->SetEnclosureIndex(enclosureIndex);
  }
}

void QaciBackPlane::AddTests(XmlObject& deviceXml, bool catalogRequested) {
  // The result is ignored on purpose of the loop: a row that cannot be built does not stop the
  // rows after it.
  for (const BackPlaneTestRow& row : backPlaneTests()) addListedTest(deviceXml, row, catalogRequested);
}
