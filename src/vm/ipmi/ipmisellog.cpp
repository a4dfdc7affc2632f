/*
 * Reads the controller's system event log, turns its 16-byte records into text and clears it. walk
 * fetches the records one after another and hands each to a callback: ReadEntries decodes them
 * into the entry, raw and summary lists, while DumpSelXml writes them as XML and leaves those
 * lists alone. Sensor names come from the machine's IPMI summary, which ReadEntries needs before
 * it reads anything. ClearSel reserves the log, starts the erase and polls until it ends,
 * refreshing the lists on the way.
 */
#include "vm/ipmi/ipmisellog.h"

#include <initializer_list>
#include <set>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "platform/files/fs.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/sysman/bmc_layout.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/hardwaresummary.h"

namespace {

// The key is the offset as a single upper-case hex digit, "0" to "F", because lookUp formats the
// offset with %X and compares text. A key in lower case would never match.
struct EventText {
  const char* key;
  const char* text;
};
// One row of offsets; an offset without an entry is "Undefined". The rows are constants, laid down at
// build time rather than built by every process at start.
using EventRow = std::initializer_list<EventText>;

// Generic event/reading type codes 00h to 0Ch.
constexpr EventRow genericRows[13] = {
    {},  // 00h
    {  // 01h
        {"0", "Lower Non-critical - going low"},
        {"1", "Lower Non-critical - going high"},
        {"2", "Lower Critical - going low"},
        {"3", "Lower Critical - going high"},
        {"4", "Lower Non-recoverable - going low"},
        {"5", "Lower Non-recoverable - going high"},
        {"6", "Upper Non-critical - going low"},
        {"7", "Upper Non-critical - going high"},
        {"8", "Upper Critical - going low"},
        {"9", "Upper Critical - going high"},
        {"A", "Upper Non-recoverable - going low"},
        {"B", "Upper Non-recoverable - going high"},
    },
    {  // 02h
        {"0", "Transition to Idle"},
        {"1", "Transition to Active"},
        {"2", "Transition to Busy"},
    },
    {  // 03h
        {"0", "State Deasserted"},
        {"1", "State Asserted"},
    },
    {  // 04h
        {"0", "Predictive Failure deasserted"},
        {"1", "Predictive Failure asserted"},
    },
    {  // 05h
        {"0", "Limit Not Exceeded"},
        {"1", "Limit Exceeded"},
    },
    {  // 06h
        {"0", "Performance Met"},
        {"1", "Performance Lags"},
    },
    {  // 07h
        {"0", "transition to OK"},
        {"1", "transition to Non-Critical from OK"},
        {"2", "transition to Critical from less severe"},
        {"3", "transition to Non-recoverable from less severe"},
        {"4", "transition to Non-Critical from more severe"},
        {"5", "transition to Critical from Non-recoverable"},
        {"6", "transition to Non-recoverable"},
        {"7", "Monitor"},
        {"8", "Informational"},
    },
    {  // 08h
        {"0", "Device Removed / Device Absent"},
        {"1", "Device Inserted / Device Present"},
    },
    {  // 09h
        {"0", "Device Disabled"},
        {"1", "Device Enabled"},
    },
    {  // 0Ah
        {"0", "transition to Running"},
        {"1", "transition to In Test"},
        {"2", "transition to Power Off"},
        {"3", "transition to On Line"},
        {"4", "transition to Off Line"},
        {"5", "transition to Off Duty"},
        {"6", "transition to Degraded"},
        {"7", "transition to Power Save"},
        {"8", "Install Error"},
    },
    {  // 0Bh
        {"0", "Fully Redundant"},
        {"1", "Redundancy Lost"},
        {"2", "Redundancy Degraded"},
        {"3", "Non-redundant:Sufficient Resources from Redundant"},
        {"4", "Non-redundant:Sufficient Resources from Insufficient Resources"},
        {"5", "Non-redundant:Insufficient Resources"},
        {"6", "Redundancy Degraded from Fully Redundant"},
        {"7", "Redundancy Degraded from Non-redundant"},
    },
    {  // 0Ch
        {"0", "D0 Power State"},
        {"1", "D1 Power State"},
        {"2", "D2 Power State"},
        {"3", "D3 Power State"},
    },
};
// Sensor-specific offsets (code 6Fh) by sensor type 00h to 2Ch.
constexpr EventRow sensorSpecificRows[45] = {
    {},  // 00h
    {},  // 01h
    {},  // 02h
    {},  // 03h
    {},  // 04h
    {  // 05h
        {"0", "General Chassis Intrusion"},
        {"1", "Drive Bay intrusion"},
        {"2", "I/O Card area intrusion"},
        {"3", "Processor area intrusion"},
        {"4", "LAN Leash Lost"},
        {"5", "Unauthorized dock/undock"},
        {"6", "FAN area intrusion"},
    },
    {  // 06h
        {"0", "Secure Mode (Front Panel Lockout) Violation attempt"},
        {"1", "Pre-boot Password Violation - user password"},
        {"2", "Pre-boot Password Violation attempt - setup password"},
        {"3", "Pre-boot Password Violation - network boot password"},
        {"4", "Other pre-boot Password Violation"},
        {"5", "Out-of-band Access Password Violation"},
    },
    {  // 07h
        {"0", "IERR"},
        {"1", "Thermal Trip"},
        {"2", "FRB1/BIST failure"},
        {"3", "FRB2/Hang in POST failure"},
        {"4", "FRB3/Processor Startup/Initialization failure"},
        {"5", "Configuration Error"},
        {"6", "SM BIOS Uncorrectable CPU-complex Error"},
        {"7", "Processor Presence detected"},
        {"8", "Processor disabled"},
        {"9", "Terminator Presence Detected"},
        {"A", "Processor Automatically Throttled"},
    },
    {  // 08h
        {"0", "Presence detected"},
        {"1", "Power Supply Failure detected"},
        {"2", "Predictive Failure"},
        {"3", "Power Supply input lost (AC/DC)"},
        {"4", "Power Supply input lost or out-of-range"},
        {"5", "Power Supply input out-of-range, but present"},
        {"6", "Configuration error"},
    },
    {  // 09h
        {"0", "Power Off / Power Down"},
        {"1", "Power Cycle"},
        {"2", "240VA Power Down"},
        {"3", "Interlock Power Down"},
        {"4", "AC lost"},
        {"5", "Soft Power Control Failure"},
        {"6", "Power Unit Failure detected"},
        {"7", "Predictive Failure"},
    },
    {},  // 0Ah
    {},  // 0Bh
    {  // 0Ch
        {"0", "Correctable ECC / other correctable memory error"},
        {"1", "Uncorrectable ECC / other uncorrectable memory error"},
        {"2", "Parity"},
        {"3", "Memory Scrub Failed (stuck bit)"},
        {"4", "Memory Device Disabled"},
        {"5", "Correctable ECC / other correctable memory error logging limit reached"},
        {"6", "Presence detected"},
        {"7", "Configuration error"},
        {"8", "Spare"},
    },
    {},  // 0Dh
    {},  // 0Eh
    {  // 0Fh
        {"0", "System Firmware Error"},
        {"1", "System Firmware Hang"},
        {"2", "System Firmware Progress"},
    },
    {  // 10h
        {"0", "Correctable Memory Error Logging Disabled"},
        {"1", "Event Type Logging Disabled"},
        {"2", "Log Area Reset/Cleared"},
        {"3", "All Event Logging Disabled"},
        {"4", "SEL Full"},
        {"5", "SEL Almost Full"},
    },
    {  // 11h
        {"0", "BIOS Watchdog Reset"},
        {"1", "OS Watchdog Reset"},
        {"2", "OS Watchdog Shut Down"},
        {"3", "OS Watchdog Power Down"},
        {"4", "OS Watchdog Power Cycle"},
        {"5", "OS Watchdog NMI / Diagnostic Interrupt"},
        {"6", "OS Watchdog Expired, status only"},
        {"7", "OS Watchdog pre-timeout Interrupt, non-NMI"},
    },
    {  // 12h
        {"0", "System Reconfigured"},
        {"1", "OEM System Boot Event"},
        {"2", "Undetermined system hardware failure"},
        {"3", "Entry added to Auxiliary Log"},
        {"4", "PEF Action"},
    },
    {  // 13h
        {"0", "Front Panel NMI / Diagnostic Interrupt"},
        {"1", "Bus Timeout"},
        {"2", "I/O channel check NMI"},
        {"3", "Software NMI"},
        {"4", "PCI PERR"},
        {"5", "PCI SERR"},
        {"6", "EISA Fail Safe Timeout"},
        {"7", "Bus Correctable Error"},
        {"8", "Bus Uncorrectable Error"},
        {"9", "Fatal NMI (port 61h, bit 7)"},
        {"A", "Bus Fatal Error"},
    },
    {  // 14h
        {"0", "Power Button pressed"},
        {"1", "Sleep Button pressed"},
        {"2", "Reset Button pressed"},
        {"3", "FRU latch open"},
        {"4", "FRU service request button"},
    },
    {},  // 15h
    {},  // 16h
    {},  // 17h
    {},  // 18h
    {  // 19h
        {"0", "Soft Power Control Failure"},
    },
    {},  // 1Ah
    {},  // 1Bh
    {},  // 1Ch
    {  // 1Dh
        {"0", "Initiated by power up"},
        {"1", "Initiated by hard reset"},
        {"2", "Initiated by warm reset"},
        {"3", "User requested PXE boot"},
        {"4", "Automatic boot to diagnostic"},
    },
    {  // 1Eh
        {"0", "No bootable media"},
        {"1", "Non-bootable diskette left in drive"},
        {"2", "PXE Server not found"},
        {"3", "Invalid boot sector"},
        {"4", "Timeout waiting for user selection of boot source"},
    },
    {  // 1Fh
        {"0", "A: boot completed"},
        {"1", "C: boot completed"},
        {"2", "PXE boot completed"},
        {"3", "Diagnostic boot completed"},
        {"4", "CD-ROM boot completed"},
        {"5", "ROM boot completed"},
        {"6", "boot completed - boot device not specified"},
    },
    {  // 20h
        {"0", "Stop during OS load / initialization"},
        {"1", "Run-time Stop"},
    },
    {  // 21h
        {"0", "Fault Status asserted"},
        {"1", "Identify Status asserted"},
        {"2", "Slot / Connector Device installed/attached"},
        {"3", "Slot / Connector Ready for Device Installation"},
        {"4", "Slot/Connector Ready for Device Removal"},
        {"5", "Slot Power is Off"},
        {"6", "Slot / Connector Device Removal Request"},
        {"7", "Interlock asserted"},
        {"8", "Slot is Disabled"},
        {"9", "Slot holds spare device"},
    },
    {  // 22h
        {"0", "S0 / G0 working"},
        {"1", "S1 sleeping with system h/w & processor context maintained"},
        {"2", "S2 sleeping, processor context lost"},
        {"3", "S3 sleeping, processor & h/w context lost, memory retained"},
        {"4", "S4 non-volatile sleep / suspend-to disk"},
        {"5", "S5 / G2 soft-off"},
        {"6", "S4 / S5 soft-off, particular S4 / S5 state cannot be determined"},
        {"7", "G3 / Mechanical Off"},
        {"8", "Sleeping in an S1, S2, or S3 states"},
        {"9", "G1 sleeping"},
        {"A", "S5 entered by override"},
        {"B", "Legacy ON state"},
        {"C", "Legacy OFF state"},
        {"D", "Unknown"},
    },
    {  // 23h
        {"0", "Timer expired, status only"},
        {"1", "Hard Reset"},
        {"2", "Power Down"},
        {"3", "Power Cycle"},
        {"4", "reserved"},
        {"5", "reserved"},
        {"6", "reserved"},
        {"7", "reserved"},
        {"8", "Timer interrupt"},
    },
    {  // 24h
        {"0", "platform generated page"},
        {"1", "platform generated LAN alert"},
        {"2", "Platform Event Trap generated"},
        {"3", "platform generated SNMP trap, OEM format"},
    },
    {  // 25h
        {"0", "Entity Present"},
        {"1", "Entity Absent"},
        {"2", "Entity Disabled"},
    },
    {},  // 26h
    {  // 27h
        {"0", "LAN Heartbeat Lost"},
        {"1", "LAN Heartbeat"},
    },
    {  // 28h
        {"0", "sensor access degraded or unavailable"},
        {"1", "controller access degraded or unavailable"},
        {"2", "management controller off-line"},
        {"3", "management controller unavailable"},
    },
    {  // 29h
        {"0", "battery low (predictive failure)"},
        {"1", "battery failed"},
        {"2", "battery presence detected"},
    },
    {  // 2Ah
        {"0", "Session Activated"},
        {"1", "Session Deactivated"},
    },
    {  // 2Bh
        {"0", "Hardware change detected with associated Entity"},
        {"1", "Firmware or software change detected with associated Entity"},
        {"2", "Hardware incompatibility detected with associated Entity"},
        {"3", "Firmware or software incompatibility detected with associated Entity"},
        {"4", "Entity is of an invalid or unsupported hardware version"},
        {"5", "Entity contains an invalid or unsupported firmware or software version"},
        {"6", "Hardware Change detected with associated Entity was "},
        {"7", "Software or F/W Change detected with associated Entity was"},
    },
    {  // 2Ch
        {"0", "FRU Not Installed"},
        {"1", "FRU Inactive (in standby or hot spare state)"},
        {"2", "FRU Activation Requested"},
        {"3", "FRU Activation In Progress"},
        {"4", "FRU Active"},
        {"5", "FRU Deactivation Requested"},
        {"6", "FRU Deactivation In Progress "},
        {"7", "FRU Communication Lost"},
    },
};
// Indexed by sensor type code, 00h "reserved" to 29h "Battery", so a name can't be inserted or
// dropped in the middle without shifting the ones after it. The table ends before
// sensorSpecificRows does: types 2Ah to 2Ch have event texts but no name here.
const char* const sensorTypeNames[] = {
    "reserved", "Temperature", "Voltage", "Current", "Fan", "Physical Security / Chassis Intrusion",
    "Platform Security", "Processor", "Power Supply", "Power Unit", "Cooling Device", "Other sensor", "Memory",
    "Drive Slot/Bay", "POST Memory Resize", "System Firmware Progress", "Event Logging Disabled", "Watchdog 1",
    "System Event", "Critical Interrupt", "Button", "Module/Board", "Microcontroller/Coprocessor",
    "Add-in Card", "Chassis", "Chip Set", "Other FRU", "Cable/Interconnect", "Terminator",
    "System Boot Initiated", "Boot Error", "OS Boot", "OS Critical Stop", "Slot/Connector",
    "System ACPI Power State", "Watchdog 2", "Platform Alert", "Entity Presence", "Monitor ASIC/IC", "LAN",
    "Management Subsystem Health", "Battery",
};

constexpr std::uint8_t systemEventRecordType = 0x02;
// Types from here up are OEM records: their sensor and event bytes are not interpreted, and fixed
// texts are shown instead.
constexpr std::uint8_t firstOemRecordType = 0xC0;
// OEM records from E0h on carry no time stamp: bytes 3-6 are the OEM's own.
constexpr std::uint8_t firstTimelessOemRecordType = 0xE0;
// With this event type code the meaning of the offset depends on the sensor type, so the text
// comes from sensorSpecificRows and not from genericRows.
constexpr std::uint8_t sensorSpecificCode = 0x6F;
// For this sensor type, offsets 6 and 7 use the direction bit to say whether the change worked;
// see DescribeEvent.
constexpr std::uint8_t versionChangeSensor = 0x2B;
// Get SEL Entry answers the next record id (2) and the record.
constexpr std::int32_t selEntryReplySize = 2 + static_cast<std::int32_t>(bmc::selRecordSize);

// Offset 10 is looked up as "A". An empty row falls straight through to "Undefined", so types
// without texts need no special case.
std::string lookUp(const EventRow& row, std::uint8_t offset) {
  const std::string key = formatString("%X", offset);
  for (const EventText& entry : row)
    if (key == entry.key) return entry.text;
  return "Undefined";
}

std::uint16_t word(const std::uint8_t* p) { return platform::readLe16(p); }

// Neither a system event nor an OEM record: a layout this reader does not know, shown as its bytes.
bool isUnknownRecordType(std::uint8_t recordType) {
  // 02h and everything from C0h up are known; 00h, 01h and 03h to BFh are not.
  return recordType != systemEventRecordType && recordType < firstOemRecordType;
}

// True for 02h and C0h to DFh. For the other types, bytes 3 to 6 must not be formatted as a date.
bool hasTimeStamp(std::uint8_t recordType) {
  return recordType == systemEventRecordType ||
         (recordType >= firstOemRecordType && recordType < firstTimelessOemRecordType);
}

// The 13 bytes after the record type.
std::string rawText(const std::uint8_t* r) {
  std::string text;
  // The first byte gets no leading blank, so the text starts and ends with a digit.
  for (std::size_t i = 3; i < bmc::selRecordSize; ++i) text += formatString(i == 3 ? "%02X" : " %02X", r[i]);
  return text;
}

IpmiRequest storageRequest(std::uint8_t command, const std::uint8_t* data, std::uint8_t length) {
  return makeIpmiRequest(bmc::netFnStorage, command, data, length);
}

// The fields of a record that the texts come from.
struct RecordFields {
  // Reads up to byte 13, so the pointer must lead to a whole record. Multi-byte fields are stored
  // low byte first. Byte 12 holds two fields: EFh is a deassertion (bit 7) of event type 6Fh. Of
  // byte 13 only the low half is the offset: A1h gives offset 1. The fields are split out for each
  // record type alike; the caller has to look at recordType before it trusts their meaning.
  explicit RecordFields(const std::uint8_t* r)
      : id(word(r)),
        recordType(r[2]),
        timeStamp(static_cast<std::uint32_t>(r[3] | r[4] << 8 | r[5] << 16) | static_cast<std::uint32_t>(r[6]) << 24),
        sensorType(r[10]),
        sensorNumber(r[11]),
        deassertion((r[12] & 0x80) != 0),
        eventType(r[12] & 0x7F),
        offset(r[13] & 0x0F) {}
  std::uint16_t id;
  std::uint8_t recordType;
  // The top byte is widened to unsigned before its shift by 24, since a value of 80h or more would
  // otherwise run into the sign bit of int.
  std::uint32_t timeStamp;
  std::uint8_t sensorType, sensorNumber;
  bool deassertion;
  std::uint8_t eventType, offset;
};

}  // namespace

