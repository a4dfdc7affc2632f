#include "vm/memory/machinememory.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testsupport.h"

namespace {

// A damaged image is a fault of its own socket: every socket keeps its place, only the damaged ones
// are marked, and the sockets after them are still there.
TEST(MachineMemorySockets, ADamagedImageMarksItsSocketAndKeepsTheOthersInPlace) {
  testsupport::TempDir dir("machinememory");
  struct Image {
    const char* file;
    std::size_t size;
    bool damaged;
  } images[] = {
      {"good256.bin", 256, false}, {"short.bin", 300, true}, {"good512.bin", 512, false},
      {"kilobyte.bin", 1024, true}, {"huge.bin", 2000, true}, {"missing.bin", 0, true},
  };
  std::string sockets;
  unsigned dimm = 1;
  for (const Image& image : images) {
    if (image.size) std::ofstream(dir.file(image.file), std::ios::binary) << std::string(image.size, '\x0c');
    sockets += "<socket processor='1' dimm='" + std::to_string(dimm++) + "' spdFile='" + image.file + "'/>";
  }
  std::ofstream(dir.file("machine.xml")) << "<machine><memory>" + sockets + "<socket dimm='9' present='0'/></memory></machine>";
  const auto memory = vm::loadMachineMemory(dir.path);
  ASSERT_EQ(memory->sockets.size(), std::size(images) + 1);
  for (std::size_t k = 0; k < std::size(images); ++k) {
    SCOPED_TRACE(images[k].file);
    const platform::DimmSocket& socket = memory->sockets[k];
    EXPECT_EQ(socket.index, k);
    EXPECT_EQ(socket.dimm, k + 1);
    EXPECT_TRUE(socket.present);
    EXPECT_EQ(socket.spdDamaged, images[k].damaged);
    EXPECT_EQ(socket.spd.size(), images[k].damaged ? 0 : images[k].size);
  }
  EXPECT_FALSE(memory->sockets.back().present);
  EXPECT_FALSE(memory->sockets.back().spdDamaged);
}

// A socket whose description does not read keeps its place as a damaged module and is named, so the
// firmware's walk by index still reaches the sockets after it; a named image that cannot be read is
// named too.
TEST(MachineMemorySockets, AnUnreadableSocketKeepsItsPlaceAndIsNamed) {
  testsupport::TempDir dir("machinememory");
  std::ofstream(dir.file("good.bin"), std::ios::binary) << std::string(256, '\x0c');
  const struct {
    const char* attributes;
    const char* error;  // what the description error says after the socket's place; empty: none
  } cases[] = {
      {"spdFile='good.bin'", ""},
      {"spdFile='good.bin' i2cAddress='0xZZ'", "its i2cAddress does not read"},
      {"spdFile='good.bin' i2cBus='300' temperature='01'", "its i2cBus and temperature do not read"},
      {"spdFile='good.bin' failRead='7 x'", "its failRead does not read"},
      {"spdFile='gone.bin'", "its SPD image: the blob "},
      {"spdFile='good.bin'", ""},
  };
  std::string sockets;
  unsigned dimm = 1;
  for (const auto& c : cases)
    sockets += "<socket processor='1' dimm='" + std::to_string(dimm++) + "' " + c.attributes + "/>";
  std::ofstream(dir.file("machine.xml")) << "<machine><memory>" + sockets + "</memory></machine>";
  const auto memory = vm::loadMachineMemory(dir.path);
  ASSERT_EQ(memory->sockets.size(), std::size(cases));
  std::size_t named = 0;
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    SCOPED_TRACE(cases[k].attributes);
    const platform::DimmSocket& socket = memory->sockets[k];
    const std::string error = cases[k].error;
    EXPECT_EQ(socket.index, k);
    EXPECT_EQ(socket.dimm, k + 1);
    EXPECT_EQ(socket.spdDamaged, !error.empty());
    EXPECT_EQ(socket.spd.size(), error.empty() ? 256u : 0u);
    if (error.empty()) continue;
    ASSERT_LT(named, memory->descriptionErrors.size());
    const std::string& text = memory->descriptionErrors[named++];
    const std::string place = "machine.xml: memory socket " + std::to_string(k) + " (processor 1, dimm " +
                              std::to_string(k + 1) + "): ";
    EXPECT_EQ(text.rfind(place + error, 0), 0u) << text;
    EXPECT_NE(text.find("its SPD reads fail"), std::string::npos) << text;
  }
  EXPECT_EQ(named, memory->descriptionErrors.size());
  EXPECT_NE(memory->descriptionErrors.back().find("gone.bin"), std::string::npos);
}

