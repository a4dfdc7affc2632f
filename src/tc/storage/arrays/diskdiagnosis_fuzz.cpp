// The disk diagnosis's decoders on arbitrary replies: the controller's error log and counters, the
// self-test results page, the page list and the application client ring, each in a buffer of exactly
// the bytes it is given, never read past them.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/arrays/laci_layout.h"
#include "tc/storage/arrays/diskdiagnosis.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::vector<std::uint8_t> bytes(data, data + size);
  const diskdiag::ErrorLogHeader header = diskdiag::DecodeErrorLogHeader(bytes.data(), bytes.size());
  for (std::size_t k = 0; k < header.decodableEntries; ++k) diskdiag::ErrorEntryAt(bytes.data(), header, k);
  diskdiag::ScanSelfTests(bytes.data(), bytes.size());
  diskdiag::ListsPage(bytes.data(), bytes.size(), 0x0F);
  // The counters and the ring are read from buffers of their fixed sizes, as the diagnosis holds them.
  std::vector<std::uint8_t> counters(laci::monitorPerformanceSize, 0);
  std::copy_n(bytes.begin(), std::min(size, counters.size()), counters.begin());
  diskdiag::JudgeCounters(counters.data(), true, true, true);
  std::vector<std::uint8_t> ring(diskdiag::aclReadLength, 0);
  std::copy_n(bytes.begin(), std::min(size, ring.size()), ring.begin());
  diskdiag::AddAclRecord(ring.data(), DiskDiagnosisFlags());
  return 0;
}
