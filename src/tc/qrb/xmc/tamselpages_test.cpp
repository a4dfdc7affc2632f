// The integrated processor's pages as tables of what the processor answers to the rows they give.
#include <gtest/gtest.h>

#include <functional>

#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "tc/qrb/qrbtestsupport.h"
#include "tc/qrb/xmc/tamseldevice.h"

namespace {

using namespace qrbtest;

testsupport::ProcessWriteDir writeDir("qrbpages");

constexpr std::uint32_t packed(unsigned year, unsigned month, unsigned day, unsigned hour, unsigned minute,
                               unsigned second) {
  return year << 26 | month << 22 | day << 17 | hour << 12 | minute << 6 | second;
}

using Page = std::function<void(TamselDevice&, XmlObject&)>;

// The element one page writes for a processor edited as the case says.
XmlObject pageOf(const std::function<void(Description&)>& edit, const Page& page) {
  InBinDirectory cwd;
  Processor processor(edit);
  TamselDevice device("xmcDevice");
  device.SetDescription("Integrated Tevron IV");
  XmlObject element;
  element.setName("device");
  page(device, element);
  return element;
}

const Page controllerPage = [](TamselDevice& d, XmlObject& e) { d.AddControllerPage(e, false); };
const Page statusPage = [](TamselDevice& d, XmlObject& e) { d.AddStatusPage(e, false); };
const Page networkPage = [](TamselDevice& d, XmlObject& e) { d.AddNetworkPage(e, false); };
const Page securityPage = [](TamselDevice& d, XmlObject& e) { d.AddSecurityPage(e, false); };
const Page remoteStatus = [](TamselDevice& d, XmlObject& e) { d.AddRemoteManagementPage(e, false, true); };
const Page remotePage = [](TamselDevice& d, XmlObject& e) { d.AddRemoteManagementPage(e, false, false); };
const Page jumperRow = [](TamselDevice& d, XmlObject& e) { d.AddSecurityJumperRow(e, false); };
const Page fmpPage = [](TamselDevice& d, XmlObject& e) { d.AddFmpFpgaPage(e, false); };

struct RowCase {
  const char* what;
  std::function<void(Description&)> edit;
  Page page;
  std::vector<std::pair<std::string, std::string>> rows;  // name, value ("(none)": no such row)
};

TEST(TamselPages, RepliesGiveTheirRows) {
  const RowCase cases[] = {
      {"revision, dates and clock",
       [](Description& d) {
         d.firmwareMajor = 1;
         d.firmwareMinor = 5;
         d.information.firmwareDate = packed(15, 3, 7, 0, 0, 0);
         d.information.clock = packed(36, 12, 28, 9, 5, 7);
         d.information.cpld = 0x1A;
       },
       controllerPage,
       {{"FirmwareVersion", "1.05"},
        {"FirmwareDate", "3/7/2005"},
        {"ServerDate", "12/28/2026"},
        {"ServerTime", "9:05:07"},
        {"CpldVersion", "0x1a, (26)"},
        {"FirmwarePass", "2.10 pass 37"}}},
      {"a serial number without its NUL ends at its field",
       [](Description& d) {
         d.information.serial = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
         d.information.unterminatedTexts = true;
       },
       controllerPage,
       {{"SerialNumber", "ABCDEFGHIJKLMNOPQRSTUV"}}},
      {"two failed self tests, every bit counting",
       [](Description& d) {
         d.information.postResult = 0x12;
         d.information.postMask = 0xFFFFFFFF;
       },
       statusPage,
       {{"TamselPOSTMemory", "Failed"}, {"TamselPOSTSerialUART", "Failed"}, {"TamselPOST", "(none)"}}},
      {"the mask keeps only bit 4",
       [](Description& d) {
         d.information.postResult = 0x12;
         d.information.postMask = 0x10;
       },
       statusPage,
       {{"TamselPOSTMemory", "(none)"}, {"TamselPOSTSerialUART", "Failed"}}},
      {"a failed bit without a row passes",
       [](Description& d) {
         d.information.postResult = 0x1;
         d.information.postMask = 0xFFFFFFFF;
       },
       statusPage,
       {{"TamselPOST", "Passed"}}},
      {"bit 31", [](Description& d) { d.information.postResult = 0x80000000u; }, statusPage,
       {{"TamselPOSTSelfTest", "Failed"}}},
      {"remote connection and login threshold", [](Description& d) { d.information.flags = 0x50; }, statusPage,
       {{"XmcRemote", "Remote Connection Currently Established"}, {"XmcLoginThreshold", "Login Threshold Exceeded"}}},
      {"an empty log", [](Description& d) { d.information.events.clear(); }, statusPage,
       {{"TotalLogEvents", "0"}, {"LatestLogEntry", ""}}},
      {"two entries: the newest first",
       [](Description& d) { d.information.events = {{0, "older"}, {0, "newer"}}; },
       statusPage,
       {{"TotalLogEvents", "2"}, {"LatestLogEntry", "newer"}}},
      {"options 25h",
       [](Description& d) { d.information.networkOptions = 0x25; },
       networkPage,
       {{"NicOption", "Enabled"},
        {"DhcpOption", "Disabled"},
        {"AutoSelectOption", "Enabled"},
        {"Force10mbOption", "Disabled"},
        {"ForceHalfDuplexOption", "Disabled"},
        {"XmcPortStatus", "Shared"}}},
      {"condition 06h, Telnet 3, addresses",
       [](Description& d) {
         d.information.nicCondition = 0x06;
         d.information.telnetStatus = 3;
         d.information.mtu = 1500;
         d.information.httpsPort = 443;
         const std::uint8_t ip[4] = {192, 168, 1, 2};
         std::copy(ip, ip + 4, d.information.ip);
         const std::uint8_t mac[6] = {0x00, 0x1A, 0x4B, 0x0C, 0x0D, 0xFE};
         std::copy(mac, mac + 6, d.information.mac);
       },
       networkPage,
       {{"NicCondition", "OK"},
        {"TelnetStatus", "Disabled"},
        {"MTU", "1500"},
        {"HTTPSPort", "443"},
        {"IPAddress", "192.168.1.2"},
        {"MacAddress", "00-1a-4b-0c-0d-fe"}}},
      {"condition 04h, Telnet 2",
       [](Description& d) {
         d.information.nicCondition = 0x04;
         d.information.telnetStatus = 2;
       },
       networkPage,
       {{"NicCondition", "Inactive"}, {"TelnetStatus", "Enabled if Remote Console Session Opened"}}},
      {"condition 01h, Telnet 4",
       [](Description& d) {
         d.information.nicCondition = 0x01;
         d.information.telnetStatus = 4;
       },
       networkPage,
       {{"NicCondition", "(none)"}, {"TelnetStatus", "(none)"}}},
      {"no time-out, no cipher options, level 0",
       [](Description& d) {
         d.information.sessionTimeout = 0;
         d.information.securityOptions = 0;
         d.information.anonymousLevel = 0;
       },
       securityPage,
       {{"SessionTimeout", "No Timeout"},
        {"MinimumCipherOption", "(none)"},
        {"AnonymousIDResponse", "Return Least Information"}}},
      {"30 minutes, both ciphers, level 2",
       [](Description& d) {
         d.information.sessionTimeout = 30;
         d.information.securityOptions = 3;
         d.information.anonymousLevel = 2;
       },
       securityPage,
       {{"SessionTimeout", "30"},
        {"MinimumCipherOption", "Minimum 128-bit Cipher"},
        {"StrongCipherOption", "Require Strong Cipher"},
        {"AnonymousIDResponse", "Return Most Information"}}},
      {"levels 1 and 4", [](Description& d) { d.information.anonymousLevel = 4; }, securityPage,
       {{"AnonymousIDResponse", "(none)"}}},
      {"an add-in card has remote management", [](Description& d) { d.information.remoteOptions = 0; }, remoteStatus,
       {{"XmcRemoteStatus", "NAVDU II card is installed"}}},
      {"the processor has it", [](Description& d) { d.information.remoteOptions = 1; }, remoteStatus,
       {{"XmcRemoteStatus", "(none)"}}},
      {"options 401h, empty identifier, USB 1",
       [](Description& d) {
         d.information.remoteOptions = 0x401;
         d.information.serverId = "";
         d.information.usb = 1;
         d.information.postErrors = 0;
       },
       remotePage,
       {{"XmcOption", "Enabled"},
        {"KedoOption", "Disabled"},
        {"ServerConsoleThumbnailsOption", "Enabled"},
        {"ServerID", "N/A"},
        {"UsbStatus", "Disabled"},
        {"PostErrorCode", "No Post Errors"}}},
      {"USB 2, POST errors 4",
       [](Description& d) {
         d.information.usb = 2;
         d.information.postErrors = 4;
       },
       remotePage,
       {{"UsbStatus", "Enabled"}, {"PostErrorCode", "(none)"}}},
      {"jumper set", [](Description& d) { d.information.jumper = 5; }, jumperRow,
       {{"SecurityJumper", "Jumper is set - Security Disabled"}}},
      {"platform A1h shows the low three bytes",
       [](Description& d) {
         d.information.platformId = 0xA1;
         d.information.fmpUpper = 0xFF010203;
       },
       fmpPage,
       {{"FmpUpperVersion", "01.02.03"}, {"FpgaLowerVersion", "00.00.00"}}},
      {"platform A0h writes nothing", [](Description& d) { d.information.platformId = 0xA0; }, fmpPage,
       {{"FmpUpperVersion", "(none)"}}},
  };
  for (const RowCase& c : cases) {
    const XmlObject element = pageOf(c.edit, c.page);
    for (const auto& [name, value] : c.rows) EXPECT_EQ(rowValue(element, name), value) << c.what << ": " << name;
  }
}

TEST(TamselPages, GroupsAndRowsComeInTheirOrder) {
  EXPECT_EQ(childNames(pageOf({}, statusPage)),
            (std::vector<std::string>{"Max Users", "TotalLogEvents", "LatestLogEntry", "[XmcStatus]", "[TamselDiags]"}));
  EXPECT_EQ(childNames(pageOf([](Description& d) { d.information.remoteOptions = 0; }, remoteStatus)),
            (std::vector<std::string>{"[XmcRemoteManagementStatus]", "[XmcInternalStatus]"}));
  // POST error word 3: both rows, in order.
  const XmlObject misc = pageOf([](Description& d) { d.information.postErrors = 3; }, remotePage);
  EXPECT_EQ(childNames(misc.getChildren().at(0)),
            (std::vector<std::string>{"PostErrorCode", "PostErrorCode", "[MiscellaneousConfigurationOptions]",
                                      "ServerName", "ServerID", "UsbStatus"}));
  EXPECT_EQ(misc.getChildren().at(0).getChildren().at(1).getAttribute("value"), "NVRAM Bad");
  // An empty options group is still there.
  const XmlObject security = pageOf([](Description& d) { d.information.securityOptions = 0; }, securityPage);
  EXPECT_EQ(childNames(security.getChildren().at(0)).front(), "[SecurityOptions]");
}

TEST(TamselPages, AFailedLogRequestKeepsTheUsersRowOnly) {
  // The log request is answered with a channel status that the controller turns into a ZunError.
  const XmlObject element = pageOf(
      [](Description& d) {
        d.information.events = {{0, "one"}};
        // The status request's send passes, the log request's send fails.
        d.sendStatuses = {0, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
      },
      [](TamselDevice& d, XmlObject& e) {
        try {
          d.AddStatusPage(e, false);
        } catch (ZunError&) {
          e.addChild(XmlObject("<failed/>"));
        }
      });
  EXPECT_EQ(childNames(element), (std::vector<std::string>{"Max Users", "<failed>"})) << element.toString();
}

TEST(TamselPages, ALogReplyNeverReadsPastThePacket) {
  // 40 entries asked for: the processor answers the 37 that fit, and the page reads within them.
  const XmlObject element = pageOf(
      [](Description& d) {
        d.information.events.assign(40, {0, "entry"});
        d.information.unterminatedTexts = true;
      },
      statusPage);
  EXPECT_EQ(rowValue(element, "TotalLogEvents"), "40");
  EXPECT_EQ(rowValue(element, "LatestLogEntry").size(), 100u);
}

TEST(TamselPages, StartIndexesAndBoardIdentifiers) {
  EXPECT_EQ(TamselDevice::logStartIndex(10), 7u);
  EXPECT_EQ(TamselDevice::logStartIndex(3), 3u);
  EXPECT_EQ(TamselDevice::logStartIndex(2), 0xFFFFFFFFu);
  EXPECT_EQ(TamselDevice::boardIdentifiers(2), (std::array<std::uint16_t, 4>{0x0E10, 0xB203, 0x103D, 0x3304}));
  EXPECT_EQ(TamselDevice::boardIdentifiers(0), (std::array<std::uint16_t, 4>{0x0E10, 0xB203, 0x0E10, 0xB206}));
}

}  // namespace
