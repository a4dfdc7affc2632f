#include "tc/video/outputs/pwrmtest.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <vector>

#include "common/config/fileutils.h"
#include "common/text/debugoutput.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "platform/os/power.h"
#include "tc/framework/files/keptstate.h"
#include "tc/video/component/videodevice.h"

ZUN_REGISTER_PERSISTENT(PwrMTest);

namespace {

const char* const failure = "Power Management Test Failure";

int policyLevel(const char* operation) {
  platform::SystemPowerStatus status;
  if (!platform::getSystemPowerStatus(status)) throw ZunError(failure, std::string(operation) + " GetSystemPowerStatus", "");
  return status.acLineStatus == 0 ? platform::systemPowerPolicyDc : platform::systemPowerPolicyAc;
}

std::vector<std::uint8_t> readPolicy(int level, const char* operation) {
  std::vector<std::uint8_t> record(platform::systemPowerPolicySize, 0);
  if (platform::callNtPowerInformation(level, nullptr, 0, record.data(), record.size()) != platform::statusSuccess)
    throw ZunError(failure, std::string(operation) + " CallNtPowerInformation", "");
  return record;
}

bool takeKeptTimeout(int& level, std::uint32_t& seconds) {
  std::string text;
  if (!platform::readFile(KeptVideoTimeoutFile(), text, platform::ownFileReadLimits())) return false;
  // Only as kept: a note cut short ("0 3" of "0 300") would set a time-out the run never found.
  std::vector<std::uint32_t> kept;
  if (!parseKeptNumbers(text, 2, kept) ||
      (kept[0] != platform::systemPowerPolicyAc && kept[0] != platform::systemPowerPolicyDc))
    return false;
  level = static_cast<int>(kept[0]);
  seconds = kept[1];
  return true;
}

// The time-out a write sets: the policy takes no 1 second, so 1 is raised to 2.
std::uint32_t settableTimeout(std::uint32_t seconds) { return seconds == 1 ? 2 : seconds; }

void writeTimeout(int level, std::uint32_t seconds) {
  seconds = settableTimeout(seconds);
  std::vector<std::uint8_t> record = readPolicy(level, "SetVideoTimeout()");
  std::memcpy(record.data() + platform::videoTimeoutOffset, &seconds, sizeof seconds);
  if (platform::callNtPowerInformation(level, record.data(), record.size(), nullptr, 0) != platform::statusSuccess)
    throw ZunError(failure, "SetVideoTimeout() CallNtPowerInformation set power policy", "");
}

}  // namespace

// The time-out a run found waits here while it is at 2 seconds: a host killed in that time leaves it, and
// the next run, or the next identification, puts it back at the policy it came from. It need only outlive
// the host, not the machine, so it is not synced.
std::string KeptVideoTimeoutFile() {
  return platform::joinPath(platform::currentWriteDirectory(), "displaybench.videotimeout");
}

bool PutBackKeptVideoTimeout() {
  int keptLevel = 0;
  std::uint32_t kept = 0;
  if (!takeKeptTimeout(keptLevel, kept)) return false;
  debugPrint("PwrMTest: putting back the display time-out of %u s a killed run left at 2 s\n", kept);
  writeTimeout(keptLevel, kept);
  platform::removeFile(KeptVideoTimeoutFile());
  return true;
}

PwrMTest::PwrMTest(Device* device) : Test("PowerManagementTest", device) {
  caption = getLocalizedString("Power Management Test");
  description = getLocalizedString("Power Management Test for video");
  interactive = complete = localOnly = true;
}

void PwrMTest::Assign(const Persistent& other) { assignSameClass(this, other); }

std::uint32_t PwrMTest::GetVideoTimeout() {
  const std::vector<std::uint8_t> record = readPolicy(policyLevel("GetVideoTimeout()"), "GetVideoTimeout()");
  std::uint32_t seconds = 0;
  std::memcpy(&seconds, record.data() + platform::videoTimeoutOffset, sizeof seconds);
  return seconds;
}

void PwrMTest::SetVideoTimeout(std::uint32_t seconds) { writeTimeout(policyLevel("SetVideoTimeout()"), seconds); }

bool PwrMTest::DoRun(XmlObject&) {
  try {
    PromptButtons(getLocalizedString("Click OK to start the test. Do not move the mouse or press any key while test is running"),
                  "OK");
    // A canceled run's empty answer reads as "OK": the display time-out is left as it is.
    if (IsCanceled()) return false;
    PutBackKeptVideoTimeout();
    const std::uint32_t previous = GetVideoTimeout();
    if (!platform::writeFileAtomic(KeptVideoTimeoutFile(),
                                   formatString("%d %u\n", policyLevel("GetVideoTimeout()"), previous), 0600,
                                   false))
      debugPrint("PwrMTest: the display time-out of %u s could not be kept in %s\n", previous, KeptVideoTimeoutFile().c_str());
    try {
      SetVideoTimeout(2);
    } catch (const ZunError&) {
      // Refused, the time-out is still the one found: nothing is left to put back.
      platform::removeFile(KeptVideoTimeoutFile());
      throw;
    }
    // A cancel ends the wait at once: the host gives a canceled run only seconds before it kills it, and
    // killed here it would leave the whole machine blanking at 2 seconds.
    const bool waited = platform::sleepMsUnless(4000, [this] { return IsCanceled(); });
    try {
      SetVideoTimeout(previous);
    } catch (const ZunError& refused) {
      // Left at 2 seconds the whole machine would keep blanking: one more try, and the refusal fails the
      // test all the same.
      debugPrint("PwrMTest: restoring the display time-out of %u s failed, trying again\n", previous);
      SetVideoTimeout(previous);
      platform::removeFile(KeptVideoTimeoutFile());
      throw ZunError(failure, refused.text + formatString("; the retry restored the time-out of %u s", settableTimeout(previous)), "");
    }
    platform::removeFile(KeptVideoTimeoutFile());
    if (!waited) return false;
    if (PromptButtons(getLocalizedString("Did the screen go blank for about 2 seconds"), getLocalizedString("Yes"),
                      getLocalizedString("No")) != 0)
      throw ZunError(failure, "", "");
  } catch (const ZunError&) {
    throw;
  } catch (const std::exception& error) {
    debugPrint("%s\n", error.what());
    throw std::runtime_error(error.what());
  }
  auto* video = GetDeviceAs<VideoDevice>();
  if (video && video->IsCalibrateMode()) throw ZunError("Video calibration error", "", "");
  return true;
}
