// The device, test and run loop as a component uses them, with a host callback that records messages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <stdexcept>
#include <vector>

#include <unistd.h>

#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "platform/process/named_lock.h"
#include "tc/framework/component/framework.h"
#include "common/process/devicehold.h"
#include "testsupport.h"

namespace {

// Device holds lie in the write directory, which a process reads once: one of this program's own, so
// another run of it beside this one (ctest's run of one test beside the whole program) holds nothing
// of this one's.
const testsupport::ProcessWriteDir runWriteDir("testrun");
[[maybe_unused]] const std::string keptRunWriteDir = getWriteDirectory();

std::vector<std::string> sent;
std::mutex sentMutex;  // a concurrent prompt's thread reports too
std::string promptReply;

char* recordingCallback(const char* text) {
    {
        std::lock_guard<std::mutex> lock(sentMutex);
        sent.push_back(text);
    }
    if (std::strncmp(text, "<diagPrompt", 11) != 0 || promptReply.empty()) return nullptr;
    char* copy = static_cast<char*>(std::malloc(promptReply.size() + 1));
    std::memcpy(copy, promptReply.c_str(), promptReply.size() + 1);
    return copy;
}

class PlainDevice : public Device {
public:
    PlainDevice() = default;
    PlainDevice(const std::string& name, bool unique = false) : Device(name, unique) {}
    PlainDevice(const PlainDevice&) = default;
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "PlainDevice"; }
    Persistent* Clone() const override { return new PlainDevice(*this); }
    void DoID(XmlObject& element, bool) override {
        element.setAttribute("seen", "1");
        if (failId) throw ZunError("Identify failed", "no answer", "");
    }
    bool failId = false;
};

// A device with a part of its own after the framework's: a state file cut there fails after the
// device's lists were read whole.
class LabelledDevice : public PlainDevice {
public:
    using PlainDevice::PlainDevice;
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "LabelledDevice"; }
    Persistent* Clone() const override { return new LabelledDevice(*this); }
    void Serialize(ptstream& stream, bool storing, int32_t version) override {
        PlainDevice::Serialize(stream, storing, version);
        if (storing)
            stream.output().writeString(label);
        else
            stream.input().readString(label);
    }
    std::string label = "bay 2";
};

// A body scripted per try: 'p' pass, 'f' return false, 'z' throw ZunError, 's' throw std::exception.
class ScriptedTest : public Test {
public:
    ScriptedTest() = default;
    ScriptedTest(Device* device, std::string script) : Test("scripted", device), script(std::move(script)) {}
    ScriptedTest(const ScriptedTest&) = default;
    // Objects of the class alive now.
    static inline int live = 0;
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "ScriptedTest"; }
    Persistent* Clone() const override { return new ScriptedTest(*this); }
    void SetParameters() override {
        count.Init("count", "Count", "", 1, 0, 10);
        AddParameter(&count);
        kind.Init("kind", "Kind", "", "a");
        kind.AddOption("a", "A", "");
        kind.AddOption("b", "B", "");
        AddParameter(&kind);
    }
    void BeginRun(XmlObject&) override { ++begins; }
    bool DoRun(XmlObject& command) override {
        tries.push_back(command.getAttribute("currentTry"));
        if (during) during();
        char step = script.empty() ? 'p' : script[std::min(tries.size(), script.size()) - 1];
        output << "try" << tries.size();
        if (cancelDuringTry == static_cast<int>(tries.size())) Cancel();
        if (step == 'f') return false;
        if (step == 'z') throw ZunError("Scripted failure", "try " + tries.back(), "");
        if (step == 's') throw std::runtime_error("boom");
        if (step == 'q') return PromptButtons("Ready?", "OK", "", "Cancel") == 0;
        return true;
    }
    const ParameterList& Parameters() const { return GetParameters(); }
    void SetInteractive(bool on) { interactive = on; }
    void SetRom(bool on) { romTest = on; }
    void SetDestructive(bool on) { destructive = on; }
    std::function<void()> during;

    std::string script;
    std::vector<std::string> tries;
    int begins = 0;
    int cancelDuringTry = 0;
    NumericParameter<int> count;
    EnumerationParameter kind;

