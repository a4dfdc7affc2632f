// A small machine for the device-tree tests: a host bridge, a root port (bus 3) holding a SAS card in
// slot 4 with one disk, an LPC bridge with a diskette, an on-board SATA controller with a DVD drive and
// a USB key, and an on-board function on bus 5 after the card. Vendor ids are unassigned ones.
#pragma once

#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "platform/machine/machine_hardware.h"
#include "platform/storage/machine_storage.h"
#include "platform/windows/setupapi.h"

namespace devicetreetest {

// PCI functions held in memory, each with its own 256-byte configuration space. Port and physical
// reads fail, so configuration space is the only hardware access that answers.
class TreeHardware : public platform::MachineHardware {
 public:
  struct Function {
    platform::PciFunctionInfo info;
    std::uint8_t space[256] = {};
  };
  std::vector<Function> functions;

  // Appends a function and fills in the configuration fields that identify it. The reference
  // points into the vector, so it is good only until the next add(), which may move the elements;
  // set further registers before that.
  Function& add(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint16_t vendor, std::uint16_t id,
                std::uint8_t base, std::uint8_t sub, const char* description, std::uint8_t slot = 0) {
    Function f;
    f.info.bus = bus;
    f.info.device = device;
    f.info.function = function;
    f.info.slot = slot;
    f.info.description = description;
    f.info.vendorName = "Test Vendor";
    // Configuration space is little-endian: vendor 0x1F0A is stored as 0A, 1F.
    f.space[0] = static_cast<std::uint8_t>(vendor);
    f.space[1] = static_cast<std::uint8_t>(vendor >> 8);
    f.space[2] = static_cast<std::uint8_t>(id);
    f.space[3] = static_cast<std::uint8_t>(id >> 8);
    // Offset 8 is the revision and 11 and 10 the class and subclass; the programming interface at
    // 9 stays 0.
    f.space[8] = 1;
    f.space[10] = sub;
    f.space[11] = base;
    functions.push_back(f);
    return functions.back();
  }

  bool readPort(std::uint32_t, std::uint32_t, std::uint32_t&) const override { return false; }
  bool readPhysical(std::uint64_t, std::uint64_t, std::uint8_t*) const override { return false; }
  bool readPciConfig(std::uint8_t bus, std::uint8_t device, std::uint8_t function, std::uint8_t space[256]) const override {
    for (const Function& f : functions)
      if (f.info.bus == bus && f.info.device == device && f.info.function == function) {
        std::memcpy(space, f.space, 256);
        return true;
      }
    // No function at that address: the caller's buffer is left as it was.
    return false;
  }
  std::vector<platform::PciFunctionInfo> pciFunctions() const override {
    std::vector<platform::PciFunctionInfo> out;
    for (const Function& f : functions) out.push_back(f.info);
    return out;
  }
};

// Builds the 36 bytes of standard SCSI inquiry data. Type 0 is a disk and 5 a CD or DVD drive.
inline std::vector<std::uint8_t> inquiryOf(std::uint8_t type, const char* vendor, const char* product, bool removable) {
  std::vector<std::uint8_t> inq(36, ' ');
  inq[0] = type;
  // The top bit of byte 1 marks a removable medium.
  inq[1] = removable ? 0x80 : 0;
  inq[2] = 5;
  inq[3] = 2;
  // The additional length counts the bytes after byte 4: 36 - 5 = 31.
  inq[4] = 31;
  inq[5] = inq[6] = inq[7] = 0;
  // Text longer than its field is cut, and shorter text keeps the blanks of the initial fill:
  // "TESTCO" is followed by two.
  std::memcpy(&inq[8], vendor, std::min<std::size_t>(8, std::strlen(vendor)));
  std::memcpy(&inq[16], product, std::min<std::size_t>(16, std::strlen(product)));
  std::memcpy(&inq[32], "1.00", 4);
  return inq;
}

// Installs the machine for as long as the fixture lives. The two previous pointers are initialised
// before the constructor's body, so they hold what was there before install().
struct DeviceTreeFixture {
  // What the process had installed, put back afterwards.
  std::shared_ptr<const platform::MachineHardware> previousHardware = platform::machineHardware();
  std::shared_ptr<const platform::MachineStorage> previousStorage = platform::machineStorage();
  std::shared_ptr<TreeHardware> hardware = std::make_shared<TreeHardware>();
  std::shared_ptr<platform::MachineStorage> storage = std::make_shared<platform::MachineStorage>();

