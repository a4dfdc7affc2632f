/*
 * Checks the sense decoder, the status text and the code table in two ways. The tests on the
 * ScsiSenseTool fixture decode a buffer with scsiSenseText, hand the same bytes to the external
 * sg_decode_sense program and compare the two readings, with maps for the wordings that differ.
 * The plain tests compare against literal texts and numbers, so they run without that program.
 * Every buffer has the full scsiSenseSize bytes, because the readers take a bare pointer and no
 * length.
 */
#include "tc/storage/scsi/scsisense.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <utility>
#include <vector>

#include "dmidecode.h"
#include "tc/storage/scsi/ascascqtable.h"

namespace {

using Sense = std::array<std::uint8_t, scsiSenseSize>;

// Byte 7 holds the additional length: 8 + 10 = 18 valid bytes, the count the tool is given later.
// The field is stored high byte first, so 0x0102 becomes 01h in byte 16 and 02h in byte 17, and
// bit 7 of byte 15 says whether it counts. Keep key within 0 to 15, as the upper bits of byte 2
// are flags.
Sense fixedSense(std::uint8_t key, std::uint8_t asc, std::uint8_t ascq, bool sksv = false, std::uint16_t field = 0) {
    Sense sense{};
    sense[0] = 0x70;
    sense[2] = key;
    sense[7] = 10;
    sense[12] = asc;
    sense[13] = ascq;
    sense[15] = sksv ? 0x80 : 0x00;
    sense[16] = static_cast<std::uint8_t>(field >> 8);
    sense[17] = static_cast<std::uint8_t>(field);
    return sense;
}

std::string upper(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::toupper(c); });
    return text;
}

// What the comparison tool reads from the same bytes.
struct ToolReading {
    // A member stays empty when the tool's output has no matching line, so a missing line shows up
    // as an unequal string in the test.
    std::string key;
    std::string asc;    // upper case
    std::string field;  // the sense-key-specific line, if any
};

// Passes each byte as its own two-digit hex argument, 0Ah as "0a", and picks the wanted lines out
// of the printed output. length decides how much the tool sees: 18 for fixed sense, the exact
// array size for descriptor sense.
ToolReading decodeWithTool(const std::uint8_t* sense, std::size_t length) {
    std::vector<std::string> arguments{"sg_decode_sense"};
    for (std::size_t i = 0; i < length; ++i) {
        char hex[3];
        std::snprintf(hex, sizeof hex, "%02x", sense[i]);
        arguments.emplace_back(hex);
    }
    std::string out = dmidecode::runTool(arguments);
    ToolReading reading;
    std::smatch match;
    if (std::regex_search(out, match, std::regex("Sense key: ([^\n]*)"))) reading.key = match[1];
    if (std::regex_search(out, match, std::regex("Additional sense: ([^\n]*)"))) reading.asc = upper(match[1]);
    // match[0] keeps the label with the value, unlike the two searches above, so a test can tell a
    // retry count from a progress figure or a byte position.
    if (std::regex_search(out, match, std::regex("(Actual retry count|Progress indication|byte)[: ]+([^\n]*)")))
        reading.field = match[0];
    return reading;
}

// Our text is "<key part>: <description>\n"; the description is after the last ": ".
std::string descriptionOf(const std::string& text) {
    // In "Medium Error: X\n" the last ": " is at 12 and the size is 16, so the result starts at 14
    // and has 16 - 12 - 3 = 1 character; the 3 covers the separator and the line feed. A
    // description containing ": " itself would lose its front part.
    std::size_t at = text.rfind(": ");
    return text.substr(at + 2, text.size() - at - 3);
}

// Without the program, the skip in SetUp keeps the test body from running: these tests then count
// as skipped, not as failed.
class ScsiSenseTool : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!dmidecode::installed("sg_decode_sense")) GTEST_SKIP() << "sg3-utils";
    }
};

