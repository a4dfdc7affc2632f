// The SCSI driver's device-path work: the SCSI port device name, the exclusive open, one command sent
// with SCSI_PASS_THROUGH_DIRECT, the media eject and the device-path property. The driver object that
// holds a path and sends for a `ScsiDevice` is built on these with the device classes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "common/streams/persistent.h"
#include "platform/machine/device.h"

class XmlObject;

namespace storageio {

// "\\.\SCSI<port>:" for ports 0 to 255.
std::string scsiPortPath(int port);
// The port block's numbers for a path: a SCSI port device name gives its number and not-a-port 0;
// anything else port 0 and not-a-port 1.
void parseScsiPortPath(const std::string& path, std::int32_t& portNumber, std::int32_t& notAPort);
// Opens a device path for reading and writing, unshared; null (the invalid handle) with the last error.
std::unique_ptr<platform::Device> openDeviceExclusive(const std::string& path);

// Where a command for a device goes before the driver's own path.
enum class CsmiRoute { Direct, Ssp, Stp, Refused };
// A CSMI disk behind a CSMI controller goes as SSP (SAS) or STP (SATA); behind a CSMI controller that is
// neither, the command is refused (it would otherwise pass as GOOD without being sent).
CsmiRoute csmiRoute(bool csmiController, bool csmiDisk, bool sasController, bool sataController);
// Throws ZunError "Driver reported problem" with the path: the route is refused.
[[noreturn]] void refuseRoute(const std::string& path);
// Sends a command the way its route says and returns the status; a refused route throws ZunError
// "Driver reported problem" with the path, and nothing is sent. (Each a callable, not a std::function:
// every command goes through here, and a wrapped capture would cost an allocation.)
template <class Ssp, class Stp, class Direct>
std::uint8_t sendByRoute(CsmiRoute route, const std::string& path, Ssp&& ssp, Stp&& stp, Direct&& direct) {
  switch (route) {
    case CsmiRoute::Ssp: return ssp();
    case CsmiRoute::Stp: return stp();
    case CsmiRoute::Direct: return direct();
    case CsmiRoute::Refused: break;
  }
  refuseRoute(path);
}

struct ScsiAddressBytes {
  std::uint8_t pathId = 0;
  std::uint8_t targetId = 0;
  std::uint8_t lun = 0;
};

// The 96-byte request: SCSI_PASS_THROUGH_DIRECT (64-bit layout), a filler and the 36-byte sense area.
inline constexpr std::size_t directRequestSize = 96;
inline constexpr std::size_t directSenseOffset = 60;
inline constexpr std::size_t directSenseSize = 36;

// One command on `path` (opened exclusively for the request): the data buffer is bufferLength rounded
// up to 512 bytes, zero-filled and loaded from `buffer` for either direction, and bufferLength bytes
// are copied back. Returns the SCSI status and fills `sense` (36 bytes) and, when given, `transferred`
// (the bytes the driver says moved, at most bufferLength). Throws ZunError "Out of Memory" or "Driver
// reported problem" (the path, a blank and the system's message) on failure.
std::uint8_t sendScsiPassThroughDirect(const std::string& path, const ScsiAddressBytes& address, const std::uint8_t* cdb,
                                       std::uint32_t cdbLength, std::uint8_t* buffer, std::uint32_t bufferLength,
                                       int direction, std::uint8_t sense[directSenseSize],
                                       std::uint32_t* transferred = nullptr);
// The request block as sent (for callers that check it): the CDB, direction and buffer laid in.
void buildScsiPassThroughDirect(std::uint8_t request[directRequestSize], const ScsiAddressBytes& address,
                                const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t* data,
                                std::uint32_t dataLength, int direction);

// IOCTL_STORAGE_EJECT_MEDIA on the path; debug lines on failure.
bool ejectMedium(const std::string& path);
// The "DevicePath" property, unless EMBERLIN is set.
void addDevicePathProperty(XmlObject& xml, const std::string& path);

}  // namespace storageio

class ScsiController;
class ScsiDevice;

