#include "tc/memory/tests/partnumberwritetest.h"

#include <boost/algorithm/string/replace.hpp>

#include <cstdint>
#include <stdexcept>
#include <vector>

#include <boost/algorithm/string/predicate.hpp>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/framework/files/namedfile.h"
#include "vm/memory/dimmspd.h"
#include "vm/memory/spdclear.h"

ZUN_REGISTER_PERSISTENT(PartNumberWriteTest);

namespace {

std::uint8_t originCode(const std::string& value) {
  if (value == "service") return 0;
  if (value == "options") return 1;
  if (value == "factory") return 2;
  return 0xFF;
}

const char* const writeFailed = "Failed to perform the DIMM SPD write operation.";

}  // namespace

PartNumberWriteTest::PartNumberWriteTest() { setFlags(); }

PartNumberWriteTest::PartNumberWriteTest(Device* device) : Test("PartNumberWriteTest", device) {
  caption = getLocalizedString("Part Number Write test");
  description = getLocalizedString("This test writes the assembly part number to DIMM SPD.");
  setFlags();
}

PartNumberWriteTest::PartNumberWriteTest(const PartNumberWriteTest& other) : Test(other) {}

void PartNumberWriteTest::setFlags() {
  singleThread = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = complete = localOnly = fieldTest = false;
}

void PartNumberWriteTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void PartNumberWriteTest::SetParameters() {
  dimmOrigin.Init("dimmOrigin", getLocalizedString("DIMM Origin"), getLocalizedString("Set the DIMM Origin"), "factory");
  dimmOrigin.AddOption("factory", getLocalizedString("Factory"), getLocalizedString("Set DIMM Origin as Factory"));
  dimmOrigin.AddOption("service", getLocalizedString("Service."), getLocalizedString("Set DIMM Origin as Service"));
  dimmOrigin.AddOption("options", getLocalizedString("Options"), getLocalizedString("Set DIMM Origin as Options"));
  AddParameter(&dimmOrigin);
  partNumberWrite.Init("partNumberWrite", getLocalizedString("Program Part Number"),
                       getLocalizedString("Program DIMM Assembly Part Number"), true);
  AddParameter(&partNumberWrite);
  dimmOriginWrite.Init("dimmOriginWrite", getLocalizedString("Program DIMM Origin"),
                       getLocalizedString("Program DIMM Origin information"), true);
  AddParameter(&dimmOriginWrite);
}

std::string PartNumberWriteTest::LookupAssemblyPartNumber(const std::string& sparePartNumber) {
  // Under the rule of files named from outside: one that is there but unusable or damaged is named so.
  if (!m_PartNumberFileLoaded)
    m_PartNumberFileLoaded = loadNamedList("memoryPartNumber.xml", m_PartNumberDoc, "Improper XML file");
  if (!m_PartNumberFileLoaded) throw ZunError("Input file memoryPartNumber.xml file is missing", "", "");
  debugPrint("INPUT FILE PRESENT\n");
  // The part number comes from the module: quoted, it cannot change what the path selects.
  std::string quoted;
  try {
    quoted = quotePathValue(sparePartNumber);
  } catch (const std::invalid_argument&) {
    return "";
  }
  const std::string path = "dimm[@sparePartNum=" + quoted + "]/@assemblyPartNum";
  for (const XmlObject* device : m_PartNumberDoc.findChildren("device")) {
    const std::string assembly = device->getValue(path, "");
    if (!assembly.empty()) return assembly;
  }
  return "";
}

bool PartNumberWriteTest::DoRun(XmlObject&) {
  const bool writeOrigin = dimmOriginWrite.GetValue();
  const bool writePartNumber = partNumberWrite.GetValue();
  const std::uint8_t origin = writeOrigin ? originCode(dimmOrigin.GetValue()) : 0xFF;
  bool result = false;
  const std::string spdInfoPath = memoryFilePath(spdInfoFileName);
  if (!isReadableFile(spdInfoPath)) throw ZunError("Memory DIMM discovery failure", "", "");
  // The identification wrote the list: a link in its place names modules of some other file.
  XmlObject inventory;
  if (!inventory.loadFromOwnFile(spdInfoPath)) throw ZunError("Memory DIMM discovery failure", "", "");
  std::vector<const XmlObject*> dimms;
  for (const XmlObject& child : inventory.getChildren())
    if (boost::algorithm::iequals(child.getName(), "spdDIMMdata")) dimms.push_back(&child);
  // The byte writes retry for seconds on a busy processor: a cancel ends them, and the run, unjudged.
  const auto canceled = [this] { return IsCanceled(); };
  for (const XmlObject* dimm : dimms) {
    if (IsCanceled()) return true;
    const std::uint8_t proc = static_cast<std::uint8_t>(parselong(dimm->getAttribute("Card", ""), 10));
    const std::uint8_t number = static_cast<std::uint8_t>(parselong(dimm->getAttribute("DIMM", ""), 10));
    const std::int32_t index = parselong(dimm->getAttribute("dimmIndex", ""), 10);
    const std::string location = formatString(" PROC: %d, DIMM: %d and dimmIndex %d ", proc, number, index);
    // The management processor takes one byte of index: a larger one would program another DIMM.
    if (index < 0 || index > 0xFF) throw ZunError(writeFailed, location, "");
    const std::string spare = dimm->getAttribute("spdPartNumber", "");
    if (writePartNumber) {
      if (spare.empty()) throw ZunError("Failed to retrieve the DIMM SPD spare part number", location, "");
      std::string assembly = LookupAssemblyPartNumber(spare);
      if (assembly.empty()) throw ZunError("DIMM Assembly PartNumber is either empty or missing", "", "");
      boost::algorithm::replace_all(assembly, "-", "");
      // A short part number is padded with blanks rather than read past its end.
      std::string bytes = assembly.substr(0, partNumberLength);
      bytes.resize(partNumberLength, ' ');
      result = writeMemoryModuleInformation(static_cast<std::uint32_t>(index), writeOperation, partNumberOffset,
                                            partNumberLength, reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                            canceled);
      if (IsCanceled()) return true;
      if (!result) throw ZunError(writeFailed, location, "");
    }
    if (writeOrigin) {
      result = writeMemoryModuleInformation(static_cast<std::uint32_t>(index), writeOperation, originOffset, 1, &origin,
                                            canceled);
      if (IsCanceled()) return true;
      if (!result) throw ZunError(writeFailed, location, "");
    }
  }
  return result;
}
