// Drives the example component through its C interface, loaded the way the host loads a component.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/text/stringutils.h"
#include "common/xml/xmlobject.h"
#include "platform/files/fs.h"
#include "platform/os/env.h"
#include "platform/process/library.h"
#include "platform/process/process.h"

namespace {

using Callback = char* (*)(const char*);

// The library's exports, each field named after the symbol SetUp looks up for it. Returned texts
// belong to the library until the matching FreeLast function is called, so a caller copies them
// first.
struct Component {
    void (*InitializeTCTranslator)(const char*);
    void (*Initialize)(const char*);
    void (*Uninitialize)(const char*);
    unsigned char (*IsInitialized)();
    const char* (*ExecuteXMLCommand)(const char*);
    void (*FreeLastExecuteXMLCommandResult)();
    const char* (*SetCallback)(Callback);
    void (*FreeLastSetCallbackResult)();
};

// What the host side of the callback sees; the callback may be called from a prompt's thread.
std::mutex messagesMutex;
// Guarded by messagesMutex and kept for the whole test, so a later check also sees messages from
// earlier commands.
std::vector<std::string> messages;
// Produces the reply to a prompt. While it is empty, prompts are answered with null. Tests set it
// before the run that asks.
std::function<std::string(const XmlObject&)> promptAnswer;
// Atomic, so that a test can poll it without the lock while a run reports from another thread.
std::atomic<int> progressUpdates{0};

// Records each message and answers only prompts. It parses outside the lock, so two threads
// calling back at once hold each other up only for the copying.
char* hostCallback(const char* text) {
    std::string message(text);
    // The update for 0 percent is left out, so a count above zero means the test body itself has
    // reported a step. The closing quote in the search text keeps values such as 10 and 100 from
    // being taken for 0. Searching backwards from position 0 is a test for the prefix.
    if (message.find("percentComplete=\"0\"") == std::string::npos && message.rfind("<diagUpdate", 0) == 0)
        ++progressUpdates;
    // The handler is copied under the lock but called after it is released. A handler may run a
    // command of its own, whose messages come back into this function; the mutex is not recursive,
    // so holding it would deadlock.
    std::function<std::string(const XmlObject&)> answer;
    {
        std::lock_guard<std::mutex> lock(messagesMutex);
        messages.push_back(message);
        answer = promptAnswer;
    }
    XmlObject element(message);
    if (element.getName() != "diagPrompt" || !answer) return nullptr;
    std::string reply = answer(element);
    // The local string dies on return, so the reply leaves as a heap copy. The extra byte is its
    // terminating NUL.
    char* copy = static_cast<char*>(std::malloc(reply.size() + 1));
    std::memcpy(copy, reply.c_str(), reply.size() + 1);
    return copy;
}

// Parses the recorded texts again and returns copies in order of arrival, so callers may use
// back() for the latest without holding the lock. Nothing is removed, so counts add up over all
// commands of one test.
std::vector<XmlObject> messagesNamed(const std::string& name) {
    std::lock_guard<std::mutex> lock(messagesMutex);
    std::vector<XmlObject> found;
    for (const std::string& message : messages) {
        XmlObject element(message);
        if (element.getName() == name) found.push_back(element);
    }
    return found;
}

// The stream closes on return, so the text is on file before the next library call reads it.
void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

template <class T>
T symbol(platform::LibraryHandle handle, const char* name) {
    // A function that returns a value cannot use ASSERT. A missing export is therefore recorded by
    // name, and the null pointer is passed on.
    void* address = platform::librarySymbol(handle, name);
    EXPECT_NE(address, nullptr) << name;
    return reinterpret_cast<T>(address);
}

// Gives each test its own write directory and a cleared message record, but one library serves all
// tests of the process. SetUp stops short of Initialize, since some tests need the uninitialized
// state or their own init element; the others begin with start().
class ExampleComponentTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A directory of this run's own: two runs of these tests at once (two checkouts' CI on one
        // machine) must not share one.
        std::string pattern = (std::filesystem::temp_directory_path() /
                               ("examplebench-" + std::string(::testing::UnitTest::GetInstance()->current_test_info()->name()) +
                                "-XXXXXX"))
                                  .string();
        // mkdtemp writes the real name over the X characters, so it needs the string's own buffer,
        // and the pattern holds the directory's name afterwards.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        directory = pattern;
        // Kept so that TearDown can leave the test directory before deleting it.
        previousDirectory = platform::currentDirectory();
        platform::setEnvironmentVariable("OSTRELWRITEDIR", directory.string());
        // The library reads its machine when it is first loaded: a small one beside these tests.
        platform::setEnvironmentVariable("OSTRELMACHINE", OSTREL_SOURCE_DIR "/tests/e2e/examplecomponent/machine");
        platform::changeDirectory(directory.string());
        handle = platform::openLibrary(EXAMPLE_COMPONENT_PATH);
        ASSERT_NE(handle, nullptr);
        c.InitializeTCTranslator = symbol<void (*)(const char*)>(handle, "InitializeTCTranslator");
        c.Initialize = symbol<void (*)(const char*)>(handle, "Initialize");
        c.Uninitialize = symbol<void (*)(const char*)>(handle, "Uninitialize");
        c.IsInitialized = symbol<unsigned char (*)()>(handle, "IsInitialized");
        c.ExecuteXMLCommand = symbol<const char* (*)(const char*)>(handle, "ExecuteXMLCommand");
        c.FreeLastExecuteXMLCommandResult = symbol<void (*)()>(handle, "FreeLastExecuteXMLCommandResult");
        c.SetCallback = symbol<const char* (*)(Callback)>(handle, "SetCallback");
        c.FreeLastSetCallbackResult = symbol<void (*)()>(handle, "FreeLastSetCallbackResult");
        // These are globals and outlive the fixture; without the reset a test would see the
        // messages and the prompt handler of the one before it.
        std::lock_guard<std::mutex> lock(messagesMutex);
        messages.clear();
        promptAnswer = nullptr;
        progressUpdates = 0;
    }
    // Null instead of an init element means no state file is named. Uninitializing here lets the
    // next test meet a library without a component.
    void TearDown() override {
        // The library stays loaded, as in a host process: its class registry lives as long as it does.
        if (handle) c.Uninitialize(nullptr);
        // Must come before the removal, because the working directory is this directory or one
        // below it.
        platform::changeDirectory(previousDirectory);
        std::filesystem::remove_all(directory);
    }

    // Initializes the component and hooks up the callback. Extra attributes go into the init
    // element as written. The component name given here is the one events carry.
    void start(const std::string& attributes = "") {
        c.Initialize(("<init component=\"libexamplebench.so\" " + attributes + "/>").c_str());
        ASSERT_EQ(c.IsInitialized(), 1);
        // The string takes a copy, so the library's text can be freed on the next line.
        std::string reply = c.SetCallback(&hostCallback);
        c.FreeLastSetCallbackResult();
        ASSERT_NE(reply.find("setCallback"), std::string::npos) << reply;
    }
    // One command, its result copied and freed as the host does.
    std::string run(const std::string& command) {
        std::string result = c.ExecuteXMLCommand(command.c_str());
        c.FreeLastExecuteXMLCommandResult();
        return result;
    }
    XmlObject runXml(const std::string& command) { return XmlObject(run(command)); }
    // Gives an empty text when there is no error element, so a comparison fails with a readable
    // message instead of following a null pointer.
    std::string errorText(const XmlObject& result) {
        const XmlObject* error = result.selectNode("error");
        return error ? error->getText() : std::string();
    }

    std::filesystem::path directory;
    std::string previousDirectory;
    platform::LibraryHandle handle = nullptr;
    Component c{};
};

