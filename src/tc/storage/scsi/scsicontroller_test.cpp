/*
 * Checks ScsiController from its class flags through registration, copying, streaming and PCI
 * identification to the XML pages and command forwarding. The identification tests put PCI
 * functions into the global g_pciSummary, run IdentifyAllPci and read the outcome back from the
 * static controller registry, so the summary has to be set first and the registry emptied between
 * runs. The page tests construct a controller from the same summary and inspect the XML it
 * returns. A registered controller belongs to the registry until DeleteAllControllers, while a
 * driver belongs to the controller that was given it and not to copies of that controller. The
 * final test lays out a small sysfs tree and compares the identifiers with those that lspci reads
 * from the same files.
 */
#include "tc/storage/scsi/scsicontroller.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <sstream>
#include <map>
#include <memory>
#include <vector>

#include "common/streams/ptstream.h"
#include "common/text/zunerror.h"
#include "dmidecode.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/scsi/controllerfixture.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using namespace controllertest;

// A driver that counts its deletions and records the commands it is handed.
struct CountingDriver : ScsiDriver {
    // Only a reference to the map is kept, and the destructor writes through it, so the test has
    // to declare the map before whatever will delete the driver.
    explicit CountingDriver(std::map<const void*, int>& deletions) : ScsiDriver("\\\\.\\SCSI9:"), deleted(deletions) {}
    // The address serves purely as a key. The first deletion creates the entry and leaves it at 1,
    // so an empty map means that no driver has been deleted yet.
    ~CountingDriver() override { ++deleted[this]; }
    std::uint8_t SendToScsi(ScsiDevice& device, const std::uint8_t* cdb, std::uint32_t cdbLength, std::uint8_t*,
                            std::uint32_t bufferLength, int direction) override {
        // Each call overwrites what the previous one recorded. The first command byte is read
        // without looking at cdbLength, so callers must pass at least one byte.
        target = &device;
        firstByte = cdb[0];
        lengths = {cdbLength, bufferLength, static_cast<std::uint32_t>(direction)};
        // A nonzero status lets the test tell that PassThrough returns the driver's own answer and
        // not a default of 0.
        return 0x18;
    }
    std::map<const void*, int>& deleted;
    ScsiDevice* target = nullptr;
    std::uint8_t firstByte = 0;
    std::vector<std::uint32_t> lengths;
};

class Controller : public ControllerTest {};

// Builds a controller without a PCI summary, so its address stays unknown and its page carries no
// location. A caller that registers the result must release() it first, because the registry
// deletes what it holds.
std::unique_ptr<ScsiController> plain(const std::string& name = "scsiController") {
    return std::make_unique<ScsiController>(name, nullptr, nullptr, 0, 7, 0, nullptr);
}

TEST_F(Controller, FlagsAndClassCodesClassify) {
    // Each of the four bits is tried alone, then none and all. Bits 0 and 1 mean SAS, bits 1 and 3
    // mean RAID, bits 2 and 3 mean SATA: 0x2 is therefore SAS and RAID at once, and 0x8 is RAID
    // and SATA.
    struct Case {
        std::uint32_t flags;
        bool sas, raid, sata;
    } cases[] = {{0x1, true, false, false}, {0x2, true, true, false}, {0x4, false, false, true},
                 {0x8, false, true, true},  {0x0, false, false, false}, {0xF, true, true, true}};
    for (const Case& c : cases) {
        auto controller = plain();
        controller->SetControllerFlags(c.flags);
        EXPECT_EQ(controller->IsSasController(), c.sas) << c.flags;
        EXPECT_EQ(controller->IsRaidController(), c.raid) << c.flags;
        EXPECT_EQ(controller->IsSataController(), c.sata) << c.flags;
    }
    // Class and subclass have to match together: 0x0C with 0x04 is Fibre Channel, but 0x0C with
    // 0x03 is neither kind.
    const std::tuple<std::uint8_t, std::uint8_t, bool, bool> codes[] = {
        {0x0C, 0x04, true, false}, {0x02, 0x80, false, true}, {0x0C, 0x03, false, false}, {0x01, 0x00, false, false}};
    for (auto [classCode, subClass, fibre, iScsi] : codes) {
        auto controller = plain();
        controller->SetPciClassCode(classCode);
        controller->SetPciSubClass(subClass);
        EXPECT_EQ(controller->IsFibreChannelController(), fibre) << int(classCode) << "/" << int(subClass);
        EXPECT_EQ(controller->IsiSCSIController(), iScsi) << int(classCode) << "/" << int(subClass);
    }
    auto emulated = plain();
    EXPECT_FALSE(emulated->IsEmulation());
    // The type is compared with its case, so the lower-case spelling leaves the controller an
    // ordinary one.
    emulated->SetControllerType("emulation");
    EXPECT_FALSE(emulated->IsEmulation());
    emulated->SetControllerType("Emulation");
    EXPECT_TRUE(emulated->IsEmulation());
    EXPECT_FALSE(emulated->IsBusInfoSupported());
    // Speed and width still answer with fixed numbers for a controller that reports its bus
    // information as unsupported.
    EXPECT_EQ(emulated->GetDeviceBusSpeed(*emulated), 5u);
    EXPECT_EQ(emulated->GetDeviceBusWidth(*emulated), 8u);
}

TEST_F(Controller, RegistriesKeepOneEntryAndTheCsmiWalkSkipsClearedControllers) {
    // The raw pointers are given up here because the registry takes them over;
    // DeleteAllControllers at the end of the test frees them.
    ScsiController* a = plain("a").release();
    ScsiController* b = plain("b").release();
    ScsiController* c = plain("c").release();
    // A repeat is ignored whether it follows directly, as with a, or comes later, as with b. The
    // first registration decides the position, so five calls leave a, b, c.
    for (ScsiController* controller : {a, a, b, c, b}) ScsiController::AddController(controller);
    EXPECT_EQ(ScsiController::Controllers(), (std::vector<ScsiController*>{a, b, c}));
    a->SetCsmi(true);
    c->SetCsmi(true);
    // b goes in without its flag, so membership of this registry alone does not make the walk
    // return a controller.
    for (ScsiController* controller : {a, b, a, c}) ScsiController::AddCsmiController(controller);
    // Null asks for the first flagged entry, an entry asks for the next flagged one after it, and
    // null comes back at the end.
    EXPECT_EQ(ScsiController::GetNextCsmiController(nullptr), a);
    EXPECT_EQ(ScsiController::GetNextCsmiController(a), c);  // b's flag is clear
    EXPECT_EQ(ScsiController::GetNextCsmiController(c), nullptr);
    auto stranger = plain("d");
    stranger->SetCsmi(true);
    // A controller that was never added has no successor, even with its flag set. The walk ends
    // there and does not start again from the front.
    EXPECT_EQ(ScsiController::GetNextCsmiController(stranger.get()), nullptr);
    a->SetCsmi(false);
    // The flag is read during the walk and not at registration: clearing it on a takes a out
    // without any call to the registry.
    EXPECT_EQ(ScsiController::GetNextCsmiController(nullptr), c);
    // The CSMI registry points into the controllers: it goes with them.
    ScsiController::DeleteAllControllers();
    // From here on a, b and c point to deleted objects and must not be used.
    EXPECT_TRUE(ScsiController::Controllers().empty());
    EXPECT_EQ(ScsiController::GetNextCsmiController(nullptr), nullptr);
}

