/*
 * Checks the slot reading, the slot lookup and the PCI listing at three levels. The default
 * machine's slots are compared field by field with what dmidecode prints for the same dump, so the
 * helpers at the top turn codes and flags into dmidecode's words. Hand-built tables then drive the
 * lookup through its edge cases, without the machine or dmidecode. Last, the factory's operations
 * run against the whole default machine, whose hardware and firmware are process-wide state that
 * the fixture puts in place and takes away again. Where dmidecode is missing, the comparisons with
 * it are skipped.
 */
#include "tc/thermal/os/pcioperations.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <fstream>
#include <set>

#include <boost/make_shared.hpp>

#include "dmidecode.h"
#include "platform/firmware/smbios_firmware.h"
#include "smbiostable.h"
#include "tc/thermal/err/exception.h"
#include "tc/thermal/os/ostestsupport.h"
#include "tc/thermal/smbios/smbiostestsupport.h"
#include "testsupport.h"
#include "vm/smbios/smbiosfirmware.h"
#include "vm/smbios/smbiostestsupport.h"

namespace {

// dmidecode's words for the codes the slots of these tables use (the standard's names).
const std::map<unsigned, std::string> slotTypes = {
    {0x06, "PCI"},           {0xA5, "PCI Express"},       {0xA9, "PCI Express x8"},    {0xAA, "PCI Express x16"},
    {0xB1, "PCI Express 3"}, {0xB4, "PCI Express 3 x4"}, {0xB5, "PCI Express 3 x8"}, {0xB6, "PCI Express 3 x16"}};
// The words end in a space because the type follows directly: width 0x0D and type 0xB6 give "x16
// PCI Express 3 x16".
const std::map<unsigned, std::string> busWidths = {{0x05, "32-bit "}, {0x08, "x1 "},  {0x09, "x2 "},  {0x0A, "x4 "},
                                                   {0x0B, "x8 "},     {0x0C, "x12 "}, {0x0D, "x16 "}, {0x0E, "x32 "}};
const std::map<unsigned, std::string> usages = {{1, "Other"}, {2, "Unknown"}, {3, "Available"}, {4, "In Use"}, {5, "Unavailable"}};
const std::map<unsigned, std::string> lengths = {{1, "Other"}, {2, "Unknown"}, {3, "Short"}, {4, "Long"}};

// An absent value reads "(none)", the word the comparison also uses for a field dmidecode did not
// print. A code missing from the map reads as "code 7", say, so a failed comparison shows the
// number to add.
std::string named(const std::map<unsigned, std::string>& names, const Optional<std::uint8_t>& value) {
  Optional<std::uint8_t> v = value;
  if (!v.isValid()) return "(none)";
  const auto it = names.find(std::uint8_t(v));
  return it == names.end() ? "code " + std::to_string(unsigned(std::uint8_t(v))) : it->second;
}

// The order of the flags matters: the result is compared as a vector with dmidecode's list, so a
// flag moved here fails the test even when the slot is read correctly. A flag that is absent
// counts like one that is not set.
std::vector<std::string> characteristics(const SystemSlot& slot) {
  const std::pair<Optional<bool> (SystemSlot::*)() const, const char*> flags[] = {
      {&SystemSlot::characteristicsUnknown, "Unknown"},
      {&SystemSlot::provides5_0_Volts, "5.0 V is provided"},
      {&SystemSlot::provides3_3_Volts, "3.3 V is provided"},
      {&SystemSlot::shared, "Opening is shared"},
      {&SystemSlot::supportsPC_Card16, "PC Card-16 is supported"},
      {&SystemSlot::supportsPC_CardBus, "Cardbus is supported"},
      {&SystemSlot::supportsZoomVideo, "Zoom Video is supported"},
      {&SystemSlot::supportsModemRingResume, "Modem ring resume is supported"},
      {&SystemSlot::supportsPowerManagementEnable, "PME signal is supported"},
      {&SystemSlot::supportsHotPlug, "Hot-plug devices are supported"},
      {&SystemSlot::supportsSM_Bus, "SMBus signal is supported"},
  };
  std::vector<std::string> out;
  for (const auto& f : flags) {
    Optional<bool> set = (slot.*f.first)();
    if (set.isValid() && bool(set)) out.push_back(f.second);
  }
  return out;
}

template <typename T>
std::string numberText(Optional<T> value, const char* format) {
  if (!value.isValid()) return "(none)";
  // Holds the short numbers of a slot; snprintf cuts longer text rather than overrun. The value is
  // widened to unsigned to suit the %u and %x formats.
  char text[16];
  std::snprintf(text, sizeof text, format, unsigned(T(value)));
  return text;
}

class SystemSlotsAgainstDmidecodeTest : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    // A skip raised in SetUp keeps the test body from running, so the body may rely on the program
    // being there.
    if (!dmidecode::installed("dmidecode")) GTEST_SKIP() << "dmidecode is not installed";
  }
  testsupport::TempDir dir_{"thermalslots"};
};