private:
    struct Counted {
        Counted() { ++live; }
        Counted(const Counted&) { ++live; }
        Counted& operator=(const Counted&) = default;
        ~Counted() { --live; }
    } counted;
};

class RecordingComponent : public TestComponent {
public:
    void Assign(const Persistent&) override {}
    const char* GetClassName() const override { return "RecordingComponent"; }
    Persistent* Clone() const override { return new RecordingComponent(*this); }
    std::string Catalog() override { return "<catalog/>"; }
    std::string ID() override { return "<id/>"; }
};

ZUN_REGISTER_PERSISTENT(PlainDevice);
ZUN_REGISTER_PERSISTENT(LabelledDevice);
ZUN_REGISTER_PERSISTENT(ScriptedTest);
ZUN_REGISTER_PERSISTENT(RecordingComponent);

class RunLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        sent.clear();
        promptReply.clear();
        component = new RecordingComponent();
        component->SetCallback(&recordingCallback);
        currentTestComponent = component;
        device = new PlainDevice("disk0");
        device->SetDescription("Disk 0 in bay 1");
        component->AddDevice(device);
        test = new ScriptedTest(device, "");
        device->AddTest(test);
    }
    void TearDown() override {
        currentTestComponent = nullptr;
        delete component;
    }
    // An interactive test of its own in the scripted test's place, run once without retries.
    XmlObject runInteractive(ScriptedTest* asking) {
        asking->SetInteractive(true);
        device->AddTest(asking);
        test = asking;
        XmlObject command("<runTest device=\"disk0\" test=\"scripted\" retries=\"0\"/>");
        return XmlObject(asking->Run(command));
    }
    XmlObject run(const std::string& script, const std::string& attributes = "") {
        test->script = script;
        test->tries.clear();
        XmlObject command("<runTest device=\"disk0\" test=\"scripted\" " + attributes + "/>");
        return XmlObject(test->Run(command));
    }
    static std::string errorCaption(const XmlObject& result) {
        const XmlObject* error = result.selectNode("error");
        return error ? error->getAttribute("caption") : std::string();
    }

    // The component's state file read back cut at every length, the whole file last, each read deleted
    // at once: how many reads there were, how many were refused, and the first cut after whose delete a
    // test was left alive (`count` when none was).
    struct Cuts {
        std::size_t count = 0, refused = 0, firstLeft = 0;
    };
    Cuts readEveryCut() {
        optstream out;
        out.writeObjectPointer(component);
        const std::string bytes = out.buffer();
        Cuts cuts;
        cuts.count = bytes.size() + 1;
        cuts.firstLeft = cuts.count;
        const int alive = ScriptedTest::live;
        for (std::size_t length = 0; length <= bytes.size(); ++length) {
            iptstream in(bytes.substr(0, length), iptstream::memory);
            TestComponent* restored = nullptr;
            try {
                in.readPersistentPointer(restored);
            } catch (const std::exception&) {
                ++cuts.refused;
            }
            delete restored;
            if (ScriptedTest::live != alive && cuts.firstLeft == cuts.count) cuts.firstLeft = length;
        }
        return cuts;
    }

    RecordingComponent* component = nullptr;
    PlainDevice* device = nullptr;
    ScriptedTest* test = nullptr;
};

