/*
 * Looks for one particular monitor by the maker and product bytes of its EDID. DoRun has
 * collectedEdids walk the display enumeration in the registry, model by model and instance by
 * instance, and checks the first blocks with carriesIdentity. If none matches, the text of the
 * identity file decides instead. Calibration mode turns a finished decision into an error.
 */
#include "tc/video/monitor/monsntest.h"

#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "tc/video/component/videodevice.h"
#include "vm/osi/oswmi.h"

ZUN_REGISTER_PERSISTENT(MonSNTest);

namespace monitorid {
namespace {

// The subkeys an enumeration with a name buffer of `room` characters hands out before its first
// failure: a name that does not fit (with its NUL) fails it.
std::vector<std::string> enumerated(const std::string& path, std::size_t room, std::size_t limit = SIZE_MAX) {
  std::vector<std::string> names, out;
  // A key that cannot be listed gives the same empty result as one without subkeys.
  if (!vm::osRegistrySubkeys(path, names)) return out;
  for (const std::string& name : names) {
    // With room for 250 characters a name of 249 passes and one of 250 ends the list, together
    // with the names after it.
    if (out.size() >= limit || name.size() + 1 > room) break;
    out.push_back(name);
  }
  return out;
}

}  // namespace

std::vector<std::uint8_t> edidBuffer(const std::string& value) {
  std::vector<std::uint8_t> buffer(edidRoom, 0);
  for (std::size_t i = 0; i < value.size() && i < edidRoom; ++i) buffer[i] = static_cast<std::uint8_t>(value[i]);
  return buffer;
}

bool carriesIdentity(const std::vector<std::uint8_t>& b) {
  // The size is checked before the bytes are read. Both words are stored low byte first: 2Eh CEh
  // is CE2Eh and 10h 01h is 0110h.
  return b.size() >= 12 && b[8] == 0x2E && b[9] == 0xCE && b[10] == 0x10 && b[11] == 0x01;
}

std::vector<std::vector<std::uint8_t>> collectedEdids() {
  std::vector<std::vector<std::uint8_t>> blocks;
  if (!vm::osRegistryKeyExists(displayEnumKey)) return blocks;
  for (const std::string& model : enumerated(displayEnumKey, modelNameRoom, modelKeys)) {
    const std::string modelPath = std::string(displayEnumKey) + "\\" + model;
    for (const std::string& instance : enumerated(modelPath, instanceNameRoom)) {
      const std::string instancePath = modelPath + "\\" + instance;
      if (!vm::osRegistryKeyExists(instancePath)) continue;
      // Reset for each instance, so marks found under two different instances cannot add up to one
      // started monitor.
      bool active = false, parameters = false, resources = false;
      std::vector<std::uint8_t> buffer(edidRoom, 0);
      for (const std::string& subkey : enumerated(instancePath, subkeyNameRoom)) {
        if (subkey.find("Cont") != std::string::npos) active = true;
        if (subkey.find("Device") != std::string::npos) {
          std::vector<vm::RegistryValue> values;
          if (vm::osRegistryTypedValues(instancePath + "\\" + subkey, values)) {
            // Cleared first, so a subkey without an EDID value leaves zeros rather than the bytes
            // of a subkey read earlier.
            buffer.assign(edidRoom, 0);
            for (const vm::RegistryValue& v : values)
              if (v.name == "EDID") buffer = edidBuffer(v.data);
          }
          parameters = true;
        }
        if (subkey == "LogConf") resources = true;
      }
      // An instance without an EDID value still adds its block of zeros, which takes up one of the
      // four places DoRun examines.
      if (active && parameters && resources) blocks.push_back(std::move(buffer));
    }
  }
  return blocks;
}

bool identityTextMatches(const std::string& text) {
  // A marker that runs past byte 140 is cut and does not count.
  const std::string head = text.substr(0, std::min(text.size(), identityFileBytes));
  return head.find("Vendor ID=ce2eh") != std::string::npos && head.find("Device ID=0110h") != std::string::npos;
}

}  // namespace monitorid

MonSNTest::MonSNTest(Device* device) : Test("MonitorIdentificationTest", device) {
  caption = getLocalizedString("Monitor Identification Test");
  description = getLocalizedString("This test verifies the presence of a monitor and reports the specific monitor type");
  requiresEquipment = complete = localOnly = true;
}

void MonSNTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool MonSNTest::DoRun(XmlObject&) {
  using namespace monitorid;
  bool passed = false;
  const auto blocks = collectedEdids();
  for (std::size_t i = 0; i < blocks.size() && i < examinedBlocks; ++i) passed = passed || carriesIdentity(blocks[i]);
  if (!passed) {
    // The file stands in for a monitor that answers nothing; without it the try ends, even calibrating.
    const std::string drive = vm::systemDriveDirectory();
    std::string text;
    if (drive.empty() || !platform::readFileRange(platform::joinPath(drive, identityFile), 0, identityFileBytes, text))
      return false;
    passed = identityTextMatches(text);
  }
  auto* video = GetDeviceAs<VideoDevice>();
  // Comes after the decision, so a calibrating run throws both for a match and for an identity
  // file that was read but does not match.
  if (video && video->IsCalibrateMode()) throw ZunError("Video calibration error", "", "");
  return passed;
}
