#include "tc/storage/tests/enclosures/fantests.h"

#include <cctype>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/streams/ptstream.h"
#include "common/text/translator.h"
#include "common/text/zunerror.h"
#include "platform/arrays/ses_layout.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/os/clock.h"
#include "tc/framework/files/keptstate.h"
#include "tc/storage/arrays/qaci/qacidevice.h"
#include "tc/storage/enclosures/sesdiagapi.h"
#include "tc/storage/enclosures/seselements.h"
#include "tc/storage/tests/storagetests.h"

ZUN_REGISTER_PERSISTENT(SESFanSpeedTest);
ZUN_REGISTER_PERSISTENT(SESCheckFanSpeedTest);
ZUN_REGISTER_PERSISTENT(LoadCurrentTest);

namespace {

const char* const noFans = "No fan modules detected";

std::uint8_t speedOf(const std::uint8_t* element) { return element[3] & 0x07; }

// The speed a run found waits here while the fans run at full speed: a host killed in that time leaves
// them there, and the next run takes this for the fans' own rather than the full speed it reads.
std::string keptSpeedFile(const std::string& controller, std::uint32_t enclosure) {
  return keptStateFile("diskbench.fanspeed.", controller, "." + std::to_string(enclosure));
}

bool takeKeptSpeed(const std::string& file, std::uint8_t& speed) {
  std::string text;
  if (!readKeptState(file, text)) return false;
  if (text.size() != 2 || text[0] < '0' || text[0] > '7' || text[1] != '\n') return false;
  speed = static_cast<std::uint8_t>(text[0] - '0');
  return true;
}

// Every fan of the enclosure at that speed; false when the enclosure refused it.
bool setSpeeds(SESDiagApi& api, std::uint16_t enclosure, std::uint16_t count, std::uint8_t speed) {
  std::vector<std::uint8_t> controls(std::size_t{count} * SesElements::elementSize);
  SESFanSpeedTest::BuildSpeedControls(controls, speed);
  return api.SetEnclosureElement(enclosure, ses::typeCooling, controls.data(), static_cast<std::uint16_t>(controls.size()));
}

// The cooling elements as the enclosure reports them now; a read that fails is a failure of its own.
void readFans(SesElements& fans, bool first) {
  if (fans.Read()) return;
  if (first && fans.Error().find("no element") != std::string::npos) throw ZunError(noFans, "", "");
  throw ZunError("The fan speeds could not be read", fans.Error(), "");
}

}  // namespace

// ---- full speed and back ----

SESFanSpeedTest::SESFanSpeedTest(QaciDevice* device) : StorageClass("fanSpeedTest", device) {
  caption = "Fan speed test";
}

void SESFanSpeedTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  SesEnclosureTest::Serialize(stream, storing, version);
  if (storing)
    stream.output().writeInt16(static_cast<std::int16_t>(mEnclosureIndex));
  else
    mEnclosureIndex = stream.input().readUInt16();
}

void SESFanSpeedTest::BuildSpeedControls(std::vector<std::uint8_t>& buffer, std::uint8_t speed) {
  std::fill(buffer.begin(), buffer.end(), 0);
  for (std::size_t at = 0; at + SesElements::elementSize <= buffer.size(); at += SesElements::elementSize) {
    buffer[at] = ses::select;
    // A speed asked for with RQST ON clear would ask the fan off too: only a stopped fan (code 0) is.
    buffer[at + 3] = static_cast<std::uint8_t>((speed & 0x07) | (speed & 0x07 ? ses::requestOn : 0));
  }
}

bool SESFanSpeedTest::VerifySpeed(const std::vector<std::uint8_t>& buffer, std::uint8_t speed) {
  for (std::size_t at = 0; at + SesElements::elementSize <= buffer.size(); at += SesElements::elementSize)
    if (speedOf(&buffer[at]) != speed)
      throw ZunError("Data Mismatch",
                     formatString("actual speed=%02x, expected speed = %02x", unsigned{speedOf(&buffer[at])},
                                  unsigned{speed}),
                     "");
  return true;
}

