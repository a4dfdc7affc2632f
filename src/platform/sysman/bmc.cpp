// The baseboard management controller, answered from the simulated machine (platform/sysman/machine_bmc.h).
// It is reached by two roads that give the same bytes: the health driver's IPMI request and the IPMI
// driver "\\.\Imb" with its request library "imbapi.dll" (platform/sysman/bmc_layout.h).
//
// Get Device ID tells what the controller is; the SDR repository's requests (storage) and the sensor
// device's (sensor/event) serve the sensor data records built from the `sensor` elements, each
// sensor's reading and thresholds. Storage requests serve the system event log: reserve, get an entry,
// clear (the erase lasts the described number of status polls; a reserve while it runs answers 81h)
// and the SEL time. OEM requests
// serve firmware variables by name, the LEDs and single bytes of the DIMMs' SPD images. A described LAN
// channel answers Get Channel Info, its configuration parameters and the maker's NIC loopback. The SEL after a
// clear, the LEDs' states and the SPD bytes written are machine state, seen by the next process.
#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "platform/machine/byte_order.h"
#include "platform/machine/keyed_state.h"
#include "platform/machine/machine.h"
#include "platform/machine/sim_devices.h"
#include "platform/memory/machine_memory.h"
#include "platform/mp/management_processor.h"
#include "platform/mp/remote_console.h"
#include "platform/os/clock.h"
#include "platform/process/child_process.h"
#include "platform/process/process.h"
#include "platform/sysman/bmc_layout.h"
#include "platform/sysman/ipmi_host.h"
#include "platform/sysman/led_log.h"
#include "platform/sysman/machine_bmc.h"
#include "platform/sysman/machine_health.h"

