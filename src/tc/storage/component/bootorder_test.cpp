// The firmware boot order: the variable's entries decoded, and the device elements they mark.
#include "tc/storage/component/bootorder.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/xmlobject.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

// Builds one entry in the layout the decoder reads, identifier least significant byte first. The
// last byte is 0xEE, so the unused field is never zero and would show up if it were taken for
// another one.
Bytes entry(std::uint32_t id, std::uint8_t slot, std::uint8_t bus, std::uint8_t deviceFunction) {
  return {static_cast<std::uint8_t>(id), static_cast<std::uint8_t>(id >> 8), static_cast<std::uint8_t>(id >> 16),
          static_cast<std::uint8_t>(id >> 24), slot, bus, deviceFunction, 0xEE};
}

Bytes joined(const std::vector<Bytes>& entries) {
  Bytes all;
  for (const Bytes& e : entries) all.insert(all.end(), e.begin(), e.end());
  return all;
}

// The empty case hands over whatever data() gives for an empty vector, which may be null; length 0
// keeps the decoder from touching it. In the second case 0x01000000 has only its fourth byte set,
// so a zero check on fewer bytes would end the list too early, and the entry after the zero one
// must not be picked up.
TEST(BiosBootOrder, EntriesEndAtIdentifierZeroAWholeEntryOrTen) {
  const struct {
    const char* what;
    Bytes bytes;
    std::size_t entries;
  } cases[] = {
      {"none", {}, 0},
      {"two then zero", joined({entry(1, 0, 7, 0), entry(0x01000000, 1, 3, 0), entry(0, 2, 5, 0), entry(4, 0, 9, 0)}), 2},
      {"a partial third entry", [] {
         Bytes b = joined({entry(1, 0, 7, 0), entry(2, 1, 3, 0)});
         // 16 + 5 = 21 bytes. The filler is not zero, so only the length check can stop the third
         // entry, not its identifier.
         b.resize(b.size() + 5, 0x11);
         return b;
       }(), 2},
      {"twelve entries", [] {
         std::vector<Bytes> all;
         // Identifiers run from 1, so none of them ends the list; 96 bytes are present and only
         // the limit of ten stops the decoder.
         for (std::uint32_t i = 1; i <= 12; ++i) all.push_back(entry(i, 0, static_cast<std::uint8_t>(i), 0));
         return joined(all);
       }(), 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(decodeBiosBootOrder(c.bytes.data(), c.bytes.size()).size(), c.entries);
  }
  // Four different identifier bytes and different values in the other fields, so a swapped byte or
  // field fails a check.
  const Bytes fixture = joined({entry(0x12345678, 4, 5, 0x0D)});
  const auto list = decodeBiosBootOrder(fixture.data(), fixture.size());
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].id, 0x12345678u);
  EXPECT_EQ(list[0].slot, 4);
  EXPECT_EQ(list[0].bus, 5);
  EXPECT_EQ(list[0].deviceFunction, 0x0D);
}

// A null argument leaves the property out, while an empty string writes it with an empty value;
// the cases below need both forms.
std::string device(const char* name, const char* bus, const char* device, const char* function) {
  std::string text = std::string("<device name='") + name + "'>";
  if (bus) text += std::string("<property name='bus' value='") + bus + "'/>";
  if (device) text += std::string("<property name='device' value='") + device + "'/>";
  if (function) text += std::string("<property name='function' value='") + function + "'/>";
  return text + "</device>";
}

// Each element's BootOrder values, in order.
std::vector<std::string> bootOrders(const XmlObject& idResult, const char* name) {
  std::vector<std::string> values;
  for (const XmlObject& child : idResult.getChildren())
    if (child.getName() == "device" && child.getAttribute("name") == name)
      for (const XmlObject* property : child.findChildren("property"))
        if (property->getAttribute("name") == "BootOrder") {
          values.push_back(property->getAttribute("value"));
          // Checked inside the helper, so every BootOrder property that a test looks up has its
          // caption verified as well.
          EXPECT_EQ(property->getAttribute("caption"), "BIOS boot device order");
        }
  return values;
}

// The list is given directly, so no management controller is involved. Expected values are
// positions in the list counted from 1, not the entries' identifiers or slots.
TEST(BiosBootOrder, DevicesMatchingAnEntryGetItsPosition) {
  XmlObject idResult("<idResult>" + device("array", "5", "0", "0") + device("sas", "7", "0", "0") +
                     device("fc1", "6", "1", "1") + device("dual", "9", "2", "0") + device("noBus", nullptr, "0", "0") +
                     device("emptyBus", "", "0", "0") + device("digits", "5x", "", nullptr) +
                     "<structure name='array'><property name='bus' value='5'/></structure></idResult>");
  const std::vector<BiosBootOrderEntry> list = {
      {1, 0, 7, 0x00, 0},  // sas
      {2, 0, 9, 0x10, 0},  // dual
      {3, 1, 5, 0x00, 0},  // array, and "5x" with no device or function
      {4, 0, 6, 0x0D, 0},  // device 1 function 1 (bit 2 not used)
      {5, 0, 9, 0x14, 0},  // dual again: device 2, function 0 with bit 2 set
      {6, 0, 0, 0x00, 0},  // nothing without a bus
  };
  addBiosBootOrder(idResult, list);
  EXPECT_EQ(bootOrders(idResult, "sas"), std::vector<std::string>{"1"});
  // Both entries give device 2, function 0: 0x10 >> 3 and 0x14 >> 3 are 2, and the low two bits of
  // each are 0. The element therefore gets two properties, in list order.
  EXPECT_EQ(bootOrders(idResult, "dual"), (std::vector<std::string>{"2", "5"}));
  EXPECT_EQ(bootOrders(idResult, "array"), std::vector<std::string>{"3"});
  EXPECT_EQ(bootOrders(idResult, "digits"), std::vector<std::string>{"3"});
  EXPECT_EQ(bootOrders(idResult, "fc1"), std::vector<std::string>{"4"});
  // The last entry is bus 0, device 0, function 0, which these two elements would match if an
  // absent or empty bus were read as 0.
  EXPECT_TRUE(bootOrders(idResult, "noBus").empty());
  EXPECT_TRUE(bootOrders(idResult, "emptyBus").empty());
  // Only device elements: the structure of the same name is not marked.
  EXPECT_EQ(idResult.findChildren("structure").at(0)->findChildren("property").size(), 1u);
}

// The array sits at address 0/0/0, so an entry wrongly decoded from an all-zero buffer would mark
// it. Comparing the whole XML text catches a change anywhere in the identification.
TEST(BiosBootOrder, WithoutAManagementControllerNothingChanges) {
  XmlObject idResult("<idResult>" + device("array", "0", "0", "0") + "</idResult>");
  const std::string before = idResult.toString();
  addBiosBootOrder(idResult);
  EXPECT_EQ(idResult.toString(), before);
}

}  // namespace
