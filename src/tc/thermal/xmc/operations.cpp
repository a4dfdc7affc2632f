/*
 * Turns requests for power-supply, fan, microcontroller, memory-module and drive-backplane data
 * into commands for the management processor, and decodes the replies. Most operations run a body
 * under err::guardedStatus, obtain a command from the shared command factory, execute it, and
 * decode after checking the events for a failure. I2C register access goes through transfer(),
 * with readRegister() adding a checksum, while block, I/O-bit and memory-module access have
 * helpers of their own. Results leave through reference parameters, and many of these keep the
 * caller's value when a read fails. The factory at the end builds operations objects that share
 * one command factory.
 */
#include "tc/thermal/xmc/operations.h"

#include <iomanip>
#include <tuple>
#include <sstream>

#include <boost/format.hpp>

#include "tc/thermal/base/hexformat.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/err/statusguard.h"

namespace Xmc {

namespace {

// The power-management microcontroller's fixed place behind the management processor.
constexpr std::uint8_t microBus = 3;
// readMicroWord uses the plain checksum, so this address does not enter the sum.
constexpr std::uint16_t microAddress = 0x30;

// The I/O-bit operations.
constexpr std::uint32_t ioReadMemoryId = 1;
// An operation number selects which group of bytes an index refers to; accessIOBits passes it on
// unchanged.
constexpr std::uint32_t ioReadGeneralInputs = 2;
constexpr std::uint32_t ioWriteGeneralOutputs = 4;
constexpr std::uint32_t ioReadGeneralOutputs = 10;
// The memory-module operations.
constexpr std::uint32_t moduleRead = 1;
// The write operation takes an offset, a count and the bytes, where the read needs the module's
// index alone.
constexpr std::uint32_t moduleWrite = 3;

// The two's complement of the sum's low byte, so that the covered bytes and the checksum add up to
// 0 modulo 256. A sum of 83h gives 7Dh, and a sum of 0 gives 0.
std::uint8_t negated(unsigned sum) { return static_cast<std::uint8_t>(0u - sum); }

std::string dump(const std::vector<std::uint8_t>& data) { return Utility::hexdump(data.begin(), data.end()); }

// The parameters are unsigned int so that bytes passed in print as numbers; boost::format would
// print an unsigned char as a character.
std::string majorMinor(unsigned major, unsigned minor) { return (boost::format("%1%.%2%") % major % minor).str(); }

// Copies the bytes as they are: blanks and zero bytes stay in the string.
std::string asText(const std::vector<std::uint8_t>& data) { return std::string(data.begin(), data.end()); }

// Plain ASCII ranges, so the answer does not depend on the locale as std::isalnum would.
bool isLetterOrDigit(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

}  // namespace

// All three collaborators are required, and a null one throws here instead of failing in a later
// operation.
Xmc_Operations::Xmc_Operations(std::shared_ptr<CommandFactory> commandFactory,
                               boost::shared_ptr<PCI_Operations> pciOperations,
                               std::shared_ptr<TimeOperations> timeOperations)
    : commandFactory(std::move(commandFactory)),
      pciOperations(std::move(pciOperations)),
      timeOperations(std::move(timeOperations)) {
  // The parameters share the members' names and have been moved from, so the checks must go
  // through this->.
  if (!this->commandFactory)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid CommandFactory pointer in Xmc_Operations::ctor.");
  if (!this->pciOperations)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid PCI_Operations pointer in Xmc_Operations::ctor.");
  if (!this->timeOperations)
    throw err::SoftwareAssertionError(__PRETTY_FUNCTION__, "Invalid TimeOperations pointer in Xmc_Operations::ctor.");
}

// The common wrapper: body receives the event list that becomes the operation's return value.
// Leaving the body early therefore still returns the events gathered up to that point.
template <typename Body>
std::vector<EventStatus> Xmc_Operations::guarded(const char* signature, Body body) {
  return err::guardedStatus(signature, body);
}

// The one path for plain I2C transactions: writes bytes, then reads readCount bytes back. A
// readCount of 0 makes it a pure write. The size is narrowed to a byte, so callers must keep bytes
// short; i2cAccessNoChecksum, which takes a run of arbitrary length, checks it first.
std::vector<EventStatus> Xmc_Operations::transfer(unsigned char bus, std::uint16_t address,
                                                  std::vector<std::uint8_t> bytes, std::uint8_t readCount,
                                                  std::vector<std::uint8_t>& data) {
  WrappingByteBuffer written(bytes.data(), bytes.size());
  auto command = commandFactory->createI2C_TransactionRequestCommand(
      address, bus, static_cast<std::uint8_t>(bytes.size()), readCount, written);
  std::vector<EventStatus> result = command->execute();
  // After a failure, or when nothing was to be read, data is left as the caller passed it, so
  // callers check the events before they index into it.
  if (!containsFailure(result) && readCount > 0) command->getI2C_Data(data);
  return result;
}

// Sends the register number followed by its checksum. The kind decides whether the device's
// address is part of the sum: for address 80h and register 03h the address kind sends 7Dh (80h +
// 03h = 83h), the plain kind FDh.
std::vector<EventStatus> Xmc_Operations::readRegister(unsigned char bus, std::uint16_t address, unsigned char reg,
                                                      Checksum kind, std::uint8_t readCount,
                                                      std::vector<std::uint8_t>& data) {
  // The address may be 16 bits wide, but its low byte alone is counted.
  const unsigned covered = kind == Checksum::address ? (address & 0xFF) + reg : reg;
  return transfer(bus, address, {reg, negated(covered)}, readCount, data);
}

// FRU memory is addressed by a bare offset byte, with no checksum after it.
std::vector<EventStatus> Xmc_Operations::readFRU_Memory(unsigned char bus, std::uint16_t address, unsigned char offset,
                                                        std::uint8_t readCount, std::vector<std::uint8_t>& data) {
  return transfer(bus, address, {offset}, readCount, data);
}

std::vector<EventStatus> Xmc_Operations::isRemoteConsoleInUse(bool& inUse) {
  const char* signature = __PRETTY_FUNCTION__;
  return guarded(signature, [&](std::vector<EventStatus>& result) {
    auto command = commandFactory->createGetStatusCommand();
    dbg::traceStream(0) << "Running: " << signature << std::endl;
    result = command->execute();
    // On a failure inUse keeps the caller's value.
    if (containsFailure(result)) return;
    inUse = command->isRemoteConsoleInUse();
    dbg::traceStream(0) << signature << "Result: " << (inUse ? 1 : 0) << std::endl;
  });
}

std::vector<EventStatus> Xmc_Operations::getXmc_Type(Xmc_Version& version) {
  const char* signature = __PRETTY_FUNCTION__;
  // Set before anything can fail, so a failed command and an unlisted combination both read as
  // XmcUnknown.
  version = XmcUnknown;
  return guarded(signature, [&](std::vector<EventStatus>& result) {
    auto command = commandFactory->createGetStatusCommand();
    dbg::traceStream(0) << "Running: " << signature << std::endl;
    result = command->execute();
    if (containsFailure(result)) return;
    const std::uint8_t qrbClass = command->getQRB_Class();
    const std::uint8_t application = command->getApplication();
    // The application number decides first. Up to 2 the QRB class tells the generations apart, so
    // application 1 with class 4 is Xmc2; 3 and 4 name the generation directly and the class is
    // ignored.
    if (application <= 2) {
      if (qrbClass == 3) version = Xmc1;
      else if (qrbClass == 4) version = Xmc2;
      else if (qrbClass == 5 || qrbClass == 6) version = Xmc3;
    } else if (application == 3) {
      version = Xmc3;
    } else if (application == 4) {
      version = Xmc4;
    }
    dbg::traceStream(0) << signature << "Result: " << std::endl;
  });
}

// Looks on the PCI bus and sends nothing to the management processor. One match under either
// subsystem id is enough.
std::vector<EventStatus> Xmc_Operations::isZQL(bool& present) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>&) {
    present = false;
    // The entry-level model shows itself by its video function, in either of two subsystem ids.
    const auto first = pciOperations->getPCI_Headers(PCI::Filter::ByVendorDeviceSubvendorSubsystem(0x102B, 0x0522, 0x103D, 0x31FA));
    const auto second = pciOperations->getPCI_Headers(PCI::Filter::ByVendorDeviceSubvendorSubsystem(0x102B, 0x0522, 0x103D, 0x0100));
    present = !first.empty() || !second.empty();
  });
}

