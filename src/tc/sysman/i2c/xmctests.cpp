#include "tc/sysman/i2c/xmctests.h"

#include <algorithm>
#include <string>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/mp/management_processor_layout.h"
#include "platform/os/clock.h"
#include "tc/framework/files/keptstate.h"
#include "tc/sysman/i2c/xmcdevices.h"
#include "vm/mp/tamselinterface.h"

ZUN_REGISTER_PERSISTENT(OverTempTest);
ZUN_REGISTER_PERSISTENT(AirFlowTest);
ZUN_REGISTER_PERSISTENT(EEPromWriteProtectTest);

namespace xmcpacket {

namespace {

void dump(const std::vector<std::uint8_t>& buffer) {
  for (int line = 0; line < 4; ++line) {
    std::string text;
    for (int i = 0; i < 16; ++i) text += formatString("%x ", unsigned{buffer[line * 16 + i]});
    debugPrint("%s\n", text.c_str());
  }
}

}  // namespace

Result Exchange(XMCclass& face, std::uint16_t address, std::uint8_t engine, const std::vector<std::uint8_t>& write,
                std::uint8_t readCount, bool verbose) {
  namespace i2c = dwek::i2c;
  const std::size_t size = std::max<std::size_t>(face.GetPacketBufferSize(), i2c::dataOffset + i2c::dataSize);
  std::vector<std::uint8_t> request(size, 0), reply(std::max<std::size_t>(size, XMCclass::packetBufferSize), 0);
  dwek::put16(request.data(), dwek::sizeOffset, i2c::packetSize);
  dwek::put16(request.data(), dwek::commandOffset, i2c::command);
  dwek::putGuard(request.data(), i2c::guardOffset, platform::ManagementProcessorGuard::Factory);
  dwek::put16(request.data(), i2c::addressOffset, address);
  request[i2c::busOffset] = engine;
  const std::size_t count = std::min<std::size_t>(write.size(), i2c::dataSize);
  request[i2c::writeCountOffset] = static_cast<std::uint8_t>(count);
  request[i2c::readCountOffset] = readCount;
  std::copy(write.begin(), write.begin() + static_cast<std::ptrdiff_t>(count), request.begin() + i2c::dataOffset);
  if (verbose) dump(request);
  face.SendPacket(request.data(), reply.data());
  if (verbose) dump(reply);
  Result result;
  result.status = dwek::get32(reply.data(), dwek::errorCodeOffset);
  const std::size_t got = std::min<std::size_t>(readCount, i2c::dataSize);
  result.read.assign(reply.begin() + i2c::dataOffset, reply.begin() + static_cast<std::ptrdiff_t>(i2c::dataOffset + got));
  return result;
}

}  // namespace xmcpacket

namespace {

XMCclass& faceOf(const Test& test) {
  auto* face = dynamic_cast<XMCclass*>(test.GetDevice());
  if (!face) throw ZunError("Fail to get valid controllers", "", "");
  return *face;
}

XMCDevice& deviceOf(const Test& test) {
  auto* device = test.GetDeviceAs<XMCDevice>();
  if (!device) throw ZunError("Fail to get valid controllers", "", "");
  return *device;
}

// A one-byte answer: FFh when the transaction failed.
std::uint8_t byteOf(const xmcpacket::Result& result) { return result.status || result.read.empty() ? 0xFF : result.read[0]; }

constexpr std::uint8_t alarmBit = 0x20;

}  // namespace

OverTempTest::OverTempTest(Device* device) : SysManTest("OverTempTest", device) {
  caption = getLocalizedString("Temperature Circuitry Test");
  description = getLocalizedString("Temperature Circuitry Test");
  fieldTest = true;
  singleThread = true;
}

std::uint8_t OverTempTest::ReadSensorRegister(std::uint8_t address, std::uint8_t reg, bool verbose) {
  return byteOf(xmcpacket::Exchange(faceOf(*this), address, 0, {reg}, 2, verbose));
}

std::uint8_t OverTempTest::WriteSensorRegister(std::uint8_t value, std::uint8_t address, std::uint8_t reg, bool verbose) {
  return byteOf(xmcpacket::Exchange(faceOf(*this), address, 0, {reg, value}, 1, verbose));
}

