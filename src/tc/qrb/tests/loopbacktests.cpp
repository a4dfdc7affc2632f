#include "tc/qrb/tests/loopbacktests.h"

#include <algorithm>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/mp/management_processor_layout.h"
#include "tc/framework/xmc/xmcclass.h"
#include "vm/mp/tamselinterface.h"

ZUN_REGISTER_PERSISTENT(LoopBackTest);
ZUN_REGISTER_PERSISTENT(SerialTest);

using namespace qrbtests;

namespace qrbtests {
namespace {

struct BaudRate {
  const char* option;
  const char* caption;
  const char* description;
  std::uint8_t code;
};

const BaudRate baudRates[] = {
    {"Baud115200", "115200", "115200 Baud", 4}, {"Baud57600", "57600", "57600 Baud", 3},
    {"Baud38400", "38400", "38400 Baud", 2},    {"Baud19200", "19200", "19200 Baud", 1},
    {"Baud9600", "9600", "9600 Baud", 0},
};

}  // namespace

std::uint8_t baudRateCode(const std::string& option) {
  for (const BaudRate& rate : baudRates)
    if (option == rate.option) return rate.code;
  return 0;
}

void addBaudRateOptions(EnumerationParameter& parameter) {
  for (const BaudRate& rate : baudRates)
    parameter.AddOption(rate.option, getLocalizedString(rate.caption), getLocalizedString(rate.description));
}

}  // namespace qrbtests

namespace {

namespace lb = dwek::loopback;

constexpr std::int16_t longestWait = 32767;

struct Reply {
  std::uint8_t bytes[lb::replySize] = {};
  std::uint32_t running() const { return get32(bytes, lb::runningOffset); }
  std::uint32_t sent() const { return get32(bytes, lb::sentOffset); }
  std::uint32_t received() const { return get32(bytes, lb::receivedOffset); }
  std::uint32_t bad() const { return get32(bytes, lb::badOffset); }
  std::uint32_t discarded() const { return get32(bytes, lb::discardedOffset); }
};

Reply loopback(TamselInterface& channel, std::uint32_t mode, std::uint32_t packets) {
  Reply reply;
  channel.TestNetworkLoopback(reply.bytes, mode, packets);
  return reply;
}

// The waits add up to more than the host's grace after a cancel (up to ten 1 s iterations a point, a
// MAC or timed wait of 32 s, a serial poll a second for up to 100 s): each ends early, false, on a cancel.
bool wait(const Test& test, std::int64_t milliseconds) {
  return pauseUnlessCanceled(test, static_cast<std::uint64_t>(std::clamp<std::int64_t>(milliseconds, 0, longestWait)));
}

// A canceled run leaves no loopback running on the processor; a stop that fails then is only traced.
void stopCanceled(TamselInterface& run) {
  try {
    loopback(run, lb::modeStop, 0);
  } catch (const ZunError& stop) {
    debugPrint("\nStop after a cancel failed: %s\n", stop.caption.c_str());
  }
}

// The flows' end: true when the run went through, false for a canceled one, its loopback stopped.
bool notCanceled(const Test& test, TamselInterface& run) {
  if (!test.IsCanceled()) return true;
  stopCanceled(run);
  return false;
}

// The processor's hardware generation as the run's channel found it when it opened; 0 when the processor
// did not answer the version query then (a query asked again would end the run on its error).
std::uint32_t hardwareGeneration(const TamselInterface& channel) { return channel.getHardwareVersion(); }

// The loopback points in the order every flow visits them.
struct Point {
  const char* attribute;
  std::uint32_t mode;
  const char* failure;
  bool external;
};
const Point points[] = {
    {"macloopback", 1, "XMC MAC Loopback test failed", false},
    {"backphyloopback", 2, "XMC Back Phy Loopback test failed", false},
    {"frontphyloopback", 3, "XMC Front Loopback test failed", false},
    {"backexternalportloopback", 4, "XMC Back External Port Loopback test failed", true},
    {"frontexternalportloopback", 5, "XMC Front External Port Loopback test failed", true},
    {"uartaloopback", 10, "XMC UART A Loopback test failed", false},
    {"uartbloopback", 11, "XMC UART B Loopback test failed", false},
};
constexpr std::size_t pointCount = std::size(points);
constexpr std::uint32_t macMode = 1;

// The point's unit; a failure ends the run under the point's caption, an external port's first one
// only after the operator was asked to check the connector and the unit ran again.
template <class Unit>
void runPoint(Test& test, const Point& point, Unit unit) {
  try {
    unit();
    return;
  } catch (const ZunError& first) {
    if (!point.external) throw ZunError(point.failure, first.caption, "");
    debugPrint("%s\n", first.caption.c_str());
  }
  test.PromptButtons(getLocalizedString("Verify RJ-45 loopback connector is plugged into XMC."), getLocalizedString("OK"));
  // Canceled, the empty answer reads as OK: no second run on a connector nobody checked.
  if (test.IsCanceled()) return;
  try {
    unit();
  } catch (const ZunError& second) {
    throw ZunError(point.failure, second.caption, "");
  }
}

}  // namespace

