// The chips behind the simulated management processor: the board EEPROM's write-protect line around
// the writing tests, and the factory fixtures' chips with their packet tests.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "common/text/debugoutput.h"
#include "platform/machine/machine.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/process/library.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/sysman/i2c/eepromdevice.h"
#include "tc/sysman/i2c/generici2c.h"
#include "tc/sysman/i2c/i2ctestsupport.h"
#include "tc/sysman/i2c/identitytests.h"
#include "tc/sysman/i2c/nvramtests.h"
#include "tc/sysman/i2c/xmcdevices.h"
#include "tc/sysman/i2c/xmctests.h"
#include "tc/sysman/power/powerslotdevice.h"
#include "tc/sysman/sysmantestcomponent.h"
#include "testsupport.h"
#include "vm/hardware/drivertestsupport.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/health/healthsimmachine.h"
#include "vm/mp/channeltestsupport.h"
#include "vm/mp/tamselcontroller.h"
#include "vm/mp/tamselinterface.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

using Bytes = std::vector<std::uint8_t>;
using Description = platform::ManagementProcessorDescription;
using Chip = Description::I2cDevice;

char* ignoreReport(const char*) { return nullptr; }

Chip chip(std::uint8_t bus, std::uint8_t address, Bytes bytes) {
  Chip c;
  c.bus = bus;
  c.address = address;
  c.bytes = std::move(bytes);
  return c;
}

// What the test's packets carried: every I2C transaction request the channel sent.
std::vector<Bytes> sentI2c;
// A host killed at a byte write: the process ends before the n-th write request goes (killBeforeWrite) or
// right after it went (killAfterWrite); 0: never.
int killBeforeWrite = 0, killAfterWrite = 0, byteWrites = 0;
// The n-th byte write goes to an address where no device acknowledges it; 0: none.
int unacknowledgedWrite = 0;
std::uint32_t recordSend(void* handle, void* packet, std::uint32_t length, std::uint32_t* status) {
  const auto* bytes = static_cast<const std::uint8_t*>(packet);
  const bool i2c = length >= dwek::i2c::dataOffset && dwek::get16(bytes, dwek::commandOffset) == dwek::i2c::command;
  const bool byteWrite = i2c && bytes[dwek::i2c::writeCountOffset] == 2;
  if (byteWrite && ++byteWrites == killBeforeWrite) _exit(9);
  if (i2c) sentI2c.emplace_back(bytes, bytes + dwek::i2c::dataOffset + bytes[dwek::i2c::writeCountOffset]);
  Bytes astray;
  if (byteWrite && byteWrites == unacknowledgedWrite) {
    astray.assign(bytes, bytes + length);
    dwek::put16(astray.data(), dwek::i2c::addressOffset, 0x02);
    packet = astray.data();
  }
  const std::uint32_t sent = channeltest::sim<std::uint32_t(void*, void*, std::uint32_t, std::uint32_t*)>(
      "KvnCiSend")(handle, packet, length, status);
  if (byteWrite && byteWrites == killAfterWrite) _exit(9);
  return sent;
}

