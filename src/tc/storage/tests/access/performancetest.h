// The average time of one random single-sector read of a disk against the operator's limit: as many
// reads as a percentage of a block range, at pseudo-random blocks inside it. Each test object keeps one
// generator, so its runs continue one sequence and two new objects read the same blocks.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/run/test.h"
#include "tc/framework/utilities/randomnumber.h"

class PerformanceTest : public Test {
public:
    PerformanceTest() : PerformanceTest("", nullptr, "", "") {}
    PerformanceTest(const std::string& name, Device* device, const std::string& caption, const std::string& description);
    // A copy starts its own sequence from the seed.
    PerformanceTest(const PerformanceTest& other) : Test(other) {}
    PerformanceTest& operator=(const PerformanceTest&) = delete;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "PerformanceTest"; }
    Persistent* Clone() const override { return new PerformanceTest(*this); }
    bool LocksDevice() const override { return true; }
    std::string ToXml() override;
    bool DoRun(XmlObject& command) override;
    // The block numbers are read in 64 bits: a large disk's blocks past 2^31 are in range.
    bool ReadsSixtyFourBits(const std::string& parameter) const override;

protected:
    // Milliseconds of the platform's 64-bit clock.
    virtual std::uint64_t TickCount();

private:
    cRandomNumber random{0};
};
