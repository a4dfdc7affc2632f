/*
 * Runs the health driver requests against a simulated machine whose driver, log, tables and memory
 * come from an XML description. A test installs a description, sends requests through the facade
 * or a raw device, then checks the outputs and, in places, how many requests reached the driver.
 * The installed machine, the one facade and several remembered answers are shared by the whole
 * process, so tests change the description in place or reset what is remembered before they expect
 * a new answer. Output buffers are often filled beforehand with a marker such as 0xEE, to tell
 * bytes that were written from bytes left alone.
 */
#include "vm/health/healthrequests.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "platform/files/fs.h"
#include "platform/machine/dazedav_layout.h"
#include "platform/os/clock.h"
#include "platform/sysman/health_driver_layout.h"
#include "platform/sysman/machine_health.h"
#include "vm/hardware/driver.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/health/healthev.h"
#include "vm/health/healthsimmachine.h"
#include "vm/iml/imlschema.h"
#include "vm/ipmi/bmctestsupport.h"

namespace {

// Initialised before main, hence before any test can read the clock. The last argument of 0 keeps
// a scale already set in the environment, and the comma expression only serves to give the
// constant a value.
[[maybe_unused]] const bool fastClock = (::setenv("OSTRELTIMESCALE", "0.01", 0), true);

// The attributes go into the healthDriver element and the extra text to the end of the machine.
// Tests rely on the values here: the three log entries are numbered 1, 5 and 6, because an entry
// without a number follows on from the one before it.
std::string machineXml(const std::string& attributes, const std::string& extra = "") {
  return R"(<machine><healthDriver version="3.4.2" ledStatus="0x21" )" + attributes + R"(>
  <table code="1711" bytes="01 00 00 00 00 01"/>
  <table code="1700" bytes="04 00 00 00 02 00 00 00"/>
  <table code="1705" bytes="11 22 33"/>
  <table code="1702" bytes="00 00 00 00 05 00 00 00"/>
  <iml class="2" code="1" severity="9" time="2026-11-30 08:15" text="Fan failed"/>
  <iml number="5" class="3" code="2" severity="2" text="Supply inserted"/>
  <iml class="9" code="77" severity="2" text="Something else"/>
  <sdrExtension recordId="5" bytes="01 02 03 04 05 06 07 08 09 0A 0B 0C"/>
</healthDriver>
<bmc><variable name="JXHCPR" bytes="00 01 02 03 04 05 06 07 08 09"/><variable name="JXHSTS" text="Enabled"/></bmc>
<memory><socket processor="1" dimm="2" spdFile="spd.bin"/></memory>)" +
         extra + "</machine>";
}

// The machine is built in the initialiser list, so its directory exists by the time the body
// writes the SPD image that the description names.
struct HealthRequests : ::testing::Test {
  explicit HealthRequests(const std::string& attributes = "") : machine(machineXml(attributes)) {
    std::string spd(256, '\0');
    // Each byte is its offset XOR 0x5A, so all 256 differ and a read from a wrong offset shows:
    // 0x40 holds 0x1A and 0x41 holds 0x1B.
    for (int i = 0; i < 256; ++i) spd[i] = static_cast<char>(i ^ 0x5A);
    machine.write("spd.bin", spd);
    // The SPD image is read with the description.
    platform::setMachineMemory(vm::loadMachineMemory(machine.path));
  }
  healthtest::Machine machine;
};

// The facade with the maintenance log's schema in place, as its log reader builds it.
HealthDriverFacadeImpl* facadeWithSchema() {
  auto* facade = static_cast<HealthDriverFacadeImpl*>(GetHealthDriverFacade());
  // Every caller works on the same facade object, so this builds the schema again for each test
  // instead of counting on an earlier one.
  facade->buildIMLSchema();
  return facade;
}

TEST_F(HealthRequests, TheFacadeIsOneObjectAndTheDriverIsAvailable) {
  EXPECT_EQ(GetHealthDriverFacade(), GetHealthDriverFacade());
  EXPECT_TRUE(dvmIsHealthAvailable());
  auto* facade = static_cast<WindowsHealthDriverFacadeImpl*>(GetHealthDriverFacade());
  std::uint16_t major = 0, minor = 0, build = 0;
  facade->getHealthDriverVersion(major, minor, build);
  // Folds the three parts into one number, which works while minor and build are single digits:
  // 3.4.2 gives 3 * 100 + 4 * 10 + 2 = 342.
  EXPECT_EQ(major * 100 + minor * 10 + build, 342);
  EXPECT_TRUE(facade->isNewHealthDriver());
  EXPECT_FALSE(IsHealthLibraryIncompatible());

  // Presence is decided once: a driver unloaded later still counts as there.
  EXPECT_TRUE(IsHealthDriverPresent());
  // With the machine taken away, the remembered presence still says yes, but opening a device
  // looks at the current machine and gives null. Callers therefore have to check the device even
  // after a positive presence check.
  platform::setMachineHardware(nullptr);
  EXPECT_TRUE(IsHealthDriverPresent());
  EXPECT_EQ(facade->openDevice(1), nullptr);
}

