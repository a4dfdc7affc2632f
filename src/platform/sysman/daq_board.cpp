// The stand-in of the digital I/O board's library: tasks over one port each of the described board. A
// write drives the output port's lines and holds them (in the machine state, so that a later task or
// process reads the wiring's answer to it); a read answers the input port's level or the wiring's
// answer to the outputs last written.
#include <cctype>
#include <mutex>

#include "platform/machine/keyed_state.h"
#include "platform/sysman/daq_layout.h"

namespace platform {
namespace {

using namespace daq;

std::mutex boardMutex;
std::shared_ptr<const DaqBoardDescription> installed;
std::uint32_t changingCount = 0;

sim::KeyedStateItem& outputState() {
  static sim::KeyedStateItem item("fixture-daq");
  return item;
}

struct Task {
  bool hasChannel = false;
  bool output = false;
  unsigned port = 0;
};

// "Dev1/port2" (the word in any case) -> 2.
bool parseChannel(const DaqBoardDescription& board, const char* lines, unsigned& port) {
  if (!lines) return false;
  const std::string text = lines;
  const std::string prefix = board.device + "/";
  if (text.size() <= prefix.size() + 4 || text.compare(0, prefix.size(), prefix) != 0) return false;
  std::string word = text.substr(prefix.size(), 4);
  for (auto& c : word) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  if (word != "port") return false;
  const std::string digits = text.substr(prefix.size() + 4);
  if (digits.empty() || digits.size() > 2) return false;
  for (char c : digits)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  port = static_cast<unsigned>(std::stoul(digits));
  return true;
}

std::map<unsigned, std::uint32_t> writtenOutputs() {
  std::map<unsigned, std::uint32_t> outputs;
  if (auto lines = outputState().read())
    for (const auto& [key, value] : *lines) {
      try {
        outputs[static_cast<unsigned>(std::stoul(key))] = static_cast<std::uint32_t>(std::stoul(value));
      } catch (const std::exception&) {
      }
    }
  return outputs;
}

Status createTask(const char*, TaskHandle* task) {
  if (!task) return statusNoChannel;
  *task = new Task;
  return 0;
}

Status startTask(TaskHandle task) { return task && static_cast<Task*>(task)->hasChannel ? 0 : statusNoChannel; }
Status stopTask(TaskHandle task) { return task ? 0 : statusNoChannel; }
Status clearTask(TaskHandle task) {
  if (!task) return statusNoChannel;
  delete static_cast<Task*>(task);
  return 0;
}

Status createChannel(TaskHandle task, const char* lines, bool output) {
  auto board = daqBoard();
  unsigned port = 0;
  if (!task || !board || !parseChannel(*board, lines, port)) return statusInvalidChannel;
  auto it = board->ports.find(port);
  if (it == board->ports.end() || it->second.output != output) return statusInvalidChannel;
  auto* t = static_cast<Task*>(task);
  *t = Task{true, output, port};
  return 0;
}
Status createInput(TaskHandle task, const char* lines, const char*, std::int32_t) {
  return createChannel(task, lines, false);
}
Status createOutput(TaskHandle task, const char* lines, const char*, std::int32_t) {
  return createChannel(task, lines, true);
}

Status readDigital(TaskHandle task, std::int32_t, double, std::int32_t, std::uint32_t* values, std::uint32_t arraySize,
                   std::int32_t* samplesRead, std::uint32_t*) {
  auto board = daqBoard();
  auto* t = static_cast<Task*>(task);
  if (samplesRead) *samplesRead = 0;
  if (!board || !t || !t->hasChannel || t->output || !values || arraySize < 1) return statusNoChannel;
  const DaqPort& port = board->ports.at(t->port);
  if (port.status != 0) return port.status;
  std::uint32_t value = port.value;
  if (port.changing) {
    std::lock_guard<std::mutex> guard(boardMutex);
    value = ++changingCount;
  } else if (board->wiring) {
    board->wiring->answer(t->port, writtenOutputs(), value);
  }
  values[0] = value;
  if (samplesRead) *samplesRead = 1;
  return 0;
}

Status writeDigital(TaskHandle task, std::int32_t, std::uint32_t, double, std::int32_t, const std::uint32_t* values,
                    std::int32_t* samplesWritten, std::uint32_t*) {
  auto board = daqBoard();
  auto* t = static_cast<Task*>(task);
  if (samplesWritten) *samplesWritten = 0;
  if (!board || !t || !t->hasChannel || !t->output || !values) return statusNoChannel;
  const DaqPort& port = board->ports.at(t->port);
  // An error leaves the lines as they were; a warning drives them all the same.
  if (port.status < 0) return port.status;
  outputState().write({{std::to_string(t->port), std::to_string(values[0])}});
  if (samplesWritten) *samplesWritten = 1;
  return port.status;
}

template <class F>
void* fn(F f) {
  return reinterpret_cast<void*>(f);
}

}  // namespace

void setDaqBoard(std::shared_ptr<const DaqBoardDescription> board) {
  std::lock_guard<std::mutex> guard(boardMutex);
  installed = std::move(board);
}

std::shared_ptr<const DaqBoardDescription> daqBoard() {
  std::lock_guard<std::mutex> guard(boardMutex);
  return installed;
}

namespace sim {

StandInSymbols daqBoardSymbols() {
  StandInSymbols symbols = {{"DAQmxCreateTask", fn(&createTask)},         {"DAQmxStartTask", fn(&startTask)},
                            {"DAQmxStopTask", fn(&stopTask)},             {"DAQmxClearTask", fn(&clearTask)},
                            {"DAQmxCreateDIChan", fn(&createInput)},      {"DAQmxCreateDOChan", fn(&createOutput)},
                            {"DAQmxReadDigitalU32", fn(&readDigital)},    {"DAQmxWriteDigitalU32", fn(&writeDigital)}};
  if (auto board = daqBoard())
    for (const auto& name : board->hiddenEntries) symbols.erase(name);
  return symbols;
}

void installDaqBoard(std::shared_ptr<const DaqBoardDescription> board) {
  const bool present = board != nullptr;
  setDaqBoard(std::move(board));
  registerStandInModule(libraryName, daqBoardSymbols());
  setModuleAbsent(libraryName, !present);
}

}  // namespace sim
}  // namespace platform
