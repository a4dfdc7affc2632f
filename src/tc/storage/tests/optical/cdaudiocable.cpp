/*
 * Plays test tracks from a CD, records them through the sound card and judges the cable by the
 * strength of the recorded tone. DoRun holds the sound devices, prepares the mixer and makes up to
 * three tries; each try measures with the prepared source first and then with every recording
 * source in turn. MeasureChannels does one pass over the tracks, handing the recording on through
 * waveFilePath and samples and leaving the results in leftLevel and rightLevel. The mixer must be
 * put back before its note is removed, because RestoreLeftMixer relies on that note after a killed
 * run.
 */
#include "tc/storage/tests/optical/cdaudiocable.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "common/process/devicehold.h"
#include "common/text/debugoutput.h"
#include "common/config/fileutils.h"
#include "common/text/translator.h"
#include "common/xml/xmlobject.h"
#include "common/text/zunerror.h"
#include "platform/audio/sound_card.h"
#include "platform/files/fs.h"
#include "platform/multimedia/multimedia.h"
#include "tc/framework/files/keptstate.h"
#include "tc/storage/removable/idecdrom.h"
#include "tc/storage/removable/opticalcommands.h"
#include "tc/storage/tests/optical/opticaltests.h"
#include "tc/storage/tests/storagetests.h"

namespace cdaudio {

// Reads into a local vector and swaps only on success, so the caller's samples stay as they were
// when the file cannot be read or is too short for the analysis.
bool ReadWaveData(const std::string& path, std::vector<std::uint8_t>& samples) {
  std::vector<std::uint8_t> read;
  if (!vm::readWaveSamples(path, read) || read.size() < analysedSamples) return false;
  samples.swap(read);
  return true;
}

// Correlates the samples with a cosine and a sine at each whole frequency from 900 to 940 Hz and
// returns the strongest result in decibels. Scanning a band lets a tone that is slightly off pitch
// still count. Too few samples give the floor level.
float ToneLevel(const std::vector<std::uint8_t>& samples) {
  constexpr float floorEnergy = 1e-5f;
  // 10 * log10(1e-5) is -50, the lowest level returned. It also keeps the logarithm below from
  // being taken of zero.
  const float floorLevel = 10.0f * std::log10(floorEnergy);
  if (samples.size() < analysedSamples) return floorLevel;
  const float step = 2.0f * static_cast<float>(M_PI) / 22000.0f;
  float peak = floorLevel;
  for (int hertz = 900; hertz <= 940; ++hertz) {
    std::complex<float> sum(0.0f, 0.0f);
    for (std::size_t n = 0; n < analysedSamples; ++n) {
      const float angle = step * static_cast<float>(hertz) * static_cast<float>(n);
      const float x = samples[n];
      sum += std::complex<float>(x * std::cos(angle), x * std::sin(angle));
    }
    const float energy = std::norm(sum);
    // std::norm is the squared magnitude, hence the factor 10 and not 20: an energy of 1e7 gives
    // 70 dB.
    const float level = energy > floorEnergy ? 10.0f * std::log10(energy) : floorLevel;
    if (level > peak) peak = level;
  }
  return peak;
}

}  // namespace cdaudio

namespace {

std::string tr(const char* text) { return getLocalizedString(text); }

constexpr std::uint32_t fullVolume = 0xFFFFFFFF;
constexpr std::uint32_t restoredVolume = 0x77777777;
constexpr std::size_t wavePathSize = 256;
// The format the recordings are made in: 22050 Hz, one channel, 8 bits.
constexpr std::uint32_t recordingFormat = 0x0010;
// Shorter than the playback below, so the disc is still playing when the recording ends.
constexpr std::uint32_t recordingMs = 4000;
// About 7.1 seconds of audio at 75 blocks a second.
constexpr std::uint16_t playBlocks = 533;

struct MeasurementStep {
  std::uint8_t track;
  const char* caption;
  const char* debugLine;
};
// Indexed by step - 1. Steps 1 and 2 supply the two levels that are compared later; step 3 only
// has to reach the minimum power. MeasurePower depends on this order.
constexpr MeasurementStep steps[] = {{2, "Verifying Left Channel", "left channel db: %d\n"},
                                     {3, "Verifying Right Channel", "right channel db: %d\n"},
                                     {4, "Verifying Multi Channel", "multi channel db: %d\n"}};

// One mixer serves every drive: one note.
std::string keptMixerFile() { return keptStateFile("diskbench.mixer.", "cdaudio"); }

// Sets fixed values and not the ones found before the run. That is why RestoreLeftMixer can use it
// with a fresh mixer object, knowing nothing of the killed run's state.
void restoreMixer(storageio::AudioMixer& mixer) {
  for (int kind : {7, 3, 1, 0}) mixer.SetPlaybackListItem(kind, true);
  mixer.SelectRecordingSource(10, true);
  mixer.SetLineMute(0, false);
  for (int kind : {5, 9, 11, 3, 1, 0, 7}) mixer.SetLineVolume(kind, restoredVolume);
}

}  // namespace