// The pass-through channel of one SCSI port: commands for a device go out on the port's path with the
// device's bus id, target id and LUN. It is kept in the component's saved state with its devices.
class ScsiDriver : public Persistent {
 public:
  static constexpr std::size_t reservedSize = 512;

  ScsiDriver() : ScsiDriver(std::string()) {}
  explicit ScsiDriver(std::string path);
  // Path and port block; the controller and device links are left unset.
  ScsiDriver(const ScsiDriver& other);
  ~ScsiDriver() override = default;

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "ScsiDriver"; }
  Persistent* Clone() const override { return new ScsiDriver(*this); }

  const std::string& GetDevicePath() const { return devicePath; }
  std::int32_t GetPortNumber() const { return portNumber; }
  bool IsScsiPort() const { return notAPort == 0; }
  ScsiController* GetController() const { return controller; }
  // With a controller set, CSMI requests go to the path the controller reports instead of this one.
  void SetController(ScsiController* value) { controller = value; }
  ScsiDevice* GetDevice() const { return device; }
  void SetDevice(ScsiDevice* value) { device = value; }
  // The command's status; the sense bytes and the CDB are left in the device.
  virtual std::uint8_t SendToScsi(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength,
                                  std::uint8_t* buffer, std::uint32_t bufferLength, int direction);
  // Whether SendToScsi leaves the device the bytes that really moved (a direct pass-through does; a CSMI
  // route's failed or refused request does not).
  bool ReportsWhatMoved(ScsiDevice& device);
  virtual bool Eject();
  void AddProperties(XmlObject& element) const;
  // The controller of a port without CSMI: the registered one at its PCI address, else an emulated one
  // (not yet registered); false when the port is left to the ATA discovery. Makes the port driver when
  // `driver` is null (kept in the walk's port list).
  static bool IdentifyAll(ScsiDriver*& driver, ScsiController*& controller, int port, std::uint8_t pathId,
                          std::uint8_t targetId);

  // One CSMI function to the driver's path (or its controller's CSMI path) with the signature of its code;
  // the header's ReturnCode is 1 before the request. True for ReturnCode 0, false above 4; throws ZunError "Driver reported problem"
  // for ReturnCodes 1 to 4, a failed open and a failed control.
  virtual bool SendCsmi(std::uint32_t controlCode, std::uint8_t* buffer, std::uint32_t bufferSize);
  // A SCSI command to a SAS (or SATA, through SAT) drive behind a CSMI controller, and an ATA command
  // (a register FIS) to a SATA drive: the SCSI status or the ATA status register; 255 when the request
  // could not be made or did not complete, and then nothing is copied back.
  virtual std::uint8_t SendSsp(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength,
                               std::uint8_t* buffer, std::uint32_t bufferLength, int direction);
  virtual std::uint8_t SendStp(ScsiDevice& device, const std::uint8_t* fis, std::uint32_t fisLength,
                               std::uint8_t* buffer, std::uint32_t bufferLength, int direction);
  // The driver's SATA pass-through: an ATA command as a register FIS, by STP, to the drive the device's
  // RAID drive record (a RAID member) or its phy entity names.
  std::uint8_t SendAtaCommand(ScsiDevice& device, const std::uint8_t* fis, std::uint32_t fisLength,
                              std::uint8_t* buffer, std::uint32_t bufferLength, int direction) {
    return SendStp(device, fis, fisLength, buffer, bufferLength, direction);
  }
  // STP through this driver to a disk that keeps its own phy entity: its port and attached address.
  virtual std::uint8_t SendStpForDisk(ScsiDevice& disk, const std::uint8_t* fis, std::uint32_t fisLength,
                                      std::uint8_t* buffer, std::uint32_t bufferLength, int direction);

 private:
  std::string devicePath;
  std::int32_t portNumber = 0;
  std::int32_t notAPort = 1;
  std::uint8_t reserved[reservedSize] = {};
  ScsiController* controller = nullptr;
  ScsiDevice* device = nullptr;
  std::int32_t reservedValue = -1;
};
