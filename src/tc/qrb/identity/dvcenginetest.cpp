#include "tc/qrb/identity/dvcenginetest.h"

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/multimedia/screen.h"
#include "platform/process/command_runner.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/xmc/xmcclass.h"
#include "tc/qrb/xmc/dvcengine.h"

ZUN_REGISTER_PERSISTENT(DvcEngineTest);

using namespace qrbtests;

namespace {

constexpr std::uint32_t busyBit = 0x8, errorBits = 0x7;
constexpr int busyPolls = 30;

void setCursor(const char* state) { platform::runCommand({{"setterm", "-cursor", state}, "", "", false}); }

}  // namespace

DvcEngineTest::DvcEngineTest(Device* device) : QrbTest(className, device) {
  singleThread = true;
  caption = getLocalizedString("Digital Video Capture Test");
  description = getLocalizedString("Test digital video capture for remote console");
}

std::uint32_t DvcEngineTest::EngineRequest(XMCclass& xmc, std::uint32_t operation, std::vector<std::uint8_t>& request,
                                           std::vector<std::uint8_t>& reply) {
  namespace dvc = dwek::dvc;
  std::fill(request.begin(), request.end(), 0);
  std::fill(reply.begin(), reply.end(), 0);
  put16(request.data(), dwek::sizeOffset, dvc::requestSize);
  put16(request.data(), dwek::commandOffset, dvc::command);
  put16(request.data(), dvc::operationOffset, static_cast<std::uint16_t>(operation));
  put16(request.data(), dvc::operationOffset + 2, static_cast<std::uint16_t>(operation >> 16));
  xmc.SendPacket(request.data(), reply.data());
  return get32(reply.data(), dvc::resultOffset);
}

bool DvcEngineTest::DoRun(XmlObject&) {
  namespace dvc = dwek::dvc;
  auto* xmc = GetDeviceAs<XMCclass>();
  if (!xmc) throw ZunError("Digital Video Capture (DVC) engine test failed", "", "");
  // The task bar hidden and the console cursor switched off wait in the write directory while they are:
  // a host killed meanwhile leaves them so, and this run gives them back first.
  const std::string taskBarKept = keptStateFile("mgmtbench.dvctaskbar.", GetDevice()->GetName());
  const std::string cursorKept = keptStateFile("mgmtbench.dvccursor.", GetDevice()->GetName());
  std::string left;
  if (readKeptState(taskBarKept, left)) {
    // Showing a task bar already shown changes nothing.
    const platform::WindowHandle taskBar = platform::findWindow(platform::taskBarClass);
    if (left == "hidden\n" && taskBar) {
      debugPrint("mgmtbench: DVC - showing the task bar a killed run hid\n");
      platform::showWindow(taskBar, true);
    }
    platform::removeFile(taskBarKept);
  }
  if (readKeptState(cursorKept, left)) {
    if (left == "off\n") {
      debugPrint("mgmtbench: DVC - switching on the cursor a killed run switched off\n");
      setCursor("on");
    }
    platform::removeFile(cursorKept);
  }
  debugPrint("mgmtbench: Start DVC engine response test\n");
  std::vector<std::uint8_t> request(xmc->GetPacketBufferSize()), reply(xmc->GetPacketBufferSize());
  debugPrint("mgmtbench: DVC - blank screen\n");
  debugPrint("mgmtbench: DVC - send command\n");
  std::uint32_t result = EngineRequest(*xmc, dvc::operationStart, request, reply);
  debugPrint("mgmtbench: Start DVC engine response = %lx \n", static_cast<unsigned long>(result));
  // The waits add up to some 40 s with a busy engine, past the host's grace after a cancel: each ends the
  // run on one, unjudged, the console cursor given back.
  if (result != 0) {
    if (!pauseUnlessCanceled(*this, 2000)) return false;
    debugPrint("mgmtbench: DVC - slept 2 extra seconds\n");
    debugPrint("mgmtbench: DVC - send command again\n");
    result = EngineRequest(*xmc, dvc::operationStart, request, reply);
    debugPrint("mgmtbench: DVC engine results 2 = %lx \n", static_cast<unsigned long>(result));
  }
  bool pictureShown = true;
  {
    DVCEngine engine;
    try {
      engine.ShowTestImage([this] { return IsCanceled(); }, taskBarKept);
    } catch (const ZunError&) {
      debugPrint("Failed to display XWindows. Running CLI mode\n");
      if (!cursorKept.empty() && !keepState(cursorKept, "off\n"))
        debugPrint("mgmtbench: DVC - the cursor could not be kept in %s\n", cursorKept.c_str());
      setCursor("off");
      pictureShown = false;
    }
  }
  // The cursor switched off for the text console comes back however the test ends.
  struct CursorBack {
    bool needed;
    const std::string& kept;
    ~CursorBack() {
      if (!needed) return;
      setCursor("on");
      if (!kept.empty()) platform::removeFile(kept);
    }
  } cursorBack{!pictureShown, cursorKept};
  if (!pauseUnlessCanceled(*this, 2000)) return false;
  debugPrint("mgmtbench: DVC - slept 2 seconds\n");
  debugPrint("mgmtbench: DVC - request results\n");
  result = EngineRequest(*xmc, dvc::operationResults, request, reply);
  debugPrint("mgmtbench: DVC engine results = %lx \n", static_cast<unsigned long>(result));
  if ((result & busyBit) && !(result & errorBits)) {
    debugPrint("gptr->error_code %x \n", static_cast<unsigned>(result & busyBit));
    debugPrint("gptr->error_code& 0x0007 %x \n", static_cast<unsigned>(result & errorBits));
    for (int count = busyPolls; (result & busyBit) && count > 0; --count) {
      debugPrint("gptr->error_code %x \n", static_cast<unsigned>(result & busyBit));
      if (!pauseUnlessCanceled(*this, 1000)) return false;
      result = EngineRequest(*xmc, dvc::operationResults, request, reply);
      debugPrint("mgmtbench: DVC engine results = %lx count = %d\n", static_cast<unsigned long>(result), count);
    }
  }
  if (!pauseUnlessCanceled(*this, 1000)) return false;
  if (result == 0) return true;
  if (result == 9) {
    debugPrint("mgmtbench: Firmware does not support DVC engine test \n");
    throw ZunError("Firmware does not support Digital Video Capture (DVC) engine test", "", "");
  }
  if (result <= 11)
    throw ZunError("Digital Video Capture (DVC) engine test failed",
                   formatLocalized("ErrorCode=%d", static_cast<int>(result)), "");
  return false;
}
