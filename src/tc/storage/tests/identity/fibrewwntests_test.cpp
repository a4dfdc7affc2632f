// The Fibre Channel adapter's WWN checks: the firmware's port names against its mezzanine card's FRU
// values, and against the names the saved identification result lists.
#include "tc/storage/tests/identity/fibrewwntests.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/config/fileutils.h"
#include "tc/framework/files/namedfile_cases.h"
#include "tc/storage/fibre/hbafixture.h"
#include "tc/storage/tests/parameterrun.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "testsupport.h"
#include "vm/hardware/sysconf.h"

namespace {

TEST(FibreWwid, FirmwareTextsAndFruValuesCompareByteByByte) {
    const std::string firmware = "50 01 23 45 67 89 ab cd";
    const struct {
        const char* firmware;
        const char* fru;
        bool same;
    } cases[] = {
        {firmware.c_str(), "50:01:23:45:67:89:AB:CD", true},
        {firmware.c_str(), "50:1:23:45:67:89:ab:cd", true},
        {firmware.c_str(), "50:01:23:45:67:89:AB", false},
        {firmware.c_str(), "50:01:23:45:67:89:AB:CD:00", false},
        {firmware.c_str(), "50:01:23:45:67:89:ab:ce", false},
        // Runs of separators count as one; only the low 8 bits of a token count.
        {"50  01", "50::01", true},
        {"150 01", "50:01", true},
        {"", "", true},
        {"", ":::", true},
        {"00", "", false},
    };
    // Both texts are printed on a mismatch, since the cases carry no description of their own.
    for (const auto& c : cases)
        EXPECT_EQ(FruWWIDVerifyTest::CompareWWIDs(c.firmware, c.fru), c.same) << c.firmware << " / " << c.fru;
    // A token that is no number is no name at all; one of another count is never read.
    EXPECT_THROW(FruWWIDVerifyTest::CompareWWIDs("50 0x", "50:01"), std::invalid_argument);
    // The first bytes are equal so that the comparison gets as far as the bad token. Had they
    // differed, it would have returned false before parsing "zz".
    EXPECT_THROW(FruWWIDVerifyTest::CompareWWIDs("50 01", "50:zz"), std::invalid_argument);
    // Two tokens against three: the count decides first, so neither "0x" nor "zz" is parsed and
    // nothing is thrown.
    EXPECT_FALSE(FruWWIDVerifyTest::CompareWWIDs("50 0x", "50:zz:01"));
}

// The FRU values the test is given, and the slot it asked for.
class GivenFru : public FruWWIDVerifyTest {
public:
    // Replaces just the source of the FRU values; the comparison and the failure texts under test
    // remain those of the base class.
    GivenFru(TolmakFibreAdapter* adapter, std::vector<std::string> values) : FruWWIDVerifyTest(adapter), values(std::move(values)) {}
    // Mutable because the overridden read is const. The start value -1 lies outside a byte's
    // range, so a test that never asked cannot be mistaken for one that asked for slot 0.
    mutable int askedSlot = -1;

protected:
    std::vector<std::string> FruValues(std::uint8_t slot) const override {
        askedSlot = slot;
        return values;
    }

private:
    std::vector<std::string> values;
};

// Adds nothing to the fixture; it gives these tests a suite name of their own.
class FruWwidRun : public hbatest::PlacedAdapterTest {};

// The fixture's two ports are named 10 00 00 00 c9 12 34 56 and ...57.
TEST_F(FruWwidRun, EveryPortMustFindItsNameAmongTheFruValues) {
    // One value is written with "C9" and the other with "c9", so the passing case also shows that
    // the case of the digits does not matter against the firmware's lower-case text.
    const std::string port1 = "10:00:00:00:C9:12:34:56", port2 = "10:00:00:00:c9:12:34:57";
    // An outcome is "passed", or the error's caption followed by a colon and its detail. The
    // caption itself ends in a full stop and a blank, which is why ". : " appears here.
    const std::string noMatch = "The WWID reported by firmware did not match with the WWID programmed in the FRU. : ";
    // Short values such as "52:4f" and "01" have another byte count than a port name. They are
    // passed over as no match and still appear in the detail in the order given. With no values at
    // all the detail ends at the colon.
    const struct {
        const char* what;
        std::vector<std::string> fru;
        std::string outcome;
    } cases[] = {
        {"both, in any order", {"52:4f", port2, port1}, "passed"},
        {"the first port finds none: the second is not looked at",
         {port2, "ab:cd"},
         noMatch + "WWID reported by Firmware: 10 00 00 00 c9 12 34 56, WWID reported by FRU: " + port2 + " ab:cd"},
        {"the second port finds none",
         {"01", port1},
         noMatch + "WWID reported by Firmware: 10 00 00 00 c9 12 34 57, WWID reported by FRU: 01 " + port1},
        {"no FRU values", {}, noMatch + "WWID reported by Firmware: 10 00 00 00 c9 12 34 56, WWID reported by FRU:"},
    };
    install();
    HbaApiTable table;
    TolmakProxy proxy(&table);
    TolmakFibreAdapter adapter("FibreChannel", &proxy, "fc-adapter-0", 0);
    // The test reads the port count, names and slot from the adapter object, so identification has
    // to come before the runs. One identified adapter then serves all cases.
    identify(adapter);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A new test object per case puts askedSlot back to -1, so the slot seen below comes from
        // this run.
        GivenFru test(&adapter, c.fru);
        EXPECT_EQ(parameterrun::Run(test, {}), c.outcome);
        EXPECT_EQ(test.askedSlot, 3);
    }
}

