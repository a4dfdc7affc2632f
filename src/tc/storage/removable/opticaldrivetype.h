// The kind name of an optical drive: from the drive's profile list, by the first entry of the
// definition file "driveTypes.txt" that the drive satisfies, else by the highest profile MMC names.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

using OpticalProfiles = std::vector<std::uint8_t>;

// The MMC profile names 00h to 23h.
extern const char* const opticalProfileNames[36];

class OpticalDriveDefinition {
public:
    explicit OpticalDriveDefinition(std::string name = "") : name(std::move(name)) {}
    void AddProfile(std::uint8_t profile) { profiles.push_back(profile); }
    // Every profile of the entry is among the drive's (an entry without profiles matches every drive).
    bool Matches(const OpticalProfiles& drive) const;
    static bool ContainsProfile(std::uint8_t profile, const OpticalProfiles& drive);
    void Print() const;
    const std::string& GetName() const { return name; }
    const OpticalProfiles& GetProfiles() const { return profiles; }

private:
    std::string name;
    OpticalProfiles profiles;
};

class OpticalDriveDefinitionTable {
public:
    static constexpr std::size_t lineBufferSize = 1024;

    // Reads the file into the table under the rule of namedfile.h: no file leaves it empty; one there
    // but unusable throws ZunError "Unusable file" saying why, a damaged line ZunError
    // opticalDefinitionError "<name>: malformed at line L".
    void Load(const std::string& fileName);
    void ParseLine(const std::string& line);
    // The first matching entry's name (the file is loaded when the table is empty), or "".
    std::string FindDriveType(const OpticalProfiles& drive);
    void Dump() const;
    const std::vector<OpticalDriveDefinition>& GetDefinitions() const { return definitions; }

private:
    std::vector<OpticalDriveDefinition> definitions;
};

inline constexpr const char* opticalDefinitionFile = "driveTypes.txt";
inline constexpr const char* opticalDefinitionError = "error Parsing optical drive definition file";
