#include "tc/qrb/tests/tevrontests.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/utilities/randomnumber.h"
#include "tc/qrb/bmc/tevronbasedevice.h"
#include "tc/qrb/tests/firmwaretests.h"

ZUN_REGISTER_PERSISTENT(TevronClearLogTest);
ZUN_REGISTER_PERSISTENT(TevronLogTest);
ZUN_REGISTER_PERSISTENT(TevronFirmwareTest);
ZUN_REGISTER_PERSISTENT(TevronNicLoopbackTest);

using namespace qrbtests;

namespace {

constexpr std::int32_t bmcKind = 3;

bool integratedKind(std::int32_t kind) { return kind == 1 || kind == 4; }

// Stored only when the translation is not empty.
void setTexts(Test& test, const char* caption, const char* description) {
  const std::string c = getLocalizedString(caption), d = getLocalizedString(description);
  if (!c.empty()) test.SetCaption(c);
  if (!d.empty()) test.SetDescription(d);
}

TevronBaseDevice& controllerOf(Test& test) {
  auto* device = test.GetDeviceAs<TevronBaseDevice>();
  if (!device) throw ZunError(getLocalizedString("The test's device is not a management controller"), "", "");
  return *device;
}

const char* const faultTexts[] = {"",
                                  "Fan unplugged or not installed",
                                  "Processor fault detected",
                                  "Power supply fault detected",
                                  "Power unit fault detected",
                                  "Memory fault detected",
                                  "POST error detected"};

}  // namespace

TevronClearLogTest::TevronClearLogTest(Device* device, std::int32_t kind) : QrbTest("TevronClearLogTest", device) {
  singleThread = true;
  if (integratedKind(kind))
    setTexts(*this, "Log Clear Test", "Clear contents of XMC log");
  else if (kind == bmcKind)
    setTexts(*this, "Clear SEL Test", "Clear system event log");
  else
    setTexts(*this, "Unsupported", "Unsupported");
}

bool TevronClearLogTest::DoRun(XmlObject&) {
  if (controllerOf(*this).ClearLog()) {
    debugPrint("TevronClearLogTest: SEL clear successful\n");
    return true;
  }
  debugPrint("TevronClearLogTest: SEL clear failed\n");
  return false;
}

TevronLogTest::TevronLogTest(Device* device, std::int32_t kind) : QrbTest("TevronLogTest", device) {
  singleThread = true;
  if (integratedKind(kind))
    setTexts(*this, "Log Display Test", "Display contents of XMC log");
  else if (kind == bmcKind)
    setTexts(*this, "Read SEL Test", "Read system event log");
  else
    setTexts(*this, "Log Test", "");
}

void TevronLogTest::SetParameters() {
  checkErrors.Init("checkErrors", getLocalizedString("Check for errors"), getLocalizedString("Check event log for errors"),
                   false);
  AddParameter(&checkErrors);
}

bool TevronLogTest::DoRun(XmlObject&) {
  const int code = controllerOf(*this).ReadLog(checkErrors.GetValue());
  if (code == 0) {
    debugPrint("TevronLogTest: Event log read successful\n");
    return true;
  }
  debugPrint("TevronLogTest: Event log read failed %x\n", code);
  const char* text = code > 0 && code < static_cast<int>(std::size(faultTexts)) ? faultTexts[code] : "";
  throw ZunError("Critical error found in event log", *text ? getLocalizedString(text) : std::string(), "");
}

TevronFirmwareTest::TevronFirmwareTest(Device* device, std::int32_t kind) : QrbTest("FirmwareTest", device) {
  interactive = true;
  singleThread = true;
  setTexts(*this, "Firmware Test", kind == bmcKind ? "Confirm BMC firmware revision level" : "Confirm Firmware Revision level");
}

void TevronFirmwareTest::SetParameters() {
  const struct {
    StringParameter* parameter;
    const char* name;
    const char* caption;
    const char* description;
  } texts[] = {
      {&romrevision, "romrevision", "ROM Revision", "ROM Revision in hex with no decimal point"},
      {&romday, "romday", "ROM Day", "ROM Release Day"},
      {&rommonth, "rommonth", "ROM Month", "ROM Release Month"},
      {&romyear, "romyear", "ROM Year", "ROM Release Year"},
      {&rom2revision, "rom2revision", "ROM Revision Multiple", "ROM Revision two acceptable values"},
      {&rom2day, "rom2day", "ROM Day Multiple", "ROM Release Day two acceptable values"},
      {&rom2month, "rom2month", "ROM Month Multiple", "ROM Release Month two acceptable values"},
      {&rom2year, "rom2year", "ROM Year Multiple", "ROM Release Year two acceptable values"},
  };
  for (const auto& t : texts) {
    t.parameter->Init(t.name, getLocalizedString(t.caption), getLocalizedString(t.description), "");
    AddParameter(t.parameter);
  }
  flag.Init("flag", getLocalizedString("Flag file option"), getLocalizedString("Create optional flag file"), false);
  AddParameter(&flag);
  file.Init("file", getLocalizedString("Filename"), getLocalizedString("Filename for flag file"), "");
  AddParameter(&file);
}

bool TevronFirmwareTest::DoRun(XmlObject& command) {
  const FirmwareExpectations expected = FirmwareExpectations::fromCommand(command);
  expected.trace(false);
  TevronBaseDevice& controller = controllerOf(*this);
  const std::int32_t kind = controller.GetDeviceKind();
  TevronFirmwareRecord record;
  // A controller that reported nothing has shown no firmware to compare.
  if (!controller.GetFirmwareVersion(record)) {
    debugPrint("TevronFirmwareTest: no firmware version reported\n");
    throw ZunError(getLocalizedString("The controller did not report its firmware version"), "", "");
  }
  {
    const std::string version = formatString("%d.%d%d", record.revision >> 8, (record.revision >> 4) & 0x0F,
                                             record.revision & 0x0F);
    debugPrint("TevronFirmwareTest: firmware = %s\n", version.c_str());
  }
  FirmwareValues device = FirmwareValues::fromWords(record.revision, record.date);
  // The BMC reports no date.
  if (kind == bmcKind) device.month = device.day = device.yearField = 0;
  expected.check(device, kind == bmcKind, true);
  return true;
}

