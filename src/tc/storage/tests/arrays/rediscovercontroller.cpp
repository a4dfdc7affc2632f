#include "tc/storage/tests/arrays/rediscovercontroller.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/arrays/qaci_layout.h"
#include "platform/os/clock.h"
#include "tc/storage/arrays/qaci/qacidevice.h"

namespace {

const char* const notRediscovered = "ERROR: Could not rediscover controller";

struct DelayOption {
  const char* value;
  const char* text;
  int units;
};
constexpr DelayOption delayOptions[] = {
    {"sec_15", "15 seconds", 1}, {"sec_30", "30 seconds", 2}, {"sec_60", "60 seconds", 4}, {"sec_120", "120 seconds", 8}};

}  // namespace

ReDiscoverController::ReDiscoverController(QaciDevice* device)
    : Test("ReDiscoverController", device), controller(device) {
  caption = getLocalizedString("Rediscover Controller");
  description = getLocalizedString("Rediscovers devices attached to controller");
  interactive = quick = complete = fieldTest = false;
}

ReDiscoverController::ReDiscoverController(const ReDiscoverController& other)
    : Test(other), controller(other.controller), bufferLength(other.bufferLength), buffer(other.buffer) {}

void ReDiscoverController::Assign(const Persistent& other) { assignSameClass(this, other); }

void ReDiscoverController::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeBackReference(controller);
    stream.output().writeObject(delay);
  } else {
    stream.input().readBackReference(controller);
    stream.input().readObject(delay);
  }
}

void ReDiscoverController::SetParameters() {
  delay.Init("discoveryDelay", getLocalizedString("Delay needed by controller to rediscover device"),
             getLocalizedString("Delay needed by controller to rediscover device"), "discoveryDelay");
  for (const DelayOption& o : delayOptions)
    delay.AddOption(o.value, getLocalizedString(o.text), getLocalizedString(o.text));
  AddParameter(&delay);
}

bool ReDiscoverController::Sleep(std::uint32_t milliseconds, bool untilCanceled) {
  if (!untilCanceled) {
    platform::sleepMs(milliseconds);
    return true;
  }
  return platform::sleepMsUnless(milliseconds, [this] { return IsCanceled(); });
}

int ReDiscoverController::WaitUnits(const std::string& option) {
  for (const DelayOption& o : delayOptions)
    if (option == o.value) return o.units;
  return 1;
}

// A thrown command or a status other than GOOD is a failure.
void ReDiscoverController::sendPauseOrResume(std::uint8_t code) {
  const std::uint8_t cdb[10] = {qaci::laciWrite, 0, 0, 0, 0, 0x01, code, 0, 0, 0};
  const std::uint8_t status = controller->SendScsi(cdb, sizeof cdb, buffer.data(), bufferLength, ScsiDevice::dataIn);
  if (status != 0) throw ZunError("SCSI status", formatString("%02xh", unsigned{status}), "");
}

bool ReDiscoverController::DoRun(XmlObject&) {
  debugPrint("ReDiscoverController::DoRun \n");
  bufferLength = bufferSize;
  buffer.assign(bufferSize, 0);
  if (!controller) throw ZunError(notRediscovered, "", "");
  const int units = WaitUnits(delay.GetValue());
  try {
    debugPrint("pause m_Device->SendScsi \n");
    sendPauseOrResume(qaci::senseReportingOff);
  } catch (...) {
    debugPrint("-----ReDiscoverController::DoRun \n");
    throw ZunError(notRediscovered, "", "");
  }
  // The resume follows whatever comes: a controller left paused stops serving its drives.
  Sleep(pauseMs, false);
  std::string failure;
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      debugPrint("resume m_Device->SendScsi \n");
      sendPauseOrResume(qaci::senseReportingOn);
      failure.clear();
      break;
    } catch (const ZunError& e) {
      failure = e.caption + (e.text.empty() ? "" : ": " + e.text);
    } catch (...) {
      failure = "unknown error";
    }
  }
  if (!failure.empty()) {
    debugPrint("-----ReDiscoverController::DoRun \n");
    throw ZunError(notRediscovered, getLocalizedString("The controller was not resumed") + " (" + failure + ")", "");
  }
  debugPrint("time = %d \n", units);
  for (int i = 0; i < units; ++i)
    if (!Sleep(waitUnitMs, true)) break;
  buffer.clear();
  bufferLength = 0;
  return true;
}

ZUN_REGISTER_PERSISTENT(ReDiscoverController);