TEST_F(Controller, EachDriverIsDeletedOnceByTheControllerThatTookIt) {
    // Declared outside the inner block so that the counts can still be read after all the
    // controllers are gone.
    std::map<const void*, int> deleted;
    auto* first = new CountingDriver(deleted);
    auto* second = new CountingDriver(deleted);
    {
        auto original = plain();
        // The same driver is now handed over both as the current driver and, on the next line, as
        // a list entry. The count of 1 at the end shows that these two routes do not lead to two
        // deletions.
        original->SetDriver(first);
        original->AddDriver(first);
        original->AddDriver(second);
        original->AddDriver(first);
        original->AddDriver(nullptr);
        // Five calls leave two entries: repeats of first and the null pointer are dropped, and the
        // order is that of the first arrival.
        EXPECT_EQ(original->GetDrivers(), (std::vector<ScsiDriver*>{first, second}));
        std::unique_ptr<Persistent> clone(original->Clone());
        auto* copy = dynamic_cast<ScsiController*>(clone.get());
        ASSERT_NE(copy, nullptr);
        // The vectors compare pointers, so the copy refers to the very same driver objects and has
        // not duplicated them.
        EXPECT_EQ(copy->GetDrivers(), original->GetDrivers());
        EXPECT_FALSE(copy->OwnsDrivers());
        ScsiController assigned("other", nullptr, nullptr, 1, 2, 3, nullptr);
        // Assignment shares the drivers as cloning does. This object is declared after the
        // original and so is destroyed before it, while the drivers still exist.
        assigned.Assign(*original);
        EXPECT_EQ(assigned.GetDrivers(), original->GetDrivers());
        // The clone goes first, with both drivers in its list, and the empty map proves that its
        // destructor left them alone.
        clone.reset();
        EXPECT_TRUE(deleted.empty());
    }
    // Three controllers listed both drivers, yet each was deleted exactly once, when the original
    // went out of scope.
    EXPECT_EQ(deleted, (std::map<const void*, int>{{first, 1}, {second, 1}}));
}

TEST_F(Controller, DataBlocksCopyAtMostTheirSize) {
    // The member pointers let one loop check four setter and getter pairs. The size is the number
    // of bytes the controller keeps for that block, and the 4096-byte buffers below exceed each of
    // them.
    struct Block {
        std::size_t size;
        void (ScsiController::*set)(const std::uint8_t*, std::size_t);
        void (ScsiController::*get)(std::uint8_t*, std::size_t) const;
    } blocks[] = {{2052, &ScsiController::SetCsmiPhyInfo, &ScsiController::GetCsmiPhyInfo},
                  {100, &ScsiController::SetCsmiRaidInfo, &ScsiController::GetCsmiRaidInfo},
                  {180, &ScsiController::SetCsmiControllerConfig, &ScsiController::GetCsmiControllerConfig},
                  {176, &ScsiController::SetCsmiExtraData, &ScsiController::GetCsmiExtraData}};
    for (const Block& block : blocks) {
        auto controller = plain();
        std::vector<std::uint8_t> source(4096);
        // The pattern runs 1, 4, 7, 10 and repeats only after 256 bytes, so a copy shifted by a
        // few bytes would show up. The source is offered whole, and then a null source is passed,
        // which must leave the stored block unchanged.
        for (std::size_t i = 0; i < source.size(); ++i) source[i] = static_cast<std::uint8_t>(i * 3 + 1);
        ((*controller).*block.set)(source.data(), source.size());
        ((*controller).*block.set)(nullptr, 16);
        // The filler marks bytes that the getter did not write. Although 4096 bytes are requested,
        // the one just past the block must still be 0xEE, and a null target must be tolerated.
        std::vector<std::uint8_t> target(4096, 0xEE);
        ((*controller).*block.get)(target.data(), target.size());
        ((*controller).*block.get)(nullptr, 16);
        EXPECT_TRUE(std::equal(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(block.size), source.begin()))
            << block.size;
        EXPECT_EQ(target[block.size], 0xEE) << block.size;
        // A short copy leaves the rest of the block as it was.
        const std::uint8_t few[3] = {9, 9, 9};
        ((*controller).*block.set)(few, sizeof few);
        ((*controller).*block.get)(target.data(), block.size);
        EXPECT_EQ(target[2], 9) << block.size;
        // After the three-byte copy the block begins 9, 9, 9, 10: the fourth byte is still the one
        // from the long copy.
        EXPECT_EQ(target[3], source[3]) << block.size;
        // A copy starts with the block zero.
        ScsiController copy(*controller);
        ((copy).*block.get)(target.data(), block.size);
        // The target still held nonzero bytes from the previous read, so these zeros were written
        // by the getter of the copy and are not left over.
        EXPECT_TRUE(std::all_of(target.begin(), target.begin() + static_cast<std::ptrdiff_t>(block.size),
                                [](std::uint8_t b) { return b == 0; }))
            << block.size;
    }
}

