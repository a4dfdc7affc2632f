/*
 * Walks the sensor data records of an IPMI management controller and turns the full and compact
 * sensor records into XML elements with readings, limits, units and names. OpenRepository picks
 * the repository, counts its records and creates the iterator that holds the reservation and the
 * walk's position. NextRecord then reads one header and follows the link to the next record, and
 * ReadRecordBody must follow for the same header while the iterator still lives. The three public
 * walks, over all sensors, one record id or one sensor number, share this path and drop the
 * iterator when they end. A null iterator means there is nothing to walk.
 */
#include "vm/ipmi/ipmisensorinfo.h"

#include <cmath>
#include <cstring>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/sysman/bmc_layout.h"

namespace ipmisensor {
namespace {

// The position in the table is the sensor type code, so entries must not be moved or dropped.
// Battery, the last one, is code 41, and GetSensorDetails carries that same limit as a number.
const char* const sensorTypes[] = {
    "reserved", "Temperature", "Voltage", "Current", "Fan", "Physical Security / Chassis Intrusion",
    "Platform Security", "Processor", "Power Supply", "Power Unit", "Cooling Device", "Other sensor", "Memory",
    "Drive Slot/Bay", "POST Memory Resize", "System Firmware Progress", "Event Logging Disabled", "Watchdog 1",
    "System Event", "Critical Interrupt", "Button", "Module/Board", "Microcontroller/Coprocessor", "Add-in Card",
    "Chassis", "Chip Set", "Other FRU", "Cable/Interconnect", "Terminator", "System Boot Initiated", "Boot Error",
    "OS Boot", "OS Critical Stop", "Slot/Connector", "System ACPI Power State", "Watchdog 2", "Platform Alert",
    "Entity Presence", "Monitor ASIC/IC", "LAN", "Management Subsystem Health", "Battery"};

// Indexed by unit code, with the last entry at 90, a limit GetSensorDetails repeats. RPM sits at
// code 18, and its text matters beyond display: GetSensorDetails recognises fans by finding it in
// the name.
const char* const baseUnits[] = {
    "unspecified unit", "degrees C", "degrees F", "degrees K", "Volts", "Amps", "Watts", "Joules", "Coulombs", "VA",
    "Nits", "lumen", "lux", "Candela", "kPa", "PSI", "Newton", "CFM", "RPM", "Hz", "microsecond", "millisecond",
    "second", "minute", "hour", "day", "week", "mil", "inches", "feet", "cu in", "cu feet", "mm", "cm", "m",
    "cu cm", "cu m", "liters", "fluid ounce", "radians", "steradians", "revolutions", "cycles", "gravities",
    "ounce", "pound", "ft-lb", "oz-in", "gauss", "gilberts", "henry", "millihenry", "farad", "microfarad", "ohms",
    "siemens", "mole", "becquerel", "PPM", "reserved", "Decibels", "DbA", "DbC", "gray", "sievert",
    "color temp deg K", "bit", "kilobit", "megabit", "gigabit", "byte", "kilobyte", "megabyte", "gigabyte", "word",
    "dword", "qword", "line", "hit", "miss", "retry", "reset", "overflow", "underrun", "collision", "packets",
    "messages", "characters", "error", "correctable error", "uncorrectable error"};

// Indexed by entity id, 0 to 53. "Peripheral Bay" stands at both 5 and 27, so a name cannot be
// turned back into its id. Id 2 is a real entry called "Unknown", while ids past the end give
// "Unknown entity".
const char* const entities[] = {
    "Unspecified", "Other", "Unknown", "Processor", "Disk or Disk Bay", "Peripheral Bay",
    "System Management Module", "System Board", "Memory Module", "Processor Module", "Power Supply", "Add-in Card",
    "Front Panel Board", "Back Panel Board", "Power System Board", "Drive Backplane",
    "System Internal Expansion Board", "Other System Board", "Processor Board", "Power Unit", "Power Module",
    "Power Management", "Chassis Back Panel Board", "System Chassis", "Sub-Chassis", "Other Chassis Board",
    "Disk Drive Bay", "Peripheral Bay", "Device Bay", "Fan/Cooling Device", "Cooling Unit", "Cable/Interconnect",
    "Memory Device", "System Management Software", "System Firmware", "Operating System", "System Bus", "Group",
    "Remote Management Communication Device", "External Environment", "Battery", "Processing blade",
    "Connectivity switch", "Processor/memory module", "I/O module", "Processor/IO module",
    "Management Controller Firmware", "IPMI Channel", "PCI Bus", "PCI Express Bus", "SCSI Bus", "SATA/SAS Bus",
    "Processor/front-side bus", "Real Time Clock (RTC)"};

// N is deduced from the array, so the bound follows the table when entries are added. Only the
// fallback text goes through localization; names from the tables are returned as they stand.
template <std::size_t N>
std::string named(const char* const (&table)[N], unsigned code, const char* unknown) {
  return code < N ? table[code] : getLocalizedString(unknown);
}

// A 10-bit two's complement value: the low byte, and bits 9-8 in bits 7-6 of the next.
int tenBits(const std::uint8_t* body, std::size_t at) {
  // With 0xFE in the low byte and 0xC0 in the next, the value is 0x3FE, bit 9 is set, and 0x3FE -
  // 0x400 gives -2. Two bytes are read from the given index with no bounds check, so the caller
  // must have checked the size.
  int value = body[at] | ((body[at + 1] >> 6) & 3) << 8;
  return value & 0x200 ? value - 0x400 : value;
}

// Four-bit two's complement, range -8 to 7: 0x7 stays 7, 0xE becomes 14 - 16 = -2.
int fourBits(unsigned nibble) { return nibble & 8 ? static_cast<int>(nibble) - 16 : static_cast<int>(nibble); }

// 10 to the exponent, by repeated multiplication.
double powerOfTen(int exponent) {
  // The loop runs on the magnitude and a negative exponent inverts the result at the end, so -2
  // gives 1 / 100. Exponent 0 skips the loop and gives 1.
  double value = 1;
  for (int k = 0; k < (exponent < 0 ? -exponent : exponent); ++k) value *= 10;
  return exponent < 0 ? 1 / value : value;
}

}  // namespace

// True when the byte with the exponents lies inside the body. ConvertReading uses it as its guard,
// and GetSensorDetails asks the same question first so that a truncated record shows as unknown
// and not as 0.
bool CarriesConversion(std::size_t size) { return size > bmc::sdr::exponentsAt; }

// Turns a raw byte into a value in the sensor's own unit using the factors stored in its record.
// Limits go through it as well as readings, since both are raw bytes on the same scale. A null or
// short body gives 0, which looks just like a genuine zero, so callers that care must test
// CarriesConversion beforehand.
double ConvertReading(const std::uint8_t* body, std::size_t size, std::uint8_t raw) {
  namespace r = bmc::sdr;
  if (!body || !CarriesConversion(size)) return 0;
  double x = 0;
  // The top two bits tell how the raw byte is encoded: unsigned, one's complement or two's
  // complement. The fourth value marks a sensor without an analog reading and gives 0.
  switch (body[r::units1At] >> 6) {
    case 0: x = raw; break;
    // Adding 1 to a negative one's complement byte yields its two's complement form: 0xFE becomes
    // 0xFF, read as -1, and 0xFF wraps to 0x00, the negative zero.
    case 1: x = static_cast<std::int8_t>(raw & 0x80 ? static_cast<std::uint8_t>(raw + 1) : raw); break;
    case 2: x = static_cast<std::int8_t>(raw); break;
    default: return 0;
  }
  const int m = tenBits(body, r::mAt), b = tenBits(body, r::bAt);
  const int rExp = fourBits(body[r::exponentsAt] >> 4), bExp = fourBits(body[r::exponentsAt] & 0xF);
  // The exponent of b scales the offset alone, before the sum, while rExp scales the whole sum.
  // With m = 2, b = 5, bExp = 1, rExp = -1 and x = 100 this is (200 + 50) * 0.1 = 25.
  const double y = (m * x + b * powerOfTen(bExp)) * powerOfTen(rExp);
  // The linearization function is applied last, on the scaled value. The mask drops the top bit of
  // the byte, and code 0 or a code above 11 leaves the value linear.
  switch (body[r::linearizationAt] & 0x7F) {
    case 1: return std::log(y);
    case 2: return std::log10(y);
    case 3: return std::log(y) / std::log(2.0);
    case 4: return std::exp(y);
    case 5: return std::pow(10.0, y);
    case 6: return std::pow(2.0, y);
    case 7: return 1 / y;
    case 8: return y * y;
    case 9: return y * y * y;
    case 10: return std::sqrt(y);
    case 11: return std::pow(y, 1.0 / 3);
    default: return y;
  }
}

std::string SensorTypeName(unsigned code) { return named(sensorTypes, code, "Unknown"); }
std::string BaseUnitName(unsigned code) { return named(baseUnits, code, "Unknown"); }
std::string EntityName(unsigned code) { return named(entities, code, "Unknown entity"); }

// Copying ends at the first zero byte, after idMax characters or at the end of the body, whichever
// comes first. A body that ends before the id begins gives an empty string.
std::string IdString(const std::vector<std::uint8_t>& body, std::size_t at) {
  std::string id;
  for (std::size_t k = at; k < body.size() && k < at + bmc::sdr::idMax && body[k] != 0; ++k)
    id.push_back(static_cast<char>(body[k]));
  return id;
}

std::string DumpBuffer(const IpmiReply& reply) {
  std::string text = "Buffer contents:\n";
  // The length reported in the reply is clamped to between 0 and the size of the buffer, so a
  // negative or oversized value cannot drive the loop outside the data.
  const std::int32_t count = std::min<std::int32_t>(std::max<std::int32_t>(reply.dataLength, 0), sizeof reply.data);
  for (std::int32_t k = 0; k < count; ++k) {
    if (k > 0 && k % 16 == 0) text += "\n";
    text += formatString("%02x ", reply.data[k]);
  }
  return text + "\n";
}

}  // namespace ipmisensor

