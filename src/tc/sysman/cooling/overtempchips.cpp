#include "tc/sysman/cooling/overtempchips.h"

#include <algorithm>
#include <cstdio>
#include <exception>
#include <iterator>
#include <map>
#include <sstream>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "tc/framework/files/keptstate.h"
#include "tc/framework/files/namedfile.h"
#include "tc/sysman/cooling/fanspeed.h"
#include "tc/sysman/cooling/superio.h"
#include "tc/sysman/leds/healthleds.h"
#include "vm/hardware/portio.h"
#include "vm/hardware/sysconf.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/health/healthstructures.h"
#include "vm/mp/tamselinterface.h"

ZUN_REGISTER_PERSISTENT(OverTempDeviceWD);
ZUN_REGISTER_PERSISTENT(OverTempDeviceGC);
ZUN_REGISTER_PERSISTENT(OverTempDeviceHW);

namespace {

constexpr const char* detectFailed = "System failed to detect an over-temperature condition";
constexpr const char* recoverFailed = "System failed to recover from an over-temperature condition";
constexpr const char* ledNotGreen = "Health LED did not return to green";
constexpr int sensorCount = 9;
constexpr int maximumFanSlots = 20;

XmlObject apparatus(const std::string& name) {
  XmlObject element;
  const std::string text = GetApparatusXml(name);
  if (!text.empty()) element.parseXml(text);
  return element;
}

std::int32_t hexAttribute(const XmlObject& element, const char* name) {
  return parselong(element.getAttribute(name, ""), 16);
}

// The pause between a limit change and the verdict.
int pauseMs(bool interruptsOnly) { return interruptsOnly ? 1000 : 1; }

[[noreturn]] void fail(const char* caption, const std::string& text) { throw ZunError(caption, text, ""); }

HealthDriverFacade& facade() {
  HealthDriverFacade* health = GetHealthDriverFacade();
  if (!health) fail("Internal diagnostic error", "no health driver");
  return *health;
}

Temp* sensorAt(int index) {
  HealthDriverFacade* health = GetHealthDriverFacade();
  return health ? health->getTempSensor(static_cast<unsigned>(index)) : nullptr;
}

// Interrupts only: up to `tries` resets, each followed by `pause`, until the LED is green; a cancel
// ends the wait (false).
bool awaitGreenLed(int tries, std::uint64_t pause, const OverTempBaseDevice& device) {
  for (int i = 0; i < tries; ++i) {
    overtemp::HealthLed::Reset();
    if (!device.PauseUnlessCanceled(pause)) return false;
    if (overtemp::HealthLed::IsGreen()) return true;
  }
  fail(recoverFailed, ledNotGreen);
}

HealthLedChannel internalLed() {
  const XmlObject element = apparatus("InternalHealthLED");
  HealthLedChannel led;
  led.registerOffset = static_cast<std::uint8_t>(hexAttribute(element, "ioPort"));
  led.basePort = static_cast<std::uint16_t>(hexAttribute(element, "ioBase"));
  led.redMask = static_cast<std::uint8_t>(1u << (hexAttribute(element, "InternalRedLedBit") & 7));
  led.amberMask = static_cast<std::uint8_t>(1u << (hexAttribute(element, "InternalAmberLedBit") & 7));
  led.redPolarity = static_cast<std::uint8_t>(hexAttribute(element, "InternalRedLedBitOn") & 7);
  led.amberPolarity = static_cast<std::uint8_t>(hexAttribute(element, "InternalAmberLedBitOn") & 7);
  return led;
}

bool darkBit(std::uint8_t value, std::uint8_t mask, std::uint8_t polarity) {
  return (value & mask) == (polarity ? 0 : mask);
}

// The limit a health-driver run found waits here while the sensor's is lowered: a host killed meanwhile
// leaves it lowered, and the next run sets it back before it reads the limit it restores. It need only
// outlive the host, not the machine, so it is not synced.
std::string keptLimitFile() { return platform::joinPath(platform::currentWriteDirectory(), "boardbench.overtemp.limit"); }

bool takeKeptLimit(int& index, std::uint8_t& limit) {
  std::string text;
  if (!platform::readFile(keptLimitFile(), text, platform::ownFileReadLimits())) return false;
  int i = -1;
  unsigned value = 0;
  char end = 0;
  if (std::sscanf(text.c_str(), "%d %u%c", &i, &value, &end) != 3 || end != '\n' || i < 0 || i >= sensorCount ||
      value > 255)
    return false;
  index = i;
  limit = static_cast<std::uint8_t>(value);
  return true;
}

}  // namespace

