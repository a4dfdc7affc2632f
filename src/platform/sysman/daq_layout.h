// The digital I/O board's vendor library as the factory fixtures call it: its file name, the eight
// entry points by name and their C signatures, and the board the simulated library answers for.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "platform/process/library.h"

namespace daq {

inline constexpr const char* libraryName = "nicaiu.dll";

using TaskHandle = void*;
using Status = std::int32_t;

using CreateTaskFn = Status(const char* name, TaskHandle* task);
using TaskFn = Status(TaskHandle task);
using CreateChannelFn = Status(TaskHandle task, const char* lines, const char* nameToAssign, std::int32_t grouping);
using ReadDigitalU32Fn = Status(TaskHandle task, std::int32_t samplesPerChannel, double timeout, std::int32_t fillMode,
                                std::uint32_t* values, std::uint32_t arraySize, std::int32_t* samplesRead,
                                std::uint32_t* reserved);
using WriteDigitalU32Fn = Status(TaskHandle task, std::int32_t samplesPerChannel, std::uint32_t autoStart,
                                 double timeout, std::int32_t dataLayout, const std::uint32_t* values,
                                 std::int32_t* samplesWritten, std::uint32_t* reserved);

// In the order the fixtures resolve them.
inline constexpr const char* entryPoints[] = {"DAQmxCreateTask",   "DAQmxStartTask",       "DAQmxStopTask",
                                              "DAQmxClearTask",    "DAQmxCreateDIChan",    "DAQmxCreateDOChan",
                                              "DAQmxReadDigitalU32", "DAQmxWriteDigitalU32"};

// Statuses the simulated library answers with (negative: error, positive: warning).
inline constexpr Status statusInvalidChannel = -200170;
inline constexpr Status statusNoChannel = -200478;

}  // namespace daq

namespace platform {

struct DaqPort {
  bool output = false;
  // An input port's level while nothing it is wired to is driven.
  std::uint32_t value = 0;
  // Changes at every reading (a floating or noisy port).
  bool changing = false;
  // The status a read (input) or write (output) of the port answers with; 0 succeeds.
  daq::Status status = 0;
};

// Answers an input port's read from the levels last written to the output ports (by port number); no
// answer leaves the port at its own level.
class DaqWiring {
 public:
  virtual ~DaqWiring() = default;
  virtual bool answer(unsigned port, const std::map<unsigned, std::uint32_t>& outputs, std::uint32_t& value) const = 0;
};

struct DaqBoardDescription {
  std::string device = "Dev1";
  std::map<unsigned, DaqPort> ports;
  // Entry points the library does not export.
  std::set<std::string> hiddenEntries;
  std::shared_ptr<const DaqWiring> wiring;
};

// Installs the board (null: the machine has no library). Thread-safe.
void setDaqBoard(std::shared_ptr<const DaqBoardDescription> board);
std::shared_ptr<const DaqBoardDescription> daqBoard();

namespace sim {
// The library's entry points answered from the installed board; the hidden ones are left out. Output
// levels are kept in the machine state `fixture-daq`, so they hold across tasks and processes.
StandInSymbols daqBoardSymbols();
// Installs the board, registers the library's stand-in under its file name and marks the library absent
// without a board.
void installDaqBoard(std::shared_ptr<const DaqBoardDescription> board);
}  // namespace sim

}  // namespace platform
