/*
 * Turns the texts of one configured apparatus into bit masks and uses them to switch a red and an
 * amber element in a single output byte. Reading the record also stores it in record_, which
 * setState fills on first need and reuses afterwards. setState gives rewriteOutputByte a function
 * from the byte as read to the byte to write, so the port access stays there and only the bit
 * logic is here. The public methods run inside tracedStatus, which returns the Status their
 * lambdas may set.
 */
#include "tc/thermal/devices/internalhealthleddeviceoperations.h"

#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/devices/apparatus.h"
#include "tc/thermal/devices/tracedstatus.h"
#include "tc/thermal/xmc/operations.h"

namespace thermalbench {

namespace {

const char* const className = "thermalbench::InternalHealthLED_DeviceOperations";
const char* const apparatusName = "InternalHealthLED";

enum LedState : unsigned char { showRed = 0, showAmber = 1, showNeither = 2 };

// The byte with one element's bit lit or dark; `on` says whether a set bit lights it.
std::uint8_t withElement(std::uint8_t byte, std::uint8_t mask, std::uint8_t on, bool lit) {
  // The bit is set when the wish (lit) agrees with the polarity (a set bit lights). With mask 0x04
  // and on 0, lighting 0x0F clears the bit and gives 0x0B, while darkening it leaves 0x0F. A mask
  // of 0 changes nothing.
  const std::uint8_t bits = lit == (on != 0) ? mask : 0;
  return static_cast<std::uint8_t>((byte & ~mask) | bits);
}

}  // namespace

InternalHealthLED_DeviceOperations::InternalHealthLED_DeviceOperations(
    boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcOperationsFactory,
    boost::shared_ptr<SMBIOS_TableOperations> smbiosTableOperations,
    boost::shared_ptr<SysConfFileReader> sysConfFileReader)
    : ConfiguredDeviceOperations(std::move(xmcOperationsFactory), std::move(smbiosTableOperations),
                                 std::move(sysConfFileReader)) {
  const char* function = "thermalbench::InternalHealthLED_DeviceOperations::InternalHealthLED_DeviceOperations";
  dbg::traceEntry(className, function);
  // The checks look at the members because the parameters were moved from in the initialiser list
  // and are empty by now.
  if (!smbiosTableOperations_)
    throw err::SoftwareInvalidArgument("InternalHealthLED_DiscoveryAlgorithm", "NULL pointer",
                                       "smbiosTableOperationsPtr", "NULL");
  if (!sysConfFileReader_)
    throw err::SoftwareInvalidArgument("InternalHealthLED_DiscoveryAlgorithm", "NULL pointer", "sysConfFileReaderPtr",
                                       "NULL");
  xmcOperations_ = xmcOperationsFactory_->create();
  dbg::traceExit(className, function);
}

InternalHealthLED_DeviceOperations::~InternalHealthLED_DeviceOperations() = default;

Status InternalHealthLED_DeviceOperations::getInternalHealthLED_Name(std::string& name) {
  return tracedStatus(className, "getInternalHealthLED_Name", __PRETTY_FUNCTION__, [&](Status&) {
    const Apparatus led = apparatus(apparatusName);
    name = led("desc");
    // Covers an absent description as well as an empty one, so the caller gets a text to show in
    // both cases.
    if (name.empty()) name = "Not available";
    // These two are read only for the trace line; the name does not depend on them.
    const std::string redBit = led("InternalRedLedBit"), amberBit = led("InternalAmberLedBit");
    dbg::traceStream() << "SysConf.xml parameters: InternalRedLedBit = " << redBit
                       << ", InternalAmberLedBit = " << amberBit << std::endl;
  });
}

Status InternalHealthLED_DeviceOperations::getInternalHealthLED_DeviceRecord(InternalHealthLED_DeviceRecord& record) {
  return tracedStatus(className, "getInternalHealthLED_DeviceRecord", __PRETTY_FUNCTION__, [&](Status&) {
    const Apparatus led = apparatus(apparatusName);
    const std::string isBlue = led("isBlue"), ioPort = led("ioPort"), ioBase = led("ioBase"),
                      redBit = led("InternalRedLedBit"), redOn = led("InternalRedLedBitOn"),
                      amberBit = led("InternalAmberLedBit"), amberOn = led("InternalAmberLedBitOn");
    dbg::traceStream() << "SysConf.xml parameters: isBlue = " << isBlue << ", ioPort = " << ioPort
                       << ", ioBase = " << ioBase << ", internalRedLedBit = " << redBit
                       << ", internalRedLedBitOn = " << redOn << ", internalAmberLedBit = " << amberBit
                       << ", internalAmberLedBitOn = " << amberOn << std::endl;
    // Filled as a local first, so the caller's record and the cached one change only after every
    // conversion has finished. An exception on the way leaves both as they were.
    InternalHealthLED_DeviceRecord read;
    read.ioPort = static_cast<std::uint8_t>(hexNumber(ioPort));
    read.internalRedLedMask = static_cast<std::uint8_t>(bitOf(hexNumber(redBit), 8));
    // The remainder limits the value to 0 to 7. withElement asks only whether it is zero, so 1 and
    // 7 both mean that a set bit lights the element.
    read.internalRedLedOn = static_cast<std::uint8_t>(hexNumber(redOn) % 8);
    read.internalAmberLedMask = static_cast<std::uint8_t>(bitOf(hexNumber(amberBit), 8));
    read.internalAmberLedOn = static_cast<std::uint8_t>(hexNumber(amberOn) % 8);
    read.isBlue = static_cast<std::uint8_t>(hexNumber(isBlue));
    read.ioBase = static_cast<std::uint16_t>(hexNumber(ioBase));
    read.valid = true;
    record = read;
    record_ = read;
  });
}

Status InternalHealthLED_DeviceOperations::setState(unsigned char state) {
  return tracedStatus(className, "setState", __PRETTY_FUNCTION__, [&](Status& status) {
    // The configuration is read once per object. record_ itself is the output here, so the two
    // assignments at the end of that method write the same object.
    if (!record_.valid) getInternalHealthLED_DeviceRecord(record_);
    const InternalHealthLED_DeviceRecord& r = record_;
    status = rewriteOutputByte(*xmcOperations_, r.ioPort, [&](std::uint8_t byte) {
      auto red = [&](std::uint8_t b, bool lit) {
        return withElement(b, r.internalRedLedMask, r.internalRedLedOn, lit);
      };
      auto amber = [&](std::uint8_t b, bool lit) {
        return withElement(b, r.internalAmberLedMask, r.internalAmberLedOn, lit);
      };
      // Each state sets both elements, so nothing is left over from the previous one. With masks
      // 0x01 for red and 0x02 for amber, both lit by a set bit, showRed turns 0xF2 into 0xF3 and
      // then 0xF1; the upper bits stay.
      switch (state) {
        case showRed:
          return amber(red(byte, true), false);
        case showAmber:
          return red(amber(byte, true), false);
        case showNeither:
          return red(amber(byte, false), false);
        default:
          return byte;
      }
    });
  });
}

}  // namespace thermalbench
