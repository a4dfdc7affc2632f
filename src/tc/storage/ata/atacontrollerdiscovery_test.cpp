/*
 * Checks the board-table lookup, the controller elements built from it and the controller's
 * captions and copies. The table tests write small table files through the fixture and then ask a
 * strategy object for its verdict. Loaded tables outlive a single strategy object, so a new table
 * goes in through the fixture's tables call, while writeOrRemove changes just the file. The last
 * test uses the shipped tables and the default machine in a process of its own.
 */
#include "tc/storage/ata/atacontrollerdiscovery.h"

#include <gtest/gtest.h>

#include <memory>

#include "debugcapture.h"
#include "tc/storage/ata/atacontroller.h"
#include "tc/storage/scsi/controllerfixture.h"
#include "tc/storage/tests/storagetesthelpers.h"
#include "vm/hardware/pciboards.h"
#include "vm/hardware/sysconf.h"

namespace {

using namespace controllertest;

class AtaDiscovery : public ControllerTest {};

// The values index the expected array in the first test, so both must keep the order SATA, IDE
// RAID, legacy IDE.
enum class Kind { Sata, IdeRaid, IdeLegacy };

std::unique_ptr<AtaControllerDiscovery> strategy(Kind kind) {
    switch (kind) {
    case Kind::Sata: return std::make_unique<SataControllerDiscovery>();
    case Kind::IdeRaid: return std::make_unique<IdeRaidControllerDiscovery>();
    case Kind::IdeLegacy: break;
    }
    return std::make_unique<IdeLegacyControllerDiscovery>();
}

// The fixture's machine id is 1A2Bh.
std::string machineIdText(int offset) { return formatString("%X", static_cast<unsigned>(dvmGetMachineId() + offset)); }

// Board entries in the two tables against one summary function (2:0.0, ids 1AB0:0C01 with the given
// subsystem ids): which strategies call it theirs.
TEST_F(AtaDiscovery, BoardEntriesDecideTheKindOfAFunction) {
    // The ignoreSystemId rows build on this id: offset 0 gives the text 1A2B, which hides the
    // entry, and offset 1 gives 1A2C, which does not.
    ASSERT_EQ(dvmGetMachineId(), 0x1A2B);
    struct Case {
        const char* what;
        std::string allBoards, pciBoards;
        std::uint16_t subVendor, subsystem;
        bool sata, ideRaid, ideLegacy;
    };
    // These texts are matched exactly against an entry's type, so the row with the lower-case type
    // expects no hit, whereas the lower-case id still matches.
    const std::string sata = "SATA Controller", raid = "IDE RAID Controller", pata = "IDE PATA Controller";
    // The IDE RAID rows show what the key does without the fallback: with 1AB1 and 0042 it is
    // 1AB00C011AB10042 and misses the entry 1AB00C01, with subsystem 0 it is 1AB00C01 itself and
    // hits. The text "0x12 34" must be refused as a whole, since reading just 12h would differ
    // from the machine id and give a hit.
    const Case cases[] = {
        {"full key", dev("1AB00C011AB10042", sata), "", 0x1AB1, 0x0042, true, false, false},
        {"vendor and device only, SATA falls back", dev("1AB00C01", sata), "", 0x1AB1, 0x0042, true, false, false},
        {"vendor and device only, IDE RAID with both subsystem ids", dev("1AB00C01", raid), "", 0x1AB1, 0x0042, false,
         false, false},
        {"vendor and device only, IDE RAID with a zero subsystem id", dev("1AB00C01", raid), "", 0x1AB1, 0, false, true,
         false},
        {"vendor and device only, legacy IDE with zero subsystem ids", dev("1AB00C01", pata), "", 0, 0, false, false,
         true},
        {"lower-case id", dev("1ab00c011ab10042", sata), "", 0x1AB1, 0x0042, true, false, false},
        {"another kind first, same id", dev("1AB00C011AB10042", raid) + dev("1AB00C011AB10042", sata), "", 0x1AB1,
         0x0042, true, true, false},
        {"no type child", dev("1AB00C011AB10042", ""), "", 0x1AB1, 0x0042, false, false, false},
        {"type text differs in case", dev("1AB00C011AB10042", "sata controller"), "", 0x1AB1, 0x0042, false, false,
         false},
        {"in pciboards only", "", boardList(dev("1AB00C011AB10042", sata)), 0x1AB1, 0x0042, true, false, false},
        {"hidden on this machine", dev("1AB00C011AB10042", sata, machineIdText(0)) + dev("1AB00C011AB10042", sata), "",
         0x1AB1, 0x0042, false, false, false},
        {"hidden on another machine only", dev("1AB00C011AB10042", sata, machineIdText(1)), "", 0x1AB1, 0x0042, true,
         false, false},
        {"an unreadable ignoreSystemId is passed over", dev("1AB00C011AB10042", sata, "zz") + dev("1AB00C011AB10042", sata),
         "", 0x1AB1, 0x0042, true, false, false},
        {"an unreadable ignoreSystemId alone", dev("1AB00C011AB10042", sata, "0x12 34"), "", 0x1AB1, 0x0042, false, false,
         false},
        {"another board", dev("1AB00C02", sata), "", 0x1AB1, 0x0042, false, false, false},
    };
    for (const Case& c : cases) {
        tables(c.allBoards.empty() ? "" : boardList(c.allBoards), c.pciBoards);
        summary({{2, 0, 0, 0x1AB0, 0x0C01, c.subVendor, c.subsystem, 0x01, 0x06, 0x01}});
        const bool expected[] = {c.sata, c.ideRaid, c.ideLegacy};
        for (Kind kind : {Kind::Sata, Kind::IdeRaid, Kind::IdeLegacy}) {
            bool answer = false;
            // Each question goes to a new strategy object, so no working table is carried over
            // from the previous one.
            EXPECT_NO_THROW(answer = strategy(kind)->IsController(g_pciSummary, 2, 0, 0)) << c.what;
            EXPECT_EQ(answer, expected[static_cast<int>(kind)]) << c.what << " kind " << static_cast<int>(kind);
            // Function 1 is not in the summary, so no board lookup is made and the answer is no
            // for each kind.
            EXPECT_FALSE(strategy(kind)->IsController(g_pciSummary, 2, 0, 1)) << c.what << ": no such function";
        }
    }
}

TEST_F(AtaDiscovery, TheFullKeyIsAskedOfBothTablesBeforeTheShortOne) {
    // Both tables could answer here: allboards.xml by the short key, pciboards.xml by the full
    // one. The single log line shows that the full key was found before the short one was tried.
    tables(boardList(dev("1AB00C01", "SATA Controller")), boardList(dev("1AB00C011AB10042", "SATA Controller")));
    SataControllerDiscovery sata;
    const std::string log = testsupport::debugOutputOf(
        [&] { EXPECT_TRUE(sata.IdentifyBoard(0x1AB0, 0x0C01, 0x1AB1, 0x0042, "SATA Controller", true)); });
    EXPECT_EQ(log, "SATA Controller identified via pciboards.xml PCI info : 1AB0 0C01 1AB1 0042\n");
    // With nothing in pciboards.xml the full key misses in both tables, and the short key is then
    // found in allboards.xml through the fallback.
    tables(boardList(dev("1AB00C01", "SATA Controller")), "");
    EXPECT_EQ(testsupport::debugOutputOf(
                  [&] { EXPECT_TRUE(sata.IdentifyBoard(0x1AB0, 0x0C01, 0x1AB1, 0x0042, "SATA Controller", true)); }),
              "SATA Controller identified via pciboards.xml PCI info : 1AB0 0C01 1AB1 0042\n"
              "SATA Controller identified via allboards.xml PCI info : 1AB0 0C01\n");
}

TEST_F(AtaDiscovery, ATableIsReadOnceItsRootIsRight) {
    const std::string listed = boardList(dev("1AB00C01", "SATA Controller"));
    SataControllerDiscovery sata;
    // Zero subsystem ids make the full key the same as the short one, 1AB00C01, so one entry
    // serves both rounds.
    auto found = [&] { return sata.IdentifyBoard(0x1AB0, 0x0C01, 0, 0, "SATA Controller", true); };
    tables(listed, "");
    EXPECT_TRUE(found());
    // Loaded: a changed file is not read again in this process.
    writeOrRemove("allboards.xml", boardList(""));
    EXPECT_TRUE(found());
    // Another root is still searched, but read again at every use; so is a missing file.
    tables("<BoardList><PCI>" + dev("1AB00C01", "SATA Controller") + "</PCI></BoardList>", "");
    EXPECT_TRUE(found());
    // The root BoardList does not set the loaded flag, so emptying the list takes effect at the
    // very next lookup.
    writeOrRemove("allboards.xml", "<BoardList><PCI/></BoardList>");
    EXPECT_FALSE(found());
    writeOrRemove("allboards.xml", listed);
    EXPECT_TRUE(found());
    tables("", "");
    EXPECT_FALSE(found());
    writeOrRemove("pciboards.xml", listed);
    EXPECT_TRUE(found());
}

TEST_F(AtaDiscovery, DamagedTablesAnswerNo) {
    // The last three are well-formed and fail at different steps: no PCI section, an entry without
    // an id, and a root without children.
    const std::string damaged[] = {
        "not xml at all",
        "<SSBoardList><PCI><dev id=\"1AB00C01\"><type>SATA Controller</type>",
        "<SSBoardList><Controllers>" + dev("1AB00C01", "SATA Controller") + "</Controllers></SSBoardList>",
        "<SSBoardList><PCI><dev><type>SATA Controller</type></dev></PCI></SSBoardList>",
        "<SSBoardList/>",
    };
    summary({{2, 0, 0, 0x1AB0, 0x0C01, 0, 0, 0x01, 0x06, 0x01}});
    for (const std::string& table : damaged) {
        tables(table, table);
        // Starts as true so that a call that threw, and so assigned nothing, also fails the check
        // after it.
        bool answer = true;
        EXPECT_NO_THROW(answer = SataControllerDiscovery().IsController(g_pciSummary, 2, 0, 0)) << table;
        EXPECT_FALSE(answer) << table;
        std::string name;
        EXPECT_NO_THROW(EXPECT_FALSE(dvmGetPCIDeviceName(name, 0x1AB0, 0x0C01, 0, 0))) << table;
    }
}

TEST_F(AtaDiscovery, EachListedFunctionBecomesAControllerElementWithItsSummaryProperties) {
    // The first function has the full key 1AB00C011AB10042, which is unlisted, so SATA reaches it
    // through the fallback. The second has zero subsystem ids and matches the legacy entry
    // directly; the third, 0C09, is in no table and yields no element.
    tables(boardList(dev("1AB00C01", "SATA Controller", "", "Test SATA Board") + dev("1AB00C05", "IDE PATA Controller")),
           "");
    summary({{0, 31, 2, 0x1AB0, 0x0C01, 0x1AB1, 0x0042, 0x01, 0x06, 0x01, 0},
             {0, 31, 5, 0x1AB0, 0x0C05, 0, 0, 0x01, 0x01, 0x8A, 0},
             {3, 0, 0, 0x1AB0, 0x0C09, 0, 0, 0x01, 0x06, 0x01, 2}});
    XmlObject found;
    found.setName("idResult");
    SataControllerDiscovery().DiscoverAll(found);
    IdeRaidControllerDiscovery().DiscoverAll(found);
    IdeLegacyControllerDiscovery().DiscoverAll(found);
    ASSERT_EQ(found.childCount(), 2u) << found.toString();
    const XmlObject& sata = found.getChildren()[0];
    EXPECT_EQ(sata.getName(), "device");
    EXPECT_EQ(sata.getAttribute("class"), "sataController");
    EXPECT_EQ(sata.getAttribute("caption"), "SATA Controller");
    EXPECT_EQ(sata.getAttribute("description"), "Test SATA Board");
    ASSERT_GE(sata.childCount(), 2u);
    const XmlObject& typeProperty = sata.getChildren()[0];
    EXPECT_EQ(typeProperty.getAttribute("name"), "TypeCntlr");
    EXPECT_EQ(typeProperty.getAttribute("caption"), "Type of Controller");
    EXPECT_EQ(typeProperty.getAttribute("value"), "SATA Controller");
    // The summary's properties follow the framework's own content, in order, none of it interfaces.
    const XmlObject& summaryElement = g_pciSummary.getChildren()[0];
    // One child, TypeCntlr, comes from the controller itself and the rest are the summary's, hence
    // the offset of 1 in the loop.
    ASSERT_EQ(sata.childCount(), 1 + summaryElement.childCount());
    for (std::size_t i = 0; i < summaryElement.childCount(); ++i)
        EXPECT_EQ(sata.getChildren()[i + 1].toString(), summaryElement.getChildren()[i].toString());
    EXPECT_TRUE(sata.findChildren("interface").empty());
    const XmlObject& pata = found.getChildren()[1];
    EXPECT_EQ(pata.getAttribute("class"), "IdeLegacyController");
    EXPECT_EQ(pata.getAttribute("caption"), "IDE PATA Controller");
    EXPECT_EQ(getPropertyValue(pata, "function"), "5");
}

TEST_F(AtaDiscovery, ControllerCaptionsAndCopies) {
    // Type names are matched with their case: sataController has a caption, SataController falls
    // to the unknown one.
    const std::pair<const char*, const char*> captions[] = {{"sataController", "SATA Controller"},
                                                            {"IdeRaidController", "IDE RAID Controller"},
                                                            {"IdeLegacyController", "IDE PATA Controller"},
                                                            {"FiberChannelController", "FibreChannel Controller"},
                                                            {"SataController", "Unknown ATA Controller Type"},
                                                            {"", "Unknown ATA Controller Type"}};
    for (auto [type, caption] : captions) EXPECT_EQ(AtaController::GetTypeCaption(type), caption) << type;

    // The vendor id here is wider than the controller's 16-bit field: 0x11AB0 keeps its low half,
    // 0x1AB0.
    ata::PciFunctionRecord record{0x11AB0, 0x0C01, 0x1AB1, 0x0042, 4, 5, 6};
    AtaController original(record, "IdeRaidController");
    original.SetCaption("RAID board");
    std::unique_ptr<Persistent> copy(original.Clone());
    auto* controller = dynamic_cast<AtaController*>(copy.get());
    ASSERT_NE(controller, nullptr);
    EXPECT_EQ(controller->GetName(), original.GetName());
    EXPECT_EQ(controller->GetCaption(), "RAID board");
    EXPECT_EQ(controller->GetVendorId(), 0x1AB0);  // cut to 16 bits
    EXPECT_EQ(controller->GetSubsystemId(), 0x0042);
    EXPECT_EQ(controller->GetPciBus(), 4);
    EXPECT_EQ(controller->GetPciFunction(), 6);
    EXPECT_EQ(controller->GetTypeName(), "IdeRaidController");
}

}  // namespace

