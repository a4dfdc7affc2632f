#include "platform/storage/storage_host.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <tuple>

#include "platform/machine/byte_order.h"
#include "platform/machine/device.h"
#include "platform/removable/tape.h"
#include "platform/storage/ata_layout.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_host_seam.h"
#include "platform/storage/storage_layout.h"
#include "scsipassthrough.h"
#include "testsupport.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace fs = std::filesystem;

struct SentRequest {
  std::string node;
  Bytes cdb;
  int direction = 0;
  unsigned length = 0;
  unsigned timeout = 0;
  int interfaceId = 0;
  unsigned senseMax = 0;
};

// A sysfs tree holding sda (a disk at 2:0:0:0) and sr0 (an optical drive at 2:0:1:0), and a fake SG_IO
// that records what reaches it and answers GOOD with a pattern.
struct HostFixture {
  testsupport::TempDir sysfs{"ostrelsysfs"};
  testsupport::TempWriteDir write;
  std::vector<SentRequest> sent;

  void device(const std::string& sg, const std::string& hctl, const char* type, const std::string& block,
              const char* size) {
    fs::path dev = fs::path(sysfs.path) / "devices/pci0000:00/0000:00:1f.2/host2/target2:0:0" / hctl;
    fs::create_directories(dev / "block" / block / "queue");
    std::ofstream(dev / "type") << type << "\n";
    std::ofstream(dev / "block" / block / "size") << size << "\n";
    std::ofstream(dev / "block" / block / "queue/logical_block_size") << (block == "sda" ? "512" : "2048") << "\n";
    fs::path generic = fs::path(sysfs.path) / "class/scsi_generic" / sg;
    fs::create_directories(generic);
    fs::create_directory_symlink(dev, generic / "device");
  }

  HostFixture() {
    device("sg0", "2:0:0:0", "0", "sda", "2097152");
    device("sg1", "2:0:1:0", "5", "sr0", "1331200");
    platform::setSgIoFunction([this](const std::string& node, sg_io_hdr_t& h) {
      SentRequest r;
      r.node = node;
      r.cdb.assign(h.cmdp, h.cmdp + h.cmd_len);
      r.direction = h.dxfer_direction;
      r.length = h.dxfer_len;
      r.timeout = h.timeout;
      r.interfaceId = h.interface_id;
      r.senseMax = h.mx_sb_len;
      sent.push_back(r);
      if (h.dxfer_len) std::memset(h.dxferp, 0x3C, h.dxfer_len);
      h.status = 0;
      h.resid = 0;
      return 0;
    });
    auto tree = std::make_shared<platform::MachineStorage>();
    tree->host = true;
    tree->sysfs = sysfs.path;
    tree->dev = "/dev";
    platform::setMachineStorage(tree);
  }
  ~HostFixture() {
    platform::setMachineStorage(nullptr);
    platform::setSgIoFunction(nullptr);
  }
};

// The units a port lists (SCSI_GET_INQUIRY_DATA): each one's offset in the answer, in chain order.
std::vector<std::uint32_t> portUnits(platform::Device& port, Bytes& answer) {
  answer.assign(2048, 0);
  std::vector<std::uint32_t> units;
  if (port.control(0x4100C, nullptr, 0, answer.data(), 2048, nullptr) != 0 || answer[0] != 1) return units;
  for (std::uint32_t at = platform::readLe32(&answer[8]); at && at < 2048u - 48u; at = platform::readLe32(&answer[at + 8]))
    units.push_back(at);
  return units;
}

// A host whose driver is USB storage has no port device; its drives open by their names.
TEST(HostStorage, AUsbStorageHostHasNoPortDevice) {
  const struct {
    const char* driver;  // null: no proc_name
    bool port;
  } cases[] = {{nullptr, true}, {"mpt3sas", true}, {"usb-storage", false}, {"uas", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.driver ? c.driver : "none");
    HostFixture f;
    if (c.driver) {
      fs::path host = fs::path(f.sysfs.path) / "class/scsi_host/host2";
      fs::create_directories(host);
      std::ofstream(host / "proc_name") << c.driver << "\n";
    }
    platform::setMachineStorage(nullptr);
    auto tree = std::make_shared<platform::MachineStorage>();
    tree->host = true;
    tree->sysfs = f.sysfs.path;
    tree->dev = "/dev";
    platform::setMachineStorage(tree);
    EXPECT_EQ(platform::openDevice("\\\\.\\SCSI2:") != nullptr, c.port);
    EXPECT_TRUE(platform::openDevice("\\\\.\\PHYSICALDRIVE0"));
  }
}

