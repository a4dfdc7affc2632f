/*
 * Runs the SPD reads, writes and clears against a simulated management processor, checking both
 * their results and the requests that crossed the channel. A test edits the fixture's `memory`,
 * hands a copy to the simulation with installMemory and then calls the functions under test; edits
 * made later need another installMemory. The shared list sentModuleRequests tells how many
 * requests went out and what they held. The last test swaps in the default machine's modules and
 * has the decode-dimms tool judge the images before and after a clear.
 */
#include "vm/memory/dimmspd.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <sstream>

#include "common/config/fileutils.h"
#include "common/text/stringutils.h"
#include "common/text/zunerror.h"
#include "dmidecode.h"
#include "platform/files/fs.h"
#include "vm/memory/machinememory.h"
#include "vm/memory/spdclear.h"
#include "debugcapture.h"
#include "platform/machine/machine.h"
#include "platform/memory/machine_memory.h"
#include "platform/os/clock.h"
#include "vm/memory/dimmspdtestsupport.h"
#include "testsupport.h"

namespace {

// Set during static initialization, so it is in the environment before the first test runs; the
// last argument 0 keeps a value that is already exported.
[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);
testsupport::ProcessWriteDir writeDir("dimmspdtest");

using namespace dimmspdtest;
using DimmSpd = SimulatedDimms;

// Version 4 with PCI function 103d:3306 and subsystem 103d:330E reads as generation 3, version 5
// with the same function as 4, and version 4 without its channel library as 3.
TEST_F(DimmSpd, TheGenerationDecidesTheReadRequestsLength) {
  const std::string xmc3Function =
      "<pciSummary><structure name='pciDevice'><property name='vendorID' value='103d'/>"
      "<property name='deviceID' value='3306'/><property name='subVendorID' value='103d'/>"
      "<property name='subsystemID' value='330E'/></structure></pciSummary>";
  const std::string otherSubsystem = std::regex_replace(xmc3Function, std::regex("330E"), "3309");
  struct Case {
    std::uint32_t hardware;
    std::string summary;
    bool channel;
    std::uint32_t generation;
  } cases[] = {
      {4, "<pciSummary/>", true, 4}, {5, xmc3Function, true, 4}, {4, xmc3Function, true, 3},
      {4, otherSubsystem, true, 4},  {3, "<pciSummary/>", true, 3}, {4, "<pciSummary/>", false, 3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hardware);
    SCOPED_TRACE(c.summary);
    processor(c.hardware);
    pciSummaryText = c.summary;
    platform::setModuleAbsent(dwek::channelLibraryName, !c.channel);
    // The reset comes after the processor, the PCI text and the module are changed, so the queries
    // below work from this case's machine.
    vm::detail::resetChannelLibraryForTests();
    EXPECT_EQ(GetXmcGeneration(), c.generation);
    EXPECT_EQ(IsXmcGeneration4(), c.generation == 4);
    EXPECT_EQ(IsXmcHardwareGen4OrLater(), c.generation == 4);
    if (!c.channel) continue;
    sentModuleRequests.clear();
    ASSERT_EQ(ReadAllDimmSpd(1).size(), 1u);
    ASSERT_EQ(sentModuleRequests.size(), 1u);
    EXPECT_EQ(sentModuleRequests[0].size(), c.generation == 4 ? 284u : 24u);
    EXPECT_EQ(dwek::get32(sentModuleRequests[0].data(), mm::operationOffset), mm::operationReadSpd);
  }
  platform::setModuleAbsent(dwek::channelLibraryName, false);
}

// The default machine's management processor is of the fourth generation, as its description says: its
// PCI function is not the one that marks a third-generation processor behind a fourth-generation version.
TEST_F(DimmSpd, TheDefaultMachinesProcessorReadsAsTheFourthGeneration) {
  std::ifstream file(OSTREL_SOURCE_DIR "/machines/default/machine.xml");
  const std::string xml((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  std::smatch function;
  ASSERT_TRUE(std::regex_search(xml, function,
                                std::regex("<function bus=\"1\" device=\"0\" function=\"0\"[^>]*config=\"([0-9a-f ]+)\"")));
  std::vector<unsigned> config;
  std::istringstream bytes(function[1].str());
  for (unsigned byte = 0; bytes >> std::hex >> byte;) config.push_back(byte);
  ASSERT_GE(config.size(), 48u);
  // PCI configuration space is little-endian: bytes 3d 10 at offset 0 become 0x3d | 0x10 << 8,
  // printed as 103d. Vendor and device ID are at 0 and 2, the subsystem's at 44 and 46, which is
  // why 48 bytes are required above.
  auto word = [&](std::size_t at) { return formatString("%04x", config[at] | config[at + 1] << 8); };
  pciSummaryText = "<pciSummary><structure name='pciDevice'><property name='vendorID' value='" + word(0) +
                   "'/><property name='deviceID' value='" + word(2) + "'/><property name='subVendorID' value='" +
                   word(44) + "'/><property name='subsystemID' value='" + word(46) + "'/></structure></pciSummary>";
  processor(4);
  vm::detail::resetChannelLibraryForTests();
  EXPECT_EQ(GetXmcGeneration(), 4u) << pciSummaryText;
}

// With four busy replies the fifth request succeeds; with five the reader gives up and sends no
// sixth. Both cases must take at least 4 * 200 = 800 ms of platform time.
TEST_F(DimmSpd, BusyRepliesAreTriedFiveTimesWithFourPauses) {
  for (std::uint32_t busy : {4u, 5u}) {
    SCOPED_TRACE(busy);
    memory.sockets[0].busyReplies = busy;
    installMemory();
    std::uint8_t reply[mm::replySize];
    bool read = true;
    const std::uint32_t start = platform::tickCountMs();
    const std::string log = testsupport::debugOutputOf([&] { read = readMemoryModuleInformation(0, 1, reply, true); });
    const std::uint32_t elapsed = platform::tickCountMs() - start;
    EXPECT_EQ(read, busy < 5);
    EXPECT_EQ(sentModuleRequests.size(), busy < 5 ? busy + 1 : 5u);
    EXPECT_GE(elapsed, 200 * std::min(busy, 4u));
    // The busy text fills its field without a NUL: the line holds the 56 bytes and nothing after them.
    const std::string text = "Memory module access busy; the SPD bus is in use, retry!";
    ASSERT_EQ(text.size(), mm::errorTextSize);
    // The "), " straight after the text shows that no stray byte was printed. Retries count from
    // 0, so the last busy reply is logged as retry 3 when there are four and as 4 when there are
    // five.
    EXPECT_NE(log.find("Read failed (code: 5, string: " + text + "), Location - index: 0, Location - PROC: 0 DIMM: 0, "
                       "retry: " + std::to_string(busy - 1)),
              std::string::npos)
        << log;
    std::size_t failures = 0;
    for (std::size_t at = log.find("Read failed (code: 5"); at != std::string::npos; at = log.find("Read failed (code: 5", at + 1))
      ++failures;
    EXPECT_EQ(failures, std::min(busy, 5u));
  }
}

// Socket 1 is empty and is passed over; index 3, which no socket has, ends the walk long before
// the limit of 10. That makes two images from four requests.
TEST_F(DimmSpd, TheListWalksEndAtTheFirstIndexWithoutADimm) {
  std::vector<DimmSpdImage> images = ReadAllDimmSpd(10);
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].handle, 0x1100);
  EXPECT_EQ(images[0].dimmIndex, 0u);
  EXPECT_EQ(images[0].spd, memory.sockets[0].spd);
  EXPECT_EQ(images[1].dimmIndex, 2u);
  EXPECT_EQ(images[1].spd, memory.sockets[2].spd);
  // Indexes 0 to 3 asked, the empty socket once: it answered, without a module.
  ASSERT_EQ(sentModuleRequests.size(), 4u);
  EXPECT_EQ(dwek::get32(sentModuleRequests[3].data(), mm::indexOffset), 3u);

  sentModuleRequests.clear();
  // The temperature walk follows the same rule. Socket 2's bytes 0x01 0xB0 give 0x1B0 >> 4 = 27
  // degrees.
  std::vector<DimmTemperature> temperatures = ReadDimmTemperatures(10);
  ASSERT_EQ(temperatures.size(), 2u);
  EXPECT_EQ(temperatures[0].handle, 0x1100);
  EXPECT_EQ(temperatures[0].temperature, 25);
  EXPECT_EQ(temperatures[1].handle, 0x1102);
  EXPECT_EQ(temperatures[1].temperature, 27);
  EXPECT_EQ(sentModuleRequests.size(), 4u);
}

// The reply's error code of 0 tells an empty socket from a failed read, and the single request
// shows that it is not retried.
TEST_F(DimmSpd, AnEmptySocketReadsFalseAtOnceAndOddSizesTakeTheFirst256Bytes) {
  std::uint8_t reply[mm::replySize];
  EXPECT_FALSE(readMemoryModuleInformation(1, 1, reply, true));
  EXPECT_EQ(sentModuleRequests.size(), 1u);
  EXPECT_EQ(dwek::get32(reply, dwek::errorCodeOffset), 0u);

  // A size that is neither 256 nor 512: the read still succeeds, but cuts the image down and logs
  // both sizes.
  memory.sockets[0].spd = image(384, 3);
  installMemory();
  const std::string log = testsupport::debugOutputOf([&] {
    std::vector<DimmSpdImage> images = ReadAllDimmSpd(1);
    ASSERT_EQ(images.size(), 1u);
    EXPECT_EQ(images[0].spd, Bytes(memory.sockets[0].spd.begin(), memory.sockets[0].spd.begin() + 256));
  });
  EXPECT_NE(log.find("Dimm SPD Size: 384\nSetting Default SPD Size: 256\n"), std::string::npos) << log;
}

// The nine bits are the low five of the high byte and the high four of the low byte. 0x01 0x90
// gives 0x190 >> 4 = 25; 0x1F 0xF0 gives 0x1FF, and 511 - 512 = -1. 0xE1 0x9F is 25 too, since the
// top three bits and the last four do not count.
TEST_F(DimmSpd, TemperatureBytesDecodeAsSignedNineBitDegrees) {
  struct Case {
    std::uint8_t high, low;
    std::int16_t degrees;
  } cases[] = {{0x01, 0x90, 25}, {0x1F, 0xF0, -1}, {0x00, 0x0F, 0}, {0x0F, 0xF0, 255},
               {0x10, 0x00, -256}, {0xE1, 0x9F, 25}};
  for (const Case& c : cases) EXPECT_EQ(DecodeDimmTemperature(c.high, c.low), c.degrees) << int(c.high) << " " << int(c.low);
}

TEST_F(DimmSpd, WrittenBytesAreReadBackAndSeenByTheNextRead) {
  const std::uint8_t bytes[] = {0x11, 0x22, 0x33};
  EXPECT_TRUE(writeMemoryModuleInformation(0, 3, 0x1B4, 3, bytes));
  // One long request per byte, then the read-back.
  ASSERT_EQ(sentModuleRequests.size(), 4u);
  for (int i = 0; i < 3; ++i) {
    const Bytes& q = sentModuleRequests[i];
    EXPECT_EQ(q.size(), 284u);
    EXPECT_EQ(dwek::get32(q.data(), mm::operationOffset), 3u);
    EXPECT_EQ(dwek::get32(q.data(), mm::addressOffset), 0x1B4u + i);
    EXPECT_EQ(dwek::get32(q.data(), mm::countOffset), 1u);
    EXPECT_EQ(q[mm::writeByteOffset], bytes[i]);
  }
  std::vector<DimmSpdImage> images = ReadAllDimmSpd(1);
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].spd[0x1B3], memory.sockets[0].spd[0x1B3]);
  EXPECT_EQ(images[0].spd[0x1B5], 0x22);
  std::uint8_t value = 0;
  ASSERT_TRUE(ReadSpdByteThroughDwek(0, 0x1B6, value));
  EXPECT_EQ(value, 0x33);
  EXPECT_TRUE(ClearSpdByteThroughDwek(0, 0x1B6));
  // `value` still holds 0x33 here, so the 0 expected next has to come from the read.
  ASSERT_TRUE(ReadSpdByteThroughDwek(0, 0x1B6, value));
  EXPECT_EQ(value, 0);
}

