// The machine description's management processor, handed to the simulated processor of the platform
// layer (platform/mp/management_processor.h). machines/default/README.md describes the section:
//   <managementProcessor hardware="4" application="4" firmware="2.10" eepromFile="mp-eeprom.bin"
//                        apmlFile="mp-apml.bin" assetTag="...">
//     <account .../> <ioBits .../> <i2cDevice .../> <error command="0x77" code="2"/> <fault .../>
//   </managementProcessor>
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/mp/management_processor.h"
#include "vm/hardware/machine.h"

namespace vm {

// The processor of a description; a machine without the section has no channel library.
std::shared_ptr<const platform::ManagementProcessorDescription> loadManagementProcessor(
    const MachineDescription& description);
// The information pages' children of a section (status, event, network, security, remoteManagement, fmp)
// into `information`; packed dates count their years from `yearBase`. A value that does not read is named
// in `errors` (none given: only in the debug output).
void readManagementProcessorInformation(const xml::XmlElement& section,
                                        platform::ManagementProcessorDescription::Information& information,
                                        unsigned yearBase = 1990, std::vector<std::string>* errors = nullptr);
// Installs the processor of this process's machine description (and, when the machine has no channel
// library, makes its name unknown to the loader), once per process and only when none is installed yet.
void installManagementProcessor();

}  // namespace vm
