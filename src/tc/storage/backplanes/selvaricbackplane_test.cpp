#include "tc/storage/backplanes/selvaricbackplane.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "tc/storage/backplanes/backplanefixture.h"

namespace {

using backplanetest::Bytes;
using backplanetest::QaciBackplaneFixture;

Bytes serialPage(const Bytes& text) {
  Bytes page(32, 0);
  page[0] = 0x93;
  page[1] = 30;
  std::copy(text.begin(), text.end(), page.begin() + 2);
  return page;
}
Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string property(const XmlObject& element, const std::string& name) {
  for (const XmlObject* p : element.findChildren("property"))
    if (p->getAttribute("name") == name) return p->getAttribute("value");
  return "(none)";
}

TEST(SelvaricBackplane, ItsIdentificationShowsTheAlarmSensorsTheSerialAndItsThreeTests) {
  const struct {
    const char* what;
    Bytes serial;
    bool alarmFails, serialFails;
    const char* raw;
    const char* text;
  } cases[] = {
      {"twelve letters", bytesOf("ABCDEFGHIJKLMNOP"), false, false, "41 42 43 44 45 46 47 48 49 4A 4B 4C ",
       "ABCDEFGHIJKL"},
      {"a NUL at byte 7, a byte 80h", {'A', 'B', 'C', 'D', 'E', 0, 0x80, 'H', 'I', 'J', 'K', 'L'}, false, false,
       "41 42 43 44 45 00 80 48 49 4A 4B 4C ", "ABCDE"},
      {"neither page", bytesOf("ABCDEFGHIJKL"), true, true, nullptr, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    QaciBackplaneFixture f;
    f.use<SelvaricBackplane>();
    f.pages[0x81] = {0, 0, 0, 0, 0, 0, 0, 0x06, 0, 0, 0, 0};
    f.pages[0x93] = serialPage(c.serial);
    if (c.alarmFails) f.failing[0x81] = 2;
    if (c.serialFails) f.failing[0x93] = 2;
    XmlObject element;
    element.setName("device");
    {
      backplanetest::Stdout banners;
      f.backplane->ToXml(element, true);
    }
    EXPECT_EQ(property(element, "Temperature Sensor"), c.alarmFails ? "(none)" : "Present");
    EXPECT_EQ(property(element, "Door Sensor"), c.alarmFails ? "(none)" : "Present");
    EXPECT_EQ(property(element, "Fan Sensor"), c.alarmFails ? "(none)" : "Absent");
    const auto structures = element.findChildren("structure");
    if (!c.raw) {
      EXPECT_TRUE(structures.empty());
    } else {
      ASSERT_EQ(structures.size(), 1u);
      EXPECT_EQ(structures[0]->getAttribute("name"), "Chassis Serial Number");
      EXPECT_EQ(property(*structures[0], "Raw Data in Hex"), c.raw);
      EXPECT_EQ(property(*structures[0], "Text"), c.text);
    }
    // The tests come whatever was read, and again replace the earlier ones.
    {
      backplanetest::Stdout banners;
      f.backplane->ToXml(element, true);
    }
    std::vector<std::string> tests;
    for (const XmlObject* t : element.findChildren("test")) tests.push_back(t->getAttribute("name"));
    EXPECT_EQ(tests, (std::vector<std::string>{"LEDTest", "AlarmPageTest", "ChassisSerialNumberTest", "LEDTest",
                                               "AlarmPageTest", "ChassisSerialNumberTest"}));
    EXPECT_EQ(f.backplane->GetTests().size(), 3u);
    EXPECT_EQ(f.backplane->GetClassName(), std::string("SelvaricBackplane"));
    EXPECT_EQ(f.backplane->GetDeviceClass(), "Backplane");
  }
}

TEST(SelvaricBackplane, TheSerialIsWrittenOverWhatWasThereAndComparedOverItsLength) {
  QaciBackplaneFixture f;
  f.use<SelvaricBackplane>();
  Bytes page = serialPage(bytesOf("ABCDEFGHIJKL"));
  page[0] = 0x5A;
  page[1] = 0xA5;
  f.pages[0x93] = page;
  backplanetest::Stdout banners;
  EXPECT_EQ(f.backplane->WriteChassisSerialNumber("0123456789"), 0);
  Bytes expected = page;
  std::string written = "0123456789";
  std::copy(written.begin(), written.end(), expected.begin() + 2);
  EXPECT_EQ(f.pages[0x93], expected) << "bytes 0-1 and the old characters 11 and 12 kept";
  EXPECT_EQ(f.backplane->VerifyChassisSerialNumber("0123456789"), 0);
  EXPECT_EQ(f.backplane->VerifyChassisSerialNumber("0123456789KL"), 0);
  EXPECT_EQ(f.backplane->VerifyChassisSerialNumber("0123456780"), SelvaricBackplane::serialMismatch);
  std::string text;
  EXPECT_EQ(f.backplane->ReadChassisSerialNumber(text), 0);
  EXPECT_EQ(text, "0123456789KL");

  // Past bytes 2-31: refused, nothing sent.
  const std::size_t sent = f.pageCommands().size();
  EXPECT_EQ(f.backplane->WriteChassisSerialNumber(std::string(31, '9')), SelvaricBackplane::serialFailed);
  EXPECT_EQ(f.backplane->VerifyChassisSerialNumber(std::string(31, '9')), SelvaricBackplane::serialFailed);
  EXPECT_EQ(f.pageCommands().size(), sent);
  // A failed send, a failed read.
  f.failSendAfter = 0;
  EXPECT_EQ(f.backplane->WriteChassisSerialNumber("1111111111"), SelvaricBackplane::serialFailed);
  f.failing[0x93] = 2;
  text = "kept";
  EXPECT_EQ(f.backplane->ReadChassisSerialNumber(text), 2);
  EXPECT_EQ(text, "kept");
  EXPECT_EQ(f.backplane->VerifyChassisSerialNumber("0123456789"), SelvaricBackplane::serialFailed);
}

}  // namespace
