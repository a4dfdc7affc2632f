// What the loopback tests' tests share: a machine of the test's own from its `sound` and `fixtures`
// sections (the kernel driver logging its port writes), the write directory as the current one, the
// tone files in it, and the default machine back afterwards.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/audio/audio_fixture.h"
#include "platform/audio/sound_card.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/multimedia/sound_mixer.h"
#include "tc/audio/audiotestsupport.h"
#include "testsupport.h"
#include "vm/hardware/drivertestsupport.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/osi/oswmi.h"

namespace loopbacktest {

struct Machine {
    explicit Machine(const std::string& sections) {
        testsupport::writeTextFile(dir.file("machine.xml"),
                                   "<machine><kernelDriver recordWrites='1'/>" + sections + "</machine>");
        vm::installMachineHardware();
        drivertest::runKernelDriver();
        install(dir.path);
    }
    ~Machine() { install(platform::machineDirectory()); }
    Machine(const Machine&) = delete;
    Machine& operator=(const Machine&) = delete;

    // The port writes the kernel driver did since the machine was made.
    static std::vector<std::string> portWrites() { return platform::recordedDriverWrites(); }

    testsupport::TempWriteDir write{"loopback"};
    testsupport::TempDir dir{"loopbackmachine"};

private:
    static void install(const std::string& path) {
        platform::setMachineHardware(vm::loadMachineHardware(path));
        const vm::MachineDescription description(path);
        platform::setMixerDevices(vm::describedMixers(description));
        platform::setSoundCards(vm::describedSoundCards(description));
    }
};

}  // namespace loopbacktest