namespace {

using namespace ipmisensor;
namespace r = bmc::sdr;

// A controller that keeps cancelling the reservation gets these many new ones per record, and one that
// keeps answering "cannot return that many bytes" is asked for one byte at the least; then the record
// is skipped.
constexpr int maxReReservations = 5;

// The texts are passed as arguments to "%s" and not as the format, so a percent sign in them is
// printed literally.
void failureLines(const IpmiReply& reply, const std::string& first, const std::string& second) {
  debugPrint("%s", first.c_str());
  debugPrint("%s", second.c_str());
  debugPrint("Completion CODE: %02x\n", reply.completionCode);
  debugPrint("%s", DumpBuffer(reply).c_str());
}

// Bytes beyond a truncated record read as 0. The attributes built from them therefore show the
// entry for code 0, such as "unspecified unit", and the element is still complete.
std::uint8_t byteAt(const std::vector<std::uint8_t>& body, std::size_t at) { return at < body.size() ? body[at] : 0; }

std::string decimal(unsigned value) { return std::to_string(value); }

// The walk's files go to the write directory, never where the program happens to run.
std::string writeFile(const char* name) { return platform::joinPath(platform::currentWriteDirectory(), name); }

}  // namespace

IpmiSensorInfo::IpmiSensorInfo() : controller(std::make_unique<IpmiController>()) {}

