#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <vector>

#include "platform/machine/dazedav_layout.h"
#include "platform/machine/device.h"
#include "platform/machine/machine_hardware.h"
#include "platform/windows/service_manager.h"
#include "testsupport.h"

namespace {

// A machine with one PCI function at 0:31.3, port 0x80 holding 0x5A, and 8 bytes at 0xF0000.
class FakeHardware : public platform::MachineHardware {
 public:
  bool readPort(std::uint32_t port, std::uint32_t, std::uint32_t& value) const override {
    if (port != 0x80) return false;
    value = 0x5A;
    return true;
  }
  bool readPhysical(std::uint64_t address, std::uint64_t length, std::uint8_t* bytes) const override {
    static const std::uint8_t rom[8] = {0x5F, 0x53, 0x4D, 0x5F, 1, 2, 3, 4};
    bool any = false;
    for (std::uint64_t i = 0; i < length; ++i)
      if (address + i >= 0xF0000 && address + i < 0xF0008) {
        bytes[i] = rom[address + i - 0xF0000];
        any = true;
      }
    return any;
  }
  bool readPciConfig(std::uint8_t bus, std::uint8_t device, std::uint8_t function,
                     std::uint8_t space[256]) const override {
    if (bus != 0 || device != 31 || function != 3) return false;
    for (int i = 0; i < 256; ++i) space[i] = static_cast<std::uint8_t>(i);
    return true;
  }
};

class Dazedav : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::ServiceConfig config;
    config.name = "dazedav";
    config.binaryPath = "system32/drivers/dazedav.sys";
    auto service = platform::ServiceManager::open()->createService(config);
    ASSERT_TRUE(service);
    ASSERT_EQ(service->start(), 0);
    platform::setMachineHardware(std::make_shared<FakeHardware>());
    device_ = platform::openDevice(dazedav::deviceName);
    ASSERT_TRUE(device_);
  }
  void TearDown() override {
    platform::setMachineHardware(nullptr);
  }

  // Sends a request built byte by byte, as the tables lay it out, in one buffer for input and output.
  int send(std::uint32_t code, std::vector<std::uint8_t>& buffer, std::uint32_t* returned = nullptr) {
    auto size = static_cast<std::uint32_t>(buffer.size());
    return device_->control(code, buffer.data(), size, buffer.data(), size, returned);
  }
  static void put(std::vector<std::uint8_t>& b, std::size_t at, std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i) b[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
  static std::uint64_t get(const std::vector<std::uint8_t>& b, std::size_t at, int width) {
    std::uint64_t v = 0;
    for (int i = 0; i < width; ++i) v |= static_cast<std::uint64_t>(b[at + i]) << (8 * i);
    return v;
  }

  // The test's own write directory, named by OSTRELWRITEDIR while the test runs.
  testsupport::TempWriteDir writeDir_{"dazedavtest"};
  std::unique_ptr<platform::Device> device_;
};

TEST_F(Dazedav, PortReadsComeFromTheMachineOrReadAllOnes) {
  struct Case { std::uint64_t port; std::uint32_t size; std::uint32_t expected; };
  const Case cases[] = {{0x80, 1, 0x5A}, {0x80, 4, 0x5A}, {0x84, 1, 0xFF}, {0x84, 2, 0xFFFF}, {0xCF8, 4, 0xFFFFFFFF}};
  for (const auto& c : cases) {
    std::vector<std::uint8_t> b(16, 0);
    put(b, 0, c.port, 8);
    put(b, 8, c.size, 4);
    std::uint32_t returned = 0;
    ASSERT_EQ(send(dazedav::ioctlReadIoPort, b, &returned), 0);
    EXPECT_EQ(get(b, 12, 4), c.expected) << std::hex << c.port << " size " << c.size;
    EXPECT_EQ(returned, 16u);
  }
  std::vector<std::uint8_t> bad(16, 0);
  put(bad, 0, 0x80, 8);
  put(bad, 8, 3, 4);
  EXPECT_EQ(send(dazedav::ioctlReadIoPort, bad), platform::deviceErrorInvalidParameter);
  std::vector<std::uint8_t> out(16, 0);
  put(out, 0, 0x80, 8);
  put(out, 8, 1, 4);
  put(out, 12, 0x55, 4);
  EXPECT_EQ(send(dazedav::ioctlWriteIoPort, out), 0);
}

TEST_F(Dazedav, PciConfigurationReadsAndWrites) {
  std::vector<std::uint8_t> one(8, 0);
  one[0] = 0; one[1] = 31; one[2] = 3; one[3] = 0x2C;
  put(one, 4, 0xFFFFFFFF, 4);
  ASSERT_EQ(send(dazedav::ioctlReadPciConfigDword, one), 0);
  EXPECT_EQ(get(one, 4, 4), 0x2F2E2D2Cu);

  std::vector<std::uint8_t> absent(8, 0);
  absent[1] = 5;
  ASSERT_EQ(send(dazedav::ioctlReadPciConfigDword, absent), 0);
  EXPECT_EQ(get(absent, 4, 4), 0xFFFFFFFFu);

  // A block write is read back through both request kinds.
  std::vector<std::uint8_t> write(264, 0);
  write[1] = 31; write[2] = 3; write[3] = 0x40;
  put(write, 4, 2, 2);
  write[8] = 0xAB; write[9] = 0xCD;
  ASSERT_EQ(send(dazedav::ioctlWritePciSpace, write), 0);
  std::vector<std::uint8_t> block(264, 0);
  block[1] = 31; block[2] = 3; block[3] = 0x3E;
  put(block, 4, 6, 2);
  ASSERT_EQ(send(dazedav::ioctlReadPciSpace, block), 0);
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin() + 8, block.begin() + 14),
            (std::vector<std::uint8_t>{0x3E, 0x3F, 0xAB, 0xCD, 0x42, 0x43}));
  std::vector<std::uint8_t> dword(8, 0);
  dword[1] = 31; dword[2] = 3; dword[3] = 0x40;
  ASSERT_EQ(send(dazedav::ioctlReadPciConfigDword, dword), 0);
  EXPECT_EQ(get(dword, 4, 4), 0x4342CDABu);

  std::vector<std::uint8_t> tooLong(264, 0);
  tooLong[1] = 31; tooLong[2] = 3; tooLong[3] = 0x10;
  put(tooLong, 4, 256, 2);
  EXPECT_EQ(send(dazedav::ioctlReadPciSpace, tooLong), platform::deviceErrorInvalidParameter);
  std::vector<std::uint8_t> shortBuffer(8, 0);
  EXPECT_EQ(send(dazedav::ioctlReadPciSpace, shortBuffer), platform::deviceErrorInvalidParameter);
}

