#include "tc/storage/tests/storagetests.h"

#include <gtest/gtest.h>

#include <memory>

#include "debugcapture.h"
#include "tc/storage/passthrough/scsiblockdevice.h"
#include "tc/storage/tests/accesstest.h"

namespace {

struct CreateCase {
    StorageTestRow testRow;
    bool quick;
    bool destructive;
};

TEST(StorageTests, AnAccessTestMadeByNameCarriesItsIdentityAndTheFlagsOfItsKind) {
    ScsiBlockDevice device("disk", nullptr, 0, 0, 0, nullptr, false);
    const CreateCase cases[] = {
        {{"AccessTest", "SeqReadTest", "Sequential Read Test", "Read in order", "SEQUENTIAL", "READ", 0}, true, false},
        {{"AccessTest", "SeqRwrcTest", "Sequential Save-WRC-Restore Test", "Write", "SEQUENTIAL", "RWRC", 0}, false,
         true},
        {{"AccessTest", "BflyReadTest", "Butterfly Read Test", "Both ends", "BUTTERFLY", "READ", 0}, false, true},
    };
    for (const CreateCase& c : cases) {
        SCOPED_TRACE(c.testRow.name);
        std::unique_ptr<::Test> test(createStorageTest(c.testRow, &device));
        auto* access = dynamic_cast<AccessTest*>(test.get());
        ASSERT_NE(access, nullptr);
        EXPECT_EQ(access->GetName(), c.testRow.name);
        EXPECT_EQ(access->GetCaption(), c.testRow.caption);
        EXPECT_EQ(access->GetDescription(), c.testRow.description);
        EXPECT_EQ(access->GetDevice(), &device);
        EXPECT_EQ(access->TargetDevice, &device);
        EXPECT_EQ(access->AccessOrderText, c.testRow.order);
        EXPECT_EQ(access->AccessModeText, c.testRow.mode);
        XmlObject entry(access->ToXml());
        EXPECT_EQ(entry.getAttribute("quick") == "1", c.quick) << access->ToXml();
        EXPECT_EQ(entry.getAttribute("destructive") == "1", c.destructive) << access->ToXml();
    }
}

TEST(StorageTests, AClassNotRegisteredOrNotATestGivesNothingAndSaysSo) {
    ScsiBlockDevice device("disk", nullptr, 0, 0, 0, nullptr, false);
    for (const char* className : {"ScsiHddLedBlinkTestNotHere", "XmlObject", ""}) {
        SCOPED_TRACE(className);
        ::Test* made = nullptr;
        bool called = false;
        std::string log = testsupport::debugOutputOf(
            [&] { called = true; made = createStorageTest({className, "someTest", "", "", "", "", 0}, &device); });
        EXPECT_TRUE(called);
        EXPECT_EQ(made, nullptr);
        EXPECT_NE(log.find("createStorageTest"), std::string::npos) << log;
    }
}

}  // namespace
