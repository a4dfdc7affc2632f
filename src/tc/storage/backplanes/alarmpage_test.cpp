/*
 * Checks alarm page evaluation, the sensor properties written to XML and the stream round trip on
 * pages built in memory, so no device is involved.
 */
#include <gtest/gtest.h>

#include <vector>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "tc/storage/backplanes/alarmpage.h"

namespace {

// Sets just the four bytes these tests vary and leaves the other eight zero, so a result can come
// only from the values passed in.
AlarmPage pageWith(std::uint8_t byte3, std::uint8_t byte5, std::uint8_t byte6, std::uint8_t byte7) {
  std::uint8_t bytes[12] = {};
  bytes[3] = byte3;
  bytes[5] = byte5;
  bytes[6] = byte6;
  bytes[7] = byte7;
  return AlarmPage(bytes);
}

TEST(AlarmPage, TheFirstAlarmInOrderDecides) {
  const struct {
    std::uint8_t byte3, byte5, byte6, byte7;
    int result;
  } cases[] = {
      {0x00, 0, 0, 0x00, 0},
      {0x03, 0, 0, 0x00, -101},  // fan before temperature
      {0x10, 0, 0, 0x00, -101},
      {0x00, 0, 0x02, 0x00, -101},
      {0x00, 0x02, 0, 0x00, -102},
      {0x02, 0, 0, 0x00, -102},
      {0x04, 0, 0, 0x00, 0},  // the side panel counts only with a door sensor
      {0x04, 0, 0, 0x04, -103},
      {0x08, 0, 0, 0x00, 0},
      {0x08, 0, 0, 0x08, -104},
      {0xE0, 0, 0, 0x0F, 0},  // bits 5-7 mean nothing
  };
  // The failing row is identified by its four input bytes, printed in hex.
  for (const auto& c : cases)
    EXPECT_EQ(pageWith(c.byte3, c.byte5, c.byte6, c.byte7).Evaluate(), c.result)
        << std::hex << int{c.byte3} << " " << int{c.byte5} << " " << int{c.byte6} << " " << int{c.byte7};
}

TEST(AlarmPage, SensorsAsPropertiesAndTheBytesThroughTheStream) {
  XmlObject none;
  none.setName("device");
  pageWith(0, 0, 0, 0).ToXml(none, false);
  XmlObject some;
  some.setName("device");
  // 0Ah sets bits 1 and 3, temperature sensor and redundant supply, which are the first and third
  // properties in written order. Passing true for catalogOnly shows that the values are written in
  // that mode too.
  pageWith(0, 0, 0, 0x0A).ToXml(some, true);
  std::vector<std::string> names, noneValues, someValues;
  for (const XmlObject* p : none.findChildren("property")) {
    names.push_back(p->getAttribute("name"));
    noneValues.push_back(p->getAttribute("value"));
  }
  for (const XmlObject* p : some.findChildren("property")) someValues.push_back(p->getAttribute("value"));
  EXPECT_EQ(names, (std::vector<std::string>{"Temperature Sensor", "Fan Sensor", "Redundant Power Supply", "Door Sensor"}));
  EXPECT_EQ(noneValues, (std::vector<std::string>{"Absent", "Absent", "Absent", "Absent"}));
  EXPECT_EQ(someValues, (std::vector<std::string>{"Present", "Absent", "Present", "Absent"}));

  std::uint8_t bytes[12];
  // Twelve different values, A0h to ABh, make a byte that is lost or moved in the stream show up
  // in the comparison.
  for (int i = 0; i < 12; ++i) bytes[i] = static_cast<std::uint8_t>(0xA0 + i);
  AlarmPage saved(bytes);
  optstream out;
  saved.Serialize(out, true, 0);
  AlarmPage restored;
  iptstream in(out.buffer(), iptstream::memory);
  restored.Serialize(in, false, 0);
  EXPECT_EQ(restored.Bytes(), saved.Bytes());
}

}  // namespace
