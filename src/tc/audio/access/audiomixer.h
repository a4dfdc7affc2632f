// The audio component's view of the multimedia service's mixer: the speakers and recording
// destinations, their sources by the names the driver gives them, the lines' volume and mute controls
// and the recording source list. Built afresh for every operation; nothing is kept between them.
#pragma once

#include <cstdint>

class AudioMixer {
public:
    // Speakers sources, and recording sources, by kind.
    enum SpeakerSource { spkWave, spkMidi, spkCd, spkLine, spkPcSpeaker, spkMic, spkAux, spkVideo, speakerSources };
    enum RecordingSource { recAux, recMidi, recCd, recLine, recMic, recVideo, recWave, recordingSources };

    // Finds the destinations and sources; with no usable mixer every line stays -1.
    AudioMixer();

    // Levels are the mixer's 16-bit values. Each returns the mixer's result for the line's own control.
    std::uint32_t SetVolume(int code, std::uint32_t left, std::uint32_t right);
    std::uint32_t GetVolume(int code, std::uint32_t& left, std::uint32_t& right);
    std::uint32_t SetMute(int code, bool mute);
    std::uint32_t GetMute(int code, bool& mute);
    // Marks the recording list's items of the line's kind with the value (a single-select list clears the
    // others); 0.
    std::uint32_t SelectRecordSource(int code, std::uint32_t value);

    // The line's control of the type on the current mixer; -1 when it has none or the query fails.
    std::int64_t GetControlId(std::int64_t line, std::uint32_t type) const;
    std::int64_t GetVolumeControlId(std::int64_t line) const;
    std::int64_t GetMuteControlId(std::int64_t line) const;

    // What construction found, for the tests.
    std::int64_t SpeakersLine() const { return speakersLine_; }
    std::int64_t RecordingLine() const { return recordingLine_; }
    std::int64_t Speaker(SpeakerSource s) const { return speaker_[s]; }
    std::int64_t Recording(RecordingSource s) const { return recording_[s]; }
    // The line a code names (-1: none) and whether it is on the recording side.
    std::int64_t LineOf(int code) const;
    static bool RecordingSide(int code);

private:
    void SelectSide(int code);
    void ScanSpeakers();
    void ScanRecording();

    std::uint32_t current_ = 0;
    std::uint32_t speakersMixer_ = 0, recordingMixer_ = 0;
    std::uint32_t speakersDestination_ = 0, recordingDestination_ = 1;
    std::int64_t speakersLine_ = -1, recordingLine_ = -1;
    std::int64_t speaker_[speakerSources];
    std::int64_t recording_[recordingSources];
};