// The component reads its configuration once per process, from the directory of the test that asks
// first, so the factory's runs are a process of their own: this program again, with this test alone.
bool runsAlone() { return platform::getEnvironmentVariable("OSTREL_EXAMPLE_ALONE").has_value(); }

// Starts this program again with a filter for the current test and reports the child's output if
// it fails. The variable set in front of the command makes runsAlone() true in the child, which
// then runs the test body instead of starting yet another process.
void expectToPassAlone() {
    const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    // The quotes keep a path with spaces in one piece, and the redirection puts the error stream
    // into the captured text.
    const std::string command = "OSTREL_EXAMPLE_ALONE=1 '" + platform::currentExecutablePath() +
                                "' --gtest_filter=ExampleComponentTest." + name + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr) << command;
    char buffer[4096];
    while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe)) output.append(buffer, n);
    // The exit status alone is not enough: a filter that matches nothing also exits with 0. The
    // next check insists that exactly one test ran and passed.
    EXPECT_EQ(::pclose(pipe), 0) << output;
    EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
}

TEST_F(ExampleComponentTest, FailedRunsLeaveAFailureMarkerOnTheFactoryDisc) {
    // In the ordinary run this line is the whole test; everything below happens in the child
    // process.
    if (!runsAlone()) return expectToPassAlone();
    // Has to exist before start(), because the configuration is read only once in a process.
    writeFile(directory / "diagconfig.xml", "<diagconfig><factory/></diagconfig>");
    platform::setEnvironmentVariable("OSTREL_CD", "1");
    start();
    run("<id/>");
    // The marker's name comes from the component attribute, so a name that climbs upwards must not
    // create a file beside the test directory.
    run("<runTest device=\"exdisk0\" test=\"failingTest\" component=\"../escape.so\" retries=\"0\"/>");
    EXPECT_FALSE(std::filesystem::exists(directory.parent_path() / "escape.so.failure.version"));
    // The failure is the same, but the name lacks its .so ending, and no marker appears.
    run("<runTest device=\"exdisk0\" test=\"failingTest\" component=\"libexamplebench\" retries=\"0\"/>");
    EXPECT_FALSE(std::filesystem::exists(directory / "libexamplebench.failure.version"));
    // The name is right this time, but the test passes, and a pass leaves no marker.
    run("<runTest device=\"exdisk0\" test=\"quickTest\" component=\"libexamplebench.so\"/>");
    EXPECT_FALSE(std::filesystem::exists(directory / "libexamplebench.so.failure.version"));
    // A failing test and a proper library name together produce the marker, in the write
    // directory.
    run("<runTest device=\"exdisk0\" test=\"failingTest\" component=\"libexamplebench.so\" retries=\"0\"/>");
    std::filesystem::path marker = directory / "libexamplebench.so.failure.version";
    ASSERT_TRUE(std::filesystem::exists(marker));
    std::ifstream in(marker);
    std::string line;
    std::getline(in, line);
    // The marker holds the same text that getDiagVersion answers.
    EXPECT_EQ(line, "<diagVersion>4.20.1001A (x86_64)</diagVersion>");
    // An existing marker is left alone.
    writeFile(marker, "kept");
    // A command that ends in an error under the same component name must not overwrite the text.
    run("<bogus component=\"libexamplebench.so\"/>");
    std::ifstream again(marker);
    std::getline(again, line);
    EXPECT_EQ(line, "kept");
    // The environment belongs to the process, not to the fixture, so it is put back by hand.
    platform::unsetEnvironmentVariable("OSTREL_CD");
}

