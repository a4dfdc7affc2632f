/*
 * Finds the bridge of the discovery interface and sends it single commands. The lookups return
 * configuration text, with a fallback for the bus and the address, and the 1-Wire operations pass
 * a short byte sequence to one shared helper, which uses the processor operations created in the
 * constructor. Both groups run under the status guard, so ordinary exceptions become events.
 * Nothing here remembers where the bridge is or how far a protocol sequence has come: callers pass
 * bus and address each time and keep the order of the commands themselves.
 */
#include "tc/thermal/devices/dsideviceoperations.h"

#include "tc/thermal/base/hexformat.h"
#include "tc/thermal/devices/apparatus.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/smbios/smbiostable.h"
#include "tc/thermal/xmc/operations.h"

namespace thermalbench {

namespace {

const char* const className = "thermalbench::DSI_DeviceOperations";
const char* const apparatusName = "discoveryServiceInterface";
const char* const defaultAddress = "0x34";
// The segment records' information byte of the interface's segment.
constexpr std::uint8_t interfaceSegment = 4;
// Raised only when the table has no segment records at all; records that exist but do not fit give
// an empty bus without an event.
constexpr std::uint64_t noSegmentRecordsEvent = 445;
constexpr std::uint64_t noSegmentRecordsMessage = 1939;

// The bridge's commands, and the 1-Wire commands it writes.
constexpr std::uint8_t bridgeReset = 0xB4, bridgeWriteByte = 0xA5, bridgeReadByte = 0x96, bridgeSetReadPointer = 0xE1,
                       readDataRegister = 0xE1, skipRom = 0xCC, readMemory = 0xF0;

void traceEntry(const char* operation) { dbg::traceEntry(className, std::string(className) + "::" + operation); }

// The bus of the last segment record for the interface; "" when none is.
std::string busOfSegmentRecords(const SMBIOS_Table& table, Status& status) {
  const std::vector<I2CDeviceInfo> records = table.getStructures<I2CDeviceInfo>();
  // An empty list is reported as information, not as a failure, and the bus stays "".
  if (records.empty()) {
    status.push_back(EventStatus(noSegmentRecordsEvent, informationCategory)
                     << (UserMessage(noSegmentRecordsMessage) % static_cast<unsigned char>(I2CDeviceInfo::typeNumber)));
    return "";
  }
  std::string bus;
  // There is no early exit, so a later match replaces an earlier one: segments 5, 6 and 7 with
  // information 4, 2 and 4 give the text for 7.
  for (const I2CDeviceInfo& record : records) {
    Optional<std::uint8_t> information = record.segmentInformation(), segment = record.i2cSegmentNumber();
    // Validity is tested before each value is used; a record that lacks either field is skipped.
    if (!information.isValid() || information.value() != interfaceSegment || !segment.isValid()) continue;
    // Every reader of the bus text takes it as hexadecimal.
    bus = Utility::toHexString(static_cast<unsigned char>(segment.value()), true);
  }
  return bus;
}

}  // namespace

DSI_DeviceOperations::DSI_DeviceOperations(boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory,
                                           boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations,
                                           boost::shared_ptr<SysConfFileReader> sysConfFileReader)
    : ConfiguredDeviceOperations(std::move(xmcOperationsFactory), std::move(smbiosTableOperations),
                                 std::move(sysConfFileReader)) {
  const std::string function = std::string(className) + "::DSI_DeviceOperations";
  dbg::traceEntry(className, function);
  // Uses the base class's member, because the parameter of nearly the same name was moved from
  // above. The operations are created once and serve every later command.
  xmcOperations_ = xmcOperationsFactory_->create();
  dbg::traceExit(className, function);
}

DSI_DeviceOperations::~DSI_DeviceOperations() = default;

Status DSI_DeviceOperations::getDSI_Support(std::string& support) {
  traceEntry("getDSI_Support");
  // Assigned only when the lookup succeeds; if it throws, the caller's text stays as it was.
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](Status&) { support = apparatus(apparatusName)("type"); });
}

