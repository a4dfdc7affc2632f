// The first mixer device's lines for the CD audio cable test: the playback and recording destinations,
// their sources by name, the recording source selection, volumes, mutes and the destinations' source
// lists. Lines are addressed by a kind code (0 the playback destination, 2 the recording one, the
// sources in between and after; any unknown code is the playback destination).
#pragma once

#include <cstdint>
#include <string>

namespace storageio {

class AudioMixer {
 public:
  // The sources a destination may have.
  enum Source { Wave, Midi, Cd, Line, PcSpeaker, Mic, Aux, Video, sourceKinds };
  static constexpr std::uint8_t noIndex = 255;

  AudioMixer();
  ~AudioMixer() = default;

  // A mixer is present, its capabilities read and it has a destination; records their number.
  bool IsAvailable();
  bool Available() const { return available_; }
  std::uint32_t GetPlaybackSourceCount() const;
  std::uint32_t GetRecordingSourceCount() const;
  // `value`: the high half for the first channel, the low half for the second. Also sets every
  // recording source; the result is that of the kind's own line.
  std::uint32_t SetLineVolume(int kind, std::uint32_t value);
  // Packed the other way: the first channel in the low half.
  std::uint32_t GetLineVolume(int kind, std::uint32_t& value);
  std::uint32_t SetLineMute(int kind, bool mute);
  std::uint32_t SelectRecordingSource(int kind, bool value);
  std::uint32_t SelectRecordingSourceAndVolume(int kind, std::uint32_t value);
  std::uint32_t SetPlaybackListItem(int kind, bool value);
  std::uint32_t SetRecordingListItem(std::uint32_t index, bool value);
  std::uint32_t SetRecordingListItemByKind(int kind, bool value);
  std::uint32_t GetMixerName(std::uint32_t mixer, std::string& name);
  void ClassifyRecordingSource(std::uint32_t index);

  // The discovered layout, for the tests and the cable test's copy.
  std::uint32_t Destinations() const { return destinations_; }
  std::int64_t SourceLine(bool playback, Source s) const { return (playback ? playback_ : recording_)[s].line; }
  std::uint8_t SourceIndex(bool playback, Source s) const { return (playback ? playback_ : recording_)[s].index; }
  std::int64_t ListControl(bool playback) const { return (playback ? playbackList_ : recordingList_).id; }
  std::int64_t ListType(bool playback) const { return (playback ? playbackList_ : recordingList_).type; }
  // The line and connection index a kind addresses (-1 / 255 when none).
  std::int64_t LineOfKind(int kind) const;
  std::uint8_t IndexOfKind(int kind) const;

 private:
  struct FoundSource {
    std::int64_t line = -1;
    std::uint8_t index = noIndex;
  };
  struct ListControlId {
    std::int64_t id = -1;
    std::int64_t type = -1;
  };

  std::uint32_t ConnectionCount(std::int64_t line) const;
  std::int64_t ControlOfType(std::int64_t line, std::uint32_t type) const;
  std::uint32_t SetListItem(std::int64_t control, std::uint32_t items, std::uint32_t index, std::int64_t type,
                            bool value);
  void FindListControl(std::int64_t line, ListControlId& list);

  bool available_ = false;
  std::uint32_t mixer_ = 0;
  std::uint32_t destinations_ = 0;
  std::int64_t playbackLine_ = 0;
  std::int64_t recordingLine_ = 1;
  FoundSource playback_[sourceKinds];
  FoundSource recording_[sourceKinds];
  ListControlId playbackList_;
  ListControlId recordingList_;
};

}  // namespace storageio
