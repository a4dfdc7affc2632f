#include "tc/sysman/board/lcddevice.h"

#include "common/text/debugoutput.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/os/clock.h"
#include "vm/hardware/driver.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/portio.h"

ZUN_REGISTER_PERSISTENT(LCDDevice);
ZUN_REGISTER_PERSISTENT(ModuleTest);

namespace {

constexpr std::uint32_t statusPort = 0x18A0, type1ClearPort = 0x18A8, type1ResetPort = 0x18B0, type2ResetPort = 0xC52;
constexpr std::uint16_t readyFlag = 0x0100;
constexpr std::uint8_t acknowledged = 0x55, buttonsPushed = 0xF1;
constexpr int readyPolls = 1600;
constexpr std::uint32_t buttonSeconds = 30;

// Busy-waits on the scaled clock: the panel's handshake is polled at a millisecond's pace.
void DelayMilliseconds(std::uint32_t milliseconds) {
  const std::uint32_t start = platform::tickCountMs();
  while (platform::tickCountMs() - start < milliseconds) {
  }
}

// 55h AAh, then a fixed byte sequence (a linear congruential walk) standing in for the panel's program.
std::array<std::uint8_t, lcdFirmwareImageSize> makeImage() {
  std::array<std::uint8_t, lcdFirmwareImageSize> image{};
  image[0] = 0x55;
  image[1] = 0xAA;
  std::uint32_t x = 0x1D2B3C4Du;
  for (std::size_t i = 2; i < image.size(); ++i) {
    x = x * 1103515245u + 12345u;
    image[i] = static_cast<std::uint8_t>(x >> 16);
  }
  return image;
}

}  // namespace

const std::array<std::uint8_t, lcdFirmwareImageSize>& lcdFirmwareImage() {
  static const std::array<std::uint8_t, lcdFirmwareImageSize> image = makeImage();
  return image;
}

void LCDDevice::Serialize(ptstream& stream, bool storing, int32_t version) {
  Device::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeInt32(static_cast<std::int32_t>(lcdType));
  else
    lcdType = static_cast<std::uint32_t>(stream.input().readInt32());
}

void LCDDevice::DoID(XmlObject& element, bool) {
  element.setAttribute("class", "LCD");
  SetCaption(getLocalizedString("IMD Module"));
  element.setStringAttribute("caption", GetCaption());
  element.setStringAttribute("description", GetDescription());
  AddTestWithXml(new ModuleTest(this), element);
}

bool LCDDevice::WaitLcdReady(std::uint16_t& status) {
  status = IoportInWord(statusPort);
  for (int polls = 0; !(status & readyFlag) && polls < readyPolls; ++polls) {
    DelayMilliseconds(1);
    status = IoportInWord(statusPort);
  }
  return (status & readyFlag) != 0;
}

bool LCDDevice::ReadLcdStatus(std::uint8_t& status) {
  std::uint16_t word = 0;
  const bool ready = WaitLcdReady(word);
  status = static_cast<std::uint8_t>(word);
  return ready;
}

bool LCDDevice::WriteLcdWord(std::uint16_t word) {
  std::uint16_t status = 0;
  // A panel that no longer raises its flag would cost 1.6 s per word: the first such wait ends the download.
  if (!WaitLcdReady(status)) return false;
  IoportOutWord(statusPort, word);
  return true;
}

void LCDDevice::ResetLcd() {
  if (lcdType == 1) {
    IoportOutByte(type1ResetPort, IoportInByte(type1ResetPort) & 0xFD);
    SleepMilliseconds(3);
    IoportOutByte(type1ResetPort, IoportInByte(type1ResetPort) | 0x02);
    IoportOutByte(type1ClearPort, 0);
  } else if (lcdType == 2) {
    IoportOutByte(type2ResetPort, IoportInByte(type2ResetPort) & 0x0E);
    SleepMilliseconds(3);
    IoportOutByte(type2ResetPort, IoportInByte(type2ResetPort) | 0x01);
  } else {
    debugPrint("Invalid LCD type. No reset performed.\n");
  }
}

