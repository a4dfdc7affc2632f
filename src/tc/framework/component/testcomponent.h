// The one object behind a component library's C interface. It owns the devices, holds the host's
// callback and the component's name, and dispatches each XML command. A component derives its own
// class, supplies Catalog and ID (and Initialize for its message catalog), registers the class with
// ZUN_REGISTER_PERSISTENT and defines createTestComponent (see ZUN_DEFINE_TEST_COMPONENT).
#pragma once

#include <set>
#include <string>
#include <vector>

#include "common/streams/persistent.h"
#include "common/xml/xmlobject.h"
#include "tc/framework/component/device.h"

// The host's callback: a NUL-terminated text in, a malloc'ed reply (or null) out.
typedef char* (*TestComponentCallback)(const char* text);

// Natural order of device names (Disk2 before Disk10); a null pointer orders by address.
struct DeviceNameLess {
    bool operator()(const Device* a, const Device* b) const;
};
using DeviceSet = std::set<Device*, DeviceNameLess>;

class TestComponent : public Persistent {
public:
    TestComponent() = default;
    TestComponent(const TestComponent& other);
    TestComponent& operator=(const TestComponent&) = delete;
    ~TestComponent() override;

    int32_t GetStreamVersion() const override { return 0; }
    // The device set, then the name.
    void Serialize(ptstream& stream, bool storing, int32_t version) override;

    // The component loads its own message catalog here.
    virtual void Initialize() {}
    virtual void Uninitialize() {}
    virtual std::string ExecuteXMLCommand(const std::string& text);
    virtual std::string RunTest(XmlObject& command);
    virtual std::string CancelTest(XmlObject& command);
    virtual std::string RunDiagnosis(XmlObject& command);
    virtual void DeviceAction(XmlObject& command);
    virtual void DiagRunBegin(XmlObject& diagRun) { (void)diagRun; }
    virtual void DiagRunEnd(XmlObject& diagRun) { (void)diagRun; }
    // The keys of the units a change to the device reaches, which a run that changes it holds; by
    // default the device itself (NamedUnits). A component whose devices share hardware (a volume and
    // its member drives) names the units, so that changes through either exclude each other.
    virtual std::vector<std::string> DeviceUnits(Device* device) { return NamedUnits(device); }
    static std::vector<std::string> NamedUnits(Device* device);
    virtual std::string Catalog() = 0;
    virtual std::string ID() = 0;
    // Appends each device's discovery element (Device::Discover) to the element.
    virtual void AppendDeviceXml(XmlObject& element, const std::vector<Device*>& devices, bool catalogOnly = false);

    Device* FindDevice(const std::string& name) const;
    // Takes ownership; a device whose name is already in the set is deleted and false returned, one of
    // an unregistered class deleted and refused (ZunError).
    bool AddDevice(Device* device);
    void DeleteDevices();
    const DeviceSet& GetDevices() const { return devices; }
    std::vector<Device*> DeviceList() const { return std::vector<Device*>(devices.begin(), devices.end()); }
    bool IsBuildingCatalog() const { return catalogFlag; }

    void SetCallback(TestComponentCallback fn) { callback = fn; }
    std::string GetName() const { return name; }
    void SetName(const std::string& text) { name = text; }

    // The host's reply (empty for none); ZunError "Event callback not registered!" without a callback.
    std::string SendCallback(const std::string& text);
    void SendDiagEvent(const std::string& caption, const std::string& description);

protected:
    bool catalogFlag = false;
    DeviceSet devices;
    TestComponentCallback callback = nullptr;
    std::string name;

private:
    void ReadDevices(iptstream& in);
    void WriteDevices(optstream& out) const;
};

// A Device that only carries a name: the search key of the device set.
class SearchDevice : public Device {
public:
    SearchDevice() = default;
    explicit SearchDevice(const std::string& name) : Device(name, false) {}
    SearchDevice(const SearchDevice& other) = default;

    void Serialize(ptstream&, bool, int32_t) override {}
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "SearchDevice"; }
    Persistent* Clone() const override { return new SearchDevice(*this); }
    void DoID(XmlObject&, bool) override {}
};

// The library's component; null until Initialize and after Uninitialize.
extern TestComponent* currentTestComponent;

// Each text a machine description's loader noted, as a "Damaged machine description" error of an
// identification result: a device the description damaged is named, never just missing or failing.
void addDamagedDescriptionErrors(XmlObject& idResult, const std::vector<std::string>& texts);

// Defined by each component library (ZUN_DEFINE_TEST_COMPONENT): a new component for the
// initialisation XML text.
TestComponent* createTestComponent(const std::string& initXml);

#define ZUN_DEFINE_TEST_COMPONENT(ComponentClass)                                  \
    TestComponent* createTestComponent(const std::string& initXml) {               \
        (void)initXml;                                                             \
        return new ComponentClass();                                               \
    }

// The version every component answers to getDiagVersion.
inline constexpr const char* diagVersionElement = "<diagVersion>4.20.1001A (x86_64)</diagVersion>";