bool cdaudio::RestoreLeftMixer() {
  std::string text;
  // No note means no run left the mixer prepared, so there is nothing to put back.
  if (!readKeptState(keptMixerFile(), text)) return false;
  DeviceHold sound;
  // If the sound devices are not free, a run may be measuring with this mixer. The note stays, so
  // a later call can try again.
  if (!sound.TakeIfFree({platform::soundDevicesUnit})) return false;
  debugPrint("CdAudioCableTest: putting back the mixer a killed run left prepared\n");
  storageio::AudioMixer mixer;
  restoreMixer(mixer);
  // Removed last: a kill during the restore leaves the note for another attempt.
  platform::removeFile(keptMixerFile());
  return true;
}

CdAudioCableTest::CdAudioCableTest(Device* device) : RemovableMediaTest("cdAudioCableTest", device) {
  caption = tr("Audio Cable test");
  description = tr("Checks for the Optical Drive Audio Cable is connected");
  interactive = quick = complete = singleThread = true;
  requiresMedia = requiresEquipment = requiresWindow = localOnly = fieldTest = destructive = romTest = false;
}

// The recorded samples are not copied. They matter only within a measuring pass, which empties
// them at its end.
CdAudioCableTest::CdAudioCableTest(const CdAudioCableTest& other)
    : RemovableMediaTest(other),
      waveFilePath(other.waveFilePath),
      mixer(other.mixer),
      wave(other.wave),
      dataSize(other.dataSize),
      leftLevel(other.leftLevel),
      rightLevel(other.rightLevel) {}

void CdAudioCableTest::Assign(const Persistent& other) { assignSameClass(this, other); }

void CdAudioCableTest::Serialize(ptstream& stream, bool storing, std::int32_t version) {
  RemovableMediaTest::Serialize(stream, storing, version);
  if (storing) {
    std::string path = waveFilePath.substr(0, wavePathSize);
    // The path takes a fixed 256 bytes in the stream: the 14 characters of the recording's path
    // are followed by 242 zeros. A longer path is cut first.
    path.resize(wavePathSize, '\0');
    stream.output().writeString(path);
    stream.output().writeUInt32(dataSize);
    stream.output().writeInt32(leftLevel);
    stream.output().writeInt32(rightLevel);
    return;
  }
  std::string path = stream.input().readString();
  if (path.size() > wavePathSize) throw std::runtime_error("CdAudioCableTest: the wave file path is too long");
  // Drops the zero padding again. The bounded length also copes with a path that fills all 256
  // characters and has no zero.
  waveFilePath.assign(path.c_str(), strnlen(path.c_str(), path.size()));
  dataSize = stream.input().readUInt32();
  leftLevel = stream.input().readInt32();
  rightLevel = stream.input().readInt32();
}

std::string CdAudioCableTest::ToXml() { return oneTryEntry(*this); }

void CdAudioCableTest::SetParameters() {
  RemovableMediaTest::SetParameters();
  minPower.Init("minPower", tr("Minimum Power"), tr("Minimum Power"), 65, 0, 160);
  AddParameter(&minPower);
  maxChannelDelta.Init("maxChannelDelta", tr("Max Channel Delta"), tr("Max Channel Delta"), 2, 0, 20);
  AddParameter(&maxChannelDelta);
}

