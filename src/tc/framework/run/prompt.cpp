/*
 * Sends operator questions and resource updates to the host as XML documents through the current
 * test component. Ask builds a diagPrompt from the context that SetContext stored, so SetContext
 * comes first; it then reports an event and blocks until the reply arrives. A ConcurrentPrompt
 * does the same on its own thread by calling back into the test with a private sender, and
 * publishes the outcome through atomics. WaitForResource polls a condition and tells the host on
 * each round.
 */
#include "tc/framework/run/prompt.h"

#include <cstdint>
#include <cstdlib>
#include <exception>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/zunerror.h"
#include "common/text/translator.h"
#include "platform/os/clock.h"
#include "tc/framework/component/device.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/run/test.h"
#include "vm/hardware/dvm.h"

void DeviceIconTable::Fill() {
    // Row order carries meaning: option i of the LED prompt takes row i's image and hotkey, and a
    // reply of 2 is turned back into the third caption, the CDROM drive.
    static const char* const rows[][3] = {
        {"Keyboard", "kbDevice.BMP", "k"},     {"Hard Drive", "HDSCSI.BMP", "h"},
        {"CDROM Drive", "cdrom.BMP", "c"},     {"Floppy Drive", "diskette.BMP", "f"},
        {"Tape Drive", "TAPE.BMP", "t"},       {"Zip Drive", "zipDrive.BMP", "z"},
        {"DVD Drive", "DVD.BMP", "v"},         {"Green Power LED", "PowerLed.BMP", "p"},
        {"Red Power LED", "PowerLed.BMP", "l"}, {"CDRW Drive", "CDRWM.BMP", "r"},
        {"DVDRW Drive", "DVD.BMP", "w"},       {"Combo Drive", "cdrom.BMP", "m"},
    };
    // The constructor has already filled the lists once, so a second call has to empty them or the
    // twelve rows would become 24.
    captions.clear();
    images.clear();
    hotkeys.clear();
    for (const auto& row : rows) {
        captions.push_back(getLocalizedString(row[0]));
        images.push_back(row[1]);
        hotkeys.push_back(row[2]);
    }
}

void Prompt::SendEvent(const std::string& caption, const std::string& description) {
    if (TestComponent* component = currentTestComponent) component->SendDiagEvent(caption, description);
}

std::string Prompt::SendAndWait(const std::string& text) {
    if (TestComponent* component = currentTestComponent) return component->SendCallback(text);
    return std::string();
}

void Prompt::SetContext(const std::string& tName, const std::string& dName, const std::string& tCaption,
                        const std::string& dCaption, int32_t l, int32_t r, bool led, const std::string& image) {
    testName = tName;
    deviceName = dName;
    testCaption = tCaption;
    deviceCaption = dCaption;
    loop = l;
    recordNum = r;
    superLedTest = led;
    imageLocation = image;
}

std::string Prompt::DecorateText(const std::string& text) {
    // Written by the identification of the device the prompt is about, in the write directory.
    const std::string fileName = joinPath(resolveWriteDirectory(), "testDependentProperties.xml");
    // Outside factory mode the question goes out unchanged and the file is not opened.
    if (!dvmIsFactory()) return text;
    XmlObject properties;
    try {
        if (!loadNamedList(fileName, properties, "Improper XML file")) return text;
    } catch (const ZunError& error) {
        // A damaged properties file must not stop the question; the operator is told the node is unknown
        // and why.
        return "Verify Node: unknown (" + error.caption + ": " + error.text + ")\n" + text;
    }
    const XmlObject* node = properties.selectNode("property[@name='NodeID']");
    if (!node) return text;
    // With a NodeID of 17 the operator reads "Verify Node: 17" on a line above the question.
    return "Verify Node: " + node->getAttribute("value", "") + "\n" + text;
}

