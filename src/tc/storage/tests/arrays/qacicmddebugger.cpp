#include "tc/storage/tests/arrays/qacicmddebugger.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/arrays/qaci_layout.h"
#include "platform/arrays/ses_layout.h"
#include "platform/files/fs.h"
#include "platform/machine/byte_order.h"
#include "platform/os/clock.h"
#include "tc/framework/files/keptstate.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/enclosures/sesdiagapi.h"
#include "tc/storage/tests/enclosures/sesledtests.h"

namespace {

struct Option {
  const char* value;
  const char* caption;
  const char* description;
};
constexpr Option options[] = {
    {"readSiliconRev", "Read controller asic rev", "Uses 0xDC diag command"},
    {"readExpSiliconRev", "Read expander asic rev", "Uses 0xE1 diag command"},
    {"readExpWWID", "Read expander wwid", "Uses 0xDA diag command"},
    {"intSESDevInquiry", "Do Internal SES device inquiry ", "Uses Diag API"},
    {"intBPLEDBlinking", "Blink internal backplane LEDs", "Uses SES Diag API"},
    {"extBPLEDBlinking", "Blink external backplane LEDs", "Uses SES Diag API"},
    {"readPICLineInterruptCondition", "Get the PIC Interrupt line condition", "Uses 0xE3 diag command"},
    {"enablePHY", "Enable PHY on blade storage", "Uses 0x69 diag command"},
    {"sesSSDTest", "Write a value to Seven Segment Display", "Uses SES Diag API"},
};

}  // namespace

const char* const QaciCmdDebugger::phyScript[9] = {
    "set sasport1 OEMVK_hss=0777",      "set sasport2 OEMVK_hss=0777",      "set sasport3 OEMVK_hss=0777",
    "set sasport4 OEMVK_hss=0777",      "set sasport1 enabledstate=enable", "set sasport2 enabledstate=enable",
    "set sasport3 enabledstate=enable", "set sasport4 enabledstate=enable", "exit"};

QaciCmdDebugger::QaciCmdDebugger(QaciDevice* device) : Test("cmdDebugger", device), controller(device) {
  caption = getLocalizedString("Qaci Command Debugger");
  description = getLocalizedString("Sends a specified command to the controller");
  interactive = quick = complete = fieldTest = false;
}

void QaciCmdDebugger::Assign(const Persistent& other) { assignSameClass(this, other); }

void QaciCmdDebugger::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeBackReference(controller);
  else
    stream.input().readBackReference(controller);
}

void QaciCmdDebugger::SetParameters() {
  commandOptions.Init("commandOptions", getLocalizedString("Controller command option"),
                      getLocalizedString("Specify the command you want to send"), "");
  for (const Option& o : options) commandOptions.AddOption(o.value, o.caption, o.description);
  AddParameter(&commandOptions);
}

bool QaciCmdDebugger::ChangesDevice(const XmlObject&) const {
  const std::string value = commandOptions.GetValue();
  return value == "intBPLEDBlinking" || value == "extBPLEDBlinking" || value == "sesSSDTest";
}

QaciDevice* QaciCmdDebugger::requireController() const {
  if (!controller) throw ZunError("Controller is not supported", "", "");
  return controller;
}

std::uint8_t QaciCmdDebugger::send(const std::uint8_t* cdb, std::uint8_t* buffer, std::uint32_t length, int direction) {
  return requireController()->SendScsi(cdb, 10, buffer, length, direction);
}

// Six 32-bit words, each printed as at least two digits.
void QaciCmdDebugger::readSilicon(std::uint8_t subcode, const char* name, const char* format) {
  debugPrint("calling QaciCmdDebugger::%s()\n", name);
  const std::uint8_t cdb[10] = {qaci::laciWrite, 0, 0, 0, 0, 0, qaci::vendorCommand, 0, subcode, 0};
  std::uint8_t data[24] = {};
  send(cdb, data, sizeof data, ScsiDevice::dataIn);
  std::uint32_t w[6];
  for (int i = 0; i < 6; ++i) w[i] = platform::readLe32(data + 4 * i);
  debugPrint(format, w[0], w[1], w[2], w[3], w[4], w[5]);
}