namespace {

// The limit a phase found, with its register and the limit it writes, waits in the write directory until
// it is back: a host killed meanwhile leaves the next run the limit to put back, rather than the moved one
// (the sensor in alarm) to take for the sensor's own and leave. A limit whose write back the sensor did
// not take stays beside the next phase's: three bytes each.
std::string keptLimitFile(const XMCDevice& device) {
  return keptStateFile("boardbench.overtemp.", formatString("at%02X", unsigned{device.GetAddress()}));
}

void keepLimits(const std::string& file, const std::string& limits) {
  if (limits.empty()) {
    platform::removeFile(file);
  } else if (!keepState(file, limits)) {
    debugPrint("The limits to put back could not be kept in %s\n", file.c_str());
  }
}

// The write back of a limit; true once the sensor took it.
bool writeLimitBack(OverTempTest& test, std::uint8_t address, std::uint8_t reg, std::uint8_t limit,
                    std::uint8_t& written) {
  const xmcpacket::Result back = xmcpacket::Exchange(faceOf(test), address, 0, {reg, limit}, 1, false);
  written = byteOf(back);
  return back.status == 0;
}

void putBackKeptLimit(OverTempTest& test, const std::string& file) {
  std::string text;
  if (!readKeptState(file, text)) return;
  std::string left;
  if (text.size() % 3 == 0) {
    const std::uint8_t address = deviceOf(test).GetAddress();
    for (std::size_t at = 0; at < text.size(); at += 3) {
      const std::uint8_t reg = static_cast<std::uint8_t>(text[at]);
      const xmcpacket::Result now = xmcpacket::Exchange(faceOf(test), address, 0, {reg}, 2, false);
      // Unread, it may still hold the killed run's limit: kept for a later run.
      if (now.status || now.read.empty()) return;
      if (now.read[0] != static_cast<std::uint8_t>(text[at + 2])) continue;
      std::uint8_t written = 0;
      if (!writeLimitBack(test, address, reg, static_cast<std::uint8_t>(text[at + 1]), written)) {
        left += text.substr(at, 3);
        continue;
      }
      debugPrint("Put back the limit a killed run left in register 0x%x\n", unsigned{reg});
    }
  }
  keepLimits(file, left);
}

}  // namespace

bool OverTempTest::Phase(std::uint8_t limitRegister, std::uint8_t newLimit, const char* which) {
  XMCDevice& device = deviceOf(*this);
  const std::uint8_t address = device.GetAddress(), status = device.GetStatusRegister();
  // The limit to put back: a read that failed would write FFh into it, so nothing is moved then.
  const xmcpacket::Result saved = xmcpacket::Exchange(faceOf(*this), address, 0, {limitRegister}, 2, false);
  if (saved.status || saved.read.empty()) {
    debugPrint("The %s limit could not be read; it is left as it is\n", which);
    return false;
  }
  const std::uint8_t savedLimit = saved.read[0];
  const std::string kept = keptLimitFile(device);
  // An earlier phase's limit the sensor did not take back.
  std::string earlier;
  readKeptState(kept, earlier);
  keepLimits(kept, earlier + std::string{static_cast<char>(limitRegister), static_cast<char>(savedLimit),
                                         static_cast<char>(newLimit)});
  std::uint8_t written = WriteSensorRegister(newLimit, address, limitRegister, false);
  std::uint8_t value = ReadSensorRegister(address, status, false);
  debugPrint("NewLimit %d\n", written);
  debugPrint("NewStatusReg 0x%x\n", value);
  bool alarm = false;
  for (int poll = 0; poll < 30 && !alarm; ++poll) {
    value = ReadSensorRegister(address, status, false);
    if (value != 0xFF && (value & alarmBit)) {
      alarm = true;
      debugPrint("Sensor 1 - Ambient Over Temperature Circuitry test passed.\n");
    }
    platform::sleepMs(1);
  }
  if (writeLimitBack(*this, address, limitRegister, savedLimit, written)) {
    keepLimits(kept, earlier);
  } else {
    debugPrint("The %s limit was not written back: it stays kept in %s\n", which, kept.c_str());
  }
  value = ReadSensorRegister(address, status, false);
  platform::sleepMs(1);
  value = ReadSensorRegister(address, status, false);
  platform::sleepMs(1);
  value = ReadSensorRegister(address, status, false);
  debugPrint("NewLimit %d\n", written);
  debugPrint("NewStatusReg 0x%x\n", value);
  return alarm;
}

