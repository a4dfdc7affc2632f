#include "tc/storage/tests/enclosures/slottests.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/arrays/scsi_backplane_layout.h"
#include "platform/os/clock.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/utilities/randomnumber.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/arrays/raidarray.h"
#include "tc/storage/tests/access/busspeedtest.h"
#include "tc/storage/tests/access/diskinuse.h"
#include "tc/storage/tests/enclosures/sesledtests.h"
#include "vm/hardware/sysconf.h"
#include "vm/smbios/smbiosxml.h"

namespace {

std::string tr(const char* key) { return getLocalizedString(key); }

constexpr const char* inputFileCaption = "Unable to locate and load the Input File.";

[[noreturn]] void fail(const std::string& caption, const std::string& text = "") { throw ZunError(caption, text, ""); }

// Decimal text from its start; no number gives 0.
std::int64_t decimalOf(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }

XmlObject intParameter(const char* element, const char* caption, const char* description) {
  XmlObject parameter{std::string(element)};
  parameter.setAttribute("type", "int");
  parameter.setStringAttribute("caption", tr(caption));
  parameter.setStringAttribute("description", tr(description));
  return parameter;
}

std::string withParameters(Test& test, const std::vector<XmlObject>& parameters) {
  XmlObject element(test.Test::ToXml());
  for (const XmlObject& p : parameters) element.addChild(p);
  return element.toString();
}

void markSlotTest(bool& interactive, bool& singleThread) { interactive = singleThread = true; }

}  // namespace

// ---- what the six share ----

QaciSlotTest::QaciSlotTest(const std::string& name, QaciDevice* controller)
    : Test(name, controller), m_Controller(controller) {
  markSlotTest(interactive, singleThread);
}

void QaciSlotTest::streamController(ptstream& stream, bool storing) {
  if (storing)
    stream.output().writeBackReference(m_Controller);
  else
    stream.input().readBackReference(m_Controller);
}

void QaciSlotTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  streamController(stream, storing);
}

void QaciSlotTest::Pause(std::uint32_t milliseconds) { platform::sleepMs(milliseconds); }

QaciDevice& QaciSlotTest::controller() const {
  if (!m_Controller) fail("Backplane or Controller not supported");
  return *m_Controller;
}

QaciSlotTest::Enclosure QaciSlotTest::findEnclosure() {
  Enclosure e;
  if (!controller().FindBackplaneProcessor(&e.count, &e.processor)) fail("No backplane processor behind the controller");
  return e;
}

int QaciSlotTest::slotOf(int index) const { return m_Controller ? m_Controller->GetLunTarget(index) : -1; }

bool QaciSlotTest::occupied(const Enclosure& enclosure, int index) {
  const int slot = slotOf(index);
  // A slot past the page codes has no page.
  if (slot < 0 || slot > 0xFF) return false;
  std::uint8_t page[slotBufferSize] = {};
  if (controller().ReadBackplanePage(enclosure.processor, static_cast<std::uint8_t>(slot), page, sizeof page) != 0)
    return false;
  const std::uint8_t status = page[scsibackplane::slotStatus];
  return !(status & scsibackplane::slotUnusable) && (status & scsibackplane::slotDrivePresent);
}

int QaciSlotTest::freshLunCount() {
  QaciDevice& c = controller();
  std::uint32_t count = 0;
  c.ReportPhysicalLuns(c.PhysicalLuns(), count);
  c.SetLunCounts(count, c.GetLogicalLunCount());
  return static_cast<int>(count);
}

bool QaciSlotTest::heldBySystem(int index) {
  QaciDevice& c = controller();
  const std::uint8_t* entry = c.PhysicalLuns() + 8 + 8 * index;
  const unsigned bit = c.GetDriveBit(static_cast<std::uint8_t>(QaciAddressBus(entry)),
                                     static_cast<std::uint8_t>(QaciAddressTarget(entry)));
  for (RaidArray* array : c.GetArrays()) {
    if (!array->HasDriveBit(bit)) continue;
    for (Device* volume : array->GetLogicalVolumes())
      if (storageDeviceInUse(volume)) return true;
  }
  return false;
}

