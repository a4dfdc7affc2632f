// The front diagnostics panel (the HVZN board): its LEDs hang on one bit of one output byte, reached
// through the management processor's I/O bits or as a port. The LED test shows on, off and blinking in a
// random order and asks the operator each time what the LEDs do.
#pragma once

#include <cstdint>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/sysman/sysmanclass.h"

class ptstream;
class TamselInterface;

struct HvznSettings {
  std::uint8_t useChannel = 0;
  std::uint16_t dataBaseAddress = 0x2800;
  std::uint16_t dataOffset = 0xB5;
  std::uint8_t dataBit = 2;
  std::uint8_t gpoByteIndex = 0;
  std::uint8_t blinkTest = 1;
};

class HVZNBoardDevice : public SysManDevice<HVZNBoardDevice, Device> {
 public:
  static constexpr const char* className = "HVZNBoardDevice";
  static constexpr const char* deviceClass = "HVZNBoard";

  HVZNBoardDevice() = default;
  explicit HVZNBoardDevice(const std::string& name) : SysManDevice(name, true) {}
  HVZNBoardDevice(const HVZNBoardDevice& other) = default;

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  void DoID(XmlObject& element, bool catalogOnly) override;

  void Configure(std::uint8_t useChannel, std::uint16_t dataBaseAddress, std::uint16_t dataOffset,
                 std::uint8_t dataBit, std::uint8_t gpoByteIndex, std::uint8_t blinkTest);
  HvznSettings GetConfiguration() const { return settings; }

 private:
  // The panel bit a host killed in a run left changed goes back as that run found it, unless a live run
  // holds the board.
  void PutBackPanelLeftByKilledRun();

  HvznSettings settings;
};

class HVZNLedTest : public SysManTest<HVZNLedTest, Test> {
 public:
  static constexpr const char* className = "HVZNLedTest";
  static constexpr bool locksDevice = false;

  HVZNLedTest() { setFlags(); }
  explicit HVZNLedTest(Device* device);
  HVZNLedTest(const HVZNLedTest& other) : SysManTest(other) {}

  std::string ToXml() override { return XmlObject(Test::ToXml()).toString(); }
  // It lights and clears the panel bit over the byte it found and writes that byte back at the end: a
  // run beside it would take the lit bit for the byte found and leave it lit.
  bool ChangesDevice(const XmlObject&) const override { return true; }
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  std::uint8_t ReadPanelByte(TamselInterface& channel) const;
  void WritePanelByte(TamselInterface& channel, std::uint8_t value) const;
  void SetPanelBit(TamselInterface& channel, bool on) const;
  void BlinkPanelOnce(TamselInterface& channel) const;
  // Takes the board's settings and puts back the bit of the byte a killed run kept; false without a
  // whole note.
  bool PutBackLeftBit(TamselInterface& channel);

 private:
  void setFlags();
  std::uint8_t mask() const;

  BooleanParameter pretestchoice;
  HvznSettings run;
};
