/*
 * Runs InklumeMediaTest against a simulated labelling library and a scripted operator, and checks
 * both the outcome and the questions asked on the way. Labelling installs the library with chosen
 * launch results, text and missing entry points; Made supplies a test object holding its default
 * parameters; run folds a pass, a non-pass or a ZunError into one string. The library is set
 * through a global call and not through the test object, so it has to be in place before the run
 * that loads it.
 */
#include "tc/storage/tests/optical/inklumemediatest.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/text/zunerror.h"
#include "platform/process/library.h"
#include "platform/removable/disc_labelling.h"
#include "tc/framework/run/scriptedoperator.h"
#include "vm/hardware/machinehardware.h"

namespace {

const std::string insert = "Please insert a Inklume disc, label side down, into drive";

struct Labelling {
    Labelling() { vm::installMachineHardware(); }
    // Runs also when a fatal assertion leaves the test early, so the next test does not find this
    // one's library.
    ~Labelling() { platform::sim::installDiscLabelling(nullptr); }
    // The results are launch's answers call by call: {5, 1} is upside down at first, then present
    // after the flip. A name in missing makes the lookup of that entry point fail.
    void install(std::vector<std::int32_t> results, std::string text = "", std::set<std::string> missing = {}) {
        auto library = std::make_shared<platform::DiscLabellingDescription>();
        library->launchResults = std::move(results);
        library->text = std::move(text);
        library->missingExports = std::move(missing);
        platform::sim::installDiscLabelling(library);
    }
};

struct Outcome {
    std::string outcome;
    std::vector<std::string> questions;
};

// An error is reduced to its caption; its text, such as "result 7", is not compared. The questions
// are copied after the catch, so a run that throws still reports what it asked.
Outcome run(InklumeMediaTest& test, const std::string& command = "<runTest/>") {
    operatorfixture::Operator op;
    Outcome r;
    try {
        XmlObject xml(command);
        r.outcome = test.DoRun(xml) ? "passed" : "not passed";
    } catch (const ZunError& error) {
        r.outcome = error.caption;
    }
    r.questions = op.questions;
    return r;
}

struct Made : InklumeMediaTest {
    // As a run command without parameters sets them: each to its default.
    Made() {
        ResetParameters();
        for (Parameter* parameter : GetParameters().Items()) parameter->SetValue("");
    }
};

}  // namespace

TEST(InklumeMediaTest, TheLibrarysResultsAndTheOperatorsPrompts) {
    Labelling labelling;
    // Check ends this text with a line break; the recorded question is expected without it.
    const std::string flip = "The inklume disc in drive 0 is improperly oriented.  Please flip it.";
    // {0} with no text asks the insert question twice, since the buffer still holds the prompt.
    // {5, 0} asks no third question, because the library's text is shown after the first launch
    // alone. With the delete entry point missing, a launch result of 1 still ends in an error, as
    // Check returns 6 instead.
    const struct {
        std::vector<std::int32_t> results;
        std::string text;
        std::set<std::string> missing;
        const char* outcome;
        std::vector<std::string> questions;
    } cases[] = {
        {{1}, "", {}, "passed", {insert}},
        {{0}, "", {}, "DVD ROM Drive or Inklume Media not there", {insert, insert}},
        {{0}, "No drive 0", {}, "DVD ROM Drive or Inklume Media not there", {insert, "No drive 0"}},
        {{2}, "", {}, "Drive number exceeds limit", {insert}},
        {{5, 1}, "", {}, "passed", {insert, flip}},
        {{5, 0}, "", {}, "DVD ROM Drive or Inklume Media not there", {insert, flip}},
        {{5, 5}, "", {}, "Launch Inklume Media Test error", {insert, flip}},
        // A value the library does not define is no pass.
        {{7}, "", {}, "Launch Inklume Media Test error", {insert}},
        {{-1}, "", {}, "Launch Inklume Media Test error", {insert}},
        {{1}, "", {"CreateInklumeTest"}, "Create launch media test error", {insert}},
        {{1}, "", {"LaunchInklumeTest"}, "Launch Inklume Media Test error", {insert}},
        {{1}, "", {"DeleteInklumeTest"}, "Delete Inklume Media Test error", {insert}},
    };
    for (const auto& c : cases) {
        labelling.install(c.results, c.text, c.missing);
        Made test;
        Outcome r = run(test);
        EXPECT_EQ(r.outcome, c.outcome) << c.results[0] << " " << c.text;
        EXPECT_EQ(r.questions, c.questions) << c.results[0] << " " << c.text;
    }
    // With no library installed the load fails and Check returns 4. The insert question is still
    // expected, since the prompt comes before the load.
    platform::sim::installDiscLabelling(nullptr);
    Made test;
    Outcome r = run(test);
    EXPECT_EQ(r.outcome, "Error Loading testdll.dll.");
    EXPECT_EQ(r.questions, std::vector<std::string>{insert});
}

