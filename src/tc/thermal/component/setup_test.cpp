// The set-up in a process of its own, as a host that loads the component meets it first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/files/fs.h"
#include "platform/os/env.h"
#include "platform/firmware/smbios_firmware.h"
#include "platform/machine/device.h"
#include "tc/thermal/component/setup.h"
#include "tc/thermal/component/tcadapter.h"

namespace {

// The exit code tells which look failed.
[[noreturn]] void setUpInAFreshProcess() {
  std::vector<std::uint8_t> table;
  if (platform::smbiosFirmwareTable(table)) std::_Exit(1);
  if (!platform::changeDirectory(OSTREL_BIN_DIR)) std::_Exit(2);
  setupTC_Adapter();
  if (!tcAdapter()) std::_Exit(3);
  if (!platform::smbiosFirmwareTable(table) || table.size() <= 8) std::_Exit(4);
  if (!platform::openDevice("\\\\.\\KvnHlth")) std::_Exit(5);
  std::_Exit(0);
}

// The child is started anew and finds the default machine beside the programs, as a host does.
TEST(ThermalSetUpDeathTest, AFreshProcessFindsTheDefaultMachineInstalledByTheSetUp) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::optional<std::string> previous = platform::getEnvironmentVariable("OSTRELMACHINE");
  platform::setEnvironmentVariable("OSTRELMACHINE", std::string(OSTREL_BIN_DIR) + "/machine");
  EXPECT_EXIT(setUpInAFreshProcess(), ::testing::ExitedWithCode(0), "");
  if (previous) platform::setEnvironmentVariable("OSTRELMACHINE", *previous);
  else platform::unsetEnvironmentVariable("OSTRELMACHINE");
}

}  // namespace
