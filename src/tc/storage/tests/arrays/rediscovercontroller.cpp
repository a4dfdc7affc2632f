/*
 * Pauses a QACI controller, resumes it a second later and then waits for its drives to be found
 * again. DoRun notes the pause in a kept file before sending it and removes the file once the
 * resume succeeds, so a file still present means that a pause may be outstanding. ResumeLeftPause
 * reads that same file for a later identification and sends the missing resume. Both directions go
 * through sendPauseOrResume, and one table supplies the operator's choices as well as the length
 * of the wait.
 */
#include "tc/storage/tests/arrays/rediscovercontroller.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/arrays/qaci_layout.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "tc/framework/files/keptstate.h"
#include "tc/storage/arrays/qaci/qacidevice.h"

namespace {

const char* const notRediscovered = "ERROR: Could not rediscover controller";

// SetParameters offers `value` to the operator and WaitUnits looks it up again, so a new delay
// needs only a new row. `units` counts waits of 15 seconds: 120 seconds are 8.
struct DelayOption {
  const char* value;
  const char* text;
  int units;
};
constexpr DelayOption delayOptions[] = {
    {"sec_15", "15 seconds", 1}, {"sec_30", "30 seconds", 2}, {"sec_60", "60 seconds", 4}, {"sec_120", "120 seconds", 8}};

// A thrown command or a status other than GOOD is a failure.
void sendPauseOrResume(QaciDevice& controller, std::uint8_t code, std::vector<std::uint8_t>& buffer) {
  const std::uint8_t cdb[10] = {qaci::laciWrite, 0, 0, 0, 0, 0x01, code, 0, 0, 0};
  const std::uint8_t status = controller.SendScsi(cdb, sizeof cdb, buffer.data(),
                                                  static_cast<std::uint16_t>(buffer.size()), ScsiDevice::dataIn);
  // A status of 2 is reported as "02h".
  if (status != 0) throw ZunError("SCSI status", formatString("%02xh", unsigned{status}), "");
}

// DoRun and ResumeLeftPause must build the same name from the controller's name, or a left pause
// would not be found.
std::string keptPauseFile(const std::string& controller) { return keptStateFile("diskbench.rediscovery.", controller); }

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

// The transfer buffer and its length are not streamed, as DoRun sets both anew at its start.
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

// The plain form ignores a cancel, and DoRun uses it between pause and resume; the other form
// checks IsCanceled while it waits.
bool ReDiscoverController::Sleep(std::uint32_t milliseconds, bool untilCanceled) {
  if (!untilCanceled) {
    platform::sleepMs(milliseconds);
    return true;
  }
  return platform::sleepMsUnless(milliseconds, [this] { return IsCanceled(); });
}

// "sec_60" gives 4, and text that matches no row gives 1, the shortest wait.
int ReDiscoverController::WaitUnits(const std::string& option) {
  for (const DelayOption& o : delayOptions)
    if (option == o.value) return o.units;
  return 1;
}

bool ReDiscoverController::ResumeLeftPause(QaciDevice& controller) {
  const std::string kept = keptPauseFile(controller.GetName());
  std::string text;
  if (!readKeptState(kept, text)) return false;
  debugPrint("%s: resuming the controller a killed rediscovery left paused\n", controller.GetName().c_str());
  std::vector<std::uint8_t> buffer(bufferSize, 0);
  sendPauseOrResume(controller, qaci::senseReportingOn, buffer);
  // Reached only when the resume went through. A refused one throws past this line, so the file
  // stays for the next attempt.
  platform::removeFile(kept);
  return true;
}

bool ReDiscoverController::DoRun(XmlObject&) {
  debugPrint("ReDiscoverController::DoRun \n");
  bufferLength = bufferSize;
  buffer.assign(bufferSize, 0);
  if (!controller) throw ZunError(notRediscovered, "", "");
  const int units = WaitUnits(delay.GetValue());
  // Kept before the pause reaches the controller: a host killed right after it leaves the file.
  const std::string kept = keptPauseFile(controller->GetName());
  // Failing to keep the file is only logged and the run goes on, but a pause left by a killed host
  // then has no record.
  if (!kept.empty() && !keepState(kept, "paused\n"))
    debugPrint("ReDiscoverController: the pause could not be kept in %s\n", kept.c_str());
  try {
    debugPrint("pause m_Device->SendScsi \n");
    sendPauseOrResume(*controller, qaci::senseReportingOff, buffer);
  } catch (...) {
    // No resume follows a refused pause, so its record is removed as well. Whatever was thrown is
    // replaced by the one general error.
    if (!kept.empty()) platform::removeFile(kept);
    debugPrint("-----ReDiscoverController::DoRun \n");
    throw ZunError(notRediscovered, "", "");
  }
  // The resume follows whatever comes: a controller left paused stops serving its drives.
  Sleep(pauseMs, false);
  std::string failure;
  // Success clears the reason left by a refused first attempt, so only two failures in a row fail
  // the run.
  for (int attempt = 0; attempt < 2; ++attempt) {
    try {
      debugPrint("resume m_Device->SendScsi \n");
      sendPauseOrResume(*controller, qaci::senseReportingOn, buffer);
      failure.clear();
      break;
    } catch (const ZunError& e) {
      failure = e.caption + (e.text.empty() ? "" : ": " + e.text);
    } catch (...) {
      failure = "unknown error";
    }
  }
  // After two failures the file remains, which lets ResumeLeftPause try again later.
  if (failure.empty() && !kept.empty()) platform::removeFile(kept);
  if (!failure.empty()) {
    debugPrint("-----ReDiscoverController::DoRun \n");
    // With status 2 on the second attempt the untranslated text reads "The controller was not
    // resumed (SCSI status: 02h)".
    throw ZunError(notRediscovered, getLocalizedString("The controller was not resumed") + " (" + failure + ")", "");
  }
  debugPrint("time = %d \n", units);
  // Choosing "sec_60" makes four waits of 15000 ms. A cancel ends the loop at once, and the run
  // still returns true because the controller is already resumed.
  for (int i = 0; i < units; ++i)
    if (!Sleep(waitUnitMs, true)) break;
  buffer.clear();
  bufferLength = 0;
  return true;
}

ZUN_REGISTER_PERSISTENT(ReDiscoverController);
