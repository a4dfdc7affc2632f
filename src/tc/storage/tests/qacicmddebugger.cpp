#include "tc/storage/tests/qacicmddebugger.h"

#include <cstring>
#include <memory>
#include <vector>

#include "common/debugoutput.h"
#include "common/ptstream.h"
#include "common/translator.h"
#include "common/zunerror.h"
#include "platform/byte_order.h"
#include "platform/qaci_layout.h"
#include "tc/storage/arrays/qacidevice.h"
#include "tc/storage/waitingsteps.h"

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

std::uint8_t QaciCmdDebugger::send(const std::uint8_t* cdb, std::uint8_t* buffer, std::uint32_t length, int direction) {
  if (!controller) throw ZunError("Controller is not supported", "", "");
  return controller->SendScsi(cdb, 10, buffer, length, direction);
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

void QaciCmdDebugger::sesOption(const char* option) {
  reportWaitingStep(WaitingStep::CmdDebuggerEnclosureOptions);
  throw ZunError("Enclosure services are not available", option, "");
}

bool QaciCmdDebugger::DoRun(XmlObject&) {
  const std::string value = commandOptions.GetValue();
  using Operation = void (QaciCmdDebugger::*)();
  const struct {
    const char* value;
    Operation operation;
  } commands[] = {{"readSiliconRev", &QaciCmdDebugger::readSiliconRev},
                  {"readExpSiliconRev", &QaciCmdDebugger::readExpSiliconRev},
                  {"readExpWWID", &QaciCmdDebugger::readExpWWID},
                  {"readPICLineInterruptCondition", &QaciCmdDebugger::readPICLineInterruptCondition},
                  {"enablePHY", &QaciCmdDebugger::enablePHY}};
  for (const auto& c : commands) {
    if (value != c.value) continue;
    try {
      (this->*c.operation)();
    } catch (const ZunError& e) {
      debugPrint("Caught an ZunError %s\n", e.text.c_str());
      throw;
    } catch (...) {
      debugPrint("Caught ...\n");
      throw;
    }
    return true;
  }
  for (const char* ses : {"intSESDevInquiry", "intBPLEDBlinking", "extBPLEDBlinking", "sesSSDTest"})
    if (value == ses) sesOption(ses);
  return false;
}

ZUN_REGISTER_PERSISTENT(QaciCmdDebugger);
