/*
 * Presents each disk of the example controller as a device carrying six tests and one diagnosis.
 * Catalog and ID both rebuild the device list from the controller and then write it out as XML;
 * DoID attaches the tests while a disk describes itself. The controller is not kept open: each
 * reader opens it, sends its requests and lets it go, so a disk finds its record again by its
 * index alone. A test body passes by returning true, fails by throwing a ZunError, and returns
 * false once its run is canceled. The diagnosis puts its verdict in the result element instead.
 */
#include "examplecomponent.h"

#include <cstring>
#include <memory>
#include <stdexcept>

#include "common/config/fileutils.h"
#include "platform/os/clock.h"
#include "vm/hardware/exampledisks.h"

// A saved state names its classes as text, and a name that is not registered is refused on
// restore. A new device, test or diagnosis class that can end up in a saved state therefore needs
// its own line here.
ZUN_REGISTER_PERSISTENT(ExampleComponent);
ZUN_REGISTER_PERSISTENT(ExampleDisk);
ZUN_REGISTER_PERSISTENT(QuickTest);
ZUN_REGISTER_PERSISTENT(FailingTest);
ZUN_REGISTER_PERSISTENT(FlakyTest);
ZUN_REGISTER_PERSISTENT(PromptTest);
ZUN_REGISTER_PERSISTENT(LongTest);
ZUN_REGISTER_PERSISTENT(LedSelectTest);
ZUN_REGISTER_PERSISTENT(HealthDiagnosis);

ZUN_DEFINE_TEST_COMPONENT(ExampleComponent)

// ---- component ----

void ExampleComponent::Assign(const Persistent& other) {
    // A component holds devices it owns: copying is done by the copy constructor (Clone) only.
    (void)other;
}

void ExampleComponent::Initialize() { loadMessageCatalog("examplebench"); }

namespace {

// The controller, or a ZunError that names why it cannot be reached.
std::unique_ptr<platform::Device> openController() {
    int error = 0;
    std::unique_ptr<platform::Device> controller = vm::openExampleDiskController(&error);
    if (!controller)
        throw ZunError("Example disk controller not found", formatString("Opening %s failed (error %d)",
                                                                         exampledisk::deviceName, error), "");
    // Ownership goes to the caller, so the controller is released at the end of the caller's
    // scope, also when a request throws.
    return controller;
}

// One request whose answer must fill the record exactly.
template <class Answer>
Answer ask(platform::Device& controller, uint32_t code, const void* request, uint32_t requestSize) {
    // Zeroed first, so no field holds stray stack data whatever the controller writes.
    Answer answer{};
    uint32_t returned = 0;
    int error = controller.control(code, request, requestSize, &answer, sizeof answer, &returned);
    // The size is checked as well as the error code: a short answer would leave the tail of the
    // record at zero, and a zero block count or an empty model would then pass for real data.
    if (error != 0 || returned != sizeof answer)
        throw ZunError("Example disk controller failed",
                       formatString("Request %08X: error %d, %u bytes", code, error, returned), "");
    return answer;
}

// Shared by discovery and by ExampleDisk::ReadInfo, so both address a disk by the same index.
exampledisk::DiskInfo readDiskInfo(platform::Device& controller, uint32_t index) {
    exampledisk::DiskInfoRequest request{index};
    return ask<exampledisk::DiskInfo>(controller, exampledisk::ioctlGetDiskInfo, &request, sizeof request);
}

}  // namespace

void ExampleComponent::CreateDevices() {
    // The old devices go first, since ID may follow Catalog and would otherwise list each disk
    // twice. They are gone before the controller is opened, so a failure to open it leaves the
    // component without devices.
    DeleteDevices();
    std::unique_ptr<platform::Device> controller = openController();
    // The count needs no input, hence the null request of length 0.
    auto count = ask<exampledisk::DiskCount>(*controller, exampledisk::ioctlGetDiskCount, nullptr, 0);
    for (uint32_t index = 0; index < count.count; ++index) {
        exampledisk::DiskInfo info = readDiskInfo(*controller, index);
        // The model is NUL-padded, and unterminated when it fills the field.
        std::string model(info.model, strnlen(info.model, sizeof info.model));
        // Each disk is given the same base name; the discovery answer tells them apart as exdisk0
        // and exdisk1. The index, not the name, ties the device to its record. An empty model
        // falls back to a localized caption.
        AddDevice(new ExampleDisk("exdisk", model.empty() ? getLocalizedString("Example Disk") : model, index,
                                  info.blocks));
    }
}

