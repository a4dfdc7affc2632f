/*
 * Checks the memory inventory against tables built in the test and, where the tool is installed,
 * against dmidecode reading the same bytes. XML text for structures is joined, turned into a
 * binary dump, decoded back into an SMBIOS document and given to the inventory, whose records are
 * then compared. The arrays dimms and expected are parallel: entry k of both describes record k,
 * which holds because the one device of another array comes last. The naming functions are also
 * called directly, with machine ids supplied by small lambdas.
 */
#include "tc/memory/inventory/meminventory.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "dmidecode.h"
#include "smbiostable.h"
#include "tc/memory/component/memorytestcomponent.h"
#include "tc/memory/inventory/memdevice.h"
#include "testsupport.h"
#include "vm/smbios/smbiosstructure.h"

namespace {

// ---- tables built with the table tool ----

// `correction`: the Memory Error Correction byte (6 multi-bit ECC).
std::string array16(unsigned handle, unsigned use, unsigned correction = 6) {
  // The use byte at offset 5 decides whether the devices of this array count: the tests pass 3 for
  // system memory and 5 for an array whose devices must give no record.
  return formatString(
      "<structure type='16' handle='0x%04X' length='0x17'><byte offset='4' value='3'/><byte offset='5' value='%u'/>"
      "<byte offset='6' value='%u'/><dword offset='7' value='0x20000000'/><word offset='0xB' value='0xFFFE'/>"
      "<word offset='0xD' value='9'/></structure>",
      handle, use, correction);
}

// Field values go into the type 17 structure as they stand, so a size is still encoded: 0x4000 is
// 16384 MB, 0x8200 is 0x200 = 512 KB because the top bit selects kilobytes, and 0x7FFF sends the
// reader to the extended field.
struct Dimm {
  unsigned handle, array;
  const char* deviceLocator;
  const char* bankLocator;
  unsigned size;      // the Size field
  unsigned extended;  // the Extended Size field (megabytes)
  unsigned speed;
  unsigned totalWidth, dataWidth;
};

// An empty bank locator leaves out the string element altogether instead of writing an empty one.
std::string device17(const Dimm& d) {
  return formatString(
      "<structure type='17' handle='0x%04X' length='0x28'><word offset='4' value='0x%04X'/>"
      "<word offset='6' value='0xFFFE'/><word offset='8' value='%u'/><word offset='0xA' value='%u'/>"
      "<word offset='0xC' value='0x%04X'/><byte offset='0xE' value='9'/><byte offset='0xF' value='1'/>"
      "<string offset='0x10'>%s</string>%s<byte offset='0x12' value='0x1A'/>"
      "<word offset='0x13' value='0x2080'/><word offset='0x15' value='%u'/><byte offset='0x1B' value='2'/>"
      "<dword offset='0x1C' value='%u'/><word offset='0x20' value='2133'/><word offset='0x22' value='1200'/>"
      "<word offset='0x24' value='1200'/><word offset='0x26' value='1200'/></structure>",
      d.handle, d.array, d.totalWidth, d.dataWidth, d.size, d.deviceLocator,
      *d.bankLocator ? formatString("<string offset='0x11'>%s</string>", d.bankLocator).c_str() : "", d.speed,
      d.extended);
}

// Start and end are in kilobytes and the end is inclusive: 0 to 0xFFFFFF spans 0x1000000 KB, or 16
// GB. The device handle ties the range to one type 17 structure.
std::string map20(unsigned handle, unsigned device, unsigned start, unsigned end) {
  return formatString(
      "<structure type='20' handle='0x%04X' length='0x13'><dword offset='4' value='0x%08X'/>"
      "<dword offset='8' value='0x%08X'/><word offset='0xC' value='0x%04X'/><word offset='0xE' value='0x1300'/>"
      "<byte offset='0x10' value='1'/><byte offset='0x11' value='0'/><byte offset='0x12' value='0'/></structure>",
      handle, start, end, device);
}

std::string mapping227(unsigned handle, unsigned device, const char* tail) {
  return formatString("<structure type='227' handle='0x%04X'><word offset='6' value='0x%04X'/>%s</structure>", handle,
                      device, tail);
}

std::vector<std::uint8_t> dumpOf(const std::string& structures) {
  return smbiostable::buildFromXml("<smbiosTable version='2.8'>" + structures +
                                   "<structure type='127' handle='0x7F00'/></smbiosTable>");
}

// Adds every structure to one document: the decoder returns where the next one begins, and the
// loop stops at the end of the table.
XmlObject walk(const std::vector<std::uint8_t>& dump) {
  setSmbiosVersion(2, 8);
  const std::vector<std::uint8_t> table = smbiostable::tableOf(dump);
  XmlObject smbios;
  smbios.setName("structure");
  for (const std::uint8_t* p = table.data(); p < table.data() + table.size();)
    p = DecodeSmbiosStructure(p, table.data() + table.size(), smbios);
  return smbios;
}

// A component sized as Initialize sizes it, inventoried from the document.
std::unique_ptr<MemoryTestComponent> inventory(const XmlObject& smbios) {
  auto component = std::make_unique<MemoryTestComponent>();
  // The array is sized by all type 17 structures, of which the inventory may store fewer: table()
  // has eight, and seven become records.
  component->ResizeArray(CountSmbiosMemoryDevices(smbios));
  EnumerateMemoryDevices(*component, smbios);
  return component;
}

// Sizes and ranges are in kilobytes, and a range end that was given inclusively with a last digit
// of Fh is expected one higher. A null sizeDisplay means the text is not compared for that row.
struct Expected {
  const char* name;
  int board;
  const char* bank;
  const char* slot;
  int number;
  int indexNumber;
  const char* path;
  std::uint64_t sizeK;
  const char* sizeDisplay;
  std::uint64_t rangeStart, rangeEnd;
};

// The naming and size cases, one DIMM each, in one system-memory array (and one of another use).
const Dimm dimms[] = {
    {0x1100, 0x1000, "PROC 1 DIMM 3", "PROC 1", 0x4000, 0, 2400, 64, 64},
    {0x1101, 0x1000, "XMM03", "CPU 2", 0x8200, 0, 2400, 72, 72},
    {0x1102, 0x1000, "1/2/3A", "", 0x7FFF, 65536, 2400, 72, 64},
    {0x1103, 0x1000, "DIMM 4B", "", 0, 0, 0, 72, 64},
    {0x1104, 0x1000, "ChannelA", "", 0x0400, 0, 0, 72, 64},
    {0x1105, 0x1000, "Board 03 DIMM#007", "", 0xFFFF, 0, 1600, 64, 64},
    {0x1106, 0x1000, "1/0/2/", "", 0x0800, 0, 1600, 64, 64},
    {0x1200, 0x1001, "FLASH 1", "", 0x0010, 0, 0, 8, 8},
};
// The first size is 0x4000 = 16384 MB, times 1024 = 16777216 KB. The third takes its extended
// size, 65536 MB = 67108864 KB, and the sixth, 0xFFFF, becomes 0x7FFF = 32767 KB. ChannelA holds
// no number and stands at index 4, so it becomes DIMM 5.
const Expected expected[] = {
    {"DIMM 3", 1, "Bank 1", "3", 3, 3, "dimm-1/1/1/3", 16777216, "16384 Mbytes", 0, 0x1000000},
    {"DIMM 3", 2, "Bank 2", "3", 3, 3, "dimm-1/1/2/3", 512, nullptr, 0x1000000, 0x1000200},
    {"DIMM 3A", 2, "Bank 2", "3A", 3, 3, "dimm-2/3A", 67108864, "65536 Mbytes", 0, 0},
    {"DIMM 4B", 0, "Bank 0", "4B", 4, 4, "dimm-1/1/0/4B", 0, nullptr, 0, 0},
    {"DIMM 5", 0, "Bank 0", "5", 5, 5, "dimm-1/1/0/5", 1048576, "1024 Mbytes", 0, 0x3FFFE},
    {"DIMM 7", 3, "Bank 3", "7", 7, 7, "dimm-1/1/3/7", 32767, nullptr, 0, 0},
    {"DIMM 2", 0, "Bank 0", "2", 2, 2, "dimm-0/2", 2097152, "2048 Mbytes", 0, 0},
};

std::string table() {
  std::string s = array16(0x1000, 3) + array16(0x1001, 5);
  for (const Dimm& d : dimms) s += device17(d);
  // The first two ranges match the sizes of their devices: 0x1000000 KB is 16 GB, and 0x1000000 to
  // 0x10001FF is 0x200 = 512 KB. The third ends in Eh, the case in which the end is not raised by
  // one.
  s += map20(0x1400, 0x1100, 0, 0xFFFFFF) + map20(0x1401, 0x1101, 0x1000000, 0x10001FF) +
       map20(0x1402, 0x1104, 0, 0x3FFFE);
  // The tails start at offset 8, so the second one reaches offset 18; its last bytes, 07 AE 03,
  // must not show up in the record.
  s += mapping227(0xE300, 0x1100, "<bytes offset='8' hex='04 A0 01'/>") +
       mapping227(0xE301, 0x1101, "<bytes offset='8' hex='05 A2 02 00 00 00 00 00 07 AE 03'/>");
  return s;
}

// Rebuilds the size text dmidecode prints, in the largest unit that divides evenly: 2097152 KB
// gives 2 GB and 512 gives 512 kB. Zero must be caught first, since it divides by everything and
// would read 0 GB.
std::string dmidecodeSize(std::uint64_t kilobytes) {
  if (kilobytes == 0) return "No Module Installed";
  if (kilobytes % (1024 * 1024) == 0) return formatString("%llu GB", static_cast<unsigned long long>(kilobytes >> 20));
  if (kilobytes % 1024 == 0) return formatString("%llu MB", static_cast<unsigned long long>(kilobytes >> 10));
  return formatString("%llu kB", static_cast<unsigned long long>(kilobytes));
}

TEST(MemoryInventory, RecordsNamesAndSizesOfTheSystemMemoryDevices) {
  const XmlObject smbios = walk(dumpOf(table()));
  auto component = inventory(smbios);
  const std::size_t named = std::size(expected);
  // The array of another use (5, not system memory) gives no record; its slot stays empty.
  EXPECT_EQ(component->GetArraySize(), std::size(dimms));
  // Fatal on a mismatch, because the loop below indexes the records, dimms and expected by the
  // same k.
  ASSERT_EQ(component->MemDeviceCount, named);
  EXPECT_EQ(component->GetRecord(named), nullptr);
  std::uint64_t total = 0;
  for (std::size_t k = 0; k < named; ++k) {
    SCOPED_TRACE(dimms[k].deviceLocator);
    const MemDevice* r = component->GetRecord(k);
    ASSERT_NE(r, nullptr);
    const Expected& e = expected[k];
    EXPECT_EQ(r->type17_Handle, dimms[k].handle);
    EXPECT_EQ(r->deviceLocator, dimms[k].deviceLocator);
    EXPECT_EQ(r->dimmName, e.name);
    EXPECT_EQ(r->boardNumber, e.board);
    EXPECT_EQ(r->bankLabel, e.bank);
    EXPECT_EQ(r->slotLabel, e.slot);
    EXPECT_EQ(r->dimmNumber, e.number);
    EXPECT_EQ(r->dimmIndexNumber, e.indexNumber);
    EXPECT_EQ(r->hardwarePath, e.path);
    EXPECT_EQ(r->size, e.sizeK);
    EXPECT_EQ(r->sizeCopy, e.sizeK);
    EXPECT_EQ(r->sizeText, std::to_string(e.sizeK));
    if (e.sizeDisplay) {
      EXPECT_EQ(r->sizeDisplayText, e.sizeDisplay);
    }
    EXPECT_EQ(r->firstRangeStart, e.rangeStart);
    EXPECT_EQ(r->firstRangeEnd, e.rangeEnd);
    total += e.sizeK;
  }
  // Sizes by kilobyte granularity and the empty slot take the decoder's own text.
  EXPECT_EQ(component->GetRecord(3)->sizeDisplayText, "Not Installed");
  EXPECT_NE(component->GetRecord(1)->sizeDisplayText.find("512"), std::string::npos);
  EXPECT_EQ(component->GetRecord(4)->speedText, "Speed not defined");
  EXPECT_EQ(component->GetRecord(0)->speedText, "2400 MHz");
  // The extended size is counted once; the undetermined size FFFFh counts 32767 KB.
  EXPECT_EQ(component->GetTotalMemoryK(), total);
  // The sizes add up to 87065087 KB; the division drops the last 511 KB, which gives 85024 Mbytes.
  EXPECT_EQ(component->GetTotalMemoryText(), formatString("%llu Mbytes", static_cast<unsigned long long>(total / 1024)));
  // ECC from the first device whose widths differ (the third) on; those before it keep false, later
  // ones with equal widths carry it.
  EXPECT_TRUE(component->eccInstalled);
  for (std::size_t k = 0; k < named; ++k) EXPECT_EQ(component->GetRecord(k)->ecc, k >= 2) << k;
  // The maker's mapping: bytes 8-10 of a two-line structure, and only those of a longer one.
  EXPECT_EQ(component->GetRecord(0)->i2cBus, 4);
  EXPECT_EQ(component->GetRecord(0)->i2cAddress, 0xA0);
  EXPECT_EQ(component->GetRecord(0)->thirdMappingByte, 1);
  EXPECT_EQ(component->GetRecord(1)->i2cBus, 5);
  EXPECT_EQ(component->GetRecord(1)->i2cAddress, 0xA2);
  EXPECT_EQ(component->GetRecord(1)->thirdMappingByte, 2);
}

// The system array's error-correction type says ECC where it states one; where it does not, the
// devices' widths do; a table without arrays or devices says nothing (dmidecode decodes the same byte).
TEST(MemoryInventory, EccComesFromTheArraysCorrectionTypeElseTheWidthsElseIsUnknown) {
  // Both devices share a handle because a case uses one or the other. They differ only in total
  // width: 72 bits against 64 data bits is what the inventory can read as ECC.
  const Dimm ecc72 = {0x1100, 0x1000, "DIMM 1", "", 0x4000, 0, 2400, 72, 64};
  const Dimm plain64 = {0x1100, 0x1000, "DIMM 1", "", 0x4000, 0, 2400, 64, 64};
  // The two results are separate: an array that states None or Parity is known to be without ECC
  // even if the widths are 72 and 64, while an unknown correction type falls back to the widths.
  const struct Case {
    const char* what;
    std::string structures;
    bool known, installed;
    const char* dmidecode;  // the array's "Error Correction Type", or empty for none
  } cases[] = {
      {"multi-bit ECC, plain widths", array16(0x1000, 3, 6) + device17(plain64), true, true, "Multi-bit ECC"},
      {"single-bit ECC", array16(0x1000, 3, 5) + device17(plain64), true, true, "Single-bit ECC"},
      {"none, ECC widths", array16(0x1000, 3, 3) + device17(ecc72), true, false, "None"},
      {"parity", array16(0x1000, 3, 4) + device17(ecc72), true, false, "Parity"},
      {"unknown, ECC widths", array16(0x1000, 3, 2) + device17(ecc72), true, true, "Unknown"},
      {"unknown, plain widths", array16(0x1000, 3, 2) + device17(plain64), true, false, "Unknown"},
      {"an array of another use only", array16(0x1000, 5, 6), false, false, ""},
      {"no array, no device", "", false, false, ""},
  };
  testsupport::TempDir dir("ramecc");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> dump = dumpOf(c.structures);
    auto component = inventory(walk(dump));
    EXPECT_EQ(component->eccKnown, c.known);
    EXPECT_EQ(component->eccInstalled, c.installed);
    // The component's answers are checked above in any case; only the comparison with dmidecode is
    // skipped when the case has no system array or the tool is absent.
    if (!*c.dmidecode || !dmidecode::installed("dmidecode")) continue;
    dmidecode::writeBytes(dir.path + "/dump.bin", dump);
    const dmidecode::Output decoded = dmidecode::decodeDump(dir.path + "/dump.bin");
    const dmidecode::Record* array = decoded.byHandle(0x1000);
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(array->fields.at("Error Correction Type"), c.dmidecode);
  }
}