// A run that changes its device holds it from its start to its end, across processes; one that finds
// it held elsewhere fails "Device in use" naming the holder's process before its body runs. A run that
// changes nothing takes no hold and runs beside a holder.
TEST_F(RunLoopTest, AChangingRunHoldsItsDeviceAndOneThatFindsItHeldFailsInUse) {
    const std::string lock = DeviceHold::LockName("PlainDevice disk0");
    const std::string self = std::to_string(::getpid());
    auto holdElsewhere = [&] {
        auto other = std::make_unique<platform::NamedLock>(DeviceHold::LockDirectory(), lock);
        EXPECT_TRUE(other->tryLock());
        return other;
    };
    {
        auto other = holdElsewhere();
        XmlObject plain = run("p");
        EXPECT_EQ(plain.getAttribute("currentState"), "passed");
        test->SetDestructive(true);
        XmlObject refused = run("p", "retries=\"2\"");
        EXPECT_TRUE(test->tries.empty());
        EXPECT_EQ(refused.getAttribute("currentState"), "failed");
        EXPECT_EQ(errorCaption(refused), "Device in use");
        ASSERT_NE(refused.selectNode("error"), nullptr);
        EXPECT_NE(refused.selectNode("error")->getText().find("disk0: device in use by process " + self), std::string::npos)
            << refused.toString();
    }
    bool heldDuring = false;
    test->during = [&] {
        platform::NamedLock probe(DeviceHold::LockDirectory(), lock);
        heldDuring = !probe.tryLock() && probe.holder() == ::getpid();
    };
    // Every try of the run holds it, and a failed run lets it go too.
    XmlObject failed = run("zz", "retries=\"1\"");
    EXPECT_EQ(test->tries.size(), 2u);
    EXPECT_TRUE(heldDuring);
    EXPECT_EQ(failed.getAttribute("currentState"), "failed");
    EXPECT_EQ(errorCaption(failed), "Scripted failure");
    platform::NamedLock after(DeviceHold::LockDirectory(), lock);
    EXPECT_TRUE(after.tryLock());
}

TEST_F(RunLoopTest, RetriesCountTriesAndKeepOnlyTheLastError) {
    XmlObject result = run("f", "retries=\"2\"");
    EXPECT_EQ(test->tries, (std::vector<std::string>{"1", "2", "3"}));
    EXPECT_EQ(result.getAttribute("currentState"), "failed");
    EXPECT_EQ(errorCaption(result), "Missing Error Description");

    result = run("zp");
    EXPECT_EQ(result.getAttribute("currentState"), "passed");
    EXPECT_EQ(result.childCount(), 1u);  // output only
    EXPECT_EQ(result.selectNode("output")->getText(), "try2");

    // A count that is no decimal number is refused, never run with the default count.
    for (const char* retries : {"x", "-1", "abc", "0x10"}) {
        result = run("z", std::string("retries=\"") + retries + "\"");
        EXPECT_TRUE(test->tries.empty()) << retries;
        EXPECT_EQ(result.selectNode("error")->getText(),
                  std::string("Disk 0 in bay 1, Parameter retries: You entered ") + retries +
                      ", please enter a value between 0 and 5");
    }

    result = run("z", "retries=\"6\"");
    EXPECT_TRUE(test->tries.empty());
    EXPECT_EQ(errorCaption(result), "Parameter outside acceptable range");

    // A ROM test makes one try whatever count the command asks: its catalog offers no retries to refuse.
    test->SetRom(true);
    for (const char* retries : {"3", "6", "x"}) {
        result = run("f", std::string("retries=\"") + retries + "\"");
        EXPECT_EQ(test->tries.size(), 1u) << retries;
        EXPECT_EQ(errorCaption(result), "Missing Error Description") << retries;
    }
    test->SetRom(false);
}

TEST_F(RunLoopTest, OtherExceptionsBecomeAnInternalErrorWithoutRetry) {
    XmlObject result = run("sp", "retries=\"3\"");
    EXPECT_EQ(test->tries.size(), 1u);
    EXPECT_EQ(errorCaption(result), "Pellix Diagnostics internal error");
    EXPECT_EQ(result.selectNode("error")->getText(), "Disk 0 in bay 1, disk0, scripted, boom");
}

TEST_F(RunLoopTest, BusyDeviceBlocksAndCancelStopsBeforeTheNextTry) {
    device->SetBusy(true);
    int begins = test->begins;
    XmlObject blocked = run("p");
    EXPECT_EQ(blocked.getAttribute("currentState"), "blocked");
    EXPECT_EQ(blocked.getAttribute("percentComplete"), "0");
    EXPECT_EQ(test->begins, begins);
    device->SetBusy(false);

    test->cancelDuringTry = 2;
    XmlObject canceled = run("f", "retries=\"2\" loop=\"4\"");
    EXPECT_EQ(test->tries.size(), 2u);
    EXPECT_EQ(canceled.getAttribute("currentState"), "canceled");
    EXPECT_EQ(canceled.getAttribute("loop"), "4");
    EXPECT_EQ(canceled.getAttribute("recordNum"), "0");
}