// ---- the running light ----

BlinkLEDTest::BlinkLEDTest(QaciDevice* controller) : StorageClass("BlinkLEDTest", controller) {
  caption = tr("Blink LED test");
  description = tr("Verify that a drive's LED is functional");
}

void BlinkLEDTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeInt32(BlinkInterval);
    stream.output().writeInt32(MaximumBlinks);
  } else {
    BlinkInterval = stream.input().readInt32();
    MaximumBlinks = stream.input().readInt32();
  }
  streamController(stream, storing);
}

std::string BlinkLEDTest::ToXml() {
  return withParameters(*this, {intParameter("<parameter name='BlinkInterval' defaultValue='1'/>", "Blink Interval",
                                             "The amount of time between each blink in seconds"),
                                intParameter("<parameter name='MaximumBlinks' defaultValue='7'/>", "Maximum Blinks",
                                             "The maximum number of blinks allowed")});
}

bool BlinkLEDTest::DoRun(XmlObject& command) {
  QaciDevice& c = controller();
  // Absent values are the catalog's: a run without them still blinks.
  const std::string interval = command.getAttribute("BlinkInterval", "");
  const std::string blinks = command.getAttribute("MaximumBlinks", "");
  BlinkInterval = static_cast<std::int32_t>(
      std::clamp<std::int64_t>(interval.empty() ? 1 : decimalOf(interval), 0, longestIntervalSeconds));
  MaximumBlinks = static_cast<std::int32_t>(std::clamp<std::int64_t>(blinks.empty() ? 7 : decimalOf(blinks), 0, 0x7FFFFFFF));
  const Enclosure e = findEnclosure();
  bool result = false;
  // Slots whose set-back the processor refused stay noted beside the one blinking.
  std::vector<std::uint8_t> noted;
  for (int i = 0; i < e.count; ++i) {
    if (!occupied(e, i)) continue;
    const std::uint8_t slot = static_cast<std::uint8_t>(slotOf(i));
    PromptButtons(
        formatLocalized("LED on Slot %d will blink in a few moments. Please notice the direction in which LEDs blink",
                        int{slot}),
        tr("OK"));
    cRandomNumber random(-1);
    const bool leftToRight = random.NextInRange(1) == 1;
    // Noted while it blinks, as the colour test notes its lit slots: a host killed or given up mid-cycle
    // (a cancel's blink cycles of many slots outlast the host's grace) leaves it to the next identification.
    noted.push_back(slot);
    SesEnclosureTest::NoteLitSlots(c, noted);
    bool changed = false;
    for (std::int32_t cycle = 0; cycle < MaximumBlinks; ++cycle) {
      for (int k = 0; k < 3; ++k) {
        std::uint8_t states[3] = {};
        states[leftToRight ? k : 2 - k] = scsibackplane::ledOn;
        if (c.SetSlotLedStates(e.processor, slot, states) == 0) changed = true;
        Pause(stepMs);
      }
      if (IsCanceled()) {
        result = true;
        break;
      }
      if (cycle + 1 < MaximumBlinks) Pause(static_cast<std::uint32_t>(BlinkInterval) * 1000);
    }
    // One the processor refused to set back stays noted, unless it refused every blink too.
    if (SesEnclosureTest::SetSlotBack(c, e.processor, slot) || !changed) noted.pop_back();
    SesEnclosureTest::NoteLitSlots(c, noted);
    if (IsCanceled()) {
      result = true;
      continue;
    }
    const int answer =
        PromptButtons(tr("Did the LEDs blink from Left or Right(L), Right to Left(R) or failed to blink(F)?"),
                      tr("(L)eft"), tr("(R)ight"), tr("(F)ailed"));
    // A question the cancel closed holds no answer to judge: the slot is passed as one canceled before it.
    if (IsCanceled()) {
      result = true;
      continue;
    }
    if (answer == 2) fail("Blink LED test failed");
    if (answer != (leftToRight ? 0 : 1))
      fail("Blink LED test failed",
           formatString("Slot %d: the LEDs ran %s, the answer was the other direction", int{slot},
                        leftToRight ? "from left to right" : "from right to left"));
    result = true;
  }
  return result;
}

