#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstring>
#include <filesystem>

#include "platform/machine/device.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "platform/os/env.h"
#include "platform/sysman/health_driver_layout.h"
#include "platform/sysman/machine_health.h"
#include "testsupport.h"

namespace {

// A machine with one port, one function in slot 4, and the slot request refused when asked.
class SmallMachine : public platform::MachineHardware {
 public:
  bool present = true;
  bool refuseSlots = false;
  bool readPort(std::uint32_t port, std::uint32_t, std::uint32_t& value) const override {
    if (port != 0x80) return false;
    value = 0x12345678;
    return true;
  }
  bool readPhysical(std::uint64_t, std::uint64_t, std::uint8_t*) const override { return false; }
  bool readPciConfig(std::uint8_t, std::uint8_t, std::uint8_t, std::uint8_t*) const override { return false; }
  std::vector<platform::PciFunctionInfo> pciFunctions() const override {
    platform::PciFunctionInfo f;
    f.bus = 3, f.device = 2, f.function = 1, f.slot = 4;
    return {f};
  }
  bool healthDriverPresent() const override { return present; }
  int refusedRequest(const std::string& device, std::uint32_t code) const override {
    return refuseSlots && device == "KvnHlth" && code == healthdriver::ioctlPciSlot ? 50 : 0;
  }
};

struct Installed {
  explicit Installed(std::shared_ptr<SmallMachine> m) { platform::setMachineHardware(std::move(m)); }
  ~Installed() { platform::setMachineHardware(nullptr); }
};

TEST(HealthDriverDevice, AnswersPortsAndSlotsFromTheMachine) {
  auto machine = std::make_shared<SmallMachine>();
  Installed installed(machine);
  int error = 0;
  auto device = platform::openDevice(healthdriver::deviceName, &error);
  ASSERT_TRUE(device) << error;

  struct Case {
    std::uint32_t port;
    std::uint8_t size;
    std::uint32_t value;
  } ports[] = {{0x80, 1, 0x78}, {0x80, 2, 0x5678}, {0x80, 4, 0x12345678}, {0x81, 2, 0xFFFF}};
  for (const Case& c : ports) {
    healthdriver::PortRequest r{};
    r.size = c.size;
    r.port = c.port;
    std::uint32_t returned = 0;
    EXPECT_EQ(device->control(healthdriver::ioctlPortRead, &r, sizeof r, &r, sizeof r, &returned), 0);
    std::uint32_t value = r.value;  // a member of a packed record
    EXPECT_EQ(value, c.value);
    EXPECT_EQ(returned, 17u);
  }
  healthdriver::PortRequest bad{};
  bad.size = 3;
  EXPECT_EQ(device->control(healthdriver::ioctlPortRead, &bad, sizeof bad, &bad, sizeof bad, nullptr),
            platform::deviceErrorInvalidParameter);
  EXPECT_EQ(device->control(healthdriver::ioctlPortRead, &bad, 16, &bad, 16, nullptr),
            platform::deviceErrorInvalidParameter);

  healthdriver::PciSlotRequest slot{3, 2 << 3 | 1, 0, 0};
  EXPECT_EQ(device->control(healthdriver::ioctlPciSlot, &slot, 4, &slot, 4, nullptr), 0);
  EXPECT_EQ(slot.slot, 4);
  healthdriver::PciSlotRequest none{3, 2 << 3, 0, 0};
  EXPECT_EQ(device->control(healthdriver::ioctlPciSlot, &none, 4, &none, 4, nullptr), 0);
  EXPECT_EQ(none.slot, healthdriver::noSlot);
  machine->refuseSlots = true;
  EXPECT_EQ(device->control(healthdriver::ioctlPciSlot, &slot, 4, &slot, 4, nullptr), 50);
  EXPECT_EQ(device->control(0x72300, &slot, 4, &slot, 4, nullptr), platform::deviceErrorNotSupported);

  machine->present = false;
  EXPECT_FALSE(platform::openDevice(healthdriver::deviceName, &error));
  EXPECT_EQ(error, platform::deviceErrorFileNotFound);
}

TEST(HealthDriverDevice, AnEmptyTableAnswersZerosAndALogChangeWithoutItsLockFails) {
  Installed installed(std::make_shared<SmallMachine>());
  const testsupport::TempDir temp("ostrel-health");
  testsupport::EnvVarGuard writeGuard("OSTRELWRITEDIR");
  platform::setEnvironmentVariable("OSTRELWRITEDIR", temp.path);
  auto description = std::make_shared<platform::HealthDriverDescription>();
  description->tables[{0x20, 0}] = {};
  platform::setHealthDriverDescription(description);
  int error = 0;
  auto device = platform::openDevice(healthdriver::deviceName, &error);
  ASSERT_TRUE(device) << error;

  healthdriver::DtPacket packet{};
  packet.code = 0x20;
  packet.size = 4;
  std::uint8_t reply[8];
  std::memset(reply, 0xAA, sizeof reply);
  std::uint32_t returned = 0;
  EXPECT_EQ(device->control(healthdriver::ioctlDataTable, &packet, sizeof packet, reply, sizeof reply, &returned), 0);
  EXPECT_EQ(returned, 6u);
  for (int i = 0; i < 6; ++i) EXPECT_EQ(reply[i], 0) << i;

  // An append that cannot take the machine-state lock is refused, and nothing is kept.
  std::filesystem::create_directories(std::filesystem::path(temp.path) / "locks");
  ASSERT_EQ(::mkfifo(temp.file("locks/machine-state").c_str(), 0600), 0);
  healthdriver::EventLogInput append{};
  append.command = healthdriver::imlAppend;
  append.length = 40;
  std::uint8_t out[healthdriver::eventLogBufferSize];
  EXPECT_NE(device->control(healthdriver::ioctlEventLog, &append, sizeof append, out, sizeof out, &returned), 0);
  std::string content;
  EXPECT_FALSE(platform::readMachineState(temp.path, platform::healthImlItem, content));
  platform::setHealthDriverDescription(nullptr);
}

}  // namespace