TEST(MemoryInventory, DmidecodeReadsTheSameHandlesLocatorsSizesAndRanges) {
  if (!dmidecode::installed("dmidecode")) GTEST_SKIP() << "dmidecode is not installed (scripts/setup installs it)";
  testsupport::TempDir dir("raminventory");
  const std::string file = dir.path + "/dump.bin";
  const std::vector<std::uint8_t> dump = dumpOf(table());
  dmidecode::writeBytes(file, dump);
  const dmidecode::Output decoded = dmidecode::decodeDump(file);
  auto component = inventory(walk(dump));
  for (std::size_t k = 0; k < component->MemDeviceCount; ++k) {
    const MemDevice* r = component->GetRecord(k);
    const dmidecode::Record* d = decoded.byHandle(r->type17_Handle);
    ASSERT_NE(d, nullptr) << r->deviceLocator;
    EXPECT_EQ(d->type, 17);
    EXPECT_EQ(d->fields.at("Locator"), r->deviceLocator);
    const std::string bank = d->fields.count("Bank Locator") ? d->fields.at("Bank Locator") : "";
    EXPECT_EQ(bank == "Not Specified" ? "" : bank, dimms[k].bankLocator);
    // dmidecode has no number for the undetermined size; every other size reads alike.
    if (dimms[k].size != 0xFFFF) {
      EXPECT_EQ(d->fields.at("Size"), dmidecodeSize(r->size)) << r->deviceLocator;
    }
  }
  for (const dmidecode::Record& map : decoded.records) {
    if (map.type != 20) continue;
    const std::uint16_t device =
        static_cast<std::uint16_t>(std::stoul(map.fields.at("Physical Device Handle"), nullptr, 16));
    const MemDevice* r = nullptr;
    for (std::size_t k = 0; k < component->MemDeviceCount; ++k)
      if (component->GetRecord(k)->type17_Handle == device) r = component->GetRecord(k);
    ASSERT_NE(r, nullptr);
    const std::uint64_t start = std::stoull(map.fields.at("Starting Address"), nullptr, 16);
    const std::uint64_t end = std::stoull(map.fields.at("Ending Address"), nullptr, 16);
    // dmidecode prints byte addresses and the record keeps kilobytes, so the start is shifted by
    // ten bits: 0x1000000 KB becomes 0x400000000.
    EXPECT_EQ(r->firstRangeStart << 10, start);
    // An inclusive end ending in Fh is kept exclusive; one ending otherwise as given.
    const std::uint64_t endK = end >> 10;
    // 0x3FFFFFFFF shifted right by ten is 0xFFFFFF, which ends in Fh and must be stored as
    // 0x1000000; 0x3FFFE stays as it is.
    EXPECT_EQ(r->firstRangeEnd, (endK & 0xF) == 0xF ? endK + 1 : endK);
  }
}

