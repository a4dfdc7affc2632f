#include "vm/iml/imlmemoryerror.h"

#include "vm/health/healthhelpers.h"

bool FindImlMemoryErrorLocation(std::int32_t& slot, std::int32_t& module, bool& healthAvailable) {
  ImlMemoryErrorLocation location;
  location.slot = slot;
  location.module = module;
  const bool found = dvmFindMemoryErrorInIml(location);
  healthAvailable = location.healthAvailable != 0;
  slot = location.slot;
  module = location.module;
  return found;
}
