/*
 * These tests pin the text a MemoryError reports and the answers CheckDimmSpdErrorLog gives. The
 * first group sets physical addresses by hand and checks which devices are named, then compares
 * the report and the details log character by character. The second builds a simulated machine
 * with one DIMM for each case and asks for every DIMM's verdict. Records are made inside a
 * temporary directory, because constructing one already appends to the log.
 */
#include "memoryerror.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/config/fileutils.h"
#include "tc/memory/algorithms/memorytestsupport.h"
#include "tc/memory/inventory/memdevice.h"
#include "vm/health/healthsimmachine.h"

namespace {

// The bounds are kilobytes while physical addresses are bytes, so an end of 0x2000 means byte
// address 0x800000. The second range keeps its default of 0 to 0.
std::unique_ptr<MemDevice> device(std::uint64_t startK, std::uint64_t endK, const char* bank, const char* dimm) {
  auto d = std::make_unique<MemDevice>();
  d->firstRangeStart = startK;
  d->firstRangeEnd = endK;
  d->bankLabel = bank;
  d->dimmName = dimm;
  return d;
}

TEST(MemoryError, TheReportNamesEveryDeviceHoldingTheAddressStrictlyInside) {
  InTempDirectory cwd;
  auto a = device(0, 0x2000, "BANK 0", "DIMM 1");        // 0 .. 8 MB
  auto b = device(0x1000, 0x3000, "BANK 1", "DIMM 2");   // 4 .. 12 MB
  auto c = device(0x3000, 0x4000, "BANK 2", "DIMM 3");   // 12 .. 16 MB
  const std::vector<MemDevice*> devices = {a.get(), nullptr, b.get(), c.get()};
  // 0x7F0000 lies above 4 MB and below 8 MB, so both devices are named, in list order and with no
  // separator between them.
  struct Case {
    std::uint64_t physical;
    const char* location;
  } cases[] = {{0x7F0000, "BANK 0 - DIMM 1BANK 1 - DIMM 2"},
               {0x100000, "BANK 0 - DIMM 1"},
               {0x800000, "BANK 1 - DIMM 2"},  // a's end itself is outside a
               {0xC00000, ""},                 // b's end and c's start
               {0, ""}};
  for (const Case& k : cases) {
    MemoryError error(0, 1, 0, "text", memoryCompareMismatch);
    // The constructor looks the address up itself, so the case's own value has to be put in
    // afterwards.
    error.physicalAddress = k.physical;
    EXPECT_EQ(error.GetDimmLocation(devices, 4), k.location) << std::hex << k.physical;
  }
  // Only the first `count` devices are looked at.
  MemoryError error(0, 1, 0, "text", memoryCompareMismatch);
  // One byte past 12 MB lies inside c alone. The null entry uses up a place, so a count of 3
  // covers a, the null and b, and c needs a count of 4.
  error.physicalAddress = 0xC00001;
  EXPECT_EQ(error.GetDimmLocation(devices, 3), "");
  EXPECT_EQ(error.GetDimmLocation(devices, 4), "BANK 2 - DIMM 3");
}

TEST(MemoryError, BothFormsReportTheirSeedAndLogTheirText) {
  InTempDirectory cwd;
  // The query fails off a mapped window: physical address 0.
  const MemoryError captioned(0x1000, 0x1, 0x0, "error from March Algorithm\n", memoryCompareMismatch);
  EXPECT_EQ(captioned.physicalAddress, 0u);
  EXPECT_EQ(captioned.caption, memoryCompareMismatch);
  EXPECT_EQ(captioned.seed, 0u);
  // The seed needs more than 32 bits: 0x100000005 is reported as 5, its low half, while the
  // expected and actual words keep all 64 bits.
  MemoryError seeded(0x1000, 0xFFFFFFFF00000001ull, 0xABCDEF0012345678ull, "second", std::uint64_t{0x100000005});
  EXPECT_EQ(seeded.caption, "");
  seeded.physicalAddress = 0x7F0000;

  const ZunError first = captioned.ToZunError({}, 0);
  EXPECT_EQ(first.caption, "Memory compare mismatch");
  EXPECT_EQ(first.text, ", Failed address 0x0, Expected 0x1, Actual 0x0,Seed: 0");
  EXPECT_EQ(first.seed, "0");
  const ZunError second = seeded.ToZunError({}, 0);
  EXPECT_EQ(second.text,
            ", Failed address 0x7f0000, Expected 0xffffffff00000001, Actual 0xabcdef0012345678,Seed: 5");
  EXPECT_EQ(second.seed, "5");

  // A dashed line stands above and below each text, and a newline is added after it. The first
  // text brings its own newline, hence the blank line.
  EXPECT_EQ(testsupport::readTextFile(memoryDetailsLogName),
            "-------------------------------\nerror from March Algorithm\n\n-------------------------------\n"
            "-------------------------------\nsecond\n-------------------------------\n");
}

}  // namespace

namespace {

// One DIMM per case on board 1, its SPD image holding the given bytes.
TEST(CheckDimmSpdErrorLog, OnlyAPresentCleanLogAnswersFalse) {
  struct Case {
    const char* name;
    std::vector<std::pair<int, int>> bytes;
    bool result;
  };
  const std::vector<std::pair<int, int>> first = {{142, 0x24}, {143, 0x0E}, {144, 0x11}};
  const std::vector<std::pair<int, int>> second = {{190, 0x24}, {191, 0x0E}, {192, 0x11}};
  // The base list is taken by value, so extending it for one case leaves the shared lists as they
  // were.
  const auto with = [](std::vector<std::pair<int, int>> base, std::vector<std::pair<int, int>> more) {
    base.insert(base.end(), more.begin(), more.end());
    return base;
  };
  const Case cases[] = {
      {"no log area", {}, true},
      {"first area clean", first, false},
      {"first area with all low bits set", with(first, {{177, 0x07}, {178, 0x0F}}), false},
      {"first area, first status faulty", with(first, {{177, 0x01}}), true},
      {"first area, second status faulty", with(first, {{178, 0x02}}), true},
      {"first area partly signed, second clean", with(second, {{142, 0x24}, {143, 0x0E}}), false},
      {"second area faulty", with(second, {{219, 0x03}}), true},
      {"second area ignored when the first is signed", with(with(first, second), {{219, 0x03}}), false},
  };
  std::string sockets;
  // Case k becomes DIMM k + 1 with an image file of its own, so the module number passed later
  // selects the case.
  for (std::size_t k = 0; k < std::size(cases); ++k)
    sockets += formatString("<socket processor='1' dimm='%zu' spdFile='spd%zu.bin'/>", k + 1, k + 1);
  healthtest::Machine machine("<machine><healthDriver version='3.4.2'/><memory>" + sockets + "</memory></machine>");
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    // Bytes a case doesn't list stay 0, so a signed area without listed status bytes is the clean
    // case.
    std::string spd(256, '\0');
    for (const auto& [offset, value] : cases[k].bytes) spd[offset] = static_cast<char>(value);
    machine.write(formatString("spd%zu.bin", k + 1), spd);
  }
  // The images are written before this point, since the sockets being loaded refer to them by file
  // name.
  platform::setMachineMemory(vm::loadMachineMemory(machine.path));
  for (std::size_t k = 0; k < std::size(cases); ++k)
    EXPECT_EQ(CheckDimmSpdErrorLog(1, static_cast<std::uint8_t>(k + 1)), cases[k].result) << cases[k].name;
  EXPECT_TRUE(CheckDimmSpdErrorLog(7, 7)) << "an absent DIMM";
}

}  // namespace