TEST_F(HealthRequests, DriverVersionDecidesWhetherTheDriverIsNew) {
  struct Case {
    std::uint16_t major, minor;
    bool isNew;
  };
  auto* facade = static_cast<WindowsHealthDriverFacadeImpl*>(GetHealthDriverFacade());
  // The limit is 3.4, with the major number compared first: 4.0 is new despite its minor of 0, and
  // 2.9 is old despite its minor of 9.
  for (Case c : {Case{3, 4, true}, Case{3, 3, false}, Case{4, 0, true}, Case{2, 9, false}, Case{0, 0, false}}) {
    // Only the description changes while the facade stays the same, so the loop also shows that
    // the version is not remembered from the first question.
    machine.describe([c](platform::HealthDriverDescription& d) {
      d.major = c.major;
      d.minor = c.minor;
    });
    EXPECT_EQ(facade->isNewHealthDriver(), c.isNew) << c.major << "." << c.minor;
  }
}

TEST_F(HealthRequests, LogEntriesAreReadFromTheFirstNumberedAtLeastTheIndex) {
  HealthDriverFacadeImpl* facade = facadeWithSchema();
  OsDevice* device = facade->openDevice(0);
  ASSERT_NE(device, nullptr);
  struct Case {
    int index;
    std::uint32_t number;
    int severity;
  };
  // Indexes are lower bounds, not positions: 2 falls in the gap between 1 and 5 and yields entry
  // 5, while 5 and 6 match exactly.
  for (Case c : {Case{0, 1, 9}, Case{2, 5, 2}, Case{5, 5, 2}, Case{6, 6, 2}}) {
    std::unique_ptr<IMLRecordImpl> record(ReadImlRecord(facade, device, c.index));
    ASSERT_NE(record, nullptr) << c.index;
    EXPECT_EQ(record->GetNumber(), c.number);
    auto* severity = dynamic_cast<IntegerData*>(record->GetData()->FindProperty("Severity")->GetData());
    EXPECT_EQ(severity->GetValue(), c.severity);
  }
  // The last entry is number 6, so 7 finds nothing. The failed read also sets the remembered entry
  // length to 0, so no length of an earlier entry lingers.
  EXPECT_EQ(ReadImlRecord(facade, device, 7), nullptr);
  EXPECT_EQ(facade->lastEntryLength(), 0);

  std::unique_ptr<IMLRecordImpl> first(ReadImlRecord(facade, device, 0));
  EXPECT_EQ(first->GetRecordType()->GetClass()->GetNumber(), 2);
  EXPECT_EQ(facade->lastEntryLength(), 40);  // "Fan failed" and 30 bytes around it
  auto* updated = dynamic_cast<TimeStampData*>(first->GetData()->FindProperty("LastUpdate")->GetData());
  ASSERT_NE(updated, nullptr);
  EXPECT_EQ(updated->GetYear(), 2026);
  EXPECT_EQ(updated->GetMonth(), 11);
  EXPECT_EQ(updated->GetMinute(), 15);

  // The count request is not offered: false and 0.
  std::uint32_t count = 99;
  // The count starts at 99 to show that the failing call itself writes the zero.
  EXPECT_FALSE(GetImlEntryCount(facade, device, count));
  EXPECT_EQ(count, 0u);
  facade->closeDevice(device);
}

