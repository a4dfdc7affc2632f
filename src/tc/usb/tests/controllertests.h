// The controller tests: the root hub opens, an enhanced controller's register block answers, and a
// USB mouse is on the bus (with the operator's help on a second try).
#pragma once

#include <string>

#include "platform/windows/os_version.h"
#include "tc/framework/component/framework.h"

class USBHostController;

class RootHubTest : public Test {
public:
    RootHubTest() = default;
    explicit RootHubTest(Device* device);
    RootHubTest(const RootHubTest&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "RootHubTest"; }
    Persistent* Clone() const override { return new RootHubTest(*this); }
    bool DoRun(XmlObject& command) override;
};

class SpeedTest : public Test {
public:
    SpeedTest() = default;
    explicit SpeedTest(Device* device);
    SpeedTest(const SpeedTest&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "SpeedTest"; }
    Persistent* Clone() const override { return new SpeedTest(*this); }
    bool DoRun(XmlObject& command) override;
};

class DescTest : public Test {
public:
    DescTest() = default;
    explicit DescTest(Device* device);
    DescTest(const DescTest& other);

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "DescTest"; }
    Persistent* Clone() const override { return new DescTest(*this); }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;
    // One look for the mouse; true when the parameters' condition holds.
    bool RunMouseDescTest();

private:
    NumericParameter<int> numberOfMice, controllerNumber, portNumber;
    StringParameter customPrompt;
    BooleanParameter portCheck;
    USBHostController* controller = nullptr;
    platform::OsVersionInfo version;
};
