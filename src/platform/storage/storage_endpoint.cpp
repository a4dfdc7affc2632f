// The storage tree's device nodes and the one decoder of their requests. Each control becomes a request
// (the CDB, its direction, the data and sense spans checked against the caller's buffers, the time-out)
// and goes to the node's target, simulated or on this host; a port device picks the target by the
// request's PathId, TargetId and Lun, a drive ignores them.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <span>
#include <tuple>

#include "platform/arrays/csmi_layout.h"
#include "platform/files/fs.h"
#include "platform/machine/byte_order.h"
#include "platform/machine/machine.h"
#include "platform/machine/pending_controls.h"
#include "platform/os/env.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"
#include "platform/usb/machine_usb.h"
#include "platform/windows/setupapi.h"

namespace platform {
namespace {

std::mutex& storageMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const MachineStorage>& storageProvider() {
  static std::shared_ptr<const MachineStorage> p;
  return p;
}
std::uint64_t installs = 0;

}  // namespace

std::uint8_t storageBusType(const MachineStorage& tree, const StorageTarget& target) {
  for (const StorageController& c : tree.controllers) {
    if (c.port != target.port || target.type == StorageTargetType::Floppy) continue;
    if (c.kind == "sata") return 11;
    if (c.kind == "sas") return 10;
    if (c.kind == "raid") return 8;
    if (c.kind == "usb") return 7;
    if (c.kind == "ide") return target.type == StorageTargetType::Cdrom ? 2 : 3;
    return 1;
  }
  return 0;
}

bool storageTargetAttached(const StorageTarget& target) {
  return target.usbDevice.empty() || usbDeviceAttached(target.usbDevice);
}

std::string StorageTarget::key() const {
  // A diskette has no SCSI address: its own name keeps its state apart from the device at 0-0-0-0.
  if (type == StorageTargetType::Floppy)
    return std::string("floppy-") + static_cast<char>(std::tolower(static_cast<unsigned char>(driveLetter)));
  return std::to_string(port) + "-" + std::to_string(bus) + "-" + std::to_string(target) + "-" + std::to_string(lun);
}

void setMachineStorage(std::shared_ptr<const MachineStorage> storage) {
  if (storage && storage->host && storage->targets.empty()) {
    auto host = std::make_shared<MachineStorage>(readHostStorage(storage->sysfs, storage->dev));
    host->controllers.insert(host->controllers.end(), storage->controllers.begin(), storage->controllers.end());
    storage = host;
  }
  sim::forgetBlockStores();
  sim::forgetMediaStates();
  std::lock_guard<std::mutex> guard(storageMutex());
  storageProvider() = std::move(storage);
  ++installs;
}

std::uint64_t machineStorageInstalls() {
  std::lock_guard<std::mutex> guard(storageMutex());
  return installs;
}

bool blockDevicePresent(const std::string& name) {
  auto tree = machineStorage();
  if (!tree || name.empty() || name.find('/') != std::string::npos || name.find("..") != std::string::npos) return false;
  if (tree->host) return directoryExists(joinPath(joinPath(tree->sysfs, "block"), name));
  std::vector<const StorageTarget*> disks;
  for (const StorageTarget& t : tree->targets)
    if (t.type == StorageTargetType::Disk && !t.arrayMember) disks.push_back(&t);
  std::sort(disks.begin(), disks.end(), [](const StorageTarget* a, const StorageTarget* b) {
    return std::tie(a->port, a->bus, a->target, a->lun) < std::tie(b->port, b->bus, b->target, b->lun);
  });
  for (std::size_t n = 0; n < disks.size(); ++n) {
    std::string letters = n < 26 ? std::string(1, static_cast<char>('a' + n))
                                 : std::string{static_cast<char>('a' + n / 26 - 1), static_cast<char>('a' + n % 26)};
    if (name == "sd" + letters) return true;
  }
  return false;
}

std::shared_ptr<const MachineStorage> machineStorage() {
  std::lock_guard<std::mutex> guard(storageMutex());
  return storageProvider();
}

namespace sim {
namespace {

using namespace storage;

std::uint64_t readLe64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(readLe32(p)) | static_cast<std::uint64_t>(readLe32(p + 4)) << 32;
}

class StorageNode : public Device {
 public:
  // A port device (`target` null) or one target's drive.
  StorageNode(std::shared_ptr<const MachineStorage> tree, int port, const StorageTarget* target)
      : tree_(std::move(tree)), port_(port), target_(target) {}

