// For the keyboard component's tests: the component with keyboards of the test's own (the default
// machine's hardware otherwise), in a directory of its own with the diagconfig.xml given.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/input/keyboard_class.h"
#include "platform/machine/machine.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/library.h"
#include "platform/os/env.h"
#include "tc/keyboard/component/kbtestcomponent.h"
#include "tc/keyboard/keyboardtestsupport.h"
#include "testsupport.h"
#include "vm/hardware/dvm.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/machineinput.h"
#include "vm/mp/tamselinterface.h"

namespace keyboardtest {

// One PS/2 keyboard with these LEDs lit.
inline platform::InputDescription oneKeyboard(std::uint32_t leds) {
  platform::InputDescription input;
  platform::KeyboardDescription k;
  k.description = "Standard PS/2 Keyboard";
  k.leds = leds;
  input.keyboards.push_back(k);
  return input;
}

// Off-line: the rescue environment. The default machine's input comes back afterwards.
struct KeyboardMachine {
  explicit KeyboardMachine(platform::InputDescription input, const std::string& config = "<diagConfig/>",
                           bool offline = false)
      : previous(std::filesystem::current_path()) {
    vm::installMachineHardware();
    platform::setMachineInput(std::make_shared<platform::InputDescription>(std::move(input)));
    testsupport::writeTextFile(dir.file("diagconfig.xml"), config);
    std::filesystem::current_path(dir.path);
    vm::detail::resetDiagConfigForTests();
    if (offline) platform::setEnvironmentVariable("EMBERLIN", "1");
    useChannelLibrary(true);
    component.SetCallback([](const char*) -> char* { return nullptr; });
    currentTestComponent = &component;
  }
  // The management processor's channel library, wherever the current directory is, or none.
  static void useChannelLibrary(bool present) {
    platform::registerStandInModule(dwek::channelLibraryName, platform::sim::channelLibrarySymbols());
    platform::setModuleAbsent(dwek::channelLibraryName, !present);
    vm::detail::resetChannelLibraryForTests();
  }
  ~KeyboardMachine() {
    currentTestComponent = nullptr;
    platform::unsetEnvironmentVariable("EMBERLIN");
    std::filesystem::current_path(previous);
    vm::detail::resetDiagConfigForTests();
    platform::setMachineInput(vm::loadMachineInput(vm::MachineDescription(platform::machineDirectory())));
  }
  testsupport::TempWriteDir write{"kbmachine"};
  testsupport::TempDir dir{"kbmachine"};
  std::filesystem::path previous;
  kbTestComponent component;
};

}  // namespace keyboardtest
