/*
 * Checks the SMBIOS table from its bytes up to the device queries, at two levels. The first tests
 * write structures as hex text and parse them directly, or serve them through a fixed source and
 * factory whose counter shows how often the bytes were fetched. The fixture tests instead install
 * a simulated machine's firmware, so the same queries run through the operating-system call.
 * Structures are compared as "type:handle" text and events as the text of eventsText, so one
 * string comparison covers content, count and order. The installed firmware is shared by the
 * process and is removed after each fixture test.
 */
#include "tc/thermal/smbios/smbiostable.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>

#include "dmidecode.h"
#include "platform/firmware/smbios_firmware.h"
#include "platform/os/env.h"
#include "smbiostable.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/smbios/smbiostestsupport.h"
#include "testsupport.h"
#include "vm/hardware/machinehardware.h"
#include "vm/smbios/smbiosfirmware.h"
#include "vm/smbios/smbiostestsupport.h"

namespace {

using thermaltest::bytes;
using thermaltest::eventsText;

// Each part is parsed on its own, so parts need no blank between them. The parser stops without
// complaint at the first token that is not hex, so a typing slip shortens the table rather than
// failing here.
std::vector<std::uint8_t> joined(std::initializer_list<std::string> parts) {
  std::vector<std::uint8_t> out;
  for (const std::string& part : parts) {
    const std::vector<std::uint8_t> b = bytes(part);
    out.insert(out.end(), b.begin(), b.end());
  }
  return out;
}

// Both numbers are decimal while the inputs are little-endian hex: handle bytes 00 01 are 0100h
// and print as 256, so type1 gives "1:256".
std::string handles(const SMBIOS_Table& table) {
  std::string text;
  for (auto s = table.structuresBegin(); s != table.structuresEnd(); ++s)
    text += (text.empty() ? "" : " ") + std::to_string((*s)->getType()) + ":" + std::to_string((*s)->getHandle().getValue());
  return text;
}

// Length 1Bh covers the 27 bytes up to the second literal, which holds the string set "Kor",
// "Aster". The byte at offset 5 is string number 2, which makes "Aster" the product name that
// later tests expect. The blank ending the first literal keeps 02 and 4B separate tokens.
const std::string type1 = "01 1B 00 01 01 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 06 00 02 "
                          "4B 6F 72 00 41 73 74 65 72 00 00";
// Type 127 with only its 4-byte header; the last two zeros close an empty string set. Handle bytes
// FF FE read as FEFFh, which is 65279.
const std::string end127 = "7F 04 FF FE 00 00";

// Framing damage ends the parse and keeps what came before it, here type1 as "1:256". Two rows
// differ: a type-127 structure does not stop the parse, so "2:1" still follows it, and a bad
// string number costs only an event of category 1 while its structure stays in the table.
TEST(SmbiosTableTest, SplitsTheTableAndTurnsDamageIntoEvents) {
  const std::string shortHeader =
      "SMBIOS_Structure::checkForValidArguments(): formatted area insufficient size to contain header";
  // Each row holds the input, the surviving structures and the exact event text. A number in the
  // parentheses comes from the damaged bytes: 1Eh is the stated length 30, reported as 147(30)
  // because only 20 bytes remain.
  const struct {
    const char* what;
    std::vector<std::uint8_t> bytes;
    const char* structures;
    std::string events;
  } cases[] = {
      {"system information and the end", joined({type1, end127}), "1:256 127:65279", ""},
      {"the end mid-table", joined({end127, "02 04 01 00 00 00"}), "127:65279 2:1", ""},
      {"two bytes after the last string set", joined({type1, "00 00"}), "1:256", "45/0 146()"},
      {"length 30 with 20 left", joined({type1, "05 1E 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00"}), "1:256",
       "45/0 147(30)"},
      {"no double zero after the formatted area", joined({type1, "02 04 03 00 41 42"}), "1:256", "45/0 148()"},
      {"length 2", joined({type1, "02 02 04 00 00 00"}), "1:256", "45/0 115(" + shortHeader + ")"},
      {"length 0", joined({type1, "02 00 04 00 00 00"}), "1:256",
       "45/0 115(SMBIOS_StructureFactory::createStructure(): empty formatted area)"},
      {"no bytes", {}, "", "45/0 145()"},
      {"a string number past the list", joined({"C3 05 00 C3 02 41 00 00"}), "195:49920",
       "42/1 137(195,2.8,stringHandle)"},
  };
  // The version comes from the constructor's arguments, not from the bytes, so it reads "2.8" for
  // the empty table too.
  for (const auto& c : cases) {
    const SMBIOS_Table table(c.bytes, 2, 8);
    EXPECT_EQ(table.getVersion(), "2.8");
    EXPECT_EQ(handles(table), c.structures) << c.what;
    EXPECT_EQ(eventsText(table.getEventStatuses()), c.events) << c.what;
  }
  // The strings of a set as stored, blanks kept.
  const SMBIOS_Table padded(joined({"C3 05 00 C3 01 41 42 20 20 00 00"}), 3, 2);
  EXPECT_EQ(padded.getVersion(), "3.2");
  // The stored bytes are 41 42 20 20, so both trailing blanks must come back; trimming would give
  // "AB".
  EXPECT_EQ(padded.getServerSystemId(), "AB  ");
}

TEST(SmbiosTableTest, OnlyTheBytesTheCallReturnedAreTaken) {
  // The header states 40 table bytes; the call filled 8 + 6.
  OwningByteBuffer answer(32, 0);
  // The length field 28 00 00 00 is 40, more than the 32-byte buffer holds. Of the 14 bytes
  // filled, 8 are header, which leaves the 6 bytes of end127. Trusting the stated length would
  // read past the buffer, and taking the whole buffer would add 18 zero bytes.
  const std::vector<std::uint8_t> header = bytes("00 02 08 00 28 00 00 00 7F 04 FF FE 00 00");
  for (std::size_t i = 0; i < header.size(); ++i) answer[i] = header[i];
  std::uint8_t major = 0, minor = 0;
  EXPECT_EQ(WindowsSMBIOS_OperationsHelper::tableOfAnswer(answer, header.size(), major, minor), bytes(end127));
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 8);
  // A header cut short is an empty table.
  EXPECT_TRUE(WindowsSMBIOS_OperationsHelper::tableOfAnswer(answer, 5, major, minor).empty());
  const SMBIOS_Table empty({}, major, minor);
  EXPECT_EQ(eventsText(empty.getEventStatuses()), "45/0 145()");
}