std::string ExampleComponent::Catalog() {
    CreateDevices();
    XmlObject catalog;
    catalog.setName("catalog");
    catalog.setStringAttribute("component", GetName());
    // The last argument is what sets this call apart from the one in ID. In the catalog, disks
    // that share a name are listed once.
    AppendDeviceXml(catalog, DeviceList(), true);
    return catalog.toString();
}

std::string ExampleComponent::ID() {
    CreateDevices();
    XmlObject discovery;
    discovery.setName("discovery");
    discovery.setStringAttribute("component", GetName());
    AppendDeviceXml(discovery, DeviceList());
    return discovery.toString();
}

// ---- device ----

ExampleDisk::ExampleDisk(const std::string& name, const std::string& caption, uint32_t position, uint64_t count)
    : Device(name, true), index(position), blocks(count) {
    SetCaption(caption);
    // Asks GetName() instead of using the argument, so the description shows the name the base
    // class really holds.
    SetDescription(caption + " (" + GetName() + ")");
}

// One method serves both directions, so the two branches must name the same fields in the same
// order and width, after the base class has handled its own part. A field added to one branch
// alone shifts whatever is read after it.
void ExampleDisk::Serialize(ptstream& stream, bool storing, int32_t version) {
    Device::Serialize(stream, storing, version);
    if (storing) {
        stream.output().writeUInt32(index);
        stream.output().writeUInt64(blocks);
        stream.output().writeInt32(ledState);
    } else {
        index = stream.input().readUInt32();
        blocks = stream.input().readUInt64();
        ledState = stream.input().readInt32();
    }
}

// Opens the controller on each call to get the present health. The stored block count is left as
// discovery found it. Throws a ZunError when the controller or the request fails.
exampledisk::DiskInfo ExampleDisk::ReadInfo() const {
    std::unique_ptr<platform::Device> controller = openController();
    return readDiskInfo(*controller, index);
}

// A newly discovered disk has no tests until this has run. The block count describes one
// particular disk, so it is left out when only the catalog is wanted.
void ExampleDisk::DoID(XmlObject& element, bool catalogOnly) {
    if (!catalogOnly) addUInt64Property(element, "blocks", getLocalizedString("Blocks"), blocks);
    AddTestWithXml(new QuickTest(this), element);
    AddTestWithXml(new FailingTest(this), element);
    AddTestWithXml(new FlakyTest(this), element);
    AddTestWithXml(new PromptTest(this), element);
    AddTestWithXml(new LongTest(this), element);
    AddTestWithXml(new LedSelectTest(this), element);
    AddDiagnosis(new HealthDiagnosis(this));
    AddInterface("exampleController", getLocalizedString("Example Controller"), "", Interface::parent);
}

// The two elements are checked independently: with both present LED_Stop wins, and with neither
// the state stays as it was.
void ExampleDisk::DeviceAction(XmlObject& command) {
    if (command.selectNode("LED_Start")) ledState = 1;
    if (command.selectNode("LED_Stop")) ledState = 0;
}

// ---- tests ----

QuickTest::QuickTest(Device* device) : Test("quickTest", device) {
    caption = getLocalizedString("Quick Test");
    description = getLocalizedString("Checks that the disk answers");
    quick = true;
    complete = true;
    fieldTest = true;
}

