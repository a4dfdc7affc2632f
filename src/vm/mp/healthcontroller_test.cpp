#include "vm/mp/healthcontroller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>
#include <string>

#include "common/xml/xmlobject.h"
#include "platform/machine/device.h"
#include "platform/machine/machine.h"
#include "platform/machine/sim_devices.h"
#include "platform/sysman/health_driver_layout.h"
#include "vm/health/healthsimmachine.h"

namespace {

std::string domainErrorOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const std::domain_error& e) {
    return e.what();
  }
  return "no error";
}

// The I2C data-table packets that reach the driver: (address, offset) of each.
struct I2cRecorder {
  I2cRecorder() {
    auto seen = packets;
    platform::registerDevice(healthdriver::deviceName, [seen](int& error) -> std::unique_ptr<platform::Device> {
      auto inner = platform::sim::openHealthDriver(error);
      if (!inner) return nullptr;
      return std::make_unique<Wrapper>(std::move(inner), seen);
    });
  }
  ~I2cRecorder() { platform::registerDevice(healthdriver::deviceName, {}); }
  using Seen = std::shared_ptr<std::vector<std::pair<int, int>>>;
  struct Wrapper : platform::Device {
    Wrapper(std::unique_ptr<platform::Device> inner, Seen seen) : inner(std::move(inner)), seen(std::move(seen)) {}
    int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                std::uint32_t* returned) override {
      healthdriver::DtPacket packet{};
      if (code == healthdriver::ioctlDataTable && inSize >= sizeof packet) {
        std::memcpy(&packet, in, sizeof packet);
        if (packet.code == healthdriver::dtI2c) seen->emplace_back(packet.bytes[2], packet.bytes[3]);
      }
      return inner->control(code, in, inSize, out, outSize, returned);
    }
    std::unique_ptr<platform::Device> inner;
    Seen seen;
  };
  Seen packets = std::make_shared<std::vector<std::pair<int, int>>>();
};

TEST(HealthController, BytesTravelAsTheHealthDriversI2cRequestWithTheReadWriteBitSet) {
  healthtest::Machine machine{"<machine><healthDriver version='3.4.2'>"
                              "<i2c bus='1' address='0xA0' index='5' value='0x11'/></healthDriver></machine>"};
  I2cRecorder recorder;
  HealthController controller{XmlObject("<APPARATUS type='Health'/>")};
  EXPECT_EQ(controller.ReadByte(1, 0, 0xA0, 5, 0, 0, 0), 0x11);
  // The presence check reads offset 0 whatever it is given.
  EXPECT_TRUE(controller.IsDevicePresent(1, 0, 0xA0, 9, 0, 0, 0));
  controller.WriteByte(1, 0, 0xA1, 0x42, 7, 0, 0, 0);
  // A read sends A0h as A1h, a write A1h as A0h.
  const std::vector<std::pair<int, int>> expected = {{0xA1, 5}, {0xA1, 0}, {0xA0, 7}};
  EXPECT_EQ(*recorder.packets, expected);
}

TEST(HealthController, WithoutTheDriverReadsFailAndNothingIsPresent) {
  healthtest::Machine machine{"<machine><healthDriver present='no'/></machine>"};
  HealthController controller;
  EXPECT_FALSE(controller.IsDevicePresent(1, 0, 0xA0, 0, 0, 0, 0));
  EXPECT_EQ(domainErrorOf([&] { controller.ReadByte(1, 0, 0xA0, 0, 0, 0, 0); }),
            "PCI config space access via driver failed");
  EXPECT_EQ(domainErrorOf([&] { controller.WriteByte(1, 0, 0xA0, 1, 0, 0, 0, 0); }),
            "PCI config space access via driver failed");
}

TEST(UnimplementedControllers, EveryTransferFailsAndNothingIsPresent) {
  CSBController csb{XmlObject("<APPARATUS type='CSB'/>")};
  UlmaroController ulmaro;
  for (I2CController* controller : {static_cast<I2CController*>(&csb), static_cast<I2CController*>(&ulmaro)}) {
    SCOPED_TRACE(controller->GetClassName());
    EXPECT_FALSE(controller->IsDevicePresent(0, 0, 0xA0, 0, 0, 0, 0));
    try {
      controller->ReadByte(0, 0, 0xA0, 0, 0, 0, 0);
      ADD_FAILURE() << "read";
    } catch (const std::runtime_error& e) {
      EXPECT_STREQ(e.what(), "Not Implemented");
    }
    EXPECT_THROW(controller->WriteByte(0, 0, 0xA0, 0, 0, 0, 0, 0), std::runtime_error);
  }
}

}  // namespace