IPMISelLog::IPMISelLog() = default;

// The walk, the clear and the clock request all go out through here, so they share the one
// controller_ object.
bool IPMISelLog::SendRequest(const IpmiRequest& request, IpmiReply& reply) {
  return controller_.SendRequest(request, reply);
}

// Loads on first use and keeps the result; while the summary is empty, each call tries again.
// False means there is no sensor list to name the records with.
bool IPMISelLog::LoadIpmiSummary() {
  if (sensorSummary_.isEmpty()) {
    try {
      sensorSummary_.parseXml(dvmGetIPMISummary());
    } catch (const std::runtime_error& error) {
      // A summary that does not parse is no summary.
      debugPrint("IPMI sensor summary unreadable: %s\n", error.what());
      // Anything taken in before the error would otherwise pass the isEmpty test, and a partial
      // summary would count as loaded from then on.
      sensorSummary_.clear();
    }
  }
  return !sensorSummary_.isEmpty();
}

// summaryIndex_ holds positions in summary_, so the two have to be emptied together. A stale index
// would send AddToSummary to lines that no longer exist.
void IPMISelLog::clearLists() {
  entries_.clear();
  summary_.clear();
  summaryIndex_.clear();
  raw_.clear();
}

// Null past the end lets a caller count upwards until it gets null. The pointer leads into the
// vector, so it must not be kept across a ReadEntries or ClearSel, which rebuild the list.
const SelSummaryEntry* IPMISelLog::GetSummaryEntry(std::size_t index) const {
  return index < summary_.size() ? &summary_[index] : nullptr;
}

