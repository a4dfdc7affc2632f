/*
 * Turns the negotiated speed and width of a parallel SCSI bus into positions in two ascending
 * tables and fails the run when either lies below the minimum row named in the command. DoRun
 * takes the values from a RAID member's identify reply or from a plain SCSI disk, writes its
 * report lines, then compares the width before the speed. The catalog entry is built from the same
 * tables, so the names it offers are the names DoRun looks up.
 */
#include "tc/storage/tests/access/busspeedtest.h"

#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/arrays/laci_layout.h"
#include "tc/storage/arrays/raiddisk.h"
#include "tc/storage/scsi/scsidisk.h"

// Rates are compared by position, so a new row belongs at its place in ascending order. The row of
// value 0 must stay last, because the lookups stop there.
const BusRate BusSpeedTable[] = {
    {5, "Asynch", "Asynchronous", "Asynchronous (less than 10 MHz)"},
    {10, "Fast", "Fast", "Fast (10 MHz)"},
    {20, "Ultra", "Ultra", "Ultra SCSI or Fast-20 (20 MHz)"},
    {40, "Ultra-2", "Ultra-2", "Ultra-2 SCSI or Fast-40 (40 MHz)"},
    {80, "Ultra-3", "Ultra-3 / Ultra-160", "Ultra-160 or Ultra-3 SCSI (160 MHz)"},
    {160, "Ultra-4", "Ultra-320", "Ultra-320 (320 MHz)"},
    {0, nullptr, nullptr, nullptr},
};

const BusRate BusWidthTable[] = {
    {8, "8-bit", "8-bit (Narrow)", "8-bit (Narrow)"},
    {16, "16-bit", "16-bit (Wide)", "16-bit (Wide)"},
    {0, nullptr, nullptr, nullptr},
};

// Checked from fastest to slowest, since a reply can carry several bits: speed flags 0x09 match
// both speed tests and must give 160, while 0x01 gives 80. With none of these bits set the bus
// counts as asynchronous, code 5.
std::int32_t memberBusSpeed(const std::uint8_t* reply) {
  const std::uint8_t speed = reply[laci::physicalSpeedFlags];
  const std::uint8_t flags = reply[laci::physicalDriveFlags];
  if (speed & laci::speedUltra320) return 160;
  if (speed & laci::speedUltra160) return 80;
  if (flags & laci::driveUltra2Fast40) return 40;
  if (flags & laci::driveUltra20) return 20;
  if (flags & laci::driveFast10) return 10;
  return 5;
}

std::int32_t memberBusWidth(const std::uint8_t* reply) {
  return reply[laci::physicalDriveFlags] & laci::driveWideBus ? 16 : 8;
}

namespace {

std::string tr(const char* key) { return getLocalizedString(key); }

}  // namespace

// The match is exact and against the untranslated name, so "Ultra-320", which is a caption, finds
// nothing. A minimum of -1 switches its check off, as no actual position is less than -1.
int busRatePosition(const BusRate* table, const std::string& name) {
  for (int i = 0; table[i].value != 0; ++i)
    if (name == table[i].name) return i;
  return -1;
}

int busRatePositionOfValue(const BusRate* table, std::int32_t value) {
  for (int i = 0; table[i].value != 0; ++i)
    if (table[i].value == value) return i;
  return -1;
}

XmlObject busRateParameter(const char* element, const char* caption, const char* description, const BusRate* table) {
  XmlObject parameter{std::string(element)};
  parameter.setAttribute("type", "ENUM");
  parameter.setStringAttribute("caption", tr(caption));
  parameter.setStringAttribute("description", tr(description));
  // The item's name stays untranslated because it comes back as MinSpeed or MinWidth and
  // busRatePosition must find it. Caption and description are for display and go through tr().
  for (int i = 0; table[i].value != 0; ++i)
    parameter.addChild(makeTextItem(table[i].name, tr(table[i].caption), tr(table[i].description)));
  return parameter;
}

