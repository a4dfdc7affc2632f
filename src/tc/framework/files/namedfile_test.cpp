// The one rule for files named to the components, through each reader that keeps it (the components'
// own lists and configurations run the same cases in their tests).
#include "tc/framework/files/namedfile.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/text/zunerror.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/framework/files/ignorefile.h"
#include "tc/framework/files/maclist.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/framework/run/prompt.h"
#include "tc/framework/utilities/stringtokenizer.h"
#include "testsupport.h"
#include "vm/hardware/dvm.h"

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
        // A missing file is named with where it was looked for; one that is there is never "not found".
        if (c.state == NamedDocument::State::Missing)
            EXPECT_EQ(ignore, "Ignore File Not Found: " + name + ": not found in the agent directory " +
                                  fs::current_path().string() +
                                  ", where a relative name is looked for; one in the write directory, /mnt or "
                                  "/media is named by its full path (the test's ignoreFile parameter names it)");
        else if (c.state == NamedDocument::State::Refused)
            EXPECT_EQ(ignore, std::string(unusableFileCaption) + ": " + expected);
        else
            EXPECT_EQ(ignore.rfind("Improper XML file: " + name + " has malformed XML.\n" + expected, 0), 0u) << ignore;
        if (c.state != NamedDocument::State::Missing) {
            EXPECT_EQ(ignore.find("not found"), std::string::npos);
        }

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

// A relative name is looked for in the agent directory only: a missing file's text says so, and does not
// send the user to the write directory, where the same relative name is not looked for.
TEST_F(NamedFiles, AMissingIgnoreFileIsNamedWithWhereItWasLookedFor) {
    testsupport::TempWriteDir write;
    testsupport::writeTextFile(write.file("selignore.xml"), "<ignore/>");
    const std::string relative = ignoreFileFailure("selignore.xml");
    EXPECT_EQ(relative, "Ignore File Not Found: selignore.xml: not found in the agent directory " +
                            fs::current_path().string() +
                            ", where a relative name is looked for; one in the write directory, /mnt or /media "
                            "is named by its full path (the test's ignoreFile parameter names it)");
    EXPECT_EQ(ignoreFileFailure(write.file("selignore.xml")), "loaded");
    const std::string absolute = fs::current_path().string() + "/nothing.xml";
    EXPECT_EQ(ignoreFileFailure(absolute),
              "Ignore File Not Found: " + absolute + ": not found (the test's ignoreFile parameter names it)");
}

TEST_F(NamedFiles, AGoodFileInsideIsReadAndItsEntriesKept) {
    testsupport::writeTextFile("good.xml", "<maclist><mac>00-11-22</mac><other/><mac>00-AA-BB</mac></maclist>");
    const MacList list = ReadMacList("good.xml", "maclist", "mac");
    EXPECT_EQ(list.state, MacList::State::Loaded);
    EXPECT_EQ(list.entries, (std::vector<std::string>{"00-11-22", "00-AA-BB"}));
    EXPECT_EQ(ReadMacList(fs::absolute("good.xml").string(), "mallist", "mac").state, MacList::State::WrongRoot);
    EXPECT_EQ(ignoreFileFailure("sub/../good.xml"), std::string(unusableFileCaption) + ": sub/../good.xml: a \"..\" step is not taken");
}

namespace {

// A component whose identification reads its list as every lookup of a device would: twice.
class ListReadingComponent : public TestComponent {
public:
    void Assign(const Persistent&) override {}
    const char* GetClassName() const override { return "ListReadingComponent"; }
    Persistent* Clone() const override { return new ListReadingComponent(*this); }
    std::string Catalog() override { return "<catResult/>"; }
    std::string ID() override {
        XmlObject list;
        const bool first = loadIdentificationList("parts.xml", list);
        const bool second = loadIdentificationList("parts.xml", list);
        return std::string("<idResult><device name='d0' listed='") + (first && second ? "1" : "0") + "'/></idResult>";
    }
};

char* silentCallback(const char*) { return nullptr; }

// The identification's errors, "<caption>: <text>"; "no device" when its device is not there.
std::vector<std::string> identified(ListReadingComponent& component) {
    const XmlObject result(component.ExecuteXMLCommand("<id/>"));
    std::vector<std::string> said;
    if (!result.selectNode("device")) said.push_back("no device");
    for (const XmlObject* error : result.selectNodes("error"))
        said.push_back(error->getAttribute("caption") + ": " + error->getText());
    return said;
}

}  // namespace

// A list the identification reads there but unusable: the identification goes on as with none and its
// result carries one error naming the file and why, however often it was read; the next identification
// says so again, and a note left before an identification is not its own.
TEST_F(NamedFiles, AnIdentificationNamesEachUnusableListItReadOnce) {
    ListReadingComponent component;
    component.SetCallback(&silentCallback);
    for (const namedfiletest::Case& c : places.cases()) {
        if (c.aboutName) continue;
        SCOPED_TRACE(c.what);
        fs::remove_all("parts.xml");
        fs::remove_all("parts.xml.real");
        c.make("parts.xml");
        const std::vector<std::string> first = identified(component);
        if (c.state == NamedDocument::State::Missing) {
            EXPECT_TRUE(first.empty()) << first.front();
        } else {
            ASSERT_EQ(first.size(), 1u) << first.front();
            const std::string caption = c.state == NamedDocument::State::Refused ? unusableFileCaption : identificationFileCaption;
            EXPECT_EQ(first[0].rfind(caption + ": parts.xml: " + c.text, 0), 0u) << first[0];
        }
        EXPECT_EQ(identified(component), first) << "the next identification";
        fs::remove_all("parts.xml");
        fs::remove_all("parts.xml.real");
    }
    noteUnusableFile(ZunError(unusableFileCaption, "earlier.xml: empty", ""));
    EXPECT_TRUE(identified(component).empty());
    EXPECT_TRUE(takeUnusableFileNotes().empty());
}