TEST_P(SystemSlotsAgainstDmidecodeTest, TheDefaultMachinesSlotsReadAsDmidecodeReadsThem) {
  const std::string version = GetParam();
  const std::vector<std::uint8_t> dump = smbiostest::defaultDump(version);
  dmidecode::writeBytes(dir_.file("dump.bin"), dump);
  const dmidecode::Output theirs = dmidecode::decodeDump(dir_.file("dump.bin"));
  // Takes one digit for each part of the version: "2.8" gives major 2 and minor 8. A two-digit
  // minor such as "2.10" would be read as 1, so the versions listed below must keep to single
  // digits.
  const SMBIOS_Table table(smbiostable::tableOf(dump), std::uint8_t(version[0] - '0'), std::uint8_t(version[2] - '0'));
  const std::vector<SystemSlot> slots = getSystemSlots(table);
  // Points into theirs.records, which must stay alive and unchanged while the records are
  // compared.
  std::vector<const dmidecode::Record*> records;
  for (const dmidecode::Record& r : theirs.records)
    if (r.type == 9) records.push_back(&r);
  // Fatal on purpose: the loop indexes both lists with one counter and pairs them by position,
  // which needs equal lengths. The check for an empty list keeps the test from passing with
  // nothing compared.
  ASSERT_EQ(slots.size(), records.size());
  ASSERT_FALSE(slots.empty());
  for (std::size_t i = 0; i < slots.size(); ++i) {
    const SystemSlot& ours = slots[i];
    const dmidecode::Record& r = *records[i];
    // Looks a field up without adding it, and gives the helpers' word for an absent value when
    // dmidecode printed none.
    auto field = [&](const char* name) {
      auto it = r.fields.find(name);
      return it == r.fields.end() ? std::string("(none)") : it->second;
    };
    EXPECT_EQ(ours.getHandle().getValue(), r.handle);
    Optional<std::string> designation = ours.slotDesignation();
    EXPECT_EQ(designation.isValid() ? std::string(designation) : "Not Specified", field("Designation")) << r.handle;
    // "Type" is the width, then the type.
    EXPECT_EQ(named(busWidths, ours.slotDataBusWidth()) + named(slotTypes, ours.slotType()), field("Type")) << r.handle;
    EXPECT_EQ(named(usages, ours.currentUsage()), field("Current Usage")) << r.handle;
    EXPECT_EQ(named(lengths, ours.slotLength()), field("Length")) << r.handle;
    EXPECT_EQ(numberText(ours.slotID(), "%u"), field("ID")) << r.handle;
    const auto listed = r.lists.find("Characteristics");
    EXPECT_EQ(characteristics(ours), listed == r.lists.end() ? std::vector<std::string>() : listed->second) << r.handle;
    // Put together in dmidecode's form, for example "0000:03:00.0" for segment 0, bus 3, device 0,
    // function 0.
    const std::string address = numberText(ours.segmentGroupNumber(), "%04x") + ":" + numberText(ours.busNumber(), "%02x") +
                                ":" + numberText(ours.deviceNumber(), "%02x") + "." + numberText(ours.functionNumber(), "%x");
    // With all four parts absent dmidecode is expected to print no address. A slot with some parts
    // missing keeps its mixed text and so fails the comparison.
    EXPECT_EQ(field("Bus Address"), address == "(none):(none):(none).(none)" ? "(none)" : address) << r.handle;
  }
}