namespace {

// A bus below its minimum: the actual and the minimum row, each by its description.
[[noreturn]] void throwBelow(const char* problem, const char* actualLabel, const char* expected, const char* minimumLabel,
                             const BusRate* table, int actual, int minimum) {
  // The actual position is -1 for a value outside the table and must not be used as an index. The
  // minimum is at least 0 here, since it is greater than the actual position.
  auto named = [table](int position) { return position >= 0 ? tr(table[position].description) : tr("Unknown"); };
  throw ZunError("Could not transfer SCSI data",
                 tr(problem) + "\n" + tr(actualLabel) + " : " + named(actual) + expected + tr(minimumLabel) + " : " +
                     named(minimum) + "\n\n",
                 "");
}

}  // namespace

BusSpeedTest::BusSpeedTest(const std::string& name, Device* device) : Test(name, device) {
  caption = tr("Bus Speed Test");
  description = tr("Checks that the SCSI bus speed is not lower than maximum for both the controller and the drive.");
  singleThread = true;
}

void BusSpeedTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string BusSpeedTest::ToXml() {
  XmlObject element(Test::ToXml());
  // The default must be the name of a row. Ultra-2 is position 3, so code 40 (position 3) passes
  // and code 20 (position 2) fails.
  element.addChild(busRateParameter("<parameter name='MinSpeed' defaultValue='Ultra-2'/>", "Minimum Bus Speed",
                                   "Minimum SPI speed at which the bus is currently operating (Ultra-2, etc.)",
                                   BusSpeedTable));
  element.addChild(busRateParameter("<parameter name='MinWidth' defaultValue='8-bit'/>", "Minimum Bus Width",
                                   "Minimum width of the SCSI bus, in bits", BusWidthTable));
  return element.toString();
}

bool BusSpeedTest::DoRun(XmlObject& command) {
  std::int32_t speed = 0, width = 0;
  if (auto* member = GetDeviceAs<RaidDisk>()) {
    const std::uint8_t* reply = member->GetPhysicalDriveInfo();
    speed = memberBusSpeed(reply);
    width = memberBusWidth(reply);
  } else {
    auto* disk = GetDeviceAs<ScsiDisk>();
    // The disk is null when the device is of neither kind, so that is tested before the disk is
    // asked for its support.
    if (!disk || !disk->IsBusInfoSupported()) throw ZunError("Backplane or Controller not supported", "", "");
    speed = disk->GetControllerBusSpeed();
    width = disk->GetControllerBusWidth();
  }
  output << tr("Bus Speed Test") << "\n";
  const int minimumSpeed = busRatePosition(BusSpeedTable, command.getAttribute("MinSpeed"));
  if (minimumSpeed >= 0)
    output << tr("Minimum Bus Speed") << " : " << tr(BusSpeedTable[minimumSpeed].description) << "\n";
  const int minimumWidth = busRatePosition(BusWidthTable, command.getAttribute("MinWidth"));
  if (minimumWidth >= 0)
    output << tr("Minimum Bus Width") << " : " << tr(BusWidthTable[minimumWidth].description) << "\n";
  // The sources only give table values; one outside the tables would be below every minimum.
  const int actualSpeed = busRatePositionOfValue(BusSpeedTable, speed);
  if (actualSpeed >= 0) output << tr("Actual Bus Speed") << " : " << tr(BusSpeedTable[actualSpeed].description) << "\n";
  const int actualWidth = busRatePositionOfValue(BusWidthTable, width);
  if (actualWidth >= 0) output << tr("Actual Bus Width") << " : " << tr(BusWidthTable[actualWidth].description) << "\n";
  // The report lines are already written, so a failing run still shows them. When both values are
  // too low, the width error is the one thrown.
  if (actualWidth < minimumWidth)
    throwBelow("SCSI bus is operating below minimum width", "Actual Bus Width", "\n Expected Width ", "Minimum Bus Width",
               BusWidthTable, actualWidth, minimumWidth);
  if (actualSpeed < minimumSpeed)
    throwBelow("SCSI bus is operating below minimum speed", "Actual Bus Speed", "\n Expected Speed ", "Minimum Bus Speed",
               BusSpeedTable, actualSpeed, minimumSpeed);
  return true;
}

ZUN_REGISTER_PERSISTENT(BusSpeedTest);
