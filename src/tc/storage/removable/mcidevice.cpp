#include "mcidevice.h"

#include <cctype>
#include <cstring>
#include <string>

#include "platform/multimedia/multimedia.h"
#include "platform/os/clock.h"

namespace storageio {
namespace {

namespace mci = platform::mci;

std::uint32_t send(std::uint32_t device, std::uint32_t message, std::uint32_t flags, void* params) {
  return platform::mciSendCommand(device, message, flags, params);
}

// An open by type id, retried once shareable.
std::uint32_t openShared(platform::MciOpenParams& open, std::uint32_t flags) {
  std::uint32_t result = send(0, mci::open, flags, &open);
  if (result != 0) result = send(0, mci::open, flags | mci::openShareable, &open);
  return result;
}

std::uint32_t setTmsf(MciDevice& m) {
  platform::MciSetParams set;
  set.timeFormat = mci::formatTmsf;
  return send(m.device, mci::set, mci::setTimeFormat, &set);
}

std::uint32_t playTracks(MciDevice& m, std::uint8_t from, std::uint8_t to) {
  setTmsf(m);
  platform::MciPlayParams play;
  play.from = mci::tmsf(from);
  play.to = mci::tmsf(to);
  return send(m.device, mci::play, mci::from | mci::to, &play);
}

struct WaveFormatRow {
  std::uint32_t flag;
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint16_t bits;
};
constexpr WaveFormatRow waveFormats[] = {
    {0x0001, 1, 11025, 8}, {0x0004, 1, 11025, 16}, {0x0002, 2, 11025, 8}, {0x0008, 2, 11025, 16},
    {0x0010, 1, 22050, 8}, {0x0040, 1, 22050, 16}, {0x0020, 2, 22050, 8}, {0x0080, 2, 22050, 16},
    {0x0100, 1, 44100, 8}, {0x0400, 1, 44100, 16}, {0x0200, 2, 44100, 8}, {0x0800, 2, 44100, 16}};

}  // namespace

std::uint32_t MciOpenCdAudio(MciDevice& m) {
  platform::MciOpenParams open;
  open.deviceType = mci::devtypeCdAudio;
  const std::uint32_t result = openShared(open, mci::openType | mci::openTypeId);
  if (result == 0) m.device = open.deviceId;
  return result;
}

std::uint32_t MciOpenTestDiscCdAudio(MciDevice& m) {
  char root[8];
  if (!FindTestDiscDrive(root, sizeof root)) return noTestDisc;
  platform::MciOpenParams open;
  open.deviceType = mci::devtypeCdAudio;
  open.elementName = root;
  const std::uint32_t result = openShared(open, mci::openType | mci::openTypeId | mci::openElement);
  if (result == 0) m.device = open.deviceId;
  return result;
}

std::uint32_t MciPlayCdTrack(MciDevice& m, std::uint8_t track) {
  return playTracks(m, track, static_cast<std::uint8_t>(track + 1));
}

std::uint32_t MciPlayCdDisc(MciDevice& m) {
  std::uint32_t count = 0;
  if (MciGetTrackCount(m, count) != 0) count = 1;
  return playTracks(m, 1, static_cast<std::uint8_t>(count & 0xFF));
}

std::uint32_t MciGetTrackCount(MciDevice& m, std::uint32_t& count) {
  platform::MciStatusParams status;
  status.item = mci::statusNumberOfTracks;
  const std::uint32_t result = send(m.device, mci::status, mci::statusItem, &status);
  count = result == 0 ? static_cast<std::uint32_t>(status.returnValue) : 0;
  return result;
}

std::uint32_t MciEject(MciDevice& m) {
  platform::MciSetParams set;
  return send(m.device, mci::set, mci::setDoorOpen, &set);
}

std::uint32_t MciStop(MciDevice& m) {
  platform::MciGenericParams generic;
  return send(m.device, mci::stop, 0, &generic);
}

std::uint32_t MciClose(MciDevice& m) {
  platform::MciGenericParams generic;
  return send(m.device, mci::close, 0, &generic);
}

bool FindTestDiscDrive(char* root, std::size_t size) {
  if (!root || size == 0) return false;
  root[0] = '\0';
  char drives[512];
  const std::uint32_t length = platform::getLogicalDriveStrings(drives, sizeof drives);
  if (length == 0 || length >= sizeof drives) return false;
  for (std::uint32_t at = 0; at + 1 < length; at += 4) {
    const char* drive = drives + at;
    if (std::tolower(static_cast<unsigned char>(drive[0])) == 'a' ||
        std::tolower(static_cast<unsigned char>(drive[0])) == 'b')
      continue;
    char volume[80];
    if (!platform::getVolumeName(drive, volume, sizeof volume)) continue;
    for (char* c = volume; *c; ++c) *c = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    if (!volume[0]) continue;
    for (const char* label : testDiscLabels) {
      if (!std::strstr(label, volume)) continue;
      const std::size_t n = strnlen(drive, 4);
      if (n + 1 > size) return false;
      std::memcpy(root, drive, n);
      root[n] = '\0';
      return true;
    }
  }
  return false;
}

std::uint32_t MciOpenWaveFile(MciDevice& m, const char* element) {
  platform::MciOpenParams open;
  open.deviceType = mci::devtypeWaveformAudio;
  open.elementName = element ? element : "";
  const std::uint32_t result = send(0, mci::open, mci::openTypeId | mci::openElement, &open);
  if (result == 0) m.device = open.deviceId;
  return result;
}

std::uint32_t MciOpenWaveAudio(MciDevice& m) {
  platform::MciOpenParams open;
  open.deviceType = reinterpret_cast<std::uintptr_t>("waveaudio");
  const std::uint32_t result = send(0, mci::open, mci::openType, &open);
  if (result == 0) m.device = open.deviceId;
  return result;
}

std::uint32_t MciOpenElement(MciDevice& m, const char* element) {
  platform::MciOpenParams open;
  open.elementName = element ? element : "";
  const std::uint32_t result = send(m.device, mci::open, mci::openElement, &open);
  if (result == 0) m.element = open.deviceId;
  return result;
}

std::uint32_t MciPlay(MciDevice& m, std::uintptr_t callback, std::uint32_t flags) {
  platform::MciPlayParams play;
  play.callback = callback;
  return send(m.device, mci::play, flags, &play);
}

std::uint32_t MciPlayElement(MciDevice& m, std::uintptr_t callback, std::uint32_t flags) {
  platform::MciPlayParams play;
  play.callback = callback;
  return send(m.element, mci::play, flags, &play);
}

std::uint32_t MciPlayFromStart(MciDevice& m, std::uint32_t flags) {
  platform::MciPlayParams play;
  return send(m.device, mci::play, flags | mci::from, &play);
}

std::uint32_t MciSeekToStart(MciDevice& m) {
  platform::MciSeekParams seek;
  return send(m.device, mci::seek, mci::seekToStart, &seek);
}

std::uint32_t MciRecordToFile(MciDevice& m, std::uint32_t milliseconds, const char* fileName) {
  const std::uint32_t start = platform::tickCountMs();
  while (platform::tickCountMs() - start < 50) platform::sleepMs(1);
  platform::MciSetParams set;
  set.timeFormat = mci::formatMilliseconds;
  send(m.device, mci::set, mci::setTimeFormat, &set);
  platform::MciRecordParams record;
  record.from = 0;
  record.to = milliseconds;
  const std::uint32_t result =
      send(m.device, mci::record, mci::wait | mci::from | mci::to | mci::recordOverwrite, &record);
  MciSaveToFile(m, fileName);
  return result;
}

std::uint32_t MciSaveToFile(MciDevice& m, const char* fileName) {
  platform::MciSaveParams save;
  save.fileName = fileName;
  return send(m.device, mci::save, mci::wait | mci::saveFile, &save);
}

std::uint32_t MciSetWaveFormat(MciDevice& m, std::uint32_t capability) {
  platform::MciWaveSetParams set;
  for (const WaveFormatRow& row : waveFormats) {
    if (row.flag != capability) continue;
    set.formatTag = mci::waveFormatPcm;
    set.channels = row.channels;
    set.samplesPerSec = row.rate;
    set.bitsPerSample = row.bits;
    set.avgBytesPerSec = row.rate * row.channels * row.bits / 8;
    set.blockAlign = static_cast<std::uint16_t>(row.channels * row.bits / 8);
    break;
  }
  return send(m.device, mci::set,
              mci::waveSetFormatTag | mci::waveSetChannels | mci::waveSetSamplesPerSec | mci::waveSetAvgBytesPerSec |
                  mci::waveSetBlockAlign | mci::waveSetBitsPerSample,
              &set);
}

bool MciIsPlaybackDone(MciDevice& m) {
  platform::MciStatusParams length, position;
  length.item = mci::statusLength;
  position.item = mci::statusPosition;
  if (send(m.device, mci::status, mci::statusItem, &length) != 0) return false;
  if (send(m.device, mci::status, mci::statusItem, &position) != 0) return false;
  return static_cast<std::uint32_t>(position.returnValue) >= static_cast<std::uint32_t>(length.returnValue);
}

std::uint32_t MciCloseElement(MciDevice& m) {
  platform::MciGenericParams generic;
  return send(m.element, mci::close, 0, &generic);
}

}  // namespace storageio
