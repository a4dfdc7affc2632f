// Single registers of SMBus slaves through the I/O controller hub's SMBus host (platform/sysman/ich_smbus_layout.h),
// by programmed I/O: each transfer enables the host function, switches it into I2C mode, takes the
// host's in-use flag, runs a byte-data cycle and puts everything back. The hub has one SMBus, so the
// `bus` arguments are not used. The factory creates it for a controller entry of type "ICH".
//
// Deliberate mends: a failed transfer is a ZunError as the management chip's controller's are (a read
// that failed gave 0, which callers could not tell from a register holding 0); the in-use flag is taken
// only when it reads free, never cleared first from under another agent; the function-disable byte is
// put back as found, not with the SMBus host disabled, and the bytes found wait meanwhile in the write
// directory's ichsmbus.<bus>.<device>.<function>, for the next transfer after a host killed inside one to
// put back; a device or bus error ends the completion poll at once; and with no hub in the PCI summary
// nothing is configured at an assumed place: every transfer fails with "I2C Controller Not Found".
#pragma once

#include <cstdint>

#include "vm/mp/i2ccontroller.h"

class XmlObject;

class ICHController : public I2CController {
 public:
  ICHController() = default;
  // The entry is not read.
  explicit ICHController(const XmlObject& description);
  ICHController(const ICHController& other) = default;
  ICHController& operator=(const ICHController& other) = default;
  ~ICHController() override = default;

  std::uint8_t ReadByte(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                        std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) override;
  void WriteByte(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t value, std::uint8_t offset,
                 std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) override;
  bool IsDevicePresent(std::uint8_t asic, std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                       std::uint8_t byteSelect, std::uint8_t andMask, std::uint8_t orMask) override;

  virtual std::uint8_t ReadRegister(std::uint8_t bus, std::uint8_t device, std::uint8_t offset);
  virtual void WriteRegister(std::uint8_t bus, std::uint8_t device, std::uint8_t offset, std::uint8_t value);
  virtual std::uint16_t GetIoBase() const { return managementIoBase; }
  // True: this controller does not look.
  virtual bool ProbeDevice(std::uint8_t bus, std::uint8_t device);
  // Finds the hub once; a controller restored as initialized keeps its ports.
  virtual void Initialize();

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ICHController"; }
  Persistent* Clone() const override { return new ICHController(*this); }

  bool isInitialized() const { return initialized; }
  bool hubFound() const { return smbusBase != 0; }
  std::uint32_t getSmbusBase() const { return smbusBase; }
  std::uint32_t getHubDevice() const { return device; }
  std::uint32_t getHubFunction() const { return function; }

 private:
  // `keep`: the byte found waits in the write directory until DisableSmbusFunction(true) has put it back.
  void EnableSmbusFunction(bool keep = false);
  void DisableSmbusFunction(bool kept = false);
  void KeepHub(int hostConfig) const;
  void PutBackKeptHub();
  void EnableI2cMode();
  void RestoreHostConfig();
  bool TakeInUseFlag();
  // The completion poll: the status that ended it, or none when the polls ran out.
  bool Complete(std::uint8_t& status);
  // Runs one cycle with the flag held and the host set up; throws its failure after putting the host back.
  void Cycle(std::uint8_t address, std::uint8_t offset, std::uint8_t data, std::uint8_t control);
  void Begin();
  void End();

  bool initialized = false;
  std::uint32_t device = 0;
  std::uint32_t bus = 0;
  std::uint32_t function = 0;
  std::uint32_t smbusBase = 0;
  std::uint32_t statusPort = 0;
  std::uint32_t controlPort = 0;
  std::uint32_t commandPort = 0;
  std::uint32_t addressPort = 0;
  std::uint32_t data0Port = 0;
  std::uint32_t data1Port = 0;
  std::uint16_t managementIoBase = 0;
  // Not streamed: what one transfer saves and puts back.
  std::uint8_t savedHostConfig = 0;
  std::uint8_t savedFunctionDisable = 0;
};