namespace overtemp {

void HealthLed::Darken() { internalLed().Set(healthLedGreen); }

void HealthLed::Reset() {
  const HealthLedChannel led = internalLed();
  led.Set(healthLedGreen);
  platform::sleepMs(1000);
  debugPrint("OverTemp: health LED byte %02x after the reset\n",
             unsigned{TamselInterface().InStatusPortByte(led.registerOffset, led.basePort)});
}

bool HealthLed::IsGreen() {
  const HealthLedChannel led = internalLed();
  const std::uint8_t value = TamselInterface().InStatusPortByte(led.registerOffset, led.basePort);
  return darkBit(value, led.redMask, led.redPolarity) && darkBit(value, led.amberMask, led.amberPolarity);
}

std::string SensorName(std::uint32_t machineId, int index) {
  // The agent directory's names, under the rule of files named from outside; without one a sensor
  // keeps its number alone.
  XmlObject document;
  if (loadNamedList("overtemp.xml", document, "Improper XML file")) {
    const XmlObject* system = document.selectNode("SYSTEM", formatString("@key='%x'", machineId));
    const XmlObject* structure =
        system ? system->selectNode("structure", formatString("@name='sensor%d'", index + 1)) : nullptr;
    if (structure) return formatString("%s Sensor %d", structure->getAttribute("value", "").c_str(), index + 1);
  }
  return formatString("Sensor %d", index + 1);
}

std::string SensorDetail(std::uint32_t machineId, int index) {
  return SensorName(machineId, index);
}

bool FanCheckLoop(int speed, const OverTempBaseDevice& device) {
  HealthDriverFacade& health = facade();
  // Mend: every slot up to 20 is examined and every present fan must reach the speed, wherever it sits.
  const int slots = std::min<int>(health.fanSlotCount(), maximumFanSlots);
  auto atSpeed = [&](int index, bool& present) {
    FanSlot* slot = health.getFanSlot(static_cast<unsigned>(index));
    present = slot && slot->isPresent();
    return present && slot->getSpeed() == speed;
  };
  bool reacted = false;
  for (int pass = 0; pass < 45 && !reacted; ++pass) {
    for (int i = 0; i < slots && !reacted; ++i) {
      bool present = false;
      reacted = atSpeed(i, present);
    }
    if (!device.PauseUnlessCanceled(1000)) return false;
  }
  if (!reacted) return false;
  for (int pass = 0; pass < 30; ++pass) {
    int present = 0, ready = 0;
    for (int i = 0; i < slots; ++i) {
      bool here = false;
      if (atSpeed(i, here)) ++ready;
      if (here) ++present;
    }
    if (ready == present) return true;
    if (!device.PauseUnlessCanceled(100)) return false;
  }
  return false;
}

std::uint8_t LoweredLimit(std::uint8_t temperature) {
  // Mend: below 10 degrees the limit is 0 rather than wrapping round to a limit no sensor reaches.
  return static_cast<std::uint8_t>(temperature >= 10 ? temperature - 10 : 0);
}

}  // namespace overtemp

// ---- WD ----

void OverTempDeviceWD::Serialize(ptstream& stream, bool storing, int32_t version) {
  I2CDevice::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeInt16(static_cast<std::int16_t>(sensors));
    stream.output().writeInt16(static_cast<std::int16_t>(interruptRegister));
    stream.output().writeByte(interruptMask);
    stream.output().writeByte(alert);
    stream.output().writeUInt32(machineId);
  } else {
    sensors = stream.input().readUInt16();
    interruptRegister = stream.input().readUInt16();
    interruptMask = stream.input().readByte();
    alert = stream.input().readByte();
    machineId = stream.input().readUInt32();
  }
}

void OverTempDeviceWD::Initialize() {
  I2CDevice::Initialize();
  machineId = dvmGetMachineId();
  const XmlObject element = apparatus(GetName());
  sensors = static_cast<std::uint16_t>(hexAttribute(element, "sensors"));
  interruptRegister = static_cast<std::uint16_t>(hexAttribute(element, "interruptRegister"));
  interruptMask = static_cast<std::uint8_t>(hexAttribute(element, "interruptMask"));
  alert = static_cast<std::uint8_t>(hexAttribute(element, "alert"));
}

