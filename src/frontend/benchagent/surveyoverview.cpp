// The overview and asset control categories: the machine summed up on one page, and what identifies it
// as an asset. Unlike the copying categories these derive new elements.
#include <algorithm>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "frontend/benchagent/surveyreport.h"

namespace {

// Appends the product property: the SMBIOS product name, or else the version of a nested structure.
void addProductProperty(SurveyBuildState& state, xml::XmlElement& structure) {
  // Without the system information nothing is added, and the same holds when neither property is
  // found. Callers get no sign of it; the structure is simply shorter.
  if (!state.sysInfo) return;
  xml::XmlElement* product = state.sysInfo->selectFirst("property[@name='productName']");
  // The property keeps its own name here, so the report then carries "version" where "productName"
  // would stand.
  if (!product) product = state.sysInfo->selectFirst("structure/property[@name='version']");
  if (product) structure.appendChild(*product);
}

// There is no fallback as there is for the product: a missing serial number is left out.
void addSerialNumberProperty(SurveyBuildState& state, xml::XmlElement& structure) {
  if (!state.sysInfo) return;
  if (xml::XmlElement* serial = state.sysInfo->selectFirst("property[@name='serialNumber']"))
    structure.appendChild(*serial);
}

// One structure per processor; a description that names no clock unit gets the speed added.
void addProcessorStructures(xml::XmlElement& identificationResult, xml::XmlElement& structure) {
  // Both conditions on the device exclude: one that carries neither testOnly nor class is taken.
  for (xml::XmlElement* device :
       identificationResult.selectElements("idResult[@#component='cpu']/device[@!testOnly='1' @!class='processorSubsystem']")) {
    std::string description = device->getAttribute("description");
    const std::string speed = device->getValue("property[@name='speed']/@value");
    // Three spellings count as a unit: "2.1GHz", "2.1 GHZ" and "8hz". A mixed "2hZ" does not, so
    // its speed is added.
    const bool namesUnit = description.find("Hz") != std::string::npos ||
                           description.find("HZ") != std::string::npos ||
                           description.find("hz") != std::string::npos;
    // "Xeon" with the speed "2100 MHz" becomes "Xeon @ 2100 MHz". An empty description becomes " @
    // 1800", with the leading blank.
    if (!namesUnit && !speed.empty()) description += " @ " + speed;
    structure.appendChild(makeSurveyStructure(device->getAttribute("name"), device->getAttribute("caption"), description));
  }
}

// A number too large for the type is held at its largest value by strtoll, so such slots tie in
// the sort.
long long slotIdValue(xml::XmlElement* slot) {
  const std::string text = propertyValueOf(*slot, "SlotID");
  // Leading blanks and a sign are taken, the rest after the digits ignored; no digits count as 0.
  return std::strtoll(text.c_str(), nullptr, 10);
}

// The populated system slots, with the operating system's name of the card where it is known.
xml::XmlElement buildPciSlots(SurveyBuildState& state) {
  // Without SMBIOS or without slots the structure is returned empty, and the caller has to leave
  // it out.
  xml::XmlElement pciSlots = makeSurveyStructure("pciSlots", getLocalizedString("PCI Slots"));
  if (!state.smbios) return pciSlots;
  xml::ElementList slots;
  // Type 9 is the system slots of SMBIOS. The id is compared as text: "0" drops the slot, while a
  // slot without an id stays and is sorted as 0, ahead of slot 1.
  for (xml::XmlElement* slot : state.smbiosStructuresOf("9"))
    if (propertyValueOf(*slot, "SlotID") != "0") slots.push_back(slot);
  // In slotIdLess's order, each slot's number read once rather than at every comparison.
  std::vector<std::pair<long long, xml::XmlElement*>> numbered;
  numbered.reserve(slots.size());
  for (xml::XmlElement* slot : slots) numbered.emplace_back(slotIdValue(slot), slot);
  // Stable, so slots of the same number keep the order in which SMBIOS lists them.
  std::stable_sort(numbered.begin(), numbered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  // A table of thousands of slots names the same few slot numbers over and over: each number's
  // description is looked up once (neither summary changes here).
  std::map<std::string, std::optional<std::string>> descriptions;
  // Returns a reference into the map. That holds because later insertions into a std::map do not
  // move its entries.
  const auto descriptionOf = [&](const std::string& slotId) -> const std::optional<std::string>& {
    const auto known = descriptions.find(slotId);
    if (known != descriptions.end()) return known->second;
    // Creates the entry before the search, so a number for which no card is found is remembered as
    // well and not looked up again.
    std::optional<std::string>& description = descriptions[slotId];
    // The summary is not tested here, so the caller must have done it. Quoting keeps an id with
    // quotes or brackets from being read as part of the path.
    xml::XmlElement* device = state.pciSummary->selectFirst(
        formatString("structure[@#name='pciDevice' $slotNumber=%s]", xml::quotePathValue(slotId).c_str()));
    if (device && state.osHWResources) {
      const std::string deviceId = device->getValue("$deviceID");
      const std::string vendorId = device->getValue("$vendorID");
      // Both ids must match, since a device id is unique only within its vendor.
      xml::XmlElement* resource = state.osHWResources->selectFirst(
          formatString("structure[$deviceID=%s $vendorID=%s]", xml::quotePathValue(deviceId).c_str(),
                       xml::quotePathValue(vendorId).c_str()));
      // A resource without a caption yields an empty text, which still replaces the slot's
      // description. No resource at all leaves the optional empty and the description as it was.
      if (resource) description = resource->getAttribute("caption");
    }
    return description;
  };
  for (const auto& [number, slot] : numbered) {
    // The slot's current usage, such as "In use", is the description unless a card's name replaces
    // it below.
    xml::XmlElement structure = makeSurveyStructure(
        slot->getAttribute("name"), propertyValueOf(*slot, "slotDesignation"), propertyValueOf(*slot, "CurrentUsage"));
    const std::string slotId = propertyValueOf(*slot, "SlotID");
    if (!slotId.empty() && state.pciSummary)
      if (const std::optional<std::string>& description = descriptionOf(slotId))
        structure.setAttribute("description", *description);
    pciSlots.appendChild(structure);
  }
  return pciSlots;
}

}  // namespace

// Compares the numbers and not the texts, so "2" comes before "10". Equal numbers, such as "4" and
// "+4", are less in neither direction, as a sort requires.
bool slotIdLess(xml::XmlElement* slotA, xml::XmlElement* slotB) { return slotIdValue(slotA) < slotIdValue(slotB); }

// The system, communication and storage structures are added even when empty; the memory and the
// slots appear only if there is something to show.
void addOverviewCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult) {
  xml::XmlElement category = makeSurveyCategory("overview", getLocalizedString("Overview"));

  xml::XmlElement system = makeSurveyStructure("system", getLocalizedString("System"));
  addProductProperty(state, system);
  // Set on the report itself, whatever the category turns out to hold.
  report.setAttribute("enableDiagnosisTab", "1");
  addSerialNumberProperty(state, system);
  addProcessorStructures(identificationResult, system);
  std::string osName;
  if (state.systemSummary) osName = state.systemSummary->getValue("structure/property[@name='osCommercialName']/@value");
  // In a survey that is not online the name is dropped, and with it the whole property.
  if (!isSurveyOnline()) osName.clear();
  if (!osName.empty())
    system.appendChild(makeSurveyProperty("operatingSystemEnvironment",
                                          getLocalizedString("Operating system environment"), osName));
  category.appendChild(system);

  if (xml::XmlElement* memory = identificationResult.selectFirst("idResult/device[@name='memory0']")) {
    // Works on a copy: the tests are removed and the element renamed while the identification
    // result keeps its device.
    xml::XmlElement summary(*memory);
    summary.removeElements("test");
    summary.setName("structure");
    category.appendChild(summary);
  }

  // The outer loop runs over the paths, so the devices are grouped in the order of the paths and
  // not of the input.
  xml::XmlElement communication = makeSurveyStructure("communication", getLocalizedString("Communication"));
  for (const std::string& path : communicationDevicePaths())
    for (xml::XmlElement* device : identificationResult.selectElements(path))
      communication.appendChild(makeSummaryCopy(*device));
  category.appendChild(communication);

  xml::XmlElement storage = makeSurveyStructure("storage", getLocalizedString("Storage"));
  // The order of this list is the order of the drives in the report, one class after another.
  for (const char* deviceClass : {"Diskette", "removableDrive", "opticalDrive", "hardDrive", "logicalDrive",
                                  "tapeDrive", "nonDiskDevice", "ioAccelerator"})
    for (xml::XmlElement* device :
         identificationResult.selectElements(std::string("idResult/device[@class='") + deviceClass + "']"))
      storage.appendChild(makeSummaryCopy(*device));
  category.appendChild(storage);

  appendWhenFilled(category, buildPciSlots(state));
  report.appendChild(category);
}