TEST(MemoryInventory, SecondAndThirdRangesAndTheBoardsOfTheMachineId) {
  std::string s = array16(0x1000, 3) + device17({0x1100, 0x1000, "DIMM 1", "", 0x4000, 0, 2400, 72, 64});
  // Three adjoining ranges of 0x40000 KB, 256 MB each, all name the same device.
  s += map20(0x1400, 0x1100, 0, 0x3FFFF) + map20(0x1401, 0x1100, 0x40000, 0x7FFFF) +
       map20(0x1402, 0x1100, 0x80000, 0xBFFFF);
  auto component = inventory(walk(dumpOf(s)));
  const MemDevice* r = component->GetRecord(0);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->firstRangeStart, 0u);
  EXPECT_EQ(r->firstRangeEnd, 0x40000u);
  // A third matching structure takes the second range's place.
  EXPECT_EQ(r->secondRangeStart, 0x80000u);
  EXPECT_EQ(r->secondRangeEnd, 0xC0000u);

  // DIMM 4B names no board, so the machine id decides: 835 and 836 give board 1, while A4B and an
  // empty id give 0.
  const std::pair<const char*, int> machines[] = {{"835", 1}, {"836", 1}, {"A4B", 0}, {"", 0}};
  for (auto [id, board] : machines) {
    // GetDimmBoard takes a plain function pointer, to which only a lambda without captures
    // converts. A static can be used without being captured, so the current id reaches the lambda
    // this way.
    static std::string current;
    current = id;
    EXPECT_EQ(GetDimmBoard("DIMM 4B", "", [] { return current; }), board) << id;
    // A board that a locator names wins over the machine's rule.
    EXPECT_EQ(GetDimmBoard("DIMM 4B", "CART 2", [] { return current; }), 2) << id;
  }
}

