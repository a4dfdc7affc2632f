// The factory fixtures' chips on the management processor's own I2C buses, reached only through its
// command channel: the over-temperature sensor, the fixture's air-flow control and an EEPROM whose
// write protection is checked. Their bus, address and register numbers come from the entry of the
// device's name; nothing is probed. The catalog of the Trebuk environment and restored states are where
// they come from.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "tc/framework/component/framework.h"
#include "tc/framework/xmc/xmcclass.h"
#include "tc/sysman/sysmanclass.h"

class TamselController;

class XMCDevice : public SysManDevice<XMCDevice, Device> {
 public:
  static constexpr const char* className = "XMCDevice";
  static constexpr const char* deviceClass = "XMC";

  XMCDevice() = default;
  explicit XMCDevice(const std::string& name) : SysManDevice(name, true) {}
  XMCDevice(const XMCDevice& other) = default;

  void Serialize(ptstream& stream, bool storing, int32_t version) override;
  // Binds the management processor's controller ("Fail to get valid controllers" for any other) and
  // reads the numbers; one that does not parse keeps its value.
  void Initialize() override;
  void DoID(XmlObject& element, bool catalogOnly) override;

  TamselController* GetTamselController() const { return controller; }
  void SetTamselController(TamselController* bound) { controller = bound; }
  std::uint8_t GetBus() const { return bus; }
  std::uint8_t GetAddress() const { return address; }
  std::uint8_t GetLocalTempRegister() const { return localTempRegister; }
  std::uint8_t GetRemote1TempRegister() const { return remote1TempRegister; }
  std::uint8_t GetRemote2TempRegister() const { return remote2TempRegister; }
  std::uint8_t GetLowLimitRegister() const { return lowLimitRegister; }
  std::uint8_t GetHighLimitRegister() const { return highLimitRegister; }
  std::uint8_t GetStatusRegister() const { return statusRegister; }
  const std::string& GetCategory() const { return category; }
  const std::string& GetClassText() const { return classText; }

 protected:
  // The bound controller, or the ZunError "Fail to get valid controllers".
  TamselController& Channel() const;

 private:
  TamselController* controller = nullptr;  // owned by the controller factory
  std::uint8_t bus = 0;
  std::uint8_t address = 0;
  std::uint8_t localTempRegister = 0;
  std::uint8_t remote1TempRegister = 0;
  std::uint8_t remote2TempRegister = 0;
  std::uint8_t lowLimitRegister = 0;
  std::uint8_t highLimitRegister = 0;
  std::uint8_t statusRegister = 0;
  std::string category;
  std::string classText;
};

// The register and packet face every fixture chip shares, on its own controller; `traced` chips write
// a debug line before each one-byte access.
class XmcChip : public XMCDevice, public XMCclass {
 public:
  using XMCDevice::XMCDevice;
  XmcChip(const XmcChip& other) = default;

  void Assign(const PersistentByProxy& other) override { XMCDevice::Assign(dynamic_cast<const Persistent&>(other)); }
  using XMCDevice::Assign;
  int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, int32_t version) override {
    XMCDevice::Serialize(stream, storing, version);
  }

  std::uint8_t ReadRegister(std::uint8_t offset) override;
  void WriteRegister(std::uint8_t offset, std::uint8_t value) override;
  void ReadBlock16(std::uint8_t bus, std::uint8_t address, std::uint8_t offset, std::uint8_t* buffer) override;
  void ReadBlock128(std::uint8_t bus, std::uint8_t address, bool upperHalf, std::uint8_t* buffer) override;
  void WriteBlock(std::uint8_t bus, std::uint8_t address, std::uint8_t count, const std::uint8_t* data) override;
  void WriteRead(std::uint8_t bus, std::uint8_t address, std::uint8_t* readBuffer, const std::uint8_t* writeData,
                 std::uint8_t readCount, std::uint8_t writeCount) override;
  void SendManufacturingBlock(const std::uint8_t* block) override;
  void OpenChannel() override;
  void SendPacket(const std::uint8_t* request, std::uint8_t* reply) override;
  void ClearRequest() override;
  void CloseChannel() override;

  // Nothing more to identify on any of the three.
  virtual void IdentifyDetails(XmlObject&, bool) {}

 protected:
  virtual bool Traced() const { return true; }
  // The common identification: without the processor's driver only the "XmcDriver" property; else
  // `test` is added when `kept` says so (a catalog keeps it unprobed: no controller is bound there).
  void IdentifyWith(XmlObject& element, bool catalogOnly, Test* test, bool (*kept)(Test& test));
};

// The identity operations of a chip class (the two Clone returns must agree, so each class says its own).
#define XMC_CHIP_CLASS(Self, Name)                                                             \
  static constexpr const char* className = Name;                                               \
  const char* GetClassName() const override { return className; }                             \
  Self* Clone() const override { return new (std::nothrow) Self(*this); }                     \
  void Assign(const Persistent& other) override { assignSameClass(this, other); }             \
  void Assign(const PersistentByProxy& other) override {                                      \
    if (auto* same = dynamic_cast<const Self*>(&other)) assignSameClass(this, *same);           \
  }

class OverTempDevice : public XmcChip {
 public:
  XMC_CHIP_CLASS(OverTempDevice, "OverTempDevice")
  OverTempDevice() = default;
  explicit OverTempDevice(const std::string& name) : XmcChip(name) {}
  OverTempDevice(const OverTempDevice& other) = default;
  // OverTempTest, when both remote temperatures read.
  void DoID(XmlObject& element, bool catalogOnly) override;
};

class AirControlDevice : public XmcChip {
 public:
  XMC_CHIP_CLASS(AirControlDevice, "AirControlDevice")
  AirControlDevice() = default;
  explicit AirControlDevice(const std::string& name) : XmcChip(name) {}
  AirControlDevice(const AirControlDevice& other) = default;
  // AirFlowTest, when the adjustment takes 0.
  void DoID(XmlObject& element, bool catalogOnly) override;

 protected:
  bool Traced() const override { return false; }
};

class WriteProtEEPROMDevice : public XmcChip {
 public:
  XMC_CHIP_CLASS(WriteProtEEPROMDevice, "WriteProtEEPROMDevice")
  WriteProtEEPROMDevice() = default;
  explicit WriteProtEEPROMDevice(const std::string& name) : XmcChip(name) {}
  WriteProtEEPROMDevice(const WriteProtEEPROMDevice& other) = default;
  // EEPromWriteProtectTest, always.
  void DoID(XmlObject& element, bool catalogOnly) override;
};
