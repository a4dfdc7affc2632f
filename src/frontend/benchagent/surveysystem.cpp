// The operating system and firmware categories: both join facts that several components reported.
#include "common/text/translator.h"
#include "frontend/benchagent/surveyreport.h"

namespace {

// The server line whose health-driver state belongs with the operating system; matched as written.
constexpr const char* healthDriverProductLine = "Calvorin";

// Appends a whole copy of the first match of the path inside the section, when there is one.
void appendFirst(xml::XmlElement* section, const std::string& path, xml::XmlElement& target) {
  // A null section counts as no match, so callers pass optional sections and failed lookups
  // straight in without testing them.
  if (!section) return;
  if (xml::XmlElement* found = section->selectFirst(path)) target.appendChild(*found);
}

// Joins the SMBIOS records with one property of the system summary. Nothing is recorded as placed,
// so the source elements stay available to the other categories.
xml::XmlElement buildSystemFirmware(SurveyBuildState& state) {
  xml::XmlElement system = makeSurveyStructure("system", getLocalizedString("System"));
  if (state.smbios) {
    for (const char* property : {"biosVersion", "biosReleaseDate"})
      if (xml::XmlElement* found = state.firstSmbiosProperty("0", property)) system.appendChild(*found);
    // An empty list means the table holds no type 216 structure. That is tested again below, on
    // the whole list and not on the rows it produced.
    const xml::ElementList& records = state.smbiosStructuresOf("216");
    for (xml::XmlElement* record : records) {
      const std::string type = propertyValueOf(*record, "firmwareType");
      // A skipped record still counts in the list: a table whose one type 216 record is systemROM
      // gets no row from it and no type 193 fallback either.
      if (type == "systemROM") continue;
      const std::string name = propertyValueOf(*record, "firmwareName");
      // The record's type becomes the property name and its firmware name the caption. Type
      // spsFirmware with name "SPS Firmware" gives property spsFirmware, and an additional version
      // adds spsFirmwareVersion captioned "SPS Firmware Version". The captions come from the
      // input, so they are not translated.
      system.appendChild(makeSurveyProperty(type, name, propertyValueOf(*record, "firmwareVersion")));
      const std::string additional = propertyValueOf(*record, "additionalFirmwareVersion");
      if (!additional.empty()) system.appendChild(makeSurveyProperty(type + "Version", name + " Version", additional));
    }
    // The older ROM record only speaks when the firmware version records are absent altogether.
    if (records.empty()) {
      for (const char* property : {"RedRomDate", "PowerPicRevision", "BootBlockRomDate"})
        if (xml::XmlElement* found = state.firstSmbiosProperty("193", property)) system.appendChild(*found);
    }
  }
  // Stands outside the SMBIOS test because it reads the system summary, which can be there when
  // the SMBIOS section is not.
  appendFirst(state.systemSummary, "property[@name='redundantBootBlockRomDate']", system);
  return system;
}

xml::XmlElement buildCommunicationFirmware(xml::XmlElement& identificationResult) {
  xml::XmlElement communication = makeSurveyStructure("communication", getLocalizedString("Communication"));
  for (const char* path : {"idResult/device[@class='networkDevice']", "idResult/device[@class='infinibandDevice']"}) {
    for (xml::XmlElement* device : identificationResult.selectElements(path)) {
      // A device without this property is left out entirely, not listed with an empty entry.
      xml::XmlElement* revision = device->selectFirst("property[@name='FWRev']");
      if (!revision) continue;
      xml::XmlElement summary = makeSummaryCopy(*device);
      // The summary starts with the device's attributes alone, so the revision is its one child.
      // It is filled before it is appended, as the append copies it.
      summary.appendChild(*revision);
      communication.appendChild(summary);
    }
  }
  return communication;
}

xml::XmlElement buildManagementProcessorFirmware(xml::XmlElement& identificationResult) {
  xml::XmlElement processor = makeSurveyStructure("integratedTevron", getLocalizedString("Integrated Tevron"));
  // When no device matches, both calls below do nothing and the structure stays childless, which
  // makes addFirmwareCategory drop it.
  xml::XmlElement* device = identificationResult.selectFirst("idResult/device[@#name='xmcDevice']");
  appendFirst(device, "property[@name='FirmwareVersion']", processor);
  appendFirst(device, "property[@name='FirmwareDate']", processor);
  return processor;
}

xml::XmlElement buildStorageFirmware(xml::XmlElement& identificationResult) {
  xml::XmlElement storage = makeSurveyStructure("storage", getLocalizedString("Storage"));
  // These two classes keep their revision in FirmwareVersion, whereas the classes further down are
  // read for firmwareRevision and fruRevision.
  for (const char* path : {"idResult/device[@class='FibreChannel']", "idResult/device[@class='Diskette']"}) {
    for (xml::XmlElement* device : identificationResult.selectElements(path)) {
      xml::XmlElement* version = device->selectFirst("property[@name='FirmwareVersion']");
      if (!version) continue;
      xml::XmlElement summary = makeSummaryCopy(*device);
      summary.appendChild(*version);
      storage.appendChild(summary);
    }
  }
  // Listed class by class in this order, storage controllers first, not in document order.
  for (const char* path :
       {"idResult/device[@class='storageController']", "idResult/device[@#class='removableDrive']",
        "idResult/device[@class='opticalDrive']", "idResult/device[@class='hardDrive']",
        "idResult/device[@class='expressBaySwitch']", "idResult/device[@class='nvmeDrive']",
        "idResult/device[@class='tapeDrive']", "idResult/device[@class='nonDiskDevice']",
        "idResult/device[@class='ioAccelerator']"}) {
    for (xml::XmlElement* device : identificationResult.selectElements(path)) {
      xml::XmlElement summary = makeSummaryCopy(*device);
      appendFirst(device, "property[@name='firmwareRevision']", summary);
      appendFirst(device, "property[@name='fruRevision']", summary);
      // Either revision is enough to list the device; with neither, the summary has no child and
      // is dropped.
      appendWhenFilled(storage, summary);
    }
  }
  return storage;
}

}  // namespace

