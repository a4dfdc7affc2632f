#include "vm/hardware/portio.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>

#include "common/text/debugoutput.h"
#include "common/text/zunerror.h"
#include "platform/machine/dazedav_layout.h"
#include "platform/machine/machine_hardware.h"
#include "platform/sysman/health_driver_layout.h"
#include "debugcapture.h"
#include "recordingdevice.h"
#include "testsupport.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/machinehardware.h"
#include "vm/hardware/windowsosdevice.h"

namespace {

using testsupport::fieldAt;
using testsupport::RecordingDevice;

class PortIo : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine the program installed earlier may have the kernel driver preinstalled: this state has none.
    UninstallDriver("dazedav");
    vm::detail::resetPhysicalHardwareForTests();
    vm::detail::resetHealthDriverPresenceForTests();
  }
  void TearDown() override {
    setDebugOutputEnabled(false);
    vm::detail::resetPhysicalHardwareForTests();
    vm::detail::resetHealthDriverPresenceForTests();
    platform::setMachineHardware(nullptr);
  }
  testsupport::TempWriteDir writeDir_{"portiotest"};
};

TEST_F(PortIo, TheClockPortsAreRefusedOnTheDriverPathWithoutARequest) {
  RecordingDevice driver(dazedav::deviceName);
  struct Case {
    std::function<void()> call;
    const char* caption;
  } cases[] = {
      {[] { IoportInByte(0x71); }, "IoportIn: portaddr:0x71\n"},
      {[] { IoportInDword(0x70); }, "IoportIn: portaddr:0x70\n"},
      {[] { IoportOutByte(0x70, 0x8F); }, "IoportOut: portaddr:0x70 value:0x8f\n"},
  };
  for (const Case& c : cases) {
    std::string caption = "no exception";
    std::string log = testsupport::debugOutputOf([&] {
      try {
        c.call();
      } catch (const ZunError& error) {
        caption = error.caption;
        EXPECT_EQ(error.text, "");
        EXPECT_EQ(error.seed, "");
      }
    });
    EXPECT_EQ(caption, c.caption);
    EXPECT_NE(log.find(c.caption), std::string::npos) << log;
  }
  EXPECT_TRUE(driver.requests().empty());
}

TEST_F(PortIo, EachAccessSendsOneDriverRequestOfItsSize) {
  RecordingDevice driver(dazedav::deviceName, [](std::uint32_t code, const std::vector<std::uint8_t>&,
                                                 std::uint8_t* out, std::uint32_t) {
    if (code == dazedav::ioctlReadIoPort) {
      std::uint32_t value = 0xA1B2C3D4;
      std::memcpy(out + 12, &value, 4);
    }
    return 0;
  });
  struct Case {
    std::function<std::uint32_t()> call;
    std::uint32_t code, port, size, value, result;
  } cases[] = {
      {[] { IoportOutByte(0x80, 0x55); return 0u; }, dazedav::ioctlWriteIoPort, 0x80, 1, 0x55, 0},
      {[] { IoportOutWord(0xCF8, 0x1234); return 0u; }, dazedav::ioctlWriteIoPort, 0xCF8, 2, 0x1234, 0},
      {[] { IoportOutDword(0xCFC, 0x89ABCDEF); return 0u; }, dazedav::ioctlWriteIoPort, 0xCFC, 4, 0x89ABCDEF, 0},
      {[] { return std::uint32_t{IoportInByte(0x61)}; }, dazedav::ioctlReadIoPort, 0x61, 1, 0, 0xD4},
      {[] { return std::uint32_t{IoportInWord(0x62)}; }, dazedav::ioctlReadIoPort, 0x62, 2, 0, 0xC3D4},
      {[] { return IoportIn(0x64, 4); }, dazedav::ioctlReadIoPort, 0x64, 4, 0, 0xA1B2C3D4},
  };
  for (const Case& c : cases) {
    std::size_t before = driver.requests().size();
    EXPECT_EQ(c.call(), c.result);
    auto requests = driver.requests();
    ASSERT_EQ(requests.size(), before + 1);
    const auto& r = requests.back();
    EXPECT_EQ(r.code, c.code);
    ASSERT_EQ(r.in.size(), 16u);
    EXPECT_EQ(r.outSize, 16u);
    EXPECT_EQ(fieldAt(r.in, 0, 4), c.port);
    EXPECT_EQ(fieldAt(r.in, 4, 4), 0u);
    EXPECT_EQ(fieldAt(r.in, 8, 4), c.size);
    EXPECT_EQ(fieldAt(r.in, 12, 4), c.value);
  }
}