// A cancel that arrives while a try fails makes that try the last: its error is the run's, whether
// tries were left or not, and the logs keep it.
TEST_F(RunLoopTest, ACancelDuringAFailingTryKeepsItsError) {
    for (const char* retries : {"0", "1", "3"}) {
        test->cancelDuringTry = 1;
        XmlObject stopped = run("z", std::string("retries=\"") + retries + "\"");
        EXPECT_EQ(test->tries.size(), 1u) << retries;
        EXPECT_EQ(stopped.getAttribute("currentState"), "failed") << retries;
        EXPECT_EQ(errorCaption(stopped), "Scripted failure") << retries;
        ASSERT_NE(stopped.selectNode("error"), nullptr) << retries;
        EXPECT_EQ(stopped.selectNode("error")->getText(), "Disk 0 in bay 1, try 1") << retries;
    }
    // The error of a try before the one the cancel stopped is dropped as ever: that one passed.
    test->cancelDuringTry = 2;
    XmlObject canceled = run("zp", "retries=\"2\"");
    EXPECT_EQ(canceled.getAttribute("currentState"), "canceled");
    EXPECT_EQ(canceled.selectNode("error"), nullptr) << canceled.toString();
}

TEST_F(RunLoopTest, ParameterListsDoNotGrowAndCopiesOwnTheirParameters) {
    run("p", "count=\"7\" kind=\"b\"");
    run("p");
    EXPECT_EQ(test->Parameters().Size(), 2u);
    EXPECT_EQ(test->kind.ToXml().findChildren("TextItem").size(), 2u);
    XmlObject catalog(test->ToXml());
    EXPECT_EQ(catalog.findChildren("parameter").size(), 3u);  // retries, count, kind

    std::unique_ptr<ScriptedTest> copy(static_cast<ScriptedTest*>(test->Clone()));
    EXPECT_EQ(copy->Parameters().Size(), 0u);
    copy->ResetParameters();
    for (const Parameter* parameter : copy->Parameters().Items())
        EXPECT_TRUE(parameter == &copy->count || parameter == &copy->kind);
}

TEST_F(RunLoopTest, PromptsCarryTheTryAndRefuseNonInteractiveTests) {
    XmlObject refused = run("q");
    EXPECT_EQ(errorCaption(refused), "Invalid Prompt: test is not interactive");
    test->SetInteractive(true);
    promptReply = "<reply value=\"1\"/>";
    sent.clear();
    XmlObject answered = run("q", "retries=\"1\"");
    EXPECT_EQ(answered.getAttribute("currentState"), "failed");  // "Cancel" both times
    std::vector<XmlObject> prompts;
    for (const std::string& text : sent)
        if (text.rfind("<diagPrompt", 0) == 0) prompts.emplace_back(text);
    ASSERT_EQ(prompts.size(), 2u);
    EXPECT_EQ(trimString(prompts[1].getText()), "Ready? (try #2)");
    EXPECT_EQ(prompts[0].findChildren("option").size(), 2u);
    EXPECT_EQ(prompts[0].getAttribute("device"), "disk0");
}

TEST_F(RunLoopTest, ProgressWithoutCallbackLeavesNoBusyDevice) {
    struct Locking : ScriptedTest {
        Locking(Device* d) : ScriptedTest(d, "p") { name = "locking"; }
        bool LocksDevice() const override { return true; }
    };
    auto* locking = new Locking(device);
    device->AddTest(locking);
    component->SetCallback(nullptr);
    XmlObject command("<runTest device=\"disk0\" test=\"locking\"/>");
    EXPECT_THROW(locking->Run(command), ZunError);
    EXPECT_FALSE(device->IsBusy());
}

