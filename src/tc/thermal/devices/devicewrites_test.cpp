// Under the host's description the lights' writes reach nothing: no processor channel, no controller path,
// and nothing in the machine state.
#include <gtest/gtest.h>

#include "platform/sysman/led_log.h"
#include "tc/thermal/devices/devicetestsupport.h"
#include "tc/thermal/devices/internalhealthleddeviceoperations.h"
#include "tc/thermal/devices/uiddeviceoperations.h"
#include "tc/thermal/ipmi/operations.h"

namespace {

TEST(LightWritesTest, OnTheHostNothingIsWritten) {
  testsupport::TempDir host("thermalhost");
  // The description must be in the directory before the next line, because SimulatedServer loads
  // it while being constructed.
  ipmitest::writeSourcelessHostDescription(host);
  devicetest::SimulatedServer server(host.path);
  // Both lights get an entry with ports and bits, so the failures expected below do not come from
  // an absent apparatus.
  devicetest::Sysconf sysconf(
      "<APPARATUS name='UID' desc='UID light' statusPort='5' statusBit='0' togglePort='6' blinkGetBit='1' "
      "blinkSetBit='2' blinkSetBitInvert='0' blinkGetBitInvert='0'/>"
      "<APPARATUS name='InternalHealthLED' desc='Internal health LED' ioPort='7' InternalRedLedBit='0' "
      "InternalRedLedBitOn='1' InternalAmberLedBit='1' InternalAmberLedBitOn='1'/>");
  // Answers the key "A4B", the one the configuration entry above carries; its SMBIOS table stays
  // null.
  auto smbios = boost::make_shared<devicetest::KeyedSmbios>();
  thermalbench::UID_DeviceOperations uid(boost::make_shared<IPMI::IPMI_OperationsFactory>(),
                                         boost::make_shared<Xmc::Xmc_OperationsFactory>(), smbios, sysconf.reader());
  thermalbench::InternalHealthLED_DeviceOperations led(boost::make_shared<Xmc::Xmc_OperationsFactory>(), smbios,
                                                       sysconf.reader());
  // Asks for an event of the failure category, so a merely informational status would not pass.
  EXPECT_TRUE(containsFailure(uid.setState(1)));
  EXPECT_TRUE(containsFailure(uid.blinkState(true)));
  // The state is printed as unsigned because an unsigned char would be streamed as a character,
  // here an unprintable one.
  for (unsigned char state : {0, 1, 2}) EXPECT_TRUE(containsFailure(led.setState(state))) << unsigned(state);
  // A reported failure alone would not prove that nothing was changed, so the recorded light
  // changes and the light itself are checked too.
  EXPECT_TRUE(platform::ledChanges().empty());
  EXPECT_FALSE(platform::uidLightOn());
}

}  // namespace