// Where the tool's list words a code differently (later editions, or codes it leaves unassigned).
const std::map<std::pair<int, int>, std::string> toolWording = {
    {{0x2E, 0x04}, ""},  // unassigned: the tool names no text
    {{0x2E, 0x05}, ""},
    {{0x40, 0x07}, "RAM FAILURE [0X7]"},
    {{0x47, 0x03}, "INFORMATION UNIT IUCRC ERROR DETECTED"},
    {{0x4D, 0x07}, "TAGGED OVERLAPPED COMMANDS [0X7]"},
    {{0x70, 0x07}, "DECOMPRESSION EXCEPTION SHORT ALGORITHM ID OF 0X7"},
    {{0x73, 0x06}, "RMA/PMA IS ALMOST FULL"},
    {{0x00, 0x00}, "NO ADDITIONAL SENSE INFORMATION"},
};

TEST_F(ScsiSenseTool, EveryTableRowReadsAsTheToolReadsIt) {
    // The inclusive bound also takes in the terminator row just past the counted ones.
    for (std::size_t i = 0; i <= ascAscqRowCount; ++i) {
        const AscAscqRow& row = ascAscqTable[i];
        // A row for any qualifier needs a concrete one. The 40h, 4Dh and 70h entries of
        // toolWording are keyed by this 07h, so they must change together.
        std::uint8_t ascq = row.anyQualifier ? 0x07 : row.ascq;
        Sense sense = fixedSense(3, row.asc, ascq, true, 2);
        std::string ours = scsiSenseText(sense.data());
        ToolReading tool = decodeWithTool(sense.data(), 18);
        auto known = toolWording.find({row.asc, ascq});
        // Without an entry in toolWording our own description is the expectation, raised to upper
        // case because decodeWithTool does the same to the tool's text.
        std::string expected = known != toolWording.end() ? known->second : upper(descriptionOf(ours));
        SCOPED_TRACE(ours);
        EXPECT_EQ(tool.asc, expected);
        EXPECT_EQ(tool.key, "Medium Error");
        EXPECT_EQ(tool.field, "Actual retry count: 0x0002");
    }
}

// The tool's key names where they differ from ours.
const char* const ourKeyNames[16] = {
    "No Sense Data",   "Recovered Error",         "Not Ready",    "Medium Error",    "Hardware Error", "Illegal Request",
    "Unit Attention",  "Data Protect",            "Blank Check",  "Unknown Sense Key ", "Copy Aborted", "Command Aborted",
    "Equal",           "Volume Overflow",         "Miscompare",   "Unknown Sense Key ",
};
const std::map<int, std::string> toolKeyNames = {
    {0, "No Sense"}, {9, "Vendor specific(9)"}, {11, "Aborted Command"}, {15, "Completed"},
    {10, "Copy Aborted"},
};