// In the factory a question names the node from the properties file; with the file there but unusable
// the question is still asked, saying the node is unknown and why.
TEST_F(NamedFiles, AFactoryQuestionSaysWhyItsNodeIsUnknown) {
    testsupport::TempWriteDir write("promptwrite");
    testsupport::writeTextFile("diagconfig.xml", "<diagConfig><factory/></diagConfig>");
    vm::detail::resetDiagConfigForTests();
    ASSERT_EQ(dvmIsFactory(), 1);
    const std::string properties = write.file("testDependentProperties.xml");
    namedfiletest::expectEachCaseNamed(
        places, properties,
        [] {
            Prompt prompt;
            const std::string text = prompt.DecorateText("Ready?");
            const std::string lead = "Verify Node: unknown (", tail = ")\nReady?";
            if (text.rfind(lead, 0) != 0 || text.size() < lead.size() + tail.size() ||
                text.compare(text.size() - tail.size(), tail.size(), tail) != 0)
                return text;
            return text.substr(lead.size(), text.size() - lead.size() - tail.size());
        },
        "Improper XML file", "Ready?");
    testsupport::writeTextFile(properties, "<props><property name='NodeID' value='3'/></props>");
    EXPECT_EQ(Prompt().DecorateText("Ready?"), "Verify Node: 3\nReady?");
    fs::remove("diagconfig.xml");
    vm::detail::resetDiagConfigForTests();
}

TEST_F(NamedFiles, AFileToWriteNeverTakesThePlaceOfTheProgramsOwnFilesInTheWriteDirectory) {
    // The processor's firmware test, given the component's state file as its flag file, emptied it and
    // every later run of the component failed; a test log taken so lost its records.
    const std::string directory = platform::absolutePath(GetWriteDirectory());
    // Names of each kind that no other test of the program uses.
    const char* const own[] = {"libnamedfiletest.so.dat", "testlog.xml", "errorlog.xml", "namedfiletest.version",
                               "machine-state/namedfiletest", "locks/namedfiletest", "processinfo/namedfiletest",
                               "schema/namedfiletest.idresult.xml"};
    for (const char* name : own) {
        const std::string path = platform::joinPath(directory, name);
        platform::makeDirectories(path.substr(0, path.rfind('/')));
        testsupport::writeTextFile(path, "kept");
        for (const std::string& given : {std::string(name), path}) {
            try {
                const std::string placed = namedFileToWrite(given, "Flag refused");
                ADD_FAILURE() << given << " was placed at " << placed;
            } catch (const ZunError& error) {
                EXPECT_EQ(error.caption, "Flag refused") << given;
                EXPECT_EQ(error.text, path + ": one of the programs' own files in the write directory, which a file "
                                             "named to a test never takes the place of")
                    << given;
            }
        }
        std::string content;
        EXPECT_TRUE(platform::readFile(path, content)) << name;
        EXPECT_EQ(content, "kept") << name;
        platform::removeFile(path);
    }
    // Nor through a link in the write directory that leads into one of their folders.
    const std::string link = platform::joinPath(directory, "namedfiletest.link");
    ASSERT_EQ(::symlink(platform::joinPath(directory, "machine-state").c_str(), link.c_str()), 0);
    try {
        ADD_FAILURE() << "placed at " << namedFileToWrite("namedfiletest.link/namedfiletest", "Flag refused");
    } catch (const ZunError& error) {
        EXPECT_NE(error.text.find("one of the programs' own files"), std::string::npos) << error.text;
    }
    platform::removeFile(link);
    // Nor the kept state of a component there ("<component>.<what>"), which a killed host left for the next
    // run to put back; a name of that form for no component is taken.
    const std::string state = platform::joinPath(directory, "libnamedfiletest.so.dat");
    testsupport::writeTextFile(state, "kept");
    for (const char* name : {"namedfiletest.levels", "namedfiletest.slotleds.QACI0"}) {
        try {
            ADD_FAILURE() << name << " was placed at " << namedFileToWrite(name, "Flag refused");
        } catch (const ZunError& error) {
            EXPECT_EQ(error.text, platform::joinPath(directory, name) +
                                      ": one of the programs' own files in the write directory, which a file named "
                                      "to a test never takes the place of");
        }
    }
    EXPECT_EQ(namedFileToWrite("nocomponent.levels", "Flag refused"), platform::joinPath(directory, "nocomponent.levels"));
    platform::removeFile(state);
    EXPECT_EQ(namedFileToWrite("namedfiletest.levels", "Flag refused"), platform::joinPath(directory, "namedfiletest.levels"));
    // A name of the test's own beside them, and one in a folder of the test's own, are taken.
    EXPECT_EQ(namedFileToWrite("flag.txt", "Flag refused"), platform::joinPath(directory, "flag.txt"));
    platform::makeDirectories(platform::joinPath(directory, "flags"));
    EXPECT_EQ(namedFileToWrite("flags/testlog.xml", "Flag refused"), platform::joinPath(directory, "flags/testlog.xml"));
}
