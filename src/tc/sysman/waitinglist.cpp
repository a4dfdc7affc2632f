/*
 * Finds a waiting class's entry by linear search and prints its name; `none` or an unlisted id
 * throws std::logic_error before anything is printed.
 */
#include "tc/sysman/waitinglist.h"

#include <stdexcept>

#include "common/debugoutput.h"

const WaitingEntry& waitingEntry(WaitingFor id) {
  if (id != WaitingFor::none)
    for (const WaitingEntry& entry : waitingList)
      if (entry.id == id) return entry;
  throw std::logic_error("waiting class without an entry");
}

void reportWaiting(WaitingFor id, const char* operation) {
  debugPrint("SysManTestComponent::%s(): skipped %s\n", operation, waitingEntry(id).name);
}
