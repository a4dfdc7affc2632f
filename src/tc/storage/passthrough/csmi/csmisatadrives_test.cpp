/*
 * Checks the CSMI drive identification from the requests it sends to the disks, elements, debug
 * lines and status it produces. Most tests run against a simulated RAID controller with two sets
 * and five drives; the last one scripts a port by hand so that its replies can claim impossible
 * counts. The controller registry and the numbering counters are shared by the whole process, so
 * tests that compare exact paths or captions set the counters first, and controllers must be
 * registered before the identification runs.
 */
#include "tc/storage/passthrough/csmi/csmisatadrives.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "debugcapture.h"
#include "platform/arrays/csmi_layout.h"
#include "platform/machine/byte_order.h"
#include "platform/storage/storage_sim.h"
#include "recordingdevice.h"
#include "tc/storage/ata/satadisk.h"
#include "tc/storage/component/storagetestcomponent.h"
#include "tc/storage/passthrough/csmi/csmi_fixture.h"
#include "tc/storage/passthrough/scsidriver.h"
#include "tc/storage/scsi/scsicontroller.h"
#include "tc/storage/tests/storagetesthelpers.h"

namespace {

using storagetest::propertyValueOf;
using csmitest::Bytes;

// The component's device set: takes every device.
struct DeviceSet {
    std::vector<std::unique_ptr<Device>> devices;
    // The returned function keeps a pointer to this set, so the set must stay in place for as long
    // as the function is used. Returning true tells the identification that the disk was taken and
    // may still be used.
    AddToDeviceSet add() {
        return [this](Device* device) {
            devices.emplace_back(device);
            return true;
        };
    }
    // The pointers stay owned by `devices`. A device that is not a SATA disk would show up as
    // null.
    std::vector<SataDisk*> disks() const {
        std::vector<SataDisk*> result;
        for (const auto& device : devices) result.push_back(dynamic_cast<SataDisk*>(device.get()));
        return result;
    }
};

// The CSMI control code of a miniport request.
std::uint32_t csmiCode(const testsupport::RecordedRequest& request) {
    return static_cast<std::uint32_t>(testsupport::fieldAt(request.in, offsetof(csmi::IoctlHeader, controlCode), 4));
}

// The simulated controller's port, every request recorded on the way.
struct RecordedPort {
    // Declared ahead of `device`, so it is initialized before the recorder whose handler reads it
    // and destroyed after it.
    std::shared_ptr<platform::MachineStorage> tree;
    // The handler captures `this`, so the port must not be copied or moved once it is built.
    testsupport::RecordingDevice device{csmitest::portPath,
                                        [this](std::uint32_t, const Bytes& in, std::uint8_t* out, std::uint32_t size) {
                                            std::uint32_t returned = 0;
                                            return platform::sim::simulateMiniport(
                                                *tree, 1, in.data(), static_cast<std::uint32_t>(in.size()), out, size,
                                                &returned);
                                        }};
    explicit RecordedPort(std::shared_ptr<platform::MachineStorage> tree) : tree(std::move(tree)) {}
    // Lists the set index of each RAID configuration request in the order sent. The index is the
    // first four bytes after the header, where the identification writes it before the call.
    std::vector<std::uint32_t> setRequests() const {
        std::vector<std::uint32_t> indices;
        for (const auto& r : device.requests())
            if (csmiCode(r) == csmi::getRaidConfig)
                indices.push_back(static_cast<std::uint32_t>(testsupport::fieldAt(r.in, csmi::headerSize, 4)));
        return indices;
    }
};

TEST(CsmiSataDrives, TheRaidFixturesFiveDrives) {
    csmitest::CsmiRaidFixture f;
    ScsiController& controller = f.registerController(3);
    // A copy of the table the identification will read, kept to compare each disk's phy entity
    // byte by byte.
    Bytes phyInfo(csmi::phyInfoSize);
    controller.GetCsmiPhyInfo(phyInfo.data(), phyInfo.size());
    RecordedPort port(f.tree);
    // These counters carry over from earlier tests in the process; without the reset the paths
    // would not start at /dev/sda1 nor the captions at disk 1.
    csmiSataDriveCounter = 0;
    sataDrivePathCounter = 26;
    sataDiskCaptionCounter = 0;
    DeviceSet set;
    XmlObject result("<idResult/>");
    EXPECT_EQ(IdentifyCsmiSataDrives(set.add(), result), 0);
    // Two sets: three requests, the last one past the sets.
    EXPECT_EQ(port.setRequests(), (std::vector<std::uint32_t>{0, 1, 2}));
    const std::vector<SataDisk*> disks = set.disks();
    ASSERT_EQ(disks.size(), 5u);
    const std::vector<XmlObject>& elements = result.getChildren();
    ASSERT_EQ(elements.size(), 5u);
    // The phy column shows the dealing order: phys 1 and 4 are passed over, the second set goes on
    // with phy 3 where the first stopped at 2, and the fifth drive finds none left. The class word
    // depends on "ATA" in the model, which the KORVANE drive lacks.
    const struct {
        const char* classWord;
        const char* caption;
        const char* model;
        const char* firmware;
        const char* capacity;
        int phy;  // -1: none
    } expected[] = {
        {"sataDisk", "SATA Hard Disk 1, Controller Slot 3", "OSTREL SATA1T", "FW00", "953.87 Gbytes", 0},
        {"sasDisk", "SAS Hard Drive 2, Controller Slot 3", "KORVANE KV1000SAS12", "0001", "953.87 Gbytes", 2},
        {"sataDisk", "SATA Hard Disk 3, Controller Slot 3", "OSTREL SATA500", "FW02", "476.94 Gbytes", 3},
        {"sataDisk", "SATA Hard Disk 4, Controller Slot 3", "OSTREL SATA1T", "FW03", "476.94 Gbytes", 5},
        {"sataDisk", "SATA Hard Disk 5, Controller Slot 3", "OSTREL SATA500", "FW04", "476.94 Gbytes", -1},
    };
    for (std::size_t n = 0; n < 5; ++n) {
        SCOPED_TRACE(n);
        SataDisk& disk = *disks[n];
        XmlObject element = elements[n];
        EXPECT_EQ(disk.GetDeviceClass(), expected[n].classWord);
        EXPECT_EQ(disk.GetName().rfind(expected[n].classWord, 0), 0u);
        EXPECT_EQ(disk.GetDrivePath(), "/dev/sda" + std::to_string(n + 1));
        EXPECT_TRUE(disk.IsCsmiSataDisk());
        EXPECT_TRUE(disk.HasCsmiSasRaidDrvConfig());
        EXPECT_EQ(disk.GetBlockSize(), 512u);
        EXPECT_EQ(disk.GetMaxBlocksPerAccess(), 250);
        EXPECT_EQ(disk.GetController(), &controller);
        EXPECT_EQ(element.getAttribute("name"), disk.GetName());
        EXPECT_EQ(element.getAttribute("caption"), expected[n].caption);
        EXPECT_EQ(propertyValueOf(element, "Model"), expected[n].model);
        EXPECT_EQ(propertyValueOf(element, "Firmware"), expected[n].firmware);
        EXPECT_EQ(propertyValueOf(element, "capacity"), expected[n].capacity);
        // The set's head, its reserved bytes zero; the drive's entry after it.
        const std::uint8_t* record = disk.GetCsmiSasRaidDrvConfig();
        // Byte 0 starts the set index and byte 15 is the drive count. The first two disks come
        // from set 0 with 2 drives, the other three from set 1 with 3.
        EXPECT_EQ(record[0], n < 2 ? 0 : 1);
        EXPECT_EQ(record[15], n < 2 ? 2 : 3);
        EXPECT_TRUE(std::all_of(record + 16, record + 36, [](std::uint8_t b) { return b == 0; }));
        // The head takes 36 bytes and the entry opens with the model. Only a match at position 0
        // counts, so padding after the model does no harm.
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(record + 36)).rfind(expected[n].model, 0), 0u);
        EXPECT_EQ(disk.HasCsmiPhyEntity(), expected[n].phy >= 0);
        // A disk without a phy must still return 64 readable bytes, all zero.
        const Bytes none(64, 0);
        // The entities start at byte 4 and take 64 bytes each, so phy 2 lies at 4 + 64 * 2 = 132.
        const std::uint8_t* phy = expected[n].phy >= 0 ? &phyInfo[4 + 64 * expected[n].phy] : none.data();
        EXPECT_EQ(std::memcmp(disk.GetCsmiPhyEntity(), phy, 64), 0);
    }
    // The drive numbers go on in the process.
    DeviceSet again;
    XmlObject second("<idResult/>");
    IdentifyCsmiSataDrives(again.add(), second);
    // The first run used numbers 1 to 5 and nothing reset the counter in between.
    EXPECT_EQ(again.disks().front()->GetDrivePath(), "/dev/sda6");
}