// The parameters are members handed over by address, so they must live as long as the test does.
// The first text of each Init is the attribute name a command uses to set the value.
void QuickTest::SetParameters() {
    verbose.Init("verbose", getLocalizedString("Verbose"), getLocalizedString("Report every step"), false);
    AddParameter(&verbose);
    mode.Init("mode", getLocalizedString("Mode"), getLocalizedString("How the disk is read"), "READ");
    mode.AddOption("READ", getLocalizedString("Read"), getLocalizedString("Read only"));
    mode.AddOption("VERIFY", getLocalizedString("Verify"), getLocalizedString("Read and compare"));
    AddParameter(&mode);
    label.Init("label", getLocalizedString("Label"), getLocalizedString("Text written to the report"), "none");
    AddParameter(&label);
    // The numbers are default, minimum and maximum. An expression may refer to the limit: MAX/2
    // gives 32767.
    timeout.Init("timeout", getLocalizedString("Timeout"),
                 getLocalizedString("Timeout period at which this test will abort"), 0, 0, 65535);
    AddParameter(&timeout);
    // The highest start block is the count less one, so 1024 blocks allow 0 to 1023. Without an
    // ExampleDisk, or with a count of 0, the range is just 0; subtracting from an unsigned 0 would
    // wrap to a huge maximum.
    uint64_t blocks = 0;
    if (auto* disk = GetDeviceAs<ExampleDisk>()) blocks = disk->GetBlockCount();
    startBlock.Init("startBlock", getLocalizedString("Start block"), getLocalizedString("First block read"), 0, 0,
                    blocks ? blocks - 1 : 0);
    AddParameter(&startBlock);
}

bool QuickTest::DoRun(XmlObject&) {
    SetOperationCaption(getLocalizedString("Reading"));
    // Shows the values after defaults and expressions have been applied, so a startBlock given as
    // 0x10 appears as 16.
    output << "verbose=" << (verbose.GetValue() ? 1 : 0) << " mode=" << mode.GetValue() << " label=" << label.GetValue()
           << " timeout=" << timeout.GetValue() << " startBlock=" << startBlock.GetValue();
    SetProgress(1, 1);
    return true;
}

FailingTest::FailingTest(Device* device) : Test("failingTest", device) {
    caption = getLocalizedString("Failing Test");
    description = getLocalizedString("Always fails");
    fieldTest = true;
}

bool FailingTest::DoRun(XmlObject& command) {
    // Written before the throw, so that a failed try still leaves its number in the output.
    output << "try " << command.getAttribute("currentTry", "") << ";";
    // Not a ZunError: the framework must still answer a failed result.
    if (command.getAttribute("failWith", "") == "exception") throw std::runtime_error("disk vanished");
    throw ZunError("Example failure", "try " + command.getAttribute("currentTry", ""), "");
}

FlakyTest::FlakyTest(Device* device) : Test("flakyTest", device) {
    caption = getLocalizedString("Flaky Test");
    description = getLocalizedString("Fails once, then passes");
}

bool FlakyTest::DoRun(XmlObject&) {
    // Tries count from 1, so with retries="0" only the failing try runs.
    if (GetCurrentTry() == 1) throw ZunError("Example failure", "first try", "");
    output << "passed on try " << GetCurrentTry();
    return true;
}

PromptTest::PromptTest(Device* device) : Test("promptTest", device) {
    caption = getLocalizedString("LED Test");
    description = getLocalizedString("Asks whether the LED is lit");
    interactive = true;
}

bool PromptTest::DoRun(XmlObject&) {
    // The empty middle text yields no button. "Yes" is answer 0, and any other answer counts as
    // not lit.
    int answer = PromptButtons(getLocalizedString("Is the disk LED lit?"), getLocalizedString("Yes"), "",
                               getLocalizedString("No"));
    // A canceled run's question comes back unanswered, which reads as the first option ("Yes").
    if (IsCanceled()) return false;
    output << "answer=" << answer;
    if (answer != 0) throw ZunError("LED not lit", "", "");
    return true;
}

LongTest::LongTest(Device* device) : Test("longTest", device) {
    caption = getLocalizedString("Long Test");
    description = getLocalizedString("Reads the whole disk");
    complete = true;
    destructive = false;
    disableUITime = 30;
}

