/*
 * Reads the disc-labelling library of a machine description: its text, the exports it lacks, its
 * drives and the results of its launches, in the order given.
 */
#include "vm/hardware/machinemultimedia.h"

#include <cstdlib>
#include <sstream>

#include "common/text/debugoutput.h"
#include "vm/hardware/machinehardware.h"

namespace vm {

std::shared_ptr<const platform::DiscLabellingDescription> loadMachineDiscLabelling(
    const MachineDescription& description) {
  const xml::XmlElement* section = description.section("discLabelling");
  if (!section) return nullptr;
  auto library = std::make_shared<platform::DiscLabellingDescription>();
  library->text = section->getAttribute("text");
  std::istringstream missing(section->getAttribute("missing"));
  // Names are separated by blanks; an empty attribute adds none.
  for (std::string name; missing >> name;) library->missingExports.insert(name);
  for (const xml::XmlElement* drive : childElementsNamed(*section, "drive"))
    library->drives.push_back(drive->getAttribute("name"));
  for (const xml::XmlElement* launch : childElementsNamed(*section, "launch")) {
    const std::string text = launch->getAttribute("result");
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // An empty text also leaves `end` at a NUL, so it needs its own test. The limits are
    // symmetric: -2147483647 passes and -2147483648 does not.
    if (text.empty() || *end != '\0' || value < -0x7FFFFFFFL || value > 0x7FFFFFFFL) {
      debugPrint("machine: discLabelling: ignoring result=\"%s\"\n", text.c_str());
      // A dropped result leaves no gap, so the later ones move up a place.
      continue;
    }
    library->launchResults.push_back(static_cast<std::int32_t>(value));
  }
  return library;
}

}  // namespace vm