// Input byte 6 becomes the high half and byte 7 the low half: 12h and 34h give 1234h.
std::vector<EventStatus> Xmc_Operations::getFanStatusBits(unsigned short& bits) {
  const char* signature = __PRETTY_FUNCTION__;
  return guarded(signature, [&](std::vector<EventStatus>& result) {
    unsigned char high = 0, low = 0;
    result = accessIOBits(signature, ioReadGeneralInputs, 6, 0, &high);
    if (containsFailure(result)) return;
    // Each half is merged as soon as it is read. If the second read fails, bits holds the new high
    // half beside the caller's old low half.
    bits = static_cast<unsigned short>((bits & 0x00FF) | (high << 8));
    result = accessIOBits(signature, ioReadGeneralInputs, 7, 0, &low);
    if (containsFailure(result)) return;
    bits = static_cast<unsigned short>((bits & 0xFF00) | low);
  });
}

// One I/O-bit access in either direction. A non-null read pointer asks for the byte delivered;
// with a null pointer the call is a write and value is what the trace shows. *read is set after
// both the command and the processor's status have been found good.
std::vector<EventStatus> Xmc_Operations::accessIOBits(const char* signature, std::uint32_t operation,
                                                      unsigned int index, unsigned char value, unsigned char* read) {
  // The index is reduced to its low four bits, so 16 addresses the same byte as 0.
  auto command = commandFactory->createIOBitsAccessCommand(operation, index & 0x0F, value);
  dbg::traceStream(0) << "Running: " << signature << std::endl;
  std::vector<EventStatus> result = command->execute();
  if (containsFailure(result)) return result;
  // The processor's refusal is a failure: the byte it sends with it was never read.
  if (const std::uint32_t status = command->getStatus()) {
    result.push_back(EventStatus(DWEK::i2cErrorEvent, failureCategory) << (UserMessage(DWEK::i2cErrorMessage) % status));
    return result;
  }
  const unsigned char byte = read ? command->getIOBitsValue() : value;
  if (read) *read = byte;
  dbg::traceStream(0) << signature << " Result: " << unsigned(byte) << std::endl;
  return result;
}

// Sends an eight-byte request block and fetches the variable-length answer. Failures come from two
// places, the command's events and the processor's error code, and data is filled when neither
// reports one.
std::vector<EventStatus> Xmc_Operations::exchangeBlock(const char* signature, std::uint16_t address, unsigned char bus,
                                                       const std::array<std::uint8_t, 8>& block,
                                                       std::vector<std::uint8_t>& data) {
  // The buffer wraps memory it does not own, so the const block is copied to a local array that
  // outlives the command's execution.
  std::array<std::uint8_t, 8> written = block;
  WrappingByteBuffer buffer(written);
  // Bytes 0 and 4 of the block are also passed as arguments of their own, so callers have to put
  // the request code and selector at those positions.
  auto command = commandFactory->createI2C_BlockRDWRTransactionCommand(address, bus, 0, 0, block[0], block[4], buffer);
  dbg::traceStream(0) << "Running: " << signature << std::endl;
  std::vector<EventStatus> result = command->execute();
  if (containsFailure(result)) return result;
  // A block the processor reports as failed holds nothing to decode.
  if (const std::uint32_t code = command->getErrorCode()) {
    result.push_back(EventStatus(DWEK::i2cErrorEvent, failureCategory) << (UserMessage(DWEK::i2cErrorMessage) % code));
    return result;
  }
  command->getResponseData(data);
  return result;
}

