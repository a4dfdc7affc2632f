#include "tc/sysman/i2c/i2cdevice.h"

#include <exception>
#include <memory>

#include <boost/algorithm/string/predicate.hpp>

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/streams/ptstream.h"
#include "common/text/stringutils.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/os/clock.h"
#include "tc/framework/files/keptstate.h"
#include "vm/hardware/sysconf.h"
#include "vm/mp/asmcontroller.h"
#include "vm/mp/controllerorb.h"
#include "vm/mp/healthcontroller.h"
#include "vm/mp/ichcontroller.h"
#include "vm/mp/tamselcontroller.h"
#include "vm/mp/tamselinterface.h"

ZUN_REGISTER_PERSISTENT(I2CDevice);

namespace {

using namespace controllerstream;

template <class T>
I2CController* ofClass(Controller* c) {
  return dynamic_cast<T*>(c);
}

struct Binding {
  const char* name;
  I2CController* (*accept)(Controller*);
};

// In the order the names are compared; the first that matches decides.
const Binding bindings[] = {
    {"ASMController", &ofClass<ASMController>},   {"TamselController", &ofClass<TamselController>},
    {"CSBController", &ofClass<CSBController>},   {"ICHController", &ofClass<ICHController>},
    {"UlmaroController", &ofClass<UlmaroController>}, {"HealthController", &ofClass<HealthController>},
};

std::uint8_t hexByte(const XmlObject& entry, const char* name) {
  return static_cast<std::uint8_t>(parselong(entry.getAttribute(name, ""), 16));
}

}  // namespace

namespace i2cdevice {
ZunError noControllerError() {
  ZunError error("Fail to get valid controllers", "", "");
  error.applyErrorTable("ENUMERATE", "DummyTest");
  return error;
}
}  // namespace i2cdevice

void I2CDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeObjectPointer(controller);
  } else {
    I2CController* restored = nullptr;
    stream.input().readObjectPointer(restored);
    keepRestoredController(restored);
    controller = restored;
  }
  for (std::uint8_t* value : {&asic, &bus, &device, &byteSelect, &andMask, &orMask, &writeProtectRegister,
                              &writeProtectBit, &writeProtectPolarity})
    streamByte(stream, storing, *value);
  streamFlag(stream, storing, checkWriteProtect);
  streamFlag(stream, storing, frueeprom);
  streamText(stream, storing, category);
  streamText(stream, storing, classText);
}

void I2CDevice::Initialize() {
  checkWriteProtect = 1;
  debugPrint("I2CDevice::Initialize()\n");
  const std::string text = GetApparatusXml(GetName());
  const XmlObject entry = text.empty() ? XmlObject() : XmlObject(text);
  SetCaption(entry.getAttribute("type", ""));
  SetDescription(entry.getAttribute("desc", ""));
  const std::string name = entry.getAttribute("controller", "");
  bool matched = false;
  for (const Binding& b : bindings) {
    if (!boost::algorithm::iequals(name, b.name)) continue;
    controller = b.accept(ControllerORB::Instance().GetController(name));
    matched = true;
    break;
  }
  if (!matched && boost::algorithm::iequals(name, "IpmiController") && !controller)
    throw i2cdevice::noControllerError();
  debugPrint("I2CDevice::Initialize() = %s\n", GetName().c_str());
  asic = hexByte(entry, "asic");
  bus = hexByte(entry, "bus");
  device = hexByte(entry, "device");
  byteSelect = hexByte(entry, "byteSelect");
  andMask = hexByte(entry, "andMask");
  orMask = hexByte(entry, "orMask");
  writeProtectRegister = hexByte(entry, "writeProtectRegister");
  writeProtectBit = hexByte(entry, "writeProtectBit");
  writeProtectPolarity = hexByte(entry, "writeProtectPolarity");
  const std::string fru = entry.getAttribute("frueeprom", "");
  frueeprom = fru == "1" || boost::algorithm::iequals(fru, "true");
  category = entry.getAttribute("category", "I2C");
  classText = entry.getAttribute("class", "I2C");
}

void I2CDevice::DoID(XmlObject& element, bool) {
  element.setAttribute("caption", (GetCaption() + " " + GetDescription()).c_str());
  element.setAttribute("description", GetDescription().c_str());
}

I2CController& I2CDevice::RequireController() const {
  if (!controller) throw i2cdevice::noControllerError();
  return *controller;
}

TamselController* I2CDevice::tamsel() const { return dynamic_cast<TamselController*>(controller); }

