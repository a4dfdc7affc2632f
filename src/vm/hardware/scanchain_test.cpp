#include "vm/hardware/scanchain.h"

#include <gtest/gtest.h>

#include <string>

#include "common/fileutils.h"
#include "vm/hardware/drivertestsupport.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/pciaccess.h"
#include "vm/hardware/portio.h"
#include "vm/health/healthsimmachine.h"

namespace {

std::string summaryEntry(const char* device, int bus, int dev) {
  return drivertest::pciSummaryEntry("0E10", device, bus, dev, 0);
}

// A machine whose functions 0:3.0 and 0:4.0 carry scan chains, and a scan-chain port at 5B8h; the PCI
// summary lists what the test says.
struct ScanChainMachine : healthtest::Machine {
  explicit ScanChainMachine(const std::string& summary)
      : healthtest::Machine(
            "<machine><pci><function bus='0' device='3' config='10 0E 03 B2' scanChain='5A 81 C3'/>"
            "<function bus='0' device='4' config='10 0E F0 A0' scanChain='07'/></pci>"
            "<ioPorts><port address='0x5B8' scanChain='01 02'/><port address='0x5C0' scanChain='zz'/></ioPorts>"
            "</machine>") {
    drivertest::runKernelDriver();
    drivertest::useStandInPciSummary(summary);
  }
  // The driver service goes with the machine, so later tests in the process find none.
  ~ScanChainMachine() {
    platform::clearPreinstalledServices();
    vm::detail::resetPhysicalHardwareForTests();
    vm::detail::resetHardwareSummaryLibraryForTests();
  }
};

TEST(ScanChain, EachReadAfterAResetGivesTheNextByteWithItsIndex) {
  ScanChainMachine machine(summaryEntry("B203", 0, 3));
  ScanChainPciDevice record;
  ASSERT_EQ(record.reg, 0xB8);
  EXPECT_EQ(record.device, 3);
  EXPECT_EQ(ReadScanChainWord(record, 0), 0);
  EXPECT_EQ(ReadScanChainWord(record, 1), 0x005A);
  EXPECT_EQ(ReadScanChainWord(record, 2), 0x0181);
  EXPECT_EQ(ReadScanChainWord(record, 3), 0x02C3);
  // Past the last byte the index goes on and the byte reads 0.
  EXPECT_EQ(ReadScanChainWord(record, 5), 0x0400);
  // Without a reset the index goes on from where it was.
  EXPECT_EQ(dvmGetPciConfigWORD(0, 3, 0, 0x5C), 0x0500);
  ScanChainSwitchPort port;
  EXPECT_TRUE(port.IsFound());
  EXPECT_EQ(port.ReadWord(2), 0x0181);
}

TEST(ScanChain, TheFunctionIsLookedUpByItsIdentitiesInOrder) {
  struct Case {
    std::string summary;
    bool found;
    int device;
    bool switchFound;
  };
  const Case cases[] = {
      {summaryEntry("A0F0", 0, 4) + summaryEntry("B203", 0, 3), true, 3, true},
      {summaryEntry("A0F0", 0, 4) + summaryEntry("00D7", 0, 3), true, 3, true},
      {summaryEntry("A0F0", 0, 4), true, 4, false},
      {summaryEntry("B204", 0, 3), false, 0, false},
      {"", false, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.summary);
    ScanChainMachine machine(c.summary);
    ScanChainPciDevice record;
    EXPECT_EQ(record.reg, c.found ? 0xB8 : 0xFF);
    if (c.found) {
      EXPECT_EQ(record.device, c.device);
    }
    ScanChainSwitchPort port;
    EXPECT_EQ(port.IsFound(), c.switchFound);
    if (!c.switchFound) {
      EXPECT_EQ(port.ReadWord(2), 0);
    }
  }
}

TEST(ScanChain, APortRegisterResetsOnZeroAndCountsItsReads) {
  ScanChainMachine machine("");
  IoportOutWord(0x5B8, 0);
  EXPECT_EQ(IoportInWord(0x5B8), 0x0001);
  EXPECT_EQ(IoportInWord(0x5B8), 0x0102);
  EXPECT_EQ(IoportInWord(0x5B8), 0x0200);
  // Only a write of 0 resets the index.
  IoportOutWord(0x5B8, 7);
  EXPECT_EQ(IoportInWord(0x5B8), 0x0300);
  IoportOutWord(0x5B8, 0);
  EXPECT_EQ(IoportInWord(0x5B8), 0x0001);
  // An unreadable chain describes no port at all.
  EXPECT_EQ(IoportInWord(0x5C0), 0xFFFF);
}

}  // namespace