// The request counts show where a write of 0x100 and 0x101 stops. A stuck 0x101 is found by the
// read-back: 2 writes + 1 read. A failing write of 0x101 is tried 50 times after the first byte's
// one request, with no read-back. A failing read of 0x10 spoils the read-back although that
// address was not written.
TEST_F(DimmSpd, FailedWritesAndReadBacksAreFailures) {
  const std::uint8_t bytes[] = {0x11, 0x22};
  struct Case {
    const char* fault;
    std::size_t requests;
    const char* line;
  } cases[] = {
      {"stuck", 3, "Read/Write mismatch: BYTE: 1, expected: 22, actual: "},
      {"failWrite", 1 + 50, "Error code: 7, string: SPD write failed retryCount: 49\n"},
      {"failRead", 2 + 1, "Read failed with 5 retries, Do we need more retires?\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fault);
    // The faults of the case before are removed first, so that one fault acts at a time.
    memory.sockets[0].stuckBytes.clear();
    memory.sockets[0].failingWrites.clear();
    memory.sockets[0].failingReads.clear();
    if (std::string(c.fault) == "stuck") memory.sockets[0].stuckBytes = {0x101};
    if (std::string(c.fault) == "failWrite") memory.sockets[0].failingWrites = {0x101};
    if (std::string(c.fault) == "failRead") memory.sockets[0].failingReads = {0x10};
    installMemory();
    bool written = true;
    const std::string log = testsupport::debugOutputOf([&] { written = writeMemoryModuleInformation(0, 3, 0x100, 2, bytes); });
    EXPECT_FALSE(written);
    EXPECT_EQ(sentModuleRequests.size(), c.requests);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}

TEST_F(DimmSpd, AWriteToEveryDimmFailsWhenAnyReadableDimmsWriteFails) {
  const std::uint8_t bytes[] = {0x11, 0x22, 0x33};
  struct Case {
    int failingSocket;
    bool written;
  } cases[] = {{-1, true}, {0, false}, {2, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failingSocket);
    // Clears what an earlier case left in the machine's state directory, so that the byte checked
    // at the end comes from this case's write.
    std::error_code ignored;
    std::filesystem::remove_all(platform::machineStateDirectory(platform::currentWriteDirectory()), ignored);
    // The fixture's 256-byte image has no address 0x180, so this module gets 512 bytes.
    memory.sockets[2].spd = image(512, 9);
    for (auto& s : memory.sockets) s.failingWrites.clear();
    if (c.failingSocket >= 0) memory.sockets[c.failingSocket].failingWrites = {0x181};
    installMemory();
    EXPECT_EQ(WriteSpdBytesAllDimms(3, 0x180, 3, bytes), c.written);
    // The failing write's first byte took, and the module after a failing one is still written.
    EXPECT_EQ(ReadAllDimmSpd(3).back().spd[0x180], 0x11);
  }
}

// A 512-byte image ends at address 511, and a range is refused as a whole if it runs beyond: two
// bytes from 511 would reach 512.
TEST_F(DimmSpd, AddressesPastTheDataBytesAreRefusedUnsent) {
  const std::uint8_t bytes[] = {1, 2};
  std::uint8_t value = 0;
  EXPECT_FALSE(ReadSpdByteThroughDwek(0, 512, value));
  EXPECT_FALSE(ClearSpdByteThroughDwek(0, 0x200));
  EXPECT_FALSE(writeMemoryModuleInformation(0, 3, 511, 2, bytes));
  // In 32 bits 0xFFFFFFFF + 2 wraps to 1, so a plain check of the sum would let this through.
  EXPECT_FALSE(writeMemoryModuleInformation(0, 3, 0xFFFFFFFF, 2, bytes));
  EXPECT_FALSE(WriteSpdBytesAllDimms(3, 0x1FF, 2, bytes));
  // The single byte would fit at 0x1FE, but the three signature bytes compared from there would
  // run to 0x200.
  EXPECT_FALSE(WriteSpdBytesChecked(3, 0x1FE, 1, bytes));
  EXPECT_TRUE(sentModuleRequests.empty());
  EXPECT_TRUE(ReadSpdByteThroughDwek(0, 511, value));
  EXPECT_EQ(value, memory.sockets[0].spd[511]);
}

// A checked write compares the three bytes at its address with the ROM signature first. A wrong
// signature or a failed write is thrown as a ZunError naming the module, whereas having no
// readable module returns false.
TEST_F(DimmSpd, CheckedWritesNeedTheRomSignatureInEveryReadableDimm) {
  // The data starts with the signature itself, so the write leaves it in place and changes the
  // fourth byte, at 0x183.
  const std::uint8_t bytes[] = {dimmSpdRomSignature[0], dimmSpdRomSignature[1], dimmSpdRomSignature[2], 0x01};
  memory.sockets[2].spd = image(512, 9);
  installMemory();
  EXPECT_TRUE(WriteSpdBytesChecked(3, 0x180, 4, bytes));
  EXPECT_EQ(ReadAllDimmSpd(3)[1].spd[0x183], 0x01);

  std::error_code ignored;
  std::filesystem::remove_all(platform::machineStateDirectory(platform::currentWriteDirectory()), ignored);
  memory.sockets[2].spd[0x181] = 0x00;
  installMemory();
  try {
    WriteSpdBytesChecked(3, 0x180, 4, bytes);
    ADD_FAILURE() << "no error";
  } catch (const ZunError& e) {
    EXPECT_EQ(e.caption, "Invalid ROM Signature in DIMM SPD");
    EXPECT_NE(e.text.find("ROM signature in the SPD: 24 0 11, DIMM Location: SMBIOS Handle: 1102, PROC: 2, DIMM: 1"),
              std::string::npos)
        << e.text;
  }
  memory.sockets[2].spd = image(512, 9);
  // The signature is whole again, so the check passes and the failure comes from the third byte's
  // write.
  memory.sockets[2].failingWrites = {0x182};
  installMemory();
  try {
    WriteSpdBytesChecked(3, 0x180, 3, bytes);
    ADD_FAILURE() << "no error";
  } catch (const ZunError& e) {
    EXPECT_EQ(e.caption, "Failed to perform the DIMM SPD write operation.");
    EXPECT_EQ(e.text, "SMBIOS Handle: 1102, PROC: 2, DIMM: 1");
  }
  // Without the check the first module is written and the last write's failure is the answer.
  EXPECT_FALSE(WriteSpdBytesAllDimms(3, 0x180, 3, bytes));
  // A single empty socket leaves no module to write; both calls answer false instead of counting
  // nothing as success.
  memory.sockets = {socket(0, 1, 1, {})};
  installMemory();
  EXPECT_FALSE(WriteSpdBytesChecked(3, 0x180, 3, bytes));
  EXPECT_FALSE(WriteSpdBytesAllDimms(3, 0x180, 3, bytes));
}

}  // namespace

namespace {

// decode-dimms' reading of an SPD image, from the hex dump it takes.
std::string decodeDimm(const Bytes& spd, const std::string& name) {
  // Rows hold 16 bytes after a four-digit hex offset, such as "0010: 0f 16"; the inner bound ends
  // a shorter last row at the image's end.
  std::ostringstream dump;
  for (std::size_t i = 0; i < spd.size(); i += 16) {
    dump << formatString("%04zx:", i);
    for (std::size_t j = i; j < i + 16 && j < spd.size(); ++j) dump << formatString(" %02x", spd[j]);
    dump << "\n";
  }
  const std::string path = platform::joinPath(platform::currentWriteDirectory(), name + ".hex");
  testsupport::writeTextFile(path, dump.str());
  // Starts at a failing value, so a run that sets no status does not pass as 0.
  int status = -1;
  std::string out = dmidecode::runTool({"decode-dimms", "-x", path}, &status);
  EXPECT_EQ(status, 0) << out;
  return out;
}

// The default machine's modules are of 16 GB, but for processor 2's DIMM 8 of 32 GB.
void expectValidDdr4(const std::string& decoded, const platform::DimmSocket& socket) {
  const bool large = socket.card == 2 && socket.dimm == 8;
  for (const char* field : {"EEPROM CRC of bytes 0-125 +OK", "EEPROM CRC of bytes 128-253 +OK",
                            "Total number of bytes in EEPROM +512", "Fundamental Memory type +DDR4 SDRAM",
                            "Module Type +RDIMM", large ? "Size +32768 MB" : "Size +16384 MB",
                            large ? "Part Number +SV-32G2400R" : "Part Number +SV-16G2400R"})
    EXPECT_TRUE(std::regex_search(decoded, std::regex(field))) << field << "\n" << decoded;
}

}  // namespace

// A clear may change no byte but 0x1B4 to 0x1B7. These lie past the ranges of both checksums,
// 0-125 and 128-253, so the images must still decode as valid afterwards.
TEST_F(DimmSpd, TheDefaultMachinesImagesDecodeBeforeAndAfterTheirErrorsAreCleared) {
  if (!dmidecode::installed("decode-dimms")) GTEST_SKIP() << "decode-dimms is not installed (scripts/setup)";
  memory = *vm::loadMachineMemory(vm::MachineDescription(std::string(OSTREL_BIN_DIR) + "/machine"));
  ASSERT_EQ(memory.sockets.size(), 18u);
  installMemory();
  const std::vector<DimmSpdImage> before = ReadAllDimmSpd(32);
  ASSERT_EQ(before.size(), 16u);
  std::vector<int> cleared;
  for (const DimmSpdImage& image : before) {
    SCOPED_TRACE(image.dimmIndex);
    ASSERT_EQ(image.spd.size(), 512u);
    // Takes the position in the vector as the socket index, which holds while the description
    // lists its sockets in index order.
    const platform::DimmSocket& s = memory.sockets[image.dimmIndex];
    expectValidDdr4(decodeDimm(image.spd, "before"), s);
    // A nonzero result is noted as processor * 10 + DIMM: 13 is processor 1's DIMM 3, 26 is
    // processor 2's DIMM 6. Byte 2 of an SPD image is the memory type.
    if (ClearDimmSpdErrors(s.card, s.dimm, image.spd[2], "dwek", static_cast<std::int32_t>(image.dimmIndex)) != 0)
      cleared.push_back(s.card * 10 + s.dimm);
  }
  EXPECT_EQ(cleared, (std::vector<int>{13, 26}));
  const std::vector<DimmSpdImage> after = ReadAllDimmSpd(32);
  ASSERT_EQ(after.size(), 16u);
  for (std::size_t i = 0; i < after.size(); ++i) {
    SCOPED_TRACE(i);
    expectValidDdr4(decodeDimm(after[i].spd, "after"), memory.sockets[after[i].dimmIndex]);
    // The four bytes must be zero in the 16 modules alike, also in the 14 for which the clear
    // returned 0.
    for (std::size_t at = 0; at < 512; ++at) {
      if (at < 0x1B4 || at > 0x1B7) {
        ASSERT_EQ(after[i].spd[at], before[i].spd[at]) << at;
      } else {
        EXPECT_EQ(after[i].spd[at], 0) << at;
      }
    }
  }
}
