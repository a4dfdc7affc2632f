// The machine's sound hardware beside the mixer (multimedia/sound_mixer.h), as its `sound` section
// describes it: the wave output devices (product names, capabilities), what the waveform player sends to
// the outputs, what the recorder hears from the microphone, and the PC speaker behind
// the timer's channel 2 and port 61h. What was played and sounded is machine state (`sound-output`,
// `speaker`), for the operator who listens.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/audio/waveout_layout.h"

namespace platform {

// The hold's unit of the one mixer and the default wave devices, which every sound card's tests and the
// optical drive's CD audio cable test drive, whichever device a run names.
inline constexpr const char* soundDevicesUnit = "sound mixer and wave devices";

struct WaveOutDescription {
  std::string productName;
  std::uint16_t manufacturerId = 1;
  std::uint16_t productId = 0;
  std::uint32_t formats = 0xFFF;
  std::uint16_t channels = 2;
  // The player cannot open a file on it.
  bool failingOpen = false;
};

// One analog path of the card: an output ("line", "speaker", "headphone") wired to an input ("lineIn",
// "microphone") by a cable or through the audio test fixture, and what it does to the signal.
struct AnalogPathDescription {
  std::string output = "line";
  std::string to = "lineIn";
  bool viaFixture = false;
  double gainDb = 0;
  // The input's noise floor, RMS in 8-bit sample steps before the input's volume; the same for every
  // recording of the seed.
  double noise = 0;
  std::uint32_t seed = 1;
  // The other channel's share of each channel, and the harmonics of a tone, in dB below it.
  double crosstalkDb = -60;
  double secondDb = -90, thirdDb = -90;
  // The response in dB at frequencies in Hz, interpolated between them (flat without points).
  std::vector<std::pair<double, double>> response;
  // A headphone in its jack mutes the line output; a plug in the line output mutes the speaker.
  bool headphoneAutoMute = true, lineMute = true;
  // Faults: a channel ("left", "right") that carries nothing, mutes that do not mute, the noise floor
  // 40 dB up.
  std::string deadChannel;
  bool muteIgnored = false, noisy = false;
};

struct SoundCardDescription {
  std::vector<WaveOutDescription> waveOut;
  std::vector<AnalogPathDescription> analog;
  // The microphone's signal: noise of this peak (in 8-bit sample steps) and a tone of its own.
  double microphoneNoise = 0;
  double microphoneFrequency = 0, microphoneAmplitude = 0;
  // The recording formats (rate, channels, bits as a wave format flag) the recorder refuses.
  std::uint32_t refusedFormats = 0;
  // The PC speaker is there (timer channel 2 and port 61h bits 0-1).
  bool speaker = false;
  // This host's devices (audio/host_sound.h): listed only; nothing is played or recorded on them.
  bool host = false;
  // The analog paths of the description left out because they do not read, each naming the path and why.
  std::vector<std::string> descriptionErrors;
};

// Installs the description (from above the platform layer).
void setSoundCards(SoundCardDescription description);
SoundCardDescription soundCards();

std::uint32_t waveOutGetNumDevs();
// The device's capabilities into `caps` (`size` must be the record's).
std::uint32_t waveOutGetDevCaps(std::uint32_t device, WaveOutCaps* caps, std::uint32_t size);

// A PCM format the player sounds and the analog paths carry: 8 or 16 bits, one or two channels, 8 to
// 192 kHz. A file of any other (a rate of 0 or 1 Hz, no channels, no bits) is damage, refused when the
// file is opened.
bool playablePcmFormat(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits);
// The wave format flag of a PCM format (0 when the table has none).
std::uint32_t waveFormatFlag(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits);
// A flag's PCM format; false for a flag outside the table (one format a flag).
bool waveFormatOfFlag(std::uint32_t flag, std::uint32_t& rate, std::uint16_t& channels, std::uint16_t& bits);

namespace sim {

// One playback as the outputs carried it: the file, each channel's peak in percent of full scale after
// the wave and master lines (0 when muted), its start and end on the scaled clock.
struct SoundOutput {
  std::string file;
  unsigned left = 0, right = 0;
  std::uint64_t startMs = 0, endMs = 0;
};
// Plays 8- or 16-bit PCM samples to the outputs, recorded in `sound-output`; the entry made.
SoundOutput playWave(const std::string& file, std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                     const std::vector<std::uint8_t>& data);
// The playbacks recorded, oldest first.
std::vector<SoundOutput> soundOutputs();
bool waveOpenFails();
// The direct sound library (audio/direct_sound.cpp) is there or missing; its entry points are
// registered by the one component that uses it (so no other program carries the capture's maths).
void installDirectSound(bool present);
void registerDirectSound();
bool recordFormatRefused(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits);
// What the recording destination hears over `frames` frames from the scaled time `startMs`, as PCM
// samples of that format (8 or 16 bits, each frame on every channel); empty for another format.
std::vector<std::uint8_t> heardSamples(std::uint32_t rate, std::uint16_t channels, std::uint16_t bits,
                                       std::uint64_t frames, std::uint64_t startMs);
// What the microphone carries at a recording's sample (`seconds` into it), in 8-bit sample steps about
// the centre, before the recording line's gain.
double microphoneAt(const SoundCardDescription& cards, std::uint64_t sample, double seconds);

// What the card's analog paths bring to a recording's input, per channel in 8-bit sample steps about the
// centre, for `frames` frames at `rate` from `startMs` on the scaled clock. Installed by the analog path
// (analog_path.cpp) where it is linked; without it the recorder hears the mixer's sources alone.
using AnalogSource = void (*)(std::uint64_t startMs, std::uint32_t rate, std::size_t frames,
                              std::vector<double>& left, std::vector<double>& right);
void setAnalogSource(AnalogSource source);
AnalogSource analogSource();
// The operator's plugs in the card's output jacks ("lineOut", "headphone"): every cable's plug is in
// until the operator pulls it, and in again once plugged back (tools/input). The pulled ones are machine
// state `audio-jacks`, one a line. False for another jack's name or a failed write.
inline constexpr const char* audioJacksItem = "audio-jacks";
bool isAudioJack(const std::string& jack);
bool unplugAudioJack(const std::string& jack);
bool plugAudioJack(const std::string& jack);
bool audioJackPulled(const std::string& jack);
// The player closed: a playback of that file still sounding ends now.
void endPlayback(const std::string& file);

// One tone the speaker sounded: its frequency and times on the scaled clock (the end is kept once it
// stopped).
struct SpeakerTone {
  unsigned frequency = 0;
  std::uint64_t startMs = 0, endMs = 0;
  bool sounding = false;
};
std::vector<SpeakerTone> speakerTones();
// The speaker's ports 42h, 43h and 61h; false for another port or a machine without a speaker. A read
// of 61h is `described` with bits 0-1 as last written.
bool pcSpeakerRead(std::uint32_t port, std::uint32_t described, std::uint32_t& value);
bool pcSpeakerWrite(std::uint32_t port, std::uint32_t value);

}  // namespace sim
}  // namespace platform
