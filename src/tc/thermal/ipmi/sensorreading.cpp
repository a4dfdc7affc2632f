#include "tc/thermal/ipmi/sensorreading.h"

#include "platform/sysman/bmc_layout.h"
#include "tc/thermal/debug/debugstreams.h"
#include "vm/ipmi/ipmisensorinfo.h"

namespace IPMI {

namespace {
// The record's body starts after the completion code, the next record id and the record's header.
constexpr std::size_t bodyAt = 3 + bmc::sdr::headerSize;
constexpr std::size_t typeAt = 3 + bmc::sdr::typeAt;
constexpr unsigned noAnalogReading = 3;
}  // namespace

double SensorReadingHelper::getComputedReading(const std::vector<unsigned char>& record, unsigned char raw) {
  dbg::traceEntry("IPMI::SensorReadingHelper", "IPMI::SensorReadingHelper::getComputedReading");
  double y = raw;
  // The shared formula reads M, B, the exponents and the linearization from the body; it gives 0 where
  // this reader keeps the raw value.
  if (record.size() > bodyAt + bmc::sdr::exponentsAt && record[typeAt] == bmc::sdr::fullSensor &&
      (record[bodyAt + bmc::sdr::units1At] >> 6) != noAnalogReading)
    y = ipmisensor::ConvertReading(record.data() + bodyAt, record.size() - bodyAt, raw);
  dbg::traceExit("IPMI::SensorReadingHelper", "IPMI::SensorReadingHelper::getComputedReading");
  return y;
}

}  // namespace IPMI
