#include "vm/mp/asmcontroller.h"

#include <boost/algorithm/string/predicate.hpp>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/mp/asm_i2c_layout.h"
#include "platform/os/clock.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/portio.h"
#include "vm/mp/i2cerrors.h"
#include "vm/mp/tamselcontroller.h"

ZUN_REGISTER_PERSISTENT(ASMController);

namespace {

// A poll loop ends by its count, or after this long on the platform clock: on a simulated engine a count
// meant for hardware would take minutes, and the outcome is the same.
constexpr std::uint32_t pollBoundMs = 1000;

// Polls `read` while `keepGoing` holds, at most `count` times; true when it stopped holding.
template <typename Read, typename KeepGoing>
bool pollWhile(std::uint32_t count, Read&& read, KeepGoing&& keepGoing) {
  const std::uint32_t started = platform::tickCountMs();
  for (std::uint32_t k = 0; k < count; ++k) {
    if (!keepGoing(read())) return true;
    if ((k & 0xFF) == 0xFF && platform::tickCountMs() - started > pollBoundMs) break;
  }
  return false;
}

void delay() {
  volatile int sink = 0;
  for (int k = 0; k < 511; ++k) sink = k;
  (void)sink;
}

}  // namespace

ASMController::ASMController(const XmlObject& description) {
  texts[4] = description.getAttribute("pciid", "n/a");
  busDigit = static_cast<std::uint8_t>(tamsel::readHexDigits(description.getAttribute("bus", "n/a"), 1));
  method = boost::algorithm::iequals(description.getAttribute("method", "n/a"), "SCAN CHAIN") ? 1 : 2;
  muxRegister = static_cast<std::uint8_t>(tamsel::readHexDigits(description.getAttribute("register", "n/a"), 2));
  std::uint8_t configured = 0;
  for (int bus = 0; bus < 8; ++bus) {
    const std::string text = description.getAttribute(formatString("bus%d", bus), "n/a");
    if (text == "n/a") continue;
    busSelect[bus] = static_cast<std::uint8_t>(tamsel::readHexDigits(text, 2));
    configured = static_cast<std::uint8_t>(configured | busSelect[bus]);
  }
  keepMask = static_cast<std::uint8_t>(~configured);
  slaveNo = boost::algorithm::iequals(description.getAttribute("slave", "n/a"), "no");
  isolateNo = boost::algorithm::iequals(description.getAttribute("isolate", "n/a"), "no");
  FindIoBase();
  debugPrint("IObase = %x\n", ioBase);
}

void ASMController::FindIoBase() {
  const XmlObject summary(dvmGetPCISummary());
  const XmlObject* entry = tamsel::findPciFunction(summary, asmi2c::vendorId, asmi2c::deviceId, 0);
  if (!entry) {
    debugPrint("Tamsel controller not found\n");
    return;
  }
  std::string name;
  ioBase = tamsel::ioBaseOf(*entry, name);
  debugPrint("%s = %x\n", name.c_str(), ioBase);
}

void ASMController::requireEngine() const {
  // Without its function the engine's offsets would be absolute ports, DMA registers among them.
  if (ioBase == 0) throw ZunError(i2cerrors::controllerNotFound, "", "");
}

std::uint8_t ASMController::in(std::uint32_t offset) const { return IoportInByte(ioBase + offset); }

void ASMController::out(std::uint32_t offset, std::uint8_t value) const { IoportOutByte(ioBase + offset, value); }

void ASMController::SelectBus(std::uint8_t bus) {
  const std::uint8_t value = bus < 8 ? busSelect[bus] : 0;
  out(muxRegister, static_cast<std::uint8_t>((in(muxRegister) & keepMask) | value));
}

bool ASMController::WaitForStatus(std::uint32_t time, std::uint8_t mask, bool untilSet) {
  const std::uint32_t started = platform::tickCountMs();
  for (;;) {
    const bool set = (in(asmi2c::controlRegister) & mask) == mask;
    if (set == untilSet) return true;
    if (platform::tickCountMs() - started >= time) return false;
  }
}

bool ASMController::RecoverBus() {
  if (WaitForStatus(1, asmi2c::busFree, true) || WaitForStatus(1, asmi2c::busFree, true)) return true;
  for (int attempt = 0; attempt < 1000; ++attempt) {
    out(asmi2c::controlRegister, asmi2c::stop);
    if (WaitForStatus(1, asmi2c::busFree, true)) return true;
  }
  return false;
}

void ASMController::ResetController() {
  out(asmi2c::resetRegister, 1);
  out(asmi2c::resetRegister, 0);
  out(asmi2c::chipFlagsRegister, static_cast<std::uint8_t>(in(asmi2c::chipFlagsRegister) | 0x08));
  out(asmi2c::chipRegister, 0xF0);
  out(asmi2c::controlRegister, asmi2c::selectOwnAddress);
  out(asmi2c::dataRegister, 0x5A);
  out(asmi2c::controlRegister, asmi2c::selectClock);
  out(asmi2c::dataRegister, 0x1E);
  out(asmi2c::controlRegister, asmi2c::idle);
  out(asmi2c::dataRegister, 0xAA);
}

