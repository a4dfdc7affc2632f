// A chip the configuration lists as "generici2c" so that a factory station can read or write single
// bytes of it: one byte read (shown, or compared under a mask) and one byte written.
#pragma once

#include <string>

#include "tc/sysman/i2c/i2cdevice.h"
#include "tc/sysman/i2c/nvramtests.h"

class GenericI2CDevice : public SysManDevice<GenericI2CDevice, I2CDevice> {
 public:
  static constexpr const char* className = "GenericI2CDevice";
  static constexpr const char* deviceClass = "GenericI2C";

  GenericI2CDevice() = default;
  explicit GenericI2CDevice(const std::string& name) : SysManDevice(name) {}
  GenericI2CDevice(const GenericI2CDevice& other) = default;

  void DoID(XmlObject& element, bool catalogOnly) override;
  virtual std::uint8_t ReadByte(std::uint32_t offset);
  virtual void WriteByte(std::uint32_t offset, std::uint32_t value);
};

class GenericI2CReadByte : public NvramFamily<GenericI2CReadByte> {
 public:
  static constexpr const char* className = "GenericI2CReadByte";
  static constexpr bool locksDevice = false;
  GenericI2CReadByte() = default;
  explicit GenericI2CReadByte(Device* device);
  GenericI2CReadByte(const GenericI2CReadByte& other) : NvramFamily<GenericI2CReadByte>(other) {}
  void SetParameters() override;
  // With `flag`, the byte under the mask against `verifybyte` (equal masked values pass, zeros too);
  // else the byte shown with one OK button.
  bool DoRun(XmlObject& command) override;

 private:
  StringParameter offset;
  StringParameter mask;
  StringParameter verifyByte;
  StringParameter errorMessage;
  BooleanParameter flag;
};

class GenericI2CWriteByte : public NvramFamily<GenericI2CWriteByte> {
 public:
  static constexpr const char* className = "GenericI2CWriteByte";
  static constexpr bool locksDevice = false;
  GenericI2CWriteByte() = default;
  explicit GenericI2CWriteByte(Device* device);
  GenericI2CWriteByte(const GenericI2CWriteByte& other) : NvramFamily<GenericI2CWriteByte>(other) {}
  void SetParameters() override;
  // Written with the protection lifted (and set again on every exit); not read back.
  bool DoRun(XmlObject& command) override;

 private:
  StringParameter offset;
  StringParameter byte;
};