// Sends a new entry as a raw block, reads it back, changes it through the update request and reads
// it again, so each step depends on the one before.
TEST_F(HealthRequests, AppendedAndUpdatedEntriesAreKeptForTheNextReader) {
  HealthDriverFacadeImpl* facade = facadeWithSchema();
  OsDevice* device = facade->openDevice(0);
  std::vector<std::uint8_t> block(331, 0);
  const char text[] = "Operator note";
  // The length covers the text without its NUL plus the 30 bytes around it: 14 + 29 = 43 for the
  // 13 letters here.
  block[12] = sizeof text + 29;
  block[19] = 2;
  block[20] = 9;
  // The text starts at offset 40, and its NUL is copied too, so the string comparison further down
  // has an end to stop at.
  std::memcpy(&block[40], text, sizeof text);
  ASSERT_TRUE(device->submitIoctl(block.data(), nullptr));

  std::vector<std::uint8_t> read(331, 0);
  read[12] = 0;
  ASSERT_TRUE(ReadImlEntry(facade, device, read.data(), 7));
  std::uint32_t number;
  // Copied out byte by byte, because the 32-bit number sits at offset 14, which is not a multiple
  // of four.
  std::memcpy(&number, &read[14], 4);
  EXPECT_EQ(number, 7u);  // after the machine's entries 1, 5 and 6
  EXPECT_STREQ(reinterpret_cast<const char*>(&read[40]), text);

  read[19] = 6;
  const std::time_t now = std::time(nullptr);
  UpdateImlEntry(facade, device, read.data(), 7);
  // A fresh block for the second read, so that nothing left over from the first can satisfy the
  // checks.
  std::vector<std::uint8_t> again(331, 0);
  ASSERT_TRUE(ReadImlEntry(facade, device, again.data(), 7));
  EXPECT_EQ(again[19], 6);
  // The update stamps the local date: century, year, month 1 to 12, day.
  std::tm local{};
  localtime_r(&now, &local);
  // The year is split over two bytes, and tm_mon counts from 0: 1 December 2026 is stored as 20,
  // 26, 12, 1.
  EXPECT_EQ(again[30], (local.tm_year + 1900) / 100);
  EXPECT_EQ(again[31], (local.tm_year + 1900) % 100);
  EXPECT_EQ(again[32], local.tm_mon + 1);
  EXPECT_EQ(again[33], local.tm_mday);

  // A driver that answers 0x87 fails the read although the call succeeds.
  machine.describe([](platform::HealthDriverDescription& d) { d.imlRefused = true; });
  EXPECT_FALSE(ReadImlEntry(facade, device, again.data(), 0));
  facade->closeDevice(device);
}

TEST_F(HealthRequests, SpdBytesAreReadAndWrittenAtTheirOffset) {
  // Board 1 and DIMM 2 match the one socket in the description, which is the only one backed by an
  // SPD image.
  std::uint8_t address[4] = {0, 0x40, 2, 1};  // value, offset, DIMM, board
  ASSERT_TRUE(HealthDriverReadSpdByte(address));
  EXPECT_EQ(address[0], 0x40 ^ 0x5A);
  std::uint8_t other[4] = {0, 0x41, 2, 1};
  ASSERT_TRUE(HealthDriverReadSpdByte(other));
  EXPECT_EQ(other[0], 0x41 ^ 0x5A);

  std::uint8_t write[4] = {0xC3, 0x40, 2, 1};
  ASSERT_TRUE(HealthDriverWriteSpdByte(write));
  std::uint8_t back[4] = {0, 0x40, 2, 1};
  ASSERT_TRUE(HealthDriverReadSpdByte(back));
  EXPECT_EQ(back[0], 0xC3);
  // The byte next door still has its original value, so the write touched a single offset and not
  // a wider unit.
  std::uint8_t neighbour[4] = {0, 0x41, 2, 1};
  ASSERT_TRUE(HealthDriverReadSpdByte(neighbour));
  EXPECT_EQ(neighbour[0], 0x41 ^ 0x5A);

  // No socket is described for board 7, DIMM 7, so the request fails instead of returning some
  // default byte.
  std::uint8_t absent[4] = {0, 0, 7, 7};
  EXPECT_FALSE(HealthDriverReadSpdByte(absent));

  std::uint8_t status = 0;
  ASSERT_TRUE(dvmGetHealthLEDStatus(true, status));
  EXPECT_EQ(status, 0x21);
}