TEST_F(Controller, ACopyKeepsIdentityButNoCsmiData) {
    // The values are bus, device, function, vendor, device ID, subsystem vendor, subsystem ID,
    // class, subclass, programming interface and slot. The constructor below finds this entry by
    // its address 7, 0, 0.
    summary({{7, 0, 0, 0x1AB0, 0x0C20, 0x1AB1, 0x0007, 0x01, 0x00, 0x00, 4}});
    // The board key joins vendor, device, subsystem vendor and subsystem ID as four hex digits
    // each: 1AB0, 0C20, 1AB1, 0007. It has to agree with the summary above for the model name to
    // be found.
    tables(boardList(dev("1AB00C201AB10007", "", "", "Test SAS Board")), "");
    ScsiController original("SCSIPCI0", 7, 0, 0, g_pciSummary);
    original.SetControllerType("Emulation");
    original.SetCsmi(true);
    original.SetControllerFlags(0x5);
    const std::uint8_t phys[1] = {8};
    original.SetCsmiPhyInfo(phys, 1);
    ScsiController copy(original);
    EXPECT_EQ(copy.GetModel(), "Test SAS Board");
    EXPECT_EQ(copy.GetVendorId(), 0x1AB0u);
    EXPECT_EQ(copy.GetSubsystemId(), 0x0007u);
    EXPECT_EQ(copy.GetPciSlot(), 4);
    EXPECT_EQ(copy.GetControllerType(), "Emulation");
    EXPECT_TRUE(copy.IsCsmi());
    EXPECT_EQ(copy.GetControllerFlags(), 0x5u);
    EXPECT_EQ(copy.GetPciElement().toString(), original.GetPciElement().toString());
    // Starts out nonzero so that the 0 expected below must come from the getter. The original
    // holds 8 in this place.
    std::uint8_t first = 0xFF;
    copy.GetCsmiPhyInfo(&first, 1);
    EXPECT_EQ(first, 0);
}

TEST_F(Controller, AStateFileKeepsTheControllerButNotItsCsmiBlocksOrItsDrivers) {
    summary({{7, 0, 0, 0x1AB0, 0x0C20, 0x1AB1, 0x0007, 0x01, 0x00, 0x00, 4}});
    // Has to outlive the original, which owns the driver and deletes it when the test returns.
    std::map<const void*, int> deleted;
    ScsiController original("SCSIPCI0", 7, 0, 0, g_pciSummary);
    auto* driver = new CountingDriver(deleted);
    original.AddDriver(driver);
    original.SetControllerType("Emulation");
    original.SetModel("Stored Board");
    original.SetWorldWideName("5001438012345678");
    original.SetCsmi(true);
    original.SetControllerFlags(0x9);
    original.SetPciClassCode(0x01);
    original.SetPciSubClass(0x00);
    original.SetGenericBoard(false);
    // The controller starts with one channel, so this call makes two, the number expected after
    // the stream has been read.
    original.AddChannel();
    original.AddPhysicalDrive(3);
    original.AddPhysicalDrive(-1);
    std::uint8_t config[180];
    // XOR with a constant gives a different value for each of the 180 positions, so any misplaced
    // byte would fail the comparison.
    for (std::size_t i = 0; i < sizeof config; ++i) config[i] = static_cast<std::uint8_t>(i ^ 0x5A);
    original.SetCsmiControllerConfig(config, sizeof config);
    const std::uint8_t phys[1] = {8};
    // Unlike the configuration block set above, this one does not survive the stream: the restored
    // controller reads 0 here and not 8.
    original.SetCsmiPhyInfo(phys, 1);
    optstream out;
    out.writeObjectPointer(&original);
    ASSERT_TRUE(out.good());
    iptstream in(out.buffer(), iptstream::memory);
    Persistent* object = nullptr;
    in.readObjectPointer(object);
    // Ownership is taken before the first assertion that can leave the test, so the restored
    // object is freed on a failure as well.
    std::unique_ptr<Persistent> owner(object);
    auto* restored = dynamic_cast<ScsiController*>(object);
    ASSERT_NE(restored, nullptr);
    EXPECT_EQ(restored->GetName(), "SCSIPCI0");
    EXPECT_EQ(restored->GetModel(), "Stored Board");
    EXPECT_EQ(restored->GetControllerType(), "Emulation");
    EXPECT_TRUE(restored->IsCsmi());
    EXPECT_EQ(restored->GetControllerFlags(), 0x9u);
    EXPECT_FALSE(restored->IsGenericBoard());
    EXPECT_TRUE(restored->IsPciAddressKnown());
    EXPECT_EQ(restored->GetChannelCount(), 2u);
    EXPECT_EQ(restored->GetPciSlot(), 4);
    EXPECT_EQ(restored->GetSubsystemId(), 0x0007u);
    // Comparing the text covers the whole kept PCI element, including properties that have no
    // getter of their own.
    EXPECT_EQ(restored->GetPciElement().toString(), original.GetPciElement().toString());
    std::uint8_t back[180] = {};
    restored->GetCsmiControllerConfig(back, sizeof back);
    EXPECT_EQ(std::memcmp(back, config, sizeof config), 0);
    std::uint8_t firstPhyByte = 0xFF;
    restored->GetCsmiPhyInfo(&firstPhyByte, 1);
    EXPECT_EQ(firstPhyByte, 0);
    // The driver comes back as an object of the stream's; the restored controller does not own it.
    ASSERT_EQ(restored->GetDrivers().size(), 1u);
    // The pointer is saved now because the list it comes from disappears with the controller
    // further down.
    ScsiDriver* restoredDriver = restored->GetDrivers()[0];
    EXPECT_NE(restoredDriver, driver);
    EXPECT_EQ(restoredDriver->GetDevicePath(), driver->GetDevicePath());
    EXPECT_FALSE(restored->OwnsDrivers());
    owner.reset();
    EXPECT_TRUE(deleted.empty());
    // The restored controller did not delete this driver, so the test has to. This must be the
    // only deletion of it.
    delete restoredDriver;
}

TEST_F(Controller, InterfaceDescriptorsWriteTheirAttributesInOrder) {
    // The name is made of the type and the index, here "Physical" and 3. The expected text is
    // parsed and written out again, so attribute order counts but the layout of the literal does
    // not.
    XmlObject physical = InterfaceDescriptor("Physical", 3, "parent", "Physical Drive", "Disk Drive Controller").ToXml();
    EXPECT_EQ(physical.toString(), XmlObject(std::string("<interface name=\"Physical3\" caption=\"Physical Drive\" "
                                                         "description=\"Disk Drive Controller\" role=\"parent\"/>"))
                                       .toString());
    // With no caption or description given, the descriptor supplies its own, here those of a RAID
    // array.
    XmlObject array = InterfaceDescriptor("sata-ARRAY", 0, "parent").ToXml();
    EXPECT_EQ(array.getAttribute("name"), "sata-ARRAY0");
    EXPECT_EQ(array.getAttribute("caption"), "RAID Array");
    EXPECT_EQ(array.getAttribute("description"), "RAID storage array composed of one or more physical disk drives");
}