LoopBackTest::LoopBackTest(Device* device) : QrbTest("LoopBackTest", device) {
  interactive = true;
  singleThread = true;
  caption = getLocalizedString("Loopback Test");
  description = getLocalizedString("Perform various XMC loopback tests");
}

void LoopBackTest::SetParameters() {
  testtime.Init("testtime", getLocalizedString("Test time"), getLocalizedString("Time to run the loopback test"), 0, 0, 0);
  AddParameter(&testtime);
  numberofpackets.Init("numberofpackets", getLocalizedString("Number of packets"),
                       getLocalizedString("Number of packets to send"), 1500, 100, 10000);
  AddParameter(&numberofpackets);
  numberofiterations.Init("numberofiterations", getLocalizedString("Number of iterations"),
                          getLocalizedString("Number of iterations to run"), 3, 1, 10);
  AddParameter(&numberofiterations);
  baudrate.Init("baudrate", getLocalizedString("Baud Rate"), getLocalizedString("Baud Rate"), "Baud115200");
  addBaudRateOptions(baudrate);
  AddParameter(&baudrate);
  const struct {
    BooleanParameter* parameter;
    const char* name;
    const char* caption;
    const char* description;
  } selections[] = {
      {&macloopback, "macloopback", "MAC", "MAC Loopback Test"},
      {&backphyloopback, "backphyloopback", "Back PHY", "Back PHY Loopback Test"},
      {&frontphyloopback, "frontphyloopback", "Front PHY", "Front PHY Loopback Test"},
      {&backexternalportloopback, "backexternalportloopback", "Back External Port", "Back External Port Loopback Test"},
      {&uartaloopback, "uartaloopback", "UART A", "UART A Loopback Test"},
      {&uartbloopback, "uartbloopback", "UART B", "UART B Loopback Test"},
  };
  for (const auto& s : selections) {
    s.parameter->Init(s.name, getLocalizedString(s.caption), getLocalizedString(s.description), false);
    AddParameter(s.parameter);
  }
}

bool LoopBackTest::DoRun(XmlObject& command) {
  bool timed = true;
  const std::string time = command.getAttribute("testtime", "");
  if (time != "0") {
    testtime.SetValue(time);
  } else if (command.getAttribute("numberofpackets", "") != "0") {
    timed = false;
    numberofpackets.SetValue(command.getAttribute("numberofpackets", "1500"));
    numberofiterations.SetValue(command.getAttribute("numberofiterations", "3"));
  } else {
    testtime.SetValue("3000");
  }
  bool selected[pointCount];
  for (std::size_t i = 0; i < pointCount; ++i) selected[i] = booleanParameter(command, points[i].attribute, "0");
  TamselInterface run;
  if (hardwareGeneration(run) >= 3) {
    debugPrint("Testing with Xmc3 firmware\n");
    return TestWithXMC3(run, selected);
  }
  return timed ? RunTimedLoopbacks(run, selected) : RunPacketLoopbacks(run, selected);
}

void LoopBackTest::StartLoopback(TamselInterface& run, std::uint32_t mode, std::uint32_t packets) {
  StopLoopback(run);
  TamselInterface channel(run);
  for (int i = 0; i < numberofiterations.GetValue() && !IsCanceled(); ++i) {
    loopback(channel, mode, packets);
    wait(*this, 1000);
  }
}

void LoopBackTest::StopLoopback(TamselInterface& run) {
  TamselInterface channel(run);
  if (loopback(channel, lb::modeStop, 0).running() != 0) throw ZunError("XMC Loopback test does not stop", "", "");
}

void LoopBackTest::CheckLoopbackStatistics(TamselInterface& run) {
  TamselInterface channel(run);
  const Reply r = loopback(channel, lb::modePoll, 0);
  debugPrint("Loopback results:  TX: %5d RX: %5d BAD %5d DISCARD %5d\n\n", static_cast<int>(r.sent()),
             static_cast<int>(r.received()), static_cast<int>(r.bad()), static_cast<int>(r.discarded()));
  // One packet short is tolerated (counted in 64 bits: a full receive counter does not wrap).
  if (r.bad() != 0 || r.sent() > std::uint64_t{r.received()} + 1)
    throw ZunError("XMC sent packets do not match received packets or bad packets were received", "", "");
}

