/*
 * Reads the raw SMBIOS table from Windows, splits it into typed structures and answers lookups
 * over them. The Windows helper fetches the bytes, the operations object turns them into one
 * cached table, and the table operations load that table on first use and follow handles from
 * record to record. Damage inside the table is recorded as events and the structures read before
 * it stay usable, whereas a failure to get the bytes at all is thrown to the caller.
 */
#include "tc/thermal/smbios/smbiostable.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <stdexcept>

#include "platform/files/error_text.h"
#include "platform/firmware/firmware_layout.h"
#include "tc/thermal/base/bytebuffer.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/os/kernel32module.h"

namespace {

constexpr std::uint64_t tableParseEvent = 45;
constexpr std::uint64_t parseFailedMessage = 115;
constexpr std::uint64_t emptyTableMessage = 145;
constexpr std::uint64_t headerCutMessage = 146;
constexpr std::uint64_t structureCutMessage = 147;
constexpr std::uint64_t noStringSetEndMessage = 148;
// Bytes before the table data in the answer: version at offsets 1 and 2, data length at 4 to 7.
constexpr std::size_t rawHeaderLength = 8;

// Every parsing problem shares one event number and category; only the message tells them apart.
EventStatus parseEvent(const UserMessage& message) { return EventStatus(tableParseEvent, failureCategory) << message; }

}  // namespace

EventStatus smbiosStructureFailure(const std::string& what) {
  return parseEvent(UserMessage(parseFailedMessage) % what);
}

// The version becomes text such as "2.8" before parsing starts, because each structure is created
// with it.
SMBIOS_Table::SMBIOS_Table(const std::vector<std::uint8_t>& tableBytes, std::uint8_t majorVersion,
                           std::uint8_t minorVersion)
    : version_(std::to_string(unsigned(majorVersion)) + "." + std::to_string(unsigned(minorVersion))) {
  // A standard exception from parsing ends up as an event, so the table is still built and keeps
  // the structures added before the failure.
  try {
    parse(tableBytes);
  } catch (const std::exception& error) {
    events_.push_back(smbiosStructureFailure(error.what()));
  }
}

// Walks the table structure by structure: formatted area, then zero-terminated strings, then one
// more zero. Damage stops the walk, because the start of the next structure is only known from the
// end of this one.
void SMBIOS_Table::parse(const std::vector<std::uint8_t>& bytes) {
  const std::size_t size = bytes.size();
  if (size == 0) {
    events_.push_back(parseEvent(UserMessage(emptyTableMessage)));
    return;
  }
  const SMBIOS_StructureFactory factory;
  std::size_t pos = 0;
  // The inequality is enough because the checks below keep pos from passing size: a complete
  // structure ends at end + 2, and end + 1 is less than size.
  while (pos != size) {
    if (size - pos < 4) {
      events_.push_back(parseEvent(UserMessage(headerCutMessage)));
      return;
    }
    const std::uint8_t length = bytes[pos + 1];
    // The 2 stands for the two zeros that must follow even a structure without strings.
    if (size - pos < std::size_t(length) + 2) {
      events_.push_back(parseEvent(UserMessage(structureCutMessage) % length));
      return;
    }
    const SMBIOS_FormattedArea area(bytes.begin() + pos, bytes.begin() + pos + length);
    pos += length;
    // The search starts behind the formatted area, since fields there may well contain two zeros
    // in a row.
    std::size_t end = pos;
    while (end + 1 < size && !(bytes[end] == 0 && bytes[end + 1] == 0)) ++end;
    if (end + 1 >= size) {
      events_.push_back(parseEvent(UserMessage(noStringSetEndMessage)));
      return;
    }
    SMBIOS_Strings strings;
    // Lands exactly on end + 1. For "A", 0, "BC", 0, 0 starting at offset 0, end is 4 and pos
    // moves from 0 to 2 to 5. Without strings, end equals pos and one empty text moves it on by
    // one.
    while (pos != end + 1) {
      const char* text = reinterpret_cast<const char*>(bytes.data() + pos);
      // Bounded by the zero at `end`.
      const std::size_t textLength = std::strlen(text);
      // Empty texts are not stored, so a structure without strings gets an empty list.
      if (textLength != 0) strings.push_back(std::string(text, textLength));
      pos += textLength + 1;
    }
    boost::shared_ptr<SMBIOS_Structure> structure = factory.createStructure(area, strings, version_);
    // Warnings of the single structures are gathered here, so the table's events cover both its
    // own damage and theirs.
    const std::vector<EventStatus> warnings = structure->getEventStatuses();
    events_.insert(events_.end(), warnings.begin(), warnings.end());
    structures_.push_back(structure);
    // Steps over the second zero of the terminator.
    pos += 1;
  }
}