// Relies on SetUp not calling Initialize. Both ways in, a command and SetCallback, must answer
// with the same error.
TEST_F(ExampleComponentTest, CommandsBeforeInitializeAnswerTheUninitializedError) {
    EXPECT_EQ(c.IsInitialized(), 0);
    XmlObject result = runXml("<catalog/>");
    EXPECT_EQ(result.getName(), "error");
    EXPECT_EQ(result.getAttribute("caption"), "Uninitialized Test Component");
    std::string reply = c.SetCallback(&hostCallback);
    c.FreeLastSetCallbackResult();
    EXPECT_NE(reply.find("Uninitialized Test Component"), std::string::npos);
    c.FreeLastExecuteXMLCommandResult();  // an empty list: nothing happens

    // The provider export answers the pointer it was given.
    using Provider = void* (*)();
    auto setProvider = symbol<Provider (*)(Provider)>(handle, "SetDataRepositoryProvider");
    // The lambda captures nothing, so it converts to the plain function pointer that a C export
    // can take.
    Provider provider = [] { return static_cast<void*>(nullptr); };
    EXPECT_EQ(setProvider(provider), provider);
    EXPECT_EQ(setProvider(nullptr), nullptr);
}

TEST_F(ExampleComponentTest, DispatcherAnswersVersionEmptyTextsAndInvalidCommands) {
    start();
    EXPECT_EQ(run("<getDiagVersion/>"), "<diagVersion>4.20.1001A (x86_64)</diagVersion>");
    // Some commands have no result to give and answer an empty text, as does an action for a
    // device that does not exist.
    EXPECT_EQ(run("<deviceAction device=\"nothere\"/>"), "");
    EXPECT_EQ(run("<diagRunBegin/>"), "");
    // The command name is in capitals here: names are matched without regard to case.
    EXPECT_EQ(run("<DIAGRUNEND><diagRun/></DIAGRUNEND>"), "");

    XmlObject invalid = runXml("<bogus component=\"libexamplebench.so\"/>");
    EXPECT_EQ(invalid.getName(), "error");
    EXPECT_EQ(invalid.getAttribute("caption"), "Invalid Command");
    EXPECT_EQ(invalid.getText(), "bogus");
    // The error goes two ways: as the command's answer, and as an event to the host. The event
    // checked is the latest one recorded.
    auto events = messagesNamed("diagEvent");
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.back().getAttribute("caption"), "Error");
    EXPECT_EQ(events.back().getAttribute("description"), "000000 - ;bogus");
    EXPECT_EQ(events.back().getAttribute("component"), "libexamplebench.so");

    // An empty text is treated like an unknown command.
    EXPECT_EQ(runXml("").getAttribute("caption"), "Invalid Command");
    // Text that is not XML is answered, not thrown through the interface.
    XmlObject broken = runXml("<runTest device=");
    EXPECT_EQ(broken.getName(), "error");
}

