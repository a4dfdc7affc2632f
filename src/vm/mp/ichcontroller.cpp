#include "vm/mp/ichcontroller.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/mp/asm_i2c_layout.h"
#include "platform/sysman/ich_smbus_layout.h"
#include "vm/hardware/hardwaresummary.h"
#include "vm/hardware/pciaccess.h"
#include "vm/hardware/portio.h"
#include "vm/mp/i2cerrors.h"
#include "vm/mp/tamselcontroller.h"

ZUN_REGISTER_PERSISTENT(ICHController);

namespace {

constexpr int maxPolls = 0x8FF;

std::uint32_t decimalProperty(const XmlObject& node, const char* name) {
  return static_cast<std::uint32_t>(std::strtoul(getPropertyValue(node, name).c_str(), nullptr, 10));
}

std::uint8_t byteOf(std::uint32_t value) { return static_cast<std::uint8_t>(value); }

// The hub's function-disable and host configuration bytes as a transfer found them wait here while it has
// them changed: a host killed meanwhile leaves the host function enabled and in I2C mode, and the next
// transfer puts the bytes found back before it reads the ones it restores. Not synced: it need only
// outlive the host.
std::string keptHubFile(std::uint32_t bus, std::uint32_t device, std::uint32_t function) {
  return platform::joinPath(platform::currentWriteDirectory(),
                            formatString("ichsmbus.%u.%u.%u", bus & 0xFF, device & 0xFF, function & 0xFF));
}

// "ff --\n" while only the function-disable byte is changed, "ff cc\n" once the host configuration is too.
std::string keptHubText(std::uint8_t functionDisable, int hostConfig) {
  return hostConfig < 0 ? formatString("%02x --\n", functionDisable)
                        : formatString("%02x %02x\n", functionDisable, static_cast<unsigned>(hostConfig));
}

// The kept function-disable byte, and the host configuration byte or -1 when it was not yet changed.
bool takeKeptHub(const std::string& file, std::uint8_t& functionDisable, int& hostConfig) {
  std::string text;
  if (!platform::readFile(file, text, platform::ownFileReadLimits()) || text.size() != 6 || text[2] != ' ' ||
      text[5] != '\n')
    return false;
  auto hex = [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; };
  unsigned value = 0;
  if (!hex(text[0]) || !hex(text[1]) || std::sscanf(text.c_str(), "%2x", &value) != 1) return false;
  functionDisable = static_cast<std::uint8_t>(value);
  if (text.compare(3, 2, "--") == 0) {
    hostConfig = -1;
    return true;
  }
  if (!hex(text[3]) || !hex(text[4]) || std::sscanf(text.c_str() + 3, "%2x", &value) != 1) return false;
  hostConfig = static_cast<int>(value);
  return true;
}

}  // namespace

ICHController::ICHController(const XmlObject&) {}

void ICHController::Initialize() {
  if (initialized) return;
  const XmlObject summary(dvmGetPCISummary());
  if (const XmlObject* hub = tamsel::findPciFunction(summary, ichsmbus::vendorId, ichsmbus::bridgeDeviceId, -1)) {
    bus = decimalProperty(*hub, "bus");
    device = decimalProperty(*hub, "device");
    function = decimalProperty(*hub, "function");
    debugPrint("bus: %d, device: %d, function: %d\n", bus, device, function);
    EnableSmbusFunction();
    smbusBase = dvmGetPciConfigWORD(byteOf(bus), byteOf(device), ichsmbus::hostFunction, ichsmbus::baseWordIndex) &
                0xFFFEu;
    debugPrint("Found ICH5 3 Base address = %x\n", smbusBase);
    DisableSmbusFunction();
    statusPort = smbusBase + ichsmbus::status;
    controlPort = smbusBase + ichsmbus::control;
    commandPort = smbusBase + ichsmbus::command;
    addressPort = smbusBase + ichsmbus::address;
    data0Port = smbusBase + ichsmbus::data0;
    data1Port = smbusBase + ichsmbus::data1;
  } else {
    // Configuring a guessed place would change whatever function sits there.
    debugPrint("No ICH5 in the PCI summary: no SMBus transfers\n");
  }
  if (const XmlObject* management = tamsel::findPciFunction(summary, asmi2c::vendorId, asmi2c::deviceId, 0)) {
    std::string name;
    managementIoBase = tamsel::ioBaseOf(*management, name);
  }
  initialized = true;
}