// Fills the caller's supplies from one block that describes several. The vector is not resized:
// its size limits how many records are taken, and entries beyond the last record keep their
// contents.
std::vector<EventStatus> Xmc_Operations::getPowerSupplyBlock(unsigned char requestCode, unsigned char selector,
                                                             std::vector<thermalbench::PowerSupply>& supplies,
                                                             unsigned char bus, unsigned short address) {
  const char* signature = __PRETTY_FUNCTION__;
  return guarded(signature, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    result = exchangeBlock(signature, address, bus, {requestCode, 0, 0, 0, selector, 0, 0, 0}, data);
    // The length and its unit flag are in bytes 1 and 2, so a shorter answer cannot be
    // interpreted.
    if (containsFailure(result) || data.size() < 3) return;
    std::size_t length = data[1];
    // Bit 7 of byte 2 says that the length counts units of four bytes: 40h is then 256 bytes
    // instead of 64.
    if (data[2] & 0x80) length *= 4;
    // Every field is read inside both the block's own length and the bytes delivered.
    const std::size_t end = std::min(length, data.size());
    // The first record starts after the block's eight-byte header.
    std::size_t r = 8;
    // Reads a string preceded by its length byte and moves at past it. It returns false, with text
    // untouched, if the length or the characters would pass the end.
    const auto field = [&](std::size_t& at, std::string& text) {
      if (at >= end) return false;
      const std::size_t size = data[at++];
      if (at + size > end) return false;
      text.assign(data.begin() + at, data.begin() + at + size);
      at += size;
      return true;
    };
    // out advances for empty records too, so a supply's position in the vector matches its
    // record's position in the block.
    for (auto out = supplies.begin(); length > 0 && r + 1 < length && out != supplies.end(); ++out) {
      if (r + 7 > end) return;
      // Byte 6 of a record is the length of a part that is skipped; 0 marks an empty record of
      // seven bytes.
      const std::size_t skipped = data[r + 6];
      if (skipped == 0) {
        r += 7;
        continue;
      }
      // With r = 8 and 4 bytes to skip, the strings start at 19. Lengths of 10 and 14 put at on
      // 45, the version is in bytes 47 and 48, and the next record starts at 50.
      std::size_t at = r + 7 + skipped;
      std::string sparePart, serial;
      // The whole record is checked before anything is stored, so a truncated one ends the walk
      // without leaving a half-filled entry.
      if (!field(at, sparePart) || !field(at, serial) || at + 5 > end) return;
      out->accessMethod = "i2cBlock";
      out->bus = bus;
      out->address = static_cast<unsigned char>(address & 0xFF);
      out->sparePartNumber = sparePart;
      dbg::traceStream(0) << "SparePartnumber: " << sparePart << std::endl;
      out->serialNumber = serial;
      dbg::traceStream(0) << "serialNumber is " << serial << std::endl;
      out->firmwareVersion = majorMinor(data[at + 2], data[at + 3]);
      dbg::traceStream(0) << "firmwareVersion is " << out->firmwareVersion << std::endl;
      // Five bytes follow the two strings, of which the version uses the third and the fourth.
      r = at + 5;
    }
  });
}

// The selector travels in byte 1 of the block here, whereas getPowerSupplyBlock puts its own in
// byte 4.
std::vector<EventStatus> Xmc_Operations::getZorbelInfo(unsigned char bus, unsigned char address,
                                                       unsigned char selector, std::vector<std::uint8_t>& info) {
  const char* signature = __PRETTY_FUNCTION__;
  return guarded(signature, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    result = exchangeBlock(signature, address, bus, {0x0D, selector, 0, 0, 0, 0, 0, 0}, data);
    if (containsFailure(result)) return;
    constexpr std::size_t infoOffset = 10;
    // The first ten bytes of the answer are dropped. std::min keeps the start inside data, so an
    // answer of ten bytes or fewer gives an empty info.
    info.assign(data.begin() + std::min(infoOffset, data.size()), data.end());
    dbg::traceStream(0) << dump(info) << std::endl;
  });
}

// This and the next three operations differ in the operation number and direction; the index is
// masked and refusals are handled in accessIOBits.
std::vector<EventStatus> Xmc_Operations::readMEMID_ByteAt(unsigned int index, unsigned char& value) {
  const char* signature = __PRETTY_FUNCTION__;
  return guarded(signature, [&](std::vector<EventStatus>& result) {
    result = accessIOBits(signature, ioReadMemoryId, index, 0, &value);
  });
}

std::vector<EventStatus> Xmc_Operations::readGPI_ByteAt(unsigned int index, unsigned char& value) {
  const char* signature = __PRETTY_FUNCTION__;
  return guarded(signature, [&](std::vector<EventStatus>& result) {
    result = accessIOBits(signature, ioReadGeneralInputs, index, 0, &value);
  });
}

std::vector<EventStatus> Xmc_Operations::readGPO_ByteAt(unsigned int index, unsigned char& value) {
  const char* signature = __PRETTY_FUNCTION__;
  return guarded(signature, [&](std::vector<EventStatus>& result) {
    result = accessIOBits(signature, ioReadGeneralOutputs, index, 0, &value);
  });
}

std::vector<EventStatus> Xmc_Operations::writeGPO_ByteAt(unsigned int index, unsigned char value) {
  const char* signature = __PRETTY_FUNCTION__;
  return guarded(signature, [&](std::vector<EventStatus>& result) {
    // The null pointer tells accessIOBits that nothing is read back.
    result = accessIOBits(signature, ioWriteGeneralOutputs, index, value, nullptr);
  });
}

// The word arrives high byte first: 01h, 2Ch is 300. A third byte is requested as well but does
// not enter the value.
std::vector<EventStatus> Xmc_Operations::readMicroWord(std::uint8_t reg, unsigned short& value) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    result = readRegister(microBus, microAddress, reg, Checksum::plain, 3, data);
    if (containsFailure(result)) return;
    value = static_cast<unsigned short>(data[0] * 256 + data[1]);
  });
}

// The three power counters are words of the same microcontroller and differ by register number
// alone.
std::vector<EventStatus> Xmc_Operations::getAveragePowerCount(unsigned short& value) { return readMicroWord(0x10, value); }
std::vector<EventStatus> Xmc_Operations::getAveragePowerCapDutyCycleMSW(unsigned short& value) {
  return readMicroWord(0x0E, value);
}
std::vector<EventStatus> Xmc_Operations::getAveragePowerCapDutyCycleLSW(unsigned short& value) {
  return readMicroWord(0x0C, value);
}

// Reads 14 characters at offset 5Bh of the supply's FRU memory, the length extractSerialNumber
// expects.
std::vector<EventStatus> Xmc_Operations::getPowerSupplySerialNumber(unsigned char& bus, unsigned char& address,
                                                                    std::string& serialNumber) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    result = readFRU_Memory(bus, address, 0x5B, 14, data);
    if (containsFailure(result)) return;
    dbg::traceStream(0) << "calling commandPtr->getI2C_Data()" << std::endl;
    std::string text;
    // Text that is not a serial number adds no event; the caller recognises it by serialNumber
    // being unchanged.
    if (!extractSerialNumber(data, text)) return;
    dbg::traceStream(0) << "serialNumberString = " << text << std::endl;
    serialNumber = text;
  });
}