// Returns the whole stored text, unlike getMachineId, which shortens it. Empty when the record or
// its string is absent.
std::string SMBIOS_Table::getServerSystemId() const {
  Optional<ServerSystemIdInformation> id = getStructure<ServerSystemIdInformation>();
  if (!id.isValid()) return {};
  Optional<std::string> text = id.value().stringHandle();
  return text.isValid() ? text.value() : std::string();
}

// Calls the Windows function twice, first without a buffer to learn the size, then to fill one of
// that size.
std::vector<std::uint8_t> WindowsSMBIOS_OperationsHelper::getRawSMBIOS(std::uint8_t& majorVersion,
                                                                       std::uint8_t& minorVersion) {
  const Kernel32Module kernel;
  const auto query = kernel.function<kernel32::GetSystemFirmwareTableFunction>("GetSystemFirmwareTable");
  // If the function cannot be found, size becomes 0 and takes the same error path as a failed
  // call.
  const std::uint32_t size = query ? query(kernel32::providerSmbios, 0, nullptr, 0) : 0;
  if (size == 0)
    throw std::domain_error("WindowsSMBIOS_Operations::getRawSMBIOS, GetSystemFirmwareTable(first call) failed: " +
                            platform::lastErrorText());
  OwningByteBuffer buffer(size, 0);
  // Windows reports the needed size when a buffer is too small, so this count may exceed the
  // buffer; tableOfAnswer limits it.
  const std::uint32_t answered = query(kernel32::providerSmbios, 0, buffer.getArray(), size);
  if (answered == 0)
    throw std::domain_error("WindowsSMBIOS_Operations::getRawSMBIOS, GetSystemFirmwareTable(second call) failed: " +
                            platform::lastErrorText());
  return tableOfAnswer(buffer, answered, majorVersion, minorVersion);
}

// Separates the version and the table data from the header. Both version outputs are set even when
// the answer is too short to hold a table.
std::vector<std::uint8_t> WindowsSMBIOS_OperationsHelper::tableOfAnswer(const ByteBuffer& answer,
                                                                        std::size_t returned,
                                                                        std::uint8_t& majorVersion,
                                                                        std::uint8_t& minorVersion) {
  // Only the bytes the call returned are trusted, never the header's length beyond them.
  returned = std::min(returned, answer.size());
  majorVersion = returned > 1 ? answer[1] : 0;
  minorVersion = returned > 2 ? answer[2] : 0;
  // Also keeps the subtraction in the return statement from wrapping below zero.
  if (returned < rawHeaderLength) return {};
  // The stated length, little-endian, read through the checked element access.
  const std::uint32_t length = std::uint32_t(answer[4]) | std::uint32_t(answer[5]) << 8 |
                               std::uint32_t(answer[6]) << 16 | std::uint32_t(answer[7]) << 24;
  // The smaller count wins: with 108 bytes returned, a stated length of 200 copies 100 bytes and a
  // stated length of 50 copies 50.
  return answer.copyRange(rawHeaderLength, std::min<std::size_t>(length, returned - rawHeaderLength));
}

// Rejects a null helper here, so getTable can use it unchecked.
CommonSMBIOS_Operations::CommonSMBIOS_Operations(boost::shared_ptr<SMBIOS_OperationsHelper> helper)
    : helper_(helper) {
  if (!helper_) throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid CommonSMBIOS_Operations pointer in ctor.");
}