// A raw-table source that hands out fixed bytes, or fails like the first firmware call.
class FixedSource : public SMBIOS_OperationsHelper {
 public:
  // The counter is borrowed, not owned: it lies inside the FixedFactory, which must outlive the
  // sources it creates.
  explicit FixedSource(std::vector<std::uint8_t> table, int* calls) : table_(std::move(table)), calls_(calls) {}
  std::vector<std::uint8_t> getRawSMBIOS(std::uint8_t& major, std::uint8_t& minor) override {
    // Counted before the throw, so that failed fetches show in the total as well.
    ++*calls_;
    if (table_.empty()) throw std::domain_error("no table");
    major = 2;
    minor = 8;
    return table_;
  }

 private:
  std::vector<std::uint8_t> table_;
  int* calls_;
};

// Puts the real CommonSMBIOS_Operations over a FixedSource, so the tests exercise the production
// caching and retry with only the fetch replaced.
class FixedFactory : public SMBIOS_OperationsFactory {
 public:
  explicit FixedFactory(std::vector<std::uint8_t> table) : table_(std::move(table)) {}
  boost::shared_ptr<SMBIOS_Operations> createSMBIOS_Operations() override {
    return boost::shared_ptr<SMBIOS_Operations>(
        new CommonSMBIOS_Operations(boost::shared_ptr<SMBIOS_OperationsHelper>(new FixedSource(table_, &calls))));
  }
  // One counter for all sources this factory creates, so the total holds even if operations
  // objects are created anew for a retry.
  int calls = 0;

 private:
  std::vector<std::uint8_t> table_;
};

