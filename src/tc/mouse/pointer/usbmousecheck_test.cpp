/*
 * Sets one operating system record after another over the same simulated machine, checks that the
 * mouse answer follows the record, and puts the installed record back.
 */
#include "tc/mouse/pointer/usbmousecheck.h"

#include <gtest/gtest.h>

#include "hostkernels.h"
#include "platform/windows/os_version.h"
#include "tc/mouse/mousetestsupport.h"
#include "testsupport.h"
#include "vm/hardware/machinehardware.h"

namespace {

TEST(UsbMouseCheck, TheDefaultMachinesReceiverIsAMouseOnlyOnNt5) {
  testsupport::TempWriteDir write("usbmouse");
  vm::installMachineHardware();
  platform::OsVersionInfo installed{};
  ASSERT_TRUE(platform::getOsVersion(installed, false));
  struct Case {
    unsigned platformId, major;
    bool present;
  };
  // 2/5 passes both halves of the gate; 2/6 fails on the major number alone and 1/5 on the
  // platform alone, so each half is tried separately.
  for (const Case& c : {Case{2, 5, true}, Case{2, 6, false}, Case{1, 5, false}}) {
    platform::OsVersionInfo version = installed;
    version.platformId = c.platformId;
    version.major = c.major;
    platform::setOsVersion(version);
    platform::OsVersionInfo seen{};
    EXPECT_EQ(isUSBMousePresent(seen), c.present) << c.platformId << "." << c.major;
    EXPECT_EQ(seen.major, c.major);
    // Each call starts from nothing.
    EXPECT_EQ(isUSBMousePresent(seen), c.present);
  }
  // A host kernel's record stands in for NT 5, whatever its release's numbers; the record filled is its own.
  for (const platform::OsVersionInfo& kernel : testsupport::hostKernelRecords()) {
    platform::setOsVersion(kernel);
    platform::OsVersionInfo seen{};
    EXPECT_TRUE(isUSBMousePresent(seen)) << kernel.release;
    EXPECT_EQ(seen.release, kernel.release);
    EXPECT_EQ(seen.major, kernel.major);
  }
  // The loops use EXPECT, which does not leave the test, so a failed check there still reaches
  // this restore.
  platform::setOsVersion(installed);
}

}  // namespace
