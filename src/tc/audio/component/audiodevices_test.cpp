/*
 * Checks the audio component and its devices on a simulated machine. All tests but the one on
 * device names build a SoundMachine, which writes a machine description, loads it into the
 * process-wide hardware and sound settings and makes its component current. They then identify,
 * read the catalog or set a tone, and compare the XML or the logged port writes. devicesOf reduces
 * a document to Seen records that can be compared whole. Because the settings are shared by the
 * process, two SoundMachines must not be alive at once.
 */
#include "tc/audio/component/audiodevices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/xml/xmlobject.h"
#include "platform/audio/sound_card.h"
#include "platform/machine/machine.h"
#include "platform/machine/machine_hardware.h"
#include "tc/audio/component/audiotestcomponent.h"
#include "tc/audio/audiotestsupport.h"
#include "testsupport.h"
#include "vm/hardware/drivertestsupport.h"
#include "vm/hardware/machine.h"
#include "vm/hardware/machinehardware.h"
#include "vm/osi/oswmi.h"

namespace {

// A machine of the test's own with the given `sound` section and port 61h, whose kernel driver logs its
// port writes; the default machine's hardware and sound come back afterwards.
struct SoundMachine {
  // The description is written first because both loaders below read it from dir. The default 0x20
  // for port 61h has the two speaker bits clear, so the machine starts silent.
  explicit SoundMachine(const std::string& sound, const std::string& port61 = "0x20") {
    testsupport::writeTextFile(dir.file("machine.xml"),
                               "<machine><kernelDriver recordWrites='1'/><ioPorts><port address='0x61' value='" +
                                   port61 + "'/></ioPorts><sound>" + sound + "</sound></machine>");
    vm::installMachineHardware();
    drivertest::runKernelDriver();
    platform::setMachineHardware(vm::loadMachineHardware(dir.path));
    platform::setSoundCards(vm::describedSoundCards(vm::MachineDescription(dir.path)));
    component.SetCallback([](const char*) -> char* { return nullptr; });
    // A plain pointer to a member, valid only as long as this object lives; the destructor clears
    // it before the component goes.
    currentTestComponent = &component;
  }
  ~SoundMachine() {
    currentTestComponent = nullptr;
    // Loaded from the default machine's directory and not from dir, which is removed with this
    // object.
    platform::setMachineHardware(vm::loadMachineHardware(platform::machineDirectory()));
    platform::setSoundCards(vm::describedSoundCards(vm::MachineDescription(platform::machineDirectory())));
  }
  // Members are built in this order before the constructor's body runs, so both directories exist
  // when the description is written, and they outlast the component on the way down.
  testsupport::TempWriteDir write{"soundmachine"};
  testsupport::TempDir dir{"soundmachine"};
  AudioTestComponent component;
};

// The parts of a device element that the tests compare, with the test names in document order, so
// a changed order counts as a difference.
struct Seen {
  std::string name, className, caption, description;
  std::vector<std::string> tests;
  bool operator==(const Seen& o) const {
    return name == o.name && className == o.className && caption == o.caption && description == o.description &&
           tests == o.tests;
  }
};
// Test names are not printed, so two records that differ only in them look alike in a failure
// message.
std::ostream& operator<<(std::ostream& out, const Seen& s) {
  return out << s.name << "/" << s.className << "/" << s.caption << "/" << s.description;
}

// The node pointers are used only while root is alive; what is returned are copies of the text.
std::vector<Seen> devicesOf(const std::string& document) {
  std::vector<Seen> seen;
  const XmlObject root(document);
  for (const XmlObject* device : root.selectNodes("device", "")) {
    Seen s{device->getAttribute("name", ""), device->getAttribute("class", ""), device->getAttribute("caption", ""),
           device->getAttribute("description", ""), {}};
    for (const XmlObject* test : device->selectNodes("test", "")) s.tests.push_back(test->getAttribute("name", ""));
    seen.push_back(s);
  }
  return seen;
}

// Each kind's tests in the order its element lists them.
const std::vector<std::string> cardTests = {
    "mixerVolumeTest",       "wavePlayTest",          "waveVolumeTest",        "waveRecordTest",
    "harmonicDistortionTest", "frequencyResponseTest", "volumeLoopbackToMicTest", "internalLoopbackToLineTest",
    "micNoiseTest",          "headphoneMuteLineTest", "fidelityCrosstalkTest", "lineMuteSpeakerTest",
    "waveChannelTest"};
const std::vector<std::string> speakerTests = {"continuousToneTest", "randomToneTest"};

// The second case has no speaker element and still expects the speaker: ID leaves it out only when
// the sound description is the host's own and lists none. Captions count from 1, as ID adds one to
// the device index, and the description is the output's product name.
TEST(AudioComponent, IdentificationFindsTheSpeakerAndOneCardPerWaveOutputDevice) {
  const struct {
    const char* what;
    const char* sound;
    std::vector<Seen> devices;
  } cases[] = {
      {"two devices, the cards first by name",
       "<waveOut name='Onboard Audio'/><waveOut name='USB Headset'/><speaker/>",
       {{"Audio0", "soundCard", "Audio device 1", "Onboard Audio", cardTests},
        {"Audio1", "soundCard", "Audio device 2", "USB Headset", cardTests},
        {"intspk0", "systemSpeaker", "Internal speaker", "Device", speakerTests}}},
      {"no sound hardware: the speaker alone", "",
       {{"intspk0", "systemSpeaker", "Internal speaker", "Device", speakerTests}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Built anew for each case, so the default machine is back before the next one is described.
    SoundMachine machine(c.sound);
    const std::string first = machine.component.ID();
    EXPECT_EQ(devicesOf(first), c.devices);
    // The whole text is compared. ID deletes its devices before it adds new ones, so a repeated
    // call must neither add to them nor change them.
    EXPECT_EQ(machine.component.ID(), first) << "a second identification makes the same devices";
    EXPECT_EQ(machine.component.GetDevices().size(), c.devices.size());
  }
}

TEST(AudioComponent, TheCatalogIsTheSameTwoDevicesOnEveryMachine) {
  // One machine with two outputs and one with none: Catalog asks neither, but describes two local
  // devices that are never added to the component.
  for (const char* sound : {"<waveOut name='Onboard Audio'/><waveOut name='Second'/>", ""}) {
    SCOPED_TRACE(sound);
    SoundMachine machine(sound);
    const std::string catalog = machine.component.ExecuteXMLCommand("<catalog/>");
    EXPECT_EQ(devicesOf(catalog),
              (std::vector<Seen>{{"intspk", "systemSpeaker", "Internal speaker", "Device", speakerTests},
                                 {"Audio", "soundCard", "Audio device", "Device", cardTests}}))
        << catalog;
    EXPECT_TRUE(machine.component.GetDevices().empty()) << "the catalog's devices are temporaries";
  }
}

TEST(SystemSpeaker, ItsElementNamesThePortAsATechnicalDetail) {
  SoundMachine machine("<speaker/>");
  SystemSpeaker speaker("intspk");
  const XmlObject element(speaker.Discover(false));
  EXPECT_EQ(element.getAttribute("class", ""), "systemSpeaker");
  EXPECT_EQ(element.getAttribute("category", ""), "Multimedia");
  const std::vector<const XmlObject*> properties = element.selectNodes("property", "");
  // Stops the test here if the property is absent, as the lines below index the first one.
  ASSERT_EQ(properties.size(), 1u);
  EXPECT_EQ(properties[0]->getAttribute("name", ""), "spkaddr");
  EXPECT_EQ(properties[0]->getAttribute("caption", ""), "Port address");
  EXPECT_EQ(properties[0]->getAttribute("value", ""), "61h");
  EXPECT_EQ(properties[0]->getAttribute("techDetail", ""), "1");
}

TEST(WaveDevices, TheRecorderAndPlayerComeBackWithTheirTests) {
  SoundMachine machine("");
  WaveOutputDevice player("player");
  // The player is discovered as identified and the recorder further down as in the catalog, so the
  // two together cover both values of the flag.
  const XmlObject played(player.Discover(false));
  EXPECT_EQ(played.getAttribute("class", ""), "waveformPlayer");
  EXPECT_EQ(played.getAttribute("caption", ""), "Waveform player");
  EXPECT_EQ(played.getAttribute("description", ""), "Tests waveform player");
  // devicesOf looks for device elements under a root, so the single element is wrapped in one
  // first.
  EXPECT_EQ(devicesOf("<r>" + played.toString() + "</r>")[0].tests,
            (std::vector<std::string>{"headphoneMuteLineTest", "fidelityCrosstalkTest", "lineMuteSpeakerTest",
                                      "waveChannelTest"}));
  WaveInputDevice recorder("recorder");
  const XmlObject recorded(recorder.Discover(true));
  EXPECT_EQ(recorded.getAttribute("class", ""), "waveformRecorder");
  EXPECT_EQ(recorded.getAttribute("caption", ""), "Device") << "the catalog keeps the framework's caption";
  EXPECT_EQ(devicesOf("<r>" + recorded.toString() + "</r>")[0].tests,
            (std::vector<std::string>{"harmonicDistortionTest", "frequencyResponseTest", "volumeLoopbackToMicTest",
                                      "internalLoopbackToLineTest", "micNoiseTest"}));
}

// A4h has bits 0 and 1 clear and others set, which shows that the others survive: on gives A4h | 3
// = A7h, off gives A4h again. The count for 1000 Hz is 1193180 / 1000 = 1193 = 4A9h, hence a9
// before 4.
TEST(SystemSpeaker, AToneProgramsChannelTwoAndSetsOnlyTheTwoSpeakerBits) {
  SoundMachine machine("<speaker/>", "0xA4");
  SystemSpeaker speaker("intspk");
  // The log may already hold writes, so only those after this point are compared.
  const std::size_t before = platform::recordedDriverWrites().size();
  EXPECT_EQ(speaker.SetTone(1000), 0);
  ASSERT_EQ(platform::sim::speakerTones().size(), 1u);
  EXPECT_EQ(platform::sim::speakerTones()[0].frequency, 1000u);
  EXPECT_TRUE(platform::sim::speakerTones()[0].sounding);
  speaker.SetTone(0);
  // The stopped tone keeps its place in the list and is just no longer sounding.
  EXPECT_FALSE(platform::sim::speakerTones()[0].sounding);
  const std::vector<std::string> all = platform::recordedDriverWrites();
  // Stopping adds a single write, since the counter is not programmed again. SetTone's reads of
  // port 61h do not show in this list.
  EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(before), all.end()),
            (std::vector<std::string>{"port 43 b6", "port 42 a9", "port 42 4", "port 61 a7", "port 61 a4"}));
}

// The function is static and gets the mode as an argument, so no machine is needed. One fragment
// ends in a space: it accepts the third name and not the fourth, where a letter follows. The sixth
// differs from a fragment only in case and is refused, and an empty name holds no fragment.
TEST(AudioComponent, FactoryModeAcceptsOnlyNamesHoldingAKnownFragment) {
  const struct {
    const char* name;
    bool factory;
  } cases[] = {
      {"Onboard Audio", false},           {"SoundMAX Integrated Digital Audio", true},
      {"Realtek ESS Audio", true},        {"ESSAudio", false},
      {"High Definition Audio (WDM)", true}, {"sb live! wave device", false},
      {"CS4232 Wave", true},              {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_TRUE(AudioTestComponent::AcceptsDeviceName(c.name, false)) << c.name << ": every name outside factory mode";
    EXPECT_EQ(AudioTestComponent::AcceptsDeviceName(c.name, true), c.factory) << c.name;
  }
}

}  // namespace
