#include "tc/storage/tests/enclosures/storageconfig.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tc/framework/files/namedfile_cases.h"
#include "testsupport.h"

using testsupport::writeTextFile;

namespace {

const char* listed =
    "<storageConfig><qaciBackPlaneList><productID>PIC 9000</productID><productID></productID>"
    "<other>ZZZ</other><productID>DUO</productID><productID>DUO</productID></qaciBackPlaneList></storageConfig>";

}  // namespace

TEST(StorageConfig, ReadsTheListOrFallsBack) {
    const struct {
        const char* name;
        const char* text;  // null: no file
        std::vector<std::string> expected;
    } cases[] = {
        {"listed", listed, {"PIC 9000", "", "DUO", "DUO"}},
        {"no file", nullptr, {"YBX"}},
        {"not XML", "<storageConfig><qaciBackPlaneList>", {"YBX"}},
        {"empty file", "", {"YBX"}},
        {"other root", "<config><qaciBackPlaneList><productID>A</productID></qaciBackPlaneList></config>", {}},
        {"no list", "<storageConfig><slotOverride/></storageConfig>", {}},
        {"empty list", "<storageConfig><qaciBackPlaneList/></storageConfig>", {}},
    };
    namedfiletest::Places places;
    const std::string file = storageconfig::GetFileName();
    for (const auto& c : cases) {
        std::filesystem::remove(file);
        if (c.text) writeTextFile(file, c.text);
        EXPECT_EQ(storageconfig::GetBackPlaneProductList(file), c.expected) << c.name;
    }
    takeUnusableFileNotes();
}

// A file that is there but unusable is read as none, and the identification is told once what it is.
TEST(StorageConfig, AnUnusableFileIsReadAsNoneAndNamedForTheIdentification) {
    namedfiletest::Places places;
    takeUnusableFileNotes();
    const std::string file = storageconfig::GetFileName();
    namedfiletest::expectEachCaseNamed(
        places, file,
        [&]() -> std::string {
            const bool fallback = storageconfig::GetBackPlaneProductList(file) == std::vector<std::string>{"YBX"};
            // Every lookup reads the file afresh: the identification still hears of it once.
            storageconfig::IsListedBackPlaneProduct(file, "YBX");
            const std::vector<ZunError> notes = takeUnusableFileNotes();
            if (notes.size() > 1) return "noted " + std::to_string(notes.size()) + " times";
            if (notes.empty()) return fallback ? "none" : "read";
            return (fallback ? "" : "not the fallback: ") + notes[0].caption + ": " + notes[0].text;
        },
        identificationFileCaption, "none");
}

TEST(StorageConfig, MatchesByContainmentEitherWayButNeverOnEmptyText) {
    namedfiletest::Places places;
    std::string file = "storageconfig.xml";
    writeTextFile(file, listed);
    const struct {
        const char* key;
        bool listed;
    } cases[] = {
        {"PIC 9000", true},       // equal
        {"PIC", true},            // a prefix of a listed identifier
        {"C 90", true},           // contained
        {"XPIC 9000 rev", true},  // contains a listed identifier
        {"DUO2", true},
        {"pic 9000", false},      // case counts
        {"ZZZ", false},           // not a productID
        {"QUAD", false},
        {"", false},              // the empty key and the empty entry match nothing
    };
    for (const auto& c : cases) EXPECT_EQ(storageconfig::IsListedBackPlaneProduct(file, c.key), c.listed) << c.key;

    // Without a file only the fallback identifier is listed.
    std::string missing = "none.xml";
    EXPECT_TRUE(storageconfig::IsListedBackPlaneProduct(missing, "YBX"));
    EXPECT_TRUE(storageconfig::IsListedBackPlaneProduct(missing, "YB"));
    EXPECT_TRUE(storageconfig::IsListedBackPlaneProduct(missing, "XYBX1"));
    EXPECT_FALSE(storageconfig::IsListedBackPlaneProduct(missing, "YX"));
}
