#include "vm/mp/ichcontroller.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "common/streams/persistent.h"
#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/machine/sim_devices.h"
#include "vm/hardware/drivermachine.h"
#include "vm/hardware/pciaccess.h"
#include "vm/health/healthsimmachine.h"
#include "vm/mp/i2cerrors.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.001", 0), true);

// 256 configuration bytes with the identity and the bytes given.
std::string config(const char* identity, const std::map<int, int>& bytes) {
  std::string text = identity;
  for (int at = 4; at < 256; ++at) {
    auto it = bytes.find(at);
    text += formatString(" %02X", it == bytes.end() ? 0 : it->second);
  }
  return text;
}

// The hub's bridge at 0:31.0 (function-disable byte 41h: another function off, the SMBus host on) and
// its SMBus host at 0:31.3, I/O 0400h (host configuration 11h), with a sensor at 5Ah.
std::string hubMachine(const std::string& faults = "") {
  return "<machine><kernelDriver service='running' recordWrites='1'/><pci>"
         "<function bus='0' device='31' function='0' config='" + config("86 80 D0 24", {{0xF2, 0x41}}) + "'/>"
         "<function bus='0' device='31' function='3' smbusHost='hub' " + faults + " config='" +
         config("86 80 D3 24", {{0x20, 0x01}, {0x21, 0x04}, {0x40, 0x11}}) + "'>"
         "<i2cDevice address='0x5A' bytes='A0 A1 A2 A3'/></function></pci></machine>";
}

std::string hubEntry(int function = 0) { return drivertest::pciSummaryEntry("8086", "24D0", 0, 31, function); }

struct HubMachine : drivertest::DriverMachine {
  explicit HubMachine(const std::string& faults = "", const std::string& summary = hubEntry())
      : drivertest::DriverMachine(hubMachine(faults), summary) {}
  static int pciWrites() {
    int n = 0;
    for (const std::string& line : platform::recordedDriverWrites()) n += line.rfind("pci ", 0) == 0;
    return n;
  }
};

std::string failureOf(const std::function<void()>& f) {
  try {
    f();
  } catch (const ZunError& e) {
    return e.caption;
  }
  return "no error";
}

void expectConfigurationAsFound() {
  EXPECT_EQ(dvmGetPciConfigBYTE(0, 31, 0, 0xF2), 0x41);
  EXPECT_EQ(dvmGetPciConfigBYTE(0, 31, 3, 0x40), 0x11);
}

TEST(IchController, RegistersAreReadAndWrittenAndTheHubIsLeftAsFound) {
  HubMachine machine;
  ICHController controller{XmlObject("<APPARATUS type='ICH'/>")};
  EXPECT_FALSE(controller.isInitialized());
  // The hub has one bus: the bus argument changes nothing.
  EXPECT_EQ(controller.ReadByte(0, 0, 0x5A, 2, 0, 0, 0), 0xA2);
  EXPECT_EQ(controller.ReadByte(0, 5, 0x5A, 2, 0, 0, 0), 0xA2);
  expectConfigurationAsFound();
  EXPECT_EQ(controller.getSmbusBase(), 0x400u);
  controller.WriteByte(0, 3, 0x5B, 0x7E, 1, 0, 0, 0);
  expectConfigurationAsFound();
  EXPECT_EQ(controller.ReadRegister(1, 0x5A, 1), 0x7E);
  EXPECT_EQ(controller.ReadRegister(1, 0x5A, 0), 0xA0);
  EXPECT_TRUE(controller.IsDevicePresent(0, 0, 0x10, 0, 0, 0, 0));
}

TEST(IchController, TheHubsEntryPlacesTheDisableByteAndFunctionThreeTheHost) {
  // An entry at function 3 puts the function-disable byte there; the host is function 3 either way.
  HubMachine machine("", drivertest::pciSummaryEntry("8086", "24D0", 0, 31, 3));
  ICHController controller{XmlObject("<APPARATUS/>")};
  EXPECT_EQ(controller.ReadRegister(0, 0x5A, 3), 0xA3);
  EXPECT_EQ(controller.getHubFunction(), 3u);
  EXPECT_EQ(controller.getSmbusBase(), 0x400u);
  expectConfigurationAsFound();
}

