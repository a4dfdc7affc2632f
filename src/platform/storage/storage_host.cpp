#include "platform/storage/storage_host.h"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <set>
#include <tuple>

#include "platform/files/fs.h"
#include "platform/removable/tape_layout.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_host_seam.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"

namespace platform {
namespace {

using namespace storage;

int systemError(int code) {
  switch (code) {
    case ENOENT: case ENODEV: case ENXIO: return errorFileNotFound;
    case EACCES: case EPERM: return errorAccessDenied;
    case EBUSY: return errorSharingViolation;
    case ETIMEDOUT: return errorSemTimeout;
    default: return errorIoDevice;
  }
}

int realSgIo(const std::string& node, sg_io_hdr_t& header) {
  int fd = ::open(node.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return systemError(errno);
  int result = ::ioctl(fd, SG_IO, &header);
  int saved = errno;
  ::close(fd);
  return result < 0 ? systemError(saved) : 0;
}

std::mutex& sgMutex() {
  static std::mutex m;
  return m;
}
SgIoFunction& sgFunction() {
  static SgIoFunction f = realSgIo;
  return f;
}

std::string trimmed(const std::string& text) {
  std::size_t end = text.find_last_not_of(" \n\r\t");
  return end == std::string::npos ? std::string() : text.substr(0, end + 1);
}

bool readNumber(const std::string& path, std::uint64_t& value) {
  std::string text;
  ReadLimits limits;
  limits.maxBytes = 4096;
  if (!readFile(path, text, limits)) return false;
  text = trimmed(text);
  char* end = nullptr;
  value = std::strtoull(text.c_str(), &end, 10);
  return !text.empty() && end && *end == '\0';
}

// The length a CDB of that operation code has by its group.
std::uint8_t groupLength(std::uint8_t opcode) {
  switch (opcode >> 5) {
    case 0: return 6;
    case 1: case 2: return 10;
    case 4: return 16;
    case 5: return 12;
    default: return 0xFF;
  }
}

// A sysfs attribute's text without its line end; empty when absent or unreadable.
std::string readAttribute(const std::string& path) {
  std::string text;
  ReadLimits limits;
  limits.maxBytes = 4096;
  if (!readFile(path, text, limits)) return std::string();
  return trimmed(text.substr(0, text.find('\n')));
}

// An INQUIRY text field: its printable ASCII, cut or blank-padded to the field's width.
void putField(std::vector<std::uint8_t>& data, std::size_t at, std::size_t width, const std::string& text) {
  std::size_t n = 0;
  for (char c : text)
    if (n < width && c >= 0x20 && c < 0x7F) data[at + n++] = static_cast<std::uint8_t>(c);
  for (; n < width; ++n) data[at + n] = ' ';
}

// Reads whole blocks of a block node opened read-only: 0, EINVAL past the node's end, or the errno.
int readNode(int fd, std::uint64_t offset, std::uint8_t* out, std::uint64_t bytes) {
  while (bytes) {
    ssize_t got = ::pread(fd, out, static_cast<std::size_t>(std::min<std::uint64_t>(bytes, 1u << 30)),
                          static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return errno;
    if (got == 0) return EINVAL;
    out += got;
    offset += static_cast<std::uint64_t>(got);
    bytes -= static_cast<std::uint64_t>(got);
  }
  return 0;
}

// The PCI function (domain:bus:device.function) a sysfs device path lies under, the nearest one.
bool pciFunctionOf(const std::string& resolved, unsigned& bus, unsigned& device, unsigned& function) {
  bool found = false;
  std::size_t start = 0;
  while (start < resolved.size()) {
    std::size_t end = resolved.find('/', start);
    if (end == std::string::npos) end = resolved.size();
    unsigned domain = 0, b = 0, d = 0, f = 0;
    char tail = 0;
    if (std::sscanf(resolved.substr(start, end - start).c_str(), "%4x:%2x:%2x.%1x%c", &domain, &b, &d, &f, &tail) == 4) {
      bus = b;
      device = d;
      function = f;
      found = true;
    }
    start = end + 1;
  }
  return found;
}

}  // namespace

void setSgIoFunction(SgIoFunction function) {
  std::lock_guard<std::mutex> guard(sgMutex());
  sgFunction() = function ? std::move(function) : SgIoFunction(realSgIo);
}

void setHostScsiResponder(HostScsiResponder responder) {
  if (!responder) {
    setSgIoFunction(nullptr);
    return;
  }
  setSgIoFunction([responder = std::move(responder)](const std::string& node, sg_io_hdr_t& header) {
    HostScsiCommand command;
    command.node = node;
    command.cdb.assign(header.cmdp, header.cmdp + header.cmd_len);
    command.dataIn = header.dxfer_direction == SG_DXFER_FROM_DEV;
    command.dataLength = header.dxfer_len;
    command.timeoutMs = header.timeout;
    HostScsiAnswer answer = responder(command);
    if (answer.error) return answer.error;
    // As the sg driver fills the header: at most the buffers' lengths, the rest as the residue.
    std::size_t moved = command.dataIn && header.dxferp ? std::min<std::size_t>(answer.data.size(), header.dxfer_len) : 0;
    if (moved) std::memcpy(header.dxferp, answer.data.data(), moved);
    header.resid = static_cast<int>(header.dxfer_len - moved);
    std::size_t senseLength = std::min<std::size_t>(answer.sense.size(), header.mx_sb_len);
    if (senseLength) std::memcpy(header.sbp, answer.sense.data(), senseLength);
    header.sb_len_wr = static_cast<unsigned char>(senseLength);
    header.status = answer.status;
    header.masked_status = static_cast<unsigned char>(answer.status >> 1);
    header.host_status = answer.timedOut ? 0x03 : 0;
    header.driver_status = senseLength ? 0x08 : 0;
    return 0;
  });
}

namespace sim {

// ATA PASS-THROUGH(16): only the ATA commands that read (IDENTIFY, IDENTIFY PACKET, READ LOG EXT,
// CHECK POWER MODE, and SMART READ DATA, READ THRESHOLDS, READ LOG, RETURN STATUS) in PIO data-in or
// non-data, nothing multi-count outside the logs.
static bool ataCommandReads(const std::uint8_t* cdb) {
  const std::uint8_t protocol = (cdb[1] >> 1) & 0x0F;
  if (protocol != 3 && protocol != 4) return false;
  if (protocol == 4 && !(cdb[2] & 0x08)) return false;  // data must flow from the device
  switch (cdb[14]) {
    case 0xEC: case 0xA1: case 0x2F: case 0xE5:
      return true;
    case 0xB0:
      if (cdb[10] != 0x4F || cdb[12] != 0xC2) return false;
      return cdb[4] == 0xD0 || cdb[4] == 0xD1 || cdb[4] == 0xD5 || cdb[4] == 0xDA;
    default:
      return false;
  }
}

// A tape moves for a READ, a VERIFY, a SPACE or a REWIND: it is asked only what it tells standing still.
static bool tapeCommandReads(const std::uint8_t* cdb) {
  switch (cdb[0]) {
    case op::testUnitReady: case op::requestSense: case op::inquiry: case op::modeSense6: case op::modeSense10:
    case op::reportLuns: case tapelayout::op::readBlockLimits:
      return true;
    case tapelayout::op::readPosition:
      // The short form; the long and extended forms are read the same way, any other service action not.
      return (cdb[1] & 0x1F) <= 0x08;
    case op::logSense:
      return (cdb[1] & 0x01) == 0;
    default:
      return false;
  }
}

bool hostCommandAllowed(StorageTargetType type, const std::uint8_t* cdb, std::uint8_t cdbLength,
                        std::uint8_t direction) {
  // A medium changer's every command may move its robot.
  if (type == StorageTargetType::Changer) return false;
  // TEST UNIT READY has no data phase: whatever direction the caller marks, nothing is moved.
  if (cdb && cdbLength >= 6 && cdb[0] == op::testUnitReady) return true;
  if (!cdb || cdbLength == 0 || direction == dataOut || cdbLength < groupLength(cdb[0])) return false;
  if (type == StorageTargetType::Tape) return tapeCommandReads(cdb);
  switch (cdb[0]) {
    case op::testUnitReady: case op::requestSense: case op::inquiry: case op::modeSense6: case op::modeSense10:
    case op::readCapacity10: case op::read10: case op::read16: case op::verify10: case op::verify16:
    case op::readDefectData10: case op::readDefectData12: case op::reportLuns: case op::readToc:
    case op::getConfiguration: case op::readDiscInformation: case op::readTrackInformation:
      return true;
    case op::logSense:
      // SP set would make the device save its parameters.
      return (cdb[1] & 0x01) == 0;
    case op::serviceActionIn16:
      return (cdb[1] & 0x1F) == op::readCapacity16ServiceAction;
    case op::ataPassThrough16:
      return ataCommandReads(cdb);
    default:
      return false;
  }
}

// A block disk's commands, answered as a port driver answers for a disk that speaks no SCSI: the
// identity and capacity from sysfs (taken when the tree was read), the blocks read from the node, opened
// read-only for each command. Only the allow-list's commands get here; those it lets through that a
// disk without SCSI has no answer for (defect lists, ATA pass-through, optical commands) are invalid.
static ScsiReply blockScsi(const StorageTarget& t, const ScsiRequest& r) {
  ScsiReply reply;
  const std::uint8_t* cdb = r.cdb;
  const bool evpd = cdb[1] & 0x01;
  switch (cdb[0]) {
    case op::testUnitReady: case op::requestSense: case op::inquiry: case op::reportLuns:
      break;
    default:
      // A removable drive without a medium has no blocks to tell of.
      if (t.blocks == 0) return checkCondition(senseNotReady, 0x3A, 0x00);
      break;
  }
  switch (cdb[0]) {
    case op::testUnitReady: {
      int fd = ::open(t.hostNode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
      if (fd < 0) {
        reply.error = systemError(errno);
        return reply;
      }
      ::close(fd);
      return t.blocks == 0 ? checkCondition(senseNotReady, 0x3A, 0x00) : reply;
    }
    case op::requestSense: {
      std::vector<std::uint8_t> sense(fixedSenseSize, 0);
      sense[0] = 0x70;
      sense[7] = fixedSenseSize - 8;
      return dataReply(r, sense, cdb[4]);
    }
    case op::inquiry: {
      const std::uint32_t allocation = readBe(&cdb[3], 2);
      if (!evpd) return cdb[2] ? illegalField() : dataReply(r, t.inquiry, allocation);
      std::vector<std::uint8_t> page = {0, cdb[2], 0, 0};
      if (cdb[2] == 0x00) {
        page.push_back(0x00);
        for (const auto& [code, contents] : t.vpdPages) page.push_back(code);
      } else if (auto found = t.vpdPages.find(cdb[2]); found != t.vpdPages.end()) {
        page = found->second;
      } else {
        return illegalField();
      }
      writeBe(&page[2], page.size() - 4, 2);
      return dataReply(r, page, allocation);
    }
    case op::reportLuns: {
      std::vector<std::uint8_t> list(16, 0);
      writeBe(&list[0], 8, 4);
      return dataReply(r, list, static_cast<std::uint32_t>(readBe(&cdb[6], 4)));
    }
    case op::readCapacity10: {
      std::vector<std::uint8_t> answer(8, 0);
      writeBe(&answer[0], std::min<std::uint64_t>(t.blocks - 1, 0xFFFFFFFFu), 4);
      writeBe(&answer[4], t.blockSize, 4);
      return dataReply(r, answer, 8);
    }
    case op::serviceActionIn16: {
      std::vector<std::uint8_t> answer(32, 0);
      writeBe(&answer[0], t.blocks - 1, 8);
      writeBe(&answer[8], t.blockSize, 4);
      return dataReply(r, answer, static_cast<std::uint32_t>(readBe(&cdb[10], 4)));
    }
    case op::modeSense6: case op::modeSense10: {
      // Only the header and the block descriptor: such a disk has no mode pages.
      if ((cdb[2] & 0x3F) != 0x3F) return illegalField();
      const bool six = cdb[0] == op::modeSense6;
      const bool descriptor = !(cdb[1] & 0x08);
      std::vector<std::uint8_t> answer(six ? 4 : 8, 0);
      const std::uint8_t protect = t.writeProtected ? 0x80 : 0;
      if (descriptor) {
        std::vector<std::uint8_t> block(8, 0);
        writeBe(&block[0], std::min<std::uint64_t>(t.blocks, 0xFFFFFFFFu), 4);
        writeBe(&block[5], t.blockSize, 3);
        answer.insert(answer.end(), block.begin(), block.end());
      }
      if (six) {
        answer[0] = static_cast<std::uint8_t>(answer.size() - 1);
        answer[2] = protect;
        answer[3] = descriptor ? 8 : 0;
        return dataReply(r, answer, cdb[4]);
      }
      writeBe(&answer[0], answer.size() - 2, 2);
      answer[3] = protect;
      answer[7] = descriptor ? 8 : 0;
      return dataReply(r, answer, static_cast<std::uint32_t>(readBe(&cdb[7], 2)));
    }
    case op::logSense: {
      // The supported-pages page alone, listing itself.
      if ((cdb[2] & 0x3F) != 0x00) return illegalField();
      std::vector<std::uint8_t> answer = {0x00, 0x00, 0x00, 0x01, 0x00};
      return dataReply(r, answer, static_cast<std::uint32_t>(readBe(&cdb[7], 2)));
    }
    case op::read10: case op::read16: case op::verify10: case op::verify16: {
      const Transfer x = transferOf(r);
      const bool verify = cdb[0] == op::verify10 || cdb[0] == op::verify16;
      // A verify that compares would need data out, which no host device is sent.
      if (verify && (cdb[1] & 0x06)) return illegalField();
      if (x.lba > t.blocks || x.count > t.blocks - x.lba) return checkCondition(senseIllegalRequest, 0x21, 0x00);
      const std::uint64_t bytes = x.count * t.blockSize;
      if (!verify && (bytes > r.dataLength || r.direction != dataIn)) return illegalField();
      if (!x.count) return reply;
      int fd = ::open(t.hostNode.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        reply.error = systemError(errno);
        return reply;
      }
      int error = 0;
      if (verify) {
        // The medium is read and the data dropped, a megabyte at a time.
        std::vector<std::uint8_t> scratch(std::min<std::uint64_t>(bytes, 1u << 20));
        for (std::uint64_t done = 0; !error && done < bytes; done += scratch.size())
          error = readNode(fd, x.lba * t.blockSize + done, scratch.data(), std::min<std::uint64_t>(scratch.size(), bytes - done));
      } else {
        error = readNode(fd, x.lba * t.blockSize, r.data, bytes);
      }
      ::close(fd);
      if (error) {
        ScsiReply failed = checkCondition(senseMediumError, 0x11, 0x00);
        setInformation(failed, x.lba);
        return failed;
      }
      reply.transferred = verify ? 0 : static_cast<std::uint32_t>(bytes);
      return reply;
    }
    default:
      return checkCondition(senseIllegalRequest, 0x20, 0x00);
  }
}

ScsiReply hostScsi(const StorageTarget& target, const ScsiRequest& request) {
  ScsiReply reply;
  if (!hostCommandAllowed(target.type, request.cdb, request.cdbLength, request.direction)) {
    reply.error = errorAccessDenied;
    return reply;
  }
  if (target.hostBlock) return blockScsi(target, request);
  std::uint8_t cdb[16] = {};
  std::copy(request.cdb, request.cdb + request.cdbLength, cdb);
  std::uint8_t sense[32] = {};
  const std::uint32_t length = cdb[0] == op::testUnitReady ? 0 : request.dataLength;
  sg_io_hdr_t header{};
  header.interface_id = 'S';
  header.dxfer_direction = length ? SG_DXFER_FROM_DEV : SG_DXFER_NONE;
  header.cmd_len = request.cdbLength;
  header.mx_sb_len = sizeof sense;
  header.dxfer_len = length;
  header.dxferp = length ? request.data : nullptr;
  header.cmdp = cdb;
  header.sbp = sense;
  header.timeout = std::min<std::uint32_t>(request.timeoutSeconds, 3600) * 1000;
  SgIoFunction send;
  {
    std::lock_guard<std::mutex> guard(sgMutex());
    send = sgFunction();
  }
  if (int error = send(target.hostNode, header)) {
    reply.error = error;
    return reply;
  }
  // The host adapter's time-out (DID_TIME_OUT) is the request's.
  if (header.host_status == 0x03) {
    reply.error = errorSemTimeout;
    return reply;
  }
  if (header.host_status != 0) {
    reply.error = errorIoDevice;
    return reply;
  }
  reply.status = header.status;
  std::uint8_t senseLength = std::min<std::uint8_t>(header.sb_len_wr, sizeof sense);
  reply.sense.assign(sense, sense + senseLength);
  int resid = std::clamp(header.resid, 0, static_cast<int>(length));
  reply.transferred = length - static_cast<std::uint32_t>(resid);
  return reply;
}

}  // namespace sim

// The whole disks of the block layer that no generic node reaches (virtio, NVMe, ...), each the one
// unit of a port of its own, above the SCSI hosts' numbers, as the system's port driver for such a
// controller presents its disk. Loop, RAM, zram, device-mapper and software RAID devices are the
// kernel's own (under devices/virtual) and no drives; a hidden node is one path of a multipath disk.
static void addBlockDisks(MachineStorage& tree, const std::set<std::string>& reached) {
  unsigned port = 0;
  for (const StorageTarget& target : tree.targets) port = std::max<unsigned>(port, target.port + 1u);
  const std::string blocks = joinPath(tree.sysfs, "block");
  std::vector<DirectoryEntry> entries = listDirectory(blocks);
  std::sort(entries.begin(), entries.end(), [](const DirectoryEntry& a, const DirectoryEntry& b) { return a.name < b.name; });
  for (const DirectoryEntry& entry : entries) {
    if (port > 63) break;  // the system looks at ports 0 to 63
    if (reached.count(entry.name) || entry.name.find("..") != std::string::npos) continue;
    const std::string base = joinPath(blocks, entry.name);
    const std::string resolved = realPath(base);
    if (resolved.empty() || resolved.find("/devices/virtual/") != std::string::npos) continue;
    if (readAttribute(joinPath(base, "hidden")) == "1" || entryExists(joinPath(base, "partition"))) continue;
    // An optical drive (the sr driver's, SCSI types 4 and 5) has a block node too, but is no disk: only
    // its generic node reaches it as the drive it is.
    std::uint64_t scsiType = 0;
    if (readNumber(joinPath(base, "device/type"), scsiType) && (scsiType == 4 || scsiType == 5)) continue;
    std::uint64_t sectors = 0, size = 512;
    if (!readNumber(joinPath(base, "size"), sectors)) continue;
    StorageTarget target;
    target.port = static_cast<std::uint8_t>(port++);
    target.type = StorageTargetType::Disk;
    target.hostBlock = true;
    target.hostNode = joinPath(tree.dev, entry.name);
    if (readNumber(joinPath(base, "queue/logical_block_size"), size) && size >= 512 && size <= 65536)
      target.blockSize = static_cast<std::uint32_t>(size);
    target.blocks = sectors * 512 / target.blockSize;
    target.removable = readAttribute(joinPath(base, "removable")) == "1";
    target.writeProtected = readAttribute(joinPath(base, "ro")) == "1";
    // The block layer holds it (its node is the disk's), whatever its device's driver link says: an NVMe
    // namespace's device is its controller, which has none.
    target.claimed = true;
    // What the kernel knows of the disk's identity, as its own tools show it: vendor, model and
    // revision where the driver gives them, the serial number the disk reports.
    const std::string device = joinPath(base, "device");
    std::string revision = readAttribute(joinPath(device, "firmware_rev"));
    if (revision.empty()) revision = readAttribute(joinPath(device, "rev"));
    std::string serial = readAttribute(joinPath(base, "serial"));
    if (serial.empty()) serial = readAttribute(joinPath(device, "serial"));
    target.inquiry.assign(36, 0);
    target.inquiry[1] = target.removable ? 0x80 : 0;
    // The command set the translation answers (SPC-3), as the port driver claims it for its disk.
    target.inquiry[2] = 0x05;
    target.inquiry[3] = 0x02;
    target.inquiry[4] = 31;
    putField(target.inquiry, 8, 8, readAttribute(joinPath(device, "vendor")));
    putField(target.inquiry, 16, 16, readAttribute(joinPath(device, "model")));
    putField(target.inquiry, 32, 4, revision);
    if (!serial.empty()) {
      std::vector<std::uint8_t> page(4, 0);
      page[1] = 0x80;
      for (char c : serial)
        if (c >= 0x20 && c < 0x7F && page.size() < 4 + 255) page.push_back(static_cast<std::uint8_t>(c));
      page[3] = static_cast<std::uint8_t>(page.size() - 4);
      target.vpdPages[0x80] = page;
    }
    tree.targets.push_back(target);
    StorageController controller;
    controller.kind = "scsi";
    controller.port = target.port;
    unsigned bus = 0, slot = 0, function = 0;
    if (pciFunctionOf(resolved, bus, slot, function)) {
      controller.pciBus = static_cast<std::uint8_t>(bus);
      controller.pciDevice = static_cast<std::uint8_t>(slot);
      controller.pciFunction = static_cast<std::uint8_t>(function);
    }
    tree.controllers.push_back(controller);
  }
}

MachineStorage readHostStorage(const std::string& sysfs, const std::string& dev) {
  MachineStorage tree;
  tree.host = true;
  tree.sysfs = sysfs;
  tree.dev = dev;
  // The block nodes a generic node already reaches.
  std::set<std::string> reached;
  std::string generic = joinPath(sysfs, "class/scsi_generic");
  for (const DirectoryEntry& entry : listDirectory(generic)) {
    unsigned number = 0;
    char tail = 0;
    if (std::sscanf(entry.name.c_str(), "sg%u%c", &number, &tail) != 1) continue;
    std::string device = joinPath(joinPath(generic, entry.name), "device");
    std::string resolved = realPath(device);
    std::string leaf = resolved.substr(resolved.find_last_of('/') + 1);
    unsigned h = 0, c = 0, t = 0, l = 0;
    if (resolved.empty() || std::sscanf(leaf.c_str(), "%u:%u:%u:%u%c", &h, &c, &t, &l, &tail) != 4 || h > 255 ||
        c > 255 || t > 255 || l > 255)
      continue;
    std::uint64_t type = 0;
    // Disks, optical drives, tapes (1) and medium changers (8); a tape is reached through its generic
    // node only, never a tape node that would rewind or move it when opened and closed.
    if (!readNumber(joinPath(device, "type"), type) || (type != 0 && type != 1 && type != 5 && type != 8)) continue;
    StorageTarget target;
    target.port = static_cast<std::uint8_t>(h);
    target.bus = static_cast<std::uint8_t>(c);
    target.target = static_cast<std::uint8_t>(t);
    target.lun = static_cast<std::uint8_t>(l);
    target.type = type == 5   ? StorageTargetType::Cdrom
                  : type == 1 ? StorageTargetType::Tape
                  : type == 8 ? StorageTargetType::Changer
                              : StorageTargetType::Disk;
    target.removable = type != 0;
    target.blockSize = type == 5 ? 2048 : 512;
    target.hostNode = joinPath(dev, entry.name);
    // The unit's standard INQUIRY data as the kernel keeps it, and whether a driver has bound it.
    std::string inquiry;
    ReadLimits inquiryLimits;
    inquiryLimits.maxBytes = 256;
    if (readFile(joinPath(device, "inquiry"), inquiry, inquiryLimits)) target.inquiry.assign(inquiry.begin(), inquiry.end());
    target.claimed = entryExists(joinPath(device, "driver"));
    // Any drive may be ATA behind the SCSI translation; one that is not fails the ATA commands.
    target.ata = std::make_shared<StorageAta>();
    // The capacity as the block layer knows it (in 512-byte units); the device itself answers READ
    // CAPACITY through the node.
    for (const DirectoryEntry& block : listDirectory(joinPath(device, "block"))) {
      reached.insert(block.name);
      std::string base = joinPath(joinPath(device, "block"), block.name);
      std::uint64_t sectors = 0, size = 0;
      if (readNumber(joinPath(base, "queue/logical_block_size"), size) && size >= 512 && size <= 65536)
        target.blockSize = static_cast<std::uint32_t>(size);
      if (readNumber(joinPath(base, "size"), sectors)) target.blocks = sectors * 512 / target.blockSize;
    }
    tree.targets.push_back(target);
  }
  addBlockDisks(tree, reached);
  std::sort(tree.targets.begin(), tree.targets.end(), [](const StorageTarget& a, const StorageTarget& b) {
    return std::tie(a.port, a.bus, a.target, a.lun) < std::tie(b.port, b.bus, b.target, b.lun);
  });
  int disks = 0, cdroms = 0, tapes = 0;
  for (StorageTarget& target : tree.targets) {
    switch (target.type) {
      case StorageTargetType::Disk: target.driveNumber = disks++; break;
      case StorageTargetType::Cdrom: target.driveNumber = cdroms++; break;
      case StorageTargetType::Tape: target.driveNumber = tapes++; break;
      default: target.driveNumber = -1; break;
    }
    bool known = false;
    for (const StorageController& controller : tree.controllers) known |= controller.port == target.port;
    if (!known) {
      StorageController controller;
      // A USB mass-storage host, like the system's USB storage, has no port device.
      std::string driver;
      ReadLimits nameLimits;
      nameLimits.maxBytes = 64;
      readFile(joinPath(sysfs, "class/scsi_host/host" + std::to_string(target.port) + "/proc_name"), driver, nameLimits);
      while (!driver.empty() && std::isspace(static_cast<unsigned char>(driver.back()))) driver.pop_back();
      controller.kind = driver == "usb-storage" || driver == "uas" ? "usb" : "scsi";
      controller.port = target.port;
      tree.controllers.push_back(controller);
    }
  }
  return tree;
}

}  // namespace platform