// ---- PCI identification ----

struct Expected {
    const char* name;
    unsigned bus, device, function;
    std::uint32_t channels;
    bool generic;
    const char* model;
    std::uint8_t classCode;
};

// Compares the registry with the expected list position by position, so the numbering order is
// checked too. The size assertion protects the indexing below; when it fails it leaves only this
// function, and the caller goes on with its next case.
void expectControllers(const std::vector<Expected>& expected, const char* what) {
    const auto& found = ScsiController::Controllers();
    ASSERT_EQ(found.size(), expected.size()) << what;
    for (std::size_t i = 0; i < found.size(); ++i) {
        ScsiController& c = *found[i];
        const Expected& e = expected[i];
        EXPECT_EQ(c.GetName(), e.name) << what;
        EXPECT_EQ(c.GetPciBus(), e.bus) << what << " " << e.name;
        EXPECT_EQ(c.GetPciDevice(), e.device) << what << " " << e.name;
        EXPECT_EQ(c.GetPciFunction(), e.function) << what << " " << e.name;
        EXPECT_EQ(c.GetChannelCount(), e.channels) << what << " " << e.name;
        EXPECT_EQ(c.IsGenericBoard(), e.generic) << what << " " << e.name;
        EXPECT_EQ(c.GetModel(), e.model) << what << " " << e.name;
        EXPECT_EQ(c.GetPciClassCode(), e.classCode) << what << " " << e.name;
        EXPECT_TRUE(c.IsPciAddressKnown()) << what << " " << e.name;
    }
}

TEST_F(Controller, PciSummariesGiveTheirControllers) {
    // The first key has only vendor and device and so covers any subsystem of that board. The
    // other two also name the subsystem and match just that one.
    tables(boardList(dev("1AB00C10", "SATA Controller") + dev("1AB00C111AB10002", "IDE RAID Controller") +
                     dev("1AB00C121AB10003", "", "", "Named SCSI Board")),
           "");
    // Functions sharing bus and device become one controller with a channel for each, so 5:1.0 and
    // 5:1.1 give one controller with 2 channels. The iSCSI board is the exception: each function
    // becomes a controller, with names counted separately as iSCSI0 and iSCSI1.
    struct Case {
        const char* what;
        std::vector<PciFunction> functions;
        // An empty list means that the function is turned away. A rejected function uses up no
        // number: in the last case the SATA entry comes first, and the next adapter is still
        // SCSIPCI0.
        std::vector<Expected> controllers;
    } cases[] = {
        {"two functions of one adapter",
         {{5, 1, 0, 0x1AB0, 0x0C13, 0x1AB1, 0x0001, 0x01, 0x00, 0x00}, {5, 1, 1, 0x1AB0, 0x0C13, 0x1AB1, 0x0001, 0x01, 0x00, 0x00}},
         {{"SCSIPCI0", 5, 1, 0, 2, true, "Unknown", 0x01}}},
        {"two functions of the iSCSI board",
         {{6, 0, 0, 0x1077, 0x4032, 0x1077, 0x0107, 0x02, 0x80, 0x00}, {6, 0, 1, 0x1077, 0x4032, 0x1077, 0x0107, 0x02, 0x80, 0x00}},
         {{"iSCSI0", 6, 0, 0, 1, true, "Unknown", 0x02}, {"iSCSI1", 6, 0, 1, 1, true, "Unknown", 0x02}}},
        {"programming interface 01", {{5, 1, 0, 0x1AB0, 0x0C13, 0x1AB1, 0x0001, 0x01, 0x00, 0x01}}, {}},
        {"the excluded board", {{5, 1, 0, 0x103D, 0x3220, 0x103D, 0x3225, 0x01, 0x00, 0x00}}, {}},
        {"the special RAID board, any class",
         {{8, 2, 0, 0x9005, 0x0285, 0x103D, 0x3227, 0x01, 0x04, 0x00}},
         {{"SCSIPCI0", 8, 2, 0, 1, false, "Adaptec 2120S SCSI RAID U320", 0x01}}},
        {"a built-in board name", {{5, 1, 0, 0x1000, 0x0030, 0x1AB1, 0x0001, 0x01, 0x00, 0x00}},
         {{"SCSIPCI0", 5, 1, 0, 1, true, "LSI 53C1020/1030 PCI-X to Ultra320", 0x01}}},
        {"a board-table name before the built-in one", {{5, 1, 0, 0x1AB0, 0x0C12, 0x1AB1, 0x0003, 0x01, 0x00, 0x00}},
         {{"SCSIPCI0", 5, 1, 0, 1, true, "Named SCSI Board", 0x01}}},
        {"listed as SATA by vendor and device", {{5, 1, 0, 0x1AB0, 0x0C10, 0x1AB1, 0x0009, 0x01, 0x00, 0x00}}, {}},
        {"listed as IDE RAID", {{5, 1, 0, 0x1AB0, 0x0C11, 0x1AB1, 0x0002, 0x01, 0x00, 0x00}}, {}},
        {"Fibre Channel", {{5, 1, 0, 0x1AB0, 0x0C14, 0x1AB1, 0x0001, 0x0C, 0x04, 0x00}}, {}},
        {"SAS class", {{5, 1, 0, 0x1AB0, 0x0C15, 0x1AB1, 0x0001, 0x01, 0x07, 0x00}}, {}},
        {"no functions", {}, {}},
        {"two adapters numbered in order",
         {{0, 31, 2, 0x1AB0, 0x0C10, 0, 0, 0x01, 0x00, 0x00},
          {5, 1, 0, 0x1AB0, 0x0C13, 0x1AB1, 0x0001, 0x01, 0x00, 0x00},
          {9, 0, 0, 0x1AB0, 0x0C16, 0x1AB1, 0x0001, 0x01, 0x00, 0x00, 3}},
         {{"SCSIPCI0", 5, 1, 0, 1, true, "Unknown", 0x01}, {"SCSIPCI1", 9, 0, 0, 1, true, "Unknown", 0x01}}},
    };
    for (const Case& c : cases) {
        // Without this the controllers of the previous case would stay registered and spoil both
        // the count and the numbering.
        ScsiController::DeleteAllControllers();
        std::string text = "<pciSummary>";
        for (const PciFunction& f : c.functions) text += pciElement(f);
        g_pciSummary = XmlObject(text + "</pciSummary>");
        // Identification takes its input from the global just set and leaves its output in the
        // registry, so there is no return value to check.
        EXPECT_NO_THROW(ScsiController::IdentifyAllPci()) << c.what;
        expectControllers(c.controllers, c.what);
    }
    // Class codes as the summary may write them: read with "%x", anything unreadable as 0.
    const std::pair<const char*, bool> classTexts[] = {{"1", true}, {"0x01", true}, {"101", false}, {"zz", false},
                                                       {"", false}, {"-1", false}};
    for (auto [classText, admitted] : classTexts) {
        ScsiController::DeleteAllControllers();
        g_pciSummary = XmlObject("<pciSummary><structure name=\"pciDevice\">" + property("bus", "5") +
                                 property("device", "1") + property("function", "0") + property("classCode", classText) +
                                 property("subClassCode", "0") + "</structure></pciSummary>");
        EXPECT_NO_THROW(ScsiController::IdentifyAllPci()) << classText;
        // The whole value is compared, not its low byte: "101" reads as 0x101, whose low byte is
        // 01, and is still refused. These entries have no vendor or device ID, which does not by
        // itself keep a controller out.
        EXPECT_EQ(ScsiController::Controllers().size(), admitted ? 1u : 0u) << classText;
    }
    // An error document, an empty summary and a function without properties all have to end
    // quietly with nothing registered, since callers get no exception to react to.
    for (const char* damaged : {"<error>Failed to load GetPCISummary function in dranex_dl.dll!!!</error>", "<pciSummary/>",
                                "<pciSummary><structure name=\"pciDevice\"/></pciSummary>"}) {
        ScsiController::DeleteAllControllers();
        g_pciSummary = XmlObject(std::string(damaged));
        EXPECT_NO_THROW(ScsiController::IdentifyAllPci()) << damaged;
        EXPECT_TRUE(ScsiController::Controllers().empty()) << damaged;
    }
}

