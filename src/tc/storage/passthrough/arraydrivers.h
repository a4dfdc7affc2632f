// The array controllers' driver channels: every LACI or QACI command travels to the controller's SCSI
// port as one miniport request, laid out here, that the driver overwrites in place. A channel opens its
// port lazily and keeps it open; copies and restored channels start closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "common/streams/persistent.h"
#include "platform/arrays/laci_layout.h"
#include "platform/arrays/qaci_layout.h"
#include "platform/machine/device.h"

// A LACI command: the channel writes the completion status back.
struct LaciRequest {
  std::uint8_t unit = 0;
  std::uint8_t command = 0;
  std::uint8_t completionStatus = 0;
  std::uint32_t blockNumber = 0;
  std::uint16_t blockCount = 0;
};

// A SCSI command passed through a LACI controller to one of its drives. The sense fields are written
// only for a CHECK CONDITION; otherwise they keep what the caller put there.
struct LaciScsiRequest {
  std::uint8_t targetId = 0;
  std::uint8_t bus = 0;
  std::uint8_t lun = 0;
  std::uint32_t timeout = 0;
  std::uint8_t cdbLength = 0;
  std::uint8_t cdb[16] = {};
  std::uint8_t scsiStatus = 0;
  std::uint8_t machineError = 0;
  std::uint8_t senseCode = 0;
  std::uint8_t senseKey = 0;
  std::uint8_t asc = 0;
  std::uint8_t ascq = 0;
  std::uint32_t senseInformation = 0;
  std::uint32_t residualCount = 0;
};

// The 48 bytes the QACI channel fills after a command.
struct QaciErrorInfo {
  std::uint8_t scsiStatus = 0;
  std::uint8_t senseLength = 0;
  std::uint16_t commandStatus = 0;
  std::uint32_t residualCount = 0;
  // Reserved (2), offense size, offense number and the 32-bit offense value of an invalid command.
  std::uint8_t additional[8] = {};
  std::uint8_t sense[32] = {};
};
static_assert(sizeof(QaciErrorInfo) == 48, "the error record is 48 bytes");

// The QACI controller's command record, in its fields' order (its reserved areas left out).
struct QaciCommand {
  static constexpr std::uint8_t toDevice = 1;
  static constexpr std::uint8_t fromDevice = 2;

  std::uint8_t replyQueue = 0;
  std::uint8_t sgInCommand = 0;
  std::uint16_t sgTotal = 0;
  std::uint64_t tag = 0;
  std::uint8_t lunAddress[8] = {};
  std::uint8_t cdbLength = 0;
  // Bits 0-2 type, 3-5 attribute, 6-7 data direction (toDevice, fromDevice or 0).
  std::uint8_t type = 0;
  std::uint16_t timeout = 0;
  std::uint8_t cdb[16] = {};
  QaciErrorInfo* errorInfo = nullptr;
  std::uint32_t errorInfoLength = 0;
  std::uint8_t* data = nullptr;
  std::uint32_t dataLength = 0;
  // The record the channel writes its results through (the caller's one when unset).
  QaciErrorInfo* driverErrorInfo = nullptr;

  std::uint8_t direction() const { return static_cast<std::uint8_t>(type >> 6); }
};