Status DSI_DeviceOperations::getI2C_Bus(std::string& bus) {
  traceEntry("getI2C_Bus");
  // Cleared outside the guard, so a lookup that throws leaves "" and not an old bus.
  bus = "";
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](Status& status) {
    const std::string configured = apparatus(apparatusName)("i2cBus");
    // A configured bus wins and is returned as written; the SMBIOS table is then not asked for at
    // all.
    if (!configured.empty()) {
      bus = configured;
      return;
    }
    // A null table leaves the bus "" with an empty status, so callers must check the text as well
    // as the status.
    if (const boost::shared_ptr<SMBIOS_Table> table = smbiosTableOperations_->getTable())
      bus = busOfSegmentRecords(*table, status);
  });
}

Status DSI_DeviceOperations::getI2C_Address(std::string& address) {
  traceEntry("getI2C_Address");
  // Set before the guarded lookup, so the default stands both when nothing is configured and when
  // the lookup throws; in the latter case it comes with a failure status.
  address = defaultAddress;
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](Status&) {
    const std::string configured = apparatus(apparatusName)("i2cAddress");
    if (!configured.empty()) address = configured;
  });
}

// Sends one write of `bytes` with a one-byte answer in `read`. The bytes are taken by value so
// that they can be moved on into the transaction.
Status DSI_DeviceOperations::bridgeCommand(unsigned char bus, unsigned char address, std::vector<std::uint8_t> bytes,
                                           unsigned char& read) {
  return err::guardedStatus(__PRETTY_FUNCTION__, [&](Status& status) {
    // A failed transaction is the command's failure: the next step of the protocol would read nothing.
    status = xmcOperations_->i2cAccessNoChecksum(bus, address, std::move(bytes), read);
  });
}

Status DSI_DeviceOperations::oneWireReset(unsigned char bus, unsigned char address) {
  // The transaction needs somewhere to put its answer byte; this command has no use for it, so it
  // is dropped.
  unsigned char ignored = 0;
  return bridgeCommand(bus, address, {bridgeReset}, ignored);
}

Status DSI_DeviceOperations::oneWireSkipROM(unsigned char bus, unsigned char address) {
  unsigned char ignored = 0;
  // Two layers in one write: 0xA5 tells the bridge to put the following byte, 0xCC, on the 1-Wire
  // line.
  return bridgeCommand(bus, address, {bridgeWriteByte, skipRom}, ignored);
}

Status DSI_DeviceOperations::oneWireReadMemory(unsigned char bus, unsigned char address) {
  unsigned char ignored = 0;
  return bridgeCommand(bus, address, {bridgeWriteByte, readMemory}, ignored);
}

Status DSI_DeviceOperations::oneWireSetTargetAddress(unsigned char bus, unsigned char address,
                                                     unsigned char targetAddress) {
  unsigned char ignored = 0;
  // Carries a single address byte per call; a target of 0x10 goes out as 0xA5, 0x10.
  return bridgeCommand(bus, address, {bridgeWriteByte, targetAddress}, ignored);
}

Status DSI_DeviceOperations::oneWireReadByte(unsigned char bus, unsigned char address) {
  unsigned char ignored = 0;
  // Success does not deliver the byte to the caller: it has to be fetched with
  // oneWireSetReadPointer afterwards.
  return bridgeCommand(bus, address, {bridgeReadByte}, ignored);
}

Status DSI_DeviceOperations::oneWireSetReadPointer(unsigned char bus, unsigned char address, unsigned char& byte) {
  // Sends 0xE1 twice: first the command, then the register to point at, which happens to have the
  // same value. The transaction's answer is the data byte itself.
  return bridgeCommand(bus, address, {bridgeSetReadPointer, readDataRegister}, byte);
}

}  // namespace thermalbench