std::string IPMISelLog::SensorTypeName(std::uint8_t sensorType) {
  constexpr std::size_t names = sizeof sensorTypeNames / sizeof sensorTypeNames[0];
  // The limit comes from the table itself: 29h answers "Battery", 2Ah is past the end and answers
  // the localized "Unspecified".
  return sensorType < names ? sensorTypeNames[sensorType] : getLocalizedString("Unspecified");
}

// Follows the chain of record ids, starting from bmc::selFirstRecord, and calls back once per
// record in log order. True means the end was reached, or the chain turned back on itself. False
// means a request failed on the way; the records before that have already been handed over, so the
// caller decides what a partial log is worth. The pointer given to the callback leads into a reply
// that lives for one round only, so the record must be copied if it is to be kept.
bool IPMISelLog::walk(const std::function<void(const std::uint8_t*)>& record) {
  std::set<std::uint16_t> seen;
  std::uint16_t id = bmc::selFirstRecord;
  for (;;) {
    // An id that was already handled means the chain is a loop. Without this test a damaged log
    // would keep the walk going for ever.
    if (!seen.insert(id).second) {
      debugPrint("IPMI Get SEL entry - record %04X comes round again; the SEL ends there\n", id);
      return true;
    }
    // The first two bytes are the reservation, left at zero, then the record id with its low byte
    // first: 1234h goes out as 34h 12h. The closing 0 and FFh ask for the record from its start
    // and in full.
    const std::uint8_t data[6] = {0, 0, static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), 0, 0xFF};
    IpmiReply reply;
    if (!SendRequest(storageRequest(bmc::cmdGetSelEntry, data, sizeof data), reply)) {
      debugPrint("IPMI Firmware - driver not installed\n");
      return false;
    }
    if (reply.completionCode != bmc::ccSuccess) {
      debugPrint("IPMI Get SEL entry failed\n");
      return false;
    }
    // Checked before the record is touched, because both the callback and the next id read from
    // these 18 bytes.
    if (reply.dataLength < selEntryReplySize) {
      debugPrint("IPMI Get SEL entry failed: %d bytes for a record\n", reply.dataLength);
      return false;
    }
    record(reply.data + 2);
    // The id asked for and the record's own id can differ, as the walk starts with a fixed
    // first-record value. Suppose that request answers record 0001h, and 0002h later points back
    // to 0001h: only because 0001h was noted here does the walk stop before delivering it twice.
    seen.insert(word(reply.data + 2));
    const std::uint16_t next = word(reply.data);
    // The end marker is tested before it becomes an id, so it is never requested.
    if (next == bmc::selLastRecord) return true;
    id = next;
  }
}

