// The factory tests of the management processor's fixture chips. Each builds its I2C transaction
// packets itself and sends them through its device's packet face: the over-temperature alarm at both
// limits, the fixture's air flow switched on and ramped, an EEPROM that must ignore a write.
#pragma once

#include <cstdint>
#include <vector>

#include "tc/framework/parameters/numericparameter.h"
#include "tc/framework/xmc/xmctest.h"
#include "tc/sysman/sysmanclass.h"

class XMCclass;

namespace xmcpacket {
// One I2C transaction packet: the reply's status (0 for success) and the bytes it read.
struct Result {
  std::uint32_t status = 0;
  std::vector<std::uint8_t> read;
};
// Request and reply buffers of the face's packet size, cleared; the packet of the table (length 57,
// command 72h, the factory signature, address at 20, engine at 22, counts at 23 and 24, data at 25).
Result Exchange(XMCclass& face, std::uint16_t address, std::uint8_t engine, const std::vector<std::uint8_t>& write,
                std::uint8_t readCount, bool verbose);
}  // namespace xmcpacket

class OverTempTest : public SysManTest<OverTempTest, XMCTest> {
 public:
  static constexpr const char* className = "OverTempTest";
  static constexpr bool locksDevice = false;
  OverTempTest() = default;
  explicit OverTempTest(Device* device);
  OverTempTest(const OverTempTest& other) = default;
  bool DoRun(XmlObject& command) override;
  // Each limit is moved and put back: another job's run meanwhile would save the moved limit as the
  // sensor's and put that back.
  bool ChangesDevice(const XmlObject&) const override { return true; }

  // FFh when the transaction failed.
  virtual std::uint8_t ReadSensorRegister(std::uint8_t address, std::uint8_t reg, bool verbose);
  virtual std::uint8_t WriteSensorRegister(std::uint8_t value, std::uint8_t address, std::uint8_t reg, bool verbose);

 private:
  // One limit moved past the local temperature, the alarm polled, the saved limit put back. A limit
  // that cannot be read is not moved: the phase fails before anything is written.
  bool Phase(std::uint8_t limitRegister, std::uint8_t newLimit, const char* which);
};

class AirFlowTest : public SysManTest<AirFlowTest, XMCTest> {
 public:
  static constexpr const char* className = "AirFlowTest";
  static constexpr bool locksDevice = false;
  AirFlowTest() = default;
  explicit AirFlowTest(Device* device);
  AirFlowTest(const AirFlowTest& other) : SysManTest<AirFlowTest, XMCTest>(other) {}
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  // The expander's configuration then its output register; the second reply's status, low byte.
  virtual std::uint8_t SetAirControl(std::uint8_t output, bool verbose);
  // The adjustment device: 01h, 20h + the value's bits 8-11, its low byte.
  virtual std::uint8_t SetAirAdjustment(std::uint16_t value, bool verbose);

 private:
  NumericParameter<int> adjustment;
};

class EEPromWriteProtectTest : public SysManTest<EEPromWriteProtectTest, XMCTest> {
 public:
  static constexpr const char* className = "EEPromWriteProtectTest";
  static constexpr bool locksDevice = false;
  EEPromWriteProtectTest() = default;
  explicit EEPromWriteProtectTest(Device* device);
  EEPromWriteProtectTest(const EEPromWriteProtectTest& other) = default;
  bool DoRun(XmlObject& command) override;
  // The byte at 90h is written plus one and, when taken, put back: another job's run meanwhile would save
  // the byte plus one as the EEPROM's and put that back.
  bool ChangesDevice(const XmlObject&) const override { return true; }

  virtual std::uint8_t ReadEepromByte(std::uint8_t offset, bool verbose);
  virtual std::uint8_t WriteEepromByte(std::uint8_t value, std::uint8_t offset, bool verbose);
};