// ---- every LED lit ----

LEDColorTest::LEDColorTest(QaciDevice* controller) : StorageClass("ColorLEDTest", controller) {
  caption = tr("Color LED Test");
  description = tr("Verify that the LED colors in a drive, from left to right, are Green, Green, and Amber.");
}

bool LEDColorTest::DoRun(XmlObject&) {
  QaciDevice& c = controller();
  const Enclosure e = findEnclosure();
  // The slots lit wait noted until set back, as the enclosure's LED tests note theirs; an answered "No"
  // leaves them lit, as the test always has.
  std::vector<std::uint8_t> lit;
  for (int i = 0; i < e.count; ++i) {
    if (!occupied(e, i)) continue;
    lit.push_back(static_cast<std::uint8_t>(slotOf(i)));
    SesEnclosureTest::NoteLitSlots(c, lit);
    // One the processor refused to light is as it was.
    if (c.SetSlotLeds(e.processor, lit.back(), scsibackplane::ledOn) != 0) {
      lit.pop_back();
      SesEnclosureTest::NoteLitSlots(c, lit);
    }
    if (IsCanceled()) break;
  }
  if (!IsCanceled()) {
    const int answer = PromptButtons(tr("Please verify that the LED colors in all drives, from left to right, are Green, "
                                        "Green, and Amber. Are all LEDs colors in all drives correct?"),
                                     tr("Yes"), tr("No"));
    if (answer == 1) {
      SesEnclosureTest::DropLitSlots(c);
      fail("Color LED Test failed.  Please note the non compliant Drive and replace.");
    }
  }
  // A slot whose set-back the processor refuses stays noted for the controller's next identification.
  std::vector<std::uint8_t> refused;
  for (int i = 0; i < e.count; ++i) {
    if (!occupied(e, i)) continue;
    const std::uint8_t slot = static_cast<std::uint8_t>(slotOf(i));
    if (!SesEnclosureTest::SetSlotBack(c, e.processor, slot) && std::find(lit.begin(), lit.end(), slot) != lit.end())
      refused.push_back(slot);
  }
  SesEnclosureTest::NoteLitSlots(c, refused);
  return true;
}

// ---- hot plug ----

int HotPlugTest::DetectPresentDrives(SlotList& list, std::uint8_t mark) {
  list.assign(maxScanned, SlotEntry{noSlot, mark});
  int stored = 0;
  try {
    const Enclosure e = findEnclosure();
    for (int j = 0; j < e.count && j < static_cast<int>(maxScanned); ++j)
      if (occupied(e, j)) list[static_cast<std::size_t>(stored++)] = SlotEntry{slotOf(j), mark};
  } catch (const ZunError&) {
    // What was found so far.
  }
  return stored;
}

std::string HotPlugTest::SystemKey() { return formatString("%04X", unsigned{dvmGetMachineId()}); }

std::string HotPlugTest::DoNotRemovePath() { return joinPath(getWriteDirectory(), doNotRemoveName); }

std::string HotPlugTest::InputFilePath(const std::string& name) {
  if (name.empty() || name.size() >= 80 || name.find_first_of("/\\:") != std::string::npos || name == "." ||
      name == "..")
    fail(inputFileCaption, formatString("\"%s\" is no file name of the agent's directory", name.c_str()));
  return joinPath(getExecutableDirectory(), name);
}

std::string HotPlugTest::inputFileName(XmlObject& command, const char* defaultName) const {
  const std::string name = command.getAttribute("InputFileLocation", "");
  return name.empty() ? defaultName : name;
}

void HotPlugTest::canceledByOperator() { fail("Test canceled by the operator"); }