// Replaces all lists. Without a sensor summary they stay empty and no record is requested. The
// walk's result is not used, so after a failure halfway the lists hold the records read up to
// then.
void IPMISelLog::ReadEntries() {
  clearLists();
  if (!LoadIpmiSummary()) return;
  walk([this](const std::uint8_t* r) {
    // Both lists grow together, so the same index means the same record in raw_ and entries_.
    raw_.emplace_back(r, r + bmc::selRecordSize);
    entries_.push_back(DecodeEntry(r));
  });
}

// Besides returning the entry, this adds the record to the summary. Decoding the same record twice
// would therefore count it twice.
SelEntry IPMISelLog::DecodeEntry(const std::uint8_t* record) {
  const RecordFields f(record);
  SelEntry entry;
  if (isUnknownRecordType(f.recordType)) {
    // Nothing in it is a sensor or an event: its bytes as they stand, never folded into another.
    entry.sensorType = getLocalizedString("Unspecified");
    entry.sensorName = entry.sensorType;
    entry.analogSensor = entry.sensorType;
    entry.description = rawText(record);
    // Goes round summaryIndex_ on purpose: two unknown records with identical bytes give two lines
    // with a count of 1 each. The time stamp stays empty, as the layout is not known to have one.
    appendSummary(entry, f.sensorType, f.eventType, f.offset);
    return entry;
  }
  // An OEM record's byte 10 is no sensor type.
  entry.sensorType = f.recordType >= firstOemRecordType ? getLocalizedString("Unspecified") : SensorTypeName(f.sensorType);
  SetSensorName(entry, f.sensorType, f.sensorNumber, f.recordType);
  // Otherwise the text stays empty, which is how AddToSummary recognises a record without a time.
  if (hasTimeStamp(f.recordType)) entry.timeStamp = formatDateTime(f.timeStamp);
  entry.description = DescribeEvent(f.sensorType, f.recordType, f.deassertion, f.eventType, f.offset);
  // Has to come last, since the summary key is made from the type, name and description filled in
  // above.
  AddToSummary(entry, f.sensorType, f.eventType, f.offset);
  return entry;
}

