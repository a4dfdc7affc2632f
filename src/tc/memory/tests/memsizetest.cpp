#include "tc/memory/tests/memsizetest.h"

#include <boost/algorithm/string/predicate.hpp>

#include <sstream>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/memory/component/memorytext.h"
#include "vm/smbios/smbiosxml.h"

ZUN_REGISTER_PERSISTENT(MemSizeTest);

namespace {

std::vector<const XmlObject*> structuresOfType(const XmlObject& smbios, int type) {
  return smbios.selectNodes("structure", formatString("@%s='%d'", "type", type));
}

bool equalsAnyNoCase(const std::string& text, std::initializer_list<const char*> candidates) {
  for (const char* candidate : candidates)
    if (boost::algorithm::iequals(text, candidate)) return true;
  return false;
}

}  // namespace

MemSizeTest::MemSizeTest() { setIdentity(); }

MemSizeTest::MemSizeTest(Device* device) : Test("MemSizeTest", device) {
  caption = getLocalizedString("Memory Size Test");
  description =
      getLocalizedString("This test verifies that the available memory size is consistent with the total installed "
                         "system memory.");
  setIdentity();
}

MemSizeTest::MemSizeTest(const MemSizeTest& other) : Test(other), mMaxMapedOutMemoryGB(other.mMaxMapedOutMemoryGB) {}

void MemSizeTest::setIdentity() {
  singleThread = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = quick = complete = localOnly = fieldTest = false;
}

void MemSizeTest::Serialize(ptstream& stream, bool storing, int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) stream.output().writeInt32(mMaxMapedOutMemoryGB);
  else mMaxMapedOutMemoryGB = stream.input().readInt32();
}

void MemSizeTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void MemSizeTest::SetParameters() {
  SetRetries(0);
  maxLoss.Init("VerifyMaxMemorySizeLoss", getLocalizedString("MAX Gigabytes loss"),
               getLocalizedString("When the total memory installed and the BIOS max addressable memory differs by "
                                  "this amount we might have a mapped out DIMM."),
               1, 0, 0);
  AddParameter(&maxLoss);
}

bool MemSizeTest::DoRun(XmlObject&) {
  SetRetries(0);
  debugPrint("We are in MemSizeTest::DoRun....  Our test is executing!\n");
  const bool result = CompareMemorySizes();
  SetProgress(100, 100);
  return result;
}

std::uint64_t MemSizeTest::GetInstalledMemoryGB(const XmlObject& smbios) {
  const std::vector<const XmlObject*> dimms = structuresOfType(smbios, 17);
  if (dimms.empty()) {
    const char* caption = "Unable to find installed DIMMs, check the TYPE 17 records in SMBIOS.";
    debugPrint("%s\n", caption);
    throw ZunError(caption, "", "");
  }
  std::uint64_t totalMB = 0;
  for (const XmlObject* dimm : dimms) {
    const std::uint32_t size = ParseScaledNumber32(dimm->getValue("property[@name='size']/@raw", ""));
    std::uint64_t megabytes = 0;
    if (size == 0x7FFF) {
      megabytes = static_cast<std::uint32_t>(parselong(dimm->getValue("property[@name='extendedSize']/@raw", ""), 10));
    } else {
      const std::uint64_t kilobytes = (size & 0x8000) ? (size & 0x7FFF) : static_cast<std::uint64_t>(size & 0x7FFF) * 1024;
      megabytes = kilobytes / 1024;
    }
    debugPrint("Each DIMM Size = %d\n", static_cast<int>(megabytes));
    totalMB += megabytes;
  }
  return totalMB / 1024;
}

std::vector<const XmlObject*> MemSizeTest::FindStructureProperties(const XmlObject& smbios, int type,
                                                                  const std::string& propertyName) {
  std::vector<const XmlObject*> found;
  const std::string filter = formatString("@%s='%s'", "name", propertyName.c_str());
  for (const XmlObject* structure : structuresOfType(smbios, type))
    for (const XmlObject* property : structure->findChildren("property"))
      if (property->matchesFilter(filter)) found.push_back(property);
  return found;
}

float MemSizeTest::GetMappedMemoryGB(const XmlObject& smbios) {
  const std::vector<const XmlObject*> ranges = FindStructureProperties(smbios, 19, "memoryRange");
  if (ranges.empty()) {
    const char* caption = "Unable to find a valid Memory Array TYPE 19 record in SMBIOS.";
    debugPrint("%s\n", caption);
    throw ZunError(caption, "", "");
  }
  float sum = 0;
  for (std::size_t k = 0; k < ranges.size(); ++k) {
    const std::string raw = ranges[k]->getAttribute("raw", "");
    debugPrint("Mapped memory size %d of %d = %s\n", static_cast<int>(k + 1), static_cast<int>(ranges.size()),
               raw.c_str());
    sum += static_cast<float>(parsedouble(raw));
  }
  return sum;
}

std::vector<std::string> MemSizeTest::FindUnconfiguredDimms(const XmlObject& smbios) {
  std::vector<std::string> locators;
  for (const XmlObject* dimm : structuresOfType(smbios, 17)) {
    if (equalsAnyNoCase(dimm->getValue("property[@name='size']/@value", ""), {"No Module Installed", "Not Installed", "0"}))
      continue;
    if (equalsAnyNoCase(dimm->getValue("property[@name='cfgVoltage']/@value", ""), {"Unknown", "0"}))
      locators.push_back(dimm->getValue("property[@name='deviceLocator']/@value", ""));
  }
  return locators;
}

XmlObject MemSizeTest::SmbiosXml() const { return GetSmbiosXml(); }

bool MemSizeTest::CompareMemorySizes() {
  const XmlObject smbios = SmbiosXml();
  const std::int64_t loss = maxLoss.GetValue();
  const std::uint64_t installed = GetInstalledMemoryGB(smbios);
  const float expected = static_cast<float>(installed - static_cast<std::uint64_t>(loss));
  const float mapped = GetMappedMemoryGB(smbios);
  debugPrint("MemSizeTest::mMaxMapedOutMemoryGB = %d\n", static_cast<int>(loss));
  debugPrint("totalMemorySize = %d, expectedMemorySize = %f, actualMemorySize = %f, \n", static_cast<int>(installed),
             static_cast<double>(expected), static_cast<double>(mapped));
  if (static_cast<std::uint64_t>(loss) > installed) {
    const char* caption =
        "Invalid parameter value, the max memory loss should be less than the total available TYPE 17 memory listed "
        "in SMBIOS.";
    debugPrint("%s\n", caption);
    throw ZunError(
        caption, formatLocalized("Max Gigabytes loss must be between %d and %d.", 0, static_cast<int>(installed)), "");
  }
  if (expected > mapped) {
    std::ostringstream text;
    text << getLocalizedString("Expected") << ": " << expected << "GB " << getLocalizedString("Actual") << ": "
         << mapped << "GB";
    const std::vector<std::string> unconfigured = FindUnconfiguredDimms(smbios);
    if (!unconfigured.empty()) {
      text << getLocalizedString("Verify");
      for (const std::string& locator : unconfigured) text << locator << ' ';
    }
    throw ZunError("Memory recognized is less than expected.", text.str(), "");
  }
  if (mapped > static_cast<float>(installed))
    throw ZunError(
        "Invalid addressable memory range. The addressable memory range found is greater than the total installed "
        "system memory.",
        "", "");
  return true;
}
