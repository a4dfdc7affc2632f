// The production line's USB 2.0 equipment: the count of test boards and keys behind an enhanced root
// hub, and the tester list's devices switched off and on again through the device console.
#pragma once

#include <string>
#include <vector>

#include "tc/framework/component/framework.h"

class usbLoopbackTest : public Test {
public:
    usbLoopbackTest() = default;
    explicit usbLoopbackTest(Device* device);
    usbLoopbackTest(const usbLoopbackTest&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "usbLoopbackTest"; }
    Persistent* Clone() const override { return new usbLoopbackTest(*this); }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;
    virtual int CountDevices();
    virtual void VerifyCount(int expected, int found);

private:
    NumericParameter<int> numberdevices;
};

class usbTesterEnableTest : public Test {
public:
    usbTesterEnableTest() = default;
    explicit usbTesterEnableTest(Device* device);
    usbTesterEnableTest(const usbTesterEnableTest&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "usbTesterEnableTest"; }
    Persistent* Clone() const override { return new usbTesterEnableTest(*this); }
    // Switches the USB devices on through the device console: held across processes with the drive
    // keys, so another job's run on a key does not find it switched under it.
    bool ChangesDevice(const XmlObject&) const override { return true; }
    bool DoRun(XmlObject& command) override;
};

class usbTesterDisableTest : public Test {
public:
    usbTesterDisableTest() = default;
    explicit usbTesterDisableTest(Device* device);
    usbTesterDisableTest(const usbTesterDisableTest&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "usbTesterDisableTest"; }
    Persistent* Clone() const override { return new usbTesterDisableTest(*this); }
    // Switches the listed devices off, a drive key among them when the list names its vendor: held
    // like the enable test, so another job's run on a key does not lose it from its port mid-run.
    bool ChangesDevice(const XmlObject&) const override { return true; }
    bool DoRun(XmlObject& command) override;
    int CountDevices();
    // Switches off every device of the query whose vendor part is `vid`.
    void DisableMatchingDevices(const std::string& query, const std::string& directory, const std::string& vid);
};

namespace usbtester {
// The device console's argument list, its program "\<directory>\devcon.exe"; empty (nothing to run)
// when the directory is empty, names another drive or steps out of its place by "..".
std::vector<std::string> devconCommand(const std::string& directory, const std::vector<std::string>& arguments);
// A text inside a double-quoted WQL literal: backslashes and double quotes escaped.
std::string wqlLiteral(const std::string& text);
}  // namespace usbtester
