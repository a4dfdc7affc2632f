// What the simulated management controller holds: its system event log, firmware variables, LEDs and
// the DIMM SPD images it reaches, and the faults it is told to show. The `bmc` and `memory` sections of
// the machine description are read above the platform layer (vm/ipmi/machinebmc.h), which installs them here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct BmcFault {
  // Which requests it touches; -1 for any.
  int netFn = -1;
  int command = -1;
  // How many of those replies it touches; -1 for every one.
  int replies = -1;
  // The completion code put in place of the real one (the data then goes); -1 to keep it.
  int completionCode = -1;
  // The reply carries the request's netFn instead of the request's + 1.
  bool requestNetFn = false;
  // The reply's data is cut to this many bytes; -1 to keep it whole.
  int length = -1;
};

struct BmcVariable {
  std::string name;
  std::vector<std::uint8_t> value;
};

struct BmcLed {
  std::uint8_t type = 0;
  std::uint8_t state = 0;
  // Keeps its state whatever it is told.
  bool stuck = false;
};

// A record the controller logs once it has answered the `afterSelTimes`-th Get SEL Time of the process,
// its time stamp that answer plus `stampOffset` seconds.
struct BmcEvent {
  int afterSelTimes = 1;
  std::int64_t stampOffset = 0;
  std::vector<std::uint8_t> record;
};

// What the firmware's own memory test leaves after a restart that JXTDIAG 1 asked it for: the mask of
// the tests it ran (JXTMTF; -1: every test JXTMTC selected) and its results (JXTMTR).
struct BmcMembist {
  int ranTests = -1;
  std::vector<std::uint8_t> results{0};
};

// A device on one of the controller's private I2C buses, reached by Master Write-Read: a memory behind a
// one-byte pointer (the first byte written sets it, the rest are stored from it; a read goes on from it,
// FFh past the image). `address` is the 8-bit form. Faults: `silent` never acknowledges, and every
// transfer after the first `failAfter` (0: none) of the process is not acknowledged.
struct BmcI2cDevice {
  std::uint8_t channel = 0;
  std::uint8_t bus = 0;
  std::uint8_t address = 0;
  std::vector<std::uint8_t> bytes;
  bool silent = false;
  std::uint32_t failAfter = 0;
  // A fan-control microcontroller: two-byte registers, register r at bytes 2r and 2r+1, read by writing
  // (r, 256-r) and written with (r, low, high, checksum), the checksum echoed.
  bool fanControl = false;
  // The register whose word is the fans' override percentage (-1: none); the health driver's fan slots
  // report it as their speed while it is not 0.
  int overrideRegister = -1;
};

// A sensor data record and, for sensor records, the sensor it describes (bmc_layout.h has the record
// layouts). Raw values are what the sensor reads and what its record converts.
struct BmcSensor {
  std::uint16_t recordId = 0;
  // sdr::fullSensor, sdr::compactSensor or any other record type (then only `body` counts).
  std::uint8_t recordType = 0;
  std::uint8_t ownerId = 0x20;
  std::uint8_t lun = 0;
  std::uint8_t number = 0;
  std::uint8_t entityId = 0;
  std::uint8_t entityInstance = 0;
  std::uint8_t type = 0;
  std::uint8_t eventReadingType = 0;
  // Full records: units 1 (data format, rate, modifier), base unit, linearization, M and B (10-bit
  // two's complement), the exponents (4-bit two's complement).
  std::uint8_t units1 = 0;
  std::uint8_t baseUnit = 0;
  std::uint8_t linearization = 0;
  std::int16_t m = 1;
  std::int16_t b = 0;
  std::int8_t rExp = 0;
  std::int8_t bExp = 0;
  std::string name;
  // The reading: the raw byte, and false when the sensor reports its reading unavailable.
  std::uint8_t raw = 0;
  bool readable = true;
  // State bits 0-7 of a discrete sensor.
  std::uint8_t state = 0;
  // Readable thresholds (bit 0 lower non-critical ... bit 5 upper non-recoverable) and their raw values
  // in that order.
  std::uint8_t thresholdMask = 0;
  std::uint8_t thresholds[6] = {};
  // Another record type's body, as the description gives it.
  std::vector<std::uint8_t> body;
  // A damaged record: this many bytes fewer than its length says are there.
  int missingBytes = 0;
  // A power meter's load: while the management processor holds the fans at blowout the reading is this
  // many percent higher (at most FFh raw), unless `flat` keeps it where it is (a meter that misses it).
  int loadRise = 0;
  bool flat = false;
};

// The controller's LAN channel: where it is, its addresses (as the parameters carry them, most
// significant byte first), the services switched off and whether its NIC loopback gets its packets back.
struct BmcLan {
  std::uint8_t channel = 1;
  std::uint8_t ip[4] = {};
  std::uint8_t mask[4] = {};
  std::uint8_t gateway[4] = {};
  std::uint8_t mac[6] = {};
  std::uint8_t source = 1;
  std::uint8_t servicesOff = 0;
  bool loopbackPasses = true;
};

