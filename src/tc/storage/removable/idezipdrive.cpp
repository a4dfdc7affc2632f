/*
 * Describes a Zip drive as XML and attaches its tests. DoID writes the fixed attributes, then,
 * outside catalog mode, the model, firmware and capacity asked of the drive, and last the tests.
 * The identify texts are kept in the object and asked for again only while one of them is empty,
 * which is how streaming and copying lead to a fresh read. Capacity is read anew each time, and
 * readiness rests on it alone.
 */
#include "tc/storage/removable/idezipdrive.h"

#include "common/text/debugoutput.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/test.h"
#include "tc/storage/passthrough/atarequests.h"
#include "tc/storage/passthrough/osdrivehooks.h"
#include "tc/storage/tests/access/zipaccesstest.h"
#include "tc/storage/tests/storagetests.h"

namespace {

// Row order is the order in which the tests are listed.
const StorageTestRow accessRows[] = {
    {"ZipAccessTest", "SeqReadTest", "Sequential Read Test",
     "Read each block in the requested range in sequential order", "SEQUENTIAL", "READ"},
    {"ZipAccessTest", "SeqRwrcTest", "Sequential Save-WRC-Restore Test",
     "Perform a Save-Write-Read-Compare-Restore test sequentially on the requested blocks of media", "SEQUENTIAL",
     "RWRC"},
};
const StorageTestRow ejectRow{"ZipEjectTest", "ZipEjectTest", "", ""};

// Accepts null, so a test that could not be made is left out of both the drive and the element.
// The pointer is used again after AddTest, so it must still be valid then.
void addListed(Device& drive, Test* test, XmlObject& element) {
    if (!test) return;
    drive.AddTest(test);
    element.addChild(XmlObject(test->ToXml()));
}

}  // namespace

void IdeZipDrive::Assign(const Persistent& other) { assignSameClass(this, other); }

void IdeZipDrive::Assign(const PersistentByProxy& other) {
    // A source of another class is ignored. The cast sends the call to the Persistent overload.
    if (auto* source = dynamic_cast<const IdeZipDrive*>(&other)) Assign(static_cast<const Persistent&>(*source));
}

void IdeZipDrive::Serialize(ptstream& stream, bool storing, int32_t version) {
    IdeBlockDevice::Serialize(stream, storing, version);
    // Reading follows the same order as writing: base part, identify data, model.
    removabledrive::serializeIdentify(stream, storing, identify);
    if (storing) {
        stream.output().writeString(model);
    } else {
        model = stream.input().readString();
        // The firmware is not in the stream. Left empty, it makes the next full DoID identify the
        // drive again.
        firmware.clear();
    }
}

void IdeZipDrive::Uninitialize() {
    // A failed unmount is only logged; the base class is uninitialized either way.
    if (!ataio::unmountDrive(*this)) debugPrint("Error unmounting ZIP\n");
    IdeBlockDevice::Uninitialize();
}

bool IdeZipDrive::IsUnitReady() {
    const std::uint64_t blocks = ReadCapacity();
    // No capacity means not ready, and the block count set earlier is kept.
    if (blocks == 0) return false;
    SetBlockCount(blocks);
    return true;
}

void IdeZipDrive::DoID(XmlObject& element, bool catalogOnly) {
    element.setStringAttribute("class", GetDeviceClass());
    element.setStringAttribute("category", getLocalizedString("Storage") + "|" + getLocalizedString("Hard Drive(s)"));
    element.setStringAttribute("caption", getLocalizedString("Zip Drive"));
    if (!catalogOnly) {
        if (model.empty() || firmware.empty()) {
            if (ataio::IdeIdentifyPacketPassThrough(GetDrivePath(), identify)) {
                // Offsets and lengths are in 16-bit words: 4 words hold 8 characters of firmware,
                // 20 words hold 40 of model.
                firmware = removabledrive::identifyText(identify, 23, 4);
                model = removabledrive::identifyText(identify, 27, 20);
                debugPrint("firmware rev: (%s)\n", firmware.c_str());
                debugPrint("Model Number: (%s)\n", model.c_str());
            } else {
                debugPrint("Do_ATAPI_ID_Cmd returned error, not able to get FIRMWARE or MODEL!\n");
                // Neither placeholder is empty, so a drive that refused is not asked again by a
                // later DoID on this object.
                model = "Zip Drive";
                firmware = "Unknown";
            }
        }
        addProperty(element, "Model", getLocalizedString("Model"), model, 3);
        addProperty(element, "Firmware", getLocalizedString("Firmware"), firmware, 3);
        const std::uint64_t count = ReadCapacity();
        const std::uint32_t size = GetBlockSize();
        debugPrint("DoID blocksize=%d, blockcount=%.8x%.8xh\n", static_cast<int>(size),
                   static_cast<unsigned>(count >> 32), static_cast<unsigned>(count & 0xFFFFFFFFu));
        // The product is 64-bit: 196608 blocks of 512 bytes give 100,663,296. A count of 0 gives 0
        // bytes, the case without a disk.
        addProperty(element, "capacity", getLocalizedString("Capacity"), removabledrive::capacityTextDividedInDouble(count * size), 0);
    }
    for (const StorageTestRow& row : accessRows)
        addListed(*this,
                  new ZipAccessTest(row.name, this, row.order, row.mode, getLocalizedString(row.caption),
                                    getLocalizedString(row.description), 1),
                  element);
    addListed(*this, removabledrive::makeTest(ejectRow, *this), element);
}

ZUN_REGISTER_PERSISTENT(IdeZipDrive);