IpmiSensorInfo::~IpmiSensorInfo() = default;

// Each command in this class passes through here. The result only says whether the exchange took
// place; the controller's own verdict is in reply.completionCode, which callers must check
// separately.
bool IpmiSensorInfo::SendRequestIpmi(const IpmiRequest& request, IpmiReply& reply) {
  return controller->SendRequest(request, reply);
}

// Leaves a ready iterator on success and a null one when the controller offers no usable
// repository or a command fails. The old iterator goes first, so an early return cannot leave a
// previous walk in place. deviceSdrMode is settled here and selects the command set for the later
// reads.
void IpmiSensorInfo::OpenRepository() {
  iterator.reset();
  IpmiReply reply;
  if (!SendRequestIpmi(makeIpmiRequest(bmc::netFnApp, bmc::cmdGetDeviceId), reply) || reply.completionCode != 0) {
    failureLines(reply, "IPMI GET_DEVICE_ID command failed: SendRequestIpmi error at 101\n", "");
    return;
  }
  // Fields only inside what came: a reply too short for the support byte offers nothing.
  if (reply.dataLength < 6 || !(reply.data[1] & bmc::providesDeviceSdrs)) return;
  // The main SDR repository is preferred. The controller's own device SDRs are used only when that
  // bit is clear and the sensor device bit is set.
  if (!(reply.data[5] & bmc::supportSdrRepository)) {
    deviceSdrMode = (reply.data[5] & bmc::supportSensorDevice) != 0;
    if (!deviceSdrMode) return;
  } else {
    deviceSdrMode = false;
  }
  const std::uint8_t countRequest = bmc::deviceSdrCount;
  const IpmiRequest info = deviceSdrMode
                               ? makeIpmiRequest(bmc::netFnSensor, bmc::cmdGetDeviceSdrInfo, &countRequest, 1)
                               : makeIpmiRequest(bmc::netFnStorage, bmc::cmdGetSdrRepositoryInfo);
  const bool sent = SendRequestIpmi(info, reply);
  // The device form carries its count in byte 0, the repository form in bytes 1 and 2, low byte
  // first: 0x2C and 0x01 make 300. Hence the different minimum lengths.
  const std::int32_t needed = deviceSdrMode ? 1 : 3;
  if (!sent || reply.completionCode != 0 || reply.dataLength < needed) {
    failureLines(reply,
                 std::string("IPMI ") + (deviceSdrMode ? "GET_DEVICE_SDR_INFO" : "GET_SDR_REP_INFO") +
                     " command failed: SendRequestIpmi error at 102\n",
                 "Skipping sensor: SendRequestIpmi error at 102\n");
    return;
  }
  const std::uint16_t count =
      deviceSdrMode ? reply.data[0] : static_cast<std::uint16_t>(reply.data[1] | reply.data[2] << 8);
  debugPrint("numberOfSDRRecords = %x\n", count);
  // An empty repository is reported by exception, unlike the failures above, which only log.
  // Nothing in this class catches it, so it reaches whoever called the public method, with the
  // iterator still null.
  if (count == 0)
    throw std::runtime_error(getLocalizedString("Possible ROM problem: IPMI SDR support detected but no SDR records found"));
  iterator = std::make_unique<Iterator>();
  iterator->totalrecord = count;
  // Asking for record 0 means the first record, whatever its real id is.
  iterator->nextRecordId = 0;
  // Needs deviceSdrMode already set. A failed reservation yields 0 and the walk still starts with
  // that id.
  iterator->reservationId = ReserveRepository();
}

