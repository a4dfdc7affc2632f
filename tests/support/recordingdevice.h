// A device that a test puts in place of a driver: it keeps every request's code and bytes and answers
// through the test's function (success with the request unchanged when there is none).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/machine/device.h"

namespace testsupport {

struct RecordedRequest {
  std::uint32_t code = 0;
  std::vector<std::uint8_t> in;
  std::uint32_t outSize = 0;
};

class RecordingDevice {
 public:
  // Answers (code, request bytes, answer buffer of outSize) with an error code; may fill the answer.
  using Answer = std::function<int(std::uint32_t, const std::vector<std::uint8_t>&, std::uint8_t*, std::uint32_t)>;

  explicit RecordingDevice(std::string name, Answer answer = nullptr)
      : name_(std::move(name)), state_(std::make_shared<State>()) {
    state_->answer = std::move(answer);
    auto state = state_;
    platform::registerDevice(name_, [state](int& error) -> std::unique_ptr<platform::Device> {
      error = 0;
      return std::make_unique<Endpoint>(state);
    });
  }
  ~RecordingDevice() { platform::registerDevice(name_, nullptr); }
  RecordingDevice(const RecordingDevice&) = delete;
  RecordingDevice& operator=(const RecordingDevice&) = delete;

  std::vector<RecordedRequest> requests() const {
    std::lock_guard<std::mutex> guard(state_->mutex);
    return state_->requests;
  }

 private:
  struct State {
    std::mutex mutex;
    std::vector<RecordedRequest> requests;
    Answer answer;
  };
  class Endpoint : public platform::Device {
   public:
    explicit Endpoint(std::shared_ptr<State> state) : state_(std::move(state)) {}
    int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                std::uint32_t* returned) override {
      RecordedRequest r;
      r.code = code;
      r.in.assign(static_cast<const std::uint8_t*>(in), static_cast<const std::uint8_t*>(in) + inSize);
      r.outSize = outSize;
      Answer answer;
      {
        std::lock_guard<std::mutex> guard(state_->mutex);
        state_->requests.push_back(r);
        answer = state_->answer;
      }
      std::vector<std::uint8_t> buffer(outSize, 0);
      // A request without an answer buffer (outSize 0) copies nothing.
      if (!buffer.empty() && !r.in.empty()) std::memcpy(buffer.data(), r.in.data(), std::min<std::size_t>(inSize, outSize));
      int result = answer ? answer(code, r.in, buffer.data(), outSize) : 0;
      if (result == 0 && outSize) std::memcpy(out, buffer.data(), outSize);
      if (returned) *returned = result == 0 ? outSize : 0;
      return result;
    }

   private:
    std::shared_ptr<State> state_;
  };

  std::string name_;
  std::shared_ptr<State> state_;
};

// A little-endian field of a request.
inline std::uint64_t fieldAt(const std::vector<std::uint8_t>& bytes, std::size_t offset, std::size_t width) {
  std::uint64_t value = 0;
  for (std::size_t i = 0; i < width && i < 8 && offset + i < bytes.size(); ++i)
    value |= static_cast<std::uint64_t>(bytes[offset + i]) << (8 * i);
  return value;
}

}  // namespace testsupport
