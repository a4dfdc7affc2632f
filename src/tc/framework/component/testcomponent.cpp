#include "tc/framework/component/testcomponent.h"

#include <exception>
#include <stdexcept>
#include <utility>

#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "tc/framework/component/tcexports.h"
#include "tc/framework/files/namedfile.h"
#include "tc/framework/run/test.h"

TestComponent* currentTestComponent = nullptr;

ZUN_REGISTER_PERSISTENT(SearchDevice);

bool DeviceNameLess::operator()(const Device* a, const Device* b) const {
    if (!a || !b) return a < b;
    return naturalCompare(a->GetName(), b->GetName()) < 0;
}

void SearchDevice::Assign(const Persistent& other) { assignSameClass(this, other); }

TestComponent::TestComponent(const TestComponent& other)
    : Persistent(other), catalogFlag(other.catalogFlag), callback(other.callback), name(other.name) {
    for (const Device* device : other.devices) {
        Device* copy = dynamic_cast<Device*>(device->Clone());
        if (copy && !devices.insert(copy).second) delete copy;
    }
}

TestComponent::~TestComponent() {
    DeleteDevices();
    callback = nullptr;
}

void TestComponent::DeleteDevices() {
    // A damaged state file may have handed one test to two devices; each object is deleted once.
    std::set<const void*> seen;
    for (Device* device : devices) device->DropSharedObjects(seen);
    for (Device* device : devices) delete device;
    devices.clear();
}

bool TestComponent::AddDevice(Device* device) {
    if (!device) return false;
    try {
        RequireRegisteredClass(*device, "device");
    } catch (...) {
        delete device;
        throw;
    }
    if (!devices.insert(device).second) {
        delete device;
        return false;
    }
    return true;
}

Device* TestComponent::FindDevice(const std::string& deviceName) const {
    SearchDevice key(deviceName);
    auto it = devices.find(&key);
    return it == devices.end() ? nullptr : *it;
}

void TestComponent::WriteDevices(optstream& out) const { out.writeObjectList(devices); }

namespace {

// The devices linked from `list` that are not in it, each once.
std::vector<Device*> unlistedLinks(const std::list<Device*>& list) {
    std::set<const Device*> listed(list.begin(), list.end());
    std::set<const Device*> met;
    std::vector<Device*> unlisted;
    for (const Device* device : list) {
        if (!device) continue;
        std::vector<Device*> links;
        device->AppendLinkedDevices(links);
        for (Device* link : links)
            if (link && !listed.count(link) && met.insert(link).second) unlisted.push_back(link);
    }
    return unlisted;
}

bool hasUnlistedLinks(const std::list<Device*>& list) { return !unlistedLinks(list).empty(); }

void deleteUnlisted(const std::list<Device*>& list, std::set<const void*>& deleted) {
    for (Device* device : unlistedLinks(list))
        if (deleted.insert(device).second) delete device;
}

}  // namespace

