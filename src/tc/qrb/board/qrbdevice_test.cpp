// The older board's pass-through and pages against the simulated board of small descriptions.
#include "tc/qrb/board/qrbdevice.h"

#include <gtest/gtest.h>

#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "tc/qrb/qrbtestsupport.h"

namespace {

using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbboard");

XmlObject identify(QRBDevice& device, bool catalog = false) {
  XmlObject element;
  element.setName("device");
  device.DoID(element, catalog);
  return element;
}

const char* const statusChild =
    "<status flags='0x0000' maxUsers='4' firmwareDate='2003-07-04T00:00:00' postResult='0x1' postMask='0xFFFF' "
    "clock='2004-01-02T09:05:07' serial='QRB0042'/>"
    "<event time='2003-01-01T10:00:00' text='older'/><event time='2004-05-06T07:08:00' text='Board reset'/>"
    "<network options='0x05' condition='0x04' mac='00:0a:1b:2c:3d:4e' ip='192.168.0.1' httpsPort='443' mtu='1500'/>";

TEST(QrbBoard, PagesReadTheBoardsReplies) {
  InBinDirectory cwd;
  Board board("firmware='2.5' cables='0x03'", statusChild);
  QRBDevice device("QRB", false);
  const XmlObject element = identify(device);
  EXPECT_EQ(testNames(element), builtBoardTests);
  EXPECT_EQ(pageNames(element),
            (std::vector<std::string>{"Controller", "FirmwareVersion", "FirmwareDate", "SerialNumber", "ServerDate",
                                      "ServerTime", "Max Users", "TotalLogEvents", "LatestLogEntry", "[QrbStatus]",
                                      "[QrbDiags]", "[CableStatus]", "[NetworkInterface]"}))
      << element.toString();
  EXPECT_EQ(rowValue(element, "FirmwareVersion"), "2.5");
  EXPECT_EQ(rowValue(element, "FirmwareDate"), "7/4/2003");
  EXPECT_EQ(rowValue(element, "ServerTime"), "9:05:07");
  EXPECT_EQ(rowValue(element, "SerialNumber"), "QRB0042");
  EXPECT_EQ(rowValue(element, "TotalLogEvents"), "2");
  // The newest entry, its year as stored (from 2000).
  EXPECT_EQ(rowValue(element, "LatestLogEntry"), "05/06/04 07:08 Board reset");
  // Flags 0: the rows of the clear bits, none for the remote connection or the login threshold.
  EXPECT_EQ(rowValue(element, "QrbRemote"), "(none)");
  EXPECT_EQ(rowValue(element, "QrbAuxPower"), "NAVDU running on Server power");
  EXPECT_EQ(rowValue(element, "KeyboardMode"), "Operate in keyboard present mode");
  // A failed bit without a row: the group is there, empty.
  EXPECT_TRUE(element.getChildren().at(10).getChildren().empty());
  EXPECT_EQ(rowValue(element, "EthernetCable"), "Connected");
  EXPECT_EQ(rowValue(element, "Virtual4Cable"), "Not connected");
  EXPECT_EQ(rowValue(element, "MacAddress"), "00-0a-1b-2c-3d-4e");
  EXPECT_EQ(rowValue(element, "IPAddress"), "192.168.0.1");
  EXPECT_EQ(rowValue(element, "HTTPSPort"), "443");
  EXPECT_EQ(rowValue(element, "NicCondition"), "Inactive");
  EXPECT_EQ(rowValue(element, "DhcpOption"), "(none)");
}

// The newest entry's row is cut to 79 bytes, never inside a character of a UTF-8 text.
TEST(QrbBoard, TheLatestLogEntryIsCutOnAWholeCharacter) {
  InBinDirectory cwd;
  const std::string euro = "\xE2\x82\xAC";
  struct Case {
    std::string text, row;
  };
  // The row begins with the 15 bytes "05/06/04 07:08 ".
  const Case cases[] = {
      {std::string(100, 'a'), "05/06/04 07:08 " + std::string(64, 'a')},
      {std::string(61, 'a') + euro + "b", "05/06/04 07:08 " + std::string(61, 'a') + euro},
      {std::string(62, 'a') + euro + "b", "05/06/04 07:08 " + std::string(62, 'a')},
      {std::string(63, 'a') + euro + "b", "05/06/04 07:08 " + std::string(63, 'a')},
      {std::string(62, 'a') + "\xC3\xA9" + "b", "05/06/04 07:08 " + std::string(62, 'a') + "\xC3\xA9"},
      {std::string(63, 'a') + "\xC3\xA9" + "b", "05/06/04 07:08 " + std::string(63, 'a')},
  };
  for (const Case& c : cases) {
    const std::string child = "<status flags='0x0000' serial='QRB0042'/><event time='2004-05-06T07:08:00' text='" +
                              c.text + "'/>";
    Board board("", child);
    QRBDevice device("QRB", false);
    EXPECT_EQ(rowValue(identify(device), "LatestLogEntry"), c.row) << c.text;
  }
}

TEST(QrbBoard, ReplyFaultsEndTheRequest) {
  InBinDirectory cwd;
  struct Case {
    const char* fault;
    bool answered;
  };
  const Case cases[] = {{"", true},
                        {"unrelatedFirstReply='1'", true},
                        {"failedReplies='1'", false},
                        {"noReply='1'", false},
                        {"refuseRequests='1'", false}};
  for (const Case& c : cases) {
    Board board("", std::string(statusChild) + "<fault " + c.fault + "/>");
    QRBDevice device("QRB", false);
    std::uint8_t request[8] = {8, 0, 0, 0, 2, 0, 0, 0};
    std::vector<std::uint8_t> reply(100);
    EXPECT_EQ(!device.SendRequest(request, 8, reply.data(), 100), c.answered) << c.fault;
  }
}

TEST(QrbBoard, WithoutTheBoardOnlyTheDriverRowAndTheCatalogStillOpensIt) {
  InBinDirectory cwd;
  Board absent("present='no'");
  QRBDevice device("QRB", false);
  EXPECT_EQ(childNames(identify(device)), std::vector<std::string>{"QrbDriver"});
  // The catalog lists the board's built tests all the same.
  const XmlObject catalog = identify(device, true);
  EXPECT_TRUE(pageNames(catalog).empty());
  EXPECT_EQ(testNames(catalog), builtBoardTests);
  EXPECT_FALSE(device.ResetBoard());
}

TEST(QrbBoard, TheReplyBlockSurvivesTheStateFile) {
  InBinDirectory cwd;
  Board board("firmware='2.5'", statusChild);
  QRBDevice device("QRB", false);
  identify(device);
  optstream out;
  out.writeObjectPointer(&device);
  iptstream in(out.buffer(), iptstream::memory);
  Persistent* restored = nullptr;
  in.readObjectPointer(restored);
  std::unique_ptr<Persistent> owned(restored);
  auto* copy = dynamic_cast<QRBDevice*>(restored);
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(std::equal(copy->GetReplyBlock(), copy->GetReplyBlock() + QRBDevice::replyBlockSize,
                         device.GetReplyBlock()));
  EXPECT_EQ(copy->GetReplyBlock()[4], 50);  // the network reply was the last
}

}  // namespace