bool LoopBackTest::SetLoopbackBaudRate() {
  const std::uint8_t code = baudRateCode(baudrate.GetValue());
  auto* xmc = GetDeviceAs<XMCclass>();
  if (!xmc) return false;
  std::vector<std::uint8_t> request(xmc->GetPacketBufferSize()), reply(xmc->GetPacketBufferSize());
  debugPrint("LoopBackTest: loopback baud = 0x%x\n", code);
  put16(request.data(), 0, dwek::cli::requestSize);
  put16(request.data(), 4, dwek::cli::command);
  request[dwek::cli::settingsOffset + 2] = code;
  xmc->SendPacket(request.data(), reply.data());
  const std::uint32_t error = get32(reply.data(), dwek::errorCodeOffset);
  if (error == 0) return true;
  debugPrint(error == 1 ? "LoopBackTest: loopback invalid speed error: 0x%8lx\n" : "LoopBackTest: loopback baud set error: 0x%8lx\n",
             static_cast<unsigned long>(error));
  return false;
}

bool LoopBackTest::RunTimedLoopbacks(TamselInterface& run, const bool* selected) {
  for (std::size_t i = 0; i < pointCount && !IsCanceled(); ++i)
    if (selected[i])
      runPoint(*this, points[i], [&] {
        StartLoopback(run, points[i].mode, 0);
        if (IsCanceled()) return;
        if (!wait(*this, testtime.GetValue())) return;
        StopLoopback(run);
        CheckLoopbackStatistics(run);
      });
  return notCanceled(*this, run);
}

bool LoopBackTest::RunPacketLoopbacks(TamselInterface& run, const bool* selected) {
  const std::uint32_t packets = static_cast<std::uint32_t>(numberofpackets.GetValue());
  const std::int64_t macWait = packets >= 1310 ? longestWait : static_cast<std::int64_t>(packets) * 25;
  if (!SetLoopbackBaudRate())
    throw ZunError("XMC Front External Port Loopback test failed", getLocalizedString("Error setting baud rate"), "");
  for (std::size_t i = 0; i < pointCount && !IsCanceled(); ++i)
    if (selected[i])
      runPoint(*this, points[i], [&] {
        StartLoopback(run, points[i].mode, packets);
        if (IsCanceled()) return;
        if (points[i].mode == macMode) {
          if (!wait(*this, macWait)) return;
          StopLoopback(run);
        }
        CheckLoopbackStatistics(run);
      });
  return notCanceled(*this, run);
}

bool LoopBackTest::TestWithXMC3(TamselInterface& run, const bool* selected) {
  const std::uint32_t packets = static_cast<std::uint32_t>(numberofpackets.GetValue());
  debugPrint("TestWithXMC3: packets=%d\n", static_cast<int>(packets));
  for (std::size_t i = 0; i < pointCount && !IsCanceled(); ++i)
    if (selected[i])
      runPoint(*this, points[i], [&] {
        StartLoopback(run, points[i].mode, packets);
        if (points[i].mode == macMode && !IsCanceled()) StopLoopback(run);
      });
  return notCanceled(*this, run);
}

void SerialTest::SetParameters() {
  interactive = true;
  singleThread = true;
  caption = getLocalizedString("Serial Loopback Test");
  description = getLocalizedString("Perform XMC serial loopback tests");
  baudrate.Init("baudrate", getLocalizedString("Baud Rate"), getLocalizedString("Baud Rate"), "Baud115200");
  addBaudRateOptions(baudrate);
  AddParameter(&baudrate);
  numberofpackets.Init("numberofpackets", getLocalizedString("Number of packets"),
                       getLocalizedString("Number of packets to send"), 10, 1, 4096);
  AddParameter(&numberofpackets);
  timeoutseconds.Init("timeoutseconds", getLocalizedString("Timeout seconds"),
                      getLocalizedString("Maximum time allowed to complete test"), 60, 10, 100);
  AddParameter(&timeoutseconds);
}

bool SerialTest::DoRun(XmlObject&) {
  const std::uint8_t code = baudRateCode(baudrate.GetValue());
  const std::uint32_t packets = static_cast<std::uint32_t>(numberofpackets.GetValue());
  TamselInterface run;
  bool passed = SetBaudRate(run, code);
  if (!passed) {
    debugPrint("\nSerialTest::SetBaudRate() failed");
  } else {
    passed = hardwareGeneration(run) >= 3 ? SerialLoopbackXmc3(run, packets) : SerialLoopbackXmc2(run, packets);
  }
  // A cancel between the polls ends the run there, unjudged.
  if (IsCanceled()) return false;
  if (!passed) throw ZunError("XMC Serial Loopback test failed", "", "");
  return true;
}

bool SerialTest::SetBaudRate(TamselInterface& run, std::uint8_t code) { return run.SetCLI_Configuration(0, 0, code, 0); }

