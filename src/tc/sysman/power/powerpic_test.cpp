// The power-management controller on a server whose only way to it is the management controller's
// Master Write-Read: its version byte at the configured reply index, its family from the type read.
#include <gtest/gtest.h>

#include <string>

#include "debugcapture.h"
#include "tc/sysman/bmc/bmctestsupport.h"
#include "tc/sysman/power/powerpic.h"
#include "vm/ipmi/ipmi.h"

namespace {

using PowerPicIpmi = bmcdevicetest::Bmc;

TEST_F(PowerPicIpmi, TheVersionAndTypeComeThroughMasterWriteRead) {
  const struct {
    const char* what;
    const char* offsets;  // versionoffset, typeoffset
    const char* type;     // the configuration's expected type
    std::string device;   // the controller's memory on private bus 5, 44h
    const char* outcome;
  } cases[] = {
      {"version at index 0, family 13h at index 1 of the type read", "versionoffset='0' typeoffset='1'", "Quenmoor 12",
       "bytes='14 00 13'", "1.4 Quenmoor 12"},
      {"version at index 1", "versionoffset='1' typeoffset='1'", "", "bytes='00 15 13'", "1.5 Quenmoor 12"},
      // Only two bytes are read: an index past them is no version.
      {"an index past the read", "versionoffset='2' typeoffset='1'", "", "bytes='14 00 13'", "none"},
      {"a controller that never answers", "versionoffset='0' typeoffset='1'", "", "bytes='14 00 13' silent='1'",
       "none"},
      {"the type read not acknowledged", "versionoffset='0' typeoffset='1'", "", "bytes='14 00 13' failAfter='1'",
       "N/A N/A"},
      {"the configuration expects another family", "versionoffset='0' typeoffset='1'", "Quenmoor 3",
       "bytes='14 00 13'", "none"},
  };
  factory(true);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    sysconf(std::string("<APPARATUS name='powerManagementPIC' desc='PIC' bus='5' device='44' ") + c.offsets +
            " type='" + c.type + "'/>");
    install("imb='yes'", "<i2cDevice channel='0' bus='5' address='0x44' " + c.device + "/>");
    ASSERT_TRUE(IsIpmiAvailable());
    PowerSupplyPIC device("powerManagementPIC");
    bool available = false;
    const std::string log = testsupport::debugOutputOf([&] { available = device.IsPicAvailable(); });
    EXPECT_EQ(available ? device.GetFirmwareVersion() + " " + device.GetPicType() : "none", c.outcome) << log;
  }
}

}  // namespace