TevronNicLoopbackTest::TevronNicLoopbackTest(Device* device, std::int32_t kind)
    : QrbTest("TevronNicLoopbackTest", device) {
  interactive = true;
  singleThread = true;
  if (integratedKind(kind))
    setTexts(*this, "Loopback Test", "Perform various XMC loopback tests");
  else if (kind == bmcKind)
    setTexts(*this, "Tevron ZQL External Loopback Test", "Test ZQL network connection with external loopback connector");
  else
    setTexts(*this, "NIC External Loopback", "Test NIC with external loopback connector");
}

void TevronNicLoopbackTest::SetParameters() {
  numberofpackets.Init("numberofpackets", getLocalizedString("Number of packets"),
                       getLocalizedString("Number of packets to send"), 1000, 1, 2147483647);
  AddParameter(&numberofpackets);
}

bool TevronNicLoopbackTest::DoRun(XmlObject&) {
  const char* failed = "Nic Loopback Error";
  TevronBaseDevice& controller = controllerOf(*this);
  const int packets = numberofpackets.GetValue();
  // The continuous loopback waits in the write directory while it runs: a host killed in its ten seconds
  // leaves the port looping, and the next run stops it, if it still runs, before its own packets.
  const std::string kept = keptStateFile("mgmtbench.nicloopback.", GetDevice()->GetName());
  controller.StopLoopbackLeftByKilledRun();
  // A packet run of the endless count loops until the controller is stopped after its results: kept
  // while it runs as the continuous loopback is.
  const auto packetRun = [&] {
    const bool endless = static_cast<std::uint32_t>(packets) == TevronBaseDevice::endlessLoopbackCount;
    if (endless && !kept.empty() && !keepState(kept, "continuous\n"))
      debugPrint("TevronNicLoopbackTest: the endless packet run could not be kept in %s\n", kept.c_str());
    const bool passed = controller.RunNicLoopback(static_cast<std::uint32_t>(packets));
    if (endless && !kept.empty()) platform::removeFile(kept);
    return passed;
  };
  debugPrint("TevronNicLoopbackTest: looping back %d packets \n", packets);
  bool ok = packetRun();
  if (!ok) {
    PromptButtons(getLocalizedString(
                      "Make sure the NIC loopback connector is installed in the ZQL RJ-45 connector, then click OK"),
                  getLocalizedString("OK"));
    // A run canceled at a question gets an empty answer, which reads as "OK": no more packets go out.
    if (IsCanceled()) return false;
    if (!packetRun()) throw ZunError(failed, "", "");
  }
  cRandomNumber random(patternSeed());
  PromptButtons(getLocalizedString(
                    "Watch the data LED above the ZQL network connector. Click OK to start the External Loopback Test"),
                getLocalizedString("OK"));
  if (IsCanceled()) return false;
  debugPrint("TevronNicLoopbackTest: Prompt done - get random number\n");
  const std::uint32_t value = random.NextInRange(3);
  int expected = 0;
  ok = true;
  if (value == 1 || value == 3) {
    expected = 2;
    debugPrint("TevronNicLoopbackTest: random number = 3 or 1\n");
    // Ten loopbacks of a second or more, and the solid loopback's ten seconds below, outlast the host's
    // grace after a cancel: a cancel ends them there, the solid loopback stopped, no LED judged.
    for (std::uint32_t cycle = 0; cycle < 10 && ok && !IsCanceled(); ++cycle) {
      ok = packetRun();
      SetProgress(cycle * 10, 100);
    }
  } else {
    debugPrint("TevronNicLoopbackTest: random number = 2 or 0\n");
    if (!kept.empty() && !keepState(kept, "continuous\n"))
      debugPrint("TevronNicLoopbackTest: the continuous loopback could not be kept in %s\n", kept.c_str());
    ok = controller.StartNicLoopback();
    bool stopped = false;
    if (ok) {
      for (std::uint32_t cycle = 0; cycle < 10 && pauseUnlessCanceled(*this, 1000); ++cycle) SetProgress(cycle * 10, 100);
      debugPrint("TevronNicLoopbackTest: stop solid loopback\n");
      ok = stopped = controller.StopNicLoopback();
    } else {
      debugPrint("TevronNicLoopbackTest: solid loopback failed\n");
      stopped = controller.StopNicLoopback();
    }
    // A stop that went unanswered leaves the loopback for the next run to stop.
    if (stopped && !kept.empty()) platform::removeFile(kept);
  }
  if (IsCanceled()) return false;
  if (ok) {
    const int answer = PromptButtons(getLocalizedString("What was the state of the ZQL data LED?"),
                                     getLocalizedString("On - Sending data"), getLocalizedString("Off - Not sending data"),
                                     getLocalizedString("Alternating - sending data/not sending data"));
    // Canceled, the empty answer reads as the first button: no state the operator named.
    if (IsCanceled()) return false;
    if (answer == expected) {
      debugPrint("TevronNicLoopbackTest: Test successful\n");
    } else {
      debugPrint("TevronNicLoopbackTest: Test failed\n");
      ok = false;
    }
  }
  if (!ok) throw ZunError(failed, "", "");
  return true;
}