TEST_F(ExampleComponentTest, CatalogAndIdDescribeDevicesTestsAndParameters) {
    start();
    XmlObject catalog = runXml("<catalog/>");
    // While the catalog is built, names are not made unique: both disks are "exdisk", kept once.
    auto catalogDevices = catalog.findChildren("device");
    ASSERT_EQ(catalogDevices.size(), 1u);
    EXPECT_EQ(catalogDevices[0]->getAttribute("name"), "exdisk");
    // The attributes checked from here on come from the constructors and SetParameters of the
    // tests, so a change there shows up here.
    const XmlObject* quick = catalogDevices[0]->selectNode("test[@name='quickTest']");
    ASSERT_NE(quick, nullptr);
    EXPECT_EQ(quick->getAttribute("quick"), "1");
    const XmlObject* timeout = quick->selectNode("parameter[@name='timeout']");
    ASSERT_NE(timeout, nullptr);
    EXPECT_EQ(timeout->getAttribute("type"), "int");
    EXPECT_EQ(timeout->getAttribute("min"), "0");
    EXPECT_EQ(timeout->getAttribute("max"), "65535");
    const XmlObject* mode = quick->selectNode("parameter[@name='mode']");
    ASSERT_NE(mode, nullptr);
    // One item for each AddOption call, READ and VERIFY.
    EXPECT_EQ(mode->findChildren("TextItem").size(), 2u);
    // QuickTest adds no such parameter itself; the framework supplies it.
    EXPECT_NE(quick->selectNode("parameter[@name='retries']"), nullptr);
    EXPECT_NE(catalogDevices[0]->selectNode("test[@name='longTest']")->getAttribute("disableUITime"), "");

    // The same two disks now appear one by one, because discovery numbers their names.
    XmlObject id = runXml("<id/>");
    auto devices = id.findChildren("device");
    ASSERT_EQ(devices.size(), 2u);
    EXPECT_EQ(devices[0]->getAttribute("name"), "exdisk0");
    EXPECT_EQ(devices[1]->getAttribute("name"), "exdisk1");
    EXPECT_EQ(devices[0]->getAttribute("class"), "exampleDisk");
    EXPECT_EQ(devices[0]->getAttribute("diagnosable"), "1");
    ASSERT_NE(devices[0]->selectNode("interface"), nullptr);
    EXPECT_EQ(devices[0]->selectNode("interface")->getAttribute("role"), "parent");
    // The block count is present in discovery only. The value comes from the test machine's second
    // disk and is above the diagnosis's limit for a large disk, which a later test uses.
    EXPECT_EQ(getPropertyValue(*devices[1], "blocks"), "2000000");
    int discovered = 0;
    // The record still holds the events of the catalog command, so both commands are counted.
    for (const XmlObject& event : messagesNamed("diagEvent"))
        if (event.getAttribute("caption") == "Device Discovered") ++discovered;
    EXPECT_EQ(discovered, 3);  // one in the catalog, two in the discovery
}

TEST_F(ExampleComponentTest, ParametersTakeDefaultsExpressionsAndRefuseBadValues) {
    start();
    run("<id/>");
    struct Case {
        std::string attributes;
        std::string state;
        std::string expected;  // in the output when passed, in the error text when failed
    };
    // Numbers may be expressions. MAX/2 is 65535/2, cut to 32767; 0x10 is 16; (1+2)*3 is 9. 1K is
    // 1024, so 1K-1 is the last block of exdisk0, while 1K itself is one too far. The attribute
    // TIMEOUT matches whatever its case, but the option "verify" does not match VERIFY. Spaces in
    // a label are kept.
    const Case cases[] = {
        {"", "passed", "verbose=0 mode=READ label=none timeout=0 startBlock=0"},
        {"verbose=\"1\" mode=\"VERIFY\" label=\" x \" TIMEOUT=\"MAX/2\" startBlock=\"0x10\"", "passed",
         "verbose=1 mode=VERIFY label= x  timeout=32767 startBlock=16"},
        {"timeout=\"(1+2)*3\" startBlock=\"1K-1\"", "passed", "verbose=0 mode=READ label=none timeout=9 startBlock=1023"},
        {"timeout=\"65536\"", "failed", "Parameter timeout: You entered 65536, please enter a value between 0 and 65535"},
        {"startBlock=\"1K\"", "failed", "Parameter startBlock: You entered 1K, please enter a value between 0 and 1023"},
        {"timeout=\"abc\"", "failed", "Parameter timeout: You entered abc, please enter a value between 0 and 65535"},
        {"timeout=\"4/(2-2)\"", "failed", "Parameter timeout: Please don't divide by zero."},
        {"timeout=\"(1+2\"", "failed", "Parameter timeout: Malformed expression, Check your parenthesis."},
        {"mode=\"verify\"", "failed", "Parameter mode: You entered 'verify', please enter a value from the list instead.\n"},
        {"verbose=\"true\"", "failed", "Parameter verbose: You entered true, please enter either true(1) or false(0).\n"},
    };
    for (const Case& test : cases) {
        // Adds the attributes to any failure message, since all cases share the same checks.
        SCOPED_TRACE(test.attributes);
        XmlObject result = runXml("<runTest device=\"exdisk0\" test=\"quickTest\" " + test.attributes + "/>");
        EXPECT_EQ(result.getAttribute("currentState"), test.state);
        if (test.state == "passed") {
            EXPECT_EQ(result.selectNode("output")->getText(), test.expected);
        } else {
            EXPECT_EQ(result.selectNode("error")->getAttribute("caption"), "Parameter outside acceptable range");
            // The message starts with the device's caption and name; the table holds only what
            // follows. The comparison is exact, down to the newline that ends some texts.
            EXPECT_EQ(errorText(result), "Example Disk (exdisk0), " + test.expected);
        }
    }
}