TEST(HostStorage, TheTreeComesFromSysfs) {
  HostFixture f;
  auto tree = platform::machineStorage();
  ASSERT_TRUE(tree);
  ASSERT_EQ(tree->targets.size(), 2u);
  const platform::StorageTarget& disk = tree->targets[0];
  EXPECT_EQ(disk.key(), "2-0-0-0");
  EXPECT_EQ(disk.type, platform::StorageTargetType::Disk);
  EXPECT_EQ(disk.driveNumber, 0);
  EXPECT_EQ(disk.blocks, 2097152u);
  EXPECT_EQ(disk.hostNode, "/dev/sg0");
  EXPECT_EQ(tree->targets[1].type, platform::StorageTargetType::Cdrom);
  EXPECT_EQ(tree->targets[1].blocks, 1331200u / 4);
  EXPECT_TRUE(platform::openDevice("\\\\.\\PHYSICALDRIVE0"));
  EXPECT_TRUE(platform::openDevice("\\\\.\\CDROM0"));
  EXPECT_TRUE(platform::openDevice("\\\\.\\SCSI2:"));
  for (const char* name : {"/dev/sda1", "/dev/sda", "/dev/sg0", "\\\\.\\PHYSICALDRIVE1"}) {
    int error = 0;
    EXPECT_FALSE(platform::openDevice(name, &error)) << name;
    EXPECT_EQ(error, 2) << name;
  }
  EXPECT_TRUE(f.sent.empty());
}

TEST(HostStorage, APortListsItsUnitsAndHasNoCsmi) {
  HostFixture f;
  fs::path disk = fs::path(f.sysfs.path) / "devices/pci0000:00/0000:00:1f.2/host2/target2:0:0/2:0:0:0";
  std::string inquiry(36, ' ');
  inquiry[0] = 0;
  inquiry[4] = 31;
  inquiry.replace(8, 7, "KORVANE");
  std::ofstream(disk / "inquiry", std::ios::binary) << inquiry;
  fs::create_directories(fs::path(f.sysfs.path) / "bus/scsi/drivers/sd");
  fs::create_directory_symlink(fs::path(f.sysfs.path) / "bus/scsi/drivers/sd", disk / "driver");
  auto tree = std::make_shared<platform::MachineStorage>();
  tree->host = true;
  tree->sysfs = f.sysfs.path;
  platform::setMachineStorage(tree);
  auto port = platform::openDevice("\\\\.\\SCSI2:");
  ASSERT_TRUE(port);
  Bytes answer;
  const std::vector<std::uint32_t> units = portUnits(*port, answer);
  ASSERT_EQ(units.size(), 2u);
  const std::uint32_t first = units[0], second = units[1];
  EXPECT_EQ(answer[first + 1], 0);  // target 0: the disk
  EXPECT_EQ(answer[first + 3], 1);  // claimed by its driver
  EXPECT_EQ(std::string(answer.begin() + first + 12 + 8, answer.begin() + first + 12 + 15), "KORVANE");
  EXPECT_EQ(answer[second + 1], 1);  // the optical drive, no driver bound
  EXPECT_EQ(answer[second + 3], 0);
  // Linux has no CSMI: the miniport control fails.
  std::vector<std::uint8_t> request(204, 0);
  request[0] = 28;
  EXPECT_EQ(port->control(0x4D008, request.data(), 204, request.data(), 204, nullptr), 1);
  EXPECT_TRUE(f.sent.empty());
}

TEST(HostStorage, AReadCommandBecomesOneSgIoRequest) {
  HostFixture f;
  auto disk = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  auto answer = testsupport::sendCdb(*disk, {0x12, 0, 0, 0, 36, 0}, storage::dataIn, 36);
  ASSERT_EQ(answer.error, 0);
  EXPECT_EQ(answer.status, 0);
  EXPECT_EQ(answer.data, Bytes(36, 0x3C));
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].node, "/dev/sg0");
  EXPECT_EQ(f.sent[0].interfaceId, 'S');
  EXPECT_EQ(f.sent[0].direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(f.sent[0].cdb, (Bytes{0x12, 0, 0, 0, 36, 0}));
  EXPECT_EQ(f.sent[0].length, 36u);
  EXPECT_EQ(f.sent[0].timeout, 5000u);
  EXPECT_GE(f.sent[0].senseMax, 18u);
  // Through the port the address picks the drive; the file interface reads with READ(16).
  auto port = platform::openDevice("\\\\.\\SCSI2:");
  testsupport::sendRequest(*port, testsupport::passThroughRequest({0, 0, 0, 0, 0, 0}, storage::dataUnspecified, 0,
                                                                  {}, 32, 0, 1));
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(f.sent[1].node, "/dev/sg1");
  EXPECT_EQ(f.sent[1].direction, SG_DXFER_NONE);
  Bytes block(1024);
  std::uint32_t done = 0;
  EXPECT_EQ(disk->read(4096, block.data(), 1024, &done), 0);
  EXPECT_EQ(done, 1024u);
  EXPECT_EQ(f.sent.back().cdb, (Bytes{0x88, 0, 0, 0, 0, 0, 0, 0, 0, 8, 0, 0, 0, 2, 0, 0}));
}

