// libFuzzer target for the component's SMBIOS split and structure factory: the input's first two bytes
// are the version, the rest the structure table, held in a vector of its exact size so any read past it
// is a finding. Damage must end as events: an exception out of the table's constructor aborts, and so
// does a structure whose properties cannot all be read back through their kind.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

#include "tc/thermal/smbios/smbiostable.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::vector<std::uint8_t> table(data + 2, data + size);
  try {
    const SMBIOS_Table parsed(table, data[0], data[1]);
    for (auto s = parsed.structuresBegin(); s != parsed.structuresEnd(); ++s) {
      for (auto p = (*s)->propertiesBegin(); p != (*s)->propertiesEnd(); ++p)
        if (p->getTypeName().empty()) std::abort();
    }
    // The queries' copies of each class.
    parsed.getStructures<SystemPowerSupplyAdditionalInformation>();
    parsed.getStructures<I2CDeviceAdditionalInfo>();
    static_cast<void>(parsed.getServerSystemId());
  } catch (...) {
    std::abort();
  }
  return 0;
}
