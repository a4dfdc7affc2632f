#include "tc/storage/removable/mediacontrols.h"

#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <map>

#include "debugcapture.h"
#include "dmidecode.h"
#include "platform/machine/device.h"
#include "platform/os/clock.h"
#include "platform/storage/storage_layout.h"
#include "tc/storage/passthrough/storageio_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
using namespace storageio;
using platform::StorageFault;

StorageFault controlFault(std::uint32_t code, int error) {
  StorageFault f;
  f.kind = StorageFault::Kind::Control;
  f.control = code;
  f.error = error;
  return f;
}

// Each function's code with no drive, with the request failing, and with it succeeding.
TEST(MediaControls, CodesForNoPathFaultAndSuccess) {
  storageiotest::IoFixture fixture;
  StorageFault reset;
  reset.kind = StorageFault::Kind::Reset;
  reset.error = storage::errorIoDevice;
  std::uint8_t target = 0;
  std::uint32_t cylinders = 0, heads = 0;
  const struct {
    const char* what;
    std::function<int(const std::string&)> call;
    const char* path;
    StorageFault fault;
    int noPath, failed, ok;
  } cases[] = {
      {"ResetDevice", [](auto& p) { return ResetDevice(p); }, storageiotest::cdromPath, reset, 1, 0, 0},
      {"ResetFloppy", [](auto& p) { return ResetFloppy(p); }, storageiotest::floppyPath, reset, 1,
       storage::errorIoDevice, 0},
      {"MediaChanged", [](auto& p) { return MediaChanged(p); }, storageiotest::cdromPath,
       controlFault(storage::ioctlStorageCheckVerify, storage::errorMediaChanged), 0, 1, 0},
      {"IsMediaWriteProtected", [](auto& p) { return IsMediaWriteProtected(p); }, storageiotest::floppyPath,
       controlFault(storage::ioctlDiskIsWritable, storage::errorWriteProtect), 0, 1, 0},
      {"EjectCDROMTray", [](auto& p) { return EjectCDROMTray(p); }, storageiotest::cdromPath,
       controlFault(storage::ioctlStorageEjectMedia, storage::errorIoDevice), 1, 2, 0},
      {"CloseCDROMTray", [](auto& p) { return CloseCDROMTray(p); }, storageiotest::cdromPath,
       controlFault(storage::ioctlStorageLoadMedia, storage::errorIoDevice), 1, 2, 0},
      {"EjectMedia", [](auto& p) { return EjectMedia(p); }, storageiotest::cdromPath,
       controlFault(storage::ioctlStorageEjectMedia, storage::errorIoDevice), 1, 1, 0},
      {"GetScsiAddrInfo", [&](auto& p) { return GetScsiAddrInfo(p, nullptr, nullptr, &target, nullptr); },
       storageiotest::cdromPath, controlFault(storage::ioctlScsiGetAddress, storage::errorIoDevice), 1,
       storage::errorIoDevice, 0},
      {"FormatFloppyTracks", [](auto& p) { return FormatFloppyTracks(p, 79, 0, 1); }, storageiotest::floppyPath,
       controlFault(storage::ioctlDiskFormatTracks, storage::errorWriteProtect), 1, 1, 0},
      {"WriteFloppyBootSector", [](auto& p) { return WriteFloppyBootSector(p); }, storageiotest::floppyPath,
       [] {
         StorageFault f;
         f.opcode = storage::op::write10;
         f.senseKey = storage::senseMediumError;
         return f;
       }(),
       1, 1, 0},
      {"GetFloppyGeometry", [&](auto& p) { return GetFloppyGeometry(p, cylinders, heads); },
       storageiotest::floppyPath, controlFault(storage::ioctlDiskGetDriveGeometry, storage::errorNotReady), 1, 1, 0},
  };
  for (const auto& c : cases) {
    bool floppy = std::string(c.path) == storageiotest::floppyPath;
    platform::StorageTarget& target = floppy ? fixture.floppy() : fixture.dvd();
    target.faults.clear();
    fixture.install();
    // The missing drive of the same kind.
    EXPECT_EQ(c.call(floppy ? "\\\\.\\b:" : storageiotest::missingPath), c.noPath) << c.what;
    EXPECT_EQ(c.call(c.path), c.ok) << c.what;
    target.faults = {c.fault};
    fixture.install();
    EXPECT_EQ(c.call(c.path), c.failed) << c.what;
    target.faults.clear();
    fixture.install();
  }
}

