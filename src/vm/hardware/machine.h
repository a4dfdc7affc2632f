// The machine description as the hardware-access layers read it: machine.xml of the description's
// directory (platform/machine/machine.h) parsed into an XML tree once per process. Simulated devices look up
// their section here; machines/default/README.md describes the format.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "common/xml/xmldocument.h"

namespace vm {

class MachineDescription {
 public:
  // Parses <directory>/machine.xml. A missing or malformed file raises std::runtime_error naming it.
  explicit MachineDescription(const std::string& directory);

  // The description of this process's machine, loaded on first use. A failed load is raised to the
  // caller and tried again by the next one.
  static const MachineDescription& current();
  // <directory>/machine.xml as above, parsed again only when the directory or the file's text changed
  // since the last load: the devices of one process read one description many times.
  static std::shared_ptr<const MachineDescription> load(const std::string& directory);

  const std::string& directory() const { return directory_; }
  // The root element, `machine`.
  const xml::XmlElement& root() const;
  // The root's child elements of one name (a device family's section), in document order.
  std::vector<const xml::XmlElement*> sections(const std::string& name) const;
  const xml::XmlElement* section(const std::string& name) const;

  // Registry keys that exist on the machine, as "HIVE\path" (compared without regard to case, as the
  // registry does).
  bool hasRegistryKey(const std::string& fullPath) const;
  // A value of a described key (`<value name="..." data="..."/>`, names without regard to case); false
  // when the key or the value is not there.
  bool registryValue(const std::string& fullPath, const std::string& name, std::string& data) const;
  // The names of a key's direct subkeys, once each in description order (a key listed deeper down makes
  // its missing parents), and its values as (name, data); false when no listed key is it or lies below it.
  bool registrySubkeys(const std::string& fullPath, std::vector<std::string>& names) const;
  bool registryValues(const std::string& fullPath, std::vector<std::pair<std::string, std::string>>& values) const;

 private:
  MachineDescription(const std::string& directory, const std::string& path, const std::string& text);

  std::string directory_;
  xml::XmlDocument document_;
};

// The child elements of one name, for walking a section without path queries (they keep a cursor in the
// tree, so they are not for trees that several threads share).
std::vector<const xml::XmlElement*> childElementsNamed(const xml::XmlElement& parent, const std::string& name);

// Whether the description takes any section from this host (source="host"): such a machine has only
// the devices a host source or an explicit section describes, never a simulated one of its own.
bool describesHost(const MachineDescription& description);
// The same of this process's machine; false when it cannot be loaded.
bool currentMachineDescribesHost();
// Whether this process's machine has the simulated hardware a section describes: a simulated machine
// has it by default, a host's only with that section.
bool currentMachineSimulates(const std::string& section);

}  // namespace vm
