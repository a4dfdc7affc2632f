/*
 * Sends one memory-module request to the management processor and decodes the SPD bytes in its
 * reply. The constructors fix the request, and execute() must run before the getters, each of
 * which first calls checkDataValid. From byte 2 of the SPD, execute() picks the DDR3 or the DDR4
 * layout and stores the image, the byte ranges and the size that the getters work from. The
 * processor's error code is kept and not turned into an event, so callers have to ask for it
 * before they use the decoded fields.
 */
#include "tc/thermal/xmc/memorymodule.h"

#include <algorithm>
#include <sstream>

#include "platform/mp/management_processor_layout.h"
#include "tc/thermal/base/bytebuffer.h"
#include "tc/thermal/base/hexformat.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"

namespace Xmc {
namespace DWEK {

namespace {
// These are the values of SPD byte 2, and getDimmDeviceType hands them out.
// Xmc_Operations::getDimmDramStepping compares with 0x0C as a literal, so the two places must
// change together.
constexpr std::uint8_t ddr3Type = 0x0B;
constexpr std::uint8_t ddr4Type = 0x0C;
}  // namespace

// The short form for reads: offset and count keep their default of 0 and no write bytes are sent.
MemoryModuleAccessCommand::MemoryModuleAccessCommand(ChannelInterfaceMessenger& messenger, std::uint32_t selector,
                                                     std::uint32_t operation, std::uint32_t moduleIndex)
    : messenger(messenger), selector(selector), operation(operation), moduleIndex(moduleIndex) {}

// The writeBytes parameter has been moved from by the time the body runs, hence this-> in the
// checks. The exception reports the larger of the two sizes: a count of 300 with 10 bytes reports
// 300.
MemoryModuleAccessCommand::MemoryModuleAccessCommand(ChannelInterfaceMessenger& messenger, std::uint32_t selector,
                                                     std::uint32_t operation, std::uint32_t moduleIndex,
                                                     std::uint32_t spdOffset, std::uint32_t byteCount,
                                                     std::vector<std::uint8_t> writeBytes)
    : messenger(messenger), selector(selector), operation(operation), moduleIndex(moduleIndex), spdOffset(spdOffset),
      byteCount(byteCount), writeBytes(std::move(writeBytes)) {
  // Bytes beyond the data area would not be sent, yet the count would promise them.
  if (this->writeBytes.size() > writeAreaSize || byteCount > writeAreaSize)
    throw err::SoftwareInvalidArgument(__PRETTY_FUNCTION__, "more SPD bytes than one request carries", "byteCount",
                                       std::to_string(std::max<std::size_t>(byteCount, this->writeBytes.size())));
}

std::vector<EventStatus> MemoryModuleAccessCommand::execute() {
  // Lowered first and raised as the last step, so an exchange that throws does not leave the
  // results of an earlier run marked as valid.
  dataValid = false;
  std::vector<EventStatus> result;
  std::array<std::uint8_t, dwek::memoryModule::longRequestSize> request{};
  dwek::putHeader(request.data(), dwek::memoryModule::longRequestSize, 1, dwek::memoryModule::command);
  // The same position carries the selector in the request and the error code in the reply.
  dwek::put32(request.data(), dwek::errorCodeOffset, selector);
  dwek::put32(request.data(), dwek::memoryModule::operationOffset, operation);
  dwek::put32(request.data(), dwek::memoryModule::indexOffset, moduleIndex);
  dwek::put32(request.data(), dwek::memoryModule::addressOffset, spdOffset);
  dwek::put32(request.data(), dwek::memoryModule::countOffset, byteCount);
  // The constructor has limited writeBytes to writeAreaSize; for a read it is empty and the area
  // stays zero.
  std::copy(writeBytes.begin(), writeBytes.end(), request.begin() + dwek::memoryModule::writeByteOffset);
  // Held until the function returns, so the lock covers both the request and its reply.
  const auto held = messenger.lockExchange();
  WrappingByteBuffer requestBuffer(request);
  messenger.send(requestBuffer, true);
  std::array<std::uint8_t, dwek::memoryModule::replySize> response{};
  WrappingByteBuffer responseBuffer(response);
  messenger.receive(responseBuffer, true);

  errorCode = dwek::get32(response.data(), dwek::errorCodeOffset);
  const auto data = response.begin() + dwek::memoryModule::dataOffset;
  const std::uint8_t type = data[2];
  if (type == ddr3Type) {
    // The ranges are half open. The serial number is bytes 122 to 125, and the unique identifier,
    // bytes 117 to 125, takes in maker, location and date as well.
    serialFirst = 122, serialEnd = 126, uniqueFirst = 117, uniqueEnd = 126, spdSize = 256;
    spd.assign(data, data + 256);
    std::copy_n(data, 256, ddr3Image.begin());
    ddr4 = false;
  } else if (type == ddr4Type) {
    // The same fields as for DDR3, at DDR4 positions: four serial bytes from 325 and nine
    // identifier bytes from 320.
    serialFirst = 325, serialEnd = 329, uniqueFirst = 320, uniqueEnd = 329, spdSize = 512;
    spd.assign(data, data + 512);
    std::copy_n(data, 512, ddr4Image.begin());
    ddr4 = true;
  } else {
    // A warning, not an exception. On a first run the ranges and spdSize are still 0, so the text
    // getters return empty strings and the device type reads as 0 or "Unknown".
    result.emplace_back(unknownMemoryTypeEvent, warningCategory);
  }
  present = response[dwek::memoryModule::presentOffset] == 1;
  std::ostream& trace = dbg::traceStream(0);
  trace << __PRETTY_FUNCTION__ << ":" << std::endl;
  trace << "  request.sequence = " << dwek::get16(request.data(), dwek::sequenceOffset) << std::endl;
  trace << "  response.sequence = " << dwek::get16(response.data(), dwek::sequenceOffset) << std::endl;
  trace << "  response.errorCode = " << errorCode << std::endl;
  trace << "  response.moduleStatus = " << unsigned(response[dwek::memoryModule::presentOffset]) << std::endl;
  dataValid = true;
  return result;
}

// Chooses by the ddr4 flag, which is false until a DDR4 module has been seen; before that the DDR3
// image, initially zeros, answers.
std::uint8_t MemoryModuleAccessCommand::at(std::size_t ddr3, std::size_t ddr4Position) const {
  return ddr4 ? ddr4Image[ddr4Position] : ddr3Image[ddr3];
}

std::string MemoryModuleAccessCommand::hexRange(std::uint16_t first, std::uint16_t end) const {
  std::string text;
  // The second bound cuts the range at the bytes held, so an empty spd gives an empty string.
  for (std::size_t i = first; i < end && i < spd.size(); ++i) text += Utility::toHexString(spd[i]);
  return text;
}

std::uint32_t MemoryModuleAccessCommand::getErrorCode() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return errorCode;
}

std::string MemoryModuleAccessCommand::getSerialNumber() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return hexRange(serialFirst, serialEnd);
}

