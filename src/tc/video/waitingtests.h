// The tests of a video device whose classes have not landed in this build, in the order the device
// creates them. Each call site names its entry and reports it where the test would be created: the
// entry's line goes to the debug output, so a missing test never reads as one switched off; its catalog
// entry is left out. When a test's class lands, its call site creates it and the entry leaves this list.
#pragma once

enum class WaitingTest {
  MonSNTest,
  PwrMTest,
  DBltTest,
  ATITest,
};

struct WaitingTestEntry {
  WaitingTest test;
  const char* call;      // the class the call site will create
  const char* waitsFor;  // the code it waits for
  const char* line;      // written where it would be created; null for none
};

inline constexpr WaitingTestEntry waitingTests[] = {
    {WaitingTest::MonSNTest, "MonSNTest", "the monitor identification test",
     "AddDirectXTests(): waiting for MonSNTest\n"},
    {WaitingTest::PwrMTest, "PwrMTest", "the display power-management test", "AddDirectXTests(): waiting for PwrMTest\n"},
    {WaitingTest::DBltTest, "DBltTest", "the DirectDraw blit test", "AddDirectXTests(): waiting for DBltTest\n"},
    {WaitingTest::ATITest, "ATITest", "the display on/off test", "AddDirectXTests(): waiting for ATITest\n"},
};

// The entry of a test (each waiting test has exactly one).
const WaitingTestEntry& waitingTestEntry(WaitingTest test);
// Writes the entry's line, if it has one.
void reportWaitingTest(WaitingTest test);