TEST_F(PortIo, ARejectedPortRequestReadsZeroAndOnlyWritesADebugLine) {
  RecordingDevice driver(dazedav::deviceName, [](std::uint32_t, const std::vector<std::uint8_t>&, std::uint8_t* out,
                                                 std::uint32_t) {
    out[12] = 0x77;  // not returned: the request failed
    return 31;
  });
  std::uint32_t value = 1;
  std::string log = testsupport::debugOutputOf([&] { value = IoportIn(0x80, 1); });
  EXPECT_EQ(value, 0u);
  EXPECT_NE(log.find("portio: IoportIn(): ZunDeviceIoControl(IOCTL_READ_IO_PORT...) failure. Return = 31\n"),
            std::string::npos)
      << log;
  log = testsupport::debugOutputOf([] { IoportOutByte(0x80, 1); });
  EXPECT_NE(log.find("portio: IoportOut(): ZunDeviceIoControl(IOCTL_WRITE_IO_PORT...) failure. Return = 31\n"),
            std::string::npos)
      << log;
}

TEST_F(PortIo, WithoutTheDiagnosticsDriverPortsGoToTheHealthDriver) {
  RecordingDevice health(healthdriver::deviceName, [](std::uint32_t code, const std::vector<std::uint8_t>&,
                                                      std::uint8_t* out, std::uint32_t) {
    if (code == healthdriver::ioctlPortRead) {
      std::uint32_t value = 0x0000BEEF;
      std::memcpy(out + 5, &value, 4);
    }
    return 0;
  });
  EXPECT_EQ(IoportInWord(0x71), 0xBEEF);  // the clock ports are passed on here
  IoportOutDword(0x1234, 0xCAFEF00D);
  auto requests = health.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].code, healthdriver::ioctlPortRead);
  ASSERT_EQ(requests[0].in.size(), 17u);
  EXPECT_EQ(requests[0].outSize, 17u);
  EXPECT_EQ(fieldAt(requests[0].in, 0, 1), 2u);
  EXPECT_EQ(fieldAt(requests[0].in, 1, 4), 0x71u);
  EXPECT_EQ(requests[1].code, healthdriver::ioctlPortWrite);
  EXPECT_EQ(fieldAt(requests[1].in, 0, 1), 4u);
  EXPECT_EQ(fieldAt(requests[1].in, 1, 4), 0x1234u);
  EXPECT_EQ(fieldAt(requests[1].in, 5, 4), 0xCAFEF00Du);
  for (std::size_t i = 9; i < 17; ++i) EXPECT_EQ(requests[1].in[i], 0) << i;
}

TEST_F(PortIo, AFailedHealthRequestReadsZero) {
  RecordingDevice health(healthdriver::deviceName,
                         [](std::uint32_t, const std::vector<std::uint8_t>&, std::uint8_t*, std::uint32_t) { return 1; });
  std::uint32_t value = 1;
  std::string log = testsupport::debugOutputOf([&] { value = IoportInByte(0x80); });
  EXPECT_EQ(value, 0u);
  EXPECT_NE(log.find("WindowsOsDevice:: HealthDeviceIoControl IOCTL Error (1)!\n"), std::string::npos) << log;
  EXPECT_NE(log.find("Health Driver IOCTL Failed"), std::string::npos) << log;
}

TEST_F(PortIo, WithoutEitherDriverInputsReadZeroAndPhysicalReadsAreZeroed) {
  EXPECT_EQ(IoportIn(0x80, 4), 0u);
  IoportOut(0x80, 1, 0x12);
  EXPECT_FALSE(IsHealthDriverPresent());
  std::uint8_t bytes[4] = {0xAA, 0xAA, 0xAA, 0xAA};
  EXPECT_TRUE(dvmGetPhysicalByte(0xF0000, bytes, 3));
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[2], 0);
  EXPECT_EQ(bytes[3], 0xAA);
  EXPECT_EQ(GetPhysicalDword(0xF0000), 0u);
  EXPECT_EQ(PhysicalInByte(0xF0000, 4), 0u);
  EXPECT_TRUE(SetPhysicalWord(0xF0000, 1));
}