// Takes out a reservation, which the controller expects with partial record reads and cancels when
// the repository changes. Returns 0 on failure, after logging it.
std::uint16_t IpmiSensorInfo::ReserveRepository() {
  IpmiReply reply;
  const IpmiRequest request = makeIpmiRequest(deviceSdrMode ? bmc::netFnSensor : bmc::netFnStorage,
                                              deviceSdrMode ? bmc::cmdReserveDeviceSdrRepository
                                                            : bmc::cmdReserveSdrRepository);
  if (!SendRequestIpmi(request, reply) || reply.completionCode != 0 || reply.dataLength < 2) {
    failureLines(reply, "IPMI GET_SDR_RESERVATION_ID command failed: SendRequestIpmi error at 103\n",
                 "Skipping sensor: SendRequestIpmi failure at 103\n");
    return 0;
  }
  return static_cast<std::uint16_t>(reply.data[0] | reply.data[1] << 8);
}

namespace {

// Fills the six request bytes, ids low byte first, so record 0x0102 is sent as 02 01. The offset
// counts from the start of the record, header included. The buffer belongs to the caller, must
// hold at least six bytes and should outlive the send.
IpmiRequest readPart(bool deviceSdrMode, std::uint8_t* data, std::uint16_t reservation, std::uint16_t record,
                     std::uint8_t offset, std::uint8_t count) {
  data[0] = static_cast<std::uint8_t>(reservation);
  data[1] = static_cast<std::uint8_t>(reservation >> 8);
  data[2] = static_cast<std::uint8_t>(record);
  data[3] = static_cast<std::uint8_t>(record >> 8);
  data[4] = offset;
  data[5] = count;
  return makeIpmiRequest(deviceSdrMode ? bmc::netFnSensor : bmc::netFnStorage,
                         deviceSdrMode ? bmc::cmdGetDeviceSdr : bmc::cmdGetSdr, data, 6);
}

const char* readName(bool deviceSdrMode) { return deviceSdrMode ? "GET_DEVICE_SDR" : "GET_SDR"; }

}  // namespace