// Sixteen keys, each with the field valid and not valid, give 32 buffers. All carry 24h/00h, so a
// difference between the texts can only come from the key or the field.
TEST_F(ScsiSenseTool, EveryKeyWithAndWithoutTheSpecificFieldAgrees) {
    // Two different bytes, so a swapped order would show as 513 instead of 258.
    const std::uint16_t field = 0x0102;
    for (int key = 0; key < 16; ++key) {
        for (bool sksv : {false, true}) {
            Sense sense = fixedSense(static_cast<std::uint8_t>(key), 0x24, 0x00, sksv, field);
            std::string ours = scsiSenseText(sense.data());
            ToolReading tool = decodeWithTool(sense.data(), 18);
            SCOPED_TRACE(ours);
            // The cut is at the first colon alone. For keys 9 and 15 the text runs "Unknown Sense
            // Key : 09h: ...", which is why their entries in ourKeyNames end in a blank.
            std::string keyPart = ours.substr(0, ours.find(':'));
            EXPECT_EQ(keyPart, ourKeyNames[key]);
            auto name = toolKeyNames.find(key);
            EXPECT_EQ(tool.key, name != toolKeyNames.end() ? name->second : keyPart);
            EXPECT_EQ(descriptionOf(ours), "INVALID FIELD IN CDB");
            EXPECT_EQ(tool.asc, "INVALID FIELD IN CDB");
            // The field forms differ: the tool prints a retry count in hex and progress in per cent.
            switch (key) {
                case 1:
                case 3:
                case 4:
                    // Comparing the search result with sksv checks both directions: the count must
                    // appear when the field is valid and be absent when it is not.
                    EXPECT_EQ(ours.find("Retry Count = 258:") != std::string::npos, sksv);
                    EXPECT_EQ(tool.field, sksv ? "Actual retry count: 0x0102" : "");
                    break;
                case 2:
                    EXPECT_EQ(ours.find("Progress = 258:") != std::string::npos, sksv);
                    // The tool reads the field as a fraction of 65536, and 258 / 65536 is 0.39 per
                    // cent; our text gives the raw 258.
                    EXPECT_EQ(tool.field, sksv ? "Progress indication: 0.39%" : "");
                    break;
                case 5:
                    // Key 5 is the one key whose text mentions the field even when it is not
                    // valid.
                    EXPECT_NE(ours.find(sksv ? "Field Offset = 258:" : "Field Offset Unknown:"), std::string::npos);
                    EXPECT_EQ(tool.field, sksv ? "byte 258" : "");
                    break;
                default:
                    // Counting colons counts the parts: one colon ends the key name, and keys 9
                    // and 15 have a second after the key number. A field part would add one more,
                    // so this also shows that these keys ignore a valid field.
                    EXPECT_EQ(std::count(ours.begin(), ours.end(), ':'), key == 9 || key == 15 ? 2 : 1);
                    break;
            }
        }
    }
}

TEST_F(ScsiSenseTool, DescriptorSenseIsReadAtItsOwnOffsets) {
    // Key 3, 11h/00h; an information descriptor comes before the sense-key-specific one.
    Sense sense{};
    // After the 8-byte header come 20 more bytes: the information descriptor at 8 to 19 and the
    // specific one at 20 to 27. The reader must step over the first by its length, 0Ah + 2. In the
    // second, 80h at its offset 4 marks the field valid and 00h 05h gives 5.
    const std::uint8_t bytes[] = {0x72, 0x03, 0x11, 0x00, 0, 0, 0, 20,  //
                                  0x00, 0x0A, 0x80, 0, 0, 0, 0, 0, 0, 0, 0x12, 0x34,
                                  0x02, 0x06, 0, 0, 0x80, 0x00, 0x05, 0};
    std::copy(std::begin(bytes), std::end(bytes), sense.begin());
    EXPECT_EQ(scsiSenseText(sense.data()), "Medium Error: Retry Count = 5: UNRECOVERED READ ERROR\n");
    ToolReading tool = decodeWithTool(sense.data(), sizeof bytes);
    EXPECT_EQ(tool.key, "Medium Error");
    EXPECT_EQ(tool.asc, "UNRECOVERED READ ERROR");
    EXPECT_NE(tool.field.find("5"), std::string::npos);
    // Deferred descriptor sense without a specific descriptor: the field part is absent.
    sense[0] = 0x73;
    // Now 8 + 12 = 20 ends the data right after the information descriptor. The specific
    // descriptor is still in the buffer, so the retry count disappears only if the reader honours
    // the length.
    sense[7] = 12;
    EXPECT_EQ(scsiSenseText(sense.data()), "Medium Error: UNRECOVERED READ ERROR\n");
}