std::vector<EventStatus> Xmc_Operations::getPowerSupplyFirmwareVersion(unsigned char& bus, unsigned char& address,
                                                                       std::string& version) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    // This register wants the address in its checksum. For register 0 the sum is the address
    // itself: address B0h sends 50h.
    result = readRegister(bus, address, 0x00, Checksum::address, 2, data);
    if (containsFailure(result)) return;
    dbg::traceStream(0) << "calling commandPtr->getI2C_Data()" << std::endl;
    // The second byte packs both numbers, one in each half: 23h is version "2.3".
    version = majorMinor(data[1] >> 4, data[1] & 0x0F);
  });
}

// Asks for several registers in a single transaction, because the running version depends on a
// flag delivered together with both candidates.
std::vector<EventStatus> Xmc_Operations::getPsFirmwareVersion_uC(unsigned char& bus, unsigned char& address,
                                                                 std::string& version) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> bytes{0x00, 0x60, 0x61, 0x63, 0x65, 0x67};
    // The checksum covers the address and all the bytes before it. The six bytes add up to 1F0h;
    // with address B0h the sum is 2A0h, so 60h is appended.
    unsigned sum = address;
    for (std::uint8_t byte : bytes) sum += byte;
    bytes.push_back(negated(sum));
    std::vector<std::uint8_t> data;
    result = transfer(bus, address, bytes, 11, data);
    if (containsFailure(result)) return;
    dbg::traceStream(0) << "calling commandPtr->getI2C_Data()" << std::endl;
    dbg::traceStream(0) << "PS FW -> " << dump(data) << std::endl;
    // Bit 1 of register 60h tells which of the two image registers holds the running version.
    const bool second = (data[0] & 0x02) != 0;
    // In both places the major number is the later byte of its pair.
    version = second ? majorMinor(data[7], data[6]) : majorMinor(data[3], data[2]);
  });
}

std::vector<EventStatus> Xmc_Operations::getPowerSupplySparePartNumber(unsigned char& bus, unsigned char& address,
                                                                       std::string& sparePartNumber) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    // Ten characters at offset 12h, taken over without the character check that serial numbers
    // get.
    result = readFRU_Memory(bus, address, 0x12, 10, data);
    if (containsFailure(result)) return;
    dbg::traceStream(0) << "calling commandPtr->getReadData()" << std::endl;
    sparePartNumber = asText(data);
    dbg::traceStream(0) << "sparePartNumberString = " << sparePartNumber << std::endl;
  });
}

std::vector<EventStatus> Xmc_Operations::isPowerSupplyRedundancySupported(unsigned char& bus, unsigned char& address,
                                                                          bool& supported) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    result = readFRU_Memory(bus, address, 0x86, 1, data);
    if (containsFailure(result)) return;
    dbg::traceStream(0) << "calling commandPtr->getI2C_Data()" << std::endl;
    // Bit 3 of the flag byte at offset 86h; the assignment replaces the caller's value in both
    // cases.
    supported = (data[0] & 0x08) != 0;
    dbg::traceStream(0) << "PS Redundancy Support FRU Flag = " << (supported ? 1 : 0) << std::endl;
    dbg::traceStream(0) << "PS Binary Flag Byte FRU Data = " << dump(data) << std::endl;
  });
}

std::vector<EventStatus> Xmc_Operations::getPowerSupplyType(unsigned char& bus, unsigned char& address, bool& type) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    result = readFRU_Memory(bus, address, 0xBF, 1, data);
    if (containsFailure(result)) return;
    dbg::traceStream(0) << " PS getPowerSupplyType Data = " << dump(data) << std::endl;
    dbg::traceStream(0) << "  PS getPowerSupplyType Data readData[0]  = " << unsigned(data[0]) << std::endl;
    // The flag is the bit: a caller's earlier value must not survive a supply that clears it.
    type = (data[0] & 0x80) != 0;
  });
}

std::vector<EventStatus> Xmc_Operations::getPowerSupplyFeatureClass(unsigned char& bus, unsigned char& address,
                                                                    unsigned char& featureClass) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    result = readFRU_Memory(bus, address, 0xBE, 1, data);
    if (containsFailure(result)) return;
    dbg::traceStream(0) << " PS getPowerSupplyFeatureClass Data = " << dump(data) << std::endl;
    dbg::traceStream(0) << "  PS getPowerSupplyFeatureClass Data readData[0]  = " << unsigned(data[0]) << std::endl;
    featureClass = data[0];
  });
}

// This overload adds a pass number. The version comes from the halves of the second byte and the
// pass from the third, which getPassVersion masks according to typeCode.
std::vector<EventStatus> Xmc_Operations::getHostPWRMicroVersion(unsigned char bus, unsigned char address,
                                                                unsigned char versionRegister,
                                                                unsigned char typeCode, std::string& version) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    result = readRegister(bus, address, versionRegister, Checksum::plain, 3, data);
    if (containsFailure(result)) return;
    version = getPassVersion(typeCode, data[2], majorMinor(data[1] >> 4, data[1] & 0x0F));
  });
}

// Without a type code the pass byte cannot be interpreted, so this overload returns major and
// minor alone.
std::vector<EventStatus> Xmc_Operations::getHostPWRMicroVersion(unsigned char& bus, unsigned char& address,
                                                                unsigned char& versionRegister, std::string& version) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    result = readRegister(bus, address, versionRegister, Checksum::plain, 3, data);
    if (containsFailure(result)) return;
    version = majorMinor(data[1] >> 4, data[1] & 0x0F);
  });
}

std::vector<EventStatus> Xmc_Operations::getHostPWRMicroType(unsigned char& bus, unsigned char& address,
                                                             unsigned char& typeRegister, std::string& typeName) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    result = readRegister(bus, address, typeRegister, Checksum::plain, 3, data);
    if (containsFailure(result)) return;
    // The code is in the second of the three bytes read; a number without a name becomes
    // "Invalid".
    typeName = getHostPWRMicroTypeName(data[1]);
  });
}

