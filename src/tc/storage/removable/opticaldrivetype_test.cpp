#include "tc/storage/removable/opticaldrivetype.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/text/stringutils.h"
#include "common/text/zunerror.h"
#include "dmidecode.h"
#include "tc/framework/files/namedfile_cases.h"
#include "testsupport.h"

namespace {

OpticalDriveDefinitionTable tableOf(const std::vector<std::string>& lines) {
    OpticalDriveDefinitionTable table;
    for (const std::string& line : lines) table.ParseLine(line);
    return table;
}

}  // namespace

TEST(OpticalDriveDefinition, LinesByNotationCommentAndOrder) {
    OpticalDriveDefinitionTable table = tableOf({"  CD Writer = 8 0x09 012", "\t# DVD = 16", "Any="});
    ASSERT_EQ(table.GetDefinitions().size(), 2u);
    EXPECT_EQ(table.GetDefinitions()[0].GetName(), "CD Writer ");
    EXPECT_EQ(table.GetDefinitions()[0].GetProfiles(), (OpticalProfiles{0x08, 0x09, 0x0A}));
    EXPECT_TRUE(table.GetDefinitions()[1].GetProfiles().empty());

    struct Case {
        std::vector<std::string> file;
        OpticalProfiles drive;
        std::string name;
    } cases[] = {
        {{"DVD Drive=0x10", "DVD Writer=0x10 0x11"}, {0x10, 0x11, 0x1B}, "DVD Drive"},
        {{"DVD Writer=0x10 0x11", "DVD Drive=0x10"}, {0x11, 0x10}, "DVD Writer"},
        {{"DVD Writer=0x10 0x11", "DVD Drive=0x10"}, {0x10, 0x10}, "DVD Drive"},
        {{"BD=0x40"}, {0x40}, "BD"},
        {{"Vendor=0xFFFF"}, {0x08, 0xFF}, "Vendor"},
        {{"DVD=16"}, {0x08, 0x09}, ""},
    };
    for (const Case& c : cases) EXPECT_EQ(tableOf(c.file).FindDriveType(c.drive), c.name) << c.file[0];
}

TEST(OpticalDriveDefinition, DamagedLinesAreRefusedWithTheirText) {
    for (const char* line : {"CD Writer 8 9 10", "   \t ", "CD=8 x9", "CD=8 99999999999999999999"}) {
        OpticalDriveDefinitionTable table;
        try {
            table.ParseLine(line);
            ADD_FAILURE() << "accepted: " << line;
        } catch (const ZunError& e) {
            EXPECT_NE(e.text.find(opticalDefinitionError), std::string::npos) << e.text;
        }
    }
}

TEST(OpticalDriveDefinition, FileReadWholeOrNotAtAll) {
    namedfiletest::Places places;
    const std::string path = opticalDefinitionFile;
    OpticalDriveDefinitionTable missing;
    missing.Load(path);
    EXPECT_TRUE(missing.GetDefinitions().empty());

    std::ofstream(path) << "# drives\n\nCD=8\r\nDVD=0x10\n";
    OpticalDriveDefinitionTable good;
    good.Load(path);
    ASSERT_EQ(good.GetDefinitions().size(), 2u);
    EXPECT_EQ(good.GetDefinitions()[0].GetName(), "CD");

    // A line the 1024-character buffer cannot hold, and a line without "=" after good ones.
    for (const std::string& bad : {"CD=8\nX=" + std::string(5000, '8') + "\n", std::string("CD=8\nno equals\n")}) {
        std::ofstream(path) << bad;
        OpticalDriveDefinitionTable table;
        EXPECT_THROW(table.Load(path), ZunError);
        EXPECT_TRUE(table.GetDefinitions().empty());
    }
}