// Takes the first source that applies: the fixed OEM text, the sensor configured in the summary,
// the name of the sensor type, and finally "Unspecified". The OEM test comes first because the
// type and number bytes of such a record could match a real sensor by chance.
void IPMISelLog::SetSensorName(SelEntry& entry, std::uint8_t sensorType, std::uint8_t sensorNumber,
                               std::uint8_t recordType) {
  if (recordType >= firstOemRecordType) {
    entry.sensorName = getLocalizedString("OEM Sensor");
    entry.analogSensor = getLocalizedString("Unspecified");
  } else if (const XmlObject* sensor = FindSensor(sensorType, sensorNumber)) {
    entry.sensorName = sensor->getAttribute("value");
    entry.analogSensor = sensor->getAttribute("analogsensor");
  } else if (sensorType <= 0x28) {
    entry.sensorName = sensorTypeNames[sensorType];
    entry.analogSensor = getLocalizedString("Unspecified");
  } else {
    entry.sensorName = getLocalizedString("Unspecified");
    entry.analogSensor = getLocalizedString("Unspecified");
  }
}

// The codes are compared in decimal: type 0Ch, number 10h is looked for as 12 and 16. A sensor
// without a name counts as not found, so the caller falls back to the type's name. The result
// belongs to sensorSummary_ and is valid only as long as that is unchanged.
const XmlObject* IPMISelLog::FindSensor(std::uint8_t sensorType, std::uint8_t sensorNumber) const {
  const XmlObject* sensor = sensorSummary_.selectNode(
      "property", formatString("@%s='%d' @%s='%d'", "sensortypecode", sensorType, "sensornumber", sensorNumber));
  return sensor && !sensor->getAttribute("value").empty() ? sensor : nullptr;
}