// The result is built directly in the caller's variable. SMBIOS_TableOperations can be neither
// copied nor moved, so returning a named local would not compile.
SMBIOS_TableOperations operationsOver(const std::vector<std::uint8_t>& table) {
  return SMBIOS_TableOperations(boost::shared_ptr<SMBIOS_OperationsFactory>(new FixedFactory(table)));
}

// Each byte becomes two digits and a blank, so more hex can be appended directly. The loop
// variable is unsigned because a negative char would print as eight digits; four bytes hold the
// digits, the blank and the terminator.
std::string hexText(const std::string& text) {
  std::string hex;
  for (unsigned char c : text) {
    char b[4];
    std::snprintf(b, sizeof b, "%02X ", c);
    hex += b;
  }
  return hex;
}

// The cut to four characters comes before the zeros are dropped: "KVSYS0A4B" becomes "0A4B", then
// "A4B". A shorter text is taken whole, and "0000" leaves nothing, which counts as having no
// machine id.
TEST(SmbiosTableOperationsTest, MachineIdIsTheLastFourCharactersWithoutLeadingZeros) {
  const std::pair<const char*, const char*> cases[] = {
      {"0070", "70"}, {"0000", ""}, {"KV0070", "70"}, {"ABCD", "ABCD"}, {"KVSYS0A4B", "A4B"}, {"7", "7"}};
  for (const auto& c : cases) {
    auto operations = operationsOver(joined({type1, "C3 05 00 C3 01 " + hexText(c.first) + "00 00"}));
    EXPECT_EQ(operations.getMachineId(), c.second) << c.first;
    EXPECT_EQ(operations.getSystemKey(), *c.second ? c.second : "Aster") << "falls back on the product name";
  }
  EXPECT_EQ(operationsOver(joined({type1})).getSystemKey(), "Aster");
  // With neither identifier nor product name the key is empty; the query does not throw.
  EXPECT_EQ(operationsOver(joined({end127})).getSystemKey(), "");
}

// Type 27h is 39, a power supply, and E6h is 230, its additional record, whose bytes 4 and 5 name
// the supply's handle. Three records name supply 27h: the first has access method 0, the second is
// 0Ah long and so ends before the address, and the third answers with bus 2 and address A4h.
TEST(SmbiosTableOperationsTest, PowerSupplyHandlesAndTheirI2CLocation) {
  const std::string supply27 = "27 0C 27 00 01 00 00 00 00 00 00 00 00 00";
  const std::string supply28 = "27 0C 28 00 01 00 00 00 00 00 00 00 00 00";
  const std::string supplyFFFF = "27 0C FF FF 01 00 00 00 00 00 00 00 00 00";
  auto operations = operationsOver(joined({supply27, supply28,
                                           "E6 0B 00 E6 27 00 00 00 00 03 A0 00 00",  // no access method
                                           "E6 0A 01 E6 27 00 00 00 01 03 00 00",     // no address
                                           "E6 0B 02 E6 27 00 00 00 01 02 A4 00 00"}));
  EXPECT_EQ(operations.getPowerSupplyHandle(0), 0x27);
  EXPECT_EQ(operations.getPowerSupplyHandle(1), 0x28);
  EXPECT_THROW(operations.getPowerSupplyHandle(2), std::out_of_range);
  // 9 occurs in none of the records, so a value left over from before the call can be told from an
  // answer.
  std::uint8_t bus = 9, address = 9;
  ASSERT_TRUE(operations.getPowerSupplyI2CLocation(0x27, bus, address));
  EXPECT_EQ(bus, 2);
  EXPECT_EQ(address, 0xA4);
  bus = address = 9;
  EXPECT_FALSE(operations.getPowerSupplyI2CLocation(0x28, bus, address));
  EXPECT_EQ(bus, 9) << "untouched";
  EXPECT_EQ(address, 9);
  // The FFFFh supply still occupies index 0 and answers 0; it is not skipped in favour of 28h.
  EXPECT_EQ(operationsOver(joined({supplyFFFF, supply28})).getPowerSupplyHandle(0), 0);
}