namespace {

XmlObject inputFileParameter(const char* defaultName) {
  XmlObject parameter{std::string("<parameter name='InputFileLocation' />")};
  parameter.setAttribute("type", "dword");
  parameter.setStringAttribute("caption", tr("Input test file location and name"));
  parameter.setStringAttribute("description", tr("The location and name of the Input test file"));
  parameter.setAttribute("defaultValue", defaultName);
  return parameter;
}

// The SCSI children of the first backPlane's first Slots, at most 32.
std::vector<std::int32_t> listedSlots(const XmlObject& system) {
  std::vector<std::int32_t> slots;
  const std::vector<const XmlObject*> planes = system.findChildren("backPlane");
  if (planes.empty()) return slots;
  const std::vector<const XmlObject*> lists = planes.front()->findChildren("Slots");
  if (lists.empty()) return slots;
  for (const XmlObject* scsi : lists.front()->findChildren("SCSI")) {
    if (slots.size() == QaciSlotTest::maxScanned) break;
    slots.push_back(static_cast<std::int32_t>(decimalOf(scsi->getAttribute("id", ""))));
  }
  return slots;
}

bool listsSlot(const SlotList& list, int count, std::int32_t slot) {
  for (int j = 0; j < count && list[static_cast<std::size_t>(j)].slot != HotPlugTest::noSlot; ++j)
    if (list[static_cast<std::size_t>(j)].slot == slot) return true;
  return false;
}

}  // namespace

ScsiInsertTest::ScsiInsertTest(QaciDevice* controller) : StorageClass("ScsiInsertTest", controller) {
  caption = tr("Insert SCSI Drive Test");
  description = tr("It verifies that all drive slots are operational and it can detect the present of a hot-pluggable "
                   "SCSI drive.");
}

std::string ScsiInsertTest::ToXml() { return withParameters(*this, {inputFileParameter("scsiinsert.xml")}); }

bool ScsiInsertTest::GetSystemProductName(std::string& name) {
  const XmlObject smbios = GetSmbiosXml();
  const XmlObject* structure = smbios.selectNode("structure", "@type='1'");
  if (!structure) return false;
  const XmlObject* property = structure->selectNode("property", "@name='productName'");
  if (!property || !property->findAttribute("value")) return false;
  name = property->getAttribute("value", "");
  return true;
}

void ScsiInsertTest::WriteDoNotRemoveFile(const SlotList& present) {
  XmlObject document{std::string("<DO_NOT_REMOVE_SCSI_DRIVE/>")};
  XmlObject system{std::string("<system/>")};
  system.setStringAttribute("key", SystemKey());
  XmlObject slots{std::string("<Slots/>")};
  for (const SlotEntry& entry : present) {
    if (entry.slot == noSlot) break;
    XmlObject scsi{std::string("<SCSI/>")};
    scsi.setIntAttribute("id", entry.slot, 10);
    slots.addChild(scsi);
  }
  XmlObject plane{std::string("<backPlane/>")};
  plane.addChild(slots);
  system.addChild(plane);
  document.addChild(system);
  document.saveToFile(DoNotRemovePath());
}

bool ScsiInsertTest::DoRun(XmlObject& command) {
  const std::string path = InputFilePath(inputFileName(command, "scsiinsert.xml"));
  // Without a controller or processor nothing could be found: the file of protected drives stays as it was.
  findEnclosure();
  SlotList present, expected(maxScanned, SlotEntry{});
  std::string product;
  GetSystemProductName(product);
  DetectPresentDrives(present, 1);
  WriteDoNotRemoveFile(present);
  XmlObject input;
  if (!loadNamedList(path, input, inputFileCaption)) fail(inputFileCaption);
  for (const XmlObject* system : input.findChildren("system")) {
    if (system->getAttribute("key", "") != product) continue;
    if (system->findChildren("backPlane").empty()) return true;
    const std::vector<std::int32_t> slots = listedSlots(*system);
    for (std::size_t k = 0; k < slots.size(); ++k) expected[k] = SlotEntry{slots[k], 0};
    return WaitForInsertedDrives(present, expected);
  }
  return true;
}