TEST_F(ExampleComponentTest, RetriesRepeatFailedTriesAndKeepTheLastError) {
    start();
    run("<id/>");
    // Two retries mean three tries. Output and error both come from the third: earlier tries leave
    // nothing behind.
    XmlObject failing = runXml("<runTest device=\"exdisk0\" test=\"failingTest\" retries=\"2\"/>");
    EXPECT_EQ(failing.getAttribute("currentState"), "failed");
    EXPECT_EQ(failing.selectNode("output")->getText(), "try 3;");
    EXPECT_EQ(failing.selectNode("error")->getAttribute("caption"), "Example failure");
    EXPECT_EQ(errorText(failing), "Example Disk (exdisk0), try 3");

    // Without a retries attribute the default still grants a second try. The error of the first
    // try must be gone from a passed result.
    XmlObject flaky = runXml("<runTest device=\"exdisk0\" test=\"flakyTest\"/>");
    EXPECT_EQ(flaky.getAttribute("currentState"), "passed");
    EXPECT_EQ(flaky.selectNode("error"), nullptr);
    EXPECT_EQ(runXml("<runTest device=\"exdisk0\" test=\"flakyTest\" retries=\"0\"/>").getAttribute("currentState"),
              "failed");

    // Six retries are out of range, so the command is refused like any other bad parameter.
    XmlObject tooMany = runXml("<runTest device=\"exdisk0\" test=\"failingTest\" retries=\"6\"/>");
    EXPECT_EQ(tooMany.selectNode("error")->getAttribute("caption"), "Parameter outside acceptable range");
    EXPECT_EQ(tooMany.selectNode("output")->getText(), "");  // no try ran

    // The attribute makes FailingTest throw a runtime_error instead of a ZunError. Retries are
    // allowed by default here, so the output "try 1;" shows that such an error ends the run at
    // once. Its text arrives behind the device and test names.
    XmlObject internal = runXml("<runTest device=\"exdisk0\" test=\"failingTest\" failWith=\"exception\"/>");
    EXPECT_EQ(internal.getAttribute("currentState"), "failed");
    EXPECT_EQ(internal.selectNode("error")->getAttribute("caption"), "Pellix Diagnostics internal error");
    EXPECT_EQ(errorText(internal), "Example Disk (exdisk0), exdisk0, failingTest, disk vanished");
    EXPECT_EQ(internal.selectNode("output")->getText(), "try 1;");  // no retry after a non-ZunError
}

TEST_F(ExampleComponentTest, UnknownDevicesAndTestsAreAnsweredAsTheCommandsPrescribe) {
    start();
    run("<id/>");
    // An unknown device and an unknown test are told apart by the caption; in both cases the
    // answer is still a test result.
    XmlObject noDevice = runXml("<runTest device=\"nothere\" test=\"quickTest\"/>");
    EXPECT_EQ(noDevice.getName(), "testResult");
    EXPECT_EQ(noDevice.getAttribute("currentState"), "failed");
    EXPECT_EQ(noDevice.selectNode("error")->getAttribute("caption"), "Device not found");
    XmlObject noTest = runXml("<RUNTEST device=\"exdisk0\" test=\"nothere\"/>");
    EXPECT_EQ(noTest.selectNode("error")->getAttribute("caption"), "Test not found");

    // Cancel commands differ: an unknown device gives a testResult, an unknown test a bare error
    // element. Hosts go by the element name, so each form is checked.
    XmlObject cancelNoDevice = runXml("<cancelTest device=\"nothere\" test=\"longTest\"/>");
    EXPECT_EQ(cancelNoDevice.getName(), "testResult");
    EXPECT_EQ(cancelNoDevice.selectNode("error")->getText(), "nothere");
    XmlObject cancelNoTest = runXml("<cancelTest device=\"exdisk0\" test=\"nothere\"/>");
    EXPECT_EQ(cancelNoTest.getName(), "error");
    EXPECT_EQ(cancelNoTest.getAttribute("caption"), "Test not found");
}

TEST_F(ExampleComponentTest, ProgressIsReportedThroughDiagUpdates) {
    start();
    run("<id/>");
    // Four steps without sleeping give a short, exact list of updates. The loop and record numbers
    // mean nothing to the test body; they must come back in the result or in the updates.
    XmlObject result =
        runXml("<runTest device=\"exdisk1\" test=\"longTest\" steps=\"4\" stepMs=\"0\" loop=\"2\" recordNum=\"9\"/>");
    EXPECT_EQ(result.getAttribute("currentState"), "passed");
    EXPECT_EQ(result.getAttribute("loop"), "2");
    std::vector<std::string> percents;
    for (const XmlObject& update : messagesNamed("diagUpdate")) {
        EXPECT_EQ(update.getAttribute("device"), "exdisk1");
        EXPECT_EQ(update.getAttribute("recordNum"), "9");
        percents.push_back(update.getAttribute("percentComplete") + ":" + update.getAttribute("currentState"));
    }
    // The first entry is sent before any step is done. LongTest then reports 1/4, 2/4, 3/4 and
    // 4/4, and a closing update repeats 100 with the final state.
    std::vector<std::string> expected{"0:running", "25:running", "50:running", "75:running", "100:running",
                                      "100:passed"};
    EXPECT_EQ(percents, expected);
}