void QaciCmdDebugger::readSiliconRev() {
  readSilicon(qaci::siliconRevisions, "readSiliconRev", "Silicon rev %02x %02x %02x %02x %02x %02x\n");
}

void QaciCmdDebugger::readExpSiliconRev() {
  readSilicon(qaci::expanderSiliconRevisions, "readExpSiliconRev",
              "Expander silicon rev %02x %02x %02x %02x %02x %02x\n");
}

void QaciCmdDebugger::readExpWWID() {
  const std::uint8_t cdb[10] = {qaci::laciRead, 0, 0, 0, 0, 0, qaci::vendorCommand, 0, qaci::expanderWorldWideName, 0};
  std::uint8_t data[256] = {};
  send(cdb, data, sizeof data, ScsiDevice::dataIn);
  debugPrint("After read expander WWID\n");
  debugPrint("Expander WWID = %02X%02X%02X%02X%02X%02X%02X%02X", data[0], data[1], data[2], data[3], data[4], data[5],
             data[6], data[7]);
}

void QaciCmdDebugger::readPICLineInterruptCondition() {
  debugPrint("calling QaciCmdDebugger::readPICLineInterruptCondition()\n");
  const std::uint8_t cdb[10] = {qaci::laciWrite, 0, 0, 0, 0, 0, qaci::vendorCommand, 0, qaci::picLineCondition, 0};
  std::uint8_t condition = 0;
  send(cdb, &condition, 1, ScsiDevice::dataIn);
  debugPrint("PIC Line interrupt condition %02x\n", condition);
}

// Every line is sent, so that the script always ends with its "exit"; the first failure fails the run.
void QaciCmdDebugger::enablePHY() {
  const std::uint8_t cdb[10] = {qaci::laciWrite, 0, 0x01, 0, 0x01, 0, qaci::scriptLine, 0x02, 0, 0};
  std::vector<std::uint8_t> buffer(1024, 0);
  std::unique_ptr<ZunError> first;
  for (const char* line : phyScript) {
    std::memcpy(buffer.data(), line, std::strlen(line) + 1);
    try {
      send(cdb, buffer.data(), 512, ScsiDevice::dataOut);
    } catch (const ZunError& e) {
      if (!first) first = std::make_unique<ZunError>(e);
    }
  }
  if (first) throw *first;
}

// ---- enclosure services ----

