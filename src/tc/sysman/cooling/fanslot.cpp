/*
 * Identifies fan slots and tests them, taking the server's own slots from the health driver and
 * the management controller's fans from a stored reading. A FanSlotDevice keeps a slot index and
 * looks the slot up again for each question, so a slot the driver no longer hands back reads as
 * absent. Identification builds the properties and attaches the tests, which return to the same
 * device for its flags. Those tests pass by returning true and fail by throwing ZunError.
 */
#include "tc/sysman/cooling/fanslot.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/sysconf.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/health/healthstructures.h"
#include "vm/mp/tamselinterface.h"

ZUN_REGISTER_PERSISTENT(FanSlotDevice);
ZUN_REGISTER_PERSISTENT(IpmiFanSlotDevice);
ZUN_REGISTER_PERSISTENT(FanStatusTest);
ZUN_REGISTER_PERSISTENT(FanDetectTest);

namespace {

// Null covers both a missing facade and a negative index, so callers need one check. The sign is
// tested before the cast, as the default index -1 would become 4294967295.
FanSlot* slotAt(int32_t index) {
  HealthDriverFacade* facade = GetHealthDriverFacade();
  return facade && index >= 0 ? facade->getFanSlot(static_cast<unsigned>(index)) : nullptr;
}

// A test on another kind of device ends here with an error, so callers can use the reference
// unchecked.
FanSlotDevice& fanSlotOf(Test& test) {
  auto* device = test.GetDeviceAs<FanSlotDevice>();
  if (!device) throw ZunError("Fan missing", "", "");
  return *device;
}

std::string yesNo(bool value) { return getLocalizedString(value ? "Yes" : "No"); }

void addTranslated(XmlObject& element, const char* name, const std::string& value) {
  addProperty(element, getLocalizedString(name), getLocalizedString(name), getLocalizedString(value));
}

}  // namespace

std::string fanZoneName(int zone) {
  static const char* const names[] = {"System",           "System Board", "I/O board",         "CPU",
                                      "Memory",           "Storage",      "Removable Media Bay", "Power Supply Bay",
                                      "Ambient",          "Chassis",      "Bridge Board",      "Management Board",
                                      "Backplane",        "Network Slot", "Blade Slot",        "Virtual Slot"};
  // Both ends are checked: -1 gives "Unknown" just as 16 does. The 16 must change along with the
  // table's length.
  return zone >= 0 && zone < 16 ? names[zone] : "Unknown";
}

void FanSlotDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  if (storing) stream.output().writeInt32(slotIndex);
  else slotIndex = stream.input().readInt32();
}

int FanSlotDevice::IsRedundant() {
  FanSlot* slot = slotAt(slotIndex);
  return slot && slot->isRedundant() ? 1 : 0;
}
int FanSlotDevice::IsFailed() {
  FanSlot* slot = slotAt(slotIndex);
  return slot && slot->isFailed() ? 1 : 0;
}
int FanSlotDevice::IsPresent() {
  FanSlot* slot = slotAt(slotIndex);
  return slot && slot->isPresent() ? 1 : 0;
}

// Needs an APPARATUS entry with enabled set to 1 in the device's XML; its byteOffset says which
// byte holds the slots' bits. An empty result makes DoID leave the property out.
std::string FanSlotDevice::performanceMode() {
  try {
    const std::string text = GetUnprobedDeviceXmlString();
    if (text.empty()) return "";
    XmlObject entry;
    entry.parseXml(text);
    const XmlObject* mode = entry.selectNode("APPARATUS", "@name='FanPerformanceModeVerification'");
    if (!mode || mode->getAttribute("enabled", "") != "1") return "";
    const std::int32_t offset = parselong(mode->getAttribute("byteOffset", ""), 0);
    TamselInterface channel;
    const std::uint8_t bits = channel.ReadIoBitsByte(static_cast<std::uint32_t>(offset));
    // The byte has eight bits: slots from 8 on always read high speed.
    const int bit = slotIndex & 31;
    // With a byte of 0x05, slot 2 has its bit set and reads low speed, while slot 1 has it clear
    // and reads high speed.
    return getLocalizedString(bit < 8 && (bits >> bit) & 1 ? "Low Speed" : "High Speed");
  } catch (const ZunError& error) {
    // A ZunError costs just this one property: it is logged and identification goes on.
    const std::string text = error.text.empty() ? error.caption : error.caption + ": " + error.text;
    debugPrint("FanSlotDevice::DoID line %d, %s\n", __LINE__, text.c_str());
    return "";
  }
}

