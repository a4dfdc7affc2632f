// Helpers of the device tests: the default machine's hardware and device tree in place for one test, and
// a device that answers as the test says, fewer bytes than it was given room for if so told.
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/machine/device.h"
#include "platform/machine/machine_hardware.h"
#include "platform/windows/setupapi.h"
#include "vm/hardware/machinehardware.h"

namespace thermaltest {

inline std::string defaultMachineDirectory() { return std::string(OSTREL_SOURCE_DIR) + "/machines/default"; }

// The hardware of a description (the default machine's when none is named) and the tree derived from
// it, put in place after the process's own machine was installed; the process's own put back at the end.
class MachineInPlace {
 public:
  explicit MachineInPlace(const std::string& directory = defaultMachineDirectory()) {
    vm::installMachineHardware();
    previous_ = platform::machineHardware();
    platform::setMachineHardware(vm::loadMachineHardware(directory));
    platform::setDeviceTree(nullptr);
  }
  explicit MachineInPlace(std::shared_ptr<const platform::DeviceTree> tree) {
    vm::installMachineHardware();
    previous_ = platform::machineHardware();
    platform::setDeviceTree(std::move(tree));
  }
  ~MachineInPlace() {
    platform::setDeviceTree(nullptr);
    platform::setMachineHardware(previous_);
  }
  MachineInPlace(const MachineInPlace&) = delete;
  MachineInPlace& operator=(const MachineInPlace&) = delete;

 private:
  std::shared_ptr<const platform::MachineHardware> previous_;
};

// Answers every request by `answer` (error code, bytes written into the reply, the count it reports).
class AnsweringDevice {
 public:
  struct Reply {
    int error = 0;
    std::vector<std::uint8_t> bytes;
    std::uint32_t returned = 0;
  };
  using Answer = std::function<Reply(std::uint32_t code, std::uint32_t outSize)>;
  AnsweringDevice(std::string name, Answer answer) : name_(std::move(name)) {
    auto shared = std::make_shared<Answer>(std::move(answer));
    platform::registerDevice(name_, [shared](int& error) -> std::unique_ptr<platform::Device> {
      error = 0;
      return std::make_unique<Endpoint>(shared);
    });
  }
  ~AnsweringDevice() { platform::registerDevice(name_, nullptr); }
  AnsweringDevice(const AnsweringDevice&) = delete;
  AnsweringDevice& operator=(const AnsweringDevice&) = delete;

 private:
  class Endpoint : public platform::Device {
   public:
    explicit Endpoint(std::shared_ptr<Answer> answer) : answer_(std::move(answer)) {}
    int control(std::uint32_t code, const void*, std::uint32_t, void* out, std::uint32_t outSize,
                std::uint32_t* returned) override {
      const Reply reply = (*answer_)(code, outSize);
      std::memcpy(out, reply.bytes.data(), std::min<std::size_t>(reply.bytes.size(), outSize));
      if (returned) *returned = reply.returned;
      return reply.error;
    }

   private:
    std::shared_ptr<Answer> answer_;
  };
  std::string name_;
};

}  // namespace thermaltest
