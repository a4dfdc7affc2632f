// What the simulated management controller holds: its system event log, firmware variables, LEDs and
// the DIMM SPD images it reaches, and the faults it is told to show. The `bmc` and `memory` sections of
// the machine description are read above the platform layer (vm/ipmi/machinebmc.h), which installs them here.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace platform {

struct BmcFault {
  // Which requests it touches; -1 for any.
  int netFn = -1;
  int command = -1;
  // How many of those replies it touches; -1 for every one.
  int replies = -1;
  // The completion code put in place of the real one (the data then goes); -1 to keep it.
  int completionCode = -1;
  // The reply carries the request's netFn instead of the request's + 1.
  bool requestNetFn = false;
  // The reply's data is cut to this many bytes; -1 to keep it whole.
  int length = -1;
};

struct BmcVariable {
  std::string name;
  std::vector<std::uint8_t> value;
};

struct BmcLed {
  std::uint8_t type = 0;
  std::uint8_t state = 0;
  // Keeps its state whatever it is told.
  bool stuck = false;
};

// A record the controller logs once it has answered the `afterSelTimes`-th Get SEL Time of the process,
// its time stamp that answer plus `stampOffset` seconds.
struct BmcEvent {
  int afterSelTimes = 1;
  std::int64_t stampOffset = 0;
  std::vector<std::uint8_t> record;
};

// What the firmware's own memory test leaves after a restart that JXTDIAG 1 asked it for: the mask of
// the tests it ran (JXTMTF; -1: every test JXTMTC selected) and its results (JXTMTR).
struct BmcMembist {
  int ranTests = -1;
  std::vector<std::uint8_t> results{0};
};

struct MachineBmc {
  // "\\.\Imb" opens.
  bool imbDriver = false;
  // The SEL as the description holds it: whole 16-byte records, in log order.
  std::vector<std::uint8_t> selRecords;
  // The next record id of the last record; 0xFFFF ends the chain, anything else makes it loop.
  std::uint16_t lastNextRecordId = 0xFFFF;
  // Status polls an erase takes before it completes; -1 for one that never does.
  int erasePolls = 2;
  std::vector<BmcVariable> variables;
  std::vector<BmcLed> leds;
  std::vector<BmcFault> faults;
  std::vector<BmcEvent> events;
  BmcMembist membist;
};

// Installs the controller (null: the machine has none). Thread-safe. Installing one starts its fault
// counts afresh.
void setMachineBmc(std::shared_ptr<const MachineBmc> bmc);
std::shared_ptr<const MachineBmc> machineBmc();

}  // namespace platform