void CdAudioCableTest::PrepareMixer() {
  mixer.SelectRecordingSource(6, true);
  mixer.SetLineMute(0, true);
  mixer.SetLineVolume(6, fullVolume);
  mixer.SetLineVolume(5, fullVolume);
  mixer.SelectRecordingSourceAndVolume(6, fullVolume);
}

void CdAudioCableTest::RestoreMixer() { restoreMixer(mixer); }

// The fallback when the prepared source gives no passing pass. It stops at the first source that
// passes, leaving that source's levels in place, and returns false when there are no sources or
// the run is canceled.
bool CdAudioCableTest::MeasureOnEachSource(const std::string& drivePath) {
  const std::uint32_t n = mixer.GetRecordingSourceCount();
  for (std::uint32_t i = 0; i < n && !IsCanceled(); ++i) {
    // Goes from the last source to the first: three sources are tried as 2, 1, 0. Counting i
    // upwards keeps the unsigned index from wrapping below zero.
    const std::uint32_t j = n - 1 - i;
    mixer.SelectRecordingSourceAndVolume(static_cast<int>(j), fullVolume);
    mixer.SetRecordingListItem(j, true);
    for (int kind : {15, 6, 13, 2, 4, 8, 10}) mixer.SetLineVolume(kind, fullVolume);
    mixer.SetLineMute(0, true);
    mixer.SetLineVolume(static_cast<int>(j), fullVolume);
    if (MeasureChannels(drivePath)) return true;
  }
  return false;
}

bool CdAudioCableTest::DoRun(XmlObject&) {
  const std::string path = MediaPath();
  optical::refuseHostDrive(path);
  // The drive and the media are checked before the hold and the mixer, so a run that ends here has
  // nothing to undo.
  VerifyTypeOfMedia();
  // The sound card's tests drive this mixer and recorder too: a run holds them as theirs do, so a job on
  // the card beside it neither switches the recording source under its measurement nor is switched.
  DeviceHold sound;
  long holder = 0;
  std::string problem;
  if (!sound.Take({platform::soundDevicesUnit}, holder, problem)) RefuseHold(holder, problem);
  // The mixer stays prepared while the run measures: a host killed meanwhile leaves it so, and the note
  // lets the drive's next identification put it back. Every end of the run itself drops the note.
  const std::string kept = keptMixerFile();
  // A note that cannot be written is only logged; the measurement goes on without it.
  if (!keepState(kept, "prepared\n")) debugPrint("CdAudioCableTest: the mixer could not be noted in %s\n", kept.c_str());
  struct NoteDrop {
    const std::string& file;
    ~NoteDrop() {
      if (!file.empty()) platform::removeFile(file);
    }
  } drop{kept};
  bool passed = false;
  // A cancel ends the tries at once: the host waits only a few seconds before it gives the run up, and
  // a run given up would leave the playback muted at full volume.
  try {
    for (int attempt = 0; attempt < 3 && !passed && !IsCanceled(); ++attempt) {
      // Cleared for each try, since a pass that stops at the left channel never sets the right
      // one.
      leftLevel = rightLevel = 0;
      PrepareMixer();
      passed = MeasureChannels(path) || MeasureOnEachSource(path);
      // The operator is asked only after the first failed try; the second and third follow without
      // another prompt.
      if (!passed && attempt == 0 && !IsCanceled()) {
        PromptButtons(tr("Verify that the Mfg CD is in the drive and the CD audio cable is attached, then press OK."),
                      tr("OK"));
        if (IsCanceled()) break;
        if (IdeCdrom* drive = GetCdromDevice()) drive->IsUnitReady();
      }
    }
  } catch (...) {
    // An error amid the measurements (a reply that does not read) drops the note too: the mixer is put
    // back first, as every other end of the run leaves it.
    RestoreMixer();
    throw;
  }
  RestoreMixer();
  // Checked after the mixer is back and before the verdict, so a canceled run reports no cable
  // error even if its last pass succeeded.
  if (IsCanceled()) return false;
  const int delta = maxChannelDelta.GetValue();
  // Compares the whole-number levels: with a delta of 2, levels of 71 and 73 pass, while 71 and 74
  // fail. A difference that is too large is not retried, as the tries ended with the passing
  // measurement.
  if (passed && std::abs(leftLevel - rightLevel) <= delta) {
    PromptRemoveMedia();
    return true;
  }
  if (passed) {
    lastMessage = formatString("Left channel=%d, Right channel=%d, Max delta=%d\n", static_cast<int>(leftLevel),
                               static_cast<int>(rightLevel), delta);
    throw ZunError("Left and right channel delta is out of acceptable range", lastMessage, "");
  }
  throw ZunError("CD audio cable test failed.", lastMessage, "");
}

