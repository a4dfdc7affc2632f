/*
 * Checks the first 68 bytes of an EEPROM behind a 1-Wire bridge against a reference file and
 * reports the outcome as events. The run turns the configured address and bus texts into numbers,
 * loads the file, and only with a usable image goes on to the bridge. Failures of single device
 * calls gather in one status list and do not stop the sequence, so the comparison is still made
 * after them. The facade gets that list once, at the end; an empty list means the bytes matched
 * and no call reported a failure.
 */
#include "tc/thermal/tests/dsitestalgorithm.h"

#include <ostream>

#include "platform/files/fs.h"
#include "platform/files/placed_file.h"

#include "tc/thermal/base/fileaccessors.h"
#include "tc/thermal/base/hexformat.h"
#include "tc/thermal/base/utility.h"
#include "tc/thermal/catalog/testparameters.h"
#include "tc/thermal/debug/debugstreams.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/err/statusguard.h"
#include "tc/thermal/facade/uifacade.h"
#include "tc/thermal/files/filesystemoperations.h"

namespace thermalbench {

namespace {

const char* const className = "thermalbench::DiscoveryServiceInterfaceTestAlgorithm";
const char* const runName = "thermalbench::DiscoveryServiceInterfaceTestAlgorithm::run";
const char* const runSignature =
    "void __cdecl thermalbench::DiscoveryServiceInterfaceTestAlgorithm::run(class UI_Facade &)";
const char* const constructorSignature =
    "__cdecl thermalbench::DiscoveryServiceInterfaceTestAlgorithm::DiscoveryServiceInterfaceTestAlgorithm(class "
    "boost::shared_ptr<class thermalbench::DeviceOperations>,const class FileSystemOperations &,const class "
    "TestParameters &)";

// Both the size the file must have and the number of bytes fetched, so the two vectors compared in
// run have equal lengths and differ only by content.
constexpr std::size_t imageLength = 68;
// Far above the image and far below what would cost a read: a larger file is refused unread.
constexpr std::size_t imageFileLimit = 64 * 1024;
constexpr std::uint64_t unusableImageEvent = 194;
constexpr std::uint64_t unusableImageMessage = 347;
constexpr std::uint64_t refusalMessage = 186;
constexpr std::uint64_t differentEEPROMEvent = 254;
constexpr std::uint64_t differentEEPROMMessage = 9;

void traceBytes(const char* element, const std::vector<std::uint8_t>& bytes) {
  dbg::traceStream() << "<" << element << " length=\"" << bytes.size() << "\">" << std::endl
                     << Utility::hexdump(bytes.begin(), bytes.end(), true, 16) << "</" << element << ">"
                     << std::endl;
}

// Adds behind what is already there, so events keep the order of the calls that raised them.
void append(Status& list, const Status& status) { list.insert(list.end(), status.begin(), status.end()); }

}  // namespace

DiscoveryServiceInterfaceTestAlgorithm::DiscoveryServiceInterfaceTestAlgorithm(
    boost::shared_ptr<DeviceOperations> deviceOperations, FileSystemOperations&, const TestParameters& parameters)
    : deviceOperations_(std::move(deviceOperations)), parameters_(parameters) {
  // Tests the member, because the move has already emptied the parameter.
  if (!deviceOperations_)
    throw err::SoftwareAssertionError(constructorSignature,
                                      "Invalid deviceOperationsPtr pointer in DiscoveryServiceInterfaceTestAlgorithm ctor.");
}

void DiscoveryServiceInterfaceTestAlgorithm::run(UI_Facade& facade) {
  dbg::traceEntry(className, runName);
  const Status events = err::guardedStatus(runSignature, [&](Status& list) {
    dbg::traceStream() << "Discovery Service Interface Test." << std::endl;
    std::string addressText, busText;
    append(list, deviceOperations_->getI2C_Address(addressText));
    append(list, deviceOperations_->getI2C_Bus(busText));
    // Both are hexadecimal texts in the system configuration, with or without "0x".
    const auto address = static_cast<unsigned char>(Utility::parseHexUnsigned(addressText) & 0xFF);
    // Only the low eight bits are kept: a bus text of "12" gives 18, and an address text of "1FF"
    // gives 255.
    const auto bus = static_cast<unsigned char>(Utility::parseHexUnsigned(busText) & 0xFF);
    // Widened to unsigned, since a stream would print an unsigned char as a character.
    dbg::traceStream() << "bus = " << unsigned{bus} << ", address = " << unsigned{address} << std::endl;
    const std::string path = parameters_.getParameterValue(testAlgorithmNameSpace, "path");
    std::vector<std::uint8_t> image;
    std::string refusal;
    if (!readImage(path, image, refusal)) {
      list.push_back(EventStatus(unusableImageEvent, failureCategory) << (UserMessage(unusableImageMessage) % path)
                                                                      << (UserMessage(refusalMessage) % refusal));
      // Leaves only the lambda: the event just added still reaches the facade below.
      return;
    }
    traceBytes("fetchedBinaryFileData", image);
    std::vector<std::uint8_t> eeprom;
    // A failed call adds its event ahead of any mismatch event: a failed reset with equal bytes
    // reports just the reset.
    append(list, readEEPROM(facade, address, bus, eeprom));
    traceBytes("fetchedEpromData", eeprom);
    if (eeprom != image) {
      dbg::traceStream() << "EEPROM and bin file do not match" << std::endl;
      // The image stands by its name: a file's bytes never go into a result.
      list.push_back(EventStatus(differentEEPROMEvent, failureCategory)
                     << (UserMessage(differentEEPROMMessage) % path %
                         Utility::toHexString(eeprom.begin(), eeprom.end(), " ")));
    } else {
      dbg::traceStream() << "EEPROM and bin file contents MATCH..." << std::endl;
    }
  });
  // Not reached when a cancel is thrown during the read, so a canceled run hands over no events,
  // not even those gathered so far.
  facade.addEvents(events);
  dbg::traceExit(className, runName);
}

bool DiscoveryServiceInterfaceTestAlgorithm::readImage(const std::string& path, std::vector<std::uint8_t>& image,
                                                       std::string& refusal) {
  dbg::traceStream() << "Reading Binary File..." << std::endl;
  if (!path.empty() && path[0] == platform::pathSeparator) {
    refusal = "an absolute path is not taken; name the file relative to the agent directory";
    return false;
  }
  std::string content;
  // The limit and the exact length give different reasons: a file of 65537 bytes is refused here,
  // one of 69 bytes is read and refused by the length check below.
  const platform::PlacedFile file =
      platform::readPlacedFile(path, {platform::currentDirectory()}, "the agent directory", imageFileLimit, content);
  if (file.problem != platform::PlacedFile::Problem::none) {
    refusal = file.reason;
    return false;
  }
  // Filled before the length is checked, so on false the caller must not use the image.
  image.assign(content.begin(), content.end());
  traceBytes("binFileData", image);
  if (image.size() == imageLength) return true;
  refusal = std::to_string(image.size()) + " bytes, not the image's " + std::to_string(imageLength);
  return false;
}

// Appends to `eeprom`, which the caller passes in empty. A full read is five setup calls, then two
// calls for each byte, 141 in all.
Status DiscoveryServiceInterfaceTestAlgorithm::readEEPROM(UI_Facade& facade, unsigned char address,
                                                          unsigned char bus, std::vector<std::uint8_t>& eeprom) {
  dbg::traceStream() << "Reading Discovery Service EEPROM..." << std::endl;
  Status list;
  append(list, deviceOperations_->oneWireReset(bus, address));
  append(list, deviceOperations_->oneWireSkipROM(bus, address));
  append(list, deviceOperations_->oneWireReadMemory(bus, address));
  // The start address, low byte then high byte.
  append(list, deviceOperations_->oneWireSetTargetAddress(bus, address, 0));
  append(list, deviceOperations_->oneWireSetTargetAddress(bus, address, 0));
  // Kept across rounds: a fetch that delivers nothing repeats the byte before it.
  unsigned char byte = 0;
  // Each round's exchanges with their pauses take about a second: the whole read outlasts the host's
  // grace after a cancel, which the host hands in with its answer to the round's word.
  for (std::size_t round = 0; round < imageLength; ++round) {
    // The fetch must come first: the read pointer call then hands the fetched byte out through
    // `byte`.
    append(list, deviceOperations_->oneWireReadByte(bus, address));
    append(list, deviceOperations_->oneWireSetReadPointer(bus, address, byte));
    eeprom.push_back(byte);
    // A cancel is thrown from here, after both calls of the round: one that arrives during the
    // first fetch still lets that round's second call go out.
    facade.advanceProgress(0);
  }
  return list;
}

}  // namespace thermalbench