std::vector<EventStatus> Xmc_Operations::setQuenmoorFanPWM(unsigned char& bus, unsigned char& address,
                                                           unsigned char& fanRegister, unsigned char& pwm) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    // The value travels with its register, the address checksum covering both.
    std::vector<std::uint8_t> data;
    // For address 30h, register 05h and value 80h the sum is B5h and the checksum 4Bh. The read
    // count is 0, so data stays empty.
    result = transfer(bus, address, {fanRegister, pwm, negated(address + fanRegister + pwm)}, 0, data);
  });
}

// The counterpart of readMicroWord for registers that send the low byte first: 2Ch, 01h is 300. On
// a failure value is left alone.
std::vector<EventStatus> Xmc_Operations::readLowFirstWord(unsigned char bus, unsigned char address, unsigned char reg,
                                                          unsigned short& value) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    result = readRegister(bus, address, reg, Checksum::plain, 3, data);
    if (containsFailure(result)) return;
    value = static_cast<unsigned short>(data[0] + data[1] * 256);
  });
}

// Sends the bytes in the order readLowFirstWord expects them.
std::vector<EventStatus> Xmc_Operations::writeLowFirstWord(unsigned char bus, unsigned char address,
                                                           unsigned char reg, unsigned short value) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    const std::uint8_t low = value & 0xFF;
    const std::uint8_t high = value >> 8;
    std::vector<std::uint8_t> data;
    // The address is left out of this sum: register 10h with value 012Ch gives 10h + 2Ch + 01h =
    // 3Dh, hence C3h.
    result = transfer(bus, address, {reg, low, high, negated(reg + low + high)}, 0, data);
  });
}

// Mode and override are read and written in the same way; which of them is meant depends on the
// register the caller supplies.
std::vector<EventStatus> Xmc_Operations::getQuenmoorPowerCAPMode(unsigned char& bus, unsigned char& address,
                                                                 unsigned char& capRegister, unsigned short& mode) {
  return readLowFirstWord(bus, address, capRegister, mode);
}
std::vector<EventStatus> Xmc_Operations::getQuenmoorPowerCAPOverride(unsigned char& bus, unsigned char& address,
                                                                     unsigned char& capRegister, unsigned short& value) {
  return readLowFirstWord(bus, address, capRegister, value);
}
std::vector<EventStatus> Xmc_Operations::setQuenmoorPowerCAPMode(unsigned char& bus, unsigned char& address,
                                                                 unsigned char& capRegister, const unsigned short& mode) {
  return writeLowFirstWord(bus, address, capRegister, mode);
}
std::vector<EventStatus> Xmc_Operations::setQuenmoorPowerCAPOverride(unsigned char& bus, unsigned char& address,
                                                                     unsigned char& capRegister,
                                                                     const unsigned short& value) {
  return writeLowFirstWord(bus, address, capRegister, value);
}

// Reads one module's SPD and hands the decoded command to take, which copies out a single field.
// take is called after both the command's events and the processor's error code have been checked,
// so on an error the caller's output is untouched. It may also add events of its own to result.
// Each call is a full exchange, so fetching five fields reads the module five times.
template <typename Take>
std::vector<EventStatus> Xmc_Operations::readModule(const char* signature, unsigned int index, Take take) {
  return guarded(signature, [&](std::vector<EventStatus>& result) {
    auto command = commandFactory->createMemoryModuleAccessCommand(0, moduleRead, index);
    dbg::traceStream(0) << "Running: " << signature << std::endl;
    result = command->execute();
    if (containsFailure(result)) return;
    // An SPD the processor could not read is no module's data.
    if (const std::uint32_t code = command->getErrorCode()) {
      result.push_back(EventStatus(DWEK::i2cErrorEvent, failureCategory) << (UserMessage(DWEK::i2cErrorMessage) % code));
      return;
    }
    take(*command, result);
  });
}

using Module = DWEK::MemoryModuleAccessCommand;
using Events = std::vector<EventStatus>;

// This getter and those after it choose the field in a lambda; the event list is unnamed where the
// lambda has nothing to report.
Events Xmc_Operations::getDimmSerialNumber(unsigned int index, std::string& serialNumber) {
  return readModule(__PRETTY_FUNCTION__, index, [&](Module& m, Events&) { serialNumber = m.getSerialNumber(); });
}
Events Xmc_Operations::getDimmUniqueModuleIdentifier(unsigned int index, std::string& identifier) {
  return readModule(__PRETTY_FUNCTION__, index, [&](Module& m, Events&) { identifier = m.getUniqueModuleIdentifier(); });
}
Events Xmc_Operations::getDimmModuleType(unsigned int index, std::string& type) {
  return readModule(__PRETTY_FUNCTION__, index, [&](Module& m, Events&) { type = m.getModuleType(); });
}
Events Xmc_Operations::getDimmSpd(unsigned int index, std::vector<std::uint8_t>& spd) {
  return readModule(__PRETTY_FUNCTION__, index, [&](Module& m, Events&) { spd = m.getDimmSpd(); });
}
Events Xmc_Operations::getDimmDeviceType(unsigned int index, unsigned char& type) {
  return readModule(__PRETTY_FUNCTION__, index, [&](Module& m, Events&) { type = m.getDimmDeviceType(); });
}
Events Xmc_Operations::getDimmDeviceTypeStr(unsigned int index, std::string& type) {
  return readModule(__PRETTY_FUNCTION__, index, [&](Module& m, Events&) { type = m.getDimmDeviceTypeStr(); });
}
Events Xmc_Operations::getDimmSize(unsigned int index, std::string& size) {
  return readModule(__PRETTY_FUNCTION__, index, [&](Module& m, Events&) {
    // Indexed by the capacity code, each step doubling the size: code 0 is "256 Mb" and code 4 is
    // "4 Gb". Codes 8 to 15 have no entry and give "Unknown".
    static const char* const sizes[] = {"256 Mb", "512 Mb", "1 Gb", "2 Gb", "4 Gb", "8 Gb", "16 Gb", "32 Gb"};
    const std::uint8_t value = m.getModuleTotalMemoryCapacity();
    size = value < 8 ? sizes[value] : "Unknown";
  });
}
Events Xmc_Operations::getDimmManufacturerCode(unsigned int index, unsigned char& first, unsigned char& second) {
  return readModule(__PRETTY_FUNCTION__, index, [&](Module& m, Events&) {
    // std::tie assigns both halves of the pair to the caller's variables at once.
    std::tie(first, second) = m.getManufacturerIdCode();
  });
}
Events Xmc_Operations::getDimmManufacturingLocation(unsigned int index, std::string& location) {
  return readModule(__PRETTY_FUNCTION__, index, [&](Module& m, Events&) {
    location = Utility::toHexString(m.getModuleManufacturingLocation());
  });
}
Events Xmc_Operations::getDimmPartNumber(unsigned int index, std::string& partNumber) {
  return readModule(__PRETTY_FUNCTION__, index, [&](Module& m, Events&) { partNumber = m.getModulePartNumber(); });
}
Events Xmc_Operations::getDimmManufacturingDate(unsigned int index, unsigned char& year, unsigned char& week) {
  return readModule(__PRETTY_FUNCTION__, index, [&](Module& m, Events&) {
    // The order of the pair is year, then week, as the two bytes stand in the SPD.
    std::tie(year, week) = m.getModuleManufacturingDate();
  });
}
Events Xmc_Operations::getDimmRevisionCode(unsigned int index, std::string& revision) {
  return readModule(__PRETTY_FUNCTION__, index, [&](Module& m, Events&) { revision = m.getModuleRevisionCode(); });
}
Events Xmc_Operations::getDimmDramManufacturerCode(unsigned int index, unsigned char& first, unsigned char& second) {
  return readModule(__PRETTY_FUNCTION__, index, [&](Module& m, Events&) {
    std::tie(first, second) = m.getDramManufacturerIdCode();
  });
}
Events Xmc_Operations::getDimmDramStepping(unsigned int index, unsigned char& stepping) {
  // For any other module a warning is added and stepping keeps the caller's value, so the 0 that
  // getDramStepping returns for DDR3 cannot pass for a real one.
  return readModule(__PRETTY_FUNCTION__, index, [&](Module& m, Events& result) {
    // Only the DDR4 layout has a stepping byte.
    if (m.getDimmDeviceType() == 0x0C) stepping = m.getDramStepping();
    else result.emplace_back(DWEK::unknownMemoryTypeEvent, warningCategory);
  });
}

