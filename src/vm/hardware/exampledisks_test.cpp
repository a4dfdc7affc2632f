/*
 * Checks how readExampleDisks turns a parsed machine element into disk entries, from parsed texts
 * alone and without opening the controller. One test covers values that are accepted or cut, the
 * other values that must throw.
 */
#include "vm/hardware/exampledisks.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "testsupport.h"

namespace {

// A parsed description: the document is its root element, as MachineDescription::root() gives it.
xml::XmlDocument machine(const std::string& text) {
  xml::XmlDocument document;
  document.parseString(text);
  return document;
}

TEST(ExampleDisks, ReadsEveryDiskOfTheSection) {
  bool found = false;
  // The parsed document is a temporary that is gone after this statement, so the entries must own
  // their texts.
  auto disks = vm::readExampleDisks(
      machine("<machine><exampleDisks><disk model='Bay 1' blocks='1024'/>"
              "<disk model='" + std::string(50, 'x') + "' blocks='18446744073709551615' health='failing'/>"
              "<disk blocks='0' health='good'/></exampleDisks></machine>"),
      found);
  EXPECT_TRUE(found);
  ASSERT_EQ(disks.size(), 3u);
  EXPECT_EQ(disks[0].model, "Bay 1");
  EXPECT_EQ(disks[0].blocks, 1024u);
  EXPECT_FALSE(disks[0].failing);
  // Fifty characters go in and forty come out; the block count beside it is the largest 64-bit
  // value and must still pass.
  EXPECT_EQ(disks[1].model, std::string(40, 'x'));
  EXPECT_EQ(disks[1].blocks, 18446744073709551615ull);
  EXPECT_TRUE(disks[1].failing);
  EXPECT_EQ(disks[2].model, "");
  EXPECT_FALSE(disks[2].failing);

  EXPECT_TRUE(vm::readExampleDisks(machine("<machine><smbios/></machine>"), found).empty());
  EXPECT_FALSE(found);
}

TEST(ExampleDisks, BlocksThatAreNoNumberAreRefused) {
  // "12x" and "0x10" leave text after the digits, and the last value overflows 64 bits.
  for (const char* blocks : {"", "12x", "-1", "0x10", "99999999999999999999"}) {
    bool found = false;
    EXPECT_NE(testsupport::messageOf([&] {
                vm::readExampleDisks(
                    machine(std::string("<machine><exampleDisks><disk blocks='") + blocks + "'/></exampleDisks></machine>"),
                    found);
              }),
              "no exception")
        << blocks;
  }
}

}  // namespace
