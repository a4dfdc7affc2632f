// The management processor: the guard texts its commands carry, and the simulated processor behind the
// channel library (mp/management_processor.cpp). The processor's description is read above the platform
// layer (vm/mp/managementprocessor.h) and installed here; its mutable parts (EEPROM, asset tag and lock,
// APML patches, accounts after a reset, I2C writes) live in the machine state of the write directory.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/process/library.h"

namespace platform {

// The guard texts (seven ASCII characters each). One setting each, read by the callers that build the
// packets and by the simulated processor that checks them; never logged. `Erase` is the word of the
// standard NVRAM erase; `PowerSupplyBlock` the key of the power supplies' block read (DWEK 123h).
enum class ManagementProcessorGuard { Factory, Manufacturing, Users, Erase, PowerSupplyBlock };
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

  // I/O-bits registers by operation class: the byte behind each index.
  std::map<std::uint32_t, std::uint8_t> ioBits, ports, registers, statusPorts;
  // LED bytes: one byte that port reads, status reads and port writes share; each write is logged.
  std::map<std::uint32_t, std::uint8_t> leds;
  // Where the unit-identification light shows in the LED bytes: its status bit follows the light, the
  // blink-state bit the blink-control bit of the toggle byte (each read with its inversion).
  struct UidBits {
    bool present = false;
    std::uint32_t statusIndex = 0;
    std::uint32_t statusBit = 0;
    bool statusInvert = false;
    std::uint32_t toggleIndex = 0;
    std::uint32_t blinkSetBit = 0;
    bool blinkSetInvert = false;
    std::uint32_t blinkGetBit = 8;  // 8 or more: no blink-state bit
    bool blinkGetInvert = false;
  } uidBits;
  // Indexes whose access fails with "try again".
  std::vector<std::uint32_t> ioBitsFailing;
  // The fan and temperature microcontroller (get 40h, set 42h, service 10h): its memory as described by
  // address (unlisted bytes read 0); the status byte (2) follows the monitoring service, which a command
  // byte (1: start, 2: stop) turns after `pollsToSettle` status reads; a write into the PWM block (1D20h,
  // 16 entries of 32 bytes) while monitoring runs is refused. Faults: "service" (replies of
  // another service), "length" (a get's reply claims one byte less than asked), "silent" (no overheat
  // shutdown entry joins the maintenance log).
  struct Gustbell {
    bool present = false;
    std::map<std::uint32_t, std::uint8_t> memory;
    std::uint32_t pollsToSettle = 1;
    std::string fault;
  } gustbell;

  // Loopback test counters reported while a test runs.
  std::uint32_t loopbackReceived = 0xFFFFFFFF;  // all sent packets unless set
  std::uint32_t loopbackBad = 0;
  std::uint32_t loopbackDiscarded = 0;
  // The loopback points' counters by mode (1-5, 10, 11; 42 the serial loopback) for their first
  // `failRuns` runs (0: every run); the polls a run shows itself running (with its full count); a stop
  // that never stops it.
  struct LoopbackPoint {
    std::uint32_t mode = 0;
    std::uint32_t received = 0xFFFFFFFF;
    std::uint32_t bad = 0;
    std::uint32_t discarded = 0;
    std::uint32_t failRuns = 0;
  };
  std::vector<LoopbackPoint> loopbackPoints;
  std::uint32_t loopbackRunningPolls = 2;
  bool loopbackNeverStops = false;

  // The video capture engine's answers: the n-th start its n-th start result, the n-th result request
  // after a start its n-th result (the last of each list repeats; none: 0).
  std::vector<std::uint32_t> dvcStartResults;
  std::vector<std::uint32_t> dvcResults;

  // The APML platform-definition table, as a blob.
  std::vector<std::uint8_t> apmlTable;
  // Device-record list entries per reply.
  std::uint32_t apmlEntriesPerReply = 4;
  // The list's next index never moves on (a firmware fault).
  bool apmlRepeatingIndex = false;