// Event type 01h with offset 9 gives "Upper Critical - going high", and with the direction bit set
// the same text followed by " - deasserted". The result is also part of the summary key, so an
// event and its clearing are counted on separate lines.
std::string IPMISelLog::DescribeEvent(std::uint8_t sensorType, std::uint8_t recordType, bool deassertion,
                                      std::uint8_t eventType, std::uint8_t offset) {
  if (recordType >= firstOemRecordType) return getLocalizedString("OEM System Event");
  std::string text;
  // Covers codes 00h to 0Ch. Row 00h is empty, so that code gives "Undefined" for each offset.
  if (eventType < sizeof genericRows / sizeof genericRows[0]) {
    text = lookUp(genericRows[eventType], offset);
  } else if (eventType == sensorSpecificCode && sensorType < sizeof sensorSpecificRows / sizeof sensorSpecificRows[0]) {
    // The sensor type was checked against the table just before. Type 2Dh or above with code 6Fh
    // ends up in the last branch instead.
    text = lookUp(sensorSpecificRows[sensorType], offset);
    // These two offsets spend the direction bit on the outcome.
    if (sensorType == versionChangeSensor && (offset == 6 || offset == 7))
      return text + (deassertion ? " unsuccessful" : " successful");
  } else {
    // The code is written in decimal, so 6Fh without a matching row reads "111 Undefined".
    text = formatString("%d Undefined", eventType);
  }
  // A deassertion is the condition clearing, not another occurrence of it.
  return deassertion ? text + " - deasserted" : text;
}

