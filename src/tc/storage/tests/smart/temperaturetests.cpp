/*
 * Judges a disk's current temperature against the operator's range with one template body for ATA
 * and SCSI disks. SetParameters() sets up the two limits, and DoRun() reads them, gets degrees or
 * -1 from TemperatureOf() and either returns true or throws a ZunError. The member templates are
 * defined here and not in the header, so the explicit instantiations further down supply the code
 * of both classes, and the TemperatureOf() specializations have to stand before them.
 */
#include "tc/storage/tests/smart/temperaturetests.h"

#include "common/text/debugoutput.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/storage/ata/idedisk.h"
#include "tc/storage/scsi/scsidisk.h"

// The disk's FFFFh is no reading.
template <>
std::int32_t DriveTemperatureTest<IdeDisk>::TemperatureOf(IdeDisk& ide) {
    const std::uint16_t value = ide.GetTemperature();
    return value == 0xFFFF ? -1 : value;
}

template <>
std::int32_t DriveTemperatureTest<ScsiDisk>::TemperatureOf(ScsiDisk& scsi) {
    return scsi.GetTemperature();
}

// The disk is kept twice: as the base class's device, which DoRun() uses, and as the typed
// pointer, which Serialize() writes.
template <class Disk>
DriveTemperatureTest<Disk>::DriveTemperatureTest(const std::string& testName, Disk* testDisk)
    : Test(testName, testDisk), disk(testDisk) {
    caption = getLocalizedString("Temperature Range Verification Test");
    description = getLocalizedString("Verifies drive temperature is within acceptable range");
    quick = singleThread = fieldTest = true;
}

// Only the pointer is copied, so the copy refers to the same disk.
template <class Disk>
DriveTemperatureTest<Disk>::DriveTemperatureTest(const DriveTemperatureTest& other)
    : Test(other), minTemperature(other.minTemperature), maxTemperature(other.maxTemperature), disk(other.disk) {}

// Reading takes the fields in the order of writing: base, minimum, maximum, disk.
template <class Disk>
void DriveTemperatureTest<Disk>::Serialize(ptstream& stream, bool storing, int32_t version) {
    Test::Serialize(stream, storing, version);
    if (storing) {
        stream.output().writeObject(minTemperature);
        stream.output().writeObject(maxTemperature);
        // A test made by class name knows its disk only as its device.
        stream.output().writeObjectPointer(disk ? disk : GetDeviceAs<Disk>());
    } else {
        stream.input().readObject(minTemperature);
        stream.input().readObject(maxTemperature);
        stream.input().readObjectPointer(disk);
    }
}

template <class Disk>
void DriveTemperatureTest<Disk>::SetParameters() {
    minTemperature.Init("minTemperature", getLocalizedString("Minimum acceptable temperature for drive"),
                        getLocalizedString("Defines the Minimum acceptable operating temperature for drive"), 15, 1, 254);
    // The base class is given the member's address, not a copy.
    AddParameter(&minTemperature);
    maxTemperature.Init("maxTemperature", getLocalizedString("Maximum acceptable temperature for drive"),
                        getLocalizedString("Defines the Maximum acceptable operating temperature for drive"), 65, 1, 254);
    AddParameter(&maxTemperature);
}

template <class Disk>
bool DriveTemperatureTest<Disk>::DoRun(XmlObject&) {
    const int low = minTemperature.GetValue(), high = maxTemperature.GetValue();
    Disk* target = GetDeviceAs<Disk>();
    // A device of another class gives no temperature.
    const std::int32_t actual = target ? TemperatureOf(*target) : -1;
    debugPrint(DebugFormat(), actual, low, high);
    // Checked before the range, so a reading of 0 or 255 is reported as missing and not as out of
    // range.
    if (actual < 1 || actual > 254) throw ZunError("Could not get the current temperature of the drive", "", "");
    // Both bounds are exclusive: 15 to 65 accepts 16 to 64, and 30 to 31 accepts nothing.
    if (low < actual && actual < high) return true;
    throw ZunError("The temperature of drive is not within acceptable range", "", "");
}

template class DriveTemperatureTest<IdeDisk>;
template class DriveTemperatureTest<ScsiDisk>;

void IDETemperatureTest::Assign(const Persistent& other) { assignSameClass(this, other); }
void SCSITemperatureTest::Assign(const Persistent& other) { assignSameClass(this, other); }

ZUN_REGISTER_PERSISTENT(IDETemperatureTest);
ZUN_REGISTER_PERSISTENT(SCSITemperatureTest);
