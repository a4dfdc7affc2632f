/*
 * Forces the fans to a high or normal speed through the hardware monitor's registers and logs the
 * tachometer counts. Identification has to run first, because it fills the three PWM configuration
 * bytes, from the chip or from a saved file, that the speed change later writes back. A file that
 * cannot be used leaves an error text in the device, and the test refuses to run while that text
 * is set. The counts are for the log and do not decide the result.
 */
#include "tc/sysman/cooling/fanspeed.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/sourceposition.h"
#include "common/text/translator.h"
#include "platform/os/clock.h"
#include "tc/framework/files/namedfile.h"
#include "tc/sysman/cooling/superio.h"
#include "vm/health/healthdriverfacade.h"
#include "vm/health/healthstructures.h"

ZUN_REGISTER_PERSISTENT(FanSpeedDevice);
ZUN_REGISTER_PERSISTENT(FanSpeedTest);

namespace {

constexpr const char* configurationFile = "fanpwmconfig.xml";
constexpr const char* flagFile = "fanspeedflag.flg";
constexpr std::uint8_t regStart = 0x40, regDuty = 0x30, regConfiguration = 0x5C;
// Each entry is the register of a count's low byte, with the high byte in the register after it.
// The addresses jump from 0x2E to 0x86, so they cannot be computed from the fan number.
constexpr std::uint8_t tachLow[8] = {0x28, 0x2A, 0x2C, 0x2E, 0x86, 0x88, 0x8A, 0x8C};
// The monitor has eight tachometers.
constexpr int monitoredFans = 8;

}  // namespace

// Without a health driver the count is 0, which makes DoID leave the controller alone and not
// offer the speed test.
int CountInstalledFans() {
  HealthDriverFacade* facade = GetHealthDriverFacade();
  if (!facade) return 0;
  int count = 0;
  const unsigned slots = facade->fanSlotCount();
  for (unsigned i = 0; i < slots; ++i)
    if (FanSlot* slot = facade->getFanSlot(i); slot && slot->isPresent()) ++count;
  return count;
}

void FanSpeedDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  if (storing) {
    // The base is stored signed and read back unsigned with the same 16 bits: 0xF000 goes out as
    // -4096 and returns as 0xF000.
    stream.output().writeInt16(static_cast<std::int16_t>(hwmBase));
    stream.output().writeUInt64(pwmConfig.size());
    for (std::uint8_t value : pwmConfig) stream.output().writeByte(value);
    stream.output().writeString(pwmConfigError);
  } else {
    hwmBase = stream.input().readUInt16();
    const std::uint64_t count = stream.input().readUInt64();
    // Any other count is a damaged record, not three values to guess at.
    if (count != pwmConfig.size()) throw std::runtime_error("FanSpeedDevice: stored PWM configuration count");
    for (std::uint8_t& value : pwmConfig) value = stream.input().readByte();
    stream.input().readString(pwmConfigError);
  }
}

void FanSpeedDevice::DoID(XmlObject& element, bool catalogOnly) {
  element.setStringAttribute("caption", getLocalizedString("Fan Speed"));
  element.setStringAttribute("description", getLocalizedString("Fan speed test device"));
  int installed = 0;
  if (!catalogOnly) {
    installed = CountInstalledFans();
    addProperty(element, "available", getLocalizedString("Fans available for testing"), formatString("%d ", installed));
    if (installed > 0) {
      // With the flag file present, the first identification saves the chip's values and later
      // ones load them. This matters after a high speed run, which leaves extra bits set in the
      // configuration registers: reading the chip then would take those bits for the normal
      // configuration. Without the flag the chip is read each time.
      if (isReadableFile(flagFile)) {
        if (isReadableFile(joinPath(resolveWriteDirectory(), configurationFile))) {
          LoadPwmConfigurations();
        } else {
          ReadPwmConfigurations();
          SavePwmConfigurations();
        }
      } else {
        ReadPwmConfigurations();
      }
    }
  }
  if (catalogOnly || installed > 0) AddTestWithXml(new FanSpeedTest(this), element);
  AddTestWithXml(new FanPwmTest(this), element);
}

