// The microcontroller's over-temperature circuitry against a simulated server of each test's own: the
// sensor the test chooses, its offset raised to caution + 2 and given back, the options byte, the
// overheat shutdown entry the simulated system logs, and the health LED darkened after a pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <ctime>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "debugcapture.h"
#include "platform/os/clock.h"
#include "platform/os/env.h"
#include "common/process/devicehold.h"
#include "tc/sysman/cooling/overtempgustbell.h"
#include "tc/framework/run/heldelsewhere.h"
#include "tc/sysman/sysmantestmachine.h"
#include "slowclock.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "testsupport.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/mp/tamselinterface.h"

namespace {

struct Sensor {
  int adjusted, caution, critical, status, location;
};

// A temperature record: raw and adjusted reading `adjusted` (offset 0), caution, critical and status.
std::string record(int index, const Sensor& s) {
  return formatString("<record base='0x%X' bytes='00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 %02X 00 02 %02X %02X "
                      "%02X %02X 00 00 00 00 00 00 00 00 00'/>",
                      0x20 + 32 * index, s.adjusted & 0xFF, s.adjusted & 0xFF, s.caution & 0xFF, s.critical & 0xFF,
                      s.status);
}

// The health driver's sensors (present, valid, at `location`) and the microcontroller's records of them;
// the options byte 5, the LED byte at index 7 lit red and amber.
std::string machine(const std::vector<Sensor>& sensors, const std::string& fault = "",
                    const std::string& entries = "") {
  std::string tables = formatString("<table code='251' bytes='%02X 00 00'/>", static_cast<unsigned>(sensors.size()));
  std::string records = "<record base='0xC' bytes='05'/>";
  for (std::size_t i = 0; i < sensors.size(); ++i) {
    const int n = static_cast<int>(i) + 1;
    tables += formatString("<table code='254' param='%d' bytes='01 01 %02X 01 %02X 00 00'/>"
                           "<table code='256' param='%d' bytes='01 01 00 00 00 %02X 00 %02X 00 00 00 00 00'/>",
                           n, sensors[i].adjusted & 0xFF, sensors[i].caution & 0xFF, n, n, sensors[i].location);
    records += record(static_cast<int>(i), sensors[i]);
  }
  return sysmantest::machineWith(tables + entries, "version='3.4.12'",
                                 "<ioBits kind='led' index='7' value='0x03'/><gustbell pollsToSettle='1'" +
                                     (fault.empty() ? std::string() : " fault='" + fault + "'") + ">" + records +
                                     "</gustbell>");
}

class OverTempGustbell : public ::testing::Test {
 protected:
  void SetUp() override {
    previous_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path);
    vm::detail::resetHardwareSummaryLibraryForTests(std::string(OSTREL_BIN_DIR) + "/dranex_dl.dll");
    testsupport::writeTextFile(
        dir_.file("sysconf.xml"),
        "<sysconf><SYSTEM key='0000'/><SYSTEM key='A4B'><APPARATUS name='InternalHealthLED' type='LED' ioPort='7' "
        "ioBase='0' InternalRedLedBit='0' InternalRedLedBitOn='1' InternalAmberLedBit='1' InternalAmberLedBitOn='1'/>"
        "<APPARATUS name='TamselTempDevice' type='tamseltempgustbell' desc='xmc' asic='0' bus='0' device='0'/>"
        "</SYSTEM></sysconf>");
  }
  void TearDown() override {
    std::filesystem::current_path(previous_);
    vm::detail::resetHardwareSummaryLibraryForTests();
  }
  // One forced over-temperature: "passed" or the error's caption and text; `log` gets the debug output.
  static std::string force(std::string* log = nullptr, bool interruptsOnly = false) {
    OverTempDeviceGustbell device("TamselTempDevice");
    std::string outcome;
    const std::string debug = testsupport::debugOutputOf([&] {
      try {
        outcome = device.forceOverTemp(interruptsOnly, 1) ? "passed" : "false";
      } catch (const ZunError& error) {
        outcome = error.caption + " |" + error.text + "|";
      }
    });
    if (log) *log = debug;
    return outcome;
  }

  testsupport::TempDir dir_{"overtempgustbell"};
  std::filesystem::path previous_;
};

std::uint8_t memory(std::uint32_t base) {
  Gustbell chip;
  EXPECT_TRUE(chip.ReadTempSensorData(1));
  std::uint8_t options = 0;
  EXPECT_TRUE(chip.GetOptionsByte(options));
  return base == 0x0C ? options : chip.TemperatureRecord(0)[base - 0x20];
}

