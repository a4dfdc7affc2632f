// The random LED test: for every on-board port, in a random order, external loopback traffic blinks
// that port's activity LED while the operator picks the port whose LED blinks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/component/framework.h"
#include "tc/network/vendor/intelmapi.h"

class NetworkDevice;

class RandomLedTest : public Test {
public:
    RandomLedTest() = default;
    explicit RandomLedTest(NetworkDevice* device);
    // The parameters start empty; SetParameters fills them.
    RandomLedTest(const RandomLedTest& other) : Test(other) {}
    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "RandomLedTest"; }
    Persistent* Clone() const override { return new RandomLedTest(*this); }
    bool LocksDevice() const override { return true; }
    void SetParameters() override;
    bool DoRun(XmlObject& command) override;

    NumericParameter<int> packets10, packets100, packets1000, packets10000;
    std::string manufacturer;
};

// The on-board ports the vendor layer also reports, in the PCI summary's order.
void FindLoopbackNics(RandomLedTest& test, std::vector<NicLocation>& list);
// Ethernet controllers in slot 0 of the PCI summary.
void ListOnboardNics(std::vector<NicLocation>& list);
void ListVendorNics(RandomLedTest& test, std::vector<NicLocation>& list);
void RunLoopbackBurst(RandomLedTest& test, std::size_t index, std::vector<NicLocation> list);
// The order's draws come from one generator; tests seed it (-1: the time).
void SetRandomLedSeed(int32_t seed);
// The PCI summary the test reads (null: the machine's); for tests.
void SetOnboardSummarySource(std::string (*source)());
