// The optical drive tests' readers of outside bytes, on arbitrary input; the first byte picks one:
// 0: a waveform file as the cable test reads it back (chunks past the end, short data): the samples it
//    takes lie inside the file;
// 1: the drive's write parameters page (its bytes, and a transfer cut short by the rest) taken back by
//    MODE SELECT: nothing is sent that the drive did not send, a refusal is the test's own error;
// 2: a mixer of arbitrary lines, sources and controls, discovered and driven as the cable test does.
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "common/text/zunerror.h"
#include "platform/multimedia/sound_mixer.h"
#include "platform/os/env.h"
#include "platform/storage/machine_storage.h"
#include "tc/storage/removable/audiomixer.h"
#include "tc/storage/removable/opticalfuzzmachine.h"
#include "tc/storage/tests/optical/cdaudiocable.h"
#include "tc/storage/tests/optical/opticaltests.h"

namespace {

std::shared_ptr<platform::MachineStorage> tree;
char directory[] = "/dev/shm/ostrelmediafuzz.XXXXXX";

void install() {
  if (tree) return;
  // The mixer's settings and the saved pages are synced state: memory-backed where the machine has it.
  if (!std::filesystem::is_directory("/dev/shm")) std::memcpy(directory, "/tmp/ostrelmediafuzz.XXXXXX", 28);
  tree = opticalfuzz::installMachine(directory);
}

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::uint8_t next() {
    if (!size) return 0;
    --size;
    return *data++;
  }
};

void waveFile(const std::uint8_t* data, std::size_t size) {
  const std::string path = std::string(directory) + "/tempfile.wav";
  std::ofstream(path, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  std::vector<std::uint8_t> samples;
  if (!cdaudio::ReadWaveData(path, samples)) return;
  // The data chunk lies inside the file, after at least its RIFF and chunk headers.
  if (samples.size() + 20 > size || std::search(data, data + size, samples.begin(), samples.end()) == data + size)
    std::abort();
  cdaudio::ToneLevel(samples);
}

void writeParametersPage(Input input) {
  platform::StorageTarget& cd = tree->targets[0];
  cd.faults.clear();
  const std::uint8_t cut = input.next();
  if (cut & 1) {
    platform::StorageFault fault;
    fault.opcode = 0x5A;
    fault.shortBytes = cut >> 1;
    cd.faults.push_back(fault);
  }
  cd.modePages.clear();
  cd.modePages[0x05].assign(input.data, input.data + input.size);
  platform::setMachineStorage(tree);
  try {
    CdWRCTest::SetWriteParametersPage("\\\\.\\CDROM0");
  } catch (const ZunError&) {
  }
}

const char* const sourceNames[] = {"CD Audio", "Line In", "Microphone", "Wave", "MIDI Synth", "PC Speaker",
                                   "Aux", "Video", "PHONE LINE", "Dock CD", "CD Digital", "", "cd", "Wave Synth"};

void mixer(Input input) {
  platform::MixerDevice device;
  device.destinations = input.next() % 6;
  device.productName = "Fuzz Mixer";
  const std::uint8_t lines = input.next() % 5;
  for (std::uint8_t l = 0; l < lines; ++l) {
    platform::MixerDestinationDescription line;
    const std::uint8_t shape = input.next();
    line.componentType = shape & 1 ? platform::mixer::dstWaveIn : platform::mixer::dstSpeakers;
    line.name = shape & 1 ? "Recording Control" : "Volume Control";
    line.channels = shape >> 1 & 3;
    line.list = shape & 8 ? platform::mixer::controlMux : shape & 16 ? platform::mixer::controlMixer : 0;
    line.extraControls = input.next() % 30;
    const std::uint8_t sources = input.next() % 30;
    for (std::uint8_t s = 0; s < sources; ++s) {
      platform::MixerSourceDescription source;
      const std::uint8_t kind = input.next();
      source.name = sourceNames[kind % (sizeof sourceNames / sizeof sourceNames[0])];
      source.componentType = platform::mixer::srcUndefined + kind % 11;
      source.channels = kind >> 4 & 3;
      source.failingVolume = kind & 0x80;
      line.sources.push_back(source);
    }
    device.lines.push_back(line);
  }
  platform::setMixerDevices({device});
  storageio::AudioMixer m;
  if (m.IsAvailable()) {
    // The destinations, each source kind's code and an unknown one; list indexes about the arrays' sizes.
    std::uint32_t volume = 0;
    for (int kind : {0, 2, 6, 8, 10, 12, 14, 99}) {
      m.SetLineVolume(kind, 0x77777777u);
      m.GetLineVolume(kind, volume);
      m.SetLineMute(kind, kind & 1);
      m.SelectRecordingSource(kind, true);
      m.SetRecordingListItemByKind(kind, kind & 2);
      m.SetPlaybackListItem(kind, true);
    }
    for (std::uint32_t index : {0u, 1u, 19u, 20u, 24u, 25u, 29u, 30u, 255u}) {
      m.SetRecordingListItem(index, index & 1);
      m.ClassifyRecordingSource(index);
    }
  }
  platform::setMixerDevices({});
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  install();
  if (size < 1) return 0;
  Input rest{data + 1, size - 1};
  switch (data[0] % 3) {
    case 0: waveFile(rest.data, rest.size); break;
    case 1: writeParametersPage(rest); break;
    default: mixer(rest); break;
  }
  return 0;
}
