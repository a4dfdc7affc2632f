// The default machine as built (its storage blobs beside it), installed for one test in place of the
// process's own hardware, storage and firmware, which are put back afterwards.
#pragma once

#include <memory>

#include "platform/firmware/smbios_firmware.h"
#include "platform/machine/machine_hardware.h"
#include "platform/storage/machine_storage.h"
#include "platform/windows/setupapi.h"
#include "testsupport.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/machinestorage.h"
#include "vm/smbios/smbiosfirmware.h"
#include "vm/smbios/smbiosxml.h"

namespace storagetest {

struct BuiltDefaultMachine {
    testsupport::TempWriteDir write;
    bool installed = (vm::installMachineHardware(), true);
    std::shared_ptr<const platform::MachineHardware> previousHardware = platform::machineHardware();
    std::shared_ptr<const platform::MachineStorage> previousStorage = platform::machineStorage();
    std::shared_ptr<const platform::SmbiosFirmware> previousFirmware = platform::smbiosFirmware();
    static constexpr const char* directory = OSTREL_BIN_DIR "/machine";

    BuiltDefaultMachine() {
        vm::MachineDescription description(directory);
        platform::setMachineHardware(vm::loadMachineHardware(directory));
        platform::setMachineStorage(vm::loadMachineStorage(description));
        platform::setSmbiosFirmware(vm::loadSmbiosFirmware(directory));
        platform::setDeviceTree(nullptr);
    }
    ~BuiltDefaultMachine() {
        platform::setMachineHardware(previousHardware);
        platform::setMachineStorage(previousStorage);
        platform::setSmbiosFirmware(previousFirmware);
    }
    // The SMBIOS document of this firmware, read afresh (the process's own is kept once made).
    static XmlObject smbios() {
        SmbiosTypeSet types;
        types.set(9);
        return GetSmbiosXmlOfTypes(types);
    }
};

}  // namespace storagetest