TEST_F(PortIo, PhysicalRequestsCarryAddressLengthAndData) {
  RecordingDevice driver(dazedav::deviceName, [](std::uint32_t code, const std::vector<std::uint8_t>& in,
                                                 std::uint8_t* out, std::uint32_t) {
    if (code == dazedav::ioctlReadPhysicalMemory) {
      std::uint32_t data = 0x44332211 + static_cast<std::uint32_t>(in[0]);
      std::memcpy(out + 12, &data, 4);
    }
    return 0;
  });
  EXPECT_EQ(GetPhysicalWord(0x100000002ull), 0x2213);
  EXPECT_TRUE(SetPhysicalDword(0xFEE00000, 0x01020304));
  EXPECT_EQ(PhysicalInByte(0xFFFFFFF0, 0x20), 0x21);  // the 32-bit sum wraps to 0x10
  PhysicalOutByte(0x1000, 1, 0x5A);
  auto r = driver.requests();
  ASSERT_EQ(r.size(), 4u);
  EXPECT_EQ(r[0].code, dazedav::ioctlReadPhysicalMemory);
  EXPECT_EQ(fieldAt(r[0].in, 0, 4), 2u);
  EXPECT_EQ(fieldAt(r[0].in, 4, 4), 1u);
  EXPECT_EQ(fieldAt(r[0].in, 8, 4), 2u);
  EXPECT_EQ(r[1].code, dazedav::ioctlWritePhysicalMemory);
  EXPECT_EQ(fieldAt(r[1].in, 0, 4), 0xFEE00000u);
  EXPECT_EQ(fieldAt(r[1].in, 8, 4), 4u);
  EXPECT_EQ(fieldAt(r[1].in, 12, 4), 0x01020304u);
  EXPECT_EQ(fieldAt(r[2].in, 0, 8), 0x10u);
  EXPECT_EQ(fieldAt(r[2].in, 8, 4), 1u);
  EXPECT_EQ(fieldAt(r[3].in, 0, 4), 0x1001u);
  EXPECT_EQ(fieldAt(r[3].in, 12, 4), 0x5Au);
}

// The request's data field holds four bytes: a longer read or write fails untouched, with or without the
// driver, and sends nothing.
TEST_F(PortIo, PhysicalRequestsOfMoreThanFourBytesFail) {
  for (bool withDriver : {false, true}) {
    SCOPED_TRACE(withDriver ? "driver" : "no driver");
    std::unique_ptr<RecordingDevice> driver;
    if (withDriver) driver = std::make_unique<RecordingDevice>(dazedav::deviceName);
    std::uint8_t bytes[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    EXPECT_FALSE(dvmGetPhysicalByte(0xF0000, bytes, 5));
    EXPECT_FALSE(dvmSetPhysicalByte(0xF0000, bytes, 8));
    for (std::uint8_t b : bytes) EXPECT_EQ(b, 0xAA);
    EXPECT_TRUE(dvmGetPhysicalByte(0xF0000, bytes, 4));
    if (driver) {
      EXPECT_EQ(driver->requests().size(), 1u);
    }
    vm::detail::resetPhysicalHardwareForTests();
  }
}

TEST_F(PortIo, AFailedPhysicalAccessThrowsItsText) {
  RecordingDevice driver(dazedav::deviceName,
                         [](std::uint32_t, const std::vector<std::uint8_t>&, std::uint8_t*, std::uint32_t) { return 87; });
  std::uint8_t byte = 0;
  std::string caption;
  std::string log = testsupport::debugOutputOf([&] {
    try {
      dvmGetPhysicalByte(0x1234F0000ull, &byte, 1);
    } catch (const ZunError& e) {
      caption = e.caption;
    }
  });
  EXPECT_EQ(caption, "dvmGetPhysicalByte: addr:0x234f0000 Return=87 lastError=87\n");
  EXPECT_NE(log.find(caption), std::string::npos);
  try {
    SetPhysicalByte(0x10, 1);
    ADD_FAILURE() << "no exception";
  } catch (const ZunError& e) {
    EXPECT_EQ(e.caption, "dvmSetPhysicalByte: addr:0x10 Return=87 lastError=87\n");
  }
}

// Through the simulated driver: the machine's ROM bytes, least significant first, and writes kept in the
// machine state for the next process.
TEST_F(PortIo, PhysicalMemoryOfTheSimulatedMachine) {
  InstallDriver("dazedav", "VK Pellix Diagnostics Driver");
  ASSERT_TRUE(IsPhysicalHardwareAvailable());
  std::filesystem::path machine = std::filesystem::path(writeDir_.path) / "machine";
  std::filesystem::create_directories(machine);
  testsupport::writeTextFile(machine / "machine.xml",
                             "<machine><physicalMemory><region address='0xF0000' bytes='EA 5B E0 00 F0'/>"
                             "</physicalMemory></machine>");
  platform::setMachineHardware(vm::loadMachineHardware(machine.string()));
  EXPECT_EQ(GetPhysicalDword(0xF0000), 0x00E05BEAu);
  EXPECT_TRUE(SetPhysicalByte(0xF0001, 0x77));
  EXPECT_EQ(GetPhysicalWord(0xF0000), 0x77EA);
  std::string state = testsupport::readTextFile(std::filesystem::path(writeDir_.path) / "machine-state" /
                                                "physical-memory");
  EXPECT_EQ(state, "f0001 77\n");
}

}  // namespace