// 2.3 lies below the 2.6 that the slot lookup asks for, 2.6 is that limit itself and the others
// lie above it.
INSTANTIATE_TEST_SUITE_P(Versions, SystemSlotsAgainstDmidecodeTest, ::testing::Values("2.3", "2.6", "2.8", "3.2"));

// A table of slots (17 bytes, or 13 without the address) among other structures.
struct Slot {
  std::uint16_t id;
  int bus;  // -1: a 13-byte slot of the 2.1 layout
  // The device is in the upper five bits and the function in the lower three: 0x1A is device 3,
  // function 2.
  std::uint8_t deviceFunction;
};

// Builds the raw bytes of a table: a system information structure, then each slot followed by
// another such structure, then the end marker. The structures in between make sure that slots are
// picked by type and not by position.
std::vector<std::uint8_t> tableOf(const std::vector<Slot>& slots) {
  std::vector<std::uint8_t> bytes;
  std::uint16_t handle = 0x900;
  auto push = [&](std::vector<std::uint8_t> area, bool withString) {
    // Writes the running handle, low byte first, over the two placeholder bytes, so handles are
    // unique from 0x900 on. The area is a copy and must have at least four bytes.
    area[2] = static_cast<std::uint8_t>(handle), area[3] = static_cast<std::uint8_t>(handle >> 8);
    ++handle;
    bytes.insert(bytes.end(), area.begin(), area.end());
    // The strings follow the formatted area: "S", its terminator and the zero that ends the set. A
    // structure without strings still needs two zeros, or the next one would be looked for in the
    // wrong place.
    if (withString) bytes.insert(bytes.end(), {'S', 0, 0});
    else bytes.insert(bytes.end(), {0, 0});
  };
  push({0x01, 0x08, 0, 0, 0, 0, 0, 0}, false);  // system information between the slots
  for (const Slot& s : slots) {
    // The ID is at offsets 9 and 10, low byte first, the bus at 15 and the device and function at
    // 16. The 1 at offset 4 refers to the string "S" that push adds.
    std::vector<std::uint8_t> area = {0x09, 0x11, 0, 0, 0x01, 0xB6, 0x0D, 0x04, 0x04, std::uint8_t(s.id), std::uint8_t(s.id >> 8),
                                      0x0C, 0x03, 0x00, 0x00, std::uint8_t(s.bus), s.deviceFunction};
    // Cutting to 13 bytes drops the segment, bus and device bytes, including the -1 cast to 255.
    // The length byte must change with the area, since the strings are found by it.
    if (s.bus < 0) area.resize(13), area[1] = 13;
    push(area, true);
    push({0x01, 0x08, 0, 0, 0, 0, 0, 0}, false);
  }
  // The end-of-table structure, type 127.
  push({0x7F, 0x04, 0, 0}, false);
  return bytes;
}

// Hands out one table made in advance, so the lookup can be tested without firmware. Repeated
// calls return the same object.
class FixedTableOperations : public SMBIOS_Operations {
 public:
  FixedTableOperations(const std::vector<std::uint8_t>& bytes, std::uint8_t major, std::uint8_t minor)
      : table_(new SMBIOS_Table(bytes, major, minor)) {}
  boost::shared_ptr<SMBIOS_Table> getTable() override { return table_; }

 private:
  boost::shared_ptr<SMBIOS_Table> table_;
};

// Keeps the two negative answers apart: "empty" for a slot that is unknown, "0" for a function in
// no slot.
std::string slotIdText(Optional<std::uint16_t> id) { return id.isValid() ? std::to_string(std::uint16_t(id)) : "empty"; }

// The slot lookup and the location text use just these three numbers; the rest fills the
// constructor.
PCI::PCI_Header at(std::uint8_t bus, std::uint8_t device, std::uint8_t function) {
  return PCI::PCI_Header(bus, device, function, 0x8086, 0x1C22, 0, 0, 0, 0, 0, 0);
}

