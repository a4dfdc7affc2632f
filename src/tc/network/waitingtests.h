// The network tests and steps whose code has not landed in this build: the vendors' diagnostics and
// the random LED test. Each call site names its entry and
// reports it where the test would be created (its line goes to the debug output). When a test's code
// lands, its call site creates it and the entry leaves this list.
#pragma once

enum class WaitingTest {
    VendorInterface,
    CatalogVendorTests,
    RandomLedTest,
    BroadcomVendorTests,
    NetXenVendorTests,
};

struct WaitingTestEntry {
    WaitingTest test;
    const char* creates;   // what the call site will create or call
    const char* waitsFor;  // the code it waits for
    const char* line;      // written where it would run
};

inline constexpr WaitingTestEntry waitingTests[] = {
    {WaitingTest::VendorInterface, "VendorInterface::UpdateVendorSpecificInformation", "vendor diagnostics",
     "NetworkDevice::DoID(): skipped the vendor information\n"},
    {WaitingTest::CatalogVendorTests,
     "MAPIBaseTest, MAPIExtLoopbackTest, MAPILedTest: MACRegTest to LEDTest (ids 0-7, 9)", "vendor diagnostics",
     "NetworkDevice::DoID(): skipped the vendor tests\n"},
    {WaitingTest::RandomLedTest, "RandomLedTest", "random LED test", "NetworkDevice::DoID(): skipped RandomLedTest\n"},
    {WaitingTest::BroadcomVendorTests, "the Broadcom adapter's vendor tests and its nicInfo.txt line",
     "vendor diagnostics", "NetworkDevice::DoID(): skipped the Broadcom vendor tests\n"},
    {WaitingTest::NetXenVendorTests, "the NetXen adapter's vendor tests and its nicInfo.txt line",
     "vendor diagnostics", "NetworkDevice::DoID(): skipped the NetXen vendor tests\n"},
};

const WaitingTestEntry& waitingTestEntry(WaitingTest test);
// Writes the entry's line.
void reportWaitingTest(WaitingTest test);