TEST(MediaControls, OutputsAndDebugLines) {
  storageiotest::IoFixture fixture;
  std::uint8_t port = 9, pathId = 9, target = 9, lun = 9;
  EXPECT_EQ(GetScsiAddrInfo(storageiotest::cdromPath, nullptr, nullptr, &target, nullptr), 0);
  EXPECT_EQ(target, 2);
  EXPECT_EQ(GetScsiAddrInfo(storageiotest::cdromPath, &port, &pathId, &target, &lun), 0);
  EXPECT_EQ((Bytes{port, pathId, target, lun}), (Bytes{2, 0, 2, 0}));
  std::uint32_t cylinders = 0, heads = 0;
  std::string out = testsupport::debugOutputOf([&] {
    EXPECT_EQ(GetFloppyGeometry(storageiotest::floppyPath, cylinders, heads), 0);
  });
  EXPECT_EQ(cylinders, 80u);
  EXPECT_EQ(heads, 2u);
  EXPECT_EQ(out, "Getting floppy drive geometry...\nThe floppy has 80 tracks ...\n");
  // A reset that fails is reported only to the debug output.
  StorageFault reset;
  reset.kind = StorageFault::Kind::Reset;
  reset.error = storage::errorIoDevice;
  fixture.dvd().faults = {reset};
  fixture.install();
  out = testsupport::debugOutputOf([&] { EXPECT_EQ(ResetDevice(storageiotest::cdromPath), 0); });
  EXPECT_EQ(out, std::string("handle: ") + storageiotest::cdromPath + "\nstatus == 0\n");
}

TEST(MediaControls, WriteProtectWaitsForTheDrive) {
  storageiotest::IoFixture fixture;
  std::uint32_t before = platform::tickCountMs();
  EXPECT_EQ(IsMediaWriteProtected("\\\\.\\b:"), 0);
  // Four tries, 250 ms after each.
  EXPECT_GE(platform::tickCountMs() - before, 900u);
  fixture.floppy().writeProtected = true;
  fixture.install();
  EXPECT_EQ(IsMediaWriteProtected(storageiotest::floppyPath), 1);
  EXPECT_EQ(IsMediaWriteProtected(storageiotest::cdromPath), 1);
}

// A mounted diskette will not lock: nothing is formatted.
TEST(MediaControls, ARefusedLockFormatsNothing) {
  storageiotest::IoFixture fixture;
  Bytes stamp(512, 0x42);
  auto floppy = platform::openDevice(storageiotest::floppyPath);
  ASSERT_EQ(floppy->write(79 * 36 * 512, stamp.data(), 512, nullptr), 0);
  StorageFault lock;
  lock.kind = StorageFault::Kind::Lock;
  lock.error = storage::errorAccessDenied;
  fixture.floppy().faults = {lock};
  fixture.install();
  std::string out = testsupport::debugOutputOf([&] { EXPECT_EQ(FormatFloppyTracks(storageiotest::floppyPath, 79, 0, 1), 1); });
  EXPECT_EQ(out, "Getting handle to floppy drive ...track=79 startHead=0 endhead=1\nERROR\n");
  Bytes back(512);
  floppy = platform::openDevice(storageiotest::floppyPath);
  ASSERT_EQ(floppy->read(79 * 36 * 512, back.data(), 512, nullptr), 0);
  EXPECT_EQ(back, stamp);
  fixture.floppy().faults.clear();
  fixture.install();
  out = testsupport::debugOutputOf([&] { EXPECT_EQ(FormatFloppyTracks(storageiotest::floppyPath, 79, 0, 1), 0); });
  EXPECT_EQ(out, "Getting handle to floppy drive ...track=79 startHead=0 endhead=1\nOK\nFloppy format ok\n");
  ASSERT_EQ(floppy->read(79 * 36 * 512, back.data(), 512, nullptr), 0);
  EXPECT_EQ(back, Bytes(512, 0));
}

