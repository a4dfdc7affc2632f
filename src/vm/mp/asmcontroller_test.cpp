#include "vm/mp/asmcontroller.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "common/streams/persistent.h"
#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/machine/machine_hardware.h"
#include "platform/machine/sim_devices.h"
#include "vm/hardware/drivermachine.h"
#include "vm/hardware/portio.h"
#include "vm/health/healthsimmachine.h"
#include "vm/mp/i2cerrors.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.001", 0), true);

constexpr std::uint32_t base = 0x3000;

// The management processor's function with the engine at I/O 3000h and the multiplexer at 3030h (its
// low two bits choose a bus): an EEPROM on the bus that 02h selects and a sensor on 01h's.
std::string engineMachine(const std::string& faults = "") {
  return "<machine><kernelDriver service='running' recordWrites='1'/><pci>"
         "<function bus='0' device='4' function='0' config='10 0E 03 B2 00 00 00 00 00 00 00 00 00 00 00 00 01 30 00 00' "
         "asmEngine='1' asmMux='0x30' asmMuxMask='0x03' " + faults + ">"
         "<i2cDevice select='0x02' address='0xA0' bytes='10 11 12 13 14 15'/>"
         "<i2cDevice select='0x01' address='0x90' bytes='55 66'/>"
         "</function></pci></machine>";
}

std::string managementEntry(const char* bar0 = "00003001") {
  return std::string("<structure name='pciDevice'><property name='bus' value='0'/><property name='device' value='4'/>"
                     "<property name='function' value='0'/><property name='vendorID' value='0E10'/>"
                     "<property name='deviceID' value='B203'/><property name='BAR0' value='") + bar0 +
         "'/></structure>";
}

const char* const chipEntry =
    "<APPARATUS name='chip' type='ASM' pciid='0E10B203' bus='1' register='30' bus0='01' bus1='02' bus3='n/a' "
    "method='scan chain' slave='NO' isolate='no'/>";

struct EngineMachine : drivertest::DriverMachine {
  explicit EngineMachine(const std::string& faults = "", const std::string& summary = managementEntry())
      : drivertest::DriverMachine(engineMachine(faults), summary) {}
  // The port writes the kernel driver made, as (offset from the engine, value).
  static std::vector<std::pair<std::uint32_t, std::uint32_t>> portWrites() {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> writes;
    for (const std::string& line : platform::recordedDriverWrites()) {
      unsigned port = 0, value = 0;
      if (std::sscanf(line.c_str(), "port %x %x", &port, &value) == 2) writes.emplace_back(port - base, value);
    }
    return writes;
  }
};

std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ZunError& e) {
    return e.caption;
  }
  return "no error";
}

TEST(AsmController, TheEntrysAttributesReadAsFixedWidthUpperCaseHexadecimal) {
  EngineMachine machine;
  struct Case {
    const char* entry;
    std::uint8_t mux;
    std::uint8_t keep;
    std::uint8_t method;
  };
  const Case cases[] = {
      {chipEntry, 0x30, 0xFC, 1},
      // Only upper-case letters are digits: "1f" reads 10h.
      {"<APPARATUS register='1f' bus0='0a' bus5='40' method='GPIO'/>", 0x10, 0xBF, 2},
      {"<APPARATUS register='1F' bus2='n/a'/>", 0x1F, 0xFF, 2},
      {"<APPARATUS/>", 0x00, 0xFF, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.entry);
    ASMController controller{XmlObject(c.entry)};
    EXPECT_EQ(controller.getMuxRegister(), c.mux);
    EXPECT_EQ(controller.getKeepMask(), c.keep);
    EXPECT_EQ(controller.getMethod(), c.method);
    EXPECT_EQ(controller.getIoBase(), 0x3000);
  }
  EXPECT_EQ(ASMController(XmlObject(chipEntry)).getPciId(), "0E10B203");
}

TEST(AsmController, RegistersAreReadAndWrittenOnTheSelectedBus) {
  EngineMachine machine;
  ASMController controller{XmlObject(chipEntry)};
  // Bits the configuration does not use stay as they were in the multiplexer.
  IoportOutByte(base + 0x30, 0xF1);
  EXPECT_EQ(controller.ReadByte(0, 1, 0xA0, 3, 0, 0, 0), 0x13);
  EXPECT_EQ(IoportInByte(base + 0x30), 0xF2);
  EXPECT_EQ(controller.ReadByte(0, 0, 0x90, 1, 0, 0, 0), 0x66);
  EXPECT_EQ(IoportInByte(base + 0x30), 0xF1);
  controller.WriteByte(0, 1, 0xA0, 0x77, 4, 0, 0, 0);
  EXPECT_EQ(controller.ReadRegister(1, 0xA0, 4), 0x77);
  EXPECT_EQ(controller.ReadRegister(1, 0xA0, 5), 0x15);
  // A bus that is not configured keeps only the kept bits: nothing answers there.
  EXPECT_EQ(failureOf([&] { controller.ReadRegister(3, 0xA0, 0); }), i2cerrors::noAck);
  EXPECT_EQ(IoportInByte(base + 0x30), 0xF0);
  EXPECT_FALSE(controller.IsDevicePresent(0, 1, 0xA0, 0, 0, 0, 0));
}