void ASMController::BytePhase(std::uint32_t limit) {
  auto status = [&] { return in(asmi2c::controlRegister); };
  pollWhile(0x8FFFFFF, status, [](std::uint8_t s) {
    if (s & asmi2c::arbitrationLost) throw ZunError(i2cerrors::noAck, "", "");
    return (s & asmi2c::pending) != 0;
  });
  pollWhile(limit, status, [](std::uint8_t s) { return (s & asmi2c::pending) != 0; });
  if (!pollWhile(0x1FFFFF, status, [](std::uint8_t s) { return (s & asmi2c::notAcknowledged) != 0; })) {
    out(asmi2c::controlRegister, asmi2c::stopPending);
    in(asmi2c::dataRegister);
    throw ZunError(i2cerrors::noAck, "", "");
  }
}

void ASMController::Start(std::uint8_t bus, std::uint8_t address, std::uint8_t offset) {
  requireEngine();
  SelectBus(bus);
  sleepMilliseconds(2);
  if (!(in(asmi2c::controlRegister) & asmi2c::busFree) && !RecoverBus()) ResetController();
  delay();
  out(asmi2c::controlRegister, asmi2c::idle);
  out(asmi2c::dataRegister, address);
  if (!(in(asmi2c::controlRegister) & asmi2c::busFree) && !WaitForStatus(600, asmi2c::busFree, true))
    throw ZunError(i2cerrors::stuckBusy, "", "");
  delay();
  out(asmi2c::controlRegister, asmi2c::start);
  delay();
  BytePhase(0x20FFFFF);
  out(asmi2c::dataRegister, offset);
}

std::uint8_t ASMController::ReadRegister(std::uint8_t bus, std::uint8_t device, std::uint8_t offset) {
  Start(bus, static_cast<std::uint8_t>(device & 0xFE), offset);
  delay();
  BytePhase(0x20FFFFF);
  out(asmi2c::controlRegister, asmi2c::repeatedStart);
  out(asmi2c::dataRegister, static_cast<std::uint8_t>(device | 0x01));
  delay();
  BytePhase(0x2F);
  out(asmi2c::controlRegister, asmi2c::noAcknowledge);
  in(asmi2c::dataRegister);
  if (!WaitForStatus(2400, asmi2c::pending, false)) {
    out(asmi2c::controlRegister, asmi2c::stop);
    in(asmi2c::dataRegister);
    throw ZunError(i2cerrors::slowResponse, "", "");
  }
  out(asmi2c::controlRegister, asmi2c::stop);
  const std::uint8_t value = in(asmi2c::dataRegister);
  if (!WaitForStatus(7200, asmi2c::busFree, true)) {
    sleepMilliseconds(1);
    if (!WaitForStatus(7200, asmi2c::busFree, true)) {
      out(asmi2c::controlRegister, asmi2c::stop);
      in(asmi2c::dataRegister);
      throw ZunError(i2cerrors::stuckBusy, "", "");
    }
  }
  return value;
}

bool ASMController::WriteRegister(std::uint8_t bus, std::uint8_t device, std::uint8_t offset, std::uint8_t value) {
  Start(bus, device, offset);
  delay();
  BytePhase(0x2F);
  out(asmi2c::dataRegister, value);
  delay();
  BytePhase(0x2F);
  out(asmi2c::controlRegister, asmi2c::stop);
  if ((in(asmi2c::controlRegister) & asmi2c::busFree) || RecoverBus()) return true;
  out(asmi2c::controlRegister, asmi2c::stop);
  in(asmi2c::dataRegister);
  throw ZunError(i2cerrors::stuckBusy, "", "");
}

bool ASMController::ProbeDevice(std::uint8_t, std::uint8_t) { return false; }

std::uint8_t ASMController::ReadByte(std::uint8_t, std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                                     std::uint8_t, std::uint8_t, std::uint8_t) {
  return ReadRegister(bus, address, offset);
}

void ASMController::WriteByte(std::uint8_t, std::uint8_t bus, std::uint8_t address, std::uint8_t value,
                              std::uint8_t offset, std::uint8_t, std::uint8_t, std::uint8_t) {
  WriteRegister(bus, address, offset, value);
}

bool ASMController::IsDevicePresent(std::uint8_t, std::uint8_t bus, std::uint8_t address, std::uint8_t,
                                    std::uint8_t, std::uint8_t, std::uint8_t) {
  return ProbeDevice(bus, address);
}

void ASMController::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  using namespace controllerstream;
  I2CController::Serialize(stream, storing, version);
  for (std::string& text : texts) streamText(stream, storing, text);
  streamWord(stream, storing, ioBase);
  streamByte(stream, storing, reserved);
  streamByte(stream, storing, muxRegister);
  streamByte(stream, storing, busDigit);
  for (std::uint8_t& value : busSelect) streamByte(stream, storing, value);
  streamDword(stream, storing, spare);
  streamFlag(stream, storing, slaveNo);
  streamFlag(stream, storing, isolateNo);
  streamByte(stream, storing, method);
  streamByte(stream, storing, keepMask);
}

void ASMController::Assign(const Persistent& other) {
  if (const auto* source = dynamic_cast<const ASMController*>(&other); source && source != this) *this = *source;
}