class Xmc : public i2ctest::Directory {
 protected:
  void SetUp() override {
    Directory::SetUp();
    platform::StandInSymbols symbols = channeltest::simulated();
    symbols["KvnCiSend"] = reinterpret_cast<void*>(&recordSend);
    platform::registerStandInModule(dwek::channelLibraryName, symbols);
    platform::setModuleAbsent(dwek::channelLibraryName, false);
    vm::detail::resetControllerChannelLibraryForTests();
    // The controller looks for the processor's function in the PCI summary.
    drivertest::useStandInPciSummary("");
    currentTestComponent = &component_;
    component_.SetCallback(&ignoreReport);
    sentI2c.clear();
    killBeforeWrite = killAfterWrite = byteWrites = unacknowledgedWrite = 0;
  }
  void TearDown() override {
    currentTestComponent = nullptr;
    platform::setManagementProcessor(nullptr);
    vm::detail::resetControllerChannelLibraryForTests();
    vm::detail::resetHardwareSummaryLibraryForTests();
    Directory::TearDown();
  }
  void install(const Description& d) { platform::setManagementProcessor(std::make_shared<Description>(d)); }
  static std::string state() {
    std::string content;
    platform::readMachineState(platform::currentWriteDirectory(), "managementprocessor.i2c", content);
    return content;
  }
  std::string run(::Test& test, const std::string& attributes = "") {
    return outcome(test, "<runTest retries='0' " + attributes + "/>");
  }
  // Runs the test in a child killed before the `before`-th byte write goes or right after the `after`-th.
  void runKilled(::Test& test, int before, int after, const std::string& attributes = "") {
    const pid_t child = fork();
    ASSERT_NE(child, -1);
    if (child == 0) {
      byteWrites = 0, killBeforeWrite = before, killAfterWrite = after;
      run(test, attributes);
      _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 9) << status;
  }

  testsupport::TempWriteDir writeDir_{"xmcwrite"};
  SysManTestComponent component_;
  TamselController controller_;
};

// ---- the board EEPROM's write-protect line ----

// The status byte 2 with bit 04h set is the protected line; a port write of index 2 drives it.
Description protectedBoard(bool failingLine = false) {
  Description d;
  d.statusPorts = {{2, 0x04}};
  d.ports = {{2, 0x04}};
  if (failingLine) d.ioBitsFailing = {2};
  Bytes pca(256, 0);
  pca[0] = 0x0A, pca[1] = 3, pca[2] = 0, pca[3] = 0x84, pca[4] = 40, pca[5] = 0;
  Chip eeprom = chip(2, 0xA4, pca);
  eeprom.protectWired = true;
  eeprom.protectIndex = 2;
  eeprom.protectBit = 0x04;
  eeprom.protectPolarity = 1;
  d.i2cDevices = {eeprom};
  return d;
}

class BoardEeprom : public Xmc {
 protected:
  EEPromDevice& device() {
    sysconf("<APPARATUS name='EEPROM0' type='eeprom' controller='none' asic='0' bus='2' device='A4' byteSelect='0'"
            " andMask='0' orMask='0' writeProtectRegister='2' writeProtectBit='04' writeProtectPolarity='1'/>");
    device_ = std::make_unique<EEPromDevice>("EEPROM0");
    device_->SetController(&controller_);
    device_->Initialize();
    // The image as identification would have read it, without 256 transactions.
    const Bytes& bytes = platform::managementProcessor()->i2cDevices[0].bytes;
    std::copy(bytes.begin(), bytes.end(), device_->GetImage());
    return *device_;
  }
  std::unique_ptr<EEPromDevice> device_;
};

TEST_F(BoardEeprom, TheWritingToolsLiftTheProtectionAndSetItAgain) {
  install(protectedBoard());
  EEPromDevice& eeprom = device();
  EXPECT_TRUE(eeprom.IsWriteProtected());
  // Protected, the chip drops the byte: the controller's read-back tells.
  EXPECT_THROW(eeprom.WriteByte(0x40, 0x11), std::exception);
  EepromWriteByte write(&eeprom);
  EXPECT_EQ(run(write, "offset='40' byte='5A'"), "passed");
  EXPECT_EQ(eeprom.ReadByte(0x40), 0x5A);
  // The line is back: the port was written 00h, then 04h again.
  EXPECT_NE(state().find("7000000002 4\n"), std::string::npos) << state();
  EXPECT_TRUE(eeprom.IsWriteProtected());

  FbtTrackingTest tracking(&eeprom);
  EXPECT_EQ(run(tracking, "write='1' trackingstring='FBT1' length='5'"), "passed");
  EXPECT_EQ(eeprom.ReadByte(18), 'F');
  EXPECT_TRUE(eeprom.IsWriteProtected());
}

