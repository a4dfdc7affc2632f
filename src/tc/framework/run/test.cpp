/*
 * Runs one diagnostic test from its XML command to its XML result and keeps the state reported on
 * the way. Run turns away a busy device, checks the command, holds the devices the test changes,
 * then calls DoRun up to retries + 1 times and turns the outcome or exception into a result
 * document. Questions pass through AskWith, on the caller's thread or on a ConcurrentPrompt's;
 * those threads are settled after each try. stateMutex guards currentState and operationCaption,
 * since prompt threads set the state while the body runs.
 */
#include "tc/framework/run/test.h"
#include "vm/hardware/dvm.h"

#include <climits>
#include <cstdlib>
#include <exception>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"
#include "tc/framework/component/device.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/framework/parameters/catalogparameters.h"
#include "common/process/devicehold.h"

namespace {

// atoi without its undefined overflow: the leading decimal number, clamped to int.
int32_t toInt(const std::string& text) {
    // Text without a leading number, empty text included, gives 0.
    long long value = std::strtoll(text.c_str(), nullptr, 10);
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int32_t>(value);
}

const char* flag(bool on) { return on ? "1" : "0"; }

}  // namespace

// The keyword class is needed because the method Test::Prompt hides the type of the same name in
// here.
Test::Test() : prompt(new class Prompt()), stopwatch(platform::tickCountMs()) {}

Test::Test(const std::string& n, Device* d) : name(n), device(d), prompt(new class Prompt()),
                                              stopwatch(platform::tickCountMs()) {}

// The copy points at the same device but gets a Prompt of its own and none of the other's
// concurrent prompts, so each destructor deletes only what its own object holds.
Test::Test(const Test& other)
    : Persistent(other),
      name(other.name),
      caption(other.caption),
      description(other.description),
      interactive(other.interactive),
      requiresMedia(other.requiresMedia),
      requiresEquipment(other.requiresEquipment),
      requiresWindow(other.requiresWindow),
      quick(other.quick),
      complete(other.complete),
      localOnly(other.localOnly),
      singleThread(other.singleThread),
      fieldTest(other.fieldTest),
      destructive(other.destructive),
      runMeNow(other.runMeNow),
      romTest(other.romTest),
      disableUITime(other.disableUITime),
      unavailable(other.unavailable),
      device(other.device),
      loop(other.loop.load()),
      recordNum(other.recordNum.load()),
      canceled(other.canceled.load()),
      retries(other.retries),
      currentTry(other.currentTry.load()),
      currentState(other.GetState()),
      percentComplete(other.percentComplete.load()),
      error(other.error),
      currentCpu(other.currentCpu),
      prompt(new class Prompt()),
      superLedTest(other.superLedTest),
      stopwatch(other.stopwatch) {
    // The initializer list read currentState through GetState, which locks and releases by itself;
    // this lock covers operationCaption alone.
    std::lock_guard<std::mutex> lock(other.stateMutex);
    operationCaption = other.operationCaption;
    // The parameter list is left empty on purpose: the other test's entries point at its own members.
}

Test::~Test() {
    // A concurrent prompt's thread uses this test until its question is answered.
    for (ConcurrentPrompt* concurrent : concurrentPrompts) delete concurrent;
    delete prompt;
}

// The reading branch mirrors the writing one field by field, so a field added to one side alone
// would shift everything read after it. The flags go through one array, which keeps their order
// the same both ways. The error, the report text and the parameters are not part of the stream.
void Test::Serialize(ptstream& stream, bool storing, int32_t) {
    bool* flags[] = {&interactive, &requiresMedia, &requiresEquipment, &requiresWindow, &quick, &complete,
                     &localOnly,   &singleThread,  &fieldTest,         &destructive,    &runMeNow, &romTest};
    if (storing) {
        optstream& out = stream.output();
        out.writeString(name);
        out.writeBackReference(device);
        out.writeInt32(loop.load());
        out.writeInt32(recordNum.load());
        out.writeBool(canceled.load());
        out.writeInt32(retries);
        out.writeInt32(currentTry.load());
        out.writeString(caption);
        out.writeString(description);
        out.writeString(GetState());
        out.writeUInt32(percentComplete.load());
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            out.writeString(operationCaption);
        }
        out.writeUInt32(currentCpu);
        for (bool* f : flags) out.writeBool(*f);
        out.writeInt32(disableUITime);
        out.writeString(unavailable);
    } else {
        iptstream& in = stream.input();
        in.readString(name);
        in.readBackReference(device);
        loop = in.readInt32();
        recordNum = in.readInt32();
        canceled = in.readBool();
        retries = in.readInt32();
        currentTry = in.readInt32();
        in.readString(caption);
        in.readString(description);
        std::string state = in.readString();
        SetState(state);
        percentComplete = in.readUInt32();
        // Read into a local first, so the mutex is not held during stream input.
        std::string operation = in.readString();
        {
            std::lock_guard<std::mutex> lock(stateMutex);
            operationCaption = operation;
        }
        currentCpu = in.readUInt32();
        for (bool* f : flags) *f = in.readBool();
        disableUITime = in.readInt32();
        in.readString(unavailable);
    }
}