// A run canceled while its question is open gets no answer, which must not read as "Yes".
TEST_F(ExampleComponentTest, ACanceledQuestionIsNotTakenForAnAnswer) {
    start();
    run("<id/>");
    // The cancel is sent from inside the callback, while the run waits for its answer. This works
    // only because hostCallback has let go of its lock before it calls the handler.
    promptAnswer = [&](const XmlObject&) {
        run("<cancelTest device=\"exdisk0\" test=\"promptTest\"/>");
        return std::string();  // the host answers nothing once the run is canceled
    };
    XmlObject result = runXml("<runTest device=\"exdisk0\" test=\"promptTest\" retries=\"0\"/>");
    EXPECT_EQ(result.getAttribute("currentState"), "canceled");
    // PromptTest writes "answer=" only after its check for cancellation, so the text must be
    // missing here.
    EXPECT_EQ(result.selectNode("output")->getText().find("answer="), std::string::npos) << result.toString();
}

TEST_F(ExampleComponentTest, PromptsAreAnsweredThroughTheCallback) {
    start();
    run("<id/>");
    // Counts the questions, so the reply can differ between the first try and the retry. Reply 1
    // is "No" and fails the first try; reply 0 is "Yes" and passes the second.
    std::atomic<int> asked{0};
    promptAnswer = [&](const XmlObject& prompt) {
        // First "No", then "Yes" on the retry.
        return std::string("<reply value=\"") + (asked++ == 0 ? "1" : "0") + "\"/>";
        (void)prompt;
    };
    XmlObject result = runXml("<runTest device=\"exdisk0\" test=\"promptTest\" retries=\"1\"/>");
    EXPECT_EQ(result.getAttribute("currentState"), "passed");
    auto prompts = messagesNamed("diagPrompt");
    // One prompt for each try; the second is marked so that the operator knows the question is a
    // repeat.
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(trimString(prompts[0].getText()), "Is the disk LED lit?");
    EXPECT_EQ(trimString(prompts[1].getText()), "Is the disk LED lit? (try #2)");
    EXPECT_EQ(prompts[0].getAttribute("type"), "button");
    auto options = prompts[0].findChildren("option");
    // PromptTest passes three texts, but the empty middle one is dropped, so "No" stands at index
    // 1.
    ASSERT_EQ(options.size(), 2u);
    EXPECT_EQ(options[1]->getAttribute("caption"), "No");
    bool askedEvent = false;
    for (const XmlObject& event : messagesNamed("diagEvent"))
        askedEvent |= event.getAttribute("caption") == "Test Prompts User";
    EXPECT_TRUE(askedEvent);

    // The LED selection asks on a thread of its own, with icons in the super-LED form.
    promptAnswer = [](const XmlObject&) { return std::string("<reply value=\"1\"/>"); };
    // The attribute selects the form with twelve options, lettered from "a", so the third has the
    // hotkey "c". Reply 1 is read back as the text "Hard Drive", which is the answer LedSelectTest
    // accepts.
    XmlObject led = runXml("<runTest device=\"exdisk0\" test=\"ledSelectTest\" superLedTest=\"1\"/>");
    EXPECT_EQ(led.getAttribute("currentState"), "passed");
    EXPECT_EQ(led.selectNode("output")->getText(), "answer=Hard Drive");
    // The record also holds the button prompts from above, so the latest prompt is the LED
    // question.
    auto ledPrompt = messagesNamed("diagPrompt").back();
    EXPECT_EQ(ledPrompt.findChildren("option").size(), 12u);
    EXPECT_EQ(ledPrompt.findChildren("option")[2]->getAttribute("hotkey"), "c");
}