TEST_F(OverTempGustbell, TheFirstQualifyingSensorIsRaisedToTwoAboveCaution) {
  const Sensor good{40, 46, 51, 1, 0};
  const struct {
    std::vector<Sensor> sensors;
    const char* chosen;  // the debug line of the chosen sensor, or null
    const char* outcome;
  } cases[] = {
      {{good}, "sensor 1 to 48, offset 8", "passed"},
      // 45 is not above 40 + 5; a critical of 50 is not caution + 5.
      {{{40, 45, 51, 1, 0}, {40, 46, 50, 1, 0}, good}, "sensor 3 to 48, offset 8", "passed"},
      // A caution of 0 or below, status bit 0 clear, the processor's location: never chosen.
      {{{-10, 0, 10, 1, 0}, {30, 40, 50, 0, 0}, {30, 40, 50, 1, 0x23}, {30, 40, 50, 1, 0x04}},
       "sensor 4 to 42, offset 12", "passed"},
      {{{30, 40, 50, 0, 0}, {30, 40, 50, 1, 3}},
       nullptr, "Gustbell communication error during over temperature test |No valid sensors found|"},
      {{}, nullptr, "System failed to detect an over-temperature condition |No sensor reported|"},
  };
  for (const auto& c : cases) {
    sysmantest::Machine server(machine(c.sensors));
    std::string log;
    EXPECT_EQ(force(&log), c.outcome) << c.sensors.size();
    if (c.chosen) EXPECT_NE(log.find(c.chosen), std::string::npos) << c.chosen << "\n" << log;
    else EXPECT_EQ(log.find("OverTempDeviceGustbell: sensor"), std::string::npos) << log;
  }
}

TEST_F(OverTempGustbell, APassGivesEverythingBackAndDarkensTheLed) {
  for (bool interruptsOnly : {false, true}) {
    sysmantest::Machine server(machine({{40, 46, 51, 1, 0}}));
    EXPECT_EQ(force(nullptr, interruptsOnly), "passed") << interruptsOnly;
    EXPECT_EQ(memory(0x20 + 17), 0) << "offset restored";
    EXPECT_EQ(memory(0x20 + 19), 40) << "reading back";
    EXPECT_EQ(memory(0x0C), 5) << "options byte restored";
    EXPECT_EQ(TamselInterface().InStatusPortByte(7, 0) & 0x03, 0) << "red and amber dark";
    std::vector<std::vector<std::uint8_t>> entries;
    ASSERT_TRUE(platform::maintenanceLogEntries(entries));
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0][8], 14);
    EXPECT_EQ(entries[0][10], 2);
    EXPECT_EQ(entries[0][28], 2) << "cause: overheat";
  }
}

// The process's time zone for one test, the one before put back after it.
class TimeZoneOfTheTest {
 public:
  explicit TimeZoneOfTheTest(const char* zone) : before_(platform::getEnvironmentVariable("TZ")) {
    platform::setEnvironmentVariable("TZ", zone);
    ::tzset();
  }
  ~TimeZoneOfTheTest() {
    if (before_) platform::setEnvironmentVariable("TZ", *before_);
    else platform::unsetEnvironmentVariable("TZ");
    ::tzset();
  }

 private:
  std::optional<std::string> before_;
};

// The system stamps its shutdown entry as every other entry of the log is stamped, in local time: in a
// zone five and a half hours east of UTC its hour and minute are the local ones, not UTC's.
TEST_F(OverTempGustbell, TheShutdownEntryIsStampedInLocalTime) {
  const TimeZoneOfTheTest zone("<+0530>-5:30");
  sysmantest::Machine server(machine({{40, 46, 51, 1, 0}}));
  const std::time_t before = std::time(nullptr);
  EXPECT_EQ(force(), "passed");
  const std::time_t after = std::time(nullptr);
  std::vector<std::vector<std::uint8_t>> entries;
  ASSERT_TRUE(platform::maintenanceLogEntries(entries));
  ASSERT_EQ(entries.size(), 1u);
  ASSERT_GE(entries[0].size(), 24u);
  // Every minute the run lasted, on the local clock, as the entry's six bytes give it.
  auto text = [](int year, int month, int day, int hour, int minute) {
    return formatString("%04d-%02d-%02d %02d:%02d", year, month, day, hour, minute);
  };
  std::vector<std::string> minutes;
  for (std::time_t t = before - before % 60; t <= after; t += 60) {
    std::tm local{};
    localtime_r(&t, &local);
    minutes.push_back(text(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min));
  }
  for (std::size_t at : {12u, 18u}) {
    const std::uint8_t* b = entries[0].data() + at;
    const std::string stamp = text(b[0] * 100 + b[1], b[2], b[3], b[4], b[5]);
    EXPECT_NE(std::find(minutes.begin(), minutes.end(), stamp), minutes.end())
        << "byte " << at << ": " << stamp << ", local " << minutes.front();
  }
}

