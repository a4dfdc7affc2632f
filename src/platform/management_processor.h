// The management processor: the guard texts its commands carry, and the simulated processor behind the
// channel library (sim/management_processor.cpp). The processor's description is read above the platform
// layer (vm/managementprocessor.h) and installed here; its mutable parts (EEPROM, asset tag and lock,
// APML patches, accounts after a reset, I2C writes) live in the machine state of the write directory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/library.h"

namespace platform {

// The three guard texts (seven ASCII characters each). One setting each, read by the callers that build
// the packets and by the simulated processor that checks them; never logged.
enum class ManagementProcessorGuard { Factory, Manufacturing, Users };
const std::string& managementProcessorGuard(ManagementProcessorGuard guard);
// Anything but seven printable ASCII characters is refused with std::invalid_argument.
void setManagementProcessorGuard(ManagementProcessorGuard guard, const std::string& text);

struct ManagementProcessorDescription {
  // The channel library is installed on the machine.
  bool libraryPresent = true;

  // Firmware version and status reply.
  std::uint32_t hardwareVersion = 4;
  std::uint8_t application = 4;
  std::uint8_t firmwareMajor = 2;
  std::uint8_t firmwareMinor = 10;
  std::uint8_t boardClass = 0;
  std::uint8_t firmwareStatus = 1;

  struct Account {
    std::string user;
    std::string credential;
    std::uint32_t type = 0;
    std::uint32_t privileges = 0;
    // Kept by a reset of the user accounts.
    bool factory = false;
  };
  std::vector<Account> accounts;

  // The manufacturing EEPROM as it leaves the factory (short images are padded with 0xFF).
  std::vector<std::uint8_t> eeprom;

  // I/O-bits registers by operation class: the byte behind each index.
  std::map<std::uint32_t, std::uint8_t> ioBits, ports, registers, statusPorts;
  // Indexes whose access fails with "try again".
  std::vector<std::uint32_t> ioBitsFailing;

  // Loopback test counters reported while a test runs.
  std::uint32_t loopbackReceived = 0xFFFFFFFF;  // all sent packets unless set
  std::uint32_t loopbackBad = 0;
  std::uint32_t loopbackDiscarded = 0;

  // The APML platform-definition table, as a blob.
  std::vector<std::uint8_t> apmlTable;
  // Device-record list entries per reply.
  std::uint32_t apmlEntriesPerReply = 4;
  // The list's next index never moves on (a firmware fault).
  bool apmlRepeatingIndex = false;

  // I2C devices by bus and address: a memory addressed by a one-byte register, or the 1-Wire bridge in
  // front of a discovery EEPROM.
  struct I2cDevice {
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    bool bridge = false;
    std::vector<std::uint8_t> bytes;
  };
  std::vector<I2cDevice> i2cDevices;

  // The BIOS request interface: zADU present, and the asset tag it starts with.
  bool zadu = true;
  std::string assetTag;

  // Faults. Counts are used up by the process that meets them.
  std::uint32_t createFailures = 0;
  std::vector<std::uint32_t> sendStatuses;  // one per send, in order (0 sends normally)
  std::uint32_t fifoEmpty = 0;
  std::uint32_t wrongSequence = 0;    // stale replies (another sequence) queued before the next reply
  std::uint32_t withoutReplyBit = 0;  // replies whose command lacks bit 15 (and whose sequence differs)
  std::map<std::uint16_t, std::int32_t> errorCodes;  // a command's error code
};

// Installs the description (null removes it) and starts its fault counts afresh. Thread-safe.
void setManagementProcessor(std::shared_ptr<const ManagementProcessorDescription> description);
std::shared_ptr<const ManagementProcessorDescription> managementProcessor();

namespace sim {

// The channel library's eight entry points, as the library exports them, answered by the simulated
// processor in the caller's process.
StandInSymbols channelLibrarySymbols();

// How many times a process found another live process's channel open when it created its own; each
// create and close is recorded in the machine state so that processes can be checked against each other.
std::uint32_t channelOverlaps(const std::string& writeDirectory);
// The pid whose channel is open, 0 when none.
std::uint32_t channelOwner(const std::string& writeDirectory);

}  // namespace sim
}  // namespace platform