LCDDevice::Outcome LCDDevice::DownloadLcd(Test& progress) {
  const auto& image = lcdFirmwareImage();
  const auto data = [&](std::uint16_t command, std::size_t i) {
    return static_cast<std::uint16_t>(command + image[i]);
  };
  if (!WriteLcdWord(0x05AA) || !WriteLcdWord(data(0x0500, 0)) || !WriteLcdWord(data(0x0500, 1)))
    return Outcome::notReady;
  progress.SetProgress(1000, lcdFirmwareImageSize - 1);
  std::uint8_t status = 0;
  if (!ReadLcdStatus(status)) return Outcome::notReady;
  if (status != acknowledged) {
    debugPrint("LCD - download failed.\n");
    progress.SetProgress(50, 100);
    return Outcome::refused;
  }
  if (!WriteLcdWord(0x01AA)) return Outcome::notReady;
  // A cancel lets the image go whole: a panel left half-loaded would show nothing until its next reset.
  for (std::size_t i = 2; i + 1 < image.size(); ++i)
    if (!WriteLcdWord(data(0x0500, i))) return Outcome::notReady;
  if (!WriteLcdWord(data(0x0100, image.size() - 1))) return Outcome::notReady;
  progress.SetProgress(50, 100);
  return Outcome::done;
}

LCDDevice::Outcome LCDDevice::WaitForLcdButtons(Test& progress) {
  // Whole seconds of the 64-bit count: the 32-bit tick count's wrap would end the wait there.
  const std::uint64_t start = platform::scaledCountMs() / 1000;
  progress.SetProgress(75, 100);
  // The status is read at least once, so a wait that began late still sees buttons already pushed.
  do {
    std::uint8_t status = 0;
    // Only a status the panel flagged ready is its answer.
    if (!ReadLcdStatus(status)) return Outcome::notReady;
    if (status == buttonsPushed) return Outcome::done;
    // A cancel ends the wait at once, rather than after the host's grace with the run's report lost.
    if (progress.IsCanceled()) return Outcome::canceled;
  } while (platform::scaledCountMs() / 1000 - start < buttonSeconds);
  return Outcome::refused;
}

ModuleTest::ModuleTest(Device* device) : SysManTest("ModuleTest", device) {
  caption = getLocalizedString("Module Test");
  description = getLocalizedString("This test verifies proper operation of the IMD module");
  setFlags();
}

void ModuleTest::setFlags() {
  interactive = quick = complete = singleThread = fieldTest = true;
  requiresMedia = requiresEquipment = requiresWindow = localOnly = destructive = romTest = false;
}

bool ModuleTest::DoRun(XmlObject&) {
  auto* lcd = GetDeviceAs<LCDDevice>();
  if (!lcd) return false;
  // A device restored from an earlier machine's state never pulses the reset or sends the image to a
  // panel the host's machine lacks.
  if (!vm::currentMachineSimulates("lcdPanel")) throw ZunError("Device not found", lcd->GetName(), "");
  const auto fail = [this](const std::string& caption, const std::string& text) {
    OutputWarning(ZunWarning(caption, text));
    return false;
  };
  static const char* const notReady = "The LCD panel stopped raising its ready flag.";
  lcd->ResetLcd();
  switch (lcd->DownloadLcd(*this)) {
    case LCDDevice::Outcome::refused: return fail("Test Failed", "");
    case LCDDevice::Outcome::notReady: return fail("Test Failed", getLocalizedString(notReady));
    case LCDDevice::Outcome::canceled:
    case LCDDevice::Outcome::done: break;
  }
  switch (lcd->WaitForLcdButtons(*this)) {
    case LCDDevice::Outcome::done: return true;
    case LCDDevice::Outcome::notReady: return fail("Test Failed", getLocalizedString(notReady));
    case LCDDevice::Outcome::canceled: return false;
    case LCDDevice::Outcome::refused: break;
  }
  return fail(getLocalizedString("User failed to push LCD buttons within 30 seconds."), "");
}
