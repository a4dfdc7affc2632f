// The CD audio cable test: the manufacturing test CD's tone tracks played through the drive's analogue
// output, recorded from the sound hardware's CD input and measured per channel. Also the measurement
// itself: the sample data of a recorded waveform file and the strength of the tone in it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tc/framework/parameters/numericparameter.h"
#include "tc/storage/removable/audiomixer.h"
#include "tc/storage/removable/mcidevice.h"
#include "tc/storage/tests/optical/removablemediatest.h"

namespace cdaudio {

// The samples the tone is measured over: the first 4000 of the recording.
inline constexpr std::size_t analysedSamples = 4000;

// The "data" chunk of the file's RIFF "WAVE" form (after its "fmt " chunk), read whole: false when the
// file cannot be opened, a chunk is missing or runs past the file, or the data are empty or fewer
// than the samples measured (a short recording cannot be judged).
bool ReadWaveData(const std::string& path, std::vector<std::uint8_t>& samples);

// The peak level in decibels of the tone energy |sum x[n] e^(i w f n)|^2 over 900 to 940 Hz in steps
// of 1 Hz, the first 4000 unsigned 8-bit samples taken as they are (w = 2 pi / 22000, single
// precision), an energy at or below 1e-5 being -50 dB. Fewer samples than that: -50.
float ToneLevel(const std::vector<std::uint8_t>& samples);

// Puts the mixer back as a run leaves it at its end when a host killed in a run left it prepared for
// the measurements (muted playback at full volume), as the write directory notes; false when nothing is
// noted or a live run holds the sound devices.
bool RestoreLeftMixer();

}  // namespace cdaudio

class CdAudioCableTest : public RemovableMediaTest {
 public:
  explicit CdAudioCableTest(Device* device = nullptr);
  // The media part, the mixer, the waveform record, the data size and levels; the parameters, the
  // samples and the last message start fresh.
  CdAudioCableTest(const CdAudioCableTest& other);
  std::int32_t GetStreamVersion() const override { return 0; }
  void Serialize(ptstream& stream, bool storing, std::int32_t version) override;
  void Assign(const Persistent& other) override;
  const char* GetClassName() const override { return "CdAudioCableTest"; }
  Persistent* Clone() const override { return new CdAudioCableTest(*this); }
  bool LocksDevice() const override { return false; }
  std::string ToXml() override;
  void SetParameters() override;
  bool DoRun(XmlObject& command) override;

  // The three steps (left, right, multi channel) on the drive; true when all passed.
  bool MeasureChannels(const std::string& drivePath);
  // The step's tone reaches the minimum power (steps 1 and 2 keep their level).
  bool MeasurePower(int step);
  bool ReadWaveFile();

  std::int32_t LeftLevel() const { return leftLevel; }
  std::int32_t RightLevel() const { return rightLevel; }
  std::uint32_t DataSize() const { return dataSize; }
  const std::string& LastMessage() const { return lastMessage; }

  NumericParameter<int> minPower;
  NumericParameter<int> maxChannelDelta;

 private:
  void PrepareMixer();
  void RestoreMixer();
  bool MeasureOnEachSource(const std::string& drivePath);

  std::string waveFilePath;
  storageio::AudioMixer mixer;
  storageio::MciDevice wave;
  std::uint32_t dataSize = 0;
  std::int32_t leftLevel = 0;
  std::int32_t rightLevel = 0;
  std::vector<std::uint8_t> samples;
  std::string lastMessage;
};