// Reads the header of the record that nextRecordId names and stores the link to the one after it,
// so a caller may skip a body and still go on. False means the walk is over, whether by the end
// mark 0xFFFF, a repeated id or a failed read. A missing iterator also gives false, which lets
// callers loop without a check.
bool IpmiSensorInfo::NextRecord(Header& header) {
  if (!iterator || iterator->nextRecordId == 0xFFFF) return false;
  // A chain that comes back to a record already read ends here.
  if (iterator->seen[iterator->nextRecordId]) {
    debugPrint("SDR record id %d seen before: the walk ends\n", iterator->nextRecordId);
    return false;
  }
  // Marked before the request goes out, so if the read fails, another call finds the id already
  // seen and stops without asking again.
  iterator->seen[iterator->nextRecordId] = true;
  const std::uint16_t requested = iterator->nextRecordId;
  std::uint8_t data[6];
  IpmiReply reply;
  const bool sent = SendRequestIpmi(
      readPart(deviceSdrMode, data, iterator->reservationId, iterator->nextRecordId, 0, r::headerSize), reply);
  if (!sent) {
    failureLines(reply, std::string("IPMI ") + readName(deviceSdrMode) + " command failed: SendRequestIpmi error at 104\n",
                 "Skipping sensor: SendRequestIpmi error at 104\n");
    return false;
  }
  // The reply must hold the two-byte link plus a whole header. Otherwise header stays as the
  // caller passed it.
  if (reply.completionCode != 0 || reply.dataLength < static_cast<std::int32_t>(2 + r::headerSize)) return false;
  iterator->nextRecordId = static_cast<std::uint16_t>(reply.data[0] | reply.data[1] << 8);
  const std::uint8_t* h = reply.data + 2;
  header.recordId = static_cast<std::uint16_t>(h[0] | h[1] << 8);
  // The id in the answer can differ from the one requested: asking for 0 may return record 1, and
  // then both are marked, so a later link to either ends the walk. An id equal to the requested
  // one was marked a moment ago by this same call and must not count as a repeat.
  if (iterator->seen[header.recordId] && header.recordId != requested) {
    debugPrint("SDR record id %d seen before: the walk ends\n", header.recordId);
    return false;
  }
  iterator->seen[header.recordId] = true;
  header.type = h[r::typeAt];
  header.length = h[r::lengthAt];
  return true;
}

