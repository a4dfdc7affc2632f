/*
 * Checks the pairing of RAID drives with phys, first on tables and records built from short
 * strings, then on blocks that CsmiSasInterface reads from the simulated controller. The helpers
 * phyTable and pair turn the strings into the raw bytes that pairRaidDrivesWithPhys takes, so one
 * table row states a whole case.
 */
#include "tc/storage/passthrough/csmi/csmiraid.h"

#include <gtest/gtest.h>

#include "platform/arrays/csmi_layout.h"
#include "platform/storage/storage_layout.h"
#include "tc/storage/passthrough/csmi/csmi_fixture.h"
#include "tc/storage/passthrough/csmi/csmisasinterface.h"
#include "tc/storage/passthrough/scsidriver.h"

namespace {

using csmitest::Bytes;

// A phy table: 'S' a SAS drive at address 0x5000..0n, 'A' a SATA drive, '-' nothing.
Bytes phyTable(const std::string& phys) {
  Bytes info(csmi::phyInfoSize, 0);
  info[0] = static_cast<std::uint8_t>(phys.size());
  for (std::size_t n = 0; n < phys.size(); ++n) {
    // Entities follow a 4-byte head. Within one, 36 is the attached device type, 39 its target
    // protocol and 48 its SAS address.
    std::uint8_t* phy = &info[4 + n * csmi::phyEntitySize];
    if (phys[n] == '-') continue;
    phy[36] = csmi::endDevice;
    phy[39] = phys[n] == 'S' ? csmi::protocolSsp : csmi::protocolSata;
    storage::writeBe(phy + 48, 0x5000000000000000ull + n, 8);
  }
  return info;
}

// Drives: a SAS drive by the phy it sits at ("S3"), a SATA drive "A".
std::vector<int> pair(const std::string& phys, const std::vector<std::string>& drives) {
  std::vector<Bytes> records;
  for (const std::string& d : drives) {
    Bytes record(csmi::raidDriveSize, 0);
    // "S3" gives 0x5000000000000003, the address phyTable puts at index 3. A SATA record stays
    // zero, which selects pairing by order.
    if (d[0] == 'S') storage::writeBe(&record[88], 0x5000000000000000ull + std::stoul(d.substr(1)), 8);
    records.push_back(record);
  }
  std::vector<const std::uint8_t*> pointers;
  for (const Bytes& r : records) pointers.push_back(r.data());
  Bytes info = phyTable(phys);
  return pairRaidDrivesWithPhys(pointers, info.data());
}

// In the "SASA" case S2 and S0 find phys 2 and 0 by address, while the two SATA drives skip the
// SAS phys and get 1 and 3.
TEST(CsmiRaidDrives, PhyPairing) {
  const struct {
    const char* what;
    std::string phys;
    std::vector<std::string> drives;
    std::vector<int> expected;
  } cases[] = {
      {"two sets of two SATA drives, four SATA phys, in phy order", "AA-AA---", {"A", "A", "A", "A"}, {0, 1, 3, 4}},
      {"a fifth drive with no phy left", "AAAA", {"A", "A", "A", "A", "A"}, {0, 1, 2, 3, -1}},
      {"SAS drives take their own phys, not the SATA drives'", "SASA", {"S2", "A", "S0", "A"}, {2, 1, 0, 3}},
      {"a SAS drive whose address no phy has", "AS", {"S7", "A"}, {-1, 0}},
      {"no phys", "", {"A"}, {-1}},
  };
  for (const auto& c : cases) EXPECT_EQ(pair(c.phys, c.drives), c.expected) << c.what;
}

TEST(CsmiRaidDrives, ASetMixingSasAndSataDrivesOnTheSimulatedController) {
  csmitest::CsmiFixture f;
  ScsiDriver driver(csmitest::portPath);
  CsmiSasInterface csmiSas;
  Bytes phys(csmi::phyInfoSize, 0);
  ASSERT_EQ(csmiSas.GetPhyInfo(driver, phys.data(), csmi::phyInfoSize), 0u);
  Bytes config(csmi::raidConfigHeadSize + 2 * csmi::raidDriveSize, 0);
  ASSERT_EQ(csmiSas.GetRaidConfig(driver, config.data(), static_cast<std::uint32_t>(config.size())), 0u);
  // Byte 15 is the drive count; it must be 2 before the records at 36 and 172 are used.
  ASSERT_EQ(config[15], 2);
  std::vector<const std::uint8_t*> drives = {&config[36], &config[36 + 136]};
  // The SAS disk sits at phy 0, the SATA disk at phy 3.
  EXPECT_EQ(pairRaidDrivesWithPhys(drives, phys.data()), (std::vector<int>{0, 3}));
}

}  // namespace
