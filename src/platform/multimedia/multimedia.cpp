// The media control interface's devices on the simulated machine: the CD-audio device of an optical
// drive (its TOC's tracks, the drive's audio play, its door) and the waveform-audio device, whose
// recording is what the mixer's recording destination hears (multimedia/sound_mixer.cpp) of the drives' audio
// outputs (multimedia/cd_audio.cpp). The drives' letters and volume names come from the storage tree; a
// medium's name is its ISO 9660 volume identifier.
#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/sound_card.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/multimedia/multimedia.h"
#include "platform/multimedia/sound_mixer.h"
#include "platform/os/clock.h"
#include "platform/process/process.h"
#include "platform/storage/machine_storage.h"
#include "platform/storage/storage_sim.h"

namespace platform {
namespace {

struct WaveFormat {
  std::uint16_t tag = mci::waveFormatPcm;
  std::uint16_t channels = 1;
  std::uint32_t rate = 11025;
  std::uint16_t bits = 8;
};

struct MciDeviceState {
  enum class Kind { CdAudio, Wave } kind = Kind::CdAudio;
  bool shareable = false;
  std::uint32_t timeFormat = mci::formatMilliseconds;
  // A CD-audio device's drive (its key in the installed tree).
  std::string drive;
  // A waveform device's file (opened for playing), format, samples and position in milliseconds.
  std::string file;
  WaveFormat format;
  std::vector<std::uint8_t> data;
  std::uint32_t positionMs = 0;
  // An element opened on a device: the device it belongs to (0: a device of its own).
  std::uint32_t owner = 0;
};

std::mutex mciMutex;
std::map<std::uint32_t, MciDeviceState> devices;
std::uint32_t nextDeviceId = 1;

std::string upper(std::string text) {
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// The tree's optical drive of a root ("D:\", "d:" ...), or the first one for an empty root.
const StorageTarget* opticalDrive(const MachineStorage& tree, const std::string& root) {
  for (const sim::LogicalDrive& d : sim::logicalDrives(tree)) {
    if (d.volume || d.target->type != StorageTargetType::Cdrom) continue;
    if (root.empty()) return d.target;
    const std::string given = upper(root);
    if (given == std::string(1, d.letter) + ":" || given == std::string(1, d.letter) + ":\\") return d.target;
  }
  return nullptr;
}

const StorageTarget* targetByKey(const MachineStorage& tree, const std::string& key) {
  for (const StorageTarget& t : tree.targets)
    if (t.key() == key) return &t;
  return nullptr;
}

std::uint32_t bytesPerSecond(const WaveFormat& f) { return f.rate * f.channels * f.bits / 8; }

std::uint32_t lengthMs(const MciDeviceState& d) {
  const std::uint32_t rate = bytesPerSecond(d.format);
  return rate ? static_cast<std::uint32_t>(static_cast<std::uint64_t>(d.data.size()) * 1000 / rate) : 0;
}

void putLe(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out += static_cast<char>(value >> (8 * i) & 0xFF);
}

std::string riffWave(const MciDeviceState& d) {
  return riffWaveFile(d.format.rate, d.format.channels, d.format.bits, d.data);
}

// The recording destination's input over a recording: each optical drive's output and the microphone's
// signal as the mixer lets them through, both channels summed into one (in 8-bit sample steps about the
// centre).
class Heard {
 public:
  explicit Heard(const std::shared_ptr<const MachineStorage>& tree) : gain_(sim::recordingGain()), cards_(soundCards()) {
    if (!tree || (gain_.cdLeft == 0 && gain_.cdRight == 0)) return;
    for (const StorageTarget& target : tree->targets)
      if (target.type == StorageTargetType::Cdrom) drives_.emplace_back(target);
  }
  double at(std::uint64_t sample, std::uint64_t scaledMs, double seconds) const {
    double sum = 0;
    for (const sim::CdPlayback& drive : drives_) {
      const sim::CdOutput out = drive.at(scaledMs);
      if (out.frequency <= 0) continue;
      sum += (out.left * gain_.cdLeft + out.right * gain_.cdRight) * std::sin(2 * M_PI * out.frequency * seconds);
    }
    // The microphone is one signal on both channels.
    const double mic = (gain_.micLeft + gain_.micRight) / 2;
    if (mic > 0) sum += mic * sim::microphoneAt(cards_, sample, seconds);
    return sum;
  }

 private:
  sim::RecordingGain gain_;
  SoundCardDescription cards_;
  std::vector<sim::CdPlayback> drives_;
};

std::uint32_t record(MciDeviceState& d, const MciRecordParams& p, std::uint32_t flags) {
  if (d.kind != MciDeviceState::Kind::Wave) return mci::errorUnsupportedFunction;
  if (d.timeFormat != mci::formatMilliseconds) return mci::errorBadTimeFormat;
  const std::uint32_t from = flags & mci::from ? p.from : 0;
  if (!(flags & mci::to) || p.to <= from || p.to - from > 10 * 60 * 1000) return mci::errorOutOfRange;
  const std::uint32_t ms = p.to - from;
  const WaveFormat f = d.format;
  if (f.tag != mci::waveFormatPcm || (f.bits != 8 && f.bits != 16) || f.channels < 1 || f.channels > 2 || !f.rate)
    return mci::errorHardware;
  const std::vector<std::uint8_t> samples =
      sim::heardSamples(f.rate, f.channels, f.bits, static_cast<std::uint64_t>(ms) * f.rate / 1000, scaledCountMs());
  // The recording takes its time on the scaled clock.
  sleepMs(ms);
  const std::size_t at = static_cast<std::size_t>(static_cast<std::uint64_t>(from) * bytesPerSecond(f) / 1000);
  if (!(flags & mci::recordOverwrite) || d.data.size() < at) d.data.resize(std::min(d.data.size(), at));
  d.data.resize(std::max(d.data.size(), at + samples.size()));
  std::copy(samples.begin(), samples.end(), d.data.begin() + static_cast<std::ptrdiff_t>(at));
  d.positionMs = p.to;
  return 0;
}

// A waveform file's format and data, as opened for playing.
bool loadWave(const std::string& name, MciDeviceState& d) {
  const std::string path = multimediaReadPath(name);
  if (path.empty()) return false;
  MmioHandle file = mmioOpenRead(path);
  MmioChunk riff, fmt, data;
  if (!file || !mmioDescend(*file, riff, nullptr, fourCc('R', 'I', 'F', 'F'), fourCc('W', 'A', 'V', 'E')) ||
      !mmioDescend(*file, fmt, &riff, fourCc('f', 'm', 't', ' ')) || fmt.size < 16)
    return false;
  std::uint8_t f[16];
  if (mmioRead(*file, f, sizeof f) != sizeof f || !mmioAscend(*file, fmt) ||
      !mmioDescend(*file, data, &riff, fourCc('d', 'a', 't', 'a')))
    return false;
  d.format.tag = static_cast<std::uint16_t>(f[0] | f[1] << 8);
  d.format.channels = static_cast<std::uint16_t>(f[2] | f[3] << 8);
  d.format.rate = f[4] | f[5] << 8 | f[6] << 16 | static_cast<std::uint32_t>(f[7]) << 24;
  d.format.bits = static_cast<std::uint16_t>(f[14] | f[15] << 8);
  if (d.format.tag != mci::waveFormatPcm || !playablePcmFormat(d.format.rate, d.format.channels, d.format.bits))
    return false;
  d.data.resize(data.size);
  return mmioRead(*file, d.data.data(), data.size) == data.size;
}

std::uint32_t openDevice(std::uint32_t owner, std::uint32_t flags, MciOpenParams* p) {
  if (!p) return mci::errorUnrecognizedCommand;
  MciDeviceState d;
  d.shareable = flags & mci::openShareable;
  const char* element = flags & mci::openElement ? (p->elementName ? p->elementName : "") : nullptr;
  if (owner) {
    // An element on an open waveform device.
    auto it = devices.find(owner);
    if (it == devices.end()) return mci::errorInvalidDeviceId;
    if (it->second.kind != MciDeviceState::Kind::Wave || !element) return mci::errorUnsupportedFunction;
    d.kind = MciDeviceState::Kind::Wave;
    d.owner = owner;
    if (*element && (sim::waveOpenFails() || !loadWave(element, d))) return mci::errorHardware;
    d.file = element;
  } else {
    std::uint32_t type = 0;
    if (flags & mci::openTypeId) {
      type = static_cast<std::uint32_t>(p->deviceType & 0xFFFF);
    } else if (flags & mci::openType) {
      const char* name = reinterpret_cast<const char*>(p->deviceType);
      const std::string given = name ? upper(name) : "";
      type = given == "CDAUDIO" ? mci::devtypeCdAudio : given == "WAVEAUDIO" ? mci::devtypeWaveformAudio : 0;
    }
    if (type == mci::devtypeCdAudio) {
      auto tree = machineStorage();
      const StorageTarget* drive = tree && !tree->host ? opticalDrive(*tree, element ? element : "") : nullptr;
      if (!drive) return mci::errorInvalidDeviceName;
      for (const auto& [id, other] : devices)
        if (other.kind == MciDeviceState::Kind::CdAudio && other.drive == drive->key() &&
            (!other.shareable || !d.shareable))
          return mci::errorMustUseShareable;
      d.kind = MciDeviceState::Kind::CdAudio;
      d.drive = drive->key();
      d.timeFormat = mci::formatTmsf;
    } else if (type == mci::devtypeWaveformAudio) {
      d.kind = MciDeviceState::Kind::Wave;
      if (element && *element && (sim::waveOpenFails() || !loadWave(element, d))) return mci::errorHardware;
      if (element) d.file = element;
    } else {
      return mci::errorInvalidDeviceName;
    }
  }
  const std::uint32_t id = nextDeviceId++;
  devices.emplace(id, d);
  p->deviceId = id;
  return 0;
}

// A CD-audio device's drive, ready with a medium: null with the error otherwise.
const StorageTarget* readyDrive(const MciDeviceState& d, std::shared_ptr<const MachineStorage>& tree,
                                std::uint32_t& error) {
  tree = machineStorage();
  const StorageTarget* t = tree ? targetByKey(*tree, d.drive) : nullptr;
  if (!t) {
    error = mci::errorHardware;
    return nullptr;
  }
  const sim::HeldMedium medium = sim::heldMedium(*t);
  if (!medium.present || medium.ejected) {
    error = mci::errorDeviceNotReady;
    return nullptr;
  }
  return t;
}

std::uint32_t cdCommand(MciDeviceState& d, std::uint32_t message, std::uint32_t flags, void* params) {
  std::shared_ptr<const MachineStorage> tree;
  std::uint32_t error = 0;
  switch (message) {
    case mci::set: {
      auto* p = static_cast<MciSetParams*>(params);
      if (flags & mci::setDoorOpen) {
        tree = machineStorage();
        if (const StorageTarget* t = tree ? targetByKey(*tree, d.drive) : nullptr) {
          sim::stopCdPlay(*t);
          sim::loadMedium(*t, false);
        }
      }
      if (flags & mci::setTimeFormat) {
        if (!p || (p->timeFormat != mci::formatTmsf && p->timeFormat != mci::formatMilliseconds))
          return mci::errorBadTimeFormat;
        d.timeFormat = p->timeFormat;
      }
      return 0;
    }
    case mci::status: {
      auto* p = static_cast<MciStatusParams*>(params);
      if (!p || !(flags & mci::statusItem) || p->item != mci::statusNumberOfTracks) return mci::errorUnsupportedFunction;
      const StorageTarget* t = readyDrive(d, tree, error);
      if (!t) return error;
      std::uint32_t count = 0;
      for (const sim::TocEntry& e : sim::tocEntries(*t)) count += e.track != 0xAA;
      p->returnValue = count;
      return 0;
    }
    case mci::play: {
      auto* p = static_cast<MciPlayParams*>(params);
      if (d.timeFormat != mci::formatTmsf) return mci::errorBadTimeFormat;
      const StorageTarget* t = readyDrive(d, tree, error);
      if (!t) return error;
      const std::vector<sim::TocEntry> entries = sim::tocEntries(*t);
      if (entries.empty()) return mci::errorHardware;
      // A TMSF position's track start; past the last track, the lead-out.
      auto startOf = [&entries](std::uint8_t track, std::uint32_t& lba) {
        for (const sim::TocEntry& e : entries)
          if (e.track == track || e.track == 0xAA) {
            lba = e.start;
            return e.track == track;
          }
        return false;
      };
      std::uint32_t from = entries.front().start, to = entries.back().start;
      if (flags & mci::from && !startOf(static_cast<std::uint8_t>(p ? p->from & 0xFF : 0), from))
        return mci::errorOutOfRange;
      if (flags & mci::to) startOf(static_cast<std::uint8_t>(p ? p->to & 0xFF : 0), to);
      if (to <= from) return mci::errorOutOfRange;
      return sim::startCdPlay(*t, from, to - from) ? 0 : mci::errorDeviceNotReady;
    }
    case mci::stop: {
      tree = machineStorage();
      if (const StorageTarget* t = tree ? targetByKey(*tree, d.drive) : nullptr) sim::stopCdPlay(*t);
      return 0;
    }
    default:
      return mci::errorUnsupportedFunction;
  }
}

std::uint32_t waveCommand(MciDeviceState& d, std::uint32_t message, std::uint32_t flags, void* params) {
  switch (message) {
    case mci::set: {
      auto* p = static_cast<MciWaveSetParams*>(params);
      if (!p) return flags ? mci::errorUnrecognizedCommand : 0;
      if (flags & mci::setTimeFormat) {
        if (p->timeFormat != mci::formatMilliseconds) return mci::errorBadTimeFormat;
        d.timeFormat = p->timeFormat;
      }
      WaveFormat asked = d.format;
      if (flags & mci::waveSetFormatTag) asked.tag = p->formatTag;
      if (flags & mci::waveSetChannels) asked.channels = p->channels;
      if (flags & mci::waveSetSamplesPerSec) asked.rate = p->samplesPerSec;
      if (flags & mci::waveSetBitsPerSample) asked.bits = p->bitsPerSample;
      // The described recorder refuses some formats and keeps the one it had.
      if (sim::recordFormatRefused(asked.rate, asked.channels, asked.bits)) return mci::errorOutOfRange;
      d.format = asked;
      return 0;
    }
    case mci::record:
      return params ? record(d, *static_cast<MciRecordParams*>(params), flags) : mci::errorOutOfRange;
    case mci::save: {
      auto* p = static_cast<MciSaveParams*>(params);
      if (!(flags & mci::saveFile) || !p || !p->fileName) return mci::errorFileNotSaved;
      const std::string path = multimediaFilePath(p->fileName);
      return !path.empty() && writeFileAtomic(path, riffWave(d), 0600, false) ? 0 : mci::errorFileNotSaved;
    }
    case mci::seek:
      if (!(flags & mci::seekToStart)) return mci::errorUnsupportedFunction;
      d.positionMs = 0;
      return 0;
    case mci::play: {
      // The samples from the position on go to the outputs (audio/sound_card.cpp); a waited play takes
      // its time on the scaled clock, one not waited for ends at once.
      auto* p = static_cast<MciPlayParams*>(params);
      if (flags & mci::from) d.positionMs = p ? std::min(p->from, lengthMs(d)) : 0;
      const std::uint32_t rate = bytesPerSecond(d.format);
      const std::size_t at = std::min<std::size_t>(
          d.data.size(), static_cast<std::size_t>(static_cast<std::uint64_t>(d.positionMs) * rate / 1000));
      const std::size_t block = std::max<std::size_t>(1, d.format.channels * d.format.bits / 8);
      const std::vector<std::uint8_t> rest(d.data.begin() + static_cast<std::ptrdiff_t>(at - at % block), d.data.end());
      const sim::SoundOutput out = sim::playWave(d.file, d.format.rate, d.format.channels, d.format.bits, rest);
      d.positionMs = lengthMs(d);
      if (flags & mci::wait) sleepMs(out.endMs - out.startMs);
      return 0;
    }
    case mci::stop:
      return 0;
    case mci::status: {
      auto* p = static_cast<MciStatusParams*>(params);
      if (!p || !(flags & mci::statusItem)) return mci::errorUnsupportedFunction;
      if (p->item == mci::statusLength) p->returnValue = lengthMs(d);
      else if (p->item == mci::statusPosition) p->returnValue = d.positionMs;
      else return mci::errorUnsupportedFunction;
      return 0;
    }
    default:
      return mci::errorUnsupportedFunction;
  }
}

}  // namespace

// The microphone the recorder hears: beside its only reader, with the maths library it needs.
namespace sim {

std::vector<std::uint8_t> heardSamples(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                                       std::uint64_t frames, std::uint64_t startMs) {
  const Heard heard(machineStorage());
  std::vector<std::uint8_t> samples;
  if (!rate || (bits != 8 && bits != 16)) return samples;
  samples.reserve(frames * channels * bits / 8);
  // The analog paths per channel; a mono recording takes both channels' mean.
  std::vector<double> analog[2];
  if (const sim::AnalogSource source = sim::analogSource())
    source(startMs, rate, static_cast<std::size_t>(frames), analog[0], analog[1]);
  for (std::uint64_t n = 0; n < frames; ++n) {
    const double t = static_cast<double>(n) / rate;
    const double common = heard.at(n, startMs + n * 1000 / rate, t);
    for (std::uint16_t c = 0; c < channels; ++c) {
      double level = common;
      if (analog[0].size() == frames && analog[1].size() == frames)
        level += channels == 1 ? (analog[0][n] + analog[1][n]) / 2 : analog[c][n];
      if (bits == 8) {
        samples.push_back(static_cast<std::uint8_t>(std::clamp(std::lround(128 + level), 0L, 255L)));
      } else {
        const long v = std::clamp(std::lround(level * 256), -32768L, 32767L);
        samples.push_back(static_cast<std::uint8_t>(v & 0xFF));
        samples.push_back(static_cast<std::uint8_t>(v >> 8 & 0xFF));
      }
    }
  }
  return samples;
}

double microphoneAt(const SoundCardDescription& cards, std::uint64_t sample, double seconds) {
  // The noise is the same for every recording: a hash of the sample's number, spread over -1..1.
  std::uint64_t x = sample * 0x9E3779B97F4A7C15ull;
  x ^= x >> 29;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 32;
  const double noise = (static_cast<double>(x & 0xFFFF) / 0x7FFF - 1.0) * cards.microphoneNoise;
  const double tone = cards.microphoneFrequency > 0
                          ? cards.microphoneAmplitude * std::sin(2 * M_PI * cards.microphoneFrequency * seconds)
                          : 0;
  return noise + tone;
}

}  // namespace sim

std::uint32_t mciSendCommand(std::uint32_t device, std::uint32_t message, std::uint32_t flags, void* params) {
  std::lock_guard<std::mutex> lock(mciMutex);
  if (message == mci::open) return openDevice(device, flags, static_cast<MciOpenParams*>(params));
  auto it = devices.find(device);
  if (it == devices.end()) return mci::errorInvalidDeviceId;
  if (message == mci::close) {
    if (it->second.kind == MciDeviceState::Kind::Wave && !it->second.file.empty()) sim::endPlayback(it->second.file);
    // A device's elements close with it.
    for (auto e = devices.begin(); e != devices.end();)
      e = e->second.owner == device ? devices.erase(e) : std::next(e);
    devices.erase(device);
    return 0;
  }
  return it->second.kind == MciDeviceState::Kind::CdAudio ? cdCommand(it->second, message, flags, params)
                                                          : waveCommand(it->second, message, flags, params);
}

std::string multimediaFilePath(const std::string& name) {
  std::string plain = name.rfind(".\\", 0) == 0 || name.rfind("./", 0) == 0 ? name.substr(2) : name;
  if (plain.empty() || plain == "." || plain == ".." || plain.find_first_of("/\\:") != std::string::npos)
    return "";
  return joinPath(currentWriteDirectory(), plain);
}

std::string riffWaveFile(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                         const std::vector<std::uint8_t>& samples) {
  std::string out = "RIFF";
  putLe(out, static_cast<std::uint32_t>(36 + samples.size() + (samples.size() & 1)), 4);
  out += "WAVEfmt ";
  putLe(out, 16, 4);
  putLe(out, mci::waveFormatPcm, 2);
  putLe(out, channels, 2);
  putLe(out, rate, 4);
  putLe(out, rate * channels * bits / 8, 4);
  putLe(out, static_cast<std::uint32_t>(channels * bits / 8), 2);
  putLe(out, bits, 2);
  out += "data";
  putLe(out, static_cast<std::uint32_t>(samples.size()), 4);
  out.append(samples.begin(), samples.end());
  if (samples.size() & 1) out += '\0';
  return out;
}

std::string multimediaReadPath(const std::string& name) {
  const std::string written = multimediaFilePath(name);
  if (written.empty() || fileExists(written)) return written;
  const std::string program = currentExecutablePath();
  const std::size_t slash = program.rfind('/');
  const std::string beside = slash == std::string::npos ? "" : joinPath(program.substr(0, slash), written.substr(written.rfind('/') + 1));
  return !beside.empty() && fileExists(beside) ? beside : written;
}

std::uint32_t getLogicalDriveStrings(char* buffer, std::uint32_t size) {
  auto tree = machineStorage();
  std::string roots;
  if (tree && !tree->host)
    for (const sim::LogicalDrive& d : sim::logicalDrives(*tree)) roots += std::string(1, d.letter) + ":\\" + '\0';
  const auto length = static_cast<std::uint32_t>(roots.size());
  if (!buffer || length + 1 > size) return length + (length ? 1 : 0);
  std::memcpy(buffer, roots.data(), length);
  buffer[length] = '\0';
  return length;
}

bool getVolumeName(const char* root, char* name, std::uint32_t size) {
  auto tree = machineStorage();
  if (!root || !name || size == 0 || !tree || tree->host) return false;
  const std::string given = upper(root);
  for (const sim::LogicalDrive& d : sim::logicalDrives(*tree)) {
    if (given != std::string(1, d.letter) + ":\\") continue;
    std::string label;
    if (d.volume) {
      label = d.volume->label;
    } else {
      if (d.target->type != StorageTargetType::Cdrom) return false;
      const sim::HeldMedium medium = sim::heldMedium(*d.target);
      if (!medium.present || medium.ejected || d.target->blockSize != 2048) return false;
      // The primary volume descriptor at block 16: type 1, "CD001", the volume identifier at 40.
      std::vector<std::uint8_t> block(2048);
      if (!sim::readStoreBlocks(*d.target, 16, 1, block.data()) || block[0] != 1 ||
          std::memcmp(&block[1], "CD001", 5) != 0)
        return false;
      label.assign(reinterpret_cast<const char*>(&block[40]), 32);
      label.erase(label.find_last_not_of(' ') + 1);
    }
    if (label.size() + 1 > size) return false;
    std::memcpy(name, label.c_str(), label.size() + 1);
    return true;
  }
  return false;
}

}  // namespace platform
