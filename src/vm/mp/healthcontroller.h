// The controllers of the remaining controller entry types. "CSB" and "Ulmaro" name controller kinds
// this system does not drive: they exist so configurations naming them load, and every transfer fails.
// "Health" sends each I2C byte transfer to the health driver through its facade, for boards whose I2C
// buses port I/O does not reach.
#pragma once

#include <cstdint>

#include "vm/mp/i2ccontroller.h"

class XmlObject;

// Reads and writes throw std::runtime_error "Not Implemented"; presence is false.
class UnimplementedController : public I2CController {
 public:
  std::uint8_t ReadByte(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                        std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) override;
  void WriteByte(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t value, std::uint8_t offset,
                 std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) override;
};

class CSBController : public UnimplementedController {
 public:
  CSBController() = default;
  explicit CSBController(const XmlObject&) {}
  void Assign(const Persistent&) override {}
  const char* GetClassName() const override { return "CSBController"; }
  Persistent* Clone() const override { return new CSBController(*this); }
};

class UlmaroController : public UnimplementedController {
 public:
  UlmaroController() = default;
  explicit UlmaroController(const XmlObject&) {}
  void Assign(const Persistent&) override {}
  const char* GetClassName() const override { return "UlmaroController"; }
  Persistent* Clone() const override { return new UlmaroController(*this); }
};

// Each byte as the health driver's I2C request (type 5); the read/write bit of the address is set for
// reads and cleared for writes. Failures (no facade, no device, a failed request) are std::domain_error
// "PCI config space access via driver failed"; the presence check answers false instead.
class HealthController : public I2CController {
 public:
  HealthController() = default;
  explicit HealthController(const XmlObject&) {}

  std::uint8_t ReadByte(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                        std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) override;
  void WriteByte(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t value, std::uint8_t offset,
                 std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) override;
  // Reads offset 0, whatever offset is given.
  bool IsDevicePresent(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                       std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) override;

  void Assign(const Persistent&) override {}
  const char* GetClassName() const override { return "HealthController"; }
  Persistent* Clone() const override { return new HealthController(*this); }

 private:
  // The byte read (for a write, the byte sent); throws when `probe` is false, else gives false.
  bool Transfer(bool write, std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t& data,
                std::uint8_t offset, std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask, bool probe);
};
