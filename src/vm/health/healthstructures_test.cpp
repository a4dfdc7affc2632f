#include "vm/health/healthstructures.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <set>

#include "platform/os/clock.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/health/healthsimmachine.h"

namespace {

[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

// Fan 1 present and redundant in zone 3 (location 0x0123), fan 2 failed in zone 19 (location 0x0013), fan
// 3 stuck in the controller's initialisation; sensors 1-10 at various readings; supply 1 working and redundant, supply 2 failed.
const char* const machineXml = R"(<machine><healthDriver version="3.4.1">
  <table code="353" param="1" bytes="01 00 00 00 00 00 01 00 32 00 00"/>
  <table code="353" param="2" bytes="01 00 00 00 00 00 03 00 00 00 00"/>
  <table code="356" param="1" bytes="01 05 00 00 00 07 00 23 01 00 00 00 00"/>
  <table code="356" param="2" bytes="01 03 00 00 00 08 00 13 00 00 00 00 00"/>
  <table code="356" param="3" bytes="01 41 00 00 00 09 00 04 00 00 00 00 00"/>
  <table code="254" param="1" bytes="01 01 46 01 4B 00 00"/>
  <table code="254" param="2" bytes="01 01 09 01 4B 00 00"/>
  <table code="254" param="3" bytes="01 01 32 01 4B 00 00"/>
  <table code="254" param="4" bytes="01 01 FF 01 4B 00 00"/>
  <table code="254" param="5" bytes="01 01 00 01 4B 00 00"/>
  <table code="254" param="6" bytes="01 01 50 00 4B 00 00"/>
  <table code="254" param="7" bytes="01 01 4B 01 4B 00 00"/>
  <table code="254" param="8" bytes="01 01 41 01 4B 00 00"/>
  <table code="254" param="9" bytes="01 01 4C 01 4B 00 00"/>
  <table code="254" param="10" bytes="01 01 0A 01 4B 00 00"/>
  <table code="256" bytes="01 01 00 00 00 02 00 10 00 00 00 00 00"/>
  <table code="156" param="1" bytes="01 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 09"/>
  <table code="162" param="1" bytes="01 05 00 00 00 01 00 00 00 00 00 00 00"/>
  <table code="162" param="2" bytes="01 03 00 00 00 02 00 00 00 00 00 00 00"/>
  <table code="1700" bytes="08 00 00 00 02 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00
    00 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00 00 00 00 00 00 00
    00 00 00 00 00 00 00 00 A0 86 01 00 00 00 00 00 00 00 00 00 01 00 00 00 01 00 00 00 00 00 00 00 FF FF FF FF"/>
</healthDriver></machine>)";

class HealthStructures : public ::testing::Test {
 protected:
  healthtest::Machine machine{machineXml};
};

TEST_F(HealthStructures, FanSlotsAnswerFromTheirRecords) {
  FanSlotImpl fan;
  fan.update(1);
  EXPECT_TRUE(fan.isPresent());
  EXPECT_TRUE(fan.isRedundant());
  EXPECT_FALSE(fan.isFailed());
  EXPECT_EQ(fan.getZoneNumber(), 3);
  EXPECT_EQ(fan.getLocation(), 0);
  EXPECT_EQ(fan.getSpeed(), 1);  // "Normal"
  ASSERT_NE(fan.FindProperty("Fan Speed"), nullptr);
  EXPECT_EQ(dynamic_cast<IntegerData*>(fan.FindProperty("Fan Speed")->GetData())->GetValue(), 0x32);
  EXPECT_EQ(dynamic_cast<IntegerData*>(fan.FindProperty("ID")->GetData())->GetValue(), 7);

  // One walk over both records: the common record's three properties, then the basic record's two.
  Enumeration<PropertyData*> all;
  fan.GetProperties(all);
  std::vector<std::string> names;
  while (all.HasMoreElements()) names.push_back(all.NextElement()->GetPropertyMetaData()->GetName());
  ASSERT_EQ(names.size(), 5u);
  EXPECT_EQ(std::set<std::string>(names.begin(), names.begin() + 3),
            (std::set<std::string>{"Device State", "ID", "Location Designator"}));
  EXPECT_EQ(std::set<std::string>(names.begin() + 3, names.end()), (std::set<std::string>{"Fan Speed", "Speed"}));

  FanSlotImpl failed;
  failed.update(2);
  EXPECT_TRUE(failed.isFailed());
  EXPECT_EQ(failed.getSpeed(), 3);  // "Off"
  EXPECT_EQ(failed.getZoneNumber(), 0x13);  // five bits of the designator
}

TEST_F(HealthStructures, NestedEnumerationsOverEmptyParts) {
  StructMetaDataImpl emptyType("Empty");
  StructDataImpl empty(&emptyType);
  FanSlotImpl fan;
  Enumeration<PropertyData*> parts[2];
  empty.GetProperties(parts[0]);
  fan.fanBasic().GetProperties(parts[1]);
  Enumeration<PropertyData*> nested(new NestedEnum<PropertyData*>(parts, 2));
  int count = 0;
  while (nested.HasMoreElements()) {
    nested.NextElement();
    ++count;
  }
  EXPECT_EQ(count, 2);

  Enumeration<PropertyData*> none[2];
  empty.GetProperties(none[0]);
  empty.GetProperties(none[1]);
  Enumeration<PropertyData*> nothing(new NestedEnum<PropertyData*>(none, 2));
  EXPECT_FALSE(nothing.HasMoreElements());
  EXPECT_FALSE(nothing.HasMoreElements());
}

TEST_F(HealthStructures, FanStuckInInitialisationIsAskedFourTimesOver150Seconds) {
  FanSlotImpl fan;
  const std::uint32_t start = platform::tickCountMs();
  fan.update(3);
  const std::uint32_t waited = platform::tickCountMs() - start;
  EXPECT_EQ(machine.counts.table(356), 4);
  EXPECT_GE(waited, 150000u);
  EXPECT_LT(waited, 180000u);
  EXPECT_TRUE(fan.isPresent());  // the last record's values stay loaded
}

TEST_F(HealthStructures, TemperatureSensorsJudgeTheirReadings) {
  struct Case {
    unsigned sensor;
    bool over;
    int check;
    bool valid;
  };
  // 70/75, 9/75, 50/75, 255/75, 0/75, and 80 with the threshold not valid; offset 10. Then the edges: 75/75
  // is not over, 65/75 is not within the offset, 76/75 is over, 10/75 is not below 10.
  for (Case c : {Case{1, false, 2, true}, Case{2, false, 3, true}, Case{3, false, 0, true}, Case{4, false, 0, false},
                 Case{5, false, 0, true}, Case{6, false, 0, true}, Case{7, false, 2, true}, Case{8, false, 0, true},
                 Case{9, true, 2, true}, Case{10, false, 0, true}}) {
    SCOPED_TRACE(c.sensor);
    TempImpl t;
    t.update(c.sensor);
    int temperature = -1, threshold = -1;
    EXPECT_EQ(t.isOverThreshold(), c.over);
    EXPECT_EQ(t.checkTemperature(10, temperature, threshold), c.check);
    EXPECT_EQ(t.isTemperatureValid(), c.valid);
    EXPECT_TRUE(t.isPresent());
    EXPECT_TRUE(t.isDevicePresent());
    EXPECT_EQ(t.getLocationDesignator(), 0x10);
  }
}

TEST_F(HealthStructures, ThresholdSetIsSeenByTheNextReader) {
  TempImpl t;
  ASSERT_TRUE(t.setThreshold(1, 60));
  // Another object (as another process would) reads the kept threshold.
  TempImpl next;
  next.update(1);
  EXPECT_TRUE(next.isOverThreshold());
  int temperature = 0, threshold = 0;
  ASSERT_TRUE(next.readTemperature(1, temperature, threshold));
  EXPECT_EQ(temperature, 70);
  EXPECT_EQ(threshold, 60);
  std::string kept;
  ASSERT_TRUE(platform::readMachineState(machine.writeDir.path, platform::healthThresholdsItem, kept));
  EXPECT_EQ(kept, "0 60\n");  // sensor 1 travels as 0

  machine.describe([](platform::HealthDriverDescription& d) { d.wrongEcho = true; });
  EXPECT_FALSE(t.setThreshold(1, 65));
}

TEST_F(HealthStructures, PowerSuppliesAndFailedRecords) {
  PowerSlotImpl one, two;
  one.update(1);
  two.update(2);
  EXPECT_TRUE(one.isPresent());
  EXPECT_TRUE(one.isWorking());
  EXPECT_TRUE(one.isRedundant());
  EXPECT_EQ(dynamic_cast<IntegerData*>(one.FindProperty("Severity")->GetData())->GetValue(), 9);
  EXPECT_TRUE(two.isPresent());
  EXPECT_FALSE(two.isWorking());

  // A supply the driver does not know loads zeros.
  machine.describe([](platform::HealthDriverDescription& d) { d.failingTables = {156, 162}; });
  one.update(1);
  EXPECT_FALSE(one.isPresent());
}

TEST_F(HealthStructures, ResilientMemoryByItsExactNames) {
  ResilientMemoryImpl memory;
  memory.refresh();
  const std::map<std::string, int> expected = {
      {"Number of modules", 8},          {"Number of cartridges", 2},        {"Supports hotplug", 1},
      {"Supports raid", 1},              {"Supports online spare", 0},        {"Supports single board mirrored", 1},
      {"Configured for raid", 0},        {"Configured for online spare", 0}, {"Configured for single board mirrored", 0},
      {"Supports hot add", 1},           {"Configured for hot add", 0},      {"Supports hot remove", 1},
      {"Configured for hot remove", 0},  {"Supports verify", 1},             {"Configured for verify", 0},
      {"Supports delay add", 0},         {"Configured for delay add", 0},    {"Supports RIV rate", 0},
      {"Configured RIV rate", 100000},   {"Supports alarm quiet", 0},        {"Configured for alarm quiet", 0},
      {"Supports advanced ECC", 1},      {"Configured for advanced ecc", 1}, {"Supports dual board mirrored", 0},
      {"Configured for dual board mirrored", -1}};
  ASSERT_EQ(expected.size(), 25u);
  for (const auto& [name, value] : expected) {
    PropertyData* p = memory.FindProperty(name);
    ASSERT_NE(p, nullptr) << name;
    EXPECT_EQ(dynamic_cast<IntegerData*>(p->GetData())->GetValue(), value) << name;
  }
  Enumeration<PropertyData*> all;
  memory.GetProperties(all);
  int count = 0;
  while (all.HasMoreElements()) all.NextElement(), ++count;
  EXPECT_EQ(count, 25);

  machine.describe([](platform::HealthDriverDescription& d) { d.failingTables = {1700}; });
  memory.refresh();
  EXPECT_EQ(dynamic_cast<IntegerData*>(memory.FindProperty("Number of modules")->GetData())->GetValue(), 8);
}

}  // namespace