// The bytes are moved into the command. Creating it inside the guarded body puts the size check of
// the command's constructor under the same guard as the exchange.
Events Xmc_Operations::writeDimmSpd(unsigned int index, unsigned int offset, unsigned int count,
                                    std::vector<std::uint8_t> bytes) {
  const char* signature = __PRETTY_FUNCTION__;
  return guarded(signature, [&](Events& result) {
    auto command = commandFactory->createMemoryModuleAccessCommand(0, moduleWrite, index, offset, count, std::move(bytes));
    dbg::traceStream(0) << "Running: " << signature << std::endl;
    result = command->execute();
    if (containsFailure(result)) return;
    // The command can run without a failure event while the processor reports that the write did
    // not succeed, so this code has to be looked at too.
    if (const std::uint32_t code = command->getErrorCode())
      result.push_back(EventStatus(DWEK::i2cErrorEvent, failureCategory) << (UserMessage(DWEK::i2cErrorMessage) % code));
  });
}

// Sizes data before the read, because readFRU_uC fills an existing vector and does not grow it.
std::vector<EventStatus> Xmc_Operations::readFRU_Field(unsigned char bus, unsigned char address, unsigned char offset,
                                                       unsigned char count, std::vector<std::uint8_t>& data) {
  data.assign(count, 0);
  // readFRU_uC takes the address before the bus, the reverse of this function. Both are unsigned
  // char, so the compiler would not notice a swap.
  return readFRU_uC(address, bus, offset, count, data);
}

// The field offsets and lengths are those of getPowerSupplySerialNumber; the difference is the
// record-wise access that this kind of supply needs.
std::vector<EventStatus> Xmc_Operations::getPsSerialNumber_uC(unsigned char& bus, unsigned char& address,
                                                              std::string& serialNumber) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    result = readFRU_Field(bus, address, 0x5B, 14, data);
    if (containsFailure(result)) return;
    std::string text;
    if (!extractSerialNumber(data, text)) return;
    dbg::traceStream(0) << "serialNumberString = " << text << std::endl;
    serialNumber = text;
  });
}

std::vector<EventStatus> Xmc_Operations::getPsSparePartNumber_uC(unsigned char& bus, unsigned char& address,
                                                                 std::string& sparePartNumber) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    result = readFRU_Field(bus, address, 0x12, 10, data);
    if (containsFailure(result)) return;
    sparePartNumber = asText(data);
    dbg::traceStream(0) << "sparePartNumberString = " << sparePartNumber << std::endl;
  });
}

std::vector<EventStatus> Xmc_Operations::getPSFeatureClass_uC(unsigned char& bus, unsigned char& address,
                                                              unsigned char& featureClass) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    result = readFRU_Field(bus, address, 0xBE, 1, data);
    if (containsFailure(result)) return;
    dbg::traceStream(0) << "PS getPowerSupplyFeatureClass Data = " << dump(data) << std::endl;
    // count was 1, so data has exactly this one element, even before the read fills it.
    featureClass = data[0];
  });
}

// Reads FRU memory from a microcontroller that delivers whole records of 16 bytes, and copies the
// wanted part into data, which the caller must have sized. Offset 5Bh with 14 bytes is record 5
// from position 11 (five bytes), then record 6 from position 0 (nine bytes).
std::vector<EventStatus> Xmc_Operations::readFRU_uC(unsigned char address, unsigned char bus, unsigned char offset,
                                                    unsigned char count, std::vector<std::uint8_t>& data) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    constexpr std::uint8_t fruRead = 0x22;
    constexpr unsigned recordSize = 16;
    // A byte, like the offset itself, so the record number stays between 0 and 15.
    std::uint8_t running = offset;
    unsigned remaining = count;
    auto out = data.begin();
    while (remaining != 0) {
      const std::uint8_t record = running / recordSize;
      const unsigned position = running % recordSize;
      dbg::traceStream(0) << "RecNum: " << unsigned(record) << " offset: " << position << std::endl;
      // The smaller of what is left in this record and what is still wanted.
      const unsigned chunk = std::min(recordSize - position, remaining);
      std::vector<std::uint8_t> read;
      // One byte more than a record is requested; the copy below stays within the first 16. The
      // checksum covers the address, the command byte and the record number.
      result = transfer(bus, address, {fruRead, record, negated(address + fruRead + record)}, recordSize + 1, read);
      // Leaves the loop and not the function, so the dump below also shows what had arrived before
      // the failure.
      if (containsFailure(result)) break;
      // The check against data.end() limits the copy to the caller's buffer if that is smaller
      // than count.
      for (unsigned i = position; i < position + chunk && out != data.end(); ++i) *out++ = read[i];
      // Moves to the start of the next record: from 5Bh, position 11, this gives 60h.
      running = static_cast<std::uint8_t>(running + recordSize - position);
      remaining -= chunk;
    }
    dbg::traceStream(0) << " ReadFRU_uC Data Hexdump " << dump(data) << std::endl;
  });
}

