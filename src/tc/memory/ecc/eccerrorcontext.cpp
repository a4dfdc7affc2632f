#include "tc/memory/ecc/eccerrorcontext.h"

#include <exception>
#include <string>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "vm/ipmi/ipmi.h"

namespace {

constexpr std::uint8_t memorySensorType = 0x0C;
constexpr std::uint8_t sensorSpecificEventType = 0x6F;

struct EccKind {
  std::uint8_t offset;
  const char* debugLine;
  const char* caption;
};

constexpr EccKind eccKinds[] = {
    {0, "[ECC_ErrorContext::checkRecord] Found correctable error at DIMM %s.\n",
     "The IPMI system event log contains records of correctable ECC errors having occurred on one or more DIMMs "
     "since the last time the log was cleared."},
    {1, "[ECC_ErrorContext::checkRecord] Found uncorrectable error at DIMM %s.\n",
     "The IPMI system event log contains records of uncorrectable ECC errors having occurred on one or more DIMMs "
     "since the last time the log was cleared."},
    {5, "[ECC_ErrorContext::checkRecord] Found limit reached error at DIMM %s.\n",
     "The IPMI system event log contains records of reaching the limit for correctable ECC errors since the time "
     "the log was cleared."},
};

}  // namespace

namespace {

// A hardware-summary library that does not load leaves IPMI out of the run, as it does of identification.
bool ipmiReachable() {
  try {
    return IsIpmiAvailable();
  } catch (const std::exception& error) {
    debugPrint("[ECC_ErrorContext::ECC_ErrorContext] IPMI availability not known: %s\n", error.what());
    return false;
  }
}

}  // namespace

ECC_ErrorContext::ECC_ErrorContext() : m_IpmiAvailable(ipmiReachable()) {
  debugPrint(m_IpmiAvailable ? "[ECC_ErrorContext::ECC_ErrorContext] IPMI is available.\n"
                             : "[ECC_ErrorContext::ECC_ErrorContext] IPMI is not available.\n");
  if (m_IpmiAvailable) m_StartTime = m_SelLog.GetTime();
}

void ECC_ErrorContext::checkContext() {
  if (!m_IpmiAvailable) return;
  const std::int64_t endTime = m_SelLog.GetTime();
  m_SelLog.ReadEntries();
  const std::vector<IPMISelLog::RawRecord> records = m_SelLog.GetRawRecords();
  for (const IPMISelLog::RawRecord& record : records)
    if (record.size() >= 16) checkRecord(record.data(), endTime);
}

void ECC_ErrorContext::checkRecord(const std::uint8_t* record, std::int64_t endTime) {
  const std::int64_t stamp = static_cast<std::uint32_t>(record[3] | record[4] << 8 | record[5] << 16) |
                             static_cast<std::uint32_t>(record[6]) << 24;
  if (stamp < m_StartTime || stamp > endTime) return;
  if (record[10] != memorySensorType || (record[12] & 0x7F) != sensorSpecificEventType || (record[12] & 0x80)) return;
  const std::string dimm = getLocalizedString("DIMM") + " " + std::to_string(static_cast<unsigned>(record[15]));
  const std::uint8_t offset = record[13] & 0x0F;
  for (const EccKind& kind : eccKinds) {
    if (kind.offset != offset) continue;
    debugPrint(kind.debugLine, dimm.c_str());
    throw ZunError(kind.caption, dimm, "");
  }
}
