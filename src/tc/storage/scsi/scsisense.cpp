/*
 * Decodes the sense bytes a SCSI command returns and renders them, with the command status, as
 * localized text. Both sense layouts, descriptor and fixed, are reduced to one SenseFields, so the
 * text code does not need to know which one arrived. The status text embeds the sense text for a
 * check condition and then appends hex dumps of the command and the sense. No state is kept
 * between calls, and the callers' buffers are only read.
 */
#include "tc/storage/scsi/scsisense.h"

#include <algorithm>

#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "tc/storage/scsi/ascascqtable.h"

namespace {

constexpr std::uint8_t descriptorCurrent = 0x72;
constexpr std::uint8_t descriptorDeferred = 0x73;
constexpr std::uint8_t informationDescriptor = 0x00;
constexpr std::uint8_t senseKeySpecificDescriptor = 0x02;
constexpr std::size_t descriptorHeader = 8;
constexpr std::size_t dumpedSenseBytes = 18;
constexpr std::uint32_t maxCdbLength = 16;

SenseFields readDescriptorSense(const std::uint8_t* sense) {
    SenseFields fields;
    fields.key = sense[1] & 0x0F;
    fields.asc = sense[2];
    fields.ascq = sense[3];
    // The descriptors end at the additional length, never past the buffer.
    std::size_t end = std::min(descriptorHeader + sense[7], scsiSenseSize);
    for (std::size_t at = descriptorHeader; at + 2 <= end;) {
        // A descriptor is two header bytes plus its own length byte, so the walk advances by at
        // least 2 even when that length is zero. One at offset 8 with length 0x0A takes 12 bytes,
        // and the next starts at 20.
        std::size_t size = 2 + static_cast<std::size_t>(sense[at + 1]);
        if (sense[at] == senseKeySpecificDescriptor && at + 7 <= end) {
            fields.sksv = (sense[at + 4] & 0x80) != 0;
            // Big-endian pair: bytes 0x01 and 0x2C give 300.
            fields.field = static_cast<std::uint16_t>(sense[at + 5] << 8 | sense[at + 6]);
            break;
        }
        at += size;
    }
    return fields;
}

}  // namespace

SenseFields readSenseFields(const std::uint8_t* sense) {
    // The top bit is not part of the response code, so 0xF0 and 0x70 compare alike; any code other
    // than 0x72 or 0x73 is read with the fixed offsets below.
    std::uint8_t response = sense[0] & 0x7F;
    if (response == descriptorCurrent || response == descriptorDeferred)
        return readDescriptorSense(sense);
    SenseFields fields;
    fields.key = sense[2] & 0x0F;
    fields.asc = sense[12];
    fields.ascq = sense[13];
    fields.sksv = (sense[15] & 0x80) != 0;
    fields.field = static_cast<std::uint16_t>(sense[16] << 8 | sense[17]);
    return fields;
}

// Returns false when no valid information field is found and leaves the output untouched, so
// callers must check the result before using the value.
bool readSenseInformation(const std::uint8_t* sense, std::uint64_t& information) {
    std::uint8_t response = sense[0] & 0x7F;
    if (response != descriptorCurrent && response != descriptorDeferred) {
        if ((sense[0] & 0x80) == 0) return false;
        // Widening the first byte before the shift keeps a value of 0x80 or more from turning
        // negative and sign-extending into the upper 32 bits. Bytes 00 01 02 03 give 66051.
        information = static_cast<std::uint64_t>(sense[3]) << 24 | sense[4] << 16 | sense[5] << 8 | sense[6];
        return true;
    }
    std::size_t end = std::min(descriptorHeader + sense[7], scsiSenseSize);
    for (std::size_t at = descriptorHeader; at + 2 <= end; at += 2 + static_cast<std::size_t>(sense[at + 1])) {
        if (sense[at] != informationDescriptor) continue;
        // The whole 12-byte descriptor must lie before the end and have its valid bit set; the
        // first information descriptor decides the result, and later ones are not tried.
        if (at + 12 > end || (sense[at + 2] & 0x80) == 0) return false;
        information = 0;
        for (std::size_t i = 4; i < 12; ++i) information = information << 8 | sense[at + i];
        return true;
    }
    return false;
}

std::string scsiSenseText(const std::uint8_t* sense) {
    static const char* const keyNames[16] = {
        "No Sense Data", "Recovered Error", "Not Ready",       "Medium Error",    "Hardware Error", "Illegal Request",
        "Unit Attention", "Data Protect",   "Blank Check",     nullptr,           "Copy Aborted",   "Command Aborted",
        "Equal",          "Volume Overflow", "Miscompare",     nullptr,
    };
    SenseFields fields = readSenseFields(sense);
    std::string text;
    // The key was masked to four bits, so it cannot index past the 16 entries; 9 and 15 have no
    // name and fall to the numeric form.
    if (const char* name = keyNames[fields.key]) {
        text = getLocalizedString(name);
    } else {
        text = getLocalizedString("Unknown Sense Key") + formatString(" : %02xh", fields.key);
    }
    const char* fieldName = nullptr;
    switch (fields.key) {
        case 1:
        case 3:
        case 4:
            fieldName = "Retry Count";
            break;
        case 2:
            fieldName = "Progress";
            break;
        case 5:
            fieldName = "Field Offset";
            break;
        default:
            break;
    }
    // Without the valid bit, only key 5 still mentions its field, as unknown; the other keys leave
    // it out.
    if (fieldName && fields.sksv)
        text += ": " + getLocalizedString(fieldName) + formatString(" = %u", static_cast<unsigned>(fields.field));
    else if (fields.key == 5)
        text += ": " + getLocalizedString(fieldName) + " " + getLocalizedString("Unknown");
    text += ": " + ascDescription(LookupAscText(fields.asc, fields.ascq), fields.ascq) + "\n";
    return text;
}

std::string scsiStatusText(std::uint8_t status, const std::uint8_t* cdb, std::uint32_t cdbLength,
                           const std::uint8_t* sense) {
    std::string text;
    switch (status) {
        case 0x00: text = getLocalizedString("Success"); break;
        case 0x02: text = getLocalizedString("Check Condition") + ": " + scsiSenseText(sense); break;
        case 0x04: text = getLocalizedString("Condition Met"); break;
        case 0x08: text = getLocalizedString("Device Busy"); break;
        case 0x10: text = getLocalizedString("Intermediate"); break;
        case 0x14: text = getLocalizedString("Intermediate - Condition Met"); break;
        case 0x18: text = getLocalizedString("Reservation Conflict"); break;
        case 0x28: text = getLocalizedString("Task Set Full"); break;
        case 0x30: text = getLocalizedString("ACA Active"); break;
        default: text = getLocalizedString("Unknown SCSI Status") + formatString(" : %02xh", status); break;
    }
    text += "  SCSI CDB = [ ";
    for (std::uint32_t i = 0; i < std::min(cdbLength, maxCdbLength); ++i)
        text += formatString("%02x ", cdb[i]);
    text += "]\n  Sense Data = [ ";
    // The dump runs for every status, not just a check condition, so the sense pointer must always
    // give at least 18 readable bytes.
    for (std::size_t i = 0; i < dumpedSenseBytes; ++i)
        text += formatString("%02x ", sense[i]);
    text += "]\n";
    return text;
}