bool FanSpeedDevice::ReadPwmConfigurations() {
  superio::ConfigMode mode;
  hwmBase = superio::ReadHwmBaseAddress();
  for (std::size_t i = 0; i < pwmConfig.size(); ++i)
    pwmConfig[i] = superio::ReadHwmRegister(hwmBase, static_cast<std::uint8_t>(regConfiguration + i));
  return true;
}

// A missing file is no error and keeps the current values, as does a register without an entry in
// the file. Other failures leave their reason in pwmConfigError, which is how they reach the test,
// since DoID ignores the result.
bool FanSpeedDevice::LoadPwmConfigurations() {
  pwmConfigError.clear();
  const NamedDocument loaded = loadNamedDocument(joinPath(resolveWriteDirectory(), configurationFile));
  if (loaded.state == NamedDocument::State::Missing) return true;
  if (loaded.state != NamedDocument::State::Loaded) {
    pwmConfigError = loaded.text;
    return false;
  }
  // Every value is checked before any is taken: a file that spoils one register's value sets none.
  std::array<std::uint8_t, 3> values = pwmConfig;
  for (std::size_t i = 0; i < values.size(); ++i) {
    const std::string element = formatString("pwmConfigurationRegister%d", static_cast<int>(i));
    const XmlObject* channel = loaded.document.selectNode("structure", "@name='" + element + "'");
    const XmlObject* property = channel ? channel->selectNode("property", "@name='pwmconfig'") : nullptr;
    if (!property) continue;
    const std::string text = property->getAttribute("value", "");
    const bool hexByte = !text.empty() && text.size() <= 2 &&
                         std::all_of(text.begin(), text.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); });
    // One or two hex digits are accepted, so the conversion below cannot exceed 0xFF: "a" gives 10
    // and "1f" gives 31, while "100" and an empty value are refused.
    if (!hexByte) {
      pwmConfigError = formatString("%s: %s pwmconfig value \"%s\" is not a hexadecimal byte",
                                    joinPath(resolveWriteDirectory(), configurationFile).c_str(),
                                    element.c_str(), text.c_str());
      return false;
    }
    values[i] = static_cast<std::uint8_t>(std::strtoul(text.c_str(), nullptr, 16));
  }
  pwmConfig = values;
  return true;
}

bool FanSpeedDevice::SavePwmConfigurations() {
  XmlObject document;
  document.setName("structure");
  document.setStringAttribute("name", "pwmConfigurationRegisters");
  document.setStringAttribute("caption", "PWM Configuration Registers");
  document.setStringAttribute("techDetail", "1");
  for (std::size_t i = 0; i < pwmConfig.size(); ++i) {
    XmlObject channel;
    channel.setName("structure");
    // LoadPwmConfigurations searches for exactly this name and for the "pwmconfig" property below,
    // so both sides must change together.
    channel.setStringAttribute("name", formatString("pwmConfigurationRegister%d", static_cast<int>(i)));
    channel.setStringAttribute("caption", formatString("%s %d", "PWM Configuration Register", static_cast<int>(i)));
    addProperty(channel, "pwmconfig", "PwmConfig", formatString("%x", unsigned{pwmConfig[i]}));
    document.addChild(channel);
  }
  if (!document.saveToFile(joinPath(resolveWriteDirectory(), configurationFile))) debugPrint("FanSpeedDevice: %s not written\n", configurationFile);
  return true;
}