void addOperatingSystemCategory(SurveyBuildState& state, xml::XmlElement& report,
                                xml::XmlElement& identificationResult) {
  xml::XmlElement category = makeSurveyCategory("operatingSystem", getLocalizedString("Operating System"));

  // The copy inside the category, which later steps still add to.
  xml::XmlElement* osStructure = nullptr;
  if (state.systemSummary) {
    if (xml::XmlElement* found = state.systemSummary->selectFirst("structure[@#name='operatingSystem']")) {
      // The copy has to come before the removal, which destroys the element that found points to.
      // Removing it keeps it out of the system summary that the miscellaneous category later takes
      // over.
      osStructure = category.appendElement(*found);
      state.systemSummary->removeElements("structure[@#name='operatingSystem']");
    }
  }

  if (state.miscOSInfo) {
    // Without an operating system structure the loose properties have nowhere to go and are dropped.
    if (osStructure) {
      for (xml::XmlElement* property : state.miscOSInfo->selectElements("property")) osStructure->appendChild(*property);
    }
    for (xml::XmlElement* structure : state.miscOSInfo->selectElements("structure")) category.appendChild(*structure);
    // A non-null miscOSInfo implies a non-null inspectionResult, its container. The removal leaves
    // the pointer dangling, hence the reset after it.
    state.inspectionResult->removeElements("structure[@name='miscOSInfo']");
    state.miscOSInfo = nullptr;
  }

  // Without sysInfo the product is empty, the search below fails and no driver structure is taken.
  const std::string product = state.sysInfo ? state.sysInfo->getValue("$productName") : std::string();
  if (product.find(healthDriverProductLine) != std::string::npos) {
    // The installed structure wins over noHealthDriver. Only the chosen one is recorded, so if
    // both are present noHealthDriver goes to the miscellaneous category.
    xml::XmlElement* driver =
        identificationResult.selectFirst("idResult[@#component='boardbench']/structure[@name='healthDriverInstalled']");
    if (!driver)
      driver = identificationResult.selectFirst("idResult[@#component='boardbench']/structure[@name='noHealthDriver']");
    if (driver) {
      (osStructure ? *osStructure : category).appendChild(*driver);
      // Records the input element, not its copy, since placement is looked up by address.
      state.record(driver);
    }
  }

  for (xml::XmlElement* perf : identificationResult.selectElements("idResult/structure[@name='OsPerfInfo']")) {
    category.appendChild(*perf);
    state.record(perf);
  }
  // Each recorded element was appended first, so a category dropped here as empty cannot take a
  // recorded element with it.
  appendWhenFilled(report, category);
}

void addFirmwareCategory(SurveyBuildState& state, xml::XmlElement& report, xml::XmlElement& identificationResult) {
  xml::XmlElement category = makeSurveyCategory("firmware", getLocalizedString("Firmware"));
  appendWhenFilled(category, buildSystemFirmware(state));
  appendWhenFilled(category, buildCommunicationFirmware(identificationResult));
  appendWhenFilled(category, buildManagementProcessorFirmware(identificationResult));
  appendWhenFilled(category, buildStorageFirmware(identificationResult));
  appendWhenFilled(report, category);
}