TEST(MemoryInventory, NamingPatternsAtTheirEdges) {
  struct Case {
    const char* device;
    const char* bank;
    int index;
    const char* name;
    int board;
    const char* path;
  };
  // Leading zeros go from the DIMM number, 0012A giving 12A, but three zeros leave 0. The bank
  // locator is tried before the index, so SLOT with DIMM 6 gives 6 and not 3. With two processors
  // named, the last one is the board. In the slash form the path keeps the slot's zeros, 003,
  // while the name reads DIMM 3.
  const Case cases[] = {
      {"DIMM   #0012A", "", 0, "DIMM 12A", 0, "dimm-1/1/0/12A"},
      {"M000", "", 0, "DIMM 0", 0, "dimm-1/1/0/0"},
      {"SLOT", "DIMM 6", 2, "DIMM 6", 0, "dimm-1/1/0/6"},
      {"PROC 1 DIMM 2 PROC 3", "", 0, "DIMM 2", 3, "dimm-1/1/3/2"},
      {"1/02/003", "", 0, "DIMM 3", 2, "dimm-2/003"},
      {"7/8b/9c", "Bank 05", 0, "DIMM 9c", 5, "dimm-8b/9c"},
      {"", "", 11, "DIMM 12", 0, "dimm-1/1/0/12"},
      {"DIMM", "", 1, "DIMM 2", 0, "dimm-1/1/0/2"},
  };
  for (const Case& c : cases) {
    MemDevice r;
    r.deviceLocator = c.device;
    r.dimmName = GetDimmName(c.index, c.device, c.bank);
    EXPECT_EQ(r.dimmName, c.name) << c.device;
    const int board = GetDimmBoard(c.device, c.bank, [] { return std::string("A4B"); });
    EXPECT_EQ(board, c.board) << c.device;
    // Needs dimmName to be set already, as the slot label is taken from it; the path in the next
    // check then uses that label.
    ParseDimmSlot(r);
    EXPECT_EQ(GetDimmHardwarePath(c.device, board, r.slotLabel), c.path) << c.device;
  }
  // Locators of ten thousand characters are named without deep recursion and in little time.
  const std::string digits(10000, '7'), slashes = [] {
    std::string s;
    for (int i = 0; i < 3000; ++i) s += "1/";
    return s;
  }();
  EXPECT_EQ(GetDimmName(0, "DIMM " + digits, ""), "DIMM " + digits);
  EXPECT_EQ(GetDimmName(0, slashes, ""), "DIMM 1");
  EXPECT_EQ(GetDimmBoard(slashes + "x", std::string(10000, 'M'), [] { return std::string(); }), 1);
}

}  // namespace
