#include "platform/os/power.h"

#include <atomic>

namespace platform {
namespace {
std::atomic<std::uint32_t> requests{0};
std::atomic<std::uint32_t> state{0};
}  // namespace

std::uint32_t setThreadExecutionState(std::uint32_t flags) {
  ++requests;
  return state.exchange(flags);
}

std::uint32_t executionStateRequestCount() { return requests.load(); }
std::uint32_t lastExecutionState() { return state.load(); }

}  // namespace platform