TEST_F(Controller, AnUnreadableIgnoreSystemIdDoesNotEndTheIdentification) {
    // The third argument is the ignoreSystemId value, which cannot be read as hex here. The
    // expected result is that the entry does not keep 5:1.0 out and that the function after it is
    // still reached.
    tables(boardList(dev("1AB00C13", "IDE RAID Controller", "not-hex")), "");
    summary({{5, 1, 0, 0x1AB0, 0x0C13, 0, 0, 0x01, 0x00, 0x00}, {9, 0, 0, 0x1AB0, 0x0C16, 0, 0, 0x01, 0x00, 0x00}});
    EXPECT_NO_THROW(ScsiController::IdentifyAllPci());
    expectControllers({{"SCSIPCI0", 5, 1, 0, 1, true, "Unknown", 0x01}, {"SCSIPCI1", 9, 0, 0, 1, true, "Unknown", 0x01}},
                      "unreadable ignoreSystemId");
}

TEST_F(Controller, WithScsiControllersSwitchedOffOnlyTheIScsiBoardIsMade) {
    // The first argument is the configuration that turns the SCSI controllers off. It applies in a
    // separate process, so the other tests keep their normal settings.
    storagetest::inFreshProcess(
        "<diagConfig><tc name=\"libdiskbench.so\"><disabledSubsystem>SCSI_Controllers</disabledSubsystem></tc>"
        "</diagConfig>", [&](const std::string&) {
            summary({{5, 1, 0, 0x1AB0, 0x0C13, 0x1AB1, 0x0001, 0x01, 0x00, 0x00},
                     {6, 0, 0, 0x1077, 0x4032, 0x1077, 0x0107, 0x02, 0x80, 0x00}});
            ScsiController::IdentifyAllPci();
            // The iSCSI board is not covered by the switch and keeps its number 0, while the
            // ordinary adapter listed before it is missing.
            expectControllers({{"iSCSI0", 6, 0, 0, 1, true, "Unknown", 0x02}}, "switched off");
            ScsiController::DeleteAllControllers();
        });
}

// ---- pages ----

XmlObject pageOf(ScsiController& controller) { return XmlObject(controller.Discover(true)); }

// Looks at direct children only and returns the first match. "(none)" tells a property that is
// absent from one that is present with an empty value.
std::string valueOf(const XmlObject& page, const char* name) {
    for (const XmlObject& child : page.getChildren())
        if (child.getName() == "property" && child.getAttribute("name") == name) return child.getAttribute("value");
    return "(none)";
}