TEST_F(BoardEeprom, AFailedWriteStillSetsTheProtectionAgain) {
  install(protectedBoard());
  EEPromDevice& eeprom = device();
  // The write's transaction fails (the status port is no I2C transaction).
  Description d = protectedBoard();
  d.i2cDevices[0].statuses = {3};
  install(d);
  EepromWriteByte write(&eeprom);
  EXPECT_NE(run(write, "offset='40' byte='5A'"), "passed");
  EXPECT_NE(state().find("7000000002 4\n"), std::string::npos) << state();
  EXPECT_TRUE(eeprom.IsWriteProtected());
}

// A host killed while a writing tool has the protection lifted: the next lift sets it again, rather than
// taking the lifted line for the chip's own and leaving the EEPROM writable for good.
TEST_F(BoardEeprom, TheProtectionAKilledToolLeftLiftedIsSetAgainByTheNextLift) {
  const struct {
    const char* what;
    std::string attributes;
    int after;
  } cases[] = {{"the byte tool", "offset='40' byte='5A'", 1},
               {"the tracking write", "write='1' trackingstring='FBT1' length='5'", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempWriteDir writeDir("xmclifted");
    install(protectedBoard());
    EEPromDevice& eeprom = device();
    std::unique_ptr<::Test> tool;
    if (c.after == 1) tool = std::make_unique<EepromWriteByte>(&eeprom);
    else tool = std::make_unique<FbtTrackingTest>(&eeprom);
    runKilled(*tool, 0, c.after, c.attributes);
    if (HasFatalFailure()) return;
    ASSERT_FALSE(eeprom.IsWriteProtected());
    EepromWriteByte next(&eeprom);
    EXPECT_EQ(run(next, "offset='41' byte='33'"), "passed");
    EXPECT_TRUE(eeprom.IsWriteProtected());
    EXPECT_NE(state().find("7000000002 4\n"), std::string::npos) << state();
  }
}

// The next identification of the device sets it again as well, the EEPROM's and the generic device's: a
// killed tool no longer leaves the chip writable through every run until a writing tool comes. A live
// run that holds the device keeps its own lift.
TEST_F(BoardEeprom, TheProtectionAKilledToolLeftLiftedIsSetAgainByTheNextIdentification) {
  const char* wiring = " type='eeprom' controller='none' asic='0' bus='2' device='A4' byteSelect='0' andMask='0'"
                       " orMask='0' writeProtectRegister='2' writeProtectBit='04' writeProtectPolarity='1'/>";
  // The kernel driver for the EEPROM's identification, whose register reset finds no processor function.
  healthtest::Machine machine("<machine><kernelDriver/></machine>");
  drivertest::runKernelDriver();
  for (const bool generic : {false, true}) {
    SCOPED_TRACE(generic ? "generic device" : "EEPROM");
    testsupport::TempWriteDir writeDir("xmcidentified");
    install(protectedBoard());
    std::unique_ptr<I2CDevice> chip;
    std::unique_ptr<::Test> tool;
    if (generic) {
      sysconf(std::string("<APPARATUS name='GenericI2C0'") + wiring);
      auto device = std::make_unique<GenericI2CDevice>("GenericI2C0");
      tool = std::make_unique<GenericI2CWriteByte>(device.get());
      chip = std::move(device);
    } else {
      sysconf(std::string("<APPARATUS name='EEPROM0'") + wiring);
      auto device = std::make_unique<EEPromDevice>("EEPROM0");
      tool = std::make_unique<EepromWriteByte>(device.get());
      chip = std::move(device);
    }
    chip->SetController(&controller_);
    chip->Initialize();
    runKilled(*tool, 0, 1, "offset='40' byte='5A'");
    if (HasFatalFailure()) return;
    ASSERT_FALSE(chip->IsWriteProtected());
    {
      DeviceHold other;
      ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, chip.get()));
      XmlObject element("<device/>");
      chip->DoID(element, false);
      EXPECT_FALSE(chip->IsWriteProtected()) << "a live run's lift";
    }
    XmlObject catalog("<device/>");
    chip->DoID(catalog, true);
    EXPECT_FALSE(chip->IsWriteProtected()) << "the catalog touches no chip";
    XmlObject element("<device/>");
    chip->DoID(element, false);
    EXPECT_TRUE(chip->IsWriteProtected());
    EXPECT_NE(state().find("7000000002 4\n"), std::string::npos) << state();
  }
}

