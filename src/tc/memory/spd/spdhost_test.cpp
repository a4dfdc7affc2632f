// This host's SPD EEPROMs as a machine's modules: a fixture sysfs tree's eeprom nodes are read, decoded,
// and never written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "platform/memory/machine_memory.h"
#include "tc/memory/spd/spdinfo.h"
#include "debugcapture.h"
#include "testsupport.h"
#include "vm/memory/machinememory.h"

namespace {

testsupport::ProcessWriteDir writeDir("spdhosttest");

using Image = std::vector<std::uint8_t>;

// A fixture that cannot be opened gives an empty image, which the size and content checks of the
// test then catch. The extra parentheses keep the line from being parsed as a function
// declaration.
Image fixture(const std::string& name) {
  std::ifstream file(std::string(OSTREL_TEST_BIN_DIR) + "/rambench-spd/" + name + ".bin", std::ios::binary);
  return Image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

void writeBytes(const std::filesystem::path& path, const Image& bytes) {
  // The parent directories are made first, as an ofstream does not create them. The stream is a
  // temporary, so the file is closed before the next statement reads it.
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

Image readBytes(const std::filesystem::path& path) {
  std::ifstream file(path, std::ios::binary);
  return Image((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
}

TEST(SpdHostSource, TheHostsEepromNodesAreReadDecodedAndNeverWritten) {
  testsupport::TempDir sysfs("spdsysfs");
  const std::filesystem::path devices = std::filesystem::path(sysfs.path) / "bus/i2c/devices";
  const Image ddr4 = fixture("ddr4-2400-rdimm"), ddr3 = fixture("ddr3-800-udimm");
  // A node's name is the bus number and the seven-bit device address in hexadecimal.
  for (const char* node : {"0-0050", "0-0052", "0-0018", "1-0050", "i2c-0"}) std::filesystem::create_directories(devices / node);
  testsupport::writeTextFile(devices / "0-0050/name", "ee1004\n");
  writeBytes(devices / "0-0050/eeprom", ddr4);
  testsupport::writeTextFile(devices / "0-0052/name", "spd\n");
  writeBytes(devices / "0-0052/eeprom", ddr3);
  // Neither a sensor nor a short image is a module.
  testsupport::writeTextFile(devices / "0-0018/name", "jc42\n");
  testsupport::writeTextFile(devices / "1-0050/name", "ee1004\n");
  // 100 bytes, so this node is left out although its name says ee1004.
  writeBytes(devices / "1-0050/eeprom", Image(100, 0x23));
  testsupport::writeTextFile(devices / "i2c-0/name", "SMBus adapter\n");

  testsupport::TempDir machine("spdhostmachine");
  testsupport::writeTextFile(std::filesystem::path(machine.path) / "machine.xml",
                             "<machine><memory source='host' sysfs='" + sysfs.path + "'/></machine>");
  std::string log;
  std::shared_ptr<const platform::MachineMemory> memory;
  log = testsupport::debugOutputOf([&] { memory = vm::loadMachineMemory(machine.path); });
  ASSERT_EQ(memory->sockets.size(), 2u) << log;
  // The sockets hold the address shifted left by one: 50h becomes A0h and 52h becomes A4h.
  EXPECT_EQ(memory->sockets[0].i2cAddress, 0xA0);
  EXPECT_EQ(memory->sockets[0].spd, ddr4);
  EXPECT_EQ(memory->sockets[1].i2cAddress, 0xA4);
  EXPECT_EQ(memory->sockets[1].spd, ddr3);
  platform::setMachineMemory(memory);

  // Both pages of the DDR4 module over the bus, as the I2C paths read it.
  Image read(512);
  const std::uint8_t zero = 0;
  std::uint8_t none[1] = {};
  ASSERT_EQ(platform::sim::spdBusTransfer(0, 0xA0, &zero, 1, read.data(), 256), platform::sim::I2cTransfer::Done);
  // The device answers 256 bytes at a time. A write to the page 1 address makes the next read from
  // offset 0 return bytes 256 to 511.
  ASSERT_EQ(platform::sim::spdBusTransfer(0, platform::sim::spdPage1Address, &zero, 1, none, 0), platform::sim::I2cTransfer::Done);
  ASSERT_EQ(platform::sim::spdBusTransfer(0, 0xA0, &zero, 1, read.data() + 256, 256), platform::sim::I2cTransfer::Done);
  // Page 0 is selected again, so that later reads do not start in the upper half.
  platform::sim::spdBusTransfer(0, platform::sim::spdPage0Address, &zero, 1, none, 0);
  EXPECT_EQ(read, ddr4);

  Image padded = ddr3;
  // SpdInfo copies a full-size image, so the DDR3 one is filled up with zeros. Passing no rule
  // list is allowed.
  padded.resize(512, 0);
  SpdInfo info(0, 2, padded.data(), nullptr);
  const XmlObject structure = info.GetSpdInfoXml();
  EXPECT_EQ(structure.getValue("property[@name='spdMemoryType']/@value"), "DDR3");
  EXPECT_EQ(structure.getValue("property[@name='spdChecksum']/@value"), "OK");

  // Writes are refused at the store, whichever path they come by.
  EXPECT_EQ(platform::sim::writeSpdByte(memory->sockets[0], 0x1B4, 0), platform::sim::SpdAccess::Failed);
  const std::uint8_t write[2] = {0x10, 0x55};
  EXPECT_EQ(platform::sim::spdBusTransfer(0, 0xA4, write, 2, none, 0), platform::sim::I2cTransfer::NoAcknowledge);
  EXPECT_EQ(platform::sim::currentSpd(memory->sockets[1]), ddr3);
  // The files themselves are compared too, since the store could refuse a write and still have
  // touched the node.
  EXPECT_EQ(readBytes(devices / "0-0050/eeprom"), ddr4);
  EXPECT_EQ(readBytes(devices / "0-0052/eeprom"), ddr3);
  // The machine memory is process-wide; clearing it keeps these modules out of later tests.
  platform::setMachineMemory(nullptr);
}

}  // namespace