bool ScsiInsertTest::WaitForInsertedDrives(SlotList& present, const SlotList& expected) {
  int dots = 0;
  for (;;) {
    const int n = DetectPresentDrives(present, 0);
    bool missing = false;
    for (const SlotEntry& wanted : expected) {
      if (IsCanceled() || wanted.slot == noSlot) break;
      if (listsSlot(present, n, wanted.slot)) continue;
      missing = true;
      const std::string text =
          formatLocalized(
              "Drive in Slot %d is missing.  Please insert a test drive in the slot and press the OK button "
              "to continue or CANCEL to cancel test.",
              wanted.slot) +
          std::string(static_cast<std::size_t>(dots), '.');
      if (PromptButtons(text, tr("OK"), tr("Cancel")) == 1) canceledByOperator();
      // The drives found and the processor: a new count means a drive came or went.
      int c = n + 1;
      for (int poll = 0; poll < polls && c == n + 1; ++poll) {
        c = freshLunCount();
        Pause(pollMs);
      }
      dots = c == n + 1 ? dots + 1 : 0;
      break;
    }
    if (!missing || IsCanceled()) return true;
  }
}

ScsiRemovalTest::ScsiRemovalTest(QaciDevice* controller) : StorageClass("ScsiRemovalTest", controller) {
  caption = tr("Removal SCSI Drive Test");
  description = tr("It verifies that all drive slots are operational and it can detect the removal of a hot-pluggable "
                   "SCSI drive.");
}

std::string ScsiRemovalTest::ToXml() { return withParameters(*this, {inputFileParameter("scsiremoval.xml")}); }

void ScsiRemovalTest::ReadDoNotRemoveFile(SlotList& present, int presentCount, SlotList& protectedSlots) {
  protectedSlots.assign(maxScanned, SlotEntry{});
  XmlObject file;
  // A damaged file fails the test: read as none, it would protect no drive.
  if (!loadNamedList(DoNotRemovePath(), file, "Improper XML file")) return;
  const std::uint16_t id = dvmGetMachineId();
  for (const XmlObject* system : file.findChildren("system")) {
    if (parseHexString(system->getAttribute("key", "")) != id) continue;
    const std::vector<std::int32_t> slots = listedSlots(*system);
    for (std::size_t j = 0; j < slots.size(); ++j) {
      protectedSlots[j] = SlotEntry{slots[j], 0};
      for (int p = 0; p < presentCount; ++p)
        if (present[static_cast<std::size_t>(p)].slot == slots[j]) {
          present[static_cast<std::size_t>(p)].mark = 1;
          break;
        }
    }
    return;
  }
}

bool ScsiRemovalTest::DoRun(XmlObject& command) {
  const std::string path = InputFilePath(inputFileName(command, "scsiremoval.xml"));
  findEnclosure();
  SlotList present, protectedSlots;
  const std::uint16_t id = dvmGetMachineId();
  const int n = DetectPresentDrives(present, 0);
  ReadDoNotRemoveFile(present, n, protectedSlots);
  XmlObject input;
  if (!loadNamedList(path, input, inputFileCaption)) fail(inputFileCaption);
  for (const XmlObject* system : input.findChildren("system")) {
    if (parseHexString(system->getAttribute("key", "")) != id) continue;
    if (system->findChildren("backPlane").empty()) return true;
    return WaitForRemovedDrives(present, protectedSlots);
  }
  return true;
}

