// The base of every test. A concrete test sets its name, caption, description and flags in its
// constructor, creates its parameters in SetParameters and implements the body in DoRun (true: the try
// passed; failure: throw ZunError). The framework supplies the catalog entry, progress reports, the run
// loop with retries and cancellation, prompts and the result document.
#pragma once

#include <atomic>
#include <cstdint>
#include <list>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "common/streams/persistent.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/framework/parameters/parameter.h"
#include "tc/framework/run/prompt.h"

class Device;
class DeviceHold;
class ZunError;

class Test : public Persistent {
public:
    Test();
    Test(const std::string& name, Device* device);
    // The copy refers to the same device, starts with an empty parameter list (its SetParameters
    // registers its own parameters) and without concurrent prompts.
    Test(const Test& other);
    Test& operator=(const Test&) = delete;
    ~Test() override;

    int32_t GetStreamVersion() const override { return 0; }
    void Serialize(ptstream& stream, bool storing, int32_t version) override;

    virtual bool LocksDevice() const { return false; }
    virtual bool IsBlocked() const;
    // Whether this run changes its device: a destructive test, or one that changes what the device keeps
    // and puts it back. Such a run holds every unit the change reaches from its start, across processes
    // (DeviceHold), and one that finds a unit held elsewhere fails with InUseError before touching it.
    virtual bool ChangesDevice(const XmlObject& command) const;
    // Whether the test reads the catalog number of that name in hexadecimal; the others it reads in
    // decimal, and only that form of each passes the catalog's check.
    virtual bool ReadsHexadecimal(const std::string& parameter) const;
    // Whether the test reads the catalog number of that name in 64 bits (a block number): an "int" of its
    // catalog then holds it to the catalog's min and max alone, not to 32 bits.
    virtual bool ReadsSixtyFourBits(const std::string& parameter) const;
    // Whether the test reads the catalog bool of that name as yes for "true" in any letter case too: its
    // check then takes "true" and "false" beside "1" and "0".
    virtual bool ReadsTrueWord(const std::string& parameter) const;
    // The devices the run changes: by default its own.
    virtual std::vector<Device*> ChangedDevices() { return {device}; }
    // The refusal of a run whose device another process (`holder`, 0 when it cannot be seen) holds.
    virtual ZunError InUseError(long holder) const;
    // The catalog entry as XML text.
    virtual std::string ToXml();
    // Creates the parameters (AddParameter). Called when the test is added and before every run, each
    // time on an empty list.
    virtual void SetParameters() {}
    virtual void BeginRun(XmlObject& command) { (void)command; }
    virtual void EndRun(XmlObject& command) { (void)command; }
    virtual bool DoRun(XmlObject& command) = 0;

    // Runs the test for a runTest command and answers its testResult text.
    std::string Run(XmlObject& command);

    const std::string& GetName() const { return name; }
    const std::string& GetCaption() const { return caption; }
    const std::string& GetDescription() const { return description; }
    Device* GetDevice() const { return device; }
    void SetDevice(Device* newDevice) { device = newDevice; }
    // The identity a test made by class name is given by the device that offers it.
    void SetName(const std::string& text) { name = text; }
    void SetCaption(const std::string& text) { caption = text; }
    void SetDescription(const std::string& text) { description = text; }
    void SetRequiresMedia(bool value) { requiresMedia = value; }
    // The device as another of its interfaces (for example the block-device interface), or null.
    template <class T>
    T* GetDeviceAs() const { return dynamic_cast<T*>(device); }
    int32_t GetCurrentTry() const { return currentTry; }
    int32_t GetLoop() const { return loop.load(); }
    int32_t GetRecordNum() const { return recordNum.load(); }
    int32_t GetRetries() const { return retries; }
    // Clamped to 0-5; a test that must run one try sets 0 after the framework took the command's count.
    void SetRetries(int32_t count) { retries = count < 0 ? 0 : (count > 5 ? 5 : count); }
    uint32_t GetCurrentCpu() const { return currentCpu; }
    std::string GetState() const;
    uint32_t GetPercentComplete() const { return percentComplete.load(); }
    const ParameterList& GetParameters() const { return parameters; }
    bool IsInteractive() const { return interactive; }
    bool IsRomTest() const { return romTest; }

    void AddParameter(Parameter* parameter) { parameters.Add(parameter); }
    // Empties the parameter list and lets SetParameters fill it again, so the list never holds a
    // parameter twice or one of another test.
    void ResetParameters();
    // Safe from another thread (cancelTest).
    void Cancel() { canceled = true; }
    bool IsCanceled() const { return canceled.load(); }
    void SetState(const std::string& state);
    // percentComplete = done * 100 / total (100 for total 0), then a diagUpdate.
    void SetProgress(uint32_t done, uint32_t total);
    void SetOperationCaption(const std::string& text);
    // Starts the report afresh (each try, and after a result took it).
    void RewindOutput();
    XmlObject BuildStatusElement(const std::string& elementName) const;
    XmlObject BuildResultElement();