// Type E4h is 228, a bus segment, and EAh is 234, a device on one. A segment number takes two
// steps: record EA00h names segment handle E400h, and that segment structure holds 3.
TEST(SmbiosTableOperationsTest, BackupPowerModulesAndTheirI2CRecords) {
  auto operations = operationsOver(joined({
      "E4 0E 00 E4 03 01 E0 00 00 00 00 00 01 00 00 00",  // segment 3 at handle E400h
      "E4 0E 00 00 07 00 00 00 00 00 00 00 00 00 00 00",  // segment 7 at handle 0
      "EA 10 00 EA 00 E4 30 00 01 A6 C8 00 64 00 00 00 00 00",
      "EA 0C 01 EA 00 E4 40 05 12 01 02 03 00 00",  // a PMBus device
      "EA 10 02 EA 09 00 32 00 01 A8 C8 00 64 00 00 00 00 00"}));  // names no known segment
  // The vector starts with an entry to show that handles are appended and nothing is cleared.
  // EA01h is left out because its device type is 5, not 0.
  std::vector<std::uint16_t> found = {5};
  operations.getZorbelHandles(found);
  EXPECT_EQ(found, (std::vector<std::uint16_t>{5, 0xEA00, 0xEA02}));
  EXPECT_EQ(operations.getI2CSegmentNumber(0xEA00), 3);
  // This record exists but names segment handle 9, which no structure has, so the answer is 0.
  // That differs from a missing record, which falls through to handle 0.
  EXPECT_EQ(operations.getI2CSegmentNumber(0xEA02), 0);
  EXPECT_EQ(operations.getI2CSegmentNumber(0x1234), 7) << "no record: the segment of handle 0 answers";
  // FFFFh matches no record, not even one whose own handle is FFFFh: handle 0 answers it too.
  auto unmatched = operationsOver(joined({"E4 0E 00 E4 03 01 E0 00 00 00 00 00 01 00 00 00",
                                          "E4 0E 00 00 07 00 00 00 00 00 00 00 00 00 00 00",
                                          "EA 10 FF FF 00 E4 30 00 01 A6 C8 00 64 00 00 00 00 00"}));
  EXPECT_EQ(unmatched.getI2CSegmentNumber(0xFFFF), 7);
  EXPECT_EQ(unmatched.getI2CAddress(0xFFFF), 0);
  EXPECT_EQ(operations.getI2CAddress(0xEA01), 0x40);
  EXPECT_EQ(operations.getFruAddress(0xEA00), 0xA6);
  EXPECT_EQ(operations.getFruAddress(0xEA01), 0) << "a PMBus device has no FRU address";
}

// An empty table makes FixedSource throw. Two failing queries must cost two fetches, while all the
// queries on the good table share one.
TEST(SmbiosTableOperationsTest, AFailedFetchIsTriedAgainAndAGoodOneKept) {
  auto factory = boost::shared_ptr<FixedFactory>(new FixedFactory({}));
  SMBIOS_TableOperations failing(factory);
  EXPECT_THROW(failing.getProductName(), std::domain_error);
  EXPECT_THROW(failing.getMachineId(), std::domain_error);
  EXPECT_EQ(factory->calls, 2);

  auto good = boost::shared_ptr<FixedFactory>(new FixedFactory(joined({type1})));
  SMBIOS_TableOperations operations(good);
  EXPECT_EQ(operations.getProductName(), "Aster");
  EXPECT_EQ(operations.getSystemKey(), "Aster");
  // Compares the pointers, so both calls must return the same table object and not merely equal
  // ones.
  EXPECT_EQ(operations.getTable(), operations.getTable());
  EXPECT_EQ(good->calls, 1);

  // Caught by hand because the message and the thrower are both checked. Only the start of the
  // signature is matched, which leaves the spelling of its parameters open.
  try {
    CommonSMBIOS_Operations(boost::shared_ptr<SMBIOS_OperationsHelper>());
    ADD_FAILURE();
  } catch (const err::SoftwareAssertionError& error) {
    EXPECT_EQ(error.getMessage(), "Invalid CommonSMBIOS_Operations pointer in ctor.");
    EXPECT_NE(error.getThrower().find("CommonSMBIOS_Operations::CommonSMBIOS_Operations("), std::string::npos)
        << error.getThrower();
  }
}

