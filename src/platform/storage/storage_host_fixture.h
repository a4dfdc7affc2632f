// For the tests: this host's storage made of a fixture sysfs tree (one generic node per unit), with the
// SG_IO step answered by a responder that records every request that got that far. Each unit is a
// simulated target of another tree, copied to the same H:C:T:L, and answers as that target does, unless
// the test's script answers first. Everything above the ioctl is the real host path.
#pragma once

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_host_seam.h"
#include "platform/storage/storage_layout.h"
#include "platform/storage/storage_sim.h"
#include "testsupport.h"

namespace storagetest {

struct HostStorageFixture {
  using Script = std::function<std::optional<platform::HostScsiAnswer>(const platform::HostScsiCommand&)>;

  testsupport::TempWriteDir write;
  testsupport::TempDir sysfs{"ostrelsysfs"};
  // The tree whose targets answer; it is never installed.
  std::shared_ptr<const platform::MachineStorage> answering;
  // Asked first; nullopt leaves the command to the unit.
  Script script;

  explicit HostStorageFixture(std::shared_ptr<const platform::MachineStorage> tree) : answering(std::move(tree)) {}
  ~HostStorageFixture() {
    platform::setHostScsiResponder(nullptr);
    platform::setMachineStorage(nullptr);
  }
  HostStorageFixture(const HostStorageFixture&) = delete;
  HostStorageFixture& operator=(const HostStorageFixture&) = delete;

  // Adds the answering tree's target at port:bus:target:lun as the next generic node, with its type,
  // INQUIRY data, block size and capacity where the kernel keeps them, claimed by a class driver.
  void unit(std::uint8_t port, std::uint8_t bus, std::uint8_t target, std::uint8_t lun) {
    namespace fs = std::filesystem;
    const platform::StorageTarget* found = nullptr;
    for (const platform::StorageTarget& t : answering->targets)
      if (t.port == port && t.bus == bus && t.target == target && t.lun == lun) found = &t;
    if (!found) throw std::runtime_error("no such target in the answering tree");
    const std::string hctl = std::to_string(port) + ":" + std::to_string(bus) + ":" + std::to_string(target) + ":" +
                             std::to_string(lun);
    const std::string sg = "sg" + std::to_string(units.size());
    const std::string block = found->type == platform::StorageTargetType::Cdrom ? "sr" + std::to_string(units.size())
                                                                                 : "sd" + std::string(1, static_cast<char>('a' + units.size()));
    fs::path dev = fs::path(sysfs.path) / "devices/pci0000:00/0000:07:00.0" / ("host" + std::to_string(port)) /
                   ("target" + std::to_string(port) + ":" + std::to_string(bus) + ":" + std::to_string(target)) / hctl;
    fs::create_directories(dev / "block" / block / "queue");
    std::ofstream(dev / "type") << (found->type == platform::StorageTargetType::Cdrom ? 5 : 0) << "\n";
    std::ofstream(dev / "inquiry", std::ios::binary)
        .write(reinterpret_cast<const char*>(found->inquiry.data()), static_cast<std::streamsize>(found->inquiry.size()));
    std::ofstream(dev / "block" / block / "size") << found->blocks * found->blockSize / 512 << "\n";
    std::ofstream(dev / "block" / block / "queue/logical_block_size") << found->blockSize << "\n";
    fs::create_directories(fs::path(sysfs.path) / "bus/scsi/drivers/sd");
    fs::create_directory_symlink(fs::path(sysfs.path) / "bus/scsi/drivers/sd", dev / "driver");
    fs::path generic = fs::path(sysfs.path) / "class/scsi_generic" / sg;
    fs::create_directories(generic);
    fs::create_directory_symlink(dev, generic / "device");
    units["/dev/" + sg] = *found;
  }

  // The host tree read from the fixture sysfs, and the responder in place of the ioctl.
  void install() {
    auto tree = std::make_shared<platform::MachineStorage>();
    tree->host = true;
    tree->sysfs = sysfs.path;
    tree->dev = "/dev";
    platform::setMachineStorage(tree);
    platform::setHostScsiResponder([this](const platform::HostScsiCommand& command) { return respond(command); });
  }

  std::vector<platform::HostScsiCommand> sent() {
    std::lock_guard<std::mutex> guard(mutex);
    return sentCommands;
  }
  void clearSent() {
    std::lock_guard<std::mutex> guard(mutex);
    sentCommands.clear();
  }
  // The operation codes that reached the ioctl, in order.
  std::vector<std::uint8_t> sentOpcodes() {
    std::vector<std::uint8_t> opcodes;
    for (const platform::HostScsiCommand& command : sent()) opcodes.push_back(command.cdb.empty() ? 0xFF : command.cdb[0]);
    return opcodes;
  }

 private:
  platform::HostScsiAnswer respond(const platform::HostScsiCommand& command) {
    {
      std::lock_guard<std::mutex> guard(mutex);
      sentCommands.push_back(command);
    }
    if (script)
      if (std::optional<platform::HostScsiAnswer> scripted = script(command)) return *scripted;
    platform::HostScsiAnswer answer;
    auto unit = units.find(command.node);
    if (unit == units.end() || command.cdb.empty() || command.cdb.size() > 16) {
      answer.error = storage::errorFileNotFound;
      return answer;
    }
    platform::sim::ScsiRequest request;
    std::copy(command.cdb.begin(), command.cdb.end(), request.cdb);
    request.cdbLength = static_cast<std::uint8_t>(command.cdb.size());
    request.direction = command.dataIn ? storage::dataIn : storage::dataUnspecified;
    std::vector<std::uint8_t> data(command.dataLength);
    request.data = data.empty() ? nullptr : data.data();
    request.dataLength = command.dataLength;
    request.timeoutSeconds = command.timeoutMs / 1000;
    platform::sim::ScsiReply reply = platform::sim::simulateScsi(*answering, unit->second, request);
    if (reply.error == storage::errorSemTimeout) {
      answer.timedOut = true;
      return answer;
    }
    answer.error = reply.error;
    answer.status = reply.status;
    answer.sense = reply.sense;
    data.resize(std::min<std::size_t>(reply.transferred, data.size()));
    answer.data = std::move(data);
    return answer;
  }

  std::map<std::string, platform::StorageTarget> units;
  std::mutex mutex;
  std::vector<platform::HostScsiCommand> sentCommands;
};

}  // namespace storagetest
