#include "tc/framework/component/device.h"

#include <algorithm>
#include <cctype>
#include <set>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"
#include "tc/framework/component/diagnosis.h"
#include "tc/framework/component/testcomponent.h"
#include "tc/framework/parameters/catalogparameters.h"
#include "tc/framework/run/test.h"

ZUN_REGISTER_PERSISTENT(Interface);

void Interface::Serialize(ptstream& stream, bool storing, int32_t) {
    if (storing) {
        optstream& out = stream.output();
        out.writeString(name);
        out.writeString(caption);
        out.writeString(description);
        out.writeInt32(role);
    } else {
        iptstream& in = stream.input();
        in.readString(name);
        in.readString(caption);
        in.readString(description);
        role = in.readInt32();
    }
}

void Interface::Assign(const Persistent& other) { assignSameClass(this, other); }

void RequireRegisteredClass(const Persistent& object, const char* kind) {
    const char* className = object.GetClassName();
    if (findPersistentClass(className ? className : "")) return;
    throw ZunError("Unregistered class",
                   formatString("The %s class %s is not registered (ZUN_REGISTER_PERSISTENT); the state file "
                                "could not keep it",
                                kind, className ? className : "(unnamed)"),
                   "");
}

namespace {

bool isDigit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

std::string uniqueName(const std::string& given) {
    std::string base = given;
    bool allDigits = std::all_of(given.begin(), given.end(), isDigit);
    if (!allDigits) {
        while (!base.empty() && isDigit(base.back())) base.pop_back();
    }
    TestComponent* component = currentTestComponent;
    if (component && !component->IsBuildingCatalog()) {
        for (unsigned n = 0;; ++n) {
            std::string candidate = base + std::to_string(n);
            if (!component->FindDevice(candidate)) {
                base = candidate;
                break;
            }
        }
    }
    if (base != given) debugPrint("Device name changed from %s to %s\n", given.c_str(), base.c_str());
    return base;
}

std::string textOr(const std::string& text, const std::string& fallback) { return text.empty() ? fallback : text; }

}  // namespace

Device::Device() = default;

Device::Device(const std::string& n, bool makeUnique)
    : name(makeUnique ? uniqueName(n) : n),
      caption(getLocalizedString("Device")),
      description(getLocalizedString("Device")) {}

Device::Device(const Device& other)
    : Persistent(other),
      name(other.name),
      busy(other.busy.load()),
      caption(other.caption),
      description(other.description),
      interfaces(other.interfaces) {
    for (const Test* test : other.tests) {
        Test* copy = dynamic_cast<Test*>(test->Clone());
        if (!copy) continue;
        if (copy->GetDevice() == &other) copy->SetDevice(this);
        tests.push_back(copy);
    }
    for (const Diagnosis* diagnosis : other.diagnoses) {
        Diagnosis* copy = dynamic_cast<Diagnosis*>(diagnosis->Clone());
        if (!copy) continue;
        if (copy->GetDevice() == &other) copy->SetDevice(this);
        diagnoses.push_back(copy);
    }
}

Device::~Device() {
    // A damaged state file may list one object twice: each is deleted once.
    std::set<const void*> deleted = namedAgain;
    for (Test* test : tests)
        if (deleted.insert(test).second) delete test;
    for (Diagnosis* diagnosis : diagnoses)
        if (deleted.insert(diagnosis).second) delete diagnosis;
}