namespace {
// "i2c b 0x.. a 0x.. w 0x.. 0x..", then the read count when there is one.
void traceAccess(unsigned bus, unsigned address, const std::vector<std::uint8_t>& bytes, const std::string& read,
                 bool upperCase = false) {
  // The line is put together in a stream of its own, so std::hex and the fill character do not
  // stick to the shared trace stream.
  std::ostringstream line;
  line << std::hex << "i2c b 0x" << bus << " a 0x" << address << " w";
  for (std::uint8_t byte : bytes) {
    line << " 0x";
    // The upper-case form pads to two digits: 0Ah appears as 0x0A, and as 0xa in the other form.
    // The conversion to unsigned keeps the byte from being printed as a character.
    if (upperCase)
      line << std::uppercase << std::setw(2) << std::setfill('0') << unsigned(byte) << std::nouppercase;
    else
      line << unsigned(byte);
  }
  dbg::traceStream(0) << line.str() << read << std::endl;
}
// Gives " r 0x10" for a count of 16, to be placed after the written bytes.
std::string readCountText(unsigned count) {
  std::ostringstream text;
  text << " r 0x" << std::hex << count;
  return text.str();
}
}  // namespace

// The high byte comes first, and the checksum includes the low byte of the address.
std::vector<EventStatus> Xmc_Operations::i2cReadShort(unsigned char bus, unsigned short address, unsigned char reg,
                                                      unsigned short& value) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    std::vector<std::uint8_t> data;
    result = readRegister(bus, address, reg, Checksum::address, 2, data);
    if (containsFailure(result)) return;
    value = static_cast<unsigned short>(data[0] * 256 + data[1]);
  });
}

std::vector<EventStatus> Xmc_Operations::i2cWriteShort(unsigned char bus, unsigned short address, unsigned char reg,
                                                       unsigned short value) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    const std::uint8_t low = value & 0xFF;
    const std::uint8_t high = value >> 8;
    // All three payload bytes and the address are summed: address B0h, register 10h and value
    // 012Ch give EDh, so the checksum is 13h.
    const std::vector<std::uint8_t> bytes{reg, low, high, negated((address & 0xFF) + reg + low + high)};
    traceAccess(bus, address, bytes, "");
    std::vector<std::uint8_t> data;
    result = transfer(bus, address, bytes, 0, data);
  });
}

// For devices that expect the bare register number; the bytes traced are exactly those sent.
std::vector<EventStatus> Xmc_Operations::i2cReadByteNoChecksum(unsigned char bus, unsigned short address,
                                                               unsigned char reg, unsigned char& value) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    traceAccess(bus, address, {reg}, " r 1");
    std::vector<std::uint8_t> data;
    result = transfer(bus, address, {reg}, 1, data);
    if (containsFailure(result)) return;
    value = data[0];
  });
}

std::vector<EventStatus> Xmc_Operations::i2cReadDataNoChecksum(unsigned char bus, unsigned short address,
                                                               unsigned char reg, unsigned char count,
                                                               std::vector<std::uint8_t>& data) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    traceAccess(bus, address, {reg}, readCountText(count));
    // Read into a local vector and assigned after the check, so a failed read leaves the caller's
    // data as it was. A count of 0 ends with data empty.
    std::vector<std::uint8_t> read;
    result = transfer(bus, address, {reg}, count, read);
    if (containsFailure(result)) return;
    data = read;
  });
}

std::vector<EventStatus> Xmc_Operations::i2cWriteByteNoChecksum(unsigned char bus, unsigned short address,
                                                                unsigned char reg, unsigned char value) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    traceAccess(bus, address, {reg, value}, "");
    std::vector<std::uint8_t> data;
    // Register and value are the whole message, and nothing is read back.
    result = transfer(bus, address, {reg, value}, 0, data);
  });
}

// Writes a run of bytes chosen by the caller and reads a single byte in answer.
std::vector<EventStatus> Xmc_Operations::i2cAccessNoChecksum(unsigned char bus, unsigned short address,
                                                             std::vector<std::uint8_t> bytes, unsigned char& value) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    // A longer run would go out cut to the packet's 32 bytes under a count taken modulo 256.
    if (bytes.size() > DWEK::I2C_TransactionRequestCommand::maxDataCount)
      throw err::SoftwareInvalidArgument(__PRETTY_FUNCTION__, "more bytes than one I2C transaction carries",
                                         "bytes.size()", std::to_string(bytes.size()));
    traceAccess(bus, address, bytes, readCountText(1), true);
    std::vector<std::uint8_t> data;
    result = transfer(bus, address, bytes, 1, data);
    if (containsFailure(result)) return;
    value = data[0];
  });
}

namespace {
// The backplane's address is the same on each bus, so the operations below take the bus alone. It
// enters the checksum: register 03h is sent with 7Dh.
constexpr std::uint16_t backplaneAddress = 0x80;
}

// Has no guard of its own; its callers run it inside theirs. value is written after a good read,
// which lets callers preset a default.
std::vector<EventStatus> Xmc_Operations::readBackplaneByte(unsigned char bus, unsigned char reg, unsigned char& value) {
  std::vector<std::uint8_t> data;
  std::vector<EventStatus> result = readRegister(bus, backplaneAddress, reg, Checksum::address, 1, data);
  if (!containsFailure(result)) value = data[0];
  return result;
}