// Folds a record into the line with the same type code, type text, sensor name and description, or
// starts a new line for it.
void IPMISelLog::AddToSummary(const SelEntry& entry, std::uint8_t sensorType, std::uint8_t eventType,
                              std::uint8_t offset) {
  // Found by its key (the sensor type code among it), so a long SEL costs no search through every entry
  // per record.
  auto [found, added] = summaryIndex_.try_emplace(
      {formatString("%X", sensorType), entry.sensorType, entry.sensorName, entry.description}, summary_.size());
  // try_emplace stores summary_.size() as the position, which is right only because a new key is
  // followed at once by appendSummary pushing one line. Positions are kept rather than pointers,
  // since a growing vector moves its elements.
  if (!added) {
    SelSummaryEntry& s = summary_[found->second];
    // A record without a time stamp counts but moves neither time.
    if (!entry.timeStamp.empty()) {
      // The line may have been started by a record without a time. OEM records C0h and E0h with
      // the same byte 10 share a key, so if E0h comes first, the C0h record supplies the initial
      // time here. Times are taken in log order and are not compared with each other.
      if (s.initialOccurrence.empty()) s.initialOccurrence = entry.timeStamp;
      s.lastOccurrence = entry.timeStamp;
    }
    // The count is kept as text; it starts as "1" in appendSummary and is changed only here, so it
    // can be read back as a number.
    s.count = std::to_string(std::stol(s.count) + 1);
    return;
  }
  appendSummary(entry, sensorType, eventType, offset);
}

// Adds a line with a count of 1 and does not touch summaryIndex_. AddToSummary has already made
// the index entry, and for unknown records there must be none.
void IPMISelLog::appendSummary(const SelEntry& entry, std::uint8_t sensorType, std::uint8_t eventType,
                               std::uint8_t offset) {
  SelSummaryEntry s;
  s.sensorName = entry.sensorName;
  s.sensorType = entry.sensorType;
  s.description = entry.description;
  s.initialOccurrence = entry.timeStamp;
  s.lastOccurrence = entry.timeStamp;
  s.count = "1";
  s.analogsensor = entry.analogSensor;
  s.eventReadingCode = formatString("%X", eventType);
  // The same offset goes into both fields; eventReadingCode tells which of the two meanings
  // applies.
  s.genericOffset = formatString("%X", offset);
  s.sensorSpecOffset = formatString("%X", offset);
  // Written in hex, unlike the decimal sensortypecode that FindSensor looks up in the sensor
  // summary: type 0Ch is "C" here and "12" there.
  s.sensortypecode = formatString("%X", sensorType);
  summary_.push_back(std::move(s));
}

// Works in three steps: reserve the log, ask for the erase, then ask for its progress every half
// second. True only when the controller reports the erase as completed. It blocks for at least 500
// ms once the erase request is accepted, and the lists may have been rebuilt even when it returns
// false.
bool IPMISelLog::ClearSel() {
  IpmiReply reply;
  if (!SendRequest(storageRequest(bmc::cmdReserveSel, nullptr, 0), reply)) {
    debugPrint("IPMI Firmware - driver not installed\n");
    return false;
  }
  // Told apart from other failures because the log is only busy: an erase is already running and
  // the reservation can't be had now.
  if (reply.completionCode == bmc::ccEraseInProgress) {
    debugPrint("IPMI ReserveSEL - Clear SEL in progress\n");
    return false;
  }
  // The two reply bytes are the reservation id; without them there is nothing to put in the clear
  // request.
  if (reply.completionCode != bmc::ccSuccess || reply.dataLength < 2) {
    debugPrint("IPMI ReserveSEL - SEL Reserve failed\n");
    return false;
  }
  // The reservation id goes back in the byte order it came in. The letters CLR are the
  // confirmation the command requires, and the last byte selects between starting the erase and
  // asking about it.
  std::uint8_t data[6] = {reply.data[0], reply.data[1], 'C', 'L', 'R', bmc::clearInitiate};
  const std::uint32_t start = platform::tickCountMs();
  for (;;) {
    // A fresh reply each round, so that an earlier answer can't pass for this one.
    reply = IpmiReply();
    if (!SendRequest(storageRequest(bmc::cmdClearSel, data, sizeof data), reply)) {
      debugPrint("IPMI Firmware - driver not installed\n");
      return false;
    }
    if (reply.completionCode != bmc::ccSuccess || reply.dataLength < 1) {
      debugPrint("IPMI ClearSEL - Clear SEL failed - %X \n ", reply.completionCode);
      return false;
    }
    // From the second round on the request only asks for progress. If this stayed at
    // clearInitiate, each round would start the erase again.
    data[5] = bmc::clearGetStatus;
    SleepMilliseconds(500);
    // Only the low half of the byte holds the progress.
    const std::uint8_t progress = reply.data[0] & 0x0F;
    // While the erase has not completed, the lists are refreshed from what the log still gives. A
    // completed erase is handled below.
    if (progress != bmc::eraseCompleted) ReadEntries();
    // Anything other than "in progress" ends the loop, so an unexpected value returns false
    // instead of being polled until the timeout. On completion the log is read again only if the
    // summary still shows something.
    if (progress != bmc::eraseInProgress) {
      // Completed: what was read before the erase is gone, so read what is left.
      if (progress == bmc::eraseCompleted && !summary_.empty()) ReadEntries();
      return progress == bmc::eraseCompleted;
    }
    // Measured from before the first request and tested after the progress, so an erase that
    // completes in the final round still counts as done.
    if (platform::tickCountMs() - start >= clearTimeoutMs) {
      debugPrint("IPMI ClearSEL - the erase did not complete within %u s\n", clearTimeoutMs / 1000);
      return false;
    }
  }
}