namespace arraychannel {

// The request: a 28-byte miniport header, then the command block.
inline constexpr std::size_t laciCommandSize = laci::commandSize;  // plus the data
inline constexpr std::size_t laciCommandUnit = laci::commandUnit;
inline constexpr std::size_t laciCommandCode = laci::commandCode;
inline constexpr std::size_t laciCommandBlockCount = laci::commandBlockCount;
inline constexpr std::size_t laciCommandBlockNumber = laci::commandBlockNumber;
inline constexpr std::size_t laciCommandStatus = laci::commandStatus;
inline constexpr std::size_t laciCommandData = laci::commandData;

inline constexpr std::size_t laciScsiSize = laci::scsiSize;  // plus the data
inline constexpr std::size_t laciScsiBus = laci::scsiBus;
inline constexpr std::size_t laciScsiTarget = laci::scsiTarget;
inline constexpr std::size_t laciScsiLun = laci::scsiLun;
inline constexpr std::size_t laciScsiCdbLength = laci::scsiCdbLength;
inline constexpr std::size_t laciScsiCdb = laci::scsiCdb;
inline constexpr std::size_t laciScsiTimeout = laci::scsiTimeout;
inline constexpr std::size_t laciScsiCompletion = laci::scsiCompletion;
inline constexpr std::size_t laciScsiResidual = laci::scsiResidual;
inline constexpr std::size_t laciScsiSenseInformation = laci::scsiSenseInformation;
inline constexpr std::size_t laciScsiStatus = laci::scsiStatus;
inline constexpr std::size_t laciScsiMachineError = laci::scsiMachineError;
inline constexpr std::size_t laciScsiAsc = laci::scsiAsc;
inline constexpr std::size_t laciScsiSenseKey = laci::scsiSenseKey;
inline constexpr std::size_t laciScsiSenseCode = laci::scsiSenseCode;
inline constexpr std::size_t laciScsiAscq = laci::scsiAscq;
inline constexpr std::size_t laciScsiData = laci::scsiData;

inline constexpr std::size_t qaciMinimumSize = qaci::minimumSize;
inline constexpr std::size_t qaciLunAddress = qaci::lunAddress;
inline constexpr std::size_t qaciTimeout = qaci::timeout;
inline constexpr std::size_t qaciCdbLength = qaci::cdbLength;
inline constexpr std::size_t qaciCdb = qaci::cdb;
inline constexpr std::size_t qaciDirection = qaci::direction;
inline constexpr std::size_t qaciScsiStatus = qaci::scsiStatus;
inline constexpr std::size_t qaciSenseLength = qaci::senseLength;
inline constexpr std::size_t qaciCommandStatus = qaci::commandStatus;
inline constexpr std::size_t qaciResidual = qaci::residual;
inline constexpr std::size_t qaciAdditional = qaci::additional;
inline constexpr std::size_t qaciSense = qaci::sense;
inline constexpr std::size_t qaciData = qaci::data;

// Directions of the QACI request.
inline constexpr std::uint32_t qaciDataIn = qaci::dataIn;
inline constexpr std::uint32_t qaciDataOut = qaci::dataOut;
inline constexpr std::uint32_t qaciNoData = qaci::noData;

inline constexpr std::uint8_t laciKind = 1;  // "ZAVOREZ"
inline constexpr std::uint8_t qaciKind = 4;  // "ZIVIDUZ"
inline constexpr std::uint8_t laciCommandControl = laci::commandControl;
inline constexpr std::uint8_t passThroughControl = laci::passThroughControl;

inline constexpr std::size_t controllerListSize = 64;
// Stored in place of a closed channel's handle.
inline constexpr std::uint64_t closedHandle = ~std::uint64_t{0};

}  // namespace arraychannel

// What both channels share: the port, its path and the lazily opened handle.
class ArrayChannelPort {
 public:
  explicit ArrayChannelPort(std::uint16_t port = 0, std::string path = std::string())
      : portNumber(port), devicePath(std::move(path)) {}
  ArrayChannelPort(const ArrayChannelPort& other) : portNumber(other.portNumber), devicePath(other.devicePath) {}
  ArrayChannelPort& operator=(const ArrayChannelPort&) = delete;

  std::uint16_t GetPortNumber() const { return portNumber; }
  const std::string& GetDevicePath() const { return devicePath; }
  bool IsOpen() const { return handle != nullptr; }
  // The open channel; throws ZunError "Driver reported problem" naming the path when it cannot be opened
  // (the next command tries again).
  platform::Device& Open();
  // Ends the command another thread waits in on the open channel: it fails with 995 (operation
  // aborted). Nothing to end when the channel is closed.
  void CancelPending();

 protected:
  std::uint16_t portNumber;
  std::string devicePath;
  std::unique_ptr<platform::Device> handle;
  // The handle is opened by the thread that sends and cancelled from another one.
  std::mutex handleMutex;
};

class LaciDriver : public Persistent, public ArrayChannelPort {
 public:
  LaciDriver() = default;
  explicit LaciDriver(std::uint16_t port);
  LaciDriver(const LaciDriver& other) = default;
  ~LaciDriver() override = default;

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "LaciDriver"; }
  Persistent* Clone() const override { return new LaciDriver(*this); }

  // A LACI command without `scsi`, else a SCSI pass-through; the data go and come back in place. The
  // caller reads the status fields; a failed request throws (`sendMiniportRequest`).
  void Send(LaciRequest& request, std::uint8_t* data, std::uint32_t length, LaciScsiRequest* scsi = nullptr);
  // The ports of the LACI controllers, 0xFFFF after the last; claimed for the rest of the process.
  static const std::uint16_t* GetControllerList();
  // Unchanged when the query fails or the controller is not on the PCI bus.
  void GetPciLocation(std::uint8_t& bus, std::uint8_t& device, std::uint8_t& function);
  bool Supports(std::uint32_t) const { return true; }
  void EndReconfiguration() {}
};

class QaciDriver : public Persistent, public ArrayChannelPort {
 public:
  QaciDriver() = default;
  explicit QaciDriver(std::uint16_t port);
  QaciDriver(const QaciDriver& other) = default;
  ~QaciDriver() override = default;

  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "QaciDriver"; }
  Persistent* Clone() const override { return new QaciDriver(*this); }

  // The results go into the command's error record and its data back to its data address.
  void Send(QaciCommand& command);
  static const std::uint16_t* GetControllerList();
  void GetPciLocation(std::uint8_t& bus, std::uint8_t& device, std::uint8_t& function);
  bool Supports(std::uint32_t) const { return true; }
  void EndReconfiguration() {}
};