void Device::Serialize(ptstream& stream, bool storing, int32_t) {
    if (storing) {
        optstream& out = stream.output();
        out.writeString(name);
        out.writeBool(busy.load());
        out.writeString(caption);
        out.writeString(description);
        out.writeObjectList(tests);
        out.writeValueVector(interfaces);
        out.writeObjectList(diagnoses);
    } else {
        iptstream& in = stream.input();
        std::set<const void*> made;
        try {
            in.readString(name);
            // The flag is kept in the file, but the run it named was the saving process's: this one runs
            // nothing yet, and taking it for busy would block every test of the device until the next
            // identification.
            (void)in.readBool();
            busy = false;
            in.readString(caption);
            in.readString(description);
            // Read straight into the lists (stable element addresses): the stream may redirect them.
            in.readObjectList(tests, &made);
            in.readValueVector(interfaces);
            in.readObjectList(diagnoses, &made);
        } catch (...) {
            // The stream deletes a device it could not read whole, and with it what its lists made. What
            // they named again from earlier in the stream stays with the holder that made it, whichever
            // device the object itself names.
            const auto heldElsewhere = [&made](const auto* object) { return object && !made.count(object); };
            tests.remove_if(heldElsewhere);
            diagnoses.remove_if(heldElsewhere);
            throw;
        }
        tests.remove(nullptr);
        diagnoses.remove(nullptr);
        // The same holds when the derived class's part of the record fails after this one.
        for (const Test* test : tests)
            if (!made.count(test)) namedAgain.insert(test);
        for (const Diagnosis* diagnosis : diagnoses)
            if (!made.count(diagnosis)) namedAgain.insert(diagnosis);
    }
}

bool Device::DropSharedObjects(std::set<const void*>& seen) {
    bool dropped = false;
    auto sweep = [&](auto& list) {
        for (auto it = list.begin(); it != list.end();) {
            if (!*it) {  // a list read only in part
                it = list.erase(it);
                continue;
            }
            if (!seen.insert(static_cast<const void*>(*it)).second) {
                it = list.erase(it);
                dropped = true;
            } else {
                // A test or diagnosis belongs to the device that holds it.
                if ((*it)->GetDevice() != this) (*it)->SetDevice(this);
                ++it;
            }
        }
    };
    sweep(tests);
    sweep(diagnoses);
    // The sweep has settled them: what is still listed is this device's own.
    namedAgain.clear();
    return dropped;
}

std::string Device::GetDeviceClass() const { return classText.empty() ? std::string("device") : classText; }

void Device::AddTest(Test* test) {
    if (!test) return;
    if (std::find(tests.begin(), tests.end(), test) != tests.end()) return;
    try {
        RequireRegisteredClass(*test, "test");
    } catch (...) {
        delete test;
        throw;
    }
    for (auto it = tests.begin(); it != tests.end(); ++it) {
        if ((*it)->GetName() == test->GetName()) {
            delete *it;
            tests.erase(it);
            break;
        }
    }
    // In the list first: parameters that throw must not leave the test owned by nobody.
    tests.push_back(test);
    test->ResetParameters();
}

void Device::AddTestWithXml(Test* test, XmlObject& element) {
    if (!test) return;
    AddTest(test);
    // A test of the same name replaced the earlier one in the list: its catalog entry goes too, or the
    // device would offer a test twice, one of them not its own.
    const std::string name = test->GetName();
    for (auto it = element.childBegin(); it != element.childEnd(); ++it) {
        if (it->getName() == "test" && it->getAttribute("name") == name) {
            element.eraseChild(it);
            break;
        }
    }
    element.addChild(XmlObject(test->ToXml()));
}

void Device::AddDiagnosis(Diagnosis* diagnosis) {
    if (!diagnosis) return;
    if (std::find(diagnoses.begin(), diagnoses.end(), diagnosis) != diagnoses.end()) return;
    try {
        RequireRegisteredClass(*diagnosis, "diagnosis");
    } catch (...) {
        delete diagnosis;
        throw;
    }
    for (auto it = diagnoses.begin(); it != diagnoses.end(); ++it) {
        if ((*it)->GetName() == diagnosis->GetName()) {
            delete *it;
            diagnoses.erase(it);
            break;
        }
    }
    diagnoses.push_back(diagnosis);
}

void Device::AddInterface(const std::string& n, const std::string& c, const std::string& d, int32_t role) {
    interfaces.emplace_back(n, c, d, role);
}

Test* Device::FindTest(const std::string& testName) const {
    for (Test* test : tests)
        if (test->GetName() == testName) return test;
    return nullptr;
}

void Device::SendEvent(const std::string& eventCaption, const std::string& eventDescription) const {
    if (TestComponent* component = currentTestComponent) component->SendDiagEvent(eventCaption, eventDescription);
}

