/*
 * Sends waveform-audio commands to the media control interface, reads the samples of a WAVE file
 * and looks up a mixer line's controls by type. A successful open stores the id it receives in the
 * caller's MciDevice and later commands address that id, so an open comes first; a failed open
 * leaves the ids as they were, and so does a close. The sample reader and the mixer lookups need
 * no open device.
 */
#include "vm/multimedia/mciwave.h"

#include "platform/multimedia/multimedia.h"
#include "platform/multimedia/sound_mixer.h"
#include "platform/os/clock.h"

namespace vm {
namespace {

namespace mci = platform::mci;

std::uint32_t send(std::uint32_t device, std::uint32_t message, std::uint32_t flags, void* params) {
  return platform::mciSendCommand(device, message, flags, params);
}

// One capability flag and the PCM layout it selects; byte rate and block size follow from these in
// MciSetWaveFormat.
struct WaveFormatRow {
  std::uint32_t flag;
  std::uint16_t channels;
  std::uint32_t rate;
  std::uint16_t bits;
};
// A flag occurs once, so the search may stop at its first match. The rows are not in flag order:
// 0x0004 is mono 16 bit, 0x0002 stereo 8 bit.
constexpr WaveFormatRow waveFormats[] = {
    {0x0001, 1, 11025, 8}, {0x0004, 1, 11025, 16}, {0x0002, 2, 11025, 8}, {0x0008, 2, 11025, 16},
    {0x0010, 1, 22050, 8}, {0x0040, 1, 22050, 16}, {0x0020, 2, 22050, 8}, {0x0080, 2, 22050, 16},
    {0x0100, 1, 44100, 8}, {0x0400, 1, 44100, 16}, {0x0200, 2, 44100, 8}, {0x0800, 2, 44100, 16}};

}  // namespace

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
  // The field holds an integer, so the name travels as its address; a literal lives as long as the
  // program.
  open.deviceType = reinterpret_cast<std::uintptr_t>("waveaudio");
  const std::uint32_t result = send(0, mci::open, mci::openType, &open);
  if (result == 0) m.device = open.deviceId;
  return result;
}

std::uint32_t MciOpenElement(MciDevice& m, const char* element) {
  platform::MciOpenParams open;
  open.elementName = element ? element : "";
  const std::uint32_t result = send(m.device, mci::open, mci::openElement, &open);
  // The id goes to m.element, which leaves m.device for MciClose; a second successful open
  // replaces the first element's id.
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
  // Must precede the recording, because from and to are counted in the device's time format: only
  // with milliseconds does 100 mean a tenth of a second.
  send(m.device, mci::set, mci::setTimeFormat, &set);
  platform::MciRecordParams record;
  record.from = 0;
  record.to = milliseconds;
  // The wait flag holds the call until the recording ends, so the save that follows gets the whole
  // take.
  const std::uint32_t result =
      send(m.device, mci::record, mci::wait | mci::from | mci::to | mci::recordOverwrite, &record);
  // Runs after a failed recording too, so a file without samples can result.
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
    // For 44100 Hz, 2 channels and 16 bits this gives 44100 * 2 * 16 / 8 = 176400 bytes a second,
    // and a block of 4 bytes.
    set.avgBytesPerSec = row.rate * row.channels * row.bits / 8;
    set.blockAlign = static_cast<std::uint16_t>(row.channels * row.bits / 8);
    break;
  }
  // Also sent when no row matched; the fields then keep the parameter block's defaults.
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
  // Both values come in the same time format, so they compare directly; with length 0 and position
  // 0 the playback counts as done.
  return static_cast<std::uint32_t>(position.returnValue) >= static_cast<std::uint32_t>(length.returnValue);
}

std::uint32_t MciCloseElement(MciDevice& m) {
  platform::MciGenericParams generic;
  return send(m.element, mci::close, 0, &generic);
}

std::uint32_t MciClose(MciDevice& m) {
  platform::MciGenericParams generic;
  return send(m.device, mci::close, 0, &generic);
}

bool readWaveSamples(const std::string& path, std::vector<std::uint8_t>& samples) {
  using platform::fourCc;
  platform::MmioHandle file = platform::mmioOpenRead(path);
  platform::MmioChunk riff, format, data;
  // The file is tested before its first use. Ascending from the format chunk puts the position at
  // its end, where the search for the data chunk starts.
  if (!file || !platform::mmioDescend(*file, riff, nullptr, fourCc('R', 'I', 'F', 'F'), fourCc('W', 'A', 'V', 'E')) ||
      !platform::mmioDescend(*file, format, &riff, fourCc('f', 'm', 't', ' ')) || format.size < 16 ||
      !platform::mmioAscend(*file, format) || !platform::mmioDescend(*file, data, &riff, fourCc('d', 'a', 't', 'a')) ||
      data.size == 0)
    return false;
  // The chunk lies inside the file, so its size never asks for more than the file holds.
  std::vector<std::uint8_t> read(data.size);
  if (platform::mmioRead(*file, read.data(), read.size()) != read.size()) return false;
  // Swapped in only after a full read, so a short one leaves the caller's vector untouched.
  samples.swap(read);
  return true;
}

std::int64_t mixerControlId(std::uint32_t mixer, std::int64_t line, std::uint32_t type) {
  platform::MixerControl control;
  if (line < 0 || line > 0xFFFFFFFF ||
      platform::mixerControlOfType(mixer, static_cast<std::uint32_t>(line), type, control) != platform::mixer::noError)
    return -1;
  return control.controlId;
}

std::int64_t mixerVolumeControlId(std::uint32_t mixer, std::int64_t line) {
  return mixerControlId(mixer, line, platform::mixer::controlVolume);
}

std::int64_t mixerMuteControlId(std::uint32_t mixer, std::int64_t line) {
  return mixerControlId(mixer, line, platform::mixer::controlMute);
}

}  // namespace vm
