// What the listening tests' tests share: a sound card and a speaker on a mixer of their own, the sound
// files in a write directory of their own, the operator at the prompts, and a run's outcome.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/audio/sound_card.h"
#include "platform/files/fs.h"
#include "platform/machine/machine.h"
#include "platform/multimedia/multimedia.h"
#include "platform/multimedia/sound_mixer.h"
#include "tc/audio/component/audiodevices.h"
#include "tc/audio/audiotestsupport.h"
#include "tc/audio/component/audiotestcomponent.h"
#include "tc/framework/run/scriptedoperator.h"
#include "slowclock.h"
#include "testsupport.h"
#include "vm/hardware/drivertestsupport.h"
#include "vm/hardware/machinehardware.h"

namespace listeningtest {

namespace mx = platform::mixer;

// A file of `beeps` short 800 Hz beeps, 22050 Hz 8-bit mono.
inline void writeBeeps(const std::string& name, int beeps) {
  std::vector<std::uint8_t> samples;
  for (int b = 0; b < beeps; ++b) {
    for (int i = 0; i < 1100; ++i) samples.push_back(static_cast<std::uint8_t>(128 + std::lround(100 * std::sin(i * 0.228))));
    samples.insert(samples.end(), 1100, 128);
  }
  testsupport::writeTextFile(platform::joinPath(platform::currentWriteDirectory(), name),
                             platform::riffWaveFile(22050, 1, 8, samples));
}

// The machine: one mixer (speakers with wave, recording with microphone and line in), one wave output
// device, a microphone with noise, the speaker; the component current, its card and speaker.
struct Rig {
  explicit Rig(bool files = true) {
    vm::installMachineHardware();
    drivertest::runKernelDriver();
    platform::MixerDevice device;
    device.destinations = 2;
    device.lines.push_back({"Master Volume", mx::dstSpeakers, 2, 0, 0, {{"Wave", mx::srcWaveOut, 2, false}}});
    device.lines.push_back({"Recording Control", mx::dstWaveIn, 2, mx::controlMux, 0,
                            {{"Line In", mx::srcLine, 2, false}, {"Microphone", mx::srcMicrophone, 1, false}}});
    platform::setMixerDevices({device});
    platform::SoundCardDescription cards;
    cards.waveOut.push_back({"Onboard Audio"});
    cards.microphoneNoise = 3;
    cards.speaker = true;
    platform::setSoundCards(cards);
    if (files) {
      writeBeeps("tone.wav", 1);
      writeBeeps("tones.wav", 3);
      for (int n = 1; n <= 6; ++n) writeBeeps("WAVE" + std::to_string(n) + ".WAV", n);
    }
  }
  ~Rig() {
    card.CloseWaveDevices();
    platform::setMixerDevices({});
    platform::setSoundCards({});
  }
  // The output line's percent, packed as GetOutputVolume gives it.
  std::uint16_t level(int line) { return card.GetOutputVolume(line); }

  testsupport::TempWriteDir write{"listening"};
  AudioTestComponent component;
  SoundCard card{"Audio"};
  SystemSpeaker speaker{"intspk"};
};

// The tests' seconds of tones, beeps and recordings pass on a fast clock: true in a child process of
// the test program on one, where the case goes on; false in the parent, which checks the child's verdict.
inline bool onFastClock(const char* scale = "0.01") {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  return testsupport::runsOnClock(scale, std::string(info->test_suite_name()) + "." + info->name());
}
// The loopback tests play a tone and record it while it sounds: the real time between the two, shrunk
// by the clock's factor, must stay well inside the tone on a loaded machine.
inline bool onLoopbackClock() { return onFastClock("0.1"); }

// A run with one try: "passed", "canceled", or the error's caption.
using operatorfixture::outcomeOf;

}  // namespace listeningtest