TEST_F(Controller, ThePageShowsKindCaptionAndLocation) {
    tables(boardList(dev("1AB00C10", "SATA Controller") + dev("1AB00C201AB10007", "", "", "Test SAS Board")), "");
    // Each row reaches its class by a different route: controller flags, the board table, the PCI
    // class codes, or plain SCSI when none of these applies. The board-table row leaves out the
    // slot, which then appears as 0 in the caption.
    struct Case {
        const char* what;
        PciFunction function;
        std::uint32_t flags;
        bool csmi;
        const char* className;
        const char* caption;
    } cases[] = {
        {"SAS by flags", {7, 0, 0, 0x1AB0, 0x0C20, 0x1AB1, 0x0007, 0x01, 0x00, 0x00, 3}, 0x1, true, "sasController",
         "SAS Controller, Slot 3"},
        {"SATA by flags", {7, 0, 0, 0x1AB0, 0x0C20, 0x1AB1, 0x0007, 0x01, 0x00, 0x00, 3}, 0x4, true, "sataController",
         "SATA Controller, Slot 3"},
        {"SATA by the board table", {0, 31, 2, 0x1AB0, 0x0C10, 0x1AB1, 0x0009, 0x01, 0x00, 0x00}, 0, false,
         "sataController", "SATA Controller, Slot 0"},
        {"Fibre Channel by class", {4, 0, 0, 0x1AB0, 0x0C21, 0x1AB1, 0x0001, 0x0C, 0x04, 0x00, 2}, 0, false,
         "FibreChannel", "FibreChannel Controller, Slot 2"},
        {"SCSI", {5, 1, 0, 0x1AB0, 0x0C22, 0x1AB1, 0x0001, 0x01, 0x00, 0x00, 12}, 0, false, "scsiController",
         "SCSI Controller, Slot 12"},
    };
    for (const Case& c : cases) {
        // Has to come before the constructor, which picks its own entry out of g_pciSummary by
        // bus, device and function.
        summary({c.function});
        ScsiController controller("SCSIPCI0", static_cast<std::uint8_t>(c.function.bus),
                                  static_cast<std::uint8_t>(c.function.device),
                                  static_cast<std::uint8_t>(c.function.function), g_pciSummary);
        controller.SetPciClassCode(c.function.classCode);
        controller.SetPciSubClass(c.function.subClass);
        controller.SetControllerFlags(c.flags);
        controller.SetCsmi(c.csmi);
        EXPECT_EQ(controller.GetControllerClass(), c.className) << c.what;
        XmlObject page = pageOf(controller);
        EXPECT_EQ(page.getAttribute("class"), c.className) << c.what;
        EXPECT_EQ(page.getAttribute("caption"), c.caption) << c.what;
        EXPECT_EQ(controller.GetCaption(), c.caption) << c.what;
        EXPECT_EQ(page.getAttribute("description"), controller.GetModel()) << c.what;
        EXPECT_EQ(valueOf(page, "Model"), controller.GetModel()) << c.what;
        EXPECT_EQ(valueOf(page, "bus"), std::to_string(c.function.bus)) << c.what;
        EXPECT_EQ(valueOf(page, "device"), std::to_string(c.function.device)) << c.what;
        EXPECT_EQ(valueOf(page, "function"), std::to_string(c.function.function)) << c.what;
        EXPECT_EQ(valueOf(page, "PciSlot"), std::to_string(c.function.slot)) << c.what;
        EXPECT_EQ(valueOf(page, "Slot"), std::to_string(c.function.slot)) << c.what;
        // The subsystem ID comes before its vendor, the reverse of the board-table key: 0007 and
        // 1AB1 give "00071AB1h".
        EXPECT_EQ(valueOf(page, "BoardId"), formatString("%04X%04Xh", c.function.subsystem, c.function.subVendor))
            << c.what;
    }
}

TEST_F(Controller, CsmiControllersShowPhysAndRevisions) {
    summary({{7, 0, 0, 0x1AB0, 0x0C20, 0x103D, 0x3227, 0x01, 0x00, 0x00, 1}});
    std::uint8_t config[180] = {};
    // The first four words are the firmware revision and the last four the BIOS revision. 300 does
    // not fit in a byte and 65535 would turn negative if it were read as signed.
    const std::uint16_t words[8] = {2, 10, 300, 4, 7, 1, 0, 65535};
    // Each word is stored low byte first from offset 134: 300 is 0x012C, so config[138] is 0x2C
    // and config[139] is 0x01.
    for (int i = 0; i < 8; ++i) config[134 + 2 * i] = words[i] & 0xFF, config[135 + 2 * i] = words[i] >> 8;
    struct Case {
        const char* what;
        bool csmi, configured;
        std::uint8_t phys;
        const char* channels;
        const char* channelCaption;
        const char* firmware;
        const char* bios;
    } cases[] = {
        {"eight phys", true, true, 8, "8", "Number of SAS Channels reported by controller", "2.10.300.4", "7.1.0.65535"},
        {"no phys", true, false, 0, "(none)", "", "0.0.0.0", "0.0.0.0"},
        {"not CSMI", false, true, 8, "1", "Number of SCSI Channels reported by controller", "(none)", "(none)"},
    };
    for (const Case& c : cases) {
        ScsiController controller("SCSIPCI0", 7, 0, 0, g_pciSummary);
        controller.SetCsmi(c.csmi);
        controller.SetControllerFlags(0x4);
        // The first byte of this block is the number of phys, which a CSMI controller shows as its
        // channels. With 0 the property is left out, and without CSMI the 8 is ignored and the
        // controller's own count of 1 appears.
        controller.SetCsmiPhyInfo(&c.phys, 1);
        if (c.configured) controller.SetCsmiControllerConfig(config, sizeof config);
        XmlObject page = pageOf(controller);
        EXPECT_EQ(valueOf(page, "NumChannels"), c.channels) << c.what;
        // An empty caption marks the row whose page has no NumChannels property, so there is no
        // node to select.
        if (*c.channelCaption) {
            const XmlObject* numChannels = page.selectNode("property", "@name='NumChannels'");
            ASSERT_NE(numChannels, nullptr) << c.what;
            EXPECT_EQ(numChannels->getAttribute("caption"), c.channelCaption) << c.what;
        }
        EXPECT_EQ(valueOf(page, "Firmware"), c.firmware) << c.what;
        EXPECT_EQ(valueOf(page, "Bios"), c.bios) << c.what;
        EXPECT_EQ(valueOf(page, "BoardId"), "3227103Dh") << c.what;
    }
}

TEST_F(Controller, SummaryValuesBecomeTechnicalDetailsButThePlaceDoesNot) {
    // Two properties differ only in the case of their first letter. The comparison is
    // case-sensitive: slotNumber counts as part of the place and is left out of the details, while
    // SlotNumber is kept.
    g_pciSummary = XmlObject(std::string(
        "<pciSummary><structure name=\"pciDevice\">" + property("bus", "5") + property("device", "1") +
        property("function", "0") + property("slotNumber", "2") + property("SlotNumber", "2") +
        property("vendorID", "1AB0") + property("deviceID", "0C22") + property("classCode", "01") +
        "</structure></pciSummary>"));
    ScsiController controller("SCSIPCI0", 5, 1, 0, g_pciSummary);
    controller.SetWorldWideName("50:01:43:80:12:34:56:78");
    // The drives are added as 2 and then 0, and the interface links below keep that order, so they
    // are not sorted by number.
    controller.AddPhysicalDrive(2);
    controller.AddPhysicalDrive(0);
    XmlObject page = pageOf(controller);
    std::vector<std::string> details;
    for (const XmlObject& child : page.getChildren())
        if (child.getAttribute("techDetail") == "1") details.push_back(child.getAttribute("name"));
    EXPECT_EQ(details, (std::vector<std::string>{"SlotNumber", "vendorID", "deviceID", "classCode"}));
    // The kept element is marked as well.
    EXPECT_EQ(controller.GetPciElement().selectNode("property", "@name='vendorID'")->getAttribute("techDetail"), "1");
    // The place properties stay in the kept element but without the mark; a missing attribute
    // reads as an empty string.
    EXPECT_EQ(controller.GetPciElement().selectNode("property", "@name='bus'")->getAttribute("techDetail"), "");
    EXPECT_EQ(valueOf(page, "WWName"), "50:01:43:80:12:34:56:78");
    std::vector<std::string> interfaces;
    for (const XmlObject* link : page.findChildren("interface")) interfaces.push_back(link->getAttribute("name"));
    EXPECT_EQ(interfaces, (std::vector<std::string>{"Physical2", "Physical0"}));

    // Without a known address: no location at all.
    auto unplaced = plain();
    // Only the location depends on a known address. The channel count is still shown, from the
    // controller's own value.
    XmlObject bare = pageOf(*unplaced);
    for (const char* name : {"BoardId", "bus", "device", "function", "PciSlot", "Slot", "WWName"})
        EXPECT_EQ(valueOf(bare, name), "(none)") << name;
    EXPECT_EQ(valueOf(bare, "NumChannels"), "1");
    // An emulated controller writes nothing of its own.
    unplaced->SetControllerType("Emulation");
    XmlObject element;
    element.setName("device");
    // The element already has its name, so an unchanged "<device/>" shows that neither attributes
    // nor children were added.
    unplaced->ToXml(element, false);
    EXPECT_EQ(element.toString(), XmlObject(std::string("<device/>")).toString());
}

