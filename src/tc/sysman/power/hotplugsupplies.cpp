/*
 * Turns the supply counts of two sources, the health driver's slots and the IPMI sensor summary,
 * into a device entry and the hot-plug tests that go with it. In both classes DoID first writes
 * the caption and the current count, then attaches tests if a catalog is wanted or if
 * dvmIsFactory() holds and more than one supply is found. The count is taken before that choice,
 * so an exception from counting also ends a catalog listing. The count shown and the count tested
 * are separate readings and may differ.
 */
#include "tc/sysman/power/hotplugsupplies.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/sysman/discovery/sensordiscovery.h"
#include "tc/sysman/power/hotplugtests.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/health/healthstructures.h"

ZUN_REGISTER_PERSISTENT(DummyPowerSupplyDevice);
ZUN_REGISTER_PERSISTENT(DummyPowerSupplyDeviceIPMI);

namespace {

HealthDriverFacade& facadeOrThrow() {
  HealthDriverFacade* facade = GetHealthDriverFacade();
  if (!facade) throw ZunError("Unable to open health driver (IIC)", "", "");
  return *facade;
}

void describe(XmlObject& element, int32_t available) {
  element.setStringAttribute("caption", getLocalizedString("Hot-Plug Power Supply"));
  element.setStringAttribute("description", getLocalizedString("Hot-Plug Power Supply Device"));
  addProperty(element, "available", getLocalizedString("Power supplies available for testing"),
              formatString("%d ", available));
}

// The pointers refer to nodes inside the summary, so the caller must keep that object alive while
// using them.
std::vector<const XmlObject*> supplySensors(const XmlObject& summary) {
  return summary.selectNodes("property", "@sensortypecode='8' @entityid='10'");
}

}  // namespace

int32_t DummyPowerSupplyDevice::GetWorkingPowerSupplyCount() {
  HealthDriverFacade& facade = facadeOrThrow();
  int32_t working = 0;
  const unsigned slots = facade.powerSlotCount();
  // Slots are indexed from 0 here. A slot that comes back null is passed over, so the result can
  // be lower than the slot count.
  for (unsigned i = 0; i < slots; ++i) {
    PowerSlot* slot = facade.getPowerSlot(i);
    if (slot && slot->isPresent() && slot->isWorking()) ++working;
  }
  return working;
}

int32_t DummyPowerSupplyDevice::GetPowerSlotCount() { return facadeOrThrow().powerSlotCount(); }

bool DummyPowerSupplyDevice::IsHotPlugCapable(std::uint32_t number) {
  return facadeOrThrow().powerSlotFlag(static_cast<int>(number));
}

void DummyPowerSupplyDevice::DoID(XmlObject& element, bool catalogOnly) {
  describe(element, GetWorkingPowerSupplyCount());
  // With catalogOnly set, the short circuit attaches both tests whatever the count is.
  if (catalogOnly || (dvmIsFactory() && GetWorkingPowerSupplyCount() > 1)) {
    AddTestWithXml(new PowerSupplyHotPlugTest(this), element);
    AddTestWithXml(new PairPowerSupplyHotPlugTest(this), element);
  }
}

int32_t DummyPowerSupplyDeviceIPMI::GetPowerSupplySensorCount() {
  const XmlObject summary = parseIpmiSummary(dvmGetIPMISummary());
  return static_cast<int32_t>(supplySensors(summary).size());
}

int32_t DummyPowerSupplyDeviceIPMI::GetPresentPowerSupplyCount() {
  int32_t present = 0;
  const XmlObject summary = parseIpmiSummary(dvmGetIPMISummary());
  for (const XmlObject* sensor : supplySensors(summary)) {
    const std::string reading = sensor->getAttribute("reading", "");
    if (reading.empty() || sensor->getAttribute("sensornumber", "").empty()) continue;
    try {
      // Only bit 0 of the decimal reading matters: "3" is binary 11 and counts, "2" is binary 10
      // and does not.
      if (parselong(reading, 10) & 1) ++present;
    } catch (const std::exception& error) {
      // Mend: a reading that is no number costs that sensor only.
      debugPrint("DummyPowerSupplyDeviceIPMI: %s\n", error.what());
    }
  }
  return present;
}

bool DummyPowerSupplyDeviceIPMI::IsPowerRedundant() {
  const XmlObject summary = parseIpmiSummary(dvmGetIPMISummary());
  std::vector<const XmlObject*> nodes =
      summary.selectNodes("property", "@sensortypecode='9' @entityid='19' @value='PSRed Status'");
  // Type 8 is consulted only when no type 9 node exists; a type 9 node with another reading still
  // means not redundant.
  if (nodes.empty()) nodes = summary.selectNodes("property", "@sensortypecode='8' @entityid='19' @value='PSRed Status'");
  for (const XmlObject* node : nodes)
    if (node->getAttribute("reading", "") == "1") return true;
  return false;
}

void DummyPowerSupplyDeviceIPMI::DoID(XmlObject& element, bool catalogOnly) {
  describe(element, GetPresentPowerSupplyCount());
  if (catalogOnly || (dvmIsFactory() && IsPowerRedundant() && GetPresentPowerSupplyCount() > 1))
    AddTestWithXml(new PowerSupplyHotPlugTestIPMI(this), element);
}