TEST_F(FruWwidRun, AnAdapterWithoutPortsOrWithoutAPortsNameFails) {
    const std::string all = "10:00:00:00:c9:12:34:56 10:00:00:00:c9:12:34:57";
    // Adapter 0 ends up with no ports and adapter 1 with two, one of them unreadable. All this is
    // set before install().
    library->adapters.push_back(hbatest::twoPortAdapter());
    library->adapters[0].attributes.NumberOfPorts = 0;
    library->adapters[0].ports.clear();
    // The second adapter's second port cannot be read: it has two ports and one name.
    library->adapters[1].name = "fc-adapter-1";
    library->adapters[1].ports[1].attributesFail = true;
    install();
    HbaApiTable table;
    TolmakProxy proxy(&table);
    TolmakFibreAdapter none("FibreChannel", &proxy, "fc-adapter-0", 0);
    TolmakFibreAdapter oneName("FibreChannel", &proxy, "fc-adapter-1", 1);
    identify(none);
    identify(oneName);
    // The premise of the last check: the name list is shorter than the port count of two. Without
    // it the run could not reach the end of the list.
    ASSERT_EQ(oneName.GetPortWwnList().size(), 1u);
    GivenFru withoutPorts(&none, {"10:00:00:00:c9:12:34:56"});
    // The value given here cannot help, since no port is ever compared. The detail stays empty,
    // and so the outcome is the caption alone.
    EXPECT_EQ(parameterrun::Run(withoutPorts, {}),
              "The WWID reported by firmware did not match with the WWID programmed in the FRU. ");
    // Both names are among the FRU values, so the first port matches and the run goes on to the
    // second, where the name list has ended. The message counts ports from one, hence "Port 2 of
    // 2".
    GivenFru withoutName(&oneName, {"10:00:00:00:c9:12:34:56", "10:00:00:00:c9:12:34:57"});
    EXPECT_EQ(parameterrun::Run(withoutName, {}), "No WWID reported by Firmware: Port 2 of 2");
}