TEST(IchController, FailedTransfersAreErrorsAndPutTheHostBack) {
  struct Case {
    const char* faults;
    std::uint8_t address;
    const char* failure;
  };
  const Case cases[] = {
      {"", 0x5C, i2cerrors::noAck},
      {"smbusEndless='1'", 0x5A, i2cerrors::slowResponse},
      {"heldElsewhere='1'", 0x5A, i2cerrors::stuckBusy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.faults);
    HubMachine machine(c.faults);
    ICHController controller{XmlObject("<APPARATUS/>")};
    controller.Initialize();
    const int initialWrites = HubMachine::pciWrites();
    EXPECT_EQ(failureOf([&] { controller.ReadRegister(0, c.address, 0); }), c.failure);
    EXPECT_EQ(failureOf([&] { controller.WriteRegister(0, c.address, 0, 1); }), c.failure);
    expectConfigurationAsFound();
    // Held by another agent, the flag is left to it and the hub is not touched.
    if (std::string(c.faults) == "heldElsewhere='1'") {
      EXPECT_EQ(HubMachine::pciWrites(), initialWrites);
    }
  }
  // After a slave that did not answer, the flag was given back: the next transfer takes it.
  HubMachine machine;
  ICHController controller{XmlObject("<APPARATUS/>")};
  EXPECT_EQ(failureOf([&] { controller.ReadRegister(0, 0x5C, 0); }), i2cerrors::noAck);
  EXPECT_EQ(controller.ReadRegister(0, 0x5A, 0), 0xA0);
}

TEST(IchController, ATransferAfterAKilledOnePutsBackTheHubAsThatOneFoundIt) {
  const auto keptFile = [] { return platform::joinPath(platform::currentWriteDirectory(), "ichsmbus.0.31.0"); };
  // What a host killed inside a transfer left: the host function enabled, and in I2C mode once that
  // transfer had got so far, with the bytes it found kept.
  const struct {
    const char* kept;
    int hostConfigLeft;
    int functionDisableAfter, hostConfigAfter;
  } cases[] = {
      {"41 11\n", 0x15, 0x41, 0x11},
      {"41 --\n", 0x11, 0x41, 0x11},
      // Unreadable kept bytes are passed over: the bytes as read are all there is.
      {"4x 11\n", 0x15, 0x40, 0x15},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kept);
    HubMachine machine;
    const std::string kept = keptFile();
    dvmSetPciConfigBYTE(0, 31, 0, 0xF2, 0x40);
    dvmSetPciConfigBYTE(0, 31, 3, 0x40, static_cast<std::uint8_t>(c.hostConfigLeft));
    ASSERT_TRUE(platform::writeFileAtomic(kept, c.kept, 0600, false));
    ICHController controller{XmlObject("<APPARATUS/>")};
    EXPECT_EQ(controller.ReadRegister(0, 0x5A, 1), 0xA1);
    EXPECT_EQ(dvmGetPciConfigBYTE(0, 31, 0, 0xF2), c.functionDisableAfter);
    EXPECT_EQ(dvmGetPciConfigBYTE(0, 31, 3, 0x40), c.hostConfigAfter);
    EXPECT_FALSE(std::filesystem::exists(kept));
  }
  // A transfer that ends, well or not, leaves nothing kept.
  HubMachine machine;
  ICHController controller{XmlObject("<APPARATUS/>")};
  EXPECT_EQ(failureOf([&] { controller.ReadRegister(0, 0x5C, 0); }), i2cerrors::noAck);
  EXPECT_FALSE(std::filesystem::exists(keptFile()));
  expectConfigurationAsFound();
}

TEST(IchController, WithoutTheHubNothingIsConfigured) {
  HubMachine machine("", "");
  ICHController controller{XmlObject("<APPARATUS/>")};
  EXPECT_EQ(failureOf([&] { controller.ReadRegister(0, 0x5A, 0); }), i2cerrors::controllerNotFound);
  EXPECT_EQ(failureOf([&] { controller.WriteRegister(0, 0x5A, 0, 0); }), i2cerrors::controllerNotFound);
  EXPECT_TRUE(controller.isInitialized());
  EXPECT_TRUE(platform::recordedDriverWrites().empty());
}

TEST(IchController, ARestoredControllerKeepsItsPortsAndTheManagementBase) {
  HubMachine machine("", hubEntry() +
                             "<structure name='pciDevice'><property name='function' value='0'/>"
                             "<property name='vendorID' value='0E10'/><property name='deviceID' value='B203'/>"
                             "<property name='BAR0' value='00000000'/>"
                             "<property name='ioPortBaseAddress0' value='3C01'/></structure>");
  ICHController controller{XmlObject("<APPARATUS/>")};
  controller.Initialize();
  EXPECT_EQ(controller.GetIoBase(), 0x3C00);
  optstream out;
  controller.Serialize(out, true, 0);
  std::unique_ptr<Persistent> created(findPersistentClass("ICHController")());
  auto& restored = dynamic_cast<ICHController&>(*created);
  iptstream in(out.buffer(), iptstream::memory);
  restored.Serialize(in, false, 0);
  EXPECT_EQ(in.remaining(), 0u);
  EXPECT_TRUE(restored.isInitialized());
  EXPECT_EQ(restored.GetIoBase(), 0x3C00);
  // It does not look for the hub again: a summary without it changes nothing.
  drivertest::useStandInPciSummary("");
  EXPECT_EQ(restored.ReadRegister(0, 0x5A, 1), 0xA1);
}

}  // namespace