TEST_F(RunLoopTest, DeviceNamesAreMadeUniqueAndOrderedNaturally) {
    component->AddDevice(new PlainDevice("disk1"));
    EXPECT_EQ(PlainDevice("disk", true).GetName(), "disk2");
    EXPECT_EQ(PlainDevice("disk7", true).GetName(), "disk2");
    EXPECT_EQ(PlainDevice("123", true).GetName(), "1230");
    component->AddDevice(new PlainDevice("disk10"));
    component->AddDevice(new PlainDevice("disk9"));
    std::vector<std::string> names;
    for (const Device* d : component->GetDevices()) names.push_back(d->GetName());
    EXPECT_EQ(names, (std::vector<std::string>{"disk0", "disk1", "disk9", "disk10"}));
    EXPECT_FALSE(component->AddDevice(new PlainDevice("disk9")));

    // The search key is assigned only from another search key.
    SearchDevice key("disk0");
    key.Assign(SearchDevice("disk10"));
    EXPECT_EQ(key.GetName(), "disk10");
    key.Assign(PlainDevice("disk1"));
    key.Assign(key);
    EXPECT_EQ(key.GetName(), "disk10");
}

TEST_F(RunLoopTest, DiscoveryKeepsAnIdentifyErrorInsideTheDeviceElement) {
    device->AddInterface("ctl", "Controller", "", 3);
    device->failId = true;
    XmlObject failed(device->Discover(false));
    EXPECT_EQ(failed.getAttribute("seen"), "1");
    EXPECT_EQ(failed.findAttribute("diagnosable"), nullptr);
    ASSERT_NE(failed.selectNode("error"), nullptr);
    EXPECT_EQ(failed.selectNode("interface"), nullptr);
    device->failId = false;
    XmlObject good(device->Discover(false));
    EXPECT_EQ(good.getAttribute("diagnosable"), "0");
    ASSERT_NE(good.selectNode("interface"), nullptr);
    EXPECT_EQ(good.selectNode("interface")->findAttribute("role"), nullptr);
}

TEST_F(RunLoopTest, TestsAreReplacedByNameAndCopiesFollowTheirDevice) {
    auto* replacement = new ScriptedTest(device, "f");
    device->AddTest(replacement);
    device->AddTest(replacement);  // the same object again is ignored
    ASSERT_EQ(device->GetTests().size(), 1u);
    EXPECT_EQ(device->FindTest("scripted"), replacement);
    test = replacement;
    std::unique_ptr<Device> copy(static_cast<Device*>(device->Clone()));
    ASSERT_EQ(copy->GetTests().size(), 1u);
    EXPECT_EQ(copy->GetTests().front()->GetDevice(), copy.get());
}

// A state file that hands one test to two devices is refused, read whole or cut short anywhere, and
// every object read is deleted once (the sanitizer build holds the deletes), also where the cut falls
// inside a later device, after it listed the first one's test: in its lists, or in a part of its own
// after them.
TEST_F(RunLoopTest, ATestTwoDevicesListIsDeletedOnceHoweverTheStateFileIsCut) {
    auto* second = new PlainDevice("disk1");
    component->AddDevice(second);
    second->AddTest(test);
    second->AddTest(test);  // ignored: once in each device
    auto* third = new LabelledDevice("disk2");
    component->AddDevice(third);
    third->AddTest(test);
    const int alive = ScriptedTest::live;
    const Cuts cuts = readEveryCut();
    EXPECT_EQ(cuts.refused, cuts.count);
    EXPECT_EQ(cuts.firstLeft, cuts.count) << "a test was left undeleted, or deleted twice";
    EXPECT_EQ(ScriptedTest::live, alive);
}

// A device saved while a run held it is read back free: the run was the saving process's, and the
// restored device's tests run rather than answer blocked. The byte stays in the file.
TEST_F(RunLoopTest, ADeviceSavedBusyIsReadBackFreeAndItsTestsRun) {
    device->SetBusy(true);
    optstream out;
    out.writeObjectPointer(component);
    device->SetBusy(false);
    optstream free;
    free.writeObjectPointer(component);
    ASSERT_NE(out.buffer(), free.buffer());
    iptstream in(out.buffer(), iptstream::memory);
    TestComponent* restored = nullptr;
    in.readPersistentPointer(restored);
    ASSERT_NE(restored, nullptr);
    std::unique_ptr<TestComponent> owned(restored);
    Device* back = restored->FindDevice("disk0");
    ASSERT_NE(back, nullptr);
    EXPECT_FALSE(back->IsBusy());
    auto* scripted = dynamic_cast<ScriptedTest*>(back->FindTest("scripted"));
    ASSERT_NE(scripted, nullptr);
    restored->SetCallback(&recordingCallback);
    currentTestComponent = restored;
    XmlObject command("<runTest device=\"disk0\" test=\"scripted\"/>");
    const XmlObject result(scripted->Run(command));
    currentTestComponent = component;
    EXPECT_EQ(result.getAttribute("currentState"), "passed") << result.toString();
    EXPECT_EQ(scripted->tries.size(), 1u);
}