// An index an earlier socket has is named, and the socket becomes a damaged module at the first index no
// socket has: the request by index would answer the earlier one, and the walk by index would end at the
// index nobody took, leaving every module after it unread.
TEST(MachineMemorySockets, ARepeatedIndexIsNamedAndItsSocketTakesAnIndexNobodyHas) {
  testsupport::TempDir dir("machinememory");
  std::ofstream(dir.file("good.bin"), std::ios::binary) << std::string(256, '\x0c');
  std::ofstream(dir.file("machine.xml"))
      << "<machine><memory><socket index='0' dimm='1' spdFile='good.bin'/><socket index='0' dimm='2' spdFile='good.bin'/>"
         "<socket dimm='3' spdFile='good.bin'/><socket index='2' dimm='4' spdFile='good.bin'/>"
         "<socket index='3' dimm='5' present='0'/></memory></machine>";
  const auto memory = vm::loadMachineMemory(dir.path);
  ASSERT_EQ(memory->sockets.size(), 5u);
  std::string places;
  for (const platform::DimmSocket& socket : memory->sockets)
    places += std::to_string(socket.index) + (socket.spdDamaged ? "d " : socket.spd.empty() ? "- " : "+ ");
  EXPECT_EQ(places, "0+ 1d 2+ 4d 3- ");
  ASSERT_EQ(memory->descriptionErrors.size(), 2u);
  EXPECT_EQ(memory->descriptionErrors[0],
            "machine.xml: memory socket 1 (processor 0, dimm 2): its index 0 is an earlier socket's; its SPD reads fail");
  EXPECT_EQ(memory->descriptionErrors[1],
            "machine.xml: memory socket 4 (processor 0, dimm 4): its index 2 is an earlier socket's; its SPD reads fail");
}

