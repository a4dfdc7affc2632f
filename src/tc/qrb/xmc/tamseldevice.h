// The integrated management processor, generations 1 to 4: its identification writes the information
// pages in a fixed order and creates its tests; its XMCclass face forwards to the channel's controller.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "tc/framework/xmc/xmcclass.h"
#include "tc/qrb/xmc/xmcdevice.h"

class TamselDevice : public XMCDevice, public XMCclass {
 public:
  TamselDevice() = default;
  explicit TamselDevice(const std::string& name) : XMCDevice(name, true) {}
  TamselDevice(const TamselDevice& other) = default;

  std::int32_t GetStreamVersion() const override { return 0; }
  // The XMCDevice members, then the three location bytes.
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  void Assign(const PersistentByProxy& other) override;
  const char* GetClassName() const override { return "TamselDevice"; }
  TamselDevice* Clone() const override { return new TamselDevice(*this); }
  void DoID(XmlObject& element, bool catalogOnly) override;

  // ---- information pages ----
  virtual void AddControllerPage(XmlObject& element, bool catalogOnly);
  virtual void AddStatusPage(XmlObject& element, bool catalogOnly);
  virtual void AddNetworkPage(XmlObject& element, bool catalogOnly);
  virtual void AddSecurityPage(XmlObject& element, bool catalogOnly);
  // With the status flag: only whether an add-in card has taken remote management over.
  virtual void AddRemoteManagementPage(XmlObject& element, bool catalogOnly, bool status);
  virtual void AddSecurityJumperRow(XmlObject& element, bool catalogOnly);
  virtual void AddFmpFpgaPage(XmlObject& element, bool catalogOnly);
  // Factory mode only: the video capture test, for the hardware and firmware that have the engine.
  virtual void AddVideoCaptureTest(XmlObject& element);
  // The PCI function's location from its summary element, and the BIST test when it is BIST-capable.
  virtual void AddBistTest(const XmlObject* pciFunction, XmlObject& element);

  // ---- XMCclass ----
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
  void XmcOpen(const std::function<bool()>& canceled = {}) override;
  std::uint8_t GetPciBus() const override { return pciBus; }
  std::uint8_t GetPciDevice() const override { return pciDevice; }
  std::uint8_t GetPciFunction() const override { return pciFunction; }

  // The board's PCI identifiers by generation: vendor, device, subsystem vendor, subsystem.
  static std::array<std::uint16_t, 4> boardIdentifiers(int generation);
  // The log start index for an entry count.
  static std::uint32_t logStartIndex(std::uint32_t count);

 private:
  TamselController& bound();
  // One request of `length` bytes with `command` (fields filled by `fill`); the 4096-byte reply.
  std::vector<std::uint8_t> exchange(std::uint16_t length, std::uint16_t command,
                                     const std::function<void(std::uint8_t*)>& fill = {});
  void addTest(XmlObject& element, const char* className);

  std::uint8_t pciBus = 0;
  std::uint8_t pciDevice = 0;
  std::uint8_t pciFunction = 0;
};

// The factory identification uses: a new device named `name` (made unique).
TamselDevice* createTamselDevice(const std::string& name);