std::vector<EventStatus> Xmc_Operations::getNVMe_BackplaneApplicationVersion(unsigned char bus, unsigned char& version) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    // A failed read therefore reports version 0 and not what the caller's variable held before.
    version = 0;
    result = readBackplaneByte(bus, 0x00, version);
  });
}

std::vector<EventStatus> Xmc_Operations::getNVMe_BackplaneBootloaderVersion(unsigned char bus, unsigned char& version) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    version = 0;
    result = readBackplaneByte(bus, 0x02, version);
  });
}

std::vector<EventStatus> Xmc_Operations::getNVMe_BackplaneType(unsigned char bus, std::string& type) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    unsigned char code = 0;
    result = readBackplaneByte(bus, 0x03, code);
    // After a failure code is still 0, which would be named "Invalid"; the check keeps the
    // caller's text instead.
    if (!containsFailure(result)) type = getNVMe_BackplaneTypeName(code);
  });
}

// Collects up to 16 characters, one register per transaction. Bytes other than blanks, letters and
// digits are dropped, so the id may be shorter than the register range.
std::vector<EventStatus> Xmc_Operations::getNVMe_BackplaneIDString(unsigned char bus, std::string& id) {
  return guarded(__PRETTY_FUNCTION__, [&](std::vector<EventStatus>& result) {
    id.clear();
    // The counter is wider than a byte and is narrowed for the call.
    for (unsigned reg = 0x10; reg <= 0x1F; ++reg) {
      unsigned char c = 0;
      const auto status = readBackplaneByte(bus, static_cast<unsigned char>(reg), c);
      result.insert(result.end(), status.begin(), status.end());
      // Looks at this register's events and not at the collected ones: one failed register costs
      // its own character, and the rest are still read.
      if (containsFailure(status)) continue;
      if (c == ' ' || isLetterOrDigit(c)) id += static_cast<char>(c);
    }
  });
}

// Codes other than the three listed, 0 included, give "Invalid".
std::string Xmc_Operations::getNVMe_BackplaneTypeName(std::uint8_t code) const {
  switch (code) {
    case 1:
      return "SAS Tarnel";
    case 2:
      return "NVMe Tarnel";
    case 3:
      return "UFF Tarnel";
    default:
      return "Invalid";
  }
}

// Accepts a serial number when the first 14 bytes are all letters or digits, so blank or FFh
// filling is rejected. Bytes after the 14th are ignored, and serialNumber is written on success
// alone.
bool Xmc_Operations::extractSerialNumber(const std::vector<std::uint8_t>& data, std::string& serialNumber) const {
  constexpr std::size_t serialLength = 14;
  // Fewer bytes than a serial number holds are no serial number, whatever they contain.
  if (data.size() < serialLength) return false;
  for (std::size_t i = 0; i < serialLength; ++i) {
    if (!isLetterOrDigit(data[i])) return false;
  }
  serialNumber.assign(data.begin(), data.begin() + serialLength);
  return true;
}

// Appends the pass number as a third part for the type codes that have one; other codes get
// version back unchanged.
std::string Xmc_Operations::getPassVersion(std::uint8_t typeCode, std::uint8_t passByte, std::string version) const {
  switch (typeCode) {
    case 19:
    case 21:
    case 22:
    case 23:
      // The top bit is not part of the pass number: with version "2.3", the byte 85h gives
      // "2.3.5". The conversion to unsigned makes it print as a number.
      return (boost::format("%1%.%2%") % version % unsigned(passByte & 0x7F)).str();
    case 20:
      // For this code the top two bits are masked off: D5h gives 21, where the other codes would
      // give 85.
      return (boost::format("%1%.%2%") % version % unsigned(passByte & 0x3F)).str();
    default:
      dbg::traceStream(0) << "Xmc_Operations::" "Xmc::Xmc_Operations::getPassVersion"
                             ": Pass Version byte not found. readData size is less than 3.\n";
      return version;
  }
}

// The position in the table is the type code, so new names belong at the end. Codes 19 to 23,
// which getPassVersion treats specially, are the last five entries.
std::string Xmc_Operations::getHostPWRMicroTypeName(std::uint8_t typeCode) const {
  static const char* const names[] = {
      "Invalid",     "Tivra",       "Tivra",       "Tivra",       "Mondrel",     "Quenmoor 1",  "Quenmoor 2",
      "Gastrol",     "Quenmoor 3",  "Quenmoor 4",  "Pembrook",    "Quenmoor 5",  "Quilb",       "Quenmoor 6",
      "Quenmoor 7",  "Quenmoor 8",  "Quenmoor 9",  "Quenmoor 10", "Quenmoor 11", "Quenmoor 12", "Dovak",
      "Quenmoor 13", "Quenmoor 14", "Quenmoor 15"};
  // The bound follows the table's size: 23 is the last valid code, and 24 or more gives "Invalid".
  return typeCode < sizeof names / sizeof names[0] ? names[typeCode] : "Invalid";
}

// Delegates to the constructor below with the standard collaborators; tests and other callers can
// supply their own there.
Xmc_OperationsFactory::Xmc_OperationsFactory()
    : Xmc_OperationsFactory(std::make_shared<CommandFactory>(), std::make_shared<PCI_OperationsFactory>(),
                            std::make_shared<CommonTimeOperations>()) {}

Xmc_OperationsFactory::Xmc_OperationsFactory(std::shared_ptr<CommandFactory> commandFactory,
                                             std::shared_ptr<PCI_OperationsFactory> pciOperationsFactory,
                                             std::shared_ptr<TimeOperations> timeOperations)
    : commandFactory(std::move(commandFactory)),
      pciOperationsFactory(std::move(pciOperationsFactory)),
      timeOperations(std::move(timeOperations)) {}

void Xmc_OperationsFactory::closeChannel() {
  // A factory built without a command factory has no channel to close. create() with such a
  // factory throws from the constructor of Xmc_Operations.
  if (commandFactory) commandFactory->closeChannel();
}

// Each call makes a new object with PCI operations obtained for it, while the command factory and
// the time operations are shared with the earlier ones. closeChannel() therefore acts on the
// command factory that all of them use.
std::shared_ptr<Xmc_Operations> Xmc_OperationsFactory::create() {
  return std::make_shared<Xmc_Operations>(commandFactory, pciOperationsFactory->createPCI_Operations(), timeOperations);
}

}  // namespace Xmc