bool OverTempDeviceWD::reading(int index, int& temperature, int& limit) {
  Temp* sensor = sensorAt(index);
  return sensor && sensor->readTemperature(static_cast<unsigned>(index + 1), temperature, limit);
}

std::uint8_t OverTempDeviceWD::GetSensorTemperature(int index) {
  int temperature = 0, limit = 0;
  return reading(index, temperature, limit) ? static_cast<std::uint8_t>(temperature) : 0;
}

std::uint8_t OverTempDeviceWD::GetSensorHighLimit(int index) {
  int temperature = 0, limit = 0;
  return reading(index, temperature, limit) ? static_cast<std::uint8_t>(limit) : 0;
}

bool OverTempDeviceWD::SetSensorHighLimit(int index, std::uint8_t value) {
  auto set = [&] {
    Temp* sensor = sensorAt(index);
    return sensor && sensor->setThreshold(static_cast<unsigned>(index + 1), value);
  };
  if (set()) return true;
  platform::sleepMs(5000);
  return set();
}

std::uint8_t OverTempDeviceWD::ReadInterruptStatus() { return IoportInByte(interruptRegister); }

void OverTempDeviceWD::PutBackKilledRun() {
  int leftIndex = 0;
  std::uint8_t leftLimit = 0;
  if (takeKeptLimit(leftIndex, leftLimit) && (sensors >> leftIndex & 1)) {
    debugPrint("OverTempDeviceWD: putting back the limit %u of sensor %d a killed run left lowered\n",
               unsigned{leftLimit}, leftIndex + 1);
    if (SetSensorHighLimit(leftIndex, leftLimit)) platform::removeFile(keptLimitFile());
  }
}

bool OverTempDeviceWD::forceOverTemp(bool interruptsOnly, std::int32_t) {
  const int wait = pauseMs(interruptsOnly);
  bool result = false;
  PutBackKilledRun();
  // The sensor's own limit back; the kept one goes once it is.
  const auto putBack = [this](int index, std::uint8_t limit) {
    const bool back = SetSensorHighLimit(index, limit);
    if (back) platform::removeFile(keptLimitFile());
    return back;
  };
  for (int i = 0; i < sensorCount && !Canceled(); ++i) {
    if (!(sensors >> i & 1)) continue;
    const std::string detail = overtemp::SensorDetail(machineId, i);
    int read = 0, kept = 0;
    // A sensor without a reading has no limit to come back to: forcing it would write the 0 read in
    // its place as its limit for good, and it cannot show the condition anyway.
    if (!reading(i, read, kept)) fail(detectFailed, detail);
    const auto temperature = static_cast<std::uint8_t>(read), limit = static_cast<std::uint8_t>(kept);
    debugPrint("OverTempDeviceWD: sensor %d at %u, limit %u, status %02x\n", i + 1, unsigned{temperature},
               unsigned{limit}, unsigned{ReadInterruptStatus()});
    if (!platform::writeFileAtomic(keptLimitFile(), formatString("%d %u\n", i, unsigned{limit}), 0600, false))
      debugPrint("OverTempDeviceWD: the limit found could not be kept in %s\n", keptLimitFile().c_str());
    if (!SetSensorHighLimit(i, overtemp::LoweredLimit(temperature))) {
      // The driver may have taken the lowered limit without confirming it: the sensor's own goes back
      // before the run ends, or the board stays over temperature after the test.
      putBack(i, limit);
      fail(detectFailed, detail);
    }
    bool detected = false;
    try {
      PauseUnlessCanceled(static_cast<std::uint64_t>(wait));
      const std::uint8_t status = ReadInterruptStatus();
      if (!interruptsOnly) detected = overtemp::FanCheckLoop(2, *this);
      else if (alert) detected = (status & interruptMask) == interruptMask;
      else detected = (status & interruptMask) != interruptMask;
      debugPrint("OverTempDeviceWD: limit now %u\n", unsigned{GetSensorHighLimit(i)});
    } catch (...) {
      putBack(i, limit);
      throw;
    }
    if (!putBack(i, limit)) fail(detectFailed, detail);
    ReadInterruptStatus();
    // Canceled: the limit is back; no verdict on a wait the cancel cut short.
    if (!PauseUnlessCanceled(static_cast<std::uint64_t>(wait))) break;
    debugPrint("OverTempDeviceWD: status %02x after the restore\n", unsigned{ReadInterruptStatus()});
    const bool settled = interruptsOnly || overtemp::FanCheckLoop(1, *this);
    if (Canceled()) break;
    if (!detected) fail(detectFailed, detail);
    if (!settled) fail(recoverFailed, "");
    result = true;
  }
  if (Canceled()) {
    overtemp::HealthLed::Darken();
    return false;
  }
  if (!interruptsOnly) {
    overtemp::HealthLed::Reset();
    return result;
  }
  if (!awaitGreenLed(4, 7000, *this)) return false;
  return result;
}