TEST_F(OverTempGustbell, NoNewShutdownEntryFailsWithTheSensorAndItsTripPoint) {
  const std::string earlier = sysmantest::entry(14, 2, 15, "2026-01-02 03:04", "");
  const struct {
    std::string fault, entries;
    const char* outcome;
  } cases[] = {
      {"silent", "", "System failed to detect an over-temperature condition |System did not behave as expected when "
                     "sensor 1 was set at temp caution trip point of 48|"},
      // An earlier shutdown already in the log does not count for this run.
      {"silent", earlier, "System failed to detect an over-temperature condition |System did not behave as expected "
                          "when sensor 1 was set at temp caution trip point of 48|"},
      {"", earlier, "passed"},
  };
  for (const auto& c : cases) {
    sysmantest::Machine server(machine({{40, 46, 51, 1, 0}}, c.fault, c.entries));
    EXPECT_EQ(force(), c.outcome) << c.fault << c.entries;
    EXPECT_EQ(memory(0x20 + 17), 0) << "offset restored";
    EXPECT_EQ(memory(0x0C), 5) << "options byte restored";
  }
}

// With the longest delay the run waits some 50 s with the sensor raised; the host gives a canceled run
// 10 s. A cancel then ends it well within that, with the offset and the options byte given back and no
// verdict on a shutdown the cut wait never let come. On a clock that leaves a loaded machine five seconds.
TEST_F(OverTempGustbell, ACancelWhileTheSensorIsRaisedEndsTheRunWithEverythingBack) {
  if (!testsupport::runsOnClock("0.5", "OverTempGustbell.ACancelWhileTheSensorIsRaisedEndsTheRunWithEverythingBack"))
    return;
  sysmantest::Machine server(machine({{40, 46, 51, 1, 0}}));
  OverTempDeviceGustbell device("TamselTempDevice");
  OverTempTestFan test(&device);
  // Sensor 1's offset (record byte 17, at 31h) raised to 8.
  auto raised = [&] {
    std::string state;
    platform::readMachineState(server.writeDir.path, "managementprocessor.gustbell", state);
    return state.find("\n31 8\n") != std::string::npos || state.rfind("31 8\n", 0) == 0;
  };
  const sysmantest::CanceledRun run = sysmantest::outcomeCanceledWhen(test, "<test delayAfterOverheat='20'/>", raised);
  ASSERT_TRUE(run.canceled) << run.outcome;
  EXPECT_EQ(run.outcome, "failed");
  EXPECT_LT(run.msAfterCancel, 10000u) << "ms on the run's clock";
  EXPECT_EQ(memory(0x20 + 17), 0) << "offset restored";
  EXPECT_EQ(memory(0x0C), 5) << "options byte restored";
  EXPECT_EQ(TamselInterface().InStatusPortByte(7, 0) & 0x03, 0) << "red and amber dark";
}

// A host killed while sensor 1 is raised leaves it raised past caution with the options byte changed:
// what the run found waits in the write directory meanwhile, and the next run puts it back before it
// chooses a sensor, rather than finding none usable and leaving the sensor raised for good.
TEST_F(OverTempGustbell, TheNextRunPutsBackWhatAKilledHostLeftRaised) {
  sysmantest::Machine server(machine({{40, 46, 51, 1, 0}}));
  const std::string kept = platform::currentWriteDirectory() + "/boardbench.overtemp.gustbell";
  std::string keptWhileRaised;
  {
    OverTempDeviceGustbell device("TamselTempDevice");
    OverTempTestFan test(&device);
    const sysmantest::CanceledRun run = sysmantest::outcomeCanceledWhen(test, "<test delayAfterOverheat='20'/>", [&] {
      std::string state;
      platform::readMachineState(server.writeDir.path, "managementprocessor.gustbell", state);
      if (state.find("\n31 8\n") == std::string::npos && state.rfind("31 8\n", 0) != 0) return false;
      platform::readFile(kept, keptWhileRaised);
      return true;
    });
    ASSERT_TRUE(run.canceled) << run.outcome;
    EXPECT_FALSE(platform::fileExists(kept)) << "kept after the run";
  }
  EXPECT_EQ(keptWhileRaised, "0 0 5\n");
  // What the killed host left: the sensor raised, the options byte at 2, and what it found.
  {
    Gustbell chip;
    ASSERT_TRUE(chip.ReadTempSensorData(1));
    ASSERT_TRUE(chip.SetTemperatureOffset(0, 8));
    ASSERT_TRUE(chip.SetOptionsByte(2));
  }
  ASSERT_TRUE(platform::writeFileAtomic(kept, keptWhileRaised, 0600, false));
  EXPECT_EQ(force(), "passed");
  EXPECT_EQ(memory(0x20 + 17), 0) << "offset back";
  EXPECT_EQ(memory(0x0C), 5) << "options byte back";
  EXPECT_FALSE(platform::fileExists(kept));
}

