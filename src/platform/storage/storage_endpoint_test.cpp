/*
 * Opens simulated storage nodes by name and checks what they accept, refuse and report. Tests
 * build a StorageFixture, whose constructor installs a tree with a disk at target 1 and a DVD at
 * target 2 of port 2, plus a diskette; its destructor takes the tree away again. A test that edits
 * the tree calls install() afterwards, before it opens or queries a node. Pass-through tests start
 * from the bytes passThroughRequest builds and patch header fields by offset. Control calls return
 * an error number, 0 for success, separate from the SCSI status stored in the request.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "platform/machine/byte_order.h"
#include "platform/machine/device.h"
#include "platform/storage/storage_fixture.h"
#include "platform/storage/storage_layout.h"
#include "scsipassthrough.h"

namespace {

using testsupport::passThroughRequest;
using testsupport::sendRequest;

// INQUIRY with an allocation length of 36 in bytes 3 and 4, the size of the inquiry data the
// fixture gives its disk and DVD.
const std::vector<std::uint8_t> inquiryCdb = {0x12, 0, 0, 0, 36, 0};

// Case does not matter in a name, but the whole of it must match: a missing colon, a missing
// number or a trailing x gives 2, file not found, just as a drive number with no unit behind it
// does.
TEST(StorageNodes, NamesOpenTheirNodesAndNothingElse) {
  storagetest::StorageFixture fixture;
  const struct {
    const char* name;
    int error;
  } cases[] = {
      {"\\\\.\\SCSI2:", 0},         {"\\\\.\\scsi2:", 0},           {"\\\\.\\SCSI3:", 2},
      {"\\\\.\\SCSI2", 2},          {"\\\\.\\PHYSICALDRIVE0", 0},   {"\\\\.\\PhysicalDrive1", 2},
      {"\\\\.\\PHYSICALDRIVE0x", 2}, {"\\\\.\\CDROM0", 0},           {"\\\\.\\CDROM1", 2},
      {"\\\\.\\A:", 0},             {"\\\\.\\b:", 2},               {"/dev/sda1", 2},
      {"/dev/sda", 2},              {"\\\\.\\PHYSICALDRIVE", 2},
  };
  for (const auto& c : cases) {
    // Starts at a value no case expects, so a successful open has to write the 0 itself.
    int error = -1;
    auto device = platform::openDevice(c.name, &error);
    EXPECT_EQ(error, c.error) << c.name;
    EXPECT_EQ(device != nullptr, c.error == 0) << c.name;
  }
}

// USB mass storage has no port device: its units open by their drive names and are listed by them only.
TEST(StorageNodes, AUsbControllersUnitsHaveNoPortDevice) {
  const struct {
    const char* kind;
    bool port;
  } cases[] = {{"sas", true}, {"usb", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    storagetest::StorageFixture fixture;
    fixture.tree->controllers[0].kind = c.kind;
    fixture.install();
    EXPECT_EQ(platform::openDevice("\\\\.\\SCSI2:") != nullptr, c.port);
    for (const char* drive : {"\\\\.\\PHYSICALDRIVE0", "\\\\.\\CDROM0"}) EXPECT_NE(platform::openDevice(drive), nullptr) << drive;
    std::vector<char> buffer(8192);
    int error = 0;
    // A null name asks for the whole list: names closed by a NUL each, with an empty name after
    // the last.
    std::uint32_t stored = platform::queryDosDevice(nullptr, buffer.data(), 8192, error);
    ASSERT_GT(stored, 0u);
    std::vector<std::string> names;
    // Each step is the name's length plus its NUL, so "Scsi2:" moves the position on by 7. The
    // walk ends at the empty name or at the stored count, whichever comes first.
    for (std::size_t at = 0; at < stored && buffer[at]; at += names.back().size() + 1) names.emplace_back(&buffer[at]);
    auto listed = [&](const char* name) { return std::find(names.begin(), names.end(), name) != names.end(); };
    // Listed names lack the device prefix and are compared exactly, so their mixed case matters
    // here although opening ignores case.
    EXPECT_EQ(listed("Scsi2:"), c.port);
    EXPECT_TRUE(listed("PhysicalDrive0") && listed("CdRom0"));
  }
}

TEST(StorageNodes, AnOpenFaultRefusesTheOpen) {
  storagetest::StorageFixture fixture;
  platform::StorageFault fault;
  fault.kind = platform::StorageFault::Kind::Open;
  fault.error = storage::errorSharingViolation;
  // The fault belongs to the disk target, and its own error number has to reach whoever opens the
  // drive.
  fixture.disk().faults.push_back(fault);
  fixture.install();
  int error = 0;
  EXPECT_EQ(platform::openDevice("\\\\.\\PHYSICALDRIVE0", &error), nullptr);
  EXPECT_EQ(error, storage::errorSharingViolation);
}

// Only the machine's own names can show a device free: a marked disk, its port (as a whole or at the
// disk's address), an address with no target, unknown names and every node of a host tree are in use.
TEST(StorageNodes, InUseByMarkPortAndAddress) {
  storagetest::StorageFixture fixture;
  // The middle number is the target: 1 is the disk, 2 the DVD, and nothing sits at 5.
  const platform::StorageAddress diskAt{0, 1, 0}, dvdAt{0, 2, 0}, emptyAt{0, 5, 0};
  const struct {
    const char* name;
    // Null asks about the node as a whole. An address narrows the question for a port only:
    // PHYSICALDRIVE0 with emptyAt still answers for the disk.
    const platform::StorageAddress* at;
    bool unmarked;  // the answer with no target marked
    bool marked;    // with the disk marked in use
  } cases[] = {
      {"\\\\.\\PHYSICALDRIVE0", nullptr, false, true}, {"\\\\.\\CDROM0", nullptr, false, false},
      {"\\\\.\\A:", nullptr, false, false},            {"\\\\.\\SCSI2:", nullptr, false, true},
      {"\\\\.\\SCSI2:", &diskAt, false, true},         {"\\\\.\\SCSI2:", &dvdAt, false, false},
      {"\\\\.\\SCSI2:", &emptyAt, true, true},         {"\\\\.\\PHYSICALDRIVE0", &emptyAt, false, true},
      {"\\\\.\\SCSI3:", nullptr, true, true},          {"\\\\.\\PHYSICALDRIVE1", nullptr, true, true},
      {"/dev/sda", nullptr, true, true},               {"", nullptr, true, true},
  };
  for (bool marked : {false, true}) {
    fixture.disk().inUse = marked;
    fixture.install();
    for (const auto& c : cases)
      EXPECT_EQ(platform::storageInUse(c.name, c.at), marked ? c.marked : c.unmarked) << c.name << " " << marked;
  }
  // The mark is cleared first, so the host flag alone must turn every answer to in use.
  fixture.disk().inUse = false;
  fixture.tree->host = true;
  fixture.install();
  for (const auto& c : cases) EXPECT_TRUE(platform::storageInUse(c.name, c.at)) << c.name;
  // Of those, only the names that open a node of the host tree are the host's own devices.
  for (const char* name : {"\\\\.\\PHYSICALDRIVE0", "\\\\.\\CDROM0", "\\\\.\\SCSI2:"})
    EXPECT_TRUE(platform::storageHostSourced(name)) << name;
  for (const char* name : {"\\\\.\\PHYSICALDRIVE1", "\\\\.\\SCSI3:", "/dev/sda", ""})
    EXPECT_FALSE(platform::storageHostSourced(name)) << name;
  fixture.tree->host = false;
  fixture.install();
  EXPECT_FALSE(platform::storageHostSourced("\\\\.\\PHYSICALDRIVE0"));
  // With no tree installed nothing can be shown free, so the drive counts as in use, yet it is not
  // the host's either.
  platform::setMachineStorage(nullptr);
  EXPECT_TRUE(platform::storageInUse("\\\\.\\PHYSICALDRIVE0"));
  EXPECT_FALSE(platform::storageHostSourced("\\\\.\\PHYSICALDRIVE0"));
}

// Every field of the request is checked against the buffers before anything reaches a target.
TEST(StorageNodes, RequestFieldsOutsideTheBuffersAreInvalid) {
  storagetest::StorageFixture fixture;
  auto device = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  ASSERT_TRUE(device);
  const struct {
    const char* what;
    std::function<void(std::vector<std::uint8_t>&)> change;
    // Zero here and in outSize stands for the request's full size; 40 cuts that side below the
    // 56-byte header.
    std::uint32_t inSize;
    std::uint32_t outSize;
  } cases[] = {
      {"length not 56", [](auto& r) { r[0] = 44; }, 0, 0},
      {"no CDB", [](auto& r) { r[storage::passThroughCdbLength] = 0; }, 0, 0},
      {"CDB of 17", [](auto& r) { r[storage::passThroughCdbLength] = 17; }, 0, 0},
      {"direction 3", [](auto& r) { r[storage::passThroughDataIn] = 3; }, 0, 0},
      {"sense past the answer", [](auto& r) { platform::writeLe32(&r[storage::passThroughSenseInfoOffset], 120); },
       0, 0},
      {"sense inside the header", [](auto& r) { platform::writeLe32(&r[storage::passThroughSenseInfoOffset], 8); },
       0, 0},
      {"data past the answer", [](auto& r) { platform::writeLe32(&r[storage::passThroughDataTransferLength], 37); },
       0, 0},
      {"data inside the header", [](auto& r) { platform::writeLe32(&r[storage::passThroughDataBuffer], 40); }, 0, 0},
      {"data offset that wraps past the end",
       [](auto& r) {
         // The two halves make the offset 2^64 - 16. Adding the 36 data bytes wraps round to 20,
         // which a check on the plain sum would take for a place inside the buffer.
         platform::writeLe32(&r[storage::passThroughDataBuffer], 0xFFFFFFF0u);
         platform::writeLe32(&r[storage::passThroughDataBuffer + 4], 0xFFFFFFFFu);
       },
       0, 0},
      {"request shorter than the header", [](auto&) {}, 40, 0},
      {"answer shorter than the header", [](auto&) {}, 0, 40},
  };
  for (const auto& c : cases) {
    auto request = passThroughRequest(inquiryCdb, storage::dataIn, 36);
    c.change(request);
    std::uint32_t inSize = c.inSize ? c.inSize : static_cast<std::uint32_t>(request.size());
    std::uint32_t outSize = c.outSize ? c.outSize : static_cast<std::uint32_t>(request.size());
    // A nonzero start shows that a refused request resets the count to 0.
    std::uint32_t returned = 99;
    EXPECT_EQ(device->control(storage::ioctlScsiPassThrough, request.data(), inSize, request.data(), outSize,
                              &returned),
              storage::errorInvalidParameter)
        << c.what;
    EXPECT_EQ(returned, 0u) << c.what;
  }
  // Data out must lie in the request itself.
  auto request = passThroughRequest({0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, storage::dataOut, 512);
  // The request is declared 300 bytes long, too short for 512 bytes of data, while the answer size
  // covers the whole buffer. Only the input side can cause the refusal.
  EXPECT_EQ(device->control(storage::ioctlScsiPassThrough, request.data(), 300, request.data(),
                            static_cast<std::uint32_t>(request.size()), nullptr),
            storage::errorInvalidParameter);
}

TEST(StorageNodes, APortPicksItsTargetByAddressADriveIgnoresIt) {
  storagetest::StorageFixture fixture;
  auto port = platform::openDevice("\\\\.\\SCSI2:");
  auto cdrom = platform::openDevice("\\\\.\\CDROM0");
  ASSERT_TRUE(port && cdrom);
  // Gives the peripheral device type, the low five bits of the first INQUIRY byte, or the error
  // negated so that it cannot pass for a type.
  auto type = [](platform::Device& d, std::uint8_t target) {
    auto answer = sendRequest(d, passThroughRequest(inquiryCdb, storage::dataIn, 36, {}, 32, 0, target));
    return answer.error ? -answer.error : answer.data.at(0) & 0x1F;
  };
  EXPECT_EQ(type(*port, 1), 0);
  EXPECT_EQ(type(*port, 2), 5);
  // No unit sits at target 3, so the port refuses the request as a bad parameter.
  EXPECT_EQ(type(*port, 3), -storage::errorInvalidParameter);
  // Target 1 is the disk's address, yet the DVD's own node still answers as type 5, optical.
  EXPECT_EQ(type(*cdrom, 1), 5);
  EXPECT_EQ(type(*cdrom, 7), 5);
}

TEST(StorageNodes, DirectFormUsesTheCallersBuffer) {
  storagetest::StorageFixture fixture;
  auto device = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  std::vector<std::uint8_t> data(512, 0xEE);
  // READ(10) of one block at address 3. It is built with no data area, since the direct form
  // carries a pointer where the buffered form has an offset.
  auto request = passThroughRequest({0x28, 0, 0, 0, 0, 3, 0, 0, 1, 0}, storage::dataIn, 0);
  request.resize(96);
  platform::writeLe32(&request[storage::passThroughDataTransferLength], 512);
  // The pointer is stored as two little-endian 32-bit halves, low half first.
  std::uint64_t pointer = reinterpret_cast<std::uintptr_t>(data.data());
  platform::writeLe32(&request[storage::passThroughDataBuffer], static_cast<std::uint32_t>(pointer));
  platform::writeLe32(&request[storage::passThroughDataBuffer + 4], static_cast<std::uint32_t>(pointer >> 32));
  ASSERT_EQ(device->control(storage::ioctlScsiPassThroughDirect, request.data(), 96, request.data(), 96, nullptr), 0);
  EXPECT_EQ(request[storage::passThroughScsiStatus], 0);
  // Block n of the fixture's blob is filled with n + 1, so block 3 reads as 4s; the 0xEE filling
  // shows that all 512 bytes were replaced.
  EXPECT_EQ(data, std::vector<std::uint8_t>(512, 4));
  // A direct request without a buffer is refused.
  platform::writeLe32(&request[storage::passThroughDataBuffer], 0);
  platform::writeLe32(&request[storage::passThroughDataBuffer + 4], 0);
  EXPECT_EQ(device->control(storage::ioctlScsiPassThroughDirect, request.data(), 96, request.data(), 96, nullptr),
            storage::errorInvalidParameter);
}

TEST(StorageNodes, ScsiAddressOfEachDrive) {
  storagetest::StorageFixture fixture;
  std::uint8_t address[8] = {};
  std::uint32_t returned = 0;
  auto cdrom = platform::openDevice("\\\\.\\CDROM0");
  ASSERT_EQ(cdrom->control(storage::ioctlScsiGetAddress, nullptr, 0, address, 8, &returned), 0);
  EXPECT_EQ(returned, 8u);
  // The first four bytes are the structure's length, 8, in little-endian order; then come port 2,
  // bus 0, target 2 and unit 0.
  EXPECT_EQ(std::vector<std::uint8_t>(address, address + 8), (std::vector<std::uint8_t>{8, 0, 0, 0, 2, 0, 2, 0}));
  // One byte less than the structure is refused.
  EXPECT_EQ(cdrom->control(storage::ioctlScsiGetAddress, nullptr, 0, address, 7, &returned),
            storage::errorInsufficientBuffer);
  auto floppy = platform::openDevice("\\\\.\\a:");
  // The fixture gives the diskette no port or target, and its node rejects the control as a
  // function it lacks.
  EXPECT_EQ(floppy->control(storage::ioctlScsiGetAddress, nullptr, 0, address, 8, &returned),
            storage::errorInvalidFunction);
}

}  // namespace
