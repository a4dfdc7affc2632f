// The machine description's `serial` section, handed to the platform's UARTs
// (platform/serial/machine_serial.h). machines/default/README.md describes it:
//   <serial>
//     <uart device="ACPI\PNP0501\1" com="1" plug="type2" faults="deadTx neverReady stuckRegister dropByte"
//           pty="1"/>
//   </serial>
// Each `uart` is a legacy device of `legacyDevices` (by instance id), decoding eight ports from the start
// of its allocated I/O range; `com` defaults to the number in the device's "(COMn)". `plug` is none (the
// default), type1 or type2. Or <serial source="host" sysfs="/sys" proc="/proc"/>: this host's ports,
// read only, each a legacy device "Communications Port (COMn)" of the resource summary.
#pragma once

#include <memory>
#include <vector>

#include "platform/machine/machine_hardware.h"
#include "platform/serial/machine_serial.h"
#include "vm/hardware/machine.h"

namespace vm {

// The UARTs of the description's first `serial` section; null when it has none. A uart whose device,
// range, number or plug does not read is left out with a debug line.
std::shared_ptr<const platform::MachineSerial> loadMachineSerial(const MachineDescription& description);

// The legacy devices a host's ports stand for (ACPI\PNP0501\<line + 1>, eight ports, the interrupt).
std::vector<platform::LegacyDeviceInfo> hostSerialDevices(const platform::MachineSerial& serial);

}  // namespace vm