// The FRU test is offered, outside the catalog, only where the configuration database has a mezzanine
// card for the adapter's slot; the duplication test always.
TEST_F(FruWwidRun, TheFruTestComesOnlyWithAMezzanineSlot) {
    testsupport::TempDir dir("fibremezz");
    const std::filesystem::path saved = std::filesystem::current_path();
    // The cases write sysconf.xml into this directory, which is why it is made the current one.
    // The setting holds for the whole process and is put back at the end.
    std::filesystem::current_path(dir.path);
    // The system ID ends in A4B, the key of the SYSTEM element under which each case puts its
    // apparatus.
    vm::detail::setSmbiosSourceForTests([](XmlObject& document) {
        document.parseXml("<smbios><structure type='195' name='ServerSystemID'>"
                          "<property name='ServerSystemID' value='XYZ00A4B'/></structure></smbios>");
    });
    // The cases change one condition at a time: the file, the card's slot and the FRUPARSING
    // switch. The last has a card in the right slot and still gets no FRU test.
    const struct {
        const char* what;
        const char* apparatus;  // null: no database
        std::vector<std::string> tests;
    } cases[] = {
        {"no database", nullptr, {"WWN_DuplicationCheckTest"}},
        {"a card in slot 3",
         "<APPARATUS name='FRUPARSING' enable='1'/><APPARATUS type='MEZZ' slotNumber='3' bus='4' device='A2'/>",
         {"FruWWIDVerifyTest", "WWN_DuplicationCheckTest"}},
        {"cards in other slots",
         "<APPARATUS name='FRUPARSING' enable='1'/><APPARATUS type='MEZZ' slotNumber='2' bus='4' device='A2'/>",
         {"WWN_DuplicationCheckTest"}},
        {"FRU parsing off", "<APPARATUS type='MEZZ' slotNumber='3' bus='4' device='A2'/>", {"WWN_DuplicationCheckTest"}},
    };
    install();
    HbaApiTable table;
    TolmakProxy proxy(&table);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Clears what the previous case wrote, so that a case with a null apparatus really runs
        // without a file. Removing a file that does not exist is no error, as in the first case.
        std::filesystem::remove(dir.file("sysconf.xml"));
        if (c.apparatus)
            testsupport::writeTextFile(dir.file("sysconf.xml"), std::string("<SYSCONF><SYSTEM key='A4B'>") + c.apparatus +
                                                                    "</SYSTEM><SYSTEM key='0000'/></SYSCONF>");
        // A new adapter for each case, so the list of tests read below belongs to the database
        // just written.
        TolmakFibreAdapter adapter("FibreChannel", &proxy, "fc-adapter-0", 0);
        XmlObject element = identify(adapter);
        std::vector<std::string> tests;
        for (const XmlObject* test : element.findChildren("test")) tests.push_back(test->getAttribute("name"));
        // Comparing whole vectors checks the order and the absence of further tests as well: the
        // FRU test comes before the duplication test.
        EXPECT_EQ(tests, c.tests);
    }
    // The SMBIOS source and the current directory are shared by the process. Both go back before
    // the temporary directory's object leaves scope, so that later tests do not run on this one's
    // set-up.
    vm::detail::setSmbiosSourceForTests(nullptr);
    std::filesystem::current_path(saved);
}

// A saved identification result's Fibre Channel devices.
struct FcDevice {
    // The slot is text so that a case can give one that is no number, such as "5x"; "-" leaves the
    // property out.
    std::string name, description, slot;
    std::vector<std::pair<std::string, std::string>> ports;  // node and port names; "-" leaves one out
};

// Values go into the markup as they are, without escaping, so names and descriptions must be free
// of apostrophes, angle brackets and ampersands. The serial number is made from the name:
// FibreChannel0 gets SFibreChannel0.
std::string actCfg(const std::vector<FcDevice>& devices, const std::string& more = "") {
    std::string text = "<diagOutput><category name='storage'>";
    for (const FcDevice& d : devices) {
        text += "<device class='FibreChannel' name='" + d.name + "' description='" + d.description +
                "' SerialNumber='S" + d.name + "'>";
        if (d.slot != "-") text += "<property name='slotNumber' value='" + d.slot + "'/>";
        for (const auto& [node, port] : d.ports) {
            text += "<structure type='PortInfo' name='Device Port'>";
            // "-" writes no property while "" writes one with an empty value. The reader gives an
            // empty name for both, and the nameless cases use both forms.
            if (node != "-") text += "<property name='NPortWWN' value='" + node + "'/>";
            if (port != "-") text += "<property name='PortWWN' value='" + port + "'/>";
            text += "</structure>";
        }
        text += "</device>";
    }
    return text + more + "</category></diagOutput>";
}

// Goes from document text to outcome without a file or an adapter object, by way of the two static
// methods. Only ZunError becomes an outcome; another exception would escape and fail the test.
std::string checked(const std::string& document, const std::string& adapter = "FibreChannel0") {
    try {
        WorldWideNameDuplicationCheckTest::CheckRecords(
            WorldWideNameDuplicationCheckTest::ReadFibreChannelDevices(XmlObject(document), adapter));
        return "passed";
    } catch (const ZunError& e) {
        return e.caption + (e.text.empty() ? "" : ": " + e.text);
    }
}