// The line changed since the killed run (the operator set it, or lifted it another way) is not its to set.
TEST_F(BoardEeprom, AKilledToolsLiftIsLeftWhenTheLineChangedSince) {
  install(protectedBoard());
  EEPromDevice& eeprom = device();
  EepromWriteByte tool(&eeprom);
  runKilled(tool, 0, 1, "offset='40' byte='5A'");
  if (HasFatalFailure()) return;
  // The byte driven another way since: 01h, the line still clear.
  TamselInterface().OutPortByte(2, controller_.GetIOBase(), 0x01);
  ASSERT_FALSE(eeprom.IsWriteProtected());
  EXPECT_EQ(run(tool, "offset='41' byte='33'"), "passed");
  EXPECT_FALSE(eeprom.IsWriteProtected());
}

TEST_F(BoardEeprom, APortFailureIsTheWriteProtectError) {
  install(protectedBoard(true));
  EEPromDevice& eeprom = device();
  EepromWriteByte write(&eeprom);
  const std::string result = run(write, "offset='40' byte='5A'");
  EXPECT_EQ(result.find(nvram::writeMismatch), 0u) << result;
  EXPECT_NE(result.find("Write protect failed: IO bits access : failed operation. Try again"), std::string::npos)
      << result;
  EXPECT_EQ(state().find("7000000002"), std::string::npos) << state();
}

// ---- the factory fixtures' chips ----

Description fixtures() {
  Description d;
  // The sensor at 98h: local 25 at 0, remote 1 and 2 at 1 and 2, limits at 5 (low) and 6 (high), status
  // at 7.
  Chip sensor = chip(0, 0x98, {25, 30, 31, 0, 0, 10, 60, 0x01});
  sensor.kind = Chip::Kind::TempSensor;
  sensor.localRegister = 0, sensor.lowLimitRegister = 5, sensor.highLimitRegister = 6, sensor.statusRegister = 7;
  Chip expander = chip(0, 0x40, Bytes(4, 0));
  Chip adjustment = chip(0, 0x5E, Bytes(4, 0));
  Bytes image(256, 0x33);
  Chip writable = chip(3, 0xA0, image), locked = chip(3, 0xA2, image), blank = chip(3, 0xA4, Bytes(256, 0xFF));
  locked.writeProtected = true;
  // EEPROMs that do not answer for a while after a write, as the board's do.
  for (Chip* eeprom : {&writable, &locked, &blank}) eeprom->kind = Chip::Kind::Eeprom, eeprom->busyProbes = 2;
  d.i2cDevices = {sensor, expander, adjustment, writable, locked, blank};
  return d;
}

// The fixtures with the sensor's local temperature 25 in register 8.
Description sensorAt25() {
  Description d = fixtures();
  d.i2cDevices[0].bytes.resize(9, 0);
  d.i2cDevices[0].bytes[8] = 25;
  d.i2cDevices[0].localRegister = 8;
  return d;
}

class Fixtures : public Xmc {
 protected:
  // A chip whose entry names the management processor's controller, initialised.
  template <class D>
  std::unique_ptr<D> make(const std::string& attributes) {
    sysconf("<APPARATUS name='XmcManagement' type='Tamsel'/><APPARATUS name='Chip0' controller='XmcManagement' " +
            attributes + "/>");
    auto device = std::make_unique<D>("Chip0");
    device->Initialize();
    return device;
  }
  // The sensor at 98h on bus 0, its local temperature read from register 8 (sensorAt25).
  std::unique_ptr<OverTempDevice> sensorDevice() {
    return make<OverTempDevice>("bus='0' device='98' localtemp='8' remote1temp='1' remote2temp='2'"
                                " lowlimit='5' hilimit='6' Status='7'");
  }
};