  int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    return pending_.run([&] { return answerControl(code, in, inSize, out, outSize, returned); });
  }

  // A LACI pass-through's data go to the drive and come back where the caller holds them; any other
  // request is answered whole.
  int controlAround(std::uint32_t code, std::uint8_t* fixed, std::uint32_t fixedSize, std::uint32_t dataAt,
                    std::uint8_t* data, std::uint32_t dataSize, std::uint32_t* returned) override {
    if (target_ || code != csmi::ioctlScsiMiniport || !fixed || !data || !dataSize ||
        dataSize > UINT32_MAX - fixedSize || !laciDataApart(fixed, fixedSize, dataAt))
      return Device::controlAround(code, fixed, fixedSize, dataAt, data, dataSize, returned);
    const std::uint32_t size = fixedSize + dataSize;
    return pending_.run([&] {
      if (returned) *returned = 0;
      StateVersionScope oneLook;
      SettingsScope oneSetting;
      return simulateMiniport(*tree_, port_, fixed, size, fixed, size, returned, data);
    });
  }

  void cancelPending() override { pending_.cancel(); }

  int answerControl(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                    std::uint32_t* returned) {
    if (returned) *returned = 0;
    if ((!in && inSize) || (!out && outSize)) return errorInvalidParameter;
    StateVersionScope oneLook;
    SettingsScope oneSetting;
    if (pulled()) return errorDeviceNotConnected;
    // A miniport request is answered in `out` from the request as it stands, `in` and `out` one buffer
    // or not: no copy of its data.
    if (!target_ && code == csmi::ioctlScsiMiniport)
      return simulateMiniport(*tree_, port_, static_cast<const std::uint8_t*>(in), inSize,
                              static_cast<std::uint8_t*>(out), outSize, returned);
    // The request is read whole before the answer is written: `in` and `out` may be one buffer. A
    // pass-through request fits the stack.
    std::uint8_t small[256];
    std::vector<std::uint8_t> large;
    std::uint8_t* copy = small;
    if (inSize > sizeof small) {
      large.resize(inSize);
      copy = large.data();
    }
    if (inSize) std::memcpy(copy, in, inSize);
    const std::span<const std::uint8_t> request(copy, inSize);
    auto* answer = static_cast<std::uint8_t*>(out);
    // The description can make any control of a drive fail, the pass-through too.
    if (target_ && !tree_->host)
      if (const StorageFault* f = findControlFault(*target_, StorageFault::Kind::Control, code)) return f->error;
    if (target_ && isAtaControl(code))
      return ataControl(*tree_, *target_, code, request.data(), inSize, answer, outSize, returned);
    if (code == ioctlScsiPassThrough || code == ioctlScsiPassThroughDirect)
      return passThrough(code == ioctlScsiPassThroughDirect, request, answer, outSize, returned);
    if (!target_ && code == csmi::ioctlScsiGetInquiryData) return portInquiryData(*tree_, port_, answer, outSize, returned);
    if (!target_) return errorInvalidFunction;
    if (code == ioctlStorageQueryProperty) return queryProperty(request, answer, outSize, returned);
    if (code == ioctlScsiGetAddress) {
      if (target_->type == StorageTargetType::Floppy) return errorInvalidFunction;
      if (outSize < scsiAddressSize) return errorInsufficientBuffer;
      writeLe32(answer, scsiAddressSize);
      answer[4] = target_->port;
      answer[5] = target_->bus;
      answer[6] = target_->target;
      answer[7] = target_->lun;
      if (returned) *returned = scsiAddressSize;
      return 0;
    }
    if (tree_->host) {
      // Only the readiness check reaches a host device; every other control could change it.
      if (code != ioctlStorageCheckVerify) return errorAccessDenied;
      ScsiRequest tur;
      tur.cdbLength = 6;
      tur.direction = dataUnspecified;
      tur.timeoutSeconds = 10;
      ScsiReply reply = hostScsi(*target_, tur);
      return reply.error ? reply.error : reply.status == statusGood ? 0 : errorNotReady;
    }
    return simulateControl(*target_, code, request.data(), inSize, answer, outSize, returned);
  }