    // Questions to the operator (interactive tests only).
    std::string Prompt(const std::string& text, const OptionList& options, const std::string& type,
                       const std::string& width, const std::string& height, const std::string& image);
    int PromptForNumber(const std::string& text, const OptionList& options, const std::string& type,
                        const std::string& width, const std::string& height, const std::string& image);
    int PromptButtons(const std::string& text, const std::string& label1, const std::string& label2 = "",
                      const std::string& label3 = "", const std::string& label4 = "");
    ConcurrentPrompt* StartConcurrentPrompt(const std::string& caption, const OptionList& options,
                                            const std::string& type, const std::string& width,
                                            const std::string& height, const std::string& image);
    ConcurrentPrompt* StartLedSelectPrompt();
    std::string GetConcurrentPromptAnswerText(const ConcurrentPrompt* prompt) const;

protected:
    // "<device>: device in use by process N", the text of InUseError.
    std::string InUseText(long holder) const;
    // The refusal of a hold DeviceHold::Take did not give: its `problem` when it names one, else InUseError.
    [[noreturn]] void RefuseHold(long holder, const std::string& problem) const;
    std::string BlockedResult();
    std::string PassedResult();
    std::string CanceledResult();
    std::string FailedResult();
    void RecordError(const ZunError& error);
    std::string InternalErrorResult(const std::string& message);

    // The report of the body; becomes the result's output element.
    std::ostringstream output;
    // A warning of the report: a warning element of the output, after its text (never its markup
    // written into the text, which the result would show escaped).
    void OutputWarning(const ZunWarning& warning);
    std::vector<XmlObject> outputWarnings;

    std::string name;
    std::string caption;
    std::string description;
    // Flags of the catalog entry; concrete tests set them.
    bool interactive = false;
    bool requiresMedia = false;
    bool requiresEquipment = false;
    bool requiresWindow = false;
    bool quick = false;
    bool complete = false;
    bool localOnly = false;
    bool singleThread = false;
    bool fieldTest = false;
    bool destructive = false;
    bool runMeNow = false;
    bool romTest = false;
    int32_t disableUITime = 0;
    std::string unavailable;

private:
    friend class ConcurrentPrompt;

    void SendStatus();
    void HoldChangedDevices(DeviceHold& hold);
    // Asks through the given sender: the test's own for the body, a concurrent prompt's own for its
    // thread (the two may ask at once). A concurrent question is withdrawn once the try has ended.
    std::string AskWith(class Prompt& sender, bool concurrent, const std::string& text, const OptionList& options,
                        const std::string& type, const std::string& width, const std::string& height,
                        const std::string& image);
    // After each try: questions not yet asked are withdrawn, open ones waited for, so the run decides
    // its result alone and never leaves a question about a test that is over.
    void SettleConcurrentPrompts();
    // After every try that returned or threw ZunError: note the processor in use, give the process
    // back all processors.
    void AfterTry();
    std::string ResultText();

    Device* device = nullptr;  // not owned
    std::atomic<int32_t> loop{0};
    std::atomic<int32_t> recordNum{0};
    std::atomic<bool> canceled{false};
    int32_t retries = 0;
    std::atomic<int32_t> currentTry{0};
    // currentState and OperationCaption are written by the test and by a concurrent prompt's thread.
    mutable std::mutex stateMutex;
    std::string currentState;
    std::string operationCaption;
    std::atomic<uint32_t> percentComplete{0};
    XmlObject error;
    uint32_t currentCpu = 0;
    class Prompt* prompt;
    std::list<ConcurrentPrompt*> concurrentPrompts;
    std::atomic<bool> promptsClosed{false};
    ParameterList parameters;
    bool superLedTest = false;
    uint32_t stopwatch = 0;
};

// Takes every unit of `devices` into `hold`, as the running component names them. A unit held elsewhere
// or whose lock cannot be opened leaves nothing taken: false, with `holder` and `problem` as
// DeviceHold::Take gives them.
bool TakeDeviceUnits(DeviceHold& hold, const std::vector<Device*>& devices, long& holder, std::string& problem);
// The same where who holds a unit does not matter (DeviceHold::TakeIfFree).
bool TakeDeviceUnits(DeviceHold& hold, const std::vector<Device*>& devices);
// "device in use by process N" (or "by another process" when `holder` is 0), localized.
std::string DeviceInUseBy(long holder);
