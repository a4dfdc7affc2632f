#include "tc/sysman/board/cmosdevice.h"

#include <vector>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/utilities/randomnumber.h"
#include "vm/hardware/cmos.h"
#include "vm/hardware/machine.h"

ZUN_REGISTER_PERSISTENT(CMOSDevice);
ZUN_REGISTER_PERSISTENT(CMOSBatteryTest);
ZUN_REGISTER_PERSISTENT(CMOSRandomPatternTest);

namespace {

constexpr std::uint16_t statusRegisterD = 0x0D;
constexpr std::uint8_t batteryAlive = 0x80;
constexpr std::uint16_t patternFirst = 0x0E, patternLast = 0x7F;

// The contents a run found wait here, beside the random bytes it writes, while its pattern lies over them:
// a host killed before the restore leaves the pattern, and the next run puts the kept contents back
// before it saves any, while the RAM still holds the one or the other in every byte (nothing wrote it
// since: settings made after the kill are not the run's to undo).
std::string keptCmosFile(const std::string& device) { return keptStateFile("boardbench.cmos.", device); }

constexpr std::size_t patternBytes = patternLast - patternFirst + 1;

bool keepCmos(const std::string& file, const CmosImage& found, const CmosImage& random) {
  std::vector<std::uint8_t> bytes;
  for (const CmosImage* image : {&found, &random})
    for (std::uint16_t index = patternFirst; index <= patternLast; ++index) bytes.push_back(image->byteAt(index));
  return keepBytes(file, bytes);
}

// The contents found into `image`, when the file holds them and the RAM (`now`) is still the killed
// run's; a file that is not goes.
bool takeKeptCmos(const std::string& file, const CmosImage& now, CmosImage& image) {
  std::vector<std::uint8_t> bytes;
  if (!takeKeptBytes(file, 2 * patternBytes, bytes)) return false;
  bool changed = false;
  for (std::size_t i = 0; i < patternBytes; ++i) {
    const auto index = static_cast<std::uint16_t>(patternFirst + i);
    image.setByte(index, bytes[i]);
    if (IsCmosByteProtected(index)) continue;
    if (now.byteAt(index) != bytes[i] && now.byteAt(index) != bytes[patternBytes + i]) {
      debugPrint("The CMOS was written since a killed run kept its contents: they are not put back\n");
      platform::removeFile(file);
      return false;
    }
    changed = changed || now.byteAt(index) != bytes[i];
  }
  if (!changed) platform::removeFile(file);
  return changed;
}

}  // namespace

void CMOSDevice::DoID(XmlObject& element, bool) {
  element.setAttribute("caption", getLocalizedString("CMOS Device").c_str());
  element.setAttribute("description", getLocalizedString("CMOS non-volatile memory").c_str());
  AddTestWithXml(new CMOSBatteryTest(this), element);
  AddTestWithXml(new CMOSRandomPatternTest(this), element);
}

CMOSBatteryTest::CMOSBatteryTest(Device* device) : SysManTest("cmosBatteryTest", device) {
  caption = getLocalizedString("CMOS Battery condition Test");
  description = getLocalizedString("This test verifies the condition of the CMOS Battery");
  setFlags();
}

void CMOSBatteryTest::setFlags() {
  complete = singleThread = true;
  fieldTest = interactive = requiresMedia = requiresEquipment = requiresWindow = quick = localOnly = destructive =
      false;
}

namespace {

// A device restored from an earlier machine's state never reaches CMOS RAM the host's machine lacks.
void requireCmos(Device* device) {
  if (!vm::currentMachineSimulates("cmos")) throw ZunError("Device not found", device->GetName(), "");
}

}  // namespace

bool CMOSBatteryTest::DoRun(XmlObject&) {
  requireCmos(GetDevice());
  const std::uint8_t value = ReadCmosByte(statusRegisterD);
  debugPrint("The First Character is %x\n", value);
  if (value & batteryAlive) {
    debugPrint("Battery is Alive!\n");
    return true;
  }
  debugPrint("Battery is Dead! \n");
  throw ZunError("CMOS Battery Test", "", "");
}

CMOSRandomPatternTest::CMOSRandomPatternTest(Device* device) : SysManTest("cmosRandomPatternTest", device) {
  caption = getLocalizedString("Random Data Pattern Test");
  description = getLocalizedString("This test performs a random data pattern write/read/compare test on standard CMOS");
  setFlags();
}

void CMOSRandomPatternTest::setFlags() {
  complete = singleThread = fieldTest = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = localOnly = destructive = false;
}

bool CMOSRandomPatternTest::DoRun(XmlObject&) {
  requireCmos(GetDevice());
  CmosImage saved(patternFirst, patternLast), work(patternFirst, patternLast), check(patternFirst, patternLast),
      verify(patternFirst, patternLast);
  bool result = true;
  const std::string kept = keptCmosFile(GetDevice()->GetName());
  CmosImage now(patternFirst, patternLast), left(patternFirst, patternLast);
  now.Read();
  if (now.valid() && takeKeptCmos(kept, now, left)) {
    debugPrint("Putting back the CMOS contents a killed run left under its pattern\n");
    left.Write();
    // Until they read back they stay kept: this run would otherwise save the pattern in their place.
    CmosImage back(patternFirst, patternLast);
    back.Read();
    if (!back.valid() || !back.Compare(left)) {
      debugPrint("Unable to restore original buffer\n");
      throw ZunError("CMOS RAM rd/wr/cmp test", "", "");
    }
  }
  saved.Read();
  work.Read();
  if (!saved.valid() || !work.valid()) {
    // Mend: contents the driver did not give are never written back over the RAM.
    debugPrint("Unable to read the CMOS contents\n");
    result = false;
  } else if (!saved.Compare(work)) {
    debugPrint("Saved Buffer does not match original\n");
    result = false;
  } else {
    cRandomNumber random(-1);
    work.Randomize([&] { return static_cast<std::uint8_t>(random.NextInRange(255)); });
    if (!keepCmos(kept, saved, work))
      debugPrint("The CMOS contents could not be kept in %s\n", kept.c_str());
    work.Write();
    check.Read();
    if (!check.Compare(work)) {
      debugPrint("Written buffer does not match random buffer\n");
      result = false;
    } else {
      debugPrint("Success\n");
    }
    saved.Write();
    verify.Read();
    if (!verify.Compare(saved)) {
      debugPrint("Unable to restore original buffer\n");
      result = false;
    } else if (!kept.empty()) {
      platform::removeFile(kept);
    }
  }
  if (!result) throw ZunError("CMOS RAM rd/wr/cmp test", "", "");
  return true;
}
