#include <algorithm>
#include <cstdlib>
#include <functional>

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/os/clock.h"
#include "tc/sysman/cooling/fanspeed.h"
#include "tc/sysman/cooling/gustbell.h"
#include "tc/sysman/cooling/quenmoor.h"
#include "vm/mp/tamselinterface.h"

ZUN_REGISTER_PERSISTENT(FanPwmTest);

namespace {

std::uint16_t le16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] | p[1] << 8); }

// The microcontroller's own PWM table: every output in use locked at the request, never above its
// blowout speed. Both locks end their spin-up wait at a cancel, with no verdict; the outputs stay
// locked, as after a whole wait, and the table is read again all the same: the writes left the
// monitoring service stopped, and that read starts it again.
bool lockThroughTables(std::uint8_t requested, int delay, const std::function<bool()>& canceled) {
  Gustbell chip;
  std::uint8_t table[gustbell::pwmCount * gustbell::recordSize] = {};
  if (chip.ReadFanPWMData(table))
    for (std::size_t n = 0; n < gustbell::pwmCount; ++n) {
      const std::uint8_t* record = table + n * gustbell::recordSize;
      if (record[gustbell::pwmStatus] & gustbell::pwmInUse)
        chip.SetFanPWMSpeed(n, std::min(record[gustbell::pwmBlowout], requested));
    }
  const bool waited = platform::sleepMsUnless(static_cast<std::uint64_t>(std::max(0, delay)), canceled);
  if (!chip.ReadFanPWMData(table)) return waited;
  for (std::size_t n = 0; n < gustbell::pwmCount; ++n) {
    const std::uint8_t* r = table + n * gustbell::recordSize;
    if (r[gustbell::pwmStatus] & gustbell::pwmInUse)
      debugPrint("PWM %u status %02x out %u minimum %u maximum %u blowout %u\n", unsigned(n), unsigned{r[gustbell::pwmStatus]},
                 unsigned{r[gustbell::pwmOut]}, unsigned{r[gustbell::pwmMinimum]}, unsigned{r[gustbell::pwmMaximum]},
                 unsigned{r[gustbell::pwmBlowout]});
  }
  return waited;
}

// The processor's APML fan records: those in use and not excluded (flags bit 12), capped at byte 98.
bool lockThroughPlatformDefinitions(std::uint8_t requested, int delay, const std::function<bool()>& canceled) {
  Gustbell chip;
  std::vector<Gustbell::ApmlRecord> records;
  if (chip.ReadFanPWMDataAPML(records))
    for (const Gustbell::ApmlRecord& r : records)
      if (le16(&r[90]) == 1 && !(le16(&r[88]) & 0x1000)) chip.SetFanPWMSpeedAPML(le16(&r[2]), std::min(r[98], requested), r[98]);
  const bool waited = platform::sleepMsUnless(static_cast<std::uint64_t>(std::max(0, delay)), canceled);
  records.clear();
  chip.ReadFanPWMDataAPML(records);
  for (const Gustbell::ApmlRecord& r : records)
    if (le16(&r[90]) == 1)
      debugPrint("APML fan record %04x status 1, %u %u %u\n", unsigned{le16(&r[2])}, unsigned{r[92]}, unsigned{r[96]},
                 unsigned{r[97]});
  return waited;
}

}  // namespace

void FanPwmTest::SetParameters() {
  caption = getLocalizedString("Fan Audible Test");
  description = getLocalizedString("This test will make the fan to run at specified speed");
  interactive = quick = complete = singleThread = true;
  requiresMedia = requiresEquipment = requiresWindow = localOnly = fieldTest = false;
}

std::string FanPwmTest::ToXml() {
  return fantests::withParameters(
      Test::ToXml(),
      {{"fanspeed", "Fan Speed PWM", "Set the Fan speed PWM", "0", "255", "200"},
       {"fandelay", "Delay", "Specify the time delay required to spin up the fans", "0", "10000", "3000"}},
      false);
}

bool FanPwmTest::DoRun(XmlObject& command) {
  // The power-and-cooling fan tests switch the same outputs to blowout and back: a run beside one would
  // lock the fans under its reading or have its lock put back as found.
  DeviceHold fans;
  long holder = 0;
  std::string problem;
  if (!fans.Take({dwek::fanRegisters::holdUnit}, holder, problem)) RefuseHold(holder, problem);
  const auto requested = static_cast<std::uint8_t>(fantests::attributeOr(command, "fanspeed", "153"));
  // Mend: the whole delay goes to the clock, not its low 16 bits.
  const int delay = fantests::attributeOr(command, "fandelay", "3000");
  const auto canceled = [this] { return IsCanceled(); };
  return dvmIsAPMLSupported() ? lockThroughPlatformDefinitions(requested, delay, canceled)
                              : lockThroughTables(requested, delay, canceled);
}
