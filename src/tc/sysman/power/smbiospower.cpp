/*
 * Checks the power usage that a type-210 SMBIOS structure reports against two adjustable bounds.
 * DoID describes the device and attaches the test. A run reads the text through ReadPowerUsage,
 * turns it into a number with ParsePowerUsage and throws when that number falls outside the
 * bounds, which SetParameters has to fill beforehand.
 */
#include "tc/sysman/power/smbiospower.h"

#include <cstdlib>

#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "vm/hardware/dvm.h"
#include "vm/smbios/smbiosxml.h"

ZUN_REGISTER_PERSISTENT(SmbiosPowerDevice);
ZUN_REGISTER_PERSISTENT(Smbios210test);

void SmbiosPowerDevice::DoID(XmlObject& element, bool) {
  element.setStringAttribute("caption", getLocalizedString("SMBIOS 210 power usage device"));
  element.setStringAttribute("description", getLocalizedString("SMBIOS 210 OEM power usage range test"));
  AddTestWithXml(new Smbios210test(this), element);
}

Smbios210test::Smbios210test(Device* device) : SysManTest("PowerUsageTest", device) {
  caption = getLocalizedString("SMBIOS 210 power usage");
  description = getLocalizedString("SMBIOS OEM system power usage test");
  setFlags();
}

void Smbios210test::setFlags() { quick = complete = singleThread = true; }

void Smbios210test::Serialize(ptstream& stream, bool storing, int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) stream.output().writeInt32(reserved);
  else reserved = stream.input().readInt32();
}

void Smbios210test::SetParameters() {
  // A maximum that does not exceed the minimum leaves the value without an upper bound.
  lowerBoundary.Init("lowerthresholdOffset", getLocalizedString("Lower temperature boundary"),
                     getLocalizedString("Lower temperature boundary"), 100, 0, 0);
  AddParameter(&lowerBoundary);
  upperBoundary.Init("upperthresholdOffset", getLocalizedString("Upper temperature boundary"),
                     getLocalizedString("Upper Temperature boundary"), 600, 0, 0);
  AddParameter(&upperBoundary);
}

std::string Smbios210test::ReadPowerUsage() {
  return GetSmbiosXml().getValue("structure[@type='210']/property[@name='Power usage']/@value", "???");
}

std::uint32_t Smbios210test::ParsePowerUsage(const std::string& text) {
  const bool prefixed = text.size() > 2 && text.compare(0, 2, "0x") == 0;
  // Base 0 lets strtoul take the prefix itself, and base 16 reads bare digits as hexadecimal, so
  // "0x64" and "64" both give 100. Text that does not begin with a number gives 0.
  return static_cast<std::uint32_t>(std::strtoul(text.c_str(), nullptr, prefixed ? 0 : 16));
}

bool Smbios210test::DoRun(XmlObject&) {
  const std::string text = ReadPowerUsage();
  const std::uint32_t value = text == "???" ? 0 : ParsePowerUsage(text);
  if (!dvmIsFactory()) return false;
  const auto lower = static_cast<std::uint32_t>(lowerBoundary.GetValue());
  const auto upper = static_cast<std::uint32_t>(upperBoundary.GetValue());
  // Both bounds are inclusive. With 100 and 600, "64" (100) and "258" (600) pass while "259" (601)
  // throws. A missing structure counts as 0, so it throws for a lower bound above 0.
  if (value > upper || value < lower) throw ZunError("SMBIOS 210 temperature out of range", "", "");
  return true;
}