// The same left by a killed host is put back by the device's next identification too, not only by its
// next run, unless a live run holds the device: until then the sensor stood past caution.
TEST_F(OverTempGustbell, TheIdentificationPutsBackWhatAKilledHostLeftRaisedUnlessARunHoldsTheDevice) {
  // The whole entry, as the identification reads it.
  testsupport::writeTextFile(
      dir_.file("sysconf.xml"),
      "<sysconf><SYSTEM key='0000'/><SYSTEM key='A4B'><APPARATUS name='TamselTempDevice' type='tamseltempgustbell' "
      "desc='xmc' asic='0' bus='0' device='0' byteSelect='0' andMask='0' orMask='0' writeProtectRegister='0' "
      "writeProtectBit='0' writeProtectPolarity='0'/></SYSTEM></sysconf>");
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "held" : "free");
    sysmantest::Machine server(machine({{40, 46, 51, 1, 0}}));
    const std::string kept = platform::currentWriteDirectory() + "/boardbench.overtemp.gustbell";
    {
      Gustbell chip;
      ASSERT_TRUE(chip.ReadTempSensorData(1));
      ASSERT_TRUE(chip.SetTemperatureOffset(0, 8));
      ASSERT_TRUE(chip.SetOptionsByte(2));
    }
    ASSERT_TRUE(platform::writeFileAtomic(kept, "0 0 5\n", 0600, false));
    OverTempDeviceGustbell device("TamselTempDevice");
    DeviceHold other;
    if (held) {
      ASSERT_NO_FATAL_FAILURE(heldelsewhere::holdDevice(other, &device));
    }
    XmlObject(device.Discover(false));
    EXPECT_EQ(memory(0x20 + 17), held ? 8 : 0) << "offset";
    EXPECT_EQ(memory(0x0C), held ? 2 : 5) << "options byte";
    EXPECT_EQ(platform::fileExists(kept), held);
  }
}

TEST(OverTempGustbellRules, TheNewOffsetMustFitASignedByte) {
  const struct {
    int adjusted, caution, offset;
    const char* error;
  } cases[] = {
      {40, 46, 0, ""},
      {-100, 100, 0, "originalTemp: -100, newTemp 100, originalOffset: 0, newOffset: 202"},
      {0, 100, 30, "originalTemp: 0, newTemp 100, originalOffset: 30, newOffset: 132"},
      {100, -120, -20, "originalTemp: 100, newTemp -120, originalOffset: -20, newOffset: -238"},
      {0, 125, 0, ""},
  };
  for (const auto& c : cases) {
    std::string error;
    try {
      overtemp::CheckOffsetRange(static_cast<std::int8_t>(c.adjusted), static_cast<std::int8_t>(c.caution),
                                 static_cast<std::int8_t>(c.offset));
    } catch (const ZunError& e) {
      EXPECT_EQ(e.caption, "Invalid value for calculated offset");
      error = e.text;
    }
    EXPECT_EQ(error, c.error) << c.adjusted << " " << c.caution;
  }
}

TEST(OverTempGustbellRules, OnlyAnOperatingSystemAutoShutdownForOverheatCounts) {
  const struct {
    const char *cls, *code, *cause;
    bool counts;
  } cases[] = {
      {"Operating System", "Auto Shutdown", "Overheat", true},
      {"Operating System", "Auto Shutdown", "Overheat (zone 2)", true},
      {"Operating System", "Auto Shutdown", "Fan", false},
      {"Operating System", "Auto Shutdown", "", false},
      {"operating system", "Auto Shutdown", "Overheat", false},
      {"Operating System", "auto shutdown", "Overheat", false},
      {"Machine Environment", "Overheat", "Overheat", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(overtemp::IsOverheatShutdown(c.cls, c.code, c.cause), c.counts) << c.cls << "/" << c.code << "/" << c.cause;
}

}  // namespace