// A test that a device's list makes goes with that device when the state file is cut inside it, even
// when the test names another device as its own (a damaged file): no object is left undeleted.
TEST_F(RunLoopTest, ATestMadeInADevicesListIsDeletedWithItWhicheverDeviceItNames) {
    auto* second = new PlainDevice("disk1");
    component->AddDevice(second);
    auto* own = new ScriptedTest(second, "");
    own->SetName("second");
    second->AddTest(own);
    own->SetDevice(device);
    const Cuts cuts = readEveryCut();
    EXPECT_EQ(cuts.firstLeft, cuts.count) << "a test was left undeleted after the cut at byte " << cuts.firstLeft;
}

TEST_F(RunLoopTest, ComponentStateRoundTripsAndDamagedStreamsAreRefused) {
    run("p", "loop=\"5\"");
    optstream out;
    out.writeObjectPointer(component);
    std::string bytes = out.buffer();
    {
        iptstream in(bytes, iptstream::memory);
        TestComponent* restored = nullptr;
        in.readPersistentPointer(restored);
        ASSERT_NE(restored, nullptr);
        Device* back = restored->FindDevice("disk0");
        ASSERT_NE(back, nullptr);
        ASSERT_NE(back->FindTest("scripted"), nullptr);
        EXPECT_EQ(back->FindTest("scripted")->GetDevice(), back);
        EXPECT_EQ(back->FindTest("scripted")->GetLoop(), 5);
        EXPECT_EQ(back->GetDescription(), "Disk 0 in bay 1");
        delete restored;
    }
    for (std::size_t length = 0; length < bytes.size(); ++length) {
        iptstream in(bytes.substr(0, length), iptstream::memory);
        TestComponent* restored = nullptr;
        try {
            in.readPersistentPointer(restored);
            ADD_FAILURE() << "a truncated stream was read: " << length;
        } catch (const std::exception&) {
        }
        delete restored;  // whatever was read so far belongs to the component
    }
}

// A body that starts a concurrent question and fails while the question is open: the run waits for
// the question, then answers the failure it decided (not the question's "waitingForPrompt").
std::atomic<bool> concurrentAsked{false};
std::atomic<bool> runReturned{false};
std::atomic<bool> answeredAfterTheRun{false};

char* slowPromptCallback(const char* text) {
    if (std::strncmp(text, "<diagPrompt", 11) != 0) return nullptr;
    concurrentAsked = true;
    // The operator answers late; a run that returned meanwhile left its question behind.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(500);
    while (!runReturned && std::chrono::steady_clock::now() < until) std::this_thread::yield();
    answeredAfterTheRun = runReturned.load();
    return nullptr;
}

class FailsWhileAsking : public ScriptedTest {
public:
    using ScriptedTest::ScriptedTest;
    bool DoRun(XmlObject&) override {
        question = StartConcurrentPrompt("Which LED?", {"A", "B"}, "button", "500", "200", "");
        while (!concurrentAsked) std::this_thread::yield();
        throw ZunError("Body failed", "while asking", "");
    }
    ConcurrentPrompt* question = nullptr;
};

TEST_F(RunLoopTest, ATryThatFailsWithAQuestionOpenWaitsForItAndStaysFailed) {
    concurrentAsked = false;
    runReturned = false;
    answeredAfterTheRun = false;
    component->SetCallback(&slowPromptCallback);
    auto* asking = new FailsWhileAsking(device, "");
    XmlObject result(runInteractive(asking));
    runReturned = true;
    EXPECT_EQ(result.getAttribute("currentState"), "failed") << result.toString();
    EXPECT_EQ(errorCaption(result), "Body failed");
    ASSERT_NE(asking->question, nullptr);
    EXPECT_TRUE(asking->question->Finished());
    EXPECT_FALSE(answeredAfterTheRun);
    EXPECT_EQ(asking->GetState(), "failed");
}

