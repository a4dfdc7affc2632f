// The I2C buses of the older system-management chip: a byte-wide engine (data and control/status
// registers) and a bus multiplexer in the I/O space of the management processor's PCI function, driven
// by programmed I/O (platform/mp/asm_i2c_layout.h). The factory creates it for a controller entry of type
// "ASM"; failures are ZunErrors "I2C Bus Stuck Busy", "No ACK From I2C Device" and "Slow Response From
// I2C Device".
#pragma once

#include <cstdint>
#include <string>

#include "vm/mp/i2ccontroller.h"

class XmlObject;

class ASMController : public I2CController {
 public:
  ASMController() = default;
  // Reads the entry's attributes (each defaulting to "n/a") and finds the I/O base.
  explicit ASMController(const XmlObject& description);
  ASMController(const ASMController& other) = default;
  ASMController& operator=(const ASMController& other) = default;
  ~ASMController() override = default;

  std::uint8_t ReadByte(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                        std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) override;
  void WriteByte(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t value, std::uint8_t offset,
                 std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) override;
  bool IsDevicePresent(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                       std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) override;

  virtual std::uint8_t ReadRegister(std::uint8_t bus, std::uint8_t device, std::uint8_t offset);
  virtual bool WriteRegister(std::uint8_t bus, std::uint8_t device, std::uint8_t offset, std::uint8_t value);
  // This controller does not report device presence: false.
  virtual bool ProbeDevice(std::uint8_t bus, std::uint8_t device);

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ASMController"; }
  Persistent* Clone() const override { return new ASMController(*this); }

  // ---- configuration, for tests ----
  std::uint16_t getIoBase() const { return ioBase; }
  std::uint8_t getMuxRegister() const { return muxRegister; }
  std::uint8_t getBusSelect(int bus) const { return bus >= 0 && bus < 8 ? busSelect[bus] : 0; }
  std::uint8_t getKeepMask() const { return keepMask; }
  std::uint8_t getMethod() const { return method; }
  const std::string& getPciId() const { return texts[4]; }

 private:
  void FindIoBase();
  void SelectBus(std::uint8_t bus);
  bool WaitForStatus(std::uint32_t time, std::uint8_t mask, bool untilSet);
  bool RecoverBus();
  void ResetController();
  // Selects the bus, frees it, sends START with the address and then the register offset.
  void Start(std::uint8_t bus, std::uint8_t address, std::uint8_t offset);
  // Waits for a byte handed to the engine; `limit` is the second poll's count.
  void BytePhase(std::uint32_t limit);
  // Ports of the engine; a controller without its PCI function touches none.
  void requireEngine() const;
  std::uint8_t in(std::uint32_t offset) const;
  void out(std::uint32_t offset, std::uint8_t value) const;

  std::string texts[16];
  std::uint16_t ioBase = 0;
  std::uint8_t reserved = 0;
  std::uint8_t muxRegister = 0;
  std::uint8_t busDigit = 0;
  std::uint8_t busSelect[8] = {};
  std::uint32_t spare = 0;
  bool slaveNo = false;
  bool isolateNo = false;
  std::uint8_t method = 0;
  std::uint8_t keepMask = 0;
};
