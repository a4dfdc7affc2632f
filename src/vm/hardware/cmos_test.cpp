#include "vm/hardware/cmos.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "common/text/debugoutput.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "debugcapture.h"
#include "platform/machine/dazedav_layout.h"
#include "platform/machine/machine_hardware.h"
#include "testsupport.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/machinehardware.h"

namespace {

// A child as its own document, without the indent of its place.
std::string childText(const XmlObject& parent, std::size_t index) {
  std::string text = XmlObject(parent.getChildren()[index]).toString();
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

// 128 bytes: index i holds 0x30 + i % 64, so the printable range shows as text.
std::string cmosBytes() {
  std::string text;
  for (int i = 0; i < 128; ++i) {
    char hex[4];
    std::snprintf(hex, sizeof hex, "%02X ", 0x30 + i % 64);
    text += hex;
  }
  return text;
}

class Cmos : public ::testing::Test {
 protected:
  void SetUp() override {
    vm::detail::resetPhysicalHardwareForTests();
    InstallDriver("dazedav", "VK Pellix Diagnostics Driver");
    ASSERT_TRUE(IsPhysicalHardwareAvailable());
  }
  void TearDown() override {
    vm::detail::resetPhysicalHardwareForTests();
    platform::setMachineHardware(nullptr);
  }
  void machine(const std::string& sections) {
    std::filesystem::path dir = std::filesystem::path(writeDir_.path) / "machine";
    std::filesystem::create_directories(dir);
    testsupport::writeTextFile(dir / "machine.xml", "<machine>" + sections + "</machine>");
    platform::setMachineHardware(vm::loadMachineHardware(dir.string()));
  }
  testsupport::TempWriteDir writeDir_{"cmostest"};
};

TEST_F(Cmos, ImageRangesAreClampedAsTheCallerCannotBeTrusted) {
  struct Case {
    std::uint16_t first, last, wantFirst, wantLast;
  } cases[] = {{5, 3, 0, 127}, {14, 200, 14, 127}, {300, 400, 0, 127}, {0x0E, 0x7F, 14, 127}};
  for (const Case& c : cases) {
    CmosImage image(c.first, c.last);
    EXPECT_EQ(image.first(), c.wantFirst);
    EXPECT_EQ(image.last(), c.wantLast);
    EXPECT_EQ(image.length(), c.wantLast - c.wantFirst + 1);
    EXPECT_FALSE(image.valid());
  }
  CmosImage whole;
  EXPECT_TRUE(IsCmosByteProtected(0x32));
  EXPECT_FALSE(IsCmosByteProtected(0x0E));
  int unprotected = 0;
  for (std::uint16_t i = 0; i < 128; ++i) unprotected += IsCmosByteProtected(i) ? 0 : 1;
  EXPECT_EQ(unprotected, 60);
}

TEST_F(Cmos, TheDriverAnswersFromTheDescribedBytesAndTheClockIsNeverRead) {
  machine("<cmos bytes='" + cmosBytes() + "'/>");
  std::uint8_t value = 0xEE;
  EXPECT_EQ(ReadCMOSKernel(0x40, value), 0u);
  EXPECT_EQ(value, 0x30);
  std::string log = testsupport::debugOutputOf([&] { ReadCMOSKernel(13, value); });
  EXPECT_NE(log.find("ReadCMOSKernel Offset: 0xd \n"), std::string::npos);
  // Past the RAM: refused by the driver, 0 read.
  EXPECT_NE(ReadCMOSKernel(0x80, value), 0u);
  EXPECT_EQ(value, 0);

  CmosImage image;
  log = testsupport::debugOutputOf([&] { image.Read(); });
  EXPECT_EQ(log.find("ReadCMOSKernel Offset"), std::string::npos);
  EXPECT_EQ(image.byteAt(0), 0);
  EXPECT_EQ(image.byteAt(13), 0);
  EXPECT_EQ(image.byteAt(14), 0x3E);
  EXPECT_EQ(image.byteAt(0x32), 0x62);
}

TEST_F(Cmos, TheDumpHasRowsOfSixteenAndHidesTheClock) {
  machine("<cmos bytes='" + cmosBytes() + "'/>");
  XmlObject dump(GetCmosDumpXml());
  EXPECT_EQ(dump.getName(), "structure");
  EXPECT_EQ(dump.getAttribute("name"), "cmosDump");
  EXPECT_EQ(dump.getAttribute("caption"), "CMOS Memory Area");
  EXPECT_EQ(dump.getAttribute("techDetail"), "1");
  ASSERT_EQ(dump.childCount(), 8u);
  EXPECT_EQ(childText(dump, 0),
            "<property name=\"0000 - 000F\" caption=\"0000 - 000F\" hexData=\"1\" value=\"XX XX XX XX   XX XX XX XX   "
            "XX XX XX XX   XX XX 3E 3F     ..............&gt;?\"/>");
  EXPECT_EQ(dump.getChildren()[7].getAttribute("name"), "0070 - 007F");

  CmosImage part(0x0E, 0x7F);
  part.Read();
  XmlObject node;
  part.FillXml(node);
  ASSERT_EQ(node.childCount(), 8u);
  EXPECT_EQ(node.getChildren()[0].getAttribute("name"), "000E - 001D");
  EXPECT_EQ(node.getChildren()[7].getAttribute("name"), "007E - 007F");
  EXPECT_EQ(node.getChildren()[7].getAttribute("value"), "6E 6F     no");
}

TEST_F(Cmos, WithoutADescriptionOrADriverEveryByteReadsZero) {
  machine("");
  XmlObject dump(GetCmosDumpXml());
  EXPECT_EQ(dump.getChildren()[1].getAttribute("value"),
            "00 00 00 00   00 00 00 00   00 00 00 00   00 00 00 00     ................");
  vm::detail::resetPhysicalHardwareForTests();
  UninstallDriver("dazedav");
  std::uint8_t value = 0xEE;
  std::string log = testsupport::debugOutputOf([&] { value = ReadCmosByte(0x20); });
  EXPECT_EQ(value, 0);
  EXPECT_NE(log.find("ReadCMOSKernel failed with status"), std::string::npos);
  // A dump of bytes that could not be read says so, and such an image is no contents to write back.
  XmlObject unread(GetCmosDumpXml());
  EXPECT_EQ(unread.getChildren()[0].getAttribute("value"),
            "XX XX XX XX   XX XX XX XX   XX XX XX XX   XX XX ?? ??     ..............??");
  EXPECT_EQ(unread.getChildren()[7].getAttribute("value"),
            "?? ?? ?? ??   ?? ?? ?? ??   ?? ?? ?? ??   ?? ?? ?? ??     ????????????????");
  CmosImage image(0x0E, 0x7F);
  image.Read();
  EXPECT_FALSE(image.valid());
}

TEST_F(Cmos, WritesSkipTheClockAndProtectedBytesAndComparesSeeOnlyTheRest) {
  machine("<cmos bytes='" + cmosBytes() + "'/>");
  EXPECT_THROW(WriteCMOSKernel(13, 1), ZunError);
  EXPECT_EQ(WriteCMOSKernel(14, 0xA5), 0u);
  EXPECT_EQ(ReadCmosByte(14), 0xA5);

  CmosImage saved(0x0E, 0x7F), random(0x0E, 0x7F), back(0x0E, 0x7F);
  saved.Read();
  std::uint8_t next = 0;
  random.Randomize([&] { return next++; });
  EXPECT_EQ(next, 60);
  EXPECT_EQ(random.byteAt(0x32), 0) << "protected bytes stay 0";
  random.Write();
  back.Read();
  EXPECT_TRUE(back.Compare(random));
  EXPECT_EQ(back.byteAt(0x32), saved.byteAt(0x32)) << "protected bytes keep their contents";
  EXPECT_FALSE(saved.Compare(back));
  // A protected difference does not count; another range never compares equal, without a message.
  CmosImage other(0x0E, 0x7E);
  other.Read();
  std::string log = testsupport::debugOutputOf([&] { EXPECT_FALSE(other.Compare(back)); });
  EXPECT_EQ(log, "");
  log = testsupport::debugOutputOf([&] { EXPECT_FALSE(saved.Compare(back)); });
  EXPECT_NE(log.find("CMOS data miscompare at index e"), std::string::npos) << log;
  EXPECT_EQ(BcdToBinary(0x59), 59);
  EXPECT_EQ(BinaryToBcd(47), 0x47);
}

TEST_F(Cmos, TheClockIsReadBetweenUpdates) {
  machine("<cmos bytes='" + cmosBytes() + "' updating='3'/>");
  unsigned char clock[7] = {};
  EXPECT_TRUE(ReadRtcDateTime(clock));
  EXPECT_EQ(clock[0], 0x30);
  EXPECT_EQ(clock[6], 0x62);
}

}  // namespace