// The function-disable byte is put back as it was found: setting its bits would hide an SMBus host the
// board had left enabled for the operating system.
void ICHController::EnableSmbusFunction(bool keep) {
  const std::uint8_t value = dvmGetPciConfigBYTE(byteOf(bus), byteOf(device), byteOf(function), ichsmbus::functionDisable);
  savedFunctionDisable = value;
  if (keep) KeepHub(-1);
  dvmSetPciConfigBYTE(byteOf(bus), byteOf(device), byteOf(function), ichsmbus::functionDisable,
                      static_cast<std::uint8_t>(value & 0xF6));
  sleepMilliseconds(1);
}

void ICHController::DisableSmbusFunction(bool kept) {
  sleepMilliseconds(1);
  dvmSetPciConfigBYTE(byteOf(bus), byteOf(device), byteOf(function), ichsmbus::functionDisable, savedFunctionDisable);
  if (kept) platform::removeFile(keptHubFile(bus, device, function));
}

void ICHController::KeepHub(int hostConfig) const {
  const std::string kept = keptHubFile(bus, device, function);
  if (!platform::writeFileAtomic(kept, keptHubText(savedFunctionDisable, hostConfig), 0600, false))
    debugPrint("The SMBus host bytes found could not be kept in %s\n", kept.c_str());
}

// Only with the in-use flag held: another transfer's bytes are never put back under it.
void ICHController::PutBackKeptHub() {
  const std::string kept = keptHubFile(bus, device, function);
  std::uint8_t leftDisable = 0;
  int leftConfig = -1;
  if (!takeKeptHub(kept, leftDisable, leftConfig)) return;
  debugPrint("Putting back the SMBus host bytes a killed transfer left in %s\n", kept.c_str());
  // The host's own byte first, while its function is still enabled.
  if (leftConfig >= 0)
    dvmSetPciConfigBYTE(byteOf(bus), byteOf(device), ichsmbus::hostFunction, ichsmbus::hostConfiguration,
                        static_cast<std::uint8_t>(leftConfig));
  dvmSetPciConfigBYTE(byteOf(bus), byteOf(device), byteOf(function), ichsmbus::functionDisable, leftDisable);
}

void ICHController::EnableI2cMode() {
  savedHostConfig = dvmGetPciConfigBYTE(byteOf(bus), byteOf(device), ichsmbus::hostFunction, ichsmbus::hostConfiguration);
  KeepHub(savedHostConfig);
  dvmSetPciConfigBYTE(byteOf(bus), byteOf(device), ichsmbus::hostFunction, ichsmbus::hostConfiguration,
                      static_cast<std::uint8_t>(savedHostConfig | ichsmbus::i2cMode));
  sleepMilliseconds(1);
}

void ICHController::RestoreHostConfig() {
  dvmSetPciConfigBYTE(byteOf(bus), byteOf(device), ichsmbus::hostFunction, ichsmbus::hostConfiguration, savedHostConfig);
}

// A status read that finds the flag clear takes it; one that finds it set leaves it to its holder.
bool ICHController::TakeInUseFlag() {
  for (int poll = 0; poll < maxPolls; ++poll) {
    IoportInByte(ichsmbus::delayPort);
    if (!(IoportInByte(statusPort) & ichsmbus::inUse)) return true;
  }
  return false;
}

