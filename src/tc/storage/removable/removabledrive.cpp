/*
 * Saves and restores the identify block, words a capacity for display and builds tests for a
 * drive, in free functions that keep no state between calls. A test takes two steps: makeTest
 * turns a table row into an object bound to the drive, then addWithXml hands that pointer, which
 * may be null, to the drive along with the XML element.
 */
#include "tc/storage/removable/removabledrive.h"

#include <stdexcept>

#include "common/config/fileutils.h"

#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "tc/framework/component/device.h"
#include "tc/framework/run/test.h"
#include "tc/storage/ata/idedisk.h"
#include "tc/storage/removable/idecdrom.h"
#include "tc/storage/removable/idefloppy.h"
#include "tc/storage/removable/idezipdrive.h"
#include "tc/storage/tests/storagetests.h"

namespace removabledrive {

void serializeIdentify(ptstream& stream, bool storing, std::uint8_t* identify) {
    if (storing) {
        optstream& out = stream.output();
        out.writeUInt64(identifyBytes);
        for (std::size_t i = 0; i < identifyBytes; ++i) out.writeByte(identify[i]);
        return;
    }
    iptstream& in = stream.input();
    const std::uint64_t count = in.readUInt64();
    // Checked before the first byte is copied, so a refused count leaves the caller's block as it
    // was.
    if (count != identifyBytes)
        throw std::runtime_error(formatString("identify data of %llu bytes", static_cast<unsigned long long>(count)));
    for (std::size_t i = 0; i < identifyBytes; ++i) identify[i] = in.readByte();
}

std::string capacityText(std::uint64_t bytes) {
    if (bytes == 0) return getLocalizedString("Media Not Installed");
    return ideCapacityText(bytes);
}

std::string capacityTextDividedInDouble(std::uint64_t bytes) {
    // Divided in double, then held in single precision: a division in single precision rounds some
    // sizes to the other hundredth.
    float megabytes = static_cast<float>(static_cast<double>(bytes) / 1000000.0);
    const char* unit = "Mbytes";
    // The test sees the rounded float: 999,999,999 bytes is held as 1000.0 and shows as 1.00
    // Gbytes, while 999,000,000 stays 999.00 Mbytes.
    if (megabytes >= 1000.0f) {
        megabytes /= 1000.0f;
        unit = "Gbytes";
    }
    // Only zero bytes get here as 0: a single byte is still 0.000001 and shows as 0.00 Mbytes.
    if (megabytes == 0) return getLocalizedString("Media Not Installed");
    return formatString("%0.2f ", static_cast<double>(megabytes)) + getLocalizedString(unit);
}

Test* makeTest(const StorageTestRow& row, Device& drive) {
    // The row is const, so the translated texts go into a copy.
    StorageTestRow testRow = row;
    if (!testRow.caption.empty()) testRow.caption = getLocalizedString(testRow.caption);
    if (!testRow.description.empty()) testRow.description = getLocalizedString(testRow.description);
    return createStorageTest(testRow, &drive);
}

void addWithXml(Device& drive, Test* test, XmlObject& element) {
    if (test) drive.AddTestWithXml(test, element);
}

std::string identifyText(const std::uint8_t* identify, int first, int words) {
    return identifyfacts::Text(identify, first, words);
}

Device* cdromPrototype() { return new IdeCdrom("cdrom"); }
Device* floppyPrototype() { return new IdeFloppy("Diskette"); }
Device* zipPrototype() { return new IdeZipDrive("IdeZipDrive"); }

}  // namespace removabledrive
