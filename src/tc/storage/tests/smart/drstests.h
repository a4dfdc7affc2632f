// The drive-protection (DRS) tests of ATA disks: DRSTest runs one SMART self-test routine (short,
// extended, extended stopped at a percentage or after some minutes, or selective), polls it once a
// minute, stops it when asked or when it runs past a time-out from the drive's own polling time, and
// records its outcome in the drive's DRS logging sector (host log 80h); one option clears that sector
// for an operator who holds its access code. CheckDRSLogTest only reads the sector.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "tc/framework/parameters/numericparameter.h"
#include "tc/framework/run/test.h"

// The access code of the DRS log clear: the percent and minutes values that unlock it. It is a setting
// of the component in diagconfig.xml (tc entry of the storage component, element drsLogClear with the
// attributes percent and minutes); without it nothing is ever cleared.
struct DrsClearCode {
    int percent = 0;
    int minutes = 0;
};
// A file there but unusable throws ZunError naming it (see loadNamedList).
std::optional<DrsClearCode> drsClearCode(const std::string& configFile = "diagconfig.xml");

class DRSTest : public Test {
public:
    DRSTest() : DRSTest("", nullptr, "", "") {}
    DRSTest(const std::string& name, Device* device, const std::string& caption, const std::string& description);
    // The copy's parameters start empty; its SetParameters fills them.
    DRSTest(const DRSTest& other) : Test(other) {}
    DRSTest& operator=(const DRSTest&) = delete;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "DRSTest"; }
    Persistent* Clone() const override { return new DRSTest(*this); }
    bool LocksDevice() const override { return true; }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;

private:
    EnumerationParameter testType;
    NumericParameter<int> percentParm;
    NumericParameter<int> minutesParm;
    NumericParameter<int> spanParm;
};

class CheckDRSLogTest : public Test {
public:
    CheckDRSLogTest() : CheckDRSLogTest("", nullptr, "", "") {}
    CheckDRSLogTest(const std::string& name, Device* device, const std::string& caption, const std::string& description);
    CheckDRSLogTest(const CheckDRSLogTest& other) = default;
    CheckDRSLogTest& operator=(const CheckDRSLogTest&) = delete;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "CheckDRSLogTest"; }
    Persistent* Clone() const override { return new CheckDRSLogTest(*this); }
    bool LocksDevice() const override { return true; }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;
};