  DeviceTreeFixture() {
    hardware->add(0, 0, 0, 0x1F0A, 0x0001, 0x06, 0x00, "Host bridge");
    auto& port = hardware->add(0, 1, 0, 0x1F0A, 0x0002, 0x06, 0x04, "Root port");
    // Header type 1 makes this a PCI-to-PCI bridge. Its primary bus is 0 and its secondary and
    // subordinate buses are both 3, which puts the card added next behind it.
    port.space[14] = 1;
    port.space[0x18] = 0;
    port.space[0x19] = 3;
    port.space[0x1A] = 3;
    auto& card = hardware->add(3, 0, 0, 0x1F3C, 0x0107, 0x01, 0x07, "SAS card", 4);
    // Bit 0 of a base address register marks I/O space, so 0x4001 means port 4000h.
    card.space[0x10] = 0x01;
    card.space[0x11] = 0x40;  // I/O at 4000h
    card.space[0x14] = 0x00;
    card.space[0x17] = 0xF7;  // memory at F7000000h
    card.space[0x3C] = 11;
    card.space[0x3D] = 1;
    hardware->add(0, 31, 0, 0x1F0A, 0x0003, 0x06, 0x01, "LPC bridge");
    hardware->add(0, 31, 2, 0x1F0A, 0x0004, 0x01, 0x06, "SATA controller");
    hardware->add(0, 29, 0, 0x1F0A, 0x0005, 0x0C, 0x03, "USB controller");
    // The root port covers bus 3 alone, so no bridge in the fixture leads to bus 5.
    hardware->add(5, 0, 0, 0x1F0A, 0x0006, 0x03, 0x00, "Video controller");
    // Bus, device and function repeat those of the PCI functions above, and the number after them
    // is the port by which the targets below name their controller. Both have to stay in step.
    storage->controllers.push_back({"sas", 3, 0, 0, 1, "SAS card"});
    storage->controllers.push_back({"sata", 0, 31, 2, 0, "SATA controller"});
    storage->controllers.push_back({"usb", 0, 29, 0, 2, "USB controller"});
    platform::StorageTarget disk;
    disk.port = 1;
    disk.target = 1;
    disk.driveNumber = 0;
    disk.blocks = 1000;
    disk.inquiry = inquiryOf(0, "TESTCO", "SAS DISK", false);
    storage->targets.push_back(disk);
    platform::StorageTarget dvd;
    dvd.port = 0;
    dvd.type = platform::StorageTargetType::Cdrom;
    // The disk and the DVD drive both have drive number 0; the USB key, a second disk, has 1.
    dvd.driveNumber = 0;
    dvd.blocks = 100;
    dvd.blockSize = 2048;
    dvd.removable = true;
    dvd.inquiry = inquiryOf(5, "TESTCO", "DVD DRIVE", true);
    storage->targets.push_back(dvd);
    platform::StorageTarget key;
    key.port = 2;
    key.driveNumber = 1;
    key.blocks = 2000;
    key.removable = true;
    key.inquiry = inquiryOf(0, "Generic", "Flash Disk", true);
    storage->targets.push_back(key);
    // The diskette is given a drive letter, but no port and no inquiry data.
    platform::StorageTarget floppy;
    floppy.type = platform::StorageTargetType::Floppy;
    floppy.driveLetter = 'a';
    floppy.blocks = 2880;
    floppy.removable = true;
    storage->targets.push_back(floppy);
    install();
  }
  // The tree is dropped first, so one that a test installed does not stay behind when the earlier
  // storage and hardware return.
  ~DeviceTreeFixture() {
    platform::setDeviceTree(nullptr);
    platform::setMachineStorage(previousStorage);
    platform::setMachineHardware(previousHardware);
  }
  // A test that has changed hardware or storage can call this again; clearing the tree discards
  // one set explicitly before.
  void install() {
    platform::setMachineHardware(hardware);
    platform::setMachineStorage(storage);
    platform::setDeviceTree(nullptr);
  }
  // The tree derived from the fixture, for a test to change and install.
  std::shared_ptr<platform::DeviceTree> derived() const {
    // Each call derives a new tree, so changing it affects neither the fixture nor the installed
    // tree.
    return std::make_shared<platform::DeviceTree>(platform::deriveDeviceTree(hardware.get(), storage.get()));
  }
};

// The index of the node with that instance-id prefix, or -1.
inline int nodeIndex(const platform::DeviceTree& tree, const std::string& prefix) {
  // The first match wins, and an empty prefix matches node 0 if there is one.
  for (std::size_t i = 0; i < tree.nodes.size(); ++i)
    if (tree.nodes[i].instanceId.compare(0, prefix.size(), prefix) == 0) return static_cast<int>(i);
  return -1;
}

}  // namespace devicetreetest
