/*
 * Finds a waiting test's table entry by its enum value and prints the entry's line, throwing
 * logic_error if there is none.
 */
#include "tc/video/waitingtests.h"

#include <stdexcept>

#include "common/debugoutput.h"

const WaitingTestEntry& waitingTestEntry(WaitingTest test) {
  for (const WaitingTestEntry& entry : waitingTests)
    if (entry.test == test) return entry;
  throw std::logic_error("waiting test without an entry");
}

void reportWaitingTest(WaitingTest test) {
  const WaitingTestEntry& entry = waitingTestEntry(test);
  if (entry.line) debugPrint("%s", entry.line);
}