TEST_F(Fixtures, TheEntryGivesTheNumbersAndAManagementProcessorController) {
  auto device = make<OverTempDevice>("type='t' desc='d' bus='0' device='1FF' remote1temp='1' remote2temp='2'"
                                     " lowlimit='5' hilimit='6' Status='7'");
  EXPECT_NE(device->GetTamselController(), nullptr);
  EXPECT_EQ(device->GetAddress(), 0xFF);
  EXPECT_EQ(device->GetLocalTempRegister(), 0);
  EXPECT_EQ(device->GetStatusRegister(), 7);
  EXPECT_EQ(device->GetCategory(), "XMC");
  EXPECT_EQ(device->GetClassText(), "XMC");
  sysconf("<APPARATUS name='HealthController' type='Health'/><APPARATUS name='Chip0' controller='HealthController'/>");
  OverTempDevice other("Chip0");
  EXPECT_THROW(other.Initialize(), ZunError);
}

TEST_F(Fixtures, OverTempTestMovesEachLimitAndPutsItBack) {
  install(fixtures());
  auto device = make<OverTempDevice>("bus='0' device='98' localtemp='0' remote1temp='1' remote2temp='2'"
                                     " lowlimit='5' hilimit='6' Status='7'");
  // The local register is 0 in this entry: one read and a pass.
  OverTempTest quick(device.get());
  EXPECT_EQ(run(quick), "passed");
  EXPECT_EQ(sentI2c.size(), 1u);
}

TEST_F(Fixtures, OverTempTestPhasesOnTheSensor) {
  Description d = sensorAt25();
  install(d);
  auto device = sensorDevice();
  OverTempTest test(device.get());
  EXPECT_EQ(run(test), "passed");
  // Both limits are back as they were.
  EXPECT_NE(state().find(" a\n"), std::string::npos) << state();
  EXPECT_NE(state().find(" 3c\n"), std::string::npos) << state();
  // A sensor whose alarm never comes fails after the low phase, with the high limit untouched.
  d.i2cDevices[0].kind = Chip::Kind::Register;
  install(d);
  sentI2c.clear();
  EXPECT_EQ(run(test), "Missing Error Description");
  for (const Bytes& packet : sentI2c) {
    if (packet[dwek::i2c::writeCountOffset] == 2) {
      EXPECT_NE(packet[dwek::i2c::dataOffset], 6) << "the high limit";
    }
  }
  // A limit that does not read is never overwritten with FFh.
  d.i2cDevices[0].kind = Chip::Kind::TempSensor;
  d.i2cDevices[0].statuses = {0, 0, 0, 0, 0, 0, 3};
  install(d);
  sentI2c.clear();
  EXPECT_EQ(run(test), "Missing Error Description");
  for (const Bytes& packet : sentI2c) EXPECT_EQ(packet[dwek::i2c::writeCountOffset], 1) << "a write";
}