bool SESFanSpeedTest::DoRun(XmlObject&) {
  SESDiagApi api(&controller());
  api.EnumerateEnclosures();
  SesElements fans(api, mEnclosureIndex, ses::typeCooling);
  readFans(fans, true);
  mCurrentSpeed = speedOf(fans.Element(0));
  const std::string kept = keptSpeedFile(controller().GetName(), static_cast<std::uint32_t>(mEnclosureIndex));
  std::uint8_t left = 0;
  if (takeKeptSpeed(kept, left)) {
    debugPrint("putting back the fan speed %d a killed run left at %d\n", left, mCurrentSpeed);
    mCurrentSpeed = left;
  }
  debugHexDump(fans.Bytes().data(), fans.Bytes().size(), 16);
  debugPrint("current fan speed = %d\n", mCurrentSpeed);
  const std::uint16_t count = fans.Count();
  BuildSpeedControls(fans.Bytes(), fullSpeed);
  debugPrint("setting fan speed to= %d\n", fullSpeed);
  // The kept speed goes only once the enclosure took the set-back: one it refused leaves the fans at
  // full speed, and the note is then all the next run has to set them back.
  auto restore = [&] {
    if (setSpeeds(api, mEnclosureIndex, count, mCurrentSpeed)) {
      if (!kept.empty()) platform::removeFile(kept);
    } else {
      debugPrint("setting the fans back to speed %d failed: it stays kept in %s\n", mCurrentSpeed, kept.c_str());
    }
  };
  if (!kept.empty() && !keepState(kept, std::string(1, static_cast<char>('0' + mCurrentSpeed)) + "\n"))
    debugPrint("the fan speed found could not be kept in %s\n", kept.c_str());
  try {
    fans.Write();
    // A cancel ends the wait at once: the host kills a canceled run within seconds, which here would
    // leave the fans at full speed.
    if (!waitUnlessCanceled(*this, 5000)) {
      readFans(fans, false);
      VerifySpeed(fans.Bytes(), fullSpeed);
    }
  } catch (...) {
    // Fans are not left at full speed behind a failure.
    try {
      restore();
    } catch (...) {
    }
    throw;
  }
  restore();
  return !IsCanceled();
}

void SESFanSpeedTest::PutBackLeftSpeeds(QaciDevice& controller) {
  std::unique_ptr<SESDiagApi> api;
  for (std::uint16_t index = 0; index < SESDiagApi::maxHandles; ++index) {
    const std::string kept = keptSpeedFile(controller.GetName(), index);
    std::uint8_t left = 0;
    std::string text;
    if (!readKeptState(kept, text)) continue;
    // A note that is no speed tells nothing to put back.
    if (!takeKeptSpeed(kept, left)) {
      platform::removeFile(kept);
      continue;
    }
    if (!api) {
      api = std::make_unique<SESDiagApi>(&controller);
      api->EnumerateEnclosures();
    }
    SesElements fans(*api, index, ses::typeCooling);
    if (!fans.Read()) continue;
    debugPrint("putting back the fan speed %d a killed run left at full speed\n", left);
    // A set-back the enclosure refuses keeps the note for the next run or identification.
    if (setSpeeds(*api, index, fans.Count(), left)) platform::removeFile(kept);
  }
}

// ---- the drawer ----

SESCheckFanSpeedTest::SESCheckFanSpeedTest(QaciDevice* device) : StorageClass("checkfanSpeedTest", device) {
  caption = getLocalizedString("Check for acceleration and deceleration of fan speed by moving the drawer");
  interactive = true;
}

void SESCheckFanSpeedTest::CollectSpeeds(const std::vector<std::uint8_t>& buffer, std::vector<std::uint8_t>& speeds) {
  for (std::size_t at = 0; at + SesElements::elementSize <= buffer.size(); at += SesElements::elementSize) {
    speeds.push_back(speedOf(&buffer[at]));
    debugPrint("fanSpeedStatus[%zu] = %d \n", at / SesElements::elementSize, speeds.back());
  }
}

