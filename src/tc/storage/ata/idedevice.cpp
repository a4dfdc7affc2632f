/*
 * Copies, saves and describes an IDE drive, whose saved state is its device part, its drive path
 * and an index.
 */
#include "tc/storage/ata/idedevice.h"

#include <cstring>

#include "common/text/debugoutput.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "tc/framework/parameters/parameter.h"

IdeDevice::IdeDevice() = default;

IdeDevice::IdeDevice(const std::string& deviceName, bool makeUnique) : Device(deviceName, makeUnique) {}

IdeDevice::IdeDevice(const IdeDevice& other) : Device(other), drivePath(other.drivePath) {}

void IdeDevice::Assign(const Persistent& other) { assignSameClass(this, other); }

// Both branches must keep the same order, path before index. An index of -1 is read back unsigned
// as 4294967295, which the cast turns into -1 again.
void IdeDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
    Device::Serialize(stream, storing, version);
    if (storing) {
        stream.output().writeString(drivePath);
        UninitializeDriver();
        stream.output().writeInt32(index);
    } else {
        drivePath = stream.input().readString();
        UninitializeDriver();
        index = static_cast<int32_t>(stream.input().readUInt32());
    }
}

void IdeDevice::DoID(XmlObject& element, bool) {
    debugPrint("ID  of IDE device");
    element.setStringAttribute("category", getLocalizedString("IDE Hard Disk"));
    element.setStringAttribute("caption", GetCaption());
    element.setStringAttribute("description", GetDescription());
}

// The reported class name must be equal, so a drive derived from the named class gives null unless
// it reports that same name; a null device gives null too.
IdeDevice* ideDriveOfClass(Device* device, const char* className) {
    auto* drive = dynamic_cast<IdeDevice*>(device);
    return drive && std::strcmp(drive->GetClassName(), className) == 0 ? drive : nullptr;
}

ZUN_REGISTER_PERSISTENT(IdeDevice);