void FanSlotDevice::DoID(XmlObject& element, bool catalogOnly) {
  std::string caption = getLocalizedString("Fan Slot");
  bool present = false;
  if (!catalogOnly) {
    if (FanSlot* slot = slotAt(slotIndex)) {
      Enumeration<PropertyData*> properties;
      for (slot->GetProperties(properties); properties.HasMoreElements();) {
        PropertyData* property = properties.NextElement();
        const std::string name = property->GetPropertyMetaData()->GetName();
        std::string value = property->GetData() ? property->GetData()->GetText() : "";
        // The comparisons use the driver's untranslated names. A speed of 45 becomes "45 % of
        // max", and an ID of 3 makes the caption "Fan Slot 3".
        if (name == "Fan Speed") value += " " + getLocalizedString("% of max");
        addProperty(element, name, getLocalizedString(name), getLocalizedString(value));
        if (name == "ID") caption += " " + value;
      }
    }
    FanSlot* slot = slotAt(slotIndex);
    const int zone = slot ? slot->getZoneNumber() : 0;
    present = IsPresent() != 0;
    const bool redundant = IsRedundant() != 0, failed = IsFailed() != 0;
    const std::string mode = performanceMode();
    if (dvmIsFactory()) addTranslated(element, "Present", yesNo(present));
    addTranslated(element, "Is Redundant", yesNo(redundant));
    addTranslated(element, "Zone", fanZoneName(zone));
    addTranslated(element, "Physically Failed", yesNo(failed));
    if (!mode.empty()) addTranslated(element, "Fan Performance Mode", mode);
  }
  element.setStringAttribute("caption", caption);
  element.setStringAttribute("description", getLocalizedString("Fan Slot"));
  // Outside the catalog the status test is attached only when there is a fan to judge. The detect
  // test is attached regardless, since an absent fan is the case it looks for.
  if (catalogOnly || present) AddTestWithXml(new FanStatusTest(this), element);
  AddTestWithXml(new FanDetectTest(this), element);
}

void IpmiFanSlotDevice::DoID(XmlObject& element, bool catalogOnly) {
  element.setStringAttribute("caption", GetCaption());
  element.setStringAttribute("description", getLocalizedString("Fan Slot"));
  if (catalogOnly) return;
  // Readings 0 and 940 count as no fan. A reading of 1 counts as present but shows no speed, while
  // 3600 also gives "3600 rpm".
  const bool present = reading != 0 && reading != 940;
  addProperty(element, "present", getLocalizedString("Present"), yesNo(present));
  if (present && reading != 1)
    addProperty(element, "fanspeed", getLocalizedString("Fan Speed"), formatString("%d rpm", reading));
}

FanStatusTest::FanStatusTest(Device* device) : SysManTest("FanStatusTest", device) {
  caption = getLocalizedString("Fan Status Test");
  description = getLocalizedString("This test verifies that the fan motor is operational");
  quick = complete = singleThread = fieldTest = true;
}

bool FanStatusTest::DoRun(XmlObject&) {
  FanSlotDevice& device = fanSlotOf(*this);
  // Presence has to be checked first: IsFailed also returns 0 when there is no slot, which would
  // otherwise pass as a working fan.
  if (device.IsPresent() != 1) throw ZunError("Fan missing", "", "");
  if (device.IsFailed() != 0) throw ZunError("Fan problem exists", "", "");
  return true;
}

FanDetectTest::FanDetectTest(Device* device) : SysManTest("FanDetectTest", device) {
  caption = getLocalizedString("Fan Detect Test");
  description = getLocalizedString("This test verifies whether or not fan is and should be connected");
  quick = complete = singleThread = true;
}

bool FanDetectTest::DoRun(XmlObject&) {
  FanSlotDevice& device = fanSlotOf(*this);
  // A present fan passes here even if it has failed; that fault is left to FanStatusTest.
  if (device.IsPresent() == 1) return true;
  // An absent fan is only acceptable while its partner slot (the redundancy flag read as a 1-based slot
  // number) holds a working fan.
  const int partner = device.IsRedundant();
  if (partner == -1) return true;
  FanSlot* slot = slotAt(partner - 1);
  if (!slot || !slot->isPresent() || slot->isFailed()) throw ZunError("Fan missing", "", "");
  return true;
}