// A concurrent question that ends in an error (here a reply that is no XML) was never answered: its
// answer names none of the options, so a body that reads it (the LED tests do) cannot pass on it.
class ReadsFailedQuestion : public ScriptedTest {
public:
    using ScriptedTest::ScriptedTest;
    bool DoRun(XmlObject&) override {
        question = StartLedSelectPrompt();
        while (!question->Finished()) std::this_thread::yield();
        return GetConcurrentPromptAnswerText(question) == DeviceIconTable().captions[0];
    }
    ConcurrentPrompt* question = nullptr;
};

TEST_F(RunLoopTest, AConcurrentQuestionThatFailedAnswersNoOption) {
    promptReply = "not a reply";
    auto* asking = new ReadsFailedQuestion(device, "");
    XmlObject result(runInteractive(asking));
    ASSERT_NE(asking->question, nullptr);
    EXPECT_TRUE(asking->question->Failed());
    EXPECT_FALSE(asking->question->IsDone());
    EXPECT_LT(asking->question->GetAnswer(), 0);
    EXPECT_EQ(asking->GetConcurrentPromptAnswerText(asking->question), "");
    EXPECT_EQ(result.getAttribute("currentState"), "failed") << result.toString();
}

// Classes a component forgot to register: the state file could keep them but never read them back.
class UnlistedDevice : public PlainDevice {
public:
    using PlainDevice::PlainDevice;
    const char* GetClassName() const override { return "UnlistedDevice"; }
};
class UnlistedTest : public ScriptedTest {
public:
    using ScriptedTest::ScriptedTest;
    const char* GetClassName() const override { return "UnlistedTest"; }
};
class UnlistedDiagnosis : public Diagnosis {
public:
    using Diagnosis::Diagnosis;
    void Assign(const Persistent&) override {}
    const char* GetClassName() const override { return "UnlistedDiagnosis"; }
    Persistent* Clone() const override { return new UnlistedDiagnosis(*this); }
    bool DoRun(XmlObject&, XmlObject&) override { return true; }
};

TEST_F(RunLoopTest, ObjectsOfUnregisteredClassesAreRefusedWhenAdded) {
    const std::vector<std::pair<const char*, std::function<void()>>> additions = {
        {"UnlistedDevice", [&] { component->AddDevice(new UnlistedDevice("disk7")); }},
        {"UnlistedTest", [&] { device->AddTest(new UnlistedTest(device, "p")); }},
        {"UnlistedDiagnosis", [&] { device->AddDiagnosis(new UnlistedDiagnosis("health", device)); }},
    };
    for (const auto& [className, add] : additions) {
        try {
            add();
            ADD_FAILURE() << className << " was accepted";
        } catch (const ZunError& error) {
            XmlObject element = *error.toXml();
            EXPECT_EQ(element.getAttribute("caption"), "Unregistered class") << className;
            EXPECT_NE(element.getText().find(className), std::string::npos) << element.toString();
        }
    }
    EXPECT_EQ(component->GetDevices().size(), 1u);
    EXPECT_EQ(device->GetTests().size(), 1u);
    EXPECT_TRUE(device->GetDiagnoses().empty());
}

// A test whose parameters throw while it is added still belongs to the device (and is freed with it).
TEST_F(RunLoopTest, ATestWhoseParametersThrowStaysWithTheDevice) {
    class BadParameters : public ScriptedTest {
    public:
        using ScriptedTest::ScriptedTest;
        const char* GetClassName() const override { return "ScriptedTest"; }
        void SetParameters() override { throw ZunError("Bad parameter", "no range", ""); }
    };
    auto* bad = new BadParameters(device, "p");
    EXPECT_THROW(device->AddTest(bad), ZunError);
    EXPECT_EQ(device->FindTest("scripted"), bad);
    test = nullptr;
}

}  // namespace

TestComponent* createTestComponent(const std::string&) { return new RecordingComponent(); }