// The I2C engine: a write keeps its byte by bus, selector, address and indexes, for this process and
// the next; a read of a place never written gives the description's byte, or all-ones.
TEST(HealthDriverI2c, WritesAreReadBackByTheirPlace) {
  healthtest::Machine machine{"<machine><healthDriver version='3.4.2'><i2c bus='2' address='0xA0' index='5' value='0x11'/>"
                              "</healthDriver></machine>"};
  // Performs one transfer at the bus and address of the described byte; direction 0 reads and 1
  // writes. A read returns what the driver put into the data field, so the value passed in does
  // not matter there.
  auto transfer = [](std::int32_t direction, std::int32_t selector, std::int32_t index, std::int32_t index2,
                     std::uint8_t data) {
    healthdriver::I2cRequest r{};
    r.type = 5;
    r.direction = direction;
    r.bus = 2;
    r.selector = selector;
    r.address = 0xA0;
    r.index1 = index;
    r.data = data;
    r.index2 = index2;
    r.index3 = r.index4 = -1;
    // A new device for each transfer, so a byte read back later must have been kept outside the
    // device object.
    WindowsOsDevice device;
    EXPECT_TRUE(device.submitIoctl(&r, nullptr));
    return r.data;
  };
  EXPECT_EQ(transfer(0, 0, 5, -1, 0), 0x11);
  EXPECT_EQ(transfer(0, 0, 6, -1, 0), 0xFF);
  // The next writes differ in selector, second index or first index, so none may replace another.
  // The last one goes to index 5 and from then on hides the described 0x11 for selector 0.
  transfer(1, 0, 6, -1, 0x42);
  transfer(1, 3, 6, -1, 0x43);
  transfer(1, 0, 6, 9, 0x44);
  transfer(1, 0, 5, -1, 0x45);
  EXPECT_EQ(transfer(0, 0, 6, -1, 0), 0x42);
  EXPECT_EQ(transfer(0, 3, 6, -1, 0), 0x43);
  EXPECT_EQ(transfer(0, 0, 6, 9, 0), 0x44);
  EXPECT_EQ(transfer(0, 0, 5, -1, 0), 0x45);
  EXPECT_EQ(transfer(0, 1, 5, -1, 0), 0x11);  // the description's byte has no selector
  // This fifth write goes to a place already written, so it must replace that line: five writes
  // leave four lines.
  transfer(1, 0, 6, -1, 0x46);
  EXPECT_EQ(transfer(0, 0, 6, -1, 0), 0x46);
  // One line per place, the last byte standing.
  std::string kept;
  ASSERT_TRUE(platform::readMachineState(machine.writeDir.path, platform::healthI2cItem, kept));
  EXPECT_EQ(std::count(kept.begin(), kept.end(), '\n'), 4) << kept;
}

// Every value of a record, nested members among them, as "name=text".
std::string recordValues(StructData* data) {
  std::string out;
  Enumeration<PropertyData*> all;
  data->GetProperties(all);
  while (all.HasMoreElements()) {
    PropertyData* p = all.NextElement();
    // A nested structure adds its members directly, without the name of the property that holds
    // it; a leaf adds a piece such as "Chassis Type=Main system or external slots;".
    if (auto* nested = dynamic_cast<StructData*>(p->GetData())) out += recordValues(nested);
    else out += p->GetPropertyMetaData()->GetName() + "=" + p->GetData()->GetText() + ";";
  }
  return out;
}