TEST(HostStorage, RefusedCommandsNeverReachTheDevice) {
  HostFixture f;
  auto disk = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  const struct {
    Bytes cdb;
    std::uint8_t direction;
  } refused[] = {
      {{0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, storage::dataOut},        // WRITE(10)
      {{0x8A, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, storage::dataOut},  // WRITE(16)
      {{0x04, 0, 0, 0, 0, 0}, storage::dataUnspecified},             // FORMAT UNIT
      {{0x55, 0x10, 0, 0, 0, 0, 0, 0, 0, 0}, storage::dataUnspecified},  // MODE SELECT(10)
      {{0x1B, 0, 0, 0, 0x02, 0}, storage::dataUnspecified},          // START STOP UNIT (eject)
      {{0x35, 0, 0, 0, 0, 0, 0, 0, 0, 0}, storage::dataUnspecified},  // SYNCHRONIZE CACHE
      {{0x1D, 0x04, 0, 0, 0, 0}, storage::dataUnspecified},          // SEND DIAGNOSTIC
      {{0x4D, 0x01, 0x0D, 0, 0, 0, 0, 0, 64, 0}, storage::dataIn},  // LOG SENSE with SP
      {{0x4C, 0x02, 0, 0, 0, 0, 0, 0, 0, 0}, storage::dataUnspecified},  // LOG SELECT
      {{0x85, 0x08, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0, 0}, storage::dataIn},  // ATA PASS-THROUGH
      {{0x9E, 0x12, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, storage::dataIn},  // other service action
      {{0x28, 0, 0, 0, 0, 0, 0, 0, 1, 0}, storage::dataOut},        // a read sent as data out
      {{0x28, 0, 0, 0, 0, 0}, storage::dataIn},                      // a ten-byte command cut to six
  };
  for (const auto& c : refused) {
    auto answer = testsupport::sendRequest(*disk, testsupport::passThroughRequest(
                                                      c.cdb, c.direction, c.direction == storage::dataUnspecified ? 0 : 512));
    EXPECT_EQ(answer.error, storage::errorAccessDenied) << int(c.cdb[0]);
  }
  EXPECT_TRUE(f.sent.empty());
  // Controls that move or change the device, and writes through the file interface, are refused too.
  for (std::uint32_t code : {storage::ioctlStorageEjectMedia, storage::ioctlStorageLoadMedia,
                             storage::ioctlStorageResetDevice, storage::ioctlDiskFormatTracks, storage::fsctlLockVolume})
    EXPECT_EQ(disk->control(code, nullptr, 0, nullptr, 0, nullptr), storage::errorAccessDenied) << code;
  Bytes block(512);
  EXPECT_EQ(disk->write(0, block.data(), 512, nullptr), storage::errorAccessDenied);
  EXPECT_TRUE(f.sent.empty());
}

TEST(HostStorage, TheRealSenderOpensNodesReadOnly) {
  HostFixture f;
  platform::setSgIoFunction(nullptr);
  // A node that does not exist fails the request, not the open of the drive.
  auto tree = std::make_shared<platform::MachineStorage>(*platform::machineStorage());
  tree->targets[0].hostNode = f.sysfs.file("no-such-sg");
  platform::setMachineStorage(tree);
  auto disk = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  ASSERT_TRUE(disk);
  EXPECT_EQ(testsupport::sendCdb(*disk, {0, 0, 0, 0, 0, 0}, storage::dataUnspecified, 0).error,
            storage::errorFileNotFound);
}

// Block disks with no generic node (a virtio disk, an NVMe namespace) beside the SCSI disk and optical
// drive: each the one unit of a port above the SCSI host's, its identity and capacity from sysfs, its
// blocks read from its node (a file of the fixture here). The kernel's own devices (a loop device) and a
// multipath disk's hidden path are no drives.
struct BlockDiskFixture : HostFixture {
  fs::path root = fs::path(sysfs.path);
  fs::path dev = root / "dev";
  Bytes vdaBytes, nvmeBytes;

  static Bytes pattern(std::size_t size, std::uint8_t seed) {
    Bytes bytes(size);
    for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i / 512 * 7 + i + seed);
    return bytes;
  }
  void write(const fs::path& file, const std::string& text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file) << text << "\n";
  }
  // A whole disk under `device`, linked from sys/block, with its size in 512-byte sectors.
  fs::path disk(const fs::path& device, const std::string& name, std::uint64_t sectors, unsigned logical) {
    fs::path block = device / "block" / name;
    write(block / "size", std::to_string(sectors));
    write(block / "queue/logical_block_size", std::to_string(logical));
    write(block / "removable", "0");
    write(block / "ro", "0");
    fs::create_directories(root / "block");
    fs::create_directory_symlink(block, root / "block" / name);
    return block;
  }
  BlockDiskFixture() {
    fs::create_directories(dev);
    fs::path virtio = root / "devices/pci0000:00/0000:00:02.0/virtio1";
    fs::path vda = disk(virtio, "vda", 16, 512);
    write(vda / "serial", "QV-0042");
    write(virtio / "vendor", "0x1af4");
    fs::create_directories(root / "bus/virtio/drivers/virtio_blk");
    fs::create_directory_symlink(root / "bus/virtio/drivers/virtio_blk", virtio / "driver");
    fs::create_directory_symlink(virtio, vda / "device");
    fs::path nvme = root / "devices/pci0000:00/0000:00:04.0/nvme/nvme0";
    write(nvme / "model", "KORVANE NV1 SSD 512GB");
    write(nvme / "serial", "S4EWNX0R");
    write(nvme / "firmware_rev", "1B2QEXM7");
    fs::path namespace1 = nvme / "nvme0n1";
    write(namespace1 / "size", "64");
    write(namespace1 / "queue/logical_block_size", "4096");
    fs::create_directories(root / "block");
    fs::create_directory_symlink(namespace1, root / "block/nvme0n1");
    fs::create_directory_symlink(nvme, namespace1 / "device");
    fs::path hidden = nvme / "nvme0c0n1";
    write(hidden / "size", "64");
    write(hidden / "hidden", "1");
    fs::create_directory_symlink(hidden, root / "block/nvme0c0n1");
    disk(root / "devices/virtual", "loop0", 16, 512);
    // The SCSI disk's block node: its generic node reaches it.
    fs::create_directory_symlink(root / "devices/pci0000:00/0000:00:1f.2/host2/target2:0:0/2:0:0:0/block/sda",
                                 root / "block/sda");
    vdaBytes = pattern(16 * 512, 1);
    nvmeBytes = pattern(64 * 512, 2);
    std::ofstream(dev / "vda", std::ios::binary).write(reinterpret_cast<const char*>(vdaBytes.data()), vdaBytes.size());
    std::ofstream(dev / "nvme0n1", std::ios::binary)
        .write(reinterpret_cast<const char*>(nvmeBytes.data()), nvmeBytes.size());
    auto tree = std::make_shared<platform::MachineStorage>();
    tree->host = true;
    tree->sysfs = sysfs.path;
    tree->dev = dev.string();
    platform::setMachineStorage(tree);
  }
};

std::string text(const Bytes& bytes, std::size_t at, std::size_t length) {
  return at + length <= bytes.size() ? std::string(bytes.begin() + at, bytes.begin() + at + length) : "<short>";
}

TEST(HostStorage, ABlockDiskIsAPortsOneUnitReadFromItsNode) {
  BlockDiskFixture f;
  auto tree = platform::machineStorage();
  ASSERT_EQ(tree->targets.size(), 4u);
  const struct {
    const char* path;
    const char* key;
    const char* node;
    std::uint64_t blocks;
    std::uint32_t blockSize;
    const char* identity;  // vendor, product and revision as INQUIRY gives them
    const char* serial;
    const Bytes* bytes;
  } disks[] = {
      {"\\\\.\\PHYSICALDRIVE1", "3-0-0-0", "nvme0n1", 8, 4096, "        KORVANE NV1 SSD 1B2Q", "S4EWNX0R", &f.nvmeBytes},
      {"\\\\.\\PHYSICALDRIVE2", "4-0-0-0", "vda", 16, 512, "0x1af4                      ", "QV-0042", &f.vdaBytes},
  };
  for (const auto& d : disks) {
    SCOPED_TRACE(d.node);
    const platform::StorageTarget* target = nullptr;
    for (const platform::StorageTarget& t : tree->targets)
      if (t.key() == d.key) target = &t;
    ASSERT_NE(target, nullptr);
    EXPECT_TRUE(target->hostBlock);
    EXPECT_EQ(target->hostNode, (f.dev / d.node).string());
    auto disk = platform::openDevice(d.path);
    ASSERT_TRUE(disk);
    auto inquiry = testsupport::sendCdb(*disk, {0x12, 0, 0, 0, 96, 0}, storage::dataIn, 96);
    ASSERT_EQ(inquiry.error, 0);
    EXPECT_EQ(inquiry.status, 0);
    ASSERT_EQ(inquiry.data.size(), 36u);
    EXPECT_EQ(inquiry.data[0], 0);  // a disk
    EXPECT_EQ(text(inquiry.data, 8, 28), d.identity);
    auto pages = testsupport::sendCdb(*disk, {0x12, 1, 0x00, 0, 64, 0}, storage::dataIn, 64);
    EXPECT_EQ(pages.data, (Bytes{0, 0, 0, 2, 0x00, 0x80}));
    auto serial = testsupport::sendCdb(*disk, {0x12, 1, 0x80, 0, 64, 0}, storage::dataIn, 64);
    EXPECT_EQ(text(serial.data, 4, serial.data.size() - 4), d.serial);
    auto capacity = testsupport::sendCdb(*disk, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, storage::dataIn, 8);
    EXPECT_EQ(storage::readBe(&capacity.data[0], 4), d.blocks - 1);
    EXPECT_EQ(storage::readBe(&capacity.data[4], 4), d.blockSize);
    auto sixteen = testsupport::sendCdb(*disk, {0x9E, 0x10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 32, 0, 0}, storage::dataIn, 32);
    EXPECT_EQ(storage::readBe64(&sixteen.data[0]), d.blocks - 1);
    // Blocks 1 and 2, through the pass-through and through the file interface.
    const Bytes expected(d.bytes->begin() + d.blockSize, d.bytes->begin() + 3 * d.blockSize);
    auto read = testsupport::sendCdb(*disk, {0x28, 0, 0, 0, 0, 1, 0, 0, 2, 0}, storage::dataIn, 2 * d.blockSize);
    EXPECT_EQ(read.status, 0);
    EXPECT_EQ(read.data, expected);
    Bytes viaFile(2 * d.blockSize);
    std::uint32_t done = 0;
    EXPECT_EQ(disk->read(d.blockSize, viaFile.data(), 2 * d.blockSize, &done), 0);
    EXPECT_EQ(done, 2 * d.blockSize);
    EXPECT_EQ(viaFile, expected);
    EXPECT_EQ(testsupport::sendCdb(*disk, {0x00, 0, 0, 0, 0, 0}, storage::dataUnspecified, 0).status, 0);
    EXPECT_EQ(testsupport::sendCdb(*disk, {0x2F, 0, 0, 0, 0, 0, 0, 0, 4, 0}, storage::dataUnspecified, 0).status, 0);
    // What it has no answer for fails as a disk fails it: the key, ASC and ASCQ.
    const struct {
      Bytes cdb;
      std::uint32_t length;
      std::uint8_t key, asc;
    } failing[] = {
        {{0x28, 0, 0, 0, 0, static_cast<std::uint8_t>(d.blocks - 1), 0, 0, 2, 0}, 2 * d.blockSize, 0x05, 0x21},  // past the end
        {{0x1A, 0, 0x08, 0, 64, 0}, 64, 0x05, 0x24},  // a mode page it has not
        {{0x12, 1, 0x83, 0, 64, 0}, 64, 0x05, 0x24},  // a VPD page it has not
        {{0x37, 0, 0x0C, 0, 0, 0, 0, 0, 64, 0}, 64, 0x05, 0x20},  // READ DEFECT DATA
        {{0x85, 0x08, 0x0E, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xEC, 0}, 512, 0x05, 0x20},  // ATA IDENTIFY
    };
    for (const auto& c : failing) {
      auto answer = testsupport::sendCdb(*disk, c.cdb, storage::dataIn, c.length);
      ASSERT_EQ(answer.error, 0) << int(c.cdb[0]);
      EXPECT_EQ(answer.status, 2) << int(c.cdb[0]);
      ASSERT_GE(answer.sense.size(), 14u);
      EXPECT_EQ(answer.sense[2] & 0x0F, c.key) << int(c.cdb[0]);
      EXPECT_EQ(answer.sense[12], c.asc) << int(c.cdb[0]);
    }
    // The mode header: the block descriptor's count and length.
    auto mode = testsupport::sendCdb(*disk, {0x1A, 0, 0x3F, 0, 64, 0}, storage::dataIn, 64);
    ASSERT_EQ(mode.data.size(), 12u);
    EXPECT_EQ(storage::readBe(&mode.data[4], 4), d.blocks);
    EXPECT_EQ(storage::readBe(&mode.data[9], 3), d.blockSize);
    // Nothing that would change it gets through, and its bytes stay as they were.
    EXPECT_EQ(testsupport::sendCdb(*disk, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, storage::dataOut, d.blockSize,
                                   Bytes(d.blockSize, 0xEE)).error,
              storage::errorAccessDenied);
    EXPECT_EQ(disk->write(0, viaFile.data(), d.blockSize, nullptr), storage::errorAccessDenied);
    std::ifstream node(f.dev / d.node, std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(node), {}), *d.bytes);
  }
  // Each port's controller stands at the PCI function its disk lies under.
  for (const auto& [port, slot] : {std::pair{3, 4}, std::pair{4, 2}}) {
    std::size_t found = 0;
    for (const platform::StorageController& c : tree->controllers)
      if (c.port == port) {
        ++found;
        EXPECT_EQ(std::tuple(c.pciBus, c.pciDevice, c.pciFunction), std::tuple(0, slot, 0)) << port;
      }
    EXPECT_EQ(found, 1u) << port;
  }
  // Each port lists its disk, claimed (the NVMe namespace's device, its controller, has no driver link).
  for (const char* path : {"\\\\.\\SCSI3:", "\\\\.\\SCSI4:"}) {
    auto port = platform::openDevice(path);
    ASSERT_TRUE(port) << path;
    Bytes answer;
    const std::vector<std::uint32_t> units = portUnits(*port, answer);
    ASSERT_EQ(units.size(), 1u) << path;
    EXPECT_EQ(answer[units[0] + 3], 1) << path;
  }
  EXPECT_FALSE(platform::openDevice("\\\\.\\SCSI5:"));
  EXPECT_FALSE(platform::openDevice("\\\\.\\PHYSICALDRIVE3"));
  // None of it went to a generic node.
  EXPECT_TRUE(f.sent.empty());
  // A node that went away fails the request, not the open of the drive.
  fs::remove(f.dev / "vda");
  auto gone = platform::openDevice("\\\\.\\PHYSICALDRIVE2");
  ASSERT_TRUE(gone);
  EXPECT_EQ(testsupport::sendCdb(*gone, {0x00, 0, 0, 0, 0, 0}, storage::dataUnspecified, 0).error,
            storage::errorFileNotFound);
}

