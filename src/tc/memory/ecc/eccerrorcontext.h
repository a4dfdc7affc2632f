// Brackets a memory test run with two looks at the management controller's system event log: the SEL
// clock when the run starts, and at its end every memory ECC event stamped between the two fails the run.
#pragma once

#include <cstdint>

#include "vm/ipmi/ipmisellog.h"

class ECC_ErrorContext {
 public:
  ECC_ErrorContext();
  virtual ~ECC_ErrorContext() = default;
  ECC_ErrorContext(const ECC_ErrorContext&) = delete;
  ECC_ErrorContext& operator=(const ECC_ErrorContext&) = delete;

  // Throws ZunError for the first qualifying record in SEL order; nothing is checked without IPMI.
  void checkContext();
  // One raw 16-byte record against the start time and `endTime` (both inclusive).
  void checkRecord(const std::uint8_t* record, std::int64_t endTime);

 private:
  bool m_IpmiAvailable = false;
  IPMISelLog m_SelLog;
  std::int64_t m_StartTime = 0;
};