// One pass over the three tracks, ending at the first that fails. Once the wave device is open,
// each way out of a step closes it again. The progress shows 30 and 50 for the first step, 50 and
// 70 for the second, 70 and 90 for the third.
bool CdAudioCableTest::MeasureChannels(const std::string& drivePath) {
  bool passed = true;
  std::uint32_t progress = 30;
  for (int step = 1; step <= 3 && passed; ++step) {
    if (IsCanceled()) {
      passed = false;
      break;
    }
    const MeasurementStep& s = steps[step - 1];
    wave = {};
    if (vm::MciOpenWaveFile(wave, "") != 0) {
      passed = false;
      break;
    }
    vm::MciSetWaveFormat(wave, recordingFormat);
    SetOperationCaption(s.caption);
    SetProgress(progress, 100);
    progress += 20;
    std::uint32_t address = 0;
    // An address that cannot be read becomes 0. The step still plays and records, and the measured
    // level decides.
    if (!storageio::ReadTocTrackAddress(drivePath, s.track, address)) address = 0;
    if (!storageio::PlayAudio(drivePath, address, playBlocks)) {
      storageio::MciClose(wave);
      passed = false;
      break;
    }
    waveFilePath = std::string(".\\") + "tempfile.wav";
    const std::uint32_t recorded = vm::MciRecordToFile(wave, recordingMs, waveFilePath.c_str());
    // Stops the disc whether or not the recording worked; about three of the 7.1 seconds would
    // otherwise still be playing when the next step starts.
    storageio::PauseAudio(drivePath);
    storageio::StopPlayScan(drivePath);
    vm::MciSeekToStart(wave);
    if (recorded != 0) {
      passed = false;
    } else {
      SetOperationCaption(tr("Verifying Signal Power"));
      SetProgress(progress, 100);
      passed = ReadWaveFile() && MeasurePower(step);
    }
    storageio::MciClose(wave);
  }
  // Clearing alone would keep the memory, so the capacity is given back too. The levels and
  // dataSize remain for the verdict and the stream.
  samples.clear();
  samples.shrink_to_fit();
  return passed;
}

bool CdAudioCableTest::ReadWaveFile() {
  std::vector<std::uint8_t> read;
  // The recorder was given a path in Windows form, so it is translated to the real file before
  // reading. An empty result counts as no recording.
  const std::string path = platform::multimediaFilePath(waveFilePath);
  if (path.empty() || !cdaudio::ReadWaveData(path, read)) return false;
  samples.swap(read);
  dataSize = static_cast<std::uint32_t>(samples.size());
  return true;
}

bool CdAudioCableTest::MeasurePower(int step) {
  const float level = cdaudio::ToneLevel(samples);
  const auto truncated = static_cast<std::int32_t>(level);
  if (step == 1) leftLevel = truncated;
  if (step == 2) rightLevel = truncated;
  debugPrint(steps[std::clamp(step, 1, 3) - 1].debugLine, static_cast<int>(truncated));
  debugPrint("expected db: %d\n", minPower.GetValue());
  // Uses the level before truncation: with a minimum of 65, a level of 64.9 fails and is reported
  // as 64, while exactly 65 passes. The message is kept in lastMessage for the error DoRun throws.
  if (static_cast<float>(minPower.GetValue()) > level) {
    lastMessage = formatString("Actual Level=%d, Expected Level=%d\n", static_cast<int>(truncated), minPower.GetValue());
    return false;
  }
  return true;
}

ZUN_REGISTER_PERSISTENT(CdAudioCableTest);
