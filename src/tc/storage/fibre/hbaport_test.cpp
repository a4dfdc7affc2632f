#include "tc/storage/fibre/hbaport.h"

#include <gtest/gtest.h>

#include <fstream>

#include "common/config/fileutils.h"
#include "platform/files/fs.h"
#include "platform/process/command_runner.h"
#include "tc/storage/fibre/hbafixture.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

TEST(HbaTextForms, WwnsFc4TypesAndVersions) {
    const std::uint8_t wwn[8] = {0x20, 0x00, 0x00, 0xe0, 0x8b, 0x01, 0x02, 0x03};
    EXPECT_EQ(formatWwnSpaced(wwn), "20 00 00 e0 8b 01 02 03");
    EXPECT_EQ(formatWwnHex(wwn), "0x200000e08b010203");
    std::uint8_t types[32] = {};
    types[2] = 0x01;
    types[31] = 0xff;
    std::string fc4 = formatFc4Types(types);
    EXPECT_EQ(fc4.size(), 32u * 3 - 1);
    EXPECT_EQ(fc4.substr(0, 9), "00 00 01 ");
    EXPECT_EQ(fc4.substr(fc4.size() - 3), " ff");
    const std::pair<const char*, const char*> versions[] = {
        {"Firmware v.2.10 (a1)", "2.10"}, {"1.12a5 (Z1.12a5)", "1.12a5"}, {"v.1.2.3", "1.2.3"}, {"7.0", "7.0"}, {"", ""}};
    for (const auto& [text, clean] : versions) EXPECT_EQ(cleanVersionText(text), clean) << text;
}

TEST(HbaTextForms, RecordTextsStopAtTheField) {
    hba::HBA_PORTATTRIBUTES record{};
    std::memset(record.PortSymbolicName, 'x', sizeof record.PortSymbolicName);
    EXPECT_EQ(recordText(record.PortSymbolicName), std::string(256, 'x'));
    hbatest::setText(record.OSDeviceName, "/dev/sg3");
    EXPECT_EQ(recordText(record.OSDeviceName), "/dev/sg3");
}

TEST(HbaTransceiver, EachMakersToolAndItsWwnForm) {
    const std::string wwn = "10 00 00 00 c9 12 34 56";
    struct Case {
        const char* maker;
        std::vector<std::string> argv;
    };
    const Case cases[] = {
        {"Emulex Corporation", {"/usr/sbin/hbacmd", "GetXcvrData", "10:00:00:00:c9:12:34:56"}},
        {"Brocade", {"bcu", "diag", "--sfpshow", "10:00:00:00:c9:12:34:56"}},
        {"QLogic Corporation", {"scli", "-dm", "10-00-00-00-c9-12-34-56", "det"}},
        {"Example Storage Networks", {}},
        {"emulex", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(HBAPortHelper::TransceiverCommand(c.maker, wwn), c.argv) << c.maker;
}

TEST(HbaTransceiver, VendorLinesOfTheReport) {
    EXPECT_EQ(HBAPortHelper::TransceiverFromReport("Port 0\r\nVendor Name: ACME CORP  \r\nVENDOR PN: X1234\r\n"
                                                   "Vendor Rev: 01\nserial: 7\n"),
              "ACME CORP X1234");
    EXPECT_EQ(HBAPortHelper::TransceiverFromReport("command not found\n"), "transceiver not installed");
    EXPECT_EQ(HBAPortHelper::TransceiverFromReport("Vendor name:\n"), "transceiver not installed");
}

TEST(HbaTransceiver, TheToolRunsWithoutAShellAndItsReportIsKeptInTheWriteDirectory) {
    storagetest::inFreshProcess("<config/>", [](const std::string&) {
        std::vector<std::vector<std::string>> ran;
        platform::setCommandRunner([&ran](const platform::CommandRequest& request) {
            ran.push_back(request.argv);
            std::ofstream(request.stdoutPath) << "Vendor Name: ACME CORP\n";
            std::ofstream(request.stderrPath) << "Vendor PN: X1234\n";
            return 0;
        });
        HBAPortHelper helper;
        EXPECT_EQ(helper.GetTransceiver("QLogic Corporation", "10 00 00 00 c9 12 34 56"), "ACME CORP X1234");
        EXPECT_EQ(helper.GetTransceiver("Example", "10 00 00 00 c9 12 34 56"), "transceiver not installed");
        platform::setCommandRunner({});
        ASSERT_EQ(ran.size(), 1u);
        EXPECT_EQ(ran[0][0], "scli");
        std::string kept;
        EXPECT_TRUE(platform::readFile(platform::joinPath(getWriteDirectory(), "PortTransceiverStatus.txt"), kept));
        EXPECT_EQ(kept, "Vendor Name: ACME CORP\nVendor PN: X1234\n");
        EXPECT_FALSE(platform::fileExists("PortTransceiverStatus.txt"));
    });
}

class HbaPortTest : public hbatest::HbaLibraryTest {};

TEST_F(HbaPortTest, ReadsItsRecordAndEachDiscoveredPort) {
    install();
    HbaApiTable table;
    TolmakProxy proxy(&table);
    HBAPort port(&proxy, 1, 1);
    ASSERT_EQ(port.GetRecordCount(), 3u);
    EXPECT_EQ(port.GetPortWWN(), "10 00 00 00 c9 12 34 57");
    EXPECT_EQ(port.GetPortWWNHex(), "0x10000000c9123457");
    EXPECT_EQ(port.GetRecord(0).PortSpeed, hba::HBA_PORTSPEED_8GBIT);
    EXPECT_EQ(port.GetPortWWN(2), "10 00 00 00 c9 12 34 a1");
}

TEST_F(HbaPortTest, AHugeDiscoveredCountIsBounded) {
    library->adapters[0].ports[0].attributes.NumberofDiscoveredPorts = 0xFFFFFFFF;
    install();
    HbaApiTable table;
    TolmakProxy proxy(&table);
    HBAPort port(&proxy, 1, 0);
    ASSERT_EQ(port.GetRecordCount(), 1u + HBAPort::maxDiscoveredPorts);
    EXPECT_EQ(port.GetPortWWN(2), "10 00 00 00 c9 12 34 a1");
    EXPECT_EQ(port.GetPortWWN(3), "00 00 00 00 00 00 00 00") << "a record the library refused stays empty";
}

TEST_F(HbaPortTest, AnUnreadablePortFailsWithItsText) {
    library->adapters[0].ports[1].attributesFail = true;
    install();
    HbaApiTable table;
    TolmakProxy proxy(&table);
    std::string text;
    try {
        HBAPort port(&proxy, 1, 1);
    } catch (const char* message) {
        text = message;
    }
    EXPECT_EQ(text, "Could not get Port attributes. Function call failed");
    EXPECT_EQ(HbaLibraryHold::count(), 1) << "the failed port keeps no claim";
}

TEST_F(HbaPortTest, APortKeepsTheLibraryOpenPastItsProxy) {
    install();
    HbaApiTable table;
    auto* proxy = new TolmakProxy(&table);
    auto* port = new HBAPort(proxy, 1, 0);
    HBAPort copy(*port);
    delete port;
    delete proxy;
    EXPECT_TRUE(hbaLibraryOpened);
}

}  // namespace