// A test without a device does not count as blocked; Run reports that case with an error of its
// own.
bool Test::IsBlocked() const { return device && device->IsBusy(); }

// The command plays no part here: the destructive flag alone decides whether Run takes a hold on
// the device's units.
bool Test::ChangesDevice(const XmlObject&) const { return destructive; }

bool Test::ReadsHexadecimal(const std::string&) const { return false; }

bool Test::ReadsSixtyFourBits(const std::string&) const { return false; }

bool Test::ReadsTrueWord(const std::string&) const { return false; }

// A holder of 0 or less stands for an unknown process, and the text then gives no number.
std::string DeviceInUseBy(long holder) {
    return holder > 0 ? getLocalizedString("device in use by process") + " " + std::to_string(holder)
                      : getLocalizedString("device in use by another process");
}

// Gathers the units of all devices first and takes them in one call. Null entries are skipped, and
// a device may add several units. The current component names the units when there is one,
// otherwise NamedUnits does. On a refusal, holder and problem carry what Take reported.
bool TakeDeviceUnits(DeviceHold& hold, const std::vector<Device*>& devices, long& holder, std::string& problem) {
    std::vector<std::string> units;
    for (Device* changed : devices) {
        if (!changed) continue;
        std::vector<std::string> more =
            currentTestComponent ? currentTestComponent->DeviceUnits(changed) : TestComponent::NamedUnits(changed);
        units.insert(units.end(), more.begin(), more.end());
    }
    return hold.Take(units, holder, problem);
}

// For callers that need only the yes or no; the holder and the problem text are dropped.
bool TakeDeviceUnits(DeviceHold& hold, const std::vector<Device*>& devices) {
    long holder = 0;
    std::string problem;
    return TakeDeviceUnits(hold, devices, holder, problem);
}

// For a device named disk0 and holder 412 this gives "disk0: device in use by process 412", before
// translation.
std::string Test::InUseText(long holder) const {
    return (device ? device->GetName() + ": " : std::string()) + DeviceInUseBy(holder);
}

ZunError Test::InUseError(long holder) const { return ZunError("Device in use", InUseText(holder), ""); }

// Returns with the units in hold or throws through RefuseHold. The hold belongs to the caller,
// whose scope decides how long the units stay taken.
void Test::HoldChangedDevices(DeviceHold& hold) {
    long holder = 0;
    std::string problem;
    if (!TakeDeviceUnits(hold, ChangedDevices(), holder, problem)) RefuseHold(holder, problem);
}

// Does not return: it throws with the problem text when there is one, otherwise with the text
// naming the holder.
void Test::RefuseHold(long holder, const std::string& problem) const {
    if (!problem.empty()) throw ZunError("Device in use", (device ? device->GetName() + ": " : std::string()) + problem, "");
    throw InUseError(holder);
}

// Clearing first keeps a repeated call from listing the same parameters twice. It also fills the
// empty list that a copied test starts with.
void Test::ResetParameters() {
    parameters.Clear();
    SetParameters();
}