  int read(std::uint64_t offset, void* data, std::uint32_t size, std::uint32_t* done) override {
    return transfer(false, offset, static_cast<std::uint8_t*>(data), size, done);
  }
  int write(std::uint64_t offset, const void* data, std::uint32_t size, std::uint32_t* done) override {
    return transfer(true, offset, static_cast<std::uint8_t*>(const_cast<void*>(data)), size, done);
  }

 private:
  // A USB unit pulled from its port after it was opened: its handle answers nothing until it is back.
  bool pulled() const { return target_ && !storageTargetAttached(*target_); }

  int transfer(bool write, std::uint64_t offset, std::uint8_t* data, std::uint32_t size, std::uint32_t* done) {
    if (done) *done = 0;
    if (!target_) return errorInvalidFunction;
    if (!data && size) return errorInvalidParameter;
    StateVersionScope oneLook;
    SettingsScope oneSetting;
    if (pulled()) return errorDeviceNotConnected;
    if (!tree_->host) return simulateTransfer(*target_, write, offset, data, size, done);
    if (write) return errorAccessDenied;
    const StorageTarget& t = *target_;
    if (!t.blockSize || offset % t.blockSize || size % t.blockSize) return errorInvalidParameter;
    ScsiRequest r;
    r.cdb[0] = op::read16;
    writeBe(&r.cdb[2], offset / t.blockSize, 8);
    writeBe(&r.cdb[10], size / t.blockSize, 4);
    r.cdbLength = 16;
    r.direction = dataIn;
    r.data = data;
    r.dataLength = size;
    r.timeoutSeconds = 30;
    ScsiReply reply = hostScsi(t, r);
    if (reply.error) return reply.error;
    if (reply.status != statusGood) return errorIoDevice;
    if (done) *done = reply.transferred;
    return 0;
  }

  // The adapter (property 1) and device (property 0) descriptors of a drive, standard queries only.
  int queryProperty(std::span<const std::uint8_t> request, std::uint8_t* out, std::uint32_t outSize,
                    std::uint32_t* returned) {
    if (request.size() < 8 || readLe32(&request[4]) != 0 || target_->type == StorageTargetType::Floppy)
      return errorInvalidFunction;
    std::uint32_t property = readLe32(&request[0]);
    std::vector<std::uint8_t> d;
    std::uint8_t busType = storageBusType(*tree_, *target_);
    if (property == 1) {
      d.assign(32, 0);
      writeLe32(&d[0], 32);
      writeLe32(&d[4], 32);
      writeLe32(&d[8], storageMaxTransferLength);
      writeLe32(&d[12], storageMaxTransferLength / 4096 + 1);
      d[24] = busType;
    } else if (property == 0) {
      d.assign(40, 0);
      const std::vector<std::uint8_t>& inq = target_->inquiry;
      d[8] = inq.empty() ? (target_->type == StorageTargetType::Cdrom ? 5 : 0) : inq[0] & 0x1F;
      d[10] = target_->removable || target_->type == StorageTargetType::Cdrom;
      d[28] = busType;
      auto field = [&](std::size_t offsetAt, std::size_t from, std::size_t length) {
        if (inq.size() < from + length) return;
        writeLe32(&d[offsetAt], static_cast<std::uint32_t>(d.size()));
        d.insert(d.end(), inq.begin() + static_cast<std::ptrdiff_t>(from),
                 inq.begin() + static_cast<std::ptrdiff_t>(from + length));
        d.push_back(0);
      };
      field(12, 8, 8);
      field(16, 16, 16);
      field(20, 32, 4);
      writeLe32(&d[0], 40);
      writeLe32(&d[4], static_cast<std::uint32_t>(d.size()));
    } else {
      return errorInvalidFunction;
    }
    if (outSize < 8) return errorInsufficientBuffer;
    std::uint32_t n = std::min<std::uint32_t>(outSize, static_cast<std::uint32_t>(d.size()));
    std::memcpy(out, d.data(), n);
    if (returned) *returned = n;
    return 0;
  }

  const StorageTarget* addressed(std::span<const std::uint8_t> request) const {
    if (target_) return target_;
    for (const StorageTarget& t : tree_->targets)
      if (t.port == port_ && t.bus == request[passThroughPathId] && t.target == request[passThroughTargetId] &&
          t.lun == request[passThroughLun] && t.type != StorageTargetType::Floppy && !t.arrayMember)
        return &t;
    return nullptr;
  }