TEST(WwnDuplication, TheAdaptersNamesMustBeUniqueOnItAndInTheSystem) {
    // The names of the two ports differ in their second byte alone, and node and port names in the
    // first, so the four are close but distinct.
    const std::string a1 = "21 00 00 1b 3f 5c 04 a0", a2 = "21 01 00 1b 3f 5c 04 a0";
    const std::string n1 = "20 00 00 1b 3f 5c 04 a0", n2 = "20 01 00 1b 3f 5c 04 a0";
    const FcDevice adapter{"FibreChannel0", "Dual-port adapter", "3", {{n1, a1}, {n2, a2}}};
    const std::string inDevice = "Device contains duplicate WWNs: in PCI slot 3 contains one or more duplicate WWIDs.";
    // The adapter is found by name, not by slot: in the case where it is not listed, FibreChannel8
    // sits in slot 3 and yet FibreChannel7 is checked, being first in the document. A bad slot
    // fails during reading, before names are compared, even when it belongs to another device.
    const struct {
        const char* what;
        std::vector<FcDevice> devices;
        std::string outcome;
    } cases[] = {
        {"the adapter alone", {adapter}, "passed"},
        {"another device with names of its own", {{"FibreChannel1", "Other", "5", {{"20 00 00 00 c9 00 00 01", "10 00 00 00 c9 00 00 01"}}}, adapter}, "passed"},
        {"two ports with one port name", {{"FibreChannel0", "d", "3", {{n1, a1}, {n2, a1}}}}, inDevice},
        {"names differing in case only", {{"FibreChannel0", "d", "3", {{n1, a1}, {n2, "21 00 00 1B 3F 5C 04 A0"}}}}, inDevice},
        // The ports of one node share its name: that is a duplicate too.
        {"two ports of one node", {{"FibreChannel0", "d", "3", {{n1, a1}, {n1, a2}}}}, inDevice},
        {"another slot's device sharing a name",
         {adapter, {"FibreChannel1", "Quad-port adapter", "5", {{"20 00 00 00 c9 00 00 01", a2}}}},
         "Duplicate WWN found in system: in PCI slot 3 and Quad-port adapter in PCI slot 5 are using one or more "
         "identical WWIDs."},
        {"a device of the same slot sharing a name",
         {adapter, {"FibreChannel1", "Quad-port adapter", "3", {{"20 00 00 00 c9 00 00 01", a2}}}}, inDevice},
        // Ports that reported no name have nothing to share.
        {"ports without names", {{"FibreChannel0", "d", "3", {{"-", "-"}, {"-", "-"}, {n1, a1}}}}, "passed"},
        {"nameless ports on both devices", {adapter, {"FibreChannel1", "e", "5", {{"-", "-"}}}, {"FibreChannel2", "f", "3", {{"", ""}}}}, "passed"},
        // Not listed: the first Fibre Channel device is the one checked.
        {"the adapter not listed", {{"FibreChannel7", "g", "6", {{n1, a1}, {n2, a1}}}, {"FibreChannel8", "h", "3", {{"20 08", "21 08"}}}},
         "Device contains duplicate WWNs: in PCI slot 6 contains one or more duplicate WWIDs."},
        // Each device of the adapter's name goes first in turn: the last one is checked.
        {"two devices of the adapter's name", {adapter, {"FibreChannel0", "Again", "4", {{"-", a1}}}},
         "Duplicate WWN found in system: in PCI slot 4 and Dual-port adapter in PCI slot 3 are using one or more identical WWIDs."},
        {"no Fibre Channel device", {}, "No Fibre Channel device found: act_cfg.xml"},
        {"a device without a slot", {{"FibreChannel0", "d", "-", {{n1, a1}}}}, "Invalid slot number: FibreChannel0: \"\""},
        {"a slot that is no number", {adapter, {"FibreChannel1", "e", "5x", {}}}, "Invalid slot number: FibreChannel1: \"5x\""},
    };
    for (const auto& c : cases) EXPECT_EQ(checked(actCfg(c.devices)), c.outcome) << c.what;
    // Devices of other classes and categories are not Fibre Channel devices.
    EXPECT_EQ(checked("<diagOutput><category name='system'><device class='FibreChannel' name='FibreChannel0'>"
                      "<property name='slotNumber' value='3'/></device></category><category name='storage'>"
                      "<device class='QaciDevice' name='QACI0'/></category></diagOutput>"),
              "No Fibre Channel device found: act_cfg.xml");
}

