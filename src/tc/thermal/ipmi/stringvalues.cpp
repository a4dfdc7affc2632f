/*
 * Turns IPMI codes into display texts and entity ids into fixed thresholds. The static getters
 * reach one of two lazily built singletons, whose tables are filled in the constructor and only
 * read afterwards. Entities, sensor types and units are looked up by position, completion codes by
 * key because their values are sparse. The threshold table takes its range from the entity table,
 * so adding an entity text also gives that entity a lower threshold.
 */
#include "tc/thermal/ipmi/stringvalues.h"

#include <cstdio>
#include <iterator>

#include <boost/format.hpp>

#include "tc/thermal/debug/debugstreams.h"

namespace IPMI {

namespace {

constexpr const char* stringsTag = "singleton -> StringValues";
constexpr const char* thresholdsTag = "singleton -> ConstantThresholdValues";

// Pairs rather than positions, since the codes jump from 0x00 to 0xC0. An entry can be moved
// without changing its meaning.
const std::pair<unsigned char, const char*> completionTexts[] = {
    {0x00, "Command Completed Normally"},
    {0xC0, "Node Busy"},
    {0xC1, "Invalid Command"},
    {0xC2, "Command invalid for given LUN"},
    {0xC3, "Timeout while processing command"},
    {0xC4, "Out of space"},
    {0xC5, "Reservation Canceled or Invalid Reservation ID"},
    {0xC6, "Request data truncated"},
    {0xC7, "Request data length invalid"},
    {0xC8, "Request data field length limit exceeded"},
    {0xC9, "Parameter out of range"},
    {0xCA, "Cannot return number of requested data bytes"},
    {0xCB, "Requested Sensor, data, or record not present"},
    {0xCC, "Invalid data field in Request"},
    {0xCD, "Command illegal for specified sensor or record type"},
    {0xCE, "Command response could not be provided"},
    {0xCF, "Cannot execute duplicated request"},
    {0xD0, "Command response could not be provided (SDR Repository in update mode)"},
    {0xD1, "Command response could not be provided (Device in firmware update mode)"},
    {0xD2, "Command response could not be provided (BMC initialization or initialization agent in progress)"},
    {0xD3, "Destination unavailable"},
    {0xD4, "Cannot execute command due to insufficient privilege level or other security-based restriction"},
    {0xD5, "Cannot execute command (Command or requested parameter(s) not supported in present state)"},
    {0xD6, "Cannot execute command (Parameter is illegal because command sub-function has been disabled or is "
           "unavailable)"},
};

// The position is the entity id, so an entry put in the middle renames all that follow. The run of
// "Reserved" holds the places 0x38 to 0x3F and keeps the second "Air Inlet" at 0x40. Texts may
// repeat, so a text does not lead back to one id.
const char* const entityTexts[] = {
    "Unspecified", "Other", "Unknown", "CPU", "Disk or Disk Bay", "Peripheral Bay", "System Management Module",
    "System Board", "Memory Module", "Processor Module", "Power Supply", "Add-in Card", "Front Panel Board",
    "Back Panel Board", "Power System Board", "Drive Backplane", "System Internal Expansion Board",
    "Other System Board", "Processor Board", "Power Unit", "Power Module", "Power Management",
    "Chassis Back Panel Board", "System Chassis", "Sub-Chassis", "Other Chassis Board", "Disk Drive Bay",
    "Peripheral Bay", "Device Bay", "Fan/Cooling Device", "Cooling Unit", "Cable/Interconnect", "Memory Device",
    "System Management Software", "System Firmware", "Operating System", "System Bus", "Group",
    "Remote Management Communication Device", "External Environment", "Battery", "Processing Blade",
    "Connectivity Switch", "Processor/Memory Module", "I/O Module", "Processor/IO Module",
    "Management Controller Firmware", "IPMI Channel", "PCI Bus", "PCI Express Bus", "SCSI Bus", "SATA/SAS Bus",
    "Processor/Front-Side Bus", "Real Time Clock (RTC)", "System Firmware", "Air Inlet", "Reserved", "Reserved",
    "Reserved", "Reserved", "Reserved", "Reserved", "Reserved", "Reserved", "Air Inlet", "CPU",
    "Baseboard/Main System Board"};

// Indexed by sensor type, from 0 to 0x2C; the leading "reserved" keeps "Temperature" at 1.
const char* const sensorTypeTexts[] = {
    "reserved", "Temperature", "Voltage", "Current", "Fan", "Physical Security / Chassis Intrusion",
    "Platform Security", "Processor", "Power Supply", "Power Unit", "Cooling Device", "Other Sensor", "Memory",
    "Drive Slot/Bay", "POST Memory Resize", "System Firmware Progress", "Event Logging Disabled", "Watchdog 1",
    "System Event", "Critical Interrupt", "Button/Switch", "Module/Board", "Microcontroller/Coprocessor",
    "Add-in Card", "Chassis", "Chip Set", "Other FRU", "Cable/Interconnect", "Terminator", "System Boot Initiated",
    "Boot Error", "OS Boot", "OS Stop/Shutdown", "Slot/Connector", "System ACPI Power State", "Watchdog 2",
    "Platform Alert", "Entity Presence", "Monitor ASIC/IC", "LAN", "Management Subsystem Health", "Battery",
    "Session Audit", "Version Change", "FRU State"};

// Indexed by unit code, from 0 to 92. The "reserved" entry at 59 is a placeholder that keeps
// "Decibels" at 60.
const char* const unitTexts[] = {
    "unspecified unit", "Deg.C", "Deg.F", "Deg.K", "Volts", "Amps", "Watts", "Joules", "Coulombs", "VA", "Nits",
    "lumen", "lux", "Candela", "kPa", "PSI", "Newton", "CFM", "RPM", "Hz", "microsecond", "millisecond", "second",
    "minute", "hour", "day", "week", "mil", "inches", "feet", "cu in", "cu feet", "mm", "cm", "m", "cu cm", "cu m",
    "liters", "fluid ounce", "radians", "steradians", "revolutions", "cycles", "gravities", "ounce", "pound",
    "ft-lb", "oz-in", "gauss", "gilberts", "henry", "millihenry", "farad", "microfarad", "ohms", "siemens", "mole",
    "becquerel", "PPM", "reserved", "Decibels", "DbA", "DbC", "gray", "sievert", "color temp deg K", "bit",
    "kilobit", "megabit", "gigabit", "byte", "kilobyte", "megabyte", "gigabyte", "word", "dword", "qword", "line",
    "hit", "miss", "retry", "reset", "overrun/overflow", "underrun", "collision", "packets", "messages",
    "characters", "error", "correctable error", "uncorrectable error", "fatal error", "grams"};

// A lost comma would join two neighbouring literals and shift every later code without a compile
// error; the fixed counts catch that, as well as a dropped or added line. Two swapped entries
// still pass.
static_assert(std::size(completionTexts) == 24 && std::size(entityTexts) == 67 && std::size(sensorTypeTexts) == 45 &&
              std::size(unitTexts) == 93);

// A table's text, or the fallback with the code in decimal; the exit line only for a found code.
std::string lookup(const std::vector<std::string>& table, unsigned char code, const char* function,
                   const char* fallback) {
  // `std::to_string` promotes the byte to int, so the trace shows a number and not a character.
  const std::string details = " : code=" + std::to_string(code);
  dbg::traceEntry(stringsTag, function, details);
  // The first code past the table already falls back: 67 with 67 entity texts gives "No string
  // value for Entity ID 67.". The widening to unsigned matters, as boost::format would print an
  // unsigned char as a character, here "C".
  if (code >= table.size()) return (boost::format(fallback) % unsigned{code}).str();
  dbg::traceExit(stringsTag, function, details);
  return table[code];
}

}  // namespace

// Copies the literals into strings once, so a getter only has to index or search.
StringValues::StringValues()
    : entityIds_(std::begin(entityTexts), std::end(entityTexts)),
      sensorTypes_(std::begin(sensorTypeTexts), std::end(sensorTypeTexts)),
      sensorUnits_(std::begin(unitTexts), std::end(unitTexts)) {
  for (const auto& [code, text] : completionTexts) completionCodes_[code] = text;
}

// Built on the first call, which the language makes safe against concurrent first calls and which
// avoids depending on the initialization order of other globals.
const StringValues& StringValues::instance() {
  static const StringValues values;
  return values;
}

// Does its own search instead of using `lookup`, because the table is a map and the fallback shows
// the code in hexadecimal. As there, the exit line is traced only when a text was found.
std::string StringValues::getCompletionCode(unsigned char code) {
  const std::string details = " : code=" + std::to_string(code);
  dbg::traceEntry(stringsTag, "IPMI::StringValues::getCompletionCode", details);
  const auto& codes = instance().completionCodes_;
  auto found = codes.find(code);
  if (found == codes.end()) {
    char text[64];
    // Two lower-case digits, padded with zero: 0x01 stays "0x01" and 0xFF becomes "0xff". The
    // finished text is 41 characters, well within the buffer.
    std::snprintf(text, sizeof text, "No string value for Completion Code 0x%02x.", unsigned{code});
    return text;
  }
  dbg::traceExit(stringsTag, "IPMI::StringValues::getCompletionCode", details);
  return found->second;
}

std::string StringValues::getEntityId(unsigned char code) {
  return lookup(instance().entityIds_, code, "IPMI::StringValues::getEntityId", "No string value for Entity ID %1%.");
}

std::string StringValues::getSensorType(unsigned char code) {
  return lookup(instance().sensorTypes_, code, "IPMI::StringValues::getSensorType",
                "No string value for Sensor Type %1%.");
}

std::string StringValues::getSensorUnit(unsigned char code) {
  return lookup(instance().sensorUnits_, code, "IPMI::StringValues::getSensorUnit",
                "No string value for Sensor Unit %1%.");
}

// One more than the highest entity id with a text. The count has to fit a byte: 67 does, but 256
// entries would wrap to 0 and leave the threshold table empty.
unsigned char StringValues::sensorEntityCount() {
  dbg::traceEntry(stringsTag, "IPMI::StringValues::sensorEntityCount");
  return static_cast<unsigned char>(instance().entityIds_.size());
}

// Asking for the count builds the `StringValues` singleton first if it does not exist yet.
// `upper_` is left empty on purpose of the lookup below, which reports an absent entry as no
// value.
ConstantThresholdValues::ConstantThresholdValues() {
  const unsigned char count = StringValues::sensorEntityCount();
  // Covers ids 0 to 66, the "Reserved" ones included. The byte counter cannot wrap before the loop
  // ends, because the count is itself a byte.
  for (unsigned char entity = 0; entity < count; ++entity) lower_[entity] = static_cast<unsigned char>(10);
}

const ConstantThresholdValues& ConstantThresholdValues::instance() {
  static const ConstantThresholdValues values;
  return values;
}

namespace {
// Searches with `find`, so asking about an unknown entity adds nothing to the table. Both a miss
// and an entry without a value come back as an Optional that is not valid, and the exit line is
// traced either way.
Optional<unsigned char> entry(const std::map<unsigned char, Optional<unsigned char>>& table, unsigned char entityID,
                              const char* function) {
  dbg::traceEntry(thresholdsTag, function);
  Optional<unsigned char> value;
  auto found = table.find(entityID);
  if (found != table.end()) value = found->second;
  dbg::traceExit(thresholdsTag, function);
  return value;
}
}  // namespace

Optional<unsigned char> ConstantThresholdValues::getLowerThresholdsByEntityID(unsigned char entityID) {
  return entry(instance().lower_, entityID, "IPMI::ConstantThresholdValues::getLowerThresholdsByEntityID");
}

// The constructor fills no upper entries, so the result is not valid for any entity; callers must
// test it before taking a value.
Optional<unsigned char> ConstantThresholdValues::getUpperThresholdsByEntityID(unsigned char entityID) {
  return entry(instance().upper_, entityID, "IPMI::ConstantThresholdValues::getUpperThresholdsByEntityID");
}

}  // namespace IPMI