  int passThrough(bool direct, std::span<const std::uint8_t> request, std::uint8_t* out, std::uint32_t outSize,
                  std::uint32_t* returned) {
    std::uint32_t inSize = static_cast<std::uint32_t>(request.size());
    if (inSize < passThroughSize || outSize < passThroughSize || readLe16(&request[0]) != passThroughSize)
      return errorInvalidParameter;
    ScsiRequest r;
    r.cdbLength = request[passThroughCdbLength];
    r.direction = request[passThroughDataIn];
    r.dataLength = readLe32(&request[passThroughDataTransferLength]);
    r.timeoutSeconds = readLe32(&request[passThroughTimeOutValue]);
    std::uint64_t dataField = readLe64(&request[passThroughDataBuffer]);
    std::uint32_t senseLength = request[passThroughSenseInfoLength];
    std::uint64_t senseOffset = readLe32(&request[passThroughSenseInfoOffset]);
    if (r.cdbLength == 0 || r.cdbLength > maxCdbLength || r.direction > dataUnspecified) return errorInvalidParameter;
    if (senseLength && (senseOffset < passThroughSize || senseOffset + senseLength > outSize))
      return errorInvalidParameter;
    std::memcpy(r.cdb, &request[passThroughCdb], r.cdbLength);
    if (r.dataLength) {
      if (direct) {
        if (!dataField) return errorInvalidParameter;
        r.data = reinterpret_cast<std::uint8_t*>(static_cast<std::uintptr_t>(dataField));
      } else {
        // Data out travels in the request, data in comes back in the answer.
        std::uint64_t limit = r.direction == dataOut ? inSize : r.direction == dataIn ? outSize
                                                                                      : std::min(inSize, outSize);
        // Compared without adding to the request's offset, which can be any 64-bit value.
        if (dataField < passThroughSize || dataField > limit || r.dataLength > limit - dataField)
          return errorInvalidParameter;
        // Data in is written before it is read back, and only what moved goes back.
        if (scratch_.size() < r.dataLength) scratch_.resize(r.dataLength);
        if (r.direction != dataIn) std::memcpy(scratch_.data(), &request[dataField], r.dataLength);
        r.data = scratch_.data();
      }
    }
    const StorageTarget* target = addressed(request);
    if (!target) return errorInvalidParameter;
    ScsiReply reply;
    if (tree_->host) {
      if (!hostCommandAllowed(target->type, r.cdb, r.cdbLength, r.direction)) return errorAccessDenied;
      reply = hostScsi(*target, r);
    } else {
      reply = simulateScsi(*tree_, *target, r);
    }
    if (reply.error) return reply.error;
    std::memcpy(out, request.data(), passThroughSize);
    out[passThroughScsiStatus] = reply.status;
    std::uint32_t senseReturned = std::min<std::uint32_t>(senseLength, static_cast<std::uint32_t>(reply.sense.size()));
    out[passThroughSenseInfoLength] = static_cast<std::uint8_t>(senseReturned);
    if (senseReturned) std::memcpy(out + senseOffset, reply.sense.data(), senseReturned);
    writeLe32(out + passThroughDataTransferLength, std::min(reply.transferred, r.dataLength));
    std::uint64_t end = passThroughSize;
    if (senseReturned) end = std::max<std::uint64_t>(end, senseOffset + senseReturned);
    if (!direct && r.direction == dataIn && r.dataLength) {
      std::memcpy(out + dataField, scratch_.data(), std::min(reply.transferred, r.dataLength));
      end = std::max<std::uint64_t>(end, dataField + std::min(reply.transferred, r.dataLength));
    }
    if (returned) *returned = static_cast<std::uint32_t>(end);
    return 0;
  }