TEST(WwnDuplication, TheRecordsKeepTheFilesFieldsAndPortOrder) {
    // The adapter is written second, so finding it at index 0 below shows that it was moved to the
    // front.
    const std::string text = actCfg({{"FibreChannel1", "Other", "5", {{"a", "b"}}},
                                     {"FibreChannel0", "Mine", "3", {{"n1", "p1"}, {"-", "p2"}}}});
    const std::vector<FibreChannelDeviceRecord> records =
        WorldWideNameDuplicationCheckTest::ReadFibreChannelDevices(XmlObject(text), "FibreChannel0");
    ASSERT_EQ(records.size(), 2u);
    EXPECT_EQ(records[0].name, "FibreChannel0");
    EXPECT_EQ(records[0].description, "Mine");
    EXPECT_EQ(records[0].serialNumber, "SFibreChannel0");
    EXPECT_EQ(records[0].slot, 3);
    // Two ports give four entries. The second port has no node name, which leaves an empty text at
    // index 2 and keeps "p2" at index 3.
    EXPECT_EQ(records[0].wwns, (std::vector<std::string>{"n1", "p1", "", "p2"}));
    EXPECT_EQ(records[1].name, "FibreChannel1");
    EXPECT_EQ(records[1].slot, 5);
}

// act_cfg.xml is the one the survey saved in the write directory, read on every run.
TEST(WwnDuplication, TheSavedResultIsReadOnEveryRun) {
    // The body works on the write directory and the current directory, which a whole process
    // shares, so it runs in a process of its own.
    storagetest::inFreshProcess("<diagConfig/>", [](const std::string&) {
        TolmakFibreAdapter adapter("FibreChannel");
        // One test object serves all the runs, so a result kept from an earlier run would show up
        // as a wrong outcome in the next.
        WorldWideNameDuplicationCheckTest test(&adapter);
        const std::string file = joinPath(getWriteDirectory(), "act_cfg.xml");
        // Takes the name from the adapter object, so the record is the one the reader puts in
        // front. Short texts like "n1" will do as names, because the check compares text and does
        // not parse bytes.
        const FcDevice unique{adapter.GetName(), "d", "3", {{"n1", "p1"}, {"n2", "p2"}}};
        const FcDevice twice{adapter.GetName(), "d", "3", {{"n1", "p1"}, {"n2", "p1"}}};
        // The file field is either the text to write or one of the words "unique" and "twice",
        // which stand for the two devices above.
        const struct {
            const char* what;
            const char* file;  // null: none
            std::string outcome;
        } runs[] = {
            {"no file", nullptr, "Error loading input file"},
            {"a damaged file", "<diagOutput><category", "Error loading input file: " + file + ": malformed at line 1"},
            {"unique names", "unique", "passed"},
            {"a later survey with a duplicate", "twice", "Device contains duplicate WWNs: in PCI slot 3 contains one or more duplicate WWIDs."},
            {"no Fibre Channel device", "<diagOutput><category name='storage'/></diagOutput>",
             "No Fibre Channel device found: act_cfg.xml"},
            {"gone again", nullptr, "Error loading input file"},
        };
        EXPECT_EQ(test.GetName(), "WWN_DuplicationCheckTest");
        for (const auto& r : runs) {
            SCOPED_TRACE(r.what);
            // Each run starts without the file, so a null entry leaves none behind, even right
            // after a run that had one.
            std::filesystem::remove(file);
            const std::string name = r.file ? r.file : "";
            if (name == "unique") testsupport::writeTextFile(file, actCfg({unique}));
            else if (name == "twice") testsupport::writeTextFile(file, actCfg({twice}));
            else if (r.file) testsupport::writeTextFile(file, name);
            EXPECT_EQ(parameterrun::Run(test, {}), r.outcome);
        }
        // The current directory's file is not the survey's.
        testsupport::writeTextFile("act_cfg.xml", actCfg({unique}));
        // The last run left no file in the write directory, so a pass here could come only from
        // the valid one in the current directory.
        EXPECT_EQ(parameterrun::Run(test, {}), "Error loading input file");
        std::filesystem::remove("act_cfg.xml");
        // A saved result that is there but unusable is named for what it is.
        namedfiletest::Places places;
        namedfiletest::expectEachCaseNamed(
            places, file, [&] { return parameterrun::Run(test, {}); }, "Error loading input file",
            "Error loading input file");
    });
}

}  // namespace