  // I2C devices by bus (the engine a packet names) and address: a memory addressed by a one-byte register,
  // or the 1-Wire bridge in front of a discovery EEPROM, or one of the kinds below.
  struct I2cDevice {
    enum class Kind : std::uint8_t {
      Register,     // a memory behind a one-byte register pointer
      Eeprom,       // the same, 256 bytes, busy (not acknowledging) for a while after each write
      PowerPic,     // answers a command byte and its two's complement with a value and a check byte; takes
                    // words written to those commands
      PowerSupply,  // a power-supply microcontroller: registers, its statuses counted from 100
      Fru,          // a FRU information EEPROM: a 2-byte offset written, then read; statuses counted from 100
      TempSensor,   // registers of a temperature sensor whose status shows the local temperature's alarm
      BackplanePic, // a drive backplane's PIC: checksummed D2h frames read its version text and NVRAM (`bytes`)
    };
    std::uint8_t bus = 0;
    std::uint8_t address = 0;
    bool bridge = false;
    std::vector<std::uint8_t> bytes;
    Kind kind = Kind::Register;
    // The segment behind the engine the device sits on (see i2cSegments); 0 when on the engine itself.
    std::uint8_t segment = 0;
    // Eeprom: transactions not acknowledged after each write.
    std::uint32_t busyProbes = 0;
    // PowerPic: the value of each command. PowerSupply: the two data bytes (low byte first) of each
    // register its framed requests read.
    std::map<std::uint8_t, std::uint16_t> picValues;
    // PowerSupply: a one-byte request reads `bytes` as a register device does; a longer one that expects
    // a reply is a framed command (its checksum makes the address and every request byte sum to 0, the
    // reply's data and checksum byte sum to 0): a register, the event log (56h), a 16-byte FRU record
    // of `fru` (22h), a register list (00h), blocks (20h read, 23h write into `fru`). The power-on
    // minutes answer the event-log registers 25-27 and the block's first three bytes.
    std::vector<std::uint8_t> fru;
    std::uint32_t runtimeMinutes = 0;
    // Faults. PowerPic and PowerSupply: replies whose check byte is wrong. PowerSupply: requests
    // answered 55 AA FE as if their checksum were wrong. Every kind: statuses the first transactions are
    // answered with, in order (0 answers normally); never acknowledging at all.
    std::uint32_t badCheckReads = 0;
    std::uint32_t rejections = 0;
    std::vector<std::uint32_t> statuses;
    bool silent = false;
    // Fru: the offset's low byte is written first (else the high byte); after this many reads every
    // transaction fails with an I2C error (0: never).
    bool offsetLowFirst = false;
    std::uint32_t failAfterReads = 0;
    // Register and Eeprom: written bytes are acknowledged and dropped, always (`writeProtected`) or
    // while the status byte `protectIndex` of the I/O bits says so: its bits `protectBit` set with
    // polarity 1, not all set with any other polarity.
    bool writeProtected = false;
    bool protectWired = false;
    std::uint8_t protectIndex = 0;
    std::uint8_t protectBit = 0;
    std::uint8_t protectPolarity = 0;
    // A temperature sensor's registers (TempSensor): while the local temperature lies below the low
    // limit or above the high limit, the status register reads with bit 5 set.
    std::uint8_t localRegister = 0;
    std::uint8_t lowLimitRegister = 0;
    std::uint8_t highLimitRegister = 0;
    std::uint8_t statusRegister = 0;
    // BackplanePic: the version text; faults: a length byte every reply carries instead of its own
    // (-1: none), and the NVRAM block (0-15) that fails (-1: none).
    std::string picVersion;
    std::int32_t picLengthByte = -1;
    std::int32_t picFailingBlock = -1;
  };
  std::vector<I2cDevice> i2cDevices;
  // Bus segments behind an engine: a device on one answers a transaction on the engine only while the
  // select register (a latched port of the machine) holds `value` in the bits of `mask`.
  struct I2cSegment {
    std::uint8_t bus = 0;
    std::uint8_t engine = 0;
    std::uint16_t port = 0;
    std::uint8_t mask = 0;
    std::uint8_t value = 0;
  };
  std::vector<I2cSegment> i2cSegments;

  // Scripts (command 0x43 on the diagnosis channel): the answer's parts are at most this long; the first
  // packets are answered "send again" this many times; every answer carries this STATUS (empty: success);
  // the answer to a script never ends.
  std::uint32_t scriptPartSize = 2048;
  // What GET_ALL_FIRMWARE_VERSIONS answers: each firmware's name, version and family (empty: none).
  struct FirmwareVersion {
    std::string name, version, family;
  };
  std::vector<FirmwareVersion> firmwareVersions;
  std::uint32_t scriptResends = 0;
  std::string scriptStatus;
  bool scriptEndless = false;
  // The server's power as the power scripts read it: the readings (watts), the regulator's idle maximum,
  // the least cap, the cap (0: "OFF"; the cap scripts answer only the 0x0067 comment while capping
  // information is unavailable), the power microcontroller's version, the host power-saver setting (1-4)
  // and the supplies' capacity and efficiency mode of the embedded health report. Set caps and settings
  // are kept in the machine state `managementprocessor.power`.
  struct Power {
    std::int32_t presentReading = 0, maximumReading = 0, minimumReading = 0;
    std::uint32_t idleMaxPower = 0;
    std::uint32_t minPowerCap = 0;
    std::uint32_t powerCap = 0;
    bool capAvailable = true;
    std::string microVersion;
    std::uint32_t powerSaver = 3;
    std::string supplyCapacity;
    std::string highEfficiencyMode;
  } power;

  // The BIOS request interface: zADU present, and the asset tag it starts with.
  bool zadu = true;
  std::string assetTag;