void put(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, int size) {
  for (int i = 0; i < size; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A type-20 structure of the given length (0x13 or 0x23) with its addresses in KB, or the extended
// ones in bytes, and no strings; its device and array handles and interleave fields are not 0, so that
// reading them as addresses shows.
std::vector<std::uint8_t> mappedRange(std::uint64_t startK, std::uint64_t endK, std::uint64_t start = 0,
                                      std::uint64_t end = 0, std::uint8_t length = 0x13) {
  std::vector<std::uint8_t> s(length + 2, 0);
  s[0] = 20;
  s[1] = length;
  put(s, 4, startK, 4);
  put(s, 8, endK, 4);
  put(s, 0x0C, 0x1101, 2);
  put(s, 0x0E, 0x1300, 2);
  put(s, 0x10, 0x020101, 3);
  if (length >= 0x23) put(s, 0x13, start, 8), put(s, 0x1B, end, 8);
  return s;
}

TEST(DescribedTestRanges, TheMappedRangesInTableOrderFromTheTestBaseOn) {
  std::vector<std::uint8_t> table;
  auto add = [&](const std::vector<std::uint8_t>& s) { table.insert(table.end(), s.begin(), s.end()); };
  add(mappedRange(0, 0x3FFFFF));                                           // 0 .. 4 GB
  add({17, 4, 0, 0, 'D', 'I', 'M', 'M', 0, 0});                             // a string, skipped over
  add(mappedRange(0xFFFFFFFF, 0xFFFFFFFF, 0x100000000ull, 0x17FFFFFFFull, 0x23));  // 4 .. 6 GB, extended
  add(mappedRange(0xFFFFFFFF, 0xFFFFFFFF));                                 // extended form too short: none
  add(mappedRange(0xFFFFFFFF, 0xFFFFFFFF, 0x200000000ull, 0x27FFFFFFFull, 0x1F));  // cut before its end: none
  add(mappedRange(0x100, 0xFF));                                            // empty
  add({127, 4, 0, 0, 0, 0});
  add(mappedRange(0x800000, 0x8003FF));                                     // after the end: not read

  struct Case {
    std::uint64_t testBase;
    std::vector<platform::PhysicalRange> expected;
  } cases[] = {
      {0, {{0, 0x100000000ull}, {0x100000000ull, 0x80000000ull}}},
      {0x40000000, {{0x40000000, 0xC0000000ull}, {0x100000000ull, 0x80000000ull}}},
      {0x140000000ull, {{0x140000000ull, 0x40000000ull}}},
      {0x180000000ull, {}},
  };
  for (const Case& k : cases) {
    const auto ranges = vm::describedTestRanges(table, k.testBase);
    ASSERT_EQ(ranges.size(), k.expected.size()) << std::hex << k.testBase;
    for (std::size_t i = 0; i < ranges.size(); ++i) {
      EXPECT_EQ(ranges[i].start, k.expected[i].start) << i;
      EXPECT_EQ(ranges[i].length, k.expected[i].length) << i;
    }
  }
  // A structure running past the table ends the walk.
  std::vector<std::uint8_t> cut = mappedRange(0, 0x3FF);
  cut.resize(10);
  EXPECT_TRUE(vm::describedTestRanges(cut, 0).empty());
}

// Interleaved modules map the same addresses: each address is memory once, in the first range that
// maps it, and a range only partly covered before gives the rest, in table order.
TEST(DescribedTestRanges, AddressesTwoMappingsShareAreMemoryOnce) {
  std::vector<std::uint8_t> table;
  auto add = [&](const std::vector<std::uint8_t>& s) { table.insert(table.end(), s.begin(), s.end()); };
  add(mappedRange(0x100000, 0x1FFFFF));  // 1 .. 2 GB
  add(mappedRange(0x100000, 0x1FFFFF));  // the same, interleaved
  add(mappedRange(0, 0x3FFFFF));         // 0 .. 4 GB around it
  add(mappedRange(0x180000, 0x27FFFF));  // 1.5 .. 2.5 GB, inside what is there
  const auto ranges = vm::describedTestRanges(table, 0);
  const std::vector<std::pair<std::uint64_t, std::uint64_t>> expected = {
      {0x40000000ull, 0x40000000ull}, {0, 0x40000000ull}, {0x80000000ull, 0x80000000ull}};
  ASSERT_EQ(ranges.size(), expected.size());
  for (std::size_t i = 0; i < ranges.size(); ++i) {
    EXPECT_EQ(ranges[i].start, expected[i].first) << i;
    EXPECT_EQ(ranges[i].length, expected[i].second) << i;
  }
}

TEST(DescribedTestRanges, ATestBaseThatDoesNotReadIsTheDefault) {
  for (const auto& [attribute, base] : std::vector<std::pair<std::string, std::uint64_t>>{
           {"", 0},
           {"testBase='0x100000000'", 0x100000000ull},
           {"testBase='4294967296'", 0x100000000ull},
           {"testBase='4G'", 0},
           {"testBase='0x100000000x'", 0},
           {"testBase='-1'", 0},
           {"testBase='99999999999999999999999'", 0}}) {
    xml::XmlDocument document;
    document.parseString("<memory " + attribute + "/>");
    EXPECT_EQ(vm::describedTestBase(*document.getRootElement()), base) << attribute;
  }
}

// A stuck bit or test base that does not read, and a stuck bit past the first, are named to the memory
// identification: the memory tests would pass over a fault meant to be there without a word. The
// fault applied is unchanged: none for one that does not read, the first of several.
TEST(MachineMemoryFaults, AStuckBitOrTestBaseThatDoesNotReadIsNamed) {
  const struct {
    const char* memory;
    bool applied;
    std::vector<std::string> errors;
  } cases[] = {
      {"<memory testBase='0x1000'><stuckBit offset='0x10' bit='7' value='1' try='2'/>", true, {}},
      {"<memory><stuckBit offset='0x10' bit='3'/>", true, {}},
      {"<memory><stuckBit offset='0x10' bit='8' value='1'/>",
       false,
       {"machine.xml: memory stuckBit 1: its bit does not read; it is left out"}},
      {"<memory><stuckBit offset='1K' bit='3' value='2' try='-1'/>",
       false,
       {"machine.xml: memory stuckBit 1: its offset, value and try do not read; it is left out"}},
      {"<memory><stuckBit offset='0x10' bit='3' value='1'/><stuckBit offset='0x20' bit='1' value='0'/>",
       true,
       {"machine.xml: memory stuckBit 2: only the first is applied; it is left out"}},
      {"<memory testBase='4G'>",
       false,
       {"machine.xml: memory: its testBase does not read; the tests' pages are laid from address 0"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.memory);
    testsupport::TempDir dir("machinememory");
    std::ofstream(dir.file("machine.xml")) << std::string("<machine>") + c.memory + "</memory></machine>";
    const auto memory = vm::loadMachineMemory(dir.path);
    EXPECT_EQ(memory->descriptionErrors, c.errors);
    xml::XmlDocument document;
    document.parseString(std::string(c.memory) + "</memory>");
    const auto fault = vm::describedStuckBit(*document.getRootElement());
    EXPECT_EQ(fault.has_value(), c.applied);
    if (fault) {
      EXPECT_EQ(fault->offset, 0x10u);
    }
  }
}

}  // namespace