std::uint8_t I2CDevice::statusPort(TamselController& bound) {
  TamselInterface channel;
  return channel.InStatusPortByte(writeProtectRegister, bound.GetIOBase());
}

bool I2CDevice::IsWriteProtected() {
  TamselController* bound = tamsel();
  if (!bound || !checkWriteProtect) return false;
  const std::uint8_t line = statusPort(*bound) & writeProtectBit;
  return writeProtectPolarity == 1 ? line == writeProtectBit : line != writeProtectBit;
}

void I2CDevice::EnableWriteProtect() {
  TamselController* bound = tamsel();
  if (!bound) return;
  TamselInterface channel;
  const std::uint8_t v = channel.InStatusPortByte(writeProtectRegister, bound->GetIOBase());
  const std::uint8_t w = writeProtectPolarity == 1 ? static_cast<std::uint8_t>(v | writeProtectBit)
                                                   : static_cast<std::uint8_t>(v & ~writeProtectBit);
  channel.OutPortByte(writeProtectRegister, bound->GetIOBase(), w);
}

std::uint8_t I2CDevice::lifted(std::uint8_t v) const {
  return writeProtectPolarity == 1 ? static_cast<std::uint8_t>(v & ~writeProtectBit)
                                   : static_cast<std::uint8_t>(v | writeProtectBit);
}

void I2CDevice::DisableWriteProtect() {
  TamselController* bound = tamsel();
  if (!bound) return;
  TamselInterface channel;
  const std::uint8_t v = channel.InStatusPortByte(writeProtectRegister, bound->GetIOBase());
  channel.OutPortByte(writeProtectRegister, bound->GetIOBase(), lifted(v));
}

namespace {

// The status byte a lift found and the one it wrote wait in the write directory while the line is lifted:
// a host killed meanwhile leaves the next lift the protection to set again, rather than the lifted line to
// take for the chip's own and leave the chip writable for good.
std::string keptLineFile(const I2CDevice& device) { return keptStateFile("boardbench.writeprotect.", device.GetName()); }

}  // namespace

void I2CDevice::putBackKeptLine(const std::string& file) {
  std::vector<std::uint8_t> kept;
  if (!takeKeptBytes(file, 3, kept)) {
    platform::removeFile(file);
    return;
  }
  TamselController* bound = tamsel();
  // Not reachable now: kept for a run that reaches it.
  if (!bound) return;
  if (kept[0] == writeProtectRegister) {
    TamselInterface channel;
    // Driven otherwise since the killed run, the byte is not that run's to put back.
    if (channel.InStatusPortByte(writeProtectRegister, bound->GetIOBase()) == kept[2]) {
      channel.OutPortByte(writeProtectRegister, bound->GetIOBase(), kept[1]);
      debugPrint("Set again the write protection a killed run left lifted\n");
    }
  }
  platform::removeFile(file);
}

void I2CDevice::SetAgainLineLeftLifted() {
  const std::string kept = keptLineFile(*this);
  if (kept.empty() || !platform::fileExists(kept)) return;
  DeviceHold hold;
  if (!TakeDeviceUnits(hold, {this})) return;
  try {
    putBackKeptLine(kept);
  } catch (const ZunError& cause) {
    debugPrint("Write protect failed: %s\n", cause.caption.c_str());
  }
}

void I2CDevice::WithWriteProtectLifted(const std::string& caption, const std::function<void()>& body) {
  auto portError = [&](const ZunError& cause) { return ZunError(caption, "Write protect failed: " + cause.caption, ""); };
  const std::string kept = keptLineFile(*this);
  bool liftedHere = false;
  try {
    if (!kept.empty() && platform::fileExists(kept)) putBackKeptLine(kept);
    if (IsWriteProtected()) {
      const std::uint8_t v = statusPort(*tamsel());
      if (!keepBytes(kept, {writeProtectRegister, v, lifted(v)}))
        debugPrint("The write-protect line could not be kept in %s\n", kept.c_str());
      DisableWriteProtect();
      platform::sleepMs(1);
      liftedHere = true;
    }
  } catch (const ZunError& cause) {
    throw portError(cause);
  }
  // The protection goes back on whatever the body did; its own error is the one that counts.
  std::exception_ptr failure;
  try {
    body();
  } catch (...) {
    failure = std::current_exception();
  }
  if (liftedHere) {
    try {
      EnableWriteProtect();
      platform::removeFile(kept);
    } catch (const ZunError& cause) {
      if (!failure) throw portError(cause);
      debugPrint("Write protect failed: %s\n", cause.caption.c_str());
    }
  }
  if (failure) std::rethrow_exception(failure);
}