// The ATA controls of a host drive become ATA PASS-THROUGH(16); only the commands that read are sent,
// and a status comes back through the ATA Return descriptor.
TEST(HostStorage, AtaControlsBecomePassThroughOfReadsOnly) {
  HostFixture f;
  platform::setSgIoFunction([&f](const std::string& node, sg_io_hdr_t& h) {
    SentRequest r;
    r.node = node;
    r.cdb.assign(h.cmdp, h.cmdp + h.cmd_len);
    r.direction = h.dxfer_direction;
    r.length = h.dxfer_len;
    f.sent.push_back(r);
    if (h.dxfer_len) std::memset(h.dxferp, 0x3C, h.dxfer_len);
    h.status = 0;
    h.resid = 0;
    if (h.cmdp[2] & 0x20) {
      // CHECK CONDITION with the output registers: lba mid F4h, lba high 2Ch, status 50h.
      const std::uint8_t sense[22] = {0x72, 0x01, 0, 0x1D, 0, 0, 0, 14, 0x09, 0x0C, 0, 0, 0, 0, 0, 0, 0, 0xF4, 0, 0x2C, 0xA0, 0x50};
      std::memcpy(h.sbp, sense, sizeof sense);
      h.sb_len_wr = sizeof sense;
      h.status = 2;
    }
    return 0;
  });
  auto disk = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  ASSERT_TRUE(disk);
  auto smartIn = [](std::uint8_t command, std::uint8_t features, std::uint32_t size) {
    Bytes in(storage::sendCmdInSize, 0);
    platform::writeLe32(in.data(), size);
    const std::uint8_t mid = command == 0xB0 ? 0x4F : 0, high = command == 0xB0 ? 0xC2 : 0;
    const Bytes tf = {features, 0, 0, mid, high, 0xA0, command};
    std::copy(tf.begin(), tf.end(), in.begin() + storage::sendCmdInTaskFile);
    return in;
  };
  Bytes out(528, 0);
  Bytes in = smartIn(0xEC, 0, 512);
  ASSERT_EQ(disk->control(storage::ioctlSmartRcvDriveData, in.data(), 32, out.data(), 528, nullptr), 0);
  EXPECT_EQ(Bytes(out.begin() + 16, out.end()), Bytes(512, 0x3C));
  in = smartIn(0xB0, 0xDA, 8);
  ASSERT_EQ(disk->control(storage::ioctlSmartSendDriveCommand, in.data(), 32, out.data(), 24, nullptr), 0);
  EXPECT_EQ(out[19], 0xF4);
  EXPECT_EQ(out[20], 0x2C);
  ASSERT_EQ(f.sent.size(), 2u);
  EXPECT_EQ(f.sent[0].node, "/dev/sg0");
  EXPECT_EQ(f.sent[0].cdb, (Bytes{0x85, 0x08, 0x0E, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0xA0, 0xEC, 0}));
  EXPECT_EQ(f.sent[0].direction, SG_DXFER_FROM_DEV);
  EXPECT_EQ(f.sent[0].length, 512u);
  EXPECT_EQ(f.sent[1].cdb, (Bytes{0x85, 0x06, 0x20, 0, 0xDA, 0, 0, 0, 0, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0}));
  EXPECT_EQ(f.sent[1].direction, SG_DXFER_NONE);
  // Every command that writes, starts a self test or changes a setting: refused, never sent.
  f.sent.clear();
  for (std::uint8_t features : {0xD4, 0xD8, 0xD9, 0xD3}) {
    in = smartIn(0xB0, features, 0);
    EXPECT_EQ(disk->control(storage::ioctlSmartSendDriveCommand, in.data(), 32, out.data(), 16, nullptr),
              storage::errorAccessDenied);
  }
  in = smartIn(0xB0, 0xD6, 512);
  in.resize(32 + 512, 0);
  in[storage::sendCmdInTaskFile + storage::taskCount] = 1;
  EXPECT_EQ(disk->control(storage::ioctlSmartSendDriveCommand, in.data(), static_cast<std::uint32_t>(in.size()),
                          out.data(), 16, nullptr),
            storage::errorAccessDenied);
  Bytes pass(12, 0);
  pass[storage::taskCommand] = 0xCA;  // WRITE DMA
  EXPECT_EQ(disk->control(storage::ioctlIdePassThrough, pass.data(), 12, pass.data(), 12, nullptr),
            storage::errorAccessDenied);
  // The same CDB sent through the SCSI pass-through is held to the same list.
  auto write = testsupport::sendCdb(*disk, {0x85, 0x06, 0x20, 0, 0xD4, 0, 0, 0, 0x01, 0, 0x4F, 0, 0xC2, 0xA0, 0xB0, 0},
                                    storage::dataUnspecified, 0);
  EXPECT_EQ(write.error, storage::errorAccessDenied);
  EXPECT_TRUE(f.sent.empty());
}

}  // namespace