TEST(SystemSlotsTest, SlotsAreCopiedInTableOrder) {
  const SMBIOS_Table none(tableOf({}), 2, 8);
  EXPECT_TRUE(getSystemSlots(none).empty());
  // The middle slot has the short layout, so its ID must still be read while its bus is absent.
  const SMBIOS_Table three(tableOf({{7, 3, 0}, {2, -1, 0}, {9, 5, 0x1A}}), 2, 8);
  std::vector<std::string> read;
  for (const SystemSlot& s : getSystemSlots(three)) read.push_back(slotIdText(s.slotID()) + "@" + numberText(s.busNumber(), "%u"));
  EXPECT_EQ(read, (std::vector<std::string>{"7@3", "2@(none)", "9@5"}));
  // Walks the other structures too: they must be refused as slots, and their conversion must give
  // a slot without properties.
  for (auto s = three.structuresBegin(); s != three.structuresEnd(); ++s) {
    EXPECT_EQ(isSystemSlot(*s), (*s)->getType() == 9);
    EXPECT_EQ(toSystemSlot(*s).getNumberOfProperties() > 0, (*s)->getType() == 9);
  }
  const SystemSlot empty;
  EXPECT_EQ(empty.getType(), 9);
  EXPECT_EQ(empty.getNumberOfProperties(), 0u);
}

TEST(PciOperationsTest, TheSlotOfAFunctionIsLookedUpByItsAddress) {
  // Each case has its own table, minor version (the major is 2) and function to look up. The cases
  // with a slot that has no address fix the effect of order: such a slot ends the search with
  // "empty", unless a match before it has already answered. Version 2.10 must count as later than
  // 2.6, which comparing the versions as plain text would get wrong.
  const struct {
    const char* what;
    std::vector<Slot> slots;
    std::uint8_t minor;
    PCI::PCI_Header header;
    std::string id;
  } cases[] = {
      {"in slot 2", {{1, 3, 0}, {2, 4, 0x08}}, 8, at(4, 1, 0), "2"},
      {"two slots at one address: the first", {{5, 4, 0}, {6, 4, 0}}, 8, at(4, 0, 0), "5"},
      {"device and function from one byte", {{3, 6, 0x1A}}, 8, at(6, 3, 2), "3"},
      {"in no slot", {{1, 3, 0}}, 8, at(0, 31, 3), "0"},
      {"a first slot without an address ends the search", {{1, -1, 0}, {4, 9, 0}}, 8, at(9, 0, 0), "empty"},
      {"a later slot without an address, after the match", {{4, 9, 0}, {1, -1, 0}}, 8, at(9, 0, 0), "4"},
      {"a later slot without an address, before any match", {{4, 9, 0}, {1, -1, 0}}, 8, at(3, 0, 0), "empty"},
      {"version 2.6", {{1, 3, 0}}, 6, at(3, 0, 0), "1"},
      {"version 2.10", {{1, 3, 0}}, 10, at(3, 0, 0), "1"},
      {"version 2.5 has no addresses", {{1, 3, 0}}, 5, at(3, 0, 0), "empty"},
  };
  for (const auto& c : cases) {
    CommonPCI_Operations operations(boost::make_shared<FixedTableOperations>(tableOf(c.slots), 2, c.minor));
    EXPECT_EQ(slotIdText(operations.getSystemSlotID(c.header)), c.id) << c.what;
  }
}

TEST(PciOperationsTest, LocationTextsAndTheRefusals) {
  CommonPCI_Operations common(boost::make_shared<FixedTableOperations>(tableOf({}), 2, 8));
  EXPECT_EQ(common.getPCI_LocationText(at(0, 0x1F, 3)), "0x00:0x1F:0x03");
  EXPECT_EQ(common.getPCI_LocationText(at(10, 0, 7)), "0x0A:0x00:0x07");
  EXPECT_EQ(common.getPCI_LocationText(at(255, 31, 7)), "0xFF:0x1F:0x07");
  const std::function<void()> refused[] = {
      [&] { common.getPCI_Headers([](const PCI::PCI_Header&) { return true; }); },
      [&] { common.getPCI_ExpressCapabilities(at(0, 0, 0)); },
  };
  for (const auto& call : refused) {
    try {
      call();
      // Not fatal, so the second call is still tried when the first does not throw.
      ADD_FAILURE() << "no exception";
    } catch (const err::SoftwareAssertionError& e) {
      EXPECT_EQ(e.getMessage(), "Function not implemented");
      // The thrower is the function's full signature, so the class name in it shows that the
      // common layer refused.
      EXPECT_NE(e.getThrower().find("CommonPCI_Operations::"), std::string::npos) << e.getThrower();
    }
  }
}