std::string Test::ToXml() {
    XmlObject element;
    element.setName("test");
    element.setStringAttribute("name", name);
    element.setStringAttribute("caption", caption);
    element.setStringAttribute("description", description);
    element.setAttribute("interactive", flag(interactive));
    element.setAttribute("requiresMedia", flag(requiresMedia));
    element.setAttribute("requiresEquipment", flag(requiresEquipment));
    element.setAttribute("quick", flag(quick));
    element.setAttribute("complete", flag(complete));
    element.setAttribute("requiresWindow", flag(requiresWindow));
    element.setAttribute("localOnly", flag(localOnly));
    element.setAttribute("singleThread", flag(singleThread));
    element.setAttribute("destructive", flag(destructive));
    element.setAttribute("romTest", flag(romTest));
    element.setAttribute("fieldtest", flag(fieldTest));
    // From here to unavailable, attributes are left out when they have nothing to say, not sent as
    // 0 or empty.
    if (runMeNow) element.setAttribute("runMeNow", "1");
    if (disableUITime > 0) element.setStringAttribute("disableUITime", std::to_string(disableUITime));
    if (!unavailable.empty()) element.setStringAttribute("unavailable", unavailable);
    // A ROM test offers no retries, in step with Run, which forces its count to 0. Run repeats the
    // range of 0 to 5 and the default of 1, so the two places have to change together.
    if (!romTest) {
        element.addChild(intParameterElement("retries", getLocalizedString("Retries"),
                                             getLocalizedString("Number of retries if test fails"), 0, 5, 1));
    }
    for (const Parameter* parameter : parameters.Items()) element.addChild(parameter->ToXml());
    return element.toString();
}

std::string Test::GetState() const {
    std::lock_guard<std::mutex> lock(stateMutex);
    return currentState;
}

void Test::SetState(const std::string& state) {
    std::lock_guard<std::mutex> lock(stateMutex);
    currentState = state;
}

void Test::SendStatus() {
    // BuildStatusElement locks stateMutex, which is not recursive, so a caller that still holds it
    // would deadlock here. The host's reply is ignored.
    if (TestComponent* component = currentTestComponent) component->SendCallback(BuildStatusElement("diagUpdate").toString());
}

void Test::SetProgress(uint32_t done, uint32_t total) {
    // Widened before multiplying, since 50000000 * 100 no longer fits 32 bits. The division rounds
    // down, 1 of 3 giving 33, and a total of 0 counts as complete.
    percentComplete = total == 0 ? 100u : static_cast<uint32_t>(uint64_t(done) * 100 / total);
    SendStatus();
}

void Test::SetOperationCaption(const std::string& text) {
    {
        // The inner block releases the lock before SendStatus needs it again.
        std::lock_guard<std::mutex> lock(stateMutex);
        operationCaption = text;
    }
    SendStatus();
}

void Test::RewindOutput() {
    // Emptied, not only rewound: text of an earlier try or run must not show through a shorter report.
    output.flush();
    output.str(std::string());
    // Resets the stream's state flags, not its text; a stream left in a failed state would swallow
    // everything the next try writes.
    output.clear();
    outputWarnings.clear();
}

void Test::OutputWarning(const ZunWarning& warning) { outputWarnings.push_back(*warning.toXml()); }

XmlObject Test::BuildStatusElement(const std::string& elementName) const {
    XmlObject element;
    element.setName(elementName);
    if (device) element.setStringAttribute("device", device->GetName());
    element.setStringAttribute("test", name);
    // Carried by every update too, so a run whose host dies is still logged under the test's caption.
    if (!caption.empty()) element.setStringAttribute("caption", caption);
    element.setStringAttribute("percentComplete", std::to_string(percentComplete.load()));
    // Held to the end of the function, so the state and the operation caption in one document
    // belong to the same moment.
    std::lock_guard<std::mutex> lock(stateMutex);
    element.setStringAttribute("currentState", currentState);
    element.setStringAttribute("loop", std::to_string(loop.load()));
    element.setStringAttribute("recordNum", std::to_string(recordNum.load()));
    element.setStringAttribute("OperationCaption", operationCaption);
    // The test's own caption, for the job's status of a run whose command named none.
    if (!caption.empty()) element.setStringAttribute("caption", caption);
    return element;
}

XmlObject Test::BuildResultElement() {
    // With the test's own caption, for the logs of a run whose command named none.
    XmlObject element = BuildStatusElement("testResult");
    XmlObject outputElement;
    outputElement.setName("output");
    outputElement.setText(output.str());
    for (const XmlObject& warning : outputWarnings) outputElement.addChild(warning);
    element.addChild(outputElement);
    // Has to follow the copying of text and warnings above. It empties both, so a second result
    // built without new output would carry an empty report.
    RewindOutput();
    // Ticks are milliseconds, and dividing by 1000.0 keeps the fraction: 1500 ticks are 1.5 s.
    element.setStringAttribute("testTime", formatShortDuration((platform::tickCountMs() - stopwatch) / 1000.0));
    // Run clears the element at its start and RecordError fills it, so the name tells whether this
    // run recorded an error.
    if (error.getName() == "error") element.addChild(error);
    return element;
}

