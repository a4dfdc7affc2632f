// What the simulated health driver answers from: its version, the data tables it reports, the first
// maintenance-log entries, the firmware variables, the DIMMs' SPD images, the sensor data record
// extensions, and the faults it is told to show. The description is read above the platform layer
// (vm/hardware/machinehardware.h), which installs it here; sysman/health_driver.cpp serves it, keeping what requests
// change (log, variables, SPD bytes, thresholds, the identification light) in the machine state.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace platform {

struct HealthDriverDescription {
  std::uint16_t major = 0, minor = 0, build = 0;
  // Data-table replies by code and the low byte of the first parameter: the bytes behind the status
  // word. A table asked for with a parameter it does not list answers from parameter 0's bytes.
  std::map<std::pair<std::uint16_t, std::uint8_t>, std::vector<std::uint8_t>> tables;
  // The injection switch: a row that answers other bytes once it was asked `after` times since the
  // description was installed.
  struct SwitchedRow {
    int after = 0;
    std::vector<std::uint8_t> bytes;
    std::shared_ptr<std::atomic<int>> asked = std::make_shared<std::atomic<int>>(0);
  };
  std::map<std::pair<std::uint16_t, std::uint8_t>, SwitchedRow> switchedTables;
  // Entry bytes (from the length word on) of the log the machine starts with.
  std::vector<std::vector<std::uint8_t>> imlEntries;
  std::vector<std::pair<std::string, std::vector<std::uint8_t>>> variables;
  std::map<std::uint8_t, std::vector<std::uint8_t>> sdrExtensions;
  std::vector<std::uint8_t> tempTool;
  std::uint8_t ledStatus = 0;
  // I2C reads by bus, device address and first index.
  std::map<std::tuple<std::uint8_t, std::uint8_t, std::uint8_t>, std::uint8_t> i2c;

  // Faults: data-table codes that fail; the event log answering 0x87; the initialisation that is
  // "done", still "pending" or "rejected"; thresholds echoed wrong; replies that claim more bytes than
  // the buffer holds.
  std::set<std::uint16_t> failingTables;
  bool imlRefused = false;
  std::string initStatus = "done";
  bool wrongEcho = false;
  bool overstateLength = false;

  // What of the description did not read, one text each, for the identification to name.
  std::vector<std::string> descriptionErrors;
};

// Installs the description (null: a health driver with nothing to tell). Thread-safe.
void setHealthDriverDescription(std::shared_ptr<const HealthDriverDescription> description);
std::shared_ptr<const HealthDriverDescription> healthDriverDescription();

// Machine-state items of the health driver.
inline constexpr const char* healthImlItem = "iml";
inline constexpr const char* healthVariablesItem = "firmware-variables";
inline constexpr const char* healthThresholdsItem = "health-thresholds";
inline constexpr const char* healthUidItem = "uid-light";
inline constexpr const char* healthI2cItem = "health-i2c";
inline constexpr const char* healthPowerItem = "health-power";

// The maintenance log's entries (from the length word on) as the health driver holds them: the machine
// state's when a request changed the log, else the description's. False when the stored log is damaged.
// The management processor answers its event-log script from the same store.
bool maintenanceLogEntries(std::vector<std::vector<std::uint8_t>>& entries);
// Appends an entry (from the length word on) with the next event number, as the system's own logging
// does; false when the log is damaged or cannot be stored.
bool appendMaintenanceLogEntry(std::vector<std::uint8_t> entry);
// Empties the log, as the controller's clear request does; false when it cannot be stored.
bool clearMaintenanceLog();

// The value last written to a firmware variable (through the health driver), from the machine state;
// false when none was written. The management controller reads the same store.
bool writtenFirmwareVariable(const std::string& name, std::vector<std::uint8_t>& value);
// Makes `value` the variable's value, as a write through the health driver does; false when the state
// cannot be stored.
bool storeFirmwareVariable(const std::string& name, const std::vector<std::uint8_t>& value);

// A power supply's Device State as the operator leaves it (bit 0 present, bit 1 failed, bit 2
// redundant): unplugged 03h, removed 00h, inserted and plugged in 05h. A supply the operator never
// touched answers its description. The state is the machine state `health-power`, one line per supply:
// its number (from 1), its state or "-", the action waiting or "-", and the polls before it shows.
enum class PowerSupplyAction { Unplug, Remove, Insert };
// The operator's action on supply `number`: seen at once (afterPolls 0), by the poll after `afterPolls`
// polls, or never (negative: the supply keeps its state). False when the state cannot be stored.
bool applyPowerSupplyAction(int number, PowerSupplyAction action, int afterPolls);
// One poll of the supply's state (the health driver's slot record, the controller's supply sensor):
// an action whose polls have passed takes effect. False when the operator never touched the supply.
bool pollPowerSupplyState(int number, std::uint8_t& state);

}  // namespace platform