// Collects the bytes after the header in as many partial reads as the controller demands. On true,
// body.size() is the number of bytes really received, which may be less than header.length; a
// length of 0 gives an empty body and no request. On false the body may be partly filled and must
// not be used. The iterator must exist.
bool IpmiSensorInfo::ReadRecordBody(const Header& header, std::vector<std::uint8_t>& body) {
  body.assign(header.length, 0);
  // The first request asks for all that remains, since a one-byte length cannot exceed 255. A
  // reduced part size holds for the rest of this record, and the next record starts at 255 again.
  std::size_t position = 0, partSize = 255;
  int reReservations = 0;
  while (position < header.length) {
    const std::size_t asked = std::min<std::size_t>(header.length - position, partSize);
    std::uint8_t data[6];
    IpmiReply reply;
    const bool sent = SendRequestIpmi(readPart(deviceSdrMode, data, iterator->reservationId, header.recordId,
                                               static_cast<std::uint8_t>(position + r::headerSize),
                                               static_cast<std::uint8_t>(asked)),
                                      reply);
    if (!sent) {
      failureLines(reply, std::string("IPMI ") + readName(deviceSdrMode) + " command failed: SendRequestIpmi error at 105\n",
                   "Skipping sensor: SendRequestIpmi failure at 105\n");
      return false;
    }
    if (reply.completionCode == bmc::ccReservationInvalid) {
      if (++reReservations > maxReReservations) {
        debugPrint("Skipping sensor: the reservation keeps being cancelled at 106\n");
        return false;
      }
      sleepMilliseconds(200);
      // The new id is kept in the iterator, so later headers and bodies use it too. Position has
      // not moved, so the loop repeats the same part and keeps the bytes already read.
      iterator->reservationId = ReserveRepository();
      debugPrint("Skipping sensor and continue at 106\n");
      continue;
    }
    if (reply.completionCode == bmc::ccCannotReturnBytes) {
      if (partSize == 1) {
        debugPrint("Skipping sensor: not even one byte at a time at 107\n");
        return false;
      }
      // Shrinks the part on each refusal: 255, 126, 62, 30, 14, 6, 2, 1. The lower bound of 2
      // before the subtraction keeps the size from reaching 0, which would request nothing and
      // never advance.
      partSize = std::max<std::size_t>(partSize / 2, 2) - 1;
      debugPrint("Skipping sensor and continue at 107\n");
      continue;
    }
    // The first two bytes of the reply are the link to the next record, not record data. A reply
    // with nothing after them counts as an error, because position would otherwise stand still.
    const std::size_t came = reply.dataLength > 2 ? static_cast<std::size_t>(reply.dataLength) - 2 : 0;
    if (reply.completionCode != 0 || came == 0) {
      debugPrint("Skipping sensor: completion code and/or data errors at 108\n");
      return false;
    }
    // Only what came is taken; a controller that gives fewer bytes than asked has no more of the record.
    const std::size_t taken = std::min(asked, came);
    std::memcpy(body.data() + position, reply.data + 2, taken);
    position += taken;
    if (taken < asked) {
      // Cutting off the zero filler makes the size truthful, which CarriesConversion and byteAt
      // rely on to recognise a truncated record.
      body.resize(position);
      break;
    }
  }
  return true;
}

// An analog sensor's value is byte 0 of the reply, so two bytes suffice; for others it is the
// state byte at index 2, which takes three. Byte 1 must not flag the reading as unavailable. On
// false, value is left unchanged.
bool IpmiSensorInfo::GetSensorReading(std::uint8_t sensorNumber, std::uint8_t& value, bool analog) {
  IpmiReply reply;
  if (!SendRequestIpmi(makeIpmiRequest(bmc::netFnSensor, bmc::cmdGetSensorReading, &sensorNumber, 1), reply))
    return false;
  if (reply.completionCode != 0 || reply.dataLength < (analog ? 2 : 3)) return false;
  if (reply.data[1] & bmc::readingUnavailable) return false;
  value = analog ? reply.data[0] : reply.data[2];
  return true;
}

// True only means that the command was sent and answered. The caller checks the completion code
// and length before it uses a threshold.
bool IpmiSensorInfo::GetSensorThresholds(IpmiReply& reply, std::uint8_t sensorNumber) {
  return SendRequestIpmi(makeIpmiRequest(bmc::netFnSensor, bmc::cmdGetSensorThresholds, &sensorNumber, 1), reply);
}