// ---- GC ----

void OverTempDeviceGC::Serialize(ptstream& stream, bool storing, int32_t version) {
  I2CDevice::Serialize(stream, storing, version);
  if (storing) {
    for (std::uint8_t offset : offsets) stream.output().writeByte(offset);
    stream.output().writeUInt32(reserved);
  } else {
    for (std::uint8_t& offset : offsets) offset = stream.input().readByte();
    reserved = stream.input().readUInt32();
  }
}

void OverTempDeviceGC::Initialize() {
  static const char* const names[] = {"localtemp", "remote1temp", "remote2temp", "lowlimit", "hilimit", "Status"};
  try {
    const XmlObject element = apparatus(GetName());
    I2CDevice::Initialize();
    for (std::size_t i = 0; i < std::size(names); ++i) {
      const std::string text = element.getAttribute(names[i], "");
      try {
        offsets[i] = static_cast<std::uint8_t>(parselong(text, 16));
      } catch (const std::exception&) {
        fail("Invalid Offset Value", GetName());
      }
    }
  } catch (const ZunError&) {
    throw;
  } catch (const std::exception& error) {
    fail("Internal diagnostic error", error.what());
  }
}

bool OverTempDeviceGC::forceOverTemp(bool, std::int32_t) {
  const std::uint8_t value = ReadRegister(1);
  debugPrint("OverTempDeviceGC: bus %u device %02x register 1 reads %02x\n", unsigned{GetBus()},
             unsigned{GetDeviceAddress()}, unsigned{value});
  return true;
}

// ---- HW ----

namespace {

struct MonitorSensor {
  std::uint8_t temperature, limit, status, statusBit, enable, enableBit;
};
constexpr MonitorSensor monitorSensors[sensorCount] = {
    {0x25, 0x4F, 0x41, 0x10, 0x72, 0x04}, {0x26, 0x51, 0x41, 0x40, 0x72, 0x08}, {0x27, 0x53, 0x74, 0x04, 0x72, 0x10},
    {0x80, 0x8F, 0x74, 0x08, 0x72, 0x20}, {0x81, 0x91, 0x74, 0x10, 0x72, 0x40}, {0x82, 0x93, 0x41, 0x01, 0x72, 0x80},
    {0x83, 0x95, 0x41, 0x02, 0x70, 0x01}, {0x84, 0x97, 0x41, 0x04, 0x70, 0x02}, {0x85, 0x99, 0x41, 0x08, 0x70, 0x04},
};
constexpr std::uint8_t regBankLock = 0x7F, regStart = 0x40;
// TDEADLY control and enable of the bank of sensors 1 to 6, then of 7 to 9.
constexpr std::uint8_t deadlyControl[2] = {0xEA, 0xEB}, deadlyEnable[2] = {0xEE, 0xEF};

int bankOf(int index) { return index >= 6 ? 1 : 0; }

// The registers a run changes, as it found them, wait here while it has them changed: a host killed
// meanwhile leaves a limit lowered and TDEADLY off, and the next run writes these back before it reads
// what it restores. It need only outlive the host, not the machine, so it is not synced.
std::string keptRegistersFile() {
  return platform::joinPath(platform::currentWriteDirectory(), "boardbench.overtemp.hwm");
}

// Those of the sensors tested: their limits, and TDEADLY control and enable of their banks.
std::vector<std::uint8_t> changedRegisters(std::uint16_t sensors) {
  std::vector<std::uint8_t> registers;
  bool banks[2] = {false, false};
  for (int i = 0; i < sensorCount; ++i)
    if (sensors >> i & 1) {
      registers.push_back(monitorSensors[i].limit);
      banks[bankOf(i)] = true;
    }
  for (int bank = 0; bank < 2; ++bank)
    if (banks[bank]) registers.insert(registers.end(), {deadlyControl[bank], deadlyEnable[bank]});
  return registers;
}

// A line a register ("7f 81"), in the form written; a line for a register this run does not change, or
// of any other form (cut short, a digit lost, garbage), is passed over: its value is not known.
std::map<std::uint8_t, std::uint8_t> takeKeptRegisters(std::uint16_t sensors) {
  std::map<std::uint8_t, std::uint8_t> kept;
  std::string text;
  if (!platform::readFile(keptRegistersFile(), text, platform::ownFileReadLimits())) return kept;
  std::vector<std::uint8_t> known = changedRegisters(sensors);
  known.push_back(regBankLock);
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::vector<std::uint8_t> pair;
    if (line.size() != 5 || line[2] != ' ' || !parseKeptBytes(line.substr(0, 2) + line.substr(3), pair)) continue;
    if (std::find(known.begin(), known.end(), pair[0]) != known.end()) kept[pair[0]] = pair[1];
  }
  return kept;
}

}  // namespace