bool ScsiRemovalTest::WaitForRemovedDrives(SlotList& present, const SlotList& protectedSlots) {
  int dots = 0;
  for (;;) {
    const int n = DetectPresentDrives(present, 0);
    for (const SlotEntry& kept : protectedSlots) {
      if (kept.slot == noSlot) break;
      for (int j = 0; j < n; ++j)
        if (present[static_cast<std::size_t>(j)].slot == kept.slot) {
          present[static_cast<std::size_t>(j)].mark = 1;
          break;
        }
    }
    bool pending = false;
    for (int j = 0; j < n; ++j) {
      const SlotEntry& drive = present[static_cast<std::size_t>(j)];
      if (IsCanceled() || drive.slot == noSlot) break;
      if (drive.mark == 1) continue;
      pending = true;
      const std::string text =
          formatLocalized(
              "Drive in Slot %d was not removed.  Please remove the test drive in the slot and press the OK "
              "button to continue or CANCEL to cancel test.",
              drive.slot) +
          std::string(static_cast<std::size_t>(dots), '.');
      if (PromptButtons(text, tr("OK"), tr("Cancel")) == 1) canceledByOperator();
      SlotList scratch;
      int c = n;
      for (int poll = 0; poll < polls && c == n; ++poll) {
        c = DetectPresentDrives(scratch, 0);
        Pause(pollMs);
      }
      dots = c == n ? dots + 1 : 0;
      break;
    }
    if (!pending || IsCanceled()) return true;
  }
}

// ---- the negotiated bus ----

ScsiBusSpeedTest::ScsiBusSpeedTest(QaciDevice* controller) : StorageClass("ScsiBusSpeedTest", controller) {
  caption = tr("SCSI Drive Bus Speed Test");
  description = tr("It verifies that all drive slots are operational and they support a valid Bus Width and Speed.");
}

std::string ScsiBusSpeedTest::ToXml() {
  return withParameters(
      *this, {busRateParameter("<parameter name='MinSpeed' type='ENUM' defaultValue='Ultra-2'/>", "Minimum Bus Speed",
                               "Minimum SPI speed at which the bus is currently operating (Ultra-2, etc.)", BusSpeedTable),
              busRateParameter("<parameter name='MinWidth' type='ENUM' defaultValue='8-bit'/>", "Minimum Bus Width",
                               "Minimum width of the SCSI bus, in bits", BusWidthTable)});
}

namespace {

// The piece cut to 256 characters and to the room left below 1,024.
void appendPiece(std::string& text, const std::string& piece) {
  if (text.size() + 1 >= ScsiBusSpeedTest::textRoom) return;
  text += piece.substr(0, std::min(ScsiBusSpeedTest::pieceRoom, ScsiBusSpeedTest::textRoom - 1 - text.size()));
}

// A minimum by its row's name; a name that names no row is refused, naming it (it would disable the check).
int minimumPosition(XmlObject& command, const char* attribute, const BusRate* table) {
  const std::string name = command.getAttribute(attribute, "");
  if (name.empty()) return -1;
  const int position = busRatePosition(table, name);
  if (position < 0) fail("Unknown bus minimum", formatString("%s \"%s\" names no row of the bus table", attribute, name.c_str()));
  return position;
}

}  // namespace

bool ScsiBusSpeedTest::CheckDriveBus(std::int32_t slot, const std::uint8_t* reply, int minimumSpeed, int minimumWidth,
                                     std::string& captionText, std::string& detailText) {
  const int speed = busRatePositionOfValue(BusSpeedTable, memberBusSpeed(reply));
  const int width = busRatePositionOfValue(BusWidthTable, memberBusWidth(reply));
  std::string shortText, longText;
  if (width < minimumWidth) {
    shortText = "SCSI bus is operating below minimum width";
    longText = formatString("Drive in bay %d -- %s%s: %s.\nExpected Width %s: %s.", slot, shortText.c_str(),
                            "Actual Bus Width", BusWidthTable[width].description, "Minimum Bus Width",
                            BusWidthTable[minimumWidth].description);
  }
  if (speed < minimumSpeed) {
    shortText = "SCSI bus is operating below minimum speed";
    longText = formatString("Drive in bay %d -- %s%s: %s.\nExpected Speed %s: %s\n", slot, shortText.c_str(),
                            "Actual Bus Speed", BusSpeedTable[speed].description, "Minimum Bus Speed",
                            BusSpeedTable[minimumSpeed].description);
  }
  if (shortText.empty()) return true;
  appendPiece(captionText, shortText);
  appendPiece(detailText, longText);
  return false;
}

