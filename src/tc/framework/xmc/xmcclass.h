// The register and packet face of a device behind the management processor's channel. A device class
// derives from its Device base and from this mixin; tests reach the two faces by casting their device.
// The mixin holds no data: each device class forwards the operations to its own controller.
#pragma once

#include <cstdint>
#include <functional>

#include "common/streams/persistent.h"

class XMCclass : public PersistentByProxy {
 public:
  XMCclass() = default;
  XMCclass(const XMCclass& other) = default;
  XMCclass& operator=(const XMCclass& other) = default;
  ~XMCclass() override = default;

  // One byte of the device's own registers.
  virtual std::uint8_t ReadRegister(std::uint8_t offset) = 0;
  virtual void WriteRegister(std::uint8_t offset, std::uint8_t value) = 0;
  // I2C transactions on the caller's bus and address.
  virtual void ReadBlock16(std::uint8_t bus, std::uint8_t address, std::uint8_t offset, std::uint8_t* buffer) = 0;
  virtual void ReadBlock128(std::uint8_t bus, std::uint8_t address, bool upperHalf, std::uint8_t* buffer) = 0;
  virtual void WriteBlock(std::uint8_t bus, std::uint8_t address, std::uint8_t count, const std::uint8_t* data) = 0;
  virtual void WriteRead(std::uint8_t bus, std::uint8_t address, std::uint8_t* readBuffer, const std::uint8_t* writeData,
                         std::uint8_t readCount, std::uint8_t writeCount) = 0;
  // One 128-byte block of the manufacturing EEPROM.
  virtual void SendManufacturingBlock(const std::uint8_t* block) = 0;
  // The command channel: a complete request packet in, its reply (GetPacketBufferSize bytes) out.
  virtual void OpenChannel() = 0;
  virtual void SendPacket(const std::uint8_t* request, std::uint8_t* reply) = 0;
  virtual void ClearRequest() = 0;
  virtual void CloseChannel() = 0;
  // What a caller clears of its request and reply buffers before it builds a packet.
  virtual std::uint32_t GetPacketBufferSize() const { return packetBufferSize; }

  // The integrated processor's: waits for a restarting processor before it opens the channel (a
  // `canceled` that turns true ends the wait, the channel not opened), and the PCI location of its
  // function (0 for devices that have none).
  virtual void XmcOpen(const std::function<bool()>& = {}) { OpenChannel(); }
  virtual std::uint8_t GetPciBus() const { return 0; }
  virtual std::uint8_t GetPciDevice() const { return 0; }
  virtual std::uint8_t GetPciFunction() const { return 0; }

  static constexpr std::uint32_t packetBufferSize = 4096;
};