std::string MemoryModuleAccessCommand::getUniqueModuleIdentifier() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return hexRange(uniqueFirst, uniqueEnd);
}

std::string MemoryModuleAccessCommand::getModuleType() const {
  checkDataValid(__PRETTY_FUNCTION__);
  static const char* const names[] = {"Undefined",    "RDIMM",        "UDIMM",        "SO-DIMM",     "Micro-DIMM",
                                      "Mini-RDIMM",   "Mini-UDIMM",   "Mini-CDIMM",   "72b-SO-UDIMM", "72b-SO-RDIMM",
                                      "72b-SO-CDIMM", "LRDIMM",       "16b-SO-DIMM",  "32b-SO-DIMM"};
  // Byte 3 is the index into the names; 1 gives "RDIMM", and 14 or more gives "Undefined".
  if (spd.size() < 4) return "Undefined";
  const std::uint8_t type = spd[3];
  return type < sizeof names / sizeof names[0] ? names[type] : "Undefined";
}

std::vector<std::uint8_t> MemoryModuleAccessCommand::getDimmSpd() {
  checkDataValid(__PRETTY_FUNCTION__);
  // Bounded by both sizes, so nothing is read past spd when no layout was recognised.
  spdCopy.assign(spd.begin(), spd.begin() + std::min<std::size_t>(spdSize, spd.size()));
  return spdCopy;
}

