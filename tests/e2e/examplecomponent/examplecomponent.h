// The example component: the disks of the example disk controller (read through the simulated device
// "\\.\ExampleDisk" from the machine description's exampleDisks section), each with a quick test, a
// failing test, a flaky test, a prompting test and a cancellable long test, a LED with a concurrent
// LED-selection prompt, and a health diagnosis. It shows component authors every piece of the framework
// in use (src/tc/framework/README.md walks through it).
#pragma once

#include <cstdint>
#include <string>

#include "platform/storage/exampledisk_layout.h"
#include "tc/framework/component/framework.h"

class ExampleComponent : public TestComponent {
public:
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "ExampleComponent"; }
    Persistent* Clone() const override { return new ExampleComponent(*this); }
    void Initialize() override;
    std::string Catalog() override;
    std::string ID() override;

private:
    // The devices of this machine, one per disk the controller reports: made by ID and by the catalog.
    void CreateDevices();
};

class ExampleDisk : public Device {
public:
    ExampleDisk() = default;
    // The disk at `index` of the example disk controller.
    ExampleDisk(const std::string& name, const std::string& caption, uint32_t index, uint64_t blocks);
    ExampleDisk(const ExampleDisk& other) = default;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "ExampleDisk"; }
    Persistent* Clone() const override { return new ExampleDisk(*this); }
    std::string GetDeviceClass() const override { return "exampleDisk"; }
    void DoID(XmlObject& element, bool catalogOnly) override;
    void DeviceAction(XmlObject& command) override;

    uint64_t GetBlockCount() const { return blocks; }
    int32_t GetLedState() const { return ledState; }
    // The controller's record of this disk now (its health changes, its index does not).
    exampledisk::DiskInfo ReadInfo() const;

private:
    uint32_t index = 0;
    uint64_t blocks = 0;
    int32_t ledState = 0;
};

// Passes and reports every parameter it was given.
class QuickTest : public Test {
public:
    QuickTest() = default;
    explicit QuickTest(Device* device);
    QuickTest(const QuickTest& other) = default;
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "QuickTest"; }
    Persistent* Clone() const override { return new QuickTest(*this); }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;

private:
    BooleanParameter verbose;
    EnumerationParameter mode;
    StringParameter label;
    NumericParameter<int> timeout;
    NumericParameter<uint64_t> startBlock;
};

// Fails every try with a ZunError.
class FailingTest : public Test {
public:
    FailingTest() = default;
    explicit FailingTest(Device* device);
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "FailingTest"; }
    Persistent* Clone() const override { return new FailingTest(*this); }
    bool DoRun(XmlObject& command) override;
};

// Fails its first try and passes the next: what retries are for.
class FlakyTest : public Test {
public:
    FlakyTest() = default;
    explicit FlakyTest(Device* device);
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "FlakyTest"; }
    Persistent* Clone() const override { return new FlakyTest(*this); }
    bool DoRun(XmlObject& command) override;
};

// Asks the operator whether the disk's LED is lit.
class PromptTest : public Test {
public:
    PromptTest() = default;
    explicit PromptTest(Device* device);
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "PromptTest"; }
    Persistent* Clone() const override { return new PromptTest(*this); }
    bool DoRun(XmlObject& command) override;
};

// Works through its steps with progress reports until done or canceled; holds the device busy.
class LongTest : public Test {
public:
    LongTest() = default;
    explicit LongTest(Device* device);
    LongTest(const LongTest& other) = default;
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "LongTest"; }
    Persistent* Clone() const override { return new LongTest(*this); }
    bool LocksDevice() const override { return true; }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;

private:
    NumericParameter<int> steps;
    NumericParameter<int> stepMilliseconds;
};

// Asks, on a thread of its own, which device's LED blinks while it keeps blinking it.
class LedSelectTest : public Test {
public:
    LedSelectTest() = default;
    explicit LedSelectTest(Device* device);
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "LedSelectTest"; }
    Persistent* Clone() const override { return new LedSelectTest(*this); }
    bool DoRun(XmlObject& command) override;
};

// Reads the disk's health from the controller: a warning for a large disk, an error for a failing one
// (or one the command names as bad).
class HealthDiagnosis : public Diagnosis {
public:
    HealthDiagnosis() = default;
    explicit HealthDiagnosis(Device* device);
    void Assign(const Persistent& other) override { assignSameClass(this, other); }
    const char* GetClassName() const override { return "HealthDiagnosis"; }
    Persistent* Clone() const override { return new HealthDiagnosis(*this); }
    bool DoRun(XmlObject& command, XmlObject& result) override;
};
