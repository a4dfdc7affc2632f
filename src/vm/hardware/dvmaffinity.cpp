/*
 * Answers the affinity queries from the platform's process and system masks and traces them with
 * debugPrint; a mask that cannot be had is answered with 1.
 */
#include "common/text/debugoutput.h"
#include "platform/process/affinity.h"
#include "platform/process/process.h"
#include "vm/hardware/dvm.h"

std::uint32_t dvmGetCurrentCPU() {
  auto mask = platform::processAffinityMask();
  if (!mask) return 1;
  // The lowest set bit wins, so a mask of 0x0C gives 2; 31 stands when none of bits 0 to 30 is
  // set.
  std::uint32_t index = 31;
  for (std::uint32_t cpu = 0; cpu <= 30; ++cpu) {
    if (*mask & (std::uint64_t{1} << cpu)) {
      index = cpu;
      break;
    }
  }
  debugPrint("dvmGetCurrentCPU current process %X thread ID %X value %X - %X\n", platform::currentProcessId(),
             platform::currentThreadId(), index, static_cast<unsigned>(*mask));
  return index;
}

std::uint64_t dvmGetCpuAvailMask() {
  auto mask = platform::systemAffinityMask();
  std::uint64_t value = mask ? *mask : 1;
  // The cast cuts the trace to the low 32 bits, while the caller gets the full value.
  debugPrint("dvmGetCpuAvailMask current process %X thread ID %X value %X\n", platform::currentProcessId(),
             platform::currentThreadId(), static_cast<unsigned>(value));
  return value;
}

void dvmSetTaskAffinity(std::uint64_t mask) {
  debugPrint("dvmSetTaskAffinity current process %X thread ID %X value %X\n", platform::currentProcessId(),
             platform::currentThreadId(), static_cast<unsigned>(mask));
  platform::setProcessAffinityMask(mask);
}