std::string Test::BlockedResult() {
    SetState("blocked");
    RewindOutput();
    SetProgress(0, 100);
    return BuildResultElement().toString();
}

std::string Test::PassedResult() {
    // Set before SetProgress, because the update which that sends already carries the state.
    SetState("passed");
    SetProgress(100, 100);
    return BuildResultElement().toString();
}

std::string Test::CanceledResult() {
    // No progress is set here, so the result keeps the percentage reached when the run stopped.
    SetState("canceled");
    return BuildResultElement().toString();
}

std::string Test::FailedResult() {
    SetState("failed");
    SetProgress(100, 100);
    XmlObject element = BuildResultElement();
    // DoRun can return false without throwing, and then no error was recorded. This gives such a
    // failure an error element all the same.
    if (element.findChildren("error").empty()) element.addChild(*ZunError("Missing Error Description", "", "").toXml());
    return element.toString();
}

void Test::RecordError(const ZunError& zunError) {
    error = *zunError.toXml();
    std::string text;
    // Puts the device's description in front, as in "Hard drive 0, read failed". A missing device
    // or an empty description leaves the text as it was.
    if (device && !device->GetDescription().empty()) text = device->GetDescription() + ", ";
    text += error.getText();
    error.setText(text);
}

// Serves the exceptions that are not ZunErrors. The text names device and test before the message,
// as in "disk0, Read Test, bad allocation", and the result is then built like that of any other
// failure.
std::string Test::InternalErrorResult(const std::string& message) {
    std::string text = device ? device->GetName() + ", " : std::string();
    text += name + ", " + message;
    ZunError internal("Pellix Diagnostics internal error", text, "");
    internal.applyErrorTable("frontEnd", "frontEnd");
    RecordError(internal);
    return FailedResult();
}

namespace {

// Keeps the device's busy flag set for the run and clears it on every way out, so that a failure
// before the tries does not leave the device blocked for every later run.
class BusyGuard {
public:
    // With locks false the pointer stays null, and neither constructor nor destructor touches the
    // flag.
    BusyGuard(Device* device, bool locks) : device_(locks ? device : nullptr) {
        if (device_) device_->SetBusy(true);
    }
    ~BusyGuard() {
        if (device_) device_->SetBusy(false);
    }
    // A copy would clear the flag when the first of the two guards went, with the run still under
    // way.
    BusyGuard(const BusyGuard&) = delete;
    BusyGuard& operator=(const BusyGuard&) = delete;

private:
    Device* device_;
};

}  // namespace

// Run calls this after a DoRun that returned and after one that threw a ZunError or a ZunWarning,
// before it decides on another try.
void Test::AfterTry() {
    // A test body may pin the process to one processor; keep which one and give all of them back.
    currentCpu = dvmGetCurrentCPU();
    debugPrint("current test running on CPU %d\n", static_cast<int>(currentCpu));
    dvmSetTaskAffinity(dvmGetCpuAvailMask());
}

namespace {
// The run command as the debug output shows it: a password attribute's value as asterisks.
std::string commandForLog(const XmlObject& command) { return maskPasswordAttributes(command.toString()); }
}  // namespace