bool ScsiBusSpeedTest::DoRun(XmlObject& command) {
  QaciDevice& c = controller();
  const int minimumSpeed = minimumPosition(command, "MinSpeed", BusSpeedTable);
  const int minimumWidth = minimumPosition(command, "MinWidth", BusWidthTable);
  const int n = freshLunCount();
  bool failed = false;
  std::string captionText, detailText;
  for (int i = 0; i < n; ++i) {
    std::uint32_t slot = 0xFFFFFFFF;
    std::uint8_t reply[2048] = {};
    if (!c.IdentifyDiskAt(i, &slot, reply)) continue;
    if (!CheckDriveBus(static_cast<std::int32_t>(slot), reply, minimumSpeed, minimumWidth, captionText, detailText))
      failed = true;
  }
  if (failed) throw ZunError(captionText, detailText, "");
  return true;
}

// ---- the array configuration erased ----

ScsiEraseConfigTest::ScsiEraseConfigTest(QaciDevice* controller) : StorageClass("ScsiEraseConfigTest", controller) {
  caption = tr("Erase Array Configuration");
  description = tr("It deletes the array configuration in all Drives present in the system.  This is a destructive test "
                   "hence all data in Drives will be lost.");
  destructive = true;
}

std::string ScsiEraseConfigTest::ToXml() {
  return withParameters(*this, {intParameter("<parameter name='StartingSector' defaultValue='0'/>", "Starting Sector",
                                             "Sector number where the transfer will start from."),
                                intParameter("<parameter name='TransferLength' defaultValue='1024'/>", "Transfer Length",
                                             "Total number of sectors to erase")});
}

bool ScsiEraseConfigTest::DoRun(XmlObject& command) {
  QaciDevice& c = controller();
  const std::string first = command.getAttribute("StartingSector", "");
  const std::string length = command.getAttribute("TransferLength", "");
  const std::int64_t start = first.empty() ? 0 : decimalOf(first);
  const std::int64_t count = length.empty() ? 0 : decimalOf(length);
  // The range in 64 bits: the write command addresses no block past 32 bits.
  constexpr std::int64_t reach = std::int64_t{1} << 32;
  if (start < 0 || count < 0 || start >= reach || count > reach - start)
    fail("Invalid sector range", formatString("Sectors %lld to %lld: the erase reaches sectors 0 to %lld only",
                                              static_cast<long long>(start), static_cast<long long>(start + count - 1),
                                              static_cast<long long>(reach - 1)));
  const int n = freshLunCount();
  std::string failedBays;
  for (int i = 0; i < n; ++i) {
    std::uint32_t bay = 0;
    std::uint8_t reply[2048] = {};
    if (!c.IdentifyDiskAt(i, &bay, reply)) continue;
    if (heldBySystem(i)) {
      output << formatLocalized("Drive in slot %u holds a volume the system uses: left untouched", bay) << "\n";
      continue;
    }
    if (!c.EraseDiskBlocks(i, static_cast<std::uint32_t>(start), static_cast<std::uint32_t>(count)))
      failedBays += formatString("%s%u", failedBays.empty() ? "" : ", ", bay);
  }
  if (!failedBays.empty())
    fail("Failed to erase the array configuration", formatString("A write failed on the drives in slots %s", failedBays.c_str()));
  return true;
}

ZUN_REGISTER_PERSISTENT(BlinkLEDTest);
ZUN_REGISTER_PERSISTENT(LEDColorTest);
ZUN_REGISTER_PERSISTENT(ScsiInsertTest);
ZUN_REGISTER_PERSISTENT(ScsiRemovalTest);
ZUN_REGISTER_PERSISTENT(ScsiBusSpeedTest);
ZUN_REGISTER_PERSISTENT(ScsiEraseConfigTest);