  std::shared_ptr<const MachineStorage> tree_;
  int port_;
  const StorageTarget* target_;
  PendingControls pending_;
  // The buffered pass-through's data, kept for the node's next request.
  std::vector<std::uint8_t> scratch_;
};

// A decimal number that makes up the rest of the text (before an optional suffix).
bool numberAt(const std::string& text, std::size_t at, const char* suffix, unsigned& number) {
  std::size_t end = at;
  while (end < text.size() && std::isdigit(static_cast<unsigned char>(text[end]))) ++end;
  if (end == at || end - at > 3 || text.compare(end, std::string::npos, suffix) != 0) return false;
  number = static_cast<unsigned>(std::stoul(text.substr(at, end - at)));
  return true;
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.compare(0, prefix.size(), prefix) == 0; }

std::string lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// USB mass storage has no SCSI port of its own: its units are reached by their drive names only.
bool usbPort(const MachineStorage& tree, int port) {
  for (const StorageController& c : tree.controllers)
    if (c.port == port) return c.kind == "usb";
  return false;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> storageNodeNames() {
  std::vector<std::pair<std::string, std::string>> names;
  auto tree = machineStorage();
  if (!tree) return names;
  std::vector<int> ports;
  for (const StorageController& c : tree->controllers) ports.push_back(c.port);
  for (const StorageTarget& t : tree->targets)
    if (t.type != StorageTargetType::Floppy) ports.push_back(t.port);
  std::sort(ports.begin(), ports.end());
  ports.erase(std::unique(ports.begin(), ports.end()), ports.end());
  std::erase_if(ports, [&](int p) { return usbPort(*tree, p); });
  for (int p : ports) names.emplace_back("Scsi" + std::to_string(p) + ":", "\\Device\\Scsi\\port" + std::to_string(p));
  for (const StorageTarget& t : tree->targets) {
    std::string n = std::to_string(t.driveNumber);
    if (t.type == StorageTargetType::Disk && t.driveNumber >= 0)
      names.emplace_back("PhysicalDrive" + n, "\\Device\\Harddisk" + n + "\\DR" + n);
    else if (t.type == StorageTargetType::Cdrom && t.driveNumber >= 0)
      names.emplace_back("CdRom" + n, "\\Device\\CdRom" + n);
    else if (t.type == StorageTargetType::Tape && t.driveNumber >= 0)
      names.emplace_back("Tape" + n, "\\Device\\Tape" + n);
    else if (t.type == StorageTargetType::Floppy)
      names.emplace_back(std::string(1, static_cast<char>(std::toupper(static_cast<unsigned char>(t.driveLetter)))) + ":",
                         "\\Device\\Floppy0");
  }
  return names;
}

namespace {

// The node a name opens: a port (`port` its number) or one target (`found`); false for a name the tree
// does not know. A device interface path names the node of its device.
bool findStorageNode(const MachineStorage& tree, const std::string& name, int& port, const StorageTarget*& found) {
  port = -1;
  found = nullptr;
  std::string key = lower(name);
  if (startsWith(key, "\\\\?\\")) {
    std::string node = deviceNodeOfInterfacePath(name);
    return !node.empty() && !startsWith(lower(node), "\\\\?\\") && findStorageNode(tree, node, port, found);
  }
  unsigned n = 0;
  auto byDrive = [&](StorageTargetType type) {
    for (const StorageTarget& t : tree.targets)
      if (t.type == type && t.driveNumber == static_cast<int>(n)) return &t;
    return static_cast<const StorageTarget*>(nullptr);
  };
  if (startsWith(key, lower(scsiPortPrefix)) && numberAt(key, std::strlen(scsiPortPrefix), ":", n)) {
    for (const StorageController& c : tree.controllers)
      if (c.port == n) port = static_cast<int>(n);
    for (const StorageTarget& t : tree.targets)
      if (t.port == n && t.type != StorageTargetType::Floppy) port = static_cast<int>(n);
    if (port >= 0 && usbPort(tree, port)) port = -1;
  } else if (startsWith(key, lower(physicalDrivePrefix)) && numberAt(key, std::strlen(physicalDrivePrefix), "", n)) {
    found = byDrive(StorageTargetType::Disk);
  } else if (startsWith(key, lower(cdromPrefix)) && numberAt(key, std::strlen(cdromPrefix), "", n)) {
    found = byDrive(StorageTargetType::Cdrom);
  } else if (startsWith(key, lower(tapePrefix)) && numberAt(key, std::strlen(tapePrefix), "", n)) {
    found = byDrive(StorageTargetType::Tape);
  } else if (key.size() == 6 && startsWith(key, "\\\\.\\") && std::isalpha(static_cast<unsigned char>(key[4])) &&
             key[5] == ':') {
    for (const StorageTarget& t : tree.targets)
      if (t.type == StorageTargetType::Floppy && std::tolower(static_cast<unsigned char>(t.driveLetter)) == key[4])
        found = &t;
  }
  return port >= 0 || found;
}

}  // namespace

const StorageTarget* findStorageTarget(const MachineStorage& tree, const std::string& name) {
  int port = -1;
  const StorageTarget* found = nullptr;
  return findStorageNode(tree, name, port, found) ? found : nullptr;
}

std::unique_ptr<Device> openStorageNode(const std::string& name, int& error) {
  error = errorFileNotFound;
  auto tree = machineStorage();
  if (!tree) return nullptr;
  int port = -1;
  const StorageTarget* found = nullptr;
  // A USB unit off its port is not there to open.
  if (!findStorageNode(*tree, name, port, found) || (found && !storageTargetAttached(*found))) return nullptr;
  if (found) {
    if (const StorageFault* f = findControlFault(*found, StorageFault::Kind::Open)) {
      error = f->error;
      return nullptr;
    }
  }
  error = 0;
  return std::make_unique<StorageNode>(tree, port, found);
}

}  // namespace sim

bool storageInUse(const std::string& name, const StorageAddress* at) {
  auto tree = machineStorage();
  // A host's devices are read-only whatever they hold.
  if (!tree || tree->host) return true;
  int port = -1;
  const StorageTarget* found = nullptr;
  if (!sim::findStorageNode(*tree, name, port, found)) return true;
  // A unit that holds a mounted volume is the system's as well.
  auto held = [](const StorageTarget& t) { return t.inUse || !t.volumes.empty(); };
  if (found) return held(*found);
  bool known = false;
  for (const StorageTarget& t : tree->targets) {
    if (t.port != port || t.type == StorageTargetType::Floppy) continue;
    if (at && (t.bus != at->bus || t.target != at->target || t.lun != at->lun)) continue;
    if (held(t)) return true;
    known = true;
  }
  return at && !known;
}

std::string storageUnitKey(const std::string& name, const StorageAddress* at) {
  auto tree = machineStorage();
  int port = -1;
  const StorageTarget* found = nullptr;
  if (!tree || !sim::findStorageNode(*tree, name, port, found)) return {};
  if (found) return found->key();
  if (!at) return {};
  for (const StorageTarget& t : tree->targets)
    if (t.port == port && t.type != StorageTargetType::Floppy && t.bus == at->bus && t.target == at->target &&
        t.lun == at->lun)
      return t.key();
  return {};
}

std::vector<std::string> storageWrittenUnits(const std::string& name, const StorageAddress* at) {
  std::vector<std::string> units;
  const std::string own = storageUnitKey(name, at);
  if (own.empty()) return units;
  units.push_back(own);
  auto tree = machineStorage();
  const StorageTarget* volume = nullptr;
  for (const StorageTarget& t : tree->targets)
    if (t.key() == own) volume = &t;
  if (!volume || !volume->arrayVolume) return units;
  const StorageArrayVolume& layout = *volume->arrayVolume;
  for (const auto& [bus, target] : layout.members)
    for (const StorageTarget& t : tree->targets)
      if (t.arrayMember && t.port == layout.port && t.bus == bus && t.target == target && t.lun == 0)
        units.push_back(t.key());
  return units;
}

bool changeStorageMedium(const std::string& name, MediumChange change, std::string& error) {
  auto tree = machineStorage();
  const StorageTarget* target = tree ? sim::findStorageTarget(*tree, name) : nullptr;
  if (!target) {
    error = name + ": no such drive";
    return false;
  }
  if (tree->host) {
    error = name + ": a drive of this host is never changed";
    return false;
  }
  if (!target->removable) {
    error = name + ": the drive has no removable medium";
    return false;
  }
  if (!sim::changeMedium(*target, change)) {
    error = name + ": the drive's state could not be changed";
    return false;
  }
  // A tape put in is loaded at its beginning.
  if (change == MediumChange::Insert && target->type == StorageTargetType::Tape) sim::rewindTapeState(*target);
  return true;
}

bool storageHostSourced(const std::string& name) {
  auto tree = machineStorage();
  int port = -1;
  const StorageTarget* found = nullptr;
  return tree && tree->host && sim::findStorageNode(*tree, name, port, found);
}

}  // namespace platform