bool ICHController::Complete(std::uint8_t& status) {
  for (int poll = 0; poll < maxPolls; ++poll) {
    IoportInByte(ichsmbus::delayPort);
    status = IoportInByte(statusPort);
    if (!(status & ichsmbus::busy) && (status & (ichsmbus::completed | ichsmbus::deviceError | ichsmbus::busError))) {
      IoportOutByte(statusPort, ichsmbus::completed);
      return true;
    }
  }
  return false;
}

void ICHController::Begin() {
  Initialize();
  if (!hubFound()) throw ZunError(i2cerrors::controllerNotFound, "", "");
  if (!TakeInUseFlag()) throw ZunError(i2cerrors::stuckBusy, "", "");
  PutBackKeptHub();
  EnableSmbusFunction(true);
  EnableI2cMode();
}

void ICHController::End() {
  RestoreHostConfig();
  IoportOutByte(statusPort, 0x5E);
  DisableSmbusFunction(true);
}

void ICHController::Cycle(std::uint8_t address, std::uint8_t offset, std::uint8_t data, std::uint8_t control) {
  IoportOutByte(statusPort, 0x1E);
  sleepMilliseconds(1);
  IoportOutByte(addressPort, address);
  IoportOutByte(data0Port, data);
  IoportOutByte(commandPort, offset);
  IoportOutByte(controlPort, control);
  std::uint8_t status = 0;
  const char* failure = nullptr;
  if (!Complete(status)) failure = i2cerrors::slowResponse;
  else if (status & ichsmbus::deviceError) failure = i2cerrors::noAck;
  else if (status & ichsmbus::busError) failure = i2cerrors::stuckBusy;
  if (failure) {
    End();
    throw ZunError(failure, "", "");
  }
}

std::uint8_t ICHController::ReadRegister(std::uint8_t, std::uint8_t slave, std::uint8_t offset) {
  Begin();
  Cycle(slave, offset, 0, ichsmbus::startByte);
  Cycle(static_cast<std::uint8_t>(slave | 0x01), offset, 0, ichsmbus::startByteData);
  const std::uint8_t value = IoportInByte(data0Port);
  End();
  return value;
}

void ICHController::WriteRegister(std::uint8_t, std::uint8_t slave, std::uint8_t offset, std::uint8_t value) {
  Begin();
  Cycle(static_cast<std::uint8_t>(slave & 0xFE), offset, value, ichsmbus::startByteData);
  End();
  sleepMilliseconds(20);
}

bool ICHController::ProbeDevice(std::uint8_t, std::uint8_t) { return true; }

std::uint8_t ICHController::ReadByte(std::uint8_t, std::uint8_t bus, std::uint8_t address, std::uint8_t offset,
                                     std::uint8_t, std::uint8_t, std::uint8_t) {
  return ReadRegister(bus, address, offset);
}

void ICHController::WriteByte(std::uint8_t, std::uint8_t bus, std::uint8_t address, std::uint8_t value,
                              std::uint8_t offset, std::uint8_t, std::uint8_t, std::uint8_t) {
  WriteRegister(bus, address, offset, value);
}

bool ICHController::IsDevicePresent(std::uint8_t, std::uint8_t bus, std::uint8_t address, std::uint8_t,
                                    std::uint8_t, std::uint8_t, std::uint8_t) {
  return ProbeDevice(bus, address);
}

void ICHController::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  using namespace controllerstream;
  I2CController::Serialize(stream, storing, version);
  streamFlag(stream, storing, initialized);
  for (std::uint32_t* value : {&device, &bus, &function, &smbusBase, &statusPort, &controlPort, &commandPort,
                               &addressPort, &data0Port, &data1Port})
    streamDword(stream, storing, *value);
  streamWord(stream, storing, managementIoBase);
}

void ICHController::Assign(const Persistent& other) {
  if (const auto* source = dynamic_cast<const ICHController*>(&other); source && source != this) *this = *source;
}