// Fills the element from the record body and from two live queries, reading and thresholds, the
// second for analog sensors only. Whatever cannot be obtained becomes the localized "Unknown", so
// one failing query does not cost the sensor its element.
void IpmiSensorInfo::GetSensorDetails(XmlObject& element, const std::vector<std::uint8_t>& body, bool analog) {
  const std::string unknown = getLocalizedString("Unknown");
  const std::string name = IdString(body, analog ? r::fullIdAt : r::compactIdAt);
  debugPrint("%s- ", name.c_str());
  const std::uint8_t number = byteAt(body, r::sensorNumberAt);
  std::uint8_t raw = 0;
  // A full record cut before its factors converts nothing: its reading and limits are unknown.
  const bool converts = !analog || CarriesConversion(body.size());
  const bool read = GetSensorReading(number, raw, analog) && converts;
  element.setStringAttribute("value", name);
  double reading = 0;
  const std::uint8_t unitCode = byteAt(body, r::baseUnitAt);
  if (analog) {
    if (read) reading = ConvertReading(body.data(), body.size(), raw);
    IpmiReply thresholds;
    const bool sent = GetSensorThresholds(thresholds, number);
    // A mask of 0 stands for every failure at once and leaves both limits unknown. Otherwise a
    // limit needs its bit in byte 0 and a reply long enough to hold it: lower critical is byte 2,
    // upper critical byte 5.
    const std::uint8_t mask =
        converts && sent && thresholds.completionCode == 0 && thresholds.dataLength >= 1 ? thresholds.data[0] : 0;
    std::string lower = unknown, upper = unknown;
    if ((mask & bmc::upperCriticalBit) && thresholds.dataLength >= 6)
      upper = formatString("%.2f", ConvertReading(body.data(), body.size(), thresholds.data[5]));
    if ((mask & bmc::lowerCriticalBit) && thresholds.dataLength >= 3)
      lower = formatString("%.2f", ConvertReading(body.data(), body.size(), thresholds.data[2]));
    // Bits 1-2 hold the modifier and bits 3-5 the rate, so 0x0A gives 1 for both. The top two bits
    // are the number format that ConvertReading uses.
    const std::uint8_t units1 = byteAt(body, r::units1At);
    element.setStringAttribute("reading", read ? formatString("%.2f", reading) : unknown);
    element.setStringAttribute("lowerlimit", lower);
    element.setStringAttribute("upperlimit", upper);
    // 90 is the last index of baseUnits and must change along with that table.
    element.setStringAttribute("baseunitcode", unitCode > 90 ? unknown : decimal(unitCode));
    element.setStringAttribute("baseunit", BaseUnitName(unitCode));
    element.setStringAttribute("unitmodifier", decimal((units1 >> 1) & 3));
    element.setStringAttribute("rate", decimal((units1 >> 3) & 7));
  }
  // Sensors that are not analog have no conversion, so their raw state byte is shown as a decimal
  // number.
  element.setStringAttribute("reading", !read ? unknown : analog ? formatString("%.2f", reading) : decimal(raw));
  const std::uint8_t type = byteAt(body, r::sensorTypeAt);
  // 41 is the last index of sensorTypes and must follow that table.
  element.setStringAttribute("sensortypecode", type > 41 ? unknown : decimal(type));
  element.setStringAttribute("sensortype", SensorTypeName(type));
  element.setStringAttribute("sensorlun", decimal(byteAt(body, r::ownerLunAt) & 3));
  element.setStringAttribute("sensorownerid", decimal(byteAt(body, r::ownerIdAt)));
  element.setStringAttribute("sensornumber", decimal(number));
  // The top bit is a flag and not part of the instance number, so 0x81 is shown as 1.
  element.setStringAttribute("entityinstance", decimal(byteAt(body, r::entityInstanceAt) & 0x7F));
  element.setStringAttribute("entityid", decimal(byteAt(body, r::entityIdAt)));
  element.setStringAttribute("entityname", EntityName(byteAt(body, r::entityIdAt)));
  // Only fans whose reading was obtained are counted. GetSensorInfo resets the count, but a lookup
  // by record id does not.
  if (analog && read && BaseUnitName(unitCode).find("RPM") != std::string::npos) {
    debugPrint("Adding %s to Composite System Fans Sensor\n", name.c_str());
    debugPrint("System Fan Speed is %.2f %s (%d) \n", reading, BaseUnitName(unitCode).c_str(), fanCount);
    ++fanCount;
  }
}

