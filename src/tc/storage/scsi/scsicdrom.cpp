/*
 * Describes an optical drive for discovery and chooses the tests offered for it. The name decides
 * the device class, the class decides the caption wording, and ToXml puts both into the element
 * with the identity texts that are filled. The base class then adds its part, and the tests come
 * last. Read, no-media and readiness tests depend on the path having no file system; the LED test
 * does not.
 */
#include "tc/storage/scsi/scsicdrom.h"

#include <new>
#include <typeinfo>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "tc/storage/passthrough/osdrivehooks.h"
#include "tc/storage/removable/removabledrive.h"
#include "tc/storage/tests/storagetests.h"

namespace {

// Offered as a group, so a row added here is also left out when the path has a file system.
const StorageTestRow accessRows[] = {
    {"AccessTest", "SeqReadTest", "Sequential Read Test", "Read each block in the requested range in sequential order",
     "SEQUENTIAL", "READ", 2},
    {"AccessTest", "RandReadTest", "Random Read Test", "Read random blocks from the requested range", "RANDOM", "READ",
     2},
    {"CdUsbNoMediaTest", "cdNoMediaPresentTest", "", ""},
    {"CdromUsbTurTest", "testUnitReadyTest", "", ""},
};
// Kept apart from the other rows because it is added without that condition.
const StorageTestRow ledRow{"ScsiCdLedTest", "CdLedTest", "", ""};

}  // namespace

void ScsiCdrom::Assign(const Persistent& other) {
  auto* source = dynamic_cast<const ScsiCdrom*>(&other);
  // A class derived from ScsiCdrom is accepted here. An unrelated object, or the drive itself,
  // leaves everything unchanged.
  if (!source || source == this) return;
  // Made before the destructor runs, so a copy that throws leaves this drive intact. Firmware,
  // drive type and serial number end up empty, because the copy constructor omits them.
  ScsiCdrom copy(*source);
  this->~ScsiCdrom();
  new (this) ScsiCdrom(copy);
}

std::string ScsiCdrom::GetDeviceClass() const {
  return GetName().find("usb") != std::string::npos ? "usbCdrom" : "cdrom";
}

std::string ScsiCdrom::GetCaptionName() const {
  debugPrint("ScsiCdrom::GetCaptionName\n");
  // The word compared must stay the same as the one GetDeviceClass returns, or USB drives would
  // get the plain caption.
  const char* kind = GetDeviceClass() == "usbCdrom" ? "USB Optical Drive" : "Optical Drive";
  return getLocalizedString(kind) + formatString(" %u", static_cast<unsigned>(GetDriveNumber()));
}

void ScsiCdrom::ToXml(XmlObject& element, bool catalogOnly) {
  SetCaption(GetCaptionName());
  element.setStringAttribute("caption", GetCaption());
  element.setStringAttribute("class", GetDeviceClass());
  element.setStringAttribute("description", GetDescription());
  const struct {
    const char* name;
    const char* caption;
    const std::string& value;
  } properties[] = {{"Type", "Type", driveType},
                    {"Model", "Model", GetDescription()},
                    {"Firmware", "Firmware", firmware},
                    {"SerialNumber", "Serial Number", serialNumber}};
  // Empty texts give no property, so a drive with only a model gets just "Model".
  for (const auto& p : properties)
    if (!p.value.empty()) addProperty(element, p.name, getLocalizedString(p.caption), p.value, 0);
  OsBlockDevice::ToXml(element, catalogOnly);
  // Checked on each call, so the same drive can get different tests from one discovery to the
  // next.
  if (!ataio::hasFileSystem(GetDevicePath()))
    for (const StorageTestRow& row : accessRows) removabledrive::addWithXml(*this, removabledrive::makeTest(row, *this), element);
  removabledrive::addWithXml(*this, removabledrive::makeTest(ledRow, *this), element);
}

ZUN_REGISTER_PERSISTENT(ScsiCdrom);