// Reads once and then hands out the same table. If the helper throws, table_ stays empty and the
// next call tries again.
boost::shared_ptr<SMBIOS_Table> CommonSMBIOS_Operations::getTable() {
  if (!table_) {
    std::uint8_t major = 0, minor = 0;
    const std::vector<std::uint8_t> bytes = helper_->getRawSMBIOS(major, minor);
    table_.reset(new SMBIOS_Table(bytes, major, minor));
  }
  return table_;
}

boost::shared_ptr<SMBIOS_Operations> SMBIOS_OperationsFactory::createSMBIOS_Operations() {
  return boost::shared_ptr<SMBIOS_Operations>(
      new CommonSMBIOS_Operations(boost::shared_ptr<SMBIOS_OperationsHelper>(new WindowsSMBIOS_OperationsHelper)));
}

SMBIOS_TableOperations::SMBIOS_TableOperations() { initialize(boost::shared_ptr<SMBIOS_OperationsFactory>(new SMBIOS_OperationsFactory)); }

SMBIOS_TableOperations::SMBIOS_TableOperations(boost::shared_ptr<SMBIOS_OperationsFactory> factory) {
  initialize(factory);
}

// Creates the operations at once, so factory must not be null, but leaves reading the table to the
// first query.
void SMBIOS_TableOperations::initialize(boost::shared_ptr<SMBIOS_OperationsFactory> factory) {
  factory_ = factory;
  operations_ = factory_->createSMBIOS_Operations();
  loaded_ = false;
}

// Must run before any use of table_. The flag is set last, so a load that throws is repeated by
// the next query.
void SMBIOS_TableOperations::ensureTableLoaded() {
  if (loaded_) return;
  table_ = operations_->getTable();
  loaded_ = true;
}

// Keeps the last four characters and drops leading zeros: "KVSYS0A4B" gives "0A4B", then "A4B".
// Four zeros give an empty text, which makes getSystemKey fall back to the product name.
std::string SMBIOS_TableOperations::getMachineId() {
  ensureTableLoaded();
  Optional<ServerSystemIdInformation> id = table_->getStructure<ServerSystemIdInformation>();
  if (!id.isValid()) return {};
  Optional<std::string> text = id.value().stringHandle();
  if (!text.isValid()) return {};
  std::string machineId = text.value();
  // The size test keeps the subtraction from wrapping for shorter texts.
  if (machineId.size() > 4) machineId.erase(0, machineId.size() - 4);
  machineId.erase(0, machineId.find_first_not_of('0') == std::string::npos ? machineId.size()
                                                                              : machineId.find_first_not_of('0'));
  return machineId;
}

// The index counts type-39 structures in table order; at() throws std::out_of_range past the last
// one.
std::uint16_t SMBIOS_TableOperations::getPowerSupplyHandle(std::uint8_t index) {
  ensureTableLoaded();
  const std::uint16_t handle = table_->getStructures<SystemPowerSupply>().at(index).getHandle().getValue();
  return handle == 0xFFFF ? 0 : handle;
}

// Takes the first record that refers to this power supply and has a non-zero access method, a bus
// and an address. On false, bus and address are left as the caller had them.
bool SMBIOS_TableOperations::getPowerSupplyI2CLocation(std::uint16_t handle, std::uint8_t& bus,
                                                       std::uint8_t& address) {
  ensureTableLoaded();
  if (handle == 0xFFFF) return false;
  for (const SystemPowerSupplyAdditionalInformation& record :
       table_->getStructures<SystemPowerSupplyAdditionalInformation>()) {
    Optional<std::uint16_t> type39 = record.type39Handle();
    if (!type39.isValid() || type39.value() != handle) continue;
    Optional<std::uint8_t> method = record.fruAccessMethod();
    if (!method.isValid() || method.value() == 0) continue;
    Optional<std::uint8_t> recordBus = record.bus();
    Optional<std::uint8_t> recordAddress = record.address();
    // Both values are checked before either output is written, so the caller gets no half-filled
    // location.
    if (!recordBus.isValid() || !recordAddress.isValid()) continue;
    bus = recordBus.value();
    address = recordAddress.value();
    return true;
  }
  return false;
}

