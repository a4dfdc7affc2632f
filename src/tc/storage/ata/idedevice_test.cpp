/*
 * Checks that an IDE device keeps its path and texts through a clone and through a stream round
 * trip, then that the restored device, not the original, fills the discovery element. The last
 * checks cover the lookup that returns a drive only when its class is the one asked for and gives
 * null for a null drive.
 */
#include "tc/storage/ata/idedevice.h"

#include <gtest/gtest.h>

#include <memory>

#include "common/streams/ptstream.h"
#include "debugcapture.h"

TEST(IdeDevice, DrivePathStreamsCopiesAndIdentifies) {
    IdeDevice drive("ideDrive", false);
    drive.SetDrivePath("\\\\.\\PHYSICALDRIVE3");
    drive.SetCaption("IDE drive");
    drive.SetDescription("bay 2");
    std::unique_ptr<IdeDevice> copy(static_cast<IdeDevice*>(drive.Clone()));
    EXPECT_EQ(copy->GetDrivePath(), "\\\\.\\PHYSICALDRIVE3");

    optstream out;
    out.writeObjectPointer(&drive);
    iptstream in(out.buffer(), iptstream::memory);
    IdeDevice* back = nullptr;
    // The reader creates the object, so back starts null and the test owns what it gets.
    in.readObjectPointer(back);
    ASSERT_NE(back, nullptr);
    std::unique_ptr<IdeDevice> restored(back);
    EXPECT_EQ(restored->GetDrivePath(), "\\\\.\\PHYSICALDRIVE3");
    EXPECT_EQ(restored->GetName(), "ideDrive");
    EXPECT_EQ(restored->GetDeviceClass(), "ideDevice");

    XmlObject element("<device/>");
    EXPECT_EQ(testsupport::debugOutputOf([&] { restored->DoID(element, true); }), "ID  of IDE device");
    EXPECT_EQ(element.getAttribute("category"), "IDE Hard Disk");
    EXPECT_EQ(element.getAttribute("caption"), "IDE drive");
    EXPECT_EQ(element.getAttribute("description"), "bay 2");

    // Another class of drive is not taken for the one asked for.
    EXPECT_EQ(ideDriveOfClass(&drive, "IdeDevice"), &drive);
    EXPECT_EQ(ideDriveOfClass(&drive, "IdeCdrom"), nullptr);
    EXPECT_EQ(ideDriveOfClass(nullptr, "IdeDevice"), nullptr);
}
