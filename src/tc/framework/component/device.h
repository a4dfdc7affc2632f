// A testable hardware unit of a component. A concrete device class identifies its hardware in DoID,
// creates its tests (AddTestWithXml) and diagnoses (AddDiagnosis) there, and may relate itself to other
// devices with interface entries. The component forwards runTest, cancelTest, runDiagnosis and
// deviceAction commands to the device they name.
#pragma once

#include <atomic>
#include <list>
#include <set>
#include <string>
#include <vector>

#include "common/streams/persistent.h"
#include "common/xml/xmlobject.h"

class Test;
class Diagnosis;

// Throws ZunError "Unregistered class" when the object's class is not in the class registry: the
// state file could keep such an object but never read it back, so it is refused when it is added.
void RequireRegisteredClass(const Persistent& object, const char* kind);

class Interface : public Persistent {
public:
    enum Role { parent = 0, child = 1, sibling = 2 };
    Interface() = default;
    Interface(const std::string& n, const std::string& c, const std::string& d, int32_t r)
        : name(n), caption(c), description(d), role(r) {}

    int32_t GetStreamVersion() const override { return 0; }
    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "Interface"; }
    Persistent* Clone() const override { return new Interface(*this); }

    std::string name;
    std::string caption;
    std::string description;
    int32_t role = 0;
};

class Device : public Persistent {
public:
    // For registry prototypes and restoring.
    Device();
    // With makeUnique, trailing digits are dropped and the smallest free number of the current
    // component's device set is appended (not while the catalog is built).
    Device(const std::string& name, bool makeUnique);
    // Clones the tests and diagnoses; the clones refer to the new device.
    Device(const Device& other);
    Device& operator=(const Device&) = delete;
    ~Device() override;

    int32_t GetStreamVersion() const override { return 0; }
    void Serialize(ptstream& stream, bool storing, int32_t version) override;

    // The class attribute of the discovery element and the error-table category.
    virtual std::string GetDeviceClass() const;
    virtual void Initialize() {}
    virtual void Uninitialize() {}
    virtual void DeviceAction(XmlObject& command) { (void)command; }
    // Identifies the hardware: sets caption, description and further attributes and children of the
    // element and creates the tests. catalogOnly: no Initialize/Uninitialize around it.
    virtual void DoID(XmlObject& element, bool catalogOnly) = 0;

    const std::string& GetName() const { return name; }
    const std::string& GetCaption() const { return caption; }
    const std::string& GetDescription() const { return description; }
    void SetCaption(const std::string& text) { caption = text; }
    void SetDescription(const std::string& text) { description = text; }
    void SetDeviceClass(const std::string& text) { classText = text; }
    bool IsBusy() const { return busy.load(); }
    void SetBusy(bool on) { busy = on; }

    // Takes ownership. A test of the same name is replaced; the same object twice is ignored. A test of
    // an unregistered class is deleted and refused; one whose parameters throw stays the device's.
    void AddTest(Test* test);
    // AddTest, and the test's catalog entry appended to the device's element; the entry of a test it
    // replaced goes, so that the element offers each test once.
    void AddTestWithXml(Test* test, XmlObject& element);
    // Takes ownership, like AddTest.
    void AddDiagnosis(Diagnosis* diagnosis);
    void AddInterface(const std::string& name, const std::string& caption, const std::string& description,
                      int32_t role);
    Test* FindTest(const std::string& name) const;
    const std::list<Test*>& GetTests() const { return tests; }
    const std::list<Diagnosis*>& GetDiagnoses() const { return diagnoses; }
    const std::list<Interface>& GetInterfaces() const { return interfaces; }

    void SendEvent(const std::string& caption, const std::string& description) const;

    std::string Discover(bool catalogOnly);
    std::string RunTest(XmlObject& command);
    void CancelTest(XmlObject& command);
    std::string RunDiagnosis(XmlObject& command);

    // Drops tests and diagnoses owned twice (a damaged state file); true when something was dropped.
    bool DropSharedObjects(std::set<const void*>& seen);
    // The devices this one refers to without owning them (a controller's drives and volumes); each must
    // be one of the component's devices.
    virtual void AppendLinkedDevices(std::vector<Device*>&) const {}

private:
    std::string name;
    std::atomic<bool> busy{false};
    std::string caption;
    std::string description;
    std::string classText;
    std::list<Test*> tests;
    std::list<Interface> interfaces;
    std::list<Diagnosis*> diagnoses;
    // What the lists named again from earlier in the stream that read this device: it stays with the
    // holder that made it, also when a later part of the device's record fails and the stream deletes
    // the device, until a sweep of the device list (DropSharedObjects) settles who owns it.
    std::set<const void*> namedAgain;
};