// Through the firmware-table call of the simulated machine.
class SmbiosFirmwareTableTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A machine already named by the environment is kept; otherwise an empty one is written and
    // named before the hardware is installed.
    if (!platform::getEnvironmentVariable("OSTRELMACHINE")) {
      std::ofstream(machine_.file("machine.xml")) << "<machine/>";
      platform::setEnvironmentVariable("OSTRELMACHINE", machine_.path);
    }
    vm::installMachineHardware();
  }
  // The firmware is process-wide, so without this the next test would start with this test's
  // table.
  void TearDown() override { platform::setSmbiosFirmware(nullptr); }
  // May be called again within a test to replace the firmware. The attributes go verbatim into the
  // smbios element. A failing ASSERT here leaves only this function, and the calling test runs on.
  void install(const std::vector<std::uint8_t>& dump, const std::string& attributes = "") {
    dmidecode::writeBytes(dir_.file("smbios.bin"), dump);
    // The temporary stream closes at the end of the statement, so the file is complete before
    // loadSmbiosFirmware reads it.
    std::ofstream(dir_.file("machine.xml")) << "<machine><smbios file='smbios.bin' " << attributes << "/></machine>";
    platform::setSmbiosFirmware(vm::loadSmbiosFirmware(dir_.path));
    ASSERT_NE(platform::smbiosFirmware(), nullptr);
  }
  testsupport::TempDir machine_{"thermalmachine"};
  // Separate from machine_, so the machine.xml that install writes does not overwrite the one
  // SetUp made.
  testsupport::TempDir dir_{"thermalsmbios"};
};

TEST_F(SmbiosFirmwareTableTest, TheDefaultMachineAnswersTheDevicesQuestions) {
  const std::vector<std::uint8_t> dump = smbiostest::defaultDump("2.8");
  install(dump);
  std::uint8_t major = 0, minor = 0;
  WindowsSMBIOS_OperationsHelper helper;
  EXPECT_EQ(helper.getRawSMBIOS(major, minor), smbiostable::tableOf(dump));
  EXPECT_EQ(major, 2);
  EXPECT_EQ(minor, 8);

  SMBIOS_TableOperations operations;
  EXPECT_EQ(operations.getMachineId(), "A4B");
  EXPECT_EQ(operations.getSystemKey(), "A4B");
  EXPECT_EQ(operations.getPowerSupplyHandle(0), 0x2700);
  EXPECT_EQ(operations.getPowerSupplyHandle(1), 0x2701);
  EXPECT_THROW(operations.getPowerSupplyHandle(2), std::out_of_range);
  std::uint8_t bus = 0, address = 0;
  ASSERT_TRUE(operations.getPowerSupplyI2CLocation(0x2701, bus, address));
  EXPECT_EQ(bus, 3);
  EXPECT_EQ(address, 0xA2);
  std::vector<std::uint16_t> modules;
  operations.getZorbelHandles(modules);
  EXPECT_EQ(modules, std::vector<std::uint16_t>{0xEA00});
  EXPECT_EQ(operations.getI2CSegmentNumber(0xEA00), 3);
  EXPECT_EQ(operations.getI2CAddress(0xEA00), 0x30);
  EXPECT_EQ(operations.getFruAddress(0xEA00), 0xA6);
  EXPECT_EQ(operations.getTable()->getStructures<SystemSlot>().size(), 5u);
  EXPECT_EQ(eventsText(operations.getTable()->getEventStatuses()), "");

  // Every structure dmidecode reads, in the same order.
  if (!dmidecode::installed("dmidecode")) GTEST_SKIP() << "dmidecode is not installed";
  dmidecode::writeBytes(dir_.file("dump.bin"), dump);
  const dmidecode::Output raw = dmidecode::decodeDump(dir_.file("dump.bin"), true);
  // Built in the format of handles(), so a structure that is missing, extra or out of order shows
  // up in a single comparison.
  std::string theirs;
  for (const dmidecode::Record& r : raw.records)
    theirs += (theirs.empty() ? "" : " ") + std::to_string(r.type) + ":" + std::to_string(r.handle);
  EXPECT_EQ(handles(*operations.getTable()), theirs);
}

