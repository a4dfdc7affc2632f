// The one rule for files named to the components, through each reader that keeps it.
#include "tc/framework/files/namedfile.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "common/zunerror.h"
#include "tc/framework/files/ignorefile.h"
#include "tc/framework/files/maclist.h"
#include "testsupport.h"

namespace {

namespace fs = std::filesystem;

// A current directory of the test's own (the agent directory of the rule) and one outside every place.
class NamedFiles : public ::testing::Test {
protected:
    void SetUp() override {
        previous = fs::current_path();
        fs::current_path(agent.path);
        testsupport::writeTextFile(outside.file("list.xml"), "<maclist><mac>00-11-22</mac></maclist>");
    }
    void TearDown() override { fs::current_path(previous); }

    // Each way a file can be there and still unusable, and the words that name it.
    struct Case {
        const char* what;
        std::function<std::string()> make;  // the name handed to the reader
        NamedDocument::State state;
        std::string text;  // after "<name>: "
    };
    std::vector<Case> cases() {
        return {
            {"a link to a file outside",
             [&] {
                 fs::create_symlink(outside.file("list.xml"), "link.xml");
                 return std::string("link.xml");
             },
             NamedDocument::State::Refused, "a symbolic link, which is not followed"},
            {"a link to a file inside",
             [&] {
                 testsupport::writeTextFile("real.xml", "<maclist/>");
                 fs::create_symlink(fs::absolute("real.xml"), "inner.xml");
                 return std::string("inner.xml");
             },
             NamedDocument::State::Refused, "a symbolic link, which is not followed"},
            {"a \"..\" step", [] { return std::string("../../../../../etc/passwd"); }, NamedDocument::State::Refused,
             "a \"..\" step is not taken"},
            {"a path outside", [&] { return outside.file("list.xml"); }, NamedDocument::State::Refused,
             std::string("not in ") + namedFilePlacesText},
            {"an empty file",
             [] {
                 testsupport::writeTextFile("empty.xml", "");
                 return std::string("empty.xml");
             },
             NamedDocument::State::Refused, "empty"},
            {"a FIFO",
             [] {
                 EXPECT_EQ(::mkfifo("fifo.xml", 0600), 0);
                 return std::string("fifo.xml");
             },
             NamedDocument::State::Refused, "a FIFO, not a regular file"},
            {"a directory",
             [] {
                 fs::create_directory("dir.xml");
                 return std::string("dir.xml");
             },
             NamedDocument::State::Refused, "a directory, not a file"},
            {"a huge file",
             [] {
                 testsupport::writeTextFile("huge.xml", "<maclist>");
                 fs::resize_file("huge.xml", platform::maxDocumentBytes + 1);
                 return std::string("huge.xml");
             },
             NamedDocument::State::Refused,
             std::to_string(platform::maxDocumentBytes + 1) + " bytes, larger than its size limit of " +
                 std::to_string(platform::maxDocumentBytes) + " bytes (the fixed limit of files from outside)"},
            {"a document cut short",
             [] {
                 testsupport::writeTextFile("cut.xml", "<maclist>\n<mac>00-11-22</mac>\n<mac>00-1");
                 return std::string("cut.xml");
             },
             NamedDocument::State::Malformed, "malformed at line 3"},
            {"random bytes",
             [] {
                 testsupport::writeTextFile("random.xml", "\x17\x9c\x01zz<<\n");
                 return std::string("random.xml");
             },
             NamedDocument::State::Malformed, "malformed"},
            {"no file", [] { return std::string("missing.xml"); }, NamedDocument::State::Missing, ""},
        };
    }

    testsupport::TempDir agent{"namedagent"};
    testsupport::TempDir outside{"namedoutside"};
    fs::path previous;
};

std::string ignoreFileFailure(const std::string& name) {
    try {
        loadIgnoreFileXml(name);
    } catch (const ZunError& error) {
        return error.caption + ": " + error.text;
    }
    return "loaded";
}

}  // namespace

TEST_F(NamedFiles, EachUnusableFileIsNamedForWhatItIsByEveryReader) {
    int n = 0;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.what);
        // Each case in a folder of its own, so that no two share a name.
        const std::string folder = "case" + std::to_string(n++);
        fs::create_directory(folder);
        fs::current_path(folder);
        const std::string name = c.make();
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
