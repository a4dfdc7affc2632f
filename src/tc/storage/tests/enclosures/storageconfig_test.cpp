#include "tc/storage/tests/enclosures/storageconfig.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport.h"

using testsupport::TempDir;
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
    for (const auto& c : cases) {
        TempDir dir;
        std::string file = dir.file(storageconfig::GetFileName());
        if (c.text) writeTextFile(file, c.text);
        EXPECT_EQ(storageconfig::GetBackPlaneProductList(file), c.expected) << c.name;
    }
}

TEST(StorageConfig, MatchesByContainmentEitherWayButNeverOnEmptyText) {
    TempDir dir;
    std::string file = dir.file("storageconfig.xml");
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
    std::string missing = dir.file("none.xml");
    EXPECT_TRUE(storageconfig::IsListedBackPlaneProduct(missing, "YBX"));
    EXPECT_TRUE(storageconfig::IsListedBackPlaneProduct(missing, "YB"));
    EXPECT_TRUE(storageconfig::IsListedBackPlaneProduct(missing, "XYBX1"));
    EXPECT_FALSE(storageconfig::IsListedBackPlaneProduct(missing, "YX"));
}