void TestComponent::ReadDevices(iptstream& in) {
    // The list keeps each pointer at a fixed address while the stream may still redirect it; the devices
    // move into the set only once the whole list is read. Until then the list owns them.
    struct Pending {
        std::list<Device*> list;
        std::set<const void*> seen;
        // Deletes what is left, each object once, also when the list was read only in part; with it the
        // devices only its devices' links hold (first met in a link, never listed themselves).
        ~Pending() {
            std::set<const void*> deleted;
            deleteUnlisted(list, deleted);
            // Swept afresh: a device swept while the read went on would find its own tests in `seen`
            // and let go of them undeleted.
            std::set<const void*> owned;
            for (Device* device : list) {
                if (!device || !deleted.insert(device).second) continue;
                device->DropSharedObjects(owned);
                delete device;
            }
        }
    } pending;
    in.readObjectList(pending.list);
    bool damaged = false;
    std::list<Device*> inserted;
    // The devices this read put in the set go back to the pending list, to be deleted with it.
    auto giveBack = [&](std::list<Device*>& list) {
        for (Device* device : list) devices.erase(device);
        pending.list.splice(pending.list.end(), list);
    };
    while (!pending.list.empty()) {
        Device* device = pending.list.front();
        pending.list.pop_front();
        if (!device) continue;
        Device* existing = FindDevice(device->GetName());
        if (existing == device) continue;  // the same device listed twice
        // Shared tests and diagnoses stay with their first holder before anything is deleted.
        damaged |= device->DropSharedObjects(pending.seen);
        if (existing) {
            // Another device's links may point at either of the two: none is dropped alone.
            pending.list.push_front(device);
            giveBack(inserted);
            throw std::runtime_error("Damaged state file: two devices named " + device->GetName());
        }
        devices.insert(device);
        inserted.push_back(device);
    }
    if (damaged) throw std::runtime_error("Damaged state file: an object is owned twice");
    std::list<Device*> all(devices.begin(), devices.end());
    if (hasUnlistedLinks(all)) {
        // The pending list deletes what this read brought, with the unlisted ones.
        giveBack(inserted);
        throw std::runtime_error("Damaged state file: a device links to one that is not listed");
    }
}

void TestComponent::Serialize(ptstream& stream, bool storing, int32_t) {
    if (storing) {
        WriteDevices(stream.output());
        stream.output().writeString(name);
    } else {
        ReadDevices(stream.input());
        stream.input().readString(name);
    }
}

std::string TestComponent::SendCallback(const std::string& text) {
    TestComponentCallback fn = callback;
    if (!fn) throw ZunError("Event callback not registered!", "", "");
    char* reply = fn(text.c_str());
    if (!reply) return std::string();
    std::string copy(reply);
    ZunFree(reply);
    return copy;
}

void TestComponent::SendDiagEvent(const std::string& caption, const std::string& description) {
    XmlObject event;
    event.setName("diagEvent");
    event.setStringAttribute("component", name);
    event.setStringAttribute("caption", caption);
    event.setStringAttribute("description", description);
    SendCallback(event.toString());
}

void TestComponent::AppendDeviceXml(XmlObject& element, const std::vector<Device*>& list, bool catalogOnly) {
    for (Device* device : list) element.addChild(XmlObject(device->Discover(catalogOnly)));
}

namespace {

// The identification's result with one error for each unusable file it read as none.
std::string withUnusableFileErrors(std::string result) {
    const std::vector<ZunError> unusable = takeUnusableFileNotes();
    if (unusable.empty()) return result;
    XmlObject element(result);
    for (const ZunError& error : unusable) element.addChild(*error.toXml());
    return element.toString();
}

}  // namespace

std::string TestComponent::ExecuteXMLCommand(const std::string& text) {
    XmlObject command(text);
    std::string component = command.getAttribute("component", "");
    const std::string commandName = command.getName();
    auto is = [&](const char* known) { return compareStringsNoCase(commandName, known, 0) == 0; };
    std::string result;
    try {
        if (is("catalog")) {
            struct FlagGuard {
                bool& flag;
                ~FlagGuard() { flag = false; }
            } guard{catalogFlag};
            catalogFlag = true;
            SendDiagEvent(getLocalizedString("Building Catalog"), "");
            result = Catalog();
        } else if (is("id")) {
            SendDiagEvent(getLocalizedString("Device Discovery Started"), "");
            // Files found unusable before this identification are not its to report.
            takeUnusableFileNotes();
            result = ID();
            result = withUnusableFileErrors(std::move(result));
        } else if (is("runTest")) {
            result = RunTest(command);
            if (result.find("failed") != std::string::npos) CreateTestComponentFailureLogFile(component);
        } else if (is("cancelTest")) {
            result = CancelTest(command);
        } else if (is("runDiagnosis")) {
            result = RunDiagnosis(command);
        } else if (is("deviceAction")) {
            DeviceAction(command);
        } else if (is("getDiagVersion")) {
            result = diagVersionElement;
        } else if (is("diagRunBegin") || is("diagRunEnd")) {
            if (XmlObject* diagRun = command.selectNode("diagRun")) {
                XmlObject copy(*diagRun);
                if (is("diagRunBegin"))
                    DiagRunBegin(copy);
                else
                    DiagRunEnd(copy);
            }
        } else {
            throw ZunError("Invalid Command", commandName, "");
        }
    } catch (ZunError& error) {
        XmlObject element = *error.toXml();
        SendDiagEvent(getLocalizedString("Error"), element.getAttribute("errorCode", "") + " - " +
                                                       element.getAttribute("key", "") + ";" + element.getText());
        CreateTestComponentFailureLogFile(component);
        result = element.toString();
    }
    return result;
}