TEST_F(Dazedav, PhysicalMemoryReadsWritesAndMappings) {
  std::vector<std::uint8_t> read(16, 0);
  put(read, 0, 0xF0000, 8);
  put(read, 8, 4, 4);
  ASSERT_EQ(send(dazedav::ioctlReadPhysicalMemory, read), 0);
  EXPECT_EQ(get(read, 12, 4), 0x5F4D535Fu);  // "_SM_", least significant first

  std::vector<std::uint8_t> write(16, 0);
  put(write, 0, 0xF0001, 8);
  put(write, 8, 1, 4);
  put(write, 12, 0x99, 4);
  ASSERT_EQ(send(dazedav::ioctlWritePhysicalMemory, write), 0);

  // A mapping shows the region with the written byte, and zeros past what the machine describes.
  std::vector<std::uint8_t> map(40, 0);
  put(map, 0, 0xF0000, 8);
  put(map, 8, 16, 8);
  ASSERT_EQ(send(dazedav::ioctlMapPhysicalMemory, map), 0);
  auto* view = reinterpret_cast<const std::uint8_t*>(static_cast<std::uintptr_t>(get(map, 16, 8)));
  ASSERT_NE(view, nullptr);
  const std::uint8_t expected[16] = {0x5F, 0x99, 0x4D, 0x5F, 1, 2, 3, 4, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::memcmp(view, expected, 16), 0);
  EXPECT_EQ(device_->control(dazedav::ioctlUnmapPhysicalMemory, map.data(), 40, nullptr, 0, nullptr), 0);
  EXPECT_EQ(device_->control(dazedav::ioctlUnmapPhysicalMemory, map.data(), 40, nullptr, 0, nullptr),
            platform::deviceErrorInvalidParameter);

  std::vector<std::uint8_t> tooWide(16, 0);
  put(tooWide, 8, 5, 4);
  EXPECT_EQ(send(dazedav::ioctlReadPhysicalMemory, tooWide), platform::deviceErrorInvalidParameter);
}

// Two processes writing the clock's RAM at once keep each other's bytes: each write reads the RAM under
// the state's lock, so none puts back a copy taken before the other's write.
TEST_F(Dazedav, CmosWritesOfTwoProcessesAtOnceAreAllKept) {
  const auto writeCmos = [&](std::uint8_t index, std::uint8_t value) {
    std::vector<std::uint8_t> request(sizeof(dazedav::CmosByteRequest), 0);
    put(request, 0, index, 8);
    put(request, 8, 1, 4);
    put(request, 12, value, 4);
    return send(dazedav::ioctlWriteCmosByte, request);
  };
  const auto readCmos = [&](std::uint8_t index) {
    std::vector<std::uint8_t> request(sizeof(dazedav::CmosByteRequest), 0);
    put(request, 0, index, 8);
    put(request, 8, 1, 4);
    EXPECT_EQ(send(dazedav::ioctlReadCmosByte, request), 0);
    return get(request, 12, 1);
  };
  ASSERT_EQ(writeCmos(0x7F, 0x01), 0);
  pid_t children[2] = {};
  for (int c = 0; c < 2; ++c) {
    children[c] = ::fork();
    ASSERT_GE(children[c], 0);
    if (children[c] == 0) {
      // One process the even bytes, the other the odd ones, interleaved.
      bool ok = true;
      for (std::uint8_t i = static_cast<std::uint8_t>(0x20 + c); i < 0x60; i += 2) ok = writeCmos(i, i) == 0 && ok;
      ::_exit(ok ? 0 : 1);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }
  for (std::uint8_t i = 0x20; i < 0x60; ++i) EXPECT_EQ(readCmos(i), i) << "byte " << unsigned{i};
  EXPECT_EQ(readCmos(0x7F), 0x01u);
}

TEST_F(Dazedav, PaeQueryAndUnknownCodes) {
  std::vector<std::uint8_t> pae(dazedav::paeBufferSize, 0);
  put(pae, 0, 0x5B, 2);
  put(pae, 0x38, 0x4000000, 8);
  ASSERT_EQ(send(dazedav::ioctlGetPaeEnabled, pae), 0);
  EXPECT_NE(get(pae, 0x22, 2), 0u);
  EXPECT_EQ(get(pae, 0x38, 8), 0x4000000u);
  std::vector<std::uint8_t> small(16, 0);
  EXPECT_NE(send(dazedav::ioctlGetPaeEnabled, small), 0);
  EXPECT_EQ(send(0x220014, small), platform::deviceErrorNotSupported);
}

}  // namespace