void OverTempDeviceHW::Serialize(ptstream& stream, bool storing, int32_t version) {
  I2CDevice::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeInt16(static_cast<std::int16_t>(hwmBase));
    stream.output().writeInt16(static_cast<std::int16_t>(sensors));
    stream.output().writeUInt32(machineId);
  } else {
    hwmBase = stream.input().readUInt16();
    sensors = stream.input().readUInt16();
    machineId = stream.input().readUInt32();
  }
}

void OverTempDeviceHW::Initialize() {
  I2CDevice::Initialize();
  machineId = dvmGetMachineId();
  sensors = static_cast<std::uint16_t>(hexAttribute(apparatus(GetName()), "sensors"));
}

bool OverTempDeviceHW::IsInterruptEnabled(int index) {
  const MonitorSensor& s = monitorSensors[index];
  return (superio::ReadHwmRegister(hwmBase, s.enable) & s.enableBit) == s.enableBit;
}

bool OverTempDeviceHW::IsSensorUsable(int index) {
  Temp* sensor = sensorAt(index);
  return sensor && sensor->isPresent() && sensor->isTemperatureValid();
}

std::uint8_t OverTempDeviceHW::CountInstalledFans() { return static_cast<std::uint8_t>(::CountInstalledFans()); }

bool OverTempDeviceHW::testSensor(int index, bool interruptsOnly, int wait) {
  const MonitorSensor& s = monitorSensors[index];
  auto read = [&](std::uint8_t reg) { return superio::ReadHwmRegister(hwmBase, reg); };
  auto write = [&](std::uint8_t reg, std::uint8_t value) { superio::WriteHwmRegister(hwmBase, reg, value); };
  if (!IsInterruptEnabled(index) || !IsSensorUsable(index)) {
    debugPrint("OverTempDeviceHW: sensor %d skipped (at %u, limit %u)\n", index + 1, unsigned{read(s.temperature)},
               unsigned{read(s.limit)});
    return false;
  }
  const std::uint8_t temperature = read(s.temperature), limit = read(s.limit);
  debugPrint("OverTempDeviceHW: sensor %d at %u, limit %u, status %02x %02x\n", index + 1, unsigned{temperature},
             unsigned{limit}, unsigned{read(s.status)}, unsigned{read(s.status)});
  const int bank = bankOf(index);
  bool detected = false;
  {
    // The bank's TDEADLY enable and control, then the limit, go back however the verdict is reached
    // (destroyed in reverse order: the limit first, control before enable).
    superio::RegisterRestore enable(hwmBase, deadlyEnable[bank], read(deadlyEnable[bank]));
    superio::RegisterRestore control(hwmBase, deadlyControl[bank], read(deadlyControl[bank]));
    superio::RegisterRestore limitBack(hwmBase, s.limit, limit);
    for (std::uint8_t reg : {deadlyControl[bank], deadlyEnable[bank]}) {
      write(reg, 0);
      debugPrint("OverTempDeviceHW: register %02x now %02x\n", unsigned{reg}, unsigned{read(reg)});
    }
    write(s.limit, overtemp::LoweredLimit(temperature));
    PauseUnlessCanceled(static_cast<std::uint64_t>(wait));
    const std::uint8_t status = read(s.status);
    detected = interruptsOnly ? (status & s.statusBit) == s.statusBit : overtemp::FanCheckLoop(2, *this);
    debugPrint("OverTempDeviceHW: limit now %u\n", unsigned{read(s.limit)});
  }
  read(s.status);
  // Canceled: the registers are back; no verdict on a wait the cancel cut short.
  if (!PauseUnlessCanceled(static_cast<std::uint64_t>(wait))) return false;
  debugPrint("OverTempDeviceHW: status %02x after the restore\n", unsigned{read(s.status)});
  const bool settled = interruptsOnly || overtemp::FanCheckLoop(1, *this);
  if (Canceled()) return false;
  if (!detected) fail(detectFailed, overtemp::SensorDetail(machineId, index));
  if (!settled) fail(recoverFailed, "");
  return true;
}

