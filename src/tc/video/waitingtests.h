// The tests of a video device whose classes have not landed in this build, in the order the device
// creates them. Each call site names its entry and reports it where the test would be created: the
// entry's line goes to the debug output, so a missing test never reads as one switched off; its catalog
// entry is left out. When a test's class lands, its call site creates it and the entry leaves this list.
#pragma once

enum class WaitingTest {
  DModeTest,
  DBltTest,
  DLineTest,
  DPalTest,
};

struct WaitingTestEntry {
  WaitingTest test;
  const char* call;      // the class the call site will create
  const char* waitsFor;  // the code it waits for
  const char* line;      // written where it would be created; null for none
};

inline constexpr WaitingTestEntry waitingTests[] = {
    {WaitingTest::DModeTest, "DModeTest", "the DirectDraw mode test", "AddDirectXTests(): waiting for DModeTest\n"},
    {WaitingTest::DBltTest, "DBltTest", "the DirectDraw blit test", "AddDirectXTests(): waiting for DBltTest\n"},
    {WaitingTest::DLineTest, "DLineTest", "the DirectDraw line test", "AddDirectXTests(): waiting for DLineTest\n"},
    {WaitingTest::DPalTest, "DPalTest", "the DirectDraw palette test", "AddDirectXTests(): waiting for DPalTest\n"},
};

// The entry of a test (each waiting test has exactly one).
const WaitingTestEntry& waitingTestEntry(WaitingTest test);
// Writes the entry's line, if it has one.
void reportWaitingTest(WaitingTest test);
