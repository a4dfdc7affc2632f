// What the configured devices have in common: whatever their work throws becomes their status (a cancel
// passes through), and under the host's description their writes reach nothing.
#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>

#include "platform/sysman/led_log.h"
#include "tc/thermal/component/tcmodule.h"
#include "tc/thermal/devices/devicetestsupport.h"
#include "tc/thermal/devices/dsideviceoperations.h"
#include "tc/thermal/devices/internalhealthleddeviceoperations.h"
#include "tc/thermal/devices/uiddeviceoperations.h"
#include "tc/thermal/err/accesserrors.h"
#include "tc/thermal/ipmi/operations.h"

namespace {

using devicetest::ByteXmc;
using devicetest::GivenXmcFactory;
using devicetest::KeyedSmbios;
using thermalbench::Status;

const char* const apparatus =
    "<APPARATUS name='UID' desc='UID light' statusPort='5' statusBit='0' togglePort='6' blinkGetBit='1' "
    "blinkSetBit='2' blinkSetBitInvert='0' blinkGetBitInvert='0'/>"
    "<APPARATUS name='InternalHealthLED' desc='Internal health LED' ioPort='7' InternalRedLedBit='0' "
    "InternalRedLedBitOn='1' InternalAmberLedBit='1' InternalAmberLedBitOn='1'/>"
    "<APPARATUS name='discoveryServiceInterface' type='valid'/>";

// No controller: the cases that need none make none.
class NoIpmi : public IPMI::IPMI_OperationsFactory {
 public:
  boost::shared_ptr<IPMI::IPMI_Operations> create() override { return nullptr; }
};

// The three kinds over one configuration, one SMBIOS side and one processor.
struct Devices {
  explicit Devices(boost::shared_ptr<IPMI::IPMI_OperationsFactory> ipmi = nullptr,
                   boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcFactory = nullptr)
      : xmcFactory(xmcFactory ? xmcFactory : boost::make_shared<GivenXmcFactory>(xmc)),
        uid(ipmi ? ipmi : boost::make_shared<NoIpmi>(), this->xmcFactory, smbios, sysconf.reader()),
        led(this->xmcFactory, smbios, sysconf.reader()),
        dsi(this->xmcFactory, smbios, sysconf.reader()) {}
  devicetest::Sysconf sysconf{apparatus};
  std::shared_ptr<ByteXmc> xmc = std::make_shared<ByteXmc>();
  boost::shared_ptr<KeyedSmbios> smbios = boost::make_shared<KeyedSmbios>();
  boost::shared_ptr<Xmc::Xmc_OperationsFactory> xmcFactory;
  thermalbench::UID_DeviceOperations uid;
  thermalbench::InternalHealthLED_DeviceOperations led;
  thermalbench::DSI_DeviceOperations dsi;
};

TEST(ConfiguredDevicesTest, WhatTheWorkThrowsIsTheStatusAndACancelPassesThrough) {
  const struct {
    const char* what;
    std::function<void()> thrown;
    std::uint64_t event;  // 0: the cancel passes through
  } thrown[] = {
      {"component error", [] { throw err::DeviceDriverError("here", "no channel", "kvnci.dll"); }, 183},
      {"standard exception", [] { throw std::runtime_error("x"); }, 62},
      {"anything else", [] { throw 7; }, 62},
      {"cancel", [] { throw Canceled(); }, 0},
  };
  const struct {
    const char* what;
    bool throughSmbios;  // else through the processor
    std::function<Status(Devices&)> call;
  } operations[] = {
      {"UID name", true,
       [](Devices& d) {
         std::string s;
         return d.uid.getUID_Name(s);
       }},
      {"UID record", true,
       [](Devices& d) {
         thermalbench::UID_DeviceRecord r;
         return d.uid.getUID_DeviceRecord(r);
       }},
      {"UID blink", false, [](Devices& d) { return d.uid.blinkState(true); }},
      {"UID light", false,
       [](Devices& d) {
         bool on;
         return d.uid.isOn(on);
       }},
      {"LED name", true,
       [](Devices& d) {
         std::string s;
         return d.led.getInternalHealthLED_Name(s);
       }},
      {"LED record", true,
       [](Devices& d) {
         thermalbench::InternalHealthLED_DeviceRecord r;
         return d.led.getInternalHealthLED_DeviceRecord(r);
       }},
      {"LED state", false, [](Devices& d) { return d.led.setState(0); }},
      {"DSI support", true,
       [](Devices& d) {
         std::string s;
         return d.dsi.getDSI_Support(s);
       }},
      {"DSI bus", true,
       [](Devices& d) {
         std::string s;
         return d.dsi.getI2C_Bus(s);
       }},
      {"DSI address", true,
       [](Devices& d) {
         std::string s;
         return d.dsi.getI2C_Address(s);
       }},
      {"DSI reset", false, [](Devices& d) { return d.dsi.oneWireReset(3, 0x30); }},
      {"DSI read pointer", false,
       [](Devices& d) {
         unsigned char b;
         return d.dsi.oneWireSetReadPointer(3, 0x30, b);
       }},
  };
  for (const auto& t : thrown) {
    for (const auto& o : operations) {
      SCOPED_TRACE(std::string(o.what) + ", " + t.what);
      Devices devices;
      (o.throughSmbios ? devices.smbios->onCall : devices.xmc->onCall) = t.thrown;
      if (!t.event) {
        EXPECT_THROW(o.call(devices), Canceled);
        continue;
      }
      const Status status = o.call(devices);
      ASSERT_FALSE(status.empty());
      EXPECT_EQ(status[0].getKey(), t.event);
      EXPECT_EQ(status[0].getCategory(), failureCategory);
    }
  }
}

TEST(ConfiguredDevicesTest, OnTheHostNothingIsWritten) {
  testsupport::TempDir host("thermalhost");
  ipmitest::writeSourcelessHostDescription(host);
  devicetest::SimulatedServer server(host.path);
  Devices devices(boost::make_shared<IPMI::IPMI_OperationsFactory>(), boost::make_shared<Xmc::Xmc_OperationsFactory>());
  EXPECT_TRUE(containsFailure(devices.uid.setState(1)));
  EXPECT_TRUE(containsFailure(devices.uid.blinkState(true)));
  for (unsigned char state : {0, 1, 2}) EXPECT_TRUE(containsFailure(devices.led.setState(state))) << unsigned(state);
  EXPECT_TRUE(containsFailure(devices.dsi.oneWireReset(3, 0x30)));
  EXPECT_TRUE(platform::ledChanges().empty());
  EXPECT_FALSE(platform::uidLightOn());
}

}  // namespace