namespace {

// A responder stands in for the ioctl: it sees the request as it would leave, and its answer reaches the
// caller as the sg driver's would, cut to the buffers the request gave.
TEST(HostStorage, AResponderAnswersInPlaceOfTheIoctl) {
  HostFixture f;
  std::vector<platform::HostScsiCommand> seen;
  platform::HostScsiAnswer next;
  platform::setHostScsiResponder([&](const platform::HostScsiCommand& command) {
    seen.push_back(command);
    return next;
  });
  auto disk = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  ASSERT_TRUE(disk);
  Bytes senseBytes(40, 0);
  senseBytes[0] = 0x70;
  senseBytes[2] = 0x05;
  senseBytes[12] = 0x24;
  const struct Case {
    const char* what;
    platform::HostScsiAnswer answer;
    int error;
    std::uint8_t status;
    std::size_t data;
    std::size_t sense;
  } cases[] = {
      {"more data than asked", {0, false, 0, Bytes(100, 0x5A), {}}, 0, 0, 36, 0},
      {"less data than asked", {0, false, 0, Bytes(5, 0x5A), {}}, 0, 0, 5, 0},
      {"check condition, long sense", {0, false, 2, {}, senseBytes}, 0, 2, 0, 32},
      {"the adapter's time-out", {0, true, 0, Bytes(36, 0x5A), {}}, storage::errorSemTimeout, 0xFF, 0, 0},
      {"the node cannot be opened", {storage::errorAccessDenied, false, 0, {}, {}}, storage::errorAccessDenied, 0xFF, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    next = c.answer;
    seen.clear();
    auto answer = testsupport::sendCdb(*disk, {0x12, 0, 0, 0, 36, 0}, storage::dataIn, 36);
    EXPECT_EQ(answer.error, c.error);
    if (c.error) continue;
    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.data, Bytes(c.data, 0x5A));
    EXPECT_EQ(answer.sense, Bytes(senseBytes.begin(), senseBytes.begin() + static_cast<std::ptrdiff_t>(c.sense)));
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].node, "/dev/sg0");
    EXPECT_EQ(seen[0].cdb, (Bytes{0x12, 0, 0, 0, 36, 0}));
    EXPECT_TRUE(seen[0].dataIn);
    EXPECT_EQ(seen[0].dataLength, 36u);
    EXPECT_EQ(seen[0].timeoutMs, 5000u);
  }
  // TEST UNIT READY has no data phase: marked data-out with a buffer, as a driver may send it, it goes
  // without data.
  seen.clear();
  next = {};
  EXPECT_EQ(testsupport::sendCdb(*disk, {0, 0, 0, 0, 0, 0}, storage::dataOut, 512).error, 0);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_FALSE(seen[0].dataIn);
  EXPECT_EQ(seen[0].dataLength, 0u);
  // A refused command never reaches it.
  seen.clear();
  EXPECT_EQ(testsupport::sendCdb(*disk, {0x2A, 0, 0, 0, 0, 0, 0, 0, 1, 0}, storage::dataOut, 512).error,
            storage::errorAccessDenied);
  EXPECT_TRUE(seen.empty());
  EXPECT_TRUE(f.sent.empty());
}

}  // namespace