// The component's operation: its device set owns the disks, the result lists them between its lines.
TEST(CsmiSataDrives, TheComponentsOperation) {
    csmitest::CsmiRaidFixture f;
    f.registerController();
    sataDrivePathCounter = 26;
    StorageTestComponent component;
    // The component in use names the disks apart.
    currentTestComponent = &component;
    XmlObject result("<idResult/>");
    const std::string debug = testsupport::debugOutputOf([&] { component.IdentifySataDrives(result); });
    // Cleared before the checks, so the global does not keep pointing at the local component once
    // the test ends.
    currentTestComponent = nullptr;
    EXPECT_EQ(component.GetDevices().size(), 5u);
    EXPECT_EQ(result.getChildren().size(), 5u);
    EXPECT_EQ(debug.rfind("\n       Identifying SATA Hard Drives\nIn Identify SATA (CSMI)\n", 0), 0u);
    const std::string last = "\nStatus=0\nFinished Identifying SATA Hard Drives\n";
    // Stops the test on a short text; otherwise the subtraction in the next line would wrap.
    ASSERT_GE(debug.size(), last.size());
    EXPECT_EQ(debug.substr(debug.size() - last.size()), last);
}

// A second controller: the flags it reports and whether its sets answer.
TEST(CsmiSataDrives, ControllersWithoutRaidOrAnswers) {
    // The first two cases give status 1 for different reasons: no controller at all, and a
    // controller without RAID. The third shows that refused set requests leave the status at 0,
    // since only those two conditions raise it.
    const struct {
        const char* what;
        bool registered;
        std::uint32_t flags;
        bool setsRefused;
        std::uint8_t status;
        std::size_t disks;
        const char* line;
    } cases[] = {
        {"no CSMI controller", false, csmi::cntlrSasRaid, false, 1, 0, nullptr},
        {"an HBA without RAID", true, csmi::cntlrSasHba, false, 1, 0, "\nRAID is not configured(CSMI)\n"},
        {"every set request refused", true, csmi::cntlrSasRaid, true, 0, 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        csmitest::CsmiRaidFixture f;
        f.csmi().flags = c.flags;
        // Makes the simulated controller fail each RAID configuration request while its other
        // requests are left as they were, so it still counts as having RAID.
        if (c.setsRefused) f.csmi().returnCodes[csmi::getRaidConfig] = csmi::statusFailed;
        f.install();
        if (c.registered) f.registerController();
        DeviceSet set;
        XmlObject result("<idResult/>");
        // Starts at a value the identification does not return, so a call that never assigned it
        // would fail the check.
        std::uint8_t status = 0xFF;
        const std::string debug =
            testsupport::debugOutputOf([&] { status = IdentifyCsmiSataDrives(set.add(), result); });
        EXPECT_EQ(status, c.status);
        EXPECT_EQ(set.devices.size(), c.disks);
        EXPECT_TRUE(result.getChildren().empty());
        if (c.line) {
            EXPECT_NE(debug.find(c.line), std::string::npos);
        }
        // With an empty registry the whole output is known, so it is compared in full: no
        // controller line may appear.
        if (!c.registered) {
            EXPECT_EQ(debug, "In Identify SATA (CSMI)\n Bye from Identify SATA (CSMI)\n\nStatus=1\n");
        }
    }
}

TEST(CsmiSataDrives, AControllerWithoutRaidMakesTheStatusOneBesideDisks) {
    csmitest::CsmiRaidFixture f;
    f.registerController();
    // Never marked as a RAID member, so it is passed over before its null driver could matter. The
    // five disks of the fixture's controller must still arrive.
    ScsiController* plain = new ScsiController("SCTRL2", nullptr, nullptr, 0, 7, 0, nullptr);
    ScsiController::AddController(plain);
    plain->SetCsmi(true);
    ScsiController::AddCsmiController(plain);
    DeviceSet set;
    XmlObject result("<idResult/>");
    EXPECT_EQ(IdentifyCsmiSataDrives(set.add(), result), 1);
    EXPECT_EQ(set.devices.size(), 5u);
}

// A controller whose replies claim more than the request can hold: sets, drives and phys are taken only
// as far as the buffers reach, and the identification ends.
TEST(CsmiSataDrives, CountsPastTheBuffersAreBounded) {
    storageiotest::Installed installed;
    // The first case has room for 2 + 1 entries, so 255 claimed drives give 3 disks. In the
    // second, 40 drives share the 32 phys that a count of 200 is cut to. In the third, the maximum
    // is taken as 255 and the 3 drives fit, but there are no phys. The last stops at the set
    // limit, plus the one request past it.
    const struct {
        const char* what;
        std::uint32_t sets;
        std::uint32_t perSet;
        std::uint8_t driveCount;
        std::uint8_t phys;
        std::size_t requests;
        std::size_t disks;
        std::size_t withPhy;
    } cases[] = {
        {"a drive count past the buffer", 1, 2, 255, 4, 2, 3, 3},
        {"more than 32 phys", 1, 40, 40, 200, 2, 40, 32},
        {"a per-set maximum that wraps the size", 1, 0xFFFFFFFF, 3, 0, 2, 3, 0},
        {"a set count that never ends", 0xFFFFFFFF, 1, 0, 0, csmiRaidSetLimit + 1, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        testsupport::RecordingDevice port(csmitest::recordedPath, [&c](std::uint32_t, const Bytes& in,
                                                                      std::uint8_t* out, std::uint32_t size) {
            // Other control codes succeed with nothing written by this handler; only set requests
            // are scripted.
            if (testsupport::fieldAt(in, offsetof(csmi::IoctlHeader, controlCode), 4) != csmi::getRaidConfig) return 0;
            // Only the indices below the set count answer.
            const bool answered = testsupport::fieldAt(in, csmi::headerSize, 4) < c.sets;
            // The refusal is given in the header's return code, not as a failed control call. With
            // one set, index 0 answers and index 1 is refused, which makes the two requests
            // expected.
            platform::writeLe32(out + offsetof(csmi::IoctlHeader, returnCode),
                                answered ? csmi::statusSuccess : csmi::statusFailed);
            if (!answered) return 0;
            std::uint8_t* reply = out + csmi::headerSize;
            // The claimed count is written as it is, even where it exceeds the entries that fit
            // behind it.
            reply[15] = c.driveCount;
            // Every entry the buffer holds is an ATA drive's.
            for (std::size_t at = 36; at + 3 <= size - csmi::headerSize; at += csmi::raidDriveSize)
                std::memcpy(reply + at, "ATA", 3);
            return 0;
        });
        ScsiDriver* driver = new ScsiDriver(csmitest::recordedPath);
        auto* controller = new ScsiController("SCTRL9", driver, nullptr, 0, 7, 0, nullptr);
        ScsiController::AddController(controller);
        controller->AddDriver(driver);
        controller->SetCsmi(true);
        controller->SetRaidMember(true);
        ScsiController::AddCsmiController(controller);
        Bytes raidInfo(ScsiController::raidInfoSize, 0), phyInfo(ScsiController::phyInfoSize, 0);
        // Copied in host byte order, the way the identification reads them: the set count at byte
        // 0, the per-set maximum at byte 4.
        std::memcpy(&raidInfo[0], &c.sets, 4);
        std::memcpy(&raidInfo[4], &c.perSet, 4);
        // Only the count byte varies between cases. As the whole table is marked attached, the
        // number of disks with a phy depends on that count and its limit alone.
        phyInfo[0] = c.phys;
        // Every phy entity of the table has something attached.
        for (std::size_t n = 0; n < 32; ++n) phyInfo[4 + 64 * n + 36] = csmi::endDevice;
        controller->SetCsmiRaidInfo(raidInfo.data(), raidInfo.size());
        controller->SetCsmiPhyInfo(phyInfo.data(), phyInfo.size());
        sataDrivePathCounter = 26;
        DeviceSet set;
        XmlObject result("<idResult/>");
        EXPECT_EQ(IdentifyCsmiSataDrives(set.add(), result), 0);
        // Counts refused requests too, so the one past the last set is included.
        std::size_t requests = 0;
        for (const auto& r : port.requests())
            if (csmiCode(r) == csmi::getRaidConfig) ++requests;
        EXPECT_EQ(requests, c.requests);
        EXPECT_EQ(set.devices.size(), c.disks);
        std::size_t withPhy = 0;
        for (SataDisk* disk : set.disks()) withPhy += disk->HasCsmiPhyEntity();
        EXPECT_EQ(withPhy, c.withPhy);
        // The next case expects exact request and disk counts, so this controller must no longer
        // be registered when it runs.
        ScsiController::DeleteAllControllers();
    }
}

}  // namespace
