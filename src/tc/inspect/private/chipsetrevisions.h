// The steppings of the system's known chipset parts (data file "pcichipsets.xml"), matched against
// the PCI summary: one "pciChipset" device per part found.
#pragma once

class XmlObject;

void AppendChipsetRevisions(XmlObject& target, const XmlObject& pciSummary);