  // What the information pages read (status, firmware details, event log, network, security, remote
  // management, jumper, FMP). Dates and times are packed words (years from 1990); addresses in the order
  // they are written (192.0.2.1 is {192, 0, 2, 1}).
  struct Information {
    std::uint16_t flags = 0;
    std::uint16_t maxUsers = 0;
    std::uint32_t firmwareDate = 0;
    std::uint32_t postResult = 0;
    std::uint32_t postMask = 0;
    std::uint32_t clock = 0;
    std::string serial;
    std::string firmwarePass;
    std::uint8_t cpld = 0;
    struct Event {
      std::uint32_t time = 0;
      std::string text;
    };
    std::vector<Event> events;  // oldest first
    std::uint32_t networkOptions = 0;
    std::uint8_t nicCondition = 0;
    std::uint16_t mtu = 0;
    std::uint8_t mac[6] = {};
    std::uint8_t ip[4] = {}, mask[4] = {}, gateway[4] = {}, dnsServer[4] = {};
    std::string dnsName, productName;
    std::uint16_t httpPort = 0, telnetPort = 0, httpsPort = 0;
    std::uint8_t telnetStatus = 0;
    // The NIC configuration record's DHCP flag and domain suffix.
    bool dhcp = false;
    std::string domainSuffix;
    std::uint32_t securityOptions = 0;
    std::uint32_t sessionTimeout = 0;
    std::uint16_t passwordLength = 0, loginThreshold = 0, anonymousLevel = 0;
    std::uint32_t postErrors = 0;
    std::uint32_t remoteOptions = 0;
    std::string serverName, serverId;
    std::uint32_t usb = 0;
    std::uint32_t jumper = 0;
    std::uint16_t platformId = 0;
    std::uint32_t fmpUpper = 0, fmpLower = 0, fpgaUpper = 0, fpgaLower = 0;
    // The flash-support generation the processor's EPROM answers to (1 or 2; 0 neither) and the text
    // its flash queries carry.
    std::uint32_t flashGeneration = 0;
    std::string flashText;
    // A fault: every text fills its whole field, with no NUL.
    bool unterminatedTexts = false;
  };
  Information information;

  // Faults. Counts are used up by the process that meets them.
  std::uint32_t createFailures = 0;
  std::vector<std::uint32_t> sendStatuses;  // one per send, in order (0 sends normally)
  std::uint32_t fifoEmpty = 0;
  std::vector<std::uint32_t> receiveStatuses;  // one per receive, in order (0 receives normally)
  // After start and after each reset the processor creates no channel for this long.
  std::uint32_t silentAfterResetMs = 0;
  std::uint32_t wrongSequence = 0;    // stale replies (another sequence) queued before the next reply
  std::uint32_t withoutReplyBit = 0;  // replies whose command lacks bit 15 (and whose sequence differs)
  std::map<std::uint16_t, std::int32_t> errorCodes;  // a command's error code
  // The supplies' block (DWEK 123h): "sevenEntries" (a seventh entry follows the six slots) or
  // "textPastReply" (the block's length ends inside the last supply's serial number).
  std::string powerBlockFault;

  // What of the description did not read, one text each, for the identification to name.
  std::vector<std::string> descriptionErrors;
};

// Installs the description (null removes it) and starts its fault counts afresh. Thread-safe.
void setManagementProcessor(std::shared_ptr<const ManagementProcessorDescription> description);
std::shared_ptr<const ManagementProcessorDescription> managementProcessor();

namespace sim {

// The channel library's eight entry points, as the library exports them, answered by the simulated
// processor in the caller's process.
StandInSymbols channelLibrarySymbols();

// The word the power PIC on engine `bus` at `address` answers for `command` now: as last written (machine
// state), else as described; none without such a PIC or command.
std::optional<std::uint16_t> powerPicWord(std::uint8_t bus, std::uint8_t address, std::uint8_t command);

// Restarts the processor: for its described time it creates no channels.
void resetManagementProcessor();
// The channels open in this process.
std::size_t openChannels();

// Whether the fan controller holds any fan in use at blowout (status bits 0 and 5 of a PWM entry, the
// entries written over the described ones): what the health views and the power meter show of the fans.
bool fansAtBlowout();

// How many times a process found another live process's channel open when it created its own, kept in
// the machine state so that processes can be checked against each other.
std::uint32_t channelOverlaps(const std::string& writeDirectory);
// The pid whose channel is open, 0 when none.
std::uint32_t channelOwner(const std::string& writeDirectory);

// The answer to a script as the configuration tool writes it: the RESPONSE element, what the script
// asked for, and comments; one engine with the scripts of command 43h. The caller holds the channel lock.
std::string scriptAnswerBody(const std::string& script);
// How many times a script run found another live process's run under way (kept as the channels' count).
std::uint32_t scriptOverlaps(const std::string& writeDirectory);
// The machine-state item of the set caps and power-saver settings.
inline constexpr const char* powerStateItem = "managementprocessor.power";

}  // namespace sim
}  // namespace platform