// The command is not const because each try writes its number into it before DoRun reads it. A
// missing device is thrown to the caller, since that check comes before the try block that turns
// exceptions into failed results.
std::string Test::Run(XmlObject& command) {
    {
        std::lock_guard<std::mutex> lock(stateMutex);
        operationCaption.clear();
    }
    superLedTest = command.getAttribute("superLedTest", "0") != "0";
    error.clear();
    if (!device) throw ZunError("Device not found", "", "");
    // Has to come before the guard below sets the flag, or the test would block itself. Returning
    // here also leaves the flag to whoever set it.
    if (IsBlocked()) return BlockedResult();
    // Declared outside the try block, so the flag stays set until the result document has been
    // built, also when a handler builds it.
    BusyGuard busy(device, LocksDevice());
    loop = toInt(command.getAttribute("loop", ""));
    recordNum = toInt(command.getAttribute("recordNum", ""));
    // Drops a cancel left over from an earlier run; from here on a cancel counts for this one.
    canceled = false;
    SetState("running");
    SetProgress(0, 100);
    try {
        // Every value is held to the catalog (the retries' range with them) and to its parameter object
        // before the run begins.
        checkTestParameters(*this, command);
        // A missing attribute means one retry, hence up to two tries. An empty one means the same,
        // because requested keeps its initial 1.
        std::string retriesText = command.getAttribute("retries", "1");
        long long requested = 1;
        // Decimal digits only: "-1", "abc" or "0x10" would otherwise run with a count nobody asked for.
        const bool decimal = retriesText.find_first_not_of("0123456789") == std::string::npos;
        // Text with other characters becomes -1, so the range check below refuses it with the same
        // message as a number too large. Digits beyond the range of long long saturate and are
        // refused there too.
        if (!retriesText.empty()) requested = decimal ? std::strtoll(retriesText.c_str(), nullptr, 10) : -1;
        // A ROM test makes its one try whatever the command asks: it takes no retries to refuse.
        if (romTest) requested = 0;
        // A catalog of the test's own may leave the retries out; their range holds all the same.
        if (requested > 5 || requested < 0)
            throw FrontendError(getLocalizedString("Parameter outside acceptable range"),
                                parameterRefusalText("retries", "You entered " + retriesText + ", please enter a value between 0 and 5"));
        retries = static_cast<int32_t>(requested);
        // Restarted after the checks, so the reported time covers BeginRun, the taking of the hold
        // and the tries.
        stopwatch = platform::tickCountMs();
        BeginRun(command);
        currentCpu = 0;
        debugPrint("%s\n", commandForLog(command).c_str());
        // Held through every try, released on every way out.
        DeviceHold hold;
        // A refusal throws before the first try, so DoRun is not called and the run ends as failed
        // with "Device in use".
        if (ChangesDevice(command)) HoldChangedDevices(hold);
        bool passed = false;
        // retries counts the extra tries: 0 gives one try, 5 gives up to six. The first pass ends
        // the loop.
        for (int32_t i = 0; i <= retries && !passed; ++i) {
            currentTry = i + 1;
            command.setStringAttribute("currentTry", std::to_string(i + 1));
            // A cancel keeps the report of the try it stopped.
            if (IsCanceled()) break;
            // Each try reports afresh, so the result carries the output of the last try that
            // began.
            RewindOutput();
            // Reopens concurrent questions, which the settler of the previous try closed.
            promptsClosed = false;
            // However the try ends, its concurrent questions are settled before anything is decided.
            struct PromptSettler {
                Test& test;
                // Runs when the loop body is left, after the handlers below and also when one of
                // them throws, so no prompt thread of this try outlives it.
                ~PromptSettler() { test.SettleConcurrentPrompts(); }
            } settler{*this};
            try {
                passed = DoRun(command);
                AfterTry();
            } catch (ZunError& tryError) {
                // With tries left, the error is dropped and the loop goes on. With retries at 2,
                // errors on tries 1 and 2 go unreported and only one on try 3 reaches the handlers
                // below.
                AfterTry();
                // No try follows a cancel: the try it stopped is the last, and its error the run's.
                if (i == retries || IsCanceled()) throw ZunError(tryError);
            } catch (const ZunWarning& warning) {
                // A warning is no failure: the try ends with it in the report.
                AfterTry();
                OutputWarning(warning);
                passed = true;
            }
        }
        // Reached when the loop ends without a throw: passed, false from DoRun, or canceled. An
        // exception skips it, so work needed after every run cannot rest on EndRun.
        EndRun(command);
        // A cancel outranks the outcome: a try that passed although canceled still gives
        // "canceled".
        if (IsCanceled()) return CanceledResult();
        return passed ? PassedResult() : FailedResult();
    } catch (FrontendError& frontendError) {
        // Errors about the command are looked up under frontEnd, whereas the next handler uses the
        // device's class and the test's name.
        frontendError.applyErrorTable("frontEnd", "frontEnd");
        RecordError(frontendError);
        return FailedResult();
    } catch (ZunError& zunError) {
        zunError.applyErrorTable(device->GetDeviceClass(), name);
        RecordError(zunError);
        return FailedResult();
    } catch (const char* message) {
        // A thrown null pointer becomes empty text, because building a std::string from null is
        // undefined.
        return InternalErrorResult(message ? message : "");
    } catch (const std::string& message) {
        return InternalErrorResult(message);
    } catch (const std::exception& exception) {
        return InternalErrorResult(exception.what());
    } catch (...) {
        return InternalErrorResult("");
    }
}