namespace {

constexpr std::uint16_t slotType = ses::typeArrayDeviceSlot;
constexpr std::uint16_t displayType = 0x80;
constexpr std::uint32_t internalPauseMs = 3000;
constexpr std::uint32_t externalPauseMs = 5000;
constexpr std::uint32_t displayPauseMs = 2000;
const char* const enclosureFailed = "Enclosure services command failed";

struct ExternalStep {
  QaciCmdDebugger::SlotBit field;
  bool on;
  const char* message;
};
constexpr ExternalStep externalSteps[] = {
    {QaciCmdDebugger::rqstOk, true, "Blink rqst_ok green\n"},
    {QaciCmdDebugger::rqstOk, false, "Turn the green LED off\n"},
    {QaciCmdDebugger::rqstRebuildRemap, true, "Green Blink rqst_rebuild on\n"},
    {QaciCmdDebugger::rqstRebuildRemap, false, "Green Blink rqst_rebuild off\n"},
    {QaciCmdDebugger::prdFail, true, "Yellow blinking prdfail on\n"},
    {QaciCmdDebugger::prdFail, false, "Yellow Blinking prdfail off\n"},
    {QaciCmdDebugger::rqstIdent, true, "Blue LED rqst_ident on\n"},
    {QaciCmdDebugger::rqstIdent, false, "Blue LED rqst_ident off\n"},
    {QaciCmdDebugger::rqstFault, true, "Yellow LED rqst_fault on\n"},
    {QaciCmdDebugger::rqstFault, false, "Yellow LED rqst_fault off\n"},
};

// The display's writes: bytes 2 and 3 (flag in bit 7, value below it).
constexpr std::uint8_t displayValues[4][2] = {{0xFF, 0xFF}, {0x80, 0x80}, {0x32, 0x35}, {0x42, 0x48}};

// A zero-terminated text inside the buffer, never read past its end.
std::string textAt(const std::uint8_t* buffer, std::size_t size, std::size_t offset) {
  const char* from = reinterpret_cast<const char*>(buffer + offset);
  return std::string(from, strnlen(from, size - offset));
}

void setBits(std::uint8_t* element, const QaciCmdDebugger::SlotBit& field, bool on) {
  element[field.byte] = static_cast<std::uint8_t>(on ? element[field.byte] | field.mask : element[field.byte] & ~field.mask);
}

// The request bits a sequence of these fields lights, one mask per element byte.
template <typename Steps, typename Field>
std::vector<std::uint8_t> litBits(const Steps& steps, Field field) {
  std::vector<std::uint8_t> bits(ses::elementSize, 0);
  for (const auto& step : steps) bits[field(step).byte] = static_cast<std::uint8_t>(bits[field(step).byte] | field(step).mask);
  return bits;
}

}  // namespace

bool QaciCmdDebugger::Sleep(std::uint32_t milliseconds) {
  return platform::sleepMsUnless(milliseconds, [this] { return IsCanceled(); });
}

void QaciCmdDebugger::countElements(SESDiagApi& api, std::uint16_t type) {
  sesElementCount = api.GetElementStatus(0, type);
  // Four bytes each in a 16-bit transfer length.
  if (sesElementCount > 0xFFFF / ses::elementSize)
    throw ZunError(enclosureFailed, formatString("%u elements do not fit one transfer", unsigned{sesElementCount}), "");
  sesBufferSize = static_cast<std::uint16_t>(sesElementCount * ses::elementSize);
  sesBuffer.assign(sesBufferSize, 0);
}

// Nothing is written when the elements' state cannot be read.
void QaciCmdDebugger::readElements(SESDiagApi& api, std::uint16_t type) {
  if (!api.ReadEnclosureBuffer(0, type, sesBuffer.data(), sesBufferSize))
    throw ZunError(enclosureFailed, getLocalizedString("The element status could not be read"), "");
}

// A failed write is kept and the sequence goes on, so that it still ends with its lights off. False when
// a cancel cut the pause short.
bool QaciCmdDebugger::writeElements(SESDiagApi& api, std::uint16_t type, std::uint32_t pauseMs) {
  std::string failure;
  try {
    if (!api.SetEnclosureElement(0, type, sesBuffer.data(), sesBufferSize))
      failure = getLocalizedString("An element write was refused");
  } catch (const ZunError& e) {
    failure = e.caption + (e.text.empty() ? "" : ": " + e.text);
  }
  if (sesFailure.empty()) sesFailure = failure;
  sesLastWriteRefused = !failure.empty();
  return pauseMs == 0 || Sleep(pauseMs);
}

// A cancel skips the rest of a sequence but still writes its lights-off state, at once.
void QaciCmdDebugger::endCanceled(SESDiagApi& api, std::uint16_t type, const std::function<void(std::uint8_t*)>& off) {
  forEachElement(off);
  writeElements(api, type, 0);
  endSequence();
}

void QaciCmdDebugger::forEachElement(const std::function<void(std::uint8_t*)>& change) {
  for (std::size_t at = 0; at + ses::elementSize <= sesBuffer.size(); at += ses::elementSize) change(&sesBuffer[at]);
}