bool OverTempTest::DoRun(XmlObject&) {
  XMCDevice& device = deviceOf(*this);
  putBackKeptLimit(*this, keptLimitFile(device));
  const std::uint8_t address = device.GetAddress();
  if (device.GetLocalTempRegister() == 0) {
    debugPrint("OriginalLocal %d\n", ReadSensorRegister(address, 0, true));
    return true;
  }
  const std::uint8_t local = ReadSensorRegister(address, device.GetLocalTempRegister(), true);
  ReadSensorRegister(address, device.GetLowLimitRegister(), false);
  ReadSensorRegister(address, device.GetHighLimitRegister(), false);
  const std::uint8_t status = ReadSensorRegister(address, device.GetStatusRegister(), false);
  ReadSensorRegister(address, device.GetRemote1TempRegister(), false);
  ReadSensorRegister(address, device.GetRemote2TempRegister(), false);
  debugPrint("StatusReg   0x%x\n", status);
  if (!Phase(device.GetLowLimitRegister(), static_cast<std::uint8_t>(local + 5), "low")) return false;
  return Phase(device.GetHighLimitRegister(), static_cast<std::uint8_t>(local - 5), "high");
}

AirFlowTest::AirFlowTest(Device* device) : SysManTest("AirFlowTest", device) {
  caption = getLocalizedString("Air Flow Control Test");
  description = getLocalizedString("Air Flow Control Test");
  interactive = true;
  singleThread = true;
}

void AirFlowTest::SetParameters() {
  adjustment.Init("AirFlowAdjustment", getLocalizedString("Air Flow Adjustment"),
                  getLocalizedString("Provide Air Flow for Vibration of the Test Fixture Device"), 200, 0, 0x5FF);
  AddParameter(&adjustment);
}

std::uint8_t AirFlowTest::SetAirControl(std::uint8_t output, bool verbose) {
  XMCDevice& device = deviceOf(*this);
  debugPrint("Air Control Addr = 0x%x\n", unsigned{device.GetAddress()});
  if (verbose) debugPrint("Write to CFG Register\n");
  xmcpacket::Exchange(faceOf(*this), device.GetAddress(), 0, {0x03, 0xF0}, 0, verbose);
  if (verbose) debugPrint("Write to I/O Register\n");
  return static_cast<std::uint8_t>(xmcpacket::Exchange(faceOf(*this), device.GetAddress(), 0, {0x01, output}, 0, verbose).status);
}

std::uint8_t AirFlowTest::SetAirAdjustment(std::uint16_t value, bool verbose) {
  XMCDevice& device = deviceOf(*this);
  const std::uint8_t at = device.GetLocalTempRegister();
  debugPrint("Air Adjustm Addr = 0x%x\n", unsigned{at});
  const std::vector<std::uint8_t> bytes{0x01, static_cast<std::uint8_t>(0x20 + ((value >> 8) & 0x0F)),
                                        static_cast<std::uint8_t>(value & 0xFF)};
  return static_cast<std::uint8_t>(xmcpacket::Exchange(faceOf(*this), at, 0, bytes, 0, verbose).status);
}

bool AirFlowTest::DoRun(XmlObject&) {
  const int n = std::clamp(adjustment.GetValue(), 0, 0x5FF);
  std::uint8_t first = SetAirAdjustment(0, true), second = 0;
  if (n == 0) {
    if (first == 0) second = SetAirControl(0xFF, true);
    return first == 0 && second == 0;
  }
  if (first == 0) second = SetAirControl(0xFE, true);
  if (first != 0 || second != 0) return false;
  for (int v = 50;; v += 50) {
    SetAirAdjustment(static_cast<std::uint16_t>(v), false);
    if (v >= n) break;
  }
  return true;
}

EEPromWriteProtectTest::EEPromWriteProtectTest(Device* device) : SysManTest("EEPromWriteProtectTest", device) {
  caption = getLocalizedString("EEPROM Write Protect Test");
  description = getLocalizedString("Verify Hardware Protection on Flashing Write Protect EEPROM Device");
}

std::uint8_t EEPromWriteProtectTest::ReadEepromByte(std::uint8_t offset, bool verbose) {
  XMCDevice& device = deviceOf(*this);
  return byteOf(xmcpacket::Exchange(faceOf(*this), device.GetAddress(), device.GetBus(), {offset}, 1, verbose));
}