bool OverTempDeviceHW::putBackKeptRegisters() {
  const std::map<std::uint8_t, std::uint8_t> left = takeKeptRegisters(sensors);
  if (left.empty()) return false;
  // The sensors' registers in the bank the run uses, then 7Fh as it was found.
  const auto lock = left.find(regBankLock);
  const std::uint8_t found = lock != left.end() ? lock->second : superio::ReadHwmRegister(hwmBase, regBankLock);
  superio::WriteHwmRegister(hwmBase, regBankLock, found & 0xFE);
  for (const auto& [reg, value] : left)
    if (reg != regBankLock) superio::WriteHwmRegister(hwmBase, reg, value);
  superio::WriteHwmRegister(hwmBase, regBankLock, found);
  debugPrint("OverTempDeviceHW: put back %zu registers a killed run left changed\n", left.size());
  return true;
}

void OverTempDeviceHW::PutBackKilledRun() {
  if (!platform::fileExists(keptRegistersFile())) return;
  superio::ConfigMode mode;
  hwmBase = superio::ReadHwmBaseAddress();
  if (putBackKeptRegisters()) platform::removeFile(keptRegistersFile());
}

bool OverTempDeviceHW::forceOverTemp(bool interruptsOnly, std::int32_t delaySeconds) {
  const int wait = pauseMs(interruptsOnly);
  bool result = false;
  {
    // Mend: configuration mode is left and register 7Fh written back on every exit, not only at the end.
    superio::ConfigMode mode;
    hwmBase = superio::ReadHwmBaseAddress();
    putBackKeptRegisters();
    // Gone once every register is back (declared before the restores, so destroyed after them).
    struct KeptRegisters {
      bool armed = false;
      ~KeptRegisters() {
        if (armed) platform::removeFile(keptRegistersFile());
      }
    } keptRegisters;
    const std::uint8_t saved = superio::ReadHwmRegister(hwmBase, regBankLock);
    superio::RegisterRestore restoreBank(hwmBase, regBankLock, saved);
    superio::WriteHwmRegister(hwmBase, regBankLock, saved & 0xFE);
    {
      std::string text = formatString("%02x %02x\n", unsigned{regBankLock}, unsigned{saved});
      for (std::uint8_t reg : changedRegisters(sensors))
        text += formatString("%02x %02x\n", unsigned{reg}, unsigned{superio::ReadHwmRegister(hwmBase, reg)});
      keptRegisters.armed = platform::writeFileAtomic(keptRegistersFile(), text, 0600, false);
      if (!keptRegisters.armed)
        debugPrint("OverTempDeviceHW: the registers found could not be kept in %s\n", keptRegistersFile().c_str());
    }
    debugPrint("OverTempDeviceHW: TDEADLY %02x %02x %02x %02x, start %02x\n",
               unsigned{superio::ReadHwmRegister(hwmBase, 0xEA)}, unsigned{superio::ReadHwmRegister(hwmBase, 0xEE)},
               unsigned{superio::ReadHwmRegister(hwmBase, 0xEB)}, unsigned{superio::ReadHwmRegister(hwmBase, 0xEF)},
               unsigned{superio::ReadHwmRegister(hwmBase, regStart)});
    for (int i = 0; i < sensorCount && !Canceled(); ++i)
      if (sensors >> i & 1)
        if (testSensor(i, interruptsOnly, wait)) result = true;
  }
  if (!Canceled() && interruptsOnly) {
    const int d = std::clamp(delaySeconds, 0, 10);
    awaitGreenLed(40 / (d + 10), static_cast<std::uint64_t>(d) * 1000 + 10000, *this);
  }
  if (Canceled()) {
    overtemp::HealthLed::Darken();
    return false;
  }
  overtemp::HealthLed::Reset();
  return result;
}
