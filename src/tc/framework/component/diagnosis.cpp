#include "tc/framework/component/diagnosis.h"

#include <exception>

#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"
#include "tc/framework/component/device.h"
#include "tc/framework/component/testcomponent.h"

void Diagnosis::Serialize(ptstream& stream, bool storing, int32_t) {
    if (storing) {
        optstream& out = stream.output();
        out.writeString(name);
        out.writeBackReference(device);
        out.writeString(caption);
        out.writeString(description);
    } else {
        iptstream& in = stream.input();
        in.readString(name);
        in.readBackReference(device);
        in.readString(caption);
        in.readString(description);
    }
}

namespace {
std::string componentName() {
    TestComponent* component = currentTestComponent;
    return component ? component->GetName() : std::string();
}
}  // namespace

XmlObject Diagnosis::Run(XmlObject& command) {
    uint32_t start = platform::tickCountMs();
    XmlObject result;
    result.setName("diagnosisResult");
    std::string component = currentTestComponent ? componentName() : command.getAttribute("component", "");
    std::string deviceName = device ? device->GetName() : command.getAttribute("device", "");
    result.setStringAttribute("component", component);
    result.setStringAttribute("device", deviceName);
    result.setStringAttribute("Diagnosis", name);
    auto fail = [&](ZunError& error, const std::string& category, const std::string& operation) {
        error.applyErrorTable(category, operation);
        result.addChild(*error.toXml());
        result.setAttribute("currentState", "failed");
    };
    auto internal = [&](const std::string* message) {
        std::string text = device ? device->GetName() + ", " : std::string();
        text += name;
        if (message) text += ", " + *message;
        ZunError error("Pellix Diagnostics internal error", text, "");
        fail(error, "frontEnd", "frontEnd");
    };
    try {
        if (!device) throw ZunError("Device not found", "", "");
        DoRun(command, result);
    } catch (ZunError& error) {
        if (device)
            fail(error, device->GetDeviceClass(), name);
        else
            fail(error, "frontEnd", "frontEnd");
    } catch (const char* message) {
        std::string text = message ? message : "";
        internal(&text);
    } catch (const std::string& message) {
        internal(&message);
    } catch (const std::exception& exception) {
        std::string text = exception.what();
        internal(&text);
    } catch (...) {
        internal(nullptr);
    }
    result.setStringAttribute("testTime", formatShortDuration((platform::tickCountMs() - start) / 1000.0));
    return result;
}

void Diagnosis::AddInfo(XmlObject& result, const std::string& infoCaption, const Device* onDevice) const {
    const Device* target = onDevice ? onDevice : device;
    XmlObject info;
    info.setName("info");
    info.setStringAttribute("component", componentName());
    info.setStringAttribute("device", target ? target->GetName() : std::string());
    info.setStringAttribute("caption", infoCaption);
    result.addChild(info);
}

void Diagnosis::AddError(XmlObject& result, const std::string& errorCaption, const std::string& text,
                         const Device* onDevice) {
    failed = true;
    const Device* target = onDevice ? onDevice : device;
    ZunError error(errorCaption, getLocalizedString(text), "");
    error.applyErrorTable(target ? target->GetDeviceClass() : std::string("frontEnd"), name);
    result.addChild(*error.toXml());
}

void Diagnosis::AddWarning(XmlObject& result, const std::string& warningCaption, const std::string& text) const {
    ZunWarning warning(getLocalizedString(warningCaption), getLocalizedString(text));
    result.addChild(*warning.toXml());
}

void Diagnosis::AddFormattedTextFile(XmlObject& result, const std::string& filename) const {
    XmlObject file;
    file.setName("formattedTextFile");
    file.setStringAttribute("filename", filename);
    result.addChild(file);
}

void Diagnosis::AddDeviceAction(XmlObject& result, const std::string& action, const std::string& actionCaption,
                                const Device* onDevice, const Device* subDevice) const {
    const Device* target = onDevice ? onDevice : device;
    XmlObject element;
    element.setName("deviceAction");
    element.setStringAttribute("caption", actionCaption);
    element.setStringAttribute("component", componentName());
    element.setStringAttribute("device", target ? target->GetName() : std::string());
    if (subDevice) element.setStringAttribute("subDevice", subDevice->GetName());
    XmlObject actionElement;
    actionElement.setName(action);
    element.addChild(actionElement);
    result.addChild(element);
}
