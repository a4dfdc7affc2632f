// A drive backplane managed by a PIC on one of the server's I2C segments behind the management
// processor: its firmware version, a 256-byte copy of its NVRAM and where it answered. Found in the
// factory by probing the even addresses E0h-EEh of every SMBIOS type-228 segment marked as a backplane
// segment, multiplexers excepted, over the processor's diagnosis channel.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "tc/framework/component/device.h"

class TamselController;
class ptstream;
class XmlObject;

namespace picbackplane {
inline constexpr std::size_t packetSize = 57;
inline constexpr std::size_t nvramSize = 256;
// The (segment, address) pairs no scan probes: multiplexers seen in any scan of the process.
std::vector<std::pair<std::int32_t, std::int32_t>>& ignoreList();
// The two's complement of the byte sum of the 32 frame bytes (the checksum byte still 0).
std::uint8_t PicChecksum(const std::uint8_t* frame);
// Completes the request (length, command, guard, address, segment), exchanges it on the open diagnosis
// channel and is true when the PIC answered "P".
bool SendPicPacket(std::uint8_t* request, std::uint8_t* reply, TamselController& controller, std::uint8_t segment,
                   std::uint8_t address);
// The version text; empty when the PIC does not answer or its reply's length is out of range.
std::string ReadPicVersion(TamselController& controller, std::uint8_t segment, std::uint8_t address);
bool PicProbe(TamselController& controller, std::uint8_t segment, std::uint8_t address);
// The 256 NVRAM bytes in sixteen blocks; empty when any block fails.
std::vector<std::uint8_t> ReadPicNvram(TamselController& controller, std::uint8_t segment, std::uint8_t address);
void FindI2cMux(const XmlObject& structure);
// A byte sequence in a state stream: its 64-bit count, then the bytes; a count past 64 KiB is a
// damaged state.
void streamBytes(ptstream& stream, bool storing, std::vector<std::uint8_t>& bytes);
void FindI2cMuxes(const std::vector<const XmlObject*>& structures);
}  // namespace picbackplane

class PIC_Backplane : public Device {
 public:
  using AddToDeviceSet = std::function<bool(Device*)>;

  PIC_Backplane() = default;
  explicit PIC_Backplane(const std::string& name);
  PIC_Backplane(const PIC_Backplane& other);
  ~PIC_Backplane() override = default;

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "PIC_Backplane"; }
  Persistent* Clone() const override { return new PIC_Backplane(*this); }
  std::string GetDeviceClass() const override { return "picBackplane"; }
  void DoID(XmlObject& element, bool catalogOnly) override;
  virtual void PrintData() const;

  virtual std::vector<std::uint8_t> GetNvramData() const { return nvram; }
  // The tagged records' values; empty text and "0" without them.
  virtual std::string GetManufacturingAutoRev() const;
  virtual std::string GetManufacturingChecksum() const;
  // The fixed-offset bytes as decimal text; empty text when the NVRAM data do not reach them.
  virtual std::string GetI2CBoardPicId() const;
  virtual std::string GetI2CBoardInfoRevision() const;
  virtual std::string GetI2CBoardInfoChecksum() const;
  virtual std::string GetI2CCldRevision() const;
  virtual std::string GetI2CCldPicId() const;
  virtual std::string GetI2CCldChecksum() const;

  void SetFirmwareVersion(const std::string& text) { firmwareVersion = text; }
  void SetNvramData(std::vector<std::uint8_t> bytes) { nvram = std::move(bytes); }
  void SetLocation(std::uint8_t bus, std::uint8_t address) {
    i2cBus = bus;
    i2cAddress = address;
  }
  const std::string& GetFirmwareVersion() const { return firmwareVersion; }
  std::uint8_t GetI2CBus() const { return i2cBus; }
  std::uint8_t GetI2CAddress() const { return i2cAddress; }

  // The factory scan: nothing without the health driver; otherwise the SMBIOS segments are scanned
  // under the processor's channel lock. Failures are thrown as ZunError.
  static void IdentifyAll(XmlObject& xml, const AddToDeviceSet& devices);
  // The scan of the segments the SMBIOS document describes, with the controller given.
  static void ScanSegments(const XmlObject& smbios, TamselController& controller, XmlObject& xml,
                           const AddToDeviceSet& devices);
  // Numbers the captions of every backplane found in the process.
  static std::uint32_t PicBackplaneCount;

 private:
  std::string byteText(std::size_t offset) const;

  std::string firmwareVersion;
  std::vector<std::uint8_t> nvram;
  std::uint8_t i2cBus = 0;
  std::uint8_t i2cAddress = 0;
};
