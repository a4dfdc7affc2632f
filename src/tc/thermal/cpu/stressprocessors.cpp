/*
 * Builds the set of indices from 0 up to the smaller of the process's processor count and the cap,
 * which is read from the environment again on each call. With 8 processors, "2" gives {0, 1} and
 * "0" an empty set.
 */
#include "tc/thermal/cpu/stressprocessors.h"

#include <cstdint>
#include <optional>
#include <string>

#include "platform/os/env.h"
#include "platform/process/affinity.h"

namespace cpu {

namespace {

std::optional<std::uint64_t> settingCap() {
  const std::optional<std::string> text = platform::getEnvironmentVariable(stressProcessorsSetting);
  // Nine digits at most, so std::stoull below cannot overflow.
  if (!text || text->empty() || text->size() > 9) return std::nullopt;
  for (const char c : *text)
    if (c < '0' || c > '9') return std::nullopt;
  return std::stoull(*text);
}

}  // namespace

std::set<unsigned long long> stressProcessors() {
  std::uint64_t count = platform::logicalProcessorCount();
  if (const std::optional<std::uint64_t> cap = settingCap(); cap && *cap < count) count = *cap;
  std::set<unsigned long long> processors;
  for (unsigned long long index = 0; index < count; ++index) processors.insert(index);
  return processors;
}

}  // namespace cpu