std::string Prompt::Ask(const std::string& question, const OptionList& choices, const std::string& type,
                        const std::string& width, const std::string& height, const std::string& image) {
    // Kept as a member so that GetOptions can still return the last question's choices after the
    // reply.
    options = choices;
    XmlObject element;
    element.setName("diagPrompt");
    element.setStringAttribute("test", testName);
    element.setStringAttribute("device", deviceName);
    element.setStringAttribute("type", type);
    element.setStringAttribute("width", width);
    element.setStringAttribute("height", height);
    element.setStringAttribute("loop", std::to_string(loop));
    element.setStringAttribute("recordNum", std::to_string(recordNum));
    element.setStringAttribute("imageLocation", image);
    if (superLedTest) element.setStringAttribute("titleCaption", getLocalizedString("Super LED Test"));
    // Only the prompt carries the decorated text; the event below carries the question as it was
    // passed in.
    element.setText(DecorateText(question));
    DeviceIconTable icons;
    for (std::size_t i = 0; i < options.size(); ++i) {
        XmlObject option;
        option.setName("option");
        option.setStringAttribute("caption", getLocalizedString(options[i]));
        // The table has twelve rows; options beyond it carry no icon.
        if (superLedTest && i < icons.captions.size()) {
            option.setStringAttribute("hotkey", icons.hotkeys[i]);
            option.setStringAttribute("image", icons.images[i]);
        }
        element.addChild(option);
    }
    // Names stand in for empty captions, giving for example "Drive 0 - Read Test;Insert a disk".
    std::string eventText = (deviceCaption.empty() ? deviceName : deviceCaption) + " - " +
                            (testCaption.empty() ? testName : testCaption) + ";" + question;
    // Sent before the blocking call, so the host learns of the question even while nobody answers
    // it.
    SendEvent(getLocalizedString("Test Prompts User"), eventText);
    std::string reply = SendAndWait(element.toString());
    // Without a reply there is no document to parse. Test::PromptForNumber reads the empty text
    // returned here as 0.
    if (reply.empty()) return std::string();
    XmlObject answer(reply);
    return answer.getAttribute("value", "");
}

// Only stores the question; nothing is asked until Start() is called, as
// Test::StartConcurrentPrompt does.
ConcurrentPrompt::ConcurrentPrompt(Test* t, const std::string& c, const OptionList& o, const std::string& ty,
                                   const std::string& w, const std::string& h, const std::string& i)
    : test(t), caption(c), options(o), type(ty), width(w), height(h), image(i) {}

// The wait has to be in this destructor: by the time the base class's runs, the members that Run
// uses are gone.
ConcurrentPrompt::~ConcurrentPrompt() { WaitForEnd(); }

// Called from a destructor in Test::Run, possibly while another exception is unwinding, when an
// exception let out would end the process. Hence the error is only logged.
void ConcurrentPrompt::Settle() {
    try {
        WaitForEnd();
    } catch (const std::exception& error) {
        debugPrint("Waiting for a concurrent prompt failed: %s\n", error.what());
    }
}

void ConcurrentPrompt::Run() {
    try {
        // The true marks the question as concurrent, so AskWith refuses it once the try that
        // started it has closed its prompts.
        std::string text = test->AskWith(sender, true, caption, options, type, width, height, image);
        long long number = std::strtoll(text.c_str(), nullptr, 10);
        // Clamped instead of wrapped: a reply of 3000000000 becomes 2147483647. A reply without
        // leading digits gives 0.
        answer = number > INT32_MAX ? INT32_MAX : number < INT32_MIN ? INT32_MIN : static_cast<int32_t>(number);
    } catch (...) {
        // Nothing else reports it: the test polls Finished() and reads Failed().
        failed = true;
        throw;
    }
}

XmlObject BuildResourceUpdate(const Device* device, const std::string& name, const std::string& state) {
    XmlObject element;
    element.setName("diagUpdate");
    // Without a device the attribute is left out, not sent empty.
    if (device) element.setStringAttribute("device", device->GetName());
    element.setStringAttribute("name", name);
    element.setStringAttribute("resourceState", state);
    return element;
}

void WaitForResource(TestComponent* component, const Device* device, const std::function<bool()>& ready,
                     const std::string& name, int32_t timeoutSeconds) {
    // A resource that is ready at once causes no message at all, not even the "running" one.
    if (ready()) return;
    // Rounds up to whole cycles of 3 s: 10 s gives (10000 + 2999) / 3000 = 4 cycles, a wait of up
    // to 12 s. A timeout of 0 gives no cycle and goes straight to the final check. The 64-bit
    // product cannot overflow.
    int64_t cycles = (static_cast<int64_t>(timeoutSeconds) * 1000 + 2999) / 3000;
    for (int64_t done = 0; done < cycles && !ready(); ++done) {
        if (component) component->SendCallback(BuildResourceUpdate(device, name, getLocalizedString("Initializing")).toString());
        platform::sleepMs(3000);
    }
    // Asked once more because the resource may have come up during the last sleep. The caller gets
    // no result, so it has to ask for itself whether the wait succeeded.
    std::string state = ready() ? getLocalizedString("running") : getLocalizedString("Initialization timeout");
    if (component) component->SendCallback(BuildResourceUpdate(device, name, state).toString());
}