// The list there but unusable is named for what it is, a damaged line by its number; the table stays
// empty.
TEST(OpticalDriveDefinition, AnUnusableFileIsNamedForWhatItIs) {
    namedfiletest::Places places;
    namedfiletest::expectEachCaseNamed(
        places, opticalDefinitionFile,
        [] {
            OpticalDriveDefinitionTable table;
            try {
                table.Load(opticalDefinitionFile);
            } catch (const ZunError& error) {
                return (table.GetDefinitions().empty() ? "" : "kept some: ") + error.caption + ": " + error.text;
            }
            return std::to_string(table.GetDefinitions().size()) + " definitions";
        },
        // Lines of text, not XML: the table's malformed documents are damaged at another line than
        // theirs, so they are not held to one; the line is shown below.
        opticalDefinitionError, "0 definitions", true);
    testsupport::writeTextFile(opticalDefinitionFile, "# drives\nCD=8\n\nDVD 16\n");
    OpticalDriveDefinitionTable table;
    try {
        table.Load(opticalDefinitionFile);
        ADD_FAILURE() << "accepted";
    } catch (const ZunError& error) {
        EXPECT_EQ(error.text, std::string(opticalDefinitionFile) + ": malformed at line 4");
    }
}

TEST(OpticalDriveDefinition, BuiltInNamesBesideTheProfileList) {
    // The profile names a Debian MMC tool lists for the same numbers, where they differ only in spelling.
    struct Case {
        int profile;
        const char* name;
    } cases[] = {{0x00, "Reserved"}, {0x01, "Non-removable disk"}, {0x02, "Removable disk"}, {0x08, "CDROM"},
                 {0x09, "CD-R"},     {0x0A, "CD-RW"},              {0x10, "DVD-ROM"},        {0x11, "DVD-R"},
                 {0x12, "DVD-RAM"},  {0x13, "DVD-RW Restricted"}, {0x14, "DVD-RW Sequential"},
                 {0x1A, "DVD+RW"},   {0x1B, "DVD+R"},              {0x20, "DDCD-ROM"},       {0x21, "DDCD-R"},
                 {0x22, "DDCD-RW"},  {0x23, "Reserved"}};
    for (const Case& c : cases) EXPECT_STREQ(opticalProfileNames[c.profile], c.name) << c.profile;
}

// All 36 built-in names beside the profile names sg_get_config lists: where the tool names a number below
// 24h the texts agree but for the differences kept here; a number it does not name is "Reserved" here.
TEST(OpticalDriveDefinition, TheThirtySixNamesBesideTheToolsProfileList) {
    if (!dmidecode::installed("sg_get_config")) GTEST_SKIP() << "sg_get_config is needed";
    const std::string out = dmidecode::runTool({"sg_get_config", "--list"});
    const std::size_t from = out.find("Known profiles:");
    ASSERT_NE(from, std::string::npos) << out;
    std::map<int, std::string> tool;
    std::istringstream lines(out.substr(from));
    for (std::string line; std::getline(lines, line);) {
        const std::size_t open = line.rfind(" [0x");
        if (open == std::string::npos || line.back() != ']') continue;
        const long number = std::strtol(line.c_str() + open + 2, nullptr, 16);
        if (number < 36) tool[static_cast<int>(number)] = trimString(line.substr(0, open));
    }
    ASSERT_GE(tool.size(), 20u) << out;
    // This system's own spellings, and the dual-layer and download profiles it does not name.
    const std::map<int, std::string> differences = {
        {0x00, "Reserved"},          {0x01, "Non-removable disk"}, {0x03, "MO erasable"},
        {0x08, "CDROM"},             {0x11, "DVD-R"},              {0x13, "DVD-RW Restricted"},
        {0x14, "DVD-RW Sequential"}, {0x15, "Reserved"},           {0x16, "Reserved"},
        {0x17, "Reserved"},          {0x18, "Reserved"}};
    for (int profile = 0; profile < 36; ++profile) {
        SCOPED_TRACE(profile);
        std::string expected = tool.count(profile) ? tool[profile] : "Reserved";
        if (auto d = differences.find(profile); d != differences.end()) {
            EXPECT_TRUE(tool.count(profile)) << "the tool no longer names it";
            expected = d->second;
        }
        EXPECT_EQ(opticalProfileNames[profile], expected) << (tool.count(profile) ? tool[profile] : "");
    }
}