TEST_F(SmbiosFirmwareTableTest, NoFirmwareTableGivesTheFirstCallsText) {
  install(smbiostest::defaultDump("2.8"), "firmwareTable='off'");
  SMBIOS_TableOperations operations;
  const std::string expected =
      "WindowsSMBIOS_Operations::getRawSMBIOS, GetSystemFirmwareTable(first call) failed: No such file or directory";
  // The second round shows that the failure is not remembered as a loaded table: the query throws
  // the same text again instead of answering with an empty key.
  for (int query = 0; query < 2; ++query) {
    try {
      operations.getSystemKey();
      ADD_FAILURE();
    } catch (const std::domain_error& error) {
      EXPECT_EQ(error.what(), expected);
    }
  }
  // The next query asks the firmware again.
  install(smbiostest::defaultDump("2.8"));
  // The same operations object recovers once firmware is installed, with no need to build a new
  // one.
  EXPECT_EQ(operations.getSystemKey(), "A4B");
}

TEST_F(SmbiosFirmwareTableTest, AHostTableIsReadFromSysfs) {
  // A fixture sysfs tree holding the default machine's entry point and table at 3.2.
  const std::vector<std::uint8_t> dump = smbiostest::defaultDump("3.2");
  const std::vector<std::uint8_t> table = smbiostable::tableOf(dump);
  std::filesystem::create_directories(dir_.file("sys/firmware/dmi/tables"));
  // The first 18h bytes of a 3.x dump are its 24-byte entry point. Sysfs offers entry point and
  // table as two files, so the dump is split here.
  dmidecode::writeBytes(dir_.file("sys/firmware/dmi/tables/smbios_entry_point"),
                        std::vector<std::uint8_t>(dump.begin(), dump.begin() + 0x18));
  dmidecode::writeBytes(dir_.file("sys/firmware/dmi/tables/DMI"), table);
  std::ofstream(dir_.file("machine.xml")) << "<machine><smbios source='host' sysfs='" << dir_.file("sys")
                                          << "'/></machine>";
  platform::setSmbiosFirmware(vm::loadSmbiosFirmware(dir_.path));
  ASSERT_NE(platform::smbiosFirmware(), nullptr);
  SMBIOS_TableOperations operations;
  EXPECT_EQ(operations.getTable()->getVersion(), "3.2");
  // Compared with a direct parse of the same bytes, so the check survives changes to the default
  // machine's structure count.
  EXPECT_EQ(operations.getTable()->getNumberOfStructures(), SMBIOS_Table(table, 3, 2).getNumberOfStructures());
  EXPECT_EQ(operations.getSystemKey(), "A4B");
}

TEST_F(SmbiosFirmwareTableTest, TruncatedDumpsKeepTheStructuresBeforeTheDamage) {
  const std::string description = smbiostest::defaultDescription();
  // The position is found once in the undamaged text and stays valid because each round inserts
  // into a fresh copy. The damage element becomes the last child of the table.
  const std::size_t close = description.rfind("</smbiosTable>");
  const SMBIOS_Table sound(smbiostable::tableOf(smbiostable::buildFromXml(description)), 2, 8);
  const std::pair<const char*, const char*> damages[] = {
      // The end-of-table structure's two zero bytes gone: its 4 bytes cannot hold the area and the end.
      {"cutStrings", "45/0 147(4)"},
      {"lengthPastEnd", "45/0 147(7)"}};
  for (const auto& damage : damages) {
    std::string damaged = description;
    damaged.insert(close, std::string("<damage kind='") + damage.first + "'/>");
    const SMBIOS_Table table(smbiostable::tableOf(smbiostable::buildFromXml(damaged)), 2, 8);
    EXPECT_EQ(eventsText(table.getEventStatuses()), damage.second) << damage.first;
    // Exactly one structure is lost, the last; all those before the damage are still counted.
    EXPECT_EQ(table.getNumberOfStructures() + 1, sound.getNumberOfStructures()) << damage.first;
  }
}

}  // namespace