std::uint8_t MemoryModuleAccessCommand::getDimmDeviceType() const {
  checkDataValid(__PRETTY_FUNCTION__);
  // The layout's size stands for its type: 256 is DDR3, 512 is DDR4, and 0 means none was
  // recognised.
  return spdSize == 256 ? ddr3Type : spdSize == 512 ? ddr4Type : 0;
}

std::string MemoryModuleAccessCommand::getDimmDeviceTypeStr() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return spdSize == 256 ? "DDR3" : spdSize == 512 ? "DDR4" : "Unknown";
}

std::pair<std::uint8_t, std::uint8_t> MemoryModuleAccessCommand::getManufacturerIdCode() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return {at(117, 320), at(118, 321)};
}

std::uint8_t MemoryModuleAccessCommand::getModuleTotalMemoryCapacity() const {
  checkDataValid(__PRETTY_FUNCTION__);
  // The low four bits are the capacity code, 0 to 15; getDimmSize turns it into text.
  return at(4, 4) & 0x0F;
}

std::uint8_t MemoryModuleAccessCommand::getModuleManufacturingLocation() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return at(119, 322);
}

std::string MemoryModuleAccessCommand::getModulePartNumber() const {
  checkDataValid(__PRETTY_FUNCTION__);
  std::string field;
  // The field is 20 bytes long for DDR4 and 18 for DDR3.
  if (ddr4) field.assign(ddr4Image.begin() + 329, ddr4Image.begin() + 349);
  else field.assign(ddr3Image.begin() + 128, ddr3Image.begin() + 146);
  // A field padded with zero bytes ends at the first of them, as one padded with blanks does.
  field.erase(std::find(field.begin(), field.end(), '\0'), field.end());
  // Extraction skips leading blanks and stops at the next one: "  AB12  " gives "AB12", and a
  // blank field gives an empty string.
  std::istringstream stream(field);
  std::string word;
  stream >> word;
  return word;
}

std::pair<std::uint8_t, std::uint8_t> MemoryModuleAccessCommand::getModuleManufacturingDate() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return {at(120, 323), at(121, 324)};
}

std::string MemoryModuleAccessCommand::getModuleRevisionCode() const {
  checkDataValid(__PRETTY_FUNCTION__);
  if (ddr4) return Utility::toHexString(ddr4Image[349]);
  // DDR3 spreads the revision over two bytes, with byte 147 written first; DDR4 has the single
  // byte 349.
  return Utility::toHexString(ddr3Image[147]) + Utility::toHexString(ddr3Image[146]);
}

std::pair<std::uint8_t, std::uint8_t> MemoryModuleAccessCommand::getDramManufacturerIdCode() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return {at(148, 350), at(149, 351)};
}

std::uint8_t MemoryModuleAccessCommand::getDramStepping() const {
  checkDataValid(__PRETTY_FUNCTION__);
  // The DDR3 layout has no such byte, and 0 stands in for it. A caller that must tell this from a
  // real 0 checks getDimmDeviceType first.
  return ddr4 ? ddr4Image[352] : 0;
}

bool MemoryModuleAccessCommand::isModulePresent() const {
  checkDataValid(__PRETTY_FUNCTION__);
  return present;
}

}  // namespace DWEK
}  // namespace Xmc
