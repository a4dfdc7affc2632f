// The audio component's devices: the PC speaker with its tone generator, a sound card (one wave output
// device), and the waveform recorder and player that only a state file brings back.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "tc/framework/component/framework.h"

class SystemSpeaker : public Device {
public:
    SystemSpeaker() = default;
    explicit SystemSpeaker(const std::string& name) : Device(name, true) {}
    SystemSpeaker(const SystemSpeaker&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "SystemSpeaker"; }
    Persistent* Clone() const override { return new SystemSpeaker(*this); }
    std::string GetDeviceClass() const override { return "systemSpeaker"; }
    void DoID(XmlObject& element, bool catalogOnly) override;

    // A square wave of the frequency on the speaker until the next call; 0 stops it. Returns 0.
    int SetTone(int frequency);
    // Whether a run noted a tone it has not stopped: a live run's, or one its killed host left on.
    static bool ToneNoted();
    // Stops a tone that a run's host, killed while it sounded, left on. Called only while holding the
    // speaker, so no live run's tone is cut.
    void SilenceToneLeftByKilledRun();
};

class WaveDevicePlay;
class WaveDeviceRec;

// Every card reaches the same mixer and default waveform device (access/soundcardaccess.cpp). Output
// kinds: 0 master, 1 wave, 2 MIDI, 3 CD, 4 line; input kinds: 0 microphone, 1 line, 2 CD, 3 auxiliary
// (others count as 0). Volumes are percents; steps 0 (0 %), 1 (30), 3 (70), 4 (90), else 50.
class SoundCard : public Device {
public:
    SoundCard();
    explicit SoundCard(const std::string& name);
    // A copy owns no back end.
    SoundCard(const SoundCard& other);
    ~SoundCard() override;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "SoundCard"; }
    Persistent* Clone() const override { return new SoundCard(*this); }
    std::string GetDeviceClass() const override { return "soundCard"; }
    void DoID(XmlObject& element, bool catalogOnly) override;

    // The left percent in bits 0-7, the right in bits 8-15.
    std::uint16_t GetOutputVolume(int kind);
    void SetOutputVolume(int kind, std::uint16_t left, std::uint16_t right);
    void SetOutputVolume(int kind, std::uint16_t percent);
    void SetOutputVolumeStep(int kind, int step);
    void SetInputVolume(int kind, std::uint16_t percent);
    void SetInputVolumeStep(int kind, int step);
    std::uint32_t SetOutputMute(int kind, bool mute);
    std::uint32_t SetInputMute(int kind, bool mute);
    void SetInputLine(int kind);

    // The output lines' levels as the mixer holds them and their mutes, so that a run puts them back
    // exactly: a percent loses the rest (C000h read as 75 % comes back as BFE5h). Saving also keeps them
    // in the write directory until they are restored; the next run to save settings of any card puts back
    // what a killed host left there first (such runs hold every card's mixer, so none is running).
    struct SavedLine {
        int kind = 0;
        std::uint32_t levels = 0;  // left in the high half
        int muted = -1;            // -1: the mute could not be read, and is left alone
        // False when the levels could not be read (no such line, a failing control): they are left
        // alone too, as writing them would also set every recording source to them.
        bool levelsRead = true;
        bool operator==(const SavedLine&) const = default;
    };
    using Levels = std::vector<SavedLine>;
    Levels SaveOutputLevels(const std::vector<int>& kinds);
    void RestoreOutputLevels(const Levels& levels);
    // At identification, outside any run: whether a killed host left levels kept, and putting them back
    // (the caller holds every card's mixer), which unkeeps them.
    bool LevelsLeftByKilledRun();
    void PutBackLevelsLeftByKilledRun();
    // Likewise a loopback test's set-up that a killed host left (noted by the test): put back with the
    // test's own restore step by identification and by the next run to change the mixer.
    static bool SetUpLeftByKilledRun();
    void PutBackSetUpLeftByKilledRun();
    // A fresh test of the card's of that name (as identification lists them), or null.
    std::unique_ptr<Test> NewTest(const std::string& name);

    void OpenWaveDevices();
    void CloseWaveDevices();
    bool WaveDevicesOpen() const { return play != nullptr; }
    // Both throw ZunError on a failure; the back ends stay open for CloseWaveDevices.
    void PlayWaveFile(const std::string& file, bool wait);
    void RecordWaveFile(const std::string& file, std::uint32_t milliseconds, bool stereo);
    // The file's samples into a buffer of malloc (the old one freed); false when the file has none.
    bool ReadWaveData(const std::string& file, std::uint8_t** samples, std::uint32_t* size);
    void MidiPlay(const std::string& file, int number);

    static std::uint16_t Level(int percent) { return static_cast<std::uint16_t>(percent * 655); }
    static int StepPercent(int step);

private:
    WaveDevicePlay* play = nullptr;
    WaveDeviceRec* record = nullptr;
    bool fileOpen = false;
};

// The test's device as a sound card; on any other device the test fails at once ("Not a sound card").
SoundCard& SoundCardOf(const Test& test);

class WaveInputDevice : public Device {
public:
    WaveInputDevice() = default;
    explicit WaveInputDevice(const std::string& name) : Device(name, true) {}
    WaveInputDevice(const WaveInputDevice&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "WaveInputDevice"; }
    Persistent* Clone() const override { return new WaveInputDevice(*this); }
    std::string GetDeviceClass() const override { return "waveformRecorder"; }
    void DoID(XmlObject& element, bool catalogOnly) override;
};

class WaveOutputDevice : public Device {
public:
    WaveOutputDevice() = default;
    explicit WaveOutputDevice(const std::string& name) : Device(name, true) {}
    WaveOutputDevice(const WaveOutputDevice&) = default;

    void Assign(const Persistent& other) override;
    const char* GetClassName() const override { return "WaveOutputDevice"; }
    Persistent* Clone() const override { return new WaveOutputDevice(*this); }
    std::string GetDeviceClass() const override { return "waveformPlayer"; }
    void DoID(XmlObject& element, bool catalogOnly) override;
};
