// The one rule for files named to the components, through each reader that keeps it (the components'
// own lists and configurations run the same cases in their tests).
#include "tc/framework/files/namedfile.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "common/zunerror.h"
#include "tc/framework/files/ignorefile.h"
#include "tc/framework/files/maclist.h"
#include "tc/framework/files/namedfile_cases.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// A current directory of the test's own (the agent directory of the rule) and one outside every place.
class NamedFiles : public ::testing::Test {
protected:
    namedfiletest::Places places;
};

std::string ignoreFileFailure(const std::string& name) {
    try {
        loadIgnoreFileXml(name);
    } catch (const ZunError& error) {
        return error.caption + ": " + error.text;
    }
    return "loaded";
}

std::string namedListFailure(const std::string& name) {
    XmlObject document;
    try {
        return loadNamedList(name, document, "Bad list") ? "loaded" : "missing";
    } catch (const ZunError& error) {
        return error.caption + ": " + error.text;
    }
}

}  // namespace

TEST_F(NamedFiles, EachUnusableFileIsNamedForWhatItIsByEveryReader) {
    int n = 0;
    for (const namedfiletest::Case& c : places.cases()) {
        SCOPED_TRACE(c.what);
        // Each case in a folder of its own, so that no two share a name.
        const std::string folder = "case" + std::to_string(n++);
        fs::create_directory(folder);
        fs::current_path(folder);
        const std::string name = c.make("list.xml");
        const NamedDocument loaded = loadNamedDocument(name);
        EXPECT_EQ(loaded.state, c.state);
        const std::string expected = c.text.empty() ? "" : name + ": " + c.text;
        if (c.state == NamedDocument::State::Malformed)
            EXPECT_EQ(loaded.text.rfind(expected, 0), 0u) << loaded.text;
        else
            EXPECT_EQ(loaded.text, expected);

        const MacList list = ReadMacList(name, "maclist", "mac");
        const MacList::State listState = c.state == NamedDocument::State::Missing   ? MacList::State::Missing
                                         : c.state == NamedDocument::State::Refused ? MacList::State::Refused
                                                                                    : MacList::State::Damaged;
        EXPECT_EQ(list.state, listState);
        EXPECT_EQ(list.error, loaded.text);

        const std::string ignore = ignoreFileFailure(name);
        if (c.state == NamedDocument::State::Missing)
            EXPECT_EQ(ignore, "Ignore File Not Found: ");
        else if (c.state == NamedDocument::State::Refused)
            EXPECT_EQ(ignore, std::string(unusableFileCaption) + ": " + expected);
        else
            EXPECT_EQ(ignore.rfind("Improper XML file: " + name + " has malformed XML.\n" + expected, 0), 0u) << ignore;
        EXPECT_EQ(ignore.find("not found"), std::string::npos);

        const std::string named = namedListFailure(name);
        if (c.state == NamedDocument::State::Missing)
            EXPECT_EQ(named, "missing");
        else if (c.state == NamedDocument::State::Refused)
            EXPECT_EQ(named, std::string(unusableFileCaption) + ": " + expected);
        else
            EXPECT_EQ(named.rfind("Bad list: " + expected, 0), 0u) << named;
        fs::current_path("..");
    }
}

TEST_F(NamedFiles, AGoodFileInsideIsReadAndItsEntriesKept) {
    testsupport::writeTextFile("good.xml", "<maclist><mac>00-11-22</mac><other/><mac>00-AA-BB</mac></maclist>");
    const MacList list = ReadMacList("good.xml", "maclist", "mac");
    EXPECT_EQ(list.state, MacList::State::Loaded);
    EXPECT_EQ(list.entries, (std::vector<std::string>{"00-11-22", "00-AA-BB"}));
    EXPECT_EQ(ReadMacList(fs::absolute("good.xml").string(), "mallist", "mac").state, MacList::State::WrongRoot);
    EXPECT_EQ(ignoreFileFailure("sub/../good.xml"), std::string(unusableFileCaption) + ": sub/../good.xml: a \"..\" step is not taken");
}