namespace {

// The shipped tables on the default machine: its AHCI function is the one SATA controller.
TEST(AtaDiscoveryDefaultMachine, TheAhciFunctionIsASataControllerByTheShippedTable) {
    // A process of its own starts with no table loaded and keeps the changed environment variable
    // and global summary away from the other tests.
    storagetest::inFreshProcess("", [](const std::string&) {
        platform::setEnvironmentVariable("OSTRELUTILSDIR", OSTREL_BIN_DIR);
        vm::detail::resetHardwareSummaryLibraryForTests(std::string(OSTREL_BIN_DIR) + "/dranex_dl.dll");
        g_pciSummary = XmlObject(dvmGetPCISummary());
        // More than one function is required, so that the single result below shows a selection
        // and not just a summary of one.
        ASSERT_GT(g_pciSummary.childCount(), 1u);
        XmlObject found;
        found.setName("idResult");
        SataControllerDiscovery().DiscoverAll(found);
        IdeRaidControllerDiscovery().DiscoverAll(found);
        IdeLegacyControllerDiscovery().DiscoverAll(found);
        ASSERT_EQ(found.childCount(), 1u) << found.toString();
        const XmlObject& ahci = found.getChildren()[0];
        EXPECT_EQ(ahci.getAttribute("class"), "sataController");
        EXPECT_EQ(ahci.getAttribute("description"), "Vantlow SATA AHCI Controller");
        EXPECT_EQ(getPropertyValue(ahci, "TypeCntlr"), "SATA Controller");
        EXPECT_EQ(getPropertyValue(ahci, "device"), "31");
        EXPECT_EQ(getPropertyValue(ahci, "function"), "2");
        // The position found by discovery, 0:31.2, must get the same answer when asked for
        // directly.
        EXPECT_TRUE(SataControllerDiscovery().IsController(g_pciSummary, 0, 31, 2));
        EXPECT_FALSE(SataControllerDiscovery().IsController(g_pciSummary, 7, 0, 0));
    });
}

}  // namespace