TEST(DefaultMachineLog, EveryEntryDecodesItsEventData) {
  // Reads the default machine from the source tree, so editing its log can make this test fail.
  std::ifstream file(OSTREL_SOURCE_DIR "/machines/default/machine.xml");
  const std::string xml((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  healthtest::Machine machine{xml};
  HealthDriverFacadeImpl* facade = facadeWithSchema();
  OsDevice* device = facade->openDevice(0);
  ASSERT_NE(device, nullptr);
  int records = 0;
  for (int index = 0; index < 12; ++index) {
    std::unique_ptr<IMLRecordImpl> record(ReadImlRecord(facade, device, index));
    ASSERT_NE(record, nullptr) << index;
    ++records;
    const std::string values = recordValues(record->GetData());
    // A record may come back non-null and still have failed to decode part of its event data, so
    // the text of its values is searched as well.
    EXPECT_EQ(values.find("ParseError"), std::string::npos) << index << ": " << values;
    if (record->GetRecordType()->GetClass()->GetNumber() == 2) {
      EXPECT_NE(values.find("Chassis Type=Main system or external slots;"), std::string::npos) << values;
    }
  }
  facade->closeDevice(device);
  EXPECT_EQ(records, 12);
}

TEST_F(HealthRequests, ResilientMemoryRequests) {
  std::uint8_t cartridge[60] = {};
  // Table 1700 gives two cartridges. Number 2 is let through, while 3 is turned down before any
  // request is sent, which is why the count for table 1705 stays at 1.
  EXPECT_TRUE(dvmGetResMemCartStatus(cartridge, 2));  // equal to the count passes
  EXPECT_EQ(cartridge[1], 0x22);
  EXPECT_EQ(machine.counts.table(1705), 1);
  EXPECT_FALSE(dvmGetResMemCartStatus(cartridge, 3));
  EXPECT_EQ(machine.counts.table(1705), 1);

  EXPECT_TRUE(dvmIsResidentMemoryAvailable());
  // Values no answer would give, so an output left unwritten is noticed.
  std::int32_t cartridges = -5, modules = -5, first = -5;
  EXPECT_TRUE(dvmGetResMemDimmStatus(cartridges, modules, first));
  // Table 1700 holds little-endian 32-bit values: 04 00 00 00 is the 4 modules and 02 00 00 00 the
  // 2 cartridges.
  EXPECT_EQ(modules, 4);
  EXPECT_EQ(cartridges, 2);
  EXPECT_EQ(first, 0);
  // With resident memory available the first index is 0 without table 1702 being requested at all.
  EXPECT_EQ(machine.counts.table(1702), 0);

  // Without resident memory: false, yet the outputs filled; first u32 0 and second non-zero give -1.
  machine.describe([](platform::HealthDriverDescription& d) {
    d.tables[{1711, 0}] = {0, 0, 0, 0, 0, 0};
    d.tables[{1700, 0}] = {4, 0, 0, 0, 1, 0, 0, 0};
  });
  EXPECT_FALSE(dvmGetResMemDimmStatus(cartridges, modules, first));
  EXPECT_EQ(first, -1);
  // The table now says one cartridge, and the answer is 0, while the module count is passed on as
  // it stands.
  EXPECT_EQ(cartridges, 0);
  EXPECT_EQ(modules, 4);
  EXPECT_FALSE(dvmIsResidentMemoryAvailable());

  std::uint8_t configuration[116] = {};
  // The caller's buffer must hold 116 bytes. The leading 4 is the first byte of table 1700 as
  // changed above, and a null buffer is refused.
  ASSERT_TRUE(dvmGetAmpConfiguration(configuration));
  EXPECT_EQ(configuration[0], 4);
  EXPECT_FALSE(dvmGetAmpConfiguration(nullptr));
}

TEST_F(HealthRequests, SdrExtensionsByRecordId) {
  // The middle byte selects the record: 5 is described, while the same request with 6 finds
  // nothing and fails.
  const std::uint8_t request[3] = {2, 5, 0};
  std::uint8_t reply[64];
  // The described extension has 12 bytes, at 0 to 11. With this filling, a zero at 12 can only
  // come from the call clearing the rest.
  std::memset(reply, 0xEE, sizeof reply);
  ASSERT_TRUE(dvmGetSdrExtension(request, 3, reply, 64));
  EXPECT_EQ(reply[0], 1);
  EXPECT_EQ(reply[11], 0x0C);
  EXPECT_EQ(reply[12], 0);  // what the driver did not send reads as zeros
  const std::uint8_t unknown[3] = {2, 6, 0};
  EXPECT_FALSE(dvmGetSdrExtension(unknown, 3, reply, 64));

  // A driver that claims more than its reply holds is read no further than the reply.
  machine.describe([](platform::HealthDriverDescription& d) { d.overstateLength = true; });
  // 255 is the largest length the 8-bit parameter can carry, so this asks for as much as a caller
  // ever can.
  std::uint8_t whole[255];
  ASSERT_TRUE(dvmGetSdrExtension(request, 3, whole, 255));
  EXPECT_EQ(whole[11], 0x0C);
}

TEST_F(HealthRequests, InitialisationWaitsOnTheScaledClock) {
  struct Case {
    const char* status;
    bool result;
    int requests;
    std::uint32_t atLeast, below;
  };
  // A finished driver is asked once. One that rejects the request is asked four times and still
  // counts as ready. One that stays pending uses up all 8 attempts, at least 80000 ticks or 10000
  // per attempt, and gives false.
  for (Case c : {Case{"done", true, 1, 0, 5000}, Case{"rejected", true, 4, 40, 10000},
                 Case{"pending", false, 8, 80000, 100000}}) {
    SCOPED_TRACE(c.status);
    machine.describe([c](platform::HealthDriverDescription& d) { d.initStatus = c.status; });
    // The counter runs on across the cases, so only the difference belongs to this one.
    const int before = machine.counts.table(7000);
    const std::uint32_t start = platform::tickCountMs();
    EXPECT_EQ(WaitForHealthDriverInit(), c.result);
    // Unsigned subtraction gives the right duration even if the tick counter wraps around in
    // between.
    const std::uint32_t waited = platform::tickCountMs() - start;
    EXPECT_EQ(machine.counts.table(7000) - before, c.requests);
    EXPECT_GE(waited, c.atLeast);
    EXPECT_LT(waited, c.below);
  }
}

TEST_F(HealthRequests, VariablesReadThroughTheHealthDriver) {
  // The size line goes to the write directory, not the current one.
  testsupport::TempDir cwd("healthcwd");
  const std::string sizeLog = platform::joinPath(getWriteDirectory(), "EVactualsize.txt");
  // Removes lines of earlier runs, since the line count below expects a single entry.
  platform::removeFile(sizeLog);
  const std::string previous = platform::currentDirectory();
  ASSERT_TRUE(platform::changeDirectory(cwd.path));
  std::uint8_t value[4] = {0xEE, 0xEE, 0xEE, 0xEE};
  std::uint32_t length = 4;
  // The variable has 10 bytes and the buffer 4: the call succeeds, fills the 4 bytes and sets the
  // length to the full 10. A caller must compare lengths to notice the cut.
  bool ok = getEvThroughHealthDriver("JXHCPR", value, &length);
  std::string lines;
  // Read before the second request, which could otherwise add its own entry to the file.
  platform::readFile(sizeLog, lines);
  EXPECT_FALSE(platform::entryExists(cwd.file("EVactualsize.txt")));
  std::uint8_t text[12];
  std::memset(text, 0xEE, sizeof text);
  std::uint32_t textLength = sizeof text;
  bool textOk = getEvThroughHealthDriver("JXHSTS", text, &textLength);
  // Restored before the first fatal check on the results, because a failing ASSERT returns at once
  // and would leave the process in the temporary directory.
  platform::changeDirectory(previous);

  ASSERT_TRUE(ok);
  EXPECT_EQ(length, 10u);
  EXPECT_EQ(std::vector<std::uint8_t>(value, value + 4), (std::vector<std::uint8_t>{0, 1, 2, 3}));
  // One entry: the time's own line end, a blank line and the entry's line end.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 3);
  // Only the beginning is compared, as the time that follows changes with every run.
  EXPECT_EQ(lines.rfind("EV name = JXHCPR  Actual Size = 10  Requested Size =4  at : ", 0), 0u) << lines;

  ASSERT_TRUE(textOk);
  EXPECT_EQ(textLength, 7u);
  // The explicit length of 8 takes in the byte after the text, which was 0xEE and must now be
  // zero.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(text), 8), std::string("Enabled\0", 8));  // zeros after it

  std::uint32_t none = 4;
  EXPECT_FALSE(getEvThroughHealthDriver("NOSUCHVAR", value, &none));
  EXPECT_FALSE(getEvThroughHealthDriver("JXHCPR", value, nullptr));
}

TEST_F(HealthRequests, VariableSetWritesAndNeedsItsReadBack) {
  std::uint32_t zero = 0;
  const int before = machine.counts.of(healthdriver::ioctlEvWrite);
  // A length of 0 is refused before anything reaches the driver, so the write count does not move.
  EXPECT_FALSE(setEvThroughHealthDriver("JXHSTS", reinterpret_cast<const std::uint8_t*>("x"), zero));
  EXPECT_EQ(machine.counts.of(healthdriver::ioctlEvWrite), before);

  // The management controller's read-back is not reachable: the write is made, the set fails.
  const std::uint8_t value[5] = {'o', 'n', 0, 'x', 'y'};
  std::uint32_t length = 5;
  EXPECT_FALSE(setEvThroughHealthDriver("JXHSTS", value, length));
  // A failed set also zeroes the caller's length, so the length has to be set again before another
  // try.
  EXPECT_EQ(length, 0u);
  EXPECT_EQ(machine.counts.of(healthdriver::ioctlEvWrite), before + 1);
  std::uint8_t back[5] = {};
  std::uint32_t backLength = 5;
  // All five bytes arrive, those after the embedded NUL included: the write goes by length and
  // does not stop at the end of the text.
  ASSERT_TRUE(getEvThroughHealthDriver("JXHSTS", back, &backLength));
  EXPECT_EQ(backLength, 5u);
  EXPECT_EQ(std::memcmp(back, value, 5), 0);
}

// The health driver writes, the management controller reads back through the health driver's IPMI
// pass-through; the controller's own `variable` is what it answers when the write did not land.
TEST_F(HealthRequests, VariableSetSucceedsWhenTheControllerReadsBackTheTextWritten) {
  // Puts test functions in place of the hardware summary library, whose XML supplies the PCI
  // function used to reach the controller.
  platform::registerStandInModule(
      hardwareSummaryLibrary, {{"GetPCISummary", reinterpret_cast<void*>(&bmctest::standInPciSummary)},
                               {"FreeLastPCISummaryResult", reinterpret_cast<void*>(&bmctest::standInFree)}});
  bmctest::pciSummaryText() = "<pciSummary>" + bmctest::xmcIpmiFunction() + "</pciSummary>";
  // A destructor does the clean-up because a failing ASSERT leaves the test early; without it,
  // later tests would inherit this controller and the remembered answers.
  struct Restore {
    ~Restore() {
      platform::setMachineBmc(nullptr);
      vm::detail::resetIpmiForTests();
      vm::detail::resetHardwareSummaryLibraryForTests();
    }
  } restore;
  struct Case {
    const char* name;
    const char* variable;
    bool writeRefused;
    std::string controllerValue;  // hexadecimal bytes of the controller's own value; empty: none
    bool result;
  };
  const std::uint8_t value[5] = {'o', 'n', 0, 'x', 'y'};
  // The comparison ends at the first NUL of the written "on". Both "on", NUL, "ab" and a bare "on"
  // therefore pass, while "of" differs at the second letter and "onx" has a letter where the NUL
  // belongs. Each case has its own variable name, so a value written in one cannot answer for
  // another.
  const Case cases[] = {
      {"written and read back whole", "JXHEV1", false, "", true},
      {"the controller's value agrees up to the NUL", "JXHEV2", true, "6F 6E 00 61 62", true},
      {"the controller's value stops at the NUL", "JXHEV3", true, "6F 6E", true},
      {"the value was already there though the write failed", "JXHEV4", true, "6F 6E 00 78 79", true},
      {"the controller's text is another", "JXHEV5", true, "6F 66 00 78 79", false},
      {"the controller's text runs on past the written NUL", "JXHEV6", true, "6F 6E 78", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    machine.write("machine.xml", std::string("<machine><healthDriver") + (c.writeRefused ? " refuse='0x72214'" : "") +
                                     "/><bmc>" +
                                     (c.controllerValue.empty() ? ""
                                                                : std::string("<variable name='") + c.variable +
                                                                      "' bytes='" + c.controllerValue + "'/>") +
                                     "</bmc></machine>");
    platform::setMachineHardware(vm::loadMachineHardware(machine.path));
    platform::setMachineBmc(vm::loadMachineBmc(machine.path));
    // The resets come after the new description is installed, so that the next question looks at
    // this case's machine and not at answers remembered from the previous one.
    vm::detail::resetIpmiForTests();
    vm::detail::resetHardwareSummaryLibraryForTests();
    vm::detail::resetHealthDriverPresenceForTests();
    // Checked first, because the read-back has to take the path through the health driver for the
    // cases to mean anything.
    ASSERT_TRUE(IsIpmiThroughHealthDriver());

    const int writes = machine.counts.of(healthdriver::ioctlEvWrite);
    std::uint32_t length = sizeof value;
    EXPECT_EQ(setEvThroughHealthDriver(c.variable, value, length), c.result);
    // Exactly one write request is made in every case, also when the driver refuses it: the set
    // goes on to the read-back and does not try again.
    EXPECT_EQ(machine.counts.of(healthdriver::ioctlEvWrite), writes + 1);
    if (c.result) {
      // Zero-filled and longer than the value, so the text is terminated even when the controller
      // holds only "on" without a NUL.
      std::uint8_t back[8] = {};
      std::uint32_t backLength = sizeof back;
      ASSERT_TRUE(ReadEvThroughIpmi(c.variable, back, backLength));
      EXPECT_STREQ(reinterpret_cast<const char*>(back), "on");
    }
  }
}

TEST_F(HealthRequests, LightAndPhysicalMemory) {
  // Away from the BIOS area, which holds the machine's SMBIOS firmware.
  machine.write("machine.xml", machineXml("", "<physicalMemory><region address='0xD0000' bytes='5F 53 4D 5F'/>"
                                              "</physicalMemory>"));
  platform::setMachineHardware(vm::loadMachineHardware(machine.path));
  WindowsOsDevice device;
  std::uint8_t bytes[6] = {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE};
  // Starts one byte before the region and ends one byte after it. The region fills places 1 to 4,
  // and the two undescribed bytes read as zero instead of keeping 0xEE.
  ASSERT_TRUE(device.readPhysicalMemory(0xCFFFF, bytes, sizeof bytes));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 6), std::string("\0_SM_\0", 6));

  std::uint8_t request[75] = {};
  request[0] = 4;
  request[4] = 1;
  ASSERT_TRUE(device.submitIoctl(request, nullptr));
  std::string light;
  // The switched state is kept as text in the write directory, so the test looks there for the
  // effect of the request.
  ASSERT_TRUE(platform::readMachineState(machine.writeDir.path, platform::healthUidItem, light));
  EXPECT_EQ(light, "on\n");
}

TEST(KernelDriverPae, TheBufferGoesToTheKernelDriverAndBack) {
  testsupport::TempWriteDir write("paetest");
  // A machine the program installed earlier may have the kernel driver preinstalled: this state has none.
  UninstallDriver("dazedav");
  // Drops what the process remembers of the kernel driver. The same reset is needed after
  // installing it, or the next call would go on with the earlier finding.
  vm::detail::resetPhysicalHardwareForTests();
  std::vector<std::uint8_t> buffer(dazedav::paeBufferSize, 0);
  buffer[dazedav::paeRequestTypeOffset] = dazedav::paeRequestType;
  EXPECT_EQ(GetPaeEnabled(buffer.data()), 1u);  // no driver yet: the call's own answer
  vm::detail::resetPhysicalHardwareForTests();
  InstallDriver("dazedav", "VK Pellix Diagnostics Driver");
  // Here 0 means success, unlike the bool requests, and the actual answer is the byte in the
  // buffer.
  EXPECT_EQ(GetPaeEnabled(buffer.data()), 0u);
  EXPECT_EQ(buffer[dazedav::paeEnabledOffset], 1);
  // Clearing the request type makes the call fail although the driver is there, so callers must
  // fill it in beforehand.
  buffer[dazedav::paeRequestTypeOffset] = 0;
  EXPECT_NE(GetPaeEnabled(buffer.data()), 0u);
  vm::detail::resetPhysicalHardwareForTests();
}

TEST(HealthRequestNames, PropertyNamesFromCaptions) {
  struct Case {
    const char* caption;
    const char* name;
  };
  // Blanks, tabs and line ends are dropped, and the letter after them is raised; other capitals
  // stay, as in ECC. In "x 1a" the character after the blank is a digit, which has no capital, and
  // the following "a" stays small.
  for (Case c : {Case{"", ""}, Case{"Number of modules", "numberOfModules"},
                 Case{"Configured for dual board mirrored", "configuredForDualBoardMirrored"},
                 Case{"Supports advanced ECC", "supportsAdvancedECC"}, Case{"two  blanks", "twoBlanks"},
                 Case{"ends in a blank ", "endsInABlank"}, Case{"Tab\tand\nline", "tabAndLine"},
                 Case{"x 1a", "x1a"}})
    EXPECT_EQ(makePropertyName(c.caption), c.name) << c.caption;
  // These characters sit just outside the letters, '{' after 'z' and '@' before 'A', so a range
  // check that is off by one would change them.
  EXPECT_EQ(upperCaseLetter('{'), '{');
  EXPECT_EQ(lowerCaseLetter('@'), '@');
}

struct AbsentHealthDriver : ::testing::Test {
  // The driver is described as absent rather than left out, so the facade exists but has no device
  // to open.
  healthtest::Machine machine{"<machine><healthDriver present='no'/></machine>"};
};

TEST_F(AbsentHealthDriver, NothingIsAvailableAndEveryRequestFails) {
  EXPECT_FALSE(IsHealthDriverPresent());
  EXPECT_FALSE(dvmIsHealthAvailable());
  EXPECT_TRUE(dvmIsResidentMemoryAvailable());  // callers go on without the driver
  std::uint8_t address[4] = {};
  EXPECT_FALSE(HealthDriverReadSpdByte(address));
  std::uint32_t length = 4;
  EXPECT_FALSE(getEvThroughHealthDriver("JXHSTS", address, &length));
  EXPECT_EQ(static_cast<HealthDriverFacadeImpl*>(GetHealthDriverFacade())->openDevice(1), nullptr);
  // Starts from 9 to show that the call sets all three parts to 0 when no driver answers.
  std::uint16_t major = 9, minor = 9, build = 9;
  static_cast<WindowsHealthDriverFacadeImpl*>(GetHealthDriverFacade())->getHealthDriverVersion(major, minor, build);
  EXPECT_EQ(major + minor + build, 0);
}

}  // namespace