TEST_F(Controller, CommandsForTheControllerFailAndThoseOfItsDevicesGoToTheDriver) {
    std::map<const void*, int> deleted;  // outlives the controller that deletes the driver
    auto controller = plain("adapter");
    // In SCSI terms this is an INQUIRY whose fifth byte asks for 36 bytes, the size of the buffer
    // below.
    const std::uint8_t cdb[6] = {0x12, 0, 0, 0, 36, 0};
    std::uint8_t buffer[36];
    // Turns the outcome of a call into one string of caption, text and seed, so that a single
    // comparison checks all three. The bar at the end of the expected strings stands before an
    // empty seed.
    auto textOf = [&](const std::function<void()>& call) -> std::string {
        try {
            call();
        } catch (const ZunError& error) {
            return error.caption + "|" + error.text + "|" + error.seed;
        }
        return "no error";
    };
    EXPECT_EQ(textOf([&] { controller->SendScsi(cdb, 6, buffer, 36, ScsiDevice::dataIn); }),
              "SCSI adapter not implemented|adapter: Device is a SCSI initiator, not a target|");
    // Declared after its controller and so destroyed before it, which keeps the controller pointer
    // valid for as long as the disk exists.
    ScsiDevice disk("scsiDisk", controller.get(), 0, 1, 0, nullptr, false);
    // The caption is the same as for a command to the controller itself; only the text tells that
    // a driver is missing.
    EXPECT_EQ(textOf([&] { controller->PassThrough(disk, cdb, 6, buffer, 36, ScsiDevice::dataIn); }),
              "SCSI adapter not implemented|adapter: No Driver Present|");
    auto* driver = new CountingDriver(deleted);
    // From here on the controller deletes the driver, so the test must not. Handing it over twice,
    // as current driver and as list entry, still means a single deletion.
    controller->SetDriver(driver);
    controller->AddDriver(driver);
    EXPECT_EQ(controller->PassThrough(disk, cdb, 6, buffer, 36, ScsiDevice::dataIn), 0x18);
    // The driver is given the addressed disk itself, not the controller through which the command
    // passed.
    EXPECT_EQ(driver->target, &disk);
    EXPECT_EQ(driver->firstByte, 0x12);
    EXPECT_EQ(driver->lengths, (std::vector<std::uint32_t>{6, 36, ScsiDevice::dataIn}));
    // Still no command of its own, driver or not.
    EXPECT_NE(textOf([&] { controller->SendScsi(cdb, 6, buffer, 36, ScsiDevice::dataIn); }), "no error");
}

TEST_F(Controller, TheCatalogWritesEveryRegisteredControllerButEmulatedOnes) {
    summary({{5, 1, 0, 0x1AB0, 0x0C22, 0x1AB1, 0x0001, 0x01, 0x00, 0x00, 0},
             {9, 0, 0, 0x1AB0, 0x0C16, 0x1AB1, 0x0001, 0x01, 0x00, 0x00, 0}});
    ScsiController::IdentifyAllPci();
    // Registered below, after the two identified adapters, so the registry then owns it and holds
    // three controllers.
    ScsiController* emulated = plain("scsiController").release();
    emulated->SetControllerType("Emulation");
    ScsiController::AddController(emulated);
    XmlObject idResult;
    idResult.setName("idResult");
    // Adds one child element to idResult for each controller it writes, in registry order. The
    // emulated one leaves no element at all, not even an empty one.
    ScsiController::DoDeviceCatalog(idResult);
    std::vector<std::string> names;
    for (const XmlObject& element : idResult.getChildren()) names.push_back(element.getAttribute("name"));
    EXPECT_EQ(names, (std::vector<std::string>{"SCSIPCI0", "SCSIPCI1"}));
    EXPECT_EQ(idResult.getChildren()[1].getAttribute("class"), "scsiController");
}

}  // namespace