namespace {

// The host gains a tape (sg2, 2:0:2:0) and a medium changer (sg3, 2:0:3:0); neither has a block device.
struct TapeHostFixture : HostFixture {
  TapeHostFixture() {
    for (const auto& [sg, hctl, type] : {std::tuple{"sg2", "2:0:2:0", "1"}, std::tuple{"sg3", "2:0:3:0", "8"}}) {
      fs::path dev = fs::path(sysfs.path) / "devices/pci0000:00/0000:00:1f.2/host2/target2:0:0" / hctl;
      fs::create_directories(dev);
      std::ofstream(dev / "type") << type << "\n";
      fs::path generic = fs::path(sysfs.path) / "class/scsi_generic" / sg;
      fs::create_directories(generic);
      fs::create_directory_symlink(dev, generic / "device");
    }
    auto tree = std::make_shared<platform::MachineStorage>();
    tree->host = true;
    tree->sysfs = sysfs.path;
    tree->dev = "/dev";
    platform::setMachineStorage(tree);
  }
};

TEST(HostStorage, EachTypeOfDeviceHasItsOwnListAndATapeIsReachedThroughItsGenericNode) {
  TapeHostFixture f;
  auto tree = platform::machineStorage();
  ASSERT_EQ(tree->targets.size(), 4u);
  EXPECT_EQ(tree->targets[2].type, platform::StorageTargetType::Tape);
  EXPECT_EQ(tree->targets[2].driveNumber, 0);
  EXPECT_EQ(tree->targets[2].hostNode, "/dev/sg2");
  EXPECT_EQ(tree->targets[3].type, platform::StorageTargetType::Changer);
  auto disk = platform::openDevice("\\\\.\\PHYSICALDRIVE0");
  auto tape = platform::openDevice("\\\\.\\TAPE0");
  auto port = platform::openDevice("\\\\.\\SCSI2:");
  ASSERT_TRUE(disk && tape && port);
  const std::uint8_t in = storage::dataIn, none = storage::dataUnspecified;
  const struct Case {
    const char* what;
    int target;  // 0 the disk, 2 the tape, 3 the changer (through the port)
    Bytes cdb;
    std::uint8_t direction;
    bool sent;
  } cases[] = {
      {"tape TEST UNIT READY", 2, {0x00, 0, 0, 0, 0, 0}, none, true},
      {"tape REQUEST SENSE", 2, {0x03, 0, 0, 0, 18, 0}, in, true},
      {"tape INQUIRY", 2, {0x12, 0, 0, 0, 36, 0}, in, true},
      {"tape MODE SENSE(6)", 2, {0x1A, 0, 0x3F, 0, 255, 0}, in, true},
      {"tape MODE SENSE(10)", 2, {0x5A, 0, 0x0F, 0, 0, 0, 0, 0, 255, 0}, in, true},
      {"tape LOG SENSE", 2, {0x4D, 0, 0x4C, 0, 0, 0, 0, 1, 0, 0}, in, true},
      {"tape READ POSITION", 2, {0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, in, true},
      {"tape READ BLOCK LIMITS", 2, {0x05, 0, 0, 0, 0, 0}, in, true},
      {"tape REPORT LUNS", 2, {0xA0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0}, in, true},
      {"tape LOG SENSE saving its parameters", 2, {0x4D, 0x01, 0x4C, 0, 0, 0, 0, 1, 0, 0}, in, false},
      {"tape READ(16) would move it", 2, {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, in, false},
      {"tape VERIFY(16) would move it", 2, {0x8F, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, none, false},
      {"tape READ(6)", 2, {0x08, 0, 0, 0, 64, 0}, in, false},
      {"tape REWIND", 2, {0x01, 0, 0, 0, 0, 0}, none, false},
      {"tape LOAD", 2, {0x1B, 0, 0, 0, 0x01, 0}, none, false},
      {"tape UNLOAD", 2, {0x1B, 0, 0, 0, 0x00, 0}, none, false},
      {"tape SPACE", 2, {0x11, 0x03, 0, 0, 0, 0}, none, false},
      {"tape READ CAPACITY is a disk's", 2, {0x25, 0, 0, 0, 0, 0, 0, 0, 0, 0}, in, false},
      {"changer INQUIRY", 3, {0x12, 0, 0, 0, 36, 0}, in, false},
      {"changer TEST UNIT READY", 3, {0x00, 0, 0, 0, 0, 0}, none, false},
      {"changer MOVE MEDIUM", 3, {0xA5, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}, none, false},
      {"disk READ(16) keeps its list", 0, {0x88, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0}, in, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    f.sent.clear();
    const std::uint32_t length = c.direction == in ? 512 : 0;
    auto request = testsupport::passThroughRequest(c.cdb, c.direction, length, {}, 32, 0,
                                                   static_cast<std::uint8_t>(c.target));
    platform::Device& device = c.target == 0 ? *disk : c.target == 2 ? *tape : *port;
    auto answer = testsupport::sendRequest(device, request);
    if (c.sent) {
      EXPECT_EQ(answer.error, 0);
      ASSERT_EQ(f.sent.size(), 1u);
      EXPECT_EQ(f.sent[0].node, c.target == 0 ? "/dev/sg0" : "/dev/sg2");
      EXPECT_EQ(f.sent[0].cdb, c.cdb);
    } else {
      EXPECT_EQ(answer.error, storage::errorAccessDenied);
      EXPECT_TRUE(f.sent.empty());
    }
  }
  // The tape controls' moves are refused before anything is sent; a status is a TEST UNIT READY.
  f.sent.clear();
  platform::TapeHandle handle = platform::openTape("\\\\.\\TAPE0");
  ASSERT_NE(handle, platform::invalidTapeHandle);
  Bytes buffer(64);
  std::uint32_t done = 0;
  EXPECT_EQ(platform::setTapePosition(handle, platform::tapeRewind, 0, 0, 0, false), platform::tapeErrorAccessDenied);
  EXPECT_FALSE(platform::readTape(handle, buffer.data(), 64, done));
  EXPECT_FALSE(platform::writeTape(handle, buffer.data(), 64, done));
  EXPECT_TRUE(f.sent.empty());
  EXPECT_EQ(platform::getTapeStatus(handle), platform::tapeSuccess);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].cdb, (Bytes{0, 0, 0, 0, 0, 0}));
  platform::closeTape(handle);
  // No request ever went to a tape node.
  for (const SentRequest& r : f.sent) {
    EXPECT_EQ(r.node.find("/dev/st"), std::string::npos);
    EXPECT_EQ(r.node.find("/dev/nst"), std::string::npos);
  }
}

}  // namespace