// Unlike the overview this category is left out when empty, and so are its product and processor
// structures.
void addAssetControlCategory(SurveyBuildState& state, xml::XmlElement& report,
                             xml::XmlElement& identificationResult) {
  xml::XmlElement category = makeSurveyCategory("assetControl", getLocalizedString("Asset Control"));

  xml::XmlElement product = makeSurveyStructure("productIdentification", getLocalizedString("Product Identification"));
  addProductProperty(state, product);
  addSerialNumberProperty(state, product);
  if (state.smbios) {
    // A machine without a chassis entry or without an asset tag merely lacks that property.
    if (xml::XmlElement* chassis = state.firstSmbiosStructureNamed("chassis")) {
      if (xml::XmlElement* tag = chassis->selectFirst("property[@name='assetTagNumber']")) product.appendChild(*tag);
    }
  }
  appendWhenFilled(category, product);

  xml::XmlElement processors = makeSurveyStructure("processors", getLocalizedString("Processors"));
  addProcessorStructures(identificationResult, processors);
  appendWhenFilled(category, processors);

  // The EEPROM devices go in whole, with their properties, and the original element is recorded in
  // the state. The processors above are built anew and not recorded here.
  for (xml::XmlElement* eeprom : identificationResult.selectElements("idResult[@#component='boardbench']/device[@class='EEPROM']")) {
    category.appendChild(*eeprom);
    state.record(eeprom);
  }
  appendWhenFilled(report, category);
}
