#include "tc/storage/tests/format/resettest.h"

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/storage/ata/idedisk.h"
#include "tc/storage/removable/mediacontrols.h"

ResetTest::ResetTest(const std::string&, Device* device) : Test("resetTest", device) {
  caption = getLocalizedString("Reset Test");
  description = getLocalizedString(
      "This test issues a Reset command to the drive to reset its internal hardware circuitry.");
  complete = true;
  fieldTest = true;
}

void ResetTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool ResetTest::DoRun(XmlObject&) {
  auto* disk = GetDeviceAs<IdeDisk>();
  if (!disk) return false;
  const std::string path = disk->GetDrivePath().substr(0, 255);
  debugPrint("Testing... \n");
  // A reset the drive refused did not reset it: the checked form fails the test as the diskette's does.
  if (storageio::ResetFloppy(path) != 0) throw ZunError("Device could not be reset", "", "");
  return true;
}

ZUN_REGISTER_PERSISTENT(ResetTest);
