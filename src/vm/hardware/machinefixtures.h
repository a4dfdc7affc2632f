// The factory fixtures of a machine description's `fixtures` section: the digital I/O board its
// vendor library answers for (format in machines/default/README.md).
#pragma once

#include <memory>

#include "platform/sysman/daq_layout.h"
#include "vm/hardware/machine.h"

namespace vm {

// Null when the machine has no fixtures section or its board's library is `absent`.
std::shared_ptr<const platform::DaqBoardDescription> loadMachineDaqBoard(const MachineDescription& description);
// The operator's reset of the bus bar's breakers that the overload tripped; false when it cannot be kept.
bool resetBusBarBreakers();

}  // namespace vm
