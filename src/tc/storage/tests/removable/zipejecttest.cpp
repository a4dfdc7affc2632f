/*
 * Makes sure a Zip disk is in the drive, has the operating system eject it and takes the
 * operator's word for the result. DoRun takes these steps in order, and each way out before the
 * eject request leaves the disk where it is. A device that is no Zip drive, a canceled run or a
 * refused request returns false, while the operator's Cancel or No, or a drive still not ready,
 * throws a ZunError with its own caption.
 */
#include "tc/storage/tests/removable/zipejecttest.h"

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/storage/removable/idezipdrive.h"
#include "tc/storage/removable/mediacontrols.h"
#include "tc/storage/tests/storagetests.h"

ZipEjectTest::ZipEjectTest(Device* device) : Test("ZipEjectTest", device) {
  caption = getLocalizedString("Zip Media Eject Test");
  description = getLocalizedString("Issues a eject command to the device driver. The device driver ejects the media disk.");
  interactive = requiresMedia = complete = localOnly = singleThread = fieldTest = true;
}

void ZipEjectTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::string ZipEjectTest::ToXml() { return oneTryEntry(*this); }

bool ZipEjectTest::DoRun(XmlObject&) {
  auto* drive = GetDeviceAs<IdeZipDrive>();
  if (!drive) return false;
  const std::string path = drive->GetDrivePath();
  debugPrint("ZipEjectTest() entry\n");
  debugPrint(" Zip drive path = %s\n", path.c_str());
  if (!drive->IsUnitReady()) {
    int pressed = PromptButtons(getLocalizedString("Please ensure that the zip drive contains a zip disk and press OK"),
                                getLocalizedString("OK"), getLocalizedString("Cancel"));
    // A run canceled at the question gets an empty answer, which reads as "OK": a disk put in meanwhile
    // stays in the drive.
    if (IsCanceled()) return false;
    // Buttons count from 0 in the order given, so 1 is Cancel.
    if (pressed == 1) throw ZunError("Cancel", "", "");
    // Pressing OK does not prove that a disk went in, so the drive is asked again.
    if (!drive->IsUnitReady()) {
      debugPrint("throwing error for media not ready\n");
      throw ZunError("Media not present in drive", getLocalizedString("Unit not ready"), "");
    }
  }
  if (storageio::EjectMedia(path) != 0) {
    debugPrint("ZipEjectTest() exit\n");
    return false;
  }
  // A result of 0 from EjectMedia does not show that the disk came out, so the operator decides:
  // Yes (0) passes, another answer throws.
  int answer = PromptButtons(getLocalizedString("Did the Zip disk eject?"), getLocalizedString("Yes"),
                             getLocalizedString("No"));
  if (answer == 0) {
    debugPrint("ZipEjectTest() exit\n");
    return true;
  }
  debugPrint("throwing error - EjectZipDiskette failed, devpath = %s\n ", path.c_str());
  throw ZunError("Zip disk could not be ejected", "", "");
}

ZUN_REGISTER_PERSISTENT(ZipEjectTest);
