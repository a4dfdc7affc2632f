// The ways a file named from outside can be there and still unusable, for the tests of every reader of
// one: each case makes its file and says what the reader must say of it.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/files/fs.h"
#include "tc/framework/files/namedfile.h"
#include "testsupport.h"

namespace namedfiletest {

namespace fs = std::filesystem;

struct Case {
    const char* what;
    // Makes the file at `path` and returns the name to hand the reader: `path`, or a name of its own.
    std::function<std::string(const std::string& path)> make;
    NamedDocument::State state;
    std::string text;  // after "<name>: "
    // About the name itself: a reader of a fixed name is never handed it.
    bool aboutName = false;
};

// A current directory of the test's own (the agent directory of the rule), or the one the test already
// has, and a file outside every place.
class Places {
public:
    explicit Places(bool ownDirectory = true) : previous(fs::current_path()) {
        if (ownDirectory) fs::current_path(agent.path);
        testsupport::writeTextFile(outsideFile(), "<maclist><mac>00-11-22</mac></maclist>");
    }
    ~Places() { fs::current_path(previous); }
    std::string outsideFile() const { return outside.file("list.xml"); }

    std::vector<Case> cases() const {
        const std::string target = outsideFile();
        return {
            {"a link to a file outside",
             [target](const std::string& path) {
                 fs::create_symlink(target, path);
                 return path;
             },
             NamedDocument::State::Refused, "a symbolic link, which is not followed"},
            {"a link to a file inside",
             [](const std::string& path) {
                 testsupport::writeTextFile(path + ".real", "<maclist/>");
                 fs::create_symlink(fs::absolute(path + ".real"), path);
                 return path;
             },
             NamedDocument::State::Refused, "a symbolic link, which is not followed"},
            {"a \"..\" step", [](const std::string&) { return std::string("../../../../../etc/passwd"); },
             NamedDocument::State::Refused, "a \"..\" step is not taken", true},
            {"a path outside", [target](const std::string&) { return target; }, NamedDocument::State::Refused,
             std::string("not in ") + namedFilePlacesText, true},
            {"an empty file",
             [](const std::string& path) {
                 testsupport::writeTextFile(path, "");
                 return path;
             },
             NamedDocument::State::Refused, "empty"},
            {"a FIFO",
             [](const std::string& path) {
                 EXPECT_EQ(::mkfifo(path.c_str(), 0600), 0);
                 return path;
             },
             NamedDocument::State::Refused, "a FIFO, not a regular file"},
            {"a directory",
             [](const std::string& path) {
                 fs::create_directory(path);
                 return path;
             },
             NamedDocument::State::Refused, "a directory, not a file"},
            {"a huge file",
             [](const std::string& path) {
                 testsupport::writeTextFile(path, "<maclist>");
                 fs::resize_file(path, platform::maxDocumentBytes + 1);
                 return path;
             },
             NamedDocument::State::Refused,
             std::to_string(platform::maxDocumentBytes + 1) + " bytes, larger than its size limit of " +
                 std::to_string(platform::maxDocumentBytes) + " bytes (the fixed limit of files from outside)"},
            {"a document cut short",
             [](const std::string& path) {
                 testsupport::writeTextFile(path, "<maclist>\n<mac>00-11-22</mac>\n<mac>00-1");
                 return path;
             },
             NamedDocument::State::Malformed, "malformed at line 3"},
            {"random bytes",
             [](const std::string& path) {
                 testsupport::writeTextFile(path, "\x17\x9c\x01zz<<\n");
                 return path;
             },
             NamedDocument::State::Malformed, "malformed"},
            {"no file", [](const std::string& path) { return path; }, NamedDocument::State::Missing, ""},
        };
    }

private:
    testsupport::TempDir agent{"namedagent"};
    testsupport::TempDir outside{"namedoutside"};
    fs::path previous;
};

// What a reader said of a file: "<caption>: <text>" of what it threw, else what it did ("missing", ...).
using Reader = std::function<std::string()>;

// Each case through a reader of the fixed name `path` (absolute, or in the current directory): a refused
// file gives unusableFileCaption, a malformed one `malformedCaption`, each with "<path>: " and why, never
// "not found"; no file gives `missing`. A `scrambled` file is unscrambled before it is parsed, so its
// malformed cases are not held to a line. For a reader that takes an empty file for none
// (`emptyIsNone`), the empty file gives `missing` too.
inline void expectEachCaseNamed(const Places& places, const std::string& path, const Reader& read,
                                const std::string& malformedCaption, const std::string& missing,
                                bool scrambled = false, bool emptyIsNone = false) {
    for (const Case& c : places.cases()) {
        if (c.aboutName) continue;
        SCOPED_TRACE(c.what);
        fs::remove_all(path);
        fs::remove_all(path + ".real");
        c.make(path);
        const std::string said = read();
        const bool empty = c.state == NamedDocument::State::Refused && c.text == "empty";
        if (c.state == NamedDocument::State::Missing || (emptyIsNone && empty))
            EXPECT_EQ(said, missing);
        else if (c.state == NamedDocument::State::Refused)
            EXPECT_EQ(said, std::string(unusableFileCaption) + ": " + path + ": " + c.text);
        else
            EXPECT_EQ(said.rfind(malformedCaption + ": " + path + ": " + (scrambled ? "malformed" : c.text), 0), 0u) << said;
        EXPECT_EQ(said.find("not found"), std::string::npos) << said;
        fs::remove_all(path);
        fs::remove_all(path + ".real");
    }
}

}  // namespace namedfiletest