// A host killed while a phase has its limit moved (after the move, or at the limit's write back): the
// next run puts the limit back before its own phases, rather than taking the moved one for the sensor's.
TEST_F(Fixtures, TheLimitAKilledOverTempRunLeftMovedIsPutBackByTheNextRun) {
  const struct {
    const char* what;
    int before, after;
    std::uint8_t reg, moved;
  } cases[] = {{"the low limit moved", 0, 1, 5, 30},
               {"at the low limit's write back", 2, 0, 5, 30},
               {"the high limit moved", 0, 3, 6, 20},
               {"at the high limit's write back", 4, 0, 6, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempWriteDir writeDir("xmckilled");
    install(sensorAt25());
    auto device = sensorDevice();
    OverTempTest test(device.get());
    runKilled(test, c.before, c.after);
    if (HasFatalFailure()) return;
    ASSERT_EQ(test.ReadSensorRegister(0x98, c.reg, false), c.moved);
    EXPECT_EQ(run(test), "passed");
    EXPECT_EQ(test.ReadSensorRegister(0x98, 5, false), 10);
    EXPECT_EQ(test.ReadSensorRegister(0x98, 6, false), 60);
  }
}

// The sensor does not acknowledge a phase's write back of its limit (the second byte write puts the low
// limit back, the fourth the high one): the limit stays moved and noted, so the next run puts it back
// rather than taking the moved one for the sensor's own and leaving it.
TEST_F(Fixtures, ALimitWhoseWriteBackTheSensorDoesNotTakeIsPutBackByTheNextRun) {
  const struct {
    const char* what;
    int write;
    std::uint8_t reg, moved;
  } cases[] = {{"the low limit", 2, 5, 30}, {"the high limit", 4, 6, 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempWriteDir writeDir("xmcunacknowledged");
    install(sensorAt25());
    auto device = sensorDevice();
    OverTempTest test(device.get());
    byteWrites = 0;
    unacknowledgedWrite = c.write;
    run(test);
    unacknowledgedWrite = 0;
    ASSERT_EQ(test.ReadSensorRegister(0x98, c.reg, false), c.moved);
    EXPECT_EQ(run(test), "passed");
    EXPECT_EQ(test.ReadSensorRegister(0x98, 5, false), 10);
    EXPECT_EQ(test.ReadSensorRegister(0x98, 6, false), 60);
  }
}

TEST_F(Fixtures, AirFlowTestSwitchesOnAndRamps) {
  install(fixtures());
  auto device = make<AirControlDevice>("bus='0' device='40' localtemp='5E'");
  AirFlowTest test(device.get());
  const struct {
    const char* adjustment;
    std::vector<int> ramp;
    std::uint8_t output;
  } cases[] = {{"1", {50}, 0xFE}, {"120", {50, 100, 150}, 0xFE}, {"0", {}, 0xFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.adjustment);
    sentI2c.clear();
    EXPECT_EQ(run(test, std::string("AirFlowAdjustment='") + c.adjustment + "'"), "passed");
    std::vector<int> ramp;
    std::vector<Bytes> expander;
    for (const Bytes& p : sentI2c) {
      const std::uint8_t* data = p.data() + dwek::i2c::dataOffset;
      if (dwek::get16(p.data(), dwek::i2c::addressOffset) == 0x5E) {
        if (p != sentI2c.front()) ramp.push_back((data[1] & 0x0F) << 8 | data[2]);
      } else {
        expander.emplace_back(data, data + 2);
      }
    }
    EXPECT_EQ(ramp, c.ramp);
    EXPECT_EQ(expander, (std::vector<Bytes>{{0x03, 0xF0}, {0x01, c.output}}));
  }
  // The adjustment's bytes.
  sentI2c.clear();
  test.SetAirAdjustment(0x3FF, false);
  ASSERT_EQ(sentI2c.size(), 1u);
  EXPECT_EQ(Bytes(sentI2c[0].begin() + dwek::i2c::dataOffset, sentI2c[0].end()), (Bytes{0x01, 0x23, 0xFF}));
}

TEST_F(Fixtures, WriteProtectOnProtectedWritableAndBlankEeproms) {
  install(fixtures());
  const struct {
    const char* address;
    const char* outcome;
    std::uint8_t after;
  } cases[] = {{"A2", "passed", 0x33}, {"A0", "Missing Error Description", 0x33}, {"A4", "Missing Error Description", 0xFF}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    auto device = make<WriteProtEEPROMDevice>(std::string("bus='3' device='") + c.address + "'");
    EEPromWriteProtectTest test(device.get());
    sentI2c.clear();
    EXPECT_EQ(run(test), c.outcome);
    EXPECT_EQ(test.ReadEepromByte(0x90, false), c.after);
    // The test's packets name the EEPROM's engine.
    for (const Bytes& p : sentI2c) EXPECT_EQ(p[dwek::i2c::busOffset], 3);
  }
}

// A host killed between the write of the byte plus one and the byte's write back, on an EEPROM that
// takes writes: the next run puts the byte back (and, finding the EEPROM writable, fails as the first
// would have), rather than taking the byte plus one for the EEPROM's own.
TEST_F(Fixtures, TheByteAKilledWriteProtectRunLeftIsPutBackByTheNextRun) {
  const struct {
    const char* what;
    int before, after;
  } cases[] = {{"after the write", 0, 1}, {"at the write back", 2, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    testsupport::TempWriteDir writeDir("xmckilled");
    install(fixtures());
    auto device = make<WriteProtEEPROMDevice>("bus='3' device='A0'");
    EEPromWriteProtectTest test(device.get());
    ASSERT_EQ(test.ReadEepromByte(0x90, false), 0x33);
    runKilled(test, c.before, c.after);
    if (HasFatalFailure()) return;
    ASSERT_EQ(test.ReadEepromByte(0x90, false), 0x34);
    EXPECT_EQ(run(test), "Missing Error Description");
    EXPECT_EQ(test.ReadEepromByte(0x90, false), 0x33);
    // Nothing waits for a third run.
    EXPECT_EQ(run(test), "Missing Error Description");
    EXPECT_EQ(test.ReadEepromByte(0x90, false), 0x33);
  }
}

// The EEPROM does not acknowledge the write back of the byte found (the second byte write): the byte plus
// one stays noted, so the next run puts the byte back rather than taking the byte plus one for its own.
TEST_F(Fixtures, AByteWhoseWriteBackTheEepromDoesNotTakeIsPutBackByTheNextRun) {
  install(fixtures());
  auto device = make<WriteProtEEPROMDevice>("bus='3' device='A0'");
  EEPromWriteProtectTest test(device.get());
  ASSERT_EQ(test.ReadEepromByte(0x90, false), 0x33);
  byteWrites = 0;
  unacknowledgedWrite = 2;
  EXPECT_EQ(run(test), "Missing Error Description");
  unacknowledgedWrite = 0;
  ASSERT_EQ(test.ReadEepromByte(0x90, false), 0x34);
  EXPECT_EQ(run(test), "Missing Error Description");
  EXPECT_EQ(test.ReadEepromByte(0x90, false), 0x33);
}

// Another job's run of either test on the chip holds it: a run beside it would save the moved limit or the
// byte plus one as the chip's own and put that back. Each is refused before it writes.
TEST_F(Fixtures, AWriteProtectOrOverTempRunIsRefusedWhileAnotherJobHoldsTheChip) {
  install(fixtures());
  auto eeprom = make<WriteProtEEPROMDevice>("bus='3' device='A0'");
  EEPromWriteProtectTest writeProtect(eeprom.get());
  auto sensor = make<OverTempDevice>("bus='0' device='98' localtemp='0' remote1temp='1' remote2temp='2'"
                                     " lowlimit='5' hilimit='6' Status='7'");
  OverTempTest overTemp(sensor.get());
  const struct {
    ::Test& test;
    Device* device;
  } cases[] = {{writeProtect, eeprom.get()}, {overTemp, sensor.get()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.test.GetName());
    DeviceHold other;
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, c.device));
    sentI2c.clear();
    ASSERT_NO_FATAL_FAILURE(heldelsewhere::expectRefusedInUse(c.test));
    EXPECT_TRUE(sentI2c.empty());
  }
}

TEST_F(Fixtures, WithoutTheDriverOnlyTheDriverPropertyAndTheCatalogKeepsTheTest) {
  platform::setModuleAbsent(dwek::channelLibraryName, true);
  vm::detail::resetControllerChannelLibraryForTests();
  auto device = make<WriteProtEEPROMDevice>("bus='3' device='A2'");
  XmlObject element("<device/>");
  device->DoID(element, false);
  EXPECT_TRUE(device->GetTests().empty());
  EXPECT_EQ(getPropertyValue(element, "XmcDriver"), "Driver not installed - no information available");
  OverTempDevice prototype("TamselTempDevice");
  XmlObject catalog("<device/>");
  prototype.DoID(catalog, true);
  EXPECT_EQ(prototype.GetTests().size(), 1u);
}

TEST_F(Fixtures, ADeviceKeepsItsNumbersThroughTheStateAndACopy) {
  auto device = make<OverTempDevice>("bus='2' device='98' localtemp='8' remote1temp='1' remote2temp='2'"
                                     " lowlimit='5' hilimit='6' Status='7'");
  device->SetTamselController(nullptr);
  optstream out;
  out.writeObjectPointer(device.get());
  iptstream in(out.buffer(), iptstream::memory);
  OverTempDevice* back = nullptr;
  in.readObjectPointer(back);
  ASSERT_NE(back, nullptr);
  std::unique_ptr<Persistent> copy(back->Clone());
  delete back;
  auto* restored = dynamic_cast<OverTempDevice*>(copy.get());
  ASSERT_NE(restored, nullptr);
  EXPECT_EQ((Bytes{restored->GetBus(), restored->GetAddress(), restored->GetLocalTempRegister(),
                   restored->GetRemote1TempRegister(), restored->GetRemote2TempRegister(),
                   restored->GetLowLimitRegister(), restored->GetHighLimitRegister(), restored->GetStatusRegister()}),
            (Bytes{2, 0x98, 8, 1, 2, 5, 6, 7}));
}

// The controller factory hands every device whose entry names a controller the same one, so a state
// file stores it once and names it again for the other devices. Read back, the devices share the one
// restored controller, which the process keeps once: it ends cleanly (the static keeper deletes it once).
TEST_F(Fixtures, DevicesSharingAControllerShareItThroughTheStateAndTheProcessEndsCleanly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const auto readAndEnd = [this] {
    SysManTestComponent stored;
    auto* over = new OverTempDevice("OverTemp0");
    auto* air = new AirControlDevice("AirControl0");
    auto* eeprom = new EEPromDevice("EEPROM0");
    auto* slot = new PowerSlotDevice("PowerSlot0", 0);
    over->SetTamselController(&controller_);
    air->SetTamselController(&controller_);
    eeprom->SetController(&controller_);
    slot->BindController(&controller_);
    for (Device* device : std::initializer_list<Device*>{over, air, eeprom, slot}) stored.AddDevice(device);
    optstream out;
    out.writeObjectPointer(&stored);
    iptstream in(out.buffer(), iptstream::memory);
    TestComponent* back = nullptr;
    in.readPersistentPointer(back);
    if (!back) std::exit(2);
    const auto* overBack = dynamic_cast<OverTempDevice*>(back->FindDevice("OverTemp0"));
    const auto* airBack = dynamic_cast<AirControlDevice*>(back->FindDevice("AirControl0"));
    const auto* eepromBack = dynamic_cast<EEPromDevice*>(back->FindDevice("EEPROM0"));
    const auto* slotBack = dynamic_cast<PowerSlotDevice*>(back->FindDevice("PowerSlot0"));
    if (!overBack || !airBack || !eepromBack || !slotBack) std::exit(3);
    TamselController* restored = overBack->GetTamselController();
    if (!restored || restored == &controller_ || airBack->GetTamselController() != restored ||
        eepromBack->GetController() != restored)
      std::exit(4);
    delete back;
    std::exit(0);
  };
  EXPECT_EXIT(readAndEnd(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