namespace platform {
namespace {

struct Installed {
  std::mutex mutex;
  std::shared_ptr<const MachineBmc> bmc;
  // Replies each fault has touched in this process.
  std::vector<int> faultUses;
  // Get SEL Time answers given in this process (the described events follow them).
  int selTimeAnswers = 0;
  // Counts the descriptions installed, so what was read of the last one is not taken for this one's.
  unsigned generation = 0;
  // The SDR repository's reservation and the cancellations the description asked for so far.
  std::uint16_t sdrReservation = 0;
  int sdrCancels = 0;
  // Transfers each private-bus device has answered in this process.
  std::vector<std::uint32_t> i2cTransfers;
};

Installed& installed() {
  static Installed i;
  return i;
}

}  // namespace

void setMachineBmc(std::shared_ptr<const MachineBmc> bmc) {
  Installed& i = installed();
  std::lock_guard<std::mutex> guard(i.mutex);
  i.faultUses.assign(bmc ? bmc->faults.size() : 0, 0);
  i.i2cTransfers.assign(bmc ? bmc->i2cDevices.size() : 0, 0);
  i.selTimeAnswers = 0;
  i.sdrReservation = 0;
  i.sdrCancels = 0;
  i.bmc = std::move(bmc);
  ++i.generation;
}

std::vector<std::uint8_t> sdrRecordBytes(const BmcSensor& s) {
  namespace r = bmc::sdr;
  const bool full = s.recordType == r::fullSensor, compact = s.recordType == r::compactSensor;
  std::vector<std::uint8_t> body;
  if (!full && !compact) {
    body = s.body;
  } else {
    const std::size_t idAt = full ? r::fullIdAt : r::compactIdAt;
    const std::size_t idLength = std::min(s.name.size(), r::idMax);
    body.assign(idAt + idLength, 0);
    body[r::ownerIdAt] = s.ownerId;
    body[r::ownerLunAt] = static_cast<std::uint8_t>(s.lun & 3);
    body[r::sensorNumberAt] = s.number;
    body[r::entityIdAt] = s.entityId;
    body[r::entityInstanceAt] = static_cast<std::uint8_t>(s.entityInstance & 0x7F);
    // Scanning and events enabled; thresholds readable when it has any; automatic re-arm.
    body[r::initializationAt] = 0x63;
    body[r::capabilitiesAt] = static_cast<std::uint8_t>(0x40 | (full && s.thresholdMask ? 0x04 : 0));
    body[r::sensorTypeAt] = s.type;
    body[r::eventReadingTypeAt] = s.eventReadingType;
    if (full) {
      // The thresholds the reading is compared with: lower ones in the assertion mask's bits 12-14,
      // upper ones in the deassertion mask's.
      const std::uint16_t lower = static_cast<std::uint16_t>((s.thresholdMask & 0x07) << 12);
      const std::uint16_t upper = static_cast<std::uint16_t>((s.thresholdMask & 0x38) << 9);
      writeLe16(&body[r::assertionMaskAt], lower);
      writeLe16(&body[r::deassertionMaskAt], upper);
      body[r::readingMaskAt] = static_cast<std::uint8_t>(s.thresholdMask & 0x3F);
    }
    body[r::units1At] = s.units1;
    body[r::baseUnitAt] = s.baseUnit;
    if (full) {
      body[r::linearizationAt] = static_cast<std::uint8_t>(s.linearization & 0x7F);
      body[r::mAt] = static_cast<std::uint8_t>(s.m);
      body[r::mAt + 1] = static_cast<std::uint8_t>(((s.m >> 8) & 3) << 6);
      body[r::bAt] = static_cast<std::uint8_t>(s.b);
      body[r::bAt + 1] = static_cast<std::uint8_t>(((s.b >> 8) & 3) << 6);
      body[r::exponentsAt] = static_cast<std::uint8_t>((s.rExp & 0xF) << 4 | (s.bExp & 0xF));
      body[r::sensorMaxAt] = 0xFF;
      // Upper non-recoverable first, lower non-critical last.
      for (std::size_t k = 0; k < bmc::thresholdCount; ++k)
        body[r::fullThresholdsAt + k] = s.thresholds[bmc::thresholdCount - 1 - k];
    } else {
      body[r::compactSharingAt] = 0x01;
    }
    body[full ? r::fullIdCodeAt : r::compactIdCodeAt] = static_cast<std::uint8_t>(r::idLatin1 | idLength);
    std::copy(s.name.begin(), s.name.begin() + static_cast<std::ptrdiff_t>(idLength), body.begin() + static_cast<std::ptrdiff_t>(idAt));
  }
  std::vector<std::uint8_t> record(r::headerSize);
  writeLe16(record.data(), s.recordId);
  record[2] = bmc::sdrVersion;
  record[r::typeAt] = s.recordType;
  record[r::lengthAt] = static_cast<std::uint8_t>(std::min<std::size_t>(body.size(), 0xFF));
  record.insert(record.end(), body.begin(), body.begin() + record[r::lengthAt]);
  const std::size_t missing = std::min<std::size_t>(static_cast<std::size_t>(std::max(s.missingBytes, 0)),
                                                    record.size() - r::headerSize);
  record.resize(record.size() - missing);
  return record;
}

std::shared_ptr<const MachineBmc> machineBmc() {
  Installed& i = installed();
  std::lock_guard<std::mutex> guard(i.mutex);
  return i.bmc;
}

namespace sim {
namespace {

constexpr const char* selItem = "bmc-sel";
constexpr const char* ledItem = "bmc-leds";

using Record = std::array<std::uint8_t, bmc::selRecordSize>;

struct Answer {
  std::uint8_t netFn = 0;
  std::uint8_t completionCode = bmc::ccSuccess;
  std::vector<std::uint8_t> data;
};

std::uint16_t word(const std::uint8_t* p) { return readLe16(p); }

void putWord(std::vector<std::uint8_t>& out, std::uint32_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}

std::string hexOf(const std::uint8_t* bytes, std::size_t count) { return stateHexText(bytes, count); }

bool parseHex(const std::string& text, std::uint8_t* bytes, std::size_t count) {
  std::vector<std::uint8_t> parsed;
  if (text.size() != 2 * count || !parseStateHexText(text, parsed)) return false;
  std::copy(parsed.begin(), parsed.end(), bytes);
  return true;
}

// ---- the SEL ----

// The log as the machine state holds it: "reservation <n>", "erasing <polls left, -1 never> <process>
// <program>" while an erase runs (the process that set it going and the program it ran), "added <stamp>" and "erased <stamp>" (the last
// addition and the last completed erase), then one line of 32 hexadecimal digits per record.
struct Sel {
  std::uint16_t reservation = 0;
  bool erasing = false;
  int pollsLeft = 0;
  std::uint32_t eraser = 0;
  std::string eraserProgram;  // empty in a log an earlier build kept
  std::uint32_t added = bmc::selNoStamp;
  std::uint32_t erased = bmc::selNoStamp;
  std::vector<Record> records;
};

Sel describedSel(const MachineBmc& bmc) {
  Sel sel;
  sel.added = bmc.selAdded;
  sel.erased = bmc.selErased;
  for (std::size_t at = 0; at + bmc::selRecordSize <= bmc.selRecords.size(); at += bmc::selRecordSize) {
    Record r;
    std::memcpy(r.data(), bmc.selRecords.data() + at, r.size());
    sel.records.push_back(r);
  }
  return sel;
}

bool parseSel(const std::string& content, Sel& sel) {
  std::istringstream lines(content);
  std::string line;
  sel.records.reserve(content.size() / (2 * bmc::selRecordSize + 1));
  while (std::getline(lines, line)) {
    if (line.empty()) continue;
    unsigned value = 0;
    int polls = 0;
    Record r;
    // Record lines come first in the test: they are nearly all of a long log.
    if (line.size() == 2 * r.size() && parseHex(line, r.data(), r.size())) {
      sel.records.push_back(r);
    } else if (std::sscanf(line.c_str(), "reservation %u", &value) == 1 && value <= 0xFFFF) {
      sel.reservation = static_cast<std::uint16_t>(value);
    } else if (std::sscanf(line.c_str(), "erasing %d", &polls) == 1) {
      sel.erasing = true;
      sel.pollsLeft = polls;
      unsigned eraser = 0;
      int programAt = 0;
      sel.eraser = std::sscanf(line.c_str(), "erasing %*d %u %n", &eraser, &programAt) == 1 ? eraser : 0;
      sel.eraserProgram = sel.eraser != 0 && programAt > 0 ? line.substr(static_cast<std::size_t>(programAt)) : "";
    } else if (std::sscanf(line.c_str(), "added %u", &value) == 1) {
      sel.added = value;
    } else if (std::sscanf(line.c_str(), "erased %u", &value) == 1) {
      sel.erased = value;
    } else {
      return false;
    }
  }
  return true;
}

std::string selText(const Sel& sel) {
  std::string text = "reservation " + std::to_string(sel.reservation) + "\n";
  if (sel.erasing) {
    text += "erasing " + std::to_string(sel.pollsLeft) + " " + std::to_string(sel.eraser);
    if (!sel.eraserProgram.empty()) text += " " + sel.eraserProgram;
    text += "\n";
  }
  text += "added " + std::to_string(sel.added) + "\nerased " + std::to_string(sel.erased) + "\n";
  for (const Record& r : sel.records) text += hexOf(r.data(), r.size()) + "\n";
  return text;
}

// The log as this process last read it, with where each record id first stands. It is read again only
// when its state item was replaced (by any process) or the description or write directory changed, so
// a walk of the log costs one reading, not one per record.
struct SelCache {
  std::mutex mutex;
  unsigned description = 0;
  std::string dir;
  bool loaded = false;
  bool fromState = false;
  HeldFile file;
  Sel sel;
  std::vector<std::uint32_t> positions;  // by record id; none: the record count
};

SelCache& selCache() {
  static SelCache cache;
  return cache;
}

unsigned descriptionGeneration() {
  Installed& i = installed();
  std::lock_guard<std::mutex> guard(i.mutex);
  return i.generation;
}

// A damaged state item is refused whole: the log is the description's again.
Sel loadedSel(const MachineBmc& bmc, const std::string& content, bool exists) {
  Sel sel;
  if (!exists || !parseSel(content, sel)) sel = describedSel(bmc);
  return sel;
}

// Brings the cache up to date (its mutex held); false when the state item is there but unreadable.
bool refreshSel(SelCache& c, const MachineBmc& bmc, const std::string& dir) {
  const unsigned generation = descriptionGeneration();
  if (c.description != generation || c.dir != dir) {
    c.loaded = false;
    c.file.release();
    c.description = generation;
    c.dir = dir;
  }
  std::string content;
  const StateRead read = readMachineStateAgain(dir, selItem, c.file, content);
  if (read == StateRead::Refused) {
    c.loaded = false;
    return false;
  }
  if (read == StateRead::Unchanged && c.loaded) return true;
  if (read == StateRead::Missing && c.loaded && !c.fromState) return true;
  c.sel = loadedSel(bmc, content, read == StateRead::Read);
  c.fromState = read == StateRead::Read;
  c.positions.assign(0x10000, static_cast<std::uint32_t>(c.sel.records.size()));
  for (std::size_t i = c.sel.records.size(); i-- > 0;)
    c.positions[word(c.sel.records[i].data())] = static_cast<std::uint32_t>(i);
  c.loaded = true;
  return true;
}

// Lets `look` answer from the current log; false when the log cannot be read.
template <typename Look>
bool readSel(const MachineBmc& bmc, Look&& look) {
  SelCache& c = selCache();
  std::lock_guard<std::mutex> guard(c.mutex);
  if (!refreshSel(c, bmc, currentWriteDirectory())) return false;
  look(c.sel, c.positions);
  return true;
}

// Reads the log under the machine-state lock, lets `change` answer and alter it, and keeps the change.
// False when the lock cannot be taken or the state cannot be read or written: nothing was changed.
template <typename Change>
bool changeSel(const MachineBmc& bmc, Change&& change) {
  SelCache& c = selCache();
  std::lock_guard<std::mutex> guard(c.mutex);
  c.loaded = false;
  c.file.release();
  bool answered = false;
  const bool kept = updateMachineState(currentWriteDirectory(), selItem, [&](std::string& content, bool exists) {
    Sel sel = loadedSel(bmc, content, exists);
    answered = true;
    if (!change(sel)) return false;
    content = selText(sel);
    return true;
  });
  return answered && kept;
}

// A request that could not reach the log answers no data.
void failed(Answer& a) {
  a.completionCode = bmc::ccUnspecified;
  a.data.clear();
}

void endErase(Sel& sel) {
  sel.erasing = false;
  sel.records.clear();
  sel.erased = static_cast<std::uint32_t>(secondsSinceEpoch());
}

void reserveSel(const MachineBmc& bmc, Answer& a) {
  const bool done = changeSel(bmc, [&](Sel& sel) {
    // A controller's erase runs on by itself: one whose clearing process died (no one left to poll it)
    // has ended by the time another reservation comes, rather than turning every later clear away; so has
    // one whose process id another program has taken over since.
    if (sel.erasing && sel.pollsLeft >= 0 && sel.eraser != 0 &&
        !(sel.eraserProgram.empty() ? processExists(sel.eraser) : processRunsProgram(sel.eraser, sel.eraserProgram)))
      endErase(sel);
    if (sel.erasing) {
      a.completionCode = bmc::ccEraseInProgress;
      return false;
    }
    sel.reservation = static_cast<std::uint16_t>(sel.reservation == 0xFFFF ? 1 : sel.reservation + 1);
    putWord(a.data, sel.reservation);
    return true;
  });
  if (!done) failed(a);
}

void getSelEntry(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  if (n < 6) {
    a.completionCode = bmc::ccRequestLengthInvalid;
    return;
  }
  const std::uint16_t id = word(in + 2);
  const std::uint8_t offset = in[4], count = in[5];
  const bool read = readSel(bmc, [&](const Sel& sel, const std::vector<std::uint32_t>& positions) {
    std::size_t index = sel.records.size();
    if (id == bmc::selFirstRecord && !sel.records.empty()) index = 0;
    else if (id == bmc::selLastRecord && !sel.records.empty()) index = sel.records.size() - 1;
    else index = positions[id];
    if (index == sel.records.size()) {
      a.completionCode = bmc::ccNotPresent;
      return;
    }
    if (offset >= bmc::selRecordSize) {
      a.completionCode = bmc::ccInvalidField;
      return;
    }
    const std::uint16_t next =
        index + 1 < sel.records.size() ? word(sel.records[index + 1].data()) : bmc.lastNextRecordId;
    putWord(a.data, next);
    std::size_t bytes = bmc::selRecordSize - offset;
    if (count != 0xFF && count < bytes) bytes = count;
    a.data.insert(a.data.end(), sel.records[index].begin() + offset, sel.records[index].begin() + offset + bytes);
  });
  if (!read) failed(a);
}

void clearSel(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  if (n < 6) {
    a.completionCode = bmc::ccRequestLengthInvalid;
    return;
  }
  if (in[2] != 'C' || in[3] != 'L' || in[4] != 'R' || (in[5] != bmc::clearInitiate && in[5] != bmc::clearGetStatus)) {
    a.completionCode = bmc::ccInvalidField;
    return;
  }
  const bool done = changeSel(bmc, [&](Sel& sel) {
    if (word(in) != sel.reservation || sel.reservation == 0) {
      a.completionCode = bmc::ccReservationInvalid;
      return false;
    }
    if (in[5] == bmc::clearInitiate && !sel.erasing) {
      sel.erasing = true;
      sel.pollsLeft = bmc.erasePolls;
      sel.eraser = currentProcessId();
      sel.eraserProgram = currentExecutablePath();
    } else if (sel.erasing && sel.pollsLeft > 0) {
      --sel.pollsLeft;
    }
    if (sel.erasing && sel.pollsLeft == 0) endErase(sel);
    a.data.push_back(sel.erasing ? bmc::eraseInProgress : bmc::eraseCompleted);
    return true;
  });
  if (!done) failed(a);
}

// ---- OEM requests ----

void readVariable(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  // The maintenance-log clear shares the request: sub-command 0Ah, then three bytes.
  if (n >= 4 && in[0] == bmc::imlClearSubCommand) {
    if (!clearMaintenanceLog()) a.completionCode = bmc::ccUnspecified;
    else a.data = {bmc::imlClearSubCommand};
    return;
  }
  // The name is 9 bytes, or 7 from requesters that send only that many.
  if (n < 3 + bmc::evShortNameLength) {
    a.completionCode = bmc::ccRequestLengthInvalid;
    return;
  }
  if (in[0] != bmc::evReadSubCommand) {
    a.completionCode = bmc::ccInvalidField;
    return;
  }
  const std::size_t asked = word(in + 1);
  std::string name(reinterpret_cast<const char*>(in + 3), std::min<std::size_t>(n - 3, bmc::evNameLength));
  name = name.substr(0, name.find('\0'));
  a.data.push_back(bmc::evReadSubCommand);
  // A value written through the health driver is the variable's value now.
  std::vector<std::uint8_t> value;
  bool found = writtenFirmwareVariable(name, value);
  for (const BmcVariable& v : bmc.variables)
    if (!found && v.name.substr(0, bmc::evNameLength) == name) value = v.value, found = true;
  if (!found) {
    a.data.push_back(1);
    putWord(a.data, 0);
    return;
  }
  // The header tells the whole length; the bytes sent stop at what was asked for.
  a.data.push_back(0);
  putWord(a.data, static_cast<std::uint32_t>(value.size()));
  a.data.insert(a.data.end(), value.begin(), value.begin() + std::min(asked, value.size()));
}

void controlLed(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  if (n < 3) {
    a.completionCode = bmc::ccRequestLengthInvalid;
    return;
  }
  const std::uint8_t type = in[0], setting = in[2];
  const BmcLed* led = nullptr;
  for (const BmcLed& l : bmc.leds)
    if (l.type == type) led = &l;
  if (!led) {
    a.data = {type, 1, 0, setting};
    return;
  }
  // Operation 1 reads the status; the others set it.
  const bool set = in[1] != bmc::ledGetStatus;
  if (type == bmc::ledTypeUid) {
    // One light, whichever way it is switched or read.
    bool on = uidLightOn(led->state != 0);
    if (set && !led->stuck && setUidLight(setting != 0)) on = setting != 0;
    a.data = {type, 0, static_cast<std::uint8_t>(on ? 1 : 0), setting};
    return;
  }
  std::uint8_t state = led->state;
  updateMachineState(currentWriteDirectory(), ledItem, [&](std::string& content, bool) {
    std::map<unsigned, unsigned> states;
    std::istringstream lines(content);
    unsigned t = 0, s = 0;
    while (lines >> t >> s) states[t] = s;
    if (states.count(type)) state = static_cast<std::uint8_t>(states[type]);
    if (led->stuck || !set) return false;
    state = setting;
    states[type] = setting;
    content.clear();
    for (const auto& [k, v] : states) content += std::to_string(k) + " " + std::to_string(v) + "\n";
    return true;
  });
  a.data = {type, 0, state, setting};
}

// ---- self test and chassis identify ----

void getSelfTestResults(const MachineBmc& bmc, Answer& a) { a.data = bmc.selfTest; }

// Switches the one UID light: on for the interval (the default one without data), on until switched off
// with the force byte, off for an interval of 0.
void chassisIdentify(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  const bool force = n >= 2 && (in[1] & bmc::identifyForceOn);
  if (force && !bmc.identifyForce) {
    a.completionCode = bmc::ccInvalidField;
    return;
  }
  for (const BmcLed& l : bmc.leds)
    if (l.type == bmc::ledTypeUid && l.stuck) return;
  const std::uint32_t seconds = n >= 1 ? in[0] : bmc::identifyDefaultSeconds;
  const bool done = force ? setUidLight(true) : seconds == 0 ? setUidLight(false) : setUidLightFor(seconds * 1000ull);
  if (!done) failed(a);
}

// ---- SEL size, LAN channel and NIC loopback ----

// A controller without a described LAN channel still tells channel 2's MAC address.
void getLanMac(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  if (n < 4) {
    a.completionCode = bmc::ccRequestLengthInvalid;
    return;
  }
  if ((in[0] & 0x0F) != bmc::lanMacChannel) {
    a.completionCode = bmc::ccInvalidField;
    return;
  }
  a.data.push_back(bmc::lanParameterRevision);
  if (in[0] & 0x80) return;
  if (in[1] != bmc::lanMacAddress) {
    a.completionCode = bmc::ccParameterNotSupported;
    return;
  }
  a.data.insert(a.data.end(), bmc.lanMac.begin(), bmc.lanMac.end());
}

void getSelInfo(const MachineBmc& bmc, bool allocation, Answer& a) {
  if (allocation && !(bmc.selSupport & bmc::selSupportsAllocation)) {
    a.completionCode = bmc::ccInvalidCommand;
    return;
  }
  const bool read = readSel(bmc, [&](const Sel& sel, const std::vector<std::uint32_t>&) {
    const std::size_t used = std::min<std::size_t>(sel.records.size(), bmc::selCapacityRecords);
    const auto freeUnits = static_cast<std::uint16_t>(bmc::selCapacityRecords - used);
    if (allocation) {
      putWord(a.data, bmc::selCapacityRecords);
      putWord(a.data, bmc::selRecordSize);
      putWord(a.data, freeUnits);
      putWord(a.data, freeUnits);
      a.data.push_back(1);
      return;
    }
    a.data.push_back(bmc::selVersion);
    putWord(a.data, static_cast<std::uint32_t>(std::min<std::size_t>(sel.records.size(), 0xFFFF)));
    putWord(a.data, std::min<std::uint32_t>(freeUnits * bmc::selRecordSize, 0xFFFE));
    a.data.resize(a.data.size() + 8);
    writeLe32(&a.data[5], sel.added);
    writeLe32(&a.data[9], sel.erased);
    a.data.push_back(bmc.selSupport);
  });
  if (!read) failed(a);
}

void getChannelInfo(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  if (n < 1) {
    a.completionCode = bmc::ccRequestLengthInvalid;
    return;
  }
  const std::uint8_t channel = in[0] & 0x0F;
  if (!bmc.lan || channel != bmc.lan->channel) {
    a.completionCode = bmc::ccInvalidField;
    return;
  }
  a.data = {channel, bmc::mediumLan8023, bmc::protocolIpmb, 0x80, 0xF2, 0x1B, 0x00, 0x00, 0x00};
}

void getLanConfiguration(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  if (n < 4) {
    a.completionCode = bmc::ccRequestLengthInvalid;
    return;
  }
  if (!bmc.lan || (in[0] & 0x0F) != bmc.lan->channel) {
    a.completionCode = bmc::ccInvalidField;
    return;
  }
  const BmcLan& lan = *bmc.lan;
  a.data.push_back(bmc::lanParameterRevision);
  // Bit 7 asks for the revision alone.
  if (in[0] & 0x80) return;
  auto add = [&](const std::uint8_t* bytes, std::size_t count) { a.data.insert(a.data.end(), bytes, bytes + count); };
  switch (in[1]) {
    case bmc::lanIpAddress: add(lan.ip, 4); break;
    case bmc::lanIpSource: a.data.push_back(lan.source); break;
    case bmc::lanMacAddress: add(lan.mac, 6); break;
    case bmc::lanSubnetMask: add(lan.mask, 4); break;
    case bmc::lanGateway: add(lan.gateway, 4); break;
    case bmc::lanServices: a.data.push_back(lan.servicesOff); break;
    default: a.completionCode = bmc::ccParameterNotSupported;
  }
}

constexpr const char* loopbackItem = "bmc-loopback";

// The last run's packet count is machine state: a continuous run started by one process is stopped by
// another.
void loopback(const MachineBmc& bmc, std::uint8_t command, const std::uint8_t* in, std::size_t n, Answer& a) {
  if (n < 1 || (command == bmc::cmdLoopbackRun && n < 3)) {
    a.completionCode = bmc::ccRequestLengthInvalid;
    return;
  }
  if (!bmc.lan || in[0] != bmc::loopbackModeNic) {
    a.completionCode = bmc::ccInvalidField;
    return;
  }
  if (command == bmc::cmdLoopbackRun) {
    std::uint32_t count = readLe16(in + 1);
    if (n >= 5) count = readLe32(in + 1);
    if (!updateMachineState(currentWriteDirectory(), loopbackItem, [&](std::string& content, bool) {
          content = "count " + std::to_string(count) + "\n";
          return true;
        }))
      failed(a);
    return;
  }
  std::string content;
  unsigned long count = 0;
  const bool ran = readMachineState(currentWriteDirectory(), loopbackItem, content) &&
                   std::sscanf(content.c_str(), "count %lu", &count) == 1;
  a.data.assign(bmc::loopbackResultsSize, 0);
  if (!ran) return;
  const bool passes = bmc.lan->loopbackPasses;
  a.data[0] = bmc::loopbackComplete;
  a.data[1] = passes ? bmc::loopbackSuccessful : 0;
  writeLe32(&a.data[2], static_cast<std::uint32_t>(count / 10));
  writeLe32(&a.data[6], passes ? static_cast<std::uint32_t>(count) : 0);
  writeLe32(&a.data[10], static_cast<std::uint32_t>(count));
}

// ---- PICMG and the IPMB behind the controller ----

void getAddressInfo(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  if (n < 1) {
    a.completionCode = bmc::ccRequestLengthInvalid;
    return;
  }
  if (in[0] != bmc::picmgIdentifier) {
    a.completionCode = bmc::ccInvalidField;
    return;
  }
  a.data = {bmc::picmgIdentifier, static_cast<std::uint8_t>(bmc.picmgAddress >> 1), bmc.picmgAddress, 0xFF, 0x00,
            0x01, 0x00};
}

std::uint8_t checksum(const std::uint8_t* bytes, std::size_t count) {
  unsigned sum = 0;
  for (std::size_t k = 0; k < count; ++k) sum += bytes[k];
  return static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
}

// Read FRU Data or Get FRU Inventory Area Info of the FRU device `fru` (null: none of that id).
void fruAnswer(const std::vector<std::uint8_t>* fru, std::uint8_t command, const std::uint8_t* in, std::size_t n,
               std::uint8_t& code, std::vector<std::uint8_t>& data) {
  code = bmc::ccSuccess;
  const std::size_t wanted = command == bmc::cmdReadFruData ? 4 : 1;
  if (n < wanted) {
    code = bmc::ccRequestLengthInvalid;
    return;
  }
  if (!fru) {
    code = bmc::ccNotPresent;
    return;
  }
  if (command == bmc::cmdGetFruInventoryAreaInfo) {
    const auto size = static_cast<std::uint32_t>(std::min<std::size_t>(fru->size(), 0xFFFF));
    putWord(data, size);
    data.push_back(0);
    return;
  }
  const std::size_t offset = word(in + 1);
  if (offset >= fru->size()) {
    code = bmc::ccParameterOutOfRange;
    return;
  }
  const std::size_t count = std::min<std::size_t>(in[3], fru->size() - offset);
  data.push_back(static_cast<std::uint8_t>(count));
  data.insert(data.end(), fru->begin() + static_cast<std::ptrdiff_t>(offset),
              fru->begin() + static_cast<std::ptrdiff_t>(offset + count));
}

// The IPMB controller's answer to one request: completion code and data.
void ipmbAnswer(const BmcIpmbController& target, std::uint8_t netFn, std::uint8_t command, const std::uint8_t* in,
                std::size_t n, std::uint8_t& code, std::vector<std::uint8_t>& data) {
  if (netFn != bmc::netFnStorage || (command != bmc::cmdReadFruData && command != bmc::cmdGetFruInventoryAreaInfo)) {
    code = bmc::ccInvalidCommand;
    return;
  }
  fruAnswer(n && in[0] == 0 ? &target.fru : nullptr, command, in, n, code, data);
}

void localFru(const MachineBmc& bmc, std::uint8_t command, const std::uint8_t* in, std::size_t n, Answer& a) {
  const std::vector<std::uint8_t>* fru = nullptr;
  for (const BmcFruDevice& device : bmc.fruDevices)
    if (n && device.id == in[0]) fru = &device.bytes;
  fruAnswer(fru, command, in, n, a.completionCode, a.data);
}

// Get Session Info: handle, slots, active sessions, user, privilege, protocol and channel. Index 0 is
// the asking session (none on the system interface); a remote console user holds session 1.
void getSessionInfo(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  if (n < 1) {
    a.completionCode = bmc::ccRequestLengthInvalid;
    return;
  }
  const bool remote = bmc.lan && remoteConsoleLoggedIn();
  const std::uint8_t active = remote ? 1 : 0;
  if (in[0] == 1 && remote) {
    a.data = {0x01, bmc.sessionSlots, active, 0x02, 0x04, static_cast<std::uint8_t>(0x10 | (bmc.lan->channel & 0x0F))};
    return;
  }
  a.data = {0x00, bmc.sessionSlots, active};
}

void sendMessage(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  if (n < 1 + bmc::ipmbFrameMinimum) {
    a.completionCode = bmc::ccRequestLengthInvalid;
    return;
  }
  const std::uint8_t* frame = in + 1;
  const std::size_t length = n - 1;
  // Only the primary IPMB, and only whole frames: a damaged one reaches no controller.
  if ((in[0] & 0x0F) != 0 || checksum(frame, 2) != frame[2] || checksum(frame + 3, length - 4) != frame[length - 1]) {
    a.completionCode = bmc::ccInvalidField;
    return;
  }
  const BmcIpmbController* target = nullptr;
  for (const BmcIpmbController& c : bmc.ipmbControllers)
    if (c.address == frame[0]) target = &c;
  if (!target) {
    a.completionCode = bmc::ccNotAcknowledged;
    return;
  }
  const std::uint8_t netFn = frame[1] >> 2, targetLun = frame[1] & 3, command = frame[5];
  std::uint8_t code = 0;
  std::vector<std::uint8_t> data;
  ipmbAnswer(*target, netFn, command, frame + 6, length - 7, code, data);
  std::vector<std::uint8_t>& r = a.data;
  r = {frame[3], static_cast<std::uint8_t>((netFn + 1) << 2 | (frame[4] & 3))};
  r.push_back(checksum(r.data(), 2));
  r.push_back(frame[0]);
  r.push_back(static_cast<std::uint8_t>((frame[4] & 0xFC) | targetLun));
  r.push_back(command);
  r.push_back(code);
  if (code == bmc::ccSuccess) r.insert(r.end(), data.begin(), data.end());
  r.push_back(checksum(r.data() + 3, r.size() - 3));
}

// SPD bytes from the machine's DIMM store; the request reaches the first 256 bytes of a module.
void spdByte(const std::uint8_t* in, std::size_t n, Answer& a) {
  // A read carries no value byte.
  if (n < 5 || (in[0] == bmc::spdWrite && n < 6)) {
    a.completionCode = bmc::ccRequestLengthInvalid;
    return;
  }
  const std::uint8_t op = in[0], card = in[1], dimm = in[2], address = in[3];
  std::shared_ptr<const MachineMemory> memory = machineMemory();
  const DimmSocket* socket = memory ? sim::dimmByLocation(*memory, card, dimm) : nullptr;
  if (!socket || !socket->present) {
    a.completionCode = bmc::ccNotPresent;
    return;
  }
  if (op != bmc::spdRead && op != bmc::spdWrite) {
    a.completionCode = bmc::ccInvalidField;
    return;
  }
  std::uint8_t value = n > 5 ? in[5] : 0;
  const sim::SpdAccess access =
      op == bmc::spdRead ? sim::readSpdByte(*socket, address, value) : sim::writeSpdByte(*socket, address, value);
  if (access == sim::SpdAccess::NoSuchByte) a.completionCode = bmc::ccInvalidField;
  else if (access == sim::SpdAccess::Failed) a.completionCode = bmc::ccUnspecified;
  else a.data = {0, value};
}

// The clock; the described events due after this answer join the log, stamped from it.
void getSelTime(const MachineBmc& bmc, Answer& a) {
  const std::uint32_t now = static_cast<std::uint32_t>(secondsSinceEpoch());
  putWord(a.data, now & 0xFFFF);
  putWord(a.data, now >> 16);
  int answers = 0;
  {
    Installed& i = installed();
    std::lock_guard<std::mutex> guard(i.mutex);
    answers = ++i.selTimeAnswers;
  }
  std::vector<Record> due;
  for (const BmcEvent& event : bmc.events) {
    if (event.afterSelTimes != answers || event.record.size() != bmc::selRecordSize) continue;
    Record r;
    std::copy(event.record.begin(), event.record.end(), r.begin());
    const std::uint32_t stamp = static_cast<std::uint32_t>(static_cast<std::int64_t>(now) + event.stampOffset);
    for (int k = 0; k < 4; ++k) r[3 + k] = static_cast<std::uint8_t>(stamp >> (8 * k));
    due.push_back(r);
  }
  if (!due.empty())
    changeSel(bmc, [&](Sel& sel) {
      sel.records.insert(sel.records.end(), due.begin(), due.end());
      sel.added = readLe32(&due.back()[3]);
      return true;
    });
}

// ---- what the controller is, and its sensor data records ----

void getDeviceId(const MachineBmc& bmc, Answer& a) {
  const bool repository = bmc.sdrMode == "repository", device = bmc.sdrMode == "device";
  std::uint8_t support = bmc::supportSelDevice | bmc::supportFruInventory;
  if (repository) support |= bmc::supportSdrRepository | bmc::supportSensorDevice;
  if (device) support |= bmc::supportSensorDevice;
  a.data = {0x20,
            static_cast<std::uint8_t>((repository || device ? bmc::providesDeviceSdrs : 0) | 0x01),
            static_cast<std::uint8_t>(bmc.firmwareMajor & 0x7F),
            bmc.firmwareMinor,
            bmc::ipmiVersion20,
            support,
            static_cast<std::uint8_t>(bmc.manufacturer),
            static_cast<std::uint8_t>(bmc.manufacturer >> 8),
            static_cast<std::uint8_t>((bmc.manufacturer >> 16) & 0x0F),
            static_cast<std::uint8_t>(bmc.product),
            static_cast<std::uint8_t>(bmc.product >> 8)};
}

bool isSensorRecord(const BmcSensor& s) {
  return s.recordType == bmc::sdr::fullSensor || s.recordType == bmc::sdr::compactSensor;
}

std::uint16_t recordCount(const MachineBmc& bmc) {
  return static_cast<std::uint16_t>(bmc.sdrCount >= 0 ? bmc.sdrCount : static_cast<int>(bmc.sensors.size()));
}

void sdrRepositoryInfo(const MachineBmc& bmc, Answer& a) {
  a.data.assign(bmc::sdrRepositoryInfoSize, 0);
  a.data[0] = bmc::sdrVersion;
  writeLe16(&a.data[1], recordCount(bmc));
  // Non-modal updates; Reserve SDR Repository supported.
  a.data[13] = 0x22;
}

void deviceSdrInfo(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  std::size_t sensors = 0;
  for (const BmcSensor& s : bmc.sensors) sensors += isSensorRecord(s);
  const bool sdrs = n >= 1 && (in[0] & bmc::deviceSdrCount);
  // Static sensor population, all of it on LUN 0.
  a.data = {static_cast<std::uint8_t>(sdrs ? recordCount(bmc) : sensors), 0x01};
}

void reserveSdr(Answer& a) {
  Installed& i = installed();
  std::lock_guard<std::mutex> guard(i.mutex);
  i.sdrReservation = static_cast<std::uint16_t>(i.sdrReservation == 0xFFFF ? 1 : i.sdrReservation + 1);
  putWord(a.data, i.sdrReservation);
}

// False when the reservation is not the current one, or the description has another program take the
// repository just now.
bool reservationHolds(const MachineBmc& bmc, std::uint16_t reservation) {
  Installed& i = installed();
  std::lock_guard<std::mutex> guard(i.mutex);
  if (reservation != i.sdrReservation || reservation == 0) return false;
  if (bmc.reserveCancels < 0 || i.sdrCancels < bmc.reserveCancels) {
    ++i.sdrCancels;
    i.sdrReservation = static_cast<std::uint16_t>(i.sdrReservation == 0xFFFF ? 1 : i.sdrReservation + 1);
    return false;
  }
  return true;
}

void getSdr(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  if (n < 6) {
    a.completionCode = bmc::ccRequestLengthInvalid;
    return;
  }
  const std::uint16_t reservation = word(in), id = word(in + 2);
  const std::uint8_t offset = in[4], count = in[5];
  std::size_t index = bmc.sensors.size();
  if (id == bmc::sdrFirstRecord && !bmc.sensors.empty()) index = 0;
  else if (id == bmc::sdrLastRecord && !bmc.sensors.empty()) index = bmc.sensors.size() - 1;
  else
    for (std::size_t k = 0; k < bmc.sensors.size() && index == bmc.sensors.size(); ++k)
      if (bmc.sensors[k].recordId == id) index = k;
  if (index == bmc.sensors.size()) {
    a.completionCode = bmc::ccNotPresent;
    return;
  }
  const std::vector<std::uint8_t> record = sdrRecordBytes(bmc.sensors[index]);
  if (offset > record.size()) {
    a.completionCode = bmc::ccInvalidField;
    return;
  }
  if (offset != 0 && !reservationHolds(bmc, reservation)) {
    a.completionCode = bmc::ccReservationInvalid;
    return;
  }
  const std::size_t rest = record.size() - offset;
  const std::size_t bytes = count == bmc::sdrReadWhole ? rest : std::min<std::size_t>(count, rest);
  if (bytes > static_cast<std::size_t>(bmc.sdrMaxRead)) {
    a.completionCode = bmc::ccCannotReturnBytes;
    return;
  }
  std::uint16_t next = bmc::sdrLastRecord;
  if (index + 1 < bmc.sensors.size()) next = bmc.sensors[index + 1].recordId;
  else if (bmc.sdrLoop) next = bmc.sensors.front().recordId;
  putWord(a.data, next);
  a.data.insert(a.data.end(), record.begin() + offset, record.begin() + static_cast<std::ptrdiff_t>(offset + bytes));
}

const BmcSensor* sensorNumbered(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  if (n < 1) {
    a.completionCode = bmc::ccRequestLengthInvalid;
    return nullptr;
  }
  for (const BmcSensor& s : bmc.sensors)
    if (isSensorRecord(s) && s.number == in[0] && s.lun == 0) return &s;
  a.completionCode = bmc::ccNotPresent;
  return nullptr;
}

// A raw value as the record's data format reads it, for comparing it with thresholds.
int signedValue(const BmcSensor& s, std::uint8_t raw) {
  switch (s.units1 >> 6) {
    case 1: return (raw & 0x80) ? -static_cast<int>(static_cast<std::uint8_t>(~raw)) : raw;
    case 2: return static_cast<std::int8_t>(raw);
    default: return raw;
  }
}

void getSensorReading(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  const BmcSensor* s = sensorNumbered(bmc, in, n, a);
  if (!s) return;
  std::uint8_t state = s->state;
  // A supply's presence and failure bits follow what the operator did to it (machine_health.h).
  std::uint8_t supply = 0;
  const bool supplySensor = s->type == 0x08 && s->entityId == 10 && s->recordType != bmc::sdr::fullSensor;
  if (supplySensor && pollPowerSupplyState(s->entityInstance, supply))
    state = static_cast<std::uint8_t>((state & ~0x03) | (supply & 0x03));
  std::uint8_t raw = s->raw;
  bool readable = s->readable;
  if (supplySensor) {
    // The reading byte tells a working supply (present, not failed) from one whose input is lost, and a
    // supply that is not there gives no reading: what the health driver's slot says, read alike here.
    readable = readable && (state & 0x01) != 0;
    raw = (state & 0x03) == 0x01 ? std::max<std::uint8_t>(raw, 1) : 0;
  }
  if (s->loadRise && !s->flat && sim::fansAtBlowout())
    raw = static_cast<std::uint8_t>(std::min(0xFF, raw * (100 + s->loadRise) / 100));
  if (s->recordType == bmc::sdr::fullSensor) {
    // Which readable thresholds the reading is at or beyond: lower ones from below, upper from above.
    state = 0;
    const int value = signedValue(*s, raw);
    for (int k = 0; k < 6; ++k) {
      if (!(s->thresholdMask & (1 << k))) continue;
      const int limit = signedValue(*s, s->thresholds[k]);
      if (k < 3 ? value <= limit : value >= limit) state = static_cast<std::uint8_t>(state | 1 << k);
    }
  }
  a.data = {raw,
            static_cast<std::uint8_t>(bmc::eventMessagesEnabled | bmc::scanningEnabled |
                                      (readable ? 0 : bmc::readingUnavailable)),
            state, 0x80};
}

void getSensorThresholds(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  const BmcSensor* s = sensorNumbered(bmc, in, n, a);
  if (!s) return;
  if (s->recordType != bmc::sdr::fullSensor) {
    a.completionCode = bmc::ccInvalidField;
    return;
  }
  a.data.assign(1 + bmc::thresholdCount, 0);
  a.data[0] = s->thresholdMask;
  for (std::size_t k = 0; k < bmc::thresholdCount; ++k)
    if (s->thresholdMask & (1 << k)) a.data[1 + k] = s->thresholds[k];
}

// Bytes written to the private buses' devices: "channel bus address pointer value" keys, hexadecimal.
constexpr const char* i2cItem = "bmc-i2c";

KeyedStateItem& i2cState() {
  static KeyedStateItem item(i2cItem);
  return item;
}

std::string i2cKey(const BmcI2cDevice& d, std::uint8_t at) {
  char key[24];
  std::snprintf(key, sizeof key, "%x-%x-%02x-%02x", unsigned{d.channel}, unsigned{d.bus}, unsigned{d.address},
                unsigned{at});
  return key;
}

// A device's byte now: the one written over the described one, FFh past the image.
std::uint8_t storedByte(const BmcI2cDevice& d, std::size_t at) {
  const std::string overlay = i2cState().value(i2cKey(d, static_cast<std::uint8_t>(at)));
  unsigned value = at < d.bytes.size() ? d.bytes[at] : 0xFF;
  if (!overlay.empty()) std::sscanf(overlay.c_str(), "%x", &value);
  return static_cast<std::uint8_t>(value);
}

// The fan-control microcontroller: a read names its register with the register's two's complement
// after it, a write carries the word and a checksum that makes the four bytes sum to 0 and answers
// that checksum; anything else is not acknowledged.
sim::I2cTransfer fanControlTransfer(const BmcI2cDevice& d, const std::uint8_t* written, std::size_t writeCount,
                                    std::uint8_t* read, std::size_t readCount) {
  if (writeCount == 0) return sim::I2cTransfer::NoAcknowledge;
  const std::uint8_t reg = written[0];
  const std::size_t at = std::size_t{reg} * 2;
  if (writeCount == 2 && static_cast<std::uint8_t>(reg + written[1]) == 0 && readCount <= 2) {
    for (std::size_t r = 0; r < readCount; ++r) read[r] = storedByte(d, at + r);
    return sim::I2cTransfer::Done;
  }
  if (writeCount == 4 && readCount <= 1 && at + 1 < d.bytes.size() &&
      static_cast<std::uint8_t>(reg + written[1] + written[2] + written[3]) == 0) {
    char low[4], high[4];
    std::snprintf(low, sizeof low, "%02x", unsigned{written[1]});
    std::snprintf(high, sizeof high, "%02x", unsigned{written[2]});
    if (!i2cState().write({{i2cKey(d, static_cast<std::uint8_t>(at)), low},
                           {i2cKey(d, static_cast<std::uint8_t>(at + 1)), high}}))
      return sim::I2cTransfer::NoAcknowledge;
    if (readCount) read[0] = written[3];
    return sim::I2cTransfer::Done;
  }
  return sim::I2cTransfer::NoAcknowledge;
}

// The described devices of the private buses, before the modules' SPD EEPROMs; NoDevice when none is
// at the address.
sim::I2cTransfer privateBusTransfer(const MachineBmc& bmc, std::uint8_t channel, std::uint8_t bus,
                                    std::uint8_t address, const std::uint8_t* written, std::size_t writeCount,
                                    std::uint8_t* read, std::size_t readCount) {
  for (std::size_t k = 0; k < bmc.i2cDevices.size(); ++k) {
    const BmcI2cDevice& d = bmc.i2cDevices[k];
    if (d.channel != channel || d.bus != bus || (d.address & 0xFE) != (address & 0xFE)) continue;
    {
      Installed& i = installed();
      std::lock_guard<std::mutex> guard(i.mutex);
      const std::uint32_t done = k < i.i2cTransfers.size() ? i.i2cTransfers[k]++ : 0;
      if (d.silent || (d.failAfter && done >= d.failAfter)) return sim::I2cTransfer::NoAcknowledge;
    }
    if (d.fanControl) return fanControlTransfer(d, written, writeCount, read, readCount);
    const std::uint8_t pointer = writeCount ? written[0] : 0;
    std::vector<std::pair<std::string, std::string>> stored;
    for (std::size_t w = 1; w < writeCount; ++w) {
      char value[4];
      std::snprintf(value, sizeof value, "%02x", unsigned{written[w]});
      stored.emplace_back(i2cKey(d, static_cast<std::uint8_t>(pointer + w - 1)), value);
    }
    if (!stored.empty() && !i2cState().write(stored)) return sim::I2cTransfer::NoAcknowledge;
    for (std::size_t r = 0; r < readCount; ++r) read[r] = storedByte(d, static_cast<std::uint8_t>(pointer + r));
    return sim::I2cTransfer::Done;
  }
  return sim::I2cTransfer::NoDevice;
}

// A Master Write-Read on the private buses: the described devices, then the modules' SPD EEPROMs.
void masterWriteRead(const MachineBmc& bmc, const std::uint8_t* in, std::size_t n, Answer& a) {
  if (n < 3) {
    a.completionCode = bmc::ccRequestLengthInvalid;
    return;
  }
  const std::uint8_t channel = static_cast<std::uint8_t>(in[0] >> 4);
  const std::uint8_t bus = static_cast<std::uint8_t>((in[0] >> 1) & 7), count = in[2];
  std::vector<std::uint8_t> read(count);
  sim::I2cTransfer result = sim::I2cTransfer::NoDevice;
  if (in[0] & 1) {
    result = privateBusTransfer(bmc, channel, bus, in[1], in + 3, n - 3, read.data(), count);
    if (result == sim::I2cTransfer::NoDevice) result = sim::spdBusTransfer(bus, in[1], in + 3, n - 3, read.data(), count);
  }
  if (result != sim::I2cTransfer::Done) {
    a.completionCode = bmc::ccNotAcknowledged;
    return;
  }
  a.data = read;
}

Answer answer(const MachineBmc& bmc, std::uint8_t netFn, std::uint8_t command, const std::uint8_t* in,
              std::size_t n) {
  Answer a;
  a.netFn = static_cast<std::uint8_t>(netFn + 1);
  const bool repository = bmc.sdrMode == "repository", sensorDevice = repository || bmc.sdrMode == "device";
  if (netFn == bmc::netFnApp && command == bmc::cmdGetDeviceId) getDeviceId(bmc, a);
  else if (netFn == bmc::netFnApp && command == bmc::cmdGetSelfTestResults) getSelfTestResults(bmc, a);
  else if (netFn == bmc::netFnChassis && command == bmc::cmdChassisIdentify) chassisIdentify(bmc, in, n, a);
  else if (repository && netFn == bmc::netFnStorage && command == bmc::cmdGetSdrRepositoryInfo) sdrRepositoryInfo(bmc, a);
  else if (repository && netFn == bmc::netFnStorage && command == bmc::cmdReserveSdrRepository) reserveSdr(a);
  else if (repository && netFn == bmc::netFnStorage && command == bmc::cmdGetSdr) getSdr(bmc, in, n, a);
  else if (sensorDevice && netFn == bmc::netFnSensor && command == bmc::cmdGetDeviceSdrInfo) deviceSdrInfo(bmc, in, n, a);
  else if (sensorDevice && netFn == bmc::netFnSensor && command == bmc::cmdReserveDeviceSdrRepository) reserveSdr(a);
  else if (sensorDevice && netFn == bmc::netFnSensor && command == bmc::cmdGetDeviceSdr) getSdr(bmc, in, n, a);
  else if (netFn == bmc::netFnSensor && command == bmc::cmdGetSensorReading) getSensorReading(bmc, in, n, a);
  else if (netFn == bmc::netFnSensor && command == bmc::cmdGetSensorThresholds) getSensorThresholds(bmc, in, n, a);
  else if (netFn == bmc::netFnStorage && command == bmc::cmdReserveSel) reserveSel(bmc, a);
  else if (netFn == bmc::netFnStorage && command == bmc::cmdGetSelEntry) getSelEntry(bmc, in, n, a);
  else if (netFn == bmc::netFnStorage && command == bmc::cmdClearSel) clearSel(bmc, in, n, a);
  else if (netFn == bmc::netFnStorage && command == bmc::cmdGetSelTime) getSelTime(bmc, a);
  else if (netFn == bmc::netFnOem && command == bmc::cmdEnvironmentVariable) readVariable(bmc, in, n, a);
  else if (netFn == bmc::netFnOem && command == bmc::cmdLedControl) controlLed(bmc, in, n, a);
  else if (netFn == bmc::netFnOem && command == bmc::cmdSpdByte) spdByte(in, n, a);
  else if (netFn == bmc::netFnApp && command == bmc::cmdMasterWriteRead) masterWriteRead(bmc, in, n, a);
  else if (netFn == bmc::netFnApp && command == bmc::cmdSendMessage) sendMessage(bmc, in, n, a);
  else if (bmc.picmgAddress && netFn == bmc::netFnPicmg && command == bmc::cmdGetAddressInfo)
    getAddressInfo(bmc, in, n, a);
  else if (netFn == bmc::netFnStorage && command == bmc::cmdGetSelInfo) getSelInfo(bmc, false, a);
  else if (netFn == bmc::netFnStorage && command == bmc::cmdGetSelAllocationInfo) getSelInfo(bmc, true, a);
  else if (bmc.lan && netFn == bmc::netFnApp && command == bmc::cmdGetChannelInfo) getChannelInfo(bmc, in, n, a);
  else if (netFn == bmc::netFnApp && command == bmc::cmdGetSessionInfo) getSessionInfo(bmc, in, n, a);
  else if (!bmc.fruDevices.empty() && netFn == bmc::netFnStorage &&
           (command == bmc::cmdReadFruData || command == bmc::cmdGetFruInventoryAreaInfo))
    localFru(bmc, command, in, n, a);
  else if (bmc.lan && netFn == bmc::netFnTransport && command == bmc::cmdGetLanConfiguration)
    getLanConfiguration(bmc, in, n, a);
  else if (!bmc.lanMac.empty() && netFn == bmc::netFnTransport && command == bmc::cmdGetLanConfiguration)
    getLanMac(bmc, in, n, a);
  else if (bmc.lan && netFn == bmc::netFnOemLoopback &&
           (command == bmc::cmdLoopbackRun || command == bmc::cmdLoopbackResults))
    loopback(bmc, command, in, n, a);
  else a.completionCode = bmc::ccInvalidCommand;
  if (a.completionCode != bmc::ccSuccess) a.data.clear();
  return a;
}

void applyFaults(std::uint8_t netFn, std::uint8_t command, Answer& a) {
  Installed& i = installed();
  std::lock_guard<std::mutex> guard(i.mutex);
  if (!i.bmc) return;
  for (std::size_t k = 0; k < i.bmc->faults.size() && k < i.faultUses.size(); ++k) {
    const BmcFault& f = i.bmc->faults[k];
    if ((f.netFn >= 0 && f.netFn != netFn) || (f.command >= 0 && f.command != command)) continue;
    if (f.replies >= 0 && i.faultUses[k] >= f.replies) continue;
    ++i.faultUses[k];
    if (f.completionCode >= 0) {
      a.completionCode = static_cast<std::uint8_t>(f.completionCode);
      a.data.clear();
    }
    if (f.requestNetFn) a.netFn = netFn;
    if (f.length >= 0 && a.data.size() > static_cast<std::size_t>(f.length)) a.data.resize(static_cast<std::size_t>(f.length));
  }
}

// False when the machine has no controller (or the host's does not answer).
bool request(std::uint8_t netFn, std::uint8_t command, const std::uint8_t* in, std::size_t n, Answer& a) {
  std::shared_ptr<const MachineBmc> bmc = machineBmc();
  if (!bmc) return false;
  if (!bmc->hostDevices.empty()) {
    a = Answer();
    a.netFn = static_cast<std::uint8_t>(netFn + 1);
    if (!hostIpmiRequestAllowed(netFn, command, std::vector<std::uint8_t>(in, in + n))) {
      a.completionCode = bmc::ccInsufficientPrivilege;
      return true;
    }
    HostIpmiReply reply;
    if (!sendHostIpmi(bmc->hostDevices, netFn, command, std::vector<std::uint8_t>(in, in + n), reply)) return false;
    a.completionCode = reply.completionCode;
    a.data = reply.data;
    return true;
  }
  a = answer(*bmc, netFn, command, in, n);
  applyFaults(netFn, command, a);
  return true;
}

// ---- the IPMI driver and its library ----

class ImbDevice : public Device {
 public:
  int control(std::uint32_t code, const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
              std::uint32_t* returned) override {
    if (returned) *returned = 0;
    if (code != bmc::imbSendMessageCode) return deviceErrorNotSupported;
    if (!in || inSize < bmc::imbMessageHeaderSize || !out || outSize < 1) return deviceErrorInvalidParameter;
    const auto* bytes = static_cast<const std::uint8_t*>(in);
    std::uint32_t n = 0;
    std::memcpy(&n, bytes + 8, 4);
    if (n > inSize - bmc::imbMessageHeaderSize) return deviceErrorInvalidParameter;
    if (bytes[4] != bmc::bmcSlaveAddress) return deviceErrorNotSupported;
    std::vector<std::uint8_t> data(bytes + bmc::imbMessageHeaderSize, bytes + bmc::imbMessageHeaderSize + n);
    Answer a;
    if (!request(bytes[6], bytes[5], data.data(), data.size(), a)) return deviceErrorNotSupported;
    auto* reply = static_cast<std::uint8_t*>(out);
    reply[0] = a.completionCode;
    std::size_t count = std::min<std::size_t>(a.data.size(), outSize - 1);
    if (count) std::memcpy(reply + 1, a.data.data(), count);
    if (returned) *returned = static_cast<std::uint32_t>(1 + count);
    return 0;
  }
};

int sendTimedImbpRequest(bmc::ImbRequest* request, std::int32_t timeoutMs, std::uint8_t* replyData,
                         std::int32_t* replyDataLength, std::uint8_t* completionCode) {
  if (!request || !replyData || !replyDataLength || !completionCode || request->dataLength < 0 ||
      (request->dataLength > 0 && request->dataAddress == 0))
    return bmc::imbFailure;
  int error = 0;
  std::unique_ptr<Device> device = openDevice(bmc::imbDeviceName, &error);
  if (!device) return bmc::imbFailure;
  std::vector<std::uint8_t> message(bmc::imbMessageHeaderSize + static_cast<std::size_t>(request->dataLength));
  std::uint32_t timeout = static_cast<std::uint32_t>(timeoutMs), n = static_cast<std::uint32_t>(request->dataLength);
  std::memcpy(message.data(), &timeout, 4);
  message[4] = request->responderAddress;
  message[5] = request->command;
  message[6] = request->netFn;
  message[7] = request->responderLun;
  std::memcpy(message.data() + 8, &n, 4);
  if (n) std::memcpy(message.data() + bmc::imbMessageHeaderSize, reinterpret_cast<const void*>(request->dataAddress), n);
  std::vector<std::uint8_t> reply(1 + bmc::imbMaxReplyData);
  std::uint32_t returned = 0;
  if (device->control(bmc::imbSendMessageCode, message.data(), static_cast<std::uint32_t>(message.size()),
                      reply.data(), static_cast<std::uint32_t>(reply.size()), &returned) != 0 ||
      returned < 1 || returned > reply.size())
    return bmc::imbFailure;
  *completionCode = reply[0];
  *replyDataLength = static_cast<std::int32_t>(returned - 1);
  std::memcpy(replyData, reply.data() + 1, returned - 1);
  return 0;
}

}  // namespace

bool fanControlOverride(std::uint8_t& percentage) {
  std::shared_ptr<const MachineBmc> bmc = machineBmc();
  if (!bmc) return false;
  for (const BmcI2cDevice& d : bmc->i2cDevices) {
    if (!d.fanControl || d.overrideRegister < 0) continue;
    const std::size_t at = static_cast<std::size_t>(d.overrideRegister) * 2;
    const unsigned value = storedByte(d, at) | unsigned{storedByte(d, at + 1)} << 8;
    if (value == 0) return false;
    percentage = static_cast<std::uint8_t>(std::min(value, 100u));
    return true;
  }
  return false;
}

int healthDriverIpmiRequest(const void* in, std::uint32_t inSize, void* out, std::uint32_t outSize,
                            std::uint32_t* returned) {
  if (returned) *returned = 0;
  if (!in || inSize < bmc::healthHeaderSize || !out || outSize < bmc::healthHeaderSize)
    return deviceErrorInvalidParameter;
  const auto* bytes = static_cast<const std::uint8_t*>(in);
  const std::size_t n = word(bytes);
  if (n > inSize - bmc::healthHeaderSize) return deviceErrorInvalidParameter;
  std::vector<std::uint8_t> data(bytes + bmc::healthHeaderSize, bytes + bmc::healthHeaderSize + n);
  const std::uint8_t netFn = bytes[2], command = bytes[3];
  Answer a;
  if (!request(netFn, command, data.data(), data.size(), a)) return deviceErrorNotSupported;
  const std::size_t count = std::min<std::size_t>(a.data.size(), outSize - bmc::healthHeaderSize);
  auto* reply = static_cast<std::uint8_t*>(out);
  reply[0] = static_cast<std::uint8_t>(count);
  reply[1] = static_cast<std::uint8_t>(count >> 8);
  reply[2] = a.netFn;
  reply[3] = a.completionCode;
  if (count) std::memcpy(reply + bmc::healthHeaderSize, a.data.data(), count);
  if (returned) *returned = static_cast<std::uint32_t>(bmc::healthHeaderSize + count);
  return 0;
}

std::unique_ptr<Device> openImbDriver(int& error) {
  std::shared_ptr<const MachineBmc> bmc = machineBmc();
  if (!bmc || !bmc->imbDriver || (!bmc->hostDevices.empty() && !hostIpmiNodePresent(bmc->hostDevices))) {
    error = deviceErrorFileNotFound;
    return nullptr;
  }
  error = 0;
  return std::make_unique<ImbDevice>();
}

StandInSymbols imbApiSymbols() {
  return {{bmc::imbSendFunctionName, reinterpret_cast<void*>(&sendTimedImbpRequest)}};
}

}  // namespace sim
}  // namespace platform