TEST(AsmController, AnAbsentSlaveIsNotAcknowledgedAfterAStopWhileItIsPending) {
  EngineMachine machine;
  ASMController controller{XmlObject(chipEntry)};
  EXPECT_EQ(failureOf([&] { controller.ReadRegister(1, 0xA6, 0); }), i2cerrors::noAck);
  const auto writes = EngineMachine::portWrites();
  ASSERT_GE(writes.size(), 2u);
  // START with the address, then 43h: the transfer ends there.
  EXPECT_EQ(writes.back(), std::make_pair(std::uint32_t{0x51}, std::uint32_t{0x43}));
  const std::vector<std::pair<std::uint32_t, std::uint32_t>> data = {{0x50, 0xA6}, {0x51, 0xC5}};
  EXPECT_NE(std::search(writes.begin(), writes.end(), data.begin(), data.end()), writes.end());
  // The next transfer finds the bus free.
  EXPECT_EQ(controller.ReadRegister(1, 0xA0, 0), 0x10);
}

TEST(AsmController, AWriteSendsTheAddressAsGiven) {
  EngineMachine machine;
  ASMController controller{XmlObject(chipEntry)};
  controller.WriteRegister(1, 0xA1, 2, 0x99);
  const auto writes = EngineMachine::portWrites();
  EXPECT_NE(std::find(writes.begin(), writes.end(), std::make_pair(std::uint32_t{0x50}, std::uint32_t{0xA1})),
            writes.end());
  // Addressed for reading, the slave took no byte.
  EXPECT_EQ(controller.ReadRegister(1, 0xA0, 2), 0x12);
}

TEST(AsmController, FaultsOfTheBusAndTheSlaveAreTheirErrors) {
  {
    EngineMachine machine("stuckBusy='1'");
    ASMController controller{XmlObject(chipEntry)};
    EXPECT_EQ(failureOf([&] { controller.ReadRegister(1, 0xA0, 0); }), i2cerrors::stuckBusy);
    // The recovery's STOPs failed, so the controller was reset.
    const auto writes = EngineMachine::portWrites();
    const std::vector<std::pair<std::uint32_t, std::uint32_t>> reset = {{0xE6, 1}, {0xE6, 0}};
    EXPECT_NE(std::search(writes.begin(), writes.end(), reset.begin(), reset.end()), writes.end());
    EXPECT_EQ(std::count(writes.begin(), writes.end(), std::make_pair(std::uint32_t{0x51}, std::uint32_t{0xC3})), 1000);
  }
  {
    EngineMachine machine("slow='1'");
    ASMController controller{XmlObject(chipEntry)};
    EXPECT_EQ(failureOf([&] { controller.ReadRegister(1, 0xA0, 0); }), i2cerrors::slowResponse);
    // Writes need no answer from the slave.
    controller.WriteRegister(1, 0xA0, 0, 1);
  }
}

TEST(AsmController, WithoutItsPciFunctionNoPortIsTouched) {
  EngineMachine machine("", "");
  ASMController controller{XmlObject(chipEntry)};
  EXPECT_EQ(controller.getIoBase(), 0);
  EXPECT_EQ(failureOf([&] { controller.ReadRegister(1, 0xA0, 0); }), i2cerrors::controllerNotFound);
  EXPECT_EQ(failureOf([&] { controller.WriteRegister(1, 0xA0, 0, 0); }), i2cerrors::controllerNotFound);
  EXPECT_TRUE(platform::recordedDriverWrites().empty());
}

TEST(AsmController, ItsStateStreamsWhole) {
  EngineMachine machine;
  ASMController controller{XmlObject(chipEntry)};
  optstream out;
  controller.Serialize(out, true, 0);
  std::unique_ptr<Persistent> created(findPersistentClass("ASMController")());
  auto& restored = dynamic_cast<ASMController&>(*created);
  iptstream in(out.buffer(), iptstream::memory);
  restored.Serialize(in, false, 0);
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_EQ(restored.getIoBase(), 0x3000);
  EXPECT_EQ(restored.getMuxRegister(), 0x30);
  EXPECT_EQ(restored.getBusSelect(1), 0x02);
  EXPECT_EQ(restored.getKeepMask(), 0xFC);
  EXPECT_EQ(restored.getPciId(), "0E10B203");
  EXPECT_EQ(restored.ReadRegister(1, 0xA0, 1), 0x11);
}

}  // namespace