void SerialTest::checkCounts(const std::uint8_t* reply, std::uint32_t packets) {
  const std::uint32_t recv = get32(reply, lb::receivedOffset), sent = get32(reply, lb::sentOffset);
  const std::uint32_t bad = get32(reply, lb::badOffset), discard = get32(reply, lb::discardedOffset);
  const char* caption = nullptr;
  if (bad != 0 || discard != 0) {
    debugPrint("\nERROR: bad or discarded packet found!\n");
    caption = "Bad or discarded packets found";
  } else if (recv != sent) {
    debugPrint("\nERROR: number received packets doesn't matched sent!\n");
    caption = "Number of packets received does not equal packets sent";
  } else if (recv != packets) {
    debugPrint("\nERROR: number recv packets doesn't match expected parameter!\n");
    caption = "Number of packets received does not match expected value";
  }
  if (caption)
    throw ZunError(caption, formatString("Baud: %s, Bad Packets: %d, Discarded: %d", baudrate.GetValue().c_str(),
                                         static_cast<int>(bad), static_cast<int>(discard)),
                   "");
}

bool SerialTest::SerialLoopbackXmc2(TamselInterface& run, std::uint32_t packets) {
  const int limit = timeoutseconds.GetValue();
  debugPrint("\nIn SerialTest::SerialLoopbackXmc2\n");
  debugPrint("\nStopping loopback test\n");
  loopback(run, lb::modeStop, 0);
  debugPrint("\nStarting loopback test\n");
  loopback(run, lb::modeStart, packets);
  debugPrint("\nPolling for results\n");
  Reply poll;
  int polls = 0;
  for (;;) {
    if (!wait(*this, 1000)) {
      stopCanceled(run);
      return false;
    }
    poll = loopback(run, lb::modePoll, 0);
    bool done = false;
    if (poll.bad() != 0 || poll.discarded() != 0) {
      debugPrint("\nERROR: bad or discarded packet found!\n");
      done = true;
    }
    if (poll.sent() == packets && poll.received() == packets) done = true;
    ++polls;
    if (done || poll.running() == 0 || polls >= limit) break;
  }
  debugPrint("\nFinished -- stopping loopback test\n");
  loopback(run, lb::modeStop, 0);
  debugPrint("\nChecking final results\n");
  if (polls >= limit) {
    debugPrint("\nERROR: timeout reached before test finished!\n");
    throw ZunError("XMC Loopback test did not complete within expected time limit", "", "");
  }
  checkCounts(poll.bytes, packets);
  return true;
}

void SerialTest::CheckPollStatistics(const std::uint8_t* reply, std::uint32_t packets, int pollsMade, int pollLimit) {
  if (pollsMade >= pollLimit) {
    debugPrint("\nERROR: timeout reached before test finished!\n");
    throw ZunError("XMC Loopback test did not complete within expected time limit", "", "");
  }
  checkCounts(reply, packets);
}

bool SerialTest::SerialLoopbackXmc3(TamselInterface& run, std::uint32_t packets) {
  debugPrint("\nIn SerialTest::SerialLoopbackXmc3\n");
  const int maxTimeoutSeconds = timeoutseconds.GetValue();
  debugPrint("\nmaxTimeoutSeconds: %d \n", maxTimeoutSeconds);
  debugPrint("\nStopping loopback test\n");
  loopback(run, lb::modeStop, 0);
  try {
    debugPrint("\nStarting loopback test\n");
    loopback(run, lb::modeStart, packets);
    debugPrint("\nInitial Polling for results\n");
    Reply poll = loopback(run, lb::modeStart, 0);
    int secondsWaited = 0;
    while (poll.running() != 0) {
      debugPrint("\nChecking statistics from last poll\n");
      CheckPollStatistics(poll.bytes, packets, secondsWaited, maxTimeoutSeconds);
      debugPrint("\nNo errors found during last Poll check\n");
      debugPrint("\nAbout to poll again\n");
      if (!wait(*this, 1000)) break;
      poll = loopback(run, lb::modeStart, 0);
      ++secondsWaited;
      debugPrint("\nsecondsWaited: %d maxTimeoutSeconds: %d \n", secondsWaited, maxTimeoutSeconds);
    }
  } catch (const ZunError&) {
    // A failed start or poll must not leave the processor looping.
    debugPrint("\nFailed -- stopping loopback test\n");
    try {
      loopback(run, lb::modeStop, 0);
    } catch (const ZunError& stop) {
      debugPrint("\nStop after a failed poll failed: %s\n", stop.caption.c_str());
    }
    throw;
  }
  if (IsCanceled()) {
    stopCanceled(run);
    return false;
  }
  debugPrint("\nFinished -- stopping loopback test\n");
  loopback(run, lb::modeStop, 0);
  return true;
}
