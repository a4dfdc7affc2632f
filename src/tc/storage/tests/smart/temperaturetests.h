// A hard disk's temperature against the operator's range: IDETemperatureTest for ATA disks (SMART
// attribute C2h), SCSITemperatureTest for disks behind SCSI adapters (the SATA temperature, else the
// temperature log page). One run and one set of messages; only the disk class and its reading differ.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/parameters/numericparameter.h"
#include "tc/framework/run/test.h"

class IdeDisk;
class ScsiDisk;

template <class Disk>
class DriveTemperatureTest : public Test {
public:
    DriveTemperatureTest() : DriveTemperatureTest("", nullptr) {}
    DriveTemperatureTest(const std::string& name, Disk* disk);
    DriveTemperatureTest(const DriveTemperatureTest& other);
    DriveTemperatureTest& operator=(const DriveTemperatureTest&) = delete;

    void Serialize(ptstream& stream, bool storing, int32_t version) override;
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;

protected:
    // Whole degrees Celsius as the disk reports them; -1 for none.
    static std::int32_t TemperatureOf(Disk& disk);
    virtual const char* DebugFormat() const = 0;

    NumericParameter<int> minTemperature;
    NumericParameter<int> maxTemperature;
    Disk* disk = nullptr;  // not owned
};

class IDETemperatureTest : public DriveTemperatureTest<IdeDisk> {
public:
    using DriveTemperatureTest::DriveTemperatureTest;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "IDETemperatureTest"; }
    Persistent* Clone() const override { return new IDETemperatureTest(*this); }

protected:
    const char* DebugFormat() const override { return "running IDETemperatureTest() - Act: %d - %d < Exp < %d\n"; }
};

class SCSITemperatureTest : public DriveTemperatureTest<ScsiDisk> {
public:
    using DriveTemperatureTest::DriveTemperatureTest;
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "SCSITemperatureTest"; }
    Persistent* Clone() const override { return new SCSITemperatureTest(*this); }

protected:
    const char* DebugFormat() const override { return "running SCSITemperatureTest() - Act: %d - %d < Exp < %d\n"; }
};
