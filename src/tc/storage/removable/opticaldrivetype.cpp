/*
 * Turns a list of drive profiles into a kind name by means of a text file of "name = profiles"
 * lines. A lookup loads the file when the table is empty, then returns the first entry whose
 * profiles the drive has in full. Parsing reports any damage by throwing, and loading adds the
 * file name and line number to that error. A file is taken over whole or not at all.
 */
#include "tc/storage/removable/opticaldrivetype.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <sstream>

#include "common/text/debugoutput.h"
#include "common/text/zunerror.h"
#include "tc/framework/files/namedfile.h"

// Indexed by profile number: 0x08 is "CDROM", 0x1A "DVD+RW". Numbers from 0x24 up, such as 0x40,
// lie outside the array, so check the range before indexing.
const char* const opticalProfileNames[36] = {
    "Reserved", "Non-removable disk", "Removable disk", "MO erasable", "Optical write once", "AS-MO",
    "Reserved", "Reserved", "CDROM", "CD-R", "CD-RW", "Reserved", "Reserved", "Reserved", "Reserved", "Reserved",
    "DVD-ROM", "DVD-R", "DVD-RAM", "DVD-RW Restricted", "DVD-RW Sequential", "Reserved", "Reserved", "Reserved",
    "Reserved", "Reserved", "DVD+RW", "DVD+R", "Reserved", "Reserved", "Reserved", "Reserved", "DDCD-ROM",
    "DDCD-R", "DDCD-RW", "Reserved"};

namespace {

[[noreturn]] void parseFailure() { throw ZunError(opticalDefinitionError, opticalDefinitionError, ""); }

// A C integer literal: "0x" hexadecimal, a leading 0 octal, else decimal; anything else is damage.
std::uint8_t lowByteOf(const std::string& token) {
    // strtoll sets errno on overflow but does not clear it on success, so an old ERANGE would
    // condemn a good number.
    errno = 0;
    char* end = nullptr;
    const long long value = std::strtoll(token.c_str(), &end, 0);
    if (end == token.c_str() || *end != '\0' || errno == ERANGE) parseFailure();
    // Larger values are cut, not refused: 0xFFFF becomes 0xFF.
    return static_cast<std::uint8_t>(value & 0xFF);
}

}  // namespace

bool OpticalDriveDefinition::ContainsProfile(std::uint8_t profile, const OpticalProfiles& drive) {
    return std::find(drive.begin(), drive.end(), profile) != drive.end();
}

// Order, repeats and extra drive profiles do not matter: an entry of 0x10 0x11 fits 0x11 0x10 0x1B
// but not 0x10 0x10.
bool OpticalDriveDefinition::Matches(const OpticalProfiles& drive) const {
    return std::all_of(profiles.begin(), profiles.end(), [&](std::uint8_t p) { return ContainsProfile(p, drive); });
}

void OpticalDriveDefinition::Print() const {
    debugPrint("%s: ", name.c_str());
    for (std::uint8_t p : profiles) debugPrint("0x%02x ", p);
    debugPrint("\n");
}

void OpticalDriveDefinitionTable::ParseLine(const std::string& line) {
    const std::size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos) parseFailure();
    if (line[start] == '#') return;
    const std::size_t equals = line.find('=', start);
    if (equals == std::string::npos) parseFailure();
    // The name keeps spaces before the "=": "CD Writer = 8" is named "CD Writer ".
    OpticalDriveDefinition entry(line.substr(start, equals - start));
    std::istringstream values(line.substr(equals + 1));
    for (std::string token; values >> token;) entry.AddProfile(lowByteOf(token));
    // Added only once every value has parsed, so a damaged line leaves no partial entry.
    definitions.push_back(std::move(entry));
}

void OpticalDriveDefinitionTable::Load(const std::string& fileName) {
    std::string content;
    const platform::PlacedFile file = readNamedFile(fileName, content);
    if (file.problem == platform::PlacedFile::Problem::missing) return;
    if (file.problem != platform::PlacedFile::Problem::none)
        throw ZunError(unusableFileCaption, fileName + ": " + file.reason, "");
    // Filled apart from the live table, which a throw therefore leaves as it was.
    OpticalDriveDefinitionTable read;
    std::istringstream lines(content);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        ++number;
        // Goes first so that a blank line ending in CR LF counts as empty and the CR does not
        // count towards the length.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        try {
            // A line the buffer cannot hold is damage, not two lines.
            if (line.size() >= lineBufferSize) parseFailure();
            if (!line.empty()) read.ParseLine(line);
        } catch (const ZunError&) {
            throw ZunError(opticalDefinitionError, fileName + ": malformed at line " + std::to_string(number), "");
        }
    }
    definitions = std::move(read.definitions);
}

std::string OpticalDriveDefinitionTable::FindDriveType(const OpticalProfiles& drive) {
    if (definitions.empty()) Load(opticalDefinitionFile);
    // File order decides: "DVD Drive=0x10" placed before "DVD Writer=0x10 0x11" hides the writer
    // entry.
    for (const OpticalDriveDefinition& entry : definitions)
        if (entry.Matches(drive)) return entry.GetName();
    return "";
}

void OpticalDriveDefinitionTable::Dump() const {
    for (const OpticalDriveDefinition& entry : definitions) entry.Print();
}