// The default machine whole: its functions from the device set and its slots from its SMBIOS table.
class DefaultMachinePciTest : public ::testing::Test {
 protected:
  // Writes a machine description that holds nothing but the SMBIOS dump of the given version, and
  // loads it as the process's firmware. It must run before the operations read their table. The
  // dump is written first because the description refers to it by file name.
  void install(const std::string& version) {
    dmidecode::writeBytes(dir_.file("smbios.bin"), smbiostest::defaultDump(version));
    std::ofstream(dir_.file("machine.xml")) << "<machine><smbios file='smbios.bin'/></machine>";
    platform::setSmbiosFirmware(vm::loadSmbiosFirmware(dir_.path));
    ASSERT_NE(platform::smbiosFirmware(), nullptr);
  }
  // The firmware is global to the process; clearing it keeps it out of the tests that follow. This
  // runs before the members are destroyed, so the earlier hardware is put back afterwards.
  void TearDown() override { platform::setSmbiosFirmware(nullptr); }
  thermaltest::MachineInPlace machine_;
  testsupport::TempDir dir_{"thermalpcimachine"};
};

TEST_F(DefaultMachinePciTest, AddInCardsAnswerTheirSlotAndEveryOtherFunctionZero) {
  install("2.8");
  // Slot IDs by address as dmidecode reads the same table.
  std::map<std::string, std::string> slotAt;
  if (dmidecode::installed("dmidecode")) {
    dmidecode::writeBytes(dir_.file("dump.bin"), smbiostest::defaultDump("2.8"));
    // Drops the segment from the address to get the key used below: "0000:03:00.0" becomes
    // "03:00.0". A slot record without an address or ID makes at() throw, which fails the test.
    for (const dmidecode::Record& r : dmidecode::decodeDump(dir_.file("dump.bin")).records)
      if (r.type == 9) slotAt[r.fields.at("Bus Address").substr(5)] = r.fields.at("ID");
    ASSERT_FALSE(slotAt.empty());
  }
  // The factory is a temporary; the operations hold what they need through shared pointers.
  boost::shared_ptr<PCI_Operations> operations = PCI_OperationsFactory().createPCI_Operations();
  const std::vector<PCI::PCI_Header> headers = operations->getPCI_Headers([](const PCI::PCI_Header&) { return true; });
  ASSERT_FALSE(headers.empty());
  std::set<std::string> slotted;
  for (const PCI::PCI_Header& h : headers) {
    char address[16];
    // Same form as the keys of slotAt: two hex digits for bus and device, one for the function.
    std::snprintf(address, sizeof address, "%02x:%02x.%x", h.getBus(), h.getDevice(), h.getFunction());
    const std::string id = slotIdText(operations->getSystemSlotID(h));
    // An empty map means that dmidecode is not there; the checks after this one still run.
    if (!slotAt.empty()) {
      EXPECT_EQ(id, slotAt.count(address) ? slotAt[address] : "0") << address;
    }
    if (id != "0") slotted.insert(address);
    EXPECT_EQ(operations->getPCI_ExpressCapabilities(h), nullptr);
  }
  // The array controller in PCIe Slot 1 at 3:0.0.
  EXPECT_EQ(slotted.count("03:00.0"), 1u);
  EXPECT_EQ(operations->getPCI_LocationText(at(3, 0, 0)), "0x03:0x00:0x00");
  // Shows that the filter reaches the browser: one function is left on bus 3.
  EXPECT_EQ(operations->getPCI_Headers([](const PCI::PCI_Header& h) { return h.getBus() == 3; }).size(), 1u);
}

// The hardware is the same as in the test above and just the table's version differs, so the
// functions are still listed but their slot is unknown rather than 0.
TEST_F(DefaultMachinePciTest, BelowVersion26NoFunctionHasASlot) {
  install("2.3");
  boost::shared_ptr<PCI_Operations> operations = PCI_OperationsFactory().createPCI_Operations();
  for (const PCI::PCI_Header& h : operations->getPCI_Headers([](const PCI::PCI_Header&) { return true; }))
    EXPECT_EQ(slotIdText(operations->getSystemSlotID(h)), "empty");
}

}  // namespace