std::string SMBIOS_TableOperations::getProductName() {
  ensureTableLoaded();
  Optional<SystemInformation> system = table_->getStructure<SystemInformation>();
  if (!system.isValid()) return {};
  Optional<std::string> name = system.value().productName();
  return name.isValid() ? name.value() : std::string();
}

std::string SMBIOS_TableOperations::getSystemKey() {
  const std::string machineId = getMachineId();
  return machineId.empty() ? getProductName() : machineId;
}

// Appends to the caller's vector without clearing it. A record whose device type is missing is
// skipped, not taken as type 0.
void SMBIOS_TableOperations::getZorbelHandles(std::vector<std::uint16_t>& handles) {
  ensureTableLoaded();
  for (const I2CDeviceAdditionalInfo& record : table_->getStructures<I2CDeviceAdditionalInfo>()) {
    Optional<std::uint8_t> deviceType = record.deviceType();
    const std::uint16_t handle = record.getHandle().getValue();
    if (deviceType.isValid() && deviceType.value() == 0 && handle != 0xFFFF) handles.push_back(handle);
  }
}

// Follows two links. A type-234 record EA00h that refers to E400h leads to the type-228 record
// with that handle, whose segment, say 3, is returned. If several records match, the last one with
// a value wins.
std::uint8_t SMBIOS_TableOperations::getI2CSegmentNumber(std::uint16_t handle) {
  ensureTableLoaded();
  std::uint16_t segmentHandle = 0;
  std::uint8_t segment = 0;
  // FFFFh names no record, so it is a handle no record matches: the segment of handle 0 answers it, as
  // it answers every other unmatched handle.
  for (const I2CDeviceAdditionalInfo& record : table_->getStructures<I2CDeviceAdditionalInfo>()) {
    Optional<std::uint16_t> type228 = record.type228Handle();
    if (handle != 0xFFFF && record.getHandle().getValue() == handle && type228.isValid())
      segmentHandle = type228.value();
  }
  // A link of FFFFh leads to no record, so the answer is segment 0.
  if (segmentHandle == 0xFFFF) return segment;
  for (const I2CDeviceInfo& record : table_->getStructures<I2CDeviceInfo>()) {
    Optional<std::uint8_t> number = record.i2cSegmentNumber();
    if (record.getHandle().getValue() == segmentHandle && number.isValid()) segment = number.value();
  }
  return segment;
}

std::uint8_t SMBIOS_TableOperations::getI2CAddress(std::uint16_t handle) {
  return lastI2CDeviceValue(handle, &I2CDeviceAdditionalInfo::i2cAddress);
}

std::uint8_t SMBIOS_TableOperations::getFruAddress(std::uint16_t handle) {
  return lastI2CDeviceValue(handle, &I2CDeviceAdditionalInfo::fruAddress);
}

// Shared lookup for the two address getters, which pass the accessor to call. The last matching
// record with a value wins, and 0 can mean either a stored zero or no match.
std::uint8_t SMBIOS_TableOperations::lastI2CDeviceValue(std::uint16_t handle,
                                                        Optional<std::uint8_t> (I2CDeviceAdditionalInfo::*field)() const) {
  ensureTableLoaded();
  std::uint8_t result = 0;
  if (handle == 0xFFFF) return result;
  for (const I2CDeviceAdditionalInfo& record : table_->getStructures<I2CDeviceAdditionalInfo>()) {
    Optional<std::uint8_t> value = (record.*field)();
    if (record.getHandle().getValue() == handle && value.isValid()) result = value.value();
  }
  return result;
}

// Returns the shared table itself, not a copy, loading it first if needed.
boost::shared_ptr<SMBIOS_Table> SMBIOS_TableOperations::getTable() {
  ensureTableLoaded();
  return table_;
}