TEST(ScsiSense, LookupFollowsTheTableOrderAndItsGaps) {
    struct Case {
        std::uint8_t key, asc, ascq;
        const char* text;
    };
    // Chosen around the special rows: 40h/00h has its own text while 40h/85h falls to the row for
    // any qualifier, which prints the number; 3Bh/10h lies in the gap between 0Fh and 11h.
    const Case cases[] = {
        {3, 0x11, 0x00, "Medium Error: UNRECOVERED READ ERROR\n"},
        {4, 0x40, 0x00, "Hardware Error: RAM FAILURE (SHOULD USE 40 NN)\n"},
        {4, 0x40, 0x85, "Hardware Error: DIAGNOSTIC FAILURE ON COMPONENT 85h\n"},
        {11, 0x4D, 0x07, "Command Aborted: TAGGED OVERLAPPED COMMANDS (QUEUE TAG = 07h)\n"},
        {3, 0x3B, 0x10, "Medium Error: UNKNOWN SENSE CODE\n"},
        {6, 0x00, 0x00, "Unit Attention: UNKNOWN SENSE CODE\n"},
        {0, 0x5D, 0xFF, "No Sense Data: FAILURE PREDICTION THRESHOLD EXCEEDED (FALSE)\n"},
        {8, 0x73, 0x06, "Blank Check: RMA/PMA IS FULL\n"},
        {9, 0x04, 0x00, "Unknown Sense Key : 09h: LOGICAL UNIT NOT READY, CAUSE NOT REPORTABLE\n"},
        {5, 0x22, 0x00, "Illegal Request: Field Offset Unknown: ILLEGAL FUNCTION (USE 20 00, 24 00, OR 26 00)\n"},
        {14, 0xFF, 0xFF, "Miscompare: UNKNOWN SENSE CODE\n"},
    };
    for (const Case& c : cases) {
        Sense sense = fixedSense(c.key, c.asc, c.ascq);
        EXPECT_EQ(scsiSenseText(sense.data()), c.text);
    }
    Sense sense = fixedSense(5, 0x24, 0x00, true, 0x0102);
    EXPECT_EQ(scsiSenseText(sense.data()), "Illegal Request: Field Offset = 258: INVALID FIELD IN CDB\n");
}

// The codes of the table, as the list of ranges that defines it.
const char* const tableCodes =
    "03:00-02;04:00-09;05:00;06:00;07:00;08:00-04;09:00-04;0A:00;0B:00-02;0C:00-0A;10:00;11:00-11;12:00;13:00;"
    "14:00-06;15:00-02;16:00-04;17:00-09;18:00-07;19:00-03;1A:00;1B:00;1C:00-02;1D:00;1E:00;1F:00;20:00;21:00-01;"
    "22:00;24:00-01;25:00;26:00-0D;27:00-05;28:00-01;29:00-06;2A:00-05;2B:00;2C:00-05;2D:00;2E:00-05;2F:00;"
    "30:00-09;31:00-01;32:00-01;33:00;34:00;35:00-04;36:00;37:00;38:00,02,04,06;39:00;3A:00-04;3B:00-0F,11-16;"
    "3D:00;3E:00-04;3F:00-11;40:00,any;41:00;42:00;43:00;44:00;45:00;46:00;47:00-04;48:00;49:00;4A:00;4B:00;"
    "4C:00;4D:any;4E:00;50:00-02;51:00;52:00;53:00-02;54:00;55:00-04;57:00;58:00;59:00;5A:00-03;5B:00-03;"
    "5C:00-02;5D:00-02,10-1C,20-2C,30-3C,40-4C,50-5C,60-6C,FF;5E:00-04,41-43,45,47;60:00;61:00-02;62:00;63:00-01;"
    "64:00-01;65:00;66:00-03;67:00-09;68:00;69:00-02;6A:00;6B:00-02;6C:00;6D:00;6E:00;6F:00-05;70:any;71:00;"
    "72:00-05;73:00-06";