std::string Device::Discover(bool catalogOnly) {
    XmlObject element;
    element.setName("device");
    element.setStringAttribute("name", name);
    element.setStringAttribute("class", GetDeviceClass());
    element.setStringAttribute("caption", caption);
    element.setStringAttribute("description", description);
    try {
        if (!catalogOnly) Initialize();
        DoID(element, catalogOnly);
        for (const Interface& entry : interfaces) {
            XmlObject child;
            child.setName("interface");
            child.setStringAttribute("name", entry.name);
            child.setStringAttribute("caption", entry.caption);
            child.setStringAttribute("description", entry.description);
            static const char* const roles[] = {"parent", "child", "sibling"};
            if (entry.role >= 0 && entry.role <= 2) child.setAttribute("role", roles[entry.role]);
            element.addChild(child);
        }
        element.setAttribute("diagnosable", diagnoses.empty() ? "0" : "1");
        std::string eventText = textOr(caption, name);
        if (!description.empty() && eventText.find(description) == std::string::npos)
            eventText += " - " + description;
        SendEvent(getLocalizedString("Device Discovered"), eventText);
        if (!catalogOnly) Uninitialize();
    } catch (ZunError& error) {
        error.applyErrorTable(GetDeviceClass(), "ID");
        element.addChild(XmlObject(error.toString()));
    }
    return element.toString();
}

std::string Device::RunTest(XmlObject& command) {
    std::string testName = command.getAttribute("test", "");
    Test* test = FindTest(testName);
    if (!test) {
        ZunError error("Test not found", testName, "");
        error.applyErrorTable("frontEnd", "frontEnd");
        throw error;
    }
    std::string eventText = textOr(caption, name) + " - " + textOr(test->GetCaption(), test->GetName());
    SendEvent(getLocalizedString("Test Started"), eventText);
    // A refused value ends the run before the device is opened for it: the run reports the refusal.
    const bool acceptable = testParametersAcceptable(*test, command);
    if (acceptable) Initialize();
    std::string result = test->Run(command);
    if (acceptable) Uninitialize();
    XmlObject parsed(result);
    std::string state = parsed.getAttribute("currentState", "");
    SendEvent(getLocalizedString("Test") + " " + getLocalizedString(state), eventText + ";" + parsed.getText());
    return result;
}

void Device::CancelTest(XmlObject& command) {
    std::string testName = command.getAttribute("test", "");
    Test* test = FindTest(testName);
    if (!test) throw ZunError("Test not found", testName, "");
    test->Cancel();
}

std::string Device::RunDiagnosis(XmlObject& command) {
    std::string deviceText = textOr(caption, name);
    XmlObject result;
    result.setName("diagnosisResult");
    result.setStringAttribute("device", name);
    result.setStringAttribute("caption", formatLocalized("Device Diagnosis for %s", deviceText.c_str()));
    uint32_t start = platform::tickCountMs();
    bool allPassed = true;
    bool unavailable = false;
    std::size_t count = diagnoses.size();
    std::size_t i = 0;
    for (Diagnosis* diagnosis : diagnoses) {
        std::string eventText = deviceText + " - " + textOr(diagnosis->GetCaption(), diagnosis->GetName());
        SendEvent(getLocalizedString("Diagnosis Started"), eventText);
        XmlObject one = diagnosis->Run(command);
        std::string state = one.getAttribute("currentState", "");
        if (state != "passed") allPassed = false;
        if (state == "unavailable") unavailable = true;
        for (const XmlObject& child : one.getChildren()) result.addChild(child);
        SendEvent(getLocalizedString("Diagnosis Finished"), eventText);
        ++i;
        if (TestComponent* component = currentTestComponent) {
            XmlObject update;
            update.setName("diagUpdate");
            update.setStringAttribute("device", name);
            update.setStringAttribute("percentComplete", std::to_string(i * 100 / count));
            component->SendCallback(update.toString());
        }
    }
    result.setAttribute("currentState", unavailable ? "unavailable" : allPassed ? "passed" : "failed");
    result.setStringAttribute("testTime", formatShortDuration((platform::tickCountMs() - start) / 1000.0));
    return result.toString();
}
