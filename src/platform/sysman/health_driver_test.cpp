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

// The stored log's own limits: one that no longer reads refuses an append, from the driver and from the
// management processor alike, but is cleared; one whose last entry holds the last event number takes no
// further entry, which would be numbered 0 below the entries before it.
TEST(HealthDriverDevice, ADamagedLogIsClearedAndALogAtTheLastNumberTakesNoEntry) {
  Installed installed(std::make_shared<SmallMachine>());
  const testsupport::TempDir temp("ostrel-health");
  testsupport::EnvVarGuard writeGuard("OSTRELWRITEDIR");
  platform::setEnvironmentVariable("OSTRELWRITEDIR", temp.path);
  platform::setHealthDriverDescription(std::make_shared<platform::HealthDriverDescription>());
  int error = 0;
  auto device = platform::openDevice(healthdriver::deviceName, &error);
  ASSERT_TRUE(device) << error;
  auto request = [&](std::uint32_t command) {
    healthdriver::EventLogInput in{};
    in.command = command;
    in.length = 30;
    std::uint8_t out[healthdriver::eventLogBufferSize];
    return device->control(healthdriver::ioctlEventLog, &in, sizeof in, out, sizeof out, nullptr);
  };
  auto stored = [&] {
    std::string content;
    EXPECT_TRUE(platform::readMachineState(temp.path, platform::healthImlItem, content));
    return content;
  };
  const std::string lastNumber = "1e00ffffffff000221000200000000000000000000000000010000000000\n";
  const struct {
    const char* name;
    std::string log;
  } logs[] = {{"damaged", "not an entry\n"}, {"at the last number", lastNumber}};
  for (const auto& l : logs) {
    SCOPED_TRACE(l.name);
    ASSERT_TRUE(platform::updateMachineState(temp.path, platform::healthImlItem, [&](std::string& content, bool) {
      content = l.log;
      return true;
    }));
    EXPECT_NE(request(healthdriver::imlAppend), 0);
    EXPECT_FALSE(platform::appendMaintenanceLogEntry(std::vector<std::uint8_t>(30, 0)));
    EXPECT_EQ(stored(), l.log);
    EXPECT_EQ(request(healthdriver::imlClear), 0);
    EXPECT_EQ(stored(), "");
    EXPECT_EQ(request(healthdriver::imlAppend), 0);
    EXPECT_EQ(stored().substr(4, 8), "01000000") << "the first entry after a clear is numbered 1";
  }
  platform::setHealthDriverDescription(nullptr);
}

}  // namespace