std::vector<std::string> TestComponent::NamedUnits(Device* device) {
    return {std::string(device->GetClassName()) + " " + device->GetName()};
}

std::string TestComponent::RunTest(XmlObject& command) {
    std::string deviceName = command.getAttribute("device", "");
    std::string testName = command.getAttribute("test", "");
    std::string component = command.getAttribute("component", "");
    try {
        Device* device = FindDevice(deviceName);
        if (!device) {
            ZunError error("Device not found", deviceName, "");
            error.applyErrorTable("frontEnd", "frontEnd");
            throw error;
        }
        return device->RunTest(command);
    } catch (ZunError& error) {
        XmlObject result;
        result.setName("testResult");
        result.setStringAttribute("device", deviceName);
        result.setStringAttribute("test", testName);
        result.setStringAttribute("component", component);
        result.setAttribute("currentState", "failed");
        result.addChild(*error.toXml());
        return result.toString();
    }
}

std::string TestComponent::CancelTest(XmlObject& command) {
    XmlObject result;
    result.setName("diagOutput");
    std::string deviceName = command.getAttribute("device", "");
    std::string testName = command.getAttribute("test", "");
    std::string component = command.getAttribute("component", "");
    if (Device* device = FindDevice(deviceName)) {
        device->CancelTest(command);
        if (Test* test = device->FindTest(testName)) {
            result.setStringAttribute("loop", std::to_string(test->GetLoop()));
            result.setStringAttribute("recordNum", std::to_string(test->GetRecordNum()));
        }
        result.setAttribute("type", "cancelTest");
        result.setStringAttribute("status", getLocalizedString("Success"));
    } else {
        result.setStringAttribute("device", deviceName);
        result.setStringAttribute("test", testName);
        result.setStringAttribute("component", component);
        result.setName("testResult");
        result.addChild(*ZunError("Device not found", deviceName, "").toXml());
    }
    return result.toString();
}

std::string TestComponent::RunDiagnosis(XmlObject& command) {
    std::string deviceName = command.getAttribute("device", "");
    std::string component = command.getAttribute("component", "");
    try {
        Device* device = FindDevice(deviceName);
        if (!device) {
            ZunError error("Device not found", deviceName, "");
            error.applyErrorTable("frontEnd", "frontEnd");
            throw error;
        }
        return device->RunDiagnosis(command);
    } catch (ZunError& error) {
        XmlObject result;
        result.setName("diagOutput");
        result.setAttribute("type", "diagnosisResult");
        result.setStringAttribute("component", component);
        result.setStringAttribute("device", deviceName);
        result.setAttribute("currentState", "failed");
        result.addChild(*error.toXml());
        return result.toString();
    }
}

void TestComponent::DeviceAction(XmlObject& command) {
    if (Device* device = FindDevice(command.getAttribute("device", ""))) device->DeviceAction(command);
}

void addDamagedDescriptionErrors(XmlObject& idResult, const std::vector<std::string>& texts) {
    for (const std::string& text : texts) idResult.addChild(*ZunError("Damaged machine description", text, "").toXml());
}