TEST_F(ExampleComponentTest, CancelOnASecondThreadStopsTheRunningTest) {
    start();
    run("<id/>");
    std::string result;
    // The command returns only when the test ends, so it needs a thread of its own while this one
    // sends the cancel.
    std::thread runner([&] {
        // A hundred steps of 200 ms take about 20 seconds, which leaves ample time for the cancel
        // to arrive in the middle.
        result = run("<runTest device=\"exdisk0\" test=\"longTest\" steps=\"100\" stepMs=\"200\" loop=\"3\"/>");
    });
    // Wait until the body is under way.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (progressUpdates.load() == 0 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // Says that the body has finished at least one step, since updates for 0 percent are not
    // counted.
    ASSERT_GT(progressUpdates.load(), 0);
    // The device is held busy by the running test.
    EXPECT_EQ(runXml("<runTest device=\"exdisk0\" test=\"longTest\"/>").getAttribute("currentState"), "blocked");
    XmlObject cancel = runXml("<cancelTest device=\"exdisk0\" test=\"longTest\"/>");
    // The runner writes the result string, so it may be read only after the join.
    runner.join();
    EXPECT_EQ(cancel.getName(), "diagOutput");
    EXPECT_EQ(cancel.getAttribute("type"), "cancelTest");
    EXPECT_EQ(cancel.getAttribute("status"), "Success");
    // The cancel command gave no loop number; the 3 was taken from the run being canceled.
    EXPECT_EQ(cancel.getAttribute("loop"), "3");
    XmlObject answer(result);
    EXPECT_EQ(answer.getAttribute("currentState"), "canceled");
    EXPECT_NE(answer.selectNode("output")->getText().find("canceled at step"), std::string::npos);
    // The busy flag is released again.
    EXPECT_EQ(runXml("<runTest device=\"exdisk0\" test=\"longTest\" steps=\"1\"/>").getAttribute("currentState"),
              "passed");
}

TEST_F(ExampleComponentTest, DiagnosisGathersFindingsOfTheDevice) {
    start();
    run("<id/>");
    // This disk has 2000000 blocks, more than the limit of 1000000, so it passes and still carries
    // a warning.
    XmlObject healthy = runXml("<runDiagnosis device=\"exdisk1\"/>");
    EXPECT_EQ(healthy.getName(), "diagnosisResult");
    EXPECT_EQ(healthy.getAttribute("currentState"), "passed");
    EXPECT_NE(healthy.selectNode("info"), nullptr);
    EXPECT_NE(healthy.selectNode("warning"), nullptr);
    EXPECT_EQ(messagesNamed("diagUpdate").back().getAttribute("percentComplete"), "100");

    // The attribute names this disk as bad, which gives a failed verdict without a disk whose
    // health really fails.
    XmlObject bad = runXml("<runDiagnosis device=\"exdisk0\" badDevice=\"exdisk0\"/>");
    EXPECT_EQ(bad.getAttribute("currentState"), "failed");
    EXPECT_EQ(bad.selectNode("error")->getAttribute("caption"), "Health log reports failures");
    ASSERT_NE(bad.selectNode("deviceAction"), nullptr);
    // The name offered is the one ExampleDisk::DeviceAction understands, so a host can send it
    // straight back.
    EXPECT_NE(bad.selectNode("deviceAction")->selectNode("LED_Start"), nullptr);
    // The same disk passes as soon as the attribute is gone: a failed verdict must not stick to
    // the diagnosis.
    EXPECT_EQ(runXml("<runDiagnosis device=\"exdisk0\"/>").getAttribute("currentState"), "passed");

    // Without a device the result comes in a general diagOutput element, which names the kind of
    // answer in its type attribute.
    XmlObject missing = runXml("<runDiagnosis device=\"nothere\"/>");
    EXPECT_EQ(missing.getName(), "diagOutput");
    EXPECT_EQ(missing.getAttribute("type"), "diagnosisResult");
    EXPECT_EQ(missing.getAttribute("currentState"), "failed");
}

// Binary mode keeps the bytes as they are. A file that cannot be opened gives an empty string,
// which the size check in the test below catches.
std::string readBytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << bytes;
}