// Answers the controller's log clock in seconds. Failure gives 0, which a caller can't tell from a
// clock that stands at 0.
std::uint32_t IPMISelLog::GetTime() {
  IpmiReply reply;
  if (!SendRequest(storageRequest(bmc::cmdGetSelTime, nullptr, 0), reply)) {
    debugPrint("[IPMISelLog::GetTime] IPMI Firmware - driver not installed\n");
    return 0;
  }
  if (reply.completionCode != bmc::ccSuccess || reply.dataLength < 4) {
    debugPrint("[IPMISelLog::GetTime] IPMI Get SEL Time failed\n");
    return 0;
  }
  // The bytes come low first: 10h 27h 00h 00h is 2710h, or 10000 seconds. The last one is widened
  // before its shift to stay clear of the sign bit.
  return static_cast<std::uint32_t>(reply.data[0] | reply.data[1] << 8 | reply.data[2] << 16) |
         static_cast<std::uint32_t>(reply.data[3]) << 24;
}

// Walks the log anew and builds one "log" structure per record, without using or changing the
// entry and summary lists. It does not load the sensor summary either, so configured sensor names
// appear only if LoadIpmiSummary succeeded earlier on this object; until then the names of the
// sensor types are used. The answer is an empty string when the log could not be read to its end.
std::string IPMISelLog::DumpSelXml() {
  XmlObject result;
  // One entry serves all records. That works because both branches below set the description and
  // the sensor name, the only two fields read from it.
  SelEntry scratch;
  const bool complete = walk([&](const std::uint8_t* r) {
    const RecordFields f(r);
    if (isUnknownRecordType(f.recordType)) {
      scratch.description = rawText(r);
      scratch.sensorName = getLocalizedString("Unspecified");
    } else {
      scratch.description = DescribeEvent(f.sensorType, f.recordType, f.deassertion, f.eventType, f.offset);
      SetSensorName(scratch, f.sensorType, f.sensorNumber, f.recordType);
    }
    XmlObject log;
    log.setName("structure");
    log.setAttribute("name", "log");
    // Numbers are hex without leading zeros. Byte 13 is split over two properties: A1h gives
    // EventData1 "A" and Offset "1". "Assertion" carries the direction bit as stored, so 1 stands
    // for a deasserted event. The sensor and event properties are filled from the same byte
    // positions for OEM and unknown records too.
    const std::pair<const char*, std::string> properties[] = {
        {"RecordID", formatString("%X", f.id)},
        {"RecordType", formatString("%X", f.recordType)},
        {"SensorType", formatString("%X", f.sensorType)},
        {"SensorNumber", formatString("%X", f.sensorNumber)},
        {"EventType", formatString("%X", f.eventType)},
        {"Assertion", formatString("%X", f.deassertion ? 1 : 0)},
        {"Offset", formatString("%X", f.offset)},
        {"EventData1", formatString("%X", r[13] >> 4)},
        {"EventData2", formatString("%X", r[14])},
        {"EventData3", formatString("%X", r[15])},
        {"Description", scratch.description},
        {"sensorName", scratch.sensorName},
    };
    for (const auto& [name, value] : properties) {
      XmlObject property;
      property.setName("property");
      property.setAttribute("name", name);
      property.setStringAttribute("value", value);
      log.addChild(std::move(property));
    }
    result.addChild(std::move(log));
  });
  // A partial log is dropped here, whereas ReadEntries keeps what it got.
  if (!complete) return {};
  result.setName("structure");
  result.setAttribute("name", "IpmiSel");
  result.setAttribute("caption", "System Event Log");
  std::string text = result.toString();
  // The file is an extra for debugging. The text is already made, and the outcome of the save is
  // not looked at, so the caller gets the same answer with or without it.
  if (isDebugOutputEnabled())
    result.saveToFile(platform::joinPath(platform::currentWriteDirectory(), "ipmisellogdump.xml"));
  return text;
}
