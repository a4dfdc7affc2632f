#include "tc/storage/removable/rdxtapedevice.h"

#include "common/text/debugoutput.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/removable/removabledrive.h"
#include "vm/hardware/driver.h"

RdxTapeDevice::RdxTapeDevice(const std::string& name) : ScsiBlockDevice(name, nullptr, 0, 0, 0, nullptr, true) {}

RdxTapeDevice::RdxTapeDevice(const RdxTapeDevice& other)
    : ScsiBlockDevice(other), model(other.model), devicePath(other.devicePath) {
  SetDriver(other.GetDriver() ? new ScsiDriver(*other.GetDriver()) : nullptr);
}

RdxTapeDevice::~RdxTapeDevice() { delete GetDriver(); }

void RdxTapeDevice::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  if (!storing) {
    // The stream brings the driver it kept, if any; the one held now goes.
    delete GetDriver();
    SetDriver(nullptr);
  }
  ScsiDevice::Serialize(stream, storing, version);
  if (storing) {
    optstream& out = stream.output();
    out.writeString(model);
    out.writeString(devicePath);
  } else {
    iptstream& in = stream.input();
    in.readString(model);
    in.readString(devicePath);
  }
}

void RdxTapeDevice::Assign(const Persistent& other) { assignSameClass(this, other); }

bool RdxTapeDevice::IsMediaPresent() {
  try {
    return GetBlockCount() != 0 && GetBlockSize() != 0;
  } catch (...) {
    debugPrint("Exception catched while trying to get Block Size and Block Count when media is not installed\n");
    return false;
  }
}

std::string RdxTapeDevice::CapacityText() {
  return removabledrive::capacityTextDividedInDouble(IsMediaPresent() ? GetBlockCount() * GetBlockSize() : 0);
}

void RdxTapeDevice::DoID(XmlObject& element, bool catalogOnly) {
  element.setStringAttribute("class", GetDeviceClass());
  element.setStringAttribute("category", getLocalizedString("Storage"));
  if (!catalogOnly) {
    addProperty(element, "Model", getLocalizedString("Model"), model, 0);
    addProperty(element, "DevicePath", getLocalizedString("Device Path"), devicePath, 3);
    addProperty(element, "Firmware", getLocalizedString("Firmware"), GetRevision(), 0);
    addProperty(element, "capacity", getLocalizedString("Capacity"), CapacityText(), 2);
  }
  AddTestWithXml(new RdxEjectTest("rdxEjectTest", this), element);
}

RdxEjectTest::RdxEjectTest(const std::string& name, Device* device) : Test(name, device) {
  caption = getLocalizedString("RDX Eject Media Test");
  description = getLocalizedString("Tests media ejector mechanism");
  interactive = true;
  fieldTest = true;
}

void RdxEjectTest::Assign(const Persistent& other) { assignSameClass(this, other); }

bool RdxEjectTest::DoRun(XmlObject&) {
  auto* drive = GetDeviceAs<RdxTapeDevice>();
  if (!drive) return false;
  if (!drive->IsMediaPresent()) {
    PromptButtons(getLocalizedString("Insert a tape in the RDX tape drive.  Once the tape is properly loaded, press "
                                     "OK to start the test.  The tape will be ejected."),
                  getLocalizedString("OK"));
    // A run canceled at the question gets an empty answer, which reads as "OK": a cartridge loaded
    // meanwhile stays in the drive.
    if (IsCanceled()) return false;
    for (int wait = 0; wait < mediaWaits && !drive->IsMediaPresent(); ++wait) {
      SleepMilliseconds(mediaWaitMs);
      // Canceled while waiting for the cartridge: ten seconds would outlast the host's patience, and one
      // loaded after the cancel is no cartridge the operator gave the test to eject.
      if (IsCanceled()) return false;
    }
    if (!drive->IsMediaPresent()) throw ZunError("Media not present in drive", "", "");
  }
  bool ejected = false;
  try {
    ejected = drive->UnloadRDXMedia();
  } catch (...) {
  }
  // A drive that refused the eject kept its cartridge: the ejector did not work.
  if (!ejected) throw ZunError("Could not eject tape", "", "");
  drive->ForgetMedium();
  return true;
}

// Registered, so that a component's device set takes them and a saved state restores them.
ZUN_REGISTER_PERSISTENT(RdxTapeDevice);
ZUN_REGISTER_PERSISTENT(RdxEjectTest);