// Must run before the iterator is reset, because it reads the reservation id from it. That id is
// the current one, including any renewal made while the body was being read.
XmlObject IpmiSensorInfo::SensorElement(const Header& header, const std::vector<std::uint8_t>& body, int counter) {
  XmlObject element;
  element.setName("property");
  const bool analog = header.type == r::fullSensor;
  element.setStringAttribute("name", formatString("%s%d", "IpmiSensor", counter));
  element.setStringAttribute("analogsensor", analog ? "yes" : "no");
  element.setStringAttribute("recordId", decimal(header.recordId));
  element.setStringAttribute("ReservationId", decimal(iterator->reservationId));
  GetSensorDetails(element, body, analog);
  return element;
}

// Without a repository the returned document has no name and no children. The exception for an
// empty repository passes through to the caller.
XmlObject IpmiSensorInfo::GetSensorInfo() {
  debugPrint("IpmiSensorInfo::GetSensorInfo() running...\n");
  XmlObject document;
  fanCount = 0;
  OpenRepository();
  if (iterator) {
    document.setName("structure");
    document.setStringAttribute("name", "IpmiSensorSummary");
    int counter = 1;
    Header header;
    while (NextRecord(header)) {
      if (header.type != r::fullSensor && header.type != r::compactSensor) {
        debugPrint("Skipping sensor of type = %d and record id = %d\n", header.type, header.recordId);
        continue;
      }
      std::vector<std::uint8_t> body;
      // A body that cannot be read costs only this sensor, since NextRecord has already stored the
      // link to the following record. The counter does not advance either, so the element names
      // stay consecutive.
      if (!ReadRecordBody(header, body)) continue;
      document.addChild(SensorElement(header, body, counter));
      ++counter;
    }
    if (iterator->totalrecord != counter)
      debugPrint("Warning: ipmisdritr->totalrecord = %d and actual count = %d\n", iterator->totalrecord, counter);
    iterator.reset();
  }
  debugPrint("Detected %d IPMI System Fan sensors \n", fanCount);
  if (isDebugOutputEnabled()) {
    debugPrint("Creating IPMI sensors XML file: ipmisensordump.xml\n");
    document.saveToFile(writeFile("ipmisensordump.xml"));
  }
  return document;
}

// Returns the reading as text, "Unknown" in the local language if the sensor gave none, and an
// empty string if the record was not found, is of another type or could not be read. The element
// is written to the file on each call, whether or not debug output is on.
std::string IpmiSensorInfo::GetSensorReadingByRecordId(std::uint16_t recordId) {
  XmlObject element;
  OpenRepository();
  if (iterator) {
    // Replacing the start id makes NextRecord go straight to the wanted record without following
    // the chain. An id of 0xFFFF is taken as the end mark and finds nothing.
    iterator->nextRecordId = recordId;
    Header header;
    if (NextRecord(header) && (header.type == r::fullSensor || header.type == r::compactSensor)) {
      std::vector<std::uint8_t> body;
      if (ReadRecordBody(header, body)) element = SensorElement(header, body, 1);
      else debugPrint("Skipping sensor of type = %d and record id = %d\n", header.type, header.recordId);
    }
    iterator.reset();
  }
  element.saveToFile(writeFile("test1.xml"));
  return element.getAttribute("reading", "");
}

// Finds the first full record with this sensor number and hands over its body, without the header.
// The caller's body is touched only on a match. Records of other types or with unreadable bodies
// are passed over.
bool IpmiSensorInfo::GetFullSensorRecord(std::uint8_t sensorNumber, std::vector<std::uint8_t>& body) {
  bool found = false;
  OpenRepository();
  Header header;
  while (!found && NextRecord(header)) {
    std::vector<std::uint8_t> read;
    if (header.type != r::fullSensor || !ReadRecordBody(header, read)) continue;
    // The size test comes first because a truncated body may end before the sensor number.
    if (read.size() > r::sensorNumberAt && read[r::sensorNumberAt] == sensorNumber) {
      body = std::move(read);
      found = true;
    }
  }
  iterator.reset();
  return found;
}