// ---- prompts ----

std::string Test::Prompt(const std::string& text, const OptionList& options, const std::string& type,
                         const std::string& width, const std::string& height, const std::string& image) {
    return AskWith(*prompt, false, text, options, type, width, height, image);
}

std::string Test::AskWith(class Prompt& sender, bool concurrent, const std::string& text, const OptionList& options,
                          const std::string& type, const std::string& width, const std::string& height,
                          const std::string& image) {
    if (!interactive) throw ZunError("Invalid Prompt: test is not interactive", "", "");
    // Keeps a thread that gets here only after its try has ended from putting a stale question to
    // the operator. Questions from the test body are not affected.
    if (concurrent && promptsClosed) throw ZunError("Prompt withdrawn", "The try that asked has ended", "");
    std::string question = text;
    // From the second try on the question says so, as in "Insert a disk (try #2)".
    if (currentTry > 1) question += formatString(" (%s #%d)", getLocalizedString("try").c_str(), currentTry.load());
    std::string deviceCaption = device ? device->GetCaption() : std::string("no device caption");
    std::string deviceName = device ? device->GetName() : std::string("no device name");
    std::string testCaption = caption.empty() ? name : caption;
    // Set for each question, because loop and record number change between runs. The sender is the
    // test's own or the prompt thread's, so two questions at once do not overwrite each other's
    // context.
    sender.SetContext(name, deviceName, testCaption, deviceCaption, loop, recordNum, superLedTest, image);
    SetState("waitingForPrompt");
    std::string answer = sender.Ask(question, options, type, width, height, image);
    SetState("running");
    return answer;
}

void Test::SettleConcurrentPrompts() {
    // Closed before waiting, so a thread that has not asked yet fails instead of opening a
    // question that would hold up the wait. One already open is waited for.
    promptsClosed = true;
    for (ConcurrentPrompt* concurrent : concurrentPrompts) concurrent->Settle();
}

int Test::PromptForNumber(const std::string& text, const OptionList& options, const std::string& type,
                          const std::string& width, const std::string& height, const std::string& image) {
    // An empty reply, as when there is no component, reads as 0, the same as the first option.
    return toInt(Prompt(text, options, type, width, height, image));
}

int Test::PromptButtons(const std::string& text, const std::string& label1, const std::string& label2,
                        const std::string& label3, const std::string& label4) {
    // Empty labels are dropped and later ones move up: with label2 empty and label3 "Skip",
    // pressing Skip returns 1, not 2.
    OptionList options{label1};
    for (const std::string* label : {&label2, &label3, &label4})
        if (!label->empty()) options.push_back(*label);
    return PromptForNumber(text, options, "button", "500", "200", "");
}

ConcurrentPrompt* Test::StartConcurrentPrompt(const std::string& promptCaption, const OptionList& options,
                                              const std::string& type, const std::string& width,
                                              const std::string& height, const std::string& image) {
    auto* concurrent = new ConcurrentPrompt(this, promptCaption, options, type, width, height, image);
    // Listed before it starts, so the test owns it even if Start throws. The pointer returned
    // stays valid until the test is destroyed, and the caller must not delete it.
    concurrentPrompts.push_back(concurrent);
    concurrent->Start();
    return concurrent;
}

ConcurrentPrompt* Test::StartLedSelectPrompt() {
    DeviceIconTable table;
    // The prompt copies the captions into its own list, so the local table may go while the thread
    // still asks.
    return StartConcurrentPrompt(getLocalizedString("Select the device that its LED is blinking"), table.captions,
                                 "button", "500", "200", "");
}

std::string Test::GetConcurrentPromptAnswerText(const ConcurrentPrompt* concurrent) const {
    // Built afresh in the same row order as the table that filled the prompt, so the answer works
    // as an index: 0 gives the keyboard's caption. A null prompt counts as -1, like one unanswered
    // or failed.
    DeviceIconTable table;
    int32_t answer = concurrent ? concurrent->GetAnswer() : -1;
    // An answer outside the table names no device.
    if (answer < 0 || static_cast<std::size_t>(answer) >= table.captions.size()) return std::string();
    return table.captions[static_cast<std::size_t>(answer)];
}