// The bits wait noted from before the first write until the last one has put them out: a host killed
// meanwhile leaves them lit, for the controller's next identification to clear. Those a killed run left
// noted join them and are cleared in what was read, so the first write puts them out too.
void QaciCmdDebugger::noteLitBits(std::uint16_t kind, std::vector<std::uint8_t> bits) {
  sesLitNote = SesEnclosureTest::LitSlotBitsFile(*requireController(), kind);
  sesLastWriteRefused = false;
  std::vector<std::uint8_t> left;
  if (takeKeptBytes(sesLitNote, ses::elementSize, left)) {
    forEachElement([&](std::uint8_t* e) {
      for (std::size_t b = 0; b < ses::elementSize; ++b) e[b] = static_cast<std::uint8_t>(e[b] & ~left[b]);
    });
    for (std::size_t b = 0; b < ses::elementSize; ++b) bits[b] = static_cast<std::uint8_t>(bits[b] | left[b]);
  }
  if (!keepBytes(sesLitNote, bits)) debugPrint("the lit slot bits could not be kept in %s\n", sesLitNote.c_str());
}

void QaciCmdDebugger::endSequence() {
  sesBuffer.clear();
  sesBufferSize = 0;
  // A refused last write may have left them lit: the note stays for the put-back.
  if (!sesLitNote.empty() && !sesLastWriteRefused) platform::removeFile(sesLitNote);
  sesLitNote.clear();
  std::string failure;
  failure.swap(sesFailure);
  if (!failure.empty()) throw ZunError(enclosureFailed, failure, "");
}

void QaciCmdDebugger::intSESDevInquiry() {
  SESDiagApi api(requireController());
  std::uint8_t buffer[512] = {};
  const bool answered = api.InquiryOfKind(ses::kindBackplane, 0, buffer, sizeof buffer);
  for (std::size_t offset : {8u, 16u, 32u, 36u}) debugPrint("%s\n", textAt(buffer, sizeof buffer, offset).c_str());
  debugHexDump(buffer, sizeof buffer, 32);
  debugPrint("\nUninque Field\n");
  debugHexDump(buffer + 36, 20, 16);
  if (!answered) throw ZunError(enclosureFailed, getLocalizedString("No internal enclosure device answered"), "");
}

// Every step overwrites what was read: SELECT and one request, then SELECT alone.
void QaciCmdDebugger::intBPLEDBlinking() {
  SESDiagApi api(requireController());
  api.IDDevices(ses::kindBackplane);
  countElements(api, slotType);
  readElements(api, slotType);
  noteLitBits(ses::kindBackplane, litBits(internalSteps, [](const SlotBit& field) { return field; }));
  auto set = [](std::uint8_t* e, const SlotBit* field) {
    std::memset(e, 0, ses::elementSize);
    e[0] = ses::select;
    if (field) setBits(e, *field, true);
  };
  for (const SlotBit& field : internalSteps) {
    for (bool on : {true, false}) {
      forEachElement([&](std::uint8_t* e) { set(e, on ? &field : nullptr); });
      if (!writeElements(api, slotType, internalPauseMs))
        return endCanceled(api, slotType, [&](std::uint8_t* e) { set(e, nullptr); });
    }
  }
  endSequence();
}

// Each step changes one request and keeps the other bits as they were read.
void QaciCmdDebugger::extBPLEDBlinking() {
  sesBuffer.clear();
  SESDiagApi api(requireController());
  api.IDDevices(ses::kindExpanderBoard);
  countElements(api, slotType);
  debugPrint(" Number of Element = %d\n", int{sesElementCount});
  readElements(api, slotType);
  noteLitBits(ses::kindExpanderBoard, litBits(externalSteps, [](const ExternalStep& step) { return step.field; }));
  for (const ExternalStep& step : externalSteps) {
    forEachElement([&](std::uint8_t* e) {
      e[0] = static_cast<std::uint8_t>(e[0] | ses::select);
      setBits(e, step.field, step.on);
    });
    debugPrint("%s", step.message);
    if (!writeElements(api, slotType, externalPauseMs))
      return endCanceled(api, slotType, [](std::uint8_t* e) {
        e[0] = static_cast<std::uint8_t>(e[0] | ses::select);
        for (const ExternalStep& s : externalSteps) setBits(e, s.field, false);
      });
  }
  endSequence();
}

