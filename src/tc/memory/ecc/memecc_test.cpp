/*
 * Runs MemEcc against simulated PCI configuration space, with one set of registers per case.
 * EccRig builds the machine from a list of functions and holds the device records that MemEcc
 * points into, so a rig must live as long as the MemEcc taken from it. expectEcc runs the check
 * and compares the found flag, board and DIMM; where no DIMM could be named, the expected values
 * are the defaults, board 0 and DIMM 1. The last test checks the syndrome tables themselves, on
 * which the decoded cases rely.
 */
#include "tc/memory/ecc/memecc.h"

#include <gtest/gtest.h>

#include <iostream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "debugcapture.h"
#include "tc/memory/component/rambenchtestsupport.h"
#include "tc/memory/inventory/memdevice.h"
#include "testsupport.h"
#include "vm/hardware/pciaccess.h"

namespace {

using ramtest::Function;
using ramtest::pciSection;

testsupport::ProcessWriteDir writeDir("memecctest");

// Records of board, DIMM and first range (kilobytes).
struct Record {
  std::int32_t board, dimm;
  std::uint64_t start, end;
};

struct EccRig {
  EccRig(const std::vector<Function>& functions, const std::vector<Record>& records, std::uint32_t method = 1,
         const std::string& more = "")
      : rig(ramtest::machineWith("", pciSection(functions) + more), "") {
    for (const Record& r : records) {
      // The rig owns these devices and deletes them in its destructor; MemEcc only keeps a pointer
      // to their array.
      auto* d = new MemDevice();
      d->boardNumber = r.board, d->dimmNumber = r.dimm, d->firstRangeStart = r.start, d->firstRangeEnd = r.end;
      devices.push_back(d);
    }
    rig.device.eccMethod = method;
  }
  ~EccRig() {
    for (MemDevice* d : devices) delete d;
  }
  // A copied rig would delete the same devices a second time.
  EccRig(const EccRig&) = delete;
  EccRig& operator=(const EccRig&) = delete;
  MemEcc ecc() { return MemEcc(devices.data(), static_cast<std::int32_t>(devices.size()), &rig.device); }
  ramtest::Rig rig;
  std::vector<MemDevice*> devices;
};

// The first three ranges are 1 GB each and end at 300000h. The last record has an empty range, so
// an address cannot match it, but a lookup by board and DIMM can.
const std::vector<Record> twoDimms = {
    {0, 1, 0, 0x100000}, {0, 2, 0x100000, 0x200000}, {1, 2, 0x200000, 0x300000}, {0, 3, 0, 0}};

struct Expect {
  bool found;
  std::int32_t board, dimm;
};

// ecc comes in by value: a caller's named object is copied, and the copy starts from default
// results. The check has to run before board and DIMM are read.
void expectEcc(MemEcc ecc, const Expect& e) {
  EXPECT_EQ(ecc.CheckEccStatus(), e.found);
  EXPECT_EQ(ecc.board(), e.board);
  EXPECT_EQ(ecc.dimm(), e.dimm);
}

// An address beyond every range, 380000h kilobytes, still counts as an error but leaves the status
// standing. The low byte of 7E7Eh lacks bits 0 and 7, the two the 2578 routine looks at, and FFFCh
// lacks bits 0 and 1, which matter for the 2588.
TEST(MemEcc, AddressMatchedFamiliesClearTheirStatusOnlyWhenADimmHoldsTheAddress) {
  struct Case {
    const char* what;
    std::uint32_t id;
    std::uint16_t status;
    std::uint32_t address;
    Expect expect;
    std::uint16_t statusAfter;
  } cases[] = {
      {"2578 bit 7, second DIMM's range", 0x25788086, 0x0080, 0x100000 * 1024 + 0x123, {true, 0, 2}, 0},
      {"2578 bit 0, outside every range", 0x25788086, 0x0001, 0x380000u * 1024, {true, 0, 1}, 0x0001},
      {"2578 no error bits", 0x25788086, 0x7E7E, 0x100000 * 1024, {false, 0, 1}, 0x7E7E},
      {"2584 bit 1", 0x25848086, 0x0002, 0x200000u * 1024, {true, 1, 2}, 0},
      {"2588 only bits 2-15", 0x25888086, 0xFFFC, 0x200000u * 1024, {false, 0, 1}, 0xFFFC},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EccRig rig({{0, 0, {{0, c.id}, {0x58, c.address}}, {{0xC8, c.status}}, {}, "C8 C9"}}, twoDimms);
    expectEcc(rig.ecc(), c.expect);
    EXPECT_EQ(dvmGetPciConfigWORD(0, 0, 0, 0xC8 / 2), c.statusAfter);
  }
}

// In the narrow method 2 case address bit 10 gives 2, and one more is DIMM 3. Method 3 has no
// decoding in that routine, so the number 99 finds no record and the defaults remain. The 2778
// cases supply no boundary bytes, so the count ends where it starts, at DIMM 1 or 3.
TEST(MemEcc, RegisterDecodedFamilies) {
  // A syndrome of table A's row 20 (upper half) and one of row 3 (lower half).
  const std::uint32_t upper = SyndromeTableA(20, 4), lower = SyndromeTableA(3, 7);
  struct Case {
    const char* what;
    std::vector<Function> functions;
    std::uint32_t method;
    Expect expect;
  } cases[] = {
      {"0017 upper nibble 0, bit 31 kept it, upper-half syndrome",
       {{0, 0, {{0, 0x00171166}, {0x4C, 1}, {0x60, 0x80000000}, {0xF0, upper}}, {}, {{0x4A, 0x0C}}, ""}}, 1, {true, 1, 6}},
      {"0017 shifted nibble, syndrome in the high word",
       {{0, 0, {{0, 0x00171166}, {0x4C, 1}, {0xF0, lower << 16}}, {}, {{0x4A, 0x60}}, ""}}, 1, {true, 0, 7}},
      {"0017 no error", {{0, 0, {{0, 0x00171166}}, {}, {}, ""}}, 1, {false, 0, 1}},
      {"359E word at D0h", {{0, 0, {{0, 0x359E8086}}, {}, {}, ""}, {0, 1, {}, {{0xD0, 4}}, {}, ""}}, 1, {true, 1, 2}},
      {"359E all zero", {{0, 0, {{0, 0x359E8086}}, {}, {}, ""}, {0, 1, {}, {}, {}, ""}}, 1, {false, 0, 1}},
      {"3590 method 1", {{0, 0, {{0, 0x35908086}}, {}, {}, ""}, {0, 1, {{0xA0, 0x2000}}, {{0x80, 0x0101}}, {}, ""}}, 1,
       {true, 0, 2}},
      {"3592 method 2 narrow", {{0, 0, {{0, 0x35928086}}, {{0x9A, 0x10}}, {}, ""}, {0, 1, {{0xA0, 0x400}}, {{0x80, 1}}, {}, ""}},
       2, {true, 0, 3}},
      {"3590 method 3 is no DIMM", {{0, 0, {{0, 0x35908086}}, {}, {}, ""}, {0, 1, {}, {{0x80, 1}}, {}, ""}}, 3,
       {true, 0, 1}},
      {"2778 bit 0", {{0, 0, {{0, 0x27788086}}, {{0xC8, 1}}, {}, ""}}, 1, {true, 0, 1}},
      {"2778 bit 1", {{0, 0, {{0, 0x27788086}}, {{0xC8, 2}}, {}, ""}}, 1, {true, 0, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EccRig rig(c.functions, twoDimms, c.method);
    expectEcc(rig.ecc(), c.expect);
  }
}

// The row boundaries after a multi-bit error, in 64 MB units: one row ends below the address, the next
// above it.
TEST(MemEcc, The2778FamilyCountsTheRowsBelowTheAddress) {
  // 0A000000h halved is 05000000h. Boundary 1 is 04000000h, which lies below it, so DIMM 3 moves
  // on to 4; boundary 2 is 08000000h and ends the count. The 00 between them is not read.
  EccRig rig({{0, 0, {{0, 0x27788086}, {0x58, 0x0A000000}}, {{0xC8, 2}}, {}, ""}}, twoDimms, 1,
             "<physicalMemory><region address='0xFED14181' bytes='01 00 02'/></physicalMemory>");
  expectEcc(rig.ecc(), {true, 0, 4});
}

// Status 20000001h has bit 29 set, so the branch is 1. Locator 0 means channel 1 and 0300h means
// rank 3, which gives DIMM 2 + 2 + 1 + 1 = 6. Status 0E00h lies wholly outside the mask 1E1FFh and
// is no error.
TEST(MemEcc, BlackfordMapsBranchChannelAndRank) {
  struct Case {
    const char* what;
    std::uint32_t hostBridge;
    std::uint32_t status, locator;
    std::uint16_t recmema;
    Expect expect;
  } cases[] = {
      // Machine A4B has two DIMMs per channel: branch 1 channel 1 rank 3.
      {"25F0 at the host bridge", 0x25F08086, 0x20000001, 0x10000, 0, {true, 0, 2 + 0 + 0 + 1}},
      {"25D4 found only at 10.1", 0x12345678, 0x20000001, 0x0, 0x0300, {true, 0, 2 + 2 + 1 + 1}},
      {"no error bits", 0x25D48086, 0x00000E00, 0x0, 0x0300, {false, 0, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EccRig rig({{0, 0, {{0, c.hostBridge}}, {}, {}, ""},
                {0x10, 1, {{0, 0x25D48086}, {0x7C, c.locator}}, {{0xE2, c.recmema}}, {}, ""},
                {0x10, 2, {{0xA0, c.status}}, {}, {}, ""}},
               twoDimms);
    MemEcc ecc = rig.ecc();
    const std::string log = testsupport::debugOutputOf([&] { expectEcc(ecc, c.expect); });
    // The debug output is shown only once a check has failed, so passing runs stay quiet.
    if (::testing::Test::HasFailure()) std::cerr << log;
  }
}

// Two nodes; node 1 logs an uncorrectable error at an address inside its chip select 2.
std::vector<Function> twoNodes(std::uint32_t node1High) {
  const std::uint32_t address = 0x00100000;
  // The host bridge identifier matches no family, so the check goes on to device 18h. Node 0 has a
  // clear status and is passed over. Node 1's range sits at 48h and 4Ch, which is 40h and 44h + 8
  // * 1; chip select 2 has its base at 48h and its mask at 68h, which is 40h and 60h + 4 * 2.
  return {{0, 0, {{0, 0xFFFFFFFF}}, {}, {}, ""},
          {0x18, 0, {{0x60, 0x10}}, {}, {}, ""},
          {0x18, 1, {{0, 0x11011022}}, {}, {}, ""},
          {0x18, 3, {{0x4C, 0}}, {}, {}, ""},
          {0x19, 1, {{0x48, 0x00000000}, {0x4C, 0xFFFF0000}}, {}, {}, ""},
          {0x19, 2, {{0x48, 0x00000001}, {0x68, 0xFFFFFFFE}}, {}, {}, ""},
          {0x19, 3, {{0x48, 0}, {0x4C, node1High}, {0x50, address}}, {}, {}, ""}};
}

TEST(MemEcc, TheMultiNodeControllerFindsTheNodeAndItsChipSelect) {
  struct Case {
    const char* what;
    std::uint32_t method;
    std::vector<Record> records;
    Expect expect;
    // Number of records tried without a match, each of which logs one line: a hit on the second
    // record leaves one, no hit among two leaves two.
    std::size_t nothingLines;
  } cases[] = {
      // Chip select 2: m = 5, method 2's table gives DIMM 2.
      {"method 2, board 1", 2, {{0, 1, 0, 0}, {1, 2, 0, 0}}, {true, 1, 2}, 1},
      {"method 1: board by the node table", 1, {{0, 5, 0, 0}}, {true, 0, 5}, 0},
      {"no record carries it", 2, {{0, 1, 0, 0}, {1, 3, 0, 0}}, {false, 0, 1}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EccRig rig(twoNodes(0xB4002000), c.records, c.method);
    MemEcc ecc = rig.ecc();
    const std::string log = testsupport::debugOutputOf([&] { expectEcc(ecc, c.expect); });
    std::size_t nothing = 0;
    for (std::size_t at = log.find("Matched nothing"); at != std::string::npos; at = log.find("Matched nothing", at + 1))
      ++nothing;
    EXPECT_EQ(nothing, c.nothingLines) << log;
    // The node's status is cleared only when a record took the error.
    EXPECT_EQ(dvmGetPciConfigDWORD(0, 0x19, 3, 0x4C / 4), c.expect.found ? 0u : 0xB4002000u);
  }
  // 94000000h lacks bit 14 of one error pattern and bits 13 and 29 of the other, so no node counts
  // as failing, although a record for board 1, DIMM 2 is there.
  EccRig quiet(twoNodes(0x94000000), {{1, 2, 0, 0}}, 2);
  expectEcc(quiet.ecc(), {false, 0, 1});
}

TEST(MemEcc, SyndromeTablesHoldEveryValueOnceInRowsClosedUnderExclusiveOr) {
  for (auto entry : {SyndromeTableA, SyndromeTableB}) {
    std::set<std::uint16_t> values;
    for (int row = 0; row < 36; ++row) {
      std::set<std::uint16_t> rowValues;
      for (int e = 0; e < 15; ++e) rowValues.insert(entry(row, e));
      // A value combined with itself gives 0, which no row holds, so equal pairs are left out.
      for (std::uint16_t a : rowValues)
        for (std::uint16_t b : rowValues)
          if (a != b) {
            EXPECT_TRUE(rowValues.count(static_cast<std::uint16_t>(a ^ b))) << row;
          }
      values.insert(rowValues.begin(), rowValues.end());
    }
    // 36 rows of 15 make 540; a value standing twice, within a row or in two rows, would make the
    // set smaller.
    EXPECT_EQ(values.size(), 540u);
    EXPECT_FALSE(values.count(0));
  }
  EXPECT_EQ(SyndromeTableA(0, 0), 0xEDF0);
  EXPECT_EQ(SyndromeTableA(32, 14), 0x000F);
  EXPECT_EQ(SyndromeTableB(0, 7), 0xDD88);
  // Entry 6 combines the first three basis vectors: E821h ^ 7C32h ^ BB44h = 2F57h.
  EXPECT_EQ(SyndromeTableB(0, 6), 0x2F57);
}

}  // namespace