std::uint8_t EEPromWriteProtectTest::WriteEepromByte(std::uint8_t value, std::uint8_t offset, bool verbose) {
  XMCDevice& device = deviceOf(*this);
  return byteOf(xmcpacket::Exchange(faceOf(*this), device.GetAddress(), device.GetBus(), {offset, value}, 1, verbose));
}

namespace {

// An EEPROM answers nothing while it stores a byte written to it, as the controller's byte write knows:
// a read then would read as FFh and the byte put back would be lost.
constexpr int writeCycleProbes = 1000;

void awaitWriteCycle(const Test& test) {
  XMCDevice& device = deviceOf(test);
  for (int probe = 0; probe < writeCycleProbes; ++probe)
    if (xmcpacket::Exchange(faceOf(test), device.GetAddress(), device.GetBus(), {}, 0, false).status == 0) return;
  debugPrint("The EEPROM did not answer after the write\n");
}

constexpr std::uint8_t writeProtectOffset = 0x90;

// The byte a run found and the one it writes over it wait in the write directory until the byte is
// known back (or never taken): a host killed meanwhile on an EEPROM that takes writes leaves the next run
// the byte to put back, rather than its own byte plus one to take for the EEPROM's and leave for good.
std::string keptByteFile(const XMCDevice& device) {
  return keptStateFile("boardbench.eepromwp.", formatString("bus%uat%02X", unsigned{device.GetBus()},
                                                            unsigned{device.GetAddress()}));
}

// The byte found written back; true once the EEPROM took it.
bool writeByteBack(EEPromWriteProtectTest& test, std::uint8_t value, bool verbose) {
  XMCDevice& device = deviceOf(test);
  const bool taken = xmcpacket::Exchange(faceOf(test), device.GetAddress(), device.GetBus(),
                                         {writeProtectOffset, value}, 1, verbose)
                         .status == 0;
  awaitWriteCycle(test);
  return taken;
}

// False while the note stays: the byte could not be read, or its write back was not taken.
bool putBackKeptByte(EEPromWriteProtectTest& test, const std::string& file) {
  std::string text;
  if (!readKeptState(file, text)) return true;
  XMCDevice& device = deviceOf(test);
  if (text.size() == 2) {
    const xmcpacket::Result now =
        xmcpacket::Exchange(faceOf(test), device.GetAddress(), device.GetBus(), {writeProtectOffset}, 1, false);
    // Unread, it may still hold the killed run's byte: kept for a later run.
    if (now.status || now.read.empty()) return false;
    if (now.read[0] == static_cast<std::uint8_t>(text[1])) {
      if (!writeByteBack(test, static_cast<std::uint8_t>(text[0]), false)) return false;
      debugPrint("Put back the byte a killed run left at offset 90h\n");
    }
  }
  platform::removeFile(file);
  return true;
}

}  // namespace

bool EEPromWriteProtectTest::DoRun(XmlObject&) {
  constexpr std::uint8_t offset = writeProtectOffset;
  const std::string kept = keptByteFile(deviceOf(*this));
  // A byte still moved is not the EEPROM's own to save and write over: it stays noted for a later run.
  if (!putBackKeptByte(*this, kept)) return false;
  const std::uint8_t c = ReadEepromByte(offset, true);
  if (c == 0x00 || c == 0xFF) return false;
  const std::uint8_t next = static_cast<std::uint8_t>(c + 1);
  if (!keepState(kept, std::string{static_cast<char>(c), static_cast<char>(next)}))
    debugPrint("The byte at offset 90h could not be kept in %s\n", kept.c_str());
  WriteEepromByte(next, offset, true);
  awaitWriteCycle(*this);
  const std::uint8_t c2 = ReadEepromByte(offset, true);
  debugPrint("Offset90Contents = 0x%x\n", unsigned{c});
  debugPrint("NewContents = 0x%x\n", unsigned{next});
  debugPrint("NewOffset90Contents = 0x%x\n", unsigned{c2});
  if (c2 == c) {
    platform::removeFile(kept);
    return true;
  }
  if (writeByteBack(*this, c, true))
    platform::removeFile(kept);
  else
    debugPrint("The byte at offset 90h was not written back: it stays kept in %s\n", kept.c_str());
  return false;
}