// Any value other than highSpeed selects the normal duties. The PWM configuration must already be
// filled, because it is written to the chip in both cases.
bool FanSpeedDevice::SetFanSpeed(std::uint8_t speed) {
  superio::ConfigMode mode;
  hwmBase = superio::ReadHwmBaseAddress();
  const std::uint8_t saved = superio::ReadHwmRegister(hwmBase, regStart);
  // Mend: the start register goes back to its value however the sequence ends.
  superio::RegisterRestore restore(hwmBase, regStart, saved);
  // Bit 0 is cleared while the duties and configurations change and set again afterwards. A saved
  // value of 0x05 is written as 0x04, then as 0x05.
  superio::WriteHwmRegister(hwmBase, regStart, saved & 0xFE);
  const bool high = speed == highSpeed;
  const std::uint8_t duties[3] = {static_cast<std::uint8_t>(high ? 0xB3 : 0x5C),
                                  static_cast<std::uint8_t>(high ? 0xA3 : 0x66),
                                  static_cast<std::uint8_t>(high ? 0xC7 : 0x80)};
  for (std::size_t i = 0; i < pwmConfig.size(); ++i) {
    const auto configuration = static_cast<std::uint8_t>(regConfiguration + i);
    // High speed sets the top three bits before the duties are written, so a stored 0x02 goes out
    // as 0xE2. Normal speed writes the duties first and then the stored byte unchanged, which
    // takes those bits away again.
    if (high) superio::WriteHwmRegister(hwmBase, configuration, pwmConfig[i] | 0xE0);
    for (std::uint8_t d = 0; d < 3; ++d) superio::WriteHwmRegister(hwmBase, static_cast<std::uint8_t>(regDuty + d), duties[d]);
    if (!high) superio::WriteHwmRegister(hwmBase, configuration, pwmConfig[i]);
  }
  superio::WriteHwmRegister(hwmBase, regStart, saved | 0x01);
  // The fans get a second to change speed before their counts are logged. The start register is
  // put back only after that, when restore goes out of scope, and still before mode ends.
  platform::sleepMs(1000);
  LogFanTachs();
  return true;
}

// Relies on hwmBase as last set by ReadPwmConfigurations, SetFanSpeed or Serialize. Fan 4 is read
// from 0x86 and 0x87; a low byte of 0x34 and a high byte of 0x12 give 0x1234, or 4660.
std::uint16_t FanSpeedDevice::ReadFanTach(int fan) {
  if (fan < 0 || fan >= monitoredFans)
    ZUN_THROW_RUNTIME("FanTachLSBRegister index is out of bounds. Index Value: " + std::to_string(fan));
  const std::uint8_t low = superio::ReadHwmRegister(hwmBase, tachLow[fan]);
  const std::uint8_t high = superio::ReadHwmRegister(hwmBase, static_cast<std::uint8_t>(tachLow[fan] + 1));
  return static_cast<std::uint16_t>(high << 8 | low);
}

void FanSpeedDevice::LogFanTachs() {
  HealthDriverFacade* facade = GetHealthDriverFacade();
  if (!facade) return;
  // Mend: only the monitor's eight tachometers are read; a present fan in a later slot has none here,
  // and reading it would fail the test of a working machine.
  const int slots = std::min<int>({facade->fanSlotCount(), 20, monitoredFans});
  for (int i = 0; i < slots; ++i)
    if (FanSlot* slot = facade->getFanSlot(static_cast<unsigned>(i)); slot && slot->isPresent())
      debugPrint("Fan %d tachometer count %u\n", i, unsigned{ReadFanTach(i)});
}

void FanSpeedTest::SetParameters() {
  caption = getLocalizedString("Fan Speed Test");
  description = getLocalizedString("Force all fans to run at a specific speed");
  quick = complete = singleThread = true;
  interactive = requiresMedia = requiresEquipment = requiresWindow = localOnly = fieldTest = false;
  fanspeed.Init("fanspeed", getLocalizedString("Fan Speed"), getLocalizedString("Fan Speed"), "high");
  // The first argument is the value DoRun compares, so it stays untranslated; only the labels are
  // localized.
  fanspeed.AddOption("high", getLocalizedString("High"), getLocalizedString("High speed"));
  fanspeed.AddOption("normal", getLocalizedString("Normal"), getLocalizedString("Normal speed"));
  AddParameter(&fanspeed);
}

bool FanSpeedTest::DoRun(XmlObject&) {
  auto* device = GetDeviceAs<FanSpeedDevice>();
  if (!device) throw std::runtime_error("FanSpeedTest: the device is not a fan speed device");
  // A configuration that could not be taken is never half written to the controller.
  if (!device->GetPwmConfigError().empty())
    throw ZunError("Invalid fan PWM configuration", device->GetPwmConfigError(), "");
  // Only "normal" selects normal speed; any other value runs the fans at high speed.
  return device->SetFanSpeed(fanspeed.GetValue() == "normal" ? FanSpeedDevice::normalSpeed : FanSpeedDevice::highSpeed);
}