void SESCheckFanSpeedTest::CompareSpeeds(const std::vector<std::uint8_t>& open, const std::vector<std::uint8_t>& closed,
                                         const char* caption) {
  for (std::size_t i = 0; i < open.size() && i < closed.size(); ++i) {
    debugPrint("openSpeedFanStatus[%zu] = %d \nclosedSpeedFanStatus[%zu] = %d \n", i, open[i], i, closed[i]);
    if (static_cast<int>(open[i]) - static_cast<int>(closed[i]) <= 2)
      throw ZunError(caption, formatString("Fan %zu", i), "");
  }
}

bool SESCheckFanSpeedTest::DoRun(XmlObject&) {
  SESDiagApi api(&controller());
  api.EnumerateEnclosures();
  SesElements fans(api, mEnclosureIndex, ses::typeCooling);
  readFans(fans, true);
  debugPrint("-----No of devices = %d, mBufSize = %zu \n", fans.Count(), fans.Bytes().size());
  auto speeds = [&] {
    readFans(fans, false);
    std::vector<std::uint8_t> list;
    CollectSpeeds(fans.Bytes(), list);
    return list;
  };
  // A canceled question's empty answer reads as OK: the run ends there, for its two waits of nine seconds
  // outlast the host's patience, and the speeds of a drawer nobody moved are no fault of the fans.
  PromptButtons(getLocalizedString("Ensure drawer is closed"), getLocalizedString("OK"));
  if (IsCanceled()) return false;
  const std::vector<std::uint8_t> closed = speeds();
  const std::string open = getLocalizedString("Please open drawer to accelerate fan speed and wait for acceleration");
  PromptButtons(open, "OK");
  debugPrint("%s", open.c_str());
  if (waitUnlessCanceled(*this, 9000)) return false;
  const std::vector<std::uint8_t> opened = speeds();
  CompareSpeeds(opened, closed, "Fan did not accelerate.");
  const std::string close =
      getLocalizedString("Please close drawer to decelerate fan speed and wait for deceleration ");
  PromptButtons(close, "OK");
  debugPrint("%s", close.c_str());
  if (waitUnlessCanceled(*this, 9000)) return false;
  CompareSpeeds(opened, speeds(), "Fan did not decelerate.");
  return true;
}

// ---- battery load current ----

LoadCurrentTest::LoadCurrentTest(QaciDevice* device, const std::string& name, const std::string& caption,
                                 const std::string& description, std::uint8_t i2cAddress)
    : StorageClass(name, device), mI2CAddress(i2cAddress), mDevice(device) {
  this->caption = caption;
  this->description = description;
  quick = complete = true;
}

void LoadCurrentTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  Test::Serialize(stream, storing, version);
  if (storing) {
    stream.output().writeByte(mI2CAddress);
    stream.output().writeBackReference(mDevice);
  } else {
    mI2CAddress = stream.input().readByte();
    stream.input().readBackReference(mDevice);
  }
}

bool LoadCurrentTest::CheckBattery(const std::uint8_t* reply) {
  debugPrint("battery status = %02x\n", reply[2]);
  debugPrint("battery load current = %02x\n", reply[5]);
  return (reply[2] & 0x20) == 0 && reply[5] < 0x50;
}

bool LoadCurrentTest::DoRun(XmlObject&) {
  std::vector<std::uint8_t> reply(replySize, 0);
  debugPrint("i2c device address = %02x\n", mI2CAddress);
  if (!mDevice) throw ZunError("Device not found", "", "");
  // A refused read leaves zeros, which would pass as a healthy battery.
  const std::uint8_t status =
      mDevice->ReadWriteI2CDevice(0x26, mI2CAddress, reply.data(), static_cast<std::uint16_t>(reply.size()), 0);
  if (status != 0)
    throw ZunError("The battery could not be read", formatString("I2C device %02Xh, SCSI status %02Xh",
                                                                 unsigned{mI2CAddress}, unsigned{status}), "");
  return CheckBattery(reply.data());
}