// A controller on the IPMB behind this one, reached through Send Message: its slave address and the FRU
// image it serves (Read FRU Data, Get FRU Inventory Area Info).
struct BmcIpmbController {
  std::uint8_t address = 0;
  std::vector<std::uint8_t> fru;
};

// The record bytes of a sensor (header and body), built from the layouts of bmc_layout.h.
std::vector<std::uint8_t> sdrRecordBytes(const BmcSensor& sensor);

// A FRU device of the controller itself (Read FRU Data, Get FRU Inventory Area Info with its id).
struct BmcFruDevice {
  std::uint8_t id = 0;
  std::vector<std::uint8_t> bytes;
};

struct MachineBmc {
  // "\\.\Imb" opens.
  bool imbDriver = false;
  // This host's controller stands in for the described one: requests that read go to the kernel's IPMI
  // device node under this directory (platform/sysman/ipmi_host.h), the others are refused (D4h) unsent.
  std::string hostDevices;
  // How Get Device ID describes the records: "repository" (an SDR repository device that also gives
  // device SDRs), "device" (a sensor device with device SDRs only) or "none".
  std::string sdrMode = "repository";
  std::vector<BmcSensor> sensors;
  // What of the description did not read, one text each, for the identifications to name.
  std::vector<std::string> descriptionErrors;
  // The most bytes one Get SDR answers (more: CAh); the count the info requests report (-1: the number
  // of records).
  int sdrMaxRead = 0xFF;
  int sdrCount = -1;
  // The last record's next record id is the first record's, so the chain never ends.
  bool sdrLoop = false;
  // Reads of a record's body after a reservation that find it cancelled (C5h), as if another program
  // had reserved the repository in between; -1: every one.
  int reserveCancels = 0;
  // The SEL as the description holds it: whole 16-byte records, in log order.
  std::vector<std::uint8_t> selRecords;
  // Why the SEL file the description names could not be read (naming it); empty when it was read or
  // none is named. None of its records are then in the log, and its readers refuse it.
  std::string selDamage;
  // The next record id of the last record; 0xFFFF ends the chain, anything else makes it loop.
  std::uint16_t lastNextRecordId = 0xFFFF;
  // Get SEL Info's last addition and last erase stamps before anything joined or cleared the log
  // (FFFFFFFFh: never), and its operations-supported byte (bit 0: Get SEL Allocation Info).
  std::uint32_t selAdded = 0xFFFFFFFF;
  std::uint32_t selErased = 0xFFFFFFFF;
  std::uint8_t selSupport = 0x03;
  // Status polls an erase takes before it completes; -1 for one that never does.
  int erasePolls = 2;
  std::vector<BmcVariable> variables;
  std::vector<BmcLed> leds;
  std::vector<BmcFault> faults;
  std::vector<BmcEvent> events;
  BmcMembist membist;
  // Described only when the controller has a LAN channel.
  std::shared_ptr<const BmcLan> lan;
  // What Get Self Test Results answers (55h 00h: no error).
  std::vector<std::uint8_t> selfTest{0x55, 0x00};
  // Chassis Identify takes its force-on byte; false: such a request answers CCh.
  bool identifyForce = true;
  // The MAC address of LAN channel 2 (parameter 5) when no `lan` channel is described; empty: none.
  std::vector<std::uint8_t> lanMac;
  // What Get Device ID tells of the firmware (major, minor as two BCD digits) and the product.
  std::uint8_t firmwareMajor = 1;
  std::uint8_t firmwareMinor = 0;
  std::uint32_t manufacturer = 0;
  std::uint16_t product = 0;
  // The IPMB-0 address PICMG Get Address Info answers; 0: the controller answers no PICMG request.
  std::uint8_t picmgAddress = 0;
  std::vector<BmcIpmbController> ipmbControllers;
  std::vector<BmcFruDevice> fruDevices;
  // Get Session Info: the sessions the table can hold; a remote console user (platform/mp/remote_console.h)
  // shows as one active IPMI 2.0 session on the LAN channel.
  std::uint8_t sessionSlots = 4;
  std::vector<BmcI2cDevice> i2cDevices;
};

// Installs the controller (null: the machine has none). Thread-safe. Installing one starts its fault
// counts afresh.
void setMachineBmc(std::shared_ptr<const MachineBmc> bmc);
std::shared_ptr<const MachineBmc> machineBmc();

namespace sim {
// The override percentage a fan-control microcontroller's register holds now (written bytes over the
// described ones), at most 100; false when none names an override register or it holds 0.
bool fanControlOverride(std::uint8_t& percentage);
}  // namespace sim

}  // namespace platform