// Canceled at a question, whose empty answer reads as OK: the run stops there unjudged, not failed with
// "DVD ROM Drive or Inklume Media not there" for the disc nobody inserted or turned over.
TEST(InklumeMediaTest, ACancelAtAQuestionEndsTheRunUnjudged) {
    Labelling labelling;
    const std::string flip = "The inklume disc in drive 0 is improperly oriented.  Please flip it.";
    // Judged, both would end in an error. The cancel in the first comes before the library is
    // loaded; in the second it comes after a launch result of 5, and the second launch is skipped.
    const struct {
        std::vector<std::int32_t> results;
        std::vector<std::string> questions;
    } cases[] = {
        {{0}, {insert}},
        {{5, 0}, {insert, flip}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.questions.back());
        labelling.install(c.results);
        Made test;
        operatorfixture::Operator op;
        op.unscripted = "";
        // The question being asked is already in the list when this runs, so equal sizes mean the
        // last expected one: the insert prompt for {0}, the flip prompt for {5, 0}.
        op.onQuestion = [&] {
            if (op.questions.size() == c.questions.size()) test.Cancel();
        };
        XmlObject command("<runTest/>");
        std::string outcome;
        try {
            outcome = test.DoRun(command) ? "passed" : "not passed";
        } catch (const ZunError& error) {
            outcome = error.caption;
        }
        EXPECT_EQ(outcome, "not passed");
        EXPECT_EQ(op.questions, c.questions);
    }
}

TEST(InklumeMediaTest, TheDriveNumberThePromptsLengthAndTheCatalog) {
    Labelling labelling;
    // Installed once for the four runs below. Each is expected to get the 5 first, which brings up
    // the flip question, the one that shows the drive number.
    labelling.install({5, 1});
    const struct {
        const char* command;
        const char* drive;
    } cases[] = {{"<runTest/>", "0"}, {"<runTest drive=\"\"/>", "0"}, {"<runTest drive=\"3\"/>", "3"},
                 {"<runTest drive=\"x\"/>", "0"}};
    for (const auto& c : cases) {
        Made test;
        Outcome r = run(test, c.command);
        // Fatal, since the second question is read next.
        ASSERT_EQ(r.questions.size(), 2u) << c.command;
        EXPECT_EQ(r.questions[1], std::string("The inklume disc in drive ") + c.drive +
                                      " is improperly oriented.  Please flip it.");
    }
    // The prompt fills the operator buffer at most: its terminator stays.
    Made test;
    // Long enough to be cut: the question expected is textSize - 1 characters, the last place
    // being the terminator's.
    test.userPrompt.SetValue(std::string(300, 'p'));
    labelling.install({1});
    Outcome r = run(test);
    ASSERT_EQ(r.questions.size(), 1u);
    EXPECT_EQ(r.questions[0], std::string(platform::labelling::textSize - 1, 'p'));

    XmlObject entry(test.ToXml());
    const XmlObject* retries = entry.selectNode("parameter", "@name='retries'");
    const XmlObject* drive = entry.selectNode("parameter", "@name='drive'");
    // Fatal, since both pointers are read next.
    ASSERT_TRUE(retries && drive) << entry.toString();
    EXPECT_EQ(retries->getAttribute("defaultValue"), "0");
    EXPECT_EQ(drive->getAttribute("type"), "int");
    EXPECT_EQ(drive->getAttribute("max"), "100");
}

TEST(InklumeMediaTest, TheLibraryIsNeverTakenFromTheSearchPath) {
    Labelling labelling;
    labelling.install({1});
    // The stand-in answers by its bare name; no path names it, and an absent library stays absent.
    EXPECT_NE(platform::openLocalLibrary("testdll.DLL"), nullptr);
    EXPECT_EQ(platform::openLocalLibrary("/usr/lib/testdll.DLL"), nullptr);
    EXPECT_EQ(platform::openLocalLibrary("libc.so.6"), nullptr);
    // The ordinary call opens the same name, so the null above comes from openLocalLibrary's own
    // rule and not from an absent file.
    EXPECT_NE(platform::openLibrary("libc.so.6"), nullptr);
}
