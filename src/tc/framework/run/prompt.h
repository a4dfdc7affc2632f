// Operator questions. A test asks through Test::Prompt (or PromptButtons, PromptForNumber); the
// question leaves as a diagPrompt document through the host callback, which blocks until the operator
// answers. A ConcurrentPrompt asks on a thread of its own while the test body keeps working.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "tc/framework/run/thread.h"

class Device;
class Test;
class TestComponent;

using OptionList = std::vector<std::string>;

// Captions, bitmap names and hotkeys of the LED-selection prompt, row by row.
class DeviceIconTable {
public:
    DeviceIconTable() { Fill(); }
    void Fill();
    std::vector<std::string> captions;
    std::vector<std::string> images;
    std::vector<std::string> hotkeys;
};

// One per test: the context of the next question and its sending.
class Prompt {
public:
    virtual ~Prompt() = default;
    // Through the current component; nothing without one.
    virtual void SendEvent(const std::string& caption, const std::string& description);
    // The host's reply; empty without a component.
    virtual std::string SendAndWait(const std::string& text);

    void SetContext(const std::string& testName, const std::string& deviceName, const std::string& testCaption,
                    const std::string& deviceCaption, int32_t loop, int32_t recordNum, bool superLedTest,
                    const std::string& imageLocation);
    // Sends the diagPrompt and returns the reply's value attribute (empty when there is none).
    std::string Ask(const std::string& question, const OptionList& options, const std::string& type,
                    const std::string& width, const std::string& height, const std::string& imageLocation);
    // In factory mode, "Verify Node: <NodeID>\n" in front of the question; with the properties file there
    // but unusable, "Verify Node: unknown (<caption>: <file>: <why>)\n".
    std::string DecorateText(const std::string& text);
    const OptionList& GetOptions() const { return options; }

private:
    std::string testName;
    std::string deviceName;
    std::string testCaption;
    std::string deviceCaption;
    std::string imageLocation;
    int32_t loop = 0;
    int32_t recordNum = 0;
    bool superLedTest = false;
    OptionList options;
};

class ConcurrentPrompt : public Thread {
public:
    ConcurrentPrompt(Test* test, const std::string& caption, const OptionList& options, const std::string& type,
                     const std::string& width, const std::string& height, const std::string& image);
    // Waits for a question still open: the thread uses this object and its test.
    ~ConcurrentPrompt() override;
    void Run() override;
    // Meaningful once IsDone(); before, and after a failure, -1, which names no option.
    int32_t GetAnswer() const { return answer.load(); }
    // True when the question ended in an error (IsDone then stays false).
    bool Failed() const { return failed.load(); }
    // True when the thread has ended, answered or failed.
    bool Finished() const { return IsDone() || Failed(); }
    // Waits for the thread (the run calls it when the try that asked has ended).
    void Settle();

private:
    std::atomic<int32_t> answer{-1};
    std::atomic<bool> failed{false};
    Test* test;
    // A sender of its own: the body may ask at the same time through the test's.
    Prompt sender;
    std::string caption;
    OptionList options;
    std::string type;
    std::string width;
    std::string height;
    std::string image;
};

// The diagUpdate of a resource: device (when given), name and resourceState.
XmlObject BuildResourceUpdate(const Device* device, const std::string& name, const std::string& state);
// Keeps the host informed every 3 s while waiting for a resource to become ready.
void WaitForResource(TestComponent* component, const Device* device, const std::function<bool()>& ready,
                     const std::string& name, int32_t timeoutSeconds);