namespace {

// A sysfs tree of functions as the lister reads it: the configuration space and the files it also
// takes its identifiers from.
void sysfsFunction(const std::filesystem::path& sysfs, const std::string& slot, const PciFunction& f) {
    // The address is expressed only by the directory name; the bus, device and function in f are
    // not written anywhere. Callers therefore have to keep the two in agreement.
    std::filesystem::path dir = sysfs / "bus/pci/devices" / slot;
    std::filesystem::create_directories(dir);
    // 256 bytes is the size of the conventional PCI configuration space. Fields not set below read
    // as 0.
    std::string space(256, '\0');
    // Configuration space is little-endian, so 0x1AB0 is stored as B0 and then 1A.
    auto put16 = [&](std::size_t at, std::uint16_t value) {
        space[at] = static_cast<char>(value & 0xFF);
        space[at + 1] = static_cast<char>(value >> 8);
    };
    put16(0, f.vendor);
    put16(2, f.deviceId);
    // The class is spread over three bytes, with the most specific part first; the class file
    // written below has them in the opposite order, as in 0x010601.
    space[9] = static_cast<char>(f.progInterface);
    space[10] = static_cast<char>(f.subClass);
    space[11] = static_cast<char>(f.classCode);
    put16(0x2C, f.subVendor);
    put16(0x2E, f.subsystem);
    testsupport::writeTextFile(dir / "config", space);
    testsupport::writeTextFile(dir / "vendor", formatString("0x%04x\n", f.vendor));
    testsupport::writeTextFile(dir / "device", formatString("0x%04x\n", f.deviceId));
    testsupport::writeTextFile(dir / "class", formatString("0x%02x%02x%02x\n", f.classCode, f.subClass, f.progInterface));
}

// The lister's machine-readable records by slot: each field as it printed it.
std::map<std::string, std::map<std::string, std::string>> listerRecords(const std::string& text) {
    std::map<std::string, std::map<std::string, std::string>> records;
    std::map<std::string, std::string> record;
    // A record is stored only when a line without a field follows it. The added line breaks supply
    // that line for the last record even if the text ends right after its last field.
    std::istringstream lines(text + "\n\n");
    std::string line;
    while (std::getline(lines, line)) {
        // The tab belongs to the separator: a slot such as 05:01.0 has a colon of its own, which a
        // search for the colon alone could confuse with the end of a label.
        std::size_t colon = line.find(":\t");
        if (colon != std::string::npos) {
            record[line.substr(0, colon)] = line.substr(colon + 2);
        } else if (!record.empty()) {
            // Several blank lines in a row do no harm, since an empty record is never stored.
            records[record["Slot"]] = record;
            record.clear();
        }
    }
    return records;
}

}  // namespace

TEST_F(Controller, HostFunctionsGiveControllersWhoseIdsTheListerReadsAlike) {
    if (!dmidecode::installed("lspci")) GTEST_SKIP() << "lspci is not installed (scripts/setup)";
    // The body changes an environment variable and resets the state of the summary library, so it
    // runs in a process of its own to leave the other tests alone.
    storagetest::inFreshProcess("", [&](const std::string& dir) {
        const std::filesystem::path sysfs = std::filesystem::path(dir) / "sys";
        // Five functions are laid out: two of one adapter, a single adapter, one with the SATA
        // subclass 06 and one that differs from a SCSI adapter only in programming interface 01.
        // Only the first three may lead to controllers.
        sysfsFunction(sysfs, "0000:05:01.0", {5, 1, 0, 0x1AB0, 0x0C13, 0x1AB1, 0x0001, 0x01, 0x00, 0x00});
        sysfsFunction(sysfs, "0000:05:01.1", {5, 1, 1, 0x1AB0, 0x0C13, 0x1AB1, 0x0001, 0x01, 0x00, 0x00});
        sysfsFunction(sysfs, "0000:09:00.0", {9, 0, 0, 0x1AB2, 0x0C16, 0x1AB3, 0x0002, 0x01, 0x00, 0x00});
        sysfsFunction(sysfs, "0000:00:1f.2", {0, 31, 2, 0x1AB2, 0x2822, 0x1AB3, 0x0003, 0x01, 0x06, 0x01});
        sysfsFunction(sysfs, "0000:0a:00.0", {10, 0, 0, 0x1AB2, 0x0C17, 0x1AB3, 0x0004, 0x01, 0x00, 0x01});
        const std::filesystem::path machine = std::filesystem::path(dir) / "machine";
        std::filesystem::create_directories(machine);
        testsupport::writeTextFile(machine / "machine.xml",
                                   "<machine><pci source=\"host\" sysfs=\"" + sysfs.string() + "\"/></machine>");
        // The order matters from here: the tree and machine.xml must exist, then the variable
        // names their directory, and then the library is reset, so that the summary requested next
        // describes the laid-out tree.
        platform::setEnvironmentVariable("OSTRELMACHINE", machine.string());
        vm::detail::resetHardwareSummaryLibraryForTests(std::string(OSTREL_BIN_DIR) + "/dranex_dl.dll");
        g_pciSummary = XmlObject(dvmGetPCISummary());
        ScsiController::IdentifyAllPci();

        // The options ask for plain numbers in a machine-readable form and point lspci at the same
        // tree, which makes it an independent reader of the same files.
        const auto records = listerRecords(dmidecode::runTool(
            {"lspci", "-n", "-vmm", "-A", "linux-sysfs", "-O", "sysfs.path=" + (sysfs / "bus/pci").string()}));
        // The lister reports every function, so whatever is absent from the registry was left out
        // by the identification and not by the tree.
        ASSERT_EQ(records.size(), 5u);
        std::vector<std::string> admitted;
        for (ScsiController* controller : ScsiController::Controllers()) {
            // Written in the lister's form, two hex digits for bus and device and one for the
            // function, without the 0000 domain, because it serves as the key into its records.
            const std::string slot = formatString("%02x:%02x.%x", controller->GetPciBus(), controller->GetPciDevice(),
                                                  controller->GetPciFunction());
            admitted.push_back(slot);
            ASSERT_EQ(records.count(slot), 1u) << slot;
            const auto& theirs = records.at(slot);
            EXPECT_EQ(theirs.at("Vendor"), formatString("%04x", controller->GetVendorId())) << slot;
            EXPECT_EQ(theirs.at("Device"), formatString("%04x", controller->GetDeviceId())) << slot;
            EXPECT_EQ(theirs.at("SVendor"), formatString("%04x", controller->GetSubVendorId())) << slot;
            EXPECT_EQ(theirs.at("SDevice"), formatString("%04x", controller->GetSubsystemId())) << slot;
            EXPECT_EQ(theirs.at("Class"),
                      formatString("%02x%02x", controller->GetPciClassCode(), controller->GetPciSubClass()))
                << slot;
            EXPECT_EQ(theirs.at("ProgIf"), "00") << slot;  // a SCSI host adapter's interface
        }
        // One controller per adapter; the SATA function and the other programming interface are not SCSI.
        EXPECT_EQ(admitted, (std::vector<std::string>{"05:01.0", "09:00.0"}));
        // The first controller is 05:01.0, and its second channel stands for function 05:01.1,
        // which has no controller of its own.
        EXPECT_EQ(ScsiController::Controllers().front()->GetChannelCount(), 2u);
        EXPECT_EQ(records.at("0a:00.0").at("ProgIf"), "01");
        ScsiController::DeleteAllControllers();
    });
}