void QaciCmdDebugger::sesSSDTest() {
  debugPrint("-----In QaciCmdDebugger::sesSSDTest() \n");
  if (!Sleep(displayPauseMs)) return;
  SESDiagApi api(requireController());
  debugPrint("-----Calling  sesDiagApi.IDDevices() \n");
  api.IDDevices(ses::kindExpanderBoard);
  countElements(api, displayType);
  debugPrint("-----No of devices = %d, mBufSize = %d \n", int{sesElementCount}, int{sesBufferSize});
  readElements(api, displayType);
  debugPrint("-----Got element status\n");
  auto last = [](std::uint8_t* e) {
    e[0] = static_cast<std::uint8_t>(e[0] | ses::select);
    e[1] = static_cast<std::uint8_t>(e[1] | 0x80);
  };
  for (const auto& value : displayValues) {
    forEachElement([&](std::uint8_t* e) {
      e[0] = static_cast<std::uint8_t>(e[0] | ses::select);
      e[1] = static_cast<std::uint8_t>(e[1] | 0x01);
      e[2] = value[0];
      e[3] = value[1];
    });
    if (!writeElements(api, displayType, displayPauseMs)) return endCanceled(api, displayType, last);
  }
  forEachElement(last);
  writeElements(api, displayType, displayPauseMs);
  endSequence();
}

bool QaciCmdDebugger::DoRun(XmlObject&) {
  const std::string value = commandOptions.GetValue();
  using Operation = void (QaciCmdDebugger::*)();
  // In the options' order; the enclosure options print their own line when they fail.
  const struct {
    const char* value;
    Operation operation;
    const char* caught;
  } commands[] = {
      {"readSiliconRev", &QaciCmdDebugger::readSiliconRev, nullptr},
      {"readExpSiliconRev", &QaciCmdDebugger::readExpSiliconRev, nullptr},
      {"readExpWWID", &QaciCmdDebugger::readExpWWID, nullptr},
      {"intSESDevInquiry", &QaciCmdDebugger::intSESDevInquiry, "Caught an error QaciCmdDebugger::intSESDevInquiry \n"},
      {"intBPLEDBlinking", &QaciCmdDebugger::intBPLEDBlinking, "Caught an error QaciCmdDebugger::intBPLEDBlinking \n"},
      {"extBPLEDBlinking", &QaciCmdDebugger::extBPLEDBlinking, "Caught an error QaciCmdDebugger::extBPLEDBlinking \n"},
      {"readPICLineInterruptCondition", &QaciCmdDebugger::readPICLineInterruptCondition, nullptr},
      {"enablePHY", &QaciCmdDebugger::enablePHY, nullptr},
      {"sesSSDTest", &QaciCmdDebugger::sesSSDTest, "-----Caught an error QaciCmdDebugger::sesSSDTest \n"},
  };
  for (const auto& c : commands) {
    if (value != c.value) continue;
    try {
      (this->*c.operation)();
    } catch (const ZunError& e) {
      sesBuffer.clear();
      sesFailure.clear();
      sesLitNote.clear();
      if (c.caught)
        debugPrint("%s", c.caught);
      else
        debugPrint("Caught an ZunError %s\n", e.text.c_str());
      throw;
    } catch (...) {
      sesBuffer.clear();
      sesFailure.clear();
      sesLitNote.clear();
      debugPrint("%s", c.caught ? c.caught : "Caught ...\n");
      throw;
    }
    // A canceled sequence has stopped early: it did not run as asked.
    return !IsCanceled();
  }
  return false;
}

ZUN_REGISTER_PERSISTENT(QaciCmdDebugger);