void LongTest::SetParameters() {
    // The minimum of 1 keeps the total given to SetProgress above zero. The defaults, 100 steps of
    // 5 ms, sleep for about half a second.
    steps.Init("steps", getLocalizedString("Steps"), getLocalizedString("Number of steps"), 100, 1, 100000);
    AddParameter(&steps);
    stepMilliseconds.Init("stepMs", getLocalizedString("Step time"), getLocalizedString("Milliseconds per step"), 5,
                          0, 1000);
    AddParameter(&stepMilliseconds);
}

bool LongTest::DoRun(XmlObject&) {
    int total = steps.GetValue();
    for (int step = 0; step < total; ++step) {
        // A cancel from the host arrives on another thread; the body looks for it between steps.
        if (IsCanceled()) {
            output << "canceled at step " << step;
            return false;
        }
        // The parameter's minimum of 0 makes the cast to unsigned sound. Its maximum bounds how
        // long a cancel goes unnoticed: about one second.
        platform::sleepMs(static_cast<uint64_t>(stepMilliseconds.GetValue()));
        // Counts the step just finished, so four steps report 25, 50, 75 and 100 percent.
        SetProgress(static_cast<uint32_t>(step + 1), static_cast<uint32_t>(total));
    }
    output << "all " << total << " steps done";
    return true;
}

LedSelectTest::LedSelectTest(Device* device) : Test("ledSelectTest", device) {
    caption = getLocalizedString("LED Select Test");
    description = getLocalizedString("Asks which device's LED blinks");
    interactive = true;
}

bool LedSelectTest::DoRun(XmlObject&) {
    // The call returns while the question is still open, which lets this thread go on blinking and
    // poll for the end.
    ConcurrentPrompt* question = StartLedSelectPrompt();
    // Only feeds the progress display. Nobody knows when the operator will answer, so the value
    // wraps (250 blinks show as 50) and never reaches 100.
    int blinks = 0;
    while (!question->Finished()) {
        ++blinks;  // the hardware would blink here
        // Told to the host while the question waits on its own thread: two threads call back at once.
        SetProgress(static_cast<uint32_t>(blinks % 100), 100);
        platform::sleepMs(1);
    }
    // Cancellation is checked first, then failure, and only then the answer: in the first two
    // cases the answer text says nothing about the LED.
    if (IsCanceled()) return false;
    if (question->Failed()) throw ZunError("Prompt failed", "", "");
    std::string answer = GetConcurrentPromptAnswerText(question);
    output << "answer=" << answer;
    // Compared with the localized text, since a translated answer would not match the English
    // literal.
    if (answer != getLocalizedString("Hard Drive")) throw ZunError("Wrong device selected", answer, "");
    return true;
}

// ---- diagnosis ----

HealthDiagnosis::HealthDiagnosis(Device* device) : Diagnosis("healthCheck", device) {
    caption = getLocalizedString("Health Check");
    description = getLocalizedString("Reads the disk's health log");
}

bool HealthDiagnosis::DoRun(XmlObject& command, XmlObject& result) {
    // The cast gives null when there is no device or it is of another class; both end in the error
    // below.
    auto* disk = dynamic_cast<ExampleDisk*>(GetDevice());
    if (!disk) throw ZunError("Device not found", "", "");
    exampledisk::DiskInfo info = disk->ReadInfo();
    AddInfo(result, getLocalizedString("Health log read"));
    // A warning leaves the verdict alone: a healthy disk of 2000000 blocks gets one and still
    // passes.
    if (info.blocks > 1000000) AddWarning(result, "Large disk", "Scan takes long");
    // The failed flag stays set across runs: this run's own finding decides its state.
    bool bad = info.health == exampledisk::healthFailing || command.getAttribute("badDevice", "") == disk->GetName();
    if (bad) {
        AddError(result, "Health log reports failures", "Replace the disk");
        // The action carries the element name that ExampleDisk::DeviceAction looks for, so the two
        // must change together.
        AddDeviceAction(result, "LED_Start", getLocalizedString("Blink the LED"));
    }
    // The method returns true for a bad disk too, because the diagnosis itself was carried out;
    // the finding travels in this attribute.
    result.setAttribute("currentState", bad ? "failed" : "passed");
    return true;
}