// Expands tableCodes into one (asc, ascq, any) tuple per row and compares by position, so a
// missing, extra or misplaced row fails. "3B:00-0F,11-16" gives 16 + 6 = 22 tuples; "40:00,any"
// gives the exact row first and the one for any qualifier second.
TEST(ScsiSense, TheTableHoldsExactlyItsCodesInOrderAndEndsInTheTerminator) {
    std::vector<std::tuple<int, int, bool>> expected;
    std::stringstream codes(tableCodes);
    for (std::string entry; std::getline(codes, entry, ';');) {
        int asc = std::stoi(entry.substr(0, 2), nullptr, 16);
        std::stringstream items(entry.substr(3));
        for (std::string item; std::getline(items, item, ',');) {
            if (item == "any") {
                expected.emplace_back(asc, 0, true);
                continue;
            }
            int first = std::stoi(item.substr(0, 2), nullptr, 16);
            // An item longer than two characters is a range such as "00-0F", whose end starts at
            // index 3; a lone "FF" is both first and last.
            int last = item.size() > 2 ? std::stoi(item.substr(3), nullptr, 16) : first;
            for (int q = first; q <= last; ++q) expected.emplace_back(asc, q, false);
        }
    }
    // Fatal, unlike the EXPECT checks: with unequal sizes, expected[i] below could reach past its
    // end.
    ASSERT_EQ(expected.size(), ascAscqRowCount);
    std::set<std::string> texts;
    for (std::size_t i = 0; i < ascAscqRowCount; ++i) {
        const AscAscqRow& row = ascAscqTable[i];
        EXPECT_EQ(std::make_tuple(int{row.asc}, row.anyQualifier ? 0 : int{row.ascq}, row.anyQualifier), expected[i])
            << i;
        std::string text = row.text;
        if (row.anyQualifier) {
            EXPECT_NE(text.find("%02Xh"), std::string::npos);
            // replace changes text in place, so "ABh" now stands in it; it is erased next because
            // its lower-case h would fail the upper-case check.
            EXPECT_EQ(ascDescription(row, 0xAB), text.replace(text.find("%02Xh"), 5, "ABh"));
            text.erase(text.find("ABh"), 3);
        }
        EXPECT_EQ(upper(text), text);
    }
    EXPECT_EQ(ascAscqTable[ascAscqRowCount].asc, 0);
    EXPECT_STREQ(ascAscqTable[ascAscqRowCount].text, "UNKNOWN SENSE CODE");
    // Compares addresses, not texts: 00h/00h must resolve to the terminator entry itself.
    EXPECT_EQ(&LookupAscText(0x00, 0x00), &ascAscqTable[ascAscqRowCount]);
}

TEST(ScsiSense, StatusTextNamesEachStatusAndDumpsTheCdbAndSense) {
    // AAh and BBh lie beyond a 10-byte command and must stay out of its dump; the last four bytes
    // are zero.
    const std::uint8_t cdb[16] = {0x28, 0x00, 0x00, 0x00, 0x10, 0x00, 0x00, 0x00, 0x08, 0x00, 0xAA, 0xBB};
    Sense sense = fixedSense(3, 0x11, 0x00, true, 2);
    const std::string dump =
        "  SCSI CDB = [ 28 00 00 00 10 00 00 00 08 00 ]\n"
        "  Sense Data = [ 70 00 03 00 00 00 00 0a 00 00 00 00 11 00 00 80 00 02 ]\n";
    // Only the CHECK CONDITION text brings a line feed, from the sense text; after the other names
    // the dump follows on the same line. 22h differs from 02h in one bit and must still read as
    // unknown.
    const std::pair<std::uint8_t, std::string> cases[] = {
        {0x00, "Success"},
        {0x02, "Check Condition: Medium Error: Retry Count = 2: UNRECOVERED READ ERROR\n"},
        {0x04, "Condition Met"},
        {0x08, "Device Busy"},
        {0x10, "Intermediate"},
        {0x14, "Intermediate - Condition Met"},
        {0x18, "Reservation Conflict"},
        {0x28, "Task Set Full"},
        {0x30, "ACA Active"},
        {0x22, "Unknown SCSI Status : 22h"},
        {0xFF, "Unknown SCSI Status : ffh"},
    };
    for (const auto& [status, text] : cases)
        EXPECT_EQ(scsiStatusText(status, cdb, 10, sense.data()), text + dump);
    // Never more than the 16 bytes of a CDB; a device that never ran a command dumps zeros.
    Sense none{};
    std::string all = scsiStatusText(0, cdb, 200, none.data());
    EXPECT_NE(all.find("[ 28 00 00 00 10 00 00 00 08 00 aa bb 00 00 00 00 ]"), std::string::npos);
    EXPECT_EQ(scsiStatusText(0, cdb, 0, none.data()),
              "Success  SCSI CDB = [ ]\n  Sense Data = [ 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 ]\n");
}