// Saves one good state, then feeds damaged copies of it back. Each copy is made from the bytes in
// memory, since the file itself is overwritten again and again.
TEST_F(ExampleComponentTest, StateSurvivesUninitializeAndDamagedFilesAreRefused) {
    std::string file = (directory / "libexamplebench.so.dat").string();
    start("persistentFilename=\"" + file + "\"");  // no file yet: a fresh component
    run("<id/>");
    run("<deviceAction device=\"exdisk1\"><LED_Start/></deviceAction>");
    // An init element with a file name, passed to Uninitialize, is what makes the library save its
    // state.
    c.Uninitialize(("<init persistentFilename=\"" + file + "\"/>").c_str());
    EXPECT_EQ(c.IsInitialized(), 0);
    std::string saved = readBytes(file);
    // Guards the truncation loop below, which would check next to nothing on a very small file.
    ASSERT_GT(saved.size(), 100u);

    // Restored without discovery: the devices and their tests are back.
    c.Initialize(("<init persistentFilename=\"" + file + "\"/>").c_str());
    ASSERT_EQ(c.IsInitialized(), 1);
    // start() is not used here because its init element names the component, and this part needs
    // an Initialize without a name. The callback therefore has to be set by hand.
    c.SetCallback(&hostCallback);
    c.FreeLastSetCallbackResult();
    // 1M is 1048576, which lies inside the range only if the disk's 2000000 blocks were restored;
    // a block count of zero would allow only block 0.
    XmlObject result = runXml("<runTest device=\"exdisk1\" test=\"quickTest\" startBlock=\"1M\"/>");
    EXPECT_EQ(result.getAttribute("currentState"), "passed");
    EXPECT_EQ(result.selectNode("output")->getText(), "verbose=0 mode=READ label=none timeout=0 startBlock=1048576");
    EXPECT_EQ(runXml("<runTest device=\"exdisk0\" test=\"quickTest\" mode=\"VERIFY\"/>").getAttribute("currentState"),
              "passed");
    // The name comes from this Initialize, which gave none.
    EXPECT_EQ(messagesNamed("diagEvent").back().getAttribute("component"), "");
    c.Uninitialize(nullptr);

    // Every truncation is refused cleanly, leaving no component.
    for (std::size_t length = 0; length < saved.size(); ++length) {
        writeBytes(file, saved.substr(0, length));
        c.Initialize(("<init persistentFilename=\"" + file + "\"/>").c_str());
        if (length == 0) continue;  // an empty file holds no object: refused as well
        ASSERT_EQ(c.IsInitialized(), 0) << length;
    }
    XmlObject refused = runXml("<id/>");
    EXPECT_EQ(refused.getAttribute("caption"), "Uninitialized Test Component");

    // A component class this library does not know.
    std::string foreign = saved;
    std::size_t at = foreign.find("ExampleComponent");
    ASSERT_NE(at, std::string::npos);
    // Position 15 is the last letter of the 16-letter class name, so "ExampleComponent" becomes
    // "ExampleComponenX". The length stays the same, and with it the layout of the rest; only the
    // name is unknown.
    foreign[at + 15] = 'X';
    writeBytes(file, foreign);
    c.Initialize(("<init persistentFilename=\"" + file + "\"/>").c_str());
    EXPECT_EQ(c.IsInitialized(), 0);
    EXPECT_NE(run("<id/>").find("Attempting to stream unregistered class: ExampleComponenX"), std::string::npos);

    // A text length far beyond the file is not allocated.
    std::string huge = saved;
    std::size_t nameAt = huge.find("exdisk0");
    ASSERT_NE(nameAt, std::string::npos);
    // The four bytes before the text are its length. Set to 0xFF throughout, they read as the same
    // huge number in either byte order.
    std::memset(&huge[nameAt - 4], 0xFF, 4);
    writeBytes(file, huge);
    c.Initialize(("<init persistentFilename=\"" + file + "\"/>").c_str());
    EXPECT_EQ(c.IsInitialized(), 0);
}


// A host that names the state file without a directory finds it in the write directory, wherever it
// works; a name that climbs out of the write directory is refused, saved or restored.
TEST_F(ExampleComponentTest, ABareStateFileNameLiesInTheWriteDirectory) {
    // A working directory apart from the write directory, so a file shows by its place which of
    // the two was used.
    const std::filesystem::path elsewhere = directory / "elsewhere";
    std::filesystem::create_directory(elsewhere);
    platform::changeDirectory(elsewhere.string());
    start();
    run("<id/>");
    c.Uninitialize("<init persistentFilename=\"libexamplebench.so.dat\"/>");
    EXPECT_TRUE(std::filesystem::is_regular_file(directory / "libexamplebench.so.dat"));
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "libexamplebench.so.dat"));
    // The bare name must lead back to the file just saved although the working directory is still
    // elsewhere.
    c.Initialize("<init persistentFilename=\"libexamplebench.so.dat\"/>");
    ASSERT_EQ(c.IsInitialized(), 1);
    c.SetCallback(&hostCallback);
    c.FreeLastSetCallbackResult();
    EXPECT_EQ(runXml("<runTest device=\"exdisk0\" test=\"quickTest\"/>").getAttribute("currentState"), "passed");

    // One level deeper, so that "../" leads to a place the test can inspect. Taken from the
    // working directory the name would land in elsewhere, taken from the write directory in its
    // parent; neither file may appear.
    std::filesystem::create_directory(elsewhere / "sub");
    platform::changeDirectory((elsewhere / "sub").string());
    c.Uninitialize("<init persistentFilename=\"../libexamplebench.so.dat\"/>");
    EXPECT_FALSE(std::filesystem::exists(elsewhere / "libexamplebench.so.dat"));
    EXPECT_FALSE(std::filesystem::exists(directory.parent_path() / "libexamplebench.so.dat"));
    // Puts a good state file exactly where the climbing name would find it from the working
    // directory. The refusal below is then due to the path and not to a missing file.
    std::filesystem::copy_file(directory / "libexamplebench.so.dat", elsewhere / "libexamplebench.so.dat");
    c.Initialize("<init persistentFilename=\"../libexamplebench.so.dat\"/>");
    EXPECT_EQ(c.IsInitialized(), 0);
    EXPECT_NE(run("<id/>").find("outside the write directory"), std::string::npos);
}
}  // namespace