TEST(MediaControls, SystemAreaHoldsOnlyTheTablesBytes) {
  std::vector<std::uint8_t> area(floppySystemAreaSize);
  floppySystemArea(area.data());
  std::map<std::size_t, std::uint8_t> expected = {
      {0, 0xEB}, {1, 0x3C}, {2, 0x90}, {11, 0x00}, {12, 0x02}, {13, 1}, {14, 1}, {16, 2}, {17, 0xE0}, {19, 0x40},
      {20, 0x0B}, {21, 0xF0}, {22, 9}, {24, 0x12}, {26, 2}, {510, 0x55}, {511, 0xAA}, {512, 0xF0}, {513, 0xFF},
      {514, 0xFF}, {5120, 0xF0}, {5121, 0xFF}, {5122, 0xFF}};
  const char* oem = "VK Diags";
  for (std::size_t i = 0; i < 8; ++i) expected[3 + i] = static_cast<std::uint8_t>(oem[i]);
  for (std::size_t i = 0; i < area.size(); ++i) {
    auto it = expected.find(i);
    EXPECT_EQ(area[i], it == expected.end() ? 0 : it->second) << i;
  }
}

// The whole diskette formatted cylinder by cylinder, then its system area written, read by fsck.fat and
// minfo from an image of the drive.
TEST(MediaControls, FormattedDisketteIsAFileSystem) {
  if (!dmidecode::installed("fsck.fat") || !dmidecode::installed("minfo")) GTEST_SKIP() << "dosfstools and mtools";
  storageiotest::IoFixture fixture;
  for (std::uint32_t cylinder = 0; cylinder < 80; ++cylinder)
    ASSERT_EQ(FormatFloppyTracks(storageiotest::floppyPath, cylinder, 0, 1), 0) << cylinder;
  ASSERT_EQ(WriteFloppyBootSector(storageiotest::floppyPath), 0);
  auto floppy = platform::openDevice(storageiotest::floppyPath);
  Bytes image(2880 * 512);
  std::uint32_t done = 0;
  ASSERT_EQ(floppy->read(0, image.data(), static_cast<std::uint32_t>(image.size()), &done), 0);
  ASSERT_EQ(done, image.size());
  std::string path = fixture.blobs.file("floppy.img");
  dmidecode::writeBytes(path, image);
  int status = -1;
  std::string out = dmidecode::runTool({"fsck.fat", "-n", path}, &status);
  // The one finding: the boot sector has no extended signature, so the label fsck.fat reads there is
  // empty and invalid; it would remove it (not with -n) and finds nothing else.
  EXPECT_EQ(status, 1) << out;
  const std::string knownFinding = "Label '' stored in boot sector is not valid.\n  Auto-removing label from boot sector.";
  EXPECT_NE(out.find(knownFinding), std::string::npos) << out;
  EXPECT_NE(out.find("Leaving filesystem unchanged."), std::string::npos) << out;
  EXPECT_NE(out.find(": 0 files, 0/2847 clusters"), std::string::npos) << out;
  std::string rest = out;
  rest.erase(rest.find(knownFinding), knownFinding.size());
  for (const char* other : {"FATs differ", "Dirty bit", "not valid", "Free cluster summary", "wrong"})
    EXPECT_EQ(rest.find(other), std::string::npos) << other << "\n" << out;
  out = dmidecode::runTool({"minfo", "-i", path, "::"}, &status);
  EXPECT_EQ(status, 0) << out;
  for (const char* field : {"sector size: 512 bytes", "cluster size: 1 sectors", "reserved (boot) sectors: 1",
                            "fats: 2", "max available root directory slots: 224", "small size: 2880 sectors",
                            "media descriptor byte: 0xf0", "sectors per fat: 9", "sectors per track: 18",
                            "heads: 2", "hidden sectors: 0"})
    EXPECT_NE(out.find(field), std::string::npos) << field << "\n" << out;
}

}  // namespace