TEST(ScsiSense, DescriptorLengthsPastTheBufferStayInside) {
    // An additional length of 255 and a chain of descriptors that claims more than there is.
    Sense sense{};
    // With FFh everywhere, a field read from a wrong place would look valid and show as 65535.
    sense.fill(0xFF);
    sense[0] = 0x72;
    sense[1] = 0x04;
    sense[2] = 0x44;
    sense[3] = 0x00;
    // 8 + 255 = 263 is more than the 256 bytes there are, so the buffer size has to end the walk.
    sense[7] = 0xFF;
    sense[8] = 0x00;  // a first descriptor of 242 bytes puts the next one at 250, its field past the end
    sense[9] = 0xF0;
    // This descriptor would need bytes 250 to 257, two more than the buffer has.
    sense[250] = 0x02;
    sense[251] = 0x06;
    EXPECT_EQ(scsiSenseText(sense.data()), "Hardware Error: INTERNAL TARGET FAILURE\n");
    EXPECT_FALSE(readSenseFields(sense.data()).sksv);
    sense[8] = 0x02;  // one that ends inside is read
    sense[9] = 0x06;
    EXPECT_EQ(scsiSenseText(sense.data()), "Hardware Error: Retry Count = 65535: INTERNAL TARGET FAILURE\n");
}

// INFORMATION is only taken when the device marked it valid, and never read past the descriptors.
TEST(ScsiSense, TheInformationFieldIsReadOnlyWhenValid) {
    Sense fixed = fixedSense(3, 0x11, 0);
    // High byte first, 00 12 D6 87 is 1234567.
    fixed[3] = 0x00, fixed[4] = 0x12, fixed[5] = 0xD6, fixed[6] = 0x87;
    Sense fixedValid = fixed;
    fixedValid[0] = 0xF0;
    // Descriptor sense with an information descriptor (type 0, 10 bytes, VALID in its third byte).
    Sense descriptor{};
    descriptor[0] = 0x72;
    descriptor[1] = 3;
    // 8 + 20 = 28 covers both descriptors: the specific one at 8 to 15, which the reader has to
    // pass, and the information at 16 to 27.
    descriptor[7] = 20;
    const std::uint8_t keySpecific[] = {0x02, 0x06, 0, 0, 0x80, 0, 2, 0};
    std::copy(std::begin(keySpecific), std::end(keySpecific), descriptor.begin() + 8);
    // 01D1A94A20h is 7812500000, more than 32 bits hold, so keeping only the low four bytes would
    // fail.
    const std::uint8_t information[] = {0x00, 0x0A, 0x80, 0, 0x00, 0x00, 0x00, 0x01, 0xD1, 0xA9, 0x4A, 0x20};
    std::copy(std::begin(information), std::end(information), descriptor.begin() + 16);
    Sense descriptorInvalid = descriptor;
    descriptorInvalid[18] = 0;
    Sense descriptorCut = descriptor;
    descriptorCut[7] = 16;  // the additional length ends inside the information descriptor
    const struct {
        const char* name;
        const Sense* sense;
        bool valid;
        std::uint64_t value;
    } cases[] = {
        {"fixed, VALID clear", &fixed, false, 0},
        {"fixed, VALID set", &fixedValid, true, 1234567},
        {"descriptor", &descriptor, true, 7812500000ull},
        {"descriptor, VALID clear", &descriptorInvalid, false, 0},
        {"descriptor cut short", &descriptorCut, false, 0},
    };
    for (const auto& c : cases) {
        std::uint64_t value = 0;
        EXPECT_EQ(readSenseInformation(c.sense->data(), value), c.valid) << c.name;
        if (c.valid) {
            EXPECT_EQ(value, c.value) << c.name;
        }
    }
}

}  // namespace
