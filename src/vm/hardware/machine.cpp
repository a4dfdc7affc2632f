/*
 * Reads a directory's machine.xml into a checked document and answers questions about its sections
 * and its registry. Text goes from readDescription to the constructor, which refuses a malformed
 * document or a wrong root. load keeps the last parsed description and parses again only when
 * directory or text differ, while current fixes one description for the process. The host queries
 * build on current and turn its failures into an answer. Registry lookups walk all registry
 * sections in document order and ignore case in paths and names.
 */
#include "vm/hardware/machine.h"

#include <cctype>
#include <exception>
#include <memory>
#include <mutex>

#include "common/config/fileutils.h"
#include "common/text/sourceposition.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"

namespace vm {

namespace {

// The casts matter: tolower is undefined for a negative char, which a byte above 7Fh can be.
bool equalNoCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

}  // namespace

// Looks at direct children only and compares names with case. The pointers belong to the parent's
// tree and last only as long as it does.
std::vector<const xml::XmlElement*> childElementsNamed(const xml::XmlElement& parent, const std::string& name) {
  std::vector<const xml::XmlElement*> found;
  for (const xml::XmlElement* child : parent.childElements())
    if (child->getName() == name) found.push_back(child);
  return found;
}

namespace {

std::string descriptionPath(const std::string& directory) { return platform::joinPath(directory, "machine.xml"); }

std::string readDescription(const std::string& path) {
  std::string text;
  platform::ReadLimits limits;
  limits.maxBytes = platform::maxDocumentBytes;
  // As a configuration file: a link in its place is refused, whatever it points to.
  limits.followLinks = false;
  if (!platform::readFile(path, text, limits))
    ZUN_THROW_RUNTIME("the machine description " + path + " cannot be read: " + platform::readRefusalText());
  return text;
}

}  // namespace

MachineDescription::MachineDescription(const std::string& directory)
    : MachineDescription(directory, descriptionPath(directory), readDescription(descriptionPath(directory))) {}

// Takes the text already read, so that load parses exactly what it compared and the file is not
// read twice.
MachineDescription::MachineDescription(const std::string& directory, const std::string& path, const std::string& text)
    : directory_(directory) {
  try {
    // A description cut short (a root still open, a comment never closed) or with a second root would
    // be a machine without the rest of its hardware: it is refused whole.
    document_.parseCompleteString(text, false);
  } catch (const xml::XmlParsingError& error) {
    ZUN_THROW_RUNTIME("the machine description " + path + " is not well-formed: " + error.what() +
                      formatString(" (line %d, column %d)", error.line, error.column));
  }
  // The document is its root element.
  if (document_.getName() != "machine")
    ZUN_THROW_RUNTIME("the machine description " + path + " has no root element machine");
}

std::shared_ptr<const MachineDescription> MachineDescription::load(const std::string& directory) {
  static std::mutex guard;
  static std::string lastDirectory, lastText;
  static std::shared_ptr<const MachineDescription> last;
  const std::string path = descriptionPath(directory);
  // Read on every call, even when the cached description is then returned: comparing the text is
  // how a changed file is noticed. Reading stays outside the lock.
  std::string text = readDescription(path);
  std::lock_guard<std::mutex> hold(guard);
  if (!last || lastDirectory != directory || lastText != text) {
    // Dropped before parsing, so if the constructor throws, nothing is cached and the next call
    // parses again. Callers that still hold the old description keep it alive through their own
    // pointer.
    last.reset();
    last = std::shared_ptr<const MachineDescription>(new MachineDescription(directory, path, text));
    lastDirectory = directory;
    lastText = std::move(text);
  }
  return last;
}

const MachineDescription& MachineDescription::current() {
  static std::mutex guard;
  static std::shared_ptr<const MachineDescription> loaded;
  std::lock_guard<std::mutex> hold(guard);
  // A load that throws leaves this null, so the next call tries again. After a success the file is
  // not looked at again, which keeps the returned reference valid. load locks a mutex of its own,
  // so holding this one here cannot block it.
  if (!loaded) loaded = load(platform::machineDirectory());
  return *loaded;
}

const xml::XmlElement& MachineDescription::root() const {
  return document_;
}

std::vector<const xml::XmlElement*> MachineDescription::sections(const std::string& name) const {
  return childElementsNamed(root(), name);
}

// One top-level section with source="host" is enough to make the whole description count as the
// host's.
bool describesHost(const MachineDescription& description) {
  for (const xml::XmlElement* section : description.root().childElements())
    if (section->getAttribute("source") == "host") return true;
  return false;
}

bool currentMachineDescribesHost() {
  try {
    return describesHost(MachineDescription::current());
  } catch (const std::exception&) {
    // A description that cannot be loaded counts as not describing the host;
    // currentMachineSimulates agrees and answers true for it.
    return false;
  }
}

bool currentMachineSimulates(const std::string& section) {
  try {
    const MachineDescription& machine = MachineDescription::current();
    // Without a host section everything is simulated, even what the description leaves out. With
    // one, only sections present count: if it lists bmc but no smbios, "bmc" gives true and
    // "smbios" false.
    return !describesHost(machine) || machine.section(section) != nullptr;
  } catch (const std::exception&) {
    return true;
  }
}

const xml::XmlElement* MachineDescription::section(const std::string& name) const {
  auto found = sections(name);
  return found.empty() ? nullptr : found.front();
}

// Finds only keys written out with this path; a parent that appears just as the front of a longer
// path is accepted by registrySubkeys but not here.
bool MachineDescription::hasRegistryKey(const std::string& fullPath) const {
  for (const xml::XmlElement* registry : sections("registry"))
    for (const xml::XmlElement* key : childElementsNamed(*registry, "key"))
      if (equalNoCase(key->getAttribute("path"), fullPath)) return true;
  return false;
}

// The first match in document order wins. A key may be listed more than once: if its first element
// lacks the value, the search goes on to the next. When nothing matches, data is left untouched.
bool MachineDescription::registryValue(const std::string& fullPath, const std::string& name,
                                       std::string& data) const {
  for (const xml::XmlElement* registry : sections("registry"))
    for (const xml::XmlElement* key : childElementsNamed(*registry, "key"))
      if (equalNoCase(key->getAttribute("path"), fullPath))
        for (const xml::XmlElement* value : childElementsNamed(*key, "value"))
          if (equalNoCase(value->getAttribute("name"), name)) {
            data = value->getAttribute("data");
            return true;
          }
  return false;
}

bool MachineDescription::registrySubkeys(const std::string& fullPath, std::vector<std::string>& names) const {
  names.clear();
  bool found = false;
  // The closing backslash keeps siblings apart: for HKLM\A, the path HKLM\A\B matches and HKLM\AB
  // does not.
  const std::string prefix = fullPath + "\\";
  for (const xml::XmlElement* registry : sections("registry"))
    for (const xml::XmlElement* key : childElementsNamed(*registry, "key")) {
      const std::string& path = key->getAttribute("path");
      if (equalNoCase(path, fullPath)) found = true;
      if (path.size() <= prefix.size() || !equalNoCase(path.substr(0, prefix.size()), prefix)) continue;
      // A longer path proves that its parent exists, even if the parent has no element of its own.
      found = true;
      // Takes the one component after the prefix. With HKLM\A the prefix is 7 long; in HKLM\A\B\C
      // the next backslash is at 8, so one character, B, is taken. Without a further backslash the
      // count becomes huge and substr stops at the end of the path.
      std::string name = path.substr(prefix.size(), path.find('\\', prefix.size()) - prefix.size());
      if (name.empty()) continue;
      bool known = false;
      // HKLM\A\B and HKLM\a\b\C both yield the same subkey, which is listed once in its first
      // spelling.
      for (const std::string& n : names) known = known || equalNoCase(n, name);
      if (!known) names.push_back(name);
    }
  return found;
}

bool MachineDescription::registryValues(const std::string& fullPath,
                                        std::vector<std::pair<std::string, std::string>>& values) const {
  values.clear();
  std::vector<std::string> unused;
  // Called only for its verdict on whether the key exists, so a key known just from longer paths
  // gives true with no values.
  if (!registrySubkeys(fullPath, unused)) return false;
  for (const xml::XmlElement* registry : sections("registry"))
    for (const xml::XmlElement* key : childElementsNamed(*registry, "key"))
      if (equalNoCase(key->getAttribute("path"), fullPath))
        for (const xml::XmlElement* value : childElementsNamed(*key, "value"))
          values.emplace_back(value->getAttribute("name"), value->getAttribute("data"));
  return true;
}

}  // namespace vm
